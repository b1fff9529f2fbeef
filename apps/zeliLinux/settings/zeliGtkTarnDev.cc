/*
 * Host devices, the host's guest table, free device nodes and the disk
 * entries of a VM: plain reads and writes, no commands.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "user/log.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"
#include "zeliLinux/settings/zeliUtil.h"

using zelitarn::Clone;

namespace {

/* Device names are read into buffers of this size: at most 255 characters. */
const int DevkNameSize = 256;
const int DevkGuestTextSize = 2048;
/* What a walk's step returns to end the walk without an error. */
const TarnRet DevkStop = 100;
const char DevkAutoDetect[] = "Auto detect";

void DevAppend(GList **list, const char *name)
{
   *list = g_list_append(*list, g_strdup(name));
}

bool DevHasAutoDetect(const char *cls)
{
   static const char *const kClasses[] = {"cdrom", "floppy", "audio", "serial", "parallel"};
   for (const char *c : kClasses) {
      if (strcmp(cls, c) == 0) {
         return true;
      }
   }
   return false;
}

/* The element's named string, appended when it reads. */
TarnRet DevAppendValue(TarnCtx *ctx, const char *elem, const char *key, GList **devices)
{
   char value[DevkNameSize] = "";
   TarnRet r = ZELITarn_GetF(ctx, value, sizeof value, "%s%s", elem, key);
   if (r >= 0) {
      DevAppend(devices, value);
   }
   return r < 0 ? r : 0;
}

TarnRet DevReadHostDevices(TarnCtx *c, const char *host, const char *cls, GList **devices)
{
   if (strcmp(cls, "kobla") == 0) {
      return zelitarn::Walk(c, [&](const char *elem) -> TarnRet {
         Bool present = FALSE;
         TarnRet r = ZELITarn_GetBoolF(c, &present, "%spresent/", elem);
         return r < 0 ? r : present ? DevAppendValue(c, elem, "name/", devices) : 0;
      }, "%skoblaState/val/kobla/#/", host);
   }
   if (strcmp(cls, "networkName") == 0) {
      return zelitarn::Walk(
         c, [&](const char *elem) -> TarnRet { return DevAppendValue(c, elem, "network/", devices); },
         "%sconfig/network/#/", host);
   }
   if (strcmp(cls, "mouse") == 0) {
      for (const char *m : {"/dev/mouse", "/dev/input/mice", "/dev/psaux", "/dev/psmouse"}) {
         DevAppend(devices, m);
      }
      return TARN_S_OK;
   }
   bool bySubclass = strcmp(cls, "disk") == 0 || strcmp(cls, "cdrom") == 0;
   bool generic = strcmp(cls, "generic") == 0;
   return zelitarn::Walk(c, [&](const char *elem) -> TarnRet {
      char devClass[DevkNameSize] = "";
      TarnRet r = ZELITarn_GetF(c, devClass, sizeof devClass, "%sclass/", elem);
      if (r < 0) {
         return r;
      }
      if (!bySubclass && !generic) {
         return strcmp(devClass, cls) == 0 ? DevAppendValue(c, elem, "path/", devices) : 0;
      }
      bool busClass = strcmp(devClass, "scsiDev") == 0 || (!generic && strcmp(devClass, "ideDev") == 0);
      if (!busClass) {
         return 0;
      }
      char sub[DevkNameSize] = "";
      r = ZELITarn_GetF(c, sub, sizeof sub, "%sclass/%s/subclass/", elem, devClass);
      if (r < 0) {
         return r;
      }
      return strcmp(sub, generic ? "generic" : cls) == 0 ? DevAppendValue(c, elem, "path/", devices) : 0;
   }, "%sdev/#/", host);
}

/* A new copy of the value, "" for a key without text. */
TarnRet DevGetText(TarnCtx *ctx, const char *elem, const char *key, int32_t size, char **out)
{
   std::string buf(size, '\0');
   TarnRet r = ZELITarn_GetF(ctx, &buf[0], size, "%s%s", elem, key);
   *out = r < 0 ? nullptr : g_strdup(buf.c_str());
   return r;
}

const char *DevFamilyOfKey(const char *key)
{
   return strstr(key, "win") ? "windows" : strstr(key, "inux") ? "linux" : strstr(key, "net") ? "netware" : "other";
}

void DevFreeRow(ZELIGuestOSInfo *row)
{
   g_free(row->key);
   g_free(row->name);
   g_free(row->family);
   g_free(row);
}

