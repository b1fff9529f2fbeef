/*
 * The current host, the application mode, host capabilities and paths on
 * a host.
 */
#include <string.h>

#include <string>

#include "zeliLinux/settings/zeliTarnInt.h"

using zelitarn::Clone;
using zelitarn::Fail;

namespace {

const char kCurrentHost[] = "/appdata/Qarsen/zeli/currentHost/";
const char kLocalHost[] = "/appdata/Qarsen/zeli/localHost/";
const char kMode[] = "/appdata/Qarsen/zeli/mode/";
const char kPlacement[] = "/user/prefState/val/zeli/placement/";
const char kDefaultVMPath[] = "/user/prefState/val/zeli/defaultVMPath/";

/* A host prefix read into host (TARN_PATH_SIZE) through a clone of ctx. */
TarnRet ReadHostKey(const char *routine, TarnCtx *ctx, const char *key, char *host)
{
   Clone clone(ctx);
   if (clone.ret < 0) {
      return Fail(routine, clone.ret);
   }
   TarnRet r = Tarn_Get(clone.ctx, key, host, TARN_PATH_SIZE);
   return r < 0 ? Fail(routine, r) : TARN_S_OK;
}

/*
 * The application form of a question: on a clone when own is set, the
 * host form asked of the current host.
 */
template <typename HostForm>
TarnRet AskCurrentHost(const char *routine, TarnCtx *ctx, bool ownClone, HostForm ask)
{
   char host[TARN_PATH_SIZE];
   if (!ownClone) {
      TarnRet r = ZELITarn_AppGetCurrentHost(ctx, host);
      return r < 0 ? r : ask(ctx, host);
   }
   Clone clone(ctx);
   if (clone.ret < 0) {
      return Fail(routine, clone.ret);
   }
   TarnRet r = zelitarn::ReadCurrentHost(clone.ctx, host);
   if (r < 0) {
      return Fail(routine, r);
   }
   return ask(clone.ctx, host);
}

TarnRet HostCap(const char *routine, TarnCtx *ctx, const char *host, const char *cap, Bool *value)
{
   Bool v = FALSE;
   TarnRet r = ZELITarn_GetBoolF(ctx, &v, "%sremoteCaps/%s/", host, cap);
   if (r < 0) {
      return Fail(routine, r);
   }
   *value = v;
   return TARN_S_OK;
}

TarnRet AppCap(const char *routine, TarnCtx *ctx, const char *cap, Bool *value)
{
   return AskCurrentHost(routine, ctx, true,
                         [&](TarnCtx *c, const char *host) { return HostCap(routine, c, host, cap, value); });
}

bool EndsWith(const char *s, char c)
{
   size_t n = strlen(s);
   return n > 0 && s[n - 1] == c;
}

/* What a path routine logs (log file only) and its result. */
TarnRet PathFail(const char *routine, const std::string &msg)
{
   Log("%s: %s\n", routine, msg.c_str());
   return -1;
}

/* The reference's directory: itself when it ends in the delimiter, else its parent. */
std::string BaseOf(const char *reference, char delimiter)
{
   if (EndsWith(reference, delimiter)) {
      return reference;
   }
   char *parent = nullptr;
   ZELITarn_GetParentDir(reference, delimiter, &parent);
   std::string base = parent;
   g_free(parent);
   return base;
}

char DelimiterOf(int os)
{
   return os == ZELITARN_OS_WIN32 ? '\\' : '/';
}

/* 2 with FALSE for an unrecognised OS. */
TarnRet IsAbsOn(int os, const char *path, Bool *isAbs)
{
   char d = DelimiterOf(os);
   *isAbs = FALSE;
   if (path == nullptr || path[0] == '\0') {
      return TARN_S_OK;
   }
   switch (os) {
   case ZELITARN_OS_WIN32:
      *isAbs = path[1] == ':' || (path[0] == d && path[1] == d);
      return TARN_S_OK;
   case ZELITARN_OS_LINUX:
      *isAbs = path[0] == d;
      return TARN_S_OK;
   default:
      return 2;
   }
}

/* The path, and the reference when the path must be joined to it, checked on the host. */
struct PathArgs {
   Bool pathAbs = FALSE;
   Bool refAbs = FALSE;
   char delimiter = '/';
};

TarnRet CheckPathArgs(TarnCtx *ctx, const char *host, const char *reference, const char *path, PathArgs *a)
{
   int os = ZELITARN_OS_UNKNOWN;
   TarnRet r = ZELITarn_HostGetOSType(ctx, host, &os);
   if (r < 0) {
      return r;
   }
   IsAbsOn(os, path, &a->pathAbs);
   IsAbsOn(os, reference, &a->refAbs);
   a->delimiter = DelimiterOf(os);
   return TARN_S_OK;
}

TarnRet MakePathAbs(const char *routine, TarnCtx *ctx, const char *host, const char *reference, const char *path,
                    char **absPath)
{
   if (path == nullptr) {
      return PathFail(routine, "null path");
   }
   PathArgs a;
   TarnRet r = CheckPathArgs(ctx, host, reference, path, &a);
   if (r < 0) {
      return r;
   }
   if (a.pathAbs) {
      *absPath = g_strdup(path);
      return TARN_S_OK;
   }
   if (reference == nullptr) {
      return PathFail(routine, std::string("path ") + path + " is not absolote, but null reference path");
   }
   if (!a.refAbs) {
      return PathFail(routine, std::string("path ") + path + " is not absolote, but reference path " + reference +
                                  " is not absolute either");
   }
   *absPath = g_strdup((BaseOf(reference, a.delimiter) + path).c_str());
   return TARN_S_OK;
}

/*
 * Relative only when the path lies below the reference's directory: a
 * path that merely contains the directory somewhere (/x/vms/a/ for
 * /vms/a/) is another file, kept absolute.
 */
TarnRet MakePathRel(const char *routine, TarnCtx *ctx, const char *host, const char *reference, const char *path,
                    char **relPath)
{
   if (path == nullptr) {
      return PathFail(routine, "null path");
   }
   PathArgs a;
   TarnRet r = CheckPathArgs(ctx, host, reference, path, &a);
   if (r < 0) {
      return r;
   }
   if (!a.pathAbs) {
      *relPath = g_strdup(path);
      return TARN_S_OK;
   }
   if (reference == nullptr) {
      return PathFail(routine, std::string("path ") + path + " is absolote, but null reference path");
   }
   if (!a.refAbs) {
      return PathFail(routine, std::string("path ") + path + " is absolote, but reference path " + reference +
                                  " is not absolute");
   }
   std::string base = BaseOf(reference, a.delimiter);
   *relPath = g_strdup(strncmp(path, base.c_str(), base.size()) == 0 ? path + base.size() : path);
   return TARN_S_OK;
}

} // namespace

