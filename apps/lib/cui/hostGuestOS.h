/*
 * A host's guest operating-system tables: for each virtual hardware
 * version it supports, cfgLimits/gosinfos/#<version>/ holds the families
 * (families/#/) and in each family its guests (guests/#/), in the order
 * the console offers them.  The VM settings and the editable VM
 * configuration take their guest choices and a guest's defaults and
 * limits from here.
 *
 * Nothing is cached: every lookup walks the host's tree again, one Tarn
 * read per compared value and per filled field, so a lookup costs what the
 * same plain Tarn compares and gets cost.  A missing or unconvertible
 * value throws tarn::Error out of the lookup; a key, name or family the
 * table lacks throws cui::Error.
 *
 * The host object answers these lookups through GuestOSTables on its own
 * context and host path.
 */
#ifndef QARSEN_CUI_HOSTGUESTOS_H
#define QARSEN_CUI_HOSTGUESTOS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tarnxx/tarn.h"

namespace cui {

/* One guest row of a table. */
struct GuestOSInfo {
   /* An empty row: empty texts, every flag and number zero. */
   GuestOSInfo() {}
   /*
    * The row at guestPath of the family at familyPath, both relative to
    * ctx (the host's context, current path hostPath).
    */
   GuestOSInfo(const tarn::CtxRef &ctx, const std::string &hostPath, const std::string &familyPath,
               const std::string &guestPath);

   std::string path;        /* absolute: the host path and the row's path */
   std::string key;         /* what a VM's configuration stores */
   std::string name;
   std::string familyKey;   /* of the family that holds the row */
   bool supported = false;
   bool defaultScsiDisk = false;
   bool defaultLsiAdapter = false;
   bool defaultUsb = false;
   bool defaultAudio = false;
   bool is64Bit = false;
   int64_t defaultDiskSize = 0;
   int defaultColorDepth = 0;
   int memMinMb = 0;
   int memMaxMb = 0;
   int memDefaultMb = 0;
   int memMinHostMb = 0;
   bool memWarning = false;
};

struct GuestFamily {
   std::string key;
   std::string name;
   std::string defaultGuest;
};

class GuestOSTables {
public:
   /* The newest virtual hardware version, and the oldest one that has a table. */
   static const int kCurrentHwVersion = 8;
   static const int kOldestHwVersion = 7;

   /* ctx: the host's context, current path hostPath (absolute, ending in "/"). */
   GuestOSTables(const tarn::CtxRef &ctx, const std::string &hostPath);

   /* 0 and below count back from the current version; below the oldest reads the oldest. */
   static int NormalizeHwVersion(int hwVersion);
   /* The table of an already normalised version. */
   static std::string GetGuestTablePath(int version);

   GuestOSInfo GetGuestOSInfoByKey(const std::string &key, int hwVersion) const;
   GuestOSInfo GetGuestOSInfoByName(const std::string &name, int hwVersion) const;
   /* Every row in table order, families first to last. */
   std::vector<GuestOSInfo> GetGuestOSInfos(bool onlySupported, int hwVersion) const;
   /* The rows of every family with that key (there may be several). */
   std::vector<GuestOSInfo> GetGuestOSInfosOfFamily(const std::string &familyKey,
                                                    bool onlySupported, int hwVersion) const;
   GuestFamily GetGuestFamilyByKey(const std::string &key, int hwVersion) const;
   GuestFamily GetGuestFamilyByName(const std::string &name, int hwVersion) const;
   std::vector<GuestFamily> GetGuestFamilies(int hwVersion) const;
   std::string GetDefaultGuestFamily(int hwVersion) const;

private:
   GuestOSInfo FindRow(const char *field, const std::string &value, int hwVersion,
                       const char *unknownMsg) const;
   GuestFamily FindFamily(const char *field, const std::string &value, int hwVersion) const;
   GuestFamily ReadFamily(const std::string &familyPath) const;
   std::vector<GuestOSInfo> ListRows(const std::string *familyKey, bool onlySupported,
                                     int hwVersion) const;

   tarn::CtxRef ctx;
   std::string hostPath;
};

}  // namespace cui

#endif
