/*
 * The Dumper object, its default file operations over the encrypted data
 * file, and saving.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "checkpointdumper/dumperInt.h"
#include "encFile/encFile.h"
#include "err/err.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

static const char *const dumperErrorTexts[] = {
   "The operation completed successfully.",
   "Required key was not supplied.",
   "Unrecognized data format.",
   "I/O error.",
   "Cryptography failed.",
   "Unknown error.",
   "Can't open the file",
   "Bad magic in the header",
   "Checkpoint is from a newer version",
};

Bool
Dumper_IsSuccess(DumperError err)
{
   return err == DUMPER_SUCCESS;
}

const char *
Dumper_Err2String(DumperError err)
{
   if ((unsigned)err < ARRAYSIZE(dumperErrorTexts)) {
      return dumperErrorTexts[err];
   }
   return "Unknown dumper error.";
}

/* Default file operations: the encrypted data file. */

static Bool
DumperFileClose(Dumper *d)
{
   int r = EncFile_Close((EncFile *)d->file);
   d->file = NULL;
   return r == 0;
}

static size_t
DumperFileRead(Dumper *d, void *buf, size_t len)
{
   size_t got = 0;
   EncFileResult r = EncFile_Read((EncFile *)d->file, buf, len, &got);
   if (r != 0 && r != FILEIO_READ_ERROR_EOF) {
      Log("DUMPER: file read failed with %d", r);
   }
   return got;
}

static size_t
DumperFileWrite(Dumper *d, const void *buf, size_t len)
{
   size_t done = 0;
   EncFile_Write((EncFile *)d->file, buf, len, &done);
   return done;
}

static void
DumperFileSeek(Dumper *d, uint64_t offset)
{
   EncFile_Seek((EncFile *)d->file, (int64_t)offset, FILEIO_SEEK_BEGIN);
}

static Bool
DumperFileSetSize(Dumper *d, uint64_t size)
{
   return EncFile_SetSize((EncFile *)d->file, size);
}

/*
 * The process umask is left alone: the file layer creates files 0600, and
 * changing the umask would race every other thread that creates files.
 */
static void *
DumperFileOpen(Dumper *d, const char *path, Bool create, int access, CryptoKey *key)
{
   EncFile *f = NULL;
   EncFileResult r;
   if (create && File_Exists(path)) {
      Log("DUMPER: Modifying checkpoint file %s\n", path);
      r = EncFile_Open(&f, path, access | FILEIO_ACCESS_READ, FILEIO_OPEN, key);
   } else {
      if (create) {
         Log("DUMPER: Creating checkpoint file %s\n", path);
      }
      r = EncFile_Open(&f, path, access, create ? FILEIO_OPEN_CREATE_EMPTY : FILEIO_OPEN, key);
   }
   if (r != 0) {
      return NULL;
   }
   d->plainWritable = key == NULL && (access & FILEIO_ACCESS_WRITE) != 0;
   Dumper_SetFileFunctions(d, DumperFileClose, DumperFileRead, DumperFileWrite, DumperFileSeek,
                           DumperFileSetSize);
   return f;
}

Bool
DumperDefaultOps(const Dumper *d)
{
   return d->read == DumperFileRead;
}

uint64_t
DumperDefaultLength(Dumper *d)
{
   int64_t n = EncFile_GetSize((EncFile *)d->file);
   return n < 0 ? UINT64_MAX : (uint64_t)n;
}

Dumper *
Dumper_Create(void)
{
   Dumper *d = new Dumper();
   d->open = DumperFileOpen;
   d->fileLength = UINT64_MAX;
   return d;
}

void
Dumper_Destroy(Dumper *d)
{
   if (d == NULL) {
      return;
   }
   DumperEndStream(d);
   DumperForgetItems(d);
   delete d;
}

DumperOpenFn
Dumper_SetOpenFunction(Dumper *d, DumperOpenFn open)
{
   ASSERT(d != NULL && open != NULL);
   DumperOpenFn old = d->open;
   d->open = open;
   return old;
}

void
Dumper_SetFileFunctions(Dumper *d, DumperCloseFn close, DumperReadFn read,
                        DumperWriteFn write, DumperSeekFn seek, DumperSetSizeFn setSize)
{
   ASSERT(d != NULL);
   ASSERT(close != NULL && read != NULL && write != NULL && seek != NULL && setSize != NULL);
   d->close = close;
   d->read = read;
   d->write = write;
   d->seek = seek;
   d->setSize = setSize;
}

