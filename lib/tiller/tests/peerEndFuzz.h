/*
 * What the fuzz bodies that play a Tiller handle's peer share: the library
 * started once with a host configuration of its own, the peer's end of a
 * socket pair written and read frame by frame, replies made by the reply
 * marshaller, and the check that the handle let its connection go.
 */
#ifndef QARSEN_TILLER_TESTS_PEERENDFUZZ_H
#define QARSEN_TILLER_TESTS_PEERENDFUZZ_H

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/ipcInt.h"
#include "ipc/ryxfer.h"
#include "tiller/tiller.h"
#include "../../../tests/peers/peerUtil.h"

namespace tillerpeerfuzz {

/* The interface majors of the table's rows, in the order a handle offers them. */
const int kRowMajor[7] = { 11, 10, 9, 8, 6, 4, 2 };

/* A record of an input: a kind byte and its payload. */
struct Record {
   uint8_t kind;
   std::string payload;
};

/*
 * The records of data from at on: each a kind byte, a 16-bit little-endian
 * length and that many payload bytes (the last one takes what is left).
 */
inline std::vector<Record>
Records(const uint8_t *data, size_t size, size_t at)
{
   std::vector<Record> out;
   while (at < size) {
      Record r;
      r.kind = data[at++];
      size_t len = 0;
      if (size - at >= 2) {
         len = (size_t)data[at] | (size_t)data[at + 1] << 8;
         at += 2;
      } else {
         at = size;
      }
      len = len < size - at ? len : size - at;
      r.payload.assign((const char *)data + at, len);
      at += len;
      out.push_back(r);
   }
   return out;
}

/* A record as an input carries it. */
inline std::string
Rec(int kind, const std::string &payload)
{
   return std::string(1, (char)kind) + (char)(payload.size() & 0xff) + (char)(payload.size() >> 8) +
          payload;
}

[[noreturn]] inline void
Fail(const char *body, const char *what)
{
   fprintf(stderr, "%s: %s\n", body, what);
   abort();
}

/* The library, started once per process. */
inline void
Init(const char *body)
{
   static bool started = false;
   if (started) {
      return;
   }
   started = true;
   static peers::TempDir dir;
   static std::string config = dir / "config";
   if (!dir.made || !peers::WriteFile(config, "")) {
      Fail(body, "no host configuration");
   }
   setenv("QARSEN_HOST_CONFIG", config.c_str(), 0);
   if (!Tiller_Init()) {
      Fail(body, "no library");
   }
}

inline void
Put32(std::string *s, int32_t v)
{
   s->append((const char *)&v, 4);
}

/* All n bytes read from fd (or sent to it); FALSE at its end or an error. */
inline bool
Whole(int fd, char *p, size_t n, bool send_)
{
   while (n > 0) {
      ssize_t r = send_ ? send(fd, p, n, MSG_NOSIGNAL) : read(fd, p, n);
      if (r < 0 && errno == EINTR) {
         continue;
      }
      if (r <= 0) {
         return false;
      }
      p += r;
      n -= (size_t)r;
   }
   return true;
}

/*
 * A frame of payload to fd, its header promising more bytes than follow
 * when more is not 0 (the peer then goes away within it).
 */
inline bool
WriteFrame(int fd, uint32_t sequence, uint16_t type, uint32_t timestamp, const std::string &payload,
           size_t more = 0)
{
   IPCMessageHdr h;
   memset(&h, 0, sizeof h);
   h.magic = IPC_MSG_MAGIC;
   h.length = (uint32_t)(payload.size() + more);
   h.sequence = sequence;
   h.type = type;
   h.timestamp = timestamp;
   std::string f = std::string((const char *)&h, sizeof h) + payload;
   return Whole(fd, &f[0], f.size(), true);
}

/* The next frame from fd into req and payload; FALSE at the end. */
inline bool
ReadFrame(int fd, IPCMessageHdr *req, std::string *payload)
{
   if (!Whole(fd, (char *)req, sizeof *req, false) || req->length > IPC_MAX_MSG_LENGTH) {
      return false;
   }
   payload->assign(req->length, '\0');
   return Whole(fd, &(*payload)[0], req->length, false);
}

/* The answer to IPC's initial exchange: minor, major. */
inline std::string
InitialAnswer()
{
   std::string p;
   Put32(&p, IPC_MINOR);
   Put32(&p, IPC_MAJOR);
   return p;
}

/* The answer to an interface offer: major, minor, info, accepted. */
inline std::string
OfferAnswer(int32_t major, bool accepted)
{
   std::string p;
   Put32(&p, major);
   Put32(&p, 0);
   Put32(&p, 0);
   Put32(&p, accepted ? 1 : 0);
   return p;
}

/*
 * After the handle went: the peer's end (done once it saw the close) and
 * the peer record of module (gone once its messages are handled, as the
 * caller's own loop handles them).
 */
inline void
LetGo(const char *body, const std::atomic<bool> &done, std::thread &peer, int fd, int module)
{
   auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   while ((!done || IPC_CountThreadsByModule(module) > 0) &&
          std::chrono::steady_clock::now() < limit) {
      RYXfer_DoOneEventTimeout(TRUE, FALSE);
      if (!done) {
         std::this_thread::yield();
      }
   }
   if (!done) {
      Fail(body, "the handle kept the connection after its end");
   }
   peer.join();
   close(fd);
   if (IPC_CountThreadsByModule(module) > 0) {
      Fail(body, "the peer's record stayed");
   }
}

/* A reply's payload as a peer writes it: the message's output part from slots. */
inline std::string
ReplyOf(int msgType, const std::vector<RYXferSlot> &slots)
{
   const char *fmt = RYXfer_GetState()->msgTable[msgType].outFmt;
   IPCMessage *msg = IPCAllocMessage(0);
   msg->hdr.length = 0;
   if (fmt != NULL) {
      msg = RYXferMarshallSlots(fmt, msg, slots.data());
   }
   std::string p((const char *)msg->payload, msg->hdr.length);
   IPCFreeAnyMessage(msg);
   return p;
}

inline RYXferSlot
I32(int32_t v)
{
   RYXferSlot s;
   memset(&s, 0, sizeof s);
   s.i32 = v;
   return s;
}

inline RYXferSlot
Ptr(const void *p)
{
   RYXferSlot s;
   memset(&s, 0, sizeof s);
   s.p = (void *)p;
   return s;
}

}  // namespace tillerpeerfuzz

#endif
