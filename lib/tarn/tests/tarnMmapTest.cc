/*
 * Databases in a memory-mapped file: creating, attaching from a second
 * mapping, thread and process, refusing files that are not formatted maps
 * of this layout, and removing the file with the last detach.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mempool/mempool.h"
#include "sync/sync.h"
#include "tarn/tarn.h"
#include "tarn/tarnInt.h"
#include "tarn/tests/mmapFuzzBody.h"
#include "tarnpoll/tarnpoll.h"

namespace {

// The size asked for a map, 1 MiB. The file itself is 2 bytes longer.
const uint32_t kSize = 1u << 20;

// Gives each test a temporary directory of its own and a map name in it that does not exist yet,
// so that the first opening has to create the file. Files() then shows whatever a test left
// behind.
struct MmapFixture : ::testing::Test {
   std::string dir;
   std::string name;
   void SetUp() override
   {
      // mkdtemp writes the chosen name over the X's, so the template is a writable array and dir
      // is taken from it afterwards.
      char tmpl[] = "/tmp/tarnMmapTest.XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      name = dir + "/map";
   }
   void TearDown() override
   {
      std::string cmd = "rm -rf '" + dir + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
   }
   // access follows symbolic links, so a dangling link reads as absent.
   bool Exists(const std::string &p) const { return access(p.c_str(), F_OK) == 0; }
   // The names come in whatever order readdir gives them; the tests compare the result with an
   // empty list, where order does not matter.
   std::vector<std::string> Files() const
   {
      std::vector<std::string> names;
      DIR *d = opendir(dir.c_str());
      for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
         if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
         }
      }
      if (d != nullptr) {
         closedir(d);
      }
      return names;
   }
};

// Declares a string node at path. It returns void because the ASSERT macros need that; a failure
// here ends the helper and not the test that called it.
void
AddNode(TarnDb *db, const char *path)
{
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   si.flags = 1;
   si.dataType = TARN_TYPE_STR;
   ASSERT_GE(Tarn_AddSchema(db, path, &si), 0) << path;
}

// Tells whether path has a schema. A successful lookup fills members of si that have to be
// released against the same database; after any other result there is nothing to release.
bool
HasNode(TarnDb *db, const char *path)
{
   TarnSchemaInfo si;
   TarnRet ret = Tarn_GetSchema(db, path, &si);
   if (ret == TARN_S_OK) {
      Tarn_FreeSchemaInfoMembers(db, &si);
   }
   return ret == TARN_S_OK;
}

// Returns the bytes of the file, or an empty vector when it cannot be opened, so a missing file
// shows up as size 0.
std::vector<char>
ReadFile(const std::string &p)
{
   std::vector<char> buf;
   FILE *f = fopen(p.c_str(), "rb");
   if (f != nullptr) {
      char chunk[65536];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
         buf.insert(buf.end(), chunk, chunk + n);
      }
      fclose(f);
   }
   return buf;
}

void
WriteFile(const std::string &p, const std::vector<char> &data)
{
   // "wb" cuts an existing file to nothing first, so the file ends up exactly as long as data even
   // when a longer one was there before.
   FILE *f = fopen(p.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
   fclose(f);
}

}  // namespace


TEST_F(MmapFixture, CreateAttachDetach)
{
   TarnMemMap *map1;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), kSize, &map1), TARN_S_OK);
   struct stat st;
   ASSERT_EQ(stat(name.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   // The 2 bytes beyond the map belong to the file alone: the size reported for the map below is
   // kSize.
   EXPECT_EQ((uint64_t)st.st_size, (uint64_t)kSize + 2);
   EXPECT_EQ(Tarn_MemMapGetSize(map1), kSize);
   EXPECT_GE(Tarn_MemMapGetHandle(map1), 0);

   TarnDb *db1;
   // TARN_S_OK means that this call created the database; an attach to an existing one gives
   // TARN_S_FALSE, as for db2 below.
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map1, &db1), TARN_S_OK);
   AddNode(db1, "/first/");
   EXPECT_NE(db1->_db->namedPipeDirH, 0u);
   // The directory is stored in the map as a handle, which the opening's own pool turns into a
   // pointer.
   EXPECT_STREQ(TarnStrFromH(&db1->mp, db1->_db->namedPipeDirH), dir.c_str());

   /* A second mapping, asking for another size, gets the stored one. */
   TarnMemMap *map2;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), 2 * kSize, &map2), TARN_S_OK);
   EXPECT_EQ(Tarn_MemMapGetSize(map2), kSize);
   TarnDb *db2;
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map2, &db2), TARN_S_FALSE);
   // Two openings share one database but have different interface ids, even within one process.
   EXPECT_NE(db1->interfaceId, db2->interfaceId);
   EXPECT_TRUE(HasNode(db2, "/first/"));
   EXPECT_TRUE(HasNode(db2, "/db/info/cmdEnabled/"));
   AddNode(db2, "/second/");
   EXPECT_TRUE(HasNode(db1, "/second/"));

   // The database is let go before the map it lives in. This first detach leaves the file and db2
   // usable; the file goes with the second one.
   Tarn_FreeDbFromMemMap(db1);
   Tarn_FreeMemMap(map1);
   EXPECT_TRUE(Exists(name));
   EXPECT_TRUE(HasNode(db2, "/first/"));
   Tarn_FreeDbFromMemMap(db2);
   Tarn_FreeMemMap(map2);
   EXPECT_FALSE(Exists(name));

   /* A new map of the same name starts empty. */
   TarnMemMap *map3;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), kSize, &map3), TARN_S_OK);
   TarnDb *db3;
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map3, &db3), TARN_S_OK);
   EXPECT_FALSE(HasNode(db3, "/first/"));
   Tarn_FreeDbFromMemMap(db3);
   Tarn_FreeMemMap(map3);
   EXPECT_FALSE(Exists(name));
   /* Nothing left behind: no map, no lock or wake-up pipes. */
   EXPECT_EQ(Files(), std::vector<std::string>());
   // Releasing a null map is allowed; the cleanup of the concurrent test below counts on it.
   Tarn_FreeMemMap(NULL);
}


