/*
 * The host's identity and root, and the setup/ values below it: the VM
 * process programs, the library directory, the security-policy file,
 * SELinux use, the product description and the help topics.  The same host
 * configuration tunes the disk library and names the tips of the day.
 *
 * Configuration reads never fail (defaults apply); the first failing Tarn
 * write ends the population with its code.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dict/dictionary.h"
#include "dict/preference.h"
#include "disklib/diskLib.h"
#include "misc/url.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/log.h"
#include "user/msg.h"
#include "uuid/uuid.h"
#include "vmhostsvcs/vmhsInt.h"

#define VMHS_DEFAULT_LIBDIR "/usr/lib/qarsen-console"
#define VMHS_RYX_ENV        "QARSEN_RYX_FULLPATH"

namespace {

/* Frees with free() on scope exit. */
struct CStr {
   char *s;
   explicit CStr(char *p = NULL) : s(p) {}
   ~CStr() { free(s); }
   CStr(const CStr &) = delete;
   CStr &operator=(const CStr &) = delete;
};

struct HelpTopic {
   int id;
   const char *name;
};

/* Topic 0 is the installed help, which has no web address. */
const HelpTopic helpTopics[] = {
   { 1, "index" },           { 2, "support" },          { 3, "register" },
   { 4, "update" },          { 5, "license" },          { 6, "releaseNotes" },
   { 7, "knowledgeBase" },   { 8, "supportRequest" },   { 9, "gettingStarted" },
   { 10, "newVM" },          { 11, "guestOS" },         { 12, "tools" },
   { 14, "networking" },     { 78, "hostOnly" },        { 17, "nat" },
   { 18, "bridged" },        { 19, "disks" },           { 21, "snapshots" },
   { 25, "removableDevices" }, { 26, "usb" },           { 175, "sound" },
   { 28, "remoteConsole" },  { 33, "permissions" },     { 34, "security" },
   { 35, "encryption" },     { 80, "teams" },           { 81, "lanSegments" },
   { 176, "cloning" },       { 177, "templates" },      { 154, "performance" },
   { 43, "troubleshooting" }, { 2, "contactSupport" },  { 46, "faq" },
   { 0, "localHelp" },       { 163, "hostSettings" },   { 173, "preferences" },
   { 165, "memory" },        { 164, "processors" },     { 174, "display" },
   { 166, "keyboard" },      { 97, "serialPorts" },     { 98, "parallelPorts" },
   { 99, "floppy" },         { 100, "cdrom" },          { 151, "projects" },
   { 152, "hotFixes" },      { 153, "deployment" },
};
static_assert(sizeof helpTopics / sizeof helpTopics[0] == 47, "help topic table");

}  // namespace


static TarnRet
SetupSetStr(TarnCtx *ctx, const char *path, const char *value)
{
   return Tarn_Set(ctx, path, value != NULL ? value : "");
}


/* A localized text of Msg_Format as a string. */
static std::string
SetupText(char *formatted)
{
   std::string s = formatted != NULL ? formatted : "";
   free(formatted);
   return s;
}


/* The release and debug VM process programs; the context is at the host root. */
static TarnRet
VmhsHostSetupPopulateRyxFilePath(VMHS *vmhs, TarnCtx *ctx, Dictionary *dict)
{
   CStr libdir(Dict_GetString(dict, VMHS_DEFAULT_LIBDIR, "%s", "libdir"));
   CStr configured(Dict_GetString(dict, NULL, "%s", "ryx.fullpath"));
   CStr debug(Dict_GetString(dict, NULL, "%s", "ryx.debug.fullpath"));
   const char *env = getenv(VMHS_RYX_ENV);
   if (env != NULL) {
      Log("Using %s=%s\n", VMHS_RYX_ENV, env);
   }
   const char *release = env != NULL ? env : configured.s;
   if (libdir.s == NULL && (release == NULL || debug.s == NULL)) {
      Log("VmhsHostSetupPopulateRyxFilePath: NULL libdir\n");
      return TARN_S_OK;
   }
   std::string releasePath =
      release != NULL ? std::string(release) : std::string(libdir.s) + "/bin/qarsen-ryx";
   std::string debugPath =
      debug.s != NULL ? std::string(debug.s) : std::string(libdir.s) + "/bin-debug/qarsen-ryx";
   TarnRet ret = Tarn_Set(ctx, "setup/ryxFilePath/release", releasePath.c_str());
   if (ret >= 0) {
      ret = Tarn_Set(ctx, "setup/ryxFilePath/debug", debugPath.c_str());
   }
   if (ret >= 0) {
      vmhs->ryxPrograms[0] = { releasePath, env != NULL      ? VMHS_RYX_ENV
                                            : release != NULL ? "ryx.fullpath"
                                                              : "libdir" };
      vmhs->ryxPrograms[1] = { debugPath, debug.s != NULL ? "ryx.debug.fullpath" : "libdir" };
   }
   return ret;
}


