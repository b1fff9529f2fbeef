/*
 * LAN segment handles.  The PVN text must fit the settings record's
 * 64-byte field with its NUL: a longer one is refused when set, and one
 * that reached the file some other way is left out of the settings.
 */
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorLan.h"
#include "kilnor/kilnorVM.h"
#include "misc/util.h"
#include "uuid/uuid.h"

// Puts a handle over one network group of a team file and packs such groups into the byte records
// that running members receive. Create and open meet in MakeSegment, which makes the record, its
// metadata handle and the binary PVN; property calls then arrive through lanProperties and the
// slots in lanOps. The group holds the values, while the segment object keeps a binary copy of the
// PVN beside it. A commit passes the team to kilnorTeamSendLanSettingsHook, and
// KilnorLanSegment_BuildSettings reads the properties back through FillRecord.
KilnorError (*kilnorTeamSendLanSettingsHook)(KilnorHandleRecord *team, KilnorHandle job);

namespace {

const char kPvn[] = "PVN";

// The strict comparison leaves room for the NUL: with a 64-byte field, 63 characters fit and 64 do
// not.
Bool
PvnFits(const char *text)
{
   return strlen(text) < KILNOR_LAN_PVN_FIELD_SIZE;
}

oru::NodeLib::Node *
ElementOf(KilnorHandleRecord *rec)
{
   return static_cast<oru::NodeLib::Node *>(rec->fileGroup);
}

KilnorError
LanGetString(KilnorHandleRecord *rec, int id, char **out)
{
   if (id != KILNOR_PROPERTY_LAN_PVN) {
      return KILNOR_INVALID_ARG;
   }
   return KilnorFile_GetString(rec->objectFile, ElementOf(rec), kPvn, 0, out);
}

KilnorError
LanSetString(KilnorHandleRecord *rec, int id, const char *value)
{
   KilnorLanSegment *segment = static_cast<KilnorLanSegment *>(rec->object);
   if (id != KILNOR_PROPERTY_LAN_PVN || segment == NULL || value == NULL) {
      return KILNOR_INVALID_ARG;
   }
   if (!PvnFits(value)) {
      return KILNOR_INVALID_PROPERTY_VALUE;
   }
   // The file is written first, and the binary copy is touched only when that succeeded, so a
   // failed write leaves segment->pvn at its old value.
   KilnorError err = KilnorFile_SetString(rec->objectFile, ElementOf(rec), kPvn, 0, value);
   if (err == KILNOR_OK) {
      UUID_ConvertToBin(segment->pvn, value);
   }
   return err;
}

KilnorError
LanFinishCommit(KilnorHandleRecord *rec)
{
   KilnorLanSegment *segment = static_cast<KilnorLanSegment *>(rec->object);
   if (segment == NULL) {
      return KILNOR_FAIL;
   }
   // The watcher has to exist before the hook runs, since rec->commitWatcher is the job handed to
   // it. Without a hook or a team the commit ends with the watcher's own result.
   KilnorError err = KilnorHandle_EnsureCommitWatcher(rec);
   if (err == KILNOR_OK && kilnorTeamSendLanSettingsHook != NULL && segment->team != NULL) {
      err = kilnorTeamSendLanSettingsHook(segment->team, rec->commitWatcher);
   }
   return err;
}

void
LanFree(void *object)
{
   KilnorLanSegment *segment = static_cast<KilnorLanSegment *>(object);
   // The handle is still 0 when making the metadata failed: the segment is calloc'ed, and the
   // metadata code hands out 0 on failure. Otherwise the segment holds the reference and gives it
   // up here.
   if (segment->clientMetadata != 0) {
      KilnorHandle_MarkDeleted(segment->clientMetadata);
      KILNOR_RELEASE(segment->clientMetadata);
   }
   free(segment);
}

// The columns not named here stay zero or null, so an integer missing from the file reads as 0.
#define LAN_ROW(id, type, storage, name) \
   {id, type, storage, 0, name, NULL, NULL, 0, FALSE, NULL, NULL, NULL}

// The row with id 0 ends the table; lookups walk until they meet it.
const KilnorPropertyDesc lanProperties[] = {
   LAN_ROW(KILNOR_PROPERTY_LAN_BANDWIDTH, KILNOR_PROPERTYTYPE_INTEGER, KILNOR_STORAGE_FILE,
           "Bandwidth"),
   LAN_ROW(KILNOR_PROPERTY_LAN_PACKET_LOSS, KILNOR_PROPERTYTYPE_INTEGER, KILNOR_STORAGE_FILE,
           "PercentPacketLossSimulated"),
   LAN_ROW(KILNOR_PROPERTY_LAN_NAME, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_FILE, "name"),
   /* Stored in the file too; the type's string slots check the length on the way in. */
   LAN_ROW(KILNOR_PROPERTY_LAN_PVN, KILNOR_PROPERTYTYPE_STRING, KILNOR_STORAGE_COMPUTED, kPvn),
   LAN_ROW(0, 0, 0, NULL),
};

KilnorTypeOps
MakeLanOps()
{
   KilnorTypeOps ops = {};
   ops.GetStringProperty = LanGetString;
   ops.SetStringProperty = LanSetString;
   ops.FreeObject = LanFree;
   ops.FinishCommit = LanFinishCommit;
   ops.GetClientMetadata = KilnorHandle_GetOwnClientMetadata<KilnorLanSegment>;
   return ops;
}

const KilnorTypeOps lanOps = MakeLanOps();

/* Create and open share all but the PVN: a new one, or the element's. */
KilnorError
MakeSegment(KilnorHandleRecord *team, oru::NodeLib::Node *element, Bool create,
            KilnorHandle *outSegment)
{
   if (outSegment == NULL || team == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outSegment = 0;
   KilnorLanSegment_Setup();
   KilnorFile *file = team->objectFile;
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_LAN_SEGMENT, file, NULL, NULL);
   if (rec == NULL) {
      return KILNOR_TOO_MANY_HANDLES;
   }
   KilnorHandle handle = rec->id;
   KilnorLanSegment *segment = (KilnorLanSegment *)Util_SafeCalloc(1, sizeof *segment);
   segment->team = team;
   // Attached before the steps that can fail, so that the error path only has to give up the
   // handle.
   rec->object = segment;
   rec->fileGroup = element;

   KILNOR_LOCK(rec);
   KilnorError err = create
      ? KilnorClientMetadata_Create(file, element, rec, &segment->clientMetadata)
      : KilnorClientMetadata_Open(file, element, rec, &segment->clientMetadata);
   char *pvn = NULL;
   // A new segment writes a random PVN into the group and an existing one reads what is there;
   // both texts then pass through the same conversion into segment->pvn.
   if (err == KILNOR_OK && create) {
      pvn = UUID_CreateRandom();
      err = KilnorFile_SetString(file, element, kPvn, -1, pvn);
   } else if (err == KILNOR_OK) {
      err = KilnorFile_GetString(file, element, kPvn, 0, &pvn);
   }
   if (err == KILNOR_OK && (pvn == NULL || !UUID_ConvertToBin(segment->pvn, pvn))) {
      err = KILNOR_INVALID_PROPERTY_VALUE;
   }
   free(pvn);
   KILNOR_UNLOCK(rec);
   if (err != KILNOR_OK) {
      KilnorHandle_MarkDeleted(handle);
      KILNOR_RELEASE(handle);
      return err;
   }
   *outSegment = handle;
   return KILNOR_OK;
}

/* Stores value little-endian at the field's offset of a record's bytes. */
#define PUT_FIELD(bytes, field, value) \
   PutLE32((bytes) + offsetof(KilnorLanSettingsRecord, field), (uint32_t)(value))

void
PutLE32(uint8_t *p, uint32_t value)
{
   // Shifting makes the bytes independent of the host's order: 117 becomes 0x75, 0, 0, 0.
   for (int i = 0; i < 4; i++) {
      p[i] = (uint8_t)(value >> (8 * i));
   }
}

/* One segment's record; FALSE with *outErr when its values cannot be read or do not fit. */
Bool
FillRecord(KilnorHandle handle, uint8_t *out, KilnorError *outErr)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_LAN_SEGMENT, NULL);
   if (rec == NULL) {
      *outErr = KILNOR_INVALID_HANDLE;
      return FALSE;
   }
   char *pvn = NULL;
   int32_t bandwidth = 0, loss = 0;
   // One lock around the three reads takes the values of a record from the same state of the
   // segment; the getters take the lock again inside it.
   KILNOR_LOCK(rec);
   KilnorError err = KilnorHandle_GetStringProperty(rec, KILNOR_PROPERTY_LAN_PVN, &pvn);
   if (err == KILNOR_OK) {
      err = KilnorHandle_GetIntProperty(rec, KILNOR_PROPERTY_LAN_BANDWIDTH, &bandwidth);
   }
   if (err == KILNOR_OK) {
      err = KilnorHandle_GetIntProperty(rec, KILNOR_PROPERTY_LAN_PACKET_LOSS, &loss);
   }
   KILNOR_UNLOCK(rec);
   if (err == KILNOR_OK && (pvn == NULL || !PvnFits(pvn))) {
      err = KILNOR_INVALID_PROPERTY_VALUE;
   }
   if (err == KILNOR_OK) {
      // Clearing first supplies the fields that must be 0 and the NUL padding after the PVN,
      // because only strlen(pvn) bytes are copied below.
      memset(out, 0, sizeof(KilnorLanSettingsRecord));
      PUT_FIELD(out, one0, 1);
      PUT_FIELD(out, length, sizeof(KilnorLanSettingsRecord));
      PUT_FIELD(out, minusOne, 0xFFFFFFFFu);
      memcpy(out + offsetof(KilnorLanSettingsRecord, pvn), pvn, strlen(pvn));
      for (size_t i = 0; i < 3; i++) {
         PutLE32(out + offsetof(KilnorLanSettingsRecord, bandwidth) + 4 * i, (uint32_t)bandwidth);
      }
      PUT_FIELD(out, one1, 1);
      PUT_FIELD(out, packetLoss, loss);
      PUT_FIELD(out, one2, 1);
      PUT_FIELD(out, one3, 1);
   }
   free(pvn);
   *outErr = err;
   return err == KILNOR_OK;
}

}  // namespace

