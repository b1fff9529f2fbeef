/*
 * cfgLimits/ below the host root: the guest-OS catalogue, once flat
 * (cfgLimits/guest, the newest table) and once per configuration version
 * (cfgLimits/gosinfos/#8, #7), with each guest's memory sizes chosen by the
 * host's memory, plus the memory and device limits.
 *
 * The version-8 table is the one written out below; version 7 is derived
 * from it by its list of guests and the few values that differ, so a fix
 * to a shared row reaches both.  Memory tiers are written as
 * "threshold:min/default" in MB, "!" marking a warning.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "misc/panic.h"
#include "string/str.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"

#define Y TRUE
#define N FALSE

namespace {

struct GuestRow {
   const char *family;
   const char *key;
   const char *name;
   Bool supported, scsiDisk, lsiAdapter, usb, audio, is64Bit;
   int diskMb, colorDepth, maxVcpus;
};

/* Version 8, families in order, guests in order within each. */
const GuestRow guestRows[] = {
   { "windows", "win31", "Windows 3.1", Y, N, N, N, Y, N, 8192, 8, 1 },
   { "windows", "win95", "Windows 95", Y, N, N, N, Y, N, 8192, 8, 1 },
   { "windows", "win98", "Windows 98", Y, N, N, Y, Y, N, 8192, 8, 1 },
   { "windows", "winMe", "Windows Me", Y, N, N, Y, Y, N, 8192, 8, 1 },
   { "windows", "winNT", "Windows NT", Y, Y, N, N, Y, N, 8192, 8, 1 },
   { "windows", "win2000Pro", "Windows 2000 Professional", Y, Y, N, Y, Y, N, 8192, 8, 1 },
   { "windows", "win2000Serv", "Windows 2000 Server", Y, Y, N, Y, Y, N, 8192, 8, 2 },
   { "windows", "win2000AdvServ", "Windows 2000 Advanced Server", Y, Y, N, Y, Y, N, 8192, 8, 2 },
   { "windows", "winXPHome", "Windows XP Home Edition", Y, N, N, Y, Y, N, 8192, 8, 1 },
   { "windows", "winXPPro", "Windows XP Professional", Y, N, N, Y, Y, N, 8192, 8, 1 },
   { "windows", "winXPPro-64", "Windows XP Professional x64 Edition", Y, Y, Y, Y, N, Y, 8192, 8, 1 },
   { "windows", "winNetWeb", "Windows Server 2003 Web Edition", Y, Y, Y, Y, Y, N, 8192, 8, 2 },
   { "windows", "winNetStandard", "Windows Server 2003 Standard Edition", Y, Y, Y, Y, Y, N, 8192, 8, 2 },
   { "windows", "winNetEnterprise", "Windows Server 2003 Enterprise Edition", Y, Y, Y, Y, Y, N, 8192, 8, 2 },
   { "windows", "winNetBusiness", "Windows Server 2003 Small Business", Y, Y, Y, Y, Y, N, 8192, 8, 2 },
   { "windows", "winNetStandard-64", "Windows Server 2003 Standard x64 Edition", Y, Y, Y, Y, N, Y, 8192, 8, 2 },
   { "windows", "winNetEnterprise-64", "Windows Server 2003 Enterprise x64 Edition", Y, Y, Y, Y, N, Y, 8192, 8, 2 },
   { "windows", "longhorn", "Windows Vista (experimental)", Y, Y, Y, Y, Y, N, 16384, 8, 1 },
   { "windows", "longhorn-64", "Windows Vista x64 Edition (experimental)", Y, Y, Y, Y, N, Y, 24576, 8, 1 },
   { "linux", "redhat", "Red Hat Linux", Y, Y, N, Y, Y, N, 8192, 16, 2 },
   { "linux", "rhel2", "Red Hat Enterprise Linux 2", Y, Y, N, Y, Y, N, 8192, 16, 2 },
   { "linux", "rhel3", "Red Hat Enterprise Linux 3", Y, Y, Y, Y, Y, N, 8192, 16, 2 },
   { "linux", "rhel3-64", "Red Hat Enterprise Linux 3 64-bit", Y, Y, Y, Y, Y, Y, 8192, 16, 2 },
   { "linux", "rhel4", "Red Hat Enterprise Linux 4", Y, Y, Y, Y, Y, N, 8192, 16, 2 },
   { "linux", "rhel4-64", "Red Hat Enterprise Linux 4 64-bit", Y, Y, Y, Y, Y, Y, 8192, 16, 2 },
   { "linux", "suse", "SUSE Linux", Y, Y, Y, Y, Y, N, 8192, 16, 2 },
   { "linux", "suse-64", "SUSE Linux 64-bit", Y, Y, Y, Y, Y, Y, 8192, 16, 2 },
   { "linux", "sles", "SUSE Linux Enterprise Server", Y, Y, Y, Y, Y, N, 8192, 16, 2 },
   { "linux", "sles-64", "SUSE Linux Enterprise Server 64-bit", Y, Y, Y, Y, Y, Y, 8192, 16, 2 },
   { "linux", "nld9", "Novell Linux Desktop 9", Y, N, N, Y, Y, N, 8192, 16, 2 },
   { "linux", "sjds", "Sun Java Desktop System", Y, Y, Y, Y, Y, N, 8192, 16, 2 },
   { "linux", "mandrake", "Mandrake Linux", Y, Y, N, Y, Y, N, 8192, 16, 2 },
   { "linux", "turbolinux", "Turbolinux", Y, Y, N, Y, Y, N, 8192, 16, 2 },
   { "linux", "ubuntu", "Ubuntu", Y, Y, Y, Y, Y, N, 8192, 16, 2 },
   { "linux", "ubuntu-64", "Ubuntu 64-bit (experimental)", Y, Y, Y, Y, Y, Y, 8192, 16, 2 },
   { "linux", "other24xlinux", "Other Linux 2.4.x kernel", Y, Y, N, Y, Y, N, 8192, 16, 2 },
   { "linux", "other24xlinux-64", "Other Linux 2.4.x kernel 64-bit", Y, Y, Y, Y, Y, Y, 8192, 16, 2 },
   { "linux", "other26xlinux", "Other Linux 2.6.x kernel", Y, Y, Y, Y, Y, N, 8192, 16, 2 },
   { "linux", "other26xlinux-64", "Other Linux 2.6.x kernel 64-bit", Y, Y, Y, Y, Y, Y, 8192, 16, 2 },
   { "linux", "otherlinux", "Other Linux", Y, Y, N, Y, Y, N, 8192, 16, 2 },
   { "linux", "otherlinux-64", "Other Linux 64-bit", Y, Y, Y, Y, Y, Y, 8192, 16, 2 },
   { "linux", "linux", "Other Linux", N, Y, N, Y, Y, N, 8192, 16, 2 },
   { "netware", "netware4", "NetWare 4", Y, N, N, N, N, N, 8192, 8, 1 },
   { "netware", "netware5", "NetWare 5", Y, N, Y, N, N, N, 8192, 8, 1 },
   { "netware", "netware6", "NetWare 6", Y, Y, Y, N, N, N, 8192, 8, 1 },
   { "solaris", "solaris6", "Solaris 6", N, N, N, N, Y, N, 8192, 16, 1 },
   { "solaris", "solaris7", "Solaris 7", N, N, N, N, Y, N, 8192, 16, 1 },
   { "solaris", "solaris8", "Solaris 8", N, N, N, N, Y, N, 8192, 16, 1 },
   { "solaris", "solaris9", "Solaris 9 (experimental)", Y, N, Y, N, Y, N, 8192, 16, 1 },
   { "solaris", "solaris10", "Solaris 10 (experimental)", Y, N, Y, N, Y, N, 8192, 16, 1 },
   { "solaris", "solaris10-64", "Solaris 10 64-bit (experimental)", Y, Y, Y, N, Y, Y, 8192, 16, 1 },
   { "other", "dos", "MS-DOS", Y, N, N, N, Y, N, 8192, 8, 1 },
   { "other", "freeBSD", "FreeBSD", Y, N, Y, Y, Y, N, 8192, 16, 1 },
   { "other", "freeBSD-64", "FreeBSD 64-bit", Y, Y, Y, Y, Y, Y, 8192, 16, 1 },
   { "other", "darwin", "Darwin (unsupported)", N, N, N, Y, Y, N, 8192, 16, 2 },
   { "other", "other", "Other", Y, N, N, N, Y, N, 8192, 16, 1 },
   { "other", "other-64", "Other 64-bit", Y, N, Y, N, Y, Y, 8192, 16, 1 },
   { "other", "os2", "OS2", N, N, N, N, Y, N, 8192, 16, 1 },
};

