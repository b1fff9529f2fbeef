/*
 * The host-services provider's root trees: the user tree and the
 * application-data and per-host trees.  A state's val/ is declared before
 * its request pair (the pair copies it), and the setHostSettings input is
 * a copy of the settings state's val/, so the settings come first.
 */
#include "tarnschema/vmhsSchema.h"

#include "tarnschema/declTableInt.h"
#include "tarnschema/koblastateSchema.h"
#include "tarnschema/projSchema.h"
#include "tarnschema/vmSchema.h"

static const DeclRow kUser[] = {
   D_NONE("user"),
   D_NONE("user/prefState"),
   D_NONE("user/prefState/val"),
   D_INCL("user/prefState/val", VmhsSchema_DeclUIPrefs),
   D_INCL("user/prefState", TarnSchema_DeclStateReq),
   D_NONE("user/hintsState"),
   D_NONE("user/hintsState/val"),
   D_INCL("user/hintsState/val", VmhsSchema_DeclHints),
   D_INCL("user/hintsState", TarnSchema_DeclStateReq),
   /* A hints request's parameters, inside each request element (flags 7 from the pair). */
   D_CUR_PATH("user/hintsState", "req/#"),
   D_NONE("user/hintsState/req/#/param"),
   D_BOOL("user/hintsState/req/#/param/reset", "0"),
   D_CUR_PATH("user/hintsState/req/#", "../.."),
   D_NONE("user/cmd"),
   D_FLAGS("user/cmd", 7),
   D_NONE("user/cmd/##"),
   D_ONEOF("user/cmd/##/op"),
   D_NONE("user/cmd/##/op/httpDownload"),
   D_NONE("user/cmd/##/op/httpDownload/in"),
   D_STR("user/cmd/##/op/httpDownload/in/url"),
   D_STR("user/cmd/##/op/httpDownload/in/filePath"),
   D_STR("user/cmd/##/op/httpDownload/in/file"),
   D_INCL("user/cmd/##", TarnSchema_DeclCmdStatus),
};

