/*
 * Tests of the log file: naming, removal at exit, rotation and kept
 * generations, refusal of links, throttling, line prefixes and the dump
 * helpers.  Every file lives below a fresh temporary root.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dict/preference.h"
#include "misc/util.h"
#include "thread/vthread.h"
#include "user/log.h"
#include "user/logInt.h"
#include "user/msg.h"
#include "user/msgInt.h"
#include "logMsgTestEnv.h"

namespace {

// Opens the log through Log_InitEx, writes with Log, then reads the files back as text and
// compares names, lines and counts. The log is state of the whole process, so the fixture gives
// each test a fresh directory and its teardown removes the file, closes the log and undoes the
// keep, quiet and clock settings. Tests name the log either by an explicit path or through a
// preference key, and the key form is the one that makes generations. A test that opens the log
// again in the same process calls Log_Exit first, since a second Log_InitEx on an initialized log
// dies.
Bool Exists(const std::string &path)
{
   struct stat st;
   // lstat looks at a final link itself, so a dangling link counts as existing.
   return lstat(path.c_str(), &st) == 0;
}

/* The descriptor of this process open on path, -1 when none. */
int FdOf(const std::string &path)
{
   // Descriptors from 1024 up are not searched. The match is on the text of the /proc link, so
   // path must be absolute and contain no symbolic links.
   for (int fd = 0; fd < 1024; fd++) {
      char link[64];
      char target[4096];
      snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t n = readlink(link, target, sizeof target - 1);
      // readlink does not add a NUL, so the string is built from the returned length; a closed
      // descriptor gives -1 and is passed over.
      if (n > 0 && std::string(target, (size_t)n) == path) {
         return fd;
      }
   }
   return -1;
}

// Matches do not overlap: "aa" is found once in "aaa". The needle must not be empty, because the
// search position would then never advance.
size_t Count(const std::string &hay, const std::string &needle)
{
   size_t n = 0;
   for (size_t pos = hay.find(needle); pos != std::string::npos;
        pos = hay.find(needle, pos + needle.size())) {
      n++;
   }
   return n;
}

// A final newline adds no empty element, while an unterminated tail is kept: "a\n\nb" gives "a",
// "" and "b".
std::vector<std::string> Lines(const std::string &text)
{
   std::vector<std::string> out;
   size_t start = 0;
   while (start < text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) {
         out.push_back(text.substr(start));
         break;
      }
      out.push_back(text.substr(start, nl - start));
      start = nl + 1;
   }
   return out;
}

class LogTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Has to come before the Preference calls below, because creating the root is what loads the
      // preferences.
      LogMsgTestRoot();
      dir_ = LogMsgFreshDir("log");
      MsgSetStdioStreams(NULL, NULL, NULL, 0);
      // With both prefixes off, tests can compare whole lines; the prefix test turns them on for
      // itself and the next SetUp clears them again.
      Preference_SetBool(FALSE, "log.timeStamp");
      Preference_SetBool(FALSE, "log.threadName");
      Preference_SetTriState(-1, "log.keep");
   }

   void TearDown() override
   {
      // Removal comes before Log_Exit. Log_Exit alone leaves the descriptor open for the next log
      // to copy from, which would carry this test's lines into another one.
      Log_RemoveFile(TRUE);
      Log_Exit();
      Log_SetAlwaysKeep(FALSE);
      Log_SetQuietWarnings(FALSE);
      LogSetClock(NULL);
      Msg_Reset(FALSE);
      MsgSetStdioStreams(NULL, NULL, NULL, -1);
   }

   /* Explicit file name: no copy, no generations. */
   void InitAt(const std::string &path, unsigned int bps = 0, unsigned int threshold = 1000000)
   {
      // With bps at its default of 0 there is no throttling, whatever the threshold.
      Log_InitEx(path.c_str(), NULL, NULL, "TestApp", "1.0", TRUE, FALSE, 3, threshold, bps,
                 FALSE, 0);
   }

   /* Name through the preference, as programs do: the new file continues the log. */
   void InitByKey(const std::string &path, unsigned int keepOld, uint64_t rotateSize,
                  Bool append = FALSE)
   {
      // A new key for each call keeps a path set by an earlier test or loop pass from being picked
      // up.
      std::string key = NewKey();
      Preference_SetString(path.c_str(), key.c_str());
      Log_InitEx(NULL, key.c_str(), "x", "TestApp", "1.0", TRUE, append, keepOld, 1000000, 0, TRUE,
                 rotateSize);
   }

   /* A preference name never used before: unset until a test sets it. */
   static std::string NewKey(void)
   {
      // The counter lives as long as the process, so names stay unique across tests: fileName1,
      // fileName2 and so on.
      static int n;
      return "test.log.fileName" + std::to_string(++n);
   }

   std::string dir_;
};