void *
Dumper_GetFile(Dumper *d)
{
   ASSERT(d != NULL);
   return d->file;
}

Bool
Dumper_IsPlainWritable(Dumper *d)
{
   ASSERT(d != NULL);
   return d->plainWritable;
}

Bool
Dumper_SetFileSize(Dumper *d, uint64_t size)
{
   ASSERT(d != NULL && d->file != NULL);
   return d->setSize(d, size);
}

Bool
Dumper_DeleteFile(Dumper *d, const char *path)
{
   (void)d;
   if (!File_Exists(path)) {
      return FALSE;
   }
   if (File_Unlink(path) != 0) {
      Log("%s: %s\n", "DUMPER: failed to delete checkpoint file", Err_ErrString());
      return FALSE;
   }
   Log("DUMPER: Deleted checkpoint file %s\n", path);
   return TRUE;
}

Bool
DumperRead(Dumper *d, void *buf, size_t len)
{
   size_t got = d->read(d, buf, len);
   d->position += len;
   return got == len;
}

Bool
DumperWrite(Dumper *d, const void *buf, size_t len)
{
   size_t done = d->write(d, buf, len);
   d->position += len;
   return done == len;
}

void
DumperSeek(Dumper *d, uint64_t pos)
{
   d->seek(d, pos);
   d->position = pos;
}

Bool
DumperGroupNameEqual(const char *name, const DumperGroup *g)
{
   return strncmp(name, g->name, DUMPER_NAME_SIZE) == 0;
}

void
DumperEndStream(Dumper *d)
{
   if (d->zsActive) {
      int r = d->blockState == DUMPER_BLOCK_WRITING ? deflateEnd(&d->zs) : inflateEnd(&d->zs);
      if (r != Z_OK && d->blockState != DUMPER_BLOCK_WRITING) {
         Log("DUMPER: inflateEnd returned %d\n", r);
      }
      d->zsActive = FALSE;
   }
   free(d->zbuf);
   d->zbuf = NULL;
}

void
DumperForgetItems(Dumper *d)
{
   d->remembered.clear();
   d->index.clear();
}

static uint64_t
DescSize(const Dumper *d)
{
   return d->newFormat ? DUMPER_DESC8_SIZE : DUMPER_DESC7_SIZE;
}

static void
EncodeHeader(const Dumper *d, uint8_t *out)
{
   DumperPutLE32(out, d->magic);
   DumperPutLE32(out + 4, d->version);
   DumperPutLE32(out + 8, d->numGroups);
}

static Bool
WriteHeader(Dumper *d)
{
   uint8_t hdr[DUMPER_HDR_SIZE];
   EncodeHeader(d, hdr);
   DumperSeek(d, 0);
   return DumperWrite(d, hdr, sizeof hdr);
}

Bool
Dumper_BeginSave(Dumper *d, int numGroups, const char *path, Bool newFormat, int level,
                 CryptoKey *key)
{
   ASSERT(d != NULL && path != NULL && numGroups >= 0);
   d->file = d->open(d, path, TRUE, FILEIO_ACCESS_WRITE, key);
   if (d->file == NULL) {
      Log("%s: %s\n", "DUMPER: failed to open checkpoint file", Err_ErrString());
      return FALSE;
   }
   d->level = level;
   d->newFormat = newFormat || level > 0;
   d->magic = DUMPER_MAGIC_PARTIAL;
   d->version = d->newFormat ? 8 : 7;
   d->numGroups = 0;
   d->endMarkerWritten = FALSE;
   d->blockState = DUMPER_BLOCK_NONE;
   d->currentGroup = NULL;
   memset(d->groups, 0, sizeof d->groups);
   DumperForgetItems(d);
   /*
    * The in-progress header goes out first: a save into an existing
    * checkpoint that never ends must not leave the old complete header.
    */
   if (!WriteHeader(d)) {
      Log("DUMPER: Dumper_BeginSave header write failure\n");
      d->close(d);
      d->file = NULL;
      return FALSE;
   }
   DumperSeek(d, DUMPER_HDR_SIZE + (uint64_t)numGroups * DescSize(d));
   return TRUE;
}