static const DeclRow kAppDataHost[] = {
   D_NONE("appdata"),
   D_NONE("appdata/Qarsen"),
   D_NONE("appdata/Qarsen/VMHS"),
   D_BOOL("appdata/Qarsen/VMHS/singleUser", "0"),
   D_BOOL("appdata/Qarsen/VMHS/ryxRestrictedMode", "0"),
   D_NONE("host2"),
   D_NONE("host2/#"),
   D_STR("host2/#/uuid"),
   D_NONE("host2/#/settingsState"),
   D_NONE("host2/#/settingsState/val"),
   D_INCL("host2/#/settingsState/val", VmhsSchema_DeclHostSettings),
   D_INCL("host2/#/settingsState", TarnSchema_DeclStateReq),
   /* A new lock-out password goes in with a request; it never comes back out. */
   D_SCHEMA_FLAGS("host2/#/settingsState", "req/#/val/lockoutPassword", 6),
   D_NONE("host2/#/cmd"),
   D_FLAGS("host2/#/cmd", 7),
   D_NONE("host2/#/cmd/##"),
   D_ONEOF("host2/#/cmd/##/op"),
   D_NONE("host2/#/cmd/##/op/setHostSettings"),
   D_NONE("host2/#/cmd/##/op/setHostSettings/in"),
   D_DERIVE("host2/#/cmd/##/op/setHostSettings/in/val", "../../../../../../settingsState/val"),
   D_SCHEMA_FLAGS("host2/#/cmd/##/op/setHostSettings/in", "val", 7),
   D_SCHEMA_FLAGS("host2/#/cmd/##/op/setHostSettings/in", "val/lockoutPassword", 6),
   /* A host adapter's network label, changed or removed (its config/network/#/ entry). */
   D_NONE("host2/#/cmd/##/op/setNetwork"),
   D_NONE("host2/#/cmd/##/op/setNetwork/in"),
   D_STR("host2/#/cmd/##/op/setNetwork/in/oldNetwork"),
   D_STR("host2/#/cmd/##/op/setNetwork/in/newNetwork"),
   D_STR("host2/#/cmd/##/op/setNetwork/in/newDevice"),
   D_NONE("host2/#/cmd/##/op/removeDevice"),
   D_NONE("host2/#/cmd/##/op/removeDevice/in"),
   D_STR("host2/#/cmd/##/op/removeDevice/in/network"),
   D_STR("host2/#/cmd/##/op/removeDevice/in/device"),
   D_INCL("host2/#/cmd/##", TarnSchema_DeclCmdStatus),
   D_NONE("host2/#/cfgLimits"),
   D_INCL("host2/#/cfgLimits", VmhsSchema_DeclCfgLimits),
   D_NONE("host2/#/info"),
   D_INCL("host2/#/info", VmhsSchema_DeclHostInfo),
   D_NONE("host2/#/dev"),
   D_NONE("host2/#/dev/#"),
   D_INCL("host2/#/dev/#", VmhsSchema_DeclHostDev),
   D_NONE("host2/#/vms"),
   D_INCL("host2/#/vms", VmhsSchema_DeclVmList),
   D_NONE("host2/#/remoteCaps"),
   D_INCL("host2/#/remoteCaps", VmhsSchema_DeclRemoteCaps),
   D_NONE("host2/#/setup"),
   D_INCL("host2/#/setup", VmhsSchema_DeclHostSetup),
   D_NONE("host2/#/util"),
   D_NONE("host2/#/util/proj"),
   D_INCL("host2/#/util/proj", VmhsSchema_DeclUtilProj),
   D_NONE("host2/#/util/package"),
   D_INCL("host2/#/util/package", VmhsSchema_DeclUtilPackage),
   D_NONE("host2/#/util/file"),
   D_INCL("host2/#/util/file", VmhsSchema_DeclUtilFile),
   D_NONE("host2/#/util/disk"),
   D_INCL("host2/#/util/disk", VmhsSchema_DeclUtilDisk),
   D_NONE("host2/#/util/floppy"),
   D_INCL("host2/#/util/floppy", VmhsSchema_DeclUtilFloppy),
   D_NONE("host2/#/util/cdrom"),
   D_INCL("host2/#/util/cdrom", VmhsSchema_DeclUtilCdrom),
   D_NONE("host2/#/util/vm"),
   D_INCL("host2/#/util/vm", VmhsSchema_DeclUtilVM),
   D_NONE("host2/#/util/tip"),
   D_INCL("host2/#/util/tip", VmhsSchema_DeclUtilTip),
   D_NONE("host2/#/util/access"),
   D_INCL("host2/#/util/access", VmhsSchema_DeclUtilAccess),
   D_NONE("host2/#/util/memory"),
   D_INCL("host2/#/util/memory", VmhsSchema_DeclUtilMemory),
   D_NONE("host2/#/util/printer"),
   D_INCL("host2/#/util/printer", VmhsSchema_DeclUtilPrinter),
   D_NONE("host2/#/config"),
   D_INCL("host2/#/config", VmhsSchema_DeclHostConfig),
   D_INCL("host2/#", KoblaStateSchema_Decl),
};

void VmhsSchema_DeclUser(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kUser)); }
void VmhsSchema_DeclAppDataHost(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kAppDataHost)); }

TarnRet
VmhsSchema_DeclProvider(TarnDb *db, int *level)
{
   return VmhsSchema_DeclProviderEx(db, TRUE, level);
}


TarnRet
VmhsSchema_DeclProviderEx(TarnDb *db, Bool daemon, int *level)
{
   const TarnSchemaDeclOps *ops = TarnSchemaSetDeclOps(nullptr);
   TarnSchemaSetDeclOps(ops);
   _TarnDeclBlock b;
   TarnRet ret = TarnSchema_InitDeclBlock(&b, db, "/", 1);
   if (ret < 0) {
      return ret;
   }
   VmhsSchema_DeclUser(&b);
   VmhsSchema_DeclAppDataHost(&b);
   VmSchema_DeclVMHS(&b);
   if (!daemon) {
      ProjSchema_DeclProj(&b);
      ProjSchema_DeclHotFix(&b);
   }
   *level = b.level;
   if (b.ret < 0) {
      return b.ret;
   }
   static const char *const nodes[][2] = {
      { "/", "appdata" }, { "/appdata/", "Qarsen" }, { "/appdata/Qarsen/", "vmhs" },
   };
   for (const auto &n : nodes) {
      ret = ops->error(__FILE__, __LINE__, ops->tuple(db, n[0], n[1], 1, TARN_TYPE_NONE, nullptr));
      if (ret < 0) {
         return ret;
      }
   }
   ret = TarnSchema_InitDeclBlock(&b, db, "/appdata/Qarsen/vmhs/", 1);
   if (ret < 0) {
      return ret;
   }
   VmSchema_DeclVMHS(&b);
   *level = b.level;
   return b.ret;
}