// With no path and an unset key the name is built from the safe temporary directory, the suffix
// "ui" and the process ID.
TEST_F(LogTest, DefaultNameIsTemporaryFileRemovedUnlessKept)
{
   char *tmp = Util_GetSafeTmpDir(TRUE);
   ASSERT_NE(tmp, nullptr);
   std::string expected = std::string(tmp) + "/ui-" + std::to_string(getpid()) + ".log";
   free(tmp);

   struct Case {
      int32_t keep;
      Bool alwaysKeep;
      Bool removed;
   } cases[] = {
      {-1, FALSE, TRUE},   /* unset: a temporary file goes */
      {0, FALSE, TRUE},
      {1, FALSE, FALSE},
      {-1, TRUE, FALSE},   /* a panic keeps it whatever the setting */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "keep=" << c.keep << " alwaysKeep=" << (int)c.alwaysKeep);
      Preference_SetTriState(c.keep, "log.keep");
      Log_InitEx(NULL, "test.log.neverSet", "ui", "TestApp", "1.0", TRUE, FALSE, 3, 1000000, 0,
                 TRUE, 0);
      ASSERT_NE(Log_GetFileName(), nullptr);
      EXPECT_EQ(expected, Log_GetFileName());
      std::string header = "Log for TestApp pid=" + std::to_string(getpid()) +
                           " version=1.0 build=build-";
      // rfind with position 0 can match only at the start, so this checks that the file begins
      // with the header.
      EXPECT_EQ(0u, LogMsgReadFile(expected).rfind(header, 0));
      // Set after the file is open: whether to keep it is decided when Log_RemoveFile runs. That
      // call returns TRUE for a kept file as well.
      Log_SetAlwaysKeep(c.alwaysKeep);
      EXPECT_TRUE(Log_RemoveFile(FALSE));
      EXPECT_EQ(!c.removed, Exists(expected));
      // Forces out the file that the last two rows keep; each pass uses the same name, so it would
      // otherwise still be there for the next one.
      Log_RemoveFile(TRUE);
      Log_Exit();
      Log_SetAlwaysKeep(FALSE);
   }
}

TEST_F(LogTest, NamesFromPreferenceOrConfigDirAreNotTemporary)
{
   struct Case {
      const char *pref;        /* value of the key, NULL: unset */
      Bool configDir;
      const char *suffix;
      std::string expected;
   } cases[] = {
      {"@/from-pref.log", FALSE, "ui", dir_ + "/from-pref.log"},
      {"~/tilde.log", FALSE, "ui", std::string(getenv("HOME")) + "/tilde.log"},
      {NULL, TRUE, "ui", dir_ + "/qarsen-ui.log"},
      {NULL, TRUE, "", dir_ + "/qarsen.log"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.expected);
      std::string pref = c.pref == NULL ? "" : c.pref;
      if (!pref.empty() && pref[0] == '@') {
         // "@" stands for the test directory, known only at run time: "@/from-pref.log" becomes
         // dir_ + "/from-pref.log". The "~" is left for the log code to expand.
         pref = dir_ + pref.substr(1);
      }
      std::string key = NewKey();
      // Rows without a preference leave the key unset, so the name comes from the configuration
      // directory; an empty suffix also drops the hyphen, giving qarsen.log.
      if (!pref.empty()) {
         Preference_SetString(pref.c_str(), key.c_str());
      }
      Log_SetConfigDir(c.configDir ? dir_.c_str() : NULL);
      Log_InitEx(NULL, key.c_str(), c.suffix, "TestApp", "1.0", TRUE, FALSE, 0, 1000000, 0, TRUE, 0);
      ASSERT_NE(Log_GetFileName(), nullptr);
      EXPECT_EQ(c.expected, Log_GetFileName());
      Log("hello\n");
      EXPECT_NE(std::string::npos, LogMsgReadFile(c.expected).find("hello\n"));
      EXPECT_TRUE(Log_RemoveFile(FALSE));
      EXPECT_TRUE(Exists(c.expected)) << "kept: not a temporary file";
      Log_RemoveFile(TRUE);
      Log_Exit();
   }
   // TearDown does not reset this directory, and a later test with an unset key would get its log
   // there.
   Log_SetConfigDir(NULL);
}

