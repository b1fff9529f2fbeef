/*
 * info/ below the host root: host name, system vendor, model and UUID,
 * operating system and kernel, memory, the physical NIC count (kept up to
 * date by a watch on koblaState/val/nic/) and one entry per CPU core.
 *
 * Missing sources only leave their values out; Tarn failures end the
 * population with their code.  /proc/cpuinfo is read once per population,
 * so the work grows with the number of cores, not with its square.
 */
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <vector>

#include "err/err.h"
#include "misc/panic.h"
#include "smbios/smbios.h"
#include "user/codeset.h"
#include "user/log.h"
#include "uuid/uuid.h"
#include "vmhostsvcs/vmhsHostInt.h"
#include "vmhostsvcs/vmhsInt.h"

#define MAX_CORES 256
#define SERVICE_PACK_SIZE 65

static int
HostUname(struct utsname *u)
{
   return uname(u);
}

static char *
HostCanonicalName(const char *node)
{
   struct addrinfo hints;
   struct addrinfo *res = NULL;
   memset(&hints, 0, sizeof hints);
   hints.ai_flags = AI_CANONNAME;
   hints.ai_family = AF_UNSPEC;
   if (getaddrinfo(node, NULL, &hints, &res) != 0) {
      return NULL;
   }
   char *name = NULL;
   if (res != NULL && res->ai_canonname != NULL && res->ai_canonname[0] != '\0') {
      name = strdup(res->ai_canonname);
   }
   freeaddrinfo(res);
   return name;
}

static const VmhsHostPlatform hostPlatform = {
   "/proc", HostUname, HostCanonicalName, Hostinfo_GetCpuid,
};
static const VmhsHostPlatform *platform = &hostPlatform;

const VmhsHostPlatform *
VmhsHost_SetPlatform(const VmhsHostPlatform *p)
{
   const VmhsHostPlatform *old = platform;
   platform = p != NULL ? p : &hostPlatform;
   return old;
}

FILE *
VmhsHostOpenProc(const char *name, std::string *path)
{
   *path = std::string(platform->procRoot) + "/" + name;
   return fopen(path->c_str(), "r");
}

