/*
 * One fuzz input through a served device's connection: the first byte
 * picks the device (even: the CD-ROM image, odd: the floppy image), the
 * rest is what the VM's side sends on a socket pair before it stops
 * writing.  The console's end must greet once, answer in messages within
 * the records' limits, say nothing after its close or error message, end
 * the connection exactly once with the state its last message implies,
 * and close its socket; when it ends the connection itself, all it sent
 * before must have gone out whole.  Shared by fuzz/remoteDeviceCnx.cc
 * (which calls RemoteDeviceCnxFuzzSetup once) and the seeded-mutation test
 * (whose fixture starts the same parts around each test).
 */
#ifndef QARSEN_REMOTEDEVICE_TESTS_CNXFUZZBODY_H
#define QARSEN_REMOTEDEVICE_TESTS_CNXFUZZBODY_H

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "aiomgr/aioMgr.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "remoteDevice/remoteDevice.h"
#include "remoteDevice/remoteDeviceRecord.h"
#include "user/log.h"

/* A broken promise of the console's end: said on stderr, then the fuzzer's abort. */
#define CNX_FUZZ_FAIL(...) \
   do { fprintf(stderr, "remoteDeviceCnx: " __VA_ARGS__); abort(); } while (0)

/* Block b of the CD-ROM image is filled with b; the floppy image is sparse. */
#define CNX_FUZZ_CD_BLOCKS 16
#define CNX_FUZZ_FLOPPY_BYTES 1474560

struct RemoteDeviceCnxFuzzEnd {
   int calls;
   int state;
   int code;
};

static void
RemoteDeviceCnxFuzzOnEnd(void *data, int state, int code)
{
   RemoteDeviceCnxFuzzEnd *e = (RemoteDeviceCnxFuzzEnd *)data;
   e->calls++;
   e->state = state;
   e->code = code;
}

/* The images, made once per process in a directory of its own, removed at exit. */
struct RemoteDeviceCnxFuzzImages {
   peers::TempDir dir;
   std::string cd = dir / "disc.iso", floppy = dir / "floppy.img";

   static const RemoteDeviceCnxFuzzImages &Get()
   {
      static RemoteDeviceCnxFuzzImages images;
      return images;
   }

   RemoteDeviceCnxFuzzImages()
   {
      std::vector<uint8_t> bytes((size_t)CNX_FUZZ_CD_BLOCKS * 2048);
      for (size_t i = 0; i < bytes.size(); i++) {
         bytes[i] = (uint8_t)(i / 2048);
      }
      int fd = open(cd.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size() ||
          close(fd) != 0) {
         CNX_FUZZ_FAIL("cannot write the CD-ROM image\n");
      }
      fd = open(floppy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ftruncate(fd, CNX_FUZZ_FLOPPY_BYTES) != 0 || close(fd) != 0) {
         CNX_FUZZ_FAIL("cannot make the floppy image\n");
      }
   }
};

