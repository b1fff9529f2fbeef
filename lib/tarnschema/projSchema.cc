/*
 * The project and hot-fix trees, and the runner their tables share.
 *
 * A state's val/ comes before its request pair (the pair copies it), and a
 * request copy is writable throughout, so after each table the runner
 * takes the read bit off every secret that the table's pairs copied: it
 * finds them by walking the table and the tables it includes, the copies
 * nested pairs made included.
 */
#include "tarnschema/projSchema.h"

#include <string>
#include <vector>

#include "tarnschema/projSchemaInt.h"
#include "tarnschema/vmhsSchema.h"

// Constant tables declare the project and hot-fix trees, and ProjSchemaRunTable runs each of them
// in two passes. The first pass declares the rows, and included routines run their own tables on
// the way. The second walks the same table as data, works out where its state pairs copied
// secrets, and declares those copies again without the read bit. The walk can only follow an
// include whose routine is listed with its table, so the routine lists and the tables must be kept
// in step.
static const char *const kHotFixStatusTags[] = {"unknown", "ok", "locked", nullptr};
static const char *const kRequestTypeTags[] = {"password", "expiration", nullptr};
static const char *const kResponseTypeTags[] = {"denied", "approved", nullptr};

/*
 * A project's host settings.  Below /host2/ the settings binding publishes
 * only a token of the lock-out password; a project's settings would carry
 * the password itself, so it is a secret here.
 */
static void
DeclProjSettings(_TarnDeclBlock *b)
{
   // The settings come first because the row below changes the flags of a key that they declare.
   VmhsSchema_DeclHostSettings(b);
   // A negative ret means the settings failed, and nothing more may be declared after that.
   if (b->ret < 0) {
      return;
   }
   // The row is built at run time because its flags depend on the level the block stands at. Only
   // the read bit is dropped: flags of 7 become 6, and flags of 1 become 0.
   const DeclRow hide[] = {
      D_SCHEMA_FLAGS("", "lockoutPassword", b->flags[b->level] & ~TARN_PROT_READ),
   };
   // The plain runner will do, as this table holds no state pair; the copy made by the pair around
   // the settings is found by CollectSecrets.
   TarnSchemaRunTable(b, DECL_TABLE(hide));
}

// The password of createRecoveryKey is a command input and lies below no state's val/, so no pair
// copies it and its own D_SECRET flags are all it needs. The secrets inside projState/val are
// copied by the pair that follows, and running this table hides those copies.
static const DeclRow kProj[] = {
   D_NONE("proj"),
   D_NONE("proj/#"),
   D_XREF("proj/#/host", "/host2/#"),
   D_STR("proj/#/lastModified"),
   D_STR("proj/#/projPath"),
   D_NONE("proj/#/projState"),
   D_NONE("proj/#/projState/val"),
   D_INCL("proj/#/projState/val", ProjSchema_DeclProjVal),
   D_INCL("proj/#/projState", TarnSchema_DeclStateReq),
   D_BOOL("proj/#/present", "0"),
   D_NONE("proj/#/cmd"),
   D_FLAGS("proj/#/cmd", 7),
   D_NONE("proj/#/cmd/##"),
   D_ONEOF("proj/#/cmd/##/op"),
   D_NONE("proj/#/cmd/##/op/addMVM"),
   D_NONE("proj/#/cmd/##/op/addMVM/in"),
   D_NONE("proj/#/cmd/##/op/addMVM/in/mvm"),
   D_NONE("proj/#/cmd/##/op/addMVM/in/mvm/#"),
   D_STR("proj/#/cmd/##/op/addMVM/in/mvm/#/dirName"),
   D_NONE("proj/#/cmd/##/op/addMVM/in/mvm/#/val"),
   D_INCL("proj/#/cmd/##/op/addMVM/in/mvm/#/val", ProjSchema_DeclMvm),
   D_NONE("proj/#/cmd/##/op/createRecoveryKey"),
   D_NONE("proj/#/cmd/##/op/createRecoveryKey/in"),
   D_STR("proj/#/cmd/##/op/createRecoveryKey/in/keyName"),
   D_STR("proj/#/cmd/##/op/createRecoveryKey/in/keyDir"),
   D_SECRET(D_STR("proj/#/cmd/##/op/createRecoveryKey/in/password")),
   D_NONE("proj/#/cmd/##/op/createRecoveryKey/out"),
   D_STR("proj/#/cmd/##/op/createRecoveryKey/out/publicKey"),
   D_INCL("proj/#/cmd/##", TarnSchema_DeclCmdStatus),
};

