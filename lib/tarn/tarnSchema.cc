/*
 * The database's schema: adding and validating entries, deriving subtrees,
 * flags, reading entries, and range walks over the schema and value trees.
 *
 * Invariant: every prefix of a schema path that has an entry has one too
 * (the root "/" is made with the database and an entry is added only below
 * an existing parent), so a walk from a node's key to its omega sees exactly
 * that node's subtree.
 */
#include <string.h>

#include <string>
#include <vector>

#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnInt.h"
#include "user/log.h"

namespace {

/* rel resolved against base, always into buf (TARN_PATH_SIZE); FALSE when it cannot be formed. */
bool
Resolve(const char *base, const char *rel, char *buf)
{
   const char *r = TarnGetAbsPath(base, rel, buf);
   if (r == NULL || strlen(r) > TARN_PATH_MAX_LEN) {
      return false;
   }
   if (r != buf) {
      memmove(buf, r, strlen(r) + 1);
   }
   return true;
}

/* Absolute, "/"-terminated copy of path in buf; NULL when it is neither absolute nor fits. */
const char *
NodePath(const char *path, char *buf)
{
   if (path == NULL || path[0] != '/' || !Resolve("/", path, buf)) {
      return NULL;
   }
   return buf;
}

/* Keys of a schema path: 0 for "/".  A counted loop, which the compiler vectorises. */
size_t
SchemaDepth(const char *path)
{
   size_t len = strlen(path);
   size_t n = 0;
   for (size_t i = 0; i < len; i++) {
      n += path[i] == '/';
   }
   return n > 0 ? n - 1 : 0;
}

bool
StrEqualH(const MemPool *mp, MemHandle h, const char *str)
{
   return TarnStrEqual(TarnStrFromH(mp, h), str);
}

}  // namespace


/*
 * Entries are only ever added (a failed addition is taken back before the
 * lock is released), so a found entry can be remembered by path.  The
 * caller holds the database lock.
 */
TarnSchema *
TarnDbFindSchema(TarnDb *db, const char *schemaPath)
{
   TarnSchemaFacts *sf = TarnDbSchemaFacts(db);
   bool keyed = false;
   if (sf != NULL) {
      if (sf->lastSchemaH != 0 && sf->lastSchemaPath == schemaPath) {
         return MEMPOOL_H2P(&db->mp, TarnSchema, sf->lastSchemaH);
      }
      sf->lastSchemaH = 0;
      try {
         sf->lastSchemaPath.assign(schemaPath);
         keyed = true;
         auto it = sf->byPath.find(sf->lastSchemaPath);
         if (it != sf->byPath.end()) {
            sf->lastSchemaH = it->second;
            return MEMPOOL_H2P(&db->mp, TarnSchema, it->second);
         }
      } catch (...) {
      }
   }
   Rbtree t;
   TarnInitTree(&t, &db->mp, db->_db->schemaH, NULL);
   RbtNode *node = RBT_Find(&t, schemaPath);
   if (node == NULL) {
      return NULL;
   }
   if (keyed) {
      try {
         sf->byPath.emplace(sf->lastSchemaPath, node->val);
         sf->lastSchemaH = node->val;
      } catch (...) {
      }
   }
   return MEMPOOL_H2P(&db->mp, TarnSchema, node->val);
}


Bool
TarnDbAreSchemasEqual(TarnDb *db, const TarnSchema *entry, const TarnSchemaInfo *info,
                      const char *xrefPath)
{
   const MemPool *mp = &db->mp;
   if (entry->dataType != (int32_t)info->dataType ||
       !StrEqualH(mp, entry->defaultValueH, info->defaultValue) ||
       !StrEqualH(mp, entry->baseRootH, info->baseRoot) ||
       !StrEqualH(mp, entry->subRootH, info->subRoot) ||
       !StrEqualH(mp, entry->xrefPathH, xrefPath) ||
       entry->enumTagsSize != info->enumTagsSize) {
      return FALSE;
   }
   const MemHandle *tags = MEMPOOL_H2P(mp, const MemHandle, entry->enumTagsH);
   for (int32_t i = 0; i < entry->enumTagsSize; i++) {
      if (!StrEqualH(mp, tags[i], info->enumTags[i])) {
         return FALSE;
      }
   }
   return TRUE;
}


