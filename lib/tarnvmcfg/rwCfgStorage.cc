/*
 * VM configuration binding of the storage devices: SCSI controllers, IDE
 * and SCSI disks, CD-ROM drives and generic SCSI devices, floppy drives.
 * Elements are named after the device's position, so rereading a file
 * finds the same element.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "misc/panic.h"
#include "string/str.h"
#include "tarnvmcfg/rwCfgInt.h"
#include "user/log.h"

static Bool
IsWord(const char *s, const char *w)
{
   return s != NULL && strcasecmp(s, w) == 0;
}

TarnRet
TarnVmCfgReadScsiCtlr(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   int n = 0;
   for (int c = 0; ret >= 0 && c < 4; c++) {
      char k[64], key[16], elem[32], name[32];
      Str_Sprintf(k, sizeof k, "scsi%d.present", c);
      if (!cfgIf->GetBool(cfgIf->cfgCtx, FALSE, k)) {
         continue;
      }
      Str_Sprintf(key, sizeof key, "scsi%d", c);
      Str_Sprintf(elem, sizeof elem, "#_scsiCtlr%d", c);
      Str_Sprintf(name, sizeof name, "SCSI Controller %d", c);
      ret = TarnVmCfgEnterElement(ctx, guard.Path(), elem, setDevices);
      if (ret >= 0) ret = TarnVmCfgFillElement(ctx, cfgIf, 150001 + n, name, key, "scsiCtlr",
                                               FALSE);
      Str_Sprintf(k, sizeof k, "scsi%d.virtualDev", c);
      if (ret >= 0) ret = TarnVmCfgGet(ctx, "class/scsiCtlr/virtualDev", cfgIf, k, "buslogic");
      Str_Sprintf(k, sizeof k, "scsi%d.sharedBus", c);
      if (ret >= 0) ret = TarnVmCfgGet(ctx, "class/scsiCtlr/sharedBus", cfgIf, k, NULL);
      if (ret >= 0) ret = TarnCondSetInt(ctx, "class/scsiCtlr/ix", c);
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, guard.Path());
      n++;
   }
   return TarnVmCfgLogRead("TarnVmCfgReadScsiCtlr", ret);
}

/* One IDE or SCSI position; bus is "ide" or "scsi", cls "ideDev" or "scsiDev". */
static TarnRet
ReadDiskPosition(TarnCtx *ctx, CfgInterface *cfgIf, const char *root, Bool scsi, int c, int u,
                 int *diskNo, int *cdromNo, int *genericNo, TarnVmCfgDevSet *setDevices)
{
   const char *bus = scsi ? "scsi" : "ide";
   const char *cls = scsi ? "scsiDev" : "ideDev";
   char pfx[32], k[96], elem[48], name[48], node[128];
   Str_Sprintf(pfx, sizeof pfx, "%s%d:%d", bus, c, u);
   /*
    * A position without a present line is no device, but the file it names
    * is kept as a device that is not present: no new device may take its
    * node and replace that file.
    */
   Str_Sprintf(k, sizeof k, "%s.fileName", pfx);
   char *fileName = cfgIf->GetString(cfgIf->cfgCtx, NULL, k);
   Str_Sprintf(k, sizeof k, "%s.present", pfx);
   Bool held = cfgIf->NotSet(cfgIf->cfgCtx, k) && fileName != NULL && fileName[0] != '\0';
   if (!held && !cfgIf->GetBool(cfgIf->cfgCtx, FALSE, k)) {
      free(fileName);
      return TARN_S_OK;
   }
   Str_Sprintf(elem, sizeof elem, "#_%s%d:%d", cls, c, u);
   TarnRet ret = TarnVmCfgEnterElement(ctx, root, elem, setDevices);
   if (ret < 0) {
      free(fileName);
      return ret;
   }
   Bool wasPresent = TRUE;
   ret = Tarn_GetBool(ctx, "present", &wasPresent);
   if (ret >= 0 && (wasPresent != FALSE) == held) {
      ret = Tarn_SetBool(ctx, "present", !held);
   }
   if (ret < 0) {
      free(fileName);
      return ret;
   }
   /* Its numbers are the present devices' own. */
   int heldNo[3] = { *diskNo, *cdromNo, *genericNo };
   if (held) {
      diskNo = &heldNo[0];
      cdromNo = &heldNo[1];
      genericNo = &heldNo[2];
   }
   Str_Sprintf(k, sizeof k, "%s.deviceType", pfx);
   char *type = TarnVmCfgGetWord(cfgIf, "disk", k);
   Str_Sprintf(k, sizeof k, "%s.key", pfx);
   char *diskKey = cfgIf->GetString(cfgIf->cfgCtx, NULL, k);

   Bool rdm = scsi && (IsWord(type, "scsi-passthru-rdm") || IsWord(type, "scsi-nonpassthru-rdm"));
   Bool disk = IsWord(type, "disk") || IsWord(type, "rawDisk") || IsWord(type, "plainDisk") ||
               IsWord(type, scsi ? "scsi-hardDisk" : "ata-hardDisk") || rdm;
   Bool generic = !disk && scsi && IsWord(type, "scsi-passthru");
   const char *subclass = disk ? "disk" : generic ? "passthru" : "cdrom";
   int32_t ix;
   if (disk) {
      ix = 20001 + *diskNo;
      Str_Sprintf(name, sizeof name, "Hard Disk %d", *diskNo + 1);
      (*diskNo)++;
   } else if (generic) {
      ix = 100001 + *genericNo;
      Str_Strcpy(name, "Generic SCSI", sizeof name);
      (*genericNo)++;
   } else {
      ix = 30001 + *cdromNo;
      Str_Sprintf(name, sizeof name, "CD-ROM %d", *cdromNo + 1);
      (*cdromNo)++;
   }

   ret = TarnVmCfgFillElement(ctx, cfgIf, ix, name, pfx, cls, !disk);
   Str_Sprintf(node, sizeof node, "class/%s/ctlrIx", cls);
   if (ret >= 0) ret = TarnCondSetInt(ctx, node, c);
   Str_Sprintf(node, sizeof node, "class/%s/ix", cls);
   if (ret >= 0) ret = TarnCondSetInt(ctx, node, u);
   Str_Sprintf(node, sizeof node, "class/%s/subclass", cls);
   if (ret >= 0) ret = TarnCondSet(ctx, node, subclass);
   if (ret >= 0) {
      Str_Sprintf(node, sizeof node, "class/%s/subclass/%s", cls, subclass);
      ret = Tarn_SetCurrentPath(ctx, node);
   }
   if (ret >= 0 && disk) {
      ret = TarnCondSet(ctx, "file", fileName);
      Str_Sprintf(k, sizeof k, "%s.writeThrough", pfx);
      if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "writethru", cfgIf, k, FALSE);
      if (ret >= 0) ret = TarnCondSet(ctx, "key", diskKey);
      if (ret >= 0 && (IsWord(type, "rawDisk") || rdm)) {
         ret = TarnCondSet(ctx, "hostif", "device");
         if (ret >= 0 && scsi) ret = TarnCondSet(ctx, "hostif/device/type", type);
      } else if (ret >= 0) {
         ret = TarnCondSet(ctx, "hostif", "file");
         if (ret >= 0) ret = TarnCondSetBool(ctx, "hostif/file/flat", IsWord(type, "plainDisk"));
      }
      Str_Sprintf(k, sizeof k, "%s.mode", pfx);
      if (ret >= 0) ret = TarnVmCfgGetEnum(ctx, "mode", cfgIf, k, "persistent", emDiskMode);
   } else if (ret >= 0 && generic) {
      ret = TarnCondSet(ctx, "hostdev", fileName);
   } else if (ret >= 0 && IsWord(type, "cdrom-image")) {
      ret = TarnCondSet(ctx, "hostif", "image");
      if (ret >= 0) ret = TarnCondSet(ctx, "hostif/image/filePath", fileName);
   } else if (ret >= 0) {
      ret = TarnCondSet(ctx, "hostif", "device");
      Str_Sprintf(k, sizeof k, "%s.autodetect", pfx);
      Bool autodetect = cfgIf->GetBool(cfgIf->cfgCtx, FALSE, k);
      if (!scsi && (fileName == NULL || IsWord(fileName, "auto detect"))) {
         autodetect = TRUE;
      }
      if (ret >= 0) ret = TarnCondSetBool(ctx, "hostif/device/autodetect", autodetect);
      if (ret >= 0) ret = TarnCondSet(ctx, "hostif/device/hostdev", fileName);
      if (ret >= 0) ret = TarnCondSetBool(ctx, "hostif/device/raw", IsWord(type, "cdrom-raw"));
      Str_Sprintf(k, sizeof k, "%s.exclusive", pfx);
      if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "hostif/device/exclusive", cfgIf, k, FALSE);
      Str_Sprintf(k, sizeof k, "%s.clientDevice", pfx);
      if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "hostif/device/clientDevice", cfgIf, k, FALSE);
   }
   free(type);
   free(fileName);
   free(diskKey);
   TarnRet back = Tarn_SetCurrentPath(ctx, root);
   return ret < 0 ? ret : back;
}

