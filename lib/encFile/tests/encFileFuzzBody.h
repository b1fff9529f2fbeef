/*
 * One fuzz input as an encrypted data file, shared by the libFuzzer target
 * and the seeded-mutation unit test.  The file lives in memory (a memfd,
 * opened by its /proc path), so a run costs no disk.
 *
 * Bytes 0-3 say what is done, the rest is the file:
 *   byte 0 bit 0  sign: before the open the MAC of every whole block is
 *                 made right under the fixed key, by the layout the header
 *                 states, so the header's fields and the data get past the
 *                 MAC check to what comes behind it;
 *          bit 1  write: after a clean read, bytes 2-3 (length) are written
 *                 at byte 1 × 61 and the file read again;
 *          bit 2  open without a key.
 *
 * An open either fails with a known code or gives a handle whose size is the
 * header's; a read gives the stream or fails, never more than the stream; a
 * signed file reads whole; a handle only read leaves the file as it was; and
 * what was written reads back with the rest of the stream unchanged.
 */
#ifndef QARSEN_ENCFILE_TESTS_ENCFILEFUZZBODY_H
#define QARSEN_ENCFILE_TESTS_ENCFILEFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "encFile/encFile.h"

#define ENCFILE_FUZZ_FAIL() \
   (fprintf(stderr, "encrypted file invariant broken at line %d\n", __LINE__), abort())

