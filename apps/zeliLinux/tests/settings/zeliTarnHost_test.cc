/*
 * The current host, the mode, host questions and capabilities on a
 * database of their own; parent directories against coreutils' dirname,
 * and the path rules of win32 and linux hosts as tables.
 */
#include <stdio.h>

#include <string>
#include <vector>

#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/tests/settings/zeliTarnTest.h"

namespace zelitarntest {

using HostQuestions = TarnDbTest;

// The caller has a current path and an open transaction before the questions are asked, and both
// are checked afterwards, so a query that moved the path or closed the transaction would be
// noticed. The current host differs from the local one at first, which makes the local question
// answer FALSE; setting the current host to "/host2/#2/" makes the two equal.
TEST_F(HostQuestions, CurrentAndLocalHostLeaveTheCallersContextAlone)
{
   CurrentHost();
   Set("/appdata/Qarsen/zeli/localHost/", "/host2/#2/");
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, kVM), 0);
   ASSERT_EQ(Tarn_BeginTransaction(ctx), 0);
   char host[TARN_PATH_SIZE] = "";
   EXPECT_EQ(ZELITarn_AppGetCurrentHost(ctx, host), 0);
   EXPECT_STREQ(host, kHost);
   EXPECT_EQ(ZELITarn_AppGetLocalHost(ctx, host), 0);
   EXPECT_STREQ(host, "/host2/#2/");
   Bool local = TRUE;
   EXPECT_EQ(ZELITarn_AppIsCurrentHostLocal(ctx, &local), 0);
   EXPECT_FALSE(local);
   EXPECT_EQ(Tarn_InTransaction(ctx), 0) << "still in its transaction";
   char cur[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_GetCurrentPath(ctx, cur), 0);
   EXPECT_STREQ(cur, kVM);
   ASSERT_EQ(Tarn_EndTransaction(ctx, FALSE), 0);
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, "/"), 0);

   EXPECT_EQ(ZELITarn_AppSetCurrentHost(ctx, "/host2/#2/"), 0);
   EXPECT_EQ(ZELITarn_AppIsCurrentHostLocal(ctx, &local), 0);
   EXPECT_TRUE(local);
}

TEST_F(HostQuestions, ModeTextsAreExact)
{
   const struct {
      const char *text;
      TarnRet ret;
      int mode;
   } cases[] = {{"console", 0, 0}, {"dravel", 0, 1}, {"Console", -1, 9}, {"", -1, 9}};
   for (const auto &c : cases) {
      Set("/appdata/Qarsen/zeli/mode/", c.text);
      // 9 is no mode, so it shows whether the call wrote a value. "Console" and the empty text are
      // refused with -1 and leave the 9 in place.
      int mode = 9;
      EXPECT_EQ(ZELITarn_AppGetMode(ctx, &mode), c.ret) << c.text;
      EXPECT_EQ(mode, c.mode) << c.text;
   }
}

