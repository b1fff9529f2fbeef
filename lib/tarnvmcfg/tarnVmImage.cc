/*
 * VM image configuration (web flavour only).
 */
#include "tarnvmcfg/tarnVmImage.h"

#ifdef QARSEN_WEB

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "misc/panic.h"
#include "tarn/tarnCtx.h"
#include "tarnvmcfg/rwCfgInt.h"
#include "tarnvmcfg/tarnvmcfg.h"

namespace {

const size_t kMaxComposedPath = 4095;
const int32_t kDefaultCfgVersion = 8;
const int32_t kDefaultHwVersion = 4;

/* Restores the caller's current path on every way out. */
class PathScope {
public:
   explicit PathScope(TarnCtx *ctx) : ctx_(ctx) { ASSERT(Tarn_GetCurrentPath(ctx, saved_) >= 0); }
   ~PathScope() { Tarn_SetCurrentPath(ctx_, saved_); }

private:
   TarnCtx *ctx_;
   char saved_[TARN_PATH_SIZE];
};

/* One conversion's settings; host is the host configuration path ending in "/", or empty. */
struct Conv {
   TarnCtx *ctx;
   std::string host;
   bool abstract;
   bool placeholders;
};

/* A string value read whole; empty for a missing one. */
TarnRet
ReadString(TarnCtx *ctx, const std::string &path, std::string *out)
{
   char *v = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, path.c_str(), &v);
   out->assign(ret >= 0 && v != NULL ? v : "");
   free(v);
   return ret < 0 ? ret : TARN_S_OK;
}

/* The absolute paths of the elements of the array arrayMark ("…/#"), in key order. */
TarnRet
ListElements(TarnCtx *ctx, const std::string &arrayMark, std::vector<std::string> *out)
{
   char from[TARN_PATH_SIZE];
   char rel[TARN_PATH_SIZE];
   char abs[TARN_PATH_SIZE];
   if (arrayMark.size() >= sizeof from) {
      return TARN_E_INVALID_PATH;
   }
   memcpy(from, arrayMark.c_str(), arrayMark.size() + 1);
   for (;;) {
      TarnRet ret = Tarn_GetNextSibling(ctx, from, rel);
      if (ret == TARN_E_NOT_FOUND || ret == TARN_S_FALSE) {
         return TARN_S_OK;
      }
      if (ret < 0) {
         return ret;
      }
      if ((ret = Tarn_GetAbsPath(ctx, rel, abs)) < 0) {
         return ret;
      }
      std::string e(abs);
      if (e.back() != '/') {
         e += '/';
      }
      out->push_back(e);
      memcpy(from, abs, strlen(abs) + 1);
   }
}

/* The element number n of "…/#n/"; -1 when the key holds no such number. */
long
ElementNumber(const std::string &elem)
{
   size_t hash = elem.rfind('#');
   if (hash == std::string::npos) {
      return -1;
   }
   size_t i = hash + 1;
   long n = 0;
   while (i < elem.size() && elem[i] >= '0' && elem[i] <= '9' && n < 100000000) {
      n = n * 10 + (elem[i++] - '0');
   }
   if (i == hash + 1 || (i < elem.size() && elem[i] != '/')) {
      return -1;
   }
   return n;
}

/* prefix covers path on a component boundary: it ends with "/", or path goes on with "/" or ends. */
bool
CoversPath(const std::string &path, const std::string &prefix)
{
   if (path.compare(0, prefix.size(), prefix) != 0) {
      return false;
   }
   return prefix.back() == '/' || path.size() == prefix.size() || path[prefix.size()] == '/';
}

/* The rest of a path names a ".." component: it would leave its datastore. */
bool
ClimbsOut(const std::string &rest)
{
   size_t i = 0;
   while (i <= rest.size()) {
      size_t j = rest.find('/', i);
      if (j == std::string::npos) {
         j = rest.size();
      }
      if (rest.compare(i, j - i, "..") == 0) {
         return true;
      }
      i = j + 1;
   }
   return false;
}