TarnRet zelitarn::ReadCurrentHost(TarnCtx *ctx, char *host)
{
   TarnRet r = Tarn_Get(ctx, kCurrentHost, host, TARN_PATH_SIZE);
   return r < 0 ? r : TARN_S_OK;
}

TarnRet ZELITarn_AppGetCurrentHost(TarnCtx *ctx, char *host)
{
   return ReadHostKey("ZELITarn_AppGetCurrentHost", ctx, kCurrentHost, host);
}

TarnRet ZELITarn_AppGetLocalHost(TarnCtx *ctx, char *host)
{
   return ReadHostKey("ZELITarn_AppGetLocalHost", ctx, kLocalHost, host);
}

TarnRet ZELITarn_AppSetCurrentHost(TarnCtx *ctx, const char *host)
{
   TarnRet r = Tarn_Set(ctx, kCurrentHost, host != nullptr ? host : "");
   return r < 0 ? Fail("ZELITarn_AppSetCurrentHost", r) : r;
}

TarnRet ZELITarn_AppIsCurrentHostLocal(TarnCtx *ctx, Bool *isLocal)
{
   char current[TARN_PATH_SIZE], local[TARN_PATH_SIZE];
   TarnRet r = ZELITarn_AppGetCurrentHost(ctx, current);
   if (r >= 0) {
      r = ZELITarn_AppGetLocalHost(ctx, local);
   }
   if (r < 0) {
      return r;
   }
   *isLocal = strcmp(current, local) == 0;
   return TARN_S_OK;
}