#undef Y
#undef N

struct TierRow {
   const char *guests;   /* space-separated keys as the table spells them */
   const char *tiers;
};

const char linuxTiers[] = "32:16/16!, 64:32/32!, 96:32/32!, 128:32/64, 192:32/96, 256:32/128, "
                          "384:32/160, 512:32/192, 768:32/256";
const char serverTiers[] = "64:32/32!, 96:64/64!, 128:64/64!, 192:128/128, 256:128/176, "
                           "384:128/256, 512:128/256, 768:128/384";
const char netware4Tiers[] = "64:256/256!, 96:256/256!, 128:256/256!, 192:256/256!, "
                             "256:256/256, 384:256/256, 512:256/256, 768:256/256";

const TierRow tierRows[] = {
   { "win31 dos", "32:16/16, 64:16/16, 96:16/16, 128:16/16, 192:16/16, 256:16/16, 384:16/16, "
                  "512:16/16, 768:16/16" },
   { "win95", "32:16/16, 64:32/32, 96:64/64, 128:64/64, 192:64/64, 256:64/64, 384:64/64, "
              "512:64/64, 768:64/64" },
   { "win98 winMe", "64:32/32, 96:64/64, 128:64/64, 192:64/96, 256:64/96, 384:64/128, "
                    "512:64/192, 768:64/256" },
   { "winNT win2000Pro", "64:32/32!, 96:64/64, 128:64/64, 192:64/128, 256:64/128, 384:64/176, "
                         "512:64/192, 768:64/256" },
   { "win2000Serv win2000AdvServ winNetWeb winNetStandard winNetStandard-64 winNetEnterprise "
     "winNetEnterprise-64 winNetBusiness", serverTiers },
   { "winXPHome winXPPro winXPPro-64", "64:32/32!, 96:64/64, 128:64/64, 192:128/128, "
                                       "256:128/160, 384:128/192, 512:128/224, 768:128/256" },
   { "longhorn longhorn-64", "64:32/32!, 96:64/64!, 128:64/64!, 192:128/128!, 256:128/176!, "
                             "384:256/256!, 512:256/256!, 768:512/512, 1024:512/512" },
   { "redhat rhel2 rhel3 rhel3-64 rhel4 rhel4-64 suse suse-64 sles sles-64 nld9 mandrake "
     "turbolinux ubuntu ubuntu-64 other24xlinux other24xlinux-64 other26xlinux "
     "other26xlinux-64 otherlinux otherlinux-64 linux", linuxTiers },
   { "sjds", "32:16/16!, 64:32/32!, 96:32/32!, 128:32/64!, 192:32/96!, 256:32/128, 384:32/160, "
             "512:32/192, 768:32/256" },
   { "netware4", netware4Tiers },
   { "netware5 darwin", "64:512/512!, 96:512/512!, 128:512/512!, 192:512/512!, 512:512/512, "
                        "384:512/512, 512:512/512, 768:512/512" },
   { "netware6", "64:512/512!, 96:512/512!, 128:512/512!, 192:512/512!, 256:512/512!, "
                 "384:512/512!, 512:512/512, 768:512/512" },
   { "solaris6 solaris7 solaris8 other other-64", "64:32/32, 96:32/32, 128:32/64, 192:32/96, "
                                                  "256:32/128, 384:32/160, 512:32/192, "
                                                  "768:32/256" },
   { "solaris9", "64:32/32, 96:64/64, 128:96/96, 192:96/128, 256:96/128, 384:96/128, "
                 "512:96/128, 768:96/128" },
   { "solaris10 solaris10-64", "64:32/32!, 96:64/64!, 128:96/96!, 192:96/128!, 256:96/128!, "
                               "384:96/160!, 512:96/256, 768:96/256" },
   { "freeBSD freeBSD-64 os2", "64:32/32!, 96:32/32!, 128:32/64, 192:32/96, 256:32/128, "
                               "384:32/160, 512:32/192, 768:32/256" },
};

