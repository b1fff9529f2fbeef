/*
 * Host path syntax: tables of the Linux and Windows rules and their
 * failures, and random paths normalised here and by python3's posixpath
 * and ntpath, which follow the same rules on the paths given to them.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "cui/filePath.h"
#include "tarnxx/cuiError.h"

namespace {

// Holds the Linux and Windows path rules to fixed tables, then to Python's own path modules. A
// table row names an operation, its arguments and its outcome; one runner passes the rows through
// the common FilePath interface, so both syntaxes share the same code. The random tests join
// awkward components into paths, let one python3 process normalise the whole list, and compare the
// answers by position. The generators have fixed seeds, so a failing path comes back on the next
// run of the same build.
enum PathOp { OP_NORMALIZE, OP_PARENT, OP_APPEND, OP_TYPE, OP_IS_ROOT, OP_ABSOLUTE, OP_ROOT, OP_LAST };

// Messages are compared whole, so the two that differ by a closing full stop cannot be swapped: on
// Windows, Normalize fails with the W form, while GetLastComponent of \\srv fails with the form
// that has the stop.
const char kPathBadStructure[] = "The given path does not have a valid structure.";
const char kPathBadStructureW[] = "The given path does not have a valid structure";
const char kPathNotAbs[] = "The given path is not absolute.";
const char kPathNotRel[] = "The given path is not relative.";
const char kPathNeedFs[] = "Unable to perform the operation without filesystem knowledge.";

// One row of a table. Exactly one of want and error is set, and the runner relies on that to tell
// an expected failure from an expected result. The b field is filled for Append and MakeAbsolute,
// which read it, and null for the other operations.
struct PathCase {
   PathOp op;
   const char *a;
   const char *b;      /* tail or relative path */
   const char *want;   /* the result, "0"/"1"/"2" for types, "true"/"false" */
   const char *error;  /* or the message it fails with */
};

// Turns each kind of result into text, so that a single want column serves strings, types and
// truth values. Errors are left to pass through to RunPathCases.
std::string
ApplyPathOp(const cui::FilePath &fp, const PathCase &c)
{
   switch (c.op) {
   case OP_NORMALIZE:
      return fp.Normalize(c.a);
   case OP_PARENT:
      return fp.GetParent(c.a);
   case OP_APPEND:
      return fp.Append(c.a, c.b);
   case OP_TYPE:
      // The tables fix the numbers: 0 is a path without a valid structure, such as an empty one, 1
      // is relative and 2 is absolute. On Windows C:dir and \dir are both 1, since one lacks the
      // root directory and the other the drive.
      return std::to_string(fp.GetPathType(c.a));
   case OP_IS_ROOT:
      return fp.IsRoot(c.a) ? "true" : "false";
   case OP_ABSOLUTE:
      return fp.MakeAbsolute(c.a, c.b);
   case OP_ROOT:
      return fp.GetRoot(c.a);
   case OP_LAST:
      return fp.GetLastComponent(c.a);
   }
   // Reached if an operation has no case above; no row wants "?", so it shows up as a mismatch.
   return "?";
}

void
RunPathCases(const cui::FilePath &fp, const std::vector<PathCase> &cases)
{
   for (const PathCase &c : cases) {
      // A null b is printed as an empty string, because adding a null pointer to a std::string is
      // undefined.
      SCOPED_TRACE(std::string("op ") + std::to_string(c.op) + " '" + c.a + "' '" +
                   (c.b != nullptr ? c.b : "") + "'");
      try {
         std::string got = ApplyPathOp(fp, c);
         // A row that should have failed is reported here. Its want is null, so the comparison
         // below is passed over and the row gives one failure, not two.
         EXPECT_EQ(c.error, nullptr) << "gave '" << got << "'";
         if (c.want != nullptr) {
            EXPECT_EQ(got, c.want);
         }
      } catch (const cui::Error &e) {
         // ASSERT returns from the whole runner, so an unexpected error ends the table at this
         // row. A wrong result or a wrong message lets the later rows run.
         ASSERT_NE(c.error, nullptr) << "failed: " << e.what();
         EXPECT_STREQ(e.what(), c.error);
      }
   }
}

