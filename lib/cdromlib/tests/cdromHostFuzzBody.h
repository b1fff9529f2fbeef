/*
 * One fuzz input through a host CD-ROM drive as a VM uses it over a served
 * device: the guest's packets, each with the buffer size and direction of
 * its record, against a drive whose driver answers from the input.  The
 * drive is an I/O manager of the body's ("FuzzDrive"), standing in for the
 * kernel's uniform CD-ROM driver: every call takes its outcome from the
 * input's answer bytes, read in turn (drive and disc status, media change,
 * TOC header and entries, sub-channel, size, audio frames, the raw
 * pass-through's counts, status and sense; any call may fail with an
 * errno), and writes no more than the kernel would into what it is given.
 *
 *   byte 0     bit 0 raw pass-through, bit 1 by SG_IO, bit 2 drivers
 *              without the uniform driver allowed, bit 3 the media change
 *              workaround, bits 4-5 the kernel (6.1, 2.6, 2.4, 2.2)
 *   byte 1     the number of packets (at most 24)
 *   then       the packets, 16 bytes each: the 12-byte packet, its buffer
 *              size (16 bits, big-endian), its direction, and whether the
 *              library's idle tick runs after it
 *   the rest   the driver's answers
 *
 * Every packet must end exactly once, with no more answer than its buffer
 * holds (READ CAPACITY aside, whose 8 bytes count whatever the buffer; the
 * buffer is sized exactly, so the address sanitizer sees any write past
 * it), and a drive the library opened must be closed with the
 * driver's options as it found them and each of its handles closed.
 * Shared by the fuzz target and the seeded-mutation test.
 */
#ifndef QARSEN_CDROMLIB_TESTS_CDROMHOSTFUZZBODY_H
#define QARSEN_CDROMLIB_TESTS_CDROMHOSTFUZZBODY_H

#include <errno.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "aiomgr/aioMgr.h"
#include "cdromlib/cdromInt.h"
#include "cdromlib/cdromlib.h"
#include "user/log.h"
#include "user/msg.h"

#define CDROMHOST_FUZZ_FAIL(...) \
   do { fprintf(stderr, "cdromHost: " __VA_ARGS__); fputc('\n', stderr); abort(); } while (0)

namespace cdromhostfuzz {

const int kMaxPackets = 24;
const int kPacketBytes = 16;
/* The kernel the drive's host runs, byte 0's bits 4-5. */
inline int gKernel = 0;

/* The drive: the driver's answers, its options, and the handles it gave out. */
struct Drive {
   const uint8_t *answers = NULL;
   size_t size = 0, at = 0;
   int options = CDO_LOCK | CDO_AUTO_CLOSE | CDO_USE_FFLAGS;
   int opens = 0, closes = 0;
   /*
    * A change of the options the driver refused, or an open it refused (a
    * handle the library would restore them through): what it restores may
    * differ from what it found.
    */
   bool optionsRefused = false;

