/*
 * One fuzz input as the server daemons the shared database's connections
 * meet, and the module's calls on those connections, on the loop's test
 * clock.  Each connection attempt of the local connection or of the remote
 * host "r" meets a daemon of its own inside this process
 * (peers::InProcessServer, through the connection seam), as the input's
 * next attempt byte says:
 *
 *   byte 0     bits 0-3: how many attempt bytes follow
 *   attempts   bit 0: the daemon serves (else the connection is refused);
 *              bit 1: it publishes /stats/, bit 2: /ziriviro/ (a tree it
 *              does not publish refuses its mount)
 *   then       the calls, one byte each (bit 7 picks the remote host):
 *              0 mount /stats/, 1 mount /ziriviro/, 2 unmount /stats/,
 *              3 unmount all, 4 the daemon drops the connection, 5 the
 *              clock moves on by the next byte's seconds, 6 disconnect,
 *              7 connect again (trying, with reconnection), 8 a reconnect
 *              where one may be asked for, 9 the mount callback set
 *
 * With no attempt byte left every attempt is refused.  Whatever the
 * daemons do: the status path reads one of the three statuses, and
 * "connected" only while connected with every recorded mount point
 * mounted; a connection's path is there exactly while it is connected;
 * the recorded mount points are the two trees, each once a host; the
 * mount callback runs only with everything mounted; a record tries at
 * most fifteen times for each time it was asked to connect or lost its
 * connection; and once the connections are gone no attempt is made again,
 * however far the clock goes.  Shared by the fuzz target and the unit test
 * (web flavour).
 */
#ifndef QARSEN_MOD_TARN_TESTS_MMDBCNXFUZZBODY_H
#define QARSEN_MOD_TARN_TESTS_MMDBCNXFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/inProcessServer.h"
#include "misc/commonState.h"
#include "mod_tarn/mmdb.h"
#include "mod_tarn/mmdbCnx.h"
#include "poll/poll.h"
#include "user/hostinfo.h"

#define MMDBCNX_FUZZ_FAIL(...) \
   do { fprintf(stderr, "mmdbCnx: " __VA_ARGS__); fputc('\n', stderr); abort(); } while (0)