/*
 * What a caller adding entries in key order knows: the node the path may
 * sort just after (the entry added before it), and that the parent exists.
 * placed becomes the path's node (NULL after a failure).
 */
struct SchemaAddHint {
   RbtNode *after = NULL;
   bool parentKnown = false;
   RbtNode *placed = NULL;
};

static TarnRet
AddSchemaLocked(TarnDb *db, const char *path, const TarnSchemaInfo *info, Bool validateOnly,
                SchemaAddHint *hint)
{
   if (hint != NULL) {
      hint->placed = NULL;
   }
   MemPool *mp = &db->mp;
   /* Read as a number: callers may hand over any value, not only the enumerators. */
   uint32_t type;
   memcpy(&type, &info->dataType, sizeof type);
   if (type > TARN_TYPE_BINARY) {
      return TARN_E_INVALID_TYPE;
   }
   if (info->enumTagsSize < 0 || (info->enumTagsSize > 0 && info->enumTags == NULL)) {
      return TARN_E_INVALID_ARG;
   }

   char xrefBuf[TARN_PATH_SIZE];
   const char *xrefPath = info->xrefPath;
   if (info->dataType == TARN_TYPE_XREF) {
      if (xrefPath == NULL || xrefPath[0] == '\0') {
         return TARN_E_INVALID_ARG;
      }
      const char *rel = xrefPath[0] == '/' ? TarnGetXrefPath(xrefPath, path, xrefBuf) : xrefPath;
      if (rel == NULL || strlen(rel) > TARN_PATH_MAX_LEN) {
         return TARN_E_INVALID_PATH;
      }
      if (rel != xrefBuf) {
         memmove(xrefBuf, rel, strlen(rel) + 1);
      }
      size_t n = strlen(xrefBuf);
      if (n > 0 && xrefBuf[n - 1] == '/') {
         xrefBuf[--n] = '\0';
      }
      /* "" or "/" as a target names nothing a value could point at. */
      if (n == 0 || xrefBuf[0] == '/') {
         return TARN_E_INVALID_ARG;
      }
      xrefPath = xrefBuf;
   }

   /* One descent finds the entry or the place a new one goes. */
   Rbtree schemaTree;
   TarnInitTree(&schemaTree, mp, db->_db->schemaH, TarnFreeSchemaH);
   RbtSlot slot;
   RbtNode *found = RBT_FindSlotAfter(&schemaTree, hint != NULL ? hint->after : NULL, path, &slot);
   if (found != NULL) {
      if (!TarnDbAreSchemasEqual(db, MEMPOOL_H2P(mp, TarnSchema, found->val), info, xrefPath)) {
         return TARN_E_SCHEMA_MISMATCH;
      }
      if (hint != NULL) {
         hint->placed = found;
      }
      return validateOnly ? TARN_S_OK : TARN_S_FALSE;
   }
   if (validateOnly) {
      return TARN_E_NOT_FOUND;
   }
   size_t depth = SchemaDepth(path);
   if (strcmp(path, "/") != 0 && (hint == NULL || !hint->parentKnown)) {
      char parent[TARN_PATH_SIZE];
      if (TarnGetParentPath(path, parent) == NULL) {
         return TARN_E_INVALID_PATH;
      }
      /*
       * Declarations go depth first: the entry added last one level up is
       * usually the parent.
       */
      TarnSchemaFacts *sf = db->schemaFacts;
      size_t up = depth - 1;
      bool parentAdded = sf != NULL && up < sf->addedAtDepth.size() &&
                         sf->addedAtDepth[up] == parent;
      if (!parentAdded && TarnDbFindSchema(db, parent) == NULL) {
         return TARN_E_NOT_FOUND;
      }
   }

   TarnSchema *entry = TarnAllocSchema(mp, info, xrefPath);
   if (entry == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (info->defaultValue != NULL) {
      TarnRet ret = TarnDbCheckDataType(db, entry, path, info->defaultValue);
      if (ret < 0) {
         TarnFreeSchema(mp, entry);
         return ret;
      }
   }
   /* Nothing was added since the slot was found (the parent lookup and the checks only read). */
   RbtNode *node = RBT_InsertAtSlot(&schemaTree, path, MEMPOOL_P2H(mp, entry), &slot);
   if (node == NULL) {
      TarnFreeSchema(mp, entry);
      return TARN_E_NO_MEMORY;
   }

   if (info->dataType == TARN_TYPE_XREF) {
      char *target = NULL;
      if (TarnIsStaticPath(xrefPath)) {
         target = TarnAllocStr(mp, xrefPath);
      }
      RbtPFP xrefs;
      TarnInitTree(&xrefs, mp, db->_db->xrefsH, NULL);
      if ((TarnIsStaticPath(xrefPath) && target == NULL) ||
          RBTPFP_Insert(&xrefs, path, MEMPOOL_P2H(mp, target)) == NULL) {
         TarnFreeStr(mp, target);
         if (db->schemaFacts != NULL) {
            db->schemaFacts->byPath.erase(path);
            db->schemaFacts->lastH = 0;
            db->schemaFacts->lastSchemaH = 0;
         }
         RBT_Remove(&schemaTree, node);
         return TARN_E_NO_MEMORY;
      }
   }

   TarnQueueSchemaChanges(db, path);
   if (hint != NULL) {
      hint->placed = node;
   }
   TarnSchemaFacts *sf = TarnDbSchemaFacts(db);
   if (sf != NULL) {
      try {
         if (sf->addedAtDepth.size() <= depth) {
            sf->addedAtDepth.resize(depth + 1);
         }
         sf->addedAtDepth[depth].assign(path);
      } catch (...) {
         sf->addedAtDepth.clear();
      }
   }
   return TARN_S_OK;
}


static TarnRet
AddSchemaChecked(TarnDb *db, const char *path, const TarnSchemaInfo *info, Bool validateOnly,
                 SchemaAddHint *hint)
{
   if (path == NULL || info == NULL || path[0] != '/' || path[strlen(path) - 1] != '/' ||
       strlen(path) > TARN_PATH_MAX_LEN) {
      return TARN_E_INVALID_ARG;
   }
   TarnDbLock(db);
   if (!validateOnly) {
      TarnDbBeginChange(db);
   }
   TarnRet ret = AddSchemaLocked(db, path, info, validateOnly, hint);
   if (ret < 0) {
      Log("TarnAddSchema failed: path: %s\n", path);
   }
   if (!validateOnly) {
      TarnDbEndChange(db);
   }
   TarnDbUnlock(db);
   return ret;
}


TarnRet
TarnAddSchema(TarnDb *db, const char *path, const TarnSchemaInfo *info, Bool validateOnly)
{
   return AddSchemaChecked(db, path, info, validateOnly, NULL);
}


TarnRet
Tarn_AddSchema(TarnDb *db, const char *path, const TarnSchemaInfo *info)
{
   return TarnAddSchema(db, path, info, FALSE);
}


TarnRet
Tarn_ValidateSchema(TarnDb *db, const char *path, const TarnSchemaInfo *info)
{
   return TarnAddSchema(db, path, info, TRUE);
}


TarnRet
TarnDbAddRootSchema(TarnDb *db)
{
   TarnSchemaInfo info;
   memset(&info, 0, sizeof info);
   info.flags = TARN_PROT_READ;
   info.dataType = TARN_TYPE_NONE;
   TarnRet ret = Tarn_AddSchema(db, "/", &info);
   return ret > 0 ? TARN_S_OK : ret;
}


TarnRet
Tarn_DeriveSchemaTree(TarnDb *db, const char *subRoot, const char *baseRoot)
{
   char sub[TARN_PATH_SIZE];
   char base[TARN_PATH_SIZE];
   char omega[TARN_PATH_SIZE];
   if (NodePath(subRoot, sub) == NULL || baseRoot == NULL || !Resolve(sub, baseRoot, base)) {
      return TARN_E_INVALID_PATH;
   }
   TarnGetPathOmega(base, omega);

   TarnDbLock(db);
   TarnDbBeginChange(db);
   /*
    * The range is taken first: the new entries may land inside it.  Its
    * nodes and their records stay where they are while entries are added.
    */
   MemPool *mp = &db->mp;
   std::vector<RbtNode *> entries;
   Rbtree t;
   TarnInitTree(&t, mp, db->_db->schemaH, NULL);
   for (RbtNode *n = RBT_LowerBound(&t, base); n != NULL; n = RBT_Next(&t, n)) {
      if (strcmp(RBT_GetKey(&t, n), omega) >= 0) {
         break;
      }
      entries.push_back(n);
   }

   /*
    * Both roots as seen from a copy d keys below the new root are "../"
    * d times in front of what they are from the new root itself, unless
    * the new root lies above the base, where the walk up can meet the
    * base again below it.
    */
   char base0[TARN_PATH_SIZE];
   size_t subLen = strlen(sub);
   bool sameFromAll = strncmp(base, sub, subLen) != 0 && TarnGetRelPath(base, sub, base0) != NULL;
   size_t base0Len = sameFromAll ? strlen(base0) : 0;

   /*
    * The copies go in in key order, each just after the one before, and
    * each one's parent is the subtree root's parent or an earlier copy.
    */
   size_t baseLen = strlen(base);
   SchemaAddHint hint;
   std::vector<char *> tags;
   char newPath[TARN_PATH_SIZE];
   memcpy(newPath, sub, subLen + 1);
   for (RbtNode *n : entries) {
      const char *key = RBT_GetKey(&t, n);
      const TarnSchema *c = MEMPOOL_H2P(mp, TarnSchema, n->val);
      const char *suffix = key + baseLen;
      size_t suffixLen = strlen(suffix);
      if (subLen + suffixLen > TARN_PATH_MAX_LEN) {
         break;
      }
      memcpy(newPath + subLen, suffix, suffixLen + 1);
      char xrefAbs[TARN_PATH_SIZE];
      char baseRel[TARN_PATH_SIZE];
      char subRel[TARN_PATH_SIZE];
      const char *xref = TarnStrFromH(mp, c->xrefPathH);
      if (xref != NULL && !Resolve(key, xref, xrefAbs)) {
         break;
      }
      if (sameFromAll) {
         size_t d = 0;
         for (const char *k = suffix; *k != '\0'; k++) {
            d += *k == '/';
         }
         if (3 * d + base0Len > TARN_PATH_MAX_LEN) {
            break;
         }
         for (size_t i = 0; i < d; i++) {
            memcpy(subRel + 3 * i, "../", 3);
         }
         subRel[3 * d] = '\0';
         memcpy(baseRel, subRel, 3 * d);
         memcpy(baseRel + 3 * d, base0, base0Len + 1);
      } else if (TarnGetRelPath(base, newPath, baseRel) == NULL ||
                 TarnGetRelPath(sub, newPath, subRel) == NULL) {
         break;
      }
      tags.clear();
      const MemHandle *tagsH = MEMPOOL_H2P(mp, const MemHandle, c->enumTagsH);
      for (int32_t i = 0; i < c->enumTagsSize; i++) {
         const char *tag = TarnStrFromH(mp, tagsH[i]);
         tags.push_back(const_cast<char *>(tag != NULL ? tag : ""));
      }
      TarnSchemaInfo info;
      memset(&info, 0, sizeof info);
      info.flags = c->flags;
      info.dataType = (TarnDataType)c->dataType;
      info.defaultValue = const_cast<char *>(TarnStrFromH(mp, c->defaultValueH));
      info.xrefPath = xref != NULL ? xrefAbs : NULL;
      info.enumTags = tags.empty() ? NULL : tags.data();
      info.enumTagsSize = (int32_t)tags.size();
      info.baseRoot = baseRel;
      info.subRoot = subRel;
      if (AddSchemaChecked(db, newPath, &info, FALSE, &hint) < 0) {
         break;
      }
      hint.after = hint.placed;
      hint.parentKnown = true;
   }
   TarnDbEndChange(db);
   TarnDbUnlock(db);
   return TARN_S_OK;
}


TarnRet
Tarn_SetSchemaFlags(TarnDb *db, const char *path, uint32_t flags)
{
   char node[TARN_PATH_SIZE];
   char omega[TARN_PATH_SIZE];
   if (NodePath(path, node) == NULL) {
      return TARN_E_INVALID_PATH;
   }
   TarnGetPathOmega(node, omega);
   TarnDbLock(db);
   TarnDbBeginChange(db);
   Rbtree t;
   TarnInitTree(&t, &db->mp, db->_db->schemaH, NULL);
   for (RbtNode *n = RBT_LowerBound(&t, node); n != NULL; n = RBT_Next(&t, n)) {
      if (strcmp(RBT_GetKey(&t, n), omega) >= 0) {
         break;
      }
      MEMPOOL_H2P(&db->mp, TarnSchema, n->val)->flags = flags;
   }
   TarnDbEndChange(db);
   TarnDbUnlock(db);
   return TARN_S_OK;
}


TarnRet
TarnDbGetSchema(TarnDb *db, const char *path, TarnSchema **schema)
{
   *schema = NULL;
   if (path == NULL) {
      return TARN_E_INVALID_PATH;
   }
   TarnDbLock(db);
   TarnSchemaFacts *sf = db->schemaFacts;
   if (sf != NULL && sf->lastH != 0 && sf->lastPath == path) {
      *schema = MEMPOOL_H2P(&db->mp, TarnSchema, sf->lastH);
      TarnDbUnlock(db);
      return TARN_S_OK;
   }
   char buf[TARN_PATH_SIZE];
   const char *schemaPath = TarnGetSchemaPath(path, buf);
   if (schemaPath == NULL) {
      TarnDbUnlock(db);
      return TARN_E_INVALID_PATH;
   }
   *schema = TarnDbFindSchema(db, schemaPath);
   sf = db->schemaFacts;
   if (*schema != NULL && sf != NULL) {
      try {
         sf->lastPath = path;
         sf->lastH = MEMPOOL_P2H(&db->mp, *schema);
      } catch (...) {
         sf->lastH = 0;
      }
   }
   TarnDbUnlock(db);
   return *schema != NULL ? TARN_S_OK : TARN_E_NOT_FOUND;
}


Bool
TarnDbHasSchema(TarnDb *db, const char *path)
{
   TarnSchema *schema;
   return TarnDbGetSchema(db, path, &schema) == TARN_S_OK;
}


TarnRet
Tarn_GetSchema(TarnDb *db, const char *path, TarnSchemaInfo *info)
{
   memset(info, 0, sizeof *info);
   char node[TARN_PATH_SIZE];
   const char *p = NodePath(path, node);
   if (p == NULL) {
      return TARN_E_INVALID_PATH;
   }
   TarnDbLock(db);
   TarnSchema *schema;
   TarnRet ret = TarnDbGetSchema(db, p, &schema);
   if (ret == TARN_S_OK) {
      ret = TarnAllocSchemaInfoMembers(&db->mp, schema, info);
      if (ret < 0) {
         TarnFreeSchemaInfoMembers(&db->mp, info);
      }
   }
   TarnDbUnlock(db);
   return ret;
}


void
Tarn_FreeSchemaInfoMembers(TarnDb *db, TarnSchemaInfo *info)
{
   TarnFreeSchemaInfoMembers(&db->mp, info);
}


TarnRet
TarnDbEnumSubtree(TarnDb *db, const char *path, Bool enumSchema, TarnDbEnumSubtreeCb fn, void *data)
{
   char omega[TARN_PATH_SIZE];
   if (TarnGetPathOmega(path, omega) == NULL) {
      return TARN_E_INVALID_PATH;
   }
   TarnDbLock(db);
   Rbtree t;
   TarnInitTree(&t, &db->mp, enumSchema ? db->_db->schemaH : db->_db->tuplesH, NULL);
   for (RbtNode *n = RBT_LowerBound(&t, path); n != NULL; n = RBT_Next(&t, n)) {
      const char *key = RBT_GetKey(&t, n);
      if (strcmp(key, omega) >= 0 ||
          fn(data, path, key, MemPool_HandleToPtr(&db->mp, n->val)) < 0) {
         break;
      }
   }
   TarnDbUnlock(db);
   return TARN_S_OK;
}


void
TarnDbRemoveSubtree(TarnDb *db, const char *path)
{
   char omega[TARN_PATH_SIZE];
   if (TarnGetPathOmega(path, omega) == NULL) {
      return;
   }
   TarnDbLock(db);
   TarnDbBeginChange(db);
   Rbtree t;
   TarnInitTree(&t, &db->mp, db->_db->tuplesH, TarnFreeTupleH);
   RbtNode *first = RBT_LowerBound(&t, path);
   if (first != NULL) {
      RBT_RemoveRange(&t, first, RBT_LowerBound(&t, omega));
   }
   TarnDbEndChange(db);
   TarnDbUnlock(db);
}
