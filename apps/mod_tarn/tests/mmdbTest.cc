/*
 * The shared database: its directory and file, the database in the map
 * shared with forked children, the poll object, the log and the panic.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "misc/commonState.h"
#include "misc/panic.h"
#include "mod_tarn/mmdb.h"
#include "poll/poll.h"
#include "user/hostinfo.h"
#include "../../../tests/support/deathTestChild.h"
#include "../../../tests/support/webServerLog.h"

namespace {

const int32_t kMapSize = 256 * 1024;

/* A root of its own for the run directory and the configuration. */
class ModTarnRoot : public ::testing::Test {
protected:
   void SetUp() override
   {
      char tmpl[] = "/tmp/modTarnXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      root = tmpl;
      std::filesystem::create_directories(root + "/var/run/qarsen/httpd");
      std::filesystem::create_directories(root + "/etc/qarsen");
      ModTarn_SetRootPrefix(root.c_str());
      webServerLog::Clear();
   }

   void TearDown() override
   {
      MMDB_Exit();
      free(dir);
      ModTarn_SetRootPrefix("");
      std::filesystem::remove_all(root);
      webServerLog::SetHook(nullptr);
   }

   std::string PipeDir() const
   {
      return root + "/var/run/qarsen//httpd/" + std::to_string(getpid());
   }

   /* The database in a map, as the parent builds it. */
   void InitShared()
   {
      dir = ModTarnInitializeNamedPipeDir("/httpd");
      ASSERT_NE(dir, nullptr);
      int fd = ModTarnInitializeSharedMemory(dir, "mmap_file", kMapSize, TRUE);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(MMDB_Init(dir, fd, kMapSize));
      TarnSchemaInfo si = {};
      si.flags = 1;
      for (const char *node : { "/appdata/", "/appdata/Qarsen/", "/appdata/Qarsen/httpd/" }) {
         ASSERT_GE(Tarn_AddSchema(MMDB_GetDB(), node, &si), 0) << node;
      }
      si.dataType = TARN_TYPE_BOOL;
      si.defaultValue = (char *)"0";
      ASSERT_GE(Tarn_AddSchema(MMDB_GetDB(), "/appdata/Qarsen/httpd/shutdownpending/", &si), 0);
      si.dataType = TARN_TYPE_STR;
      si.defaultValue = nullptr;
      ASSERT_GE(Tarn_AddSchema(MMDB_GetDB(), "/appdata/Qarsen/httpd/value/", &si), 0);
   }

   Bool ShutdownPending()
   {
      TarnCtx *ctx = MMDB_AllocateCtx(nullptr, nullptr);
      Bool pending = FALSE;
      EXPECT_EQ(Tarn_GetBool(ctx, "/appdata/Qarsen/httpd/shutdownpending", &pending), TARN_S_OK);
      Tarn_FreeCtx(ctx);
      return pending;
   }

   std::string root;
   char *dir = nullptr;
};

std::vector<std::string> Entries(const std::string &path)
{
   std::vector<std::string> names;
   for (const auto &e : std::filesystem::directory_iterator(path)) {
      names.push_back(e.path().filename());
   }
   std::sort(names.begin(), names.end());
   return names;
}

}  // namespace

TEST_F(ModTarnRoot, DisabledFlagFromTheHostConfiguration)
{
   const struct {
      const char *content;   /* nullptr: no file */
      Bool disabled;
   } cases[] = {
      { nullptr, FALSE },
      { "tarn.disabled = \"TRUE\"\n", TRUE },
      { "tarn.disabled = \"FALSE\"\n", FALSE },
      { "other = \"1\"\n", FALSE },
      { "tarn.disabled = \"TRUE\n\x01\x02 no closing quote", FALSE },
   };
   for (const auto &c : cases) {
      std::string file = root + "/etc/qarsen/config";
      std::filesystem::remove(file);
      if (c.content != nullptr) {
         std::ofstream(file) << c.content;
      }
      EXPECT_EQ(MMDB_TarnDisabled(), c.disabled) << (c.content ? c.content : "(none)");
   }
}

TEST_F(ModTarnRoot, NamedPipeDirectoryReplacesAStaleOne)
{
   dir = ModTarnInitializeNamedPipeDir("/httpd");
   ASSERT_NE(dir, nullptr);
   EXPECT_EQ(dir, PipeDir());
   struct stat st;
   ASSERT_EQ(stat(dir, &st), 0);
   mode_t mask = umask(0);
   umask(mask);
   EXPECT_EQ(st.st_mode & 07777, 0754u & ~mask);

   /* Left by an earlier parent with our process id: files and pipes go. */
   std::ofstream(std::string(dir) + "/mmap_file") << "old";
   ASSERT_EQ(mkfifo((std::string(dir) + "/httpd.0").c_str(), 0600), 0);
   free(dir);
   dir = ModTarnInitializeNamedPipeDir("/httpd");
   ASSERT_NE(dir, nullptr);
   EXPECT_EQ(Entries(dir), std::vector<std::string>());
}