std::string
VmhsHostSetup_RyxOrigin(VMHS *vmhs, Bool debug, const char *program)
{
   const auto &p = vmhs->ryxPrograms[debug ? 1 : 0];
   if (program == NULL || p.path != program) {
      return "";
   }
   if (p.namedBy == VMHS_RYX_ENV) {
      return SetupText(Msg_Format("@&!*@*@(msg.vmhs.ryxFromEnv)the environment variable %s",
                                  VMHS_RYX_ENV));
   }
   // Without per-user files the population read none.
   CStr file((vmhs->flags & VMHS_FLAG_DAEMON) != 0
                ? NULL : TarnVmCfg_GetSettingFile(vmhs->keyLocator, p.namedBy.c_str()));
   const char *tail = debug ? "/bin-debug/qarsen-ryx" : "/bin/qarsen-ryx";
   if (p.namedBy != "libdir") {
      return SetupText(Msg_Format("@&!*@*@(msg.vmhs.ryxFromSetting)the setting \"%s\" of %s",
                                  p.namedBy.c_str(), file.s != NULL ? file.s : "the configuration"));
   }
   if (file.s != NULL) {
      return SetupText(Msg_Format("@&!*@*@(msg.vmhs.ryxFromLibdir)the setting \"libdir\" of %s "
                                  "followed by %s", file.s, tail));
   }
   CStr site(TarnVmCfg_GetFilePath(TARNVMCFG_FILE_SETTINGS));
   return SetupText(Msg_Format("@&!*@*@(msg.vmhs.ryxFromDefault)the library directory %s followed "
                               "by %s, as no configuration file has the setting \"libdir\" (the "
                               "site configuration is %s)",
                               VMHS_DEFAULT_LIBDIR, tail, site.s != NULL ? site.s : ""));
}


static TarnRet
VmhsHostSetupPopulateProduct(TarnCtx *ctx)
{
   TarnRet ret;
   if ((ret = Tarn_Set(ctx, "setup/product/type", "ktv-server")) >= 0 &&
       (ret = Tarn_Set(ctx, "setup/product/name", "Qarsen Host Console")) >= 0 &&
       (ret = Tarn_Set(ctx, "setup/product/versionString", "e.x.p build-22088")) >= 0 &&
       (ret = Tarn_Set(ctx, "setup/product/versionDotted", "e.x.p")) >= 0 &&
       (ret = Tarn_SetInt(ctx, "setup/product/buildNum", 22088)) >= 0) {
      ret = Tarn_SetInt(ctx, "setup/product/uiVersion", 6);
   }
   return ret;
}


static TarnRet
VmhsHostSetupPopulateHelpUrls(TarnCtx *ctx)
{
   TarnRet ret = TARN_S_OK;
   for (const HelpTopic &t : helpTopics) {
      char idx[TARN_PATH_SIZE];
      if ((ret = Tarn_NewArrayIndex(ctx, "setup/help/url/#", idx)) < 0) {
         break;
      }
      std::string elem = idx;
      if (elem.back() != '/') {
         elem += '/';
      }
      CStr address(URL_Get(t.id, FALSE));
      if ((ret = Tarn_Set(ctx, (elem + "name").c_str(), t.name)) < 0 ||
          (ret = Tarn_SetInt(ctx, (elem + "id").c_str(), t.id)) < 0 ||
          (ret = SetupSetStr(ctx, (elem + "address").c_str(), address.s)) < 0) {
         break;
      }
   }
   return ret;
}


/* Dictionary accessors for the disk library: keys are taken literally. */
static int
SetupDictInt(void *dict, int def, const char *key)
{
   return Dict_GetLong(static_cast<Dictionary *>(dict), def, "%s", key);
}

static Bool
SetupDictBool(void *dict, Bool def, const char *key)
{
   return Dict_GetBool(static_cast<Dictionary *>(dict), def, "%s", key);
}

static char *
SetupDictString(void *dict, const char *def, const char *key)
{
   Dictionary *d = static_cast<Dictionary *>(dict);
   if (!Dictionary_IsDefined(d, key)) {
      return const_cast<char *>(def);
   }
   return Dict_GetString(d, def, "%s", key);
}


/* Replaces *field by the key's value; the compiled-in default is never freed. */
static void
SetupAioMgrName(Dictionary *dict, char **field, char *builtIn, const char *key)
{
   char *value = SetupDictString(dict, builtIn, key);
   if (*field != builtIn && *field != value) {
      free(*field);
   }
   *field = value;
}


