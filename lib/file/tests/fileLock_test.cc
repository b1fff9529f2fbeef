// Lock files between processes: exclusion, stale holders, the reader list.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/fileIO.h"
#include "file/fileLock.h"
#include "fileTestUtil.h"

class FileLockTest : public TempDirTest {
protected:
   void SetUp() override
   {
      TempDirTest::SetUp();
      char real[4096];
      ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
      dir_ = real;
      file_ = Path("disk");
      WriteFile(file_, "");
   }
   // Runs f in a child process and returns its exit status.
   template <typename F>
   static int InChild(F f)
   {
      pid_t pid = fork();
      if (pid == 0) {
         _exit(f());
      }
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
   }
   // A process that holds until told to stop: its pid is alive meanwhile.
   static pid_t Sleeper(int *fdOut)
   {
      int p[2];
      if (pipe(p) != 0) {
         return -1;
      }
      pid_t pid = fork();
      if (pid == 0) {
         close(p[1]);
         char c;
         ssize_t n = read(p[0], &c, 1);
         _exit(n >= 0 ? 0 : 1);
      }
      close(p[0]);
      *fdOut = p[1];
      return pid;
   }
   static pid_t DeadPid()
   {
      pid_t pid = fork();
      if (pid == 0) {
         _exit(0);
      }
      waitpid(pid, NULL, 0);
      return pid;
   }
   static std::string IdLine(int pid)
   {
      char buf[32];
      snprintf(buf, sizeof buf, "%10d\n", pid);
      return buf;
   }
   std::string file_;
};

TEST_F(FileLockTest, ReadersShareAndWritersExclude)
{
   std::string readLock = file_ + ".READLOCK";
   ASSERT_EQ(FileLock_Lock(file_.c_str(), TRUE), 1);
   EXPECT_EQ(ReadFile(readLock), IdLine(getpid()));   // local: no host name
   // Another process may read too, but not write.
   EXPECT_EQ(InChild([&] { return FileLock_Lock(file_.c_str(), TRUE) == 1 ? 0 : 1; }), 0);
   std::string readers = ReadFile(readLock);
   EXPECT_EQ(std::count(readers.begin(), readers.end(), '\n'), 2);
   EXPECT_EQ(InChild([&] { return FileLock_Lock(file_.c_str(), FALSE); }), 0);

   // The child that read is gone: our unlock drops its stale entry as well.
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), TRUE), 1);
   EXPECT_EQ(access(readLock.c_str(), F_OK), -1);
   EXPECT_EQ(access((file_ + ".MULTILOCK").c_str(), F_OK), -1);

   // A writer excludes readers and writers of other processes.
   ASSERT_EQ(FileLock_Lock(file_.c_str(), FALSE), 1);
   EXPECT_EQ(ReadFile(file_ + ".WRITELOCK"), IdLine(getpid()));
   EXPECT_EQ(InChild([&] { return FileLock_Lock(file_.c_str(), TRUE); }), 0);
   EXPECT_EQ(InChild([&] { return FileLock_Lock(file_.c_str(), FALSE); }), 0);
   // The writer itself may read; the reader list is not touched.
   EXPECT_EQ(FileLock_Lock(file_.c_str(), TRUE), 1);
   EXPECT_EQ(access(readLock.c_str(), F_OK), -1);
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), FALSE), 1);
   EXPECT_EQ(access((file_ + ".WRITELOCK").c_str(), F_OK), -1);
}

TEST_F(FileLockTest, LiveReaderOfAnotherProcessBlocksWriter)
{
   int stopFd = -1;
   pid_t reader = Sleeper(&stopFd);
   ASSERT_GT(reader, 0);
   WriteFile(file_ + ".READLOCK", IdLine(reader));
   EXPECT_EQ(FileLock_Lock(file_.c_str(), FALSE), 0);
   // A reader registered from another host is never judged stale.
   WriteFile(file_ + ".READLOCK", std::string("     12345 otherhost\n"));
   EXPECT_EQ(FileLock_Lock(file_.c_str(), FALSE), 0);
   close(stopFd);
   waitpid(reader, NULL, 0);
}