static inline uint32_t
RemoteDeviceCnxFuzzLE32(const uint8_t *p)
{
   return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

/*
 * Checks the console's whole output: hello first, data answers within the
 * device's record sizes, nothing after close or error.  The last message's
 * type in *lastType, its value in *lastValue.  A connection the peer ended
 * or that broke (cut) may have dropped the tail of what it was sending.
 */
static inline void
RemoteDeviceCnxFuzzCheckOutput(const std::vector<uint8_t> &out, bool floppy, bool cut,
                               uint32_t *lastType, uint32_t *lastValue)
{
   size_t at = 0;
   bool first = true, final = false;
   *lastType = UINT32_MAX;
   while (at < out.size()) {
      if (final) {
         CNX_FUZZ_FAIL("a message after the close or error message\n");
      }
      if (out.size() - at < REMOTEDEVICE_HEADER_SIZE) {
         if (cut) {
            return;
         }
         CNX_FUZZ_FAIL("a cut header\n");
      }
      RemoteDeviceHeader h;
      RemoteDevice_ReadHeader(&out[at], &h);
      if (cut && out.size() - at - REMOTEDEVICE_HEADER_SIZE < h.length) {
         return;
      }
      if (h.magic != REMOTEDEVICE_MAGIC || h.version != REMOTEDEVICE_VERSION ||
          h.type > REMOTEDEVICE_MSG_DATA || out.size() - at - REMOTEDEVICE_HEADER_SIZE < h.length) {
         CNX_FUZZ_FAIL("a malformed message: magic %x version %u type %u length %u of %zu%s\n",
                       h.magic, h.version, h.type, h.length,
                       out.size() - at - REMOTEDEVICE_HEADER_SIZE, cut ? "" : " (not cut)");
      }
      if (first != (h.type == REMOTEDEVICE_MSG_HELLO)) {
         CNX_FUZZ_FAIL("hello not first, or twice\n");
      }
      if (h.type == REMOTEDEVICE_MSG_DATA) {
         size_t fixed = floppy ? REMOTEFLOPPY_FIXED_SIZE : REMOTECDROM_FIXED_SIZE;
         size_t most = floppy ? REMOTEFLOPPY_MAX_PAYLOAD : REMOTECDROM_MAX_PAYLOAD;
         if (h.length < fixed || h.length > most) {
            CNX_FUZZ_FAIL("an answer of %u bytes\n", h.length);
         }
         const uint8_t *rec = &out[at + REMOTEDEVICE_HEADER_SIZE];
         uint32_t dataLength = RemoteDeviceCnxFuzzLE32(rec + (floppy ? 108 : 300));
         if (floppy && h.length != REMOTEFLOPPY_FIXED_SIZE + dataLength) {
            CNX_FUZZ_FAIL("a floppy answer whose data length is not its size\n");
         }
      } else if (h.type != REMOTEDEVICE_MSG_HELLO) {
         if (h.length != 0) {
            CNX_FUZZ_FAIL("a close or error message with a payload\n");
         }
         final = true;
      }
      first = false;
      *lastType = h.type;
      *lastValue = h.value;
      at += REMOTEDEVICE_HEADER_SIZE + h.length;
   }
}

/* A message as the module's writers frame it. */
static inline void
RemoteDeviceCnxFuzzMessage(std::string *out, uint32_t type, uint32_t value,
                           const std::vector<uint8_t> &payload)
{
   RemoteDeviceHeader h = {REMOTEDEVICE_MAGIC, REMOTEDEVICE_VERSION, 0, type, value,
                           (uint32_t)payload.size()};
   uint8_t wire[REMOTEDEVICE_HEADER_SIZE];
   RemoteDevice_WriteHeader(&h, wire);
   out->append((const char *)wire, sizeof wire);
   out->append(payload.begin(), payload.end());
}

static inline std::vector<uint8_t>
RemoteDeviceCnxFuzzCdRequest(std::initializer_list<uint8_t> packet, uint32_t dataLength,
                             uint32_t version = REMOTEDEVICE_RECORD_VERSION)
{
   RemoteCDROMRecord rec = {};
   rec.version = version;
   rec.cookie = 0xC0FFEE01;
   std::copy(packet.begin(), packet.end(), rec.packet);
   rec.direction = CDROM_DIR_IN;
   rec.dataLength = dataLength;
   std::vector<uint8_t> wire(REMOTECDROM_FIXED_SIZE);
   RemoteCDROM_WriteRecord(&rec, wire.data());
   return wire;
}

/* A floppy request of op with the controller state of command code (0: no state). */
static inline std::vector<uint8_t>
RemoteDeviceCnxFuzzFloppyRequest(uint32_t op, uint8_t code, uint32_t mode, uint32_t length,
                                 uint8_t sector, size_t dataBytes)
{
   RemoteFloppyRecord rec = {};
   rec.version = REMOTEDEVICE_RECORD_VERSION;
   rec.cookie = 0xF10F0001;
   rec.operation = op;
   rec.cmdIndex = -1;
   if (code != 0) {
      rec.hasState = 1;
      rec.status = mode == FLOPPY_MODE_TO_BUFFER ? FLOPPY_STATUS_READ : 0;
      rec.cmdState[FLOPPY_STATE_MODE] = mode;
      rec.cmdState[FLOPPY_STATE_LENGTH] = length;
      const uint8_t cmd[] = {code, 0, 0, 0, sector, 2, 18, 27, 255};
      memcpy(rec.cmd, cmd, sizeof cmd);
      for (int i = 0; i < FLOPPY_NUM_COMMANDS; i++) {
         if (floppyCommandTable[i].code == code) {
            rec.cmdIndex = i;
         }
      }
   }
   std::vector<uint8_t> wire(REMOTEFLOPPY_FIXED_SIZE);
   RemoteFloppy_WriteRecord(&rec, wire.data());
   wire.resize(wire.size() + dataBytes, 0xA5);
   return wire;
}

/* Seeds: what the VM's side sends, framed and recorded by the module's own writers. */
static inline std::vector<std::pair<std::string, std::string>>
RemoteDeviceCnxFuzzSeeds(void)
{
   std::vector<std::pair<std::string, std::string>> seeds;
   std::string s(1, '\0');
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_DATA, 0,
                              RemoteDeviceCnxFuzzCdRequest({0x12, 0, 0, 0, 36, 0}, 96));
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_DATA, 0,
                              RemoteDeviceCnxFuzzCdRequest({0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0},
                                                           4096));
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_DATA, 0,
                              RemoteDeviceCnxFuzzCdRequest({0x25}, 8));
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_CLOSE, 0, {});
   seeds.push_back({"cd-inquiry-read-close", s});
   /* The peer's close right behind a large answer: what is not out yet may go. */
   s.assign(1, '\0');
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_DATA, 0,
                              RemoteDeviceCnxFuzzCdRequest({0x28, 0, 0, 0, 0, 1, 0, 0, 8, 0},
                                                           459000));
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_CLOSE, 0, {});
   seeds.push_back({"cd-large-answer-close", s});
   s.assign(1, '\0');
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_DATA, 0,
                              RemoteDeviceCnxFuzzCdRequest({0x1E, 0, 0, 0, 1, 0}, 0));
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_DATA, 0,
                              RemoteDeviceCnxFuzzCdRequest({0x00}, 0, 2));
   seeds.push_back({"cd-lock-newer", s});
   s.assign(1, '\0');
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_ERROR, 9, {});
   seeds.push_back({"cd-peer-error", s});
   s.assign(1, '\1');
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_DATA, 0,
                              RemoteDeviceCnxFuzzFloppyRequest(REMOTEFLOPPY_OP_WRITE, 0xC5,
                                                               FLOPPY_MODE_FROM_BUFFER, 512, 2,
                                                               512));
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_DATA, 0,
                              RemoteDeviceCnxFuzzFloppyRequest(REMOTEFLOPPY_OP_READ, 0xC6,
                                                               FLOPPY_MODE_TO_BUFFER, 1024, 1,
                                                               0));
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_DATA, 0,
                              RemoteDeviceCnxFuzzFloppyRequest(REMOTEFLOPPY_OP_DISK_CHANGE, 0, 0,
                                                               0, 0, 0));
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_CLOSE, 0, {});
   seeds.push_back({"floppy-write-read-change", s});
   s.assign(1, '\1');
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_DATA, 0,
                              RemoteDeviceCnxFuzzFloppyRequest(REMOTEFLOPPY_OP_DRIVE_STATUS, 0x04,
                                                               FLOPPY_MODE_NONE, 0, 0, 0));
   RemoteDeviceCnxFuzzMessage(&s, REMOTEDEVICE_MSG_DATA, 0,
                              RemoteDeviceCnxFuzzFloppyRequest(REMOTEFLOPPY_OP_FORMAT, 0x4D,
                                                               FLOPPY_MODE_FROM_BUFFER, 72, 0,
                                                               72));
   seeds.push_back({"floppy-status-format", s});
   return seeds;
}