TarnRet ZELITarn_AppGetMode(TarnCtx *ctx, int *mode)
{
   static const char kRoutine[] = "ZELITarn_AppGetMode";
   Clone clone(ctx);
   if (clone.ret < 0) {
      return Fail(kRoutine, clone.ret);
   }
   char text[64];
   TarnRet r = Tarn_Get(clone.ctx, kMode, text, sizeof text);
   if (r < 0) {
      return Fail(kRoutine, r);
   }
   if (strcmp(text, "console") == 0) {
      *mode = ZELITARN_MODE_CONSOLE;
   } else if (strcmp(text, "dravel") == 0) {
      *mode = ZELITARN_MODE_DRAVEL;
   } else {
      Warning("%s: unrecognized application mode '%s'\n", kRoutine, text);
      return -1;
   }
   return TARN_S_OK;
}

TarnRet ZELITarn_HostGetProduct(TarnCtx *ctx, const char *host, int *product)
{
   char text[TARN_PATH_SIZE];
   TarnRet r = ZELITarn_GetF(ctx, text, sizeof text, "%ssetup/product/type/", host);
   if (r < 0) {
      return Fail("ZELITarn_HostGetProduct", r);
   }
   *product = strcmp(text, "dravel") == 0       ? ZELITARN_PRODUCT_DRAVEL
              : strcmp(text, "ktv-server") == 0 ? ZELITARN_PRODUCT_KTV_SERVER
              : strcmp(text, "hbz-server") == 0 ? ZELITARN_PRODUCT_HBZ_SERVER
                                                : ZELITARN_PRODUCT_UNKNOWN;
   return TARN_S_OK;
}

TarnRet ZELITarn_AppGetProduct(TarnCtx *ctx, int *product)
{
   return AskCurrentHost("ZELITarn_AppGetProduct", ctx, false,
                         [&](TarnCtx *c, const char *host) { return ZELITarn_HostGetProduct(c, host, product); });
}

TarnRet ZELITarn_HostGetOSType(TarnCtx *ctx, const char *host, int *osType)
{
   char text[TARN_PATH_SIZE];
   TarnRet r = ZELITarn_GetF(ctx, text, sizeof text, "%sinfo/os/type/", host);
   if (r < 0) {
      return Fail("ZELITarn_HostGetOSType", r);
   }
   *osType = strcmp(text, "win32") == 0   ? ZELITARN_OS_WIN32
             : strcmp(text, "linux") == 0 ? ZELITARN_OS_LINUX
                                          : ZELITARN_OS_UNKNOWN;
   return TARN_S_OK;
}

TarnRet ZELITarn_AppGetOSType(TarnCtx *ctx, int *osType)
{
   return AskCurrentHost("ZELITarn_AppGetOSType", ctx, true,
                         [&](TarnCtx *c, const char *host) { return ZELITarn_HostGetOSType(c, host, osType); });
}

TarnRet ZELITarn_HostGetDelimiter(TarnCtx *ctx, const char *host, char *delimiter)
{
   int os = ZELITARN_OS_UNKNOWN;
   TarnRet r = ZELITarn_HostGetOSType(ctx, host, &os);
   if (r < 0) {
      return r;
   }
   *delimiter = DelimiterOf(os);
   return TARN_S_OK;
}

TarnRet ZELITarn_AppGetDelimiter(TarnCtx *ctx, char *delimiter)
{
   return AskCurrentHost("ZELITarn_AppGetDelimiter", ctx, false, [&](TarnCtx *c, const char *host) {
      return ZELITarn_HostGetDelimiter(c, host, delimiter);
   });
}