TEST_F(FileLockTest, StaleLocksOfDeadProcessesAreBroken)
{
   WriteFile(file_ + ".WRITELOCK", IdLine(DeadPid()));
   EXPECT_EQ(FileLock_Lock(file_.c_str(), FALSE), 1);
   EXPECT_EQ(ReadFile(file_ + ".WRITELOCK"), IdLine(getpid()));
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), FALSE), 1);

   WriteFile(file_ + ".READLOCK", IdLine(DeadPid()) + IdLine(DeadPid()));
   EXPECT_EQ(FileLock_Lock(file_.c_str(), FALSE), 1);
   EXPECT_EQ(access((file_ + ".READLOCK").c_str(), F_OK), -1);
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), FALSE), 1);

   WriteFile(file_ + ".WRITELOCK", "abc");   // badly formatted: removed
   EXPECT_EQ(FileLock_Lock(file_.c_str(), FALSE), 1);
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), FALSE), 1);

   WriteFile(file_ + ".MULTILOCK", IdLine(DeadPid()));   // a guard left by a crash
   EXPECT_EQ(FileLock_Lock(file_.c_str(), TRUE), 1);
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), TRUE), 1);

   // A reader breaks a dead, a badly formatted or a negative writer just as a writer does.
   for (const std::string &writer : {IdLine(DeadPid()), std::string("abc"), std::string("-5\n")}) {
      WriteFile(file_ + ".WRITELOCK", writer);
      EXPECT_EQ(FileLock_Lock(file_.c_str(), TRUE), 1) << writer;
      EXPECT_EQ(access((file_ + ".WRITELOCK").c_str(), F_OK), -1) << writer;
      EXPECT_EQ(ReadFile(file_ + ".READLOCK"), IdLine(getpid())) << writer;
      EXPECT_EQ(FileLock_Unlock(file_.c_str(), TRUE), 1) << writer;
   }

   // Temporary files left by a crash of ours are replaced, not taken for a holder.
   char temp[64];
   snprintf(temp, sizeof temp, ".t%05d", (int)getpid());
   WriteFile(file_ + temp, "left");
   WriteFile(file_ + ".TMP", "left");
   EXPECT_EQ(FileLock_Lock(file_.c_str(), TRUE), 1);
   EXPECT_EQ(ReadFile(file_ + ".READLOCK"), IdLine(getpid()));
   EXPECT_EQ(access((file_ + temp).c_str(), F_OK), -1);
   // The first reader's list needs no rewrite; the next one's replaces the leftover.
   EXPECT_EQ(InChild([&] { return FileLock_Lock(file_.c_str(), TRUE) == 1 ? 0 : 1; }), 0);
   EXPECT_EQ(access((file_ + ".TMP").c_str(), F_OK), -1);
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), TRUE), 1);
   EXPECT_EQ(access((file_ + ".READLOCK").c_str(), F_OK), -1);
}

/* A holder that has ended but is not reaped yet, as a console killed a moment ago. */
TEST_F(FileLockTest, AZombieHoldsNoLock)
{
   pid_t zombie = fork();
   if (zombie == 0) {
      _exit(0);
   }
   ASSERT_GT(zombie, 0);
   siginfo_t info;
   ASSERT_EQ(waitid(P_PID, (id_t)zombie, &info, WEXITED | WNOWAIT), 0);

   WriteFile(file_ + ".WRITELOCK", IdLine(zombie));
   EXPECT_EQ(FileLock_Lock(file_.c_str(), FALSE), 1);
   EXPECT_EQ(ReadFile(file_ + ".WRITELOCK"), IdLine(getpid()));
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), FALSE), 1);

   WriteFile(file_ + ".READLOCK", IdLine(zombie));
   EXPECT_EQ(FileLock_Lock(file_.c_str(), FALSE), 1);
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), FALSE), 1);

   // A reader's unlock drops the zombie's entry with its own.
   WriteFile(file_ + ".READLOCK", IdLine(zombie) + IdLine(getpid()));
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), TRUE), 1);
   EXPECT_EQ(access((file_ + ".READLOCK").c_str(), F_OK), -1);
   waitpid(zombie, NULL, 0);
}

TEST_F(FileLockTest, UnlockWithoutLockAndPlantedLinks)
{
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), TRUE), 0);
   WriteFile(file_ + ".READLOCK", IdLine(1));   // pid 1 lives: kept
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), TRUE), 0);
   EXPECT_EQ(ReadFile(file_ + ".READLOCK"), IdLine(1));
   unlink((file_ + ".READLOCK").c_str());

   // A link planted at the lock name is neither written through nor followed.
   std::string victim = Path("victim");
   WriteFile(victim, "keep");
   ASSERT_EQ(symlink(victim.c_str(), (file_ + ".WRITELOCK").c_str()), 0);
   EXPECT_EQ(FileLock_Lock(file_.c_str(), FALSE), -1);
   EXPECT_EQ(FileLock_Lock(file_.c_str(), TRUE), -1);
   EXPECT_EQ(ReadFile(victim), "keep");
}