TEST_F(HostQuestions, OSTypeDelimiterProductAndInterfaceVersion)
{
   CurrentHost("");
   const struct {
      const char *os;
      int type;
      char delimiter;
   } systems[] = {{"win32", 1, '\\'}, {"linux", 2, '/'}, {"quellos", 0, '/'}, {"unknown", 0, '/'}};
   // The Host calls take a host's path and the App calls use the current host; here both mean
   // kHost and must agree. An unfamiliar system is no error: it gives type 0 and the slash as
   // delimiter, and just win32 in this table gets the backslash.
   for (const auto &c : systems) {
      Set(std::string(kHost) + "info/os/type/", c.os);
      int type = -1;
      char d = '?';
      EXPECT_EQ(ZELITarn_HostGetOSType(ctx, kHost, &type), 0);
      EXPECT_EQ(type, c.type) << c.os;
      EXPECT_EQ(ZELITarn_AppGetOSType(ctx, &type), 0);
      EXPECT_EQ(type, c.type) << c.os;
      EXPECT_EQ(ZELITarn_AppGetDelimiter(ctx, &d), 0);
      EXPECT_EQ(d, c.delimiter) << c.os;
   }
   const struct {
      const char *text;
      int product;
   } products[] = {{"dravel", 1}, {"ktv-server", 2}, {"hbz-server", 3}, {"Dravel", 0}, {"", 0}};
   for (const auto &c : products) {
      Set(std::string(kHost) + "setup/product/type/", c.text);
      int product = -1;
      EXPECT_EQ(ZELITarn_AppGetProduct(ctx, &product), 0);
      EXPECT_EQ(product, c.product) << c.text;
   }
   Bool legacy = FALSE;
   Set(std::string(kHost) + "setup/product/uiVersion/", "5");
   // The stored interface version decides: 5 counts as legacy, 6 does not.
   EXPECT_EQ(ZELITarn_AppIsLegacyUI(ctx, &legacy), 0);
   EXPECT_TRUE(legacy);
   Set(std::string(kHost) + "setup/product/uiVersion/", "6");
   EXPECT_EQ(ZELITarn_HostIsLegacyUI(ctx, kHost, &legacy), 0);
   EXPECT_FALSE(legacy);

   // A prefix that is no host: the error comes back, the out-value stays.
   int type = 7;
   EXPECT_LT(ZELITarn_HostGetOSType(ctx, "/nohost/", &type), 0);
   EXPECT_EQ(type, 7);
}

TEST_F(HostQuestions, EachCapabilityReadsItsOwnKey)
{
   CurrentHost();
   typedef TarnRet (*HostCap)(TarnCtx *, const char *, Bool *);
   typedef TarnRet (*AppCap)(TarnCtx *, Bool *);
   const struct {
      const char *key;
      HostCap host;
      AppCap app;
   } caps[] = {
      {"snapshot", ZELITarn_HostCapSnapshot, ZELITarn_AppCapSnapshot},
      {"remoteCDROM", ZELITarn_HostCapRemoteCDROM, ZELITarn_AppCapRemoteCDROM},
      {"editVMPrivateAccess", ZELITarn_HostCapEditVmAccess, ZELITarn_AppCapEditVmAccess},
      {"editVMRunAsUser", ZELITarn_HostCapEditVmRunAsUser, ZELITarn_AppCapEditVmRunAsUser},
      {"editVMStartupShutdown", ZELITarn_HostCapEditVmStartStop, ZELITarn_AppCapEditVmStartStop},
      {"preDV4Disks", ZELITarn_HostCapPreDV4Disks, ZELITarn_AppCapPreDV4Disks},
      {"networkName", ZELITarn_HostCapNetworkNames, ZELITarn_AppCapNetworkNames},
   };
   // One capability at a time is switched on and the others are stored as "0". Each getter is then
   // asked in each round, so one that read another's key would answer TRUE in the wrong round and
   // FALSE in its own.
   for (const auto &on : caps) {
      for (const auto &c : caps) {
         Set(std::string(kHost) + "remoteCaps/" + c.key + "/", &c == &on ? "1" : "0");
      }
      for (const auto &c : caps) {
         // 2 is neither TRUE nor FALSE, so a getter that returned without writing its result would
         // fail both comparisons.
         Bool host = 2, app = 2;
         EXPECT_EQ(c.host(ctx, kHost, &host), 0);
         EXPECT_EQ(c.app(ctx, &app), 0);
         EXPECT_EQ(host, &c == &on) << c.key << " with " << on.key << " on";
         EXPECT_EQ(app, &c == &on) << c.key << " with " << on.key << " on";
      }
   }
   Bool flag = 2;
   EXPECT_LT(ZELITarn_HostCapSnapshot(ctx, "/nohost/", &flag), 0);
   EXPECT_EQ(flag, 2) << "no default of its own";
}

