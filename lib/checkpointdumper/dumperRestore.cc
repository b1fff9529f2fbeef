/*
 * Restoring: the header and group table, item search within the current
 * group, inline items and blocks.
 *
 * Every item header is checked against the end of its group before any of
 * its sizes is used: a name, the indices and a block's body header must fit
 * in the group, and a block's data must lie wholly inside it.  A bad item
 * ends the search as a corrupt file.
 */
#include <stdlib.h>
#include <string.h>

#include "checkpointdumper/dumperInt.h"
#include "err/err.h"
#include "file/fileIO.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Works as a state machine held in the Dumper: a restore is begun, a group entered by name, its
// items and blocks taken in the order the caller likes, then the group and the restore are ended.
// A lookup scans forward from the current position and puts the items it passes on a remembered
// list, indexed by key, so asking for them later needs no second scan. One block can be open at a
// time, and blockState tells whether ending it resumes the scan after the block's data or at a
// saved position. The position must stand at an item header before the next lookup.
static void
CloseAfterFailure(Dumper *d, const char *what)
{
   if (!d->close(d)) {
      Log("%s: %s\n", what, Err_ErrString());
   }
   d->file = NULL;
}

// Also drops a stream or block that the caller never ended, so a Dumper can be used again after an
// abandoned restore.
static void
ResetRead(Dumper *d)
{
   DumperEndStream(d);
   DumperForgetItems(d);
   d->currentGroup = NULL;
   d->blockState = DUMPER_BLOCK_NONE;
   d->blockCompressed = FALSE;
}

// On any failure after the open, the file is closed and d->file is NULL again, so no
// Dumper_EndRestore is needed. allowPartial only widens the set of accepted magics.
DumperError
Dumper_BeginRestore(Dumper *d, const char *path, Bool forUpdate, Bool allowPartial,
                    CryptoKey *key)
{
   ASSERT(d != NULL && path != NULL);
   ResetRead(d);
   d->file = d->open(d, path, FALSE,
                     forUpdate ? FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE : FILEIO_ACCESS_READ,
                     key);
   if (d->file == NULL) {
      Log("%s: %s\n", "DUMPER: failed to open checkpoint file", Err_ErrString());
      return DUMPER_OPENFAILED;
   }
   // With replaced file operations the length is unknown; UINT64_MAX then lets the group bound
   // check pass, and a truncated file shows up as a short read instead.
   d->fileLength = DumperDefaultOps(d) ? DumperDefaultLength(d) : UINT64_MAX;
   d->position = 0;
   DumperSeek(d, 0);
   uint8_t hdr[DUMPER_HDR_SIZE];
   DumperError err = DUMPER_SUCCESS;
   if (!DumperRead(d, hdr, sizeof hdr)) {
      err = DUMPER_BADMAGIC;
   } else {
      d->magic = DumperGetLE32(hdr);
      d->version = DumperGetLE32(hdr + 4);
      d->numGroups = DumperGetLE32(hdr + 8);
      if (d->magic != DUMPER_MAGIC_V7 && d->magic != DUMPER_MAGIC_V8 &&
          (d->magic != DUMPER_MAGIC_PARTIAL || !allowPartial)) {
         err = DUMPER_BADMAGIC;
      } else {
         Log("DUMPER: restoring checkpoint version %d\n", (int)d->version);
         if (d->version > 8) {
            err = DUMPER_NEWVERSION;
         } else if (d->numGroups > DUMPER_MAX_GROUPS) {
            // d->groups is a fixed array of DUMPER_MAX_GROUPS entries, so a larger count must be
            // refused before the loop below indexes it.
            Log("DUMPER: Corrupted checkpoint file\n");
            err = DUMPER_BADMAGIC;
         }
      }
   }
   if (err == DUMPER_SUCCESS) {
      // The layout follows the magic, not the version field. A partial checkpoint therefore uses
      // the 80-byte descriptors with 64-bit offsets; only the v7 magic selects the 72-byte ones.
      d->newFormat = d->magic != DUMPER_MAGIC_V7;
      size_t descSize = d->newFormat ? DUMPER_DESC8_SIZE : DUMPER_DESC7_SIZE;
      uint8_t desc[DUMPER_DESC8_SIZE];
      memset(d->groups, 0, sizeof d->groups);
      for (uint32_t i = 0; i < d->numGroups && err == DUMPER_SUCCESS; i++) {
         if (!DumperRead(d, desc, descSize)) {
            Log("DUMPER: failure reading checkpoint group descriptors\n");
            err = DUMPER_IOERROR;
            break;
         }
         DumperGroup *g = &d->groups[i];
         memcpy(g->name, desc, DUMPER_NAME_SIZE);
         // A stored name may fill its whole field without a terminator, hence the extra byte in
         // the struct.
         g->name[DUMPER_NAME_SIZE] = '\0';
         if (d->newFormat) {
            g->offset = DumperGetLE64(desc + DUMPER_NAME_SIZE);
            g->size = DumperGetLE64(desc + DUMPER_NAME_SIZE + 8);
         } else {
            g->offset = DumperGetLE32(desc + DUMPER_NAME_SIZE);
            g->size = DumperGetLE32(desc + DUMPER_NAME_SIZE + 4);
         }
      }
   }
   if (err != DUMPER_SUCCESS) {
      CloseAfterFailure(d, "DUMPER: Dumper_BeginRestore close failure");
   }
   return err;
}