Bool
Dumper_BeginGroup(Dumper *d, const char *name)
{
   ASSERT(d != NULL && name != NULL);
   if (d->numGroups >= DUMPER_MAX_GROUPS) {
      Log("DUMPER: Too many groups\n");
      return FALSE;
   }
   DumperGroup *g = &d->groups[d->numGroups];
   memset(g->name, 0, sizeof g->name);
   strncpy(g->name, name, DUMPER_NAME_SIZE);
   g->offset = d->position;
   g->size = 0;
   return TRUE;
}

Bool
Dumper_EndGroup(Dumper *d)
{
   ASSERT(d != NULL);
   if (d->file == NULL || d->numGroups >= DUMPER_MAX_GROUPS) {
      return FALSE;
   }
   uint8_t zero[2] = {0, 0};
   if (!DumperWrite(d, zero, sizeof zero)) {
      return FALSE;
   }
   DumperGroup *g = &d->groups[d->numGroups];
   g->size = d->position - g->offset;
   d->numGroups++;
   return TRUE;
}

static Bool
WriteItemHeader(Dumper *d, const char *name, int32_t index1, int32_t index2, int code)
{
   size_t len = strlen(name);
   ASSERT(len >= 1 && len <= DUMPER_MAX_ITEM_NAME);
   ASSERT(index2 == DUMPER_NO_INDEX || index1 != DUMPER_NO_INDEX);
   int nIdx = (index1 != DUMPER_NO_INDEX) + (index2 != DUMPER_NO_INDEX);
   uint8_t hdr[2 + DUMPER_MAX_ITEM_NAME + 8];
   DumperPutLE16(hdr, (uint16_t)(len << 8 | nIdx << 6 | code));
   memcpy(hdr + 2, name, len);
   size_t n = 2 + len;
   if (nIdx >= 1) {
      DumperPutLE32(hdr + n, (uint32_t)index1);
      n += 4;
   }
   if (nIdx == 2) {
      DumperPutLE32(hdr + n, (uint32_t)index2);
      n += 4;
   }
   return DumperWrite(d, hdr, n);
}

Bool
Dumper_WriteItem(Dumper *d, const char *name, int32_t index1, int32_t index2,
                 const void *data, size_t length)
{
   ASSERT(d != NULL && name != NULL && data != NULL);
   ASSERT(length >= 1 && length <= DUMPER_MAX_INLINE);
   if (d->file == NULL) {
      return FALSE;
   }
   Bool ok = WriteItemHeader(d, name, index1, index2, (int)length);
   return DumperWrite(d, data, length) && ok;
}

/* Item and block headers of a block of size bytes; dataStart is set. */
static Bool
WriteBlockHeaders(Dumper *d, const char *name, int32_t index1, int32_t index2, uint64_t size,
                  uint64_t alignMask, Bool compressed)
{
   ASSERT((alignMask & (alignMask + 1)) == 0);
   if (d->file == NULL) {
      return FALSE;
   }
   Bool ok = WriteItemHeader(d, name, index1, index2,
                             compressed ? DUMPER_CODE_COMPRESSED : DUMPER_CODE_BLOCK);
   if (d->newFormat) {
      d->sizeFieldPos = d->position;
      uint64_t p = d->position + 16;
      uint64_t pad = ((p + 2 + alignMask) & ~alignMask) - (p + 2);
      if (pad > UINT16_MAX) {
         return FALSE;
      }
      uint8_t body[DUMPER_BLOCK8_SIZE];
      DumperPutLE64(body, size);
      DumperPutLE64(body + 8, size);
      DumperPutLE16(body + 16, (uint16_t)pad);
      ok = DumperWrite(d, body, sizeof body) && ok;
      if (pad != 0) {
         DumperSeek(d, d->position + pad);
      }
   } else {
      uint64_t end = d->position + DUMPER_BLOCK7_SIZE;
      uint64_t dataOffset = (end + alignMask) & ~alignMask;
      if (size > UINT32_MAX || dataOffset > UINT32_MAX || dataOffset + size > UINT32_MAX) {
         return FALSE;
      }
      uint8_t body[DUMPER_BLOCK7_SIZE];
      DumperPutLE32(body, (uint32_t)size);
      DumperPutLE32(body + 4, (uint32_t)dataOffset);
      ok = DumperWrite(d, body, sizeof body) && ok;
      if (dataOffset != d->position) {
         DumperSeek(d, dataOffset);
      }
   }
   d->dataStart = d->position;
   return ok;
}