namespace encfuzz {

typedef std::vector<uint8_t> Bytes;

struct Env {
   int fd;
   std::string path;
   uint8_t raw[16];
   CryptoKey *key;
};

inline Env &
Get()
{
   static Env *e = [] {
      Env *n = new Env;
      n->fd = memfd_create("encFileFuzz", MFD_CLOEXEC);
      if (n->fd < 0) {
         abort();
      }
      n->path = "/proc/self/fd/" + std::to_string(n->fd);
      for (int i = 0; i < 16; i++) {
         n->raw[i] = (uint8_t)(i * 17 + 1);
      }
      if (CryptoKey_Create(CryptoCipherAES_128, n->raw, 16, &n->key) != CRYPTO_ERROR_SUCCESS) {
         abort();
      }
      return n;
   }();
   return *e;
}

inline uint32_t
Le32(const uint8_t *p)
{
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void
PutFile(const Bytes &b)
{
   Env &e = Get();
   if (ftruncate(e.fd, 0) != 0 ||
       (!b.empty() && pwrite(e.fd, b.data(), b.size(), 0) != (ssize_t)b.size())) {
      abort();
   }
}

inline Bytes
FileBytes()
{
   Env &e = Get();
   off_t n = lseek(e.fd, 0, SEEK_END);
   Bytes b((size_t)(n > 0 ? n : 0));
   if (!b.empty() && pread(e.fd, b.data(), b.size(), 0) != (ssize_t)b.size()) {
      abort();
   }
   return b;
}

/* The MACs of every whole block by the header's layout, when it is one the reader takes. */
inline void
Sign(Bytes *file)
{
   if (file->size() < ENCFILE_HEADER_SIZE) {
      return;
   }
   const uint8_t *h = file->data();
   uint64_t D = Le32(h + 8), I = Le32(h + 12), M = Le32(h + 16), R = Le32(h + 20);
   if (I != 16 || M != 16 || D < 16 || D > 262144 || D % 16 != 0 || R > 4096) {
      return;
   }
   uint64_t S = D + I + M + R;
   for (uint64_t k = 0; (k + 1) * S <= file->size(); k++) {
      uint8_t *blk = file->data() + k * S;
      uint8_t num[8];
      for (int i = 0; i < 8; i++) {
         num[i] = (uint8_t)(k >> (8 * i));
      }
      CryptoKeyedHashState *st =
         CryptoKeyedHashState_Create(CryptoKeyedHash_HMAC_SHA_1_128, Get().raw, 16);
      if (st == NULL) {
         abort();
      }
      CryptoKeyedHashState_Process(st, num, sizeof num);
      CryptoKeyedHashState_Process(st, blk, (size_t)(D + I));
      if (CryptoKeyedHashState_Finish(st, blk + D + I, (size_t)M) != CRYPTO_ERROR_SUCCESS) {
         abort();
      }
   }
}

inline bool
KnownCode(EncFileResult r)
{
   return (r > 0 && r < FILEIO_ERROR_LAST) || (r >= ENCFILE_ERROR_BADMAGIC && r <= ENCFILE_ERROR_NEEDKEY);
}

/* The whole stream through reads of a few sizes; its result. */
inline EncFileResult
ReadStream(EncFile *f, uint64_t size, Bytes *out)
{
   out->assign((size_t)size, 0);
   static const size_t chunks[] = { 1, 4095, 7, 9000 };
   size_t done = 0;
   for (int i = 0; done < out->size(); i++) {
      size_t want = chunks[i % 4] < out->size() - done ? chunks[i % 4] : out->size() - done;
      size_t got = (size_t)-1;
      EncFileResult r = EncFile_Read(f, out->data() + done, want, &got);
      if (got > want || (r == 0 && got != want)) {
         ENCFILE_FUZZ_FAIL();
      }
      done += got;
      if (r != 0) {
         if (!KnownCode(r)) {
            ENCFILE_FUZZ_FAIL();
         }
         return r;
      }
   }
   /* At the end: nothing more, and it says so. */
   uint8_t b;
   size_t got = 1;
   if (EncFile_Read(f, &b, 1, &got) != FILEIO_READ_ERROR_EOF || got != 0) {
      ENCFILE_FUZZ_FAIL();
   }
   return 0;
}

/* Opens the memfd file: 0 and a handle, or a known code and none. */
inline EncFileResult
Open(EncFile **f, int access, CryptoKey *key)
{
   *f = (EncFile *)&Get();   /* must be cleared on failure */
   EncFileResult r = EncFile_Open(f, Get().path.c_str(), access, FILEIO_OPEN, key);
   if ((r == 0) != (*f != NULL) || (r != 0 && !KnownCode(r))) {
      ENCFILE_FUZZ_FAIL();
   }
   return r;
}

inline void
Keyless(const Bytes &file)
{
   EncFile *f;
   EncFileResult r = Open(&f, FILEIO_ACCESS_READ, NULL);
   bool magic = file.size() >= 4 && Le32(file.data()) == ENCFILE_MAGIC;
   if (magic != (r == ENCFILE_ERROR_NEEDKEY) || (!magic && r != 0)) {
      ENCFILE_FUZZ_FAIL();
   }
   if (r == 0) {
      Bytes got(file.size());
      size_t n = 0;
      if (EncFile_GetSize(f) != (int64_t)file.size() ||
          (!got.empty() && EncFile_Read(f, got.data(), got.size(), &n) != 0) || got != file) {
         ENCFILE_FUZZ_FAIL();
      }
      EncFile_Close(f);
   }
}

}  // namespace encfuzz

inline void
EncFileFuzzOne(const uint8_t *data, size_t size)
{
   using namespace encfuzz;
   if (size < 4) {
      return;
   }
   uint8_t mode = data[0];
   uint64_t writeAt = (uint64_t)data[1] * 61;
   size_t writeLen = (size_t)(data[2] | data[3] << 8) % 9001;
   Bytes file(data + 4, data + size);
   if ((mode & 1) != 0) {
      Sign(&file);
   }
   PutFile(file);

   EncFileResult sig = EncFile_CheckSignature(Get().path.c_str());
   bool magic = file.size() >= 4 && Le32(file.data()) == ENCFILE_MAGIC;
   if ((sig == 0) != magic || (sig != 0 && !KnownCode(sig))) {
      ENCFILE_FUZZ_FAIL();
   }
   if ((mode & 4) != 0) {
      Keyless(file);
      return;
   }

   EncFile *f;
   if (Open(&f, FILEIO_ACCESS_READ, Get().key) != 0) {
      return;
   }
   if (file.size() < ENCFILE_HEADER_SIZE) {
      ENCFILE_FUZZ_FAIL();   /* no header to read, and a read-only handle cannot write one */
   }
   int64_t size64 = EncFile_GetSize(f);
   uint64_t fileSize = 0;
   for (int i = 7; i >= 0; i--) {
      fileSize = fileSize << 8 | file[24 + i];
   }
   if (size64 < 0 || (uint64_t)size64 != fileSize) {
      ENCFILE_FUZZ_FAIL();
   }
   Bytes stream;
   EncFileResult r = ReadStream(f, fileSize, &stream);
   if ((mode & 1) != 0 && r != 0) {
      ENCFILE_FUZZ_FAIL();   /* every block is signed and the file holds them all */
   }
   if (r == 0 && !stream.empty()) {
      /* A second look at a part reads the same bytes. */
      uint64_t at = fileSize / 3;
      Bytes part((size_t)(fileSize - at < 5000 ? fileSize - at : 5000));
      if (EncFile_Seek(f, (int64_t)at, FILEIO_SEEK_BEGIN) != (int64_t)at ||
          EncFile_Read(f, part.data(), part.size(), NULL) != 0 ||
          memcmp(part.data(), stream.data() + at, part.size()) != 0) {
         ENCFILE_FUZZ_FAIL();
      }
   }
   if (EncFile_Close(f) != 0 || FileBytes() != file) {
      ENCFILE_FUZZ_FAIL();   /* reading wrote */
   }
   if (r != 0 || (mode & 2) == 0) {
      return;
   }

   /* Write, close, read again: the written bytes over the old stream, zeros in any gap. */
   Bytes put(writeLen);
   for (size_t i = 0; i < put.size(); i++) {
      put[i] = (uint8_t)(i * 7 + 3);
   }
   if (Open(&f, FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE, Get().key) != 0) {
      ENCFILE_FUZZ_FAIL();
   }
   size_t n = 0;
   if (EncFile_Seek(f, (int64_t)writeAt, FILEIO_SEEK_BEGIN) != (int64_t)writeAt ||
       EncFile_Write(f, put.data(), put.size(), &n) != 0 || n != put.size() ||
       EncFile_Close(f) != 0) {
      ENCFILE_FUZZ_FAIL();
   }
   Bytes want = stream;
   if (!put.empty() && want.size() < writeAt + put.size()) {
      want.resize((size_t)(writeAt + put.size()), 0);
   }
   if (!put.empty()) {
      memcpy(want.data() + writeAt, put.data(), put.size());
   }
   if (Open(&f, FILEIO_ACCESS_READ, Get().key) != 0 ||
       EncFile_GetSize(f) != (int64_t)want.size() || ReadStream(f, want.size(), &stream) != 0 ||
       stream != want) {
      ENCFILE_FUZZ_FAIL();
   }
   EncFile_Close(f);
}

/*
 * Seeds as the writer makes them: an empty stream, one block, a stream
 * ending inside its third block, and one rewritten shorter (its old tail
 * still on disk); each with the modes that read, sign and write.
 */
inline std::vector<std::pair<std::string, std::string>>
EncFileFuzzSeeds()
{
   using namespace encfuzz;
   struct Stream {
      const char *name;
      size_t size;
      size_t shrinkTo;
   } streams[] = {
      { "empty", 0, 0 }, { "one-block", 100, 100 }, { "three-blocks", 9000, 9000 },
      { "shrunk", 8200, 5000 },
   };
   std::vector<std::pair<std::string, std::string>> seeds;
   for (const Stream &s : streams) {
      PutFile(Bytes());
      EncFile *f = NULL;
      Bytes data(s.size);
      for (size_t i = 0; i < data.size(); i++) {
         data[i] = (uint8_t)(i % 251);
      }
      if (EncFile_Open(&f, Get().path.c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                       FILEIO_OPEN, Get().key) != 0 ||
          EncFile_Write(f, data.data(), data.size(), NULL) != 0 ||
          !EncFile_SetSize(f, s.shrinkTo) || EncFile_Close(f) != 0) {
         abort();
      }
      Bytes file = FileBytes();
      std::string body(file.begin(), file.end());
      static const struct {
         const char *suffix;
         char mode[4];
      } modes[] = {
         { "", { 0, 0, 0, 0 } },
         { "-signed-write", { 3, 40, 0x10, 0x01 } },
         { "-keyless", { 4, 0, 0, 0 } },
      };
      for (const auto &m : modes) {
         seeds.push_back({ std::string(s.name) + m.suffix, std::string(m.mode, 4) + body });
      }
   }
   /* A plain file, read without a key. */
   seeds.push_back({ "plain", std::string("\4\0\0\0plain bytes", 15) });
   return seeds;
}

#endif