DumperError
Dumper_BeginRestoreComplete(Dumper *d, const char *path, Bool forUpdate, CryptoKey *key)
{
   return Dumper_BeginRestore(d, path, forUpdate, FALSE, key);
}

// Returns FALSE if no file is open. With invalidate, the 12-byte header is rewritten in place with
// the used magic and the same version and group count, which needs a file opened with forUpdate.
// The close is attempted even if that write fails.
Bool
Dumper_EndRestore(Dumper *d, Bool invalidate)
{
   ASSERT(d != NULL);
   if (d->file == NULL) {
      return FALSE;
   }
   ResetRead(d);
   Bool ok = TRUE;
   if (invalidate) {
      d->magic = DUMPER_MAGIC_USED;
      Log("DUMPER: Dumper_EndRestore: update hdr magic\n");
      uint8_t hdr[DUMPER_HDR_SIZE];
      DumperPutLE32(hdr, d->magic);
      DumperPutLE32(hdr + 4, d->version);
      DumperPutLE32(hdr + 8, d->numGroups);
      DumperSeek(d, 0);
      if (!DumperWrite(d, hdr, sizeof hdr)) {
         Log("DUMPER: Dumper_EndRestore: update hdr magic failure\n");
         ok = FALSE;
      }
   }
   if (!d->close(d)) {
      Log("%s: %s\n", "DUMPER: Dumper_EndRestore close failure", Err_ErrString());
      ok = FALSE;
   }
   d->file = NULL;
   return ok;
}

// One past the group's last byte. The sum can't wrap, because Dumper_BeginReadGroup checks it
// before it sets currentGroup.
static uint64_t
GroupEnd(const Dumper *d)
{
   return d->currentGroup->offset + d->currentGroup->size;
}

// No block may be open. Entering a group forgets the items remembered from the one before and
// starts at the group's first item, so the same group can be entered again and scanned afresh.
Bool
Dumper_BeginReadGroup(Dumper *d, const char *name)
{
   ASSERT(d != NULL && name != NULL && d->blockState == DUMPER_BLOCK_NONE);
   if (d->file == NULL) {
      return FALSE;
   }
   DumperGroup *g = NULL;
   for (uint32_t i = 0; i < d->numGroups; i++) {
      if (DumperGroupNameEqual(name, &d->groups[i])) {
         g = &d->groups[i];
         break;
      }
   }
   if (g == NULL) {
      Log("DUMPER: group %s not found\n", name);
      return FALSE;
   }
   // The wrap test must come before the sum is used: offset 16 with size UINT64_MAX - 8 would
   // otherwise wrap to a small end and pass. An offset below 12 would lie inside the file header.
   if (g->offset < DUMPER_HDR_SIZE || g->size > UINT64_MAX - g->offset ||
       g->offset + g->size > d->fileLength) {
      Log("DUMPER: Corrupted checkpoint file\n");
      return FALSE;
   }
   DumperForgetItems(d);
   d->currentGroup = g;
   DumperSeek(d, g->offset);
   return TRUE;
}

