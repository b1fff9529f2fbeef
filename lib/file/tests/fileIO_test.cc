// Descriptor-level I/O: open actions, reads at the end, vectors, texts, sync.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/fileIO.h"
#include "fileTestUtil.h"

// Exercises the FileIO calls on real descriptors, mostly on files in a temporary directory.
// Results are checked from outside as well, through fstat(), access() and reading the file back,
// so a wrapper that merely reports success does not pass. Cases that depend on the system use
// device files or a tmpfs mounted in a child process, and are skipped where the system does not
// offer them.
class FileIOTest : public TempDirTest {};

// The steps build on one another: the file missing at first is created, then found existing, then
// unlinked while open.
TEST_F(FileIOTest, OpenActionsAndErrors)
{
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   std::string p = Path("f");
   EXPECT_EQ(FileIO_Open(&fd, p.c_str(), FILEIO_ACCESS_READ, FILEIO_OPEN), FILEIO_FILE_NOT_FOUND);
   EXPECT_FALSE(FileIO_IsValid(&fd));

   ASSERT_EQ(FileIO_Open(&fd, p.c_str(), FILEIO_ACCESS_WRITE, FILEIO_OPEN_CREATE_SAFE),
             FILEIO_SUCCESS);
   struct stat st;
   ASSERT_EQ(fstat(fd.posix, &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   ASSERT_EQ(FileIO_Write(&fd, "abcd", 4, NULL), FILEIO_SUCCESS);
   EXPECT_EQ(FileIO_Sync(&fd), 0);
   EXPECT_EQ(FileIO_GetSize(&fd), 4);
   EXPECT_EQ(FileIO_Close(&fd), 0);
   EXPECT_FALSE(FileIO_IsValid(&fd));

   // Create-safe on an existing file, with the lock flag: no lock left behind.
   EXPECT_EQ(FileIO_Open(&fd, p.c_str(), FILEIO_ACCESS_WRITE | FILEIO_ACCESS_LOCK,
                         FILEIO_OPEN_CREATE_SAFE),
             FILEIO_OPEN_ERROR_EXIST);
   EXPECT_EQ(fd.path, nullptr);
   EXPECT_EQ(access((p + ".WRITELOCK").c_str(), F_OK), -1);

   // Unlink-on-open: the data lives on through the descriptor.
   ASSERT_EQ(FileIO_Open(&fd, p.c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_UNLINK, FILEIO_OPEN),
             FILEIO_SUCCESS);
   EXPECT_EQ(access(p.c_str(), F_OK), -1);
   char buf[10];
   // Preset to a value the call cannot produce, so the check shows that the count is stored even
   // when the read ends in an error: ten bytes are asked for and four exist.
   size_t got = 99;
   EXPECT_EQ(FileIO_Read(&fd, buf, 10, &got), FILEIO_READ_ERROR_EOF);
   EXPECT_EQ(got, 4u);
   FileIO_Close(&fd);

   // Root bypasses permission bits, so mode 0400 would not refuse the write open.
   if (geteuid() != 0) {
      WriteFile(Path("ro"), "x");
      chmod(Path("ro").c_str(), 0400);
      EXPECT_EQ(FileIO_Open(&fd, Path("ro").c_str(), FILEIO_ACCESS_WRITE, FILEIO_OPEN),
                FILEIO_NOPERM);
   }
}

TEST_F(FileIOTest, UnbufferedFallsBackWhereRefused)
{
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   // /dev/shm (tmpfs) refuses O_DIRECT; the open still succeeds.
   std::string p = access("/dev/shm", W_OK) == 0
                      ? "/dev/shm/qarsen-direct-" + std::to_string(getpid())
                      : Path("d");
   ASSERT_EQ(FileIO_Open(&fd, p.c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE |
                                             FILEIO_ACCESS_UNBUFFERED | FILEIO_ACCESS_OPEN_FLAG_28,
                         FILEIO_OPEN_CREATE),
             FILEIO_SUCCESS);
   FileIO_Close(&fd);
   // The path may lie outside the temporary directory, so the test removes it itself.
   unlink(p.c_str());
}

TEST_F(FileIOTest, VectorsAndPositionedIO)
{
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   ASSERT_EQ(FileIO_Open(&fd, Path("v").c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                         FILEIO_OPEN_CREATE_EMPTY),
             FILEIO_SUCCESS);
   // Six small entries are gathered into one write, five are written as they are.
   for (int count : { 6, 5, 1 }) {
      std::vector<std::string> parts;
      std::vector<struct iovec> v;
      std::string all;
      for (int i = 0; i < count; i++) {
         parts.push_back(std::string(100, (char)('a' + i)));
      }
      // A second loop, because v takes addresses inside the strings: parts must have stopped
      // growing before they are recorded.
      for (std::string &s : parts) {
         v.push_back({ &s[0], s.size() });
         all += s;
      }
      // Without this, the 500-byte round would still find the last 100 bytes of the 600-byte one.
      // Truncating does not move the file position, hence the seek that follows.
      ASSERT_EQ(FileIO_Truncate(&fd, 0), TRUE);
      ASSERT_EQ(FileIO_Seek(&fd, 0, FILEIO_SEEK_BEGIN), 0);
      size_t actual = 0;
      ASSERT_EQ(FileIO_Writev(&fd, v.data(), count, all.size(), &actual), FILEIO_SUCCESS);
      EXPECT_EQ(actual, all.size());
      EXPECT_EQ(ReadFile(Path("v")), all);

      // Overwrites the buffers so that the later comparison can match only if the read filled
      // them. The length stays the same, as v still describes these strings.
      for (std::string &s : parts) {
         s.assign(s.size(), '.');
      }
      ASSERT_EQ(FileIO_Seek(&fd, 0, FILEIO_SEEK_BEGIN), 0);
      ASSERT_EQ(FileIO_Readv(&fd, v.data(), count, all.size(), &actual), FILEIO_SUCCESS);
      std::string back;
      for (std::string &s : parts) {
         back += s;
      }
      EXPECT_EQ(back, all);

      for (std::string &s : parts) {
         s.assign(s.size(), '.');
      }
      int64_t pos = FileIO_Seek(&fd, 0, FILEIO_SEEK_CURRENT);
      ASSERT_EQ(FileIO_Preadv(&fd, v.data(), count, 0, all.size()), FILEIO_SUCCESS);
      EXPECT_EQ(FileIO_Seek(&fd, 0, FILEIO_SEEK_CURRENT), pos);   // position unmoved
      back.clear();
      for (std::string &s : parts) {
         back += s;
      }
      EXPECT_EQ(back, all);
   }
   // The last round left 100 bytes, so offset 10 is inside the file and 1 << 20 far beyond it.
   ASSERT_EQ(FileIO_Pwrite(&fd, "XY", 2, 10), FILEIO_SUCCESS);
   char two[2];
   ASSERT_EQ(FileIO_Pread(&fd, two, 2, 10), FILEIO_SUCCESS);
   EXPECT_EQ(std::string(two, 2), "XY");
   EXPECT_EQ(FileIO_Pread(&fd, two, 2, 1 << 20), FILEIO_ERROR);   // past the end

   // Even a refused empty vector must reset the count, which starts at 7 to make that visible.
   size_t actual = 7;
   EXPECT_EQ(FileIO_Readv(&fd, NULL, 0, 0, &actual), FILEIO_ERROR);
   EXPECT_EQ(actual, 0u);
   FileIO_Close(&fd);
}

TEST(FileIOTexts, MessagesAndEnglish)
{
   EXPECT_STREQ(FileIO_ErrorEnglish(FILEIO_LOCK_FAILED), "Failed to lock the file");
   EXPECT_STREQ(FileIO_ErrorEnglish(FILEIO_NOSPC), FileIO_ErrorEnglish(FILEIO_DQUOT));
   EXPECT_STREQ(FileIO_MsgError(FILEIO_SUCCESS), "@&!*@*@(msg.fileio.success)Success");
   // 42 stands for a result code outside the known ones and must get the fallback text.
   EXPECT_STREQ(FileIO_MsgError((FileIOResult)42),
                "@&!*@*@(msg.fileio.unknown)XXX Error message not implemented");
   FileIODescriptor fd = FileIO_CreateFDPosix(5, O_RDWR | O_SYNC);
   EXPECT_EQ(FileIO_GetFlags(&fd), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE | FILEIO_ACCESS_SYNC);
   fd = FileIO_CreateFDPosix(5, O_WRONLY);
   EXPECT_EQ(fd.flags, FILEIO_ACCESS_WRITE);
}

// On Linux, /dev/full accepts a write open but fails writes with ENOSPC, so the mapping to
// FILEIO_NOSPC can be tested without filling a disk.
TEST(FileIOTexts, FullDeviceIsNoSpace)
{
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   if (FileIO_Open(&fd, "/dev/full", FILEIO_ACCESS_WRITE, FILEIO_OPEN) != FILEIO_SUCCESS) {
      GTEST_SKIP() << "no /dev/full";
   }
   size_t actual = 9;
   EXPECT_EQ(FileIO_Write(&fd, "x", 1, &actual), FILEIO_NOSPC);
   EXPECT_EQ(actual, 0u);
   EXPECT_NE(FileIO_Sync(&fd), -1);
   FileIO_Close(&fd);
}

/*
 * Runs body in a child process with dir mounted as a small tmpfs that only
 * the child sees (a private mount namespace), filled up after prepare ran on
 * it: nothing outside the child's namespace is touched.  The body's result
 * is the child's exit status; -1 when such a mount cannot be made here.
 */
template <typename Prepare, typename Body>
static int
OnFullDisk(const std::string &dir, Prepare prepare, Body body)
{
   pid_t pid = fork();
   if (pid == 0) {
      // The recursive MS_PRIVATE remount matters where mounts are shared by default: without it
      // the tmpfs could propagate out of the new namespace.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("none", dir.c_str(), "tmpfs", 0, "size=64k,nr_inodes=64") != 0) {
         _exit(255);
      }
      // Runs while there is still room, and after the mount, since the tmpfs hides whatever dir
      // held before.
      prepare();
      // Every block and then every inode taken (few: the filling is quick).
      int fill = open((dir + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
      char block[4096] = {};
      while (fill >= 0 && write(fill, block, sizeof block) > 0) {
      }
      // Free inodes would still let an empty file be created when all blocks are gone. With
      // nr_inodes=64 the loop stops long before 1000.
      for (int i = 0; i < 1000; i++) {
         int fd = open((dir + "/i" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600);
         if (fd < 0) {
            break;
         }
         close(fd);
      }
      // An exit status has eight bits and 255 already means that the mount failed, so body must
      // return something from 0 to 254. _exit() also keeps the child from running the test
      // program's exit handlers.
      _exit(body());
   }
   int status = 0;
   // A failed fork or wait, or a child killed by a signal, gives -2 rather than -1, so that a
   // crash fails the test instead of skipping it.
   if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      return -2;
   }
   return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST_F(FileIOTest, LockOnAFullDiskSaysNoSpace)
{
   // A new mount namespace and a mount both need administrator rights.
   if (geteuid() != 0) {
      GTEST_SKIP() << "a private tmpfs needs root";
   }
   std::string file = Path("vm.rysd");
   // The file is written in the prepare step because FILEIO_OPEN expects it to exist on the tmpfs.
   // Opening it takes no new space, but creating its lock file does, so that is where the full
   // disk shows.
   int r = OnFullDisk(
      dir_, [&] { WriteFile(file, "snapshot.lastUID = \"1\"\n"); },
      [&] {
         FileIODescriptor fd;
         FileIO_Invalidate(&fd);
         return (int)FileIO_Open(&fd, file.c_str(), FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE | FILEIO_ACCESS_LOCK,
                                 FILEIO_OPEN);
      });
   if (r == -1) {
      GTEST_SKIP() << "no private tmpfs here";
   }
   // Checked in the parent, because a failed expectation inside the child would be lost with it.
   EXPECT_EQ(r, FILEIO_NOSPC);
   EXPECT_STREQ(FileIO_ErrorEnglish((FileIOResult)r), "There is no space left on the device");
}
