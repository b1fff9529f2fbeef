/*
 * Numbered properties: the descriptor lookup, reads and writes by storage
 * kind (object file, Tarn, the type's slots, not stored), property lists and
 * their byte form.
 *
 * A property list owns the strings and blobs of its entries and one
 * reference on every handle value; ids may repeat, lookups take the first
 * (or the index-th) entry of an id.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <string>

#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInt.h"
#include "misc/base64.h"
#include "misc/util.h"
#include "tarn/tarnCtx.h"

// Moves property values between callers, object files, Tarn contexts and type slots, all in the
// shape of one tagged KilnorPropertyValue. A descriptor found by id gives the value type and the
// storage kind, and GetProperty and KilnorHandle_SetProperty branch on it; a property list has no
// descriptor and keeps its values in its own entries. The public get and set calls, the typed
// accessors and the functions that copy between handles and lists go through those two. A value
// read out belongs to its receiver, while one handed to KilnorHandle_SetProperty stays the
// caller's. The tables in propertyTables have to be set before ids in lists can be resolved.
#define TARN_VALUE_SIZE 2048
#define CLASS_PATH_SIZE 254

// One slot for each table position, null until set. The pointers are stored as given, so a table
// has to outlive its use here.
static const KilnorPropertyDesc *propertyTables[KILNOR_NUM_PROPTABLES];

void
KilnorPropertyTables_Set(int position, const KilnorPropertyDesc *table)
{
   ASSERT(position >= 0 && position < KILNOR_NUM_PROPTABLES);
   propertyTables[position] = table;
}

const KilnorPropertyDesc *
KilnorPropertyTables_Get(int position)
{
   ASSERT(position >= 0 && position < KILNOR_NUM_PROPTABLES);
   return propertyTables[position];
}

static const KilnorPropertyDesc *
FindInTable(const KilnorPropertyDesc *table, int id)
{
   // A null table counts as empty, so positions not yet set do no harm. Id 0 is the end mark and
   // can never be found.
   for (; table != NULL && table->id != 0; table++) {
      if (table->id == id) {
         return table;
      }
   }
   return NULL;
}

const KilnorPropertyDesc *
KilnorPropertyTables_Find(int id)
{
   // The lowest position wins if two tables carry the same id.
   for (int i = 0; i < KILNOR_NUM_PROPTABLES; i++) {
      const KilnorPropertyDesc *d = FindInTable(propertyTables[i], id);
      if (d != NULL) {
         return d;
      }
   }
   return NULL;
}

// Translates value through a map written as "[from=to][from=to]" and returns a new string the
// caller frees. With the map "[yes=1][no=0]", the value "NO" skips the first pair because its
// length differs, matches the second without regard to case and gives "0". A value without a pair,
// or a null map, gives a plain copy.
char *
KilnorProperty_MapValue(const char *map, const char *value)
{
   size_t len = strlen(value);
   const char *p = map;
   while (p != NULL && (p = strchr(p, '[')) != NULL) {
      const char *from = p + 1;
      const char *end = strchr(from, ']');
      const char *eq = strchr(from, '=');
      // The '=' has to lie before this pair's ']', or it would belong to a later pair. The length
      // test makes the match a whole one, so "no" does not match a pair for "none".
      if (eq != NULL && (end == NULL || eq < end) && (size_t)(eq - from) == len &&
          strncasecmp(from, value, len) == 0) {
         const char *to = eq + 1;
         // A last pair without its ']' runs to the end of the map.
         size_t toLen = end != NULL ? (size_t)(end - to) : strlen(to);
         char *out = (char *)Util_SafeMalloc(toLen + 1);
         memcpy(out, to, toLen);
         out[toLen] = '\0';
         return out;
      }
      // The search goes on from the closing bracket; without one, p becomes null and the loop
      // ends.
      p = end;
   }
   return Util_SafeStrdup(value);
}

/* Property lists. */

static void
FreeValue(KilnorPropertyValue *v)
{
   // The type tells which union member is live, so it has to be right before this is called. Freed
   // pointers are cleared, which keeps a second call from freeing them again. Numbers and flags
   // own nothing.
   switch (v->type) {
   case KILNOR_PROPERTYTYPE_STRING:
      free(v->u.strValue);
      v->u.strValue = NULL;
      break;
   case KILNOR_PROPERTYTYPE_BLOB:
      free(v->u.blob.bytes);
      v->u.blob.bytes = NULL;
      v->u.blob.size = 0;
      break;
   case KILNOR_PROPERTYTYPE_HANDLE:
      KILNOR_RELEASE(v->u.handleValue);
      v->u.handleValue = 0;
      break;
   default:
      break;
   }
}

static void
ListClear(KilnorPropertyList *list)
{
   KilnorPropertyEntry *e = list->first;
   while (e != NULL) {
      // The link is read before its entry is freed.
      KilnorPropertyEntry *next = e->next;
      FreeValue(&e->value);
      free(e);
      e = next;
   }
   list->first = NULL;
}

void
KilnorPropertyList_Free(void *object)
{
   KilnorPropertyList *list = (KilnorPropertyList *)object;
   ListClear(list);
   free(list);
}

static KilnorPropertyEntry *
ListAppend(KilnorPropertyList *list, int id, int type)
{
   KilnorPropertyEntry *e = (KilnorPropertyEntry *)Util_SafeCalloc(1, sizeof *e);
   e->value.id = id;
   e->value.type = type;
   // Walking by the address of each link treats an empty list like any other. Appending at the end
   // keeps the order of insertion, on which lookups by first or index-th entry depend. The entry
   // starts zeroed and unmodified.
   KilnorPropertyEntry **tail = &list->first;
   while (*tail != NULL) {
      tail = &(*tail)->next;
   }
   *tail = e;
   return e;
}

/* The index-th entry of id; 2001 when its type is not expectedType (0: any). */
static KilnorError
ListFind(KilnorPropertyList *list, int id, int expectedType, int index, Bool create,
         KilnorPropertyEntry **out)
{
   *out = NULL;
   for (KilnorPropertyEntry *e = list->first; e != NULL; e = e->next) {
      // The index goes down only on entries of this id, because && stops at the first false test.
      // For ids 5, 7, 5 and index 1, the first 5 lowers it to 0, the 7 is passed over and the last
      // 5 is returned.
      if (e->value.id == id && index-- == 0) {
         if (expectedType != 0 && e->value.type != expectedType) {
            return KILNOR_TYPE_MISMATCH;
         }
         *out = e;
         return KILNOR_OK;
      }
   }
   // With create, one entry is appended however far the index lies past the end, so a caller
   // filling several entries has to raise the index one at a time.
   if (!create) {
      return KILNOR_UNRECOGNIZED_PROPERTY;
   }
   *out = ListAppend(list, id, expectedType);
   return KILNOR_OK;
}

/* Stores a copy of v (strings and blobs copied, handles referenced) into e. */
static void
EntryStore(KilnorPropertyEntry *e, const KilnorPropertyValue *v)
{
   // The copy is complete before the old value is freed, so v may point into the very entry it
   // replaces. The entry keeps its own id and type; callers have already matched the type through
   // ListFind.
   KilnorPropertyValue nv = *v;
   nv.id = e->value.id;
   nv.type = e->value.type;
   switch (nv.type) {
   case KILNOR_PROPERTYTYPE_STRING:
      nv.u.strValue = Util_SafeStrdup(v->u.strValue);
      break;
   case KILNOR_PROPERTYTYPE_BLOB:
      if (v->u.blob.size > 0 && v->u.blob.bytes != NULL) {
         nv.u.blob.bytes = Util_SafeMalloc(v->u.blob.size);
         memcpy(nv.u.blob.bytes, v->u.blob.bytes, v->u.blob.size);
      } else {
         nv.u.blob.bytes = NULL;
         nv.u.blob.size = 0;
      }
      break;
   case KILNOR_PROPERTYTYPE_HANDLE:
      KILNOR_ADDREF(nv.u.handleValue);
      break;
   default:
      break;
   }
   FreeValue(&e->value);
   e->value = nv;
   // Read by KilnorPropertyList_Serialize, which can leave out entries that do not have this mark.
   e->modified = TRUE;
}