static Bool
IsBlock(const DumperItem *it)
{
   int code = it->tag & 63;
   return code == DUMPER_CODE_BLOCK || code == DUMPER_CODE_COMPRESSED;
}

// Returns FALSE so that ReadNextItem can reject an item in one statement. Its callers can't tell
// this from the end of the group; only the log differs.
static Bool
Corrupt(void)
{
   Log("DUMPER: Corrupted checkpoint file\n");
   return FALSE;
}

static Bool
ShortRead(void)
{
   Log("DUMPER: Unexpected read errors dumping an item\n");
   return FALSE;
}

/*
 * Reads the item header at the position.  FALSE at the end of the group and
 * for a corrupt or unreadable item.  For a block the position is left at the
 * end of its body header.
 */
static Bool
ReadNextItem(Dumper *d, DumperItem *it)
{
   uint64_t end = GroupEnd(d);
   if (d->position >= end) {
      return FALSE;
   }
   uint8_t buf[DUMPER_MAX_ITEM_NAME + 8 + DUMPER_BLOCK8_SIZE];
   if (end - d->position < 2) {
      return Corrupt();
   }
   if (!DumperRead(d, buf, 2)) {
      return ShortRead();
   }
   memset(it, 0, sizeof *it);
   it->tag = DumperGetLE16(buf);
   // A zero tag ends the group even if the group's recorded size has not been used up.
   if (it->tag == 0) {
      return FALSE;
   }
   // The tag packs name length, index count and code as 8, 2 and 6 bits. The item "regs" with one
   // index and 8 inline bytes has tag 0x0448: length 4, one index, code 8.
   unsigned nameLen = it->tag >> 8;
   unsigned nIdx = (it->tag >> 6) & 3;
   unsigned code = it->tag & 63;
   // Codes between the inline sizes and the two block codes are unassigned. A compressed block is
   // refused in v7, whose body header has a single size field and so can't hold both sizes.
   if (nameLen < 1 || nameLen > DUMPER_MAX_ITEM_NAME || nIdx > 2 || code == 0 ||
       (code > DUMPER_MAX_INLINE && code < DUMPER_CODE_COMPRESSED) ||
       (code == DUMPER_CODE_COMPRESSED && !d->newFormat)) {
      return Corrupt();
   }
   size_t body = code <= DUMPER_MAX_INLINE ? code
               : d->newFormat ? (size_t)DUMPER_BLOCK8_SIZE : (size_t)DUMPER_BLOCK7_SIZE;
   // For tag 0x0448 this is 4 + 4 + 8 = 16 bytes. A v8 block with the longest name and two indices
   // exactly fills buf.
   size_t hdr = nameLen + 4 * nIdx + body;
   if (hdr > end - d->position) {
      return Corrupt();
   }
   if (!DumperRead(d, buf, hdr)) {
      return ShortRead();
   }
   memcpy(it->name, buf, nameLen);
   it->name[nameLen] = '\0';
   const uint8_t *p = buf + nameLen;
   // An index that isn't stored becomes DUMPER_NO_INDEX, so a lookup passing that value matches an
   // item written without the index.
   it->index1 = nIdx >= 1 ? (int32_t)DumperGetLE32(p) : DUMPER_NO_INDEX;
   it->index2 = nIdx == 2 ? (int32_t)DumperGetLE32(p + 4) : DUMPER_NO_INDEX;
   p += 4 * nIdx;
   if (code <= DUMPER_MAX_INLINE) {
      memcpy(it->data, p, code);
      it->size = it->storedSize = code;
      return TRUE;
   }
   if (d->newFormat) {
      it->storedSize = DumperGetLE64(p);
      it->size = DumperGetLE64(p + 8);
      uint16_t pad = DumperGetLE16(p + 16);
      // Keeps dataOffset at or below the group's end. For example, a body header ending at 500
      // with a pad of 12 puts the data at 512.
      if (pad > end - d->position) {
         return Corrupt();
      }
      it->dataOffset = d->position + pad;
   } else {
      it->storedSize = it->size = DumperGetLE32(p);
      it->dataOffset = DumperGetLE32(p + 4);
      // v7 stores an absolute offset. One that pointed back before the position could send the
      // scan over the same items again without end.
      if (it->dataOffset < d->position || it->dataOffset > end) {
         return Corrupt();
      }
   }
   // Both branches leave dataOffset no greater than end, so the subtraction can't wrap.
   if (it->storedSize > end - it->dataOffset) {
      return Corrupt();
   }
   // A plain block must have equal sizes. For a compressed one, dividing avoids the overflow a
   // multiplication could cause: 100 stored bytes may claim up to 110099 bytes, since 110100 /
   // 1100 is already 101.
   if (code == DUMPER_CODE_BLOCK ? it->size != it->storedSize
                                 : it->size / DUMPER_MAX_INFLATE_RATIO > it->storedSize) {
      return Corrupt();
   }
   return TRUE;
}