/* A file path mapped between host and datastore form. */
TarnRet
TarnVmCfgCanonicalizePath(const Conv &c, const std::string &file, unsigned index, std::string *out)
{
   if (!c.host.empty()) {
      std::vector<std::string> elems;
      TarnRet ret = ListElements(c.ctx, c.host + "datastore/#", &elems);
      if (ret < 0) {
         return ret;
      }
      for (const std::string &e : elems) {
         std::string localpath, name, fstype;
         if (ReadString(c.ctx, e + "localpath", &localpath) < 0 ||
             ReadString(c.ctx, e + "name", &name) < 0 || ReadString(c.ctx, e + "fstype", &fstype) < 0 ||
             localpath.empty() || name.empty()) {
            continue;
         }
         const std::string &from = c.abstract ? localpath : name;
         const std::string &to = c.abstract ? name : localpath;
         if (!CoversPath(file, from)) {
            continue;
         }
         std::string rest = file.substr(from.size());
         if (!c.abstract && ClimbsOut(rest)) {
            return TARN_E_INVALID_ARG;
         }
         if (to.size() + rest.size() > kMaxComposedPath) {
            return TARN_E_INVALID_ARG;
         }
         *out = to + rest;
         return TARN_S_OK;
      }
   }
   *out = c.placeholders ? "PATH" + std::to_string(index) : file;
   return TARN_S_OK;
}

/* A host CD-ROM (kind "cdromDev") or floppy ("floppyDev") device mapped to or from its device name. */
TarnRet
TarnVmCfgCanonicalizeDevice(const Conv &c, const char *kind, const std::string &dev, std::string *out)
{
   bool cdrom = strcmp(kind, "cdromDev") == 0;
   if (!c.host.empty()) {
      std::vector<std::string> elems;
      TarnRet ret = ListElements(c.ctx, c.host + kind + "/#", &elems);
      if (ret < 0) {
         return ret;
      }
      for (const std::string &e : elems) {
         std::string path;
         long n = ElementNumber(e);
         if (n < 0 || ReadString(c.ctx, e + "path", &path) < 0 || path.empty()) {
            continue;
         }
         std::string devName = std::string(kind) + "." + std::to_string(n);
         if (dev == (c.abstract ? path : devName)) {
            *out = c.abstract ? devName : path;
            return TARN_S_OK;
         }
      }
   }
   const char *placeholder = cdrom ? "CDROM" : "FLOPPY";
   if (c.placeholders) {
      *out = placeholder;
   } else if (!c.abstract && dev == placeholder) {
      *out = cdrom ? "auto detect" : "/dev/fd0";   /* the host's default devices */
   } else {
      *out = dev;
   }
   return TARN_S_OK;
}

/* A NIC's network device mapped to or from a network name; *virtualdev gets the emulation to use. */
TarnRet
TarnVmCfgCanonicalizeNetwork(const Conv &c, const std::string &devName, unsigned nic,
                             std::string *out, std::string *virtualdev)
{
   virtualdev->clear();
   if (!c.host.empty()) {
      std::vector<std::string> elems;
      TarnRet ret = ListElements(c.ctx, c.host + "network/#", &elems);
      if (ret < 0) {
         return ret;
      }
      for (const std::string &e : elems) {
         std::string name, virtualnet;
         if (ReadString(c.ctx, e + "name", &name) < 0 ||
             ReadString(c.ctx, e + "virtualnet", &virtualnet) < 0 || name.empty() ||
             virtualnet.empty()) {
            continue;
         }
         if (devName == (c.abstract ? virtualnet : name)) {
            *out = c.abstract ? name : virtualnet;
            return c.abstract ? TARN_S_OK : ReadString(c.ctx, e + "virtualdev", virtualdev);
         }
      }
   }
   if (c.placeholders) {
      *out = "NETWORK" + std::to_string(nic);
   } else if (!c.abstract && devName.compare(0, 7, "NETWORK") == 0) {
      *out = "bridged";
   } else {
      *out = devName;
   }
   return TARN_S_OK;
}

