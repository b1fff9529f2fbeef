/*
 * Work-queue pool: registrations, wake-ups, deferred unregistration, and a
 * wake-up from one process reaching another process's poll callback.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tarn/wqpool.h"
#include "tarnpoll/tarnpoll.h"

namespace {

struct Counter {
   int hits = 0;
};

void
Count(void *data)
{
   static_cast<Counter *>(data)->hits++;
}

int
NumPollRecords(const WQPool *wqp)
{
   int n = 0;
   for (MemHandle h = wqp->_wqp->firstPollH; h != 0; h = MEMPOOL_H2P(&wqp->mp, WQPPoll, h)->nextH) {
      n++;
   }
   return n;
}

struct WQPoolTest : public ::testing::Test {
   MemPool mp;
   WQPool wqp;
   ITarnPoll *poll;

   void SetUp() override
   {
      MemPool_InitOnStdHeap(&mp);
      WQPool_InitInterface(&wqp, &mp, 0, NULL);
      ASSERT_EQ(WQPool_CreatePoolData(&wqp, NULL), 0);
      poll = TarnPollPlain_Create();
   }
   void TearDown() override
   {
      WQPool_FreePool(&wqp);
      poll->Release(poll);
   }
};

}  // namespace


TEST_F(WQPoolTest, SharedQueueSeparateEntries)
{
   Counter a, b;
   WQPEntry *ea, *eb;
   ASSERT_EQ(WQPool_Register(&wqp, poll, Count, &a, &ea), 0);
   ASSERT_EQ(WQPool_Register(&wqp, poll, Count, &b, &eb), 0);
   EXPECT_EQ(NumPollRecords(&wqp), 1);
   EXPECT_EQ(TarnPollPlain_GetNumRegistrations(poll), 1);
   EXPECT_EQ(ea->wqppollH, eb->wqppollH);

   ASSERT_EQ(WQPool_WakeUp(&wqp, ea), 0);
   ASSERT_EQ(WQPool_WakeUp(&wqp, ea), 0);   /* absorbed by the flag */
   EXPECT_EQ(TarnPollPlain_RunOnce(poll, 1000), 1);
   EXPECT_EQ(a.hits, 1);
   EXPECT_EQ(b.hits, 0);
   EXPECT_EQ(TarnPollPlain_RunOnce(poll, 0), 0);   /* re-armed, nothing pending */

   ASSERT_EQ(WQPool_WakeUp(&wqp, eb), 0);
   TarnPollPlain_RunOnce(poll, 1000);
   EXPECT_EQ(b.hits, 1);

   ITarnPoll *got;
   ASSERT_EQ(WQPool_GetPoll(&wqp, ea, &got), 0);
   EXPECT_EQ(got, poll);
   got->Release(got);

   /* Another opening may not touch this one's entries. */
   WQPool other;
   WQPool_InitInterface(&other, &mp, 5, wqp._wqp);
   EXPECT_EQ(WQPool_Unregister(&other, ea), TARN_E_WRONG_PROCESS);
   EXPECT_EQ(WQPool_GetPoll(&other, ea, &got), TARN_E_WRONG_PROCESS);

   ASSERT_EQ(WQPool_Unregister(&wqp, ea), 0);
   EXPECT_EQ(NumPollRecords(&wqp), 1);
   ASSERT_EQ(WQPool_Unregister(&wqp, eb), 0);
   EXPECT_EQ(NumPollRecords(&wqp), 0);
   EXPECT_EQ(TarnPollPlain_GetNumRegistrations(poll), 0);
}


TEST_F(WQPoolTest, BadArguments)
{
   WQPEntry *e;
   EXPECT_EQ(WQPool_Register(NULL, poll, Count, NULL, &e), TARN_E_INVALID_POINTER);
   EXPECT_EQ(WQPool_Register(&wqp, NULL, Count, NULL, &e), TARN_E_INVALID_POINTER);
   EXPECT_EQ(WQPool_Register(&wqp, poll, NULL, NULL, &e), TARN_E_INVALID_POINTER);
}


namespace {

struct SelfRemover {
   WQPool *wqp;
   WQPEntry *entry;
   int hits;
   bool freePool;
};

void
RemoveSelf(void *data)
{
   SelfRemover *s = static_cast<SelfRemover *>(data);
   s->hits++;
   EXPECT_EQ(WQPool_Unregister(s->wqp, s->entry), 0);
   if (s->freePool) {
      /* As the last context's release does: records remain, so only marked. */
      WQPool_FreePool(s->wqp);
   }
}

}  // namespace