static KilnorError
ListSet(KilnorPropertyList *list, const KilnorPropertyValue *v)
{
   KilnorPropertyEntry *e;
   // Replaces the first entry of the id or adds one. An entry of another type is left alone and
   // the mismatch is returned.
   KilnorError err = ListFind(list, v->id, v->type, 0, TRUE, &e);
   if (err == KILNOR_OK) {
      EntryStore(e, v);
   }
   return err;
}

/* A copy of e's value for a caller (strings, blobs copied; handles referenced). */
static void
EntryCopyOut(const KilnorPropertyEntry *e, KilnorPropertyValue *out)
{
   *out = e->value;
   // The assignment above copied the pointers as well, so the owned kinds are now replaced by
   // copies. Without that, the caller and the list would both free the same memory.
   switch (e->value.type) {
   case KILNOR_PROPERTYTYPE_STRING:
      out->u.strValue = Util_SafeStrdup(e->value.u.strValue);
      break;
   case KILNOR_PROPERTYTYPE_BLOB:
      if (e->value.u.blob.size > 0 && e->value.u.blob.bytes != NULL) {
         out->u.blob.bytes = Util_SafeMalloc(e->value.u.blob.size);
         memcpy(out->u.blob.bytes, e->value.u.blob.bytes, e->value.u.blob.size);
      } else {
         out->u.blob.bytes = NULL;
         out->u.blob.size = 0;
      }
      break;
   case KILNOR_PROPERTYTYPE_HANDLE:
      KILNOR_ADDREF(out->u.handleValue);
      break;
   default:
      break;
   }
}

static inline Bool
IsList(const KilnorHandleRecord *rec)
{
   return rec->type == KILNOR_HANDLETYPE_PROPERTY_LIST;
}

static inline KilnorPropertyList *
ListOf(KilnorHandleRecord *rec)
{
   return (KilnorPropertyList *)rec->object;
}

/* Descriptors. */

KilnorError
KilnorHandle_FindPropertyDesc(KilnorHandleRecord *rec, int id, int expectedType,
                              const KilnorPropertyDesc **outDesc)
{
   *outDesc = NULL;
   // A list accepts ids without a table of its own, so success with a null descriptor is how
   // callers learn that they deal with a list.
   if (IsList(rec)) {
      return KILNOR_OK;
   }
   const KilnorPropertyDesc *d = FindInTable(rec->propertyTable, id);
   if (d == NULL) {
      return KILNOR_UNRECOGNIZED_PROPERTY;
   }
   // A caller naming a type must know it fits the id; a wrong one is a programming error, not a
   // result. Passing 0 skips the check, as KilnorHandle_ApplyPropertyList does before comparing
   // types itself.
   ASSERT(expectedType == 0 || d->valueType == expectedType);
   *outDesc = d;
   return KILNOR_OK;
}

/* The descriptor a public call uses: any table for a list, else the handle's own. */
static const KilnorPropertyDesc *
PublicDesc(KilnorHandleRecord *rec, int id)
{
   return IsList(rec) ? KilnorPropertyTables_Find(id) : FindInTable(rec->propertyTable, id);
}

/* Reading. */

static KilnorError
TarnEnterPaths(KilnorHandleRecord *rec)
{
   // The parent's path is entered first and the record's own last, so the record's path is the
   // final one set when it has one. A null path is skipped.
   if (rec->parent != NULL && rec->parent->tarnPath != NULL &&
       Tarn_SetCurrentPath(rec->tarnCtx, rec->parent->tarnPath) < 0) {
      return KILNOR_TARN_ERROR;
   }
   if (rec->tarnPath != NULL && Tarn_SetCurrentPath(rec->tarnCtx, rec->tarnPath) < 0) {
      return KILNOR_TARN_ERROR;
   }
   return KILNOR_OK;
}

static KilnorError
DecodeBlob(const char *text, KilnorPropertyValue *out)
{
   uint8_t *bytes = NULL;
   size_t size = 0;
   // Blob sizes are 32-bit signed, so a longer result is refused even though it decoded. In that
   // case free drops the decoded bytes; out is left unchanged on failure.
   if (!Base64_DecodeAlloc(text, &bytes, &size) || size > INT32_MAX) {
      free(bytes);
      return KILNOR_FAIL;
   }
   out->u.blob.bytes = bytes;
   out->u.blob.size = (int32_t)size;
   return KILNOR_OK;
}

static KilnorError
GetFromFile(KilnorHandleRecord *rec, const KilnorPropertyDesc *d, KilnorPropertyValue *out)
{
   oru::NodeLib::Node *group = static_cast<oru::NodeLib::Node *>(rec->fileGroup);
   KilnorError err;
   // Strings and blobs share the same text read; a blob is kept in the file as Base64.
   if (d->valueType == KILNOR_PROPERTYTYPE_STRING || d->valueType == KILNOR_PROPERTYTYPE_BLOB) {
      char *text = NULL;
      err = rec->objectFile == NULL ? KILNOR_NOT_FOUND
                                    : KilnorFile_GetString(rec->objectFile, group, d->name, 0,
                                                           &text);
      if (err == KILNOR_OK && d->valueType == KILNOR_PROPERTYTYPE_BLOB) {
         err = text != NULL ? DecodeBlob(text, out) : KILNOR_NOT_FOUND;
         free(text);
         return err;
      }
      // A default string replaces only a missing value. Other errors keep their code, and a string
      // without a default stays KILNOR_NOT_FOUND, which the functions copying whole property sets
      // rely on.
      if (err == KILNOR_NOT_FOUND && d->valueType == KILNOR_PROPERTYTYPE_STRING &&
          d->defaultString != NULL) {
         free(text);
         text = Util_SafeStrdup(d->defaultString);
         err = KILNOR_OK;
      }
      out->u.strValue = text;
      return err;
   }
   int value = 0;
   err = rec->objectFile == NULL ? KILNOR_NOT_FOUND
                                 : KilnorFile_GetInteger(rec->objectFile, group, d->name,
                                                         d->enumTable, 0, &value);
   // A missing number or flag, or a record without a file, reads as the descriptor's default and
   // counts as success. Callers therefore never see KILNOR_NOT_FOUND for these types.
   if (err == KILNOR_NOT_FOUND) {
      value = d->valueType == KILNOR_PROPERTYTYPE_BOOL ? d->defaultBool : d->defaultInt;
      err = KILNOR_OK;
   }
   if (err != KILNOR_OK) {
      return err;
   }
   switch (d->valueType) {
   case KILNOR_PROPERTYTYPE_BOOL:
      out->u.boolValue = value != 0;
      break;
   case KILNOR_PROPERTYTYPE_INT64:
      // The file holds a 32-bit integer, which is widened with its sign.
      out->u.int64Value = value;
      break;
   default:
      out->u.intValue = value;
      break;
   }
   return KILNOR_OK;
}