TEST_F(LogTest, RotationKeepsNumberedGenerationsWithoutLosingLines)
{
   std::string path = dir_ + "/app.log";
   LogMsgWriteFile(path, "previous run\n");
   // Opening already moves the existing file to generation 0, before any rotation by size.
   InitByKey(path, 3, 300);
   EXPECT_EQ("previous run\n", LogMsgReadFile(dir_ + "/app-0.log"));
   EXPECT_EQ(std::string::npos, LogMsgReadFile(path).find("previous run"));
   int fd = FdOf(path);
   ASSERT_GE(fd, 0);

   // 150 lines of 9 bytes make 1350 bytes against a limit of 300, enough rotations to push
   // "previous run" past the last kept generation.
   for (int i = 0; i < 150; i++) {
      Log("line %03d\n", i);
   }
   // Oldest first, as a higher number is an older generation; the line numbers must then run on
   // from file to file.
   std::vector<std::string> files = {dir_ + "/app-2.log", dir_ + "/app-1.log",
                                     dir_ + "/app-0.log", path};
   // Stays -1 until the first numbered line, because the oldest surviving number depends on the
   // header length.
   int expectNext = -1;
   for (const std::string &f : files) {
      SCOPED_TRACE(f);
      std::string text = LogMsgReadFile(f);
      ASSERT_EQ(0u, text.rfind("Log for TestApp", 0)) << "each generation starts with the header";
      for (const std::string &line : Lines(text)) {
         int n;
         if (sscanf(line.c_str(), "line %d", &n) == 1) {
            if (expectNext >= 0) {
               EXPECT_EQ(expectNext, n);
            }
            // Continues from the number actually read, so one gap gives one failure and not one
            // for every later line.
            expectNext = n + 1;
         }
      }
   }
   EXPECT_EQ(150, expectNext);
   EXPECT_EQ(fd, FdOf(path)) << "rotation keeps the descriptor number";
   EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "and keeps it out of executed programs";
   EXPECT_FALSE(Exists(dir_ + "/app-3.log"));
   // The 16 bytes of slack leave room for one 9-byte line that crosses the limit.
   EXPECT_LE(LogGetLogSize(), 300u + 16u);
   Log_RemoveFile(TRUE);
}

TEST_F(LogTest, KeepOldZeroKeepsNoGenerationsAndRemovesNothing)
{
   std::string path = dir_ + "/app.log";
   LogMsgWriteFile(dir_ + "/app-0.log", "unrelated\n");
   InitByKey(path, 0, 100);
   for (int i = 0; i < 40; i++) {
      Log("line %03d\n", i);
   }
   std::string text = LogMsgReadFile(path);
   EXPECT_NE(std::string::npos, text.find("line 000\n"));
   EXPECT_NE(std::string::npos, text.find("line 039\n"));
   EXPECT_GT(Count(text, "Log for TestApp"), 1u) << "rotation reopened the same file";
   EXPECT_EQ("unrelated\n", LogMsgReadFile(dir_ + "/app-0.log"));
   EXPECT_FALSE(Exists(dir_ + "/app-1.log"));
}

TEST_F(LogTest, DottedDirectoryDoesNotSplitGenerationNames)
{
   std::string sub = dir_ + "/logs.d";
   ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
   LogMsgWriteFile(sub + "/applog", "old\n");
   // The name has no extension, so "-0" goes at its end. Splitting at the last dot of the whole
   // path would alter "logs.d" instead. A rotation size of 0 leaves opening as the only cause of a
   // generation.
   InitByKey(sub + "/applog", 2, 0);
   EXPECT_EQ("old\n", LogMsgReadFile(sub + "/applog-0"));
   EXPECT_FALSE(Exists(dir_ + "/logs-0.d"));
}

