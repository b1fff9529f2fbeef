/*
 * A database in a memory map whose user dies or stops while it holds the
 * database's lock: what the next user finds.  Each case runs in a process
 * of its own (the survivor), which ends without releasing what lies in a
 * database left unusable; the writer or holder is the survivor's child.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tarn/tarn.h"
#include "tarn/tarnInt.h"
#include "../../../tests/peers/peerUtil.h"

/* A namespace of its own: the tests of this directory are compiled as one. */
namespace tarnmmapdeath {

const uint32_t kMapSize = 1u << 20;
/* A commit of 24 values, as measured: half of them new keys, half changed ones. */
const int kValues = 24;

using peers::NowMs;

/*
 * A process in a group of its own, so that what it leaves (a holder it
 * stopped) goes with it.
 */
template <class Fn>
pid_t
Spawn(Fn fn)
{
   fflush(nullptr);
   pid_t pid = fork();
   if (pid == 0) {
      setpgid(0, 0);
      _exit(fn());
   }
   if (pid > 0) {
      setpgid(pid, pid);
   }
   return pid;
}

/* The exit status of pid, waited for at most limitMs (then it is killed: -1). */
int
WaitExit(pid_t pid, int limitMs)
{
   int status = 0;
   for (int64_t end = NowMs() + limitMs;;) {
      pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid) {
         return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (got < 0 || NowMs() >= end) {
         kill(pid, SIGKILL);
         waitpid(pid, &status, 0);
         return -1;
      }
      struct timespec t = { 0, 2 * 1000 * 1000 };
      nanosleep(&t, nullptr);
   }
}

std::string
ValuePath(int k)
{
   return "/t/v" + std::to_string(k) + "/";
}

struct TarnMmapDeath : ::testing::Test {
   peers::TempDir dir;

   /* A fresh map of name with /t/v0 .. /t/v23 declared. */
   TarnDb *MakeDb(const std::string &name)
   {
      TarnMemMap *map;
      TarnDb *db;
      if (Tarn_AllocSimpleMemMap((dir / name).c_str(), kMapSize, &map) != TARN_S_OK ||
          Tarn_AllocDbFromMemMap(map, &db) != TARN_S_OK) {
         return nullptr;
      }
      TarnSchemaInfo si;
      memset(&si, 0, sizeof si);
      si.flags = 7;
      if (Tarn_AddSchema(db, "/t/", &si) < 0) {
         return nullptr;
      }
      si.dataType = TARN_TYPE_STR;
      for (int k = 0; k < kValues; k++) {
         if (Tarn_AddSchema(db, ValuePath(k).c_str(), &si) < 0) {
            return nullptr;
         }
      }
      return db;
   }
};

void
ExitUnusable(TarnDb *, TarnDbState state)
{
   _exit(40 + (int)state);
}

/*
 * A holder of the database's lock that is stopped holds it until it goes
 * on: a wait for the lock gives up within its lock wait, both a look at
 * the database's state and a call, which goes to the process's handler
 * told so.  A holder that runs is waited for however long it holds the
 * lock, and a stopped one that goes on lets the database be used again.
 */
TEST_F(TarnMmapDeath, AStoppedHolderOfTheLockIsWaitedForOnlyTheLockWait)
{
   const uint32_t kWaitMs = 300;
   pid_t survivor = Spawn([&] {
      TarnDb *db = MakeDb("map");
      TarnCtx *ctx = nullptr;
      if (db == nullptr || Tarn_AllocCtx(db, &ctx) < 0) {
         _exit(1);
      }
      for (bool stops : { true, false }) {
         int held[2];
         if (pipe(held) != 0) {
            _exit(2);
         }
         pid_t holder = fork();
         if (holder == 0) {
            TarnDbLock(db);
            (void)!write(held[1], "h", 1);
            if (stops) {
               raise(SIGSTOP);
            } else {
               struct timespec t = { 0, 3 * (long)kWaitMs * 1000 * 1000 };
               nanosleep(&t, nullptr);
            }
            TarnDbUnlock(db);
            _exit(0);
         }
         char byte;
         int status;
         if (read(held[0], &byte, 1) != 1 || (stops && waitpid(holder, &status, WUNTRACED) != holder)) {
            _exit(3);
         }
         int64_t t0 = NowMs();
         TarnDbState state = Tarn_GetDbState(db, kWaitMs);
         int64_t took = NowMs() - t0;
         if (stops) {
            if (state != TARN_DB_STUCK) {
               _exit(10);
            }
            if (took < kWaitMs || took > kWaitMs + 2000) {
               _exit(11);
            }
            /* A call in another process: to its handler, within the wait. */
            pid_t caller = fork();
            if (caller == 0) {
               Tarn_SetDbUnusableFn(ExitUnusable);
               Tarn_SetLockWait(db, kWaitMs);
               char v[32];
               (void)Tarn_Get(ctx, "/t/v0/", v, sizeof v);
               _exit(0);
            }
            if (WaitExit(caller, 5000) != 40 + TARN_DB_STUCK) {
               _exit(12);
            }
            kill(holder, SIGCONT);
            if (WaitExit(holder, 5000) != 0 || Tarn_GetDbState(db, kWaitMs) != TARN_DB_SOUND) {
               _exit(13);
            }
         } else if (state != TARN_DB_SOUND || took < 2 * kWaitMs || WaitExit(holder, 5000) != 0) {
            _exit(20);
         }
         close(held[0]);
         close(held[1]);
      }
      char v[32];
      return Tarn_Get(ctx, "/t/v0/", v, sizeof v) >= 0 ? 0 : 30;
   });
   ASSERT_GE(survivor, 0);
   int rc = WaitExit(survivor, 10000);
   kill(-survivor, SIGKILL);
   EXPECT_EQ(rc, 0) << "-1: the wait did not end; 10, 11: the look at the state did not give up "
                       "in time; 12: the call did not; 13: the database stayed unusable; 20: a "
                       "running holder was not waited for";
}

}  // namespace tarnmmapdeath