TEST_F(WQPoolTest, UnregisterInsideCallbackIsDeferred)
{
   SelfRemover s = { &wqp, NULL, 0, false };
   Counter other;
   WQPEntry *eo;
   ASSERT_EQ(WQPool_Register(&wqp, poll, RemoveSelf, &s, &s.entry), 0);
   ASSERT_EQ(WQPool_Register(&wqp, poll, Count, &other, &eo), 0);
   WQPool_WakeUp(&wqp, s.entry);
   WQPool_WakeUp(&wqp, eo);
   TarnPollPlain_RunOnce(poll, 1000);
   EXPECT_EQ(s.hits, 1);
   EXPECT_EQ(other.hits, 1);
   /* s.entry is gone; the record lives on for the other entry. */
   EXPECT_EQ(NumPollRecords(&wqp), 1);
   WQPool_WakeUp(&wqp, eo);
   TarnPollPlain_RunOnce(poll, 1000);
   EXPECT_EQ(s.hits, 1);
   EXPECT_EQ(other.hits, 2);
   WQPool_Unregister(&wqp, eo);
}


namespace {

/* Mid-pass churn: drops an entry the pass has not reached yet and adds a woken one. */
struct Churner {
   WQPool *wqp;
   ITarnPoll *poll;
   WQPEntry *victim;
   Counter fresh;
   WQPEntry *freshEntry = nullptr;
   int hits = 0;
};

void
Churn(void *data)
{
   Churner *c = static_cast<Churner *>(data);
   c->hits++;
   EXPECT_EQ(WQPool_Unregister(c->wqp, c->victim), 0);
   EXPECT_EQ(WQPool_Unregister(c->wqp, c->victim), TARN_E_INVALID_POINTER);
   ASSERT_EQ(WQPool_Register(c->wqp, c->poll, Count, &c->fresh, &c->freshEntry), 0);
   WQPool_WakeUp(c->wqp, c->freshEntry);
}

}  // namespace


TEST_F(WQPoolTest, ManyEntriesChangedDuringOnePass)
{
   const int n = 64;
   std::vector<Counter> counters(n);
   std::vector<WQPEntry *> entries(n);
   for (int i = 0; i < n; i++) {
      ASSERT_EQ(WQPool_Register(&wqp, poll, Count, &counters[i], &entries[i]), 0);
   }
   /* Registered last, so the pass reaches it before the others. */
   Churner c;
   c.wqp = &wqp;
   c.poll = poll;
   c.victim = entries[n / 2];
   WQPEntry *ec;
   ASSERT_EQ(WQPool_Register(&wqp, poll, Churn, &c, &ec), 0);
   for (WQPEntry *e : entries) {
      WQPool_WakeUp(&wqp, e);
   }
   WQPool_WakeUp(&wqp, ec);
   TarnPollPlain_RunOnce(poll, 1000);
   EXPECT_EQ(c.hits, 1);
   for (int i = 0; i < n; i++) {
      EXPECT_EQ(counters[i].hits, i == n / 2 ? 0 : 1) << i;
   }
   EXPECT_EQ(c.fresh.hits, 0);   /* added during the pass: waits for the next one */
   TarnPollPlain_RunOnce(poll, 1000);
   EXPECT_EQ(c.fresh.hits, 1);
   EXPECT_EQ(c.hits, 1);

   /* Removal in any order; the record goes with the last entry. */
   ASSERT_EQ(WQPool_Unregister(&wqp, ec), 0);
   ASSERT_EQ(WQPool_Unregister(&wqp, c.freshEntry), 0);
   for (int pass = 0; pass < 2; pass++) {
      for (int i = pass; i < n; i += 2) {
         if (i != n / 2) {
            EXPECT_EQ(NumPollRecords(&wqp), 1);
            ASSERT_EQ(WQPool_Unregister(&wqp, entries[i]), 0) << i;
         }
      }
   }
   EXPECT_EQ(NumPollRecords(&wqp), 0);
   EXPECT_EQ(TarnPollPlain_GetNumRegistrations(poll), 0);
}