static KilnorError
GetFromTarn(KilnorHandleRecord *rec, const KilnorPropertyDesc *d, KilnorPropertyValue *out)
{
   if (rec->tarnCtx == NULL || d->name == NULL) {
      return KILNOR_NOT_FOUND;
   }
   // The name is read after the context has been moved to this record, because other records may
   // have moved it since the last read.
   KilnorError err = TarnEnterPaths(rec);
   if (err != KILNOR_OK) {
      return err;
   }
   TarnCtx *ctx = rec->tarnCtx;
   switch (d->valueType) {
   case KILNOR_PROPERTYTYPE_STRING:
   case KILNOR_PROPERTYTYPE_BLOB: {
      // Texts and encoded blobs are both read through this buffer, so its size limits them, with
      // Base64 counted in its encoded length.
      char buf[TARN_VALUE_SIZE];
      if (Tarn_Get(ctx, d->name, buf, sizeof buf) < 0) {
         return KILNOR_TARN_ERROR;
      }
      if (d->valueType == KILNOR_PROPERTYTYPE_BLOB) {
         return DecodeBlob(buf, out);
      }
      // MapValue and the duplicate both return new memory, so the caller frees the string in
      // either case.
      out->u.strValue = d->readMap != NULL ? KilnorProperty_MapValue(d->readMap, buf)
                                           : Util_SafeStrdup(buf);
      return KILNOR_OK;
   }
   case KILNOR_PROPERTYTYPE_BOOL:
      return Tarn_GetBool(ctx, d->name, &out->u.boolValue) < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
   default: {
      int32_t v = 0;
      if (Tarn_GetInt(ctx, d->name, &v) < 0) {
         return KILNOR_TARN_ERROR;
      }
      if (d->valueType == KILNOR_PROPERTYTYPE_INT64) {
         out->u.int64Value = v;
      } else {
         out->u.intValue = v;
      }
      return KILNOR_OK;
   }
   }
}

static KilnorError
GetComputed(KilnorHandleRecord *rec, const KilnorPropertyDesc *d, KilnorPropertyValue *out)
{
   // A slot the type did not fill is null and answers KILNOR_UNRECOGNIZED_PROPERTY. The default
   // case is the blob, since the other value types are listed.
   const KilnorTypeOps *ops = rec->typeOps;
   int id = d->id;
   switch (d->valueType) {
   case KILNOR_PROPERTYTYPE_INTEGER:
      return ops->GetIntProperty ? ops->GetIntProperty(rec, id, &out->u.intValue)
                                 : KILNOR_UNRECOGNIZED_PROPERTY;
   case KILNOR_PROPERTYTYPE_STRING:
      return ops->GetStringProperty ? ops->GetStringProperty(rec, id, &out->u.strValue)
                                    : KILNOR_UNRECOGNIZED_PROPERTY;
   case KILNOR_PROPERTYTYPE_BOOL:
      return ops->GetBoolProperty ? ops->GetBoolProperty(rec, id, &out->u.boolValue)
                                  : KILNOR_UNRECOGNIZED_PROPERTY;
   case KILNOR_PROPERTYTYPE_HANDLE:
      return ops->GetHandleProperty ? ops->GetHandleProperty(rec, id, &out->u.handleValue)
                                    : KILNOR_UNRECOGNIZED_PROPERTY;
   case KILNOR_PROPERTYTYPE_INT64:
      return ops->GetInt64Property ? ops->GetInt64Property(rec, id, &out->u.int64Value)
                                   : KILNOR_UNRECOGNIZED_PROPERTY;
   default:
      return ops->GetBlobProperty ? ops->GetBlobProperty(rec, id, &out->u.blob.size,
                                                         &out->u.blob.bytes)
                                  : KILNOR_UNRECOGNIZED_PROPERTY;
   }
}

/* Reads property id of type `type` into out (cleared first); record lock taken. */
static KilnorError
GetProperty(KilnorHandleRecord *rec, int id, int type, KilnorPropertyValue *out)
{
   // Clearing the whole value lets callers read the field or call FreeValue after an error that
   // stored nothing.
   memset(out, 0, sizeof *out);
   out->id = id;
   out->type = type;
   // PropertiesV and others already hold this lock when they come here, so it has to allow the
   // same thread to take it again.
   KILNOR_LOCK(rec);
   const KilnorPropertyDesc *d;
   KilnorError err = KilnorHandle_FindPropertyDesc(rec, id, type, &d);
   if (err == KILNOR_OK) {
      // A null descriptor with success means a property list, whose first entry of the id is
      // copied out.
      if (d == NULL) {
         KilnorPropertyEntry *e;
         err = ListFind(ListOf(rec), id, type, 0, FALSE, &e);
         if (err == KILNOR_OK) {
            EntryCopyOut(e, out);
         }
      } else {
         // Handles cannot be kept in a file or in Tarn, so a handle descriptor has to name one of
         // the later storage kinds.
         ASSERT(type != KILNOR_PROPERTYTYPE_HANDLE || d->storage >= KILNOR_STORAGE_COMPUTED);
         switch (d->storage) {
         case KILNOR_STORAGE_FILE:
            err = GetFromFile(rec, d, out);
            break;
         case KILNOR_STORAGE_TARN:
            err = GetFromTarn(rec, d, out);
            break;
         case KILNOR_STORAGE_COMPUTED:
            err = GetComputed(rec, d, out);
            break;
         // A property with no storage succeeds and leaves the zeroed value.
         default:
            break;
         }
      }
   }
   KILNOR_UNLOCK(rec);
   return err;
}

/* The typed getters: each value type's field of a KilnorPropertyValue. */
#define TYPED_GETTER(Name, CType, ptype, field)                               \
   KilnorError KilnorHandle_Get##Name##Property(KilnorHandleRecord *rec, int id, \
                                                CType *out)                  \
   {                                                                           \
      KilnorPropertyValue v;                                                   \
      KilnorError err = GetProperty(rec, id, ptype, &v);                       \
      *out = v.u.field;                                                        \
      return err;                                                              \
   }

// Each getter writes *out even on error, so out must not be null and the field is usually zero
// then. A returned string is the caller's to free, and a handle taken from a list carries a
// reference of its own.
TYPED_GETTER(String, char *, KILNOR_PROPERTYTYPE_STRING, strValue)
TYPED_GETTER(Int, int32_t, KILNOR_PROPERTYTYPE_INTEGER, intValue)
TYPED_GETTER(Bool, Bool, KILNOR_PROPERTYTYPE_BOOL, boolValue)
TYPED_GETTER(Handle, KilnorHandle, KILNOR_PROPERTYTYPE_HANDLE, handleValue)
TYPED_GETTER(Int64, int64_t, KILNOR_PROPERTYTYPE_INT64, int64Value)

KilnorError
KilnorHandle_GetBlobProperty(KilnorHandleRecord *rec, int id, int32_t *outSize, void **outBytes)
{
   KilnorPropertyValue v;
   KilnorError err = GetProperty(rec, id, KILNOR_PROPERTYTYPE_BLOB, &v);
   *outSize = v.u.blob.size;
   *outBytes = v.u.blob.bytes;
   return err;
}

/* Writing. */