TEST_F(ModTarnRoot, StaleDirectoryThatCannotBeEmptiedIsRefused)
{
   std::string target = root + "/elsewhere";
   std::filesystem::create_directories(target);
   std::ofstream(target + "/keep") << "x";
   const struct {
      const char *what;
      std::function<void(const std::string &)> make;
   } cases[] = {
      { "sub-directory", [](const std::string &p) {
           std::filesystem::create_directories(p + "/sub");
        } },
      { "symbolic link", [&](const std::string &p) {
           std::filesystem::create_directory_symlink(target, p);
        } },
      { "plain file", [](const std::string &p) { std::ofstream(p) << "x"; } },
   };
   for (const auto &c : cases) {
      std::filesystem::remove_all(PipeDir());
      c.make(PipeDir());
      webServerLog::Clear();
      EXPECT_EQ(ModTarnInitializeNamedPipeDir("/httpd"), nullptr) << c.what;
      EXPECT_TRUE(webServerLog::Contains("Could not destroy the stale named pipe directory: " +
                                         PipeDir()))
         << c.what;
   }
   EXPECT_EQ(Entries(target), std::vector<std::string>{ "keep" });
}

TEST_F(ModTarnRoot, SharedMemoryFileIsNewOwnerOnlyAndTwoBytesLonger)
{
   dir = ModTarnInitializeNamedPipeDir("/httpd");
   ASSERT_NE(dir, nullptr);
   std::string file = std::string(dir) + "/mmap_file";
   int fd = ModTarnInitializeSharedMemory(dir, "mmap_file", 8192, FALSE);
   ASSERT_GE(fd, 0);
   struct stat st;
   ASSERT_EQ(stat(file.c_str(), &st), 0);
   EXPECT_EQ(st.st_size, 8192 + 2);
   EXPECT_EQ(st.st_mode & 07777, 0600u);
   EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
   EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

   /* A file already there, or a link planted in its place, is never opened. */
   std::string target = root + "/target";
   std::ofstream(target) << "mine";
   ASSERT_EQ(symlink(target.c_str(), (std::string(dir) + "/linked").c_str()), 0);
   EXPECT_EQ(ModTarnInitializeSharedMemory(dir, "mmap_file", 8192, TRUE), -1);
   EXPECT_EQ(ModTarnInitializeSharedMemory(dir, "linked", 8192, FALSE), -1);
   EXPECT_TRUE(std::filesystem::exists(file));
   EXPECT_EQ(std::filesystem::file_size(target), 4u);
   ModTarnDestroySharedMemory(fd);

   /* Deleted at once: only the descriptor keeps the storage. */
   fd = ModTarnInitializeSharedMemory(dir, "second", 8192, TRUE);
   ASSERT_GE(fd, 0);
   EXPECT_FALSE(std::filesystem::exists(std::string(dir) + "/second"));
   ASSERT_EQ(fstat(fd, &st), 0);
   EXPECT_EQ(st.st_size, 8192 + 2);
   ModTarnDestroySharedMemory(fd);
}

TEST_F(ModTarnRoot, InitFailuresCloseTheDescriptorAndLeaveNoDatabase)
{
   dir = ModTarnInitializeNamedPipeDir("/httpd");
   ASSERT_NE(dir, nullptr);
   const struct {
      int32_t size;
      const char *message;
   } cases[] = {
      { 0, "Invalid shmsize in MMDB_Init" },
      { -4096, "Invalid shmsize in MMDB_Init" },
      { 1000, "Tarn_AllocMemMap failed." },
   };
   for (const auto &c : cases) {
      int fd = ModTarnInitializeSharedMemory(dir, "mmap_file", 8192, TRUE);
      ASSERT_GE(fd, 0);
      webServerLog::Clear();
      EXPECT_FALSE(MMDB_Init(dir, fd, c.size)) << c.size;
      EXPECT_TRUE(webServerLog::Contains(c.message)) << c.size;
      EXPECT_EQ(MMDB_GetDB(), nullptr);
      EXPECT_EQ(fcntl(fd, F_GETFD), -1) << c.size;
   }
}