TEST(FilePathPosix, Rules)
{
   cui::FilePathPosix fp;
   EXPECT_EQ(fp.GetSeparator(), '/');
   // A relative path keeps each ".." that has no name to cancel, while an absolute one drops it at
   // the root. In "../../a/b/../../.." two of the last three cancel b and a, and the third joins
   // the leading pair to give "../../..".
   RunPathCases(fp, {
      {OP_NORMALIZE, "a/./b//c/", nullptr, "a/b/c", nullptr},
      {OP_NORMALIZE, "a/..", nullptr, ".", nullptr},
      {OP_NORMALIZE, "..", nullptr, "..", nullptr},
      {OP_NORMALIZE, "../x/..", nullptr, "..", nullptr},
      {OP_NORMALIZE, "a/../..", nullptr, "..", nullptr},
      {OP_NORMALIZE, "../../a/b/../../..", nullptr, "../../..", nullptr},
      {OP_NORMALIZE, "/..", nullptr, "/", nullptr},
      {OP_NORMALIZE, "/a/../..", nullptr, "/", nullptr},
      {OP_NORMALIZE, "//x", nullptr, "/x", nullptr},
      {OP_NORMALIZE, ".../.a/...", nullptr, ".../.a/...", nullptr},
      {OP_NORMALIZE, "a\\..", nullptr, "a\\..", nullptr},   /* a backslash is part of a name */
      {OP_NORMALIZE, "", nullptr, nullptr, kPathBadStructure},
      {OP_PARENT, "/", nullptr, "/", nullptr},
      {OP_PARENT, "a", nullptr, ".", nullptr},
      {OP_PARENT, ".", nullptr, "..", nullptr},
      {OP_PARENT, "..", nullptr, "../..", nullptr},
      {OP_PARENT, "/usr/lib/", nullptr, "/usr", nullptr},
      {OP_PARENT, "", nullptr, nullptr, kPathBadStructure},
      {OP_APPEND, "/a", "../../b", "/b", nullptr},
      {OP_APPEND, "a", "/b", "a/b", nullptr},      /* the tail is more components */
      {OP_APPEND, "a/b", "..", "a", nullptr},
      {OP_APPEND, "/", "", "/", nullptr},
      {OP_TYPE, "", nullptr, "0", nullptr},
      {OP_TYPE, "a", nullptr, "1", nullptr},
      {OP_TYPE, "\\a", nullptr, "1", nullptr},
      {OP_TYPE, "/a", nullptr, "2", nullptr},
      {OP_IS_ROOT, "/", nullptr, "true", nullptr},
      {OP_IS_ROOT, "//", nullptr, "true", nullptr},
      {OP_IS_ROOT, "/a/..", nullptr, "true", nullptr},
      {OP_IS_ROOT, "/a", nullptr, "false", nullptr},
      {OP_IS_ROOT, "a", nullptr, "false", nullptr},
      {OP_IS_ROOT, "", nullptr, "false", nullptr},
      {OP_ABSOLUTE, "/usr/lib", "../bin", "/usr/bin", nullptr},
      {OP_ABSOLUTE, "/usr/lib", "../../../x", "/x", nullptr},
      {OP_ABSOLUTE, "/", ".", "/", nullptr},
      {OP_ABSOLUTE, "usr", "bin", nullptr, kPathNotAbs},
      {OP_ABSOLUTE, "", "bin", nullptr, kPathNotAbs},
      {OP_ABSOLUTE, "/usr", "/bin", nullptr, kPathNotRel},
      {OP_ABSOLUTE, "/usr", "", nullptr, kPathNotRel},
      {OP_ROOT, "/a/b", nullptr, "/", nullptr},
      {OP_ROOT, "a/b", nullptr, nullptr, kPathNotAbs},
      {OP_ROOT, "", nullptr, nullptr, kPathNotAbs},
      {OP_LAST, "/a/b/", nullptr, "b", nullptr},
      {OP_LAST, "a/b/..", nullptr, "a", nullptr},
      {OP_LAST, "/", nullptr, "", nullptr},
      {OP_LAST, "../..", nullptr, "", nullptr},
      {OP_LAST, "x", nullptr, "x", nullptr},
      {OP_LAST, "", nullptr, nullptr, kPathBadStructure},
   });
}