/* Version 7: its guests, and the tier lists that differ from version 8. */
const char v7Guests[] =
   "win31 win95 win98 winMe winNT win2000Pro win2000Serv win2000AdvServ winXPHome winXPPro "
   "winNetWeb winNetStandard winNetEnterprise winNetBusiness longhorn "
   "redhat rhel2 rhel3 suse sles mandrake turbolinux other24xlinux other26xlinux otherlinux "
   "linux netware4 netware5 netware6 solaris6 solaris7 solaris8 solaris9 solaris10 "
   "dos freeBSD other os2";
const char v7NoLsiAdapter[] = "suse sles other26xlinux solaris9 solaris10 freeBSD";
const char v7Audio[] = "netware4 netware5 netware6";
const TierRow v7TierRows[] = {
   { "longhorn", serverTiers },
   { "netware5", netware4Tiers },
   { "solaris9", "64:32/32, 96:64/64, 128:96/96, 192:96/128, 256:96/128, 384:96/160, "
                 "512:96/256, 768:96/384" },
   { "solaris10", "64:32/32!, 96:64/64!, 128:96/96!, 192:96/128!, 256:96/128!, 384:96/160!, "
                  "512:96/256, 768:96/384" },
};

struct FamilyRow {
   const char *key;
   const char *name;
   const char *defaultGuest;
};

