/*
 * Client metadata.  The handle's record shares the owner's object file and
 * lock; its fileGroup is the "ClientMetaData" element, and the record keeps
 * the two groups inside it.  Element pointers die with the document, so an
 * owner whose file contents were replaced (commit, working copy) rebinds.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorMetadata.h"
#include "kilnor/kilnorVM.h"
#include "misc/util.h"

namespace {

// Keeps named texts and a list of past events in a group below the owner's element and serves them
// through a handle of their own. MakeHandle creates the record and BindGroups finds or adds the
// three groups, whose node pointers the later calls use directly. Reads look up the record, lock
// it and ask the file; changes go through WithChange, which also demands a working copy somewhere
// up the parent chain. The event limit is a property served by the type's slots, and both setting
// it and adding an event trim the list. After the owner's document is replaced,
// KilnorClientMetadata_Rebind has to run before any other call uses the handle.
const char kElement[] = "ClientMetaData";
const char kAttributes[] = "clientMetaDataAttributes";
const char kHistory[] = "HistoryEventList";
const char kEvent[] = "HistoryEvent";
const char kMaxEvents[] = "MaxEvents";

// The object behind a metadata record. The two node pointers belong to the same document as the
// record's fileGroup, and BindGroups replaces all three together.
typedef struct KilnorClientMetadata {
   // May be null: the attribute setter checks it before firing the owner's event.
   KilnorHandleRecord *owner;
   oru::NodeLib::Node *attributes;
   oru::NodeLib::Node *history;
} KilnorClientMetadata;

/*
 * An attribute's name becomes an element name, which the writer puts out
 * as it is: a name that is not an XML name would leave the file unreadable.
 */
Bool
IsElementName(const char *name)
{
   for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
      // The unsigned bytes matter here: isalpha needs a non-negative argument, and the bytes of a
      // multi-byte UTF-8 character count as letters because they are 0x80 or more. A digit, '-' or
      // '.' is accepted only after the first byte, so "a1-b" passes while "1a" and "a b" do not.
      Bool start = isalpha(*p) || *p == '_' || *p == ':' || *p >= 0x80;
      if (!start && (p == (const unsigned char *)name ||
                     !(isdigit(*p) || *p == '-' || *p == '.'))) {
         return FALSE;
      }
   }
   // An empty name never enters the loop and is refused here.
   return name[0] != '\0';
}

/* The record of a live metadata handle, or null. */
KilnorHandleRecord *
FindMetadata(KilnorHandle handle, KilnorClientMetadata **outMd)
{
   return KilnorHandle_Find(handle, KILNOR_HANDLETYPE_CLIENT_METADATA, (void **)outMd);
}

/* The metadata of a working copy: the handle itself or an owner above it is one. */
Bool
InWorkingCopy(const KilnorHandleRecord *rec)
{
   // The walk starts at the record itself and follows the parents, so metadata needs no flag of
   // its own when its owner is a working copy.
   for (const KilnorHandleRecord *r = rec; r != NULL; r = r->parent) {
      if (r->isWorkingCopy) {
         return TRUE;
      }
   }
   return FALSE;
}

/* Locks the record of a metadata handle for a change; *outErr tells why not. */
KilnorHandleRecord *
LockForChange(KilnorHandle handle, KilnorClientMetadata **outMd, KilnorError *outErr)
{
   KilnorHandleRecord *rec = FindMetadata(handle, outMd);
   if (rec == NULL) {
      *outErr = KILNOR_INVALID_ARG;
      return NULL;
   }
   // The state is checked under the lock. On success the lock stays held, and the caller has to
   // release it.
   KILNOR_LOCK(rec);
   if (!InWorkingCopy(rec)) {
      KILNOR_UNLOCK(rec);
      *outErr = KILNOR_EDIT_WRONG_STATE;
      return NULL;
   }
   *outErr = KILNOR_OK;
   return rec;
}

