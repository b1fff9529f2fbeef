/*
 * Encrypted descriptors: the normal text, encrypted with a MAC under a key
 * that a key safe seals for the user's ring, stored in a container that
 * takes the text's place (a stand-alone file or an extent's descriptor
 * area).
 *
 * The container is three parts, each a 32-bit little-endian length and its
 * bytes, with no magic and no gaps: the clear information (always 24
 * bytes), the exported key safe, the encrypted text.  Every length is
 * checked against what remains before it is used, so a cut or damaged
 * container is refused, never read past.  A text descriptor cannot be
 * mistaken for one: its first four bytes, read as a length, are not 24.
 *
 * The plain text and the encrypted text are zeroed before they are freed.
 */
#include "disklib/descriptor.h"
#include "disklib/descriptorInt.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "crypto/crypto.h"
#include "disklib/sparseUtil.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Recognises, opens and writes disk descriptors that are stored encrypted. An open reads the
// container, unlocks its key safe with the user's ring, takes a symmetric key from the safe,
// decrypts the text and hands it to DescriptorOpenBuffer. The unlocked safe then stays in the
// DescriptorInfo, and a write depends on it: the text is composed anew, encrypted under the same
// key and packed beside a fresh clear record. Reader and assembler must keep the same order of
// parts, because nothing in the container labels them.
#define LGPFX "DISKLIB-DSCPTR:"

/* Largest container area read into memory. */
#define ENCDESC_MAX_SIZE (16u * 1024 * 1024)

/* Stored layout of the clear information. */
#define NOIOINFO_ADAPTER_OFFSET 0
#define NOIOINFO_HWVERSION_OFFSET 16
#define NOIOINFO_CID_OFFSET 20
// The offsets are plain numbers, and these checks tie them to the field sizes: 0 + 16 = 16, 16 + 4
// = 20, 20 + 4 = 24. A change that opens a gap or an overlap stops the build instead of altering
// the stored form.
static_assert(NOIOINFO_HWVERSION_OFFSET == NOIOINFO_ADAPTER_OFFSET + NOIOINFO_ADAPTER_SIZE,
              "hwVersion follows adapterType");
static_assert(NOIOINFO_CID_OFFSET == NOIOINFO_HWVERSION_OFFSET + 4, "CID follows hwVersion");
static_assert(NOIOINFO_SIZE == NOIOINFO_CID_OFFSET + 4, "CID ends the record");

/* Default "virtualHWVersion" for a database without one. */
#define NOIOINFO_DEFAULT_HWVERSION 3

// Shifting stores the lowest byte first whatever the host's byte order: 24 becomes the bytes 24,
// 0, 0, 0.
static void
PutLE32(uint8_t *p, uint32_t v)
{
   p[0] = (uint8_t)v;
   p[1] = (uint8_t)(v >> 8);
   p[2] = (uint8_t)(v >> 16);
   p[3] = (uint8_t)(v >> 24);
}

