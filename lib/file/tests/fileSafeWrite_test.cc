// Whole-file replacement: modes, failures, and which leftovers of other writers go.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "file/file.h"
#include "fileTestUtil.h"

// Tests the cycle of opening a replacement, writing to its descriptor, and then committing or
// aborting it, with a FileSafeWrite carrying the state between the calls. Nearly the same steps
// run twice, with unnamed temporary files enabled and disabled, because both ways must give the
// same visible result. Listing the directory through Entries shows whether a temporary was left or
// a wrong file removed. The umask and the unnamed setting belong to the process, so they are put
// back after use.
class SafeWriteTest : public TempDirTest {
protected:
   void TearDown() override
   {
      // The loops below end with the setting at FALSE, which would otherwise carry over into later
      // tests.
      FileSafeWriteUseUnnamed(TRUE);
      TempDirTest::TearDown();
   }
   std::set<std::string> Entries(const std::string &dir) const
   {
      std::set<std::string> names;
      char **ids = NULL;
      int n = File_ListDirectory(dir.c_str(), &ids);
      // A result of -1 skips the loop, so a directory that can't be listed gives an empty set.
      for (int i = 0; i < n; i++) {
         names.insert(ids[i]);
         free(ids[i]);
      }
      free(ids);
      return names;
   }
   // Runs one whole cycle. After a successful open, every path ends in either an abort or a
   // commit.
   static Bool Write(const std::string &target, const std::string &text)
   {
      FileSafeWrite w;
      int fd = File_SafeWriteOpen(target.c_str(), 0666, &w);
      if (fd < 0) {
         return FALSE;
      }
      if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
         File_SafeWriteAbort(&w);
         return FALSE;
      }
      return File_SafeWriteCommit(&w) == FILE_SAFEWRITE_OK;
   }
   static mode_t Mode(const std::string &path)
   {
      struct stat st;
      // Uses lstat so that a link is reported as a link and not as its target. A missing path
      // gives 0, which matches no file type.
      return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
   }
};

static std::string
TempName(const char *base, pid_t pid, int n)
{
   // For base "cfg", process 42 and number 0 this gives "cfg.tmp42-0".
   return std::string(base) + ".tmp" + std::to_string(pid) + "-" + std::to_string(n);
}

TEST_F(SafeWriteTest, ReplacesWholeKeepingModeAndLinks)
{
   // A fixed umask makes the mode of a new file predictable: 0666 without the bits of 022 is 0644.
   mode_t oldMask = umask(022);
   for (Bool unnamed : { TRUE, FALSE }) {
      SCOPED_TRACE(unnamed ? "unnamed" : "named");
      FileSafeWriteUseUnnamed(unnamed);
      std::string sub = Path(unnamed ? "u" : "n");
      ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
      std::string cfg = sub + "/cfg.ryx";

      // While written, the new contents are invisible or under our temporary name.
      FileSafeWrite w;
      int fd = File_SafeWriteOpen(cfg.c_str(), 0666, &w);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "one\n", 4), 4);
      // Goes by what the open really did and not by the setting asked for. An unnamed file has no
      // directory entry before the commit, so the listing is empty.
      if (w.unnamed) {
         EXPECT_EQ(Entries(sub), std::set<std::string>{});
      } else {   // also where the file system has no unnamed files
         EXPECT_EQ(Entries(sub), std::set<std::string>{ TempName("cfg.ryx", getpid(), 0) });
      }
      ASSERT_EQ(File_SafeWriteCommit(&w), FILE_SAFEWRITE_OK);
      EXPECT_EQ(ReadFile(cfg), "one\n");
      EXPECT_EQ(Mode(cfg) & 07777, 0644u);   // a new file: 0666 less the umask

      // 0640 differs from the 0644 a new file would get, so the check after the write can tell a
      // kept mode from a fresh one.
      ASSERT_EQ(chmod(cfg.c_str(), 0640), 0);
      ASSERT_TRUE(Write(cfg, "two\n"));
      EXPECT_EQ(ReadFile(cfg), "two\n");
      EXPECT_EQ(Mode(cfg) & 07777, 0640u);

      // Abandoned: the old file stays whole and nothing is left beside it.
      fd = File_SafeWriteOpen(cfg.c_str(), 0666, &w);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "partial", 7), 7);
      File_SafeWriteAbort(&w);
      EXPECT_EQ(ReadFile(cfg), "two\n");

      // A link is written through and stays a link.
      std::string link = sub + "/link.ryx";
      // The link's text is relative and has to be resolved from the link's own directory, not from
      // the working directory of the test.
      ASSERT_EQ(symlink("cfg.ryx", link.c_str()), 0);
      ASSERT_TRUE(Write(link, "three\n"));
      EXPECT_TRUE(S_ISLNK(Mode(link)));
      EXPECT_EQ(ReadFile(cfg), "three\n");
      EXPECT_EQ(Entries(sub), (std::set<std::string>{ "cfg.ryx", "link.ryx" }));
   }
   umask(oldMask);
}