/* Reads a path-valued leaf (relative to the device), maps it, writes it back; empty is -6. */
template <class Map>
TarnRet
ConvertLeaf(const Conv &c, const std::string &leaf, Map map)
{
   std::string value, mapped;
   TarnRet ret = ReadString(c.ctx, leaf, &value);
   if (ret < 0) {
      return ret;
   }
   if (value.empty()) {
      return TARN_E_INVALID_ARG;
   }
   if ((ret = map(value, &mapped)) < 0) {
      return ret;
   }
   return Tarn_Set(c.ctx, leaf.c_str(), mapped.c_str());
}

TarnRet
TarnVmCfgAbstractDisk(const Conv &c, const std::string &disk, unsigned diskNum)
{
   return ConvertLeaf(c, disk + "file", [&](const std::string &v, std::string *o) {
      return TarnVmCfgCanonicalizePath(c, v, diskNum, o);
   });
}

/* A CD-ROM or floppy drive: an image file, or a host device. */
TarnRet
TarnVmCfgAbstractDrive(const Conv &c, const std::string &drive, const char *kind)
{
   char hostif[128];
   TarnRet ret = TarnVmCfgGetStr(c.ctx, (drive + "hostif").c_str(), hostif, sizeof hostif);
   if (ret < 0) {
      return ret;
   }
   if (strcmp(hostif, "image") == 0) {
      return ConvertLeaf(c, drive + "hostif/image/filePath", [&](const std::string &v, std::string *o) {
         return TarnVmCfgCanonicalizePath(c, v, 0, o);
      });
   }
   if (strcmp(hostif, "device") == 0) {
      return ConvertLeaf(c, drive + "hostif/device/hostdev", [&](const std::string &v, std::string *o) {
         return TarnVmCfgCanonicalizeDevice(c, kind, v, o);
      });
   }
   return TARN_S_OK;   /* another host interface has nothing host-specific here */
}

TarnRet
TarnVmCfgAbstractNetwork(const Conv &c, const std::string &nicPath, unsigned nicNum)
{
   std::string devName, mapped, virtualdev;
   TarnRet ret = ReadString(c.ctx, nicPath + "devName", &devName);
   if (ret < 0) {
      return ret;
   }
   if ((ret = TarnVmCfgCanonicalizeNetwork(c, devName, nicNum, &mapped, &virtualdev)) < 0 ||
       (ret = Tarn_Set(c.ctx, (nicPath + "devName").c_str(), mapped.c_str())) < 0) {
      return ret;
   }
   /* Only the emulations a host network names; any other leaves the NIC's own. */
   if (!c.abstract && (virtualdev == "vlance" || virtualdev == "ryxnet")) {
      return Tarn_Set(c.ctx, (nicPath + "emulation").c_str(), virtualdev.c_str());
   }
   return TARN_S_OK;
}

