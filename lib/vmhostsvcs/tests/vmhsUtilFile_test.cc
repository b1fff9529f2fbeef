// The host's util/file commands, checked against the file system and coreutils.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "vmhostsvcs/vmhsInt.h"
#include "dict/preference.h"
#include "misc/commonState.h"
#include "user/msg.h"
#include "vmhsTestUtil.h"

namespace {

/* Standard output of a shell command, its last newline dropped. */
std::string
Shell(const std::string &cmd)
{
   // Only standard output is collected. The exit status is dropped and standard error is not
   // captured, so a command that fails shows up as a short or empty string.
   std::string out;
   FILE *f = popen(cmd.c_str(), "r");
   if (f == nullptr) {
      // A marker instead of an empty string, because an empty string is a legal answer and a
      // comparison against it could pass by accident.
      return "<popen>";
   }
   char buf[512];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
      out.append(buf, n);
   }
   pclose(f);
   // Just one newline goes: "a\nb\n" becomes "a\nb", so listings of several lines can still be
   // split at the newlines inside them.
   if (!out.empty() && out.back() == '\n') {
      out.pop_back();
   }
   return out;
}

// Fixture for the util/file commands. A test posts a command with Run, which gives back the entry
// path. Status, Out and Items then read the answer from the nodes below that entry. The entry path
// must end in "/", since the helpers append names to it directly. The files worked on live in tmp.
struct UtilFileTest : vmhstest::VmhsFixture {
   peers::TempDir tmp;

   /* Runs op to its end; returns the entry path. */
   std::string Run(const std::string &op,
                   const std::vector<std::pair<std::string, std::string>> &inputs = {})
   {
      std::string e = PostCmd("util/file/cmd/", op, inputs);
      // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
      // After a failed wait the entry is still returned and the checks that follow run on it.
      EXPECT_TRUE(WaitStatus(e)) << op;
      return e;
   }

   std::string Out(const std::string &entry, const std::string &op, const std::string &name)
   {
      // For entry E, op "ls" and name "bytesFree" this reads E + "op/ls/out/bytesFree".
      return Get(entry + "op/" + op + "/out/" + name);
   }

   // Tells a node that was never set from one that holds an empty string, which comparing the
   // value with "" cannot do.
   bool IsSet(const std::string &path) { return Tarn_IsSet(client, path.c_str()) == TARN_S_OK; }

   /* "done", or "error <code> <text>". */
   std::string Status(const std::string &e)
   {
      std::string s = Get(e + "status");
      // The code and text are read only on failure, so a successful command compares equal to
      // plain "done".
      if (s == "error") {
         s += " " + Get(e + "status/error/errCode") + " " + Get(e + "status/error/errMsg");
      }
      return s;
   }

   /* The listing as "key type path" lines, in key order. */
   std::vector<std::string> Items(const std::string &e)
   {
      std::vector<std::string> out;
      // The walk starts from the bare "#", ahead of the first element, and each sibling found
      // becomes the starting point for the next step.
      std::string at = e + "op/ls/out/item/#";
      char next[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
      // Whatever result is not TARN_S_OK ends the walk, so an error looks like the end of the
      // list. Callers therefore compare the whole list or its size.
      while (Tarn_GetNextSibling(client, at.c_str(), next) == TARN_S_OK) {
         at = next;
         std::string elem = at.back() == '/' ? at : at + "/";
         // The last "#" is the one wanted, since array keys higher up in the path may contain one
         // too. ".../item/#80000001/" gives "#80000001/", and pop_back then drops the slash.
         std::string key = elem.substr(elem.rfind('#'));
         key.pop_back();
         out.push_back(key + " " + Get(elem + "type") + " " + Get(elem + "path"));
      }
      return out;
   }

   // The stream is a temporary, so the file is written and closed when the statement ends. An
   // existing file is truncated.
   void Touch(const std::string &path) { std::ofstream(path) << "data\n"; }
};

}  // namespace

