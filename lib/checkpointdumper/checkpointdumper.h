/*
 * The checkpoint dumper: writes and reads checkpoint files, named groups of
 * named items (suspended state, snapshot state).
 *
 * A save announces its number of groups, writes the groups in order (small
 * items inline, large data in blocks, compressed with zlib in version-8
 * files) and ends by writing the header and the group table.  From the
 * first call on, the file carries the in-progress magic, so a save that
 * never ends reads as partial.  A restore reads the header and table, then
 * one group at a time, its items by (name, index 1, index 2) in any order:
 * items passed over while searching are remembered and indexed, so reading a
 * group backwards costs one pass.
 *
 * Every size read from a file is checked against its group before it is
 * used; corrupt files fail the call, they never stop the process.  All file
 * access goes through replaceable operations, by default those of the
 * encrypted data file (enciphered and authenticated with a key, plain
 * without).  A Dumper is used by one thread.
 */
#ifndef QARSEN_CHECKPOINTDUMPER_CHECKPOINTDUMPER_H
#define QARSEN_CHECKPOINTDUMPER_CHECKPOINTDUMPER_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/crypto.h"
#include "misc/basicTypes.h"

#define DUMPER_MAGIC_PARTIAL   0xbed3bed3U
#define DUMPER_MAGIC_V8        0xbed2bed2U
#define DUMPER_MAGIC_V7        0xbed0bed0U
#define DUMPER_MAGIC_USED      0xbad1bad1U
#define DUMPER_MAX_GROUPS      192
#define DUMPER_NAME_SIZE       64
#define DUMPER_MAX_ITEM_NAME   63
#define DUMPER_MAX_INLINE      8
#define DUMPER_COMPRESS_MIN    10001
#define DUMPER_NO_INDEX        (-1)

typedef enum DumperError {
   DUMPER_SUCCESS = 0,
   DUMPER_NEEDKEY,
   DUMPER_BADFORMAT,
   DUMPER_IOERROR,
   DUMPER_CRYPTO,
   DUMPER_UNKNOWN,
   DUMPER_OPENFAILED,
   DUMPER_BADMAGIC,
   DUMPER_NEWVERSION,
} DumperError;

typedef struct Dumper Dumper;

/*
 * File operations.  open returns the file handle (kept by the dumper, see
 * Dumper_GetFile) or NULL; close ends it; read and write return the bytes
 * transferred; seek goes to an offset from the start.
 */
typedef void *(*DumperOpenFn)(Dumper *d, const char *path, Bool create, int access,
                              CryptoKey *key);
typedef Bool (*DumperCloseFn)(Dumper *d);
typedef size_t (*DumperReadFn)(Dumper *d, void *buf, size_t len);
typedef size_t (*DumperWriteFn)(Dumper *d, const void *buf, size_t len);
typedef void (*DumperSeekFn)(Dumper *d, uint64_t offset);
typedef Bool (*DumperSetSizeFn)(Dumper *d, uint64_t size);

Dumper *Dumper_Create(void);
/* Frees the object; a file still open stays open. */
void Dumper_Destroy(Dumper *d);
DumperOpenFn Dumper_SetOpenFunction(Dumper *d, DumperOpenFn open);
void Dumper_SetFileFunctions(Dumper *d, DumperCloseFn close, DumperReadFn read,
                             DumperWriteFn write, DumperSeekFn seek, DumperSetSizeFn setSize);
void *Dumper_GetFile(Dumper *d);
Bool Dumper_IsPlainWritable(Dumper *d);
Bool Dumper_SetFileSize(Dumper *d, uint64_t size);
Bool Dumper_DeleteFile(Dumper *d, const char *path);
/* TRUE only for DUMPER_SUCCESS. */
Bool Dumper_IsSuccess(DumperError err);
const char *Dumper_Err2String(DumperError err);

/*
 * Saving.  Indices of -1 are absent; index 2 only with index 1.  alignMask
 * is the data alignment less one (0 for none).
 */
Bool Dumper_BeginSave(Dumper *d, int numGroups, const char *path, Bool newFormat, int level,
                      CryptoKey *key);
Bool Dumper_BeginGroup(Dumper *d, const char *name);
Bool Dumper_EndGroup(Dumper *d);
Bool Dumper_WriteItem(Dumper *d, const char *name, int32_t index1, int32_t index2,
                      const void *data, size_t length);
Bool Dumper_BeginWriteBlock(Dumper *d, const char *name, int32_t index1, int32_t index2,
                            uint64_t size, uint64_t alignMask);
/* Bytes taken; fewer than length when the block failed. */
size_t Dumper_WriteBlock(Dumper *d, const void *data, size_t length);
/* Uncompressed blocks only. */
Bool Dumper_SkipWriteBlock(Dumper *d, uint64_t count);
/* TRUE when exactly the declared size was written and stored. */
Bool Dumper_EndWriteBlock(Dumper *d);
Bool Dumper_ReserveBlock(Dumper *d, const char *name, int32_t index1, int32_t index2,
                         uint64_t size, uint64_t alignMask);
Bool Dumper_PartialSave(Dumper *d, int expectedGroups);
/* On failure the file stays open. */
Bool Dumper_EndSave(Dumper *d, int expectedGroups);

/* Restoring. */
DumperError Dumper_BeginRestore(Dumper *d, const char *path, Bool forUpdate,
                                Bool allowPartial, CryptoKey *key);
DumperError Dumper_BeginRestoreComplete(Dumper *d, const char *path, Bool forUpdate,
                                        CryptoKey *key);
/* invalidate marks the file used: it can no longer be restored. */
Bool Dumper_EndRestore(Dumper *d, Bool invalidate);
Bool Dumper_BeginReadGroup(Dumper *d, const char *name);
/* Logs every item of the group that was not read. */
void Dumper_EndReadGroup(Dumper *d, const char *name);
Bool Dumper_FindItem(Dumper *d, const char *name, int32_t index1, int32_t index2);
Bool Dumper_ReadItem(Dumper *d, const char *name, int32_t index1, int32_t index2,
                     void *dest, size_t length);
/*
 * *size: all ones asks for the block's size; a different size is cut to the
 * smaller of the two.  Fails when the data is not aligned to alignMask + 1.
 */
Bool Dumper_BeginReadBlock(Dumper *d, const char *name, int32_t index1, int32_t index2,
                           uint64_t *size, uint64_t alignMask);
size_t Dumper_ReadBlock(Dumper *d, void *buf, size_t length);
/* Uncompressed blocks only. */
Bool Dumper_SkipReadBlock(Dumper *d, uint64_t count);
/* FALSE for a compressed block not read to its end. */
Bool Dumper_EndReadBlock(Dumper *d);
/* Writes over an uncompressed block open for reading (file opened for update). */
size_t Dumper_OverwriteBlock(Dumper *d, const void *data, size_t length);

#endif