TEST_F(LogTest, SwitchAfterExitCarriesTheLogOver)
{
   for (Bool append : {FALSE, TRUE}) {
      SCOPED_TRACE(testing::Message() << "append=" << (int)append);
      std::string sub = LogMsgFreshDir("switch");
      std::string first = sub + "/first.log";
      std::string second = sub + "/second.log";
      LogMsgWriteFile(second, "older\n");
      InitByKey(first, 0, 0, append);
      Log("before switch\n");
      Log_Exit();   /* the descriptor stays open: the next log copies it over */
      InitByKey(second, 0, 0, append);
      Log("after switch\n");
      std::string text = LogMsgReadFile(second);
      EXPECT_NE(std::string::npos, text.find("before switch\n"));
      EXPECT_NE(std::string::npos, text.find("after switch\n"));
      // Older content of the second file survives only with append; the carried-over lines must be
      // there in both cases.
      EXPECT_EQ(append, text.find("older\n") != std::string::npos);
      EXPECT_EQ(second, Log_GetFileName());
      Log_RemoveFile(TRUE);
      Log_Exit();
   }
}

TEST_F(LogTest, RefusesLinksAndNonRegularFilesAtTheLogPath)
{
   std::string target = dir_ + "/target";
   std::string link = dir_ + "/link.log";
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
   std::string fifo = dir_ + "/fifo.log";
   ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

   struct Case {
      std::string path;
      const char *reason;
   } cases[] = {
      {link, "is a symbolic link"},
      {fifo, "is not a regular file"},
      {dir_ + "/missing/dir.log", "Cannot open/create log file"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.path);
      // Runs in a child process, so the exit does not end the test and the log of this process
      // stays unopened for the next row.
      EXPECT_EXIT(InitAt(c.path), testing::ExitedWithCode(1),
                  std::string(c.reason) + ".*Unable to proceed without a log file");
   }
   // The child shares the file system, so an open that followed the dangling link and created its
   // target would be visible here.
   EXPECT_FALSE(Exists(target)) << "the link's target was created";
}

TEST_F(LogTest, RotationRefusesALinkPlantedLaterAndStopsLogging)
{
   std::string path = dir_ + "/app.log";
   std::string target = dir_ + "/target";
   InitByKey(path, 0, 200);
   Log("first\n");
   ASSERT_EQ(0, unlink(path.c_str()));
   ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
   // The open descriptor still refers to the unlinked file. Only when these 360 bytes pass the
   // limit of 200 does rotation open the path again and meet the link.
   for (int i = 0; i < 40; i++) {
      Log("line %03d\n", i);
   }
   EXPECT_FALSE(Exists(target));
   EXPECT_NE(std::string::npos, std::string(Msg_GetMessages()).find("is a symbolic link"));
   EXPECT_NE(std::string::npos, std::string(Msg_GetMessages()).find("Unable to open log file"));
   unlink(path.c_str());
}

// Microseconds: steps of 2000000 and 4000000 make 6 s. Set it before opening the log with
// FakeClock.
int64_t fakeNow;
int64_t FakeClock(void)
{
   return fakeNow;
}

TEST_F(LogTest, ThrottlingMarksOnceDropsAndRecovers)
{
   std::string path = dir_ + "/t.log";
   LogSetClock(FakeClock);
   fakeNow = 1000000000000;
   InitAt(path, 10, 200);

   /* The header line (about 65 bytes) counts towards the threshold too. */
   std::string filler(80, 'f');
   // About 65 header bytes plus 97 here give 162; the 94 bytes of the next line bring the total to
   // 256, past 200.
   Log("under threshold %s\n", filler.c_str());   /* still below 200: not sampled */
   Log("first sample %s\n", filler.c_str());      /* crosses it: first sample, slow */
   fakeNow += 2000000;
   Log("within interval %s\n", filler.c_str());   /* no new sample yet: through */
   fakeNow += 4000000;
   Log("too fast\n");                                /* ~105 bytes in 6 s > 10 B/s */
   Log("dropped one\n");
   fakeNow += 30000000;
   // Only 30 s after the last sample, so the log remains throttled; the next step makes it 70 s.
   Log("dropped two\n");                             /* throttled: sample every 60 s */
   fakeNow += 40000000;
   Log("back again\n");                              /* 23 bytes in 70 s: below the limit */
   Log("and again\n");

   std::string text = LogMsgReadFile(path);
   EXPECT_NE(std::string::npos, text.find("under threshold"));
   EXPECT_NE(std::string::npos, text.find("first sample"));
   EXPECT_NE(std::string::npos, text.find("within interval"));
   // One marker stands for the whole throttled stretch, although three lines were lost.
   EXPECT_EQ(1u, Count(text, "<<< Log Throttled >>>"));
   EXPECT_EQ(std::string::npos, text.find("too fast"));
   EXPECT_EQ(std::string::npos, text.find("dropped"));
   EXPECT_NE(std::string::npos, text.find("back again"));
   EXPECT_NE(std::string::npos, text.find("and again"));
}

