/*
 * The database's own tree, declared when a database is created: the state
 * of its connections (/db/connection/#/), the command area through which
 * peers query it (/db/info/) and the info areas of remote databases
 * (/rmtDb/#/info/).  Straight-line declaration code in the style of the
 * generated schema declarations: every step is checked and the first
 * failure is reported with this file's line and ends the declaration.
 */
#include <string.h>

#include "misc/panic.h"
#include "tarn/tarnInt.h"

// Stores the result in the block and, on a negative one, reports it and returns from the enclosing
// function, so these macros fit only functions that return TarnRet. Results of 0 and above
// continue: 1 from an equal entry that already exists is no failure. A failure inside a nested
// declaration function is reported there and again by each caller's STEP, which gives a trail of
// lines from the innermost declaration outwards.
#define STEP(b, call)                                           \
   do {                                                         \
      (b)->ret = (call);                                        \
      if ((b)->ret < 0) {                                       \
         return _TarndeclError(__FILE__, __LINE__, (b)->ret);   \
      }                                                         \
   } while (0)

// Records the key before declaring it, because a following PUSH takes the key to enter from
// lastKey and not from an argument. The entry gets the flags of the current level, so a FLAGS
// change affects only keys declared after it.
#define KEY(b, key, type, def)                                                      \
   do {                                                                             \
      (b)->lastKey = (key);                                                         \
      STEP(b, _TarndeclTuple((b)->db, (b)->path, (key), (b)->flags[(b)->level],     \
                             (TarnDeclType)(type), (def)));                         \
   } while (0)

#define XREF(b, key, target)                                                            \
   do {                                                                                 \
      (b)->lastKey = (key);                                                             \
      STEP(b, _TarndeclXref((b)->db, (b)->path, (key), (b)->flags[(b)->level], (target))); \
   } while (0)

// Takes no flags from the current level, unlike KEY and XREF; the base path is resolved from the
// new entry itself, not from its parent.
#define DERIVE(b, key, base)                                           \
   do {                                                                \
      (b)->lastKey = (key);                                            \
      STEP(b, _TarndeclDerive((b)->db, (b)->path, (key), (base)));     \
   } while (0)

// Enters the key declared last, so a KEY must come directly before it. The new level starts with a
// copy of its parent's flags, which lets a whole subtree inherit one setting. The level is checked
// before it indexes flags, whose last valid index is TARN_DECL_MAX_LEVELS - 1.
#define PUSH(b)                                                  \
   do {                                                          \
      STEP(b, _TarndeclPushKey((b)->path, (b)->lastKey));        \
      (b)->level++;                                              \
      ASSERT((b)->level < TARN_DECL_MAX_LEVELS);                 \
      (b)->flags[(b)->level] = (b)->flags[(b)->level - 1];       \
   } while (0)

// Going up needs no restoring of flags: the parent's slot was never changed by the child level.
// Clearing lastKey means that another KEY has to come before the next PUSH, since the key just
// left can't be entered again by accident.
#define POP(b)                                 \
   do {                                        \
      STEP(b, _TarndeclPopKey((b)->path));     \
      (b)->lastKey = NULL;                     \
      (b)->level--;                            \
      ASSERT((b)->level >= 0);                 \
   } while (0)

#define FLAGS(b, value) ((b)->flags[(b)->level] = (value))

#define INCLUDE(b, fn) STEP(b, fn(b))

