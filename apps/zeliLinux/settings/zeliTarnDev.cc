/*
 * A VM's device entries, device nodes, the host's configuration limits
 * and the VM-level queries of the settings pages.
 */
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "misc/panic.h"
#include "zeliLinux/settings/zeliTarnInt.h"

using zelitarn::Clone;
using zelitarn::Fail;
using zelitarn::Walk;

namespace {

/* What a walk's step returns to stop at the element it is on. */
const TarnRet kFound = 100;
/* Class names are short; the buffer leaves room for a bad one to be reported. */
const int kClassSize = 256;

template <typename Step>
TarnRet WalkDevices(TarnCtx *ctx, const char *val, Step step)
{
   return Walk(ctx, step, "%sdev/#/", val);
}

/* The class and the present flag of an entry. */
struct Entry {
   char cls[kClassSize];
   Bool present;
};

TarnRet ReadEntry(TarnCtx *ctx, const char *elem, Entry *e)
{
   TarnRet r = ZELITarn_GetF(ctx, e->cls, sizeof e->cls, "%sclass/", elem);
   return r < 0 ? r : ZELITarn_GetBoolF(ctx, &e->present, "%spresent/", elem);
}

/* The absolute form of a path handed out, into a buffer of size bytes. */
TarnRet HandOut(TarnCtx *ctx, const char *elem, char *buf, int32_t size)
{
   char abs[TARN_PATH_SIZE];
   TarnRet r = Tarn_GetAbsPath(ctx, elem, abs);
   if (r < 0) {
      return r;
   }
   if ((int32_t)strlen(abs) >= size) {
      return TARN_E_BUFFER_TOO_SMALL;
   }
   memcpy(buf, abs, strlen(abs) + 1);
   return TARN_S_OK;
}

/* f(cls) with the entry's class read first; a Tarn code, positive ones as 0. */
template <typename F>
TarnRet WithClass(const char *routine, TarnCtx *ctx, const char *dev, F f)
{
   char cls[kClassSize];
   TarnRet r = ZELITarn_GetF(ctx, cls, sizeof cls, "%sclass/", dev);
   if (r >= 0) {
      r = f(cls);
   }
   return r < 0 ? Fail(routine, r) : TARN_S_OK;
}

/* A string key below the entry's own class ("%sclass/<class>/" followed by key). */
TarnRet GetClassKey(const char *routine, TarnCtx *ctx, const char *dev, const char *key, char *buf, int32_t size)
{
   return WithClass(routine, ctx, dev, [&](const char *cls) -> TarnRet {
      return ZELITarn_GetF(ctx, buf, size, "%sclass/%s/%s", dev, cls, key);
   });
}

TarnRet SetClassKey(const char *routine, TarnCtx *ctx, const char *dev, const char *key, const char *value)
{
   return WithClass(routine, ctx, dev, [&](const char *cls) -> TarnRet {
      return ZELITarn_SetF(ctx, value, "%sclass/%s/%s", dev, cls, key);
   });
}

TarnRet SetClassBool(const char *routine, TarnCtx *ctx, const char *dev, const char *key, Bool value)
{
   return WithClass(routine, ctx, dev, [&](const char *cls) -> TarnRet {
      return ZELITarn_SetBoolF(ctx, value, "%sclass/%s/%s", dev, cls, key);
   });
}

const char *BusClass(int bus)
{
   return bus == ZELITARN_BUS_IDE ? "ideDev" : bus == ZELITARN_BUS_SCSI ? "scsiDev" : nullptr;
}

const char *const kSubclasses[] = {"disk", "cdrom", "passthru"};

/* The node's class, or a stop: a bus other than IDE or SCSI is a caller's error. */
const char *NodeClass(int bus)
{
   const char *cls = BusClass(bus);
   if (cls == nullptr) {
      NOT_IMPLEMENTED();
   }
   return cls;
}

/* A message of the routine's own: warned, and -44. */
TarnRet FailMsg(const char *routine, const std::string &msg)
{
   Warning("%s: %s\n", routine, msg.c_str());
   return TARN_E_MESSAGE;
}

/* A value below the entry's own class; NULL for none or an empty one. */
TarnRet GetBelowClass(TarnCtx *ctx, const char *elem, const char *cls, const char *key, char **value)
{
   return ZELITarn_AllocGetF(ctx, nullptr, value, "%sclass/%s/%s", elem, cls, key);
}

/* Whether the entry names a file or a host device: the disk's file, the CD-ROM's image or drive. */
TarnRet NamesFile(TarnCtx *ctx, const char *elem, const char *cls, bool *names)
{
   char *sub = nullptr, *hostif = nullptr, *file = nullptr;
   TarnRet r = GetBelowClass(ctx, elem, cls, "subclass/", &sub);
   std::string key;
   if (r >= 0 && sub != nullptr && strcmp(sub, "disk") == 0) {
      key = "subclass/disk/file/";
   } else if (r >= 0 && sub != nullptr && strcmp(sub, "passthru") == 0) {
      key = "subclass/passthru/hostdev/";
   } else if (r >= 0 && sub != nullptr && strcmp(sub, "cdrom") == 0) {
      r = GetBelowClass(ctx, elem, cls, "subclass/cdrom/hostif/", &hostif);
      if (r >= 0 && hostif != nullptr && strcmp(hostif, "image") == 0) {
         key = "subclass/cdrom/hostif/image/filePath/";
      } else if (r >= 0 && hostif != nullptr && strcmp(hostif, "device") == 0) {
         key = "subclass/cdrom/hostif/device/hostdev/";
      }
   }
   if (r >= 0 && !key.empty()) {
      r = GetBelowClass(ctx, elem, cls, key.c_str(), &file);
   }
   *names = file != nullptr;
   free(sub);
   free(hostif);
   free(file);
   return r;
}

/*
 * Whether an IDE or SCSI entry holds a node, and which: a present one at
 * its indexes, an unset index being the schema's 0 as for the
 * configuration's reader (a copy of the configuration leaves indexes of 0
 * unset); one not present that still names a file too, since a device
 * put there would replace that file in the configuration.  The entry a
 * wizard is making holds none until it is placed: it has no key from the
 * configuration and no index of its own.
 */
TarnRet ReadPlacement(TarnCtx *ctx, const char *elem, const char *cls, bool present, bool *holds, int32_t *ctlr,
                      int32_t *unit)
{
   *holds = false;
   bool names = false;
   TarnRet r = present ? TARN_S_OK : NamesFile(ctx, elem, cls, &names);
   if (r < 0 || (!present && !names)) {
      return r;
   }
   TarnRet keyed = ZELITarn_IsSetF(ctx, "%skey/", elem);
   TarnRet a = keyed < 0 ? keyed : ZELITarn_IsSetF(ctx, "%sclass/%s/ctlrIx/", elem, cls);
   TarnRet b = a < 0 ? a : ZELITarn_IsSetF(ctx, "%sclass/%s/ix/", elem, cls);
   if (b < 0) {
      return b;
   }
   if (keyed != TARN_S_OK && a != TARN_S_OK && b != TARN_S_OK) {
      return TARN_S_OK;
   }
   r = ZELITarn_GetIntF(ctx, ctlr, "%sclass/%s/ctlrIx/", elem, cls);
   r = r < 0 ? r : ZELITarn_GetIntF(ctx, unit, "%sclass/%s/ix/", elem, cls);
   *holds = r >= 0;
   return r;
}

/* step(elem, ctlr, unit) for each entry of the class that holds a node, until a step returns non-zero (as Walk). */
template <typename Step>
TarnRet WalkPlaced(TarnCtx *ctx, const char *val, const char *cls, Step step)
{
   return WalkDevices(ctx, val, [&](const char *elem) -> TarnRet {
      Entry e;
      TarnRet r = ReadEntry(ctx, elem, &e);
      if (r < 0 || strcmp(e.cls, cls) != 0) {
         return r < 0 ? r : 0;
      }
      bool holds = false;
      int32_t ctlr = 0, unit = 0;
      r = ReadPlacement(ctx, elem, cls, e.present != FALSE, &holds, &ctlr, &unit);
      return r < 0 ? r : holds ? step(elem, ctlr, unit) : 0;
   });
}

/*
 * The entry of the node's class that holds the node: kFound with its
 * element in found (when given), 0 when there is none.
 */
TarnRet FindAtNode(TarnCtx *ctx, const char *val, const char *cls, const ZELIDevNode *node, char *found)
{
   return WalkPlaced(ctx, val, cls, [&](const char *elem, int32_t ctlr, int32_t unit) -> TarnRet {
      if (ctlr != node->ctlr || unit != node->unit) {
         return 0;
      }
      if (found != nullptr) {
         memcpy(found, elem, strlen(elem) + 1);
      }
      return kFound;
   });
}

/* The current host read on a clone, then ask(clone, host). */
template <typename F>
TarnRet OnCurrentHost(const char *routine, TarnCtx *ctx, F ask)
{
   Clone clone(ctx);
   if (clone.ret < 0) {
      return Fail(routine, clone.ret);
   }
   char host[TARN_PATH_SIZE];
   TarnRet r = zelitarn::ReadCurrentHost(clone.ctx, host);
   if (r >= 0) {
      r = ask(clone.ctx, host);
   }
   return r < 0 ? Fail(routine, r) : TARN_S_OK;
}

/* maxCtlr and maxPerCtlr of the bus class on the current host. */
TarnRet NodeLimits(const char *routine, TarnCtx *ctx, const char *cls, int32_t *maxCtlr, int32_t *maxPerCtlr)
{
   return OnCurrentHost(routine, ctx, [&](TarnCtx *c, const char *host) -> TarnRet {
      TarnRet r = ZELITarn_GetIntF(c, maxCtlr, "%scfgLimits/dev/%s/maxCtlr/", host, cls);
      return r < 0 ? r : ZELITarn_GetIntF(c, maxPerCtlr, "%scfgLimits/dev/%s/maxPerCtlr/", host, cls);
   });
}

/* The memory for all VMs: the host setting's size when one is set, else the host's default. */
TarnRet AllVMsMemory(TarnCtx *hostCtx, int32_t *mb)
{
   char choice[64];
   TarnRet r = Tarn_Get(hostCtx, "settingsState/val/allVMMemoryLimit/", choice, sizeof choice);
   if (r < 0) {
      return r;
   }
   return strcmp(choice, "sizeMb") == 0 ? Tarn_GetInt(hostCtx, "settingsState/val/allVMMemoryLimit/sizeMb/", mb)
                                        : Tarn_GetInt(hostCtx, "cfgLimits/allVMMemoryLimit/defaultMb/", mb);
}

} // namespace