TEST_F(LogTest, NoThrottlingWithoutALimitOrBelowTheThreshold)
{
   struct Case {
      unsigned int bps;
      unsigned int threshold;
   } cases[] = {{0, 0}, {1, 1000000}};
   // The first row is over its threshold at once but has no limit. The second writes 210 bytes
   // every 7 s, far above 1 B/s, yet its 10500 bytes stay below the threshold.
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "bps=" << c.bps);
      std::string path = LogMsgFreshDir("nothrottle") + "/t.log";
      LogSetClock(FakeClock);
      fakeNow = 1000000000000;
      InitAt(path, c.bps, c.threshold);
      for (int i = 0; i < 50; i++) {
         fakeNow += 7000000;
         Log("line %03d %0200d\n", i, 0);
      }
      std::string text = LogMsgReadFile(path);
      EXPECT_EQ(0u, Count(text, "Throttled"));
      EXPECT_EQ(50u, Count(text, "line "));
      Log_RemoveFile(TRUE);
      Log_Exit();
   }
}

TEST_F(LogTest, PrefixesStartLinesOnlyAfterANewline)
{
   Preference_SetBool(TRUE, "log.timeStamp");
   Preference_SetBool(TRUE, "log.threadName");
   // The thread may already have a name from earlier in the process, so it is set up only when it
   // has none.
   if (VThread_CurNameOrNull() == NULL) {
      VThread_Init(0, "main");
   }
   std::string path = dir_ + "/p.log";
   InitAt(path);
   Log("abc");
   Log("def\n");
   Log("two\nlines\n");
   std::vector<std::string> lines = Lines(LogMsgReadFile(path));
   // The header, the joined "abcdef", "two" and "lines": a prefix follows each newline, even one
   // inside a message, and not each call.
   ASSERT_EQ(4u, lines.size());
   std::string ts = "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}: ";
   std::string name = std::string(VThread_CurName()) + "\\| ";
   EXPECT_TRUE(std::regex_match(lines[0], std::regex(ts + name + "Log for TestApp.*"))) << lines[0];
   EXPECT_TRUE(std::regex_match(lines[1], std::regex(ts + name + "abcdef"))) << lines[1];
   EXPECT_TRUE(std::regex_match(lines[2], std::regex(ts + name + "two"))) << lines[2];
   EXPECT_TRUE(std::regex_match(lines[3], std::regex(ts + name + "lines"))) << lines[3];
}

TEST_F(LogTest, WarningGoesToLogAndStderrUnlessQuiet)
{
   std::string path = dir_ + "/w.log";
   InitAt(path);
   for (Bool quiet : {FALSE, TRUE}) {
      Log_SetQuietWarnings(quiet);
      EXPECT_EQ(quiet, Log_GetQuietWarnings());
      testing::internal::CaptureStderr();
      Warning("careful %d\n", (int)quiet);
      std::string err = testing::internal::GetCapturedStderr();
      // Quiet mutes only stderr; both warnings must still reach the log.
      EXPECT_EQ(quiet ? "" : "careful 0\n", err);
   }
   std::string text = LogMsgReadFile(path);
   EXPECT_NE(std::string::npos, text.find("careful 0\n"));
   EXPECT_NE(std::string::npos, text.find("careful 1\n"));
}

TEST_F(LogTest, LongMessageIsCutNotOverrun)
{
   std::string path = dir_ + "/long.log";
   InitAt(path);
   std::string big(10000, 'z');
   Log("%s\n", big.c_str());
   std::vector<std::string> lines = Lines(LogMsgReadFile(path));
   ASSERT_EQ(2u, lines.size());
   // One place of LOG_MAX_MSG goes to the terminating NUL. Lines gives the same result whether or
   // not a newline follows the cut.
   EXPECT_EQ(std::string(LOG_MAX_MSG - 1, 'z'), lines[1]);
}

