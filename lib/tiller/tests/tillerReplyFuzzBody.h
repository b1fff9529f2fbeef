/*
 * One fuzz input as what the server daemon answers a server handle: the
 * handle is started on one end of a socket pair (TillerServerStart, as a
 * connect does with the socket the authentication daemon hands over) and a
 * thread of the body's plays the daemon on the other end, answering each
 * frame it reads with a reply frame of the request's sequence and type.
 *
 *   byte 0   bits 0-3: the request (enumeration, registration, commands,
 *            values, queries, product information); bits 4-6: the table row
 *            whose interface the daemon accepts (0: 11.4 ... 6: 2.0, 7: none);
 *            bit 7: a refusing daemon is newer (else older)
 *   then     the replies to the handle's requests, each a flags byte, a
 *            16-bit little-endian length and that many payload bytes (the
 *            last one takes what is left).  Flags bit 0: the reply carries
 *            another type; bit 1: first a reply of another sequence; bit 2:
 *            the daemon goes away instead; bit 3: it goes away within the
 *            reply, its header promising more.  With no reply left it goes
 *            away.
 *
 * The IPC handshake's own answers are the daemon's.  Whatever the replies:
 * a failed call leaves an error code and a successful one none, lists end
 * in their NULL, a query hands out a value per VM and key, and nothing
 * leaks or waits for an answer that never comes, and a lost connection
 * is reported to the handle's callback once at most.  Shared by the fuzz
 * target and the unit test (web flavour).
 */
#ifndef QARSEN_TILLER_TESTS_TILLERREPLYFUZZBODY_H
#define QARSEN_TILLER_TESTS_TILLERREPLYFUZZBODY_H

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
#include <utility>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/ipcInt.h"
#include "ipc/ryxfer.h"
#include "tiller/tiller.h"
#include "tiller/tillerInt.h"
#include "tiller/tests/peerEndFuzz.h"

#define TILLERREPLY_FUZZ_FAIL(...) \
   do { fprintf(stderr, "tillerReply: " __VA_ARGS__); abort(); } while (0)

namespace tillerreplyfuzz {

using namespace tillerpeerfuzz;

const int kDaemonModule = 34;
const int kRequests = 16;

/* The daemon's end: the handshake's answers, then the input's replies. */
struct Daemon {
   int fd = -1;
   int acceptRow = 0;       /* 7: none */
   bool newer = false;
   std::vector<Record> replies;   /* kind: the reply's flags */
   size_t next = 0;
   std::atomic<bool> done{ false };

   bool Write(const IPCMessageHdr &req, uint32_t sequence, uint16_t type,
              const std::string &payload, size_t more = 0)
   {
      return WriteFrame(fd, sequence, (uint16_t)(type | IPC_MSG_REPLY), req.timestamp, payload, more);
   }

   /* FALSE when the daemon goes away. */
   bool Answer(const IPCMessageHdr &req, int *row)
   {
      switch (req.type) {
      case 1:
         return Write(req, req.sequence, req.type, InitialAnswer());
      case 2: {
         bool accept = *row == acceptRow;
         int32_t major = accept ? kRowMajor[*row] : newer ? 12 : 1;
         (*row)++;
         return Write(req, req.sequence, req.type, OfferAnswer(major, accept));
      }
      case 3:   /* farewell: no reply */
         return true;
      default:
         break;
      }
      for (;;) {
         if (next >= replies.size()) {
            return false;
         }
         const Record &r = replies[next++];
         if ((r.kind & 4) != 0) {
            return false;
         }
         uint16_t type = (r.kind & 1) != 0 ? (uint16_t)((req.type ^ 1) & IPC_MSG_TYPE_MASK) : req.type;
         if ((r.kind & 2) != 0) {
            if (!Write(req, req.sequence + 1, type, r.payload)) {
               return false;
            }
            continue;   /* the call still waits for its own */
         }
         if ((r.kind & 8) != 0) {
            /* A frame cut short: its header promises more than comes before the end. */
            Write(req, req.sequence, type, r.payload, 16);
            return false;
         }
         return Write(req, req.sequence, type, r.payload);
      }
   }