TarnRet
TarnVmCfgReadIde(TarnCtx *ctx, CfgInterface *cfgIf, int *diskNo, int *cdromNo,
                 TarnVmCfgDevSet *setDevices)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   int generic = 0;
   for (int c = 0; ret >= 0 && c < 2; c++) {
      for (int u = 0; ret >= 0 && u < 2; u++) {
         ret = ReadDiskPosition(ctx, cfgIf, guard.Path(), FALSE, c, u, diskNo, cdromNo,
                                &generic, setDevices);
      }
   }
   return TarnVmCfgLogRead("TarnVmCfgReadIde", ret);
}

TarnRet
TarnVmCfgReadScsi(TarnCtx *ctx, CfgInterface *cfgIf, int *diskNo, int *cdromNo,
                  TarnVmCfgDevSet *setDevices)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   int generic = 0;
   for (int c = 0; ret >= 0 && c < 4; c++) {
      for (int u = 0; ret >= 0 && u < 16; u++) {
         ret = ReadDiskPosition(ctx, cfgIf, guard.Path(), TRUE, c, u, diskNo, cdromNo,
                                &generic, setDevices);
      }
   }
   return TarnVmCfgLogRead("TarnVmCfgReadScsi", ret);
}

TarnRet
TarnVmCfgReadFloppy(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   int n = 0;
   for (int d = 0; ret >= 0 && d < 2; d++) {
      char pfx[16], k[64], elem[32], name[32], def[16];
      Str_Sprintf(pfx, sizeof pfx, "floppy%d", d);
      Str_Sprintf(k, sizeof k, "%s.present", pfx);
      if (!cfgIf->GetBool(cfgIf->cfgCtx, d == 0, k)) {
         continue;
      }
      Str_Sprintf(k, sizeof k, "%s.fileType", pfx);
      char *type = TarnVmCfgGetWord(cfgIf, "device", k);
      Str_Sprintf(k, sizeof k, "%s.fileName", pfx);
      Str_Sprintf(def, sizeof def, "/dev/fd%d", d);
      char *fileName = TarnVmCfgGetWord(cfgIf, def, k);
      Str_Sprintf(elem, sizeof elem, "#_floppy%d", d);
      Str_Sprintf(name, sizeof name, "Floppy %d", d + 1);
      ret = TarnVmCfgEnterElement(ctx, guard.Path(), elem, setDevices);
      if (ret >= 0) ret = TarnVmCfgFillElement(ctx, cfgIf, 40001 + n, name, pfx, "floppy", TRUE);
      if (ret >= 0) ret = TarnCondSetInt(ctx, "class/floppy/ix", d);
      if (ret >= 0 && IsWord(type, "device")) {
         ret = TarnCondSet(ctx, "class/floppy/hostif", "device");
         if (ret >= 0) ret = TarnCondSet(ctx, "class/floppy/hostif/device/hostdev", fileName);
         Str_Sprintf(k, sizeof k, "%s.autodetect", pfx);
         if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "class/floppy/hostif/device/autodetect",
                                              cfgIf, k, FALSE);
         Str_Sprintf(k, sizeof k, "%s.clientDevice", pfx);
         if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "class/floppy/hostif/device/clientDevice",
                                              cfgIf, k, FALSE);
      } else if (ret >= 0 && IsWord(type, "file")) {
         ret = TarnCondSet(ctx, "class/floppy/hostif", "image");
         if (ret >= 0) ret = TarnCondSet(ctx, "class/floppy/hostif/image/filePath", fileName);
      }
      free(type);
      free(fileName);
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, guard.Path());
      n++;
   }
   return TarnVmCfgLogRead("TarnVmCfgReadFloppy", ret);
}