   uint8_t Next() { return at < size ? answers[at++] : 0; }
   uint32_t Next32()
   {
      uint32_t v = 0;
      for (int i = 0; i < 4; i++) {
         v = v << 8 | Next();
      }
      return v;
   }
};

inline Drive &
TheDrive()
{
   static Drive d;
   return d;
}

inline int
Kernel(int i)
{
   static const int kernels[4][3] = {{6, 1, 0}, {2, 6, 32}, {2, 4, 20}, {2, 2, 19}};
   return i >= 0 && i < 3 ? kernels[gKernel & 3][i] : 0;
}

inline Bool RawVerify(const char *) { return TRUE; }

inline void
Parameters(int32_t *mgrSize, int32_t *handleSize)
{
   *mgrSize = 0;
   *handleSize = 8;
}
inline Bool MgrInit(AIOMgr *) { return TRUE; }
inline void MgrCleanup(AIOMgr *) {}

inline AIOMgrError
Failure(uint8_t b)
{
   static const int errnos[] = {EIO, ENOMEDIUM, EINVAL, ENOTTY, EBUSY, ENXIO, EACCES, ENOSPC};
   return AIOMgr_MakeErrorErrno(errnos[b & 7]);
}

inline AIOMgrError
Open(AIOMgr *, AIOHandle, const char *, int, AIOOpenAction)
{
   Drive &d = TheDrive();
   uint8_t b = d.Next();
   if (b >= 0xF0) {
      d.optionsRefused = true;
      return Failure(b);
   }
   d.opens++;
   return 0;
}

inline AIOMgrError
Close(AIOHandle)
{
   TheDrive().closes++;
   return 0;
}

inline AIOMgrError
Done(AIOMgrError err, uint64_t bytes, uint32_t id, AIOMgrCompletionFn cb, void *cbData)
{
   if (cb == NULL) {
      return err;
   }
   cb(cbData, id, bytes, err);
   return AIOMgr_MakeError(AIOERR_ASYNC, 0);
}

/* The disc's bytes: each block filled with its number. */
inline AIOMgrError
Queue(AIOHandle, struct iovec *v, int n, AIOMgrOpType, uint64_t offset, uint64_t numBytes,
      uint32_t id, AIOMgrCompletionFn cb, void *cbData)
{
   Drive &d = TheDrive();
   uint8_t b = d.Next();
   AIOMgrError err = b >= 0xF0 ? Failure(b) : 0;
   for (int i = 0; err == 0 && i < n; i++) {
      for (size_t k = 0; k < v[i].iov_len; k++) {
         ((uint8_t *)v[i].iov_base)[k] = (uint8_t)((offset + k) / CDROM_BLOCK_SIZE);
      }
      offset += v[i].iov_len;
   }
   return Done(err, numBytes, id, cb, cbData);
}

inline AIOMgrError
Value(int v)
{
   return AIOMgr_MakeError(AIOERR_SUCCESS, (uint32_t)v);
}

/* What the kernel writes of the raw pass-through: data and sense within what it was handed. */
inline AIOMgrError
RawAnswer(Drive &d, unsigned int request, void *arg)
{
   uint32_t fill = d.Next32();
   uint8_t sense[18] = {0};
   for (uint8_t &s : sense) {
      s = d.Next();
   }
   if (request == CDROM_SEND_PACKET) {
      cdrom_generic_command *c = static_cast<cdrom_generic_command *>(arg);
      if (c->data_direction == CGC_DATA_READ && c->buffer != NULL) {
         memset(c->buffer, 0x5A, fill < c->buflen ? fill : c->buflen);
      }
      if (c->sense != NULL) {
         memcpy(c->sense, sense, sizeof sense);
      }
      c->stat = (int)(int8_t)d.Next();
      c->buflen = (int)d.Next32();
      return 0;
   }
   sg_io_hdr *s = static_cast<sg_io_hdr *>(arg);
   if (s->dxfer_direction == SG_DXFER_FROM_DEV && s->dxferp != NULL) {
      memset(s->dxferp, 0x5A, fill < s->dxfer_len ? fill : s->dxfer_len);
   }
   memcpy(s->sbp, sense, s->mx_sb_len < sizeof sense ? s->mx_sb_len : sizeof sense);
   s->host_status = d.Next() & 7;
   s->driver_status = d.Next() & 0x0F;
   s->resid = (int)d.Next32();
   return 0;
}

inline AIOMgrError
Answer(unsigned int request, void *arg)
{
   Drive &d = TheDrive();
   uint8_t b = d.Next();
   if (b >= 0xF0) {
      d.optionsRefused |= request == CDROM_SET_OPTIONS || request == CDROM_CLEAR_OPTIONS;
      return Failure(b);
   }
   switch (request) {
   case CDROMVOLREAD:
   case CDROMEJECT:
   case CDROMCLOSETRAY:
   case CDROMSTOP:
   case CDROMSTART:
   case CDROMPAUSE:
   case CDROMRESUME:
   case CDROMPLAYMSF:
   case CDROM_LOCKDOOR:
   case CDROM_SELECT_SPEED:
      return 0;
   case CDROM_DRIVE_STATUS:
      return Value(b % 5);
   case CDROM_DISC_STATUS:
      return Value(b % 11);
   case CDROM_MEDIA_CHANGED:
      return Value(b & 1);
   case CDROM_SET_OPTIONS:
      d.options |= (int)(uintptr_t)arg;
      return Value(d.options);
   case CDROM_CLEAR_OPTIONS:
      d.options &= ~(int)(uintptr_t)arg;
      return Value(d.options);
   case CDROMREADTOCHDR: {
      cdrom_tochdr *h = static_cast<cdrom_tochdr *>(arg);
      h->cdth_trk0 = d.Next();
      h->cdth_trk1 = d.Next();
      return 0;
   }
   case CDROMREADTOCENTRY: {
      cdrom_tocentry *e = static_cast<cdrom_tocentry *>(arg);
      uint8_t adrCtrl = d.Next();
      e->cdte_adr = adrCtrl >> 4;
      e->cdte_ctrl = adrCtrl & 0xF;
      if (e->cdte_format == CDROM_MSF) {
         e->cdte_addr.msf.minute = d.Next();
         e->cdte_addr.msf.second = d.Next();
         e->cdte_addr.msf.frame = d.Next();
      } else {
         e->cdte_addr.lba = (int)d.Next32();
      }
      return 0;
   }
   case CDROMMULTISESSION: {
      cdrom_multisession *m = static_cast<cdrom_multisession *>(arg);
      m->xa_flag = d.Next() & 1;
      m->addr.lba = (int)d.Next32();
      return 0;
   }
   case CDROMSUBCHNL: {
      cdrom_subchnl *s = static_cast<cdrom_subchnl *>(arg);
      s->cdsc_audiostatus = d.Next();
      uint8_t adrCtrl = d.Next();
      s->cdsc_adr = adrCtrl >> 4;
      s->cdsc_ctrl = adrCtrl & 0xF;
      s->cdsc_trk = d.Next();
      s->cdsc_ind = d.Next();
      if (s->cdsc_format == CDROM_MSF) {
         s->cdsc_absaddr.msf = {d.Next(), d.Next(), d.Next()};
         s->cdsc_reladdr.msf = {d.Next(), d.Next(), d.Next()};
      } else {
         s->cdsc_absaddr.lba = (int)d.Next32();
         s->cdsc_reladdr.lba = (int)d.Next32();
      }
      return 0;
   }
   case BLKGETSIZE64:
      *static_cast<uint64_t *>(arg) = (uint64_t)d.Next32() * 64;
      return 0;
   case CDROMREADAUDIO: {
      cdrom_read_audio *ra = static_cast<cdrom_read_audio *>(arg);
      memset(ra->buf, 0x77, (size_t)ra->nframes * CD_FRAMESIZE_RAW);
      return 0;
   }
   case CDROM_SEND_PACKET:
   case SG_IO:
      return RawAnswer(d, request, arg);
   default:
      return AIOMgr_MakeErrorErrno(ENOTTY);
   }
}

inline AIOMgrError
PosixIoctl(AIOHandle, int request, void *argp, uint32_t id, AIOMgrCompletionFn cb, void *cbData)
{
   return Done(Answer((unsigned int)request, argp), 0, id, cb, cbData);
}

inline Bool Wait(AIOHandle, int, const uint32_t *) { return FALSE; }

inline AIOMgrError
GetSize(AIOHandle, uint64_t *size)
{
   *size = (uint64_t)TheDrive().Next32() * 64;
   return 0;
}

const AIOMgrInterface kFuzzDrive = {
   "FuzzDrive", Parameters, MgrInit, MgrCleanup, Open, Close, Queue, NULL, PosixIoctl, Wait,
   GetSize,     NULL,       NULL,    NULL,       NULL, NULL,
};

/*
 * The process's part while an input runs: the managers (the body's drive
 * among them), the kernel and raw-access checks, and messages that go
 * nowhere; what was there before comes back after.
 */
struct Process {
   CdromHostHooks savedHooks = cdromHostHooks;
   MsgCallback savedMsg;

