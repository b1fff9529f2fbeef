/*
 * Space requirement lists of disk creation: one node per file system, so
 * extents on one file system are tested against its free space together.
 */
#include <stdlib.h>
#include <string.h>

#include "disklib/diskLib.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

void
DiskLibInternal_AddToSpaceReqList(SpaceReqNode **list, const char *fileName, uint64_t sectors)
{
   ASSERT(list != NULL && fileName != NULL);
   char *fsID = File_GetUniqueFileSystemID(fileName);
   if (fsID == NULL) {
      /* A file still to be created lives on its directory's file system. */
      char *dir = NULL;
      File_GetPathName(fileName, &dir, NULL);
      const char *where = dir != NULL && *dir != '\0' ? dir : *fileName == '/' ? "/" : ".";
      fsID = File_GetUniqueFileSystemID(where);
      free(dir);
   }
   if (fsID == NULL) {
      Warning("DISKLIB-LIB   : Unable to get file system ID for filename \"%s\"\n", fileName);
      return;
   }
   for (SpaceReqNode *node = *list; node != NULL; node = node->next) {
      if (strcmp(node->fsID, fsID) == 0) {
         ASSERT(node->sampleFileName != NULL);
         node->spaceNeeded += sectors;
         free(fsID);
         return;
      }
      NOT_TESTED();
   }
   SpaceReqNode *node = (SpaceReqNode *)Util_SafeCalloc(1, sizeof *node);
   node->fsID = fsID;
   node->sampleFileName = Util_SafeStrdup(fileName);
   node->spaceNeeded = sectors;
   node->next = *list;
   *list = node;
}

void
DiskLibInternal_DeleteSpaceReqList(SpaceReqNode *list)
{
   while (list != NULL) {
      SpaceReqNode *next = list->next;
      free((void *)list->fsID);
      free((void *)list->sampleFileName);
      free(list);
      list = next;
   }
}