TEST_F(ModTarnRoot, InProcessDatabaseServesContexts)
{
   ASSERT_TRUE(MMDB_Init(nullptr, -1, 0));
   TarnSchemaInfo si = {};
   si.flags = 1;
   si.dataType = TARN_TYPE_STR;
   ASSERT_GE(Tarn_AddSchema(MMDB_GetDB(), "/value/", &si), 0);
   TarnCtx *ctx = MMDB_AllocateCtx(nullptr, nullptr);
   ASSERT_NE(ctx, nullptr);
   EXPECT_EQ(Tarn_Set(ctx, "/value", "here"), TARN_S_OK);
   char buf[32];
   EXPECT_EQ(Tarn_Get(ctx, "/value", buf, sizeof buf), TARN_S_OK);
   EXPECT_STREQ(buf, "here");
   Tarn_FreeCtx(ctx);
   MMDB_Exit();
   EXPECT_EQ(MMDB_GetDB(), nullptr);
   EXPECT_FALSE(webServerLog::Contains("Not all references"));
}

namespace {

struct Delivered {
   TarnCtx *ctx = nullptr;
   std::vector<std::string> values;
   Bool done = FALSE;
};
Delivered *delivered;

void RecordChange(TarnCtx *ctx, TarnUpdate *updates)
{
   delivered->ctx = ctx;
   for (TarnUpdate *u = updates; u != nullptr; u = u->next) {
      delivered->values.push_back(u->value != nullptr ? u->value : "");
   }
   delivered->done = TRUE;
}

}  // namespace

TEST_F(ModTarnRoot, ChildCommitRunsTheParentsCallbackFromItsLoop)
{
   InitShared();
   if (CommonState_Get() == NULL) {
      CommonState_Init();
   }
   Poll_Init(POLL_BEHAVIOR_DEFAULT);
   ModTarnPoll *poll = ModTarn_NewPoll();
   TarnCtx *ctx = MMDB_AllocateCtx(&poll->ops, nullptr);
   ASSERT_NE(ctx, nullptr);
   Delivered seen;
   delivered = &seen;
   ASSERT_EQ(Tarn_RegisterCallback(ctx, "/appdata/Qarsen/httpd/value", TARN_CB_UPDATES,
                                   (void *)RecordChange),
             TARN_S_OK);

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      /* A request child: the inherited mapping, a context of its own. */
      TarnCtx *c = MMDB_AllocateCtx(nullptr, nullptr);
      bool ok = c != nullptr && Tarn_BeginTransaction(c) == TARN_S_OK &&
                Tarn_Set(c, "/appdata/Qarsen/httpd/value", "from child") == TARN_S_OK &&
                Tarn_EndTransaction(c, TRUE) >= 0;
      if (c != nullptr) {
         Tarn_FreeCtx(c);   /* its reference lives in the shared database */
      }
      _exit(ok ? 0 : 3);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status));
   ASSERT_EQ(WEXITSTATUS(status), 0);

   EXPECT_FALSE(seen.done);
   int64_t deadline = Hostinfo_MonotonicUs() + 3000000;
   while (!seen.done && Hostinfo_MonotonicUs() < deadline) {
      Poll_LoopTimeout(FALSE, nullptr, POLL_LOOP_MAIN, 100000);
   }
   EXPECT_TRUE(seen.done);
   EXPECT_EQ(seen.ctx, ctx);
   EXPECT_EQ(seen.values, std::vector<std::string>{ "from child" });

   Tarn_UnregisterCallback(ctx, "/appdata/Qarsen/httpd/value", (void *)RecordChange);
   Tarn_PollUnregister(ctx, nullptr);
   Tarn_FreeCtx(ctx);
   poll->ops.Release(&poll->ops);
   MMDB_Exit();
   EXPECT_FALSE(webServerLog::Contains("Not all references"));
   Poll_Exit();
}

TEST_F(ModTarnRoot, LogLevelsAndLength)
{
   int marker;
   gServerRec = reinterpret_cast<server_rec *>(&marker);
   const struct {
      int level;
      int apLevel;
   } cases[] = {
      { 1, APLOG_DEBUG }, { 2, APLOG_WARNING }, { 3, APLOG_ERR }, { 0, APLOG_ERR }, { 9, APLOG_ERR },
   };
   for (const auto &c : cases) {
      webServerLog::Clear();
      ModTarn_Log(c.level, "level %d\n", c.level);
      ASSERT_EQ(webServerLog::Lines().size(), 1u);
      EXPECT_EQ(webServerLog::Lines()[0].level, c.apLevel | APLOG_NOERRNO) << c.level;
      EXPECT_EQ(webServerLog::Lines()[0].server, &marker);
      EXPECT_EQ(webServerLog::Lines()[0].text, "level " + std::to_string(c.level) + "\n");
   }
   webServerLog::Clear();
   ModTarn_Log(3, "%s", std::string(1100, 'x').c_str());
   EXPECT_EQ(webServerLog::Lines().at(0).text, std::string(1023, 'x'));
   gServerRec = nullptr;
}