// The NUL separates the name from the raw bytes of the two indices, so "regs" with two indices
// gives a 13-byte key. Host byte order is fine because keys stay in memory.
static std::string
ItemKey(const char *name, int32_t index1, int32_t index2)
{
   std::string k(name);
   k.push_back('\0');
   k.append((const char *)&index1, sizeof index1);
   k.append((const char *)&index2, sizeof index2);
   return k;
}

// The index can hold list iterators because std::list keeps them valid while other nodes come and
// go. Items with the same key queue up oldest first.
static void
Remember(Dumper *d, const DumperItem &it)
{
   DumperItemList::iterator pos = d->remembered.insert(d->remembered.end(), it);
   d->index[ItemKey(it.name, it.index1, it.index2)].push_back(pos);
}

/* Removes the oldest remembered item of that key (the one Search found). */
static void
Forget(Dumper *d, const DumperItem &it)
{
   auto e = d->index.find(ItemKey(it.name, it.index1, it.index2));
   ASSERT(e != d->index.end() && !e->second.empty());
   d->remembered.erase(e->second.front());
   e->second.pop_front();
   // An empty queue must not stay in the index, because Search takes the front of whatever queue
   // it finds without checking.
   if (e->second.empty()) {
      d->index.erase(e);
   }
}

/* Moves past a scanned block's data. */
static void
SkipData(Dumper *d, const DumperItem &it)
{
   // For an inline item the position is already past its data, so there is nothing to do.
   if (IsBlock(&it)) {
      DumperSeek(d, it.dataOffset + it.storedSize);
   }
}

/*
 * Finds (name, index1, index2): first among the remembered items (*fromList
 * TRUE, the item stays listed), then reading ahead, remembering every other
 * item passed.
 */
static Bool
Search(Dumper *d, const char *name, int32_t index1, int32_t index2, DumperItem *out,
       Bool *fromList)
{
   *fromList = FALSE;
   if (d->file == NULL || d->currentGroup == NULL) {
      return FALSE;
   }
   // Remembered items lie earlier in the group than anything still ahead, so looking here first
   // hands out duplicates in file order.
   auto e = d->index.find(ItemKey(name, index1, index2));
   if (e != d->index.end()) {
      *out = *e->second.front();
      *fromList = TRUE;
      return TRUE;
   }
   DumperItem it;
   while (ReadNextItem(d, &it)) {
      // A match is not remembered, and for a block the position is still before its data. The
      // caller must skip the data or open the block before the next scan.
      if (strcmp(it.name, name) == 0 && it.index1 == index1 && it.index2 == index2) {
         *out = it;
         return TRUE;
      }
      Remember(d, it);
      SkipData(d, it);
   }
   return FALSE;
}