static KilnorError
SetToFile(KilnorHandleRecord *rec, const KilnorPropertyDesc *d, const KilnorPropertyValue *v)
{
   if (rec->objectFile == NULL) {
      return KILNOR_NOT_FOUND;
   }
   oru::NodeLib::Node *group = static_cast<oru::NodeLib::Node *>(rec->fileGroup);
   switch (v->type) {
   case KILNOR_PROPERTYTYPE_STRING:
      return KilnorFile_SetString(rec->objectFile, group, d->name, 0, v->u.strValue);
   // Blobs go out as Base64 text, the form GetFromFile decodes. A negative size is written as an
   // empty blob.
   case KILNOR_PROPERTYTYPE_BLOB: {
      char *text = NULL;
      if (!Base64_EncodeAlloc(v->u.blob.bytes, v->u.blob.size > 0 ? v->u.blob.size : 0,
                              &text)) {
         return KILNOR_FAIL;
      }
      KilnorError err = KilnorFile_SetString(rec->objectFile, group, d->name, 0, text);
      free(text);
      return err;
   }
   case KILNOR_PROPERTYTYPE_BOOL:
      return KilnorFile_SetInteger(rec->objectFile, group, d->name, d->enumTable, 0,
                                   v->u.boolValue ? 1 : 0);
   // Only the low 32 bits reach the file: 4294967301, which is 2^32 + 5, is stored as 5.
   case KILNOR_PROPERTYTYPE_INT64:
      return KilnorFile_SetInteger(rec->objectFile, group, d->name, d->enumTable, 0,
                                   (int32_t)(uint32_t)(uint64_t)v->u.int64Value);
   default:
      return KilnorFile_SetInteger(rec->objectFile, group, d->name, d->enumTable, 0,
                                   v->u.intValue);
   }
}

static KilnorError
SetToTarn(KilnorHandleRecord *rec, const KilnorPropertyDesc *d, const KilnorPropertyValue *v)
{
   // Sub-objects write under the same name they read, while other types need a separate setPath. A
   // descriptor without that path cannot be written and gives KILNOR_NOT_FOUND.
   Bool subObject = (kilnorHandleTypes[rec->type].flags & KILNOR_TYPEFLAG_SUBOBJECT) != 0;
   const char *path = subObject ? d->name : d->setPath;
   if (rec->tarnCtx == NULL || path == NULL) {
      return KILNOR_NOT_FOUND;
   }
   ASSERT(rec->tarnSetPath != NULL);
   TarnCtx *ctx = rec->tarnCtx;
   // Writing starts from tarnSetPath and not from the paths TarnEnterPaths uses for reading.
   if (Tarn_SetCurrentPath(ctx, rec->tarnSetPath) < 0) {
      return KILNOR_TARN_ERROR;
   }
   if (subObject) {
      // The deviceWrite hook has to succeed before the value itself is set; without a hook the
      // write fails.
      KilnorError err = kilnorHandleHooks.deviceWrite != NULL
                           ? kilnorHandleHooks.deviceWrite(rec, d->id) : KILNOR_FAIL;
      if (err != KILNOR_OK) {
         return err;
      }
   } else if (strstr(path, "val/dev/") != NULL && strstr(path, "/class") != NULL) {
      /* The device's class goes first: ".../class/memory/x" sets ".../class" to "memory". */
      char classPath[CLASS_PATH_SIZE];
      // Guards the strcpy below, which needs room for the path and its NUL.
      ASSERT(strlen(path) < sizeof classPath);
      strcpy(classPath, path);
      char *cut = strstr(classPath, "/class") + strlen("/class");
      // The cut is found in the copy, and its offset is carried over to the original path. The
      // name is therefore still readable after the copy has been cut short.
      const char *name = path + (cut - classPath);
      if (*name == '/') {
         name++;
      }
      // Takes the text up to the next slash: from "memory/x" the six characters "memory".
      std::string className(name, strcspn(name, "/"));
      *cut = '\0';
      if (Tarn_Set(ctx, classPath, className.c_str()) < 0) {
         return KILNOR_TARN_ERROR;
      }
   }
   TarnRet ret;
   switch (v->type) {
   case KILNOR_PROPERTYTYPE_STRING: {
      // Without a write map the caller's string is sent as it is and mapped stays null, which free
      // accepts.
      char *mapped = d->writeMap != NULL ? KilnorProperty_MapValue(d->writeMap, v->u.strValue)
                                         : NULL;
      ret = Tarn_Set(ctx, path, mapped != NULL ? mapped : v->u.strValue);
      free(mapped);
      break;
   }
   case KILNOR_PROPERTYTYPE_BLOB: {
      char *text = NULL;
      if (!Base64_EncodeAlloc(v->u.blob.bytes, v->u.blob.size > 0 ? v->u.blob.size : 0,
                              &text)) {
         return KILNOR_FAIL;
      }
      ret = Tarn_Set(ctx, path, text);
      free(text);
      break;
   }
   case KILNOR_PROPERTYTYPE_BOOL:
      ret = Tarn_SetBool(ctx, path, v->u.boolValue);
      break;
   case KILNOR_PROPERTYTYPE_INT64:
      ret = Tarn_SetInt(ctx, path, (int32_t)(uint32_t)(uint64_t)v->u.int64Value);
      break;
   default:
      ret = Tarn_SetInt(ctx, path, v->u.intValue);
      break;
   }
   return ret < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
}

static KilnorError
SetComputed(KilnorHandleRecord *rec, const KilnorPropertyValue *v)
{
   // The slot is chosen by the value's own type, so value->type has to agree with the descriptor.
   // Callers fill both from the same descriptor or compare them first.
   const KilnorTypeOps *ops = rec->typeOps;
   int id = v->id;
   switch (v->type) {
   case KILNOR_PROPERTYTYPE_INTEGER:
      return ops->SetIntProperty ? ops->SetIntProperty(rec, id, v->u.intValue)
                                 : KILNOR_UNRECOGNIZED_PROPERTY;
   case KILNOR_PROPERTYTYPE_STRING:
      return ops->SetStringProperty ? ops->SetStringProperty(rec, id, v->u.strValue)
                                    : KILNOR_UNRECOGNIZED_PROPERTY;
   case KILNOR_PROPERTYTYPE_BOOL:
      return ops->SetBoolProperty ? ops->SetBoolProperty(rec, id, v->u.boolValue)
                                  : KILNOR_UNRECOGNIZED_PROPERTY;
   case KILNOR_PROPERTYTYPE_HANDLE:
      return ops->SetHandleProperty ? ops->SetHandleProperty(rec, id, v->u.handleValue)
                                    : KILNOR_UNRECOGNIZED_PROPERTY;
   case KILNOR_PROPERTYTYPE_INT64:
      return ops->SetInt64Property ? ops->SetInt64Property(rec, id, v->u.int64Value)
                                   : KILNOR_UNRECOGNIZED_PROPERTY;
   default:
      return ops->SetBlobProperty ? ops->SetBlobProperty(rec, id, v->u.blob.size,
                                                         v->u.blob.bytes)
                                  : KILNOR_UNRECOGNIZED_PROPERTY;
   }
}

// Writes one value by storage kind. It takes no lock; PropertiesV and the functions that copy
// whole sets hold the record's lock around it. desc may be null only for a list, and value is not
// freed here.
KilnorError
KilnorHandle_SetProperty(KilnorHandleRecord *rec, const KilnorPropertyDesc *desc,
                         const KilnorPropertyValue *value, Bool fireEvent)
{
   KilnorError err = KILNOR_OK;
   if (IsList(rec)) {
      err = ListSet(ListOf(rec), value);
   } else {
      ASSERT(desc != NULL);
      ASSERT(value->type != KILNOR_PROPERTYTYPE_HANDLE ||
             desc->storage >= KILNOR_STORAGE_COMPUTED);
      switch (desc->storage) {
      case KILNOR_STORAGE_FILE:
         err = SetToFile(rec, desc, value);
         break;
      case KILNOR_STORAGE_TARN:
         err = SetToTarn(rec, desc, value);
         break;
      case KILNOR_STORAGE_COMPUTED:
         err = SetComputed(rec, value);
         break;
      // A property that is not stored accepts the write and drops it.
      default:
         break;
      }
   }
   // The event follows only a successful write, and only when the caller asked for it; the public
   // set call does so for each property.
   if (err == KILNOR_OK && fireEvent && kilnorHandleHooks.fireEvent != NULL) {
      kilnorHandleHooks.fireEvent(rec, 1);
   }
   return err;
}

