/* The command line and the options file, without a display. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "zeliLinux/shell/options.h"

namespace {

// XParseGeometry's mask bits (X11/Xutil.h, whose Bool macro clashes with ours).
enum { kGeoX = 0x1, kGeoY = 0x2, kGeoW = 0x4, kGeoH = 0x8, kGeoXNeg = 0x10, kGeoYNeg = 0x20 };

// A writable argument vector as main receives it.
struct ArgVector {
   // Owns the characters that ptrs and argv point into, so it must not change once the constructor
   // has run.
   std::vector<std::string> store;
   std::vector<char *> ptrs;
   int argc = 0;
   char **argv = nullptr;
   // The program name goes in before any pointer is taken, since an insertion moves the strings.
   // {"-x"} becomes a store of two strings, ptrs of three entries with a null at the end, and an
   // argc of 2.
   explicit ArgVector(std::vector<std::string> args) : store(std::move(args))
   {
      store.insert(store.begin(), "qarsen-console");
      for (auto &s : store) {
         ptrs.push_back(&s[0]);
      }
      ptrs.push_back(nullptr);
      // Counted from store, not ptrs, so the closing null is left out as it is for main.
      argc = (int)store.size();
      argv = ptrs.data();
   }
};

// Copies the strings up to the null that ends the array, so tests can compare by value. A null
// array and an empty one both give an empty vector; a test that must tell them apart looks at
// vmArgs itself.
std::vector<std::string> VmArgs(const ui::Options &o)
{
   std::vector<std::string> r;
   for (char **a = o.vmArgs; a != nullptr && *a != nullptr; a++) {
      r.push_back(*a);
   }
   return r;
}

std::vector<std::string> Objects(const ui::Options &o)
{
   std::vector<std::string> r;
   for (GList *l = o.openObjects; l != nullptr; l = l->next) {
      r.push_back((const char *)l->data);
   }
   return r;
}

// Runs ParseOptions in a child with stdout in a file: the exit status (or
// -1 when it returned) and what it printed.
std::pair<int, std::string> ParseInChild(std::vector<std::string> args)
{
   char tmpl[] = "/tmp/zeliOptOutXXXXXX";
   int fd = mkstemp(tmpl);
   // Text still in the stdio buffer would be duplicated by the fork and could reach the child's
   // file ahead of the usage text, which the caller expects at offset 0.
   fflush(stdout);
   pid_t pid = fork();
   if (pid == 0) {
      dup2(fd, 1);
      ArgVector a(args);
      ui::Options o;
      // Keeps getopt from writing its own messages to stderr.
      opterr = 0;
      ui::ParseOptions(o, a.argc, a.argv);
      // Reached only if ParseOptions returns. 100 is the mark for that, and _exit ends the child
      // without running the exit handlers inherited from the test program.
      _exit(100);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   // Opened again by name because fd shares its file offset with the child, which leaves it after
   // the output; a new open reads from the start.
   std::ifstream in(tmpl);
   std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   close(fd);
   unlink(tmpl);
   // A child killed by a signal also gives -1, so a code of 0 can only mean that ParseOptions
   // itself ended the process with 0.
   int code = WIFEXITED(status) && WEXITSTATUS(status) != 100 ? WEXITSTATUS(status) : -1;
   return {code, out};
}

// Gives each test a directory of its own and removes it with its files afterwards.
struct OptionsFileTest : ::testing::Test {
   std::string dir;
   void SetUp() override
   {
      char tmpl[] = "/tmp/zeliOptFileXXXXXX";
      ASSERT_NE(nullptr, mkdtemp(tmpl));
      dir = tmpl;
   }
   void TearDown() override { peers::RemoveTree(dir); }
   std::string Write(const std::string &name, const std::string &text)
   {
      std::string p = dir + "/" + name;
      // The temporary stream closes at the end of this statement, so the text is in the file
      // before its path is returned. Binary mode keeps the bytes as given, which the length limits
      // depend on.
      std::ofstream(p, std::ios::binary) << text;
      return p;
   }
};

} // namespace

TEST(ZeliOptions, FlagsAndValuesTable)
{
   struct Case {
      std::vector<std::string> args;
      bool (*check)(const ui::Options &);
      const char *what;
   } cases[] = {
      {{"-v", "-x"}, [](const ui::Options &o) { return o.runMode == 1 && o.powerOnOpened; }, "-v -x"},
      {{"-X", "-q", "-m", "-L", "-S", "-l", "-G"},
       [](const ui::Options &o) {
          // -X and -x differ only in case, so the check also covers what must stay unset:
          // powerOnOpened and runMode.
          return o.fullScreenOpened && o.closeAtPowerOff && o.quickSwitch && o.listStockIds &&
                 o.seLinux && o.connectLocal && !o.powerOnOpened && o.runMode == 0;
       }, "plain flags"},
      {{"-h", "srv", "-P", "903", "-u", "ann", "-h", "srv2"},
       [](const ui::Options &o) {
          return o.hostGiven && o.host == "srv2" && o.portGiven && o.port == "903" &&
                 o.userGiven && o.user == "ann" && !o.passwordGiven;
       }, "host, port, user; a repeat overwrites"},
      {{"-N", "map1", "-N", "map2"},
       [](const ui::Options &o) { return std::string(o.memMapName) == "map2"; }, "-N"},
      {{"--wm-name", "My Console", "a.ryx"},
       [](const ui::Options &o) { return o.wmName == "My Console"; }, "--wm-name"},
      {{}, [](const ui::Options &o) {
          // With no VM arguments vmArgs is still an array, holding just its closing null.
          return o.vmArgs != nullptr && o.vmArgs[0] == nullptr && o.openObjects == nullptr &&
                 o.geometry.mask == 0;
       }, "nothing"},
   };
   for (auto &c : cases) {
      // ParseOptions may take entries out of the vector, so each case gets a new one, along with
      // new options.
      ArgVector a(c.args);
      ui::Options o;
      ui::ParseOptions(o, a.argc, a.argv);
      EXPECT_TRUE(c.check(o)) << c.what;
   }
}

TEST(ZeliOptions, VmArgumentsKeepCommandLineOrderAndCut)
{
   ArgVector a({"-s", "a=1", "-E", "b", "x.ryx", "-s", "c=2"});
   ui::Options o;
   ui::ParseOptions(o, a.argc, a.argv);
   // Each switch stays in front of its value, and x.ryx, standing between two pairs, goes to the
   // objects without breaking their order.
   EXPECT_EQ((std::vector<std::string>{"-s", "a=1", "-E", "b", "-s", "c=2"}), VmArgs(o));
   EXPECT_EQ((std::vector<std::string>{"x.ryx"}), Objects(o));

   ArgVector b({"-s", std::string(1500, 'v')});
   ui::Options p;
   ui::ParseOptions(p, b.argc, b.argv);
   ASSERT_EQ(2u, VmArgs(p).size());
   // A value of 1500 characters is cut to 1023, and the switch before it is still an entry of its
   // own.
   EXPECT_EQ(1023u, VmArgs(p)[1].size());
}

TEST(ZeliOptions, GeometryParsedLikeXAndRemoved)
{
   ArgVector a({"-geometry", "800x600+10+20", "vm.ryx"});
   ui::Options o;
   ui::ParseOptions(o, a.argc, a.argv);
   EXPECT_EQ(800u, o.geometry.width);
   EXPECT_EQ(600u, o.geometry.height);
   EXPECT_EQ(10, o.geometry.x);
   EXPECT_EQ(20, o.geometry.y);
   // Compared as a whole, so the two negative bits must be clear as well.
   EXPECT_EQ(kGeoX | kGeoY | kGeoW | kGeoH, o.geometry.mask);
   // Four arguments become two: the switch and its value go, vm.ryx moves from index 3 to 1, and
   // the closing null follows at index 2.
   EXPECT_EQ(2, a.argc);
   EXPECT_STREQ("vm.ryx", a.argv[1]);
   EXPECT_EQ(nullptr, a.argv[2]);
   EXPECT_EQ((std::vector<std::string>{"vm.ryx"}), Objects(o));

   // A negative offset is what XParseGeometry says it is.
   ArgVector b({"-geometry", "-5-7"});
   ui::Options p;
   ui::ParseOptions(p, b.argc, b.argv);
   // The string holds only offsets, so neither size bit is set.
   EXPECT_EQ(kGeoX | kGeoY | kGeoXNeg | kGeoYNeg, p.geometry.mask);
   EXPECT_EQ(-5, p.geometry.x);
}

TEST(ZeliOptions, DisplaySwitchSetsTheEnvironment)
{
   const char *old = getenv("DISPLAY");
   // A copy, because the pointer getenv gave may no longer hold the old value once the variable is
   // set again.
   std::string saved = old != nullptr ? old : "";
   ArgVector a({"-display", "host:1", "-x"});
   ui::Options o;
   ui::ParseOptions(o, a.argc, a.argv);
   EXPECT_STREQ("host:1", getenv("DISPLAY"));
   EXPECT_TRUE(o.powerOnOpened);
   // Only the -display pair leaves the vector, taking argc from 4 to 2; -x is acted on but stays.
   EXPECT_EQ(2, a.argc);
   if (old != nullptr) {
      setenv("DISPLAY", saved.c_str(), 1);
   } else {
      unsetenv("DISPLAY");
   }
}

TEST(ZeliOptions, UsageCasesPrintTheTextAndExitZero)
{
   const std::vector<std::vector<std::string>> cases = {
      {"-p"},                      // in the option string, still usage
      {"-k"},                      // not in it
      {"-h"},                      // missing value
      {"-geometry", "nonsense"},   // nothing XParseGeometry recognises
      {"x.ryx", "-geometry"},      // switch without its value
      {"-o", "file", "more"},      // -o is an options file only alone
   };
   for (auto &c : cases) {
      // The usage text ends the process, so each case is parsed in a child.
      auto r = ParseInChild(c);
      EXPECT_EQ(0, r.first) << c[0];
      // Position 0 means nothing else was printed to stdout before the usage text.
      EXPECT_EQ(0u, r.second.find("Usage: qarsen-console [OPTION...] [config file(s)]\n\n"
                                  "where OPTIONS are:\n"
                                  "       -v              \t print program version\n"))
         << c[0];
      EXPECT_NE(std::string::npos,
                r.second.find(" Remote connection:\n       -l              \t Attempt"));
      EXPECT_NE(std::string::npos, r.second.find("-w              \t password for remote connections\n"));
   }
}

TEST(ZeliOptions, PasswordLeavesTheArgumentVector)
{
   // Gives the password in both forms, as a separate word and joined to -w. The later one wins,
   // and neither may be left in the vector.
   ArgVector a({"-u", "ann", "-w", "s3cret", "-wother"});
   ui::Options o;
   ui::ParseOptions(o, a.argc, a.argv);
   EXPECT_TRUE(o.passwordGiven);
   EXPECT_EQ("other", o.password);
   for (int i = 0; i < a.argc; i++) {
      EXPECT_EQ(nullptr, strstr(a.argv[i], "s3cret"));
      EXPECT_EQ(nullptr, strstr(a.argv[i], "other"));
   }
   // The original storage (what /proc/PID/cmdline shows) holds no trace.
   for (auto &s : a.store) {
      EXPECT_EQ(std::string::npos, std::string(s.c_str()).find("s3cret"));
   }
}

TEST_F(OptionsFileTest, QuotesBackslashesAndNesting)
{
   // Only the first line counts, so -ignored has no effect. Quotes hold the space in "my vm.ryx",
   // a backslash holds the one in "a b", and two backslashes give one. The empty quotes end an
   // argument of their own, so e is a separate one.
   std::string f = Write("opts", "  -x\t\"my vm.ryx\" a\\ b c\\\\d \"\"e\\\n-ignored");
   ArgVector a({"-o", f});
   ui::Options o;
   ui::ParseOptions(o, a.argc, a.argv);
   EXPECT_TRUE(o.powerOnOpened);
   EXPECT_EQ((std::vector<std::string>{"my vm.ryx", "a b", "c\\d", "", "e"}), Objects(o));
   EXPECT_STREQ("qarsen-console", a.argv[0]);

   // A file whose line is -o and another file leads to that one.
   std::string inner = Write("inner", "-q -w pw\n");
   std::string outer = Write("outer", "-o " + inner + "\n");
   ArgVector b({"-o", outer});
   ui::Options p;
   ui::ParseOptions(p, b.argc, b.argv);
   EXPECT_TRUE(p.closeAtPowerOff);
   EXPECT_EQ("pw", p.password);

   // An empty file is an empty command line.
   ArgVector c({"-o", Write("empty", "")});
   ui::Options q;
   ui::ParseOptions(q, c.argc, c.argv);
   // What is left is the program name alone.
   EXPECT_EQ(1, c.argc);
}

TEST_F(OptionsFileTest, LineLengthLimitAtItsEdge)
{
   // The newline counts towards the limit: 1997 characters with one and 1998 without both make
   // 1998 bytes and pass, while 1998 with one makes 1999 and is refused.
   std::string ok = Write("ok", std::string(1997, 'a') + "\n");
   std::string okEof = Write("okEof", std::string(1998, 'a'));
   std::string bad = Write("bad", std::string(1998, 'a') + "\n");
   for (const std::string &f : {ok, okEof}) {
      ArgVector a({"-o", f});
      ui::Options o;
      ui::ParseOptions(o, a.argc, a.argv);
      ASSERT_EQ(1u, Objects(o).size());
   }
   ArgVector b({"-o", bad});
   ui::Options p;
   EXPECT_DEATH(ui::ParseOptions(p, b.argc, b.argv), "qarsen-console: Line too long in file .*bad");
}

TEST_F(OptionsFileTest, ArgumentCountLimitAtItsEdge)
{
   // Builds "w0 w1 ... " with a space after the last word too, which must not count as one more
   // argument.
   auto words = [](int n) {
      std::string s;
      for (int i = 0; i < n; i++) {
         s += "w" + std::to_string(i) + " ";
      }
      return s + "\n";
   };
   std::string ok = Write("ok", words(98));
   ArgVector a({"-o", ok});
   ui::Options o;
   ui::ParseOptions(o, a.argc, a.argv);
   EXPECT_EQ(98u, Objects(o).size());
   // The program name makes 99 of the 98 words; one word more is refused below.
   EXPECT_EQ(99, a.argc);

   std::string bad = Write("bad", words(99));
   ArgVector b({"-o", bad});
   ui::Options p;
   EXPECT_DEATH(ui::ParseOptions(p, b.argc, b.argv),
                "qarsen-console: Too many arguments in options file .*bad");
   // p can be used again here because EXPECT_DEATH runs its statement in a child process, which
   // leaves the parent's copy as it was.
   ArgVector c({"-o", dir + "/missing"});
   EXPECT_DEATH(ui::ParseOptions(p, c.argc, c.argv),
                "Cannot open command line options file \".*missing\": No such file");
}