/* What dirname makes of each path, one line each (one run: a program started costs a sanitized test a tenth of a second). */
std::vector<std::string> Dirnames(const std::vector<std::string> &paths)
{
   // "--" ends the options, and single quotes keep a path with a space, such as "/vms/a b/x.rydk",
   // as one argument. The paths passed in must therefore contain no single quote themselves.
   std::string cmd = "dirname --";
   for (const std::string &p : paths) {
      cmd += " '" + p + "'";
   }
   std::vector<std::string> out;
   // If the program cannot be started the list stays empty, and the caller's comparison of sizes
   // stops the test before it indexes into it.
   if (FILE *f = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, f) != nullptr) {
         std::string line = buf;
         if (!line.empty() && line.back() == '\n') {
            line.pop_back();
         }
         out.push_back(line);
      }
      pclose(f);
   }
   return out;
}

std::string ParentDir(const char *path, char d)
{
   char *parent = nullptr;
   ZELITarn_GetParentDir(path, d, &parent);
   // The call has to set parent even for a null path, since a std::string cannot be built from a
   // null pointer. The text is copied first and then released with g_free.
   std::string s = parent;
   g_free(parent);
   return s;
}

TEST(ParentDir, IsDirnameWithTheDelimiter)
{
   const std::vector<std::string> paths{"/a/b", "/a/b/", "/a", "/", "c/d", "c/d/", "/vms/a/a.ryx", "/vms/a b/x.rydk",
                                        "a/b/c/", "/x/y/z"};
   std::vector<std::string> dirs = Dirnames(paths);
   ASSERT_EQ(paths.size(), dirs.size());
   for (size_t i = 0; i < paths.size(); i++) {
      std::string want = dirs[i];
      // dirname prints "/a" for "/a/b", while the function under test keeps the delimiter and
      // gives "/a/". The root is already "/" and gets no second slash.
      if (want.back() != '/') {
         want += '/';
      }
      EXPECT_EQ(ParentDir(paths[i].c_str(), '/'), want) << paths[i];
   }
   // Where there is no directory part the path stays: a drive root is its own parent.
   EXPECT_EQ(ParentDir("b", '/'), "b");
   EXPECT_EQ(ParentDir("a//", '/'), "a//");
   EXPECT_EQ(ParentDir("", '/'), "");
   EXPECT_EQ(ParentDir(nullptr, '/'), "");
   EXPECT_EQ(ParentDir("C:\\vms\\a.ryx", '\\'), "C:\\vms\\");
   // A closing delimiter does not count as a level of its own: "C:\vms\" goes up to "C:\".
   EXPECT_EQ(ParentDir("C:\\vms\\", '\\'), "C:\\");
   EXPECT_EQ(ParentDir("C:\\", '\\'), "C:\\");
}

// Takes ownership of the string and releases it with g_free. Null becomes "<null>", so a table can
// expect a missing result like any other text.
std::string Str(char *s)
{
   std::string r = s != nullptr ? s : "<null>";
   g_free(s);
   return r;
}

TEST_F(HostQuestions, AbsolutePathsOnWin32AndLinux)
{
   const struct {
      const char *os;
      const char *path;
      TarnRet ret;
      bool abs;
   } cases[] = {
      {"win32", "C:\\vms\\a.ryx", 0, true},  {"win32", "c:x", 0, true},        {"win32", "\\\\srv\\vms", 0, true},
      {"win32", "\\vms\\a.ryx", 0, false},   {"win32", "vms\\a.ryx", 0, false}, {"win32", "/vms/a.ryx", 0, false},
      {"win32", "", 0, false},               {"linux", "/vms/a.ryx", 0, true},  {"linux", "vms/a.ryx", 0, false},
      {"linux", "C:\\vms", 0, false},        {"linux", "", 0, false},           {"quellos", "/vms/a.ryx", 2, false},
   };
   // On win32 a letter with a colon is enough, even in "c:x", and so are two leading backslashes,
   // but a single one is not. An unfamiliar system returns 2 and still writes FALSE, as the
   // starting value of 2 in abs would show otherwise.
   for (const auto &c : cases) {
      CurrentHost(c.os);
      Bool abs = 2;
      EXPECT_EQ(ZELITarn_AppIsPathAbs(ctx, c.path, &abs), c.ret) << c.os << " " << c.path;
      EXPECT_EQ(abs, c.abs) << c.os << " " << c.path;
   }
}

