/*
 * One fuzz input through a floppy image's connect, which takes the drive's
 * geometry from the image's boot sector when it describes the image
 * exactly, else from the image's size.  Byte 0: bit 0 the track cache
 * (set before connect, as the remote end does), bits 1-2 the image's size:
 * 0 the sector count the boot sector gives, 1 a size the next 4 bytes give
 * (little-endian sectors), 2 the size of the standard formats picked by the
 * next byte, 3 the input itself.  The rest is the boot sector, the image's
 * first bytes; the image is sparse and at most 64 MiB.
 *
 * The geometry a connected drive has must be one a controller can address
 * (1-2 heads, 1-255 sectors per track, 1-255 cylinders), the first sector
 * must read back as the image holds it, and a read of the geometry's last
 * sector must end with a result.  Shared by fuzz/floppyBoot.cc and the
 * seeded-mutation test; the caller starts the I/O managers.
 */
#ifndef QARSEN_FLOPPYLIB_TESTS_BOOTSECTORFUZZBODY_H
#define QARSEN_FLOPPYLIB_TESTS_BOOTSECTORFUZZBODY_H

#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "floppylib/floppyImage.h"
#include "floppylib/floppyLib.h"
#include "floppylib/tests/floppyDrives.h"
#include "user/msg.h"

#define FLOPPY_FUZZ_FAIL(...) \
   do { fprintf(stderr, "floppyBoot: " __VA_ARGS__); abort(); } while (0)

namespace floppyFuzz {

static const uint64_t kMaxImage = 64ull << 20;
/* 160K, 180K, 320K, 360K, 720K, 1.2M, 1.44M, 2.88M, and two a boot sector must explain. */
static const uint32_t kFormats[] = { 320, 360, 640, 720, 1440, 2400, 2880, 5760, 3360, 1 };

static inline uint32_t
Le(const std::string &s, size_t at, int bytes)
{
   uint32_t v = 0;
   for (int i = bytes - 1; i >= 0; i--) {
      v = v << 8 | (at + i < s.size() ? (uint8_t)s[at + i] : 0);
   }
   return v;
}

static int
RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
   remove(path);
   return 0;
}

static void QuietPost(MsgSeverity, const char *, const char *) {}
static int FirstAnswer(int, const char *const *, const char *, const char *) { return 0; }
static HintResult GoOn(const char *, HintOptions, Bool *) { return HINT_CONTINUE; }
static char *NoFile(const char *, const char *) { return NULL; }
static Bool NoCancel(const char *, int, Bool) { return FALSE; }

struct World {
   std::string dir, image;
   FloppyController *fc;

