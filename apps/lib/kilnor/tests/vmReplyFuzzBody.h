/*
 * One fuzz input through a VM's reply handling with the library's own
 * hooks: a VM record, powered on, gets its control socket on one end of a
 * socket pair (KilnorVM_AttachControlSocket) and sends the requests the
 * first two bytes pick, each with a job of its own; the rest of the input
 * then arrives from the other end as replies, which then stops writing.
 *
 *    byte 0  one bit per guest request: 4, 8, 9, 19, 40, 41, 34, 25
 *    byte 1  a power operation sent before them: 0 none, 1 hard power-off,
 *            2 soft power-off, 3 hard suspend, 4 reset; bit 3 keeps state
 *
 * A reply header whose cookie field is below 16 is given the cookie of the
 * request of that number (in sending order, modulo their count), so
 * replies find their operations; other cookies stay as they are.  Every
 * job must finish exactly once, and a job that finished with 0 must hold
 * the results its request promises (the guest body readers refuse a short
 * or unterminated body with KILNOR_INVALID_MESSAGE_BODY).  Shared by
 * fuzz/kilnorVMReply.cc and the seeded-mutation test (which runs it with
 * the library started; the fuzz target has no library and polls itself).
 */
#ifndef QARSEN_KILNOR_TESTS_VMREPLYFUZZBODY_H
#define QARSEN_KILNOR_TESTS_VMREPLYFUZZBODY_H

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "kilnorFuzzStart.h"
#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorGuest.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorReply.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMPower.h"
#include "kilnorMsg/kilnorMsg.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "user/log.h"

#define VMREPLY_FUZZ_FAIL(...) \
   do { fprintf(stderr, "kilnorVMReply: " __VA_ARGS__); abort(); } while (0)

/* A guest request of byte 0 and the results a success must carry. */
struct KilnorVMReplyFuzzRequest {
   int op;
   std::function<KilnorError(KilnorHandle vm, KilnorHandle job)> send;
   std::vector<int> results;
};

static inline const std::vector<KilnorVMReplyFuzzRequest> &
KilnorVMReplyFuzzRequests(void)
{
   static const std::vector<KilnorVMReplyFuzzRequest> requests = {
      {4, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op4(v, "ab", "xyz", 7, j); },
       {KILNOR_PROPERTY_JOB_GUEST_FIRST_WORD, KILNOR_PROPERTY_JOB_GUEST_SECOND_WORD}},
      {8, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op8(v, "hello", j); },
       {KILNOR_PROPERTY_JOB_GUEST_WORD}},
      {9, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op9(v, "hi", j); },
       {KILNOR_PROPERTY_JOB_GUEST_TEXT}},
      {19, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op19(v, "qq", j); },
       {KILNOR_PROPERTY_JOB_GUEST_FLAG}},
      {40, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op40(v, j); },
       {KILNOR_PROPERTY_GUEST_RESULT_WORD40}},
      {41, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op41(v, 6, j); },
       {KILNOR_PROPERTY_GUEST_RESULT_WORD41, KILNOR_PROPERTY_GUEST_RESULT_FIRST_STRING,
        KILNOR_PROPERTY_GUEST_RESULT_SECOND_STRING}},
      {34,
       [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op34(v, 1, "f", "gg", 2, 3, j); },
       {}},
      {25, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op25(v, 0x5, j); }, {}},
   };
   return requests;
}

/* Runs the poll loop when nothing else does, else waits for the library's workers. */
static inline void
KilnorVMReplyFuzzTurn(void)
{
   if (!KilnorAsyncOps_RunsInline() || !g_main_context_iteration(NULL, FALSE)) {
      usleep(100);
   }
}