static uint32_t
GetLE32(const uint8_t *p)
{
   // The casts come before the shifts because a uint8_t would be promoted to a signed int, which
   // cannot hold a top byte of 128 or more shifted by 24.
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Writes field by field instead of copying the struct, so padding and host byte order stay out of
// the stored record.
void
NoIOInfo_Encode(const NoIOInfo *info, uint8_t out[NOIOINFO_SIZE])
{
   memcpy(out + NOIOINFO_ADAPTER_OFFSET, info->adapterType, NOIOINFO_ADAPTER_SIZE);
   PutLE32(out + NOIOINFO_HWVERSION_OFFSET, info->hwVersion);
   PutLE32(out + NOIOINFO_CID_OFFSET, info->CID);
}

// Reads 24 bytes without a check of its own, so the caller must have verified the size. The name
// bytes are copied as they are and may lack a terminating zero; adapterType has to be read with a
// length limit.
void
NoIOInfo_Decode(const uint8_t in[NOIOINFO_SIZE], NoIOInfo *info)
{
   memcpy(info->adapterType, in + NOIOINFO_ADAPTER_OFFSET, NOIOINFO_ADAPTER_SIZE);
   info->hwVersion = GetLE32(in + NOIOINFO_HWVERSION_OFFSET);
   info->CID = GetLE32(in + NOIOINFO_CID_OFFSET);
}

// Failure ends in Panic, not in a return value, so calls can follow one another without checks. A
// part above UINT32_MAX is stopped first because the cast would cut its length.
void
PackageBytes(const void *buf, size_t bufSize, DynBuf *output)
{
   uint8_t len[4];
   if (bufSize > UINT32_MAX) {
      Panic("PackageBytes: part of %zu bytes too long\n", bufSize);
   }
   PutLE32(len, (uint32_t)bufSize);
   if (!DynBuf_Append(output, len, sizeof len) || !DynBuf_Append(output, buf, bufSize)) {
      Panic("PackageBytes: out of memory\n");
   }
}

// Takes the next part off the front and moves input and inputSize past it. The packet points into
// the caller's buffer and lives no longer than that buffer. On FALSE the position is unchanged. A
// part of length zero succeeds with packetSize 0.
Bool
UnpackageBytes(const uint8_t **input, size_t *inputSize, const uint8_t **packet,
               uint32_t *packetSize)
{
   *packet = NULL;
   *packetSize = 0;
   if (*inputSize < 4) {
      return FALSE;
   }
   uint32_t len = GetLE32(*input);
   // The subtraction cannot wrap, since at least 4 bytes are known to remain. With 10 bytes left,
   // a length of 6 passes and leaves nothing, while 7 is refused.
   if (len > *inputSize - 4) {
      return FALSE;
   }
   *packet = *input + 4;
   *packetSize = len;
   *input += 4 + (size_t)len;
   *inputSize -= 4 + (size_t)len;
   return TRUE;
}

// Reads the area into memory and unpacks the parts in stored order. noIOInfo, keySafe and
// encDescData may each be NULL if that part is not wanted. On success the imported safe and the
// copied text belong to the caller. Bytes after the third part are ignored, so the area may be
// larger than the container.
DiskLibError
ReadEncryptedDescriptorFromAIO(AIOHandle aioHandle, uint64_t descOffset, uint64_t descLength,
                               NoIOInfo *noIOInfo, KeySafe **keySafe, uint8_t **encDescData,
                               size_t *encDescSize)
{
   if (noIOInfo != NULL) {
      memset(noIOInfo, 0, sizeof *noIOInfo);
   }
   if (keySafe != NULL) {
      *keySafe = NULL;
   }
   if (encDescData != NULL) {
      ASSERT(encDescSize != NULL);
      *encDescData = NULL;
      *encDescSize = 0;
   }
   // Checked before the allocation, which therefore never exceeds 16 MB.
   if (descLength > ENCDESC_MAX_SIZE) {
      Log(LGPFX "ReadEncryptedDescriptorFromAIO: Encrypted descriptor above max size\n");
      return DiskLib_MakeError(DISKLIBERR_NOTENCDESC, 0);
   }

   // A zero length gets a one-byte buffer and no read; the first UnpackageBytes then fails and the
   // result is DISKLIBERR_NEEDSREPAIR.
   uint8_t *area = (uint8_t *)Util_SafeMalloc(descLength > 0 ? descLength : 1);
   if (descLength > 0) {
      DiskLibError rerr = SparseUtil_RWBlock(aioHandle, descLength, OP_READ, area, descOffset);
      if (!DiskLib_IsSuccess(rerr)) {
         Log(LGPFX "ReadEncryptedDescriptorFromAIO: AIOMgr_Queue failed\n");
         Util_ZeroFree(area, descLength);
         return rerr;
      }
   }

   const uint8_t *p = area;
   size_t left = descLength;
   const uint8_t *part;
   uint32_t partSize;
   KeySafe *safe = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;
   if (!UnpackageBytes(&p, &left, &part, &partSize) || partSize != NOIOINFO_SIZE) {
      err = DiskLib_MakeError(DISKLIBERR_NEEDSREPAIR, 0);
      goto out;
   }
   if (noIOInfo != NULL) {
      NoIOInfo_Decode(part, noIOInfo);
   }

   // Unpacked even when keySafe is NULL, because this step is what moves p on to the encrypted
   // text.
   if (!UnpackageBytes(&p, &left, &part, &partSize)) {
      Log(LGPFX "ReadEncryptedDescriptorFromAIO: UnpackageBytes failed (2)\n");
      err = DiskLib_MakeError(DISKLIBERR_NEEDSREPAIR, 0);
      goto out;
   }
   if (keySafe != NULL) {
      KeySafeError ksErr = KeySafe_Import(part, partSize, &safe);
      if (ksErr != KEYSAFE_ERROR_SUCCESS) {
         Log(LGPFX "ReadEncryptedDescriptorFromAIO: KeySafe_Import failed\n");
         safe = NULL;
         err = DiskLib_MakeError(DISKLIBERR_KEYSAFE, (uint32_t)KeySafeError_ToInteger(ksErr));
         goto out;
      }
   }

   // This is the last step that can fail, so the error path never has a copied text to free. The
   // copy is needed because part points into area, which is freed below.
   if (encDescData != NULL) {
      if (!UnpackageBytes(&p, &left, &part, &partSize)) {
         Log(LGPFX "ReadEncryptedDescriptorFromAIO: error unpackaging descriptor\n");
         err = DiskLib_MakeError(DISKLIBERR_NEEDSREPAIR, 0);
         goto out;
      }
      *encDescData = (uint8_t *)Util_SafeMalloc(partSize > 0 ? partSize : 1);
      memcpy(*encDescData, part, partSize);
      *encDescSize = partSize;
   }

out:
   // The safe is handed over only on success. Otherwise it is destroyed and clear information
   // already decoded is wiped, so a failed call leaves no partial result.
   if (DiskLib_IsSuccess(err)) {
      if (keySafe != NULL) {
         *keySafe = safe;
      }
   } else {
      KeySafe_Destroy(safe);
      if (noIOInfo != NULL) {
         memset(noIOInfo, 0, sizeof *noIOInfo);
      }
   }
   Util_ZeroFree(area, descLength);
   return err;
}

DiskLibError
ReadEncryptedDescriptorFromFile(const char *fileName, uint32_t diskOpenFlags,
                                uint64_t descOffset, uint64_t descLength, NoIOInfo *noIOInfo,
                                KeySafe **keySafe, uint8_t **encDescData, size_t *encDescSize)
{
   AIOHandle handle;
   AIOMgrError aioErr = AIOMgr_Open(&handle, fileName, DescriptorOpenAccess(diskOpenFlags),
                                    AIO_OPEN, "Simple");
   if (!AIOMgr_IsSuccess(aioErr)) {
      Log(LGPFX "ReadEncryptedDescriptorFromFile: AIOMgr_Open failed\n");
      // ReadEncryptedDescriptorFromAIO, which otherwise clears the outputs, has not run, so they
      // are cleared here.
      if (noIOInfo != NULL) {
         memset(noIOInfo, 0, sizeof *noIOInfo);
      }
      if (keySafe != NULL) {
         *keySafe = NULL;
      }
      if (encDescData != NULL) {
         *encDescData = NULL;
         *encDescSize = 0;
      }
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   DiskLibError err = ReadEncryptedDescriptorFromAIO(handle, descOffset, descLength, noIOInfo,
                                                     keySafe, encDescData, encDescSize);
   AIOMgr_Close(handle);
   return err;
}

// Reads only the first 32 bytes. TRUE means that the first two length words fit; the encrypted
// text and the safe's contents are not examined, so an open can still fail. A read error counts as
// FALSE.
Bool
DescriptorIsEncrypted(AIOHandle aioHandle, uint64_t encDescOffset, uint64_t encDescLength)
{
   /*
    * The area in the file and its two length words decide, as a full read
    * of it would: every file that is no sparse disk is asked, and may be
    * megabytes long.
    */
   const uint64_t headBytes = 4 + NOIOINFO_SIZE + 4;
   // headBytes is 4 + 24 + 4 = 32. The lower limit keeps the subtraction in the last test from
   // wrapping.
   if (encDescLength > ENCDESC_MAX_SIZE || encDescLength < headBytes ||
       encDescOffset > UINT64_MAX - headBytes) {
      return FALSE;
   }
   uint64_t fileSize = 0;
   uint8_t head[headBytes];
   // The order of the terms matters: the offset is compared with fileSize before it is subtracted
   // from it, and the read is tried only once the area is known to lie inside the file.
   if (!AIOMgr_IsSuccess(AIOMgr_GetSize(aioHandle, &fileSize)) ||
       encDescOffset > fileSize || encDescLength > fileSize - encDescOffset ||
       !DiskLib_IsSuccess(
          SparseUtil_RWBlock(aioHandle, sizeof head, OP_READ, head, encDescOffset))) {
      return FALSE;
   }
   // The second length word starts at byte 28. In an area of 1024 bytes the safe may take up to
   // 992, the same limit that two UnpackageBytes calls would apply.
   return GetLE32(head) == NOIOINFO_SIZE &&
          GetLE32(head + 4 + NOIOINFO_SIZE) <= encDescLength - headBytes;
}

// Builds a key from the data in the safe, which DescriptorOpenEncrypted unlocks beforehand. The
// caller frees the key with CryptoKey_Free; on failure *key stays NULL.
DiskLibError
GetKeyFromKeySafe(KeySafe *keySafe, CryptoKey **key)
{
   ASSERT(keySafe != NULL && key != NULL);
   *key = NULL;
   const uint8_t *data;
   size_t dataSize;
   KeySafeError ksErr = KeySafe_GetData(keySafe, &data, &dataSize);
   if (ksErr != KEYSAFE_ERROR_SUCCESS) {
      Log(LGPFX "GetKeyFromKeySafe: KeySafe_GetData failed\n");
      return DiskLib_MakeError(DISKLIBERR_KEYSAFE, (uint32_t)KeySafeError_ToInteger(ksErr));
   }
   CryptoKey *k = NULL;
   CryptoError cErr = CryptoKey_Import(data, dataSize, NULL, &k);
   if (cErr != CRYPTO_ERROR_SUCCESS) {
      Log(LGPFX "GetKeyFromKeySafe: CryptoKey_Import failed\n");
      return DiskLib_MakeError(DISKLIBERR_CRYPTO, (uint32_t)CryptoError_ToInteger(cErr));
   }
   // An import can succeed for another kind of key, which is reported as damage. k has not been
   // handed out yet, so it is freed here.
   if (CryptoCipher_GetType(CryptoKey_GetCipher(k)) != CRYPTO_CIPHER_SYMMETRIC) {
      Log(LGPFX "GetKeyFromKeySafe: imported key not symmetric\n");
      CryptoKey_Free(k);
      return DiskLib_MakeError(DISKLIBERR_NEEDSREPAIR, 0);
   }
   *key = k;
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DescriptorOpenEncrypted(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                        KeySafeUserRing *userRing, DiskLibDataKeys *dataKeys,
                        DiskLibObject **newExtentObjList, DiskLibCipherCtx **cipherCtx)
{
   /* No clear fallback, not even for an information-only open. */
   if (userRing == NULL) {
      return DiskLib_MakeError(DISKLIBERR_NEEDKEY, 0);
   }

   KeySafe *safe = NULL;
   uint8_t *encText = NULL;
   size_t encSize = 0;
   uint8_t *plain = NULL;
   size_t plainSize = 0;
   CryptoKey *key = NULL;
   DiskLibError err = ReadEncryptedDescriptorFromFile(descFile->fileName, diskOpenFlags,
                                                      descFile->offset, descFile->length,
                                                      NULL, &safe, &encText, &encSize);
   // A failed read leaves safe and encText NULL, so there is nothing to clean up.
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX "DescriptorOpenEncrypted: ReadEncryptedDescriptorFromFile failed\n");
      return err;
   }

   // Every unlock failure is reported as a missing key, whereas a failed decryption below is
   // reported as damage, so the caller can tell the two apart.
   if (KeySafe_Unlock(NULL, safe, userRing) != KEYSAFE_ERROR_SUCCESS) {
      Log(LGPFX "DescriptorOpenEncrypted: KeySafe_Unlock failed\n");
      err = DiskLib_MakeError(DISKLIBERR_NEEDKEY, 0);
      goto out;
   }
   err = GetKeyFromKeySafe(safe, &key);
   if (!DiskLib_IsSuccess(err)) {
      goto out;
   }
   // The hash must match the one in EncryptDescriptorFile; if only one of them changed, written
   // descriptors would no longer open.
   if (CryptoKey_DecryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, encText, encSize, &plain,
                                &plainSize) != CRYPTO_ERROR_SUCCESS) {
      Log(LGPFX "DescriptorOpenEncrypted: CryptoKey_DecryptWithMAC failed\n");
      plain = NULL;
      plainSize = 0;
      err = DiskLib_MakeError(DISKLIBERR_NEEDSREPAIR, 0);
      goto out;
   }

   /* The unlocked safe stays with the record so that a write can encrypt again. */
   ASSERT(descFile->encDescKeySafe == NULL);
   // Ownership moves to the record before the text is parsed. If the parse fails the record still
   // holds the safe, and clearing the local pointer keeps the cleanup from destroying it as well.
   descFile->encDescKeySafe = safe;
   safe = NULL;
   err = DescriptorOpenBuffer((const char *)plain, plainSize, descFile, diskOpenFlags,
                              userRing, dataKeys, newExtentObjList, cipherCtx);

out:
   KeySafe_Destroy(safe);
   Util_ZeroFree(encText, encSize);
   Util_ZeroFree(plain, plainSize);
   CryptoKey_Free(key);
   return err;
}

