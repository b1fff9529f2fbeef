#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kilnor/kilnorInt.h"

namespace {

class KilnorHandleTest : public ::testing::Test {
protected:
   void SetUp() override { ASSERT_EQ(KILNOR_OK, KilnorHandles_Init()); }
   void TearDown() override { KilnorHandles_Check(); }

   static KilnorHandle New(int type, KilnorHandleRecord *parent = NULL)
   {
      KilnorHandle h = 0;
      KilnorHandleRecord *rec = KilnorHandle_Create(type, NULL, parent, &h);
      EXPECT_NE(nullptr, rec);
      if (parent != NULL) {
         EXPECT_EQ(rec->id, h);
      }
      return rec->id;
   }
};

int freedObjects;

void
CountFree(void *object)
{
   freedObjects++;
   free(object);
}

TEST_F(KilnorHandleTest, NumberingLifoReuseAndBlockGrowth)
{
   EXPECT_EQ(63, New(KILNOR_HANDLETYPE_VM));
   KILNOR_RELEASE(63);
   EXPECT_EQ(63, New(KILNOR_HANDLETYPE_VM));   /* LIFO reuse */
   for (int expect = 62; expect >= 1; expect--) {
      EXPECT_EQ(expect, New(KILNOR_HANDLETYPE_BATCH));
   }
   EXPECT_EQ(127, New(KILNOR_HANDLETYPE_BATCH));   /* the 64th creation adds a block */
   EXPECT_EQ(126, New(KILNOR_HANDLETYPE_BATCH));
   EXPECT_EQ(65, KilnorHandles_GetActiveCount());
   KILNOR_RELEASE(5);
   EXPECT_EQ(5, New(KILNOR_HANDLETYPE_BATCH));
}

TEST_F(KilnorHandleTest, SelectorsFollowTheBaseChain)
{
   KilnorHandle disk = New(KILNOR_HANDLETYPE_DISK);
   KilnorHandle vm = New(KILNOR_HANDLETYPE_VM);
   struct {
      KilnorHandle h;
      int selector;
      bool found;
   } cases[] = {
      {disk, 0, true},
      {disk, KILNOR_HANDLETYPE_ANY, true},
      {disk, KILNOR_HANDLETYPE_DISK, true},
      {disk, KILNOR_HANDLETYPE_VM_DEVICE, true},
      {disk, KILNOR_HANDLETYPE_SOUND, false},
      {disk, KILNOR_HANDLETYPE_VM, false},
      {vm, KILNOR_HANDLETYPE_VM, true},
      {vm, KILNOR_HANDLETYPE_VM_DEVICE, false},
      {0, 0, false},
      {-1, KILNOR_HANDLETYPE_ANY, false},
      {64, KILNOR_HANDLETYPE_ANY, false},      /* past the table */
      {60, KILNOR_HANDLETYPE_ANY, false},      /* free record */
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.found, KilnorHandle_Find(c.h, c.selector, NULL) != NULL)
         << "handle " << c.h << " selector " << c.selector;
   }
   EXPECT_TRUE(KilnorHandleType_IsA(KILNOR_HANDLETYPE_SOUND_SB16, KILNOR_HANDLETYPE_VM_DEVICE));
   EXPECT_EQ(KILNOR_HANDLETYPE_VM_DEVICE, KilnorHandleType_Root(KILNOR_HANDLETYPE_SOUND_SB16));
   EXPECT_EQ(KILNOR_HANDLETYPE_VD_BACKING,
             KilnorHandleType_Root(KILNOR_HANDLETYPE_VD_FILE_BACKING));
   /* A record without object is not returned when the object is asked for. */
   void *object = NULL;
   EXPECT_EQ(nullptr, KilnorHandle_Find(vm, 0, &object));
}

TEST_F(KilnorHandleTest, BadValuesAreIgnoredByAddRefAndRelease)
{
   KilnorHandle h = New(KILNOR_HANDLETYPE_VM);
   KilnorHandle gone = New(KILNOR_HANDLETYPE_VM);
   KILNOR_RELEASE(gone);
   for (KilnorHandle bad : {0, -5, gone, 64, 1000000, INT32_MAX}) {
      KILNOR_ADDREF(bad);
      KILNOR_RELEASE(bad);
      Kilnor_ReleaseHandle(bad);
   }
   EXPECT_EQ(1, KilnorHandle_GetRefCount(h));
   EXPECT_EQ(1, KilnorHandles_GetActiveCount());
}

