/*
 * A host's util/file "ls" answer over this machine's directories, shared
 * by the stand-in servers: the scripted server's file owners and the
 * server daemon's stand-in program (authdStubServer --files).  The items
 * are outputs relative to the command's op/ls/out/: item/#1.. with type/
 * "dir" or "file" and path/ the entry's name.
 */
#ifndef QARSEN_TESTS_PEERS_SERVERFILES_H
#define QARSEN_TESTS_PEERS_SERVERFILES_H

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "tarn/tarn.h"

namespace peers {

typedef std::vector<std::pair<std::string, std::string>> ListedItems;

/* One more item of a listing. */
inline void
AddListedItem(ListedItems *out, const char *type, const std::string &name)
{
   std::string item = "item/#" + std::to_string(out->size() / 2 + 1) + "/";
   out->push_back({item + "type/", type});
   out->push_back({item + "path/", name});
}

/*
 * Every entry of the real directory dir ("." and ".." too), typed as stat
 * tells them, appended to out: 0.  A directory that cannot be opened gives
 * -55 (not there) or -1, with the system's text in *text.
 */
inline int
ListRealDirectory(const std::string &dir, ListedItems *out, std::string *text)
{
   DIR *d = opendir(dir.c_str());
   if (d == nullptr) {
      int err = errno;
      *text = strerror(err);
      return err == ENOENT || err == ENOTDIR ? TARN_E_FILE_NOT_FOUND : TARN_E_FAIL;
   }
   while (struct dirent *e = readdir(d)) {
      struct stat st;
      bool isDir = stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      AddListedItem(out, isDir ? "dir" : "file", e->d_name);
   }
   closedir(d);
   return 0;
}

}  // namespace peers

#endif
