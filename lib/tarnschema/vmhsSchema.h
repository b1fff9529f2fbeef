/*
 * Tarn trees the host-services provider serves besides the VM trees: the
 * user tree, the application-data branch and the per-host tree /host2/#/
 * with host information, limits, devices, VM lists, capabilities,
 * settings, set-up, networks and the util command branches.
 *
 * Every routine follows the rules of tarnSchema.h: it declares at the
 * block's current path with the flags in force, declares nothing once ret
 * is negative, and on success returns with path, level and the entry
 * level's flags as it found them.  The provider runs, on "/" with flags 1,
 * VmhsSchema_DeclUser, VmhsSchema_DeclAppDataHost, VmSchema_DeclVMHS and,
 * unless it runs as a daemon, the project and hot-fix trees of
 * projSchema.h (VmhsSchema_DeclProviderEx).
 */
#ifndef QARSEN_TARNSCHEMA_VMHSSCHEMA_H
#define QARSEN_TARNSCHEMA_VMHSSCHEMA_H

#include "tarnschema/tarnSchema.h"

/*
 * The provider's start-up declaration into db through the installed
 * declaration calls: the user tree, application data and hosts, the VM
 * tree, and the VM tree again below /appdata/Qarsen/vmhs/ where incoming
 * VMs are staged.  Returns the first failure; *level gets the level the
 * declaration ended at.  The project and hot-fix trees are left out, as a
 * daemon-mode provider leaves them.
 */
TarnRet VmhsSchema_DeclProvider(TarnDb *db, int *level);
/*
 * The same with the project and hot-fix trees after the first VM tree,
 * unless daemon is set (daemon-mode instances serve neither).
 */
TarnRet VmhsSchema_DeclProviderEx(TarnDb *db, Bool daemon, int *level);

/* At "/": /user/ with preferences, hints and the download command. */
void VmhsSchema_DeclUser(_TarnDeclBlock *b);
/* At "/": /appdata/Qarsen/VMHS/ and /host2/#/ with all of its branches. */
void VmhsSchema_DeclAppDataHost(_TarnDeclBlock *b);

/* Below /host2/#/: info/, config/, cfgLimits/, one dev/#/, vms/, remoteCaps/, setup/. */
void VmhsSchema_DeclHostInfo(_TarnDeclBlock *b);
void VmhsSchema_DeclHostConfig(_TarnDeclBlock *b);
void VmhsSchema_DeclCfgLimits(_TarnDeclBlock *b);
void VmhsSchema_DeclHostDev(_TarnDeclBlock *b);
void VmhsSchema_DeclVmList(_TarnDeclBlock *b);
void VmhsSchema_DeclRemoteCaps(_TarnDeclBlock *b);
void VmhsSchema_DeclHostSetup(_TarnDeclBlock *b);
void VmhsSchema_DeclSslSettings(_TarnDeclBlock *b);

/* One set of host settings, below its val/ node. */
void VmhsSchema_DeclHostSettings(_TarnDeclBlock *b);

/* Preference and hint values, below their val/ nodes, and their parts. */
void VmhsSchema_DeclUIPrefs(_TarnDeclBlock *b);
void VmhsSchema_DeclOpenedObjs(_TarnDeclBlock *b);
void VmhsSchema_DeclToolbarPosition(_TarnDeclBlock *b);
void VmhsSchema_DeclToolbarItems(_TarnDeclBlock *b);
void VmhsSchema_DeclHints(_TarnDeclBlock *b);

/* The util/<branch>/ command arrays, each at its branch node. */
void VmhsSchema_DeclUtilProj(_TarnDeclBlock *b);
void VmhsSchema_DeclUtilPackage(_TarnDeclBlock *b);
void VmhsSchema_DeclUtilFile(_TarnDeclBlock *b);
void VmhsSchema_DeclUtilDisk(_TarnDeclBlock *b);
void VmhsSchema_DeclUtilFloppy(_TarnDeclBlock *b);
void VmhsSchema_DeclUtilCdrom(_TarnDeclBlock *b);
void VmhsSchema_DeclUtilVM(_TarnDeclBlock *b);
void VmhsSchema_DeclUtilTip(_TarnDeclBlock *b);
void VmhsSchema_DeclUtilAccess(_TarnDeclBlock *b);
void VmhsSchema_DeclUtilMemory(_TarnDeclBlock *b);
void VmhsSchema_DeclUtilPrinter(_TarnDeclBlock *b);

#endif
