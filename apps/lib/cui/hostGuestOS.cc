/*
 * Lookups over a host's guest operating-system tables.
 */
#include "cui/hostGuestOS.h"

#include "cui/cui.h"
#include "misc/panic.h"

namespace cui {

GuestOSInfo::GuestOSInfo(const tarn::CtxRef &ctx, const std::string &hostPath,
                         const std::string &familyPath, const std::string &guestPath)
{
   const std::string &g = guestPath;
   path = hostPath + guestPath;
   key = (std::string)ctx[g + "key/"];
   name = (std::string)ctx[g + "name/"];
   familyKey = (std::string)ctx[familyPath + "key/"];
   supported = ctx[g + "supported/"];
   defaultScsiDisk = ctx[g + "defaultScsiDisk/"];
   defaultLsiAdapter = ctx[g + "defaultLsiAdapter/"];
   defaultUsb = ctx[g + "defaultUsb/"];
   defaultAudio = ctx[g + "defaultAudio/"];
   is64Bit = ctx[g + "is64Bit/"];
   defaultDiskSize = (tarn::int64)ctx[g + "defaultDiskSize/"];
   defaultColorDepth = ctx[g + "defaultColorDepth/"];
   memMinMb = ctx[g + "memory/minMb/"];
   memMaxMb = ctx[g + "memory/maxMb/"];
   memDefaultMb = ctx[g + "memory/defaultMb/"];
   memMinHostMb = ctx[g + "memory/minHostMb/"];
   memWarning = ctx[g + "memory/warning/"];
}

GuestOSTables::GuestOSTables(const tarn::CtxRef &ctx, const std::string &hostPath)
   : ctx(ctx), hostPath(hostPath)
{
}

int
GuestOSTables::NormalizeHwVersion(int hwVersion)
{
   int v = hwVersion;
   if (v <= 0) {
      v += kCurrentHwVersion;
   }
   if (v < kOldestHwVersion) {
      v = kOldestHwVersion;
   }
   ASSERT(v > 0);
   return v;
}

std::string
GuestOSTables::GetGuestTablePath(int version)
{
   return Format("cfgLimits/gosinfos/#%d/", version);
}

GuestOSInfo
GuestOSTables::FindRow(const char *field, const std::string &value, int hwVersion,
                       const char *unknownMsg) const
{
   std::string base = GetGuestTablePath(NormalizeHwVersion(hwVersion));
   for (tarn::ArrayIterator f(ctx, base + "families/#/"); f; ++f) {
      for (tarn::ArrayIterator g(ctx, *f + "guests/#/"); g; ++g) {
         if (ctx[*g + field] == value) {
            return GuestOSInfo(ctx, hostPath, *f, *g);
         }
      }
   }
   throw cui::Error(Format(Localize(unknownMsg).c_str(), value.c_str()));
}

GuestOSInfo
GuestOSTables::GetGuestOSInfoByKey(const std::string &key, int hwVersion) const
{
   return FindRow("key/", key, hwVersion,
                  "@&!*@*@(msg.cui.Host.unknownGOSKey)No info found for guest Operating System "
                  "key: '%s'");
}

GuestOSInfo
GuestOSTables::GetGuestOSInfoByName(const std::string &name, int hwVersion) const
{
   return FindRow("name/", name, hwVersion,
                  "@&!*@*@(msg.cui.Host.unknownGOSName)No info found for guest Operating System "
                  "name: '%s'");
}

std::vector<GuestOSInfo>
GuestOSTables::ListRows(const std::string *familyKey, bool onlySupported, int hwVersion) const
{
   std::vector<GuestOSInfo> rows;
   std::string base = GetGuestTablePath(NormalizeHwVersion(hwVersion));
   for (tarn::ArrayIterator f(ctx, base + "families/#/"); f; ++f) {
      if (familyKey != nullptr && ctx[*f + "key/"] != *familyKey) {
         continue;
      }
      for (tarn::ArrayIterator g(ctx, *f + "guests/#/"); g; ++g) {
         if (onlySupported && !(bool)ctx[*g + "supported/"]) {
            continue;
         }
         rows.push_back(GuestOSInfo(ctx, hostPath, *f, *g));
      }
   }
   return rows;
}

std::vector<GuestOSInfo>
GuestOSTables::GetGuestOSInfos(bool onlySupported, int hwVersion) const
{
   return ListRows(nullptr, onlySupported, hwVersion);
}

std::vector<GuestOSInfo>
GuestOSTables::GetGuestOSInfosOfFamily(const std::string &familyKey, bool onlySupported,
                                       int hwVersion) const
{
   return ListRows(&familyKey, onlySupported, hwVersion);
}

GuestFamily
GuestOSTables::ReadFamily(const std::string &familyPath) const
{
   GuestFamily fam;
   fam.key = (std::string)ctx[familyPath + "key/"];
   fam.name = (std::string)ctx[familyPath + "name/"];
   fam.defaultGuest = (std::string)ctx[familyPath + "defaultGuest/"];
   return fam;
}

GuestFamily
GuestOSTables::FindFamily(const char *field, const std::string &value, int hwVersion) const
{
   std::string base = GetGuestTablePath(NormalizeHwVersion(hwVersion));
   for (tarn::ArrayIterator f(ctx, base + "families/#/"); f; ++f) {
      if (ctx[*f + field] == value) {
         return ReadFamily(*f);
      }
   }
   /* Never had a message ID: the text is shown as it is. */
   throw cui::Error("No info found for guest family: " + value);
}

GuestFamily
GuestOSTables::GetGuestFamilyByKey(const std::string &key, int hwVersion) const
{
   return FindFamily("key/", key, hwVersion);
}

GuestFamily
GuestOSTables::GetGuestFamilyByName(const std::string &name, int hwVersion) const
{
   return FindFamily("name/", name, hwVersion);
}

std::vector<GuestFamily>
GuestOSTables::GetGuestFamilies(int hwVersion) const
{
   std::vector<GuestFamily> families;
   std::string base = GetGuestTablePath(NormalizeHwVersion(hwVersion));
   for (tarn::ArrayIterator f(ctx, base + "families/#/"); f; ++f) {
      families.push_back(ReadFamily(*f));
   }
   return families;
}

std::string
GuestOSTables::GetDefaultGuestFamily(int hwVersion) const
{
   return (std::string)ctx[GetGuestTablePath(NormalizeHwVersion(hwVersion)) + "defaultFamily/"];
}

}  // namespace cui