// Each of the four states here lists everything below its val/ before its own pair. A row added to
// val/ after the pair would be missing from the request copy. The host settings go through
// DeclProjSettings, not straight to VmhsSchema_DeclHostSettings, so that the lock-out password is
// hidden.
static const DeclRow kProjVal[] = {
   D_STR("displayName"),
   D_STR("notes"),
   D_INT("app", "0"),
   D_STR("app/notes"),
   D_STR("app/policyFile"),
   D_NONE("app/policyState"),
   D_NONE("app/policyState/val"),
   D_INCL("app/policyState/val", ProjSchema_DeclAppPolicy),
   D_INCL("app/policyState", TarnSchema_DeclStateReq),
   D_STR("app/prefFile"),
   D_NONE("app/prefState"),
   D_NONE("app/prefState/val"),
   D_INCL("app/prefState/val", VmhsSchema_DeclUIPrefs),
   D_INCL("app/prefState", TarnSchema_DeclStateReq),
   D_NONE("defaultMVM"),
   D_NONE("defaultMVM/policyState"),
   D_NONE("defaultMVM/policyState/val"),
   D_BOOL("defaultMVM/policyState/val/cache", "0"),
   D_INT("defaultMVM/policyState/val/daysToExpire", "0"),
   D_INCL("defaultMVM/policyState/val", ProjSchema_DeclVmPolicy),
   D_INCL("defaultMVM/policyState", TarnSchema_DeclStateReq),
   D_NONE("mvm"),
   D_NONE("mvm/#"),
   D_INCL("mvm/#", ProjSchema_DeclMvm),
   D_NONE("pkg"),
   D_NONE("pkg/#"),
   D_INCL("pkg/#", ProjSchema_DeclPkg),
   D_NONE("activeDirectory"),
   D_STR("activeDirectory/server"),
   D_STR("activeDirectory/domain"),
   D_INT("activeDirectory/port", "0"),
   D_BOOL("activeDirectory/ssl", "0"),
   D_STR("activeDirectory/username"),
   D_SECRET(D_STR("activeDirectory/password")),
   D_NONE("host"),
   D_STR("host/settingsFile"),
   D_NONE("host/settingsState"),
   D_NONE("host/settingsState/val"),
   D_INCL("host/settingsState/val", DeclProjSettings),
   D_INCL("host/settingsState", TarnSchema_DeclStateReq),
   D_STR("projid"),
   D_STR("recoveryKeyPath"),
};

// The same rows serve a project's mvm/# elements and the input of the addMVM command, so a key
// added here appears in both.
static const DeclRow kMvm[] = {
   D_STR("cfgPath"),
   D_STR("displayName"),
   D_BOOL("present", "0"),
   D_STR("policyFile"),
   D_BOOL("customPolicies", "1"),
   D_BOOL("ldapDirty", "0"),
   D_NONE("policyState"),
   D_NONE("policyState/val"),
   D_INCL("policyState/val", ProjSchema_DeclVmPolicy),
   D_INCL("policyState", TarnSchema_DeclStateReq),
   D_STR("vmPath"),
};

static const DeclRow kPkg[] = {
   D_STR("name"),
   D_STR("outputDir"),
   D_INT("createTime", "0"),
   D_STR("creationTime"),
   D_STR("notes"),
   D_INT("app", "0"),
   D_NONE("mvm"),
   D_NONE("mvm/#"),
   D_STR("mvm/#/cfgPath"),
   D_BOOL("compress", "1"),
   D_INT("mediaType", "0"),
   D_INT("mediaSize", "0"),
   D_STR("diskLabel"),
};

static const DeclRow kHotFix[] = {
   D_NONE("hotfix"),
   D_NONE("hotfix/#"),
   D_XREF("hotfix/#/host", "/host2/#"),
   D_STR("hotfix/#/hotfixPath"),
   D_NONE("hotfix/#/hotfixState"),
   D_NONE("hotfix/#/hotfixState/val"),
   D_INCL("hotfix/#/hotfixState/val", ProjSchema_DeclHotFixState),
   D_INCL("hotfix/#/hotfixState", TarnSchema_DeclStateReq),
   D_BOOL("hotfix/#/present", "0"),
   D_ENUM("hotfix/#/status", "unknown", kHotFixStatusTags),
};