TEST_F(HostQuestions, PathsAreMadeAbsoluteAgainstTheReferencesDirectory)
{
   const struct {
      const char *os;
      const char *reference;
      const char *path;
      TarnRet ret;
      const char *want;
   } cases[] = {
      {"win32", "C:\\vms\\a\\a.ryx", "disk.rydk", 0, "C:\\vms\\a\\disk.rydk"},
      {"win32", "C:\\vms\\a\\", "disk.rydk", 0, "C:\\vms\\a\\disk.rydk"},
      {"win32", "C:\\vms\\a\\a.ryx", "D:\\disk.rydk", 0, "D:\\disk.rydk"},
      {"linux", "/vms/a/a.ryx", "disk.rydk", 0, "/vms/a/disk.rydk"},
      {"linux", "/vms/a/a.ryx", "sub/disk.rydk", 0, "/vms/a/sub/disk.rydk"},
      {"linux", "/vms/a/a.ryx", "/other/disk.rydk", 0, "/other/disk.rydk"},
      {"linux", nullptr, "/other/disk.rydk", 0, "/other/disk.rydk"},
      {"linux", nullptr, "disk.rydk", -1, "<null>"},
      {"linux", "vms/a.ryx", "disk.rydk", -1, "<null>"},
      {"linux", "/vms/a/a.ryx", nullptr, -1, "<null>"},
   };
   // The reference may be a file or a directory with a closing delimiter; what follows the last
   // delimiter is dropped. An absolute path is returned as it is and needs no reference. A
   // relative one needs an absolute reference; failing that the result is -1 and out stays null.
   for (const auto &c : cases) {
      CurrentHost(c.os);
      char *out = nullptr;
      EXPECT_EQ(ZELITarn_AppMakePathAbs(ctx, c.reference, c.path, &out), c.ret) << c.path;
      EXPECT_EQ(Str(out), c.want) << c.os << " " << (c.path ? c.path : "<null>");
      out = nullptr;
      EXPECT_EQ(ZELITarn_HostMakePathAbs(ctx, kHost, c.reference, c.path, &out), c.ret);
      g_free(out);
   }
}

/* Relative only below the reference's directory; elsewhere the path stays absolute. */
TEST_F(HostQuestions, PathsAreMadeRelativeOnlyBelowTheReferencesDirectory)
{
   const struct {
      const char *os;
      const char *reference;
      const char *path;
      TarnRet ret;
      const char *want;
   } cases[] = {
      {"linux", "/vms/a/a.ryx", "/vms/a/disk.rydk", 0, "disk.rydk"},
      {"linux", "/vms/a/", "/vms/a/sub/disk.rydk", 0, "sub/disk.rydk"},
      {"linux", "/vms/a/a.ryx", "/x/vms/a/disk.rydk", 0, "/x/vms/a/disk.rydk"},
      {"linux", "/vms/a/a.ryx", "/vms/ab/disk.rydk", 0, "/vms/ab/disk.rydk"},
      {"linux", "/vms/a/a.ryx", "disk.rydk", 0, "disk.rydk"},
      {"linux", nullptr, "/vms/a/disk.rydk", -1, "<null>"},
      {"linux", "a/a.ryx", "/vms/a/disk.rydk", -1, "<null>"},
      {"linux", "/vms/a/a.ryx", nullptr, -1, "<null>"},
      {"win32", "C:\\vms\\a\\a.ryx", "C:\\vms\\a\\disk.rydk", 0, "disk.rydk"},
      {"win32", "C:\\vms\\a\\a.ryx", "D:\\C:\\vms\\a\\disk.rydk", 0, "D:\\C:\\vms\\a\\disk.rydk"},
   };
   // The reference's directory has to match at the start of the path and up to a delimiter:
   // "/x/vms/a/disk.rydk" contains it further in, and "/vms/ab/disk.rydk" merely shares its first
   // letters, so both come back whole. A path that is already relative is returned unchanged.
   for (const auto &c : cases) {
      CurrentHost(c.os);
      char *out = nullptr;
      EXPECT_EQ(ZELITarn_AppMakePathRel(ctx, c.reference, c.path, &out), c.ret) << c.path;
      std::string rel = Str(out);
      EXPECT_EQ(rel, c.want) << c.os << " " << (c.path ? c.path : "<null>");
      // The way back is tried for absolute paths alone, because "disk.rydk" would return as
      // "/vms/a/disk.rydk". The null test has to come first, before the characters are read.
      bool wasAbs = c.path != nullptr && (c.path[0] == '/' || c.path[1] == ':');
      if (c.ret == 0 && wasAbs) {
         char *back = nullptr;
         EXPECT_EQ(ZELITarn_HostMakePathAbs(ctx, kHost, c.reference, rel.c_str(), &back), 0);
         EXPECT_EQ(Str(back), c.path) << "the round trip gives the path back";
      }
   }
}

