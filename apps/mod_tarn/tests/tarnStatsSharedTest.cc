/*
 * A statistics counter in the module's shared database, fed by a request
 * child and deleted by another process while one still holds its vector.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mempool/mempool.h"
#include "mod_tarn/mmdb.h"
#include "tarn/tarnStats.h"

namespace {

const int32_t kStatsMapSize = 256 * 1024;

/* The vector's reference count, the first field of the block ptr names. */
int32_t *
StatsRefCount(TarnCtx *ctx)
{
   int32_t h = 0;
   EXPECT_EQ(Tarn_GetInt(ctx, "/stats/c/ptr", &h), TARN_S_OK);
   /* A database begins with its pool. */
   return h > 0 ? MEMPOOL_H2P((MemPool *)MMDB_GetDB(), int32_t, (MemHandle)h) : nullptr;
}

template <class Fn>
int
StatsInChild(Fn fn)
{
   fflush(NULL);
   pid_t pid = fork();
   if (pid == 0) {
      TarnCtx *c = MMDB_AllocateCtx(nullptr, nullptr);
      int rc = c != nullptr ? fn(c) : 99;
      if (c != nullptr) {
         Tarn_FreeCtx(c);
      }
      _exit(rc);
   }
   int status = 0;
   EXPECT_EQ(waitpid(pid, &status, 0), pid);
   return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(TarnStatsShared, CounterLivesInTheSharedDatabase)
{
   char tmpl[] = "/tmp/modTarnStatsXXXXXX";
   ASSERT_NE(mkdtemp(tmpl), nullptr);
   std::string root = tmpl;
   std::filesystem::create_directories(root + "/var/run/qarsen/httpd");
   ModTarn_SetRootPrefix(root.c_str());
   char *dir = ModTarnInitializeNamedPipeDir("/httpd");
   ASSERT_NE(dir, nullptr);
   int fd = ModTarnInitializeSharedMemory(dir, "mmap_file", kStatsMapSize, TRUE);
   ASSERT_TRUE(MMDB_Init(dir, fd, kStatsMapSize));
   TarnSchemaInfo si = {};
   si.flags = 1;
   ASSERT_GE(Tarn_AddSchema(MMDB_GetDB(), "/stats/", &si), 0);
   ASSERT_EQ(TarnStats_DeclCounter(MMDB_GetDB(), "/stats/", "c"), TARN_S_OK);
   TarnCtx *ctx = MMDB_AllocateCtx(nullptr, nullptr);
   ASSERT_NE(ctx, nullptr);
   ASSERT_EQ(TarnStats_CreateCounter(ctx, "/stats/c", 4), TARN_S_OK);

   /* A request child samples and publishes; the parent reads what it wrote. */
   EXPECT_EQ(StatsInChild([](TarnCtx *c) {
                return TarnStats_SampleCounter(c, "/stats/c", 40, 0) == TARN_S_OK &&
                             TarnStats_SampleCounter(c, "/stats/c", 20, 0) == TARN_S_OK &&
                             TarnStats_PublishCounter(c, "/stats/c") == TARN_S_OK
                          ? 0 : 1;
             }),
             0);
   int64_t avg = 0;
   EXPECT_EQ(Tarn_GetInt64(ctx, "/stats/c/avg", &avg), TARN_S_OK);
   EXPECT_EQ(avg, 30);
   TarnStatsVal last = 0;
   EXPECT_EQ(TarnStats_GetLastSample(ctx, "/stats/c", &last), TARN_S_OK);
   EXPECT_EQ(last, 20u);

   /*
    * The parent holds the vector as an operation in progress does (one
    * reference); a child deletes the counter meanwhile.  The vector stays
    * until the holder lets go, and the counter is gone for everyone.
    */
   int32_t *refCnt = StatsRefCount(ctx);
   ASSERT_NE(refCnt, nullptr);
   ASSERT_EQ(*refCnt, 1);
   __atomic_fetch_add(refCnt, 1, __ATOMIC_ACQ_REL);
   EXPECT_EQ(StatsInChild([](TarnCtx *c) { return TarnStats_DeleteCounter(c, "/stats/c") == TARN_S_OK ? 0 : 1; }),
             0);
   EXPECT_EQ(*refCnt, 1);
   EXPECT_EQ(TarnStats_Exists(ctx, "/stats/c"), TARN_S_FALSE);
   EXPECT_EQ(TarnStats_SampleCounter(ctx, "/stats/c", 1, 0), TARN_E_NOT_FOUND);
   EXPECT_EQ(StatsInChild([](TarnCtx *c) { return TarnStats_PublishCounter(c, "/stats/c") == TARN_E_NOT_FOUND ? 0 : 1; }),
             0);
   /* A process that read ptr before the delete neither uses nor deletes the vector again. */
   MemPool *mp = (MemPool *)MMDB_GetDB();
   ASSERT_EQ(Tarn_SetInt(ctx, "/stats/c/ptr", (int32_t)MemPool_PtrToHandle(mp, refCnt)), TARN_S_OK);
   EXPECT_EQ(TarnStats_SampleCounter(ctx, "/stats/c", 1, 0), TARN_E_NOT_FOUND);
   EXPECT_EQ(TarnStats_DeleteCounter(ctx, "/stats/c"), TARN_S_FALSE);
   EXPECT_EQ(*refCnt, 1);
   ASSERT_EQ(Tarn_Unset(ctx, "/stats/c"), TARN_S_OK);
   /* The holder's release is the last: the block goes back to the pool. */
   ASSERT_EQ(__atomic_sub_fetch(refCnt, 1, __ATOMIC_ACQ_REL), 0);
   mp->Free(mp, refCnt);

   /* A new counter at the same path starts afresh. */
   ASSERT_EQ(TarnStats_CreateCounter(ctx, "/stats/c", 2), TARN_S_OK);
   EXPECT_EQ(TarnStats_PublishCounter(ctx, "/stats/c"), TARN_S_OK);
   EXPECT_EQ(Tarn_GetInt64(ctx, "/stats/c/avg", &avg), TARN_S_OK);
   EXPECT_EQ(avg, -1);
   EXPECT_EQ(TarnStats_DeleteCounter(ctx, "/stats/c"), TARN_S_OK);

   Tarn_FreeCtx(ctx);
   MMDB_Exit();
   ModTarnDestroyNamedPipeDir(dir);
   free(dir);
   ModTarn_SetRootPrefix("");
   std::filesystem::remove_all(root);
}

}  // namespace