/* Runs change(rec, md) under the lock of a working copy's metadata handle. */
template <typename Change>
KilnorError
WithChange(KilnorHandle handle, Change change)
{
   KilnorClientMetadata *md = NULL;
   KilnorError err;
   KilnorHandleRecord *rec = LockForChange(handle, &md, &err);
   if (rec == NULL) {
      return err;
   }
   // The callable runs with the lock held and returns a KilnorError, which becomes the result. It
   // must not unlock the record itself, since that happens right after it.
   err = change(rec, md);
   KILNOR_UNLOCK(rec);
   return err;
}

/* Points rec at the groups below ownerElement, adding those missing (or all, when create). */
KilnorError
BindGroups(KilnorHandleRecord *rec, KilnorClientMetadata *md, KilnorFile *file,
           oru::NodeLib::Node *ownerElement, Bool create)
{
   oru::NodeLib::Node *element = NULL;
   oru::NodeLib::Node *attributes = NULL;
   oru::NodeLib::Node *history = NULL;
   KilnorError err;
   // Creating adds the groups without looking for existing ones, which suits an element that is
   // still empty. The other branch reuses what is there, so a file lacking some of the groups can
   // be opened as well.
   if (create) {
      err = KilnorFile_AddGroup(file, ownerElement, kElement, -1, &element);
      if (err == KILNOR_OK) {
         err = KilnorFile_AddGroup(file, element, kAttributes, -1, &attributes);
      }
      if (err == KILNOR_OK) {
         err = KilnorFile_AddGroup(file, element, kHistory, -1, &history);
      }
   } else {
      err = KilnorFile_FindOrAddGroup(file, ownerElement, kElement, &element);
      if (err == KILNOR_OK) {
         err = KilnorFile_FindOrAddGroup(file, element, kAttributes, &attributes);
      }
      if (err == KILNOR_OK) {
         err = KilnorFile_FindOrAddGroup(file, element, kHistory, &history);
      }
   }
   // The new pointers were collected in locals, so a failure leaves the record and md pointing
   // where they did before.
   if (err != KILNOR_OK) {
      return err;
   }
   rec->fileGroup = element;
   md->attributes = attributes;
   md->history = history;
   return KILNOR_OK;
}