TEST_F(SafeWriteTest, WithoutFollowingALinkIsReplacedAndItsTargetKept)
{
   mode_t oldMask = umask(022);
   for (Bool unnamed : { TRUE, FALSE }) {
      SCOPED_TRACE(unnamed ? "unnamed" : "named");
      FileSafeWriteUseUnnamed(unnamed);
      std::string sub = Path(unnamed ? "u" : "n");
      ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
      std::string target = sub + "/target.txt", link = sub + "/list.ryls";
      WriteFile(target, "the user's\n");
      // 0600 differs from the 0644 expected of the replaced link, so bits taken over from the
      // target would show.
      ASSERT_EQ(chmod(target.c_str(), 0600), 0);
      // The second link dangles. Following it would create missing.txt, which the listing below
      // would reveal.
      for (const char *to : { "target.txt", "missing.txt" }) {
         SCOPED_TRACE(to);
         // On the second pass the name is a regular file from the first commit, and symlink fails
         // on an existing name. On the first pass there is nothing to remove and the error is
         // ignored.
         unlink(link.c_str());
         ASSERT_EQ(symlink(to, link.c_str()), 0);
         FileSafeWrite w;
         int fd = File_SafeWriteOpenNoFollow(link.c_str(), 0666, &w);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "list\n", 5), 5);
         ASSERT_EQ(File_SafeWriteCommit(&w), FILE_SAFEWRITE_OK);
         EXPECT_TRUE(S_ISREG(Mode(link)));
         EXPECT_EQ(Mode(link) & 07777, 0644u) << "a new file's bits, not the target's";
         EXPECT_EQ(ReadFile(link), "list\n");
         EXPECT_EQ(ReadFile(target), "the user's\n");
         EXPECT_EQ(Entries(sub), (std::set<std::string>{ "target.txt", "list.ryls" }));
      }
   }
   umask(oldMask);
}

TEST_F(SafeWriteTest, FailuresLeaveNothingBehind)
{
   for (Bool unnamed : { TRUE, FALSE }) {
      SCOPED_TRACE(unnamed ? "unnamed" : "named");
      FileSafeWriteUseUnnamed(unnamed);
      FileSafeWrite w;
      // Cleared so that ENOENT can only come from the call that follows.
      errno = 0;
      EXPECT_EQ(File_SafeWriteOpen(Path("none/cfg").c_str(), 0666, &w), -1);
      EXPECT_EQ(errno, ENOENT);
      // A path that ends in a slash has no file name to write to.
      EXPECT_EQ(File_SafeWriteOpen((dir_ + "/").c_str(), 0666, &w), -1);

      // A directory in the way: the rename fails and the temporary goes.
      std::string d = Path("d");
      ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
      // Opening succeeds although the target is a directory; only the commit runs into it.
      int fd = File_SafeWriteOpen(d.c_str(), 0666, &w);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "x", 1), 1);
      EXPECT_EQ(File_SafeWriteCommit(&w), FILE_SAFEWRITE_RENAME_FAILED);
      // The cleanup after the failed rename must leave an errno for the caller.
      EXPECT_NE(errno, 0);
      EXPECT_EQ(Entries(dir_), std::set<std::string>{ "d" });
      // The second pass creates the same directory again, and its mkdir would fail if this one
      // stayed.
      ASSERT_EQ(rmdir(d.c_str()), 0);
   }
}

