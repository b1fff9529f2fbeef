/*
 * Groups of the VM configuration binding, shared by the files of rwCfg.
 * Each group is a reader and a writer working below the context's current
 * path (the root of the VM configuration tree), restoring it on every way
 * out.  Readers that produce device elements insert their paths into
 * setDevices, so the typed read can sweep the rest away.
 */
#ifndef QARSEN_TARNVMCFG_RWCFGINT_H
#define QARSEN_TARNVMCFG_RWCFGINT_H

#include <set>
#include <string>

#include "tarnvmcfg/rwCfg.h"

typedef std::set<std::string> TarnVmCfgDevSet;

extern const EnumMapEntry emAutoStart[];
extern const EnumMapEntry emAutoStop[];
extern const EnumMapEntry emPriority[];
extern const EnumMapEntry emUndoAction[];
extern const EnumMapEntry emPowerType[];
extern const EnumMapEntry emSFExpiration[];
extern const EnumMapEntry emDiskMode[];
extern const EnumMapEntry emPipeEndPoint[];
extern const EnumMapEntry emMouseHostType[];

/* Saves the current path on construction and puts it back on destruction. */
class TarnVmCfgPathGuard {
public:
   explicit TarnVmCfgPathGuard(TarnCtx *ctx);
   ~TarnVmCfgPathGuard();
   TarnRet Result() const { return ret_; }
   const char *Path() const { return path_; }
private:
   TarnCtx *ctx_;
   TarnRet ret_;
   char path_[TARN_PATH_SIZE];
};

/* Identity keys and options (misc, opt). */
TarnRet TarnVmCfgReadMisc(TarnCtx *ctx, CfgInterface *cfgIf, const char *defaultName);
TarnRet TarnVmCfgWriteMisc(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgWriteGuestOS(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadOpt(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion);
TarnRet TarnVmCfgWriteOpt(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion, Bool *change);

/* Storage devices. */
TarnRet TarnVmCfgReadScsiCtlr(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices);
TarnRet TarnVmCfgWriteScsiCtlr(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadIde(TarnCtx *ctx, CfgInterface *cfgIf, int *diskNo, int *cdromNo,
                         TarnVmCfgDevSet *setDevices);
TarnRet TarnVmCfgWriteIde(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion, Bool *change);
TarnRet TarnVmCfgReadScsi(TarnCtx *ctx, CfgInterface *cfgIf, int *diskNo, int *cdromNo,
                          TarnVmCfgDevSet *setDevices);
TarnRet TarnVmCfgWriteScsi(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion, Bool *change);
TarnRet TarnVmCfgReadFloppy(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices);
TarnRet TarnVmCfgWriteFloppy(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
/*
 * The element of dev/ with class devClass (and, when given, that unit index
 * and controller index): a present one first, else the last matching one.
 * 0 with its path (relative to the current path) in path, 1 none found.
 */
TarnRet TarnVmCfgDictFindDevice(TarnCtx *ctx, const char *devClass, const int *devCtlrIx,
                                const int *devIx, char *path);

/* Other devices. */
TarnRet TarnVmCfgReadVcpu(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices);
TarnRet TarnVmCfgWriteVcpu(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadMemory(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices);
TarnRet TarnVmCfgWriteMemory(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadNic(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices);
TarnRet TarnVmCfgWriteNic(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadSerial(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices);
TarnRet TarnVmCfgWriteSerial(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadParallel(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices);
TarnRet TarnVmCfgWriteParallel(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadUsbCtlr(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices,
                             uint32_t hwVersion);
TarnRet TarnVmCfgWriteUsbCtlr(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t hwVersion,
                              Bool *change);
TarnRet TarnVmCfgReadAudio(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices,
                           uint32_t hwVersion);
TarnRet TarnVmCfgWriteAudio(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadMouse(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices);
TarnRet TarnVmCfgWriteMouse(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);

/* Priority, scripts, power types, undo points, shared folders, isolation. */
TarnRet TarnVmCfgReadPriority(TarnCtx *ctx, CfgInterface *cfgIf);
TarnRet TarnVmCfgWritePriority(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadToolScripts(TarnCtx *ctx, CfgInterface *cfgIf);
TarnRet TarnVmCfgWriteToolScripts(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadPowerType(TarnCtx *ctx, CfgInterface *cfgIf);
TarnRet TarnVmCfgWritePowerType(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadUndopoint(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion);
TarnRet TarnVmCfgWriteUndopoint(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t cfgVersion,
                                Bool *change);
TarnRet TarnVmCfgReadSharedFolders(TarnCtx *ctx, CfgInterface *cfgIf);
TarnRet TarnVmCfgWriteSharedFolders(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadGuestIsolation(TarnCtx *ctx, CfgInterface *cfgIf);
TarnRet TarnVmCfgWriteGuestIsolation(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);

/*
 * One row of a fixed group: a tree node, its file key and the kind of
 * accessor ('S' string, 'B' Boolean, 'I' integer, 'E' enum map).  Rows
 * with write FALSE are only read.
 */
typedef struct TarnVmCfgRow {
   const char *node;
   const char *key;
   char kind;
   const char *defStr;   /* 'S', 'E' */
   int32_t defInt;       /* 'B', 'I' */
   const EnumMapEntry *em;
   Bool write;
} TarnVmCfgRow;

/* Runs rows at the current path; the first error ends the walk. */
TarnRet TarnVmCfgReadRows(TarnCtx *ctx, CfgInterface *cfgIf, const TarnVmCfgRow *rows,
                          size_t n);
TarnRet TarnVmCfgWriteRows(TarnCtx *ctx, CfgInterface *cfgIf, const TarnVmCfgRow *rows,
                           size_t n, Bool *change);

/* a + "/" + b, without doubling the "/"; out is TARN_PATH_SIZE bytes. */
TarnRet TarnVmCfgJoinPath(const char *a, const char *b, char *out);

/* The common nodes of a device element, at the element. */
TarnRet TarnVmCfgFillElement(TarnCtx *ctx, CfgInterface *cfgIf, int32_t ix, const char *name,
                             const char *key, const char *devClass, Bool removable);
/* Writer side of a removable element: media "removable" and its two flags. */
TarnRet TarnVmCfgWriteRemovable(TarnCtx *ctx, CfgInterface *cfgIf, const char *key,
                                Bool *change);
/*
 * Makes the element elemKey ("#_ideDev0:0") of dev/ below root current
 * and records it.
 */
TarnRet TarnVmCfgEnterElement(TarnCtx *ctx, const char *root, const char *elemKey,
                              TarnVmCfgDevSet *setDevices);
/*
 * TarnVmCfgDictFindDevice, then whether the element found is present.
 * path receives the element's path; *present FALSE when none was found.
 */
TarnRet TarnVmCfgLookupDevice(TarnCtx *ctx, const char *devClass, const int *devCtlrIx,
                              const int *devIx, char *path, Bool *present);
/* The file's text for key, def when unset; the caller frees it (NULL only without def). */
char *TarnVmCfgGetWord(CfgInterface *cfgIf, const char *def, const char *key);
/* A reader's result: a failure is logged under the group's name and returned, else 0. */
TarnRet TarnVmCfgLogRead(const char *group, TarnRet ret);
/* Reads a string node into buf (size bytes); "" when unset. */
TarnRet TarnVmCfgGetStr(TarnCtx *ctx, const char *path, char *buf, int32_t size);

#endif