KilnorError
MakeHandle(KilnorFile *file, oru::NodeLib::Node *ownerElement, KilnorHandleRecord *owner,
           KilnorHandle *outMetadata, Bool create)
{
   if (outMetadata == NULL || file == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outMetadata = 0;
   // Registration has to come before the first record of the type is made; repeated calls do
   // nothing.
   KilnorClientMetadata_Setup();
   KilnorHandle handle = 0;
   KilnorHandleRecord *rec =
      KilnorHandle_Create(KILNOR_HANDLETYPE_CLIENT_METADATA, file, owner, &handle);
   if (rec == NULL) {
      return KILNOR_TOO_MANY_HANDLES;
   }
   handle = rec->id;
   KilnorClientMetadata *md = (KilnorClientMetadata *)Util_SafeCalloc(1, sizeof *md);
   md->owner = owner;
   // Set before BindGroups can fail, so that the error path only has to give up the handle.
   rec->object = md;
   KILNOR_LOCK(rec);
   KilnorError err = BindGroups(rec, md, file, ownerElement, create);
   KILNOR_UNLOCK(rec);
   if (err != KILNOR_OK) {
      KilnorHandle_MarkDeleted(handle);
      KILNOR_RELEASE(handle);
      return err;
   }
   *outMetadata = handle;
   return KILNOR_OK;
}

/* "MaxEvents" of the metadata element; the default when none is stored. */
KilnorError
ReadMaxEvents(KilnorHandleRecord *rec, int *outValue)
{
   KilnorError err =
      KilnorFile_GetInteger(rec->objectFile, static_cast<oru::NodeLib::Node *>(rec->fileGroup),
                            kMaxEvents, NULL, 0, outValue);
   // Only a missing value turns into the default of 2. Another error, such as one for a value that
   // cannot be read, goes back to the caller.
   if (err == KILNOR_NOT_FOUND) {
      *outValue = KILNOR_CLIENT_METADATA_DEFAULT_MAX_EVENTS;
      err = KILNOR_OK;
   }
   return err;
}

/* Drops the oldest events while `limit` or more remain; a removal error is returned. */
KilnorError
TrimHistory(KilnorHandleRecord *rec, KilnorClientMetadata *md, int limit)
{
   // The children are counted once and then tracked by hand. Index 0 is the oldest event because
   // new ones are appended, so removing index 0 repeatedly drops them in order of age.
   int count = KilnorFile_CountChildren(rec->objectFile, md->history, kEvent);
   while (count >= limit) {
      KilnorError err = KilnorFile_RemoveChild(rec->objectFile, md->history, kEvent, 0);
      if (err != KILNOR_OK) {
         return err;
      }
      count--;
   }
   return KILNOR_OK;
}

KilnorError
MetadataGetInt(KilnorHandleRecord *rec, int id, int32_t *out)
{
   if (id != KILNOR_PROPERTY_CLIENT_METADATA_MAX_EVENTS || rec->object == NULL) {
      return KILNOR_INVALID_ARG;
   }
   // Starts at 0 so that *out holds a defined value when the read fails.
   int value = 0;
   KilnorError err = ReadMaxEvents(rec, &value);
   *out = value;
   return err;
}

KilnorError
MetadataSetInt(KilnorHandleRecord *rec, int id, int32_t value)
{
   KilnorClientMetadata *md = static_cast<KilnorClientMetadata *>(rec->object);
   if (id != KILNOR_PROPERTY_CLIENT_METADATA_MAX_EVENTS || md == NULL) {
      return KILNOR_INVALID_ARG;
   }
   // Checked here as well as in the public calls, because applying a property list reaches this
   // slot without passing their test for writable handles.
   if (!InWorkingCopy(rec)) {
      return KILNOR_EDIT_WRONG_STATE;
   }
   KilnorError err = KilnorFile_SetInteger(
      rec->objectFile, static_cast<oru::NodeLib::Node *>(rec->fileGroup), kMaxEvents, NULL, 0,
      value);
   return err != KILNOR_OK ? err : TrimHistory(rec, md, value);
}

void
MetadataFree(void *object)
{
   free(object);
}

// The limit is a computed property although it is stored in the file: its slots supply the default
// on reading and trim the history on writing.
const KilnorPropertyDesc metadataProperties[] = {
   {KILNOR_PROPERTY_CLIENT_METADATA_MAX_EVENTS, KILNOR_PROPERTYTYPE_INTEGER,
    KILNOR_STORAGE_COMPUTED, 0, kMaxEvents, NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {0, 0, 0, 0, NULL, NULL, NULL, 0, FALSE, NULL, NULL, NULL},
};

KilnorTypeOps
MakeMetadataOps()
{
   KilnorTypeOps ops = {};
   ops.GetIntProperty = MetadataGetInt;
   ops.SetIntProperty = MetadataSetInt;
   ops.FreeObject = MetadataFree;
   return ops;
}

const KilnorTypeOps metadataOps = MakeMetadataOps();

}  // namespace

void
KilnorClientMetadata_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      KilnorHandleType_Register(KILNOR_HANDLETYPE_CLIENT_METADATA, &metadataOps,
                                metadataProperties);
      KilnorPropertyTables_Set(KILNOR_PROPTABLE_METADATA, metadataProperties);
   });
}

KilnorError
KilnorClientMetadata_Create(KilnorFile *file, oru::NodeLib::Node *ownerElement,
                            KilnorHandleRecord *owner, KilnorHandle *outMetadata)
{
   return MakeHandle(file, ownerElement, owner, outMetadata, TRUE);
}

