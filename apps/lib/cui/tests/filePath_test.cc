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

enum PathOp { NORMALIZE, PARENT, APPEND, TYPE, IS_ROOT, ABSOLUTE, ROOT, LAST };

const char kBadStructure[] = "The given path does not have a valid structure.";
const char kBadStructureW[] = "The given path does not have a valid structure";
const char kNotAbs[] = "The given path is not absolute.";
const char kNotRel[] = "The given path is not relative.";
const char kNeedFs[] = "Unable to perform the operation without filesystem knowledge.";

struct PathCase {
   PathOp op;
   const char *a;
   const char *b;      /* tail or relative path */
   const char *want;   /* the result, "0"/"1"/"2" for types, "true"/"false" */
   const char *error;  /* or the message it fails with */
};

std::string
ApplyPathOp(const cui::FilePath &fp, const PathCase &c)
{
   switch (c.op) {
   case NORMALIZE:
      return fp.Normalize(c.a);
   case PARENT:
      return fp.GetParent(c.a);
   case APPEND:
      return fp.Append(c.a, c.b);
   case TYPE:
      return std::to_string(fp.GetPathType(c.a));
   case IS_ROOT:
      return fp.IsRoot(c.a) ? "true" : "false";
   case ABSOLUTE:
      return fp.MakeAbsolute(c.a, c.b);
   case ROOT:
      return fp.GetRoot(c.a);
   case LAST:
      return fp.GetLastComponent(c.a);
   }
   return "?";
}

void
RunPathCases(const cui::FilePath &fp, const std::vector<PathCase> &cases)
{
   for (const PathCase &c : cases) {
      SCOPED_TRACE(std::string("op ") + std::to_string(c.op) + " '" + c.a + "' '" +
                   (c.b != nullptr ? c.b : "") + "'");
      try {
         std::string got = ApplyPathOp(fp, c);
         EXPECT_EQ(c.error, nullptr) << "gave '" << got << "'";
         if (c.want != nullptr) {
            EXPECT_EQ(got, c.want);
         }
      } catch (const cui::Error &e) {
         ASSERT_NE(c.error, nullptr) << "failed: " << e.what();
         EXPECT_STREQ(e.what(), c.error);
      }
   }
}

TEST(FilePathPosix, Rules)
{
   cui::FilePathPosix fp;
   EXPECT_EQ(fp.GetSeparator(), '/');
   RunPathCases(fp, {
      {NORMALIZE, "a/./b//c/", nullptr, "a/b/c", nullptr},
      {NORMALIZE, "a/..", nullptr, ".", nullptr},
      {NORMALIZE, "..", nullptr, "..", nullptr},
      {NORMALIZE, "../x/..", nullptr, "..", nullptr},
      {NORMALIZE, "a/../..", nullptr, "..", nullptr},
      {NORMALIZE, "../../a/b/../../..", nullptr, "../../..", nullptr},
      {NORMALIZE, "/..", nullptr, "/", nullptr},
      {NORMALIZE, "/a/../..", nullptr, "/", nullptr},
      {NORMALIZE, "//x", nullptr, "/x", nullptr},
      {NORMALIZE, ".../.a/...", nullptr, ".../.a/...", nullptr},
      {NORMALIZE, "a\\..", nullptr, "a\\..", nullptr},   /* a backslash is part of a name */
      {NORMALIZE, "", nullptr, nullptr, kBadStructure},
      {PARENT, "/", nullptr, "/", nullptr},
      {PARENT, "a", nullptr, ".", nullptr},
      {PARENT, ".", nullptr, "..", nullptr},
      {PARENT, "..", nullptr, "../..", nullptr},
      {PARENT, "/usr/lib/", nullptr, "/usr", nullptr},
      {PARENT, "", nullptr, nullptr, kBadStructure},
      {APPEND, "/a", "../../b", "/b", nullptr},
      {APPEND, "a", "/b", "a/b", nullptr},      /* the tail is more components */
      {APPEND, "a/b", "..", "a", nullptr},
      {APPEND, "/", "", "/", nullptr},
      {TYPE, "", nullptr, "0", nullptr},
      {TYPE, "a", nullptr, "1", nullptr},
      {TYPE, "\\a", nullptr, "1", nullptr},
      {TYPE, "/a", nullptr, "2", nullptr},
      {IS_ROOT, "/", nullptr, "true", nullptr},
      {IS_ROOT, "//", nullptr, "true", nullptr},
      {IS_ROOT, "/a/..", nullptr, "true", nullptr},
      {IS_ROOT, "/a", nullptr, "false", nullptr},
      {IS_ROOT, "a", nullptr, "false", nullptr},
      {IS_ROOT, "", nullptr, "false", nullptr},
      {ABSOLUTE, "/usr/lib", "../bin", "/usr/bin", nullptr},
      {ABSOLUTE, "/usr/lib", "../../../x", "/x", nullptr},
      {ABSOLUTE, "/", ".", "/", nullptr},
      {ABSOLUTE, "usr", "bin", nullptr, kNotAbs},
      {ABSOLUTE, "", "bin", nullptr, kNotAbs},
      {ABSOLUTE, "/usr", "/bin", nullptr, kNotRel},
      {ABSOLUTE, "/usr", "", nullptr, kNotRel},
      {ROOT, "/a/b", nullptr, "/", nullptr},
      {ROOT, "a/b", nullptr, nullptr, kNotAbs},
      {ROOT, "", nullptr, nullptr, kNotAbs},
      {LAST, "/a/b/", nullptr, "b", nullptr},
      {LAST, "a/b/..", nullptr, "a", nullptr},
      {LAST, "/", nullptr, "", nullptr},
      {LAST, "../..", nullptr, "", nullptr},
      {LAST, "x", nullptr, "x", nullptr},
      {LAST, "", nullptr, nullptr, kBadStructure},
   });
}