TEST_F(MmapFixture, RefusedNames)
{
   // Starts as a non-null junk pointer, so the null check after the call proves that a refusal
   // clears the output.
   TarnMemMap *map = reinterpret_cast<TarnMemMap *>(1);
   EXPECT_EQ(Tarn_AllocSimpleMemMap(NULL, kSize, &map), TARN_E_INVALID_ARG);
   EXPECT_EQ(map, nullptr);
   EXPECT_EQ(Tarn_AllocSimpleMemMap("relative", kSize, &map), TARN_E_INVALID_ARG);
   EXPECT_FALSE(Exists("relative"));
   // Too small a size has to be refused before the file is created, which the two checks after it
   // confirm.
   EXPECT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), 4096, &map), TARN_E_INVALID_ARG);
   EXPECT_FALSE(Exists(name));
   EXPECT_EQ(Files(), std::vector<std::string>());

   /* Never through a symbolic link: its target stays as it was. */
   std::string target = dir + "/target";
   WriteFile(target, std::vector<char>(10, 'x'));
   ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
   EXPECT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), kSize, &map), TARN_E_FAIL);
   EXPECT_EQ(ReadFile(target), std::vector<char>(10, 'x'));
   // Removes the link and not its target, which frees the name for the next link.
   unlink(name.c_str());
   /* A dangling link is not followed to create its target either. */
   std::string missing = dir + "/missing";
   ASSERT_EQ(symlink(missing.c_str(), name.c_str()), 0);
   // Any error will do here; what matters is that the target was not created.
   EXPECT_LT(Tarn_AllocSimpleMemMap(name.c_str(), kSize, &map), 0);
   EXPECT_FALSE(Exists(missing));
}