TEST_F(UtilFileTest, GetWritablePathSplitsAtTheLastExistingDirectory)
{
   // A regular file in the middle of a path: the split stops at the file itself with "x"
   // remaining, and writable is "0" because nothing can be made below it.
   Touch(tmp / "file");
   struct Case {
      std::string in, existing, remaining, writable;
   } cases[] = {
      { tmp / "a/b/c", tmp.path, "a/b/c", "1" },
      { tmp.path, tmp.path, "", "1" },
      { tmp / "file/x", tmp / "file", "x", "0" },
      { "/qarsen-none-such/x", "/", "qarsen-none-such/x", access("/", W_OK) == 0 ? "1" : "0" },
   };
   // For a/b/c under tmp nothing below tmp exists yet, so the answer is tmp itself and "a/b/c".
   // The row for "/" takes its writable value from access(), as that depends on the user running
   // the test.
   for (const Case &c : cases) {
      std::string e = Run("getWritablePath", { { "in/path", c.in } });
      EXPECT_EQ(Status(e), "done") << c.in;
      EXPECT_EQ(Out(e, "getWritablePath", "existingPath"), c.existing) << c.in;
      EXPECT_EQ(Out(e, "getWritablePath", "remainingPath"), c.remaining) << c.in;
      // With nothing remaining, the output must be left unset and not set to an empty string. The
      // comparison above cannot see that difference.
      EXPECT_EQ(IsSet(e + "op/getWritablePath/out/remainingPath"), !c.remaining.empty()) << c.in;
      EXPECT_EQ(Out(e, "getWritablePath", "writable"), c.writable) << c.in;
   }
}

TEST_F(UtilFileTest, LsListsInDirectoryOrderDirsBeforeFiles)
{
   std::string d = tmp / "d";
   ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
   // One directory carries the .iso suffix, so the filter cases show that names of directories are
   // filtered as well.
   for (const char *sub : { "x", "sub.iso" }) {
      ASSERT_EQ(mkdir((d + "/" + sub).c_str(), 0755), 0);
   }
   // Names full of regular expression characters. "bxiso" would match "*.iso" if the dot stood for
   // any character, and "a.iso.bak" matches because the filter is not anchored at the end.
   for (const char *f : { "y", "a.iso", "a.iso.bak", "bxiso", "b(1)+?.txt", "c[x]^$.{2}" }) {
      Touch(d + "/" + f);
   }
   // Relative targets resolve inside d: "link" leads to the directory x, while "dangling" leads
   // nowhere.
   ASSERT_EQ(symlink("x", (d + "/link").c_str()), 0);
   ASSERT_EQ(symlink("gone", (d + "/dangling").c_str()), 0);

   /* The expected keys, from the directory's own order as `ls -f` reports it. */
   auto expected = [&](const std::string &grepRe, bool dirs, bool files) {
      std::vector<std::string> dirLines, fileLines;
      // "ls -f" does not sort and includes "." and "..", so the order is the one the directory
      // itself yields. An empty pattern lets every line through.
      std::string names = Shell("cd '" + d + "' && ls -f | grep -E -- '" + grepRe + "'");
      size_t pos = 0;
      while (pos < names.size()) {
         size_t nl = names.find('\n', pos);
         std::string n = names.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
         pos = nl == std::string::npos ? names.size() : nl + 1;
         // "test -d" follows links, so a link to a directory counts as a directory and a dangling
         // link falls through to the files.
         bool isDir = Shell("test -d '" + d + "/" + n + "' && echo y") == "y";
         char key[16];
         if (isDir && dirs) {
            snprintf(key, sizeof key, "#%.8zx", dirLines.size());
            dirLines.push_back(std::string(key) + " dir " + n);
         } else if (!isDir && files) {
            // Directories are numbered from #00000000 and files from #80000000, each in their own
            // sequence. Key order thus puts all directories first; the second file gets #80000001.
            snprintf(key, sizeof key, "#%.8zx", 0x80000000u + fileLines.size());
            fileLines.push_back(std::string(key) + " file " + n);
         }
      }
      dirLines.insert(dirLines.end(), fileLines.begin(), fileLines.end());
      return dirLines;
   };

   struct Case {
      const char *filter;   /* nullptr: absent */
      const char *grepRe;   /* the same match for grep -E */
      const char *listDirs, *listFiles;
   } cases[] = {
      { nullptr, "", "1", "1" },
      { "*.iso", "\\.iso", "1", "1" },
      { "b(1)+?", "b\\(1\\)\\+\\?", "1", "1" },
      { "?", "\\?", "1", "1" },
      { "[x]^$.{", "\\[x\\]\\^\\$\\.\\{", "1", "1" },
      { "*", "", "0", "1" },
      { "*", "", "1", "0" },
   };
   // Apart from "*", filter characters are literal: "?" matches just names that contain a question
   // mark. The last two rows switch off one kind each, and the other kind must keep its keys.
   for (const Case &c : cases) {
      std::vector<std::pair<std::string, std::string>> in = {
         { "in/dir", d + "/" }, { "in/listDirs", c.listDirs }, { "in/listFiles", c.listFiles },
      };
      // A null filter leaves the input out altogether, which is a different request from sending
      // an empty one.
      if (c.filter != nullptr) {
         in.push_back({ "in/filter", c.filter });
      }
      std::string e = Run("ls", in);
      std::string label = c.filter != nullptr ? c.filter : "(none)";
      EXPECT_EQ(Status(e), "done") << label;
      EXPECT_EQ(Items(e), expected(c.grepRe, c.listDirs[0] == '1', c.listFiles[0] == '1'))
         << label << " dirs " << c.listDirs << " files " << c.listFiles;
   }

   /* Without the final "/" the same: links count by their target, a dangling one as a file. */
   std::vector<std::string> all = Items(Run("ls", { { "in/dir", d } }));
   EXPECT_EQ(all, expected("", true, true));
   EXPECT_EQ(std::count_if(all.begin(), all.end(),
                           [](const std::string &l) { return l.find(" dir ") != std::string::npos; }),
             5);   /* ".", "..", x, sub.iso, link */
}