KilnorError
KilnorClientMetadata_Open(KilnorFile *file, oru::NodeLib::Node *ownerElement,
                          KilnorHandleRecord *owner, KilnorHandle *outMetadata)
{
   return MakeHandle(file, ownerElement, owner, outMetadata, FALSE);
}

KilnorError
KilnorClientMetadata_Rebind(KilnorHandle metadata, KilnorFile *file,
                            oru::NodeLib::Node *ownerElement)
{
   KilnorClientMetadata *md = NULL;
   KilnorHandleRecord *rec = FindMetadata(metadata, &md);
   if (rec == NULL || file == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(rec);
   // The record holds one reference on its object file. The new file's reference is taken before
   // the old one is given up, and nothing is exchanged when the owner kept the same file object
   // and only its contents changed.
   if (rec->objectFile != file) {
      KilnorFile_AddRef(file);
      KilnorFile_Release(rec->objectFile);
      rec->objectFile = file;
   }
   // Binding without create keeps the attributes and events already in the new document and adds
   // only the groups it lacks.
   KilnorError err = BindGroups(rec, md, file, ownerElement, FALSE);
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_GetClientMetadataAttribute(KilnorHandle metadata, const char *name, char **outValue)
{
   KilnorClientMetadata *md = NULL;
   KilnorHandleRecord *rec = FindMetadata(metadata, &md);
   if (rec == NULL || name == NULL || outValue == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outValue = NULL;
   KILNOR_LOCK(rec);
   KilnorError err = KilnorFile_GetString(rec->objectFile, md->attributes, name, 0, outValue);
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_SetClientMetadataAttribute(KilnorHandle metadata, const char *name, const char *value)
{
   if (name == NULL || value == NULL || !IsElementName(name)) {
      return KILNOR_INVALID_ARG;
   }
   return WithChange(metadata, [&](KilnorHandleRecord *rec, KilnorClientMetadata *md) {
      KilnorError err = KilnorFile_SetString(rec->objectFile, md->attributes, name, 0, value);
      if (err == KILNOR_OK) {
         // The events are fired only after a successful write and while the lock is still held, so
         // a handler runs inside that lock.
         KilnorHandle_FireEvent(rec, KILNOR_EVENT_PROPERTIES_CHANGED, 0);
         if (md->owner != NULL) {
            KilnorHandle_FireEvent(md->owner, KILNOR_EVENT_PROPERTIES_CHANGED, 0);
         }
      }
      return err;
   });
}

KilnorError
Kilnor_AppendClientMetadataAttribute(KilnorHandle metadata, const char *name, const char *text)
{
   if (name == NULL || text == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return WithChange(metadata, [&](KilnorHandleRecord *rec, KilnorClientMetadata *md) {
      char *old = NULL;
      KilnorError err = KilnorFile_GetString(rec->objectFile, md->attributes, name, 0, &old);
      // The write is reached only when the attribute was read, so no new element can appear here
      // and the name needs no check of its own. With "ab" stored, appending "cd" writes "abcd"
      // back as a whole.
      if (err == KILNOR_OK) {
         std::string joined = std::string(old != NULL ? old : "") + text;
         err = KilnorFile_SetString(rec->objectFile, md->attributes, name, 0, joined.c_str());
      }
      // Also reached when the read failed; old is then still null unless the read set it, and free
      // accepts null.
      free(old);
      return err;
   });
}

KilnorError
Kilnor_RemoveClientMetadataAttribute(KilnorHandle metadata, const char *name)
{
   if (name == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return WithChange(metadata, [&](KilnorHandleRecord *rec, KilnorClientMetadata *md) {
      // Index 0 removes the first element of that name.
      return KilnorFile_RemoveChild(rec->objectFile, md->attributes, name, 0);
   });
}

KilnorError
Kilnor_GetClientMetadataNumHistoryEvents(KilnorHandle metadata, int *outCount)
{
   KilnorClientMetadata *md = NULL;
   KilnorHandleRecord *rec = FindMetadata(metadata, &md);
   if (rec == NULL || outCount == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(rec);
   *outCount = KilnorFile_CountChildren(rec->objectFile, md->history, kEvent);
   KILNOR_UNLOCK(rec);
   return KILNOR_OK;
}

KilnorError
Kilnor_GetClientMetadataHistoryEvent(KilnorHandle metadata, int index, int *outEventType,
                                     char **outDescription, int *outStartTime, int *outStopTime,
                                     int *outResult)
{
   KilnorClientMetadata *md = NULL;
   KilnorHandleRecord *rec = FindMetadata(metadata, &md);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   // Cleared before the first lookup, so the caller can free it whatever the result.
   if (outDescription != NULL) {
      *outDescription = NULL;
   }
   if (index < 0) {
      return KILNOR_NOT_FOUND;
   }
   KILNOR_LOCK(rec);
   KilnorFile *file = rec->objectFile;
   oru::NodeLib::Node *event = NULL;
   KilnorError err = KilnorFile_FindGroup(file, md->history, kEvent, index, &event);
   // The fields are read in turn and the first error ends the chain, but outputs already written
   // stay. If "StartTime" cannot be read, the caller has the event type and still owns the
   // description.
   if (err == KILNOR_OK && outEventType != NULL) {
      err = KilnorFile_GetInteger(file, event, "EventType", NULL, 0, outEventType);
   }
   if (err == KILNOR_OK && outDescription != NULL) {
      err = KilnorFile_GetString(file, event, "Description", 0, outDescription);
   }
   if (err == KILNOR_OK && outStartTime != NULL) {
      err = KilnorFile_GetInteger(file, event, "StartTime", NULL, 0, outStartTime);
   }
   if (err == KILNOR_OK && outStopTime != NULL) {
      err = KilnorFile_GetInteger(file, event, "StopTime", NULL, 0, outStopTime);
   }
   if (err == KILNOR_OK && outResult != NULL) {
      err = KilnorFile_GetInteger(file, event, "Result", NULL, 0, outResult);
   }
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_AddClientMetadataHistoryEvent(KilnorHandle metadata, int eventType,
                                     const char *description, int startTime, int stopTime,
                                     int result)
{
   return WithChange(metadata, [&](KilnorHandleRecord *rec, KilnorClientMetadata *md) {
      KilnorFile *file = rec->objectFile;
      int limit = 0;
      KilnorError err = ReadMaxEvents(rec, &limit);
      if (err == KILNOR_OK) {
         // Trimming comes before the append to make room for one. With a limit of 2 and two events
         // stored, the oldest is removed, one remains, and the new event brings the count back to
         // 2.
         err = TrimHistory(rec, md, limit);
      }
      oru::NodeLib::Node *event = NULL;
      if (err == KILNOR_OK) {
         err = KilnorFile_AddGroup(file, md->history, kEvent, -1, &event);
      }
      // The loop writes these in order and stops at the first error.
      const struct {
         const char *name;
         int value;
      } values[] = {{"EventType", eventType}, {"StartTime", startTime},
                    {"StopTime", stopTime}, {"Result", result}};
      /* Written in the element's order: "Description" follows "EventType". */
      for (size_t i = 0; err == KILNOR_OK && i < ARRAYSIZE(values); i++) {
         err = KilnorFile_SetInteger(file, event, values[i].name, NULL, 0, values[i].value);
         if (err == KILNOR_OK && i == 0) {
            err = KilnorFile_SetString(file, event, "Description", 0,
                                       description != NULL ? description : "");
         }
      }
      return err;
   });
}

KilnorError
Kilnor_ClearClientMetadataHistory(KilnorHandle metadata)
{
   return WithChange(metadata, [&](KilnorHandleRecord *rec, KilnorClientMetadata *md) {
      // Only the events go. The list element itself stays, so md->history remains valid for the
      // next event.
      return KilnorFile_RemoveAllChildren(rec->objectFile, md->history, kEvent);
   });
}