/* Whole requests read from fd so far, appended to *cookies; bytes kept in *pending. */
static inline void
KilnorVMReplyFuzzReadRequests(int fd, std::string *pending, std::vector<uint32_t> *cookies)
{
   char buf[65536];
   ssize_t n;
   while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      pending->append(buf, (size_t)n);
   }
   while (pending->size() >= KILNOR_MSG_REQUEST_HEADER_SIZE) {
      const uint8_t *h = (const uint8_t *)pending->data();
      if (KilnorMsg_CheckRequest(h, KILNOR_MSG_REQUEST_HEADER_SIZE) != KILNOR_OK) {
         VMREPLY_FUZZ_FAIL("the VM side got a malformed request\n");
      }
      size_t whole =
         KILNOR_MSG_REQUEST_HEADER_SIZE + KilnorMsg_Get32(h, KILNOR_MSG_OFF_BODY_LENGTH);
      if (pending->size() < whole) {
         break;
      }
      cookies->push_back(KilnorMsg_Get32(h, KILNOR_MSG_REQ_OFF_COOKIE));
      pending->erase(0, whole);
   }
}

/* The replies with their cookie numbers replaced, walked the way the reader does. */
static inline std::string
KilnorVMReplyFuzzPatch(const uint8_t *data, size_t size, const std::vector<uint32_t> &cookies)
{
   std::string out((const char *)data, size);
   for (size_t at = 0; at + KILNOR_MSG_REPLY_HEADER_SIZE <= out.size();) {
      uint8_t *h = (uint8_t *)&out[at];
      at += KILNOR_MSG_REPLY_HEADER_SIZE;
      if (KilnorMsg_CheckReply(h, KILNOR_MSG_REPLY_HEADER_SIZE) != KILNOR_OK) {
         continue;
      }
      uint32_t c = KilnorMsg_Get32(h, KILNOR_MSG_REP_OFF_COOKIE);
      if (c < 16 && !cookies.empty()) {
         KilnorMsg_Put32(h, KILNOR_MSG_REP_OFF_COOKIE, cookies[c % cookies.size()]);
      }
      uint32_t body = KilnorMsg_Get32(h, KILNOR_MSG_OFF_BODY_LENGTH);
      if (body > KILNOR_REPLY_MAX_BODY || body > out.size() - at) {
         break;
      }
      at += body;
   }
   return out;
}

/*
 * The input's run; the error each job finished with, in the order the
 * requests were made (the power operation first).
 */