void
ComposeNoIOInfo(DescriptorInfo *descFile, NoIOInfo *noIOInfo)
{
   // Zeroing first supplies the padding: "ide" is stored as three letters and thirteen zeros, and
   // a missing adapter type as sixteen zeros. Neither missing entry is treated as an error.
   memset(noIOInfo, 0, sizeof *noIOInfo);
   char *adapter = DDBGet(descFile->ddb, "adapterType");
   if (adapter != NULL) {
      /* Sixteen characters fill the field with no terminating zero. */
      memcpy(noIOInfo->adapterType, adapter, std::min(strlen(adapter), (size_t)NOIOINFO_ADAPTER_SIZE));
      free(adapter);
   } else {
      Log(LGPFX "ComposeNoIOInfo: couldn't get adapterType\n");
   }
   if (!DDBGetUint32(descFile->ddb, "virtualHWVersion", &noIOInfo->hwVersion)) {
      Log(LGPFX "ComposeNoIOInfo: couldn't get hwVersion\n");
      noIOInfo->hwVersion = NOIOINFO_DEFAULT_HWVERSION;
   }
   noIOInfo->CID = descFile->CID;
}

// Exports the safe and packs the three parts into one buffer, which the caller releases with free.
// The size is 12 bytes of length words, 24 of clear information and the two other parts: a safe of
// 300 bytes and a text of 700 give 1036.
DiskLibError
AssembleEncryptedDescriptor(KeySafe *keySafe, const NoIOInfo *noIOInfo,
                            const uint8_t *rawEncDesc, size_t rawEncDescSize,
                            uint8_t **encDesc, size_t *encDescSize)
{
   *encDesc = NULL;
   *encDescSize = 0;
   char *safeText = NULL;
   size_t safeSize = 0;
   KeySafeError ksErr = KeySafe_Export(keySafe, &safeText, &safeSize);
   if (ksErr != KEYSAFE_ERROR_SUCCESS) {
      Log(LGPFX "AssembleEncryptedDescriptor: KeySafe_Export failed\n");
      return DiskLib_MakeError(DISKLIBERR_KEYSAFE, (uint32_t)KeySafeError_ToInteger(ksErr));
   }
   uint8_t info[NOIOINFO_SIZE];
   NoIOInfo_Encode(noIOInfo, info);

   DynBuf b;
   DynBuf_Init(&b);
   // This order is the one ReadEncryptedDescriptorFromAIO expects.
   PackageBytes(info, sizeof info, &b);
   PackageBytes(safeText, safeSize, &b);
   PackageBytes(rawEncDesc, rawEncDescSize, &b);
   free(safeText);
   *encDescSize = DynBuf_GetSize(&b);
   *encDesc = (uint8_t *)DynBuf_Detach(&b);
   if (*encDesc == NULL) {
      /* Detach of an empty buffer; never the case with three length words. */
      *encDescSize = 0;
      return DiskLib_MakeError(DISKLIBERR_CRYPTO, 0);
   }
   return DISKLIBERR_SUCCESS;
}

