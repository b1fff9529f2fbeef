/*
 * Schema routines as tables: one row per declared node or per flags,
 * include, derive or path-move step, run against a declaration block by
 * TarnSchemaRunTable with the step rules of tarn/tarnDb.h.
 *
 * A node row names its path relative to the routine's start ("a/b/c"); the
 * runner descends and ascends between rows as the paths require, and every
 * descent enters the key declared just before it, so a parent row must come
 * right before its first child (a row that breaks this is a table bug and
 * panics).  Step rows name the level they run at by a node path ("" is the
 * routine's own level, "cmd" the level inside cmd).
 *
 * Tested steps (keys, cross references, derives, descents, ascents, path
 * moves) return from the routine once ret is negative; flags, scoped flags,
 * schema flags and includes run regardless, as in generated code.
 */
#ifndef QARSEN_TARNSCHEMA_DECLTABLEINT_H
#define QARSEN_TARNSCHEMA_DECLTABLEINT_H

#include <stddef.h>
#include <stdint.h>

#include "tarn/tarn.h"

enum DeclOp : uint8_t {
   DECL_KEY,           /* path, type, text = default, tags, flags (own or IN) */
   DECL_XREF,          /* path, text = target, flags */
   DECL_DERIVE,        /* path, text = base path, relative to the new node */
   DECL_SET_FLAGS,     /* path = level, flags: for the rest of that level */
   DECL_SCOPE,         /* path = level, flags: until the matching DECL_END_SCOPE */
   DECL_END_SCOPE,
   DECL_INCLUDE,       /* path = level, fn */
   DECL_SCHEMA_FLAGS,  /* path = level, text = key, flags: every node at and below */
   DECL_CUR_PATH,      /* path = level, text = new path; the level count stays */
};

/*
 * A node row without flags of its own takes those of its level.  A secret
 * takes them without the read bit: the side that writes it is the only one
 * that sees it (a peer writing a command input may set but not read back).
 */
#define DECL_FLAGS_IN 0xffffffffu
#define DECL_FLAGS_SECRET 0xfffffffeu

typedef void (*DeclRoutine)(_TarnDeclBlock *b);

struct DeclRow {
   DeclOp op;
   const char *path;
   uint32_t type;            /* TarnDataType of a DECL_KEY row */
   const char *text;
   const char *const *tags;  /* NULL-ended, for ENUM */
   uint32_t flags;
   DeclRoutine fn;
   int line;                 /* reported with a failure of this row's steps */
};

struct DeclTable {
   const char *file;
   const DeclRow *rows;
   size_t count;
};

#define DECL_TABLE(rows) DeclTable{__FILE__, rows, sizeof(rows) / sizeof((rows)[0])}

void TarnSchemaRunTable(_TarnDeclBlock *b, const DeclTable &table);

/* A node row with flags of its own (a scoped-flags step around its key). */
constexpr DeclRow DeclOwnFlags(uint32_t flags, DeclRow row)
{
   row.flags = flags;
   return row;
}

#define D_ROW_(op, path, type, text, tags, flags, fn) \
   DeclRow{op, path, (uint32_t)(type), text, tags, flags, fn, __LINE__}

#define D_NONE(p)      D_ROW_(DECL_KEY, p, TARN_TYPE_NONE, nullptr, nullptr, DECL_FLAGS_IN, nullptr)
#define D_STR(p)       D_ROW_(DECL_KEY, p, TARN_TYPE_STR, nullptr, nullptr, DECL_FLAGS_IN, nullptr)
#define D_STRD(p, d)   D_ROW_(DECL_KEY, p, TARN_TYPE_STR, d, nullptr, DECL_FLAGS_IN, nullptr)
#define D_INT(p, d)    D_ROW_(DECL_KEY, p, TARN_TYPE_INT, d, nullptr, DECL_FLAGS_IN, nullptr)
#define D_BOOL(p, d)   D_ROW_(DECL_KEY, p, TARN_TYPE_BOOL, d, nullptr, DECL_FLAGS_IN, nullptr)
#define D_ENUM(p, d, tags) D_ROW_(DECL_KEY, p, TARN_TYPE_ENUM, d, tags, DECL_FLAGS_IN, nullptr)
#define D_ONEOF(p)     D_ROW_(DECL_KEY, p, TARN_TYPE_ONEOF, nullptr, nullptr, DECL_FLAGS_IN, nullptr)
#define D_B64(p)       D_ROW_(DECL_KEY, p, TARN_TYPE_BINARY, nullptr, nullptr, DECL_FLAGS_IN, nullptr)
#define D_XREF(p, target) D_ROW_(DECL_XREF, p, TARN_TYPE_XREF, target, nullptr, DECL_FLAGS_IN, nullptr)
#define D_DERIVE(p, base) D_ROW_(DECL_DERIVE, p, TARN_TYPE_NONE, base, nullptr, DECL_FLAGS_IN, nullptr)
#define D_F(flags, row) DeclOwnFlags(flags, row)
#define D_SECRET(row) DeclOwnFlags(DECL_FLAGS_SECRET, row)

#define D_FLAGS(at, v)   D_ROW_(DECL_SET_FLAGS, at, 0, nullptr, nullptr, v, nullptr)
#define D_SCOPE(at, v)   D_ROW_(DECL_SCOPE, at, 0, nullptr, nullptr, v, nullptr)
#define D_END_SCOPE()    D_ROW_(DECL_END_SCOPE, "", 0, nullptr, nullptr, 0, nullptr)
#define D_INCL(at, fn)   D_ROW_(DECL_INCLUDE, at, 0, nullptr, nullptr, 0, fn)
#define D_SCHEMA_FLAGS(at, key, v) D_ROW_(DECL_SCHEMA_FLAGS, at, 0, key, nullptr, v, nullptr)
#define D_CUR_PATH(at, np) D_ROW_(DECL_CUR_PATH, at, 0, np, nullptr, 0, nullptr)

/*
 * The declaration calls the runner makes.  Tests install a recording set;
 * NULL puts the database's own calls back.  Returns the previous set.
 */
struct TarnSchemaDeclOps {
   TarnRet (*setCurPath)(char *path, const char *newPath);
   TarnRet (*pushKey)(char *path, const char *key);
   TarnRet (*popKey)(char *path);
   TarnRet (*tuple)(TarnDb *db, const char *curPath, const char *key, uint32_t flags,
                    TarnDeclType type, const char *defaultValue);
   TarnRet (*xref)(TarnDb *db, const char *curPath, const char *key, uint32_t flags,
                   const char *xrefPath);
   TarnRet (*derive)(TarnDb *db, const char *curPath, const char *key, const char *basePath);
   TarnRet (*setSchemaFlags)(TarnDb *db, const char *curPath, const char *key, uint32_t flags);
   TarnRet (*error)(const char *fname, int line, TarnRet ret);
};

const TarnSchemaDeclOps *TarnSchemaSetDeclOps(const TarnSchemaDeclOps *ops);

#endif