const FamilyRow familyRows[] = {
   { "windows", "Microsoft Windows", "win2000Pro" },
   { "linux", "Linux", "redhat" },
   { "netware", "Novell NetWare", "netware5" },
   { "solaris", "Sun Solaris", "solaris9" },
   { "other", "Other", "dos" },
};

}  // namespace


struct VMHSGosMemTier {
   int hostMb;       /* applies on hosts of at least this much memory */
   int minMb;
   int defaultMb;
   Bool warning;
};

struct VMHSGosGuest {
   GuestRow row;
   std::vector<VMHSGosMemTier> tiers;
};

struct VMHSGosFamily {
   const FamilyRow *row;
   std::vector<VMHSGosGuest> guests;
};

struct VMHSGosInfo {
   int cfgVersion;
   const char *defaultFamily;
   std::vector<VMHSGosFamily> families;
};


/* TRUE when key is one of the space-separated words of list. */
static Bool
InList(const char *list, const char *key)
{
   size_t len = strlen(key);
   for (const char *p = list; *p != '\0';) {
      size_t n = strcspn(p, " ");
      if (n == len && strncmp(p, key, len) == 0) {
         return TRUE;
      }
      p += n;
      p += strspn(p, " ");
   }
   return FALSE;
}


static std::vector<VMHSGosMemTier>
ParseTiers(const char *text)
{
   std::vector<VMHSGosMemTier> tiers;
   for (const char *p = text; *p != '\0';) {
      VMHSGosMemTier t = { 0, 0, 0, FALSE };
      int used = 0;
      if (sscanf(p, " %d:%d/%d%n", &t.hostMb, &t.minMb, &t.defaultMb, &used) != 3) {
         NOT_REACHED();   /* the built-in lists are well formed */
      }
      p += used;
      if (*p == '!') {
         t.warning = TRUE;
         p++;
      }
      tiers.push_back(t);
      p += strspn(p, ", ");
   }
   return tiers;
}


static const char *
TiersOf(const TierRow *rows, size_t count, const char *key)
{
   for (size_t i = 0; i < count; i++) {
      if (InList(rows[i].guests, key)) {
         return rows[i].tiers;
      }
   }
   return NULL;
}