// Only regular-file temporaries of this target whose writer is gone are removed;
// live writers' ones, links, directories and look-alike names stay.
TEST_F(SafeWriteTest, NextWriteRemovesOnlyDeadWritersTemporaries)
{
   pid_t dead = fork();
   ASSERT_GE(dead, 0);
   if (dead == 0) {
      // _exit skips the exit handlers and buffered output the child inherited from the test
      // process.
      _exit(0);
   }
   // Waiting reaps the child. Until then it would remain as a zombie, and its process id would
   // still count as existing.
   ASSERT_EQ(waitpid(dead, NULL, 0), dead);
   pid_t sleeper = fork();
   ASSERT_GE(sleeper, 0);
   if (sleeper == 0) {
      // pause returns after a handled signal, so the loop keeps the child alive until it is
      // killed.
      for (;;) {
         pause();
      }
   }
   std::string victim = Path("victim");
   WriteFile(victim, "keep me\n");

   for (Bool unnamed : { TRUE, FALSE }) {
      SCOPED_TRACE(unnamed ? "unnamed" : "named");
      FileSafeWriteUseUnnamed(unnamed);
      std::string sub = Path(unnamed ? "u" : "n");
      ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
      auto at = [&](const std::string &n) { return sub + "/" + n; };

      const std::string removed[] = { TempName("cfg", dead, 0), TempName("cfg", dead, 17) };
      // The malformed names each break one part of the pattern: no number after the dash, a
      // leading zero, a letter after the process id, and an id above 2147483647, the limit of a
      // signed 32-bit integer.
      const std::string keptFiles[] = {
         TempName("cfg", getpid(), 3),   // ours: another thread may be writing
         TempName("cfg", sleeper, 0),
         TempName("cfg", 1, 0),          // alive, perhaps not ours to signal
         TempName("other", dead, 0),
         TempName("cfg", dead, 0) + ".bak",
         "cfg.tmp" + std::to_string(dead) + "-",
         "cfg.tmp0" + std::to_string(dead) + "-0",
         "cfg.tmp" + std::to_string(dead) + "x-0",
         "cfg.tmp99999999999-0",
      };
      std::set<std::string> expected{ "cfg" };
      for (const std::string &n : removed) {
         WriteFile(at(n), "left by a dead writer\n");
      }
      for (const std::string &n : keptFiles) {
         WriteFile(at(n), "x\n");
         expected.insert(n);
      }
      // Links named as a dead writer's temporary or as our next one are not followed.
      for (const std::string &n : { TempName("cfg", dead, 1), TempName("cfg", getpid(), 0) }) {
         // The second link occupies number 0 of this process, so a named temporary has to take
         // another number. Writing through either link would change victim.
         ASSERT_EQ(symlink(victim.c_str(), at(n).c_str()), 0);
         expected.insert(n);
      }
      std::string asDir = TempName("cfg", dead, 2);
      ASSERT_EQ(mkdir(at(asDir).c_str(), 0700), 0);
      WriteFile(at(asDir) + "/inside", "x\n");
      expected.insert(asDir);

      ASSERT_TRUE(Write(at("cfg"), "new\n"));
      EXPECT_EQ(ReadFile(at("cfg")), "new\n");
      // An exact comparison, so it catches a leftover that stayed as well as a file removed by
      // mistake.
      EXPECT_EQ(Entries(sub), expected);
      EXPECT_EQ(ReadFile(victim), "keep me\n");
      EXPECT_TRUE(S_ISLNK(Mode(at(TempName("cfg", dead, 1)))));
      EXPECT_EQ(ReadFile(at(asDir) + "/inside"), "x\n");
   }
   // The sleeper never ends by itself, so it is killed and then reaped.
   kill(sleeper, SIGKILL);
   waitpid(sleeper, NULL, 0);
}