TEST(PathInDirOf, NamesNextToAReference)
{
   const struct {
      const char *reference;
      const char *name;
      char d;
      const char *want;
   } cases[] = {
      {"/vms/a/a.ryx", "a.rysn", '/', "/vms/a/a.rysn"},
      {"/a.ryx", "a.rysn", '/', "/a.rysn"},
      {"a.ryx", "a.rysn", '/', "a.rysn"},   // a bare reference: the name alone
      {"/vms/a/a.ryx", "/b/b.rysn", '/', "/b/b.rysn"},
      {nullptr, "a.rysn", '/', "a.rysn"},
      {"C:\\vms\\a.ryx", "a.rysn", '\\', "C:\\vms\\a.rysn"},
      {"C:\\vms\\a.ryx", "D:\\b.rysn", '\\', "D:\\b.rysn"},
      {"C:\\vms\\a.ryx", "\\b.rysn", '\\', "C:\\vms\\\\b.rysn"},
   };
   // No host is asked here; the delimiter argument alone selects the rules. With the backslash,
   // "\b.rysn" does not count as absolute, so it is joined to the directory and the result has two
   // backslashes in a row.
   for (const auto &c : cases) {
      EXPECT_EQ(Str(ZELITarn_PathInDirOf(c.reference, c.name, c.d)), c.want) << c.name;
   }
}

TEST(StrFindOneOf, TheSetsOrderWins)
{
   const char kRefused[] = "!#%^&*><;'\"<>?";
   int pos = -1;
   EXPECT_EQ(ZELITarn_StrFindOneOf("a>b!c", kRefused, &pos), 0);
   EXPECT_EQ(pos, 3) << "'!' comes first in the set though '>' comes first in the text";
   EXPECT_EQ(ZELITarn_StrFindOneOf("say \"hi\"?", kRefused, &pos), 0);
   // The quote stands before '?' in the set, and its first occurrence in the text is at index 4,
   // after "say" and the space.
   EXPECT_EQ(pos, 4);
   pos = -1;
   EXPECT_EQ(ZELITarn_StrFindOneOf("plain name.rydk", kRefused, &pos), 1);
   EXPECT_EQ(pos, -1);
}

TEST_F(HostQuestions, DiskTypeFromTheDeviceListThenTheName)
{
   CurrentHost("linux");
   std::string h = kHost;
   Set({{h + "dev/#1/path/", "/dev/hda"},
        {h + "dev/#1/class/", "floppy"},   // not a disk class: the search goes on
        {h + "dev/#2/path/", "/dev/hda"},
        {h + "dev/#2/class/", "scsiDev"},
        {h + "dev/#3/path/", "/dev/sr0"},
        {h + "dev/#3/class/", "ideDev"}});
   const struct {
      const char *device;
      int bus;
   } cases[] = {{"/dev/hda", 1}, {"/dev/sr0", 0}, {"/dev/hdc", 0}, {"/dev/sdb", 1}, {"/dev/vda", 9}};
   // The device list goes before the name: "/dev/hda" gives 1 through entry #2, although the
   // unlisted "/dev/hdc" gives 0 by its name. "/dev/vda" is settled by neither, so the call
   // returns 0 and leaves the 9; callers have to set a starting value.
   for (const auto &c : cases) {
      int bus = 9;
      EXPECT_EQ(ZELITarn_AppGetDiskType(ctx, c.device, &bus), 0);
      EXPECT_EQ(bus, c.bus) << c.device;
   }
   Set(h + "info/os/type/", "win32");
   int bus = 9;
   EXPECT_EQ(ZELITarn_HostGetDiskType(ctx, kHost, "/dev/sdb", &bus), 0);
   EXPECT_EQ(bus, 9) << "names decide only on linux";
}

