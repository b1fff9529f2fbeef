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

/* How the writer makes its change. */
enum class Commit { Transaction, SetEach };

void
PrintTo(Commit how, std::ostream *os)
{
   *os << (how == Commit::Transaction ? "a transaction" : "Tarn_SetEach");
}

std::string
CommitName(const testing::TestParamInfo<Commit> &info)
{
   return info.param == Commit::Transaction ? "Transaction" : "SetEach";
}

int gStepsLeft;

void
DieAtStep()
{
   if (--gStepsLeft == 0) {
      kill(getpid(), SIGKILL);
   }
}

int gDelivered;

void
CountDelivered(void *, void *, TarnUpdate *first)
{
   for (TarnUpdate *u = first; u != nullptr; u = u->next) {
      gDelivered++;
   }
}

/* What the survivor found; its exit status, plus kWriterDone when the writer was not killed. */
enum Outcome { kAllOld = 1, kAllNew = 2, kDamaged = 3, kHalf = 4, kSetUpFailed = 5 };
const int kWriterDone = 16;

/*
 * The survivor: old values in the even keys (the odd ones unset), a
 * context that watches them all, and a writer that sets every key to its
 * new value and is killed at its step-th step of the change (0: it takes
 * the lock and dies before any change).
 */
int
Survive(TarnMmapDeath *f, Commit how, int step)
{
   TarnDb *db = f->MakeDb("map" + std::to_string(step));
   TarnCtx *watch = nullptr;
   if (db == nullptr || Tarn_AllocCtx(db, &watch) < 0 ||
       Tarn_SetCtxParam(watch, TARN_P_CALLBACK_FN, (uintptr_t)CountDelivered) < 0 ||
       Tarn_RegisterCallback(watch, "/t", TARN_CB_RECURSIVE | TARN_CB_UPDATES, nullptr) < 0) {
      return kSetUpFailed;
   }
   for (int k = 0; k < kValues; k += 2) {
      if (Tarn_Set(watch, ValuePath(k).c_str(), ("old " + std::to_string(k)).c_str()) < 0) {
         return kSetUpFailed;
      }
   }
   Tarn_ProcessCallbacks(watch);
   gDelivered = 0;

   fflush(nullptr);
   pid_t writer = fork();
   if (writer == 0) {
      TarnCtx *ctx;
      if (Tarn_AllocCtx(db, &ctx) < 0) {
         _exit(1);
      }
      if (step == 0) {
         TarnDbLock(db);
         kill(getpid(), SIGKILL);
      }
      std::string values[kValues], paths[kValues];
      TarnSetPair pairs[kValues];
      for (int k = 0; k < kValues; k++) {
         paths[k] = ValuePath(k);
         values[k] = "new " + std::to_string(k);
         pairs[k] = { paths[k].c_str(), values[k].c_str() };
      }
      TarnRet r = TARN_S_OK;
      if (how == Commit::Transaction) {
         r = Tarn_BeginTransaction(ctx);
         for (int k = 0; k < kValues && r >= 0; k++) {
            r = Tarn_Set(ctx, pairs[k].path, pairs[k].value);
         }
         gStepsLeft = step;
         Tarn_SetChangeStepFn(DieAtStep);
         r = r < 0 ? r : Tarn_EndTransaction(ctx, TRUE);
      } else {
         gStepsLeft = step;
         Tarn_SetChangeStepFn(DieAtStep);
         r = Tarn_SetEach(ctx, pairs, kValues);
      }
      _exit(r < 0 ? 2 : 0);
   }
   int status = WaitExit(writer, 10000);
   if (status != 0 && status != 128 + SIGKILL) {
      return kSetUpFailed;
   }
   int done = status == 0 ? kWriterDone : 0;
   /* A short wait: a dead holder's lock is taken over at once, not after a sleep. */
   if (Tarn_GetDbState(db, 1) == TARN_DB_DAMAGED) {
      return kDamaged + done;
   }
   int olds = 0, news = 0;
   for (int k = 0; k < kValues; k++) {
      char v[32] = "";
      TarnRet r = Tarn_Get(watch, ValuePath(k).c_str(), v, sizeof v);
      bool isSet = Tarn_IsSet(watch, ValuePath(k).c_str()) == TARN_S_OK;
      olds += r >= 0 && (k % 2 == 0 ? isSet && std::string(v) == "old " + std::to_string(k) : !isSet);
      news += r >= 0 && isSet && std::string(v) == "new " + std::to_string(k);
   }
   Tarn_ProcessCallbacks(watch);
   if (olds == kValues && gDelivered == 0) {
      return kAllOld + done;
   }
   if (news == kValues && gDelivered == kValues) {
      return kAllNew + done;
   }
   fprintf(stderr, "step %d: %d old, %d new, %d changes heard\n", step, olds, news, gDelivered);
   return kHalf + done;
}

class ACommitWhoseWriterDies : public TarnMmapDeath, public testing::WithParamInterface<Commit> {};

/*
 * The writer killed at every step of its change, in turn: the survivor
 * finds the old values, or the new ones with every change heard, or the
 * database damaged, never some of each.  A writer killed holding the lock
 * before it changes anything leaves the old values to be used on.
 */
TEST_P(ACommitWhoseWriterDies, LeavesAllOldAllNewOrADamagedDatabase)
{
   int damaged = 0;
   int step = 0;
   for (;; step++) {
      SCOPED_TRACE("killed at step " + std::to_string(step));
      pid_t survivor = Spawn([&] { return Survive(this, GetParam(), step); });
      ASSERT_GE(survivor, 0);
      int outcome = WaitExit(survivor, 20000);
      kill(-survivor, SIGKILL);
      ASSERT_GE(outcome, kAllOld) << "the survivor hung or crashed: " << outcome;
      bool done = outcome >= kWriterDone;
      outcome -= done ? kWriterDone : 0;
      ASSERT_NE(outcome, kHalf) << "half old, half new, and used on";
      ASSERT_NE(outcome, kSetUpFailed);
      if (step == 0) {
         EXPECT_EQ(outcome, kAllOld) << "a death outside a change";
      }
      if (done) {
         EXPECT_EQ(outcome, kAllNew);
         break;
      }
      EXPECT_TRUE(step == 0 || outcome == kDamaged) << outcome;
      damaged += outcome == kDamaged;
      ASSERT_LT(step, 1000) << "the commit never ends";
   }
   EXPECT_GE(damaged, kValues) << "a step at least per value";
   EXPECT_EQ(damaged, step - 1);
}

INSTANTIATE_TEST_SUITE_P(TarnMmap, ACommitWhoseWriterDies,
                         testing::Values(Commit::Transaction, Commit::SetEach), CommitName);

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