static KilnorError
SetTyped(KilnorHandleRecord *rec, const KilnorPropertyDesc *desc, KilnorPropertyValue *v)
{
   // Typed setters never fire an event.
   return KilnorHandle_SetProperty(rec, desc, v, FALSE);
}

// Declares v in the surrounding scope, so it has to stand as statements of its own and not as the
// body of an if.
#define TYPED_VALUE(v, pid, ptype) \
   KilnorPropertyValue v;          \
   memset(&v, 0, sizeof v);        \
   v.id = (pid);                   \
   v.type = (ptype)

// The cast argument is empty except for strings, where it removes const so that the pointer fits
// the value's field. The string is only borrowed for the length of the call.
#define TYPED_SETTER(Name, CType, ptype, field, cast)                                   \
   KilnorError KilnorHandle_Set##Name##Property(KilnorHandleRecord *rec,                 \
                                                const KilnorPropertyDesc *desc, int id,  \
                                                CType value)                             \
   {                                                                                     \
      TYPED_VALUE(v, id, ptype);                                                         \
      v.u.field = cast(value);                                                           \
      return SetTyped(rec, desc, &v);                                                    \
   }

// For a list desc may be null and id selects the entry; for other handles desc decides where the
// value goes, and id has to match it.
TYPED_SETTER(String, const char *, KILNOR_PROPERTYTYPE_STRING, strValue, const_cast<char *>)
TYPED_SETTER(Int, int32_t, KILNOR_PROPERTYTYPE_INTEGER, intValue, )
TYPED_SETTER(Bool, Bool, KILNOR_PROPERTYTYPE_BOOL, boolValue, )
TYPED_SETTER(Handle, KilnorHandle, KILNOR_PROPERTYTYPE_HANDLE, handleValue, )
TYPED_SETTER(Int64, int64_t, KILNOR_PROPERTYTYPE_INT64, int64Value, )

KilnorError
KilnorHandle_SetBlobProperty(KilnorHandleRecord *rec, const KilnorPropertyDesc *desc, int id,
                             int32_t size, const void *bytes)
{
   TYPED_VALUE(v, id, KILNOR_PROPERTYTYPE_BLOB);
   v.u.blob.size = size;
   // The buffer stays the caller's; const is dropped only because the value struct is also used
   // for owned memory.
   v.u.blob.bytes = const_cast<void *>(bytes);
   return SetTyped(rec, desc, &v);
}

/* Variadic arguments. */

static void
ReadValueArg(va_list *ap, int type, KilnorPropertyValue *v)
{
   // The list is passed by pointer so that the caller sees how far it has advanced. Whatever is
   // read here is borrowed until someone copies it.
   switch (type) {
   case KILNOR_PROPERTYTYPE_INTEGER:
      v->u.intValue = va_arg(*ap, int32_t);
      break;
   case KILNOR_PROPERTYTYPE_STRING:
      v->u.strValue = const_cast<char *>(va_arg(*ap, const char *));
      break;
   case KILNOR_PROPERTYTYPE_BOOL:
      // Read as int because small integer types are promoted when passed through an ellipsis.
      v->u.boolValue = va_arg(*ap, int) != 0;
      break;
   case KILNOR_PROPERTYTYPE_HANDLE:
      v->u.handleValue = va_arg(*ap, KilnorHandle);
      break;
   case KILNOR_PROPERTYTYPE_INT64:
      v->u.int64Value = va_arg(*ap, int64_t);
      break;
   default:
      // When setting a blob the bytes come before the size; the out-arguments in WriteOutArg come
      // the other way round.
      v->u.blob.bytes = va_arg(*ap, void *);
      v->u.blob.size = va_arg(*ap, int32_t);
      break;
   }
}

/* Hands v to the caller's out-arguments; without write the outs are only consumed. */
static void
WriteOutArg(va_list *ap, const KilnorPropertyValue *v, Bool write)
{
   // The pointers are fetched whether or not they are written. Skipping them would make the next
   // va_arg take an out-pointer for a property id.
   switch (v->type) {
   case KILNOR_PROPERTYTYPE_INTEGER: {
      int32_t *p = va_arg(*ap, int32_t *);
      if (write && p) *p = v->u.intValue;
      break;
   }
   case KILNOR_PROPERTYTYPE_STRING: {
      char **p = va_arg(*ap, char **);
      if (write && p) *p = v->u.strValue;
      break;
   }
   case KILNOR_PROPERTYTYPE_BOOL: {
      Bool *p = va_arg(*ap, Bool *);
      if (write && p) *p = v->u.boolValue;
      break;
   }
   case KILNOR_PROPERTYTYPE_HANDLE: {
      KilnorHandle *p = va_arg(*ap, KilnorHandle *);
      if (write && p) *p = v->u.handleValue;
      break;
   }
   case KILNOR_PROPERTYTYPE_INT64: {
      int64_t *p = va_arg(*ap, int64_t *);
      if (write && p) *p = v->u.int64Value;
      break;
   }
   default: {
      int32_t *size = va_arg(*ap, int32_t *);
      void **bytes = va_arg(*ap, void **);
      if (write && size) *size = v->u.blob.size;
      if (write && bytes) *bytes = v->u.blob.bytes;
      break;
   }
   }
}

/* A value handed out but not taken (null out-argument) is dropped. */
static void
DropUntaken(va_list *ap, KilnorPropertyValue *v)
{
   // Works on a copy of the argument list, so the real one still stands at the out-pointers when
   // WriteOutArg reads them. It has to be called before WriteOutArg, which moves past them.
   va_list peek;
   va_copy(peek, *ap);
   Bool taken = va_arg(peek, void *) != NULL;
   if (v->type == KILNOR_PROPERTYTYPE_BLOB) {
      // A blob has two out-pointers, size and then bytes. The second one decides, because only a
      // caller that takes the bytes can free them.
      taken = va_arg(peek, void *) != NULL;
   }
   va_end(peek);
   if (!taken) {
      // FreeValue also clears the value, so a size written after this for an untaken blob is 0.
      FreeValue(v);
   }
}

static inline Bool
ValidType(int type)
{
   // Relies on the type constants forming one range from integer to blob. It keeps descriptors
   // with other types away from the argument readers, which would treat them as blobs.
   return type >= KILNOR_PROPERTYTYPE_INTEGER && type <= KILNOR_PROPERTYTYPE_BLOB;
}

/* Only lists, jobs and working copies (and objects inside one) take writes. */
static Bool
TakesWrites(const KilnorHandleRecord *rec)
{
   if (rec->type == KILNOR_HANDLETYPE_PROPERTY_LIST || rec->type == KILNOR_HANDLETYPE_CALLBACK) {
      return TRUE;
   }
   // A nested object is writable through any ancestor that is a working copy, the record itself
   // included.
   for (const KilnorHandleRecord *r = rec; r != NULL; r = r->parent) {
      if (r->isWorkingCopy) {
         return TRUE;
      }
   }
   return FALSE;
}

