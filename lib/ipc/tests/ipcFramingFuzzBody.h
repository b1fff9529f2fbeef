/*
 * One fuzz input through the socket transport's framing reader: the bytes
 * after the first are what a peer writes to its stream socket, sent in
 * pieces whose sizes come from byte 0 (a piece, then reads until the
 * reader asks to wait), then the peer's end is closed.  The messages read
 * must be the input's frames, each header and payload byte for byte, in
 * order; a header with a wrong magic number or a length past the limit
 * must end the stream with an error and nothing after it; otherwise the
 * end is the peer's close.  Shared by fuzz/ipcFraming.cc and the
 * seeded-mutation test.
 */
#ifndef QARSEN_IPC_TESTS_IPCFRAMINGFUZZBODY_H
#define QARSEN_IPC_TESTS_IPCFRAMINGFUZZBODY_H

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/ipcInt.h"
#include "ipcTestSupport.h"

#define IPCFRAMING_FUZZ_FAIL(...) \
   do { fprintf(stderr, "ipcFraming: " __VA_ARGS__); abort(); } while (0)

namespace ipcframingfuzz {

struct Expect {
   std::vector<std::string> frames;   /* header and payload of each whole message */
   bool error = false;                 /* a bad header ends the stream */
};

/* The frames of the stream s as the wire format defines them. */
inline Expect
Frames(const std::string &s)
{
   Expect e;
   size_t at = 0;
   while (s.size() - at >= IPC_HDR_SIZE) {
      IPCMessageHdr h;
      memcpy(&h, s.data() + at, sizeof h);
      if (h.length > IPC_MAX_MSG_LENGTH || h.magic != IPC_MSG_MAGIC) {
         e.error = true;
         break;
      }
      if (s.size() - at - IPC_HDR_SIZE < h.length) {
         break;
      }
      e.frames.push_back(s.substr(at, IPC_HDR_SIZE + h.length));
      at += IPC_HDR_SIZE + h.length;
   }
   return e;
}

/* IPC for this process, unless a test started it. */
inline void
Init()
{
   if (!IPC_Initialized()) {
      ipctest::StartIPC("UI", 6, 0x20000);
   }
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return;
   }
   Init();
   const std::string stream((const char *)data + 1, size - 1);
   const Expect expect = Frames(stream);
   // Piece sizes: 1 to 8 bytes, or whole 4 KiB pieces, by byte 0.
   const size_t piece = (data[0] & 0x80) != 0 ? 4096 : 1 + (data[0] & 7);

   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      IPCFRAMING_FUZZ_FAIL("no socket pair\n");
   }
   fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
   IPCConnection *c = IPC_CreateConnection(SOCKETS, sv[0], FALSE);
   IPCThreadParams p;
   IPC_InitParams(&p, "RAW", 1, 0x10000, FALSE);
   IPCThread *t = IPC_DeclareThread(&p, c);
   if (t == NULL) {
      IPCFRAMING_FUZZ_FAIL("no thread\n");
   }

   size_t sent = 0, got = 0;
   int result = 1;
   bool closed = false;
   // Each turn either sends or reads to a wait, so the stream ends within this.
   for (size_t turns = 0; result > 0 || result == IPC_MSG_RESCHEDULE; turns++) {
      if (turns > 4 * stream.size() + 64) {
         IPCFRAMING_FUZZ_FAIL("the reader never ended the stream\n");
      }
      if (result == IPC_MSG_RESCHEDULE || result == 1) {
         if (sent < stream.size()) {
            size_t n = std::min(piece, stream.size() - sent);
            if (write(sv[1], stream.data() + sent, n) != (ssize_t)n) {
               IPCFRAMING_FUZZ_FAIL("short write to the socket pair\n");
            }
            sent += n;
         } else if (!closed) {
            close(sv[1]);
            closed = true;
         }
      }
      result = IPC_MSG_RESCHEDULE;
      IPCMessage *msg = c->transport->read(t, &result);
      if (msg == NULL) {
         if (result > 0) {
            IPCFRAMING_FUZZ_FAIL("no message but a result of %d\n", result);
         }
         continue;
      }
      result = 2;
      if (got >= expect.frames.size()) {
         IPCFRAMING_FUZZ_FAIL("a message past the stream's %zu frames\n", expect.frames.size());
      }
      const std::string &f = expect.frames[got++];
      if (msg->rwp != f.size() || memcmp(&msg->hdr, f.data(), IPC_HDR_SIZE) != 0 ||
          memcmp(msg->payload, f.data() + IPC_HDR_SIZE, f.size() - IPC_HDR_SIZE) != 0) {
         IPCFRAMING_FUZZ_FAIL("message %zu differs from its frame\n", got);
      }
      IPCFreeMessage(msg);
   }
   if (got != expect.frames.size()) {
      IPCFRAMING_FUZZ_FAIL("%zu of %zu messages read\n", got, expect.frames.size());
   }
   if (result != (expect.error ? IPC_MSG_ERROR : IPC_MSG_EOF)) {
      IPCFRAMING_FUZZ_FAIL("the stream ended with %d, expected %s\n", result,
                           expect.error ? "an error" : "the peer's close");
   }
   IPC_DestroyThread(t);   // and the connection with its end of the pair
   if (!closed) {
      close(sv[1]);
   }
}

/* A header and payload as the wire has them. */
inline std::string
Frame(uint32_t length, uint16_t type, const std::string &payload, uint32_t magic = IPC_MSG_MAGIC)
{
   IPCMessageHdr h;
   memset(&h, 0, sizeof h);
   h.magic = magic;
   h.length = length;
   h.sequence = 7;
   h.type = type;
   h.priority = 1;
   return std::string((const char *)&h, sizeof h) + payload;
}

inline std::vector<std::string>
Seeds()
{
   std::string big(20000, 'x');
   return {
      std::string(1, '\3') + Frame(4, 2, "abcd") + Frame(0, 3, ""),
      std::string(1, '\x80') + Frame((uint32_t)big.size(), 5, big) + Frame(1, 1, "z"),
      std::string(1, '\0') + Frame(8, 2, "12345678") + Frame(3, 2, "ab"),   // the last is cut short
      std::string(1, '\5') + Frame(2, 2, "ok") + Frame(0, 0, "", 0x12345678),
      std::string(1, '\x81') + Frame(IPC_MAX_MSG_LENGTH + 1, 2, ""),
   };
}

}  // namespace ipcframingfuzz

#endif
