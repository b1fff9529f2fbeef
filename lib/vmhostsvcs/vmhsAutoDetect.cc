/*
 * Device auto-detection before power-on: every CD-ROM, floppy, serial,
 * parallel and sound device of a VM set to "auto detect" gets a concrete
 * host device in ryx/autodetect/#_<key>/hostdev.
 *
 * A device takes the user's numbered default device of its kind when one is
 * set; the rest take what is left of the host's devices of that kind, last
 * host entry first.  No host device goes to two VM devices, and devices the
 * VM names explicitly are never handed out.  A host device is its path: one
 * listed under two kinds is a candidate of both until either takes it, and
 * a path a VM device uses is nobody's candidate.  All state lives for one
 * call.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "dict/preference.h"
#include "misc/panic.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsHostInt.h"
#include "vmhostsvcs/vmhsInt.h"

typedef enum VmhsAutodetectKind {
   AD_CDROM, AD_FLOPPY, AD_SERIAL, AD_PARALLEL, AD_SOUND, AD_KINDS, AD_NONE = -1,
} VmhsAutodetectKind;

/* A used candidate is cleared ("") but keeps its place. */
typedef std::deque<std::string> VmhsCandidates;

typedef struct VmhsAutodetectState {
   int index[AD_KINDS];                  /* next numbered preference; sound has none */
   VmhsCandidates candidates[AD_KINDS];
   std::vector<std::pair<std::string, std::string>> pending;   /* (class, key) */
} VmhsAutodetectState;


/* ret, logged with the failing step's name when negative. */
static TarnRet
Logged(const char *step, TarnRet ret)
{
   if (ret < 0) {
      Warning("%s: %s.\n", step, Tarn_GetErrorText(ret));
   }
   return ret;
}


static Bool
IsBusClass(const char *cls)
{
   return strcasecmp(cls, "ideDev") == 0 || strcasecmp(cls, "scsiDev") == 0;
}


/* The kind of a class word (a bus class stands for its CD-ROMs). */
static VmhsAutodetectKind
ClassKind(const char *cls)
{
   static const struct {
      const char *cls;
      VmhsAutodetectKind kind;
   } map[] = {
      { "ideDev", AD_CDROM },  { "scsiDev", AD_CDROM },      { "floppy", AD_FLOPPY },
      { "serial", AD_SERIAL }, { "parallel", AD_PARALLEL }, { "audio", AD_SOUND },
   };
   for (const auto &m : map) {
      if (strcasecmp(cls, m.cls) == 0) {
         return m.kind;
      }
   }
   return AD_NONE;
}


static VmhsCandidates &
CandidatesOf(VmhsAutodetectState *state, const char *cls)
{
   VmhsAutodetectKind kind = ClassKind(cls);
   if (kind == AD_NONE) {
      NOT_IMPLEMENTED();
   }
   return state->candidates[kind];
}


/* A value as a string; "" when unset or empty. */
static TarnRet
GetString(TarnCtx *ctx, const std::string &path, std::string *value)
{
   char *v = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, path.c_str(), &v);
   value->assign(v != NULL ? v : "");
   free(v);
   return ret < 0 ? ret : TARN_S_OK;
}


/* A host device listed twice is one candidate: it can back one VM device only. */
static void
VMHSVMAddHostDevice(VmhsCandidates &list, const std::string &path)
{
   for (const std::string &c : list) {
      if (strcasecmp(c.c_str(), path.c_str()) == 0) {
         return;
      }
   }
   list.push_front(path);
}


static void
VMHSVMAddAutodetectDevice(VmhsAutodetectState *state, const char *cls, const char *key)
{
   state->pending.emplace_back(cls, key);
}


/* Clears the candidate that names hostDev (any case) in every kind's list. */
static void
VMHSVMRemoveHostDevice(VmhsAutodetectState *state, const char *hostDev)
{
   for (VmhsCandidates &list : state->candidates) {
      for (std::string &c : list) {
         if (!c.empty() && strcasecmp(c.c_str(), hostDev) == 0) {
            c.clear();
         }
      }
   }
}


/* The first candidate still set, or NULL. */
static std::string *
FirstCandidate(VmhsCandidates &list)
{
   for (std::string &c : list) {
      if (!c.empty()) {
         return &c;
      }
   }
   return NULL;
}


/*
 * The user's default device for the next device of cls (newly allocated),
 * or NULL.  Numbered kinds advance their counter whether or not it is set.
 */