/* The id loop of Kilnor_GetProperties and Kilnor_SetProperties; the first error stops it. */
static KilnorError
PropertiesV(KilnorHandle handle, int firstId, va_list *ap, Bool set)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   KILNOR_LOCK(rec);
   KilnorError err = set && !TakesWrites(rec) ? KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE : KILNOR_OK;
   // Arguments come as an id followed by its value or out-pointers, closed by an id of 0 or less:
   // 62000, &bandwidth, 62003, &pvn, 0 reads two properties. Those handled before an error stay
   // read or written.
   for (int id = firstId; err == KILNOR_OK && id > 0; id = va_arg(*ap, int)) {
      const KilnorPropertyDesc *d = PublicDesc(rec, id);
      // With an unknown id the number and size of its arguments are unknown too, so the loop
      // cannot go on to the next one.
      if (d == NULL || !ValidType(d->valueType)) {
         err = KILNOR_UNRECOGNIZED_PROPERTY;
         break;
      }
      KilnorPropertyValue v;
      memset(&v, 0, sizeof v);
      v.id = id;
      v.type = d->valueType;
      if (set) {
         ReadValueArg(ap, v.type, &v);
         // Lists get a null descriptor here: d came from the shared tables and only supplied the
         // value's type.
         err = KilnorHandle_SetProperty(rec, IsList(rec) ? NULL : d, &v, TRUE);
      } else {
         err = GetProperty(rec, id, d->valueType, &v);
         if (err != KILNOR_OK) {
            FreeValue(&v);
         } else {
            // The order matters: first drop what the caller does not want, then move past the
            // out-pointers.
            DropUntaken(ap, &v);
            WriteOutArg(ap, &v, TRUE);
         }
      }
      if (err != KILNOR_OK) {
         break;   /* before the next id is taken from the arguments */
      }
   }
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_GetProperties(KilnorHandle handle, int firstPropertyId, ...)
{
   va_list ap;
   va_start(ap, firstPropertyId);
   KilnorError err = PropertiesV(handle, firstPropertyId, &ap, FALSE);
   va_end(ap);
   return err;
}

KilnorError
Kilnor_SetProperties(KilnorHandle handle, int firstPropertyId, ...)
{
   va_list ap;
   va_start(ap, firstPropertyId);
   KilnorError err = PropertiesV(handle, firstPropertyId, &ap, TRUE);
   va_end(ap);
   return err;
}

/* The record of a live property list, locked; NULL when the handle is none. */
static KilnorHandleRecord *
LockList(KilnorHandle handle)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_PROPERTY_LIST, NULL);
   // On success the lock is held and the caller has to release it.
   if (rec != NULL) {
      KILNOR_LOCK(rec);
   }
   return rec;
}

static KilnorError
AddValuesV(KilnorHandleRecord *rec, int firstId, va_list *ap)
{
   for (int id = firstId; id > 0; id = va_arg(*ap, int)) {
      const KilnorPropertyDesc *d = KilnorPropertyTables_Find(id);
      if (d == NULL || !ValidType(d->valueType)) {
         return KILNOR_UNRECOGNIZED_PROPERTY;
      }
      // Appends without looking for the id, so naming an id twice gives two entries. An entry
      // joins the list before its value is read, and entries added before an error stay.
      KilnorPropertyEntry *e = ListAppend(ListOf(rec), id, d->valueType);
      KilnorPropertyValue *v = &e->value;
      ReadValueArg(ap, v->type, v);
      // Strings are copied and handles get a reference, but a blob's buffer passes to the list,
      // which later calls free on it. Such a buffer therefore has to come from malloc.
      if (v->type == KILNOR_PROPERTYTYPE_STRING) {
         v->u.strValue = Util_SafeStrdup(v->u.strValue);
      } else if (v->type == KILNOR_PROPERTYTYPE_HANDLE) {
         KILNOR_ADDREF(v->u.handleValue);
      } else if (v->type == KILNOR_PROPERTYTYPE_BLOB && v->u.blob.size <= 0) {
         /* The buffer is the list's now, even when empty. */
         free(v->u.blob.bytes);
         v->u.blob.bytes = NULL;
         v->u.blob.size = 0;
      }
      e->modified = TRUE;
   }
   return KILNOR_OK;
}

KilnorError
KilnorPropertyList_AddValues(KilnorHandle list, int firstPropertyId, ...)
{
   KilnorHandleRecord *rec = LockList(list);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   va_list ap;
   va_start(ap, firstPropertyId);
   KilnorError err = AddValuesV(rec, firstPropertyId, &ap);
   va_end(ap);
   KILNOR_UNLOCK(rec);
   return err;
}

static KilnorHandle
NewList(void)
{
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_PROPERTY_LIST, NULL, NULL,
                                                 NULL);
   // Returns 0 when no handle could be made; otherwise the caller has the new list's handle to
   // release.
   if (rec == NULL) {
      return 0;
   }
   rec->object = Util_SafeCalloc(1, sizeof(KilnorPropertyList));
   return rec->id;
}