Bool
Dumper_FindItem(Dumper *d, const char *name, int32_t index1, int32_t index2)
{
   ASSERT(d != NULL && name != NULL);
   DumperItem it;
   Bool fromList;
   if (!Search(d, name, index1, index2, &it, &fromList)) {
      return FALSE;
   }
   // The item found stays available: a later read or another find gets it from the remembered
   // list.
   if (!fromList) {
      Remember(d, it);
      SkipData(d, it);
   }
   return TRUE;
}

Bool
Dumper_ReadItem(Dumper *d, const char *name, int32_t index1, int32_t index2, void *dest,
                size_t length)
{
   ASSERT(d != NULL && name != NULL && (dest != NULL || length == 0));
   DumperItem it;
   Bool fromList;
   if (!Search(d, name, index1, index2, &it, &fromList)) {
      if (index1 <= 2 && index2 <= 2) {
         Log("DUMPER: Item %s [%d, %d] not found\n", name, (int)index1, (int)index2);
      }
      return FALSE;
   }
   // The item is consumed before its size is checked, so a mismatch uses it up too, and a second
   // try finds the next duplicate or nothing. dest is untouched on failure.
   if (fromList) {
      Forget(d, it);
   } else {
      SkipData(d, it);
   }
   // A block is refused even when its size matches, because its bytes are not in it.data.
   if (it.size != length || IsBlock(&it)) {
      Warning("Dumper_ReadItem(\"%s\", %d, %d) size mismatch: expecting %u, got %llu.\n",
              name, (int)index1, (int)index2, (unsigned)length, (unsigned long long)it.size);
      return FALSE;
   }
   memcpy(dest, it.data, length);
   return TRUE;
}

// *size is both input and output: UINT64_MAX asks for the block's size, while another value is cut
// to what exists, so asking for 4096 of a 100-byte block yields 100. After TRUE, the caller must
// call Dumper_EndReadBlock before another block or group is begun.
Bool
Dumper_BeginReadBlock(Dumper *d, const char *name, int32_t index1, int32_t index2,
                      uint64_t *size, uint64_t alignMask)
{
   ASSERT(d != NULL && name != NULL && size != NULL);
   ASSERT(d->blockState == DUMPER_BLOCK_NONE);
   DumperItem it;
   Bool fromList;
   if (!Search(d, name, index1, index2, &it, &fromList)) {
      Log("DUMPER: BlockItem %s [%d, %d] not found\n", name, (int)index1, (int)index2);
      return FALSE;
   }
   // alignMask is the alignment less one: with 511, data at 1024 passes and data at 1030 does not.
   // A refused item is kept, so it can still be requested with another mask.
   if (!IsBlock(&it) || (it.dataOffset & alignMask) != 0) {
      Log("DUMPER: BlockItem %s [%d, %d] is not a block aligned to %llu\n", name,
          (int)index1, (int)index2, (unsigned long long)alignMask + 1);
      if (!fromList) {
         Remember(d, it);
         SkipData(d, it);
      }
      return FALSE;
   }
   if (fromList) {
      Forget(d, it);
      d->blockState = DUMPER_BLOCK_REMEMBERED;
      // A remembered block lies behind the scan, so the scan's position must be saved before the
      // seek below overwrites it.
      d->returnPos = d->position;
   } else {
      d->blockState = DUMPER_BLOCK_SCANNED;
   }
   d->blockDataEnd = it.dataOffset + it.storedSize;
   DumperSeek(d, it.dataOffset);
   // Counts uncompressed bytes and covers the whole block, even when *size is cut to less;
   // compressedRemaining counts the stored bytes.
   d->blockRemaining = it.size;
   if (*size == UINT64_MAX) {
      *size = it.size;
   } else if (*size != it.size) {
      Log("DUMPER: requested %lld bytes, found %lld bytes\n", (long long)*size,
          (long long)it.size);
      *size = *size < it.size ? *size : it.size;
   }
   d->blockCompressed = (it.tag & 63) == DUMPER_CODE_COMPRESSED;
   if (d->blockCompressed) {
      // inflateInit reads the allocator and input fields, and zero selects zlib's default
      // allocators with no input yet.
      memset(&d->zs, 0, sizeof d->zs);
      int r = inflateInit(&d->zs);
      if (r != Z_OK) {
         Log("DUMPER: inflateInit %d.\n", r);
         // Closes the block again and moves the position back to an item header; otherwise the
         // next lookup would parse block data.
         Dumper_EndReadBlock(d);
         return FALSE;
      }
      d->zsActive = TRUE;
      d->zbuf = (uint8_t *)Util_SafeMalloc(DUMPER_ZBUF_SIZE);
      d->compressedRemaining = it.storedSize;
      d->streamEnded = FALSE;
   }
   return TRUE;
}