TEST(FilePathWin32, Rules)
{
   cui::FilePathWin32 fp;
   EXPECT_EQ(fp.GetSeparator(), '\\');
   // The share belongs to the root, so ".." cannot remove it: \\Srv\Share\a\..\..\B loses only a
   // and becomes \\Srv\Share\B. Drive letters are raised to upper case, but server and share names
   // keep their case. For c:\a with b\..\..\..\d, the first two ".." take b and a, the third stops
   // at the root, and C:\d is left.
   RunPathCases(fp, {
      {OP_NORMALIZE, "c:\\Temp\\..\\x", nullptr, "C:\\x", nullptr},
      {OP_NORMALIZE, "c:", nullptr, "C:", nullptr},
      {OP_NORMALIZE, "C:a\\..", nullptr, "C:", nullptr},
      {OP_NORMALIZE, "c:..\\a", nullptr, "C:..\\a", nullptr},   /* a drive's current directory may go up */
      {OP_NORMALIZE, "1:x", nullptr, "1:x", nullptr},
      {OP_NORMALIZE, "a\\..", nullptr, ".", nullptr},
      {OP_NORMALIZE, "\\\\srv\\\\share\\.\\d\\", nullptr, "\\\\srv\\share\\d", nullptr},
      {OP_NORMALIZE, "\\\\srv\\share", nullptr, "\\\\srv\\share", nullptr},
      {OP_NORMALIZE, "\\\\Srv\\Share\\a\\..\\..\\B", nullptr, "\\\\Srv\\Share\\B", nullptr},
      {OP_NORMALIZE, "\\a\\..\\..\\b", nullptr, "\\b", nullptr},
      {OP_NORMALIZE, "\\", nullptr, "\\", nullptr},
      {OP_NORMALIZE, "a/b", nullptr, "a/b", nullptr},   /* one component */
      {OP_NORMALIZE, "\\\\?\\C:\\x", nullptr, nullptr, kPathBadStructureW},
      {OP_NORMALIZE, "\\\\srv", nullptr, nullptr, kPathBadStructureW},
      {OP_NORMALIZE, "\\\\srv\\", nullptr, nullptr, kPathBadStructureW},
      {OP_NORMALIZE, "\\\\srv\\..\\x", nullptr, nullptr, kPathBadStructureW},
      {OP_NORMALIZE, "\\\\srv\\\\", nullptr, nullptr, kPathBadStructureW},
      {OP_NORMALIZE, "\\\\.\\x", nullptr, nullptr, kPathBadStructureW},
      {OP_NORMALIZE, "\\\\", nullptr, nullptr, kPathBadStructureW},
      {OP_NORMALIZE, "", nullptr, nullptr, kPathBadStructureW},
      {OP_PARENT, "C:\\", nullptr, "C:\\", nullptr},
      {OP_PARENT, "c:", nullptr, "C:..", nullptr},
      {OP_PARENT, "\\\\srv\\share\\a", nullptr, "\\\\srv\\share", nullptr},
      {OP_PARENT, "\\\\srv\\share", nullptr, "\\\\srv\\share", nullptr},
      {OP_TYPE, "\\\\?\\C:\\x", nullptr, "0", nullptr},
      {OP_TYPE, "\\\\srv", nullptr, "0", nullptr},
      {OP_TYPE, "\\\\srv\\", nullptr, "0", nullptr},
      {OP_TYPE, "\\\\srv\\..\\x", nullptr, "0", nullptr},
      {OP_TYPE, "", nullptr, "0", nullptr},
      {OP_TYPE, "C:dir", nullptr, "1", nullptr},
      {OP_TYPE, "\\dir", nullptr, "1", nullptr},
      {OP_TYPE, "dir", nullptr, "1", nullptr},
      {OP_TYPE, "C:\\", nullptr, "2", nullptr},
      {OP_TYPE, "\\\\srv\\share", nullptr, "2", nullptr},
      {OP_TYPE, "\\\\srv\\\\\\share\\x", nullptr, "2", nullptr},
      {OP_IS_ROOT, "C:\\", nullptr, "true", nullptr},
      {OP_IS_ROOT, "c:\\..", nullptr, "true", nullptr},
      {OP_IS_ROOT, "\\\\srv\\share\\.", nullptr, "true", nullptr},
      {OP_IS_ROOT, "C:\\a", nullptr, "false", nullptr},
      {OP_IS_ROOT, "\\", nullptr, "false", nullptr},
      {OP_IS_ROOT, "C:", nullptr, "false", nullptr},
      {OP_IS_ROOT, "\\\\srv", nullptr, "false", nullptr},
      {OP_ABSOLUTE, "C:\\a", "c:b", "C:\\a\\b", nullptr},
      {OP_ABSOLUTE, "c:\\a", "b\\..\\..\\..\\d", "C:\\d", nullptr},
      {OP_ABSOLUTE, "C:\\a", "D:b", nullptr, kPathNeedFs},
      {OP_ABSOLUTE, "\\\\srv\\share", "c:b", nullptr, kPathNeedFs},
      {OP_ABSOLUTE, "D:\\x\\y", "\\z", "D:\\z", nullptr},
      {OP_ABSOLUTE, "\\\\srv\\share\\x", "\\z", "\\\\srv\\share\\z", nullptr},
      {OP_ABSOLUTE, "\\\\srv\\share\\x", "y\\..\\..", "\\\\srv\\share", nullptr},
      {OP_ABSOLUTE, "C:a", "b", nullptr, kPathNotAbs},
      {OP_ABSOLUTE, "\\a", "b", nullptr, kPathNotAbs},
      {OP_ABSOLUTE, "\\\\srv", "b", nullptr, kPathNotAbs},
      {OP_ABSOLUTE, "C:\\a", "D:\\b", nullptr, kPathNotRel},
      {OP_ABSOLUTE, "C:\\a", "\\\\srv\\share", nullptr, kPathNotRel},
      {OP_ABSOLUTE, "C:\\a", "", nullptr, kPathNotRel},
      {OP_ROOT, "c:\\a\\b", nullptr, "C:\\", nullptr},
      {OP_ROOT, "\\\\srv\\share\\a", nullptr, "\\\\srv\\share", nullptr},
      {OP_ROOT, "\\a", nullptr, nullptr, kPathNotAbs},
      {OP_ROOT, "c:a", nullptr, nullptr, kPathNotAbs},
      {OP_LAST, "C:\\a\\b\\", nullptr, "b", nullptr},
      {OP_LAST, "x\\a/b", nullptr, "a/b", nullptr},
      {OP_LAST, "\\\\srv\\share", nullptr, "", nullptr},
      {OP_LAST, "\\\\srv", nullptr, nullptr, kPathBadStructure},
   });
}