KilnorError
KilnorPropertyList_CreateWithValues(KilnorHandle *outHandle, int firstPropertyId, ...)
{
   if (outHandle == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outHandle = 0;
   KilnorHandle list = NewList();
   if (list == 0) {
      return KILNOR_TOO_MANY_HANDLES;
   }
   // The list starts empty, so the values are appended in argument order.
   KilnorHandleRecord *rec = LockList(list);
   va_list ap;
   va_start(ap, firstPropertyId);
   KilnorError err = AddValuesV(rec, firstPropertyId, &ap);
   va_end(ap);
   KILNOR_UNLOCK(rec);
   if (err != KILNOR_OK) {
      // Releasing the list also gives up the entries added before the error, so a caller never
      // receives a partly filled one.
      Kilnor_ReleaseHandle(list);
      return err;
   }
   *outHandle = list;
   return KILNOR_OK;
}

static KilnorError
GetValuesV(KilnorHandleRecord *rec, int firstId, Bool indexed, va_list *ap)
{
   for (int id = firstId; id > 0; id = va_arg(*ap, int)) {
      // Indexed calls carry an index between the id and its out-pointers.
      int index = indexed ? va_arg(*ap, int) : 0;
      const KilnorPropertyDesc *d = KilnorPropertyTables_Find(id);
      if (d == NULL || !ValidType(d->valueType)) {
         return KILNOR_UNRECOGNIZED_PROPERTY;
      }
      KilnorPropertyEntry *e;
      KilnorError err = ListFind(ListOf(rec), id, d->valueType, index, FALSE, &e);
      KilnorPropertyValue v;
      memset(&v, 0, sizeof v);
      // The type has to be set even when no entry is found, since WriteOutArg uses it to tell how
      // many arguments to consume.
      v.type = d->valueType;
      // A missing id is no error in the plain form: its out-pointers are passed over, the caller's
      // variables stay as they were, and the next id follows. The indexed form returns the error,
      // which tells a caller it has run past the last entry.
      if (err == KILNOR_UNRECOGNIZED_PROPERTY && !indexed) {
         WriteOutArg(ap, &v, FALSE);
         continue;
      }
      if (err != KILNOR_OK) {
         return err;
      }
      // The caller gets its own copy, so the list may change or be released afterwards.
      EntryCopyOut(e, &v);
      DropUntaken(ap, &v);
      WriteOutArg(ap, &v, TRUE);
   }
   return KILNOR_OK;
}

KilnorError
KilnorPropertyList_GetValues(KilnorHandle list, int firstPropertyId, ...)
{
   KilnorHandleRecord *rec = LockList(list);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   va_list ap;
   va_start(ap, firstPropertyId);
   KilnorError err = GetValuesV(rec, firstPropertyId, FALSE, &ap);
   va_end(ap);
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
KilnorPropertyList_GetIndexedValues(KilnorHandle list, int reserved, int firstPropertyId, ...)
{
   (void)reserved;
   KilnorHandleRecord *rec = LockList(list);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   va_list ap;
   va_start(ap, firstPropertyId);
   KilnorError err = GetValuesV(rec, firstPropertyId, TRUE, &ap);
   va_end(ap);
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
KilnorPropertyList_Remove(KilnorHandle list, int propertyId)
{
   KilnorHandleRecord *rec = LockList(list);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   // Holding the address of the link lets the first entry be unlinked like the others. Only the
   // first entry of the id goes, and an absent id is a success as well.
   for (KilnorPropertyEntry **pp = &ListOf(rec)->first; *pp != NULL; pp = &(*pp)->next) {
      if ((*pp)->value.id == propertyId) {
         KilnorPropertyEntry *e = *pp;
         *pp = e->next;
         FreeValue(&e->value);
         free(e);
         break;
      }
   }
   KILNOR_UNLOCK(rec);
   return KILNOR_OK;
}

// The number of entries of an id; valid indexes for KilnorPropertyList_GetIndexedValues run from 0
// to one less. A handle that is no list counts 0.
int
KilnorPropertyList_Count(KilnorHandle list, int propertyId)
{
   KilnorHandleRecord *rec = LockList(list);
   if (rec == NULL) {
      return 0;
   }
   int n = 0;
   for (KilnorPropertyEntry *e = ListOf(rec)->first; e != NULL; e = e->next) {
      n += e->value.id == propertyId;
   }
   KILNOR_UNLOCK(rec);
   return n;
}

KilnorError
KilnorPropertyList_Clear(KilnorHandle list)
{
   KilnorHandleRecord *rec = LockList(list);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   ListClear(ListOf(rec));
   KILNOR_UNLOCK(rec);
   return KILNOR_OK;
}

/* Byte form. */

static void
PutU32(std::string *out, uint32_t v)
{
   // Lowest byte first: 62000, which is 0xF230, becomes 30 F2 00 00.
   char b[4] = {(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
   out->append(b, 4);
}

static uint32_t
GetU32(const uint8_t *p)
{
   // Each byte is widened to uint32_t before the shift, so moving the top byte up by 24 never
   // touches the sign bit of an int.
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

KilnorError
KilnorPropertyList_Serialize(KilnorHandle list, Bool onlyModified, uint32_t *outSize,
                             uint8_t **outBuffer)
{
   if (outSize != NULL) {
      *outSize = 0;
   }
   if (outBuffer != NULL) {
      *outBuffer = NULL;
   }
   if (outSize == NULL || outBuffer == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorHandleRecord *rec = LockList(list);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   std::string bytes;
   KilnorError err = KILNOR_OK;
   // A record is the id, the type and the value's length, four bytes each, followed by the value.
   // An integer thus takes 16 bytes and a flag 13. The entries keep their list order, from which
   // repeated ids are told apart when read back.
   for (KilnorPropertyEntry *e = ListOf(rec)->first; e != NULL; e = e->next) {
      if (onlyModified && !e->modified) {
         continue;
      }
      const KilnorPropertyValue *v = &e->value;
      PutU32(&bytes, (uint32_t)v->id);
      PutU32(&bytes, (uint32_t)v->type);
      switch (v->type) {
      case KILNOR_PROPERTYTYPE_INTEGER:
         PutU32(&bytes, 4);
         PutU32(&bytes, (uint32_t)v->u.intValue);
         break;
      case KILNOR_PROPERTYTYPE_BOOL:
         PutU32(&bytes, 1);
         bytes.push_back(v->u.boolValue ? 1 : 0);
         break;
      case KILNOR_PROPERTYTYPE_INT64:
         PutU32(&bytes, 8);
         PutU32(&bytes, (uint32_t)(uint64_t)v->u.int64Value);
         PutU32(&bytes, (uint32_t)((uint64_t)v->u.int64Value >> 32));
         break;
      case KILNOR_PROPERTYTYPE_STRING: {
         const char *s = v->u.strValue != NULL ? v->u.strValue : "";
         // The NUL is counted and written, as the reader looks for it inside the value: "ab" has
         // length 3 and makes a record of 15 bytes.
         size_t len = strlen(s) + 1;
         PutU32(&bytes, (uint32_t)len);
         bytes.append(s, len);
         break;
      }
      case KILNOR_PROPERTYTYPE_BLOB: {
         // A blob without bytes or with a size of 0 or less becomes a record with length 0.
         uint32_t size = v->u.blob.bytes != NULL && v->u.blob.size > 0 ? v->u.blob.size : 0;
         PutU32(&bytes, size);
         bytes.append((const char *)v->u.blob.bytes, size);
         break;
      }
      // Handles have no byte form, so one of them among the chosen entries makes the whole call
      // fail.
      default:
         err = KILNOR_INVALID_ARG;
         break;
      }
      if (err != KILNOR_OK) {
         break;
      }
   }
   KILNOR_UNLOCK(rec);
   if (err != KILNOR_OK) {
      return err;
   }
   *outBuffer = (uint8_t *)Util_SafeMalloc(bytes.size() > 0 ? bytes.size() : 1);
   // An empty result still gets a buffer of one byte, so the caller has something to free and
   // *outSize is 0.
   memcpy(*outBuffer, bytes.data(), bytes.size());
   *outSize = (uint32_t)bytes.size();
   return KILNOR_OK;
}

static KilnorError
DeserializeRecords(KilnorPropertyList *list, const uint8_t *buf, uint32_t length)
{
   /* Records of an id seen so far: its n-th record sets its n-th entry, so repeats survive. */
   std::map<int32_t, int> seen;
   // 64 bits wide, so that off + 12 cannot wrap for a length near the 32-bit limit. The same sum
   // makes the subtraction below non-negative, since the loop runs only while 12 bytes remain.
   uint64_t off = 0;
   /* A record is 12 bytes at least: an empty blob has no value bytes. */
   while (off + 12 <= length) {
      KilnorPropertyValue v;
      memset(&v, 0, sizeof v);
      v.id = (int32_t)GetU32(buf + off);
      v.type = (int32_t)GetU32(buf + off + 4);
      uint32_t len = GetU32(buf + off + 8);
      const uint8_t *val = buf + off + 12;
      /* A record reaching past the buffer is refused, not read. */
      if (len > length - (off + 12)) {
         return KILNOR_INVALID_ARG;
      }
      switch (v.type) {
      case KILNOR_PROPERTYTYPE_INTEGER:
         // A value may be longer than its type needs. The spare bytes are ignored here and skipped
         // when off moves on by the stated length.
         if (len < 4) {
            return KILNOR_INVALID_ARG;
         }
         v.u.intValue = (int32_t)GetU32(val);
         break;
      case KILNOR_PROPERTYTYPE_BOOL:
         if (len < 1) {
            return KILNOR_INVALID_ARG;
         }
         v.u.boolValue = val[0] != 0;
         break;
      case KILNOR_PROPERTYTYPE_INT64:
         if (len < 8) {
            return KILNOR_INVALID_ARG;
         }
         v.u.int64Value = (int64_t)((uint64_t)GetU32(val) | (uint64_t)GetU32(val + 4) << 32);
         break;
      case KILNOR_PROPERTYTYPE_STRING:
         // The NUL has to lie within the record, or copying the string would read past it. The
         // value ends at the first NUL found.
         if (len == 0 || memchr(val, '\0', len) == NULL) {
            return KILNOR_INVALID_ARG;
         }
         // Points into the caller's buffer. EntryStore makes the copy the list keeps, and v itself
         // is never freed.
         v.u.strValue = (char *)val;
         break;
      case KILNOR_PROPERTYTYPE_BLOB:
         if (len > INT32_MAX) {
            return KILNOR_INVALID_ARG;
         }
         v.u.blob.bytes = (void *)val;
         v.u.blob.size = (int32_t)len;
         break;
      default:
         return KILNOR_INVALID_ARG;
      }
      /* Every entry of an id has one type: the first one's. */
      KilnorPropertyEntry *e;
      KilnorError err = ListFind(list, v.id, v.type, 0, FALSE, &e);
      // The first lookup only compares types; an id that is not in the list yet passes. In an
      // empty list, two records of the same id create entries 0 and 1. If the list already holds
      // one, the first record overwrites it and the second is appended.
      if (err != KILNOR_TYPE_MISMATCH) {
         err = ListFind(list, v.id, v.type, seen[v.id]++, TRUE, &e);
      }
      if (err != KILNOR_OK) {
         return err;
      }
      EntryStore(e, &v);
      // At most 11 bytes left after the last record end the loop and are ignored.
      off += 12 + (uint64_t)len;
   }
   return KILNOR_OK;
}

KilnorError
KilnorPropertyList_Deserialize(KilnorHandle list, const uint8_t *buffer, uint32_t length)
{
   if (buffer == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorHandleRecord *rec = LockList(list);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorError err = DeserializeRecords(ListOf(rec), buffer, length);
   // A bad record empties the list altogether, including entries it held before the call, so no
   // half-read state remains.
   if (err != KILNOR_OK) {
      ListClear(ListOf(rec));
   }
   KILNOR_UNLOCK(rec);
   return err;
}

/* Handles and lists together. */

KilnorError
KilnorHandle_ApplyPropertyList(KilnorHandle handle, KilnorHandle list)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   KilnorHandleRecord *lrec = KilnorHandle_Find(list, KILNOR_HANDLETYPE_PROPERTY_LIST, NULL);
   if (lrec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorError err = KILNOR_OK;
   // The target is locked first, then the list, and both stay locked until all entries are
   // through.
   KILNOR_LOCK(rec);
   KILNOR_LOCK(lrec);
   for (KilnorPropertyEntry *e = ListOf(lrec)->first; e != NULL && err == KILNOR_OK;
        e = e->next) {
      const KilnorPropertyDesc *d;
      err = KilnorHandle_FindPropertyDesc(rec, e->value.id, 0, &d);
      // The types are compared here because the lookup was told not to. When the target is a list
      // itself, d is null and ListSet does the comparison.
      if (err == KILNOR_OK && d != NULL && d->valueType != e->value.type) {
         err = KILNOR_TYPE_MISMATCH;
      }
      if (err == KILNOR_OK) {
         // No event is fired for these writes. The first error ends the loop, and values already
         // applied stay.
         err = KilnorHandle_SetProperty(rec, d, &e->value, FALSE);
      }
   }
   KILNOR_UNLOCK(lrec);
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_GetPathProperty(KilnorHandle handle, int propertyId, char **outPath)
{
   if (outPath == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outPath = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(rec);
   char *value = NULL;
   KilnorError err = KilnorHandle_GetStringProperty(rec, propertyId, &value);
   const char *filePath = KilnorHandle_GetFilePath(rec);
   // Only a bare name is completed, with the directory of the object's file: "disk" beside
   // "/vms/a/a.cfg" gives "/vms/a/disk". A value containing a slash is returned as it is. A file
   // path without a slash gives "./disk".
   if (err == KILNOR_OK && value != NULL && strchr(value, '/') == NULL && filePath != NULL) {
      const char *slash = strrchr(filePath, '/');
      std::string joined = slash != NULL ? std::string(filePath, slash - filePath) : ".";
      joined += '/';
      joined += value;
      free(value);
      value = Util_SafeStrdup(joined.c_str());
   }
   KILNOR_UNLOCK(rec);
   *outPath = value;
   return err;
}

KilnorError
KilnorHandle_GetAllProperties(KilnorHandleRecord *rec, KilnorHandle *outList)
{
   *outList = 0;
   KilnorHandle list = NewList();
   if (list == 0) {
      return KILNOR_TOO_MANY_HANDLES;
   }
   KilnorHandleRecord *lrec = KilnorHandle_Find(list, KILNOR_HANDLETYPE_PROPERTY_LIST, NULL);
   KilnorError err = KILNOR_OK;
   KILNOR_LOCK(rec);
   for (const KilnorPropertyDesc *d = rec->propertyTable; d != NULL && d->id != 0; d++) {
      // Handle values are left out, so the result can be turned into the byte form.
      if (d->valueType == KILNOR_PROPERTYTYPE_HANDLE || !ValidType(d->valueType)) {
         continue;
      }
      KilnorPropertyValue v;
      err = GetProperty(rec, d->id, d->valueType, &v);
      // A string that is absent or null is left out of the list and does not end the collection.
      if (d->valueType == KILNOR_PROPERTYTYPE_STRING &&
          (err == KILNOR_NOT_FOUND || (err == KILNOR_OK && v.u.strValue == NULL))) {
         FreeValue(&v);
         err = KILNOR_OK;
         continue;
      }
      if (err == KILNOR_OK) {
         // The modified mark stays unset on these entries, so serializing only modified ones skips
         // them until they are set again.
         KilnorPropertyEntry *e = ListAppend(ListOf(lrec), d->id, d->valueType);
         e->value = v;    /* ownership moves to the list */
      } else {
         FreeValue(&v);
         break;
      }
   }
   KILNOR_UNLOCK(rec);
   if (err != KILNOR_OK) {
      Kilnor_ReleaseHandle(list);
      return err;
   }
   *outList = list;
   return KILNOR_OK;
}

KilnorError
KilnorHandle_CopyProperties(KilnorHandleRecord *from, KilnorHandleRecord *to)
{
   KilnorError err = KILNOR_OK;
   KILNOR_LOCK(from);
   KILNOR_LOCK(to);
   // The target's table decides what is copied, and each id also has to be known to the source, or
   // the copy stops with the error.
   for (const KilnorPropertyDesc *d = to->propertyTable; d != NULL && d->id != 0; d++) {
      if (d->valueType == KILNOR_PROPERTYTYPE_HANDLE || !ValidType(d->valueType)) {
         continue;
      }
      KilnorPropertyValue v;
      // Absent numbers read as their defaults, so they are written out in the target. A LAN
      // bandwidth missing in the source becomes a stored 0.
      err = GetProperty(from, d->id, d->valueType, &v);
      if (err == KILNOR_OK) {
         err = KilnorHandle_SetProperty(to, d, &v, FALSE);
      } else if (err == KILNOR_NOT_FOUND) {
         err = KILNOR_OK;
      }
      // The value read from the source belongs to this loop and is freed after the write, whether
      // that succeeded or not.
      FreeValue(&v);
      if (err != KILNOR_OK) {
         break;
      }
   }
   KILNOR_UNLOCK(to);
   KILNOR_UNLOCK(from);
   return err;
}