Bool
Dumper_BeginWriteBlock(Dumper *d, const char *name, int32_t index1, int32_t index2,
                       uint64_t size, uint64_t alignMask)
{
   ASSERT(d != NULL && name != NULL);
   ASSERT(d->blockState == DUMPER_BLOCK_NONE);
   Bool compressed = d->newFormat && d->level > 0 && size >= DUMPER_COMPRESS_MIN;
   Bool ok = WriteBlockHeaders(d, name, index1, index2, size, alignMask, compressed);
   d->blockRemaining = size;
   d->blockState = DUMPER_BLOCK_WRITING;
   d->blockCompressed = compressed;
   d->blockFailed = !ok;
   if (compressed && ok) {
      memset(&d->zs, 0, sizeof d->zs);
      int r = deflateInit(&d->zs, d->level);
      if (r != Z_OK) {
         Log("DUMPER: deflateInit %d\n", r);
         d->blockFailed = TRUE;
         return FALSE;
      }
      d->zsActive = TRUE;
      d->zbuf = (uint8_t *)Util_SafeMalloc(DUMPER_ZBUF_SIZE);
      d->zs.next_out = d->zbuf;
      d->zs.avail_out = DUMPER_ZBUF_SIZE;
   }
   return ok;
}

/* Writes the compressed bytes gathered in the buffer. */
static Bool
FlushDeflate(Dumper *d)
{
   size_t n = DUMPER_ZBUF_SIZE - d->zs.avail_out;
   d->zs.next_out = d->zbuf;
   d->zs.avail_out = DUMPER_ZBUF_SIZE;
   if (n != 0 && !DumperWrite(d, d->zbuf, n)) {
      d->blockFailed = TRUE;
      return FALSE;
   }
   return TRUE;
}

size_t
Dumper_WriteBlock(Dumper *d, const void *data, size_t length)
{
   ASSERT(d != NULL && (data != NULL || length == 0));
   ASSERT(d->blockState == DUMPER_BLOCK_WRITING && length <= d->blockRemaining);
   if (!d->blockCompressed) {
      size_t done = d->write(d, data, length);
      d->position += length;
      d->blockRemaining -= done;
      if (done != length) {
         d->blockFailed = TRUE;
      }
      return done;
   }
   if (d->blockFailed || !d->zsActive) {
      return 0;
   }
   const uint8_t *in = (const uint8_t *)data;
   size_t left = length;
   while (left > 0) {
      uInt chunk = left > (1u << 30) ? (1u << 30) : (uInt)left;
      d->zs.next_in = (Bytef *)in;
      d->zs.avail_in = chunk;
      while (d->zs.avail_in > 0) {
         int r = deflate(&d->zs, Z_NO_FLUSH);
         if (r != Z_OK) {
            Log("DUMPER: errWriteBlock = %d\n", r);
            d->blockFailed = TRUE;
            return 0;
         }
         if (d->zs.avail_out == 0 && !FlushDeflate(d)) {
            return 0;
         }
      }
      in += chunk;
      left -= chunk;
   }
   d->blockRemaining -= length;
   return length;
}

Bool
Dumper_SkipWriteBlock(Dumper *d, uint64_t count)
{
   ASSERT(d != NULL);
   ASSERT(d->blockState == DUMPER_BLOCK_WRITING && count <= d->blockRemaining);
   if (d->blockCompressed) {
      return FALSE;
   }
   DumperSeek(d, d->position + count);
   d->blockRemaining -= count;
   return TRUE;
}

/* Finishes the stream and patches storedSize; FALSE when any step failed. */
static Bool
EndDeflate(Dumper *d)
{
   Bool ok = !d->blockFailed && d->zsActive;
   while (ok) {
      int r = deflate(&d->zs, Z_FINISH);
      if (r != Z_STREAM_END) {
         Log("DUMPER: Deflate unexpected err = %d (avail_out %d)\n", r, (int)d->zs.avail_out);
         if (r != Z_OK) {
            ok = FALSE;
            break;
         }
      }
      if (!FlushDeflate(d)) {
         ok = FALSE;
         break;
      }
      if (r == Z_STREAM_END) {
         break;
      }
   }
   if (ok) {
      uint64_t stored = d->position - d->dataStart;
      if (stored != (uint64_t)d->zs.total_out) {
         Warning("DUMPER: Zlib thinks the block was %ld bytes long, while we think it is "
                 "%llu bytes long.", (long)d->zs.total_out, (unsigned long long)stored);
      }
      uint64_t end = d->position;
      uint8_t field[8];
      DumperPutLE64(field, stored);
      DumperSeek(d, d->sizeFieldPos);
      ok = DumperWrite(d, field, sizeof field);
      DumperSeek(d, end);
   }
   DumperEndStream(d);
   return ok;
}

