/*
 * The files a VM consists of on the host: its configuration, every disk
 * device's chain of parent disks with their extent files, legacy redo logs
 * and the VM's other files.  The disk library must be started by the
 * caller.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>

#include "dict/dictionary.h"
#include "disklib/diskLib.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsCryptoInt.h"

namespace {

/* Handed through the device walk. */
struct DiskWalk {
   Dictionary *dict;
   const char *cfgPath;
   VMHSHostFileCb cb;
   void *data;
};

/* Handed to the disk library's extent callback. */
struct ExtentWalk {
   VMHSHostFileCb cb;
   void *data;
   Bool parent;
};

/* Canonical paths of the disks of one chain walk, against parent loops. */
typedef std::set<std::string> VisitedDisks;

Bool
Exists(const char *path)
{
   return FileIO_Access(path, FILEIO_ACCESS_MODE_EXISTS) == FILEIO_SUCCESS;
}

}

static void
VMHSEnumExtentCb(void *state, const char *fileName, int numExtents, int index)
{
   ExtentWalk *walk = (ExtentWalk *)state;
   ASSERT(walk != NULL && walk->cb != NULL);
   if (fileName != NULL) {
      walk->cb(walk->data, fileName, walk->parent, numExtents, index);
   }
}

static Bool
EnumRydkFile(const char *diskPath, Bool parent, VMHSHostFileCb cb, void *data,
             VisitedDisks *visited)
{
   if (diskPath == NULL) {
      return FALSE;
   }
   char *canon = File_FullPath(diskPath);
   std::string key = canon != NULL ? canon : diskPath;
   free(canon);
   if (visited->count(key) != 0 || visited->size() >= VMHS_DISK_CHAIN_MAX) {
      Warning("VMHSEnumHostFilesForRydkFile: parent chain of '%s' loops or is too deep\n",
              diskPath);
      return FALSE;
   }
   visited->insert(key);

   Bool result = TRUE;
   DiskHandle disk = NULL;
   DiskLibError err = DiskLib_Open(diskPath, DISKLIB_OPEN_NOIO | DISKLIB_OPEN_RDONLY, NULL,
                                   &disk);
   if (err != DISKLIBERR_SUCCESS) {
      Warning("VMHSEnumHostFilesForRydkFile failed to open file '%s': 0x%08x %s.\n", diskPath,
              err, DiskLib_Err2StringEnglish(err));
      result = FALSE;
   } else {
      DiskLibInfo *info = NULL;
      err = DiskLib_GetInfo(disk, &info);
      if (err != DISKLIBERR_SUCCESS) {
         Warning("VMHSEnumHostFilesForRydkFile failed to query file: 0x%08x %s.\n", err,
                 DiskLib_Err2StringEnglish(err));
         result = FALSE;
      } else if (info->parentFileNameHint != NULL && info->parentFileNameHint[0] != '\0') {
         char *parentPath = Util_DeriveFileName(diskPath, info->parentFileNameHint, NULL);
         if (parentPath == NULL) {
            Warning("ProcessDeviceRYDKFiles couldn't get filename\n");
            result = FALSE;
         } else if (!EnumRydkFile(parentPath, TRUE, cb, data, visited)) {
            Warning("couldn't process parent filename: %s\n", parentPath);
            result = FALSE;
         }
         free(parentPath);
      }
      DiskLib_FreeInfo(info);
      DiskLib_Close(disk);
   }

   cb(data, diskPath, parent, 1, 0);
   ExtentWalk walk = { cb, data, parent };
   err = DiskLib_EnumExtents(diskPath, NULL, VMHSEnumExtentCb, &walk);
   if (err != DISKLIBERR_SUCCESS) {
      Warning("VMHSEnumHostFilesForRydkFile failed to enum file: 0x%08x %s.\n", err,
              DiskLib_Err2StringEnglish(err));
      result = FALSE;
   }
   return result;
}

Bool
VMHSEnumHostFilesForRydkFile(const char *diskPath, Bool parent, VMHSHostFileCb cb, void *data)
{
   VisitedDisks visited;
   return EnumRydkFile(diskPath, parent, cb, data, &visited);
}

