/*
 * The policies of a managed-desktop project: the application policy, the
 * managed-VM policy and the subtrees they share.  Many VM policy values
 * are value sources: a one-of key naming where the value comes from, with
 * the keys of each source below it.  Nothing here evaluates a source; the
 * keys are stored and carried in the policy files.
 */
#include "tarnschema/projSchema.h"

#include <string.h>

#include <vector>

#include "tarnschema/projSchemaInt.h"

// Constant tables declare the application policy, the managed-VM policy and their shared parts,
// mostly run as they stand by ProjSchemaRunTable. Value sources are the exception: one template
// table is copied, its value keys get a type and defaults for strings, integers or booleans, and
// the copy is run. The array at the end pairs each public routine with its table, so that the
// runner can find the directory passwords below any include. These tables make no state pairs
// themselves, so hiding request copies falls to the tables that include them.
static const char *const kLogLevelTags[] = {"mute", "terse", "normal", "verbose", nullptr};
static const char *const kZoneOnErrorTags[] = {"current", "default", "custom", nullptr};
static const char *const kEnvSourceTags[] = {"vmPolicy", "tarnVM", nullptr};
static const char *const kEnvTypeTags[] = {"string", "int32", "int64", "boolean", nullptr};

// Each of these gives two rows for one path: the one-of key, then the children of its sources,
// which need the key to be there first. VS_INT("expiration/warningTime") thus leads to
// expiration/warningTime/explicit/value, expiration/warningTime/http/url and so on.
#define VS_STR(p) D_ONEOF(p), D_INCL(p, ProjSchema_DeclStringSource)
#define VS_INT(p) D_ONEOF(p), D_INCL(p, ProjSchema_DeclIntSource)
#define VS_BOOL(p) D_ONEOF(p), D_INCL(p, ProjSchema_DeclBoolSource)

// hotFix/submission has two choices of its own, file and email, and the string source include adds
// explicit, script, http and ldap, so the one-of has six children. The zone rules are included
// twice, once for host/default and once for each host/zone element, where they sit beside the
// element's present, key and descriptionName.
static const DeclRow kAppPolicy[] = {
   D_NONE("uiExpose"),
   D_NONE("uiExpose/general"),
   D_BOOL("uiExpose/general/enableResetPowerOff", "1"),
   D_BOOL("uiExpose/general/alwaysMaximize", "0"),
   D_BOOL("uiExpose/general/enableReimage", "0"),
   D_NONE("uiExpose/printer"),
   D_BOOL("uiExpose/printer/enableAddPrinter", "0"),
   D_NONE("uiExpose/pref"),
   D_BOOL("uiExpose/pref/editExit", "1"),
   D_NONE("uiExpose/keys"),
   /* The exported key itself: it stays with the side that wrote it. */
   D_SECRET(D_STR("uiExpose/keys/configProtectKey")),
   D_STR("uiExpose/keys/recoveryKey"),
   D_NONE("uiExpose/support"),
   D_STR("uiExpose/support/projid"),
   D_NONE("adminOverride"),
   D_BOOL("adminOverride/enabled", "0"),
   D_STR("adminOverride/key"),
   D_STR("adminOverride/salt"),
   D_NONE("hotFix"),
   D_BOOL("hotFix/enabled", "0"),
   D_ONEOF("hotFix/submission"),
   D_NONE("hotFix/submission/file"),
   D_STR("hotFix/submission/file/info"),
   D_NONE("hotFix/submission/email"),
   D_STR("hotFix/submission/email/addr"),
   D_STR("hotFix/submission/email/subject"),
   D_INCL("hotFix/submission", ProjSchema_DeclStringSource),
   D_NONE("zoneDescription"),
   D_NONE("zoneDescription/#"),
   D_INCL("zoneDescription/#", ProjSchema_DeclZoneDescription),
   D_NONE("host"),
   D_BOOL("host/useZones", "0"),
   D_ENUM("host/logLevel", "normal", kLogLevelTags),
   D_ENUM("host/zonePolicyOnError", "current", kZoneOnErrorTags),
   D_INT("host/customErrorZone", "-1"),
   D_NONE("host/default"),
   D_INCL("host/default", ProjSchema_DeclZoneRules),
   D_NONE("host/zone"),
   D_NONE("host/zone/#"),
   D_BOOL("host/zone/#/present", "0"),
   D_STR("host/zone/#/key"),
   D_STR("host/zone/#/descriptionName"),
   D_INCL("host/zone/#", ProjSchema_DeclZoneRules),
};

