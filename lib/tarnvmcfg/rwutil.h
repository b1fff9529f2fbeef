/*
 * Configuration interface and typed accessors: the toolkit every mapping
 * between a configuration dictionary and a Tarn subtree is written with.
 *
 * A CfgInterface is a table of dictionary operations bound to one open
 * Dictionary (it does not own it).  Keys are always used literally, never
 * as a format.  The accessors move one value between a dictionary key and
 * a Tarn path, touching the target only when the value differs:
 *   - dictionary to Tarn (TarnVmCfgGet*): the value read with the row's
 *     default is set through TarnCondSet*, so loading a file into a tree
 *     that already holds the same values makes no Tarn updates;
 *   - Tarn to dictionary (TarnVmCfgSet*): the Tarn value is compared with
 *     the dictionary's value read with the row's default and written, with
 *     *change set to TRUE, only when they differ.  *change is never reset.
 * NULL and "" are equal strings; everything else compares byte for byte.
 */
#ifndef QARSEN_TARNVMCFG_RWUTIL_H
#define QARSEN_TARNVMCFG_RWUTIL_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"

typedef void (*Iterator)(const char *name, const char *value, int index, void *data);

typedef struct CfgInterface {
   void *cfgCtx;   /* the Dictionary */
   char *(*GetString)(void *cfgCtx, const char *defaultValue, const char *key);
   void (*SetString)(void *cfgCtx, const char *value, const char *key);
   int32_t (*GetLong)(void *cfgCtx, int32_t defaultValue, const char *key);
   void (*SetLong)(void *cfgCtx, int32_t value, const char *key);
   Bool (*GetBool)(void *cfgCtx, Bool defaultValue, const char *key);
   void (*SetBool)(void *cfgCtx, Bool value, const char *key);
   void (*SetAny)(void *cfgCtx, const char *value, const char *key);
   Bool (*NotSet)(void *cfgCtx, const char *key);
   void (*Unset)(void *cfgCtx, const char *key);
   int (*Iterate)(void *cfgCtx, Iterator it, void *data, Bool doDefault);
} CfgInterface;

struct Dictionary;
void InitCfgInterface(CfgInterface *cfgIf, struct Dictionary *dict);

/*
 * Word of the file <-> Tarn enum value, tried in order.  configEnum NULL is
 * the catch-all; a map ends with an entry whose tarnEnum is NULL.
 */
typedef struct EnumMapEntry {
   const char *configEnum;
   const char *tarnEnum;
} EnumMapEntry;

Bool TarnVmCfgEqualStrings(const char *a, const char *b);

/* Dictionary to Tarn. */
TarnRet TarnVmCfgGet(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf, const char *key,
                     const char *defaultVal);
TarnRet TarnVmCfgGetBool(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf,
                         const char *key, Bool defaultVal);
TarnRet TarnVmCfgGetInt(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf,
                        const char *key, int32_t defaultVal);
/* A word that matches nothing falls back to defaultVal's mapping, then the catch-all. */
TarnRet TarnVmCfgGetEnum(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf,
                         const char *key, const char *defaultVal, const EnumMapEntry *em);

/* Tarn to dictionary; a failed Tarn read is returned and nothing is written. */
TarnRet TarnVmCfgSet(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf, const char *key,
                     const char *defaultVal, Bool *change);
TarnRet TarnVmCfgSetBool(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf,
                         const char *key, Bool defaultVal, Bool *change);
TarnRet TarnVmCfgSetInt(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf,
                        const char *key, int32_t defaultVal, Bool *change);
/* TARN_E_NOT_FOUND (-2) for a Tarn value the map does not list. */
TarnRet TarnVmCfgSetEnum(TarnCtx *ctx, const char *tarnPath, CfgInterface *cfgIf,
                         const char *key, const char *defaultVal, const EnumMapEntry *em,
                         Bool *change);

/* Conditional setters. */
TarnRet TarnCondSet(TarnCtx *ctx, const char *tarnPath, const char *val);
TarnRet TarnCondSetInt(TarnCtx *ctx, const char *tarnPath, int32_t val);
TarnRet TarnCondSetBool(TarnCtx *ctx, const char *tarnPath, Bool val);
TarnRet TarnVmCfgCondSet(CfgInterface *cfgIf, const char *key, const char *defaultVal,
                         const char *val, Bool *change);
TarnRet TarnVmCfgCondSetBool(CfgInterface *cfgIf, const char *key, Bool defaultVal, Bool val,
                             Bool *change);
TarnRet TarnVmCfgCondSetInt(CfgInterface *cfgIf, const char *key, int32_t defaultVal,
                            int32_t val, Bool *change);

/*
 * File lock with bounded retries: about one second of sleeping in all
 * (ten 10 ms waits, then 100 ms waits) before giving up with FALSE.
 */
Bool TarnVmCfgLockFile(const char *filename, Bool readlock);
Bool TarnVmCfgUnlockFile(const char *filename, Bool readlock);

#endif