TEST_F(MmapFixture, BadFilesGiveFormatError)
{
   /* A valid image to damage, taken while the map is attached. */
   TarnMemMap *map;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), kSize, &map), TARN_S_OK);
   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map, &db), TARN_S_OK);
   // Read before the detach, because the last detach removes the file. The image therefore carries
   // a count of one user, which matters at the end of this test.
   std::vector<char> image = ReadFile(name);
   ASSERT_EQ(image.size(), (size_t)kSize + 2);
   Tarn_FreeDbFromMemMap(db);
   Tarn_FreeMemMap(map);

   // Overwrites four bytes at off in a fresh copy, so that each case has one fault and the image
   // stays intact.
   auto patched = [&](size_t off, uint32_t v) {
      std::vector<char> copy = image;
      memcpy(copy.data() + off, &v, sizeof v);
      return copy;
   };
   std::vector<char> badMagic = image;
   badMagic[40] ^= 1;
   std::vector<char> noTerminator = image;
   // Fills the whole directory field, bytes 72 to 4167, so that no terminating NUL is left in it.
   memset(noTerminator.data() + 72, 'd', 4096);
   // Each entry breaks one thing that an opening has to check. For instance "size beyond file"
   // claims 1048576 + 4096 = 1052672 bytes where the file has 1048578, and "dbH record past end"
   // uses handle 1044088, whose start is in range but which leaves 8 bytes for the record.
   // "truncated heap" keeps a good header over half of the file.
   const struct {
      const char *what;
      std::vector<char> data;
   } cases[] = {
      { "zeros", std::vector<char>(kSize, 0) },
      { "short", std::vector<char>(image.begin(), image.begin() + 100) },
      { "magic", badMagic },
      { "hdrSize", patched(0, 4460) },
      { "size beyond file", patched(4, kSize + 4096) },
      { "size too small", patched(4, 4096) },
      { "version", patched(4472, 1) },
      { "dbH beyond heap", patched(4468, kSize) },
      { "dbH record past end", patched(4468, kSize - 4480 - 8) },
      { "dbH unaligned", patched(4468, 4097) },
      { "directory", noTerminator },
      { "truncated heap", std::vector<char>(image.begin(), image.begin() + kSize / 2) },
   };
   for (const auto &c : cases) {
      WriteFile(name, c.data);
      TarnMemMap *m = reinterpret_cast<TarnMemMap *>(1);
      EXPECT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), kSize, &m), TARN_E_FORMAT) << c.what;
      EXPECT_EQ(m, nullptr) << c.what;
      /* A refused file is left alone. */
      EXPECT_EQ(ReadFile(name).size(), c.data.size()) << c.what;
   }

   /* The intact image still opens (its count says one process has it). */
   WriteFile(name, image);
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), kSize, &map), TARN_S_OK);
   // TARN_S_FALSE, since the image already holds a database. Its stored count of one is not given
   // back by the detach below, so the file is still there for the open that follows.
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map, &db), TARN_S_FALSE);
   Tarn_FreeDbFromMemMap(db);
   Tarn_FreeMemMap(map);

   int fd = open(name.c_str(), O_RDWR);
   ASSERT_GE(fd, 0);
   // The two refusals differ: 1000 bytes is a bad argument whatever the file holds, while 4 MiB is
   // a valid size that this file of about 1 MiB cannot back.
   EXPECT_EQ(Tarn_AllocMemMap(fd, FALSE, 1000, dir.c_str(), &map), TARN_E_INVALID_ARG);
   EXPECT_EQ(Tarn_AllocMemMap(fd, FALSE, 4 * kSize, dir.c_str(), &map), TARN_E_FORMAT);
   close(fd);
}