namespace mmdbcnxfuzz {

const char kStatus[] = "/appdata/Qarsen/httpd/cnxStatus";
const char kRemote[] = "r";

/* The daemons, the clock and what the body counts. */
struct World {
   std::vector<uint8_t> attempts;
   size_t nextAttempt = 0;
   std::map<std::string, std::unique_ptr<peers::InProcessServer>> daemons;   /* by host, "" local */
   std::map<std::string, int> tries, asked;
   int64_t now = 0;
   int mountCbs = 0;
};

inline World *&
Current()
{
   static World *w;
   return w;
}

inline int64_t
Clock()
{
   return Current() != nullptr ? Current()->now : 0;
}

/* The module's wait: the loop runs while a context waits. */
inline void
Pump(int32_t *remainingMs)
{
   int64_t t0 = Hostinfo_MonotonicUs();
   Poll_LoopTimeout(FALSE, nullptr, POLL_LOOP_MAIN, 2000);
   int32_t used = (int32_t)((Hostinfo_MonotonicUs() - t0) / 1000);
   *remainingMs -= used > 0 ? used : 1;
}

inline bool
Declare(TarnDb *db, uint8_t attempt)
{
   bool ok = true;
   if ((attempt & 2) != 0) {
      ok = _TarndeclTuple(db, "/", "stats", 1, TARN_TYPE_NONE, NULL) >= 0 &&
           _TarndeclTuple(db, "/stats/", "host", 1, TARN_TYPE_NONE, NULL) >= 0 &&
           _TarndeclTuple(db, "/stats/host/", "cpuUsage", 1, TARN_TYPE_INT, "7") >= 0;
   }
   if (ok && (attempt & 4) != 0) {
      ok = _TarndeclTuple(db, "/", "ziriviro", 1, TARN_TYPE_NONE, NULL) >= 0 &&
           _TarndeclTuple(db, "/ziriviro/", "info", 1, TARN_TYPE_NONE, NULL) >= 0 &&
           _TarndeclTuple(db, "/ziriviro/info/", "version", 1, TARN_TYPE_STR, "1.0") >= 0;
   }
   return ok;
}

/* The seam: the next attempt byte's daemon, or a refusal. */
inline Bool
Connect(const char *hostname, int32_t, const char *, const char *, SSLSock *sock)
{
   World *w = Current();
   std::string host = hostname != nullptr ? hostname : "";
   w->tries[host]++;
   *sock = nullptr;
   uint8_t attempt = w->nextAttempt < w->attempts.size() ? w->attempts[w->nextAttempt++] : 0;
   if ((attempt & 1) == 0) {
      return TRUE;
   }
   auto &d = w->daemons[host];
   d.reset(new peers::InProcessServer);
   if (d->Start([attempt](TarnDb *db) { return Declare(db, attempt); },
                [](TarnCtx *) { return true; })) {
      *sock = d->Stream();
   }
   return TRUE;
}

inline void
CountMount()
{
   Current()->mountCbs++;
   if (!MMDB_AllMounted(nullptr)) {
      MMDBCNX_FUZZ_FAIL("the mount callback ran before everything was mounted");
   }
}

inline std::string
Status(TarnCtx *ctx)
{
   char buf[64] = "";
   return Tarn_Get(ctx, kStatus, buf, sizeof buf) >= 0 ? buf : "";
}

/* Runs what fell due, and the connections' reads, a few passes. */
inline void
Settle()
{
   for (int i = 0; i < 4; i++) {
      Poll_LoopTimeout(FALSE, nullptr, POLL_LOOP_MAIN, 0);
   }
}

inline void
Check(World &w, TarnCtx *ctx, const char *after)
{
   std::string status = Status(ctx);
   if (!status.empty() && status != "connected" && status != "_connecting" &&
       status != "disconnected") {
      MMDBCNX_FUZZ_FAIL("after %s the status reads %s", after, status.c_str());
   }
   TarnConnection *local = MMDB_GetConnection(nullptr);
   if (status == "connected" && (!MMDB_IsConnected(local) || !MMDB_AllMounted(nullptr))) {
      MMDBCNX_FUZZ_FAIL("after %s the status says connected, but the connection is %s", after,
                        MMDB_IsConnected(local) ? "missing mounts" : "gone");
   }
   for (const char *host : { (const char *)nullptr, kRemote }) {
      TarnConnection *c = MMDB_GetConnection(host);
      char path[TARN_PATH_SIZE];
      if (c != nullptr && (MMDB_GetCnxPath(host, path) != FALSE) != (MMDB_IsConnected(c) != FALSE)) {
         MMDBCNX_FUZZ_FAIL("after %s a connection's path and state disagree", after);
      }
      std::string h = host != nullptr ? host : "";
      if (w.tries[h] > 15 * (w.asked[h] + 1)) {
         MMDBCNX_FUZZ_FAIL("after %s %s was tried %d times, asked %d times", after, h.c_str(),
                           w.tries[h], w.asked[h]);
      }
   }
   /* Each host records each tree once at most. */
   char **all = MMDB_GetAllMountPoints();
   int n = 0;
   for (char **p = all; p != nullptr && *p != nullptr; p++, n++) {
      if (strcmp(*p, "/stats/") != 0 && strcmp(*p, "/ziriviro/") != 0) {
         MMDBCNX_FUZZ_FAIL("after %s a mount point %s was recorded", after, *p);
      }
      free(*p);
   }
   free(all);
   if (n > 4) {
      MMDBCNX_FUZZ_FAIL("after %s %d mount points are recorded", after, n);
   }
}

inline void
Call(World &w, TarnCtx *ctx, uint8_t op, uint8_t arg)
{
   const char *host = (op & 0x80) != 0 ? kRemote : nullptr;
   std::string h = host != nullptr ? host : "";
   TarnConnection *c = MMDB_GetConnection(host);
   switch (op & 0x7f) {
   case 0:
   case 1: {
      const char *tree = (op & 0x7f) == 0 ? "/stats/" : "/ziriviro/";
      if (c != nullptr) {
         (void)MMDB_Mount(host, tree, tree);
      }
      break;
   }
   case 2:
      (void)MMDB_Unmount(host, "/stats/");
      break;
   case 3:
      while (MMDB_Unmount(host, nullptr)) {
      }
      break;
   case 4: {
      auto d = w.daemons.find(h);
      if (d != w.daemons.end() && d->second->Serving()) {
         w.asked[h]++;   /* a loss starts the attempts again */
         d->second->RequestDrop();
         /* Until the connection's loss has reached the record (its path goes). */
         for (int i = 0; i < 200 && MMDB_IsConnected(MMDB_GetConnection(host)); i++) {
            Poll_LoopTimeout(FALSE, nullptr, POLL_LOOP_MAIN, 5000);
         }
      }
      break;
   }
   case 5:
      w.now += (int64_t)arg * 1000000;
      Settle();
      break;
   case 6:
      (void)MMDB_Disconnect(host);
      break;
   case 7:
      w.asked[h]++;
      (void)MMDB_TryConnect(host, host != nullptr ? 1 : 0, host != nullptr ? "u" : nullptr,
                            host != nullptr ? "p" : nullptr, TRUE, host != nullptr ? nullptr : kStatus);
      break;
   case 8:
      if (c != nullptr && !MMDB_IsConnected(c) && !c->doReconnect) {
         w.asked[h]++;
         MMDB_Reconnect(c);
      }
      break;
   case 9:
      (void)MMDB_SetMountCB(nullptr, CountMount);
      break;
   default:
      Settle();
      break;
   }
   Check(w, ctx, "a call");
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return;
   }
   /* The process as the input found it afterwards: its poll state, clock and connections. */
   if (CommonState_Get() == NULL) {
      CommonState_Init();
   }
   bool ownPoll = CommonState_Get()->poll == NULL;   /* a process of Tiller's has one */
   if (ownPoll) {
      Poll_Init(POLL_BEHAVIOR_DEFAULT);
   }
   Poll_SetClock(Clock);
   MMDBSocket_SetConnectFn(Connect);
   World w;
   w.now = Hostinfo_MonotonicUs();
   size_t k = data[0] & 15;
   size_t at = 1;
   for (; at < size && w.attempts.size() < k; at++) {
      w.attempts.push_back(data[at]);
   }
   Current() = &w;
   if (!MMDB_Init(nullptr, -1, 0)) {
      MMDBCNX_FUZZ_FAIL("no database");
   }
   TarnSchemaInfo si = {};
   si.flags = 1;
   for (const char *node : { "/appdata/", "/appdata/Qarsen/", "/appdata/Qarsen/httpd/" }) {
      (void)Tarn_AddSchema(MMDB_GetDB(), node, &si);
   }
   si.dataType = TARN_TYPE_STR;
   (void)Tarn_AddSchema(MMDB_GetDB(), (std::string(kStatus) + "/").c_str(), &si);
   ModTarnPoll *poll = ModTarn_NewPoll();
   if (!MMDB_CnxInit(&poll->ops, Pump)) {
      MMDBCNX_FUZZ_FAIL("no connections");
   }
   TarnCtx *ctx = MMDB_AllocateCtx(nullptr, nullptr);

