/*
 * The path normaliser: absolute Linux paths against coreutils' textual
 * resolution, and what the normaliser does on its own (relative paths,
 * empty parts, the backslash delimiter).
 */
#include <sstream>
#include <string>
#include <vector>

#include "zeliLinux/tests/settings/programOutput.h"
#include "zeliLinux/settings/zeliUtil.h"

namespace {

std::string Normalized(const char *path, char delimiter)
{
   char *out = nullptr;
   ZELIUtil_NormalizePath(path, delimiter, &out);
   std::string s = out != nullptr ? out : "<null>";
   g_free(out);
   return s;
}

/* What `realpath -m -s` makes of each path, one line each. */
std::vector<std::string> Realpath(const std::vector<std::string> &paths)
{
   std::vector<std::string> argv = {"realpath", "-m", "-s", "--"};
   argv.insert(argv.end(), paths.begin(), paths.end());
   std::istringstream in(zelitest::ProgramOutput(argv));
   std::vector<std::string> lines;
   for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
   }
   return lines;
}

TEST(NormalizePath, AbsolutePathsWithoutEmptyPartsAsCoreutilsResolvesThem)
{
   const std::vector<std::string> paths = {
      "/", "/a", "/a/b/../c/./d", "/a/..", "/a/../b", "/..", "/../..", "/../a/../../b", "/.",
      "/./.", "/a/./b/.", "/a/b/..", "/a/b/../..", "/a/b/../../..", "/a/b/c/../../d/../e",
      "/vms/win/../linux/./linux.ryx", "/a/.../b", "/a/..b/c", "/a/b./..", "/.hidden/../x",
      "/a b/c d/../e", "/x/y/z/./../../w",
   };
   std::vector<std::string> want = Realpath(paths);
   ASSERT_EQ(want.size(), paths.size());
   for (size_t i = 0; i < paths.size(); i++) {
      EXPECT_EQ(Normalized(paths[i].c_str(), '/'), want[i]) << paths[i];
   }
}

TEST(NormalizePath, EmptyPartsRelativePathsAndTheBackslash)
{
   const struct {
      const char *in;
      char delimiter;
      const char *out;
   } cases[] = {
      // Leading "..": nothing above the start to take away.
      {"../a", '/', "a"},
      {"a/b/../c", '/', "a/c"},
      // Empty parts: one root kept, those in the middle stay, a trailing one stays.
      {"//a", '/', "/a"},
      {"///a/b", '/', "/a/b"},
      {"a//b", '/', "a//b"},
      {"/a/b/", '/', "/a/b/"},
      {"/a//..", '/', "/a"},
      // Nothing left.
      {"", '/', "/"},
      {"a/..", '/', "/"},
      // The backslash drops every leading delimiter.
      {"\\a\\b", '\\', "a\\b"},
      {"\\\\server\\share\\..\\x", '\\', "server\\x"},
      {"C:\\vms\\.\\old\\..\\new\\", '\\', "C:\\vms\\new\\"},
      {"C:\\..\\..", '\\', ""},
      // Another host's delimiter is not this one's.
      {"C:\\a/../b", '\\', "C:\\a/../b"},
      {"/a\\..\\b", '/', "/a\\..\\b"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Normalized(c.in, c.delimiter), c.out) << c.in;
   }
}

} // namespace