// The same safe supplies the key and is exported into the container, so whoever can unlock the
// stored safe obtains the key that fits the text beside it.
DiskLibError
EncryptDescriptorFile(const void *input, size_t inputSize, const NoIOInfo *noIOInfo,
                      KeySafe *keySafe, uint8_t **output, size_t *outputSize)
{
   ASSERT(input != NULL && keySafe != NULL && output != NULL && outputSize != NULL);
   *output = NULL;
   *outputSize = 0;
   CryptoKey *key = NULL;
   DiskLibError err = GetKeyFromKeySafe(keySafe, &key);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   uint8_t *encText = NULL;
   size_t encSize = 0;
   CryptoError cErr = CryptoKey_EncryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, input,
                                               inputSize, &encText, &encSize);
   if (cErr != CRYPTO_ERROR_SUCCESS) {
      Log(LGPFX "EncryptDescriptorFile: CryptoKey_EncryptWithMAC failed\n");
      err = DiskLib_MakeError(DISKLIBERR_CRYPTO, (uint32_t)CryptoError_ToInteger(cErr));
   } else {
      err = AssembleEncryptedDescriptor(keySafe, noIOInfo, encText, encSize, output,
                                        outputSize);
   }
   Util_ZeroFree(encText, encSize);
   CryptoKey_Free(key);
   return err;
}