Bool
Dumper_EndWriteBlock(Dumper *d)
{
   ASSERT(d != NULL && d->blockState == DUMPER_BLOCK_WRITING);
   Bool ok = d->blockCompressed ? EndDeflate(d) : !d->blockFailed;
   d->blockState = DUMPER_BLOCK_NONE;
   d->blockCompressed = FALSE;
   return ok && d->blockRemaining == 0;
}

Bool
Dumper_ReserveBlock(Dumper *d, const char *name, int32_t index1, int32_t index2,
                    uint64_t size, uint64_t alignMask)
{
   ASSERT(d != NULL && name != NULL && d->blockState == DUMPER_BLOCK_NONE);
   Bool ok = WriteBlockHeaders(d, name, index1, index2, size, alignMask, FALSE);
   if (ok) {
      DumperSeek(d, d->position + size);
   }
   return ok;
}

/* The group table, coded field by field. */
static Bool
WriteGroupTable(Dumper *d)
{
   uint8_t desc[DUMPER_DESC8_SIZE];
   for (uint32_t i = 0; i < d->numGroups; i++) {
      const DumperGroup *g = &d->groups[i];
      memset(desc, 0, sizeof desc);
      memcpy(desc, g->name, strnlen(g->name, DUMPER_NAME_SIZE));
      size_t n;
      if (d->newFormat) {
         DumperPutLE64(desc + DUMPER_NAME_SIZE, g->offset);
         DumperPutLE64(desc + DUMPER_NAME_SIZE + 8, g->size);
         n = DUMPER_DESC8_SIZE;
      } else {
         if (g->offset > UINT32_MAX || g->size > UINT32_MAX) {
            return FALSE;
         }
         DumperPutLE32(desc + DUMPER_NAME_SIZE, (uint32_t)g->offset);
         DumperPutLE32(desc + DUMPER_NAME_SIZE + 4, (uint32_t)g->size);
         n = DUMPER_DESC7_SIZE;
      }
      if (!DumperWrite(d, desc, n)) {
         return FALSE;
      }
   }
   return TRUE;
}

Bool
Dumper_PartialSave(Dumper *d, int expectedGroups)
{
   ASSERT(d != NULL);
   if (d->file == NULL) {
      return FALSE;
   }
   if ((int)d->numGroups != expectedGroups) {
      Log("DUMPER: Ending save. #groups expected %d, got %d.  This means a group failed and "
          "could be an instance of bug 49917.\n", expectedGroups, (int)d->numGroups);
      return FALSE;
   }
   if (!d->endMarkerWritten) {
      uint8_t zero[2] = {0, 0};
      if (!DumperWrite(d, zero, sizeof zero)) {
         Log("DUMPER: Dumper_PartialSave write groupdesc failure\n");
         return FALSE;
      }
      d->endMarkerWritten = TRUE;
   }
   /*
    * The table before the header: until the header is written the file
    * keeps its in-progress magic, so a failed table write never leaves a
    * complete-looking file.
    */
   DumperSeek(d, DUMPER_HDR_SIZE);
   if (!WriteGroupTable(d) || !WriteHeader(d)) {
      Log("DUMPER: Dumper_PartialSave write groupdesc failure\n");
      return FALSE;
   }
   DumperSeek(d, DUMPER_HDR_SIZE + (uint64_t)d->numGroups * DescSize(d));
   return TRUE;
}

Bool
Dumper_EndSave(Dumper *d, int expectedGroups)
{
   ASSERT(d != NULL);
   uint32_t partial = d->magic;
   d->magic = d->newFormat ? DUMPER_MAGIC_V8 : DUMPER_MAGIC_V7;
   if (!Dumper_PartialSave(d, expectedGroups)) {
      d->magic = partial;
      return FALSE;
   }
   if (!d->close(d)) {
      Log("%s: %s\n", "DUMPER: Dumper_EndSave close failure ", Err_ErrString());
      d->file = NULL;
      return FALSE;
   }
   d->file = NULL;
   return TRUE;
}