static inline std::vector<KilnorError>
KilnorVMReplyFuzzRun(const uint8_t *data, size_t size)
{
   std::vector<KilnorError> errors;
   if (size < 2) {
      return errors;
   }
   KilnorFuzzStartWithoutLibrary(true);
   if (size > 16384 + 2) {
      size = 16384 + 2;   /* within one socket buffer: the write never blocks */
   }
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      VMREPLY_FUZZ_FAIL("no socket pair\n");
   }
   KilnorHandle vm = 0;
   KilnorVM *vmObj = NULL;
   KilnorHandleRecord *rec = KilnorVM_New(NULL, NULL, &vm, &vmObj);
   if (rec == NULL) {
      VMREPLY_FUZZ_FAIL("no VM record\n");
   }
   KILNOR_LOCK(rec);
   vmObj->state = KILNOR_VMSTATE_POWERED_ON;
   KilnorError attached = KilnorVM_AttachControlSocket(rec, vmObj, sv[0]);
   KILNOR_UNLOCK(rec);
   if (attached != KILNOR_OK) {
      VMREPLY_FUZZ_FAIL("cannot attach the control socket: %d\n", attached);
   }

   struct Sent {
      KilnorHandle job;
      std::vector<int> results;
      const char *what;
   };
   std::vector<Sent> sent;
   auto start = [&](const char *what, std::vector<int> results,
                    const std::function<KilnorError(KilnorHandle)> &call) {
      KilnorHandle job = 0;
      if (KilnorJob_Create(&job) != KILNOR_OK) {
         VMREPLY_FUZZ_FAIL("no job\n");
      }
      call(job);
      sent.push_back({job, results, what});
   };
   uint32_t power = data[1] & 7;
   uint32_t keep = (data[1] & 8) != 0 ? KILNOR_POWEROP_KEEP_STATE : 0;
   switch (power) {
   case 1:
   case 2:
      start("power-off", {}, [&](KilnorHandle j) {
         uint32_t how = power == 1 ? KILNOR_POWEROP_HARD : KILNOR_POWEROP_SOFT;
         return Kilnor_PowerOffVM(vm, how | keep, j);
      });
      break;
   case 3:
      start("suspend", {}, [&](KilnorHandle j) {
         return Kilnor_SuspendVM(vm, KILNOR_POWEROP_HARD | keep, j);
      });
      break;
   case 4:
      start("reset", {}, [&](KilnorHandle j) { return Kilnor_ResetVM(vm, keep, j); });
      break;
   default:
      break;
   }
   /* The requests that went out, in order; a request refused at once sends nothing. */
   std::string pending;
   std::vector<uint32_t> cookies;
   auto awaitRequests = [&]() {
      for (int64_t end = peers::NowMs() + 2000; peers::NowMs() < end;) {
         KilnorVMReplyFuzzReadRequests(sv[1], &pending, &cookies);
         size_t open = 0;
         for (const Sent &s : sent) {
            Bool done = FALSE;
            open += KilnorJob_IsDone(s.job, &done) == KILNOR_OK && !done;
         }
         if (cookies.size() >= open) {
            return;
         }
         KilnorVMReplyFuzzTurn();
      }
   };
   /* The power operation goes out alone first: it cancels what runs when it starts. */
   awaitRequests();
   const std::vector<KilnorVMReplyFuzzRequest> &requests = KilnorVMReplyFuzzRequests();
   for (size_t i = 0; i < requests.size(); i++) {
      if ((data[0] >> i) & 1) {
         const KilnorVMReplyFuzzRequest &r = requests[i];
         start("guest request", r.results, [&](KilnorHandle j) { return r.send(vm, j); });
      }
   }
   awaitRequests();
   std::string replies = KilnorVMReplyFuzzPatch(data + 2, size - 2, cookies);
   if (!replies.empty() && send(sv[1], replies.data(), replies.size(), MSG_NOSIGNAL) < 0 &&
       errno != EPIPE && errno != ECONNRESET) {
      VMREPLY_FUZZ_FAIL("cannot write the replies\n");
   }
   shutdown(sv[1], SHUT_WR);

   for (int64_t end = peers::NowMs() + 3000;;) {
      KilnorVMReplyFuzzReadRequests(sv[1], &pending, &cookies);
      bool all = true;
      for (const Sent &s : sent) {
         Bool done = FALSE;
         all = all && KilnorJob_IsDone(s.job, &done) == KILNOR_OK && done;
      }
      if (all) {
         break;
      }
      if (peers::NowMs() > end) {
         for (const Sent &s : sent) {
            Bool done = FALSE;
            if (KilnorJob_IsDone(s.job, &done) == KILNOR_OK && !done) {
               VMREPLY_FUZZ_FAIL("a job of a %s never finished (socket %s)\n", s.what,
                                 vmObj->controlSocket != NULL ? "open" : "given up");
            }
         }
      }
      KilnorVMReplyFuzzTurn();
   }
   /* A socket given up is forgotten: the next request finds no VM to talk to. */
   KILNOR_LOCK(rec);
   bool gone = vmObj->controlSocket == NULL;
   KILNOR_UNLOCK(rec);
   if (gone) {
      KilnorHandle job = 0;
      KilnorJob_Create(&job);
      if (KilnorGuest_Op8(vm, "after", job) != KILNOR_VM_NOT_RUNNING) {
         VMREPLY_FUZZ_FAIL("a request after the socket was given up did not fail at once\n");
      }
      Kilnor_ReleaseHandle(job);
   }
   for (const Sent &s : sent) {
      errors.push_back(KilnorCallback_GetError(s.job));
      if (errors.back() == KILNOR_OK) {
         for (int id : s.results) {
            if (KilnorJob_CountResultValues(s.job, id) != 1) {
               VMREPLY_FUZZ_FAIL("a %s finished with 0 without its result %d\n", s.what, id);
            }
         }
      }
      Kilnor_ReleaseHandle(s.job);
   }
   Kilnor_ReleaseHandle(vm);
   for (int i = 0; i < 20; i++) {
      KilnorVMReplyFuzzTurn();
   }
   close(sv[1]);
   return errors;
}