/* Reads one row in the table's order of keys; NULL when a read fails. */
ZELIGuestOSInfo *DevReadGuestRow(TarnCtx *c, const char *elem)
{
   ZELIGuestOSInfo *row = g_new0(ZELIGuestOSInfo, 1);
   char *family = nullptr;
   TarnRet r = DevGetText(c, elem, "name/", DevkGuestTextSize, &row->name);
   r = r < 0 ? r : DevGetText(c, elem, "key/", DevkGuestTextSize, &row->key);
   r = r < 0 ? r : ZELITarn_AllocGetF(c, nullptr, &family, "%sfamily/", elem);
   Bool b[4] = {FALSE, FALSE, FALSE, FALSE};
   const char *const kBools[] = {"supported/", "defaultScsiDisk/", "defaultLsiAdapter/", "defaultUsb/"};
   for (int i = 0; i < 4 && r >= 0; i++) {
      r = ZELITarn_GetBoolF(c, &b[i], "%s%s", elem, kBools[i]);
   }
   r = r < 0 ? r : ZELITarn_GetInt64F(c, &row->defaultDiskSize, "%sdefaultDiskSize/", elem);
   int32_t *const ints[] = {&row->defaultColorDepth, &row->minMb, &row->maxMb, &row->defaultMb, &row->minHostMb};
   const char *const kInts[] = {"defaultColorDepth/", "memory/minMb/", "memory/maxMb/", "memory/defaultMb/",
                                "memory/minHostMb/"};
   for (int i = 0; i < 5 && r >= 0; i++) {
      r = ZELITarn_GetIntF(c, ints[i], "%s%s", elem, kInts[i]);
   }
   Bool warning = FALSE;
   r = r < 0 ? r : ZELITarn_GetBoolF(c, &warning, "%smemory/warning/", elem);
   if (r < 0) {
      free(family);
      DevFreeRow(row);
      return nullptr;
   }
   row->supported = b[0];
   row->defaultScsiDisk = b[1];
   row->defaultLsiAdapter = b[2];
   row->defaultUsb = b[3];
   row->memoryWarning = warning;
   if (family != nullptr && family[0] != '\0') {
      row->family = g_strdup(family);
   } else {
      row->family = g_strdup(DevFamilyOfKey(row->key));
      Warning("ZELIGtkTarn_GetGuestOSInfo: no family for key %s: assigning %s\n", row->key, row->family);
   }
   free(family);
   return row;
}

} // namespace

TarnRet ZELIGtkTarn_GetHostDevices(TarnCtx *ctx, const char *hostPrefix, const char *cls, GList **devices)
{
   Clone clone(ctx);
   if (clone.ret < 0) {
      return zelitarn::Fail("ZELIGtkTarn_GetHostDevices", clone.ret);
   }
   if (DevHasAutoDetect(cls)) {
      DevAppend(devices, DevkAutoDetect);
   }
   TarnRet r = DevReadHostDevices(clone.ctx, hostPrefix, cls, devices);
   return r < 0 ? zelitarn::Fail("ZELIGtkTarn_GetHostDevices", r) : r;
}

TarnRet ZELIGtkTarn_AppGetDevices(TarnCtx *ctx, const char *cls, GList **devices)
{
   Clone clone(ctx);
   char host[TARN_PATH_SIZE];
   TarnRet r = clone.ret < 0 ? clone.ret : ZELITarn_AppGetCurrentHost(clone.ctx, host);
   if (r < 0) {
      return zelitarn::Fail("ZELIGtkTarn_AppGetDevices", r);
   }
   r = ZELIGtkTarn_GetHostDevices(clone.ctx, host, cls, devices);
   return r < 0 ? zelitarn::Fail("ZELIGtkTarn_AppGetDevices", r) : r;
}

GList *ZELIGtkTarn_GetGuestOSInfo(TarnCtx *ctx, const char *vmPath, GHashTable **keyTable, GHashTable **nameTable)
{
   *keyTable = g_hash_table_new(g_str_hash, g_str_equal);
   *nameTable = g_hash_table_new(g_str_hash, g_str_equal);
   GList *names = nullptr;
   Clone clone(ctx);
   if (clone.ret < 0) {
      return names;
   }
   TarnCtx *c = clone.ctx;
   char host[TARN_PATH_SIZE] = "";
   TarnRet r = vmPath != nullptr ? ZELITarn_GetF(c, host, sizeof host, "%shost/", vmPath)
                                 : ZELITarn_AppGetCurrentHost(c, host);
   if (r < 0 || host[0] == '\0') {
      return names;
   }
   zelitarn::Walk(c, [&](const char *elem) -> TarnRet {
      ZELIGuestOSInfo *row = DevReadGuestRow(c, elem);
      if (row == nullptr) {
         return DevkStop;
      }
      names = g_list_append(names, row->name);
      /* A repeated key or name leaves the first row reachable; the later one still lives in the list. */
      ZELIGuestOSInfo *old = (ZELIGuestOSInfo *)g_hash_table_lookup(*keyTable, row->key);
      if (old != nullptr) {
         g_hash_table_remove(*nameTable, old->name);
         names = g_list_remove(names, old->name);
         DevFreeRow(old);
      }
      g_hash_table_insert(*keyTable, row->key, row);
      g_hash_table_insert(*nameTable, row->name, row->key);
      return 0;
   }, "%scfgLimits/guest/#/", host);
   return names;
}

