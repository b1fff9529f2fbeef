/*
 * Opens the start database from the image the build put into the console
 * program (startDbImage.S.in), mapped from the program's own file.
 */
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <unistd.h>

#include "tarn/tarnDb.h"
#include "user/log.h"
#include "zeliLinux/shell/startDb.h"

extern "C" const char qarsenStartDbImage[];
extern "C" const char qarsenStartDbImageEnd[];

namespace ui {

namespace {

struct Where {
   uintptr_t addr;
   off_t offset;
   bool found;
};

/* The image's offset in the program's file, from the program's segments. */
int FindInProgram(struct dl_phdr_info *info, size_t, void *data)
{
   Where *w = static_cast<Where *>(data);
   for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
      const ElfW(Phdr) &ph = info->dlpi_phdr[i];
      uintptr_t start = info->dlpi_addr + ph.p_vaddr;
      if (ph.p_type == PT_LOAD && w->addr >= start && w->addr < start + ph.p_filesz) {
         w->offset = (off_t)(ph.p_offset + (w->addr - start));
         w->found = true;
      }
   }
   return 1;   // the first object listed is the program
}

} // namespace

TarnDb *OpenStartDbImage()
{
   Where w = {(uintptr_t)qarsenStartDbImage, 0, false};
   if (+qarsenStartDbImageEnd == +qarsenStartDbImage) {
      return nullptr;
   }
   dl_iterate_phdr(FindInProgram, &w);
   int fd = w.found ? open("/proc/self/exe", O_RDONLY | O_CLOEXEC) : -1;
   if (fd < 0) {
      Warning("The start database's image cannot be read: the schema is declared.\n");
      return nullptr;
   }
   TarnDb *db = nullptr;
   TarnRet ret = Tarn_OpenDbImage(fd, w.offset, &db);
   // The mapping stays when the file is closed.
   close(fd);
   if (ret < 0) {
      Warning("The start database's image did not open (%s): the schema is declared.\n",
              Tarn_GetErrorText(ret));
   }
   return db;
}

} // namespace ui