static Bool
VMHSEnumHostFilesForVmDevice(const char *prefix, const DiskWalk *walk)
{
   if (walk == NULL) {
      Warning("VMHSEnumHostFilesForVmDevice got NULL state\n");
      return FALSE;
   }
   Bool fromRedo = FALSE;
   char *disk = Dictionary_DeriveFileName(walk->dict, walk->cfgPath, prefix, "redo");
   if (disk != NULL && Exists(disk)) {
      fromRedo = TRUE;
   } else {
      free(disk);
      disk = Dictionary_DeriveFileName(walk->dict, walk->cfgPath, prefix, "fileName");
   }
   if (disk == NULL) {
      Warning("VMHSEnumHostFilesForVmDevice got a NULL parent\n");
      return FALSE;
   }

   Bool result = TRUE;
   if (!VMHSEnumHostFilesForRydkFile(disk, FALSE, walk->cb, walk->data)) {
      Warning("VMHSEnumHostFilesForVmDevice failed to open disk file '%s'\n", disk);
      result = FALSE;
   }
   if (!fromRedo) {
      char *redo = Str_Asprintf(NULL, "%s%s", disk, ".REDO");
      if (redo == NULL) {
         Warning("Got NULL while checking for redo disk\n");
         result = FALSE;
      } else if (Exists(redo)) {
         if (!VMHSEnumHostFilesForRydkFile(redo, FALSE, walk->cb, walk->data)) {
            Warning("Failed to enumerate legacy REDO disk\n");
            result = FALSE;
         }
      } else {
         Warning("Legacy REDO disk was not found\n");
      }
      free(redo);
   }
   free(disk);
   return result;
}

/* A present device whose type, when given, is one of the hard-disk kinds. */
static Bool
VMHSIsDiskDevice(Dictionary *dict, const char *prefix)
{
   static const char *const diskTypes[] = { "disk", "rawDisk", "plainDisk", "ata-hardDisk",
                                            "scsi-hardDisk" };
   char name[40];
   Str_Sprintf(name, sizeof name, "%s.present", prefix);
   if (!Dict_GetBool(dict, FALSE, "%s", name)) {
      return FALSE;
   }
   Str_Sprintf(name, sizeof name, "%s.deviceType", prefix);
   char *type = Dict_GetString(dict, NULL, "%s", name);
   Bool disk = type == NULL;
   for (size_t i = 0; !disk && i < ARRAYSIZE(diskTypes); i++) {
      disk = strcasecmp(type, diskTypes[i]) == 0;
   }
   free(type);
   return disk;
}

static Bool
VMHSEnumVmDiskDevices(const DiskWalk *walk)
{
   static const struct { const char *fmt; int ctlrs, units; } buses[] = {
      { "IDE%d:%d", 2, 2 },
      { "SCSI%d:%d", 4, 16 },
   };
   for (const auto &bus : buses) {
      for (int c = 0; c < bus.ctlrs; c++) {
         for (int u = 0; u < bus.units; u++) {
            char prefix[16];
            Str_Sprintf(prefix, sizeof prefix, bus.fmt, c, u);
            if (VMHSIsDiskDevice(walk->dict, prefix) &&
                !VMHSEnumHostFilesForVmDevice(prefix, walk)) {
               return FALSE;
            }
         }
      }
   }
   return TRUE;
}

Bool
VMHSEnumHostFilesForVm(const char *cfgPath, KeyLocatorState *keyLocator,
                       KeySafeUserRing *userRing, VMHSHostFileCb cb, void *data)
{
   if (cfgPath == NULL || cb == NULL) {
      Warning("VMHSEnumHostFilesForVm got NULL configFile and/or callback\n");
      return TRUE;
   }
   if (!Exists(cfgPath)) {
      Warning("VMHSEnumHostFilesForVm: config file '%s' is not present\n", cfgPath);
      return TRUE;
   }
   cb(data, cfgPath, FALSE, 1, 0);

   Dictionary *dict = Dictionary_Create();
   if (dict == NULL) {
      Warning("VMHSEnumHostFilesForVm failed to create dictionary\n");
      return TRUE;
   }
   if (!Dictionary_LoadAndUnlock(dict, cfgPath, keyLocator, userRing, 18)) {
      Warning("VMHSEnumHostFilesForVm failed to load dictionary\n");
      Dictionary_Free(dict);
      return TRUE;
   }

   Bool result = TRUE;
   DiskWalk walk = { dict, cfgPath, cb, data };
   if (!VMHSEnumVmDiskDevices(&walk)) {
      Warning("VMHSEnumHostFilesForVm failed to iterate disks\n");
      result = FALSE;
   }

   static const struct { const char *name, *ext; } others[] = {
      { "nvram", NULL },   { "nvram", "sav" },   { "qarsen", "log" }, { NULL, "png" },
      { NULL, "png.sav" }, { NULL, "ryx.sav" }, { NULL, "ryss" },    { NULL, "rysn" },
   };
   for (const auto &o : others) {
      char *path = Util_DeriveFileName(cfgPath, o.name, o.ext);
      if (path == NULL) {
         continue;
      }
      if (Exists(path)) {
         cb(data, path, FALSE, 1, 0);
      } else {
         Warning("VMHSEnumHostFilesForVm: file '%s' is not present\n", path);
      }
      free(path);
   }
   Dictionary_Free(dict);
   return result;
}