/* Writers. */

static const char *const sharedBusWords[] = { "physical", "virtual", "none" };
static const char *const virtualDevWords[] = { "ryxbuslogic", "ryxlsilogic", "buslogic",
                                               "lsilogic" };

static Bool
InList(const char *v, const char *const *list, size_t n)
{
   for (size_t i = 0; i < n; i++) {
      if (strcmp(v, list[i]) == 0) {
         return TRUE;
      }
   }
   return FALSE;
}

TarnRet
TarnVmCfgWriteScsiCtlr(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   for (int c = 0; ret >= 0 && c < 4; c++) {
      char path[TARN_PATH_SIZE], k[64], v[256];
      Bool present = FALSE;
      ret = TarnVmCfgLookupDevice(ctx, "scsiCtlr", NULL, &c, path, &present);
      if (ret < 0) {
         break;
      }
      Str_Sprintf(k, sizeof k, "scsi%d.present", c);
      TarnVmCfgCondSetBool(cfgIf, k, FALSE, present, change);
      if (!present) {
         continue;
      }
      ret = Tarn_SetCurrentPath(ctx, path);
      if (ret >= 0) ret = TarnCondSet(ctx, "media", "fixed");
      if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "class/scsiCtlr/sharedBus", v, sizeof v);
      if (ret >= 0 && InList(v, sharedBusWords, 3)) {
         Str_Sprintf(k, sizeof k, "scsi%d.sharedBus", c);
         TarnVmCfgCondSet(cfgIf, k, NULL, v, change);
      }
      if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "class/scsiCtlr/virtualDev", v, sizeof v);
      if (ret >= 0 && InList(v, virtualDevWords, 4)) {
         Str_Sprintf(k, sizeof k, "scsi%d.virtualDev", c);
         TarnVmCfgCondSet(cfgIf, k, "buslogic", v, change);
      }
      TarnRet back = Tarn_SetCurrentPath(ctx, guard.Path());
      if (ret >= 0) ret = back;
   }
   return ret < 0 ? ret : TARN_S_OK;
}