   /* The persistent child's start: the local connection, trying. */
   w.asked[""]++;
   (void)MMDB_TryConnect(nullptr, 0, nullptr, nullptr, TRUE, kStatus);
   Check(w, ctx, "the first connect");
   for (; at < size; at++) {
      uint8_t op = data[at];
      uint8_t arg = at + 1 < size ? data[at + 1] : 0;
      at += (op & 0x7f) == 5 ? 1 : 0;
      Call(w, ctx, op, arg);
   }

   MMDB_CnxExit();
   /* However far the clock goes, nothing is tried again. */
   std::map<std::string, int> tries = w.tries;
   w.now += 3600LL * 1000000;
   Settle();
   if (w.tries != tries) {
      MMDBCNX_FUZZ_FAIL("a connection was tried after the connections were gone");
   }
   Tarn_FreeCtx(ctx);
   poll->ops.Release(&poll->ops);
   for (auto &d : w.daemons) {
      for (int i = 0; i < 200 && d.second->Serving(); i++) {
         Poll_LoopTimeout(FALSE, nullptr, POLL_LOOP_MAIN, 1000);
      }
      if (d.second->Serving()) {
         MMDBCNX_FUZZ_FAIL("a daemon still serves a connection that was let go");
      }
      d.second->Stop();
   }
   MMDB_Exit();
   Current() = nullptr;
   MMDBSocket_SetConnectFn(nullptr);
   Poll_SetClock(nullptr);
   if (ownPoll) {
      Poll_Exit();
   }
}

/* Connections that mount, lose and get back their trees, and the kinds of odd daemon. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   auto in = [](const std::vector<uint8_t> &attempts, const std::vector<uint8_t> &calls) {
      std::string s(1, (char)attempts.size());
      s.append(attempts.begin(), attempts.end());
      s.append(calls.begin(), calls.end());
      return s;
   };
   const uint8_t both = 7, statsOnly = 3, refused = 0;
   return {
      { "mount-lose-remount", in({ both, both }, { 9, 0, 1, 4, 5, 10, 5, 1 }) },
      { "refused-mount-kept-out", in({ statsOnly }, { 0, 1, 2, 3 }) },
      { "recorded-while-unconnected", in({ refused, both }, { 0, 1, 5, 10 }) },
      { "backs-off-and-gives-up", in({}, { 5, 10, 5, 10, 5, 10, 5, 10, 5, 60, 5, 60, 5, 60, 5, 60,
                                           5, 60, 5, 60, 5, 60, 5, 60, 5, 60, 5, 60, 8, 5, 10 }) },
      { "remount-due-lost-again", in({ both, statsOnly, both }, { 0, 1, 4, 5, 10, 4, 5, 2 }) },
      { "disconnect-while-due", in({ both }, { 0, 4, 6, 5, 10, 7 }) },
      { "remote-host", in({ both, both }, { 0x87, 0x80, 0x84, 5, 10, 0x86 }) },
   };
}

}  // namespace mmdbcnxfuzz

#endif
