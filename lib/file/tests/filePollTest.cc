/*
 * The file watcher on real files, driven by a test scheduler that records
 * every timeout the watcher sets and cancels.
 */
#include <gtest/gtest.h>

#ifdef QARSEN_WEB

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file/filePoll.h"
#include "file/tests/fileTestUtil.h"

namespace {

/* A virtual clock with the pending timeouts; at most one may ever be pending. */
struct Scheduler {
   struct Pending {
      FilePollCheckFn fn;
      uint64_t due;
      void *data;
   };
   uint64_t now = 0;
   std::vector<Pending> pending;
   std::vector<uint64_t> fired;   /* clock readings of the checks */
   bool overlapped = false;

   static Scheduler *current;
   static void Add(FilePollCheckFn fn, uint32_t delay, void *data)
   {
      current->pending.push_back({ fn, current->now + delay, data });
      current->overlapped = current->overlapped || current->pending.size() > 1;
   }
   static void Remove(FilePollCheckFn fn, void *data)
   {
      auto &p = current->pending;
      for (size_t i = 0; i < p.size(); i++) {
         if (p[i].fn == fn && p[i].data == data) {
            p.erase(p.begin() + i);
            return;
         }
      }
      ADD_FAILURE() << "cancelled a timeout that is not pending";
   }
   /* Runs the checks due up to now + units, in order. */
   void Advance(uint64_t units)
   {
      uint64_t end = now + units;
      while (!pending.empty() && pending[0].due <= end) {
         Pending p = pending[0];
         pending.erase(pending.begin());
         now = p.due;
         fired.push_back(now);
         p.fn(p.data);
      }
      now = end;
   }
};
Scheduler *Scheduler::current;

struct Seen {
   std::string name;
   int err;
};
std::vector<Seen> gSeen;
void Note(const char *name, int err, void *) { gSeen.push_back({ name, err }); }
void Note2(const char *name, int err, void *) { gSeen.push_back({ std::string("2:") + name, err }); }

class FilePollTest : public TempDirTest {
protected:
   void SetUp() override
   {
      TempDirTest::SetUp();
      Scheduler::current = &sched_;
      gSeen.clear();
      File_PollInit(Scheduler::Add, Scheduler::Remove);
   }
   void TearDown() override
   {
      File_PollExit();
      EXPECT_TRUE(sched_.pending.empty());
      EXPECT_FALSE(sched_.overlapped);
      TempDirTest::TearDown();
   }
   /* The errors reported by the next check (one period on), then clears them. */
   std::vector<int> Check(uint64_t period = 1)
   {
      sched_.Advance(period);
      std::vector<int> errs;
      for (const Seen &s : gSeen) {
         errs.push_back(s.err);
      }
      gSeen.clear();
      return errs;
   }
   static void SetMtime(const std::string &path, time_t sec)
   {
      struct timespec ts[2] = { { sec, 0 }, { sec, 0 } };
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
   }
   Scheduler sched_;
};

TEST_F(FilePollTest, EachKindOfChangeIsSeenOnce)
{
   std::string f = Path("watched");
   WriteFile(f, "a");
   File_PollAddFile(f.c_str(), 1, Note, nullptr, TRUE);
   EXPECT_EQ(Check(), std::vector<int>{});

   SetMtime(f, 1000000);
   EXPECT_EQ(Check(), std::vector<int>{ 0 });
   EXPECT_EQ(Check(), std::vector<int>{});

   ASSERT_EQ(chmod(f.c_str(), 0600), 0);
   EXPECT_EQ(Check(), std::vector<int>{ 0 });
   EXPECT_EQ(Check(), std::vector<int>{});

   if (geteuid() == 0) {
      ASSERT_EQ(chown(f.c_str(), 12345, 12345), 0);
      EXPECT_EQ(Check(), std::vector<int>{ 0 });
      EXPECT_EQ(Check(), std::vector<int>{});
   }

   ASSERT_EQ(unlink(f.c_str()), 0);
   EXPECT_EQ(Check(), std::vector<int>{ ENOENT });
   EXPECT_EQ(Check(), std::vector<int>{});
   WriteFile(f, "b");
   EXPECT_EQ(Check(), std::vector<int>{ 0 });
   EXPECT_EQ(Check(), std::vector<int>{});
   EXPECT_EQ(sched_.pending.size(), 1u);
}

/* A one-shot watch ends at its first change; a file missing from the start is watched all the same. */
TEST_F(FilePollTest, OneShotWatchEndsAtTheFirstChange)
{
   std::string f = Path("later");
   File_PollAddFile(f.c_str(), 2, Note, nullptr, FALSE);
   EXPECT_EQ(Check(2), std::vector<int>{});
   WriteFile(f, "x");
   EXPECT_EQ(Check(2), std::vector<int>{ 0 });
   EXPECT_TRUE(sched_.pending.empty());
   EXPECT_FALSE(File_PollRemoveFile(f.c_str(), 2, Note));
}

TEST_F(FilePollTest, DirectoriesOfThePathIgnoreTheirModificationTime)
{
   std::string sub = Path("sub");
   ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
   std::string f = sub + "/file";
   WriteFile(f, "a");
   File_PollAddDirFile(f.c_str(), 1, Note, nullptr, TRUE);

   SetMtime(sub, 2000000);
   EXPECT_EQ(Check(), std::vector<int>{});
   SetMtime(f, 2000000);
   EXPECT_EQ(Check(), std::vector<int>{ 0 });

   ASSERT_EQ(chmod(sub.c_str(), 0700), 0);
   EXPECT_EQ(Check(), std::vector<int>{ 0 });
   EXPECT_EQ(Check(), std::vector<int>{});

   /* The directory gone: one call although the file and the directory both changed. */
   std::string moved = Path("moved");
   ASSERT_EQ(rename(sub.c_str(), moved.c_str()), 0);
   EXPECT_EQ(Check(), std::vector<int>{ ENOENT });
   EXPECT_EQ(Check(), std::vector<int>{});
}

TEST_F(FilePollTest, TwoPeriodsInterleaveWithOneTimeoutPending)
{
   std::string a = Path("a"), b = Path("b");
   File_PollAddFile(a.c_str(), 3, Note, nullptr, TRUE);
   File_PollAddFile(b.c_str(), 5, Note, nullptr, TRUE);
   EXPECT_EQ(sched_.pending.size(), 1u);
   sched_.Advance(20);
   EXPECT_EQ(sched_.fired, (std::vector<uint64_t>{ 3, 5, 6, 9, 10, 12, 15, 18, 20 }));
   EXPECT_EQ(sched_.pending.size(), 1u);

   /* Removing the pending watch moves the timeout to the other. */
   sched_.fired.clear();
   ASSERT_TRUE(File_PollRemoveFile(a.c_str(), 3, Note));
   EXPECT_FALSE(File_PollRemoveFile(a.c_str(), 3, Note));
   ASSERT_EQ(sched_.pending.size(), 1u);
   sched_.Advance(12);
   EXPECT_EQ(sched_.fired.size(), 2u);
   ASSERT_TRUE(File_PollRemoveFile(b.c_str(), 5, Note));
   EXPECT_TRUE(sched_.pending.empty());
}

/* A callback that ends its own and another watch, and adds one, during the check. */
struct Reentry {
   std::string self, other, added;
};
void RemoveInPass(const char *name, int err, void *data)
{
   Reentry *r = (Reentry *)data;
   gSeen.push_back({ name, err });
   EXPECT_TRUE(File_PollRemoveFile(r->other.c_str(), 1, Note2));
   EXPECT_TRUE(File_PollRemoveFile(r->self.c_str(), 1, RemoveInPass));
   File_PollAddFile(r->added.c_str(), 4, Note2, nullptr, TRUE);
}

TEST_F(FilePollTest, RemovalInsideACheckWaitsForItsEnd)
{
   Reentry r{ Path("self"), Path("other"), Path("added") };
   WriteFile(r.self, "x");
   WriteFile(r.other, "x");
   File_PollAddFile(r.other.c_str(), 1, Note2, nullptr, TRUE);
   File_PollAddFile(r.self.c_str(), 1, RemoveInPass, &r, TRUE);
   ASSERT_EQ(unlink(r.self.c_str()), 0);
   ASSERT_EQ(unlink(r.other.c_str()), 0);
   sched_.Advance(1);
   /* Newest first: the callback ran and the other, marked, was not examined. */
   ASSERT_EQ(gSeen.size(), 1u);
   EXPECT_EQ(gSeen[0].name, r.self);
   EXPECT_EQ(sched_.pending.size(), 1u);
   gSeen.clear();
   WriteFile(r.added, "x");
   sched_.Advance(4);
   ASSERT_EQ(gSeen.size(), 1u);
   EXPECT_EQ(gSeen[0].name, "2:" + r.added);
}

}  // namespace

#endif