/*
 * Inflates up to len bytes into out, reading compressed input as needed.
 * Returns the bytes produced; stops early at the stream's end, at the end of
 * the stored data, or on an error.
 */
static size_t
Inflate(Dumper *d, uint8_t *out, size_t len)
{
   size_t produced = 0;
   while (produced < len && !d->streamEnded && d->zsActive) {
      if (d->zs.avail_in == 0) {
         if (d->compressedRemaining == 0) {
            break;
         }
         // Reading is limited to the stored size so that the stream never takes in bytes of the
         // next item.
         size_t want = d->compressedRemaining < DUMPER_ZBUF_SIZE ? (size_t)d->compressedRemaining
                                                                 : (size_t)DUMPER_ZBUF_SIZE;
         size_t got = d->read(d, d->zbuf, want);
         d->position += want;
         d->compressedRemaining -= want;
         // Clearing compressedRemaining makes later calls stop at once instead of reading on from
         // the wrong place.
         if (got != want) {
            Log("DUMPER INFLATE: Wanted to read %d, but got %d.\n", (int)want, (int)got);
            d->compressedRemaining = 0;
            break;
         }
         d->zs.next_in = d->zbuf;
         d->zs.avail_in = (uInt)want;
      }
      // avail_out is a uInt, which can be narrower than size_t, so a large request is inflated in
      // passes of at most 1 GiB.
      size_t chunk = len - produced > (1u << 30) ? (1u << 30) : len - produced;
      d->zs.next_out = out + produced;
      d->zs.avail_out = (uInt)chunk;
      int r = inflate(&d->zs, Z_SYNC_FLUSH);
      // Added before the result is examined, so output made ahead of an error still counts.
      produced += chunk - d->zs.avail_out;
      if (r == Z_STREAM_END) {
         d->streamEnded = TRUE;
      } else if (r != Z_OK) {
         Log("DUMPER INFLATE: err %d.\n", r);
         d->compressedRemaining = 0;
         d->zs.avail_in = 0;
         break;
      }
   }
   return produced;
}

// length may not exceed what is left in the block. A count below length means truncated or bad
// data, and for a plain block this is the only sign, since Dumper_EndReadBlock does not check how
// much was read.
size_t
Dumper_ReadBlock(Dumper *d, void *buf, size_t length)
{
   ASSERT(d != NULL && (buf != NULL || length == 0));
   ASSERT(d->blockState == DUMPER_BLOCK_SCANNED || d->blockState == DUMPER_BLOCK_REMEMBERED);
   ASSERT(length <= d->blockRemaining);
   size_t got;
   if (d->blockCompressed) {
      got = Inflate(d, (uint8_t *)buf, length);
   } else {
      got = d->read(d, buf, length);
      d->position += length;
   }
   d->blockRemaining -= got;
   return got;
}