static void
VmhsHostSetupDiskLibOptions(Dictionary *dict)
{
   const DiskLibOptionsReader reader = { SetupDictInt, SetupDictBool, SetupDictString, dict };
   DiskLib_LoadOptions(&reader);
   SetupAioMgrName(dict, &diskLibMiscOptions.defaultSimpleAioMgr,
                   defaultDiskLibMiscOptions.defaultSimpleAioMgr,
                   "diskLib.vmhsDefaultSimpleAioMgr");
   SetupAioMgrName(dict, &diskLibMiscOptions.defaultUnbufAioMgr,
                   defaultDiskLibMiscOptions.defaultUnbufAioMgr,
                   "diskLib.vmhsDefaultUnbufAioMgr");
}


static void
VmhsHostSetupLoadTips(const char *locale)
{
   CStr path(LocalConfig_GetPathName(NULL, "tips.fileName"));
   if (path.s == NULL) {
      path.s = Msg_GetMessageFilePath(locale, "tip_list", "rodo");
   }
   Msg_LoadMessageDictionary(locale, path.s);
}


/* Everything after the identity; the context is at the host root. */
static TarnRet
VmhsHostSetupPopulateValues(VMHS *vmhs, TarnCtx *ctx, Dictionary *dict)
{
   TarnRet ret = VmhsHostSetupPopulateRyxFilePath(vmhs, ctx, dict);
   if (ret < 0) {
      return ret;
   }
   CStr libdir(Dict_GetString(dict, VMHS_DEFAULT_LIBDIR, "%s", "libdir"));
   CStr secpolicy(Dict_GetString(dict, NULL, "%s", "secpolicy.fileName"));
   if ((ret = SetupSetStr(ctx, "setup/libdirPath", libdir.s)) < 0 ||
       (ret = SetupSetStr(ctx, "setup/secpolicyPath", secpolicy.s)) < 0) {
      return ret;
   }
   if (Dict_GetBool(dict, FALSE, "%s", "useSELinux") || (vmhs->flags & VMHS_FLAG_SELINUX)) {
      if ((ret = Tarn_SetBool(ctx, "setup/useSELinux", TRUE)) < 0) {
         return ret;
      }
      vmhs->flags |= VMHS_FLAG_SELINUX;
   }
   if ((vmhs->flags & VMHS_FLAG_DAEMON) == 0) {
      if ((ret = VmhsHostSetupPopulateProduct(ctx)) < 0 ||
          (ret = VmhsHostSetupPopulateHelpUrls(ctx)) < 0) {
         return ret;
      }
   }
   VmhsHostSetupDiskLibOptions(dict);
   VmhsHostSetupLoadTips("en");
   return TARN_S_OK;
}


/* Takes over id: the instance's host id and root become id and its path. */
static TarnRet
VmhsHostSetupSetIdentity(VMHS *vmhs, char *id)
{
   char root[TARN_PATH_SIZE];
   TarnRet ret = TarnVmCfg_GetHostPath(id, root);
   char *rootCopy = ret >= 0 ? strdup(root) : NULL;
   if (ret >= 0 && rootCopy == NULL) {
      ret = TARN_E_NO_MEMORY;
   }
   if (ret < 0) {
      free(id);
      return ret;
   }
   free(vmhs->hostId);
   free(vmhs->rootPath);
   vmhs->hostId = id;
   vmhs->rootPath = rootCopy;
   return TARN_S_OK;
}


TarnRet
VmhsHostSetup_Populate(VMHS *vmhs)
{
   TarnCtx *ctx = NULL;
   TarnRet ret = Tarn_CloneCtx(vmhs->ctx, 0, &ctx);
   if (ret < 0) {
      Warning("VmhsHostSetup_Populate: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   Dictionary *dict = NULL;
   if (vmhs->flags & VMHS_FLAG_DAEMON) {
      dict = Dictionary_Create();
      ret = dict != NULL ? TARN_S_OK : TARN_E_NO_MEMORY;
   } else {
      char *errMsg = NULL;
      ret = TarnVmCfg_GetDictionary(vmhs->keyLocator, &dict, &errMsg);
      if (ret < 0 && errMsg != NULL) {
         VMHSSetLastError(vmhs, "%s", errMsg);
      }
      free(errMsg);
   }

   if (ret >= 0) {
      char *id = Dict_GetString(dict, NULL, "%s", "hostId");
      if (id == NULL) {
         id = UUID_GetHostUUID();
      }
      ret = id != NULL ? VmhsHostSetupSetIdentity(vmhs, id) : TARN_E_NO_MEMORY;
   }
   if (ret >= 0 && (ret = Tarn_SetCurrentPath(ctx, vmhs->rootPath)) >= 0 &&
       (ret = Tarn_Set(ctx, "uuid", vmhs->hostId)) >= 0) {
      ret = VmhsHostSetupPopulateValues(vmhs, ctx, dict);
   }
   if (ret < 0) {
      Warning("VmhsHostSetup_Populate: %s\n", Tarn_GetErrorText(ret));
   }
   Dictionary_Free(dict);
   Tarn_FreeCtx(ctx);
   return ret;
}