TEST_F(FileLockTest, OpenWithLockFlag)
{
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   ASSERT_EQ(FileIO_Open(&fd, file_.c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_LOCK, FILEIO_OPEN),
             FILEIO_SUCCESS);
   EXPECT_EQ(ReadFile(file_ + ".READLOCK"), IdLine(getpid()));
   EXPECT_EQ(InChild([&] {
                FileIODescriptor w;
                FileIO_Invalidate(&w);
                return FileIO_Open(&w, file_.c_str(), FILEIO_ACCESS_WRITE | FILEIO_ACCESS_LOCK,
                                   FILEIO_OPEN);
             }),
             FILEIO_LOCK_FAILED);
   FileIO_Close(&fd);   // releases the read lock
   EXPECT_EQ(access((file_ + ".READLOCK").c_str(), F_OK), -1);
}

TEST_F(FileLockTest, CleanTempRedoDir)
{
   std::string log = Path("vm.TMPREDO_abcdef");
   WriteFile(log, "redo");
   WriteFile(log + ".WRITELOCK", IdLine(DeadPid()));
   std::string live = Path("other.TMPREDO_123456");
   WriteFile(live, "redo");
   WriteFile(live + ".WRITELOCK", IdLine(getpid()));
   EXPECT_TRUE(FileLock_CleanTempRedoDir(dir_.c_str()));
   EXPECT_EQ(access(log.c_str(), F_OK), -1);
   EXPECT_EQ(access((log + ".WRITELOCK").c_str(), F_OK), -1);
   EXPECT_EQ(access(live.c_str(), F_OK), 0);
   EXPECT_FALSE(FileLock_CleanTempRedoDir(Path("none").c_str()));
}

TEST(FileLockLinking, KnownFileSystems)
{
   EXPECT_TRUE(FileHostPosixLinkingIsSupported("/tmp/x"));
   EXPECT_TRUE(FileHostPosixLinkingIsSupported("/dev/shm/x"));   // tmpfs
   EXPECT_FALSE(FileHostPosixLinkingIsSupported("/nonexistent/x"));
}

TEST_F(FileLockTest, OverlongPidIsABadProcessId)
{
   WriteFile(file_ + ".WRITELOCK", "99999999999999999999\n");
   EXPECT_EQ(FileLock_Lock(file_.c_str(), FALSE), 1);   // removed as stale, then taken
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), FALSE), 1);
}

// Names in the test directory besides the locked file, sorted.
static std::string
LockFilesBeside(const std::string &dir)
{
   std::vector<std::string> names;
   DIR *d = opendir(dir.c_str());
   for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "disk") {
         names.push_back(n);
      }
   }
   if (d != nullptr) {
      closedir(d);
   }
   std::sort(names.begin(), names.end());
   std::string out;
   for (const std::string &n : names) {
      out += n + " ";
   }
   return out;
}

TEST_F(FileLockTest, ReaderListKeepsOtherLiveReadersInOrder)
{
   int stopFd = -1;
   pid_t other = Sleeper(&stopFd);
   ASSERT_GT(other, 0);
   const std::string readLock = file_ + ".READLOCK";
   const std::string me = IdLine(getpid()), them = IdLine(other);
   // Our unlock leaves the other reader alone, whichever of us registered first.
   for (const std::string &list : {me + them, them + me, me + them + me}) {
      WriteFile(readLock, list);
      EXPECT_EQ(FileLock_Unlock(file_.c_str(), TRUE), 1) << list;
      EXPECT_EQ(ReadFile(readLock), list == me + them + me ? them + me : them) << list;
      EXPECT_EQ(LockFilesBeside(dir_), "disk.READLOCK ") << list;
   }
   // A reader joining lists itself after the others; the last one out removes the list.
   WriteFile(readLock, them);
   ASSERT_EQ(FileLock_Lock(file_.c_str(), TRUE), 1);
   EXPECT_EQ(ReadFile(readLock), them + me);
   EXPECT_EQ(FileLock_Lock(file_.c_str(), FALSE), 0);
   close(stopFd);
   waitpid(other, NULL, 0);
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), TRUE), 1);
   EXPECT_EQ(LockFilesBeside(dir_), "");
   // Alone, a reader's and a writer's lock files are their one ID line each, nothing left over.
   ASSERT_EQ(FileLock_Lock(file_.c_str(), TRUE), 1);
   EXPECT_EQ(ReadFile(readLock), me);
   EXPECT_EQ(LockFilesBeside(dir_), "disk.READLOCK ");
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), TRUE), 1);
   ASSERT_EQ(FileLock_Lock(file_.c_str(), FALSE), 1);
   EXPECT_EQ(ReadFile(file_ + ".WRITELOCK"), me);
   EXPECT_EQ(LockFilesBeside(dir_), "disk.WRITELOCK ");
   EXPECT_EQ(FileLock_Unlock(file_.c_str(), FALSE), 1);
   EXPECT_EQ(LockFilesBeside(dir_), "");
}