static VMHSGosInfo
BuildVersion8(void)
{
   VMHSGosInfo info = { 8, "windows", {} };
   for (const FamilyRow &f : familyRows) {
      VMHSGosFamily fam = { &f, {} };
      for (const GuestRow &g : guestRows) {
         if (strcmp(g.family, f.key) == 0) {
            const char *tiers = TiersOf(tierRows, ARRAYSIZE(tierRows), g.key);
            fam.guests.push_back({ g, tiers != NULL ? ParseTiers(tiers)
                                                    : std::vector<VMHSGosMemTier>() });
         }
      }
      info.families.push_back(std::move(fam));
   }
   return info;
}


static VMHSGosInfo
BuildVersion7(const VMHSGosInfo &v8)
{
   VMHSGosInfo info = { 7, "windows", {} };
   for (const VMHSGosFamily &f8 : v8.families) {
      VMHSGosFamily fam = { f8.row, {} };
      for (const VMHSGosGuest &g8 : f8.guests) {
         if (!InList(v7Guests, g8.row.key)) {
            continue;
         }
         VMHSGosGuest g = g8;
         g.row.diskMb /= 2;
         if (strcmp(g.row.key, "winNetBusiness") == 0) {
            g.row.name = "Windows Small Business Server 2003";
         }
         if (InList(v7NoLsiAdapter, g.row.key)) {
            g.row.lsiAdapter = FALSE;
         }
         if (InList(v7Audio, g.row.key)) {
            g.row.audio = TRUE;
         }
         const char *tiers = TiersOf(v7TierRows, ARRAYSIZE(v7TierRows), g.row.key);
         if (tiers != NULL) {
            g.tiers = ParseTiers(tiers);
         }
         fam.guests.push_back(std::move(g));
      }
      info.families.push_back(std::move(fam));
   }
   return info;
}


/* The tables, newest first; built once. */
static const std::vector<VMHSGosInfo> &
GosInfos(void)
{
   static const std::vector<VMHSGosInfo> infos = [] {
      std::vector<VMHSGosInfo> v;
      v.push_back(BuildVersion8());
      v.push_back(BuildVersion7(v[0]));
      return v;
   }();
   return infos;
}


static std::string
Lower(const char *s)
{
   std::string out(s);
   Str_ToLower(&out[0]);
   return out;
}


/*
 * The descriptive values of a guest below prefix; their failures are
 * ignored (a missing value only hides a choice), unlike the memory values.
 */
static void
WriteGuestValues(TarnCtx *ctx, const std::string &p, const char *family,
                 const VMHSGosGuest &guest, const VMHSGosInfo *gosInfo)
{
   const GuestRow &g = guest.row;
   (void)Tarn_Set(ctx, (p + "key").c_str(), Lower(g.key).c_str());
   (void)Tarn_Set(ctx, (p + "family").c_str(), Lower(family).c_str());
   if (gosInfo != NULL && gosInfo->cfgVersion <= 7) {
      (void)Tarn_Set(ctx, (p + "rawKey").c_str(), g.key);
   }
   (void)Tarn_Set(ctx, (p + "name").c_str(), g.name);
   (void)Tarn_SetBool(ctx, (p + "supported").c_str(), g.supported);
   (void)Tarn_SetBool(ctx, (p + "defaultScsiDisk").c_str(), g.scsiDisk);
   (void)Tarn_SetBool(ctx, (p + "defaultLsiAdapter").c_str(), g.lsiAdapter);
   (void)Tarn_SetBool(ctx, (p + "defaultUsb").c_str(), g.usb);
   if (gosInfo != NULL) {
      (void)Tarn_SetBool(ctx, (p + "defaultAudio").c_str(), g.audio);
      (void)Tarn_SetBool(ctx, (p + "is64Bit").c_str(), g.is64Bit);
   }
   (void)Tarn_SetInt64(ctx, (p + "defaultDiskSize").c_str(), (int64_t)g.diskMb * 1048576);
   (void)Tarn_SetInt(ctx, (p + "defaultColorDepth").c_str(), g.colorDepth);
   (void)Tarn_SetInt(ctx, (p + "maxVcpuNum").c_str(), g.maxVcpus);
}