/* At info/. */
static TarnRet
VmhsHostInfoPopulateHostname(TarnCtx *ctx)
{
   struct utsname u;
   if (platform->uname(&u) < 0) {
      Warning("VmhsHostInfoPopulateHostname failed: uname returned error '%s'\n",
              Err_ErrString());
      return TARN_S_OK;
   }
   if (u.nodename[0] == '\0') {
      Warning("VmhsHostInfoPopulateHostname failed: nodename is unset\n");
      return TARN_S_OK;
   }
   char *canon = platform->canonicalName(u.nodename);
   TarnRet ret = Tarn_Set(ctx, "hostname", canon != NULL ? canon : u.nodename);
   free(canon);
   if (ret < 0) {
      Warning("VmhsHostInfoPopulateHostname failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

/* At info/system/. */
static TarnRet
VmhsHostInfoPopulateSystem(TarnCtx *ctx)
{
   TarnRet ret = TARN_S_OK;
   SMBIOSSystemInfo *info = SMBIOS_GetSystemInfo();
   if (info == NULL) {
      Log("VmhsHostInfoPopulateSystem:  Could not get information from smbios to populate "
          "TARN.\n");
   } else {
      if ((ret = Tarn_Set(ctx, "vendor", info->vendor)) >= 0) {
         ret = Tarn_Set(ctx, "model", info->model);
      }
      SMBIOS_FreeSystemInfo(info);
   }
   if (ret < 0) {
      return ret;
   }
   char *uuid = UUID_GetHostUUID();
   if (uuid == NULL) {
      Log("VmhsHostInfoPopulateSystem: Could not get UUID of host.\n");
   } else {
      ret = Tarn_Set(ctx, "uuid", uuid);
      free(uuid);
   }
   return ret;
}

/* At info/os/. */
static TarnRet
VmhsHostInfoPopulateOS(TarnCtx *ctx)
{
   struct utsname u;
   TarnRet ret;
   if ((ret = Tarn_Set(ctx, "type", "linux")) >= 0 && (ret = Tarn_Set(ctx, "name", "Linux")) >= 0) {
      ret = platform->uname(&u) < 0 ? TARN_E_FAIL : Tarn_Set(ctx, "version/string", u.release);
   }
   if (ret >= 0) {
      int major = 0, minor = 0, build = 0;
      char servicePack[SERVICE_PACK_SIZE] = "";
      sscanf(u.release, "%d.%d.%d%64s", &major, &minor, &build, servicePack);
      if ((ret = Tarn_SetInt(ctx, "version/major", major)) >= 0 &&
          (ret = Tarn_SetInt(ctx, "version/minor", minor)) >= 0 &&
          (ret = Tarn_SetInt(ctx, "version/build", build)) >= 0) {
         ret = Tarn_Set(ctx, "servicePack", servicePack);
      }
   }
   if (ret < 0) {
      Warning("VmhsHostInfoPopulateOS failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

/* At info/memory/.  1 (nothing written) without a meminfo file. */
static TarnRet
VmhsHostInfoPopulateMemory(TarnCtx *ctx)
{
   std::string file;
   FILE *f = VmhsHostOpenProc("meminfo", &file);
   if (f == NULL) {
      Log("Could not open meminfo file %s\n", file.c_str());
      Warning("Could not open a memory info file.\n");
      return TARN_S_FALSE;
   }
   uint64_t totalMb = 0, freeMb = 0;
   char line[128];
   while (fgets(line, sizeof line, f) != NULL) {
      if (strncasecmp(line, "MemTotal:", 9) == 0) {
         totalMb = strtoull(line + 9, NULL, 10) >> 10;
      } else if (strncasecmp(line, "MemFree:", 8) == 0) {
         freeMb = strtoull(line + 8, NULL, 10) >> 10;
      }
   }
   fclose(f);
   TarnRet ret = Tarn_SetInt64(ctx, "sizeMb", (int64_t)totalMb);
   if (ret >= 0) {
      ret = Tarn_SetInt64(ctx, "sizeAvailMb", (int64_t)freeMb);
   }
   return ret;
}

/* At info/nic/: counts the host's NICs of type "physical". */
static TarnRet
VmhsHostInfoPopulateHardwareNic(TarnCtx *ctx)
{
   int32_t count = 0;
   TarnRet ret = VmhsHostForEachElement(ctx, "../../koblaState/val/nic/#/",
                                        [&](const char *elem) -> TarnRet {
      char type[TARN_PATH_SIZE];
      TarnRet r = Tarn_Get(ctx, (std::string(elem) + "type/").c_str(), type, sizeof type);
      if (r >= 0 && strcmp(type, "physical") == 0) {
         count++;
      }
      return r < 0 ? r : TARN_S_OK;
   });
   if (ret >= 0) {
      ret = Tarn_SetInt(ctx, "nicHardwareCount", count);
   }
   return ret;
}

TarnRet
VmhsHostInfo_CountNicsAt(TarnCtx *ctx, const char *rootPath)
{
   char saved[TARN_PATH_SIZE];
   std::string nic = std::string(rootPath) + "info/nic";
   TarnRet ret = Tarn_GetCurrentPath(ctx, saved);
   if (ret >= 0 && (ret = Tarn_SetCurrentPath(ctx, nic.c_str())) >= 0) {
      ret = VmhsHostInfoPopulateHardwareNic(ctx);
      Tarn_SetCurrentPath(ctx, saved);
   }
   return ret;
}

TarnRet
VmhsHostInfo_CountNics(VMHS *vmhs)
{
   return VmhsHostInfo_CountNicsAt(vmhs->ctx, vmhs->rootPath);
}

static void
VmhsHostInfoPopulateHardwareNicCB(VMHS *vmhs, TarnUpdate *)
{
   TarnRet ret = VmhsHostInfo_CountNics(vmhs);
   if (ret < 0) {
      Warning("VmhsHostInfoPopulateHardwareNicCB Failed: %s\n", Tarn_GetErrorText(ret));
   }
}

/* At info/nic/.  A later population replaces the watch, so one stays. */
static TarnRet
VmhsHostInfoWatchHardwareNic(TarnCtx *ctx)
{
   static const char nicList[] = "/host2/#/koblaState/val/nic/";
   void *fn = reinterpret_cast<void *>(VmhsHostInfoPopulateHardwareNicCB);
   Tarn_UnregisterCallback(ctx, nicList, fn);
   TarnRet ret = Tarn_RegisterCallback(ctx, nicList, TARN_CB_RECURSIVE | TARN_CB_UPDATES, fn);
   if (ret >= 0) {
      ret = VmhsHostInfoPopulateHardwareNic(ctx);
   }
   return ret < 0 ? ret : TARN_S_OK;
}

/* The "cpu MHz" values (rounded) and "model name" texts, in file order. */
static void
ReadCpuinfo(std::vector<int> *mhz, std::vector<std::string> *names)
{
   std::string file;
   FILE *f = VmhsHostOpenProc("cpuinfo", &file);
   if (f == NULL) {
      return;
   }
   char *line;
   while (StdIO_ReadNextLine(f, &line, 0, NULL) == StdIO_Success) {
      float v;
      const char *colon;
      if (sscanf(line, "cpu MHz : %f", &v) == 1) {
         /* A value no clock has (negative, not a number, past a billion) is left out. */
         if (v >= 0.0f && v < 1.0e9f) {
            mhz->push_back((int)(v + 0.5));
         }
      } else if (strstr(line, "model name") != NULL && (colon = strchr(line, ':')) != NULL) {
         const char *b = colon + 1;
         const char *e = b + strlen(b);
         while (*b == ' ' || *b == '\t') {
            b++;
         }
         while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) {
            e--;
         }
         names->emplace_back(b, (size_t)(e - b));
      }
      free(line);
   }
   fclose(f);
}

static const char *
VendorName(CpuidVendor v)
{
   switch (v) {
   case CPUID_VENDOR_INTEL: return "intel";
   case CPUID_VENDOR_AMD: return "amd";
   default: return "unknown";
   }
}

/* At info/.  Core i takes the i-th MHz value and model name, or the last one found. */
static TarnRet
PopulateCpus(TarnCtx *ctx, const HostinfoCpuIdInfo *info)
{
   if (info->numCores < 1 || info->numCores > MAX_CORES) {
      Warning("VmhsHostInfo_Populate: %u CPU cores reported, outside 1 to %d.\n",
              info->numCores, MAX_CORES);
   }
   TarnRet ret;
   if ((ret = Tarn_SetInt64(ctx, "cpuNum", info->numCores)) < 0 ||
       (ret = Tarn_SetInt64(ctx, "logCpuNum", info->numLogCPUs)) < 0 ||
       (ret = Tarn_SetInt64(ctx, "physCpuNum", info->numPhysCPUs)) < 0) {
      return ret;
   }
   std::vector<int> mhz;
   std::vector<std::string> names;
   ReadCpuinfo(&mhz, &names);

   /* One commit: readers never see the list emptied between two populations. */
   Bool own = Tarn_InTransaction(ctx) != TARN_S_OK;
   if (own && (ret = Tarn_BeginTransaction(ctx)) < 0) {
      return ret;
   }
   ret = Tarn_Unset(ctx, "cpu");
   if (ret == TARN_E_NOT_FOUND) {
      ret = TARN_S_OK;
   }
   for (uint32_t i = 0; i < info->numCores && ret >= 0; i++) {
      char entry[32];
      snprintf(entry, sizeof entry, "cpu/#%.8x", i);
      if ((ret = Tarn_SetCurrentPath(ctx, entry)) < 0) {
         break;
      }
      if ((ret = Tarn_SetInt64(ctx, "id", i)) >= 0 &&
          (ret = Tarn_SetInt(ctx, "mhz", mhz.empty() ? 0 : mhz[std::min<size_t>(i, mhz.size() - 1)])) >= 0 &&
          (names.empty() ||
           (ret = Tarn_Set(ctx, "desc", names[std::min<size_t>(i, names.size() - 1)].c_str())) >= 0) &&
          (ret = Tarn_SetInt(ctx, "family", info->family)) >= 0 &&
          (ret = Tarn_SetInt(ctx, "model", info->model)) >= 0 &&
          (ret = Tarn_SetInt(ctx, "stepping", info->stepping)) >= 0 &&
          (ret = Tarn_SetInt(ctx, "type", info->type)) >= 0 &&
          (ret = Tarn_SetInt64(ctx, "features", info->features)) >= 0 &&
          (ret = Tarn_SetInt64(ctx, "extfeatures", info->extfeatures)) >= 0) {
         ret = Tarn_Set(ctx, "vendor", VendorName(info->vendor));
      }
      TarnRet back = Tarn_SetCurrentPath(ctx, "../..");
      ret = ret < 0 ? ret : back;
   }
   if (own) {
      TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
      ret = ret < 0 ? ret : end;
   }
   return ret;
}

/* The CPUs, at info/. */
static TarnRet
VmhsHostInfoPopulateCpus(TarnCtx *ctx)
{
   HostinfoCpuIdInfo info;
   memset(&info, 0, sizeof info);
   if (!platform->getCpuid(&info)) {
      Warning("Failed to get information about CPUs.\n");
      return TARN_S_OK;
   }
   return PopulateCpus(ctx, &info);
}

/* Steps of the population, each at its directory below the host root. */
struct HostInfoStep {
   const char *dir;
   TarnRet (*fn)(TarnCtx *ctx);
};

static TarnRet
VmhsHostInfoRun(TarnCtx *ctx, const HostInfoStep *steps, size_t n)
{
   ASSERT(Tarn_CheckPath(ctx, "", "/host2/#/"));
   char saved[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetCurrentPath(ctx, saved);
   for (size_t i = 0; i < n && ret >= 0; i++) {
      if ((ret = Tarn_SetCurrentPath(ctx, saved)) >= 0 &&
          (ret = Tarn_SetCurrentPath(ctx, steps[i].dir)) >= 0) {
         ret = steps[i].fn(ctx);
      }
   }
   Tarn_SetCurrentPath(ctx, saved);
   return ret;
}

static const HostInfoStep identitySteps[] = {
   { "info", VmhsHostInfoPopulateHostname },
   { "info/os", VmhsHostInfoPopulateOS },
   { "info/nic", VmhsHostInfoWatchHardwareNic },
};

static const HostInfoStep hardwareSteps[] = {
   { "info/system", VmhsHostInfoPopulateSystem },
   { "info/memory", VmhsHostInfoPopulateMemory },
   { "info", VmhsHostInfoPopulateCpus },
};

TarnRet
VmhsHostInfo_PopulateIdentity(TarnCtx *ctx)
{
   return VmhsHostInfoRun(ctx, identitySteps, ARRAYSIZE(identitySteps));
}

TarnRet
VmhsHostInfo_PopulateHardware(TarnCtx *ctx)
{
   return VmhsHostInfoRun(ctx, hardwareSteps, ARRAYSIZE(hardwareSteps));
}

TarnRet
VmhsHostInfo_Populate(TarnCtx *ctx)
{
   TarnRet ret = VmhsHostInfo_PopulateIdentity(ctx);
   return ret < 0 ? ret : VmhsHostInfo_PopulateHardware(ctx);
}
