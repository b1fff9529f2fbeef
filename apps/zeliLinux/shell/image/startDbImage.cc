/*
 * A build step: writes the console's start database (startDb.h) as a
 * database image (Tarn_WriteDbImage) to the file named on the command line,
 * which the build puts into the console program.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "tarn/tarnDb.h"
#include "zeliLinux/shell/startDb.h"

int main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: %s IMAGE-FILE\n", argv[0]);
      return 2;
   }
   TarnDb *db = nullptr;
   TarnRet ret = ui::DeclareStartDb(&db);
   if (ret < 0) {
      fprintf(stderr, "%s: the schema declaration failed: %s\n", argv[0], Tarn_GetErrorText(ret));
      return 1;
   }
   // Written beside its name and renamed, so that a failed run leaves no image.
   std::string tmp = std::string(argv[1]) + ".new";
   int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
   if (fd < 0) {
      fprintf(stderr, "%s: %s: %s\n", argv[0], tmp.c_str(), strerror(errno));
      return 1;
   }
   ret = Tarn_WriteDbImage(db, fd);
   bool ok = ret >= 0 && fsync(fd) == 0;
   ok = close(fd) == 0 && ok;
   if (!ok || rename(tmp.c_str(), argv[1]) != 0) {
      fprintf(stderr, "%s: writing %s failed: %s\n", argv[0], argv[1],
              ret < 0 ? Tarn_GetErrorText(ret) : strerror(errno));
      unlink(tmp.c_str());
      return 1;
   }
   Tarn_ReleaseDb(db);
   return 0;
}