/*
 * minHostMb is the smallest threshold; the last tier the host reaches sets
 * minMb, defaultMb and warning.  Below every threshold only minHostMb is
 * written.
 */
static TarnRet
WriteGuestMemory(TarnCtx *ctx, const std::string &p, const VMHSGosGuest &guest, int hostMb)
{
   /* Each value written once: the catalogue is written at every start. */
   int minHostMb = 0;
   const VMHSGosMemTier *reached = NULL;
   for (const VMHSGosMemTier &t : guest.tiers) {
      if (minHostMb <= 0 || t.hostMb < minHostMb) {
         minHostMb = t.hostMb;
      }
      if (t.hostMb <= hostMb) {
         reached = &t;
      }
   }
   TarnRet ret = TARN_S_OK;
   if (!guest.tiers.empty() &&
       (ret = Tarn_SetInt(ctx, (p + "memory/minHostMb").c_str(), minHostMb)) >= 0 && reached != NULL &&
       (ret = Tarn_SetInt(ctx, (p + "memory/minMb").c_str(), reached->minMb)) >= 0 &&
       (ret = Tarn_SetInt(ctx, (p + "memory/defaultMb").c_str(), reached->defaultMb)) >= 0) {
      ret = Tarn_SetBool(ctx, (p + "memory/warning").c_str(), reached->warning);
   }
   return ret < 0 ? ret : TARN_S_OK;
}


static std::string
ElemPath(const char *fmt, int n)
{
   char buf[32];
   snprintf(buf, sizeof buf, fmt, n);
   return buf;
}


/* cfgLimits/guest: every guest of the newest table, numbered across families. */
static TarnRet
VMHSCfgLimitsPublishGuests(TarnCtx *ctx, int hostMb, const VMHSGosInfo &gosInfo)
{
   ASSERT(gosInfo.cfgVersion == 8);
   TarnRet ret = Tarn_Unset(ctx, "guest");
   int n = 0;
   for (const VMHSGosFamily &f : gosInfo.families) {
      for (const VMHSGosGuest &g : f.guests) {
         if (ret < 0) {
            return ret;
         }
         std::string p = ElemPath("guest/#%.4x/", n++);
         WriteGuestValues(ctx, p, f.row->key, g, NULL);
         ret = WriteGuestMemory(ctx, p, g, hostMb);
      }
   }
   return ret;
}


static const char *
FamilyDefaultGuest(const VMHSGosFamily &f)
{
   if (f.row->defaultGuest != NULL) {
      return f.row->defaultGuest;
   }
   for (const VMHSGosGuest &g : f.guests) {
      if (g.row.supported) {
         return g.row.key;
      }
   }
   return NULL;
}


/* cfgLimits/gosinfos/#<version>/: the table's families and their guests. */
static TarnRet
VMHSCfgLimitsPublishGosInfo(TarnCtx *ctx, int hostMb, const VMHSGosInfo &gosInfo)
{
   std::string base = ElemPath("gosinfos/#%d/", gosInfo.cfgVersion);
   TarnRet ret = Tarn_Unset(ctx, base.c_str());
   if (ret >= 0) {
      ret = Tarn_Set(ctx, (base + "defaultFamily").c_str(), gosInfo.defaultFamily);
   }
   int familyNum = 0;
   for (const VMHSGosFamily &f : gosInfo.families) {
      if (ret < 0) {
         return ret;
      }
      std::string fp = base + ElemPath("families/#%d/", familyNum++);
      (void)Tarn_Set(ctx, (fp + "key").c_str(), Lower(f.row->key).c_str());
      (void)Tarn_Set(ctx, (fp + "name").c_str(), f.row->name);
      const char *def = FamilyDefaultGuest(f);
      if (def != NULL) {
         (void)Tarn_Set(ctx, (fp + "defaultGuest").c_str(), Lower(def).c_str());
      }
      int guestNum = 0;
      for (const VMHSGosGuest &g : f.guests) {
         std::string gp = fp + ElemPath("guests/#%.4x/", guestNum++);
         WriteGuestValues(ctx, gp, f.row->key, g, &gosInfo);
         if ((ret = WriteGuestMemory(ctx, gp, g, hostMb)) < 0) {
            return ret;
         }
      }
   }
   return ret;
}