TEST_F(KilnorHandleTest, DeletedHandleStaysValidUntilLastRelease)
{
   static const KilnorTypeOps ops = [] {
      KilnorTypeOps o = {};
      o.FreeObject = CountFree;
      return o;
   }();
   KilnorHandleType_Register(KILNOR_HANDLETYPE_SNAPSHOT, &ops, NULL);
   freedObjects = 0;
   KilnorHandle h = New(KILNOR_HANDLETYPE_SNAPSHOT);
   KilnorHandle_Find(h, 0, NULL)->object = malloc(8);
   KILNOR_ADDREF(h);

   KilnorHandle_MarkDeleted(h);
   EXPECT_EQ(1, freedObjects);
   EXPECT_EQ(nullptr, KilnorHandle_Find(h, 0, NULL));
   EXPECT_EQ(nullptr, KilnorHandle_Find(h, KILNOR_HANDLETYPE_SNAPSHOT, NULL));
   EXPECT_TRUE(KilnorHandle_IsValid(h));
   EXPECT_TRUE(KilnorHandle_IsDeleted(h));
   int32_t value;
   EXPECT_EQ(KILNOR_INVALID_HANDLE, Kilnor_GetProperties(h, 66000, &value, 0));

   KILNOR_RELEASE(h);
   EXPECT_TRUE(KilnorHandle_IsValid(h));
   KILNOR_RELEASE(h);
   EXPECT_FALSE(KilnorHandle_IsValid(h));
   EXPECT_EQ(1, freedObjects);   /* freed once, at the close */
   KilnorHandleType_Register(KILNOR_HANDLETYPE_SNAPSHOT, NULL, NULL);
}

TEST_F(KilnorHandleTest, DestructionWaitsForTheLastUnlock)
{
   KilnorHandle vm = New(KILNOR_HANDLETYPE_VM);
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, 0, NULL);
   KilnorHandle dev = New(KILNOR_HANDLETYPE_DISK, rec);
   KilnorHandleRecord *devRec = KilnorHandle_Find(dev, 0, NULL);
   EXPECT_EQ(rec->lock, devRec->lock);      /* a sub-object shares its parent's lock */
   EXPECT_EQ(rec, devRec->parent);

   KILNOR_LOCK(rec);
   KILNOR_LOCK(rec);
   KILNOR_RELEASE(vm);
   EXPECT_EQ(KILNOR_HANDLETYPE_VM, rec->type);
   KILNOR_UNLOCK(rec);
   EXPECT_EQ(KILNOR_HANDLETYPE_VM, rec->type);
   KILNOR_UNLOCK(rec);
   EXPECT_EQ(0, rec->type);
   EXPECT_FALSE(KilnorHandle_IsValid(vm));
   KILNOR_RELEASE(dev);
   EXPECT_EQ(0, KilnorHandles_GetActiveCount());
}

TEST_F(KilnorHandleTest, ConsistencyFailuresPanic)
{
   /*
    * Forked children: none of the checks depends on what earlier tests left,
    * and a forked child leaves at its exit without the finalizers that made
    * a fork of a grown process cost seconds per death (tests/support).
    */
   GTEST_FLAG_SET(death_test_style, "fast");
   EXPECT_DEATH(KilnorHandle_Create(KILNOR_HANDLETYPE_NONE, NULL, NULL, NULL), "ASSERT");
   EXPECT_DEATH(KilnorHandle_Create(KILNOR_NUM_HANDLE_TYPES, NULL, NULL, NULL), "ASSERT");
   EXPECT_DEATH(KilnorHandle_Create(KILNOR_HANDLETYPE_VM_DEVICE, NULL, NULL, NULL), "ASSERT");
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_VM, NULL, NULL, NULL);
   EXPECT_DEATH(KILNOR_UNLOCK(rec), "ASSERT");
   EXPECT_DEATH(KILNOR_LOCK((KilnorHandleRecord *)NULL), "ASSERT");
   EXPECT_DEATH(
      {
         for (int i = 0; i <= KILNOR_MAX_LOCK_DEPTH; i++) {
            KILNOR_LOCK(rec);
         }
      },
      "ASSERT");
}

TEST_F(KilnorHandleTest, OpLogFoldsRepeatedPairs)
{
   KilnorHandle h = New(KILNOR_HANDLETYPE_VM);
   KilnorHandleRecord *rec = KilnorHandle_Find(h, 0, NULL);
   Kilnor_AddRefHandle(h, "first.cc", 7);
   for (int i = 0; i < 50; i++) {
      Kilnor_AddRefHandle(h, "a/b/site.cc", 10);
      KilnorHandle_Release(h, "a/b/site.cc", 20);
   }
   EXPECT_EQ(3, rec->opLogCount);
   EXPECT_STREQ("AddRef", rec->opLog[1].name);
   EXPECT_EQ(50, rec->opLog[1].count);
   EXPECT_STREQ("Release", rec->opLog[2].name);
   EXPECT_EQ(50, rec->opLog[2].count);
   EXPECT_EQ(2, rec->opLog[2].refCount);

   /* Past the log's size the count goes on but nothing is stored. */
   for (int i = 0; i < 120; i++) {
      Kilnor_AddRefHandle(h, "other.cc", i);
   }
   EXPECT_EQ(123, rec->opLogCount);
   EXPECT_EQ(122, KilnorHandle_GetRefCount(h));
}

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