   Process()
   {
      Log_SetQuietWarnings(TRUE);
      if (!AIOMgr_Init() || !AIOMgr_AddMgr(&kFuzzDrive)) {
         CDROMHOST_FUZZ_FAIL("no I/O managers");
      }
      cdromHostHooks.osVersion = Kernel;
      cdromHostHooks.rawVerify = RawVerify;
      Msg_GetCallback(&savedMsg);
      MsgCallback hooks = savedMsg;
      hooks.post = [](MsgSeverity, const char *, const char *) {};
      hooks.question = [](int def, const char *const *, const char *, const char *) { return def; };
      hooks.hint = [](const char *, HintOptions, Bool *) { return HINT_CONTINUE; };
      Msg_SetCallback(&hooks);
   }
   ~Process()
   {
      Msg_Reset(FALSE);
      Msg_SetCallback(&savedMsg);
      cdromHostHooks = savedHooks;
      AIOMgr_Cleanup();
   }
};

struct Run {
   int calls = 0;
   static void Done(void *p, CDROMStatus) { static_cast<Run *>(p)->calls++; }
};

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   if (size < 2) {
      return;
   }
   Process process;
   gKernel = (data[0] >> 4) & 3;
   int packets = data[1] % (kMaxPackets + 1);
   size_t head = 2 + (size_t)packets * kPacketBytes;
   if (size < head) {
      packets = (int)((size - 2) / kPacketBytes);
      head = 2 + (size_t)packets * kPacketBytes;
   }
   Drive &d = TheDrive();
   d = Drive();
   d.answers = data + head;
   d.size = size - head;