/* What the VMs may use together: 3/4 of the host, or all but 128 MB up to 90%. */
static int
AllVMMemoryMb(int hostMb)
{
   int64_t h = hostMb;
   int64_t rest = h - 128 < 9 * h / 10 ? h - 128 : 9 * h / 10;
   double share = 0.75 * (double)h;
   return (int)(share > (double)rest ? share : (double)rest);
}


/* The context is at cfgLimits/. */
static TarnRet
VMHSCfgLimitsPublishMemoryAndDevices(TarnCtx *ctx, int hostMb)
{
   int allVM = AllVMMemoryMb(hostMb);
   TarnRet ret;
   if ((ret = Tarn_SetInt(ctx, "allVMMemoryLimit/hostLimitMb", -1)) < 0 ||
       (ret = Tarn_SetInt(ctx, "allVMMemoryLimit/minMb", 16)) < 0 ||
       (ret = Tarn_SetInt(ctx, "allVMMemoryLimit/maxMb", allVM)) < 0 ||
       (ret = Tarn_SetInt(ctx, "allVMMemoryLimit/defaultMb", allVM)) < 0 ||
       (ret = Tarn_SetInt(ctx, "perVMMemoryLimit/vmLimitMb", -1)) < 0 ||
       (ret = Tarn_SetInt(ctx, "dev/scsiDev/maxCtlr", 4)) < 0) {
      return ret;
   }
   char type[41] = "";
   if (Tarn_Get(ctx, "../setup/product/type", type, sizeof type) < 0) {
      type[0] = '\0';
   }
   if (strcmp(type, "ktv-server") == 0 || strcmp(type, "hbz-server") == 0) {
      if ((ret = Tarn_SetInt(ctx, "dev/scsiDev/maxPerCtlr", 16)) >= 0) {
         ret = Tarn_SetInt(ctx, "dev/nic/max", 4);
      }
   }
   return ret;
}


TarnRet
VMHSCfgLimits_Populate(TarnCtx *ctx)
{
   char saved[TARN_PATH_SIZE];
   int32_t hostMb = 0;
   TarnRet ret = Tarn_GetCurrentPath(ctx, saved);
   if (ret < 0) {
      return ret;
   }
   /* One commit: readers see the whole catalogue or none of it, and it is faster. */
   Bool own = Tarn_InTransaction(ctx) == TARN_S_FALSE;
   if ((ret = Tarn_GetInt(ctx, "info/memory/sizeMb", &hostMb)) >= 0 &&
       (ret = Tarn_SetCurrentPath(ctx, "cfgLimits/")) >= 0 &&
       (!own || (ret = Tarn_BeginTransaction(ctx)) >= 0)) {
      const std::vector<VMHSGosInfo> &infos = GosInfos();
      ret = VMHSCfgLimitsPublishGuests(ctx, hostMb, infos[0]);
      for (size_t i = 0; ret >= 0 && i < infos.size(); i++) {
         ret = VMHSCfgLimitsPublishGosInfo(ctx, hostMb, infos[i]);
      }
      if (ret >= 0) {
         ret = VMHSCfgLimitsPublishMemoryAndDevices(ctx, hostMb);
      }
      if (own) {
         TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
         ret = ret < 0 ? ret : end;
      }
   }
   if (ret < 0) {
      Warning("VMHSCfgLimits_Populate: %s\n", Tarn_GetErrorText(ret));
   }
   TarnRet restored = Tarn_SetCurrentPath(ctx, saved);
   return ret < 0 ? ret : restored < 0 ? restored : TARN_S_OK;
}