/*
 * The subclass keys and device type of a present IDE or SCSI device; the
 * current path is the element.  *isDisk tells the caller which media to set.
 */
static TarnRet
WriteDiskPosition(TarnCtx *ctx, CfgInterface *cfgIf, Bool scsi, const char *pfx,
                  uint32_t cfgVersion, Bool *isDisk, Bool *change)
{
   const char *cls = scsi ? "scsiDev" : "ideDev";
   char node[128], k[96], sub[64], hostif[64];
   char devType[256];
   devType[0] = '\0';
   *isDisk = FALSE;
   Str_Sprintf(node, sizeof node, "class/%s/subclass", cls);
   TarnRet ret = TarnVmCfgGetStr(ctx, node, sub, sizeof sub);
   if (ret < 0) {
      return ret;
   }
   Str_Sprintf(node, sizeof node, "class/%s/subclass/%s", cls, sub);
   if (strcmp(sub, "disk") == 0) {
      *isDisk = TRUE;
      ret = Tarn_SetCurrentPath(ctx, node);
      Str_Sprintf(k, sizeof k, "%s.fileName", pfx);
      if (ret >= 0) ret = TarnVmCfgSet(ctx, "file", cfgIf, k, NULL, change);
      Str_Sprintf(k, sizeof k, "%s.writeThrough", pfx);
      if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "writethru", cfgIf, k, FALSE, change);
      Str_Sprintf(k, sizeof k, "%s.key", pfx);
      if (ret >= 0) ret = TarnVmCfgSet(ctx, "key", cfgIf, k, NULL, change);
      if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "hostif", hostif, sizeof hostif);
      if (ret >= 0 && strcmp(hostif, "device") == 0) {
         if (scsi) {
            ret = TarnVmCfgGetStr(ctx, "hostif/device/type", devType, sizeof devType);
         } else {
            Str_Strcpy(devType, "rawDisk", sizeof devType);
         }
      } else if (ret >= 0 && strcmp(hostif, "file") == 0) {
         Bool flat = FALSE;
         if (cfgVersion < 8) {
            ret = Tarn_GetBool(ctx, "hostif/file/flat", &flat);
         }
         Str_Strcpy(devType, cfgVersion >= 8 ? "disk"
                             : flat ? "plainDisk"
                             : scsi ? "scsi-hardDisk" : "ata-hardDisk", sizeof devType);
      } else if (ret >= 0) {
         /* The tree gives no way to tell the disk's type: keep the file's. */
         Warning("TarnVmCfg: disk %s has no host interface; its type is left as it is\n", pfx);
      }
      Str_Sprintf(k, sizeof k, "%s.mode", pfx);
      if (ret >= 0 && strcmp(devType, "scsi-passthru-rdm") == 0) {
         TarnVmCfgCondSet(cfgIf, k, "persistent", "persistent", change);
      } else if (ret >= 0) {
         ret = TarnVmCfgSetEnum(ctx, "mode", cfgIf, k, "persistent", emDiskMode, change);
      }
   } else if (strcmp(sub, "cdrom") == 0) {
      ret = Tarn_SetCurrentPath(ctx, node);
      if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "hostif", hostif, sizeof hostif);
      if (ret >= 0 && strcmp(hostif, "image") == 0) {
         Str_Sprintf(k, sizeof k, "%s.fileName", pfx);
         ret = TarnVmCfgSet(ctx, "hostif/image/filePath", cfgIf, k, NULL, change);
         Str_Sprintf(k, sizeof k, "%s.clientDevice", pfx);
         TarnVmCfgCondSetBool(cfgIf, k, FALSE, FALSE, change);
         Str_Strcpy(devType, "cdrom-image", sizeof devType);
      } else if (ret >= 0 && strcmp(hostif, "device") == 0) {
         Bool raw = FALSE, autodetect = FALSE;
         ret = Tarn_GetBool(ctx, "hostif/device/raw", &raw);
         Str_Sprintf(k, sizeof k, "%s.exclusive", pfx);
         if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "hostif/device/exclusive", cfgIf, k, FALSE,
                                              change);
         Str_Sprintf(k, sizeof k, "%s.clientDevice", pfx);
         if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "hostif/device/clientDevice", cfgIf, k,
                                              FALSE, change);
         if (ret >= 0) ret = Tarn_GetBool(ctx, "hostif/device/autodetect", &autodetect);
         Str_Sprintf(k, sizeof k, "%s.fileName", pfx);
         if (ret >= 0 && !autodetect) {
            ret = TarnVmCfgSet(ctx, "hostif/device/hostdev", cfgIf, k, NULL, change);
         } else if (ret >= 0 && cfgIf->NotSet(cfgIf->cfgCtx, k)) {
            cfgIf->SetString(cfgIf->cfgCtx, "auto detect", k);
         }
         Str_Sprintf(k, sizeof k, "%s.autodetect", pfx);
         if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "hostif/device/autodetect", cfgIf, k, FALSE,
                                              change);
         Str_Strcpy(devType, raw ? "cdrom-raw" : scsi ? "scsi-cdrom" : "atapi-cdrom",
                    sizeof devType);
      } else if (ret >= 0) {
         Warning("TarnVmCfg: CD-ROM %s has no host interface; its keys are left as they are\n",
                 pfx);
      }
   } else if (scsi && strcmp(sub, "passthru") == 0) {
      ret = Tarn_SetCurrentPath(ctx, node);
      Str_Strcpy(devType, "scsi-passthru", sizeof devType);
      Str_Sprintf(k, sizeof k, "%s.fileName", pfx);
      if (ret >= 0) ret = TarnVmCfgSet(ctx, "hostdev", cfgIf, k, NULL, change);
   }
   if (ret >= 0 && devType[0] != '\0') {
      Str_Sprintf(k, sizeof k, "%s.deviceType", pfx);
      TarnVmCfgCondSet(cfgIf, k, "disk", devType, change);
   }
   return ret;
}