TarnRet ZELITarn_DevGetClass(TarnCtx *ctx, const char *dev, char *buf, int32_t size)
{
   TarnRet r = ZELITarn_GetF(ctx, buf, size, "%sclass/", dev);
   return r < 0 ? Fail("ZELITarn_DevGetClass", r) : TARN_S_OK;
}

TarnRet ZELITarn_DevSetClass(TarnCtx *ctx, const char *dev, const char *cls)
{
   TarnRet r = ZELITarn_SetF(ctx, cls, "%sclass/", dev);
   return r < 0 ? Fail("ZELITarn_DevSetClass", r) : TARN_S_OK;
}

TarnRet ZELITarn_DevGetKey(TarnCtx *ctx, const char *dev, char *buf, int32_t size)
{
   TarnRet r = ZELITarn_GetF(ctx, buf, size, "%skey/", dev);
   return r < 0 ? Fail("ZELITarn_DevGetKey", r) : TARN_S_OK;
}

TarnRet ZELITarn_DevGetSubclass(TarnCtx *ctx, const char *dev, char **subclass)
{
   return WithClass("ZELITarn_DevGetSubclass", ctx, dev, [&](const char *cls) -> TarnRet {
      return ZELITarn_AllocGetF(ctx, nullptr, subclass, "%sclass/%s/subclass/", dev, cls);
   });
}