// Lists such as subnets and dnsServers are single strings here, not numbered elements. Nothing in
// this table checks their format.
static const DeclRow kZoneDescription[] = {
   D_BOOL("present", "0"),
   D_STR("key"),
   D_STR("name"),
   D_STR("subnets"),
   D_STR("domainName"),
   D_BOOL("domainNameExactMatch", "0"),
   D_STR("dhcpServers"),
   D_STR("gateways"),
   D_STR("dnsServers"),
   D_INT("minDnsServersToMatch", "1"),
   D_STR("winsServers"),
   D_INT("minWinsServersToMatch", "1"),
};

// These rows are placed beside other keys by their includes, so a new name here must not clash
// with present, key or descriptionName of a host zone.
static const DeclRow kZoneRules[] = {
   D_BOOL("blockIPv4", "0"),
   D_NONE("exceptions"),
   D_STR("exceptions/IPv4"),
   D_BOOL("restrictARP", "0"),
   D_BOOL("restrictDHCP", "0"),
   D_BOOL("restrictDNS", "0"),
   D_BOOL("restrictICMP", "0"),
};

/* One device class below devices/: its elements and their five keys. */
#define DEVICE_CLASS(c)                                   \
   D_NONE("devices/" c),                                  \
   D_NONE("devices/" c "/#"),                             \
   D_STR("devices/" c "/#/name"),                         \
   D_STR("devices/" c "/#/key"),                          \
   D_STR("devices/" c "/#/devIndex"),                     \
   D_BOOL("devices/" c "/#/present", "0"),                \
   VS_BOOL("devices/" c "/#/allowChange")

// Each VS_ row brings a whole source subtree, with a directory password at a path such as
// expiration/expireText/ldap/password. DEVICE_CLASS joins its argument to string literals, so it
// takes only a literal, and DEVICE_CLASS("usb") gives devices/usb/#/allowChange among others. The
// webFile and showUpdatesAvailMsg keys here are separate from those of the same name below
// quarantine/.
static const DeclRow kVmPolicy[] = {
   D_NONE("support"),
   D_STR("support/projid"),
   D_STR("support/projName"),
   D_STR("support/mvmid"),
   D_INT("support/version", "1"),
   D_STR("support/versionName"),
   D_STR("support/genId"),
   D_BOOL("support/bound", "0"),
   D_NONE("clientVersion"),
   D_STR("clientVersion/olmVuzoza"),
   D_NONE("scripts"),
   D_NONE("scripts/envVars"),
   D_NONE("scripts/envVars/#"),
   D_ENUM("scripts/envVars/#/source", "vmPolicy", kEnvSourceTags),
   D_ENUM("scripts/envVars/#/type", "string", kEnvTypeTags),
   D_STR("scripts/envVars/#/name"),
   D_STR("scripts/envVars/#/path"),
   D_NONE("policyCache"),
   D_INT("policyCache/daysToExpire", "0"),
   D_NONE("authentication"),
   VS_BOOL("authentication/authenticate"),
   VS_STR("authentication/keyLocator"),
   D_STR("authentication/allow"),
   D_NONE("authentication/passwordPolicy"),
   VS_INT("authentication/passwordPolicy/minLength"),
   VS_BOOL("authentication/passwordPolicy/complexity"),
   VS_BOOL("authentication/passwordPolicy/requireUpperAZ"),
   VS_BOOL("authentication/passwordPolicy/requireLoweraz"),
   VS_BOOL("authentication/passwordPolicy/require09"),
   VS_BOOL("authentication/passwordPolicy/requireSymbols"),
   D_NONE("encryption"),
   D_BOOL("encryption/encrypted", "0"),
   D_BOOL("encryption/useRecovery", "0"),
   D_BOOL("encryption/configProtected", "1"),
   D_NONE("expiration"),
   VS_INT("expiration/expireTime"),
   VS_INT("expiration/renewTime"),
   VS_STR("expiration/expireText"),
   VS_INT("expiration/currentTime"),
   VS_STR("expiration/warningText"),
   VS_INT("expiration/warningTime"),
   VS_BOOL("expiration/selfDestruct"),
   VS_BOOL("expiration/allowRenew"),
   D_NONE("admissibility"),
   VS_BOOL("admissibility/onlyProjApp"),
   D_NONE("uiExpose"),
   VS_BOOL("uiExpose/snapshots"),
   VS_BOOL("uiExpose/sharedFolders"),
   VS_BOOL("uiExpose/dragNDrop"),
   VS_BOOL("uiExpose/clipboard"),
   VS_BOOL("uiExpose/screenshot"),
   VS_INT("uiExpose/container"),
   D_NONE("config"),
   VS_BOOL("config/connect"),
   VS_BOOL("config/editor"),
   VS_BOOL("config/addremove"),
   VS_BOOL("config/changeHardware"),
   VS_BOOL("config/changeNetworks"),
   D_NONE("quarantine"),
   D_INCL("quarantine", ProjSchema_DeclQuarantine),
   D_STR("webFile"),
   D_STR("httpRoot"),
   D_BOOL("showUpdatesAvailMsg", "1"),
   D_NONE("guest"),
   D_BOOL("guest/useZones", "0"),
   D_ENUM("guest/zonePolicyOnError", "current", kZoneOnErrorTags),
   D_INT("guest/customErrorZone", "-1"),
   D_NONE("guest/zone"),
   D_NONE("guest/zone/#"),
   D_INCL("guest/zone/#", ProjSchema_DeclGuestZone),
   D_NONE("devices"),
   DEVICE_CLASS("cdrom"),
   DEVICE_CLASS("floppy"),
   DEVICE_CLASS("serial"),
   DEVICE_CLASS("parallel"),
   DEVICE_CLASS("genscsi"),
   DEVICE_CLASS("usb"),
   D_NONE("upgrade"),
   D_BOOL("upgrade/policyFileUpgrade", "0"),
};