TEST_F(HostQuestions, LibraryDirectoryAndWatermark)
{
   Set("/appdata/Qarsen/zeli/localHost/", "/host2/#2/");
   Set("/host2/#2/setup/libdirPath/", "/usr/lib/qarsen");
   char *dir = nullptr;
   // Follows the localHost setting to the host's library directory, while HostGetLibdir below is
   // given the host directly. The watermark's path is built on the same directory. Str releases
   // each result before dir is used again.
   EXPECT_EQ(ZELITarn_GetLocalLibdir(ctx, &dir), 0);
   EXPECT_EQ(Str(dir), "/usr/lib/qarsen");
   EXPECT_EQ(ZELITarn_HostGetLibdir(ctx, "/host2/#2/", &dir), 0);
   EXPECT_EQ(Str(dir), "/usr/lib/qarsen");
   char *mark = nullptr;
   EXPECT_EQ(ZELITarn_BrandGetWatermark(ctx, &mark), 0);
   EXPECT_EQ(Str(mark), "/usr/lib/qarsen/branding/watermark.png");
}

TEST_F(HostQuestions, DefaultVMPathByMode)
{
   const std::string pref = "/user/prefState/val/zeli/defaultVMPath/";
   char buf[TARN_PATH_SIZE];
   Set("/appdata/Qarsen/zeli/mode/", "dravel");
   // The preference's own value names the child that holds the path: "default" reads default/,
   // "path" reads path/. In console mode the path comes from the current host's settings instead.
   Set({{pref, "default"}, {pref + "default/", "/home/u/vms"}});
   EXPECT_EQ(ZELITarn_GetDefaultVMPath(ctx, buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "/home/u/vms");
   Set(pref + "default/", "/");
   EXPECT_EQ(ZELITarn_GetDefaultVMPath(ctx, buf, sizeof buf), 0) << "warned, returned all the same";
   EXPECT_STREQ(buf, "/");
   Set({{pref, "path"}, {pref + "path/", "/data/vms"}});
   EXPECT_EQ(ZELITarn_GetDefaultVMPath(ctx, buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "/data/vms");

   Set("/appdata/Qarsen/zeli/mode/", "console");
   CurrentHost("linux");
   EXPECT_EQ(ZELITarn_GetDefaultVMPath(ctx, buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "/") << "an empty setting on linux";
   CurrentHost("win32");
   EXPECT_EQ(ZELITarn_GetDefaultVMPath(ctx, buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "") << "an empty setting on win32 stays empty";
   Set(std::string(kHost) + "settingsState/val/defaultVMPath/", "D:\\VMs");
   EXPECT_EQ(ZELITarn_GetDefaultVMPath(ctx, buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "D:\\VMs");
}

TEST_F(HostQuestions, PlacementNeedsANonEmptyRectangle)
{
   const std::string p = "/user/prefState/val/zeli/placement/";
   Set({{p + "left/", "10"}, {p + "right/", "10"}, {p + "top/", "5"}, {p + "bottom/", "50"}});
   int x = -1, y = -1, w = -1, h = -1;
   // left and right are both 10, so the width is 0 and the call refuses although the height is
   // fine, leaving x at -1. With right at 110 the size is 110 - 10 = 100 by 50 - 5 = 45.
   EXPECT_FALSE(ZELITarn_GetPlacement(ctx, &x, &y, &w, &h));
   EXPECT_EQ(x, -1);
   Set(p + "right/", "110");
   EXPECT_TRUE(ZELITarn_GetPlacement(ctx, &x, &y, &w, &h));
   EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({10, 5, 100, 45}));
}

} // namespace zelitarntest