void
KilnorLanSegment_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      KilnorHandleType_Register(KILNOR_HANDLETYPE_LAN_SEGMENT, &lanOps, lanProperties);
      KilnorPropertyTables_Set(KILNOR_PROPTABLE_LAN, lanProperties);
   });
}

KilnorError
KilnorLanSegment_Create(KilnorHandleRecord *team, oru::NodeLib::Node *element,
                        KilnorHandle *outSegment)
{
   return MakeSegment(team, element, TRUE, outSegment);
}

KilnorError
KilnorLanSegment_Open(KilnorHandleRecord *team, oru::NodeLib::Node *element,
                      KilnorHandle *outSegment)
{
   return MakeSegment(team, element, FALSE, outSegment);
}

KilnorError
KilnorLanSegment_BuildSettings(const KilnorHandle *segments, int count, int *outCount,
                               uint8_t **outData, uint32_t *outSize)
{
   if (outCount == NULL || outData == NULL || outSize == NULL || (segments == NULL && count > 0)) {
      return KILNOR_INVALID_ARG;
   }
   const size_t recordSize = sizeof(KilnorLanSettingsRecord);
   std::vector<uint8_t> data;
   KilnorError err = KILNOR_OK;
   int filled = 0;
   for (int i = 0; i < count; i++) {
      // Each round offers the slot after the last filled one, so a refused segment leaves no gap.
      // Of three segments with the second refused, the third goes into slot 1 and the size is 2 *
      // 117 = 234.
      data.resize((size_t)(filled + 1) * recordSize);
      if (FillRecord(segments[i], &data[(size_t)filled * recordSize], &err)) {
         filled++;
      }
   }
   size_t size = (size_t)filled * recordSize;
   *outData = (uint8_t *)Util_SafeMalloc(size > 0 ? size : 1);
   // With no record the caller still gets a buffer to free, one byte long, and a size of 0.
   if (size > 0) {
      memcpy(*outData, data.data(), size);
   }
   *outCount = filled;
   *outSize = (uint32_t)size;
   return err;
}