   void Run()
   {
      int row = 0;
      IPCMessageHdr req;
      std::string payload;
      while (ReadFrame(fd, &req, &payload) && Answer(req, &row)) {
      }
      shutdown(fd, SHUT_RDWR);
      done = true;
   }
};

/* A call's outcome against the handle's error: failures leave a code, successes none. */
inline void
Verdict(TillerServer *s, bool ok, const char *what)
{
   char *text = NULL;
   int code = Tiller_ServerGetLastError(s, &text);
   Tiller_Free(text);
   if (ok != (code == TILLER_E_SUCCESS)) {
      TILLERREPLY_FUZZ_FAIL("%s %s with code %d\n", what, ok ? "succeeded" : "failed", code);
   }
}

inline void
TakeList(char **list, int n)
{
   for (int i = 0; i < n; i++) {
      if (list[i] != NULL) {
         Tiller_Free(list[i]);
      }
   }
   Tiller_Free(list);
}

inline void
Request(TillerServer *s, int which, int version)
{
   const char *vms[] = { "/vms/a.ryx", "/vms/b.ryx", "/vms/c.ryx" };
   const char *keys[] = { "Resource.cpu", "Resource.mem" };
   if (which >= 10 && which <= 12 && version < 6) {
      which = 0;   /* older daemons' queries go to each VM through the authentication daemon */
   }
   switch (which) {
   case 0: {
      char **paths = Tiller_ServerEnumerate(s);
      Verdict(s, paths != NULL, "Enumerate");
      int n = 0;
      while (paths != NULL && paths[n] != NULL) {
         n++;
      }
      if (paths != NULL) {
         TakeList(paths, n);
      }
      break;
   }
   case 1: {
      Bool registered = 7;
      Bool ok = Tiller_ServerIsRegistered(s, vms[0], &registered);
      Verdict(s, ok, "IsRegistered");
      if (ok && registered != TRUE && registered != FALSE) {
         TILLERREPLY_FUZZ_FAIL("IsRegistered gave %d\n", (int)registered);
      }
      break;
   }
   case 2:
      free(Tiller_ServerExec(s, "<exec/>"));
      break;
   case 3:
      Verdict(s, Tiller_ServerShutdown(s), "Shutdown");
      break;
   case 4:
      Verdict(s, Tiller_ServerRegister(s, vms[0]), "Register");
      break;
   case 5:
      Verdict(s, Tiller_ServerUnregister(s, vms[0]), "Unregister");
      break;
   case 6:
   case 7: {
      char *v = which == 6 ? Tiller_ServerGetAsString(s, keys[0]) : Tiller_ServerGetResource(s, "cpu");
      Verdict(s, v != NULL, "Get");
      Tiller_Free(v);
      break;
   }
   case 8:
      Verdict(s, Tiller_ServerSetAsString(s, keys[1], "512"), "Set");
      break;
   case 9:
      Verdict(s, Tiller_ServerSetResource(s, "mem", "512"), "SetResource");
      break;
   case 10: {
      char **values = NULL;
      int count = -1;
      Bool ok = Tiller_ServerVMQuery(s, vms, 2, keys, 2, &values, &count);
      Verdict(s, ok, "VMQuery");
      if (ok && (values == NULL || count != 4)) {
         TILLERREPLY_FUZZ_FAIL("VMQuery handed out %d values\n", count);
      }
      if (ok) {
         TakeList(values, count);
      }
      break;
   }
   case 11: {
      char *v = (char *)&v;
      Bool ok = Tiller_ServerSingleVMQuery(s, vms[1], keys[0], &v);
      Verdict(s, ok, "SingleVMQuery");
      if (ok) {
         Tiller_Free(v);
      }
      break;
   }
   case 12: {
      char **values = NULL;
      Bool ok = Tiller_ServerMultipleVMQuery(s, vms, 3, keys[1], &values);
      Verdict(s, ok, "MultipleVMQuery");
      if (ok) {
         TakeList(values, 3);
      }
      break;
   }
   default:
      for (int type = 2 * (which - 13) + 1; type <= 2 * (which - 13) + 2 && type <= 6; type++) {
         int value = -1;
         Verdict(s, Tiller_ServerGetProductInfo(s, type, &value), "GetProductInfo");
      }
      break;
   }
}

/* The handle's disconnect callbacks of this input. */
inline int &
Losses()
{
   static int losses;
   return losses;
}

inline void
Lost(IPCThread *, TillerServer *, Bool)
{
   Losses()++;
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return;
   }
   Init("tillerReply");
   Daemon daemon;
   daemon.acceptRow = (data[0] >> 4) & 7;
   daemon.newer = (data[0] & 0x80) != 0;
   daemon.replies = Records(data, size, 1);
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      TILLERREPLY_FUZZ_FAIL("no socket pair\n");
   }
   daemon.fd = sv[1];
   std::thread peer([&daemon] { daemon.Run(); });

   TillerServer *s = Tiller_ServerNewEx();
   Tiller_ServerSetTimeout(s, 5000);
   Tiller_ServerAddDisconnectCallback(s, Lost);
   Losses() = 0;
   bool connected = TillerServerStart(s, sv[0]);
   Verdict(s, connected, "the connect");
   if (connected != (daemon.acceptRow < 7)) {
      TILLERREPLY_FUZZ_FAIL("the connect %s at row %d\n", connected ? "succeeded" : "failed",
                            daemon.acceptRow);
   }
   if (connected) {
      Request(s, data[0] & 0xf, kRowMajor[daemon.acceptRow]);
   }
   Tiller_ServerDestroy(s);

   LetGo("tillerReply", daemon.done, peer, sv[1], kDaemonModule);
   if (Losses() > 1) {
      TILLERREPLY_FUZZ_FAIL("the connection was lost %d times\n", Losses());
   }
}