TarnRet ZELITarn_DevSetSubclass(TarnCtx *ctx, const char *dev, const char *subclass)
{
   return SetClassKey("ZELITarn_DevSetSubclass", ctx, dev, "subclass/", subclass);
}

TarnRet ZELITarn_DevGetIx(TarnCtx *ctx, const char *dev, int32_t *ix)
{
   return WithClass("ZELITarn_DevGetIx", ctx, dev,
                    [&](const char *cls) -> TarnRet { return ZELITarn_GetIntF(ctx, ix, "%sclass/%s/ix/", dev, cls); });
}

TarnRet ZELITarn_DevSetIx(TarnCtx *ctx, const char *dev, int32_t ix)
{
   return WithClass("ZELITarn_DevSetIx", ctx, dev,
                    [&](const char *cls) -> TarnRet { return ZELITarn_SetIntF(ctx, ix, "%sclass/%s/ix/", dev, cls); });
}

TarnRet ZELITarn_DevGetStartConnected(TarnCtx *ctx, const char *dev, Bool *startConnected)
{
   char media[kClassSize];
   TarnRet r = ZELITarn_GetF(ctx, media, sizeof media, "%smedia/", dev);
   Bool v = FALSE;
   if (r >= 0 && strcmp(media, "removable") == 0) {
      r = ZELITarn_GetBoolF(ctx, &v, "%smedia/removable/startConnected/", dev);
   }
   if (r < 0) {
      return Fail("ZELITarn_DevGetStartConnected", r);
   }
   *startConnected = v;
   return TARN_S_OK;
}

TarnRet ZELITarn_DevSetStartConnected(TarnCtx *ctx, const char *dev, Bool startConnected)
{
   TarnRet r = ZELITarn_SetF(ctx, "removable", "%smedia/", dev);
   if (r >= 0) {
      r = ZELITarn_SetBoolF(ctx, startConnected, "%smedia/removable/startConnected/", dev);
   }
   return r < 0 ? Fail("ZELITarn_DevSetStartConnected", r) : TARN_S_OK;
}

Bool ZELITarn_DevIsRemovable(TarnCtx *ctx, const char *dev)
{
   char media[kClassSize];
   return ZELITarn_GetF(ctx, media, sizeof media, "%smedia/", dev) >= 0 && strcmp(media, "removable") == 0;
}

TarnRet ZELITarn_DevGetNode(TarnCtx *ctx, const char *dev, ZELIDevNode *node)
{
   static const char kRoutine[] = "ZELITarn_DevGetNode";
   char cls[kClassSize];
   TarnRet r = ZELITarn_GetF(ctx, cls, sizeof cls, "%sclass/", dev);
   if (r < 0) {
      return Fail(kRoutine, r);
   }
   ZELIDevNode n;
   if (strcmp(cls, "ideDev") == 0) {
      n.bus = ZELITARN_BUS_IDE;
   } else if (strcmp(cls, "scsiDev") == 0) {
      n.bus = ZELITARN_BUS_SCSI;
   } else {
      return FailMsg(kRoutine, std::string("unknown class '") + cls + "'");
   }
   int32_t ctlr = 0, unit = 0;
   char *subclass = nullptr;
   r = ZELITarn_GetIntF(ctx, &ctlr, "%sclass/%s/ctlrIx/", dev, cls);
   if (r >= 0) {
      r = ZELITarn_GetIntF(ctx, &unit, "%sclass/%s/ix/", dev, cls);
   }
   if (r >= 0) {
      r = ZELITarn_AllocGetF(ctx, nullptr, &subclass, "%sclass/%s/subclass/", dev, cls);
   }
   if (r < 0) {
      return Fail(kRoutine, r);
   }
   std::string sub = subclass != nullptr ? subclass : "";
   free(subclass);
   n.subclass = -1;
   for (int i = 0; i < 3; i++) {
      if (sub == kSubclasses[i]) {
         n.subclass = i;
      }
   }
   if (n.subclass < 0) {
      return FailMsg(kRoutine, "unknown subclass '" + sub + "'");
   }
   n.ctlr = ctlr;
   n.unit = unit;
   *node = n;
   return TARN_S_OK;
}

TarnRet ZELITarn_DevSetNode(TarnCtx *ctx, const char *dev, const ZELIDevNode *node)
{
   static const char kRoutine[] = "ZELITarn_DevSetNode";
   const char *cls = BusClass(node->bus);
   if (cls == nullptr) {
      return FailMsg(kRoutine, "unknown bus " + std::to_string(node->bus));
   }
   if (node->subclass < 0 || node->subclass > 2) {
      return FailMsg(kRoutine, "unknown subclass " + std::to_string(node->subclass));
   }
   const char *subclass = kSubclasses[node->subclass];
   char current[kClassSize];
   TarnRet r = ZELITarn_GetF(ctx, current, sizeof current, "%sclass/", dev);
   if (r < 0 || strcmp(current, cls) != 0) {
      r = ZELITarn_SetF(ctx, cls, "%sclass/", dev);
   }
   char *present = nullptr;
   if (r >= 0 && ZELITarn_AllocGetF(ctx, nullptr, &present, "%sclass/%s/subclass/", dev, cls) < 0) {
      present = nullptr;
   }
   if (r >= 0 && (present == nullptr || strcmp(present, subclass) != 0)) {
      r = ZELITarn_SetF(ctx, subclass, "%sclass/%s/subclass/", dev, cls);
   }
   free(present);
   if (r >= 0) {
      r = ZELITarn_SetIntF(ctx, node->ctlr, "%sclass/%s/ctlrIx/", dev, cls);
   }
   if (r >= 0) {
      r = ZELITarn_SetIntF(ctx, node->unit, "%sclass/%s/ix/", dev, cls);
   }
   return r < 0 ? Fail(kRoutine, r) : TARN_S_OK;
}