TEST_F(ModTarnRoot, PanicSetsTheShutdownFlagAndExits)
{
   InitShared();
   ASSERT_FALSE(ShutdownPending());
   /* The death test's child shares the map, so its flag is seen here. */
   EXPECT_EXIT(Panic("broken %d\n", 7), ::testing::ExitedWithCode(1),
               "^QARSEN PANIC: \nbroken 7\n$");
   EXPECT_TRUE(ShutdownPending());
}

TEST_F(ModTarnRoot, SecondPanicExitsAtOnce)
{
   InitShared();
   /* A panic while the first one logs. */
   webServerLog::SetHook([](const webServerLog::Line &l) {
      if (l.text.find("outer") != std::string::npos) {
         Panic("inner\n");
      }
   });
   EXPECT_EXIT(Panic("outer\n"), ::testing::ExitedWithCode(1),
               "^QARSEN PANIC: \nouter\nQARSEN PANIC: \ninner\n"
               "Panic loop detected -- performing hard shutdown.\n$");
   EXPECT_FALSE(ShutdownPending());
}

TEST_F(ModTarnRoot, CallsWithoutTheirArgumentsAreFatal)
{
   const struct {
      const char *what;
      std::function<void()> call;
   } cases[] = {
      { "directory name without a slash", [] { ModTarnInitializeNamedPipeDir("httpd"); } },
      { "shared memory without a file name",
        [this] { ModTarnInitializeSharedMemory(root.c_str(), nullptr, 8192, TRUE); } },
      { "context without a database", [] { MMDB_AllocateCtx(nullptr, nullptr); } },
   };
   qarsentest::QuickDeaths quick;   // how the process stops is the matter, not its exit handlers
   for (const auto &c : cases) {
      EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1), "^QARSEN PANIC: \n") << c.what;
   }
}

namespace {

void CountCall(void *data)
{
   ++*static_cast<int *>(data);
}

int64_t mmdbTestNowUs;

int64_t MmdbTestClock()
{
   return mmdbTestNowUs;
}

}  // namespace

TEST(ModTarnPollTest, RegistrationsRunFromTheLoopUntilRemoved)
{
   if (CommonState_Get() == NULL) {
      CommonState_Init();
   }
   Poll_SetClock(MmdbTestClock);
   Poll_Init(POLL_BEHAVIOR_DEFAULT);
   ModTarnPoll *poll = ModTarn_NewPoll();
   ITarnPoll *ops = &poll->ops;
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   ASSERT_EQ(write(fds[1], "x", 1), 1);
   int reads = 0, timers = 0;
   ASSERT_EQ(ops->Register(ops, TARN_POLL_READ, CountCall, &reads, fds[0]), TARN_S_OK);
   EXPECT_EQ(ops->RegisterTimer(ops, CountCall, &timers, 0), TARN_E_INVALID_ARG);
   ASSERT_EQ(ops->RegisterTimer(ops, CountCall, &timers, 1000), TARN_S_OK);
   /* Both stay registered after firing: the database removes them itself. */
   for (int i = 0; i < 2; i++) {
      mmdbTestNowUs += 1000;
      Poll_LoopTimeout(FALSE, nullptr, POLL_LOOP_MAIN, 0);
   }
   EXPECT_EQ(reads, 2);
   EXPECT_EQ(timers, 2);
   ops->Unregister(ops, TARN_POLL_READ, CountCall, &reads);
   ops->UnregisterTimer(ops, CountCall, &timers);
   mmdbTestNowUs += 1000;
   Poll_LoopTimeout(FALSE, nullptr, POLL_LOOP_MAIN, 0);
   EXPECT_EQ(reads, 2);
   EXPECT_EQ(timers, 2);

   ops->AddRef(ops);
   EXPECT_EQ(poll->refCount, 2);
   ops->Release(ops);
   EXPECT_EQ(poll->refCount, 1);
   ops->Release(ops);   /* freed: the sanitizer sees any later use */
   close(fds[0]);
   close(fds[1]);
   Poll_Exit();
   Poll_SetClock(nullptr);
}
