/*
 * The shared area: its layout after creation, the slot table and the
 * process count, shared with forked children.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../../../tests/support/deathTestChild.h"
#include "mod_tarn/mmdb.h"
#include "mod_tarn/sharedArea.h"

namespace {

class SharedAreaTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      char tmpl[] = "/tmp/modTarnAreaXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      ASSERT_TRUE(SharedAreaInit(dir.c_str()));
   }

   void TearDown() override
   {
      SharedAreaExit();
      std::filesystem::remove_all(dir);
   }

   std::string dir;
};

/* Runs body in a forked child and returns its exit status. */
template <typename F>
int InChild(F body)
{
   pid_t pid = fork();
   if (pid == 0) {
      _exit(body());
   }
   int status = -1;
   waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LockName(const std::string &dir, int i)
{
   return dir + "/session" + std::to_string(i);
}

/* A child that runs body, reports its result and lives on until killed. */
template <typename F>
pid_t Staying(F body, int *result)
{
   int report[2];
   if (pipe(report) != 0) {
      return -1;
   }
   pid_t pid = fork();
   if (pid == 0) {
      int r = body();
      (void)!write(report[1], &r, sizeof r);
      for (;;) {
         pause();
      }
   }
   if (pid < 0 || read(report[0], result, sizeof *result) != (ssize_t)sizeof *result) {
      *result = -1;
   }
   close(report[0]);
   close(report[1]);
   return pid;
}

void Kill(pid_t pid)
{
   kill(pid, SIGKILL);
   waitpid(pid, nullptr, 0);
}

}  // namespace

TEST_F(SharedAreaTest, OnlyLockZeroIsSetAfterInit)
{
   ASSERT_NE(sharedArea, nullptr);
   ASSERT_GE(sharedAreaHandle, 0);
   EXPECT_FALSE(std::filesystem::exists(dir + "/" SHARED_AREA_FILE_NAME));
   const uint8_t *bytes = reinterpret_cast<const uint8_t *>(sharedArea);
   size_t set = 0;
   for (int32_t i = (int32_t)sizeof(ModTarnLock); i < SHARED_AREA_SIZE; i++) {
      set += bytes[i] != 0;
   }
   EXPECT_EQ(set, 0u);
   EXPECT_EQ(sharedArea->locks[0].inUse, 1);
   EXPECT_EQ(std::string(sharedArea->locks[0].mutex.wq.path), dir + "/httpd");
   EXPECT_TRUE(SharedAreaLock(0));
   EXPECT_TRUE(SharedAreaUnlock(0));
}

TEST_F(SharedAreaTest, LocksTakeTheLowestFreeSlot)
{
   for (int i = 1; i < SHARED_AREA_NUM_LOCKS; i++) {
      ASSERT_EQ(SharedAreaAllocLock(LockName(dir, i).c_str()), i);
   }
   EXPECT_EQ(SharedAreaAllocLock(LockName(dir, 200).c_str()), -1);
   EXPECT_TRUE(SharedAreaFreeLock(5));
   EXPECT_EQ(SharedAreaAllocLock(LockName(dir, 5).c_str()), 5);

   /* A name the mutex cannot take gives the slot back. */
   EXPECT_TRUE(SharedAreaFreeLock(9));
   EXPECT_EQ(SharedAreaAllocLock((dir + "/" + std::string(300, 'n')).c_str()), -1);
   EXPECT_EQ(sharedArea->locks[9].inUse, 0);
   EXPECT_EQ(SharedAreaAllocLock(LockName(dir, 9).c_str()), 9);

   /* Freed while held, as session deletion does. */
   ASSERT_TRUE(SharedAreaLock(7));
   EXPECT_TRUE(SharedAreaFreeLock(7));
   for (int i = 1; i < SHARED_AREA_NUM_LOCKS; i++) {
      if (i != 7) {
         EXPECT_TRUE(SharedAreaFreeLock(i)) << i;
      }
   }
}

TEST_F(SharedAreaTest, ProcessesShareTheSlotsAndTheCount)
{
   ASSERT_EQ(SharedAreaAllocLock(LockName(dir, 1).c_str()), 1);
   ASSERT_EQ(SharedAreaAllocLock(LockName(dir, 2).c_str()), 2);
   ASSERT_EQ(SharedAreaAllocLock(LockName(dir, 3).c_str()), 3);
   ASSERT_TRUE(SharedAreaFreeLock(2));

   /* Two request children attach, one of them takes the freed slot and stays, the other leaves. */
   int took = -1;
   pid_t staying = Staying([&] {
      return SharedAreaIncNumProcesses() ? SharedAreaAllocLock(LockName(dir, 9).c_str()) : 100;
   }, &took);
   EXPECT_EQ(took, 2);
   EXPECT_EQ(InChild([] { return SharedAreaIncNumProcesses() && SharedAreaDecNumProcesses() ? 0 : 1; }),
             0);
   EXPECT_EQ(SharedAreaAllocLock(LockName(dir, 4).c_str()), 4);
   int32_t count = -1;
   ASSERT_TRUE(SharedAreaGetNumProcesses(&count));
   EXPECT_EQ(count, 1);
   Kill(staying);

   /* A session lock held here is held for the children too. */
   ASSERT_TRUE(SharedAreaLock(3));
   auto tryLock = [] {
      if (!SyncMutex_TryLock(&sharedArea->locks[3].mutex)) {
         return 1;
      }
      return SharedAreaUnlock(3) ? 0 : 2;
   };
   EXPECT_EQ(InChild(tryLock), 1);
   ASSERT_TRUE(SharedAreaUnlock(3));
   EXPECT_EQ(InChild(tryLock), 0);
}