TarnRet ZELITarn_DiskGetFile(TarnCtx *ctx, const char *dev, char *buf, int32_t size)
{
   return GetClassKey("ZELITarn_DiskGetFile", ctx, dev, "subclass/disk/file/", buf, size);
}

TarnRet ZELITarn_DiskSetFile(TarnCtx *ctx, const char *dev, const char *file)
{
   return SetClassKey("ZELITarn_DiskSetFile", ctx, dev, "subclass/disk/file/", file);
}

TarnRet ZELITarn_DiskGetMode(TarnCtx *ctx, const char *dev, char *buf, int32_t size)
{
   return GetClassKey("ZELITarn_DiskGetMode", ctx, dev, "subclass/disk/mode/", buf, size);
}

TarnRet ZELITarn_DiskSetMode(TarnCtx *ctx, const char *dev, const char *mode)
{
   return SetClassKey("ZELITarn_DiskSetMode", ctx, dev, "subclass/disk/mode/", mode);
}

TarnRet ZELITarn_DiskGetWritethru(TarnCtx *ctx, const char *dev, Bool *writethru)
{
   return WithClass("ZELITarn_DiskGetWritethru", ctx, dev, [&](const char *cls) -> TarnRet {
      return ZELITarn_GetBoolF(ctx, writethru, "%sclass/%s/subclass/disk/writethru/", dev, cls);
   });
}

TarnRet ZELITarn_DiskGetHostif(TarnCtx *ctx, const char *dev, char *buf, int32_t size)
{
   return GetClassKey("ZELITarn_DiskGetHostif", ctx, dev, "subclass/disk/hostif/", buf, size);
}

TarnRet ZELITarn_DiskSetFlat(TarnCtx *ctx, const char *dev, Bool flat)
{
   return SetClassBool("ZELITarn_DiskSetFlat", ctx, dev, "subclass/disk/hostif/file/flat/", flat);
}

TarnRet ZELITarn_DiskSetMono(TarnCtx *ctx, const char *dev, Bool mono)
{
   return SetClassBool("ZELITarn_DiskSetMono", ctx, dev, "subclass/disk/hostif/file/mono/", mono);
}

TarnRet ZELITarn_DiskSetSize(TarnCtx *ctx, const char *dev, int64_t bytes)
{
   return WithClass("ZELITarn_DiskSetSize", ctx, dev, [&](const char *cls) -> TarnRet {
      return ZELITarn_SetInt64F(ctx, bytes, "%sclass/%s/subclass/disk/hostif/file/size/", dev, cls);
   });
}

TarnRet ZELITarn_DevSetHostif(TarnCtx *ctx, const char *dev, const char *hostif)
{
   return SetClassKey("ZELITarn_DevSetHostif", ctx, dev, "hostif/", hostif);
}

static TarnRet SetFloppy(const char *routine, TarnCtx *ctx, const char *dev, const char *hostif, const char *key,
                         const char *value)
{
   TarnRet r = ZELITarn_SetF(ctx, "floppy", "%sclass/", dev);
   if (r >= 0) {
      r = ZELITarn_SetF(ctx, hostif, "%sclass/floppy/hostif/", dev);
   }
   if (r >= 0) {
      r = ZELITarn_SetF(ctx, value, "%sclass/floppy/hostif/%s/%s/", dev, hostif, key);
   }
   return r < 0 ? Fail(routine, r) : TARN_S_OK;
}

TarnRet ZELITarn_FloppySetDevice(TarnCtx *ctx, const char *dev, const char *hostDevice)
{
   return SetFloppy("ZELITarn_FloppySetDevice", ctx, dev, "device", "hostdev", hostDevice);
}

TarnRet ZELITarn_FloppySetImage(TarnCtx *ctx, const char *dev, const char *file)
{
   return SetFloppy("ZELITarn_FloppySetImage", ctx, dev, "image", "filePath", file);
}

static TarnRet CopyOut(const std::string &s, char *buf, int32_t size)
{
   if ((int32_t)s.size() >= size) {
      return TARN_E_BUFFER_TOO_SMALL;
   }
   memcpy(buf, s.c_str(), s.size() + 1);
   return TARN_S_OK;
}

/* The part of a device path before its "dev/" key; a path without "/dev/#" is a caller's error. */
static std::string DevParent(const char *dev)
{
   const char *hash = strrchr(dev, '#');
   if (hash == nullptr || hash - dev < 5 || strncmp(hash - 5, "/dev/", 5) != 0) {
      NOT_IMPLEMENTED();
   }
   return std::string(dev, hash - dev - 4);
}

TarnRet ZELITarn_DevPathGetParent(const char *dev, char *buf, int32_t size)
{
   return CopyOut(DevParent(dev), buf, size);
}