// This table has no pair of its own. The directory passwords inside vmPolicy/val are copied by the
// hotfixState pair in kHotFix, so it is the run of that table that hides the copies.
static const DeclRow kHotFixState[] = {
   D_NONE("metaData"),
   D_STR("metaData/file"),
   D_NONE("metaData/val"),
   D_STR("metaData/val/projPath"),
   D_INCL("metaData/val", ProjSchema_DeclHotFixMetaData),
   D_NONE("vmConfig"),
   D_STR("vmConfig/file"),
   D_NONE("vmPolicy"),
   D_STR("vmPolicy/file"),
   D_NONE("vmPolicy/val"),
   D_INCL("vmPolicy/val", ProjSchema_DeclVmPolicy),
   D_NONE("appPolicy"),
   D_STR("appPolicy/file"),
   D_NONE("appPolicy/val"),
   D_INCL("appPolicy/val", ProjSchema_DeclAppPolicy),
   D_NONE("appPrefs"),
   D_STR("appPrefs/file"),
   D_NONE("appPrefs/val"),
   D_INCL("appPrefs/val", VmhsSchema_DeclUIPrefs),
};

static const DeclRow kHotFixMetaData[] = {
   D_STR("projid"),
   D_STR("projName"),
   D_INT("version", "2"),
   D_STR("username"),
   D_STR("email"),
   D_STR("hostname"),
   D_STR("hostid"),
   D_STR("cfgPath"),
   D_NONE("request"),
   D_ENUM("request/type", "password", kRequestTypeTags),
   D_INT("request/time", "0"),
   D_STR("request/data"),
   D_STR("request/comments"),
   D_NONE("response"),
   D_ENUM("response/type", "denied", kResponseTypeTags),
   D_INT("response/time", "0"),
   D_STR("response/data"),
   D_INT("response/sentTime", "0"),
};

// Each table is a named object because it is used twice: its routine runs it, and kRoutines points
// to it for the search for secrets.
static const DeclTable kProjTable = DECL_TABLE(kProj);
static const DeclTable kProjValTable = DECL_TABLE(kProjVal);
static const DeclTable kMvmTable = DECL_TABLE(kMvm);
static const DeclTable kPkgTable = DECL_TABLE(kPkg);
static const DeclTable kHotFixTable = DECL_TABLE(kHotFix);
static const DeclTable kHotFixStateTable = DECL_TABLE(kHotFixState);
static const DeclTable kHotFixMetaDataTable = DECL_TABLE(kHotFixMetaData);

void ProjSchema_DeclProj(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kProjTable); }
void ProjSchema_DeclProjVal(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kProjValTable); }
void ProjSchema_DeclMvm(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kMvmTable); }
void ProjSchema_DeclPkg(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kPkgTable); }
void ProjSchema_DeclHotFix(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kHotFixTable); }
void ProjSchema_DeclHotFixState(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kHotFixStateTable); }
void ProjSchema_DeclHotFixMetaData(_TarnDeclBlock *b) { ProjSchemaRunTable(b, kHotFixMetaDataTable); }

// A new routine that is included from a table needs an entry here. Without one the walk passes
// over it, and secrets below it stay readable in the request copies. DeclProjSettings has no entry
// because its table exists only while it runs.
static const ProjSchemaRoutine kRoutines[] = {
   {ProjSchema_DeclProj, &kProjTable},
   {ProjSchema_DeclProjVal, &kProjValTable},
   {ProjSchema_DeclMvm, &kMvmTable},
   {ProjSchema_DeclPkg, &kPkgTable},
   {ProjSchema_DeclHotFix, &kHotFixTable},
   {ProjSchema_DeclHotFixState, &kHotFixStateTable},
   {ProjSchema_DeclHotFixMetaData, &kHotFixMetaDataTable},
};