/* What a served device needs of the process: its state, the poll loop, the I/O managers. */
static inline void
RemoteDeviceCnxFuzzSetup(void)
{
   if (CommonState_Get() == NULL) {
      CommonState_Init();
   }
   Log_SetQuietWarnings(TRUE);
   if (!AIOMgr_Init()) {
      CNX_FUZZ_FAIL("no I/O managers\n");
   }
   Poll_InitGtk(NULL);
}

static inline void
RemoteDeviceCnxFuzzOne(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return;
   }
   const RemoteDeviceCnxFuzzImages &images = RemoteDeviceCnxFuzzImages::Get();
   bool floppy = (data[0] & 1) != 0;
   const uint8_t *in = data + 1;
   size_t inSize = size - 1;

   RemoteDeviceDesc desc = {
      floppy ? (uint32_t)REMOTEDEVICE_FLOPPY : (uint32_t)REMOTEDEVICE_CDROM_IMAGE,
      floppy ? images.floppy.c_str() : images.cd.c_str(), floppy ? "file" : NULL, 0};
   RemoteDevice *dev = RemoteDevice_Open(&desc);
   if (dev == NULL) {
      CNX_FUZZ_FAIL("cannot open the image\n");
   }
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      CNX_FUZZ_FAIL("no socket pair\n");
   }
   fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
   RemoteDeviceConnectParams p = {};
   p.method = REMOTEDEVICE_CONNECT_FD;
   p.deviceName = "ide1:0";
   p.fd.fd = sv[0];
   RemoteDeviceCnxFuzzEnd end = {0, -1, -1};
   RemoteDevice_Connect(&p, dev, RemoteDeviceCnxFuzzOnEnd, &end);

   std::vector<uint8_t> out;
   size_t put = 0;
   bool eof = false, shut = false;
   int64_t deadline = peers::NowMs() + 5000;
   while (!(eof && end.calls > 0)) {
      if (peers::NowMs() > deadline) {
         CNX_FUZZ_FAIL("the connection outlived its bytes\n");
      }
      bool busy = g_main_context_iteration(NULL, FALSE);
      if (put < inSize) {
         ssize_t n = send(sv[1], in + put, inSize - put, MSG_NOSIGNAL);
         if (n > 0) {
            put += (size_t)n;
            busy = true;
         } else if (n < 0 && errno != EAGAIN) {
            put = inSize;   /* the console closed its end */
         }
      } else if (!shut) {
         shutdown(sv[1], SHUT_WR);
         shut = true;
      }
      uint8_t buf[65536];
      ssize_t r = recv(sv[1], buf, sizeof buf, 0);
      if (r > 0) {
         out.insert(out.end(), buf, buf + r);
         busy = true;
      } else if (r == 0 || (r < 0 && errno != EAGAIN)) {
         eof = true;
      }
      if (!busy) {
         usleep(50);
      }
   }
   /* Late completions of the device have their turn; none may end the connection again. */
   for (int i = 0; i < 50 && g_main_context_iteration(NULL, FALSE); i++) {
   }
   if (end.calls != 1) {
      CNX_FUZZ_FAIL("the owner heard of the end %d times\n", end.calls);
   }
   uint32_t lastType, lastValue = 0;
   /* Only an end the console chose (its close or error) waits for what it queued. */
   bool cut = end.state != REMOTEDEVICE_END_CLOSED && end.state != REMOTEDEVICE_END_SENT_ERROR;
   RemoteDeviceCnxFuzzCheckOutput(out, floppy, cut, &lastType, &lastValue);
   if (lastType == REMOTEDEVICE_MSG_CLOSE && end.state != REMOTEDEVICE_END_CLOSED) {
      CNX_FUZZ_FAIL("close sent, end state %d\n", end.state);
   }
   if (lastType == REMOTEDEVICE_MSG_ERROR &&
       (end.state != REMOTEDEVICE_END_SENT_ERROR || (uint32_t)end.code != lastValue)) {
      CNX_FUZZ_FAIL("error %u sent, end state %d code %d\n", lastValue, end.state, end.code);
   }
   if (end.state == REMOTEDEVICE_END_CLOSED || end.state == REMOTEDEVICE_END_SENT_ERROR) {
      if (lastType != (end.state == REMOTEDEVICE_END_CLOSED ? REMOTEDEVICE_MSG_CLOSE
                                                            : REMOTEDEVICE_MSG_ERROR)) {
         CNX_FUZZ_FAIL("end state %d without its message\n", end.state);
      }
   }
   close(sv[1]);
}

#endif