/* A directory with more entries than one answer carries is listed up to the bound, and says so. */
TEST_F(UtilFileTest, LsOfAHugeDirectoryIsCutAtTheBound)
{
   std::string d = tmp / "huge";
   ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
   // Empty files are enough, since only the number of entries matters. Both listings below switch
   // directories off, so "." and ".." do not disturb the counts.
   for (int i = 0; i < 12; i++) {
      std::ofstream(d + "/f" + std::to_string(i));
   }
   /* The bound is a preference: a preference layer of the test's own. */
   std::filesystem::create_directories(home + "/.qarsen");
   // The file has to exist before Preference_Init, which comes further down.
   std::ofstream(home + "/.qarsen/preferences") << "vmhs.ls.maxEntries = 5\n";
   // A path with no file behind it, so that defaults set on the machine running the test cannot
   // change the bound.
   Preference_SetHostDefaultsFile((tmp / "absent").c_str());
   // Remembered so that the cleanup takes down the common state only if this test set it up.
   bool hadState = CommonState_Get() != NULL;
   if (!hadState) {
      CommonState_Init();
   }
   Preference_IDontWantPoll();
   ASSERT_TRUE(Preference_Init());
   std::string e = Run("ls", { { "in/dir", d }, { "in/listDirs", "0" } });
   EXPECT_EQ(Status(e), "done");
   EXPECT_EQ(Items(e).size(), 5u);
   EXPECT_EQ(Out(e, "ls", "truncated"), "1");
   // The bound now equals the number of files. Twelve of twelve is a complete answer, so truncated
   // must be "0", and the new value must take effect without another Preference_Init.
   Preference_SetLong(12, "vmhs.ls.maxEntries");
   e = Run("ls", { { "in/dir", d }, { "in/listDirs", "0" } });
   EXPECT_EQ(Items(e).size(), 12u);
   EXPECT_EQ(Out(e, "ls", "truncated"), "0");
   // Teardown runs against the order of setup: preferences first, then messages and the common
   // state.
   Preference_Exit();
   if (!hadState) {
      Msg_Reset(FALSE);
      Msg_Exit();
      CommonState_Exit();
   }
   Preference_SetHostDefaultsFile(NULL);
}