   World()
   {
      char tmpl[] = "/dev/shm/qarsen-floppy-XXXXXX";
      if (mkdtemp(tmpl) == NULL) {
         FLOPPY_FUZZ_FAIL("no scratch directory\n");
      }
      dir = tmpl;
      image = dir + "/image.ryfl";
      FloppyLib_InitAIOManagers(TRUE);
      fc = (FloppyController *)FloppyLib_AlignedCalloc(sizeof *fc);
   }
   ~World()
   {
      FloppyLib_AlignedFree(fc);
      nftw(dir.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
   }
   static World &Get()
   {
      static World w;
      return w;
   }
};

/* A READ DATA of one sector at C/H/R of drive 0 into the data buffer. */
static inline void
ReadSector(FloppyController *fc, int c, int h, int r)
{
   memset(fc->cmd, 0, sizeof fc->cmd);
   memset(fc->result, 0, sizeof fc->result);
   fc->cmd[0] = 0xC6;
   fc->cmd[1] = (uint8_t)(h << 2);
   fc->cmd[2] = (uint8_t)c;
   fc->cmd[3] = (uint8_t)h;
   fc->cmd[4] = (uint8_t)r;
   fc->cmd[5] = 2;
   fc->cmd[6] = (uint8_t)r;
   fc->cmdState[FLOPPY_STATE_MODE] = FLOPPY_MODE_TO_BUFFER;
   fc->cmdState[FLOPPY_STATE_LENGTH] = FLOPPY_SECTOR_SIZE;
   FloppyDrive *d = &fc->drives[0];
   fc->currentDrive = d;
   d->curCylinder = c;
   d->curHead = h;
   d->curSector = r;
   fc->status = FLOPPY_STATUS_READ;
   FloppyLib_Read(fc, NULL, NULL);
}

static inline void
FuzzOne(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return;
   }
   World &w = World::Get();
   std::string in((const char *)data + 1, size - 1);
   uint64_t bytes = 0;
   switch ((data[0] >> 1) & 3) {
   case 0:
      bytes = (uint64_t)(Le(in, 19, 2) != 0 ? Le(in, 19, 2) : Le(in, 32, 4)) * FLOPPY_SECTOR_SIZE;
      break;
   case 1:
      bytes = (uint64_t)Le(in, 0, 4) * FLOPPY_SECTOR_SIZE;
      in.erase(0, std::min<size_t>(4, in.size()));
      break;
   case 2:
      bytes = (uint64_t)kFormats[(in.empty() ? 0 : (uint8_t)in[0]) % 10] * FLOPPY_SECTOR_SIZE;
      in.erase(0, std::min<size_t>(1, in.size()));
      break;
   default:
      bytes = in.size();
      break;
   }
   bytes = std::min(bytes, kMaxImage);
   if (in.size() > bytes) {
      in.resize(bytes);
   }
   int fd = open(w.image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
   if (fd < 0 || write(fd, in.data(), in.size()) != (ssize_t)in.size() ||
       ftruncate(fd, (off_t)bytes) != 0 || close(fd) != 0) {
      FLOPPY_FUZZ_FAIL("cannot write the image\n");
   }

   MsgCallback saved;
   Msg_GetCallback(&saved);
   static const MsgCallback hooks = { QuietPost, NoFile, FirstAnswer, NoCancel, GoOn, QuietPost,
                                      FirstAnswer, GoOn, NULL, NULL, NULL };
   Msg_SetCallback(&hooks);

   FloppyController *fc = w.fc;
   memset(fc, 0, sizeof *fc);
   floppytest::SetBlankDrives(fc);
   FloppyDrive *d = &fc->drives[0];
   d->present = TRUE;
   d->trackCacheEnabled = data[0] & 1;
   strcpy(d->fileType, "file");
   snprintf(d->path, sizeof d->path, "%s", w.image.c_str());
   fc->currentDrive = d;
   FloppyImage_Connect(fc);
   if (fc->status == FLOPPY_STATUS_DONE) {
      d->connected = TRUE;
      if (d->heads < 1 || d->heads > 2 || d->sectorsPerTrack < 1 || d->sectorsPerTrack > 255 ||
          d->cylinders < 1 || d->cylinders > 255) {
         FLOPPY_FUZZ_FAIL("geometry %d/%d/%d\n", d->cylinders, d->heads, d->sectorsPerTrack);
      }
      ReadSector(fc, 0, 0, 1);
      if (bytes >= FLOPPY_SECTOR_SIZE) {
         std::string want = in.substr(0, FLOPPY_SECTOR_SIZE);
         want.resize(FLOPPY_SECTOR_SIZE, '\0');
         if (fc->status != FLOPPY_STATUS_BUFFER_TRANSFER ||
             memcmp(fc->data, want.data(), FLOPPY_SECTOR_SIZE) != 0) {
            FLOPPY_FUZZ_FAIL("the first sector does not read back (status %u)\n", fc->status);
         }
      }
      ReadSector(fc, d->cylinders - 1, d->heads - 1, d->sectorsPerTrack);
      fc->currentDrive = d;
      FloppyLib_Disconnect(fc);
   } else if (d->aioHandle != NULL) {
      FLOPPY_FUZZ_FAIL("a refused image is left open\n");
   }
   if (d->trackCache != NULL) {
      FloppyLib_AlignedFree(d->trackCache);
      d->trackCache = NULL;
   }
   Msg_Reset(FALSE);
   Msg_SetCallback(&saved);
}

/*
 * Seeds laid out by the body: the boot sectors of the standard formats as
 * a formatter writes them (the sector count and geometry of the format,
 * the signature), each in the image of that size, with the track cache
 * and without; and one whose geometry does not cover its count.
 */
static inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   const struct {
      const char *name;
      uint32_t sectors, spt, heads;
   } formats[] = {
      { "360k", 720, 9, 2 }, { "720k", 1440, 9, 2 }, { "1440k", 2880, 18, 2 },
      { "2880k", 5760, 36, 2 }, { "160k", 320, 8, 1 }, { "dmf", 3360, 21, 2 },
      { "uneven", 2880, 17, 2 },
   };
   std::vector<std::pair<std::string, std::string>> out;
   for (const auto &f : formats) {
      std::string bs(FLOPPY_SECTOR_SIZE, '\0');
      bs.replace(0, 11, "\xEB\x3C\x90MSDOS5.0", 11);
      bs[11] = 0x00, bs[12] = 0x02;                     // bytes per sector
      bs[13] = 1, bs[14] = 1, bs[16] = 2, bs[17] = (char)0xE0;
      bs[19] = (char)(f.sectors & 0xff), bs[20] = (char)(f.sectors >> 8);
      bs[21] = (char)0xF0;
      bs[24] = (char)f.spt, bs[26] = (char)f.heads;
      bs[510] = 0x55, bs[511] = (char)0xAA;
      out.push_back({ f.name, std::string(1, '\0') + bs });
      out.push_back({ std::string(f.name) + "-cache", std::string(1, '\1') + bs });
   }
   // A large count the 32-bit field gives.
   std::string big = out[2].second;
   big[20] = big[21] = 0;
   big[1 + 32] = 0x00, big[1 + 33] = (char)0x80, big[1 + 34] = 0x01;
   out.push_back({ "count32", big });
   out.push_back({ "blank-160k", std::string(1, '\4') + std::string(1, '\0') });
   return out;
}

}  // namespace floppyFuzz

#endif