void ZELIGtkTarn_FreeGuestOSInfo(GList *names, GHashTable *keyTable, GHashTable *nameTable)
{
   if (keyTable != nullptr) {
      GHashTableIter it;
      gpointer key, value;
      g_hash_table_iter_init(&it, keyTable);
      while (g_hash_table_iter_next(&it, &key, &value)) {
         DevFreeRow((ZELIGuestOSInfo *)value);
      }
      g_hash_table_destroy(keyTable);
   }
   g_list_free(names);
   if (nameTable != nullptr) {
      g_hash_table_destroy(nameTable);
   }
}

gboolean ZELIGtkTarn_GetFreeNodes(TarnCtx *ctx, const char *val, int bus, GList **nodes)
{
   zelitarn::NodeMap map;
   if (zelitarn::MapNodes("ZELIGtkTarn_GetFreeNodes", ctx, val, bus, &map) < 0) {
      return FALSE;
   }
   for (size_t i = 0; i < map.used.size(); i++) {
      if (!map.used[i]) {
         ZELIDevNode *n = g_new0(ZELIDevNode, 1);
         n->ctlr = (int)(i / map.maxPerCtlr);
         n->unit = (int)(i % map.maxPerCtlr);
         n->bus = bus;
         *nodes = g_list_append(*nodes, n);
      }
   }
   return TRUE;
}

TarnRet ZELIGtkTarn_DevGetVMDir(TarnCtx *ctx, const char *dev, char **dir)
{
   const char *routine = "ZELIGtkTarn_DevGetVMDir";
   char abs[TARN_PATH_SIZE];
   TarnRet r = Tarn_GetAbsPath(ctx, dev, abs);
   if (r < 0) {
      return zelitarn::Fail(routine, r);
   }
   TarnCtx *c = nullptr;
   r = Tarn_CloneCtx(ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH, &c);
   char delimiter = '/';
   r = r < 0 ? r : ZELITarn_AppGetDelimiter(c, &delimiter);
   char *file = nullptr;
   if (r >= 0 && strncmp(abs, "/vm/", 4) == 0) {
      // The entry may lie in the VM's own values or in a command's copy below the VM.
      char vm[TARN_PATH_SIZE];
      r = ZELITarn_DevGetVMPath(c, abs, vm);
      r = r < 0 ? r : ZELITarn_VMGetCfgPathAlloc(c, vm, &file);
   } else if (r >= 0 && strstr(abs, "util/vm/cmd/") != nullptr) {
      char input[TARN_PATH_SIZE];
      r = ZELITarn_FormatPath(input, "%s%s", abs, "../../../file");
      char *norm = nullptr;
      if (r >= 0) {
         ZELIUtil_NormalizePath(input, '/', &norm);
         r = ZELITarn_AllocGetF(c, nullptr, &file, "%s", norm);
         g_free(norm);
      }
   } else if (r >= 0) {
      r = TARN_E_INVALID_PATH;   // no VM owns it
   }
   ZELITarn_FreeCtx(c);
   if (r < 0) {
      free(file);
      return zelitarn::Fail(routine, r);
   }
   ZELITarn_GetParentDir(file != nullptr ? file : "", delimiter, dir);
   free(file);
   return TARN_S_OK;
}

TarnRet ZELIGtkTarn_SaveDisk(TarnCtx *ctx, const char *dev, const ZELIDevNode *node, const char *file,
                             gboolean writethru, const char *hostif, gboolean flat, gboolean relative)
{
   const char *routine = "ZELIGtkTarn_SaveDisk";
   Clone clone(ctx);
   if (clone.ret < 0) {
      return zelitarn::Fail(routine, clone.ret);
   }
   std::string name = file != nullptr ? file : "";
   if (relative) {
      char *dir = nullptr;
      TarnRet r = ZELIGtkTarn_DevGetVMDir(clone.ctx, dev, &dir);
      if (r < 0) {
         return zelitarn::Fail(routine, r);
      }
      char *rel = nullptr;
      if (ZELITarn_AppMakePathRel(clone.ctx, dir, name.c_str(), &rel) >= 0 && rel != nullptr) {
         name = rel;
      }
      g_free(rel);
      g_free(dir);
   }
   /* The writes go through the caller's context: they belong to its transaction. */
   TarnRet r = ZELITarn_SetBoolF(ctx, TRUE, "%spresent", dev);
   r = r < 0 ? r : ZELITarn_DevSetNode(ctx, dev, node);
   char cls[DevkNameSize] = "";
   r = r < 0 ? r : ZELITarn_DevGetClass(ctx, dev, cls, sizeof cls);
   r = r < 0 ? r : ZELITarn_SetF(ctx, name.c_str(), "%sclass/%s/subclass/disk/file/", dev, cls);
   r = r < 0 ? r : ZELITarn_SetBoolF(ctx, writethru, "%sclass/%s/subclass/disk/writethru/", dev, cls);
   r = r < 0 ? r : ZELITarn_SetF(ctx, hostif, "%sclass/%s/subclass/disk/hostif/", dev, cls);
   if (r >= 0 && strcmp(hostif, "file") == 0) {
      r = ZELITarn_SetBoolF(ctx, flat, "%sclass/%s/subclass/disk/hostif/file/flat/", dev, cls);
   }
   return r < 0 ? r : TARN_S_OK;
}