DiskLibError
DescriptorWriteEncrypted(DescriptorInfo *descFile, DiskLibObject *extentObjList)
{
   ASSERT(descFile->type == DESCRIPTOR_ENCRYPTED);
   // Without the unlocked safe there is no key to encrypt with, and the write is refused rather
   // than made in clear.
   if (descFile->encDescKeySafe == NULL) {
      return DiskLib_MakeError(DISKLIBERR_RDONLY, 0);
   }
   DynBuf text;
   DynBuf_Init(&text);
   DiskLibError err = ComposeNormalDescFile(descFile, extentObjList, &text);
   if (DiskLib_IsSuccess(err)) {
      NoIOInfo info;
      // Composed at each write, so the clear copy of the CID agrees with the record the text came
      // from.
      ComposeNoIOInfo(descFile, &info);
      uint8_t *container = NULL;
      size_t containerSize = 0;
      err = EncryptDescriptorFile(DynBuf_Get(&text), DynBuf_GetSize(&text), &info,
                                  descFile->encDescKeySafe, &container, &containerSize);
      if (DiskLib_IsSuccess(err)) {
         err = DescriptorWriteBytes(descFile->fileName, descFile->offset, descFile->length,
                                    container, containerSize);
      }
      free(container);
   }
   // Runs after a failure too, since a partly composed text is just as readable. The test skips a
   // buffer that holds no memory.
   if (DynBuf_Get(&text) != NULL) {
      Crypto_Zero(DynBuf_Get(&text), DynBuf_GetSize(&text));
   }
   DynBuf_Destroy(&text);
   return err;
}