TEST_F(UtilFileTest, LsWithoutListingAndFailures)
{
   // The free bytes as a bare number: tail drops the heading of df and tr its padding.
   const std::string df = "df --output=avail -B1 '" + tmp.path + "' | tail -1 | tr -d ' '";
   double before = std::stod(Shell(df));
   // With both listings off the command still has to report on the file system, here its free
   // space and large file support.
   std::string e = Run("ls", { { "in/dir", tmp.path }, { "in/listDirs", "0" },
                               { "in/listFiles", "0" } });
   double after = std::stod(Shell(df));
   EXPECT_EQ(Status(e), "done");
   EXPECT_TRUE(Items(e).empty());
   EXPECT_EQ(Out(e, "ls", "supportsLargeFiles"), "1");
   /* Others write on this file system meanwhile: the answer lies between the two readings. */
   double free = std::stod(Out(e, "ls", "bytesFree"));
   const double slack = 16.0 * 1024 * 1024;
   // Free space may rise or fall between the readings, so the smaller and the larger one form the
   // bounds, each widened by 16 MiB.
   EXPECT_GE(free, std::min(before, after) - slack);
   EXPECT_LE(free, std::max(before, after) + slack);

   /* The large-file probe is made in the folder asked about, never beside it. */
   const std::string inner = tmp / "inner";
   ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
   const struct timespec old[2] = { { 946684800, 0 }, { 946684800, 0 } };
   // Making or removing an entry updates the modification time of its directory. The old time is
   // set after mkdir, which would itself have changed it, so a probe file placed in tmp would
   // show.
   ASSERT_EQ(utimensat(AT_FDCWD, tmp.path.c_str(), old, 0), 0);
   e = Run("ls", { { "in/dir", inner }, { "in/listDirs", "0" }, { "in/listFiles", "0" } });
   EXPECT_EQ(Out(e, "ls", "supportsLargeFiles"), "1");
   struct stat st;
   ASSERT_EQ(stat(tmp.path.c_str(), &st), 0);
   EXPECT_EQ(st.st_mtim.tv_sec, 946684800) << "a file was made and removed beside " << inner;

   e = Run("ls", { { "in/dir", tmp / "missing" } });
   EXPECT_EQ(Status(e), "error -55 No such file or directory");
   /* A directory that is there but cannot be read is a failure, not an absence. */
   ASSERT_EQ(symlink("loop", (tmp / "loop").c_str()), 0);
   e = Run("ls", { { "in/dir", tmp / "loop" } });
   EXPECT_EQ(Status(e), "error -1 Too many levels of symbolic links");

   // 4093 characters in all. With the filter "ab" the request is refused as an argument. One
   // letter less gets past that check and fails on the directory instead.
   std::string longDir = "/" + std::string(4092, 'd');
   e = Run("ls", { { "in/dir", longDir }, { "in/filter", "ab" } });
   EXPECT_EQ(Status(e), "error -6 Invalid argument");
   e = Run("ls", { { "in/dir", longDir }, { "in/filter", "a" } });
   // Compares only the start of the status, leaving the text after the code open.
   EXPECT_EQ(Status(e).rfind("error -55 ", 0), 0u) << Status(e);
}

TEST_F(UtilFileTest, StatAgreesWithCoreutils)
{
   std::string f = tmp / "f";
   std::ofstream(f) << std::string(12345, 'z');
   // One regular file and one directory, so isDir and isReg are each seen as both "1" and "0".
   for (const std::string &p : { f, tmp.path }) {
      std::string e = Run("stat", { { "in/path", p } });
      ASSERT_EQ(Status(e), "done") << p;
      // Size, modification time in seconds and kind in words. The answer is put together in the
      // same form, so one comparison covers three outputs.
      std::string want = Shell("stat -c '%s %Y %F' '" + p + "'");
      std::string got = Out(e, "stat", "size") + " " + Out(e, "stat", "mtime") + " " +
                        (Out(e, "stat", "isDir") == "1" ? "directory" : "regular file");
      EXPECT_EQ(got, want);
      // Both are held against the mtime the command gave, not against the access and change times
      // of coreutils.
      EXPECT_EQ(Out(e, "stat", "atime"), Out(e, "stat", "mtime"));
      EXPECT_EQ(Out(e, "stat", "ctime"), Out(e, "stat", "mtime"));
      EXPECT_EQ(Out(e, "stat", "isReg"), p == f ? "1" : "0");
      for (const char *k : { "isFifo", "isChr", "isBlk", "isLnk", "isSock" }) {
         EXPECT_EQ(Out(e, "stat", k), "0") << k;
      }
   }
   EXPECT_EQ(Status(Run("stat", { { "in/path", tmp / "missing" } })), "error -16 Invalid path");
   std::string e = Run("stat");
   EXPECT_EQ(Status(e), "done");
   // Without a path the command succeeds with zeroes; size "0" and isDir "0" join to "00".
   EXPECT_EQ(Out(e, "stat", "size") + Out(e, "stat", "isDir"), "00");
}