TEST_F(LogTest, HexDumpLayout)
{
   std::string path = dir_ + "/hex.log";
   InitAt(path);
   unsigned char data[18];
   for (int i = 0; i < 18; i++) {
      // The first 16 bytes run from 0x1e to 0x2d, so two unprintable ones show as dots before the
      // space; 0x7f is unprintable too.
      data[i] = (unsigned char)(i == 16 ? 'A' : i == 17 ? 0x7f : i + 30);
   }
   Log_HexDump("P:", data, sizeof data);
   Log_HexDump("E:", data, 0);
   std::vector<std::string> lines = Lines(LogMsgReadFile(path));
   // The header and two dump lines: a length of 0 writes nothing.
   ASSERT_EQ(3u, lines.size());
   EXPECT_EQ("P:1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d "
             ".. !\"#$%&'()*+,-", lines[1]);
   // The 14 absent bytes take 3 columns each, hence 42 spaces, which keeps the text column
   // aligned.
   EXPECT_EQ("P:41 7f " + std::string(42, ' ') + "A." + std::string(14, ' '), lines[2]);
}

TEST_F(LogTest, HistogramAndTimingLines)
{
   std::string path = dir_ + "/h.log";
   InitAt(path);
   uint32_t histo[6];
   int count = 0;
   // 0 and 1 share the first bucket, 3 goes to 2, 8 to 8, and 1000 is held in the last bucket, 32.
   // The fifth sample reaches the maximum, prints the buckets and sets count back to 0.
   for (uint32_t n : {0u, 1u, 3u, 1000u, 8u}) {
      Log_Histogram(n, histo, 6, "H", &count, 5);
   }
   EXPECT_EQ(0, count);
   uint32_t t = 0;
   // A count of 0 starts the timing, 1 prints the elapsed time alone, and 4 adds the average.
   Log_Time(&t, 0, "T");
   Log_Time(&t, 1, "T");
   Log_Time(&t, 4, "T");
   std::vector<std::string> lines = Lines(LogMsgReadFile(path));
   ASSERT_EQ(6u, lines.size());
   EXPECT_EQ("H:        1,2           2,1           4,0           8,1    ", lines[1]);
   EXPECT_EQ("H:       16,0          32,1    ", lines[2]);
   EXPECT_EQ("T: start timing", lines[3]);
   EXPECT_TRUE(std::regex_match(lines[4], std::regex("T: elapsed time [0-9]+us")));
   EXPECT_TRUE(std::regex_match(lines[5],
                                std::regex("T: elapsed time [0-9]+us / 4 = [0-9]+\\.[0-9]{2}us")));
}

int lockDepth;
int lockCalls;
Bool lockNested;
void CountingLock(Bool lock)
{
   if (lock) {
      // Tested before the depth goes up, and never cleared here, so a single nested call is
      // remembered to the end.
      lockNested = lockNested || lockDepth > 0;
      lockDepth++;
      lockCalls++;
   } else {
      lockDepth--;
   }
}

TEST_F(LogTest, LockHookBracketsWritesWithoutNesting)
{
   lockDepth = lockCalls = 0;
   lockNested = FALSE;
   // Installed before the log is opened, so the header write is counted as well.
   Log_SetLockFunc(CountingLock);
   /* Opening writes the header line from inside the switch: one bracket only. */
   InitByKey(dir_ + "/lock.log", 2, 120);
   for (int i = 0; i < 20; i++) {
      Log("line %03d\n", i);   /* rotates, which logs from inside the write */
   }
   EXPECT_GT(lockCalls, 20);
   EXPECT_EQ(0, lockDepth);
   EXPECT_FALSE(lockNested) << "a plain mutex as the hook would deadlock";
   Log_RemoveFile(TRUE);
   Log_Exit();   /* drops the hook */
   int calls = lockCalls;
   Log("after exit\n");
   EXPECT_EQ(calls, lockCalls);
}

TEST_F(LogTest, DisabledLogWritesNothingAndSecondInitPanics)
{
   std::string path = dir_ + "/off.log";
   Log_InitEx(path.c_str(), NULL, NULL, "TestApp", "1.0", FALSE, FALSE, 3, 1000000, 0, FALSE, 0);
   Log("invisible\n");
   EXPECT_FALSE(Exists(path));
   // A disabled log makes no file but still counts as initialized. The empty pattern accepts
   // whatever the dying child prints.
   EXPECT_DEATH(InitAt(path), "");
}

}  // namespace