static char *
VMHSVMGetDefaultDevice(VmhsAutodetectState *state, const char *cls)
{
   static const char *const prefs[AD_KINDS] = {
      "defaultDevice.cdrom%d", "defaultDevice.floppy%d", "defaultDevice.serial%d",
      "defaultDevice.parallel%d", "defaultDevice.sound",
   };
   VmhsAutodetectKind kind = ClassKind(cls);
   if (kind == AD_NONE) {
      NOT_IMPLEMENTED();
   }
   char name[64];
   if (kind == AD_SOUND) {
      snprintf(name, sizeof name, "%s", prefs[kind]);
   } else {
      snprintf(name, sizeof name, prefs[kind], state->index[kind]++);
   }
   char *dev = Preference_GetString(NULL, name);
   if (dev != NULL && *dev == '\0') {
      free(dev);
      dev = NULL;
   }
   return dev;
}


static TarnRet
VMHSVMSetAutodetectBacking(TarnCtx *ctx, const char *vmPath, const char *key, const char *hostDev)
{
   std::string path = std::string(vmPath) + "ryx/autodetect/#_" + key + "/hostdev";
   TarnRet ret = Tarn_Set(ctx, path.c_str(), hostDev);
   return Logged("VMHSVMSetAutodetectBacking", ret);
}


/*
 * The backing node below class path classPath of a present device of class
 * cls: its emulation's node for sound, else the host-interface node when
 * that is "device" (bus devices only as CD-ROMs).  "" for none.
 */
static TarnRet
BackingNode(TarnCtx *ctx, const std::string &classPath, const std::string &cls,
            std::string *node)
{
   std::string word;
   TarnRet ret;
   if (strcasecmp(cls.c_str(), "audio") == 0) {
      if ((ret = GetString(ctx, classPath + "emulation", &word)) >= 0 && !word.empty()) {
         *node = classPath + "emulation/" + word + "/";
      }
      return ret;
   }
   std::string hostifAt = classPath;
   if (IsBusClass(cls.c_str())) {
      if ((ret = GetString(ctx, classPath + "subclass", &word)) < 0 ||
          strcasecmp(word.c_str(), "cdrom") != 0) {
         return ret;
      }
      hostifAt += "subclass/cdrom/";
   }
   if ((ret = GetString(ctx, hostifAt + "hostif", &word)) >= 0 &&
       strcasecmp(word.c_str(), "device") == 0) {
      *node = hostifAt + "hostif/device/";
   }
   return ret;
}


/*
 * The backing node of device entry dev ("" when the device takes no host
 * device: absent, another class, no key, a disk, or not device-backed),
 * with its key and class.
 */
static TarnRet
VMHSVMGetDeviceBackingPath(TarnCtx *ctx, const std::string &dev, std::string *key,
                           std::string *cls, std::string *backing)
{
   backing->clear();
   Bool present = FALSE;
   std::string c, k, node;
   TarnRet ret = Tarn_GetBool(ctx, (dev + "present").c_str(), &present);
   if (ret >= 0 && present && (ret = GetString(ctx, dev + "class", &c)) >= 0 &&
       ClassKind(c.c_str()) != AD_NONE && (ret = GetString(ctx, dev + "key", &k)) >= 0 &&
       !k.empty() && (ret = BackingNode(ctx, dev + "class/" + c + "/", c, &node)) >= 0 &&
       !node.empty()) {
      if (k.find('/') != std::string::npos) {
         /* The VM process publishes the keys; one that cannot name an entry takes nothing. */
         Log("VMHSVMGetDeviceBackingPath: device key \"%s\" names no entry\n", k.c_str());
         return TARN_S_OK;
      }
      *backing = node;
      *key = k;
      *cls = c;
   }
   return Logged("VMHSVMGetDeviceBackingPath", ret);
}


/*
 * Resolves one device from its backing node: an auto-detect device takes
 * its default device or waits for a host device; a fixed one reports the
 * host device it holds in *used ("" for none).
 */
static TarnRet
VMHSVMGetDeviceBacking(TarnCtx *ctx, const char *vmPath, const std::string &key,
                       const std::string &cls, const std::string &backing,
                       VmhsAutodetectState *state, std::string *used)
{
   used->clear();
   Bool autodetect = FALSE;
   TarnRet ret = Tarn_GetBool(ctx, (backing + "autodetect").c_str(), &autodetect);
   if (ret >= 0 && autodetect) {
      char *dev = VMHSVMGetDefaultDevice(state, cls.c_str());
      if (dev == NULL) {
         VMHSVMAddAutodetectDevice(state, cls.c_str(), key.c_str());
      } else if ((ret = VMHSVMSetAutodetectBacking(ctx, vmPath, key.c_str(), dev)) >= 0) {
         used->assign(dev);
      }
      free(dev);
   } else if (ret >= 0) {
      ret = GetString(ctx, backing + "hostdev", used);
   }
   return Logged("VMHSVMGetDeviceBacking", ret);
}