static TarnRet
WritePosition(TarnCtx *ctx, CfgInterface *cfgIf, const char *root, Bool scsi, int c, int u,
              uint32_t cfgVersion, Bool *present, Bool *change)
{
   char path[TARN_PATH_SIZE], pfx[32], k[64];
   TarnRet ret = TarnVmCfgLookupDevice(ctx, scsi ? "scsiDev" : "ideDev", &c, &u, path, present);
   if (ret < 0) {
      return ret;
   }
   Str_Sprintf(pfx, sizeof pfx, "%s%d:%d", scsi ? "scsi" : "ide", c, u);
   Str_Sprintf(k, sizeof k, "%s.present", pfx);
   TarnVmCfgCondSetBool(cfgIf, k, FALSE, *present, change);
   if (!*present) {
      return TARN_S_OK;
   }
   Bool isDisk = FALSE;
   ret = Tarn_SetCurrentPath(ctx, path);
   if (ret >= 0) ret = WriteDiskPosition(ctx, cfgIf, scsi, pfx, cfgVersion, &isDisk, change);
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, root);
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, path);
   if (ret >= 0) {
      ret = isDisk ? TarnCondSet(ctx, "media", "fixed")
                   : TarnVmCfgWriteRemovable(ctx, cfgIf, pfx, change);
   }
   TarnRet back = Tarn_SetCurrentPath(ctx, root);
   return ret < 0 ? ret : back;
}