TEST_F(MmapFixture, ConcurrentFirstAttachCreatesOneDatabase)
{
   const int kThreads = 4;
   // Each round begins without a file, because the last release of the round before removed it;
   // repeating gives the threads more chances to collide in the first attach.
   for (int round = 0; round < 10; round++) {
      std::atomic<int> created{ 0 }, attached{ 0 }, failed{ 0 };
      // Thread i writes slot i and no other, so the vectors need no lock; the shared counters are
      // atomic.
      std::vector<TarnMemMap *> maps(kThreads, nullptr);
      std::vector<TarnDb *> dbs(kThreads, nullptr);
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; i++) {
         threads.emplace_back([&, i] {
            if (Tarn_AllocSimpleMemMap(name.c_str(), kSize, &maps[i]) != TARN_S_OK) {
               failed++;
               return;
            }
            // The result picks which counter goes up: TARN_S_OK for the creator, TARN_S_FALSE for
            // a thread that found the database there, anything else for a failure. With 4 threads
            // a good round ends with 1, 3 and 0.
            TarnRet r = Tarn_AllocDbFromMemMap(maps[i], &dbs[i]);
            (r == TARN_S_OK ? created : r == TARN_S_FALSE ? attached : failed)++;
         });
      }
      // Nothing is released until all threads are done. A detach while others still attach could
      // remove the file and let a second database be created in the same round.
      for (auto &t : threads) {
         t.join();
      }
      EXPECT_EQ(failed, 0);
      EXPECT_EQ(created, 1);
      EXPECT_EQ(attached, kThreads - 1);
      // Each thread has a mapping of its own, so addresses may differ; the handle of the data
      // record is the same for all who share one database.
      MemHandle first = dbs[0] != nullptr ? Tarn_GetDbDataHandle(dbs[0]) : 0;
      for (int i = 0; i < kThreads; i++) {
         if (dbs[i] != nullptr) {
            EXPECT_EQ(Tarn_GetDbDataHandle(dbs[i]), first);
            Tarn_FreeDbFromMemMap(dbs[i]);
         }
         Tarn_FreeMemMap(maps[i]);
      }
      EXPECT_FALSE(Exists(name));
   }
}


/*
 * A process killed holding the heap's lock with a block change half made
 * (its size word grown over its neighbour): the next first attach takes
 * the lock over and refuses the damaged heap rather than use it, and so
 * does every attach after it.  Runs in a process of its own, which ends
 * without releasing what lies in the damaged heap.
 */
TEST_F(MmapFixture, FirstAttachRefusesAHeapLeftDamaged)
{
   // Empties the stdio buffers, so that the child does not start with a copy of output still
   // pending in the parent.
   fflush(nullptr);
   pid_t test = fork();
   ASSERT_GE(test, 0);
   // From here to _exit(0) runs in the child. A gtest failure recorded there would not reach the
   // parent, so each step that can fail has an exit status of its own.
   if (test == 0) {
      TarnMemMap *map;
      TarnDb *db;
      if (Tarn_AllocSimpleMemMap(name.c_str(), kSize, &map) != TARN_S_OK ||
          Tarn_AllocDbFromMemMap(map, &db) != TARN_S_OK) {
         _exit(2);
      }
      pid_t dying = fork();
      if (dying == 0) {
         // A third process does the damage, so that the one that attaches afterwards is alive and
         // did not hold the lock itself.
         MemPool *mp = Tarn_GetDbPool(db);
         uint32_t *block = (uint32_t *)mp->Malloc(mp, 64);
         if (!SyncMutex_Lock(mp->mutex)) {
            _exit(2);
         }
         block[-4] += 64;   /* the block header's size word, 16 bytes before the payload */
         // SIGKILL runs no handler and no cleanup: the mutex stays held and the size word stays
         // wrong. The _exit after it is not reached.
         kill(getpid(), SIGKILL);
         _exit(3);
      }
      int status;
      // Dying by a signal is the expected end; an ordinary exit means that the lock was not taken
      // and the heap is undamaged.
      if (waitpid(dying, &status, 0) != dying || !WIFSIGNALED(status)) {
         _exit(4);
      }
      // Two attaches in a row: status 10 blames the first and 11 the second, which shows whether
      // the refusal lasts once the dead holder's lock has been dealt with.
      for (int attach = 0; attach < 2; attach++) {
         TarnMemMap *other;
         TarnDb *odb = nullptr;
         // Opening the map still succeeds, since the damage is in the heap and not in the header;
         // the refusal comes from the attach below.
         if (Tarn_AllocSimpleMemMap(name.c_str(), kSize, &other) != TARN_S_OK) {
            _exit(5);
         }
         if (Tarn_AllocDbFromMemMap(other, &odb) != TARN_E_FORMAT) {
            _exit(10 + attach);
         }
         // The refused attach gave no database, so there is just the map to release.
         Tarn_FreeMemMap(other);
      }
      _exit(0);
   }
   int status = 0;
   ASSERT_EQ(waitpid(test, &status, 0), test);
   ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
   EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the first attach used the damaged heap, 11: a later one";
}