// The quarantine rows are the same ones the policy uses at its top level, here one set for each
// guest zone.
static const DeclRow kGuestZone[] = {
   D_BOOL("present", "0"),
   D_STR("key"),
   D_STR("descriptionName"),
   D_NONE("quarantine"),
   D_INCL("quarantine", ProjSchema_DeclQuarantine),
};

// The two value sources mean that a quarantine also carries directory passwords, for example
// descriptor/custom/script/ldap/password. The walk reaches them through the quarantine and source
// entries at the end of the file.
static const DeclRow kQuarantine[] = {
   VS_STR("configurationBlock"),
   D_STR("networkSettings"),
   D_STR("webFile"),
   D_BOOL("needsDeploy", "0"),
   D_BOOL("showUpdatesAvailMsg", "1"),
   D_NONE("networkType"),
   D_BOOL("networkType/present", "0"),
   D_STR("networkType/defaultNetwork"),
   D_INT("networkType/disconnectTime", "-1"),
   D_NONE("descriptor"),
   D_STR("descriptor/type"),
   D_NONE("descriptor/custom"),
   VS_STR("descriptor/custom/script"),
};

/*
 * A value source with its value keys left open (kind and default are
 * filled in per value kind).  The cache keys are what a client that
 * evaluated an http or ldap source writes back, so they alone are open to
 * peers; the directory password never travels.
 */
#define D_SOURCE_VALUE(p) D_ROW_(DECL_KEY, p, TARN_TYPE_NONE, nullptr, nullptr, DECL_FLAGS_IN, nullptr)

// The four D_SOURCE_VALUE rows have no type until DeclSource fills them in, so this table is not
// run directly. The cache values are strings for every kind of source, integer and boolean ones
// included. The ldap password row is the one that the search for secrets has to find.
static const DeclRow kSource[] = {
   D_NONE("explicit"),
   D_SOURCE_VALUE("explicit/value"),
   D_NONE("script"),
   D_STR("script/prefix"),
   D_STR("script/path"),
   D_STR("script/suffix"),
   D_B64("script/hash"),
   D_INT("script/timeout", "10"),
   D_SOURCE_VALUE("script/default"),
   D_NONE("http"),
   D_SOURCE_VALUE("http/value"),
   D_STR("http/url"),
   D_INT("http/timeout", "0"),
   D_BOOL("http/cache", "0"),
   D_BOOL("http/cacheSecure", "0"),
   D_F(7, D_STR("http/cacheValue")),
   D_F(7, D_INT("http/cacheTime", "0")),
   D_NONE("ldap"),
   D_SOURCE_VALUE("ldap/value"),
   D_STR("ldap/server"),
   D_STR("ldap/domain"),
   D_INT("ldap/port", "0"),
   D_BOOL("ldap/ssl", "0"),
   D_STR("ldap/user"),
   D_SECRET(D_STR("ldap/password")),
   D_INT("ldap/timeout", "0"),
   D_STR("ldap/readers"),
   D_STR("ldap/writers"),
   D_BOOL("ldap/cache", "0"),
   D_BOOL("ldap/cacheSecure", "0"),
   D_F(7, D_STR("ldap/cacheValue")),
   D_F(7, D_INT("ldap/cacheTime", "0")),
};

// What sets one kind of value source apart from another. Defaults are given as text, as in the
// table rows, and a null pointer means that no default is set.
struct SourceKind {
   TarnDataType type;
   const char *explicitDefault;   /* explicit/value */
   const char *scriptDefault;     /* script/default */
   const char *otherDefault;      /* http/value, ldap/value */
};