/* path -> python3 <module>.normpath(path), on bytes, one path a line. */
std::vector<std::string>
PythonNormpath(const char *module, const std::vector<std::string> &paths)
{
   peers::TempDir dir;
   {
      // The inner scope closes the stream, and so writes out its buffer, before python3 opens the
      // file.
      std::ofstream in(dir / "in", std::ios::binary);
      for (const std::string &p : paths) {
         in << p << '\n';
      }
   }
   // The input ends in a newline, so split leaves an empty last piece, which [:-1] drops: "a\nb\n"
   // gives a and b. No path may hold a newline itself, or the answers would no longer line up. The
   // script stands in single quotes for the shell and therefore uses only double quotes inside.
   std::string cmd = std::string("python3 -c 'import sys, ") + module +
                     "\n"
                     "for l in open(sys.argv[1], \"rb\").read().split(b\"\\n\")[:-1]:\n"
                     "    sys.stdout.buffer.write(" + module + ".normpath(l) + b\"\\n\")\n"
                     "' '" + dir / "in" + "' > '" + dir / "out" + "'";
   std::vector<std::string> out;
   if (system(cmd.c_str()) != 0) {
      // The empty list returned here then fails the size check in CompareWithPython, so no path is
      // compared.
      ADD_FAILURE() << "python3 failed: " << cmd;
      return out;
   }
   std::ifstream res(dir / "out", std::ios::binary);
   std::string line;
   while (std::getline(res, line)) {
      out.push_back(line);
   }
   return out;
}

// The empty string makes doubled separators, "..." and ".x" are plain names that merely begin like
// the special ones, and the last entry is one character of two bytes in UTF-8.
const char *const kRandomComponents[] = {"", ".", "..", "a", "B", "...", ".x", "x y", "\xc3\xa9"};