/*
 * A map replacing another at its address: the old one is let go without
 * detaching (its file keeps its count), the new database is empty and is
 * seen by another opening of its file; a file that is no map leaves the
 * range unmapped.  In a child: the old opening's objects are dropped, as
 * a rebuild drops them.
 */
TEST_F(MmapFixture, AMapReplacesAnotherAtItsAddress)
{
   fflush(nullptr);
   pid_t test = fork();
   ASSERT_GE(test, 0);
   if (test == 0) {
      TarnMemMap *map1, *map2, *map3;
      TarnDb *db1, *db2, *db3;
      if (Tarn_AllocSimpleMemMap(name.c_str(), kSize, &map1) != TARN_S_OK ||
          Tarn_AllocDbFromMemMap(map1, &db1) != TARN_S_OK) {
         _exit(2);
      }
      AddNode(db1, "/old/");
      // Read before map1 is forgotten, as map1 may not be used after that.
      void *at = Tarn_MemMapGetAddress(map1);
      Tarn_ForgetMemMap(map1);
      std::string next = dir + "/next";
      // O_EXCL makes sure that the file is new and empty, and TRUE in the call below has it set up
      // as a map.
      int fd = open(next.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || Tarn_AllocMemMapAt(fd, TRUE, kSize, dir.c_str(), at, &map2) != TARN_S_OK) {
         _exit(3);
      }
      if (Tarn_MemMapGetAddress(map2) != at) {
         _exit(4);
      }
      // TARN_S_OK together with the absence of "/old/" shows that the database was created in the
      // new file and that nothing of the old content shows through at the same address.
      if (Tarn_AllocDbFromMemMap(map2, &db2) != TARN_S_OK || HasNode(db2, "/old/")) {
         _exit(5);
      }
      AddNode(db2, "/new/");
      // A second opening of the same file, placed wherever the system likes. Seeing "/new/" there
      // proves that db2 writes to the file and not to private memory.
      int fd3 = open(next.c_str(), O_RDWR);
      if (fd3 < 0 || Tarn_AllocMemMap(fd3, FALSE, kSize, NULL, &map3) != TARN_S_OK ||
          Tarn_AllocDbFromMemMap(map3, &db3) != TARN_S_FALSE || !HasNode(db3, "/new/")) {
         _exit(6);
      }
      Tarn_FreeDbFromMemMap(db3);
      Tarn_FreeMemMap(map3);
      if (!Exists(name)) {
         _exit(7);   // the old file was detached as if its last user went
      }
      std::string plain = dir + "/plain";
      int bad = open(plain.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      // Gives the file its full size, all zeros, so that it is refused for its content and not for
      // being short.
      TarnMemMap *refused = nullptr;
      if (bad < 0 || ftruncate(bad, kSize) != 0 ||
          Tarn_AllocMemMapAt(bad, FALSE, kSize, NULL, at, &refused) != TARN_E_FORMAT ||
          refused != nullptr) {
         _exit(8);
      }
      // A refused descriptor is still the caller's to close.
      close(bad);
      // msync fails with ENOMEM on an unmapped range, so it tests the address without touching it.
      // Clearing errno first keeps an older value from passing for the answer.
      errno = 0;
      if (msync(at, 4096, MS_ASYNC) != -1 || errno != ENOMEM) {
         _exit(9);   // a refused file's pages stay mapped
      }
      // map2 and db2 are left as they are: their range is gone, and releasing them would reach
      // into it.
      _exit(0);
   }
   int status = 0;
   ASSERT_EQ(waitpid(test, &status, 0), test);
   ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
   EXPECT_EQ(WEXITSTATUS(status), 0);
}


/* The child half of the two-process test: runs only when started by it. */
TEST(TarnMmapChild, Attach)
{
   // In an ordinary run the variable is not set and the test skips itself; SecondProcess sets it
   // for the process it starts.
   const char *name = getenv("TARN_MMAP_TEST_CHILD");
   if (name == nullptr) {
      GTEST_SKIP() << "started by MmapFixture.SecondProcess";
   }
   TarnMemMap *map;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name, kSize, &map), TARN_S_OK);
   TarnDb *db;
   // TARN_S_FALSE proves that the child found the parent's database by name and did not create
   // another.
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map, &db), TARN_S_FALSE);
   EXPECT_TRUE(HasNode(db, "/fromParent/"));
   AddNode(db, "/fromChild/");
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
   char buf[32];
   EXPECT_EQ(Tarn_Get(ctx, "/fromParent/", buf, sizeof buf), TARN_S_OK);
   EXPECT_STREQ(buf, "parent");
   EXPECT_EQ(Tarn_Set(ctx, "/fromParent/", "child"), TARN_S_OK);
   Tarn_FreeCtx(ctx);
   // The parent is still attached, so the file outlives this detach.
   Tarn_FreeDbFromMemMap(db);
   Tarn_FreeMemMap(map);
}