static TarnRet
VMHSVMFillInAllHostDevices(TarnCtx *ctx, const char *hostRoot, VmhsAutodetectState *state)
{
   std::string array = std::string(hostRoot) + "dev/#/";
   TarnRet ret = VmhsHostForEachElement(ctx, array.c_str(), [&](const char *elem) -> TarnRet {
      std::string e = elem;   /* ends in "/" */
      std::string cls, path, subclass;
      TarnRet r = GetString(ctx, e + "class", &cls);
      if (r >= 0) {
         r = GetString(ctx, e + "path", &path);
      }
      if (r >= 0 && IsBusClass(cls.c_str())) {
         r = GetString(ctx, e + "class/" + cls + "/subclass", &subclass);
         if (r >= 0 && strcasecmp(subclass.c_str(), "cdrom") != 0) {
            return TARN_S_OK;   /* disks and generic devices */
         }
      }
      if (r >= 0 && ClassKind(cls.c_str()) != AD_NONE) {
         VMHSVMAddHostDevice(CandidatesOf(state, cls.c_str()), path);
      }
      return r;
   });
   return Logged("VMHSVMFillInAllHostDevices", ret);
}


static TarnRet
VMHSVMRemoveUsedHostDevicesAndFindADDevices(TarnCtx *ctx, const char *vmPath,
                                            VmhsAutodetectState *state)
{
   std::string array = std::string(vmPath) + "ryx/cfgState/val/dev/#/";
   TarnRet ret = VmhsHostForEachElement(ctx, array.c_str(), [&](const char *elem) -> TarnRet {
      std::string d = elem;   /* ends in "/" */
      std::string key, cls, backing, used;
      TarnRet r = VMHSVMGetDeviceBackingPath(ctx, d, &key, &cls, &backing);
      if (r < 0 || backing.empty()) {
         return r;
      }
      r = VMHSVMGetDeviceBacking(ctx, vmPath, key, cls, backing, state, &used);
      if (r >= 0 && !used.empty()) {
         VMHSVMRemoveHostDevice(state, used.c_str());
      }
      return r;
   });
   return Logged("VMHSVMRemoveUsedHostDevicesAndFindADDevices", ret);
}


static TarnRet
VMHSVMFindAutodetectAndHostDevices(TarnCtx *ctx, const char *hostRoot, const char *vmPath,
                                   VmhsAutodetectState *state)
{
   TarnRet ret = VMHSVMFillInAllHostDevices(ctx, hostRoot, state);
   if (ret >= 0) {
      ret = VMHSVMRemoveUsedHostDevicesAndFindADDevices(ctx, vmPath, state);
   }
   return Logged("VMHSVMFindAutodetectAndHostDevices", ret);
}


static TarnRet
VMHSVMFillInAutodetectDevicesWithHostDevices(TarnCtx *ctx, const char *vmPath,
                                             VmhsAutodetectState *state)
{
   /* In the VM's device order; surplus devices get nothing. */
   const auto pending = state->pending;
   TarnRet ret = TARN_S_OK;
   for (const auto &p : pending) {
      std::string *c = FirstCandidate(CandidatesOf(state, p.first.c_str()));
      if (c == NULL) {
         continue;
      }
      if ((ret = VMHSVMSetAutodetectBacking(ctx, vmPath, p.second.c_str(), c->c_str())) < 0) {
         break;
      }
      std::string taken = *c;   /* the candidate itself is cleared on the way */
      VMHSVMRemoveHostDevice(state, taken.c_str());
   }
   return Logged("VMHSVMFillInAutodetectDevicesWithHostDevices", ret);
}


TarnRet
VMHSVMResolveAutodetectDeviceBackings(TarnCtx *ctx, const char *hostRoot, const char *vmPath)
{
   std::string host = hostRoot;
   std::string vm = vmPath;
   for (std::string *p : { &host, &vm }) {
      if (p->empty() || p->back() != '/') {
         *p += '/';
      }
   }
   VmhsAutodetectState state = {};
   TarnRet ret = VMHSVMFindAutodetectAndHostDevices(ctx, host.c_str(), vm.c_str(), &state);
   if (ret >= 0) {
      ret = VMHSVMFillInAutodetectDevicesWithHostDevices(ctx, vm.c_str(), &state);
   }
   return Logged("VMHSVMResolveAutodetectDeviceBackings", ret < 0 ? ret : TARN_S_OK);
}