/* Byte 0 and the replies as the input carries them. */
inline std::string
Input(int request, int row, const std::vector<std::string> &payloads, bool newer = false)
{
   std::string in(1, (char)(request | row << 4 | (newer ? 0x80 : 0)));
   for (const std::string &p : payloads) {
      in += '\0';
      in += (char)(p.size() & 0xff);
      in += (char)(p.size() >> 8);
      in += p;
   }
   return in;
}

/*
 * Each request's answers at the versions that decide them (the name ends
 * in the version where it is not 11), written by the reply marshaller.
 */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   Init("tillerReply");
   const char *paths[] = { "/vms/a.ryx", "/vms/b.ryx", NULL };
   const char *values[] = { "2", NULL, "512", "1024" };
   const std::string enumerate = ReplyOf(112, { Ptr(paths), I32(3) });
   const std::string done = ReplyOf(114, { I32(0) });
   return {
      { "enumerate", Input(0, 0, { enumerate }) },
      { "enumerate-unterminated", Input(0, 0, { ReplyOf(112, { Ptr(paths), I32(2) }) }) },
      { "is-registered", Input(1, 0, { ReplyOf(118, { I32(TRUE), I32(TRUE) }) }) },
      { "is-registered-v4", Input(1, 5, { enumerate }) },   /* by enumeration */
      { "exec", Input(2, 0, { ReplyOf(113, { Ptr("<result/>") }) }) },
      { "shutdown", Input(3, 0, { ReplyOf(116, { I32(TRUE) }) }) },
      { "register-refused", Input(4, 0, { ReplyOf(114, { I32(TILLER_E_NOSUCHVM) }) }) },
      { "register-v8", Input(4, 3, { ReplyOf(114, { I32(1) }) }) },
      { "unregister", Input(5, 0, { done }) },
      { "get", Input(6, 0, { ReplyOf(110, { Ptr("2") }) }) },
      { "get-resource-unset", Input(7, 0, { ReplyOf(110, { Ptr(NULL) }) }) },
      { "set-refused", Input(8, 0, { ReplyOf(111, { Ptr("read-only"), I32(TILLER_E_NOACCESS) }) }) },
      { "set-resource", Input(9, 0, { ReplyOf(111, { Ptr(NULL), I32(0) }) }) },
      { "vm-query", Input(10, 0, { ReplyOf(117, { Ptr(values), I32(4), I32(TRUE) }) }) },
      { "vm-query-short-v6", Input(10, 4, { ReplyOf(117, { Ptr(values), I32(3), I32(TRUE) }) }) },
      { "single-vm-query-v10", Input(11, 1, { ReplyOf(117, { Ptr(values), I32(1), I32(TRUE) }) }) },
      { "multiple-vm-query-refused-v9", Input(12, 2, { ReplyOf(117, { Ptr(values), I32(3), I32(FALSE) }) }) },
      { "product-info", Input(13, 0, { ReplyOf(119, { Ptr("Qarsen HBZ Server"), Ptr("2.5.1 beta"), Ptr("build-4711"), I32(1) }),
                     ReplyOf(119, { Ptr("Qarsen KTV Server"), Ptr("1.0"), Ptr("build-"), I32(2) }) }) },
      { "product-info-texts-v10", Input(14, 1, { ReplyOf(119, { Ptr(NULL), Ptr("3.1.4 "), Ptr(NULL), I32(3) }),
                     ReplyOf(119, { Ptr("x"), Ptr("10.20.30 r"), Ptr("b"), I32(0) }) }) },
      { "product-info-fixed-v8", Input(15, 3, {}) },
      { "no-interface-newer", Input(0, 7, {}, true) },
      { "no-interface-older", Input(0, 7, {}, false) },
   };
}

}  // namespace tillerreplyfuzz

#endif