   CDROMLibConfig c = {};
   c.hostAioMgr = "FuzzDrive";
   c.noDiscCacheLifetime = 8;
   c.allowNonUniformDriver = (data[0] & 4) != 0;
   c.mediaChangeWorkaround = (data[0] & 8) != 0;
   c.useSgIo = (data[0] & 2) != 0;
   CDROM_Init(&c);
   Msg_Reset(FALSE);
   const int options = d.options;

   CDROMDevice *dev = NULL;
   if (CDROM_Open("/dev/sr0", FALSE, (data[0] & 1) != 0, FALSE, FALSE, &dev) != CDROM_DONE) {
      if (dev != NULL) {
         CDROMHOST_FUZZ_FAIL("a refused open handed out a drive");
      }
   } else {
      for (int i = 0; i < packets; i++) {
         const uint8_t *p = data + 2 + (size_t)i * kPacketBytes;
         uint32_t bufSize = (uint32_t)p[12] << 8 | p[13];
         int direction = 1 + p[14] % 3;
         std::vector<uint8_t> buf(bufSize, 0xEE);
         uint8_t rawSense[CDROM_RAW_SENSE_SIZE];
         CDROMSense sense = {};
         uint32_t length = bufSize;
         Run r;
         CDROM_ProcessCommand(dev, p, &sense, bufSize != 0 ? buf.data() : NULL, &length, direction,
                              rawSense, Run::Done, &r);
         if (r.calls != 1) {
            CDROMHOST_FUZZ_FAIL("packet %#x ended %d times", p[0], r.calls);
         }
         /* READ CAPACITY counts its 8 bytes whatever the buffer; a smaller one gets none. */
         if ((sense.length > bufSize && !(p[0] == 0x25 && sense.length == 8)) || length > bufSize) {
            CDROMHOST_FUZZ_FAIL("packet %#x answered %u bytes (length %u) into %u", p[0],
                                sense.length, length, bufSize);
         }
         if (p[15] & 1) {
            CDROM_IdleTick(dev);
            if (dev != NULL && p[15] & 2) {
               CDROM_IdleTick(dev);
            }
         }
      }
      if (CDROM_Close(&dev, 3) != CDROM_DONE || dev != NULL) {
         CDROMHOST_FUZZ_FAIL("the drive did not close");
      }
      if (!d.optionsRefused &&
          (d.options & (CDO_LOCK | CDO_AUTO_CLOSE)) != (options & (CDO_LOCK | CDO_AUTO_CLOSE))) {
         CDROMHOST_FUZZ_FAIL("the driver's options were %#x and are %#x after the close", options,
                             d.options);
      }
   }
   if (d.opens != d.closes) {
      CDROMHOST_FUZZ_FAIL("%d handles opened, %d closed", d.opens, d.closes);
   }
}