TarnRet ZELITarn_DevPathGetVM(const char *dev, char *buf, int32_t size)
{
   std::string parent = DevParent(dev);
   size_t cut = parent.size() >= 2 ? parent.rfind('/', parent.size() - 2) : std::string::npos;
   if (cut == std::string::npos) {
      NOT_IMPLEMENTED();
   }
   return CopyOut(parent.substr(0, cut + 1), buf, size);
}

TarnRet ZELITarn_DevGetVMPath(TarnCtx *ctx, const char *dev, char *vmPath)
{
   static const char kRoutine[] = "ZELITarn_DevGetVMPath";
   char abs[TARN_PATH_SIZE];
   TarnRet r = Tarn_GetAbsPath(ctx, dev, abs);
   if (r < 0) {
      return Fail(kRoutine, r);
   }
   const char *key = strncmp(abs, "/vm/#", 5) == 0 ? strchr(abs + 5, '/') : nullptr;
   if (key == nullptr) {
      Warning("%s: %s is not below a VM\n", kRoutine, abs);
      return -1;
   }
   size_t n = (size_t)(key - abs) + 1;
   memcpy(vmPath, abs, n);
   vmPath[n] = '\0';
   return TARN_S_OK;
}

Bool ZELITarn_KeyIsConnected(TarnCtx *ctx, const char *vm, const char *key)
{
   Clone clone(ctx);
   if (clone.ret < 0) {
      Warning("ZELITarn_KeyIsConnected failed: %s\n", Tarn_GetErrorText(clone.ret));
      return FALSE;
   }
   bool connected = false;
   TarnRet r = Walk(
      clone.ctx,
      [&](const char *elem) -> TarnRet {
         char k[TARN_PATH_SIZE];
         TarnRet g = ZELITarn_GetF(clone.ctx, k, sizeof k, "%skey/", elem);
         if (g < 0 || strcmp(k, key) != 0) {
            return g < 0 ? g : 0;
         }
         char state[64];
         g = ZELITarn_GetF(clone.ctx, state, sizeof state, "%sconnectState/val/", elem);
         if (g < 0) {
            return g;
         }
         connected = strcmp(state, "connected") == 0;
         return kFound;
      },
      "%sryx/remDev/#/", vm);
   if (r < 0) {
      Warning("ZELITarn_KeyIsConnected failed: %s\n", Tarn_GetErrorText(r));
      return FALSE;
   }
   return connected;
}

Bool ZELITarn_DevIsConnected(TarnCtx *ctx, const char *dev)
{
   char key[TARN_PATH_SIZE], vm[TARN_PATH_SIZE];
   TarnRet r = ZELITarn_GetF(ctx, key, sizeof key, "%skey/", dev);
   if (r < 0) {
      Warning("ZELITarn_DevIsConnected: %s\n", Tarn_GetErrorText(r));
      return FALSE;
   }
   return ZELITarn_DevGetVMPath(ctx, dev, vm) >= 0 && ZELITarn_KeyIsConnected(ctx, vm, key);
}

int ZELITarn_CountDevice(TarnCtx *ctx, const char *val, const char *cls)
{
   int count = 0;
   TarnRet r = WalkDevices(ctx, val, [&](const char *elem) -> TarnRet {
      Entry e;
      TarnRet g = ReadEntry(ctx, elem, &e);
      count += g >= 0 && e.present && strcmp(e.cls, cls) == 0;
      return g < 0 ? g : 0;
   });
   if (r < 0) {
      Warning("ZELITarn_CountDevice: tarn error while counting %s in %s: %s\n", cls, val, Tarn_GetErrorText(r));
   }
   return count;
}

int ZELITarn_MaxDevice(TarnCtx *ctx, const char *cls)
{
   int32_t max = -1;
   TarnRet r = OnCurrentHost("ZELITarn_MaxDevice", ctx, [&](TarnCtx *c, const char *host) -> TarnRet {
      if (strcmp(cls, "ideDev") == 0 || strcmp(cls, "scsiDev") == 0) {
         int32_t ctlrs = 0, perCtlr = 0;
         TarnRet g = ZELITarn_GetIntF(c, &ctlrs, "%scfgLimits/dev/%s/maxCtlr/", host, cls);
         if (g >= 0) {
            g = ZELITarn_GetIntF(c, &perCtlr, "%scfgLimits/dev/%s/maxPerCtlr/", host, cls);
         }
         max = ctlrs * perCtlr;
         return g;
      }
      return ZELITarn_GetIntF(c, &max, "%scfgLimits/dev/%s/max/", host, cls);
   });
   return r < 0 ? -1 : max;
}

Bool ZELITarn_CanAddDevice(TarnCtx *ctx, const char *val, const char *cls)
{
   return ZELITarn_CountDevice(ctx, val, cls) < ZELITarn_MaxDevice(ctx, cls);
}

Bool ZELITarn_FindDeviceSub(TarnCtx *ctx, const char *val, const char *cls, const char *subclass, char *buf)
{
   char found[TARN_PATH_SIZE];
   TarnRet r = WalkDevices(ctx, val, [&](const char *elem) -> TarnRet {
      char c[kClassSize];
      TarnRet g = ZELITarn_GetF(ctx, c, sizeof c, "%sclass/", elem);
      if (g < 0 || strcmp(c, cls) != 0) {
         return g < 0 ? g : 0;
      }
      if (subclass != nullptr) {
         char *sub = nullptr;
         g = ZELITarn_AllocGetF(ctx, nullptr, &sub, "%sclass/%s/subclass/", elem, cls);
         bool same = g >= 0 && sub != nullptr && strcmp(sub, subclass) == 0;
         free(sub);
         if (!same) {
            return g < 0 ? g : 0;
         }
      }
      memcpy(found, elem, strlen(elem) + 1);
      return kFound;
   });
   if (r == kFound && buf != nullptr) {
      r = HandOut(ctx, found, buf, TARN_PATH_SIZE);
      r = r < 0 ? r : kFound;
   }
   if (r < 0) {
      Warning("ZELITarn_FindDeviceSub: %s\n", Tarn_GetErrorText(r));
   }
   return r == kFound;
}