TEST_F(KilnorHandleTest, LeakReportListsAllButHosts)
{
   char dirTemplate[] = "/tmp/kilnorLeakXXXXXX";
   ASSERT_NE(nullptr, mkdtemp(dirTemplate));
   std::string path = std::string(dirTemplate) + "/leaks.txt";

   New(KILNOR_HANDLETYPE_HOST);
   KilnorHandle vm = New(KILNOR_HANDLETYPE_VM);
   Kilnor_AddRefHandle(vm, "/src/kilnor/vmOpen.cc", 42);
   KilnorHandle deleted = New(KILNOR_HANDLETYPE_BATCH);
   KILNOR_ADDREF(deleted);
   KilnorHandle_MarkDeleted(deleted);
   KilnorHandle_Find(vm, 0, NULL)->isWorkingCopy = TRUE;

   ASSERT_EQ(KILNOR_OK, KilnorHandles_WriteLeakReport(path.c_str()));
   std::string report = ReadFile(path);
   EXPECT_NE(std::string::npos, report.find("Kilnor suspected handle leaks\n\nNum Active Handles: 2\n"));
   EXPECT_EQ(std::string::npos, report.find("Host,"));
   EXPECT_NE(std::string::npos,
             report.find("VM, handleId = 62, refCount = 2, numDebugRecords = 1"
                         "\nTemporary handle.\n  - AddRef, (1 times) (ref=2) vmOpen.cc, 42"));
   EXPECT_NE(std::string::npos, report.find("Batch, handleId = 61, refCount = 2"));
   EXPECT_NE(std::string::npos, report.find("\nDeleted handle"));
   EXPECT_EQ("\n\n\n\n\n", report.substr(report.size() - 5));
   KilnorHandle_Find(vm, 0, NULL)->isWorkingCopy = FALSE;
   unlink(path.c_str());
   rmdir(dirTemplate);
}

TEST_F(KilnorHandleTest, ThreadsShareOneHandle)
{
   KilnorHandle shared = New(KILNOR_HANDLETYPE_VM);
   KilnorHandleRecord *rec = KilnorHandle_Find(shared, 0, NULL);
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([shared, rec] {
         for (int i = 0; i < 2000; i++) {
            KILNOR_ADDREF(shared);
            KILNOR_LOCK(rec);
            KilnorHandle own = New(KILNOR_HANDLETYPE_BATCH);
            KILNOR_UNLOCK(rec);
            KILNOR_RELEASE(own);
            KILNOR_RELEASE(shared);
         }
      });
   }
   for (auto &t : threads) {
      t.join();
   }
   EXPECT_EQ(1, KilnorHandle_GetRefCount(shared));
   EXPECT_EQ(1, KilnorHandles_GetActiveCount());
   KILNOR_RELEASE(shared);
   EXPECT_FALSE(KilnorHandle_IsValid(shared));
}

TEST_F(KilnorHandleTest, RandomOperationsMatchAModel)
{
   std::mt19937 rng(1234);
   std::map<KilnorHandle, int> model;   /* record not yet destroyed -> reference count */
   std::map<KilnorHandle, int> locks;   /* lock depth held by this thread */
   std::map<KilnorHandle, KilnorHandleRecord *> records;
   std::vector<KilnorHandle> seen;
   for (int step = 0; step < 4000; step++) {
      int op = rng() % 6;
      KilnorHandle h = seen.empty() ? 0 : seen[rng() % seen.size()];
      bool live = model.count(h) && model[h] > 0;
      if (op == 0 || seen.empty()) {
         KilnorHandle n = New(KILNOR_HANDLETYPE_VM);
         ASSERT_EQ(0u, model.count(n));
         model[n] = 1;
         records[n] = KilnorHandle_Find(n, 0, NULL);
         seen.push_back(n);
      } else if (op == 1) {
         KILNOR_ADDREF(h);
         if (live) {
            model[h]++;
         }
      } else if (op == 2 || op == 3) {
         KILNOR_RELEASE(h);
         if (live && --model[h] == 0 && locks[h] == 0) {
            model.erase(h);
         }
      } else if (op == 4 && live && locks[h] < 3) {
         KILNOR_LOCK(records[h]);
         locks[h]++;
      } else if (op == 5 && locks[h] > 0) {
         KILNOR_UNLOCK(records[h]);
         if (--locks[h] == 0 && model.count(h) && model[h] == 0) {
            model.erase(h);
         }
      }
      if (step % 97 == 0) {
         for (const auto &m : model) {
            ASSERT_EQ(m.second, KilnorHandle_GetRefCount(m.first)) << "step " << step;
         }
         ASSERT_EQ((int)model.size(), KilnorHandles_GetActiveCount()) << "step " << step;
      }
   }
   for (const auto &l : locks) {
      for (int i = 0; i < l.second; i++) {
         KILNOR_UNLOCK(records[l.first]);
      }
      if (l.second > 0 && model.count(l.first) && model[l.first] == 0) {
         model.erase(l.first);
      }
   }
   for (const auto &m : model) {
      if (m.second > 0) {
         EXPECT_EQ(m.second, KilnorHandle_GetRefCount(m.first)) << m.first;
      }
   }
   EXPECT_EQ((int)model.size(), KilnorHandles_GetActiveCount());
}

}  // namespace