static inline void
KilnorVMReplyFuzzOne(const uint8_t *data, size_t size)
{
   KilnorVMReplyFuzzRun(data, size);
}

/* A reply as the VM process's stand-ins make it, to the request numbered cookie. */
static inline std::string
KilnorVMReplyFuzzReply(uint32_t cookie, KilnorError error, const std::string &body,
                       uint32_t flags = 0)
{
   uint8_t request[KILNOR_MSG_REQUEST_HEADER_SIZE] = {};
   KilnorMsg_Put32(request, KILNOR_MSG_REQ_OFF_COOKIE, cookie);
   uint32_t n = 0;
   uint8_t *r = KilnorMsg_NewReply(request, error, 0, 0, (uint32_t)body.size(),
                                   body.empty() ? NULL : body.data(), &n);
   KilnorMsg_Put32(r, KILNOR_MSG_REP_OFF_REPLY_FLAGS, flags);
   std::string s((const char *)r, n);
   free(r);
   return s;
}

/* Seeds: replies made by the message writer for the requests each seed sends. */
static inline std::vector<std::pair<std::string, std::string>>
KilnorVMReplyFuzzSeeds(void)
{
   auto u32 = [](uint32_t v) {
      std::string s(4, '\0');
      KilnorMsg_Put32(&s[0], 0, v);
      return s;
   };
   const std::string z(1, '\0');
   std::string body41 = u32(3) + u32(0) + u32(77) + "one" + z + "second" + z;
   return {
      /* 4, 8, 9, 19: each answered in order. */
      {"guest-words-text-flag",
       std::string("\x0f\x00", 2) + KilnorVMReplyFuzzReply(0, 0, u32(1) + u32(2)) +
          KilnorVMReplyFuzzReply(1, 0, u32(9)) + KilnorVMReplyFuzzReply(2, 0, "text" + z) +
          KilnorVMReplyFuzzReply(3, 0, std::string(1, '\1'))},
      /* 40, 41 and 25; 41's strings follow its length and result. */
      {"guest-40-41-25", std::string("\xb0\x00", 2) + KilnorVMReplyFuzzReply(0, 0, u32(5)) +
                            KilnorVMReplyFuzzReply(1, 0, body41) +
                            KilnorVMReplyFuzzReply(2, 0, "")},
      /* Short bodies and an error with a body of its own. */
      {"guest-short-bodies", std::string("\x0f\x00", 2) + KilnorVMReplyFuzzReply(0, 0, u32(1)) +
                                KilnorVMReplyFuzzReply(1, 3006, "oops" + z) +
                                KilnorVMReplyFuzzReply(2, 0, "unterminated") +
                                KilnorVMReplyFuzzReply(3, 0, "")},
      /* A hard power-off answered: the socket is given up with 8 still waiting. */
      {"power-off-then-guest", std::string("\x02\x01", 2) + KilnorVMReplyFuzzReply(0, 0, "") +
                                  KilnorVMReplyFuzzReply(1, 0, u32(4))},
      /* A hard suspend keeping state, whose reply flag keeps the socket; then 34's rescan. */
      {"suspend-and-rescan", std::string("\x40\x0b", 2) + KilnorVMReplyFuzzReply(0, 0, "", 1) +
                                KilnorVMReplyFuzzReply(1, 0, "")},
      /* A reset and a reply for no running operation. */
      {"reset-unknown-cookie", std::string("\x80\x04", 2) + KilnorVMReplyFuzzReply(99, 0, "") +
                                  KilnorVMReplyFuzzReply(0, 0, "") +
                                  KilnorVMReplyFuzzReply(1, 0, "")},
   };
}

#endif