/* A drive that answers well to the packets a guest sends most, and the odd drivers. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   auto packet = [](std::vector<uint8_t> cdb, uint16_t bufSize, uint8_t dir = 0, uint8_t idle = 0) {
      cdb.resize(12, 0);
      std::string s(cdb.begin(), cdb.end());
      s += (char)(bufSize >> 8);
      s += (char)bufSize;
      s += (char)dir;
      s += (char)idle;
      return s;
   };
   auto in = [](uint8_t flags, const std::vector<std::string> &packets, const std::string &answers) {
      std::string s(1, (char)flags);
      s += (char)packets.size();
      for (const std::string &p : packets) {
         s += p;
      }
      return s + answers;
   };
   /* Zeros answer every call well: handles open, status 0, an empty TOC. */
   const std::string calm(256, '\0');
   const std::string tocAnswers = std::string(8, '\0') + std::string("\0\x01\x03", 3) +
                                  std::string("\0\x14\0\0\0\0\0\x10\0\0\0\0\0\x20\0\0\0\0\0\x30\0", 21) +
                                  std::string(64, '\0');
   return {
      {"inquiry-and-capacity", in(0, {packet({0x12, 0, 0, 0, 36}, 36), packet({0x25}, 8)}, calm)},
      {"unit-ready-and-read", in(8, {packet({0x00}, 0), packet({0x28, 0, 0, 0, 0, 1, 0, 0, 2}, 4096)}, calm)},
      {"read-toc", in(0, {packet({0x00}, 0), packet({0x43, 0, 0, 0, 0, 0, 1, 0x03, 0x24}, 804),
                          packet({0x43, 2, 0, 0, 0, 0, 0, 0, 12}, 12)}, tocAnswers)},
      {"read-cd", in(0, {packet({0xBE, 0, 0, 0, 0, 1, 0, 0, 1, 0x10}, 2048),
                         packet({0xBE, 4, 0, 0, 0, 1, 0, 0, 1, 0xF8}, 2352)}, calm)},
      {"sub-channel", in(0, {packet({0x42, 0, 0x40, 1, 0, 0, 0, 0, 16}, 16),
                             packet({0x42, 2, 0x40, 1, 0, 0, 0, 0, 16}, 16)}, calm)},
      {"play-pause-stop", in(0, {packet({0x47, 0, 0, 0, 2, 0, 0, 3, 0}, 0), packet({0x4B, 0, 0, 0, 0, 0, 0, 0, 0}, 0),
                                 packet({0x1B, 0, 0, 0, 2}, 0), packet({0x1E, 0, 0, 0, 1}, 0)}, calm)},
      {"media-changed", in(8, {packet({0x00}, 0), packet({0x00}, 0)}, std::string(6, '\0') + "\x01" + calm)},
      {"tray-open", in(0, {packet({0x00}, 0), packet({0x00}, 0)}, std::string(3, '\0') + "\x02" + calm)},
      {"raw-send-packet", in(1, {packet({0x12, 0, 0, 0, 96}, 96, 0, 3), packet({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, 2048)},
                             calm)},
      {"raw-sg-io", in(3, {packet({0x12, 0, 0, 0, 96}, 96), packet({0x2A, 0, 0, 0, 0, 0, 0, 0, 1}, 2048, 1)}, calm)},
      {"no-uniform-driver", in(4, {packet({0x25}, 8), packet({0x00}, 0)}, std::string(4, '\0') + "\xF2" + calm)},
      {"old-kernel-raw", in(0x31, {packet({0x12, 0, 0, 0, 36}, 36)}, calm)},
      {"open-fails", in(0, {packet({0x00}, 0)}, "\xF0" + calm)},
   };
}

}  // namespace cdromhostfuzz

#endif