TarnRet ZELITarn_HostIsLegacyUI(TarnCtx *ctx, const char *host, Bool *legacy)
{
   int32_t version = 0;
   TarnRet r = ZELITarn_GetIntF(ctx, &version, "%ssetup/product/uiVersion/", host);
   if (r < 0) {
      return Fail("ZELITarn_HostIsLegacyUI", r);
   }
   *legacy = version < 6;
   return TARN_S_OK;
}

TarnRet ZELITarn_AppIsLegacyUI(TarnCtx *ctx, Bool *legacy)
{
   return AskCurrentHost("ZELITarn_AppIsLegacyUI", ctx, true,
                         [&](TarnCtx *c, const char *host) { return ZELITarn_HostIsLegacyUI(c, host, legacy); });
}

#define ZELI_CAPABILITY(Name, key)                                          \
   TarnRet ZELITarn_HostCap##Name(TarnCtx *ctx, const char *host, Bool *cap) \
   {                                                                        \
      return HostCap("ZELITarn_HostCap" #Name, ctx, host, key, cap);        \
   }                                                                        \
   TarnRet ZELITarn_AppCap##Name(TarnCtx *ctx, Bool *cap)                   \
   {                                                                        \
      return AppCap("ZELITarn_AppCap" #Name, ctx, key, cap);                \
   }

ZELI_CAPABILITY(Snapshot, "snapshot")
ZELI_CAPABILITY(RemoteCDROM, "remoteCDROM")
ZELI_CAPABILITY(EditVmAccess, "editVMPrivateAccess")
ZELI_CAPABILITY(EditVmRunAsUser, "editVMRunAsUser")
ZELI_CAPABILITY(EditVmStartStop, "editVMStartupShutdown")
ZELI_CAPABILITY(PreDV4Disks, "preDV4Disks")
ZELI_CAPABILITY(NetworkNames, "networkName")

void ZELITarn_GetParentDir(const char *path, char delimiter, char **parent)
{
   if (path == nullptr) {
      Warning("ZELITarn_GetParentDir: null path\n");
      *parent = g_strdup("");
      return;
   }
   char *copy = g_strdup(path);
   size_t i = strlen(copy);
   if (i == 0) {
      *parent = copy;
      return;
   }
   i--;
   while (i > 0 && copy[i] == delimiter) {
      i--;
   }
   while (i > 0 && copy[i] != delimiter) {
      i--;
   }
   if (i > 0) {
      copy[i + 1] = '\0';
   } else if (copy[0] == delimiter) {
      copy[1] = '\0';
   }
   *parent = copy;
}

TarnRet ZELITarn_HostIsPathAbs(TarnCtx *ctx, const char *host, const char *path, Bool *isAbs)
{
   if (path == nullptr || path[0] == '\0') {
      *isAbs = FALSE;
      return TARN_S_OK;
   }
   int os = ZELITARN_OS_UNKNOWN;
   TarnRet r = ZELITarn_HostGetOSType(ctx, host, &os);
   return r < 0 ? r : IsAbsOn(os, path, isAbs);
}

TarnRet ZELITarn_AppIsPathAbs(TarnCtx *ctx, const char *path, Bool *isAbs)
{
   return AskCurrentHost("ZELITarn_AppIsPathAbs", ctx, false,
                         [&](TarnCtx *c, const char *host) { return ZELITarn_HostIsPathAbs(c, host, path, isAbs); });
}

TarnRet ZELITarn_HostMakePathAbs(TarnCtx *ctx, const char *host, const char *reference, const char *path,
                                 char **absPath)
{
   return MakePathAbs("ZELITarn_HostMakePathAbs", ctx, host, reference, path, absPath);
}

TarnRet ZELITarn_AppMakePathAbs(TarnCtx *ctx, const char *reference, const char *path, char **absPath)
{
   static const char kRoutine[] = "ZELITarn_AppMakePathAbs";
   return AskCurrentHost(kRoutine, ctx, false, [&](TarnCtx *c, const char *host) {
      return MakePathAbs(kRoutine, c, host, reference, path, absPath);
   });
}

TarnRet ZELITarn_HostMakePathRel(TarnCtx *ctx, const char *host, const char *reference, const char *path,
                                 char **relPath)
{
   return MakePathRel("ZELITarn_HostMakePathRel", ctx, host, reference, path, relPath);
}

TarnRet ZELITarn_AppMakePathRel(TarnCtx *ctx, const char *reference, const char *path, char **relPath)
{
   static const char kRoutine[] = "ZELITarn_AppMakePathRel";
   return AskCurrentHost(kRoutine, ctx, false, [&](TarnCtx *c, const char *host) {
      return MakePathRel(kRoutine, c, host, reference, path, relPath);
   });
}

/* A reference without any delimiter is a bare file name: the name then stands alone. */
char *ZELITarn_PathInDirOf(const char *reference, const char *name, char delimiter)
{
   if (name == nullptr) {
      return nullptr;
   }
   bool nameAbs = delimiter == '\\' ? name[0] != '\0' && name[1] == ':' && name[2] == '\\' : name[0] == delimiter;
   if (reference == nullptr || nameAbs) {
      return g_strdup(name);
   }
   const char *last = strrchr(reference, delimiter);
   size_t keep = last != nullptr ? (size_t)(last - reference) + 1 : 0;
   return g_strdup((std::string(reference, keep) + name).c_str());
}

TarnRet ZELITarn_StrFindOneOf(const char *text, const char *set, int *position)
{
   for (const char *c = set; *c != '\0'; c++) {
      if (const char *at = strchr(text, *c)) {
         *position = (int)(at - text);
         return TARN_S_OK;
      }
   }
   return TARN_S_FALSE;
}

TarnRet ZELITarn_HostGetDiskType(TarnCtx *ctx, const char *host, const char *device, int *bus)
{
   char at[TARN_PATH_SIZE];
   TarnRet r = ZELITarn_FormatPath(at, "%sdev/#/", host);
   char elem[TARN_PATH_SIZE];
   while (r >= 0 && (r = Tarn_GetNextSibling(ctx, at, elem)) == TARN_S_OK) {
      char path[TARN_PATH_SIZE], cls[TARN_PATH_SIZE];
      if (ZELITarn_GetF(ctx, path, sizeof path, "%spath/", elem) < 0 ||
          ZELITarn_GetF(ctx, cls, sizeof cls, "%sclass/", elem) < 0) {
         break;
      }
      if (strcmp(path, device) == 0) {
         if (strcmp(cls, "ideDev") == 0) {
            *bus = ZELITARN_BUS_IDE;
            return TARN_S_OK;
         }
         if (strcmp(cls, "scsiDev") == 0) {
            *bus = ZELITARN_BUS_SCSI;
            return TARN_S_OK;
         }
      }
      memcpy(at, elem, sizeof at);
   }
   int os = ZELITARN_OS_UNKNOWN;
   if (ZELITarn_HostGetOSType(ctx, host, &os) >= 0 && os == ZELITARN_OS_LINUX) {
      if (strncmp(device, "/dev/hd", 7) == 0) {
         *bus = ZELITARN_BUS_IDE;
         return TARN_S_OK;
      }
      if (strncmp(device, "/dev/sd", 7) == 0) {
         *bus = ZELITARN_BUS_SCSI;
         return TARN_S_OK;
      }
   }
   Warning("ZELITarn_HostGetDiskType: unable to determine bus type for host device '%s'\n", device);
   return TARN_S_OK;
}

TarnRet ZELITarn_AppGetDiskType(TarnCtx *ctx, const char *device, int *bus)
{
   return AskCurrentHost("ZELITarn_AppGetDiskType", ctx, false, [&](TarnCtx *c, const char *host) {
      return ZELITarn_HostGetDiskType(c, host, device, bus);
   });
}

static TarnRet ReadLibdir(const char *routine, TarnCtx *ctx, const char *host, char **libdir)
{
   char *dir = nullptr;
   TarnRet r = ZELITarn_AllocGetF(ctx, nullptr, &dir, "%ssetup/libdirPath/", host);
   if (r < 0) {
      return Fail(routine, r);
   }
   *libdir = dir != nullptr ? dir : g_strdup("");
   return TARN_S_OK;
}

TarnRet ZELITarn_HostGetLibdir(TarnCtx *ctx, const char *host, char **libdir)
{
   return ReadLibdir("ZELITarn_HostGetLibdir", ctx, host, libdir);
}

TarnRet ZELITarn_GetLocalLibdir(TarnCtx *ctx, char **libdir)
{
   static const char kRoutine[] = "ZELITarn_GetLocalLibdir";
   Clone clone(ctx);
   if (clone.ret < 0) {
      return Fail(kRoutine, clone.ret);
   }
   char host[TARN_PATH_SIZE];
   TarnRet r = Tarn_Get(clone.ctx, kLocalHost, host, sizeof host);
   if (r < 0) {
      return Fail(kRoutine, r);
   }
   return ReadLibdir(kRoutine, clone.ctx, host, libdir);
}

TarnRet ZELITarn_BrandGetWatermark(TarnCtx *ctx, char **path)
{
   char *libdir = nullptr;
   TarnRet r = ZELITarn_GetLocalLibdir(ctx, &libdir);
   if (r < 0) {
      return Fail("ZELITarn_BrandGetWatermark", r);
   }
   *path = g_strdup_printf("%s/branding/watermark.png", libdir);
   g_free(libdir);
   return TARN_S_OK;
}

TarnRet ZELITarn_GetDefaultVMPath(TarnCtx *ctx, char *buf, int32_t size)
{
   static const char kRoutine[] = "ZELITarn_GetDefaultVMPath";
   int mode = ZELITARN_MODE_CONSOLE;
   TarnRet r = ZELITarn_AppGetMode(ctx, &mode);
   if (r < 0) {
      return Fail(kRoutine, r);
   }
   if (mode == ZELITARN_MODE_DRAVEL) {
      char choice[TARN_PATH_SIZE];
      r = Tarn_Get(ctx, kDefaultVMPath, choice, sizeof choice);
      if (r < 0) {
         return Fail(kRoutine, r);
      }
      bool byDefault = choice[0] == '\0' || strcmp(choice, "default") == 0;
      r = ZELITarn_GetF(ctx, buf, size, "%s%s/", kDefaultVMPath, byDefault ? "default" : "path");
      if (r < 0) {
         return Fail(kRoutine, r);
      }
      if (byDefault && strcmp(buf, "/") == 0) {
         Warning("%s: no valid default directory\n", kRoutine);
      }
      return TARN_S_OK;
   }
   char host[TARN_PATH_SIZE];
   r = ZELITarn_AppGetCurrentHost(ctx, host);
   if (r >= 0) {
      r = ZELITarn_GetF(ctx, buf, size, "%ssettingsState/val/defaultVMPath/", host);
   }
   if (r < 0) {
      return Fail(kRoutine, r);
   }
   int os = ZELITARN_OS_UNKNOWN;
   if (buf[0] == '\0') {
      r = ZELITarn_HostGetOSType(ctx, host, &os);
      if (r < 0) {
         return Fail(kRoutine, r);
      }
      if (os != ZELITARN_OS_WIN32) {
         if (size < 2) {
            return Fail(kRoutine, TARN_E_BUFFER_TOO_SMALL);
         }
         strcpy(buf, "/");
      }
   }
   return TARN_S_OK;
}

Bool ZELITarn_GetPlacement(TarnCtx *ctx, int *x, int *y, int *width, int *height)
{
   const char *const keys[] = {"left", "right", "top", "bottom"};
   int32_t v[4];
   for (int i = 0; i < 4; i++) {
      if (ZELITarn_GetIntF(ctx, &v[i], "%s%s/", kPlacement, keys[i]) < 0) {
         return FALSE;
      }
   }
   int32_t left = v[0], right = v[1], top = v[2], bottom = v[3];
   if (left >= right || top >= bottom) {
      return FALSE;
   }
   *x = left;
   *y = top;
   *width = right - left;
   *height = bottom - top;
   return TRUE;
}