TEST_F(MmapFixture, SecondProcess)
{
   TarnMemMap *map;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), kSize, &map), TARN_S_OK);
   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map, &db), TARN_S_OK);
   AddNode(db, "/fromParent/");
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/fromParent/", "parent"), TARN_S_OK);

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      // Set after the fork, so the parent's own environment stays without it and the child test
      // still skips there.
      setenv("TARN_MMAP_TEST_CHILD", name.c_str(), 1);
      // Starts this same test program afresh, filtered to one test. The exec drops the mapping
      // that fork copied, so the child has to open the map by its name; 127 reports that the exec
      // itself failed.
      execl("/proc/self/exe", "tarn_tests", "--gtest_filter=TarnMmapChild.Attach", (char *)NULL);
      _exit(127);
   }
   int status = 0;
   // Waiting for the child's end orders the two sides: its node and its value are in place before
   // the parent looks for them.
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0);
   EXPECT_TRUE(HasNode(db, "/fromChild/"));
   char buf[32];
   EXPECT_EQ(Tarn_Get(ctx, "/fromParent/", buf, sizeof buf), TARN_S_OK);
   EXPECT_STREQ(buf, "child");
   Tarn_FreeCtx(ctx);
   Tarn_FreeDbFromMemMap(db);
   Tarn_FreeMemMap(map);
   EXPECT_FALSE(Exists(name));
}


namespace {

// What the callback saw: calls counts deliveries and not single updates, and value keeps the last
// one heard.
struct Seen {
   int calls = 0;
   std::string value;
};

// Walks the list of one delivery, so that a later update replaces an earlier one in value. cbCtx
// is the pointer set as TARN_P_CALLBACK_CTX. An update without a value is kept as "", since a
// std::string cannot be assigned a null pointer.
void
RecordUpdate(void *cbCtx, void *, TarnUpdate *updates)
{
   Seen *seen = static_cast<Seen *>(cbCtx);
   seen->calls++;
   for (TarnUpdate *u = updates; u != nullptr; u = u->next) {
      seen->value = u->value != nullptr ? u->value : "";
   }
}

}  // namespace


/* The child half of the wake-up test: one commit, then exit. */
TEST(TarnMmapChild, Commit)
{
   const char *name = getenv("TARN_MMAP_TEST_COMMIT");
   if (name == nullptr) {
      GTEST_SKIP() << "started by MmapFixture.ChildCommitWakesCallback";
   }
   TarnMemMap *map;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name, kSize, &map), TARN_S_OK);
   TarnDb *db;
   // The parent must have created the database already; otherwise the commit below would go to one
   // that nobody watches.
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map, &db), TARN_S_FALSE);
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
   EXPECT_EQ(Tarn_Set(ctx, "/watched/", "from child"), TARN_S_OK);
   Tarn_FreeCtx(ctx);
   Tarn_FreeDbFromMemMap(db);
   Tarn_FreeMemMap(map);
}