Bool
Dumper_SkipReadBlock(Dumper *d, uint64_t count)
{
   ASSERT(d != NULL);
   ASSERT(d->blockState == DUMPER_BLOCK_SCANNED || d->blockState == DUMPER_BLOCK_REMEMBERED);
   ASSERT(count <= d->blockRemaining);
   // An offset in the uncompressed data has no known place in the stream, so the caller has to
   // read and discard instead.
   if (d->blockCompressed) {
      return FALSE;
   }
   DumperSeek(d, d->position + count);
   d->blockRemaining -= count;
   return TRUE;
}

// A compressed block gives TRUE only if all its output was read and the stream ended exactly with
// the stored data, so stopping early returns FALSE. The scan position is restored either way, and
// the group can be read on.
Bool
Dumper_EndReadBlock(Dumper *d)
{
   ASSERT(d != NULL);
   ASSERT(d->blockState == DUMPER_BLOCK_SCANNED || d->blockState == DUMPER_BLOCK_REMEMBERED);
   Bool ok = TRUE;
   if (d->blockCompressed) {
      // Inflate returns as soon as the caller's buffer is full, which can be before zlib reports
      // the end of the stream. Asking for one more byte lets it get there.
      if (d->blockRemaining == 0 && !d->streamEnded) {
         /* Consume the stream's trailer; any further output is too much data. */
         uint8_t extra;
         if (Inflate(d, &extra, 1) != 0 || !d->streamEnded) {
            ok = FALSE;
         }
      }
      if (d->blockRemaining != 0 || !d->streamEnded || d->zs.avail_in != 0 ||
          d->compressedRemaining != 0) {
         ok = FALSE;
      }
      DumperEndStream(d);
      d->blockCompressed = FALSE;
   }
   DumperSeek(d, d->blockState == DUMPER_BLOCK_REMEMBERED ? d->returnPos : d->blockDataEnd);
   d->blockState = DUMPER_BLOCK_NONE;
   return ok;
}

size_t
Dumper_OverwriteBlock(Dumper *d, const void *data, size_t length)
{
   ASSERT(d != NULL);
   ASSERT(d->blockState == DUMPER_BLOCK_SCANNED || d->blockState == DUMPER_BLOCK_REMEMBERED);
   if (d->blockCompressed) {
      return 0;
   }
   // Dumper_WriteBlock is borrowed by switching to the writing state for the call. The saved state
   // must come back, because Dumper_EndReadBlock uses it to choose where the scan resumes. A
   // shortfall is reported through the count, so blockFailed is cleared.
   int saved = d->blockState;
   d->blockState = DUMPER_BLOCK_WRITING;
   size_t done = Dumper_WriteBlock(d, data, length);
   d->blockState = saved;
   d->blockFailed = FALSE;
   return done;
}

// Call this only after the group was entered, since the name is asserted against the current
// group.
void
Dumper_EndReadGroup(Dumper *d, const char *name)
{
   ASSERT(d != NULL && name != NULL);
   if (d->file == NULL) {
      return;
   }
   ASSERT(d->currentGroup != NULL && DumperGroupNameEqual(name, d->currentGroup));
   ASSERT(d->blockState == DUMPER_BLOCK_NONE);
   DumperItem it;
   // Walks the rest of the group just to log what nobody asked for, so these items are logged
   // ahead of the remembered ones, although they lie later in the file.
   while (ReadNextItem(d, &it)) {
      Log("DUMPER: item %s [%d,%d] in group %s not used\n", it.name, (int)it.index1,
          (int)it.index2, d->currentGroup->name);
      SkipData(d, it);
   }
   for (const DumperItem &r : d->remembered) {
      Log("DUMPER: item %s [%d,%d] in group %s not used\n", r.name, (int)r.index1,
          (int)r.index2, d->currentGroup->name);
   }
   DumperForgetItems(d);
   d->currentGroup = NULL;
}