static void
DeclSource(_TarnDeclBlock *b, const SourceKind &k)
{
   // The template is constant and shared by the three kinds, so each call fills in a copy of its
   // own.
   std::vector<DeclRow> rows(kSource, kSource + sizeof kSource / sizeof kSource[0]);
   for (DeclRow &r : rows) {
      const char *def;
      // Rows are found by their path text. If a value row is renamed in kSource, the name must
      // change here too, or the row keeps TARN_TYPE_NONE and gets no default.
      if (strcmp(r.path, "explicit/value") == 0) {
         def = k.explicitDefault;
      } else if (strcmp(r.path, "script/default") == 0) {
         // The script default has a field of its own because it can differ from the others: for
         // integers it is -1, while the other three values start at 0.
         def = k.scriptDefault;
      } else if (strcmp(r.path, "http/value") == 0 || strcmp(r.path, "ldap/value") == 0) {
         def = k.otherDefault;
      } else {
         // The other rows, the secret among them, keep their own type, flags and default.
         continue;
      }
      r.type = k.type;
      r.text = def;
   }
   // The rows live until this call returns. The runner finds ldap/password among them but no pair,
   // so it makes no second pass.
   ProjSchemaRunTable(b, DeclTable{__FILE__, rows.data(), rows.size()});
}

// All four value keys become strings without a default.
void
ProjSchema_DeclStringSource(_TarnDeclBlock *b)
{
   DeclSource(b, SourceKind{TARN_TYPE_STR, nullptr, nullptr, nullptr});
}

// An integer source starts with explicit/value 0, script/default -1, and http/value and ldap/value
// 0.
void
ProjSchema_DeclIntSource(_TarnDeclBlock *b)
{
   DeclSource(b, SourceKind{TARN_TYPE_INT, "0", "-1", "0"});
}

// A boolean source starts true when the value is explicit and false when it comes from a script,
// http or ldap. Every VS_BOOL key shares these defaults, so changing them here changes all of
// those keys.
void
ProjSchema_DeclBoolSource(_TarnDeclBlock *b)
{
   DeclSource(b, SourceKind{TARN_TYPE_BOOL, "1", "0", "0"});
}

static const DeclTable kAppPolicyTable = DECL_TABLE(kAppPolicy);
static const DeclTable kVmPolicyTable = DECL_TABLE(kVmPolicy);
static const DeclTable kZoneDescriptionTable = DECL_TABLE(kZoneDescription);
static const DeclTable kZoneRulesTable = DECL_TABLE(kZoneRules);
static const DeclTable kGuestZoneTable = DECL_TABLE(kGuestZone);
static const DeclTable kQuarantineTable = DECL_TABLE(kQuarantine);
// This one serves the lookup only. The search for secrets reads paths, flags and includes, which
// are the same for every kind, so the unfilled template can stand in for all three.
static const DeclTable kSourceTable = DECL_TABLE(kSource);

// These routines go through ProjSchemaRunTable even though their tables hold no pairs today, so a
// pair added to one of them would have its copies hidden as well.
void ProjSchema_DeclAppPolicy(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kAppPolicyTable); }
void ProjSchema_DeclVmPolicy(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kVmPolicyTable); }
void ProjSchema_DeclZoneDescription(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kZoneDescriptionTable); }
void ProjSchema_DeclZoneRules(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kZoneRulesTable); }
void ProjSchema_DeclGuestZone(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kGuestZoneTable); }
void ProjSchema_DeclQuarantine(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kQuarantineTable); }

// A policy routine that a table includes must be listed here, or the walk stops at it and misses
// the secrets below. The three source routines share one table. The header's extern declaration is
// what makes this constant array visible to projSchema.cc.
const ProjSchemaRoutine kProjSchemaPolicyRoutines[] = {
   {ProjSchema_DeclAppPolicy, &kAppPolicyTable},
   {ProjSchema_DeclVmPolicy, &kVmPolicyTable},
   {ProjSchema_DeclZoneDescription, &kZoneDescriptionTable},
   {ProjSchema_DeclZoneRules, &kZoneRulesTable},
   {ProjSchema_DeclGuestZone, &kGuestZoneTable},
   {ProjSchema_DeclQuarantine, &kQuarantineTable},
   {ProjSchema_DeclStringSource, &kSourceTable},
   {ProjSchema_DeclIntSource, &kSourceTable},
   {ProjSchema_DeclBoolSource, &kSourceTable},
};
// The count is worked out here because only this file sees the array's full size, and it follows
// the list when entries are added.
const size_t kProjSchemaPolicyRoutineCount =
   sizeof kProjSchemaPolicyRoutines / sizeof kProjSchemaPolicyRoutines[0];
