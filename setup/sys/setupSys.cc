// The system in force and the string-table lookups both bindings share.
#include "setupSys.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SetupSys *gSys;
static unsigned gGeneration;

SetupSys &
SetupSys_Get()
{
   // The platform's system is fetched on first use and kept; this does not raise the generation.
   if (gSys == nullptr) {
      gSys = SetupSys_Platform();
      if (gSys == nullptr) {
         fprintf(stderr, "setup: no system set\n");
         abort();
      }
   }
   return *gSys;
}

void
SetupSys_Set(SetupSys *sys)
{
   gSys = sys;
   // Goes up even if the same pointer, or null, is set.
   gGeneration++;
}

unsigned
SetupSys_Generation()
{
   return gGeneration;
}

#ifndef _WIN32
SetupSys *
SetupSys_Platform()
{
   // Natively there is no platform of its own: tests set the in-memory one.
   return nullptr;
}
#endif

static const SetupStringEntry *
FindText(const SetupStringTable &table, UINT id)
{
   for (size_t i = 0; i < table.count; i++) {
      if (table.entries[i].id == id) {
         return &table.entries[i];
      }
   }
   return nullptr;
}

DWORD
SetupStrings_BlockSize(const SetupStringTable &table, UINT block)
{
   // No text belongs to block 0, and (0 - 1) * 16 would wrap around in unsigned arithmetic.
   if (block == 0) {
      return 0;
   }
   DWORD size = 0;
   bool any = false;
   for (UINT id = (block - 1) * 16; id < block * 16; id++) {
      const SetupStringEntry *e = FindText(table, id);
      // An absent text still takes its 2-byte length: a block holding just one text of 5
      // characters gives 16 * 2 + 5 * 2 = 42.
      size += 2;
      if (e != nullptr) {
         any = true;
         size += 2 * (DWORD)strlen(e->text);
      }
   }
   return any ? size : 0;
}

int
SetupStrings_Load(const SetupStringTable &table, UINT id, char *buf, int max)
{
   const SetupStringEntry *e = FindText(table, id);
   if (e == nullptr || buf == nullptr || max <= 0) {
      return 0;
   }
   size_t n = strlen(e->text);
   // Cuts the text to leave room for the NUL: 8 characters with a max of 5 store 4 and return 4.
   if (n > (size_t)max - 1) {
      n = (size_t)max - 1;
   }
   memcpy(buf, e->text, n);
   buf[n] = '\0';
   return (int)n;
}