Bool ZELITarn_FindDevice(TarnCtx *ctx, const char *val, const char *cls, char *buf, int32_t size)
{
   if (buf != nullptr && size < TARN_PATH_SIZE) {
      NOT_IMPLEMENTED();
   }
   return ZELITarn_FindDeviceSub(ctx, val, cls, nullptr, buf);
}

Bool ZELITarn_FindNode(TarnCtx *ctx, const char *val, const ZELIDevNode *node, char *buf, int32_t size)
{
   const char *cls = BusClass(node->bus);
   if (cls == nullptr) {
      return FALSE;
   }
   char found[TARN_PATH_SIZE];
   TarnRet r = FindAtNode(ctx, val, cls, node, found);
   if (r == kFound) {
      r = HandOut(ctx, found, buf, size);
      r = r < 0 ? r : kFound;
   }
   if (r < 0) {
      Warning("ZELITarn_FindNode: error: %s\n", Tarn_GetErrorText(r));
   }
   return r == kFound;
}

TarnRet ZELITarn_IsNodeUsed(TarnCtx *ctx, const char *val, const ZELIDevNode *node)
{
   TarnRet r = FindAtNode(ctx, val, NodeClass(node->bus), node, nullptr);
   if (r < 0) {
      return Fail("ZELITarn_IsNodeUsed", r);
   }
   return r == kFound ? TARN_S_OK : TARN_S_FALSE;
}

TarnRet zelitarn::MapNodes(const char *routine, TarnCtx *ctx, const char *val, int bus, NodeMap *map)
{
   const char *cls = NodeClass(bus);
   TarnRet r = NodeLimits(routine, ctx, cls, &map->maxCtlr, &map->maxPerCtlr);
   if (r < 0) {
      return r;
   }
   map->maxCtlr = std::max(map->maxCtlr, 0);
   map->maxPerCtlr = std::max(map->maxPerCtlr, 0);
   map->used.assign((size_t)map->maxCtlr * map->maxPerCtlr, false);
   r = WalkPlaced(ctx, val, cls, [&](const char *, int32_t ctlr, int32_t unit) -> TarnRet {
      if (ctlr >= 0 && ctlr < map->maxCtlr && unit >= 0 && unit < map->maxPerCtlr) {
         map->used[(size_t)ctlr * map->maxPerCtlr + unit] = true;
      }
      return 0;
   });
   return r < 0 ? Fail(routine, r) : TARN_S_OK;
}

Bool ZELITarn_FindFreeNode(TarnCtx *ctx, const char *val, ZELIDevNode *node)
{
   zelitarn::NodeMap map;
   if (zelitarn::MapNodes("ZELITarn_FindFreeNode", ctx, val, node->bus, &map) < 0) {
      return FALSE;
   }
   for (size_t i = 0; i < map.used.size(); i++) {
      if (!map.used[i]) {
         node->ctlr = (int)(i / map.maxPerCtlr);
         node->unit = (int)(i % map.maxPerCtlr);
         return TRUE;
      }
   }
   return FALSE;
}

Bool ZELITarn_FindFreeNodeAnyBus(TarnCtx *ctx, const char *dev, int bus, ZELIDevNode *node)
{
   char val[TARN_PATH_SIZE];
   if (ZELITarn_DevPathGetParent(dev, val, sizeof val) < 0) {
      return FALSE;
   }
   ZELIDevNode n = *node;
   n.bus = bus;
   if (!ZELITarn_FindFreeNode(ctx, val, &n)) {
      n.bus = bus == ZELITARN_BUS_IDE ? ZELITARN_BUS_SCSI : ZELITARN_BUS_IDE;
      if (!ZELITarn_FindFreeNode(ctx, val, &n)) {
         return FALSE;
      }
   }
   *node = n;
   return TRUE;
}

/* Only indexes below the limit are marked: a stored index beyond it can hide no free one. */
Bool ZELITarn_FindFreeIx(TarnCtx *ctx, const char *val, const char *cls, int32_t *ix)
{
   int n = ZELITarn_MaxDevice(ctx, cls);
   if (n <= 0) {
      return FALSE;
   }
   std::vector<bool> used(n, false);
   TarnRet r = WalkDevices(ctx, val, [&](const char *elem) -> TarnRet {
      Entry e;
      TarnRet g = ReadEntry(ctx, elem, &e);
      if (g < 0 || !e.present || strcmp(e.cls, cls) != 0) {
         return g < 0 ? g : 0;
      }
      int32_t i = -1;
      g = ZELITarn_GetIntF(ctx, &i, "%sclass/%s/ix/", elem, cls);
      if (g >= 0 && i >= 0 && i < n) {
         used[i] = true;
      }
      return g < 0 ? g : 0;
   });
   if (r < 0) {
      Warning("ZELITarn_FindFreeIx: %s\n", Tarn_GetErrorText(r));
      return FALSE;
   }
   for (int i = 0; i < n; i++) {
      if (!used[i]) {
         *ix = i;
         return TRUE;
      }
   }
   return FALSE;
}

TarnRet ZELITarn_GetCfgPath(TarnCtx *ctx, const char *vm, char *buf, int32_t size)
{
   TarnRet r = ZELITarn_GetF(ctx, buf, size, "%scfgPath/", vm);
   return r < 0 ? Fail("ZELITarn_GetCfgPath", r) : TARN_S_OK;
}