namespace {

/* A state's request array below the current path X, whose val/ it copies. */
TarnRet
TarnDbDeclStateReq(_TarnDeclBlock *b)
{
   // Expects val to be declared in full below the current path, since the derive step further down
   // copies the schema that exists at that moment.
   KEY(b, "req", TARN_TYPE_NONE, NULL);
   PUSH(b);
      KEY(b, "#", TARN_TYPE_NONE, NULL);
      PUSH(b);
         // The three steps up count from the new entry: with X as the current path on entry,
         // X/req/#/val goes up to X/req/#, then X/req, then X, and so names X/val. Moving this
         // entry to another depth means changing the number of steps.
         DERIVE(b, "val", "../../../val");
         KEY(b, "status", TARN_TYPE_ONEOF, NULL);
         PUSH(b);
            KEY(b, "done", TARN_TYPE_NONE, NULL);
            KEY(b, "error", TARN_TYPE_INT, "0");
         POP(b);
      POP(b);
   POP(b);
   // Relative to X/new, one step up is X, so the reference names an element of the req array
   // declared above. Being relative, it holds wherever this subtree is placed.
   XREF(b, "new", "../req/#");
   return TARN_S_OK;
}


/* The info subtree below the current path: the command area peers query. */
TarnRet
TarnDbDeclInfo(_TarnDeclBlock *b)
{
   KEY(b, "info", TARN_TYPE_NONE, NULL);
   PUSH(b);
      KEY(b, "cmdEnabled", TARN_TYPE_BOOL, "0");
      KEY(b, "cmd", TARN_TYPE_NONE, NULL);
      PUSH(b);
         /* Peers create commands and write their operations ... */
         FLAGS(b, TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET);
         // Declared with the flags set just above for the cmd level. Below /db/ that is level 3
         // (db 1, info 2, cmd 3), below /rmtDb/#/ it is level 4; the entries under op inherit them
         // through each PUSH.
         KEY(b, "##", TARN_TYPE_NONE, NULL);
         PUSH(b);
            KEY(b, "op", TARN_TYPE_ONEOF, NULL);
            PUSH(b);
               KEY(b, "query", TARN_TYPE_NONE, NULL);
               PUSH(b);
                  KEY(b, "in", TARN_TYPE_NONE, NULL);
                  PUSH(b);
                     KEY(b, "searchPath", TARN_TYPE_STR, NULL);
                     KEY(b, "filter", TARN_TYPE_STR, NULL);
                     KEY(b, "tuplePath", TARN_TYPE_NONE, NULL);
                     PUSH(b);
                        KEY(b, "#", TARN_TYPE_STR, NULL);
                     POP(b);
                  POP(b);
                  KEY(b, "out", TARN_TYPE_NONE, NULL);
                  PUSH(b);
                     KEY(b, "match", TARN_TYPE_NONE, NULL);
                     PUSH(b);
                        KEY(b, "#", TARN_TYPE_NONE, NULL);
                        PUSH(b);
                           KEY(b, "path", TARN_TYPE_STR, NULL);
                           KEY(b, "tupleValue", TARN_TYPE_NONE, NULL);
                           PUSH(b);
                              KEY(b, "#", TARN_TYPE_STR, NULL);
                           POP(b);
                        POP(b);
                     POP(b);
                  POP(b);
               POP(b);
            POP(b);
            // Applies to op and everything below it, and has to name op because the path is back
            // at the command element. The siblings declared afterwards are not touched.
            STEP(b, _TarndeclSetSchemaFlags(b->db, b->path, "op",
                                            TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET));
            /* ... but only read who asked and how it went. */
            FLAGS(b, TARN_PROT_READ);
            // From here to the end of the command element the level's flags are read only, and the
            // status subtree inherits that. The POP that leaves the element returns to the cmd
            // level, which still has the set and unset flags.
            KEY(b, "user", TARN_TYPE_STR, NULL);
            KEY(b, "status", TARN_TYPE_ONEOF, NULL);
            PUSH(b);
               KEY(b, "done", TARN_TYPE_NONE, NULL);
               KEY(b, "inProgress", TARN_TYPE_NONE, NULL);
               PUSH(b);
                  KEY(b, "percentDone", TARN_TYPE_INT, "-1");
               POP(b);
               KEY(b, "error", TARN_TYPE_NONE, NULL);
               PUSH(b);
                  KEY(b, "errCode", TARN_TYPE_INT, "-1");
                  KEY(b, "errMsg", TARN_TYPE_STR, NULL);
               POP(b);
            POP(b);
         POP(b);
      // Back at the info level, where the flags are still those in force on entry, so the caller's
      // later declarations are unaffected by the changes made inside cmd.
      POP(b);
   POP(b);
   return TARN_S_OK;
}


/* One connection's mount state; remote paths only on subscribing connections. */
TarnRet
TarnDbDeclMountState(_TarnDeclBlock *b, bool withRemote)
{
   KEY(b, "mountState", TARN_TYPE_NONE, NULL);
   PUSH(b);
      KEY(b, "val", TARN_TYPE_NONE, NULL);
      PUSH(b);
         KEY(b, "path", TARN_TYPE_NONE, NULL);
         PUSH(b);
            KEY(b, "#", TARN_TYPE_NONE, NULL);
            PUSH(b);
               KEY(b, "present", TARN_TYPE_BOOL, "1");
               KEY(b, "local", TARN_TYPE_STR, NULL);
               // Decided before the request array is declared, so the copy of val in each request
               // has the same extra keys as the state itself.
               if (withRemote) {
                  KEY(b, "remote", TARN_TYPE_STR, NULL);
                  KEY(b, "doUnset", TARN_TYPE_BOOL, "1");
               }
            POP(b);
         POP(b);
      POP(b);
      // Must follow the complete val subtree, which it derives from.
      INCLUDE(b, TarnDbDeclStateReq);
   POP(b);
   return TARN_S_OK;
}


TarnRet
DeclTree(_TarnDeclBlock *b)
{
   KEY(b, "db", TARN_TYPE_NONE, NULL);
   PUSH(b);
      KEY(b, "connection", TARN_TYPE_NONE, NULL);
      PUSH(b);
         KEY(b, "#", TARN_TYPE_NONE, NULL);
         PUSH(b);
            KEY(b, "lastError", TARN_TYPE_INT, "0");
            KEY(b, "tag", TARN_TYPE_STR, NULL);
            KEY(b, "user", TARN_TYPE_STR, NULL);
            // The target tree is declared only further down, so the reference is made before its
            // target exists. The absolute form is converted to one relative to this entry when it
            // is stored.
            XREF(b, "rmtDb", "/rmtDb/#/");
            KEY(b, "type", TARN_TYPE_ONEOF, NULL);
            PUSH(b);
               KEY(b, "sub", TARN_TYPE_NONE, NULL);
               PUSH(b);
                  STEP(b, TarnDbDeclMountState(b, true));
               POP(b);
               KEY(b, "pub", TARN_TYPE_NONE, NULL);
               PUSH(b);
                  STEP(b, TarnDbDeclMountState(b, false));
               POP(b);
            POP(b);
         POP(b);
      POP(b);
      INCLUDE(b, TarnDbDeclInfo);
   POP(b);
   KEY(b, "rmtDb", TARN_TYPE_NONE, NULL);
   PUSH(b);
      KEY(b, "#", TARN_TYPE_NONE, NULL);
      PUSH(b);
         // The same declarations as under /db/, placed here by the current path alone, so a change
         // in TarnDbDeclInfo changes both trees.
         INCLUDE(b, TarnDbDeclInfo);
      POP(b);
   POP(b);
   return TARN_S_OK;
}

}  // namespace


TarnRet
TarnDbDeclSchema(TarnDb *db)
{
   // Zeroing gives the start state that the macros rely on: level 0, ret 0, no last key and no
   // enum tags. Only the database, the root path and the first level's flags remain to be set;
   // every deeper level gets its flags from PUSH.
   _TarnDeclBlock b;
   memset(&b, 0, sizeof b);
   b.db = db;
   strcpy(b.path, "/");
   b.flags[0] = TARN_PROT_READ;
   TarnRet ret = DeclTree(&b);
   if (ret >= 0) {
      // Each PUSH needs its POP, and a missing or extra one shows here as a wrong level or path.
      // This holds only on success, because a failing step returns from the middle of the tree
      // with the path still deep.
      ASSERT(b.level == 0 && strcmp(b.path, "/") == 0);
   }
   return ret < 0 ? ret : TARN_S_OK;
}