TEST(WQPoolFree, FreeWhileCallbackRuns)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   WQPool *wqp;
   ASSERT_EQ(WQPool_AllocPool(&mp, NULL, &wqp), 0);
   /* The database keeps its own stack object over the shared record. */
   WQPool db;
   WQPool_InitInterface(&db, &mp, -1, wqp->_wqp);
   ITarnPoll *poll = TarnPollPlain_Create();
   SelfRemover s = { &db, NULL, 0, true };
   ASSERT_EQ(WQPool_Register(&db, poll, RemoveSelf, &s, &s.entry), 0);
   WQPool_WakeUp(&db, s.entry);
   TarnPollPlain_RunOnce(poll, 1000);   /* the callback's end completes the free */
   EXPECT_EQ(s.hits, 1);
   EXPECT_EQ(TarnPollPlain_GetNumRegistrations(poll), 0);
   wqp->_wqp = NULL;   /* already freed by the callback */
   WQPool_FreePool(wqp);
   poll->Release(poll);
}


/*
 * Two processes share a pool in a memory file mapped at different
 * addresses.  The child registers an entry with its own poll object; the
 * parent wakes it through the named FIFO.
 */
TEST(WQPoolCrossProcess, WakeUpReachesOtherProcess)
{
   char dir[] = "/tmp/tarnWqpXXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   const size_t size = 1 << 20;
   int fd = memfd_create("tarnWqp", 0);
   ASSERT_GE(fd, 0);
   ASSERT_EQ(ftruncate(fd, size), 0);
   char *region = (char *)mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
   ASSERT_NE(region, MAP_FAILED);

   /* Layout: heap mutex, mailbox words, then the heap. */
   SyncMutex *heapMx = (SyncMutex *)region;
   volatile uint32_t *mailbox = (volatile uint32_t *)(region + 1024);
   char *heap = region + 4096;
   std::string mxName = std::string(dir) + "/heapMx";
   ASSERT_TRUE(SyncMutex_Init(heapMx, mxName.c_str()));
   MemPool mp;
   MemPool_InitOnSharedHeap(&mp, heap, size - 4096, heapMx);
   WQPool parent;
   WQPool_InitInterface(&parent, &mp, 0, NULL);
   ASSERT_EQ(WQPool_CreatePoolData(&parent, dir), 0);
   mailbox[0] = MEMPOOL_P2H(&mp, parent._wqp);

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      char *r2 = (char *)mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (r2 == MAP_FAILED || r2 == region) {
         _exit(10);
      }
      munmap(region, size);   /* nothing may use the parent's addresses */
      MemPool cmp;
      MemPool_InitOnSharedHeap(&cmp, r2 + 4096, 0, (SyncMutex *)r2);
      volatile uint32_t *box = (volatile uint32_t *)(r2 + 1024);
      WQPool child;
      WQPool_InitInterface(&child, &cmp, 1, MEMPOOL_H2P(&cmp, _WQPool, box[0]));
      ITarnPoll *poll = TarnPollPlain_Create();
      Counter c;
      WQPEntry *e;
      if (WQPool_Register(&child, poll, Count, &c, &e) != 0) {
         _exit(11);
      }
      __atomic_store_n(&box[1], MEMPOOL_P2H(&cmp, e), __ATOMIC_RELEASE);
      for (int i = 0; i < 200 && c.hits == 0; i++) {
         TarnPollPlain_RunOnce(poll, 50);
      }
      WQPool_Unregister(&child, e);
      poll->Release(poll);
      _exit(c.hits == 1 ? 0 : 12);
   }

   uint32_t entryH = 0;
   for (int i = 0; i < 1000 && entryH == 0; i++) {
      entryH = __atomic_load_n(&mailbox[1], __ATOMIC_ACQUIRE);
      usleep(10000);
   }
   ASSERT_NE(entryH, 0u);
   EXPECT_EQ(WQPool_WakeUp(&parent, MEMPOOL_H2P(&mp, WQPEntry, entryH)), 0);
   int status;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0);

   EXPECT_EQ(parent._wqp->firstPollH, 0u);   /* the child's record went with its entry */
   WQPool_FreePool(&parent);
   SyncMutex_Destroy(heapMx);
   munmap(region, size);
   close(fd);
   std::string cmd = std::string("rm -rf ") + dir;
   EXPECT_EQ(system(cmd.c_str()), 0);
}