TarnRet ZELITarn_VMGetCfgPathAlloc(TarnCtx *ctx, const char *vm, char **cfgPath)
{
   TarnRet r = ZELITarn_AllocGetF(ctx, nullptr, cfgPath, "%scfgPath/", vm);
   return r < 0 ? Fail("ZELITarn_VMGetCfgPathAlloc", r) : TARN_S_OK;
}

TarnRet ZELITarn_VMGetCfgDir(TarnCtx *ctx, const char *vm, char **cfgDir)
{
   char path[TARN_PATH_SIZE * 4];
   char d = '/';
   TarnRet r = ZELITarn_GetF(ctx, path, sizeof path, "%scfgPath/", vm);
   if (r >= 0) {
      r = ZELITarn_AppGetDelimiter(ctx, &d);
   }
   if (r < 0) {
      return Fail("ZELITarn_VMGetCfgDir", r);
   }
   ZELITarn_GetParentDir(path, d, cfgDir);
   return TARN_S_OK;
}

/* A version of the VM's process tree, read off ctx's transaction; -1 when unreadable. */
static int VMGetVersion(TarnCtx *ctx, const char *vm, const char *name, const char *routine)
{
   Clone clone(ctx);
   int32_t v = -1;
   TarnRet r = clone.ret < 0 ? clone.ret : ZELITarn_GetIntF(clone.ctx, &v, "%sryx/%s/", vm, name);
   return r < 0 ? (Fail(routine, r), -1) : v;
}

int ZELITarn_VMGetCfgVersion(TarnCtx *ctx, const char *vm)
{
   return VMGetVersion(ctx, vm, "cfgVersion", "ZELITarn_VMGetCfgVersion");
}

int ZELITarn_VMGetHwVersion(TarnCtx *ctx, const char *vm)
{
   return VMGetVersion(ctx, vm, "hwVersion", "ZELITarn_VMGetHwVersion");
}

int ZELITarn_VMGetPowerState(TarnCtx *ctx, const char *vm)
{
   Clone clone(ctx);
   char state[64] = "";
   TarnRet r = clone.ret < 0 ? clone.ret : ZELITarn_GetF(clone.ctx, state, sizeof state, "%sryx/execState/val/", vm);
   if (r < 0) {
      Warning("ZELITarn_VMGetPowerState: unable to read state at %sryx/execState/val/: %s, returning "
              "VM_POWERED_OFF\n",
              vm, Tarn_GetErrorText(r));
      return VM_POWERED_OFF;
   }
   return strcmp(state, "poweredOn") == 0   ? VM_POWERED_ON
          : strcmp(state, "suspended") == 0 ? VM_SUSPENDED
                                            : VM_POWERED_OFF;
}

Bool ZELITarn_VMHasSnapshot(TarnCtx *ctx, const char *vm)
{
   Clone clone(ctx);
   char item[TARN_PATH_SIZE];
   return clone.ret >= 0 &&
          ZELITarn_GetNextSiblingF(clone.ctx, item, "%sryx/chkptState/val/item/#/", vm) == TARN_S_OK;
}

Bool ZELITarn_VMGetChkptState(TarnCtx *ctx, const char *vm, int *state)
{
   int version = ZELITarn_VMGetCfgVersion(ctx, vm);
   Clone clone(ctx);
   if (clone.ret < 0) {
      Fail("ZELITarn_VMGetChkptState", clone.ret);
      return FALSE;
   }
   bool snapshot = ZELITarn_VMHasSnapshot(clone.ctx, vm);
   if (version >= 7) {
      *state = snapshot ? 1 : 0;
      return TRUE;
   }
   Bool autoRevert = FALSE, runningDisk = FALSE;
   TarnRet r = ZELITarn_GetBoolF(clone.ctx, &autoRevert, "%sryx/caps/forceAutoRevert/", vm);
   if (r >= 0) {
      r = ZELITarn_GetBoolF(clone.ctx, &runningDisk, "%sryx/caps/runningDiskState/", vm);
   }
   if (r < 0) {
      Fail("ZELITarn_VMGetChkptState", r);
      return FALSE;
   }
   *state = !snapshot ? 2 : autoRevert ? 3 : runningDisk ? 5 : 4;
   return TRUE;
}

TarnRet ZELITarn_GetHostMemoryLimits(TarnCtx *ctx, int32_t *minMb, int32_t *maxMb, int32_t *defaultMb,
                                     int32_t *hostLimitMb, int32_t *vmLimitMb)
{
   static const char *const kKeys[] = {"allVMMemoryLimit/minMb", "allVMMemoryLimit/maxMb",
                                       "allVMMemoryLimit/defaultMb", "allVMMemoryLimit/hostLimitMb",
                                       "perVMMemoryLimit/vmLimitMb"};
   int32_t v[5];
   TarnRet r = OnCurrentHost("ZELITarn_GetHostMemoryLimits", ctx, [&](TarnCtx *c, const char *host) -> TarnRet {
      TarnRet g = TARN_S_OK;
      for (int i = 0; i < 5 && g >= 0; i++) {
         g = ZELITarn_GetIntF(c, &v[i], "%scfgLimits/%s/", host, kKeys[i]);
      }
      return g;
   });
   if (r < 0) {
      return r;
   }
   *minMb = v[0];
   *maxMb = v[1];
   *defaultMb = v[2];
   *hostLimitMb = v[3];
   *vmLimitMb = v[4];
   return TARN_S_OK;
}