TarnRet
TarnVmCfgAbstractVmImage(TarnCtx *ctx, const char *cfgValPath, const char *hostCfgPath,
                         uint32_t flags)
{
   PathScope scope(ctx);
   if (cfgValPath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   TarnRet ret = Tarn_SetCurrentPath(ctx, cfgValPath);
   if (ret < 0) {
      return ret;
   }
   Conv c;
   c.ctx = ctx;
   c.abstract = (flags & TARNVMCFG_IMAGE_ABSTRACT) != 0;
   c.placeholders = c.abstract && (flags & TARNVMCFG_IMAGE_PLACEHOLDERS) != 0;
   if (hostCfgPath != NULL) {
      char abs[TARN_PATH_SIZE];
      if ((ret = Tarn_GetAbsPath(ctx, hostCfgPath, abs)) < 0) {
         return ret;
      }
      c.host = abs;
      if (c.host.back() != '/') {
         c.host += '/';
      }
   }
   std::vector<std::string> devs;
   char here[TARN_PATH_SIZE];
   if ((ret = Tarn_GetCurrentPath(ctx, here)) < 0 ||
       (ret = ListElements(ctx, std::string(here) + (here[strlen(here) - 1] == '/' ? "" : "/") + "dev/#", &devs)) < 0) {
      return ret;
   }
   unsigned diskNum = 0, nicNum = 0;
   ret = TARN_S_OK;
   for (const std::string &d : devs) {
      TarnRet r = Tarn_SetCurrentPath(ctx, d.c_str());
      if (r < 0) {
         return r;
      }
      Bool present = FALSE;
      char cls[TARN_PATH_SIZE], sub[TARN_PATH_SIZE];
      if (Tarn_GetBool(ctx, "present", &present) < 0 || !present ||
          TarnVmCfgGetStr(ctx, "class", cls, sizeof cls) < 0) {
         continue;
      }
      if (strcmp(cls, "ideDev") == 0 || strcmp(cls, "scsiDev") == 0) {
         std::string base = std::string("class/") + cls + "/subclass";
         if (TarnVmCfgGetStr(ctx, base.c_str(), sub, sizeof sub) < 0) {
            if (cls[0] == 's') {
               break;   /* the walk ends with the result so far */
            }
            continue;
         }
         if (strcmp(sub, "disk") == 0) {
            r = TarnVmCfgAbstractDisk(c, base + "/disk/", diskNum++);
         } else if (strcmp(sub, "cdrom") == 0) {
            r = TarnVmCfgAbstractDrive(c, base + "/cdrom/", "cdromDev");
         } else {
            continue;   /* passthru and others are no host file or device */
         }
      } else if (strcmp(cls, "floppy") == 0) {
         r = TarnVmCfgAbstractDrive(c, "class/floppy/", "floppyDev");
      } else if (strcmp(cls, "nic") == 0) {
         r = TarnVmCfgAbstractNetwork(c, "class/nic/", nicNum++);
      } else {
         continue;
      }
      ret = r;
      if (ret < 0) {
         break;
      }
   }
   return ret;
}

}  // namespace


TarnRet
TarnVmCfg_LoadVmImageFile(TarnCtx *ctx, const char *imageFileName, const char *imgValPath,
                          int32_t *cfgVersion, int32_t *hwVersion, char **errMsg)
{
   return TarnVmCfg_LoadConfigFileEx(ctx, imageFileName, NULL, NULL, imgValPath, NULL, cfgVersion,
                                     hwVersion, errMsg);
}


TarnRet
TarnVmCfg_UpdateVmImageFile(TarnCtx *ctx, const char *imageFileName, const char *imgValPath,
                            int32_t cfgVersion, int32_t hwVersion, char **errMsg)
{
   return TarnVmCfg_UpdateConfigFileEx(ctx, imageFileName, FALSE, NULL, NULL, imgValPath, NULL,
                                       cfgVersion != 0 ? cfgVersion : kDefaultCfgVersion,
                                       hwVersion != 0 ? hwVersion : kDefaultHwVersion, errMsg);
}


TarnRet
TarnVmCfg_AbstractVmImage(TarnCtx *ctx, const char *cfgValPath, const char *hostCfgPath,
                          const char *, uint32_t flags, char **)
{
   return TarnVmCfgAbstractVmImage(ctx, cfgValPath, hostCfgPath, flags | TARNVMCFG_IMAGE_ABSTRACT);
}


TarnRet
TarnVmCfg_InstantiateVmImage(TarnCtx *ctx, const char *cfgValPath, const char *hostCfgPath,
                             const char *, uint32_t flags, char **)
{
   return TarnVmCfgAbstractVmImage(ctx, cfgValPath, hostCfgPath, flags & ~TARNVMCFG_IMAGE_ABSTRACT);
}

#endif