TEST_F(MmapFixture, ChildCommitWakesCallback)
{
   TarnMemMap *map;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), kSize, &map), TARN_S_OK);
   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map, &db), TARN_S_OK);
   AddNode(db, "/watched/");
   ITarnPoll *poll = TarnPollPlain_Create();
   ASSERT_NE(poll, nullptr);
   Seen seen;
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
   // Function and context travel as integers through the same parameter call, and both are set
   // before the callback is registered, so that no delivery can find them missing.
   ASSERT_EQ(Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)RecordUpdate), TARN_S_OK);
   ASSERT_EQ(Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)&seen), TARN_S_OK);
   ASSERT_EQ(Tarn_PollRegister(ctx, poll), TARN_S_OK);
   ASSERT_EQ(Tarn_RegisterCallback(ctx, "/watched/", TARN_CB_UPDATES, nullptr), TARN_S_OK);

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      setenv("TARN_MMAP_TEST_COMMIT", name.c_str(), 1);
      execl("/proc/self/exe", "tarn_tests", "--gtest_filter=TarnMmapChild.Commit", (char *)NULL);
      _exit(127);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0);

   /* Only the poll loop delivers: the wake-up came through the map's pipes. */
   EXPECT_EQ(seen.calls, 0);
   // Stops at the first delivery. The limit of 100 rounds makes a lost wake-up fail the check
   // below instead of hanging the test.
   for (int i = 0; i < 100 && seen.calls == 0; i++) {
      TarnPollPlain_RunOnce(poll, 100);
   }
   EXPECT_EQ(seen.calls, 1);
   EXPECT_EQ(seen.value, "from child");

   // Undone from the inside out: the callback and the poll registration go while the context
   // exists, the context before the poll object and the database, and the map last.
   Tarn_UnregisterCallback(ctx, "/watched/", nullptr);
   Tarn_PollUnregister(ctx, nullptr);
   Tarn_FreeCtx(ctx);
   poll->Release(poll);
   Tarn_FreeDbFromMemMap(db);
   Tarn_FreeMemMap(map);
   EXPECT_FALSE(Exists(name));
   EXPECT_EQ(Files(), std::vector<std::string>());
}


/* The fuzz body over mutations of a valid header, biased to its fields. */
TEST(TarnMmap, SeededHeaderMutations)
{
   const std::vector<char> &image = tarnMmapFuzz::Get().image;
   std::vector<uint8_t> hdr(image.begin(), image.begin() + tarnMmapFuzz::kHdrSize);
   // The unchanged header goes first, so that the valid case is run as well as the damaged ones.
   TarnMmapFuzzOne(hdr.data(), hdr.size());
   // Offsets where a change is most telling. The table of bad files above uses some of them too: 0
   // header size, 4 map size, 72 to 4167 the directory, 4468 the database handle, 4472 the
   // version.
   const size_t fields[] = { 0, 4, 8, 71, 72, 4167, 4168, 4188, 4456, 4464, 4468, 4472 };
   // A fixed seed, so that a failing input comes up again when the same build is run again.
   std::mt19937 rng(9);
   for (int i = 0; i < 400; i++) {
      std::vector<uint8_t> in = hdr;
      int n = 1 + (int)(rng() % 6);
      for (int k = 0; k < n; k++) {
         // About half of the changes hit one of the listed fields, at one of four bytes from its
         // start (4468 + 2 gives 4470), and the rest hit any byte of the header.
         size_t at = rng() % 2 ? fields[rng() % (sizeof fields / sizeof fields[0])] + rng() % 4
                               : rng() % in.size();
         // The mask is 1 to 255 and so changes the byte each time, though a second hit on the same
         // place can undo the first. The modulo keeps a field offset inside the input.
         in[at % in.size()] ^= (uint8_t)(1 + rng() % 255);
      }
      // About one input in eight is cut, possibly to nothing; of the others one in eight grows by
      // 1 to 64 zero bytes. This covers headers of the wrong length.
      if (rng() % 8 == 0) {
         in.resize(rng() % in.size());
      } else if (rng() % 8 == 0) {
         in.resize(in.size() + 1 + rng() % 64, 0);
      }
      TarnMmapFuzzOne(in.data(), in.size());
   }
   // Called once after the last input, since the fuzz body keeps state between calls.
   TarnMmapFuzzCleanup();
}