/*
 * After a rebuild the older generation's session locks come free again,
 * but only those no live process holds (one may be inside its session
 * still), and a process of the older generation cannot free a slot the
 * new one handed out.
 */
TEST_F(SharedAreaTest, AnOlderGenerationsLocksComeFreeOnceNobodyHoldsThem)
{
   for (int i = 1; i <= 3; i++) {
      ASSERT_EQ(SharedAreaAllocLock(LockName(dir, i).c_str()), i);
   }
   /* Lock 1 held by a live process, lock 2 by one that died holding it. */
   int held[2], release[2];
   ASSERT_EQ(pipe(held), 0);
   ASSERT_EQ(pipe(release), 0);
   pid_t holder = fork();
   if (holder == 0) {
      char c = 0;
      _exit(SharedAreaLock(1) && write(held[1], "h", 1) == 1 && read(release[0], &c, 1) == 1 &&
                  SharedAreaUnlock(1)
               ? 0
               : 1);
   }
   char c = 0;
   ASSERT_EQ(read(held[0], &c, 1), 1);
   EXPECT_EQ(InChild([] { return SharedAreaLock(2) ? 0 : 1; }), 0);

   SharedAreaRequestRebuild();
   EXPECT_TRUE(SharedAreaRebuildRequested());
   SharedAreaPublishGeneration(1, 77);
   EXPECT_FALSE(SharedAreaRebuildRequested()) << "published: the request is met";
   EXPECT_EQ(SharedAreaGetGeneration(), 1);
   EXPECT_EQ(SharedAreaGetPolicyHandle(), 77u);

   EXPECT_EQ(SharedAreaAllocLock(LockName(dir, 10).c_str()), 2) << "its holder died";
   EXPECT_EQ(SharedAreaAllocLock(LockName(dir, 11).c_str()), 3);
   EXPECT_EQ(SharedAreaAllocLock(LockName(dir, 12).c_str()), 4) << "lock 1 is still held";
   ASSERT_EQ(write(release[1], "r", 1), 1);
   int status = -1;
   ASSERT_EQ(waitpid(holder, &status, 0), holder);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   for (int fd : {held[0], held[1], release[0], release[1]}) {
      close(fd);
   }
   EXPECT_EQ(SharedAreaAllocLock(LockName(dir, 13).c_str()), 1) << "given back: free again";

   EXPECT_EQ(InChild([] {
                sharedAreaGeneration = 0;   // a process still on the old database
                return SharedAreaFreeLock(3) ? 0 : 1;
             }),
             0);
   ASSERT_EQ(sharedArea->locks[3].inUse, 1) << "the new generation's lock stays";
   EXPECT_TRUE(SharedAreaLock(3));
   EXPECT_TRUE(SharedAreaUnlock(3));
}

/*
 * Request children killed without their detach are not counted: only the
 * attached children that live are, whenever the count is read, and the
 * places the dead ones held are taken by the next attaches.
 */
TEST_F(SharedAreaTest, OnlyAttachedChildrenThatLiveAreCounted)
{
   const int kKilled = 5;
   int attached = 0;
   pid_t alive = Staying([] { return SharedAreaIncNumProcesses() ? 1 : 0; }, &attached);
   ASSERT_EQ(attached, 1);
   for (int i = 0; i < kKilled; i++) {
      pid_t killed = Staying([] { return SharedAreaIncNumProcesses() ? 1 : 0; }, &attached);
      ASSERT_EQ(attached, 1);
      Kill(killed);
   }
   int32_t count = -1;
   ASSERT_TRUE(SharedAreaGetNumProcesses(&count));
   EXPECT_EQ(count, 1) << "the killed ones went without their detach";
   EXPECT_EQ(sharedArea->numProcesses, 1);
   int used = 0;
   for (uint64_t slot : sharedArea->attached) {
      used += slot != 0;
   }
   EXPECT_EQ(used, 1);
   Kill(alive);
   ASSERT_TRUE(SharedAreaGetNumProcesses(&count));
   EXPECT_EQ(count, 0);
}

TEST_F(SharedAreaTest, FreeSlotsAndLockZeroAreNotForCallers)
{
   const struct {
      const char *what;
      std::function<void()> use;
   } cases[] = {
      { "lock a free slot", [] { SharedAreaLock(12); } },
      { "unlock a free slot", [] { SharedAreaUnlock(12); } },
      { "lock past the table", [] { SharedAreaLock(SHARED_AREA_NUM_LOCKS); } },
      { "free lock 0", [] { SharedAreaFreeLock(0); } },
      { "free a free slot", [] { SharedAreaFreeLock(12); } },
   };
   qarsentest::QuickDeaths quick;   // how the process stops is the matter, not its exit handlers
   for (const auto &c : cases) {
      EXPECT_EXIT(c.use(), ::testing::ExitedWithCode(1), "QARSEN PANIC: ") << c.what;
   }
}

TEST(SharedAreaInitTest, FailsCleanlyWithoutItsDirectory)
{
   EXPECT_FALSE(SharedAreaInit("/nonexistent/modTarn"));
   EXPECT_EQ(sharedArea, nullptr);
   EXPECT_EQ(sharedAreaHandle, -1);
   SharedAreaExit();
}