TEST(FilePathWin32, Rules)
{
   cui::FilePathWin32 fp;
   EXPECT_EQ(fp.GetSeparator(), '\\');
   RunPathCases(fp, {
      {NORMALIZE, "c:\\Temp\\..\\x", nullptr, "C:\\x", nullptr},
      {NORMALIZE, "c:", nullptr, "C:", nullptr},
      {NORMALIZE, "C:a\\..", nullptr, "C:", nullptr},
      {NORMALIZE, "c:..\\a", nullptr, "C:..\\a", nullptr},   /* a drive's current directory may go up */
      {NORMALIZE, "1:x", nullptr, "1:x", nullptr},
      {NORMALIZE, "a\\..", nullptr, ".", nullptr},
      {NORMALIZE, "\\\\srv\\\\share\\.\\d\\", nullptr, "\\\\srv\\share\\d", nullptr},
      {NORMALIZE, "\\\\srv\\share", nullptr, "\\\\srv\\share", nullptr},
      {NORMALIZE, "\\\\Srv\\Share\\a\\..\\..\\B", nullptr, "\\\\Srv\\Share\\B", nullptr},
      {NORMALIZE, "\\a\\..\\..\\b", nullptr, "\\b", nullptr},
      {NORMALIZE, "\\", nullptr, "\\", nullptr},
      {NORMALIZE, "a/b", nullptr, "a/b", nullptr},   /* one component */
      {NORMALIZE, "\\\\?\\C:\\x", nullptr, nullptr, kBadStructureW},
      {NORMALIZE, "\\\\srv", nullptr, nullptr, kBadStructureW},
      {NORMALIZE, "\\\\srv\\", nullptr, nullptr, kBadStructureW},
      {NORMALIZE, "\\\\srv\\..\\x", nullptr, nullptr, kBadStructureW},
      {NORMALIZE, "\\\\srv\\\\", nullptr, nullptr, kBadStructureW},
      {NORMALIZE, "\\\\.\\x", nullptr, nullptr, kBadStructureW},
      {NORMALIZE, "\\\\", nullptr, nullptr, kBadStructureW},
      {NORMALIZE, "", nullptr, nullptr, kBadStructureW},
      {PARENT, "C:\\", nullptr, "C:\\", nullptr},
      {PARENT, "c:", nullptr, "C:..", nullptr},
      {PARENT, "\\\\srv\\share\\a", nullptr, "\\\\srv\\share", nullptr},
      {PARENT, "\\\\srv\\share", nullptr, "\\\\srv\\share", nullptr},
      {TYPE, "\\\\?\\C:\\x", nullptr, "0", nullptr},
      {TYPE, "\\\\srv", nullptr, "0", nullptr},
      {TYPE, "\\\\srv\\", nullptr, "0", nullptr},
      {TYPE, "\\\\srv\\..\\x", nullptr, "0", nullptr},
      {TYPE, "", nullptr, "0", nullptr},
      {TYPE, "C:dir", nullptr, "1", nullptr},
      {TYPE, "\\dir", nullptr, "1", nullptr},
      {TYPE, "dir", nullptr, "1", nullptr},
      {TYPE, "C:\\", nullptr, "2", nullptr},
      {TYPE, "\\\\srv\\share", nullptr, "2", nullptr},
      {TYPE, "\\\\srv\\\\\\share\\x", nullptr, "2", nullptr},
      {IS_ROOT, "C:\\", nullptr, "true", nullptr},
      {IS_ROOT, "c:\\..", nullptr, "true", nullptr},
      {IS_ROOT, "\\\\srv\\share\\.", nullptr, "true", nullptr},
      {IS_ROOT, "C:\\a", nullptr, "false", nullptr},
      {IS_ROOT, "\\", nullptr, "false", nullptr},
      {IS_ROOT, "C:", nullptr, "false", nullptr},
      {IS_ROOT, "\\\\srv", nullptr, "false", nullptr},
      {ABSOLUTE, "C:\\a", "c:b", "C:\\a\\b", nullptr},
      {ABSOLUTE, "c:\\a", "b\\..\\..\\..\\d", "C:\\d", nullptr},
      {ABSOLUTE, "C:\\a", "D:b", nullptr, kNeedFs},
      {ABSOLUTE, "\\\\srv\\share", "c:b", nullptr, kNeedFs},
      {ABSOLUTE, "D:\\x\\y", "\\z", "D:\\z", nullptr},
      {ABSOLUTE, "\\\\srv\\share\\x", "\\z", "\\\\srv\\share\\z", nullptr},
      {ABSOLUTE, "\\\\srv\\share\\x", "y\\..\\..", "\\\\srv\\share", nullptr},
      {ABSOLUTE, "C:a", "b", nullptr, kNotAbs},
      {ABSOLUTE, "\\a", "b", nullptr, kNotAbs},
      {ABSOLUTE, "\\\\srv", "b", nullptr, kNotAbs},
      {ABSOLUTE, "C:\\a", "D:\\b", nullptr, kNotRel},
      {ABSOLUTE, "C:\\a", "\\\\srv\\share", nullptr, kNotRel},
      {ABSOLUTE, "C:\\a", "", nullptr, kNotRel},
      {ROOT, "c:\\a\\b", nullptr, "C:\\", nullptr},
      {ROOT, "\\\\srv\\share\\a", nullptr, "\\\\srv\\share", nullptr},
      {ROOT, "\\a", nullptr, nullptr, kNotAbs},
      {ROOT, "c:a", nullptr, nullptr, kNotAbs},
      {LAST, "C:\\a\\b\\", nullptr, "b", nullptr},
      {LAST, "x\\a/b", nullptr, "a/b", nullptr},
      {LAST, "\\\\srv\\share", nullptr, "", nullptr},
      {LAST, "\\\\srv", nullptr, nullptr, kBadStructure},
   });
}