TarnRet
TarnVmCfgWriteIde(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   for (int c = 0; ret >= 0 && c < 2; c++) {
      for (int u = 0; ret >= 0 && u < 2; u++) {
         Bool present;
         ret = WritePosition(ctx, cfgIf, guard.Path(), FALSE, c, u, cfgVersion, &present,
                             change);
      }
   }
   return ret < 0 ? ret : TARN_S_OK;
}

TarnRet
TarnVmCfgWriteScsi(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   for (int c = 0; ret >= 0 && c < 4; c++) {
      char path[TARN_PATH_SIZE], k[64];
      Bool ctlrPresent = FALSE;
      ret = TarnVmCfgLookupDevice(ctx, "scsiCtlr", NULL, &c, path, &ctlrPresent);
      for (int u = 0; ret >= 0 && u < 16; u++) {
         Bool present = FALSE;
         ret = WritePosition(ctx, cfgIf, guard.Path(), TRUE, c, u, cfgVersion, &present,
                             change);
         ctlrPresent = ctlrPresent || present;
      }
      if (ret < 0) {
         break;
      }
      Bool changed = FALSE;
      Str_Sprintf(k, sizeof k, "scsi%d.present", c);
      TarnVmCfgCondSetBool(cfgIf, k, FALSE, ctlrPresent, &changed);
      if (changed) {
         *change = TRUE;
         if (ctlrPresent) {
            /* A controller made only for its devices takes the first controller's type. */
            char *first = cfgIf->GetString(cfgIf->cfgCtx, "buslogic", "scsi0.virtualDev");
            Str_Sprintf(k, sizeof k, "scsi%d.virtualDev", c);
            TarnVmCfgCondSet(cfgIf, k, "buslogic", first, change);
            free(first);
         }
      }
   }
   return ret < 0 ? ret : TARN_S_OK;
}

TarnRet
TarnVmCfgWriteFloppy(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   for (int d = 0; ret >= 0 && d < 2; d++) {
      char path[TARN_PATH_SIZE], pfx[16], k[64], hostif[64];
      Bool present = FALSE;
      ret = TarnVmCfgLookupDevice(ctx, "floppy", NULL, &d, path, &present);
      if (ret < 0) {
         break;
      }
      Str_Sprintf(pfx, sizeof pfx, "floppy%d", d);
      Str_Sprintf(k, sizeof k, "%s.present", pfx);
      TarnVmCfgCondSetBool(cfgIf, k, d == 0, present, change);
      if (!present) {
         continue;
      }
      ret = Tarn_SetCurrentPath(ctx, path);
      if (ret >= 0) ret = TarnVmCfgWriteRemovable(ctx, cfgIf, pfx, change);
      if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "class/floppy/hostif", hostif, sizeof hostif);
      char fileType[64], fileName[64], autodetect[64], clientDevice[64];
      Str_Sprintf(fileType, sizeof fileType, "%s.fileType", pfx);
      Str_Sprintf(fileName, sizeof fileName, "%s.fileName", pfx);
      Str_Sprintf(autodetect, sizeof autodetect, "%s.autodetect", pfx);
      Str_Sprintf(clientDevice, sizeof clientDevice, "%s.clientDevice", pfx);
      if (ret >= 0 && strcmp(hostif, "image") == 0) {
         TarnVmCfgCondSet(cfgIf, fileType, "device", "file", change);
         ret = TarnVmCfgSet(ctx, "class/floppy/hostif/image/filePath", cfgIf, fileName, NULL,
                            change);
      } else if (ret >= 0 && strcmp(hostif, "device") == 0) {
         TarnVmCfgCondSet(cfgIf, fileType, "device", "device", change);
         ret = TarnVmCfgSet(ctx, "class/floppy/hostif/device/hostdev", cfgIf, fileName, NULL,
                            change);
         if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "class/floppy/hostif/device/autodetect",
                                              cfgIf, autodetect, FALSE, change);
         if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "class/floppy/hostif/device/clientDevice",
                                              cfgIf, clientDevice, FALSE, change);
      }
      /* A drive whose file type this system does not know keeps its keys. */
      TarnRet back = Tarn_SetCurrentPath(ctx, guard.Path());
      if (ret >= 0) ret = back;
   }
   return ret < 0 ? ret : TARN_S_OK;
}