TEST_F(UtilFileTest, MkdirAgreesWithMkdirP)
{
   /* The same requests below two roots: one by the command, one by mkdir -p. */
   std::string ours = tmp / "ours";
   std::string theirs = tmp / "theirs";
   // Both roots start out identical, so a difference at the end can only come from the requests.
   for (const std::string &r : { ours, theirs }) {
      ASSERT_EQ(mkdir(r.c_str(), 0755), 0);
      ASSERT_EQ(mkdir((r + "/have").c_str(), 0755), 0);
      Touch(r + "/have/file");
   }
   const char *reqs[] = { "a/b/c", "have", "have/new/", "x//y", "have/file/z", "have/file",
                          "a/b/c/../d" };
   // The requests build on each other: "a/b/c/../d" resolves because the first one made a/b/c.
   // "have/file/z" and "have/file" must fail, as a regular file is in the way.
   for (const char *req : reqs) {
      std::string e = Run("mkdir", { { "in/dir", ours + "/" + req } });
      int rc = system(("mkdir -p '" + theirs + "/" + req + "' 2>/dev/null").c_str());
      // Compares success with success; the error texts have no counterpart in mkdir and are
      // checked separately below.
      EXPECT_EQ(Status(e) == "done", rc == 0) << req << ": " << Status(e);
   }
   // find runs from inside each root, so the paths are relative and the two trees can be compared
   // as text.
   EXPECT_EQ(Shell("cd '" + ours + "' && find . -type d | sort"),
             Shell("cd '" + theirs + "' && find . -type d | sort"));
   EXPECT_EQ(Status(Run("mkdir", { { "in/dir", ours + "/have/file/z" } })),
             "error -5 File or directory already exists");
   EXPECT_EQ(Status(Run("mkdir")), "done");
   EXPECT_EQ(Status(Run("mkdir", { { "in/dir", "/" + std::string(4100, 'm') } })),
             "error -16 Invalid path");

   EXPECT_EQ(VMHSUtilFileMkdirForFile((tmp / "p/q/vm.ryx").c_str()), TARN_S_OK);
   // "/" binds tighter than "+", so the path is joined first and then placed between the quotes.
   EXPECT_TRUE(Shell("test -d '" + tmp / "p/q" + "' && echo y") == "y");
   // A bare file name has no directory part to make.
   EXPECT_EQ(VMHSUtilFileMkdirForFile("vm.ryx"), TARN_E_INVALID_PATH);
}

TEST_F(UtilFileTest, MvRenamesWhenBothNamesAreGiven)
{
   Touch(tmp / "src");
   // Without a destination the command ends well and leaves the source where it was.
   EXPECT_EQ(Status(Run("mv", { { "in/src", tmp / "src" } })), "done");
   EXPECT_EQ(access((tmp / "src").c_str(), F_OK), 0);
   EXPECT_EQ(Status(Run("mv", { { "in/src", tmp / "src" }, { "in/dst", tmp / "dst" } })), "done");
   EXPECT_NE(access((tmp / "src").c_str(), F_OK), 0);
   EXPECT_EQ(access((tmp / "dst").c_str(), F_OK), 0);
   // The source has already been moved, so the same request now names a missing file.
   EXPECT_EQ(Status(Run("mv", { { "in/src", tmp / "src" }, { "in/dst", tmp / "dst" } })),
             "error -16 Invalid path");
}

TEST_F(UtilFileTest, ParseSplitsNamesWithoutTouchingFiles)
{
   struct Case {
      const char *in, *dirname, *basename, *suffix;
   } cases[] = {
      { "/data/dir/name.tar.gz", "/data/dir", "name.tar", ".gz" },
      { "/data/dir.d/name", "/data/dir.d", "name", "" },
      { "vm.ryx", "", "vm", ".ryx" },
      { "/top.ryx", "", "top", ".ryx" },
      { "/data/.hidden", "/data", "", ".hidden" },
   };
   // The suffix starts at the last dot of the final component, so the dot in "dir.d" does not
   // count and "name.tar.gz" loses only ".gz". "/top.ryx" gives an empty dirname, the same as
   // "vm.ryx".
   for (const Case &c : cases) {
      std::string e = Run("parse", { { "in/filename", c.in } });
      EXPECT_EQ(Status(e), "done") << c.in;
      // Joined with "|" so that empty parts stay visible: "/data/.hidden" reads "/data||.hidden".
      EXPECT_EQ(Out(e, "parse", "dirname") + "|" + Out(e, "parse", "basename") + "|" +
                   Out(e, "parse", "suffix"),
                std::string(c.dirname) + "|" + c.basename + "|" + c.suffix)
         << c.in;
   }
   EXPECT_EQ(Status(Run("parse")), "error -6 Invalid argument");
}