std::string
RandomComponents(std::mt19937 &rng, char sep)
{
   std::string s;
   // Draws 0 to 8 components; with none the result is empty, which callers must allow for.
   int n = (int)(rng() % 9);
   for (int i = 0; i < n; i++) {
      // Separators go between components only, yet an empty first component still gives a leading
      // one: "" and "a" become "/a".
      if (i > 0) {
         s += sep;
      }
      s += kRandomComponents[rng() % (sizeof kRandomComponents / sizeof kRandomComponents[0])];
   }
   return s;
}

void
CompareWithPython(const cui::FilePath &fp, const char *module, const std::vector<std::string> &paths)
{
   std::vector<std::string> want = PythonNormpath(module, paths);
   // Must stop the test when the counts differ, since the loop indexes both lists with the same i.
   ASSERT_EQ(want.size(), paths.size());
   int failures = 0;
   // Ten mismatches are enough to show a broken rule without printing thousands.
   for (size_t i = 0; i < paths.size() && failures < 10; i++) {
      std::string got = fp.Normalize(paths[i]);
      if (got != want[i]) {
         ADD_FAILURE() << "'" << paths[i] << "': '" << got << "', " << module << " '" << want[i]
                       << "'";
         failures++;
      }
   }
}

TEST(FilePathPosix, NormalizeAgreesWithPosixpath)
{
   std::mt19937 rng(20240611);
   std::vector<std::string> paths;
   // Counts the paths kept, so those passed over below are replaced by new draws.
   while (paths.size() < 3000) {
      // The empty lead stands twice, so two draws in five add no slash of their own.
      std::string lead[] = {"", "", "/", "///", "////"};
      std::string p = lead[rng() % 5] + RandomComponents(rng, '/');
      if (rng() % 4 == 0) {
         p += '/';
      }
      /* Exactly two leading slashes are kept by posixpath, one by the host's rule. */
      if (p.empty() || (p.compare(0, 2, "//") == 0 && p.compare(0, 3, "///") != 0)) {
         // The test is on the joined path because a lead of "/" and an empty first component also
         // make two slashes. Empty paths go too: Normalize throws on them, whereas normpath
         // returns ".".
         continue;
      }
      paths.push_back(p);
   }
   CompareWithPython(cui::FilePathPosix(), "posixpath", paths);
}

TEST(FilePathWin32, NormalizeAgreesWithNtpathOnDrivePaths)
{
   std::mt19937 rng(20240612);
   std::vector<std::string> paths;
   while (paths.size() < 3000) {
      // The letter is already upper case because Normalize raises it and ntpath keeps it as given.
      // The fixed root means that no path is empty. No component holds a forward slash, which
      // ntpath takes as a separator and this class as part of a name.
      std::string p = std::string(1, (char)('A' + rng() % 26)) + ":\\" + RandomComponents(rng, '\\');
      if (rng() % 4 == 0) {
         p += '\\';
      }
      paths.push_back(p);
   }
   CompareWithPython(cui::FilePathWin32(), "ntpath", paths);
}

TEST(FilePathPosix, LongPathsNormalizeWhole)
{
   cui::FilePathPosix fp;
   std::string deep = "/";
   // Gives /d0/./d1/./ and so on up to d4999, with a "." after each name.
   for (int i = 0; i < 5000; i++) {
      deep += "d" + std::to_string(i) + "/./";
   }
   std::string up = deep;
   // One ".." for each of the 5000 names, so the path comes back exactly to the root.
   for (int i = 0; i < 5000; i++) {
      up += "../";
   }
   EXPECT_EQ(fp.Normalize(up), "/");
   EXPECT_EQ(fp.GetLastComponent(deep), "d4999");
   // The parent takes away just the x, leaving what deep itself normalises to.
   EXPECT_EQ(fp.GetParent(deep + "x"), fp.Normalize(deep));

   /* A path appended to itself. */
   std::string self = "/a/b";
   // The leading slash of the tail does not restart the path; its components simply follow.
   EXPECT_EQ(fp.Append(self, self), "/a/b/a/b");
   cui::FilePathWin32 win;
   std::string wself = "\\\\srv\\share\\x";
   EXPECT_EQ(win.Append(wself, wself), "\\\\srv\\share\\x\\srv\\share\\x");
}

}  // namespace