/* path -> python3 <module>.normpath(path), on bytes, one path a line. */
std::vector<std::string>
PythonNormpath(const char *module, const std::vector<std::string> &paths)
{
   peers::TempDir dir;
   {
      std::ofstream in(dir / "in", std::ios::binary);
      for (const std::string &p : paths) {
         in << p << '\n';
      }
   }
   std::string cmd = std::string("python3 -c 'import sys, ") + module +
                     "\n"
                     "for l in open(sys.argv[1], \"rb\").read().split(b\"\\n\")[:-1]:\n"
                     "    sys.stdout.buffer.write(" + module + ".normpath(l) + b\"\\n\")\n"
                     "' '" + dir / "in" + "' > '" + dir / "out" + "'";
   std::vector<std::string> out;
   if (system(cmd.c_str()) != 0) {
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

const char *const kRandomComponents[] = {"", ".", "..", "a", "B", "...", ".x", "x y", "\xc3\xa9"};

std::string
RandomComponents(std::mt19937 &rng, char sep)
{
   std::string s;
   int n = (int)(rng() % 9);
   for (int i = 0; i < n; i++) {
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
   ASSERT_EQ(want.size(), paths.size());
   int failures = 0;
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
   while (paths.size() < 3000) {
      std::string lead[] = {"", "", "/", "///", "////"};
      std::string p = lead[rng() % 5] + RandomComponents(rng, '/');
      if (rng() % 4 == 0) {
         p += '/';
      }
      /* Exactly two leading slashes are kept by posixpath, one by the host's rule. */
      if (p.empty() || (p.compare(0, 2, "//") == 0 && p.compare(0, 3, "///") != 0)) {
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
   for (int i = 0; i < 5000; i++) {
      deep += "d" + std::to_string(i) + "/./";
   }
   std::string up = deep;
   for (int i = 0; i < 5000; i++) {
      up += "../";
   }
   EXPECT_EQ(fp.Normalize(up), "/");
   EXPECT_EQ(fp.GetLastComponent(deep), "d4999");
   EXPECT_EQ(fp.GetParent(deep + "x"), fp.Normalize(deep));

   /* A path appended to itself. */
   std::string self = "/a/b";
   EXPECT_EQ(fp.Append(self, self), "/a/b/a/b");
   cui::FilePathWin32 win;
   std::string wself = "\\\\srv\\share\\x";
   EXPECT_EQ(win.Append(wself, wself), "\\\\srv\\share\\x\\srv\\share\\x");
}

}  // namespace