/* The table of one of this family's routines, or NULL. */
static const DeclTable *
TableOf(DeclRoutine fn)
{
   for (const ProjSchemaRoutine &r : kRoutines) {
      if (r.fn == fn) {
         return r.table;
      }
   }
   // The policy array is declared without a size in the header, so its count is passed along and a
   // range loop cannot be used.
   for (size_t i = 0; i < kProjSchemaPolicyRoutineCount; i++) {
      if (kProjSchemaPolicyRoutines[i].fn == fn) {
         return kProjSchemaPolicyRoutines[i].table;
      }
   }
   // Routines of other families end up here, and the walk then skips their include row.
   return nullptr;
}

static std::string
Below(const std::string &prefix, const char *path)
{
   // A row with an empty path stands for the prefix itself. Otherwise "mvm/#/" and
   // "policyState/val" give "mvm/#/policyState/val/".
   return *path != '\0' ? prefix + path + "/" : prefix;
}

/*
 * Adds the secrets declared by a table run at prefix (paths ending in "/"),
 * with the copies its state pairs make of them; pairs of the table itself
 * (not of the ones it includes) also add their copies to own.
 */
static void
CollectSecrets(const DeclTable &t, const std::string &prefix, std::vector<std::string> *all,
               std::vector<std::string> *own)
{
   // Rows are taken in table order, which matters: a pair sees only the secrets collected before
   // it, just as it copies only what is already declared.
   for (size_t i = 0; i < t.count; i++) {
      const DeclRow &r = t.rows[i];
      // DECL_FLAGS_IN is a marker for the flags in force and not a set of bits, so it is ruled out
      // before the read bit is tested. A key counts as secret if it is marked so or if its
      // explicit flags lack that bit.
      if ((r.op == DECL_KEY || r.op == DECL_XREF) && r.flags != DECL_FLAGS_IN &&
          (r.flags == DECL_FLAGS_SECRET || (r.flags & TARN_PROT_READ) == 0)) {
         all->push_back(Below(prefix, r.path));
      } else if (r.op == DECL_INCLUDE) {
         std::string at = Below(prefix, r.path);
         if (r.fn == TarnSchema_DeclStateReq) {
            std::string val = at + "val/";
            // The count is taken before the loop, as the loop appends to the same vector and the
            // new copies need no second look.
            for (size_t j = 0, n = all->size(); j < n; j++) {
               const std::string &s = (*all)[j];
               // The slash at the end of val keeps a sibling whose name merely starts with "val"
               // from matching.
               if (s.compare(0, val.size(), val) == 0) {
                  // With at "host/settingsState/", the secret
                  // "host/settingsState/val/lockoutPassword/" gives
                  // "host/settingsState/req/#/val/lockoutPassword/". The string is built before
                  // the push below, which may move the vector's storage and leave s dangling.
                  std::string copy = at + "req/#/val/" + s.substr(val.size());
                  if (own != nullptr) {
                     own->push_back(copy);
                  }
                  // The copy joins all as well, so that a pair further out that copies this whole
                  // state finds it too.
                  all->push_back(copy);
               }
            }
         } else if (r.fn == DeclProjSettings) {
            // This secret stands in no listed table, so its path is written out and must match the
            // name in DeclProjSettings.
            all->push_back(at + "lockoutPassword/");
         } else if (const DeclTable *sub = TableOf(r.fn)) {
            // No own list is passed down, because the included routine has already hidden its own
            // pairs' copies during its own run.
            CollectSecrets(*sub, at, all, nullptr);
         }
      }
   }
}

void
ProjSchemaRunTable(_TarnDeclBlock *b, const DeclTable &table)
{
   // The rows must be declared first, since the second pass changes flags on copies that only
   // exist once the pairs have run.
   TarnSchemaRunTable(b, table);
   if (b->ret < 0) {
      return;
   }
   std::vector<std::string> all, copies;
   CollectSecrets(table, "", &all, &copies);
   // Tables without a pair, such as kPkg, are finished here.
   if (copies.empty()) {
      return;
   }
   /* A pair's copy is flags 7 throughout: a client hands a secret in but never reads it back. */
   std::vector<DeclRow> rows;
   // Each string is edited in place and the row keeps a pointer to its text, so c must be a
   // reference and copies must stay unchanged until the second run is over.
   for (std::string &c : copies) {
      // Collected paths end in a slash, which the row's path must not have.
      c.pop_back();
      rows.push_back(D_SCHEMA_FLAGS("", c.c_str(), 7 & ~TARN_PROT_READ));
   }
   TarnSchemaRunTable(b, DeclTable{__FILE__, rows.data(), rows.size()});
}