TarnRet ZELITarn_GetGeneralMemoryDefaults(TarnCtx *ctx, int32_t *hostMb, int32_t *allVMsMb, int32_t *minVmMemPct,
                                          int32_t *hostLimitMb, int32_t *vmLimitMb)
{
   return OnCurrentHost("ZELITarn_GetGeneralMemoryDefaults", ctx, [&](TarnCtx *c, const char *host) -> TarnRet {
      TarnRet r = Tarn_SetCurrentPath(c, host);
      if (r >= 0 && hostMb != nullptr) {
         r = Tarn_GetInt(c, "info/memory/sizeMb/", hostMb);
      }
      if (r >= 0 && allVMsMb != nullptr) {
         r = AllVMsMemory(c, allVMsMb);
      }
      if (r >= 0 && minVmMemPct != nullptr) {
         r = Tarn_GetInt(c, "settingsState/val/minVmMemPct/", minVmMemPct);
      }
      if (r >= 0 && hostLimitMb != nullptr) {
         r = Tarn_GetInt(c, "cfgLimits/allVMMemoryLimit/hostLimitMb/", hostLimitMb);
      }
      if (r >= 0 && vmLimitMb != nullptr) {
         r = Tarn_GetInt(c, "cfgLimits/perVMMemoryLimit/vmLimitMb/", vmLimitMb);
      }
      return r;
   });
}

TarnRet ZELITarn_GetGOSMemoryDefaults(TarnCtx *ctx, const char *guestOS, int32_t *minMb, int32_t *maxMb,
                                      int32_t *recommendedMb)
{
   static const char kRoutine[] = "ZELITarn_GetGOSMemoryDefaults";
   int32_t min = 0, rec = 0, all = 0;
   TarnRet found = TARN_S_FALSE;
   TarnRet r = OnCurrentHost(kRoutine, ctx, [&](TarnCtx *c, const char *host) -> TarnRet {
      TarnRet w = Walk(
         c,
         [&](const char *row) -> TarnRet {
            char key[TARN_PATH_SIZE];
            TarnRet g = ZELITarn_GetF(c, key, sizeof key, "%skey/", row);
            if (g < 0 || g_ascii_strcasecmp(key, guestOS) != 0) {
               return g < 0 ? g : 0;
            }
            g = ZELITarn_GetIntF(c, &min, "%smemory/minMb/", row);
            if (g >= 0) {
               g = ZELITarn_GetIntF(c, &rec, "%smemory/defaultMb/", row);
            }
            return g < 0 ? g : kFound;
         },
         "%scfgLimits/guest/#/", host);
      if (w < 0) {
         return w;
      }
      found = w == kFound ? TARN_S_OK : TARN_S_FALSE;
      return TARN_S_OK;
   });
   if (r < 0) {
      return r;
   }
   if (found == TARN_S_FALSE) {
      Warning("%s: %s\n", kRoutine, Tarn_GetErrorText(TARN_S_FALSE));
      return TARN_S_FALSE;
   }
   r = ZELITarn_GetGeneralMemoryDefaults(ctx, nullptr, &all, nullptr, nullptr, nullptr);
   if (r < 0) {
      return Fail(kRoutine, r);
   }
   *minMb = min;
   *recommendedMb = rec;
   *maxMb = all - 100 < min ? min : all - 100;
   return TARN_S_OK;
}

TarnRet ZELITarn_GetHostMemory(TarnCtx *ctx, int32_t *mb)
{
   return OnCurrentHost("ZELITarn_GetHostMemory", ctx, [&](TarnCtx *c, const char *host) -> TarnRet {
      return ZELITarn_GetIntF(c, mb, "%sinfo/memory/sizeMb/", host);
   });
}

Bool ZELITarn_FindSharedFolder(TarnCtx *ctx, const char *vm, const char *hostPath, const char *guestName,
                               Bool *disabled, char *buf, int32_t size)
{
   char found[TARN_PATH_SIZE];
   Bool present = FALSE;
   TarnRet r = Walk(
      ctx,
      [&](const char *elem) -> TarnRet {
         char host[TARN_PATH_SIZE], guest[TARN_PATH_SIZE];
         TarnRet g = ZELITarn_GetBoolF(ctx, &present, "%spresent/", elem);
         if (g >= 0) {
            g = ZELITarn_GetF(ctx, host, sizeof host, "%shostPath/", elem);
         }
         if (g >= 0) {
            g = ZELITarn_GetF(ctx, guest, sizeof guest, "%sguestName/", elem);
         }
         if (g < 0 || strcmp(host, hostPath) != 0 || strcmp(guest, guestName) != 0) {
            return g < 0 ? g : 0;
         }
         memcpy(found, elem, strlen(elem) + 1);
         return kFound;
      },
      "%sval/sharedFolder/#/", vm);
   if (r == kFound && buf != nullptr) {
      r = HandOut(ctx, found, buf, size);
      r = r < 0 ? r : kFound;
   }
   if (r < 0) {
      Warning("ZELITarn_FindSharedFolder: %s\n", Tarn_GetErrorText(r));
      return FALSE;
   }
   if (r == kFound && disabled != nullptr) {
      *disabled = !present;
   }
   return r == kFound;
}

Bool ZELITarn_SharedFolderNameInUse(TarnCtx *ctx, const char *vm, const char *guestName)
{
   TarnRet r = Walk(
      ctx,
      [&](const char *elem) -> TarnRet {
         Bool present = FALSE;
         char guest[TARN_PATH_SIZE];
         TarnRet g = ZELITarn_GetBoolF(ctx, &present, "%spresent/", elem);
         if (g >= 0) {
            g = ZELITarn_GetF(ctx, guest, sizeof guest, "%sguestName/", elem);
         }
         if (g < 0) {
            return g;
         }
         return present && strcmp(guest, guestName) == 0 ? kFound : 0;
      },
      "%sval/sharedFolder/#/", vm);
   if (r < 0) {
      Warning("ZELITarn_SharedFolderNameInUse: %s\n", Tarn_GetErrorText(r));
   }
   return r == kFound;
}
