/*
 * The host util commands of the pages: against the console's own host
 * services over directories of the test's (disks made by the disk
 * library), checked against what coreutils say of the same directories;
 * and against the scripted server for the answers a real host gives
 * rarely: progress and its cancel, canceled, stale, refused, the disk
 * records, device disks and partitions, failing commits.  The saved
 * placement against a preference owner that fails.
 */
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/settings/vmFileCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/tests/settings/zeliTarnTest.h"
#include "zeliLinux/tests/settingsTest.h"

namespace {

using hosttest::TheConsole;

/* The command watcher goes before the console's database (registered after the console, torn down first). */
struct CmdWatcherEnvironment : ::testing::Environment {
   void TearDown() override { ZELIGtkTarn_ExitCmdWatcher(); }
};
::testing::Environment *const kCmdWatcherEnvironment =
   ::testing::AddGlobalTestEnvironment(new CmdWatcherEnvironment);

/* The console's application state, declared once as the shell declares it. */
void DeclareAppState(TarnDb *db)
{
   TarnSchemaInfo info = {};
   info.flags = 1;
   info.dataType = TARN_TYPE_STR;
   // The fixtures call this from SetUp for each test on the shared console's database, so the same
   // key is declared repeatedly. Any result that is not negative is accepted.
   ASSERT_GE(Tarn_AddSchema(db, "/appdata/Qarsen/zeli/currentHost/", &info), 0);
}

/* What the slots of one command heard. */
struct Heard {
   std::vector<std::string> dirs, files;
   // Calls are counted apart from the contents, since an empty list that was delivered and a list
   // that never came would otherwise look alike.
   int dirsCalls = 0, filesCalls = 0, doneCalls = 0, failCalls = 0;
   std::vector<int> progress;
   std::string failure;
   // Owned by this object from the moment OnInfo stores it; the destructor frees it, also when it
   // is still null.
   ZELIDiskInfo *info = nullptr;
   std::function<void(int)> onProgress;

   // Because the destructor frees info and the slots carry this object's address, a Heard must be
   // neither copied nor moved while it is in use, and it has to outlive the command that calls its
   // slots.
   ~Heard() { ZELIGtkTarn_FreeDiskInfo(info, TRUE); }
   // A listing reports through two separate slots, so it is over only when both have been called.
   // The other commands end with one call of either the done or the failure slot. Progress alone
   // never ends the wait.
   bool Over() const { return failCalls + doneCalls > 0 || (dirsCalls > 0 && filesCalls > 0); }

   // The slot that receives a list takes it over: the names are copied, then cells and strings are
   // freed, so nothing else may use the list after the call.
   static std::vector<std::string> Take(GList *list)
   {
      std::vector<std::string> names;
      for (GList *l = list; l != nullptr; l = l->next) {
         names.push_back(static_cast<char *>(l->data));
      }
      g_list_free_full(list, g_free);
      return names;
   }
   // The bound Heard arrives after the call's own value, which is why it is the last parameter
   // here and in the slots below. The comma expression counts the call, stores the result and
   // returns 0 as the slot's result.
   static intptr_t OnDirs(GList *list, Heard *h) { return h->dirsCalls++, h->dirs = Take(list), 0; }
   static intptr_t OnFiles(GList *list, Heard *h) { return h->filesCalls++, h->files = Take(list), 0; }
   static intptr_t OnFail(const char *text, Heard *h) { return h->failCalls++, h->failure = text, 0; }
   static intptr_t OnDone(Heard *h) { return h->doneCalls++, 0; }
   static intptr_t OnInfo(ZELIDiskInfo *info, Heard *h) { return h->doneCalls++, h->info = info, 0; }
   static intptr_t OnProgress(intptr_t percent, Heard *h)
   {
      h->progress.push_back((int)percent);
      // The hook runs after the value is recorded and while the command is still under way, which
      // lets a test react to a given percentage, as the cancel case does by writing the command's
      // cancel key.
      if (h->onProgress) {
         h->onProgress((int)percent);
      }
      return 0;
   }

   // Binds this object to a new slot and remembers the slot for FreeSlots. The pointer is only
   // noted, with no reference taken, so where a call frees the slots itself the vector has to be
   // cleared without freeing, as List does.
   VSlot *Slot(VSlotFn fn)
   {
      VSlot *s = VSlot_NewCallback(fn);
      VSlot_Bind(s, 1, (intptr_t)this);
      slots.push_back(s);
      return s;
   }
   /* The slots the caller keeps (not those of a file list, which frees its own). */
   void FreeSlots()
   {
      for (VSlot *s : slots) {
         VSlot_Free(s);
      }
      // Emptied so that a second call does not free the same slots again.
      slots.clear();
   }
   std::vector<VSlot *> slots;
};

/* Lines of a shell command's output. */
std::vector<std::string> Lines(const std::string &command)
{
   std::vector<std::string> lines;
   FILE *f = popen(command.c_str(), "r");
   char buf[4096];
   // A command that cannot be started gives no lines at all, the same as one that prints nothing.
   // A line longer than 4095 bytes would come back in pieces, as fgets fills at most the buffer.
   while (f != nullptr && fgets(buf, sizeof buf, f) != nullptr) {
      std::string l = buf;
      // Only a trailing newline is removed, so the last line is kept whole when the output does
      // not end in one.
      if (!l.empty() && l.back() == '\n') {
         l.pop_back();
      }
      lines.push_back(l);
   }
   if (f != nullptr) {
      pclose(f);
   }
   return lines;
}

/* test -d, with the path passed outside the command text. */
bool TestD(const std::string &path)
{
   setenv("ZELI_TEST_PATH", path.c_str(), 1);
   // The quotes keep blanks and shell characters in the path as one argument. An empty path makes
   // test -d fail, so TestD("") is false, and the directory test below counts on that.
   return system("test -d \"$ZELI_TEST_PATH\"") == 0;
}

// Any failure of stat reads as absent, and links are followed, so a link that points nowhere does
// not exist either.
bool Exists(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0;
}

/* A sparse disk of the disk library; hwVersion in its database unless empty. */
void MakeDisk(const std::string &path, const char *hwVersion = "6")
{
   ASSERT_TRUE(DiskLib_Init());
   DiskLibCreateParam p;
   // Clears the whole parameter block, its union included, so the fields not set below are zero
   // rather than leftovers from the stack.
   memset(&p, 0, sizeof p);
   p.type = CREATETYPE_MONOLITHICSPARSE;
   p.adapterType = ADAPTER_LSILOGIC;
   p.u.monoSparse.fileName = path.c_str();
   // The capacity counts sectors of 512 bytes: 8192 * 512 = 4194304 bytes, the figure the disk
   // info test expects back.
   p.u.monoSparse.capacity = 8192;
   p.u.monoSparse.grainSize = 128;
   // A fatal check in a helper ends only the helper, so the calling test carries on and fails
   // later where it needs the disk.
   ASSERT_EQ(DiskLib_Create(&p, nullptr, nullptr), DISKLIBERR_SUCCESS) << path;
   DiskHandle handle = nullptr;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, nullptr, &handle), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_DBSet(handle, "virtualHWVersion", hwVersion), DISKLIBERR_SUCCESS);
   DiskLib_Close(handle);
}

/* The console's own host services as the current host, a directory of the test's to list. */
struct LocalUtil : ::testing::Test {
   peers::LogCapture log;
   peers::TempDir dir;
   TarnCtx *ctx = nullptr;

   void SetUp() override
   {
      hosttest::Console &console = TheConsole();
      // The steps depend on each other: the key for the current host is declared first, then the
      // context is made on that database, then it is tied to the poll loop, and only then is the
      // current host set through it.
      DeclareAppState(console.db);
      ASSERT_EQ(Tarn_AllocCtx(console.db, &ctx), 0);
      // Ties the context to the GTK main loop, so the slots of the commands are called only while
      // the loop runs. That is why the tests pump until Heard is over.
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, console.localRoot.c_str()), 0);
   }
   void TearDown() override
   {
      Tarn_FreeCtx(ctx);
      // Runs what freeing the context may have left queued in the main loop, so that it does not
      // run in the middle of the next test.
      peers::PumpMainIdle();
   }

   // The temporary stream is closed at the end of the statement, so the one-byte file is complete
   // on return. The name may contain a directory, which has to exist already.
   void Touch(const std::string &name) { std::ofstream(dir / name) << "x"; }
   void Mkdir(const std::string &name) { ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0) << name; }

   // Starts a listing and pumps the main loop until both lists or a failure have arrived. The
   // return value of the call only says that the command was started; a directory that cannot be
   // listed is reported through the failure slot.
   void List(const std::string &path, const char *filter, Heard *h)
   {
      ASSERT_EQ(ZELIGtkTarn_FileList(ctx, TheConsole().localRoot.c_str(), path.c_str(), filter,
                                     h->Slot(VSLOT_FN(Heard::OnDirs)), h->Slot(VSLOT_FN(Heard::OnFiles)),
                                     h->Slot(VSLOT_FN(Heard::OnFail))),
                0);
      h->slots.clear();   // the list's own
      EXPECT_TRUE(peers::PumpMainUntil([&] { return h->Over(); }));
   }
};

TEST_F(LocalUtil, FileListsMatchLsInByteOrder)
{
   // The names cover a blank, a hidden file, a leading dash, mixed case and two bytes above ASCII.
   // The hex escape ends before the "m" because that letter is no hex digit.
   for (const char *f : {"b file.txt", "B.rydk", "a", ".hidden", "-dash", "\xc3\xbcmlaut", "x.rydk.bak", "Z"}) {
      Touch(f);
   }
   Mkdir("sub");
   Mkdir("z dir");
   Mkdir(".git");

   // The filter "*.rydk" is compared with a plain search for ".rydk", which keeps x.rydk.bak as
   // well as B.rydk, so the host is expected to list both. A null and an empty filter keep
   // everything.
   const struct {
      const char *filter;
      const char *grep;   /* the filter as grep -F takes it, "" for none */
   } cases[] = {{nullptr, ""}, {"*.rydk", ".rydk"}, {"", ""}, {"nomatch", "nomatch"}};
   for (const auto &c : cases) {
      std::string grep = c.grep[0] != '\0' ? std::string(" | grep -F -- '") + c.grep + "'" : "";
      // ls -a brings in "." and "..", which are therefore expected among the directories. Sorting
      // in the C locale goes by byte, which puts "B.rydk" and "Z" before "a" and the name above
      // ASCII last.
      std::string ls = "cd '" + dir.path + "' && ls -a" + grep + " | LC_ALL=C sort";
      std::vector<std::string> dirs, files;
      // Each name goes to one of two vectors in the order sort gave it, so both stay in byte order
      // without a second sort.
      for (const std::string &name : Lines(ls)) {
         (TestD(dir / name) ? dirs : files).push_back(name);
      }
      Heard h;
      List(dir.path, c.filter, &h);
      const char *what = c.filter != nullptr ? c.filter : "(null)";
      EXPECT_EQ(h.dirsCalls, 1) << what << ": an empty list is still delivered";
      EXPECT_EQ(h.filesCalls, 1) << what;
      EXPECT_EQ(h.dirs, dirs) << what;
      EXPECT_EQ(h.files, files) << what;
   }

   Heard missing;
   List(dir / "missing", nullptr, &missing);
   EXPECT_EQ(missing.failCalls, 1);
   EXPECT_FALSE(missing.failure.empty());
   // A failure replaces the lists: neither of the two slots is called, not even with an empty
   // list.
   EXPECT_EQ(missing.dirsCalls + missing.filesCalls, 0);
}

TEST_F(LocalUtil, DirectoriesAreThereWhenTestDSaysSo)
{
   Mkdir("sub");
   Mkdir("z dir");
   Touch("plain");
   for (const std::string &p : {dir.path, dir.path + "/", dir / "sub", dir / "z dir", dir / "plain",
                                dir / "missing", dir / "missing/deeper", std::string("/"), std::string("")}) {
      bool there = TestD(p);
      // The result is 0 for a directory and 1 for anything else: a plain file, a path that is not
      // there and the empty path all give 1.
      EXPECT_EQ(ZELIGtkTarn_CheckDir(ctx, p.c_str()), there ? 0 : 1) << "'" << p << "'";
      // A directory's listing includes ".", so asking for that entry amounts to asking whether the
      // directory itself can be listed.
      EXPECT_EQ(ZELIGtkTarn_DirContains(ctx, p.c_str(), "."), there) << "'" << p << "'";
   }
   EXPECT_TRUE(ZELIGtkTarn_DirContains(ctx, dir.path.c_str(), "plain"));
   // The name has to match whole, although a filter on a listing matches parts of names.
   EXPECT_FALSE(ZELIGtkTarn_DirContains(ctx, dir.path.c_str(), "pla"));

   char *parent = nullptr;
   EXPECT_EQ(ZELIGtkTarn_FindExistingParent(ctx, (dir / "sub").c_str(), &parent), 0);
   EXPECT_STREQ(parent, (dir / "sub").c_str());
   g_free(parent);
   // The search drops one component at a time: missing/deeper/vm, missing/deeper/ and missing/ are
   // not there, so the test's directory is the answer. A parent found this way ends in a slash,
   // while a path that exists is returned as it was given.
   EXPECT_EQ(ZELIGtkTarn_FindExistingParent(ctx, (dir / "missing/deeper/vm").c_str(), &parent), 0);
   EXPECT_EQ(parent, dir.path + "/");
   g_free(parent);
}

/* The host services' own listing, as a server's would be asked. */
TEST_F(LocalUtil, AFolderIsWhatTestDSaysIsOne)
{
   Mkdir("sub");
   Touch("plain");
   // test -d follows links, so a link to a directory has to count as a folder too.
   ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
   for (const std::string &p : {dir.path, dir.path + "/", dir / "sub", dir / "link", dir / "plain",
                                dir / "missing", dir / "missing/deeper", std::string("/")}) {
      EXPECT_EQ(ZELIGtkTarn_IsFolder(ctx, p.c_str()), TestD(p)) << "'" << p << "'";
   }
   // What the host would take in its own working folder is not asked about.
   EXPECT_FALSE(ZELIGtkTarn_IsFolder(ctx, "sub"));
   EXPECT_FALSE(ZELIGtkTarn_IsFolder(ctx, ""));
   EXPECT_FALSE(ZELIGtkTarn_IsFolder(ctx, nullptr));
   // A file still to be made is looked for in its folder: no command fails.
   int failed = log.Count("VMHSCbUtilFileLs failed");
   EXPECT_FALSE(ZELIGtkTarn_IsFolder(ctx, (dir / "new.rydk").c_str()));
   // The count is compared with the one taken just before, because the earlier paths of this test
   // may have logged failures of their own.
   EXPECT_EQ(log.Count("VMHSCbUtilFileLs failed"), failed);
}

TEST_F(LocalUtil, ANewDiskNameIsTheFirstFreeOne)
{
   struct Case {
      const char *sub;
      std::vector<const char *> disks;
      const char *cfg;
      const char *expected;   /* below sub */
   };
   // The plain name is tried first, then -0, -1 and so on, and the first one not taken wins. In
   // "gap" vm-0 is chosen although vm-1 exists; in "others" vm2 and avm are different names, so
   // vm.rydk is still free. Only the last extension is dropped, which turns my.vm.ryx into my.vm,
   // and the leading dot of .vm does not begin an extension.
   const Case cases[] = {
      {"empty", {}, "vm.ryx", "vm.rydk"},
      {"one", {"vm.rydk"}, "vm.ryx", "vm-0.rydk"},
      {"two", {"vm.rydk", "vm-0.rydk"}, "vm.ryx", "vm-1.rydk"},
      {"gap", {"vm.rydk", "vm-1.rydk"}, "vm.ryx", "vm-0.rydk"},
      {"others", {"vm2.rydk", "avm.rydk", "vm-0.rydk"}, "vm.ryx", "vm.rydk"},
      {"dots", {"my.vm.rydk"}, "my.vm.ryx", "my.vm-0.rydk"},
      {"hidden", {}, ".vm", ".vm.rydk"},
   };
   for (const Case &c : cases) {
      Mkdir(c.sub);
      for (const char *d : c.disks) {
         MakeDisk(dir / c.sub + "/" + d);
      }
      std::string cfg = dir / c.sub + "/" + c.cfg;
      char *name = nullptr;
      EXPECT_EQ(ZELIGtkTarn_CreateDiskName(ctx, cfg.c_str(), &name), 0) << c.sub;
      ASSERT_NE(name, nullptr) << c.sub;
      EXPECT_EQ(std::string(name), dir / c.sub + "/" + c.expected) << c.sub;
      // The call only proposes a name. The file is not created, so the name is free only as long
      // as nobody else takes it.
      EXPECT_FALSE(Exists(name)) << "a free name: " << name;
      g_free(name);
   }
   char *name = nullptr;
   EXPECT_EQ(ZELIGtkTarn_CreateDiskName(ctx, (dir / "missing/vm.ryx").c_str(), &name), 0);
   EXPECT_STREQ(name, (dir / "missing/vm.rydk").c_str()) << "a directory the host cannot list";
   g_free(name);
}

TEST_F(LocalUtil, AVMDirectoryIsUsableWithoutConfigurationsOrDisks)
{
   Mkdir("vm");
   Touch("vm/a.ryx");
   Mkdir("disks");
   MakeDisk(dir / "disks/a.rydk");
   Touch("disks/notes.txt");
   Mkdir("empty");
   // The result is -1 for a path that cannot be used, 1 for a directory that already holds a
   // configuration or a disk, and 0 for one that can be taken, including one that does not exist
   // yet. In x#y!z the "#" is accepted and "!" is the character reported.
   const struct {
      std::string dir;
      TarnRet result;
      const char *msg;   /* null: none */
   } cases[] = {
      {"", -1, "no directory"},
      {dir / "a;b", -1, "invalid character ';' in directory"},
      {dir / "x#y!z", -1, "invalid character '!' in directory"},
      {dir / "vm", 1, "existing .ryx files"},
      {dir / "disks", 1, "existing .rydk files"},
      {dir / "empty", 0, nullptr},
      {dir / "not yet", 0, nullptr},
   };
   for (const auto &c : cases) {
      char *msg = nullptr;
      EXPECT_EQ(ZELIGtkTarn_CheckVMDir(ctx, c.dir.c_str(), &msg), c.result) << c.dir;
      EXPECT_EQ(msg != nullptr ? std::string(msg) : "<none>", c.msg != nullptr ? c.msg : "<none>") << c.dir;
      g_free(msg);
   }
}

/* A disk of the disk library and a new floppy image, through the local host services. */
TEST_F(LocalUtil, DiskInfoAndAFloppyImage)
{
   const struct {
      const char *name;
      const char *hwVersion;
      // Version 3 counts as legacy and version 6 does not. The value is written into the disk's
      // own database by MakeDisk and has to come back through the host's command.
      bool legacy;
   } disks[] = {{"new.rydk", "6", false}, {"old.rydk", "3", true}};
   for (const auto &d : disks) {
      MakeDisk(dir / d.name, d.hwVersion);
      Heard h;
      ASSERT_EQ(ZELIGtkTarn_GetDiskInfo(ctx, (dir / d.name).c_str(), "/vm/#1/", h.Slot(VSLOT_FN(Heard::OnInfo)),
                                        h.Slot(VSLOT_FN(Heard::OnFail))),
                0);
      ASSERT_TRUE(peers::PumpMainUntil([&] { return h.Over(); })) << d.name;
      // Freed only once the command is over, as it calls these slots until then. The info record
      // belongs to h and stays valid.
      h.FreeSlots();
      ASSERT_NE(h.info, nullptr) << h.failure;
      EXPECT_EQ(h.info->capacity, 8192 * 512);
      EXPECT_STREQ(h.info->ctlrType, "scsi");
      EXPECT_STREQ(h.info->hostIf, "file");
      ASSERT_NE(h.info->file, nullptr);
      // A disk has either a file record or a device record; the other pointer is null, so callers
      // have to check before they use one.
      EXPECT_EQ(h.info->device, nullptr);
      EXPECT_TRUE(h.info->file->monolithic);
      EXPECT_FALSE(h.info->file->flat);
      EXPECT_GT(h.info->file->spaceUsed, 0);
      EXPECT_EQ(h.info->legacy, d.legacy) << d.name;
   }

   Heard missing;
   // A disk that does not exist still starts its command with result 0; the failure comes later
   // through the slot.
   ASSERT_EQ(ZELIGtkTarn_GetDiskInfo(ctx, (dir / "none.rydk").c_str(), "", missing.Slot(VSLOT_FN(Heard::OnInfo)),
                                     missing.Slot(VSLOT_FN(Heard::OnFail))),
             0);
   ASSERT_TRUE(peers::PumpMainUntil([&] { return missing.Over(); }));
   missing.FreeSlots();
   EXPECT_EQ(missing.failCalls, 1);
   EXPECT_FALSE(missing.failure.empty());

   Heard floppy;
   std::string image = dir / "boot.flp";
   ASSERT_EQ(ZELIGtkTarn_CreateBlankFloppyImage(ctx, image.c_str(), floppy.Slot(VSLOT_FN(Heard::OnDone)),
                                                floppy.Slot(VSLOT_FN(Heard::OnProgress)),
                                                floppy.Slot(VSLOT_FN(Heard::OnFail))),
             0);
   ASSERT_TRUE(peers::PumpMainUntil([&] { return floppy.Over(); }));
   floppy.FreeSlots();
   EXPECT_EQ(floppy.doneCalls, 1) << floppy.failure;
   struct stat st;
   ASSERT_EQ(stat(image.c_str(), &st), 0);
   // 1474560 bytes are 2880 sectors of 512, the size of a 1.44 MB floppy.
   EXPECT_EQ(st.st_size, 1474560);
}

/* The scripted server's hosts mounted into the console, the first the current host. */
struct ServerUtil : hosttest::HostWorld {
   TarnCtx *ctx = nullptr;
   const std::string host = "/host2/#1/";

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.utilOwners = true;
      return o;
   }
   void SetUp() override
   {
      HostWorld::SetUp();
      DeclareAppState(TheConsole().db);
      ASSERT_EQ(Tarn_AllocCtx(TheConsole().db, &ctx), 0);
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, host.c_str()), 0);
   }
   void TearDown() override
   {
      // Turned off for all tests, as some of them turn it on. The context is then freed before the
      // base takes down the world it was used with.
      server->ServeFromMainLoop(false);
      Tarn_FreeCtx(ctx);
      HostWorld::TearDown();
   }

   /* The console's path of the last command the server found ("##<connection>_<n>" is "##<n>" there). */
   std::string LastNode()
   {
      std::string e = server->Seen().empty() ? "" : server->Seen().back().entry;
      size_t at = e.rfind("##");
      // With "##3_12/" at the end of the entry, the part up to and including "##" is kept, "3_" is
      // dropped and "12/" follows, giving "##12/". An entry without "##" or without an underscore
      // is returned unchanged.
      size_t cut = at == std::string::npos ? at : e.find('_', at);
      return cut == std::string::npos ? e : e.substr(0, at + 2) + e.substr(cut + 1);
   }
   // Only TARN_S_OK counts as set. Any other code reads as absent, an error among them.
   bool ConsoleHas(const std::string &path) { return Tarn_IsSet(ctx, path.c_str()) == TARN_S_OK; }

   /* This machine is another host (/host2/#2/): the current one is the server's; the caller unsets it. */
   void ServerIsNotThisMachine()
   {
      TarnSchemaInfo info = {};
      info.flags = 1;
      info.dataType = TARN_TYPE_STR;
      (void)Tarn_AddSchema(TheConsole().db, "/appdata/Qarsen/zeli/localHost/", &info);
      EXPECT_EQ(Tarn_Set(ctx, "/appdata/Qarsen/zeli/localHost/", "/host2/#2/"), 0);
   }

   /* getDiskInfo of file, until one of its slots heard. */
   void DiskInfo(const char *file, Heard *h)
   {
      ASSERT_EQ(ZELIGtkTarn_GetDiskInfo(ctx, file, "/vm/#1/", h->Slot(VSLOT_FN(Heard::OnInfo)),
                                        h->Slot(VSLOT_FN(Heard::OnFail))),
                0);
      EXPECT_TRUE(PumpUntil([&] { return h->Over(); })) << file;
      // The slots go here, but the record stays in h, so callers can look at it until h is
      // destroyed.
      h->FreeSlots();
   }
};

TEST_F(ServerUtil, CommandStatusesReachTheSlots)
{
   const std::string kFloppies = host + "util/floppy/cmd/";
   const struct {
      const char *what;
      peers::Script script;
      bool cancelAtFirstProgress;
      std::vector<int> progress;
      int done;
      const char *failure;   /* %s: the command's path */
      bool kept;
   } cases[] = {
      {"progress, done", peers::Script().Progress(30).Progress(80).Done(), false, {30, 80}, 1, nullptr, false},
      {"standing answer", peers::Script(), false, {}, 1, nullptr, false},
      {"error", peers::Script().Error(-5, "The file already exists"), false, {}, 0, "The file already exists",
       false},
      {"canceled", peers::Script().Canceled(), false, {}, 0, "command %s was canceled", true},
      {"stale", peers::Script().Stale(), false, {}, 0, "command %s has become stale", false},
      {"refused", peers::Script().TooMany(), false, {}, 0, peers::kTooManyOperations, false},
      {"cancel/ honoured", peers::Script().CancelEnds().Progress(10).Progress(20).Done(), true, {10}, 0,
       "command %s was canceled", true},
   };
   for (const auto &c : cases) {
      // A case without steps scripts nothing, so the command gets the server's standing answer.
      if (!c.script.steps.empty()) {
         server->ScriptCommands(kFloppies, c.script);
      }
      Heard h;
      if (c.cancelAtFirstProgress) {
         // The hook runs inside the progress slot, when the command is already the last one the
         // server has seen, so LastNode names it. The script then ends at 10 percent, and neither
         // 20 nor the done call arrives.
         h.onProgress = [&](int) { EXPECT_EQ(Tarn_Set(ctx, (LastNode() + "cancel/").c_str(), "1"), 0); };
      }
      ASSERT_EQ(ZELIGtkTarn_CreateBlankFloppyImage(ctx, "/vms/a.flp", h.Slot(VSLOT_FN(Heard::OnDone)),
                                                   h.Slot(VSLOT_FN(Heard::OnProgress)),
                                                   h.Slot(VSLOT_FN(Heard::OnFail))),
                0);
      EXPECT_TRUE(PumpUntil([&] { return h.Over(); })) << c.what;
      h.FreeSlots();
      std::string node = LastNode();
      // The server records values below the command's entry, and at() throws when the key was not
      // sent, which fails the test as well.
      EXPECT_EQ(server->Seen().back().values.at("op/createFloppy/in/file/"), "/vms/a.flp");
      EXPECT_EQ(h.progress, c.progress) << c.what;
      EXPECT_EQ(h.doneCalls, c.done) << c.what;
      std::string failure = c.failure != nullptr ? c.failure : "";
      size_t at = failure.find("%s");
      if (at != std::string::npos) {
         // The path is known only after the command has run, so the two characters "%s" are
         // replaced here, before the comparison.
         failure.replace(at, 2, node);
      }
      EXPECT_EQ(h.failure, failure) << c.what;
      // A canceled command's entry stays in the database. After a normal end, an error, a stale
      // command or a refusal it is gone.
      EXPECT_EQ(ConsoleHas(node), c.kept) << c.what;
   }
}

TEST_F(ServerUtil, DiskRecords)
{
   const std::string kDisks = host + "util/disk/cmd/";
   // Holds copies with a std::string for the type, so whole lists can be compared by content;
   // ZELIPartition itself carries only a pointer to the text.
   struct Partition {
      bool accessible;
      int64_t start, size;
      std::string type;
      bool operator==(const Partition &o) const
      {
         return accessible == o.accessible && start == o.start && size == o.size && type == o.type;
      }
   };
   // Copies the entries and leaves the list alone, so the caller still frees it. Each entry needs
   // a type that is not null, because a std::string is made from it.
   auto partitions = [](GList *list) {
      std::vector<Partition> out;
      for (GList *l = list; l != nullptr; l = l->next) {
         const ZELIPartition *p = static_cast<const ZELIPartition *>(l->data);
         out.push_back({p->accessible != FALSE, p->start, p->size, p->type});
      }
      return out;
   };

   Heard file;
   DiskInfo("/vms/a/a.rydk", &file);
   EXPECT_EQ(server->Seen().back().values.count("op/getDiskInfo/in/vmPath/"), 0u) << "the VM path is not sent";
   ASSERT_NE(file.info, nullptr) << file.failure;
   // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold, so a shortened capacity
   // would show up as 0.
   EXPECT_EQ(file.info->capacity, 4294967296LL);
   EXPECT_STREQ(file.info->ctlrType, "scsi");
   EXPECT_FALSE(file.info->legacy);
   ASSERT_NE(file.info->file, nullptr);
   EXPECT_TRUE(file.info->file->monolithic);
   EXPECT_FALSE(file.info->file->flat);
   EXPECT_EQ(file.info->file->freeSpace, 1073741824LL);
   EXPECT_EQ(file.info->file->spaceUsed, 65536);
   EXPECT_FALSE(ConsoleHas(LastNode()));

   Heard device;
   DiskInfo("/dev/sdb", &device);
   ASSERT_NE(device.info, nullptr) << device.failure;
   EXPECT_TRUE(device.info->legacy) << "hardware version 3";
   ASSERT_NE(device.info->device, nullptr);
   EXPECT_STREQ(device.info->device->hostDev, "/dev/sdb");
   EXPECT_FALSE(device.info->device->wholeDisk);
   EXPECT_EQ(partitions(device.info->device->partitions),
             (std::vector<Partition>{{true, 63, 1073741824, "Linux"}, {false, 2097215, 536870912, "Linux swap"}}));

   server->ScriptCommands(kDisks, peers::Script().Done({{"hostif/", "device"},
                                                        {"hwVersion/", "7"},
                                                        {"hostif/device/hostdev/", "/dev/sdc"},
                                                        {"hostif/device/accessType/", "wholeDisk"}}));
   Heard whole;
   DiskInfo("/vms/b.rydk", &whole);
   ASSERT_NE(whole.info, nullptr);
   ASSERT_NE(whole.info->device, nullptr);
   EXPECT_TRUE(whole.info->device->wholeDisk);
   // With the access type "wholeDisk" there are no partitions to choose from, and the list is null
   // rather than filled.
   EXPECT_EQ(whole.info->device->partitions, nullptr);
   EXPECT_FALSE(whole.info->legacy);

   Heard bad;
   DiskInfo("/vms/notes.txt", &bad);
   EXPECT_EQ(bad.failure, "Cannot open the disk '/vms/notes.txt'");
   EXPECT_FALSE(ConsoleHas(LastNode()));

   // The synchronous partition list, appended to what the caller has.
   server->ServeFromMainLoop(true);
   ZELIPartition *first = g_new0(ZELIPartition, 1);
   first->type = g_strdup("kept");
   GList *list = g_list_append(nullptr, first);
   char err[256] = "";
   ASSERT_TRUE(ZELIGtkTarn_GetDiskPartitions(ctx, "/dev/sdb", &list, err, sizeof err)) << err;
   // The caller's entry is still at the head with its zeroed fields, and the partitions of the
   // device follow in the host's order.
   EXPECT_EQ(partitions(list), (std::vector<Partition>{{false, 0, 0, "kept"},
                                                       {true, 63, 1073741824, "Linux"},
                                                       {true, 2097215, 536870912, "Linux swap"},
                                                       {false, 3145790, 2147483648LL, "NTFS"}}));
   EXPECT_FALSE(ConsoleHas(LastNode()));
   // Frees the entries and their texts only, which is why the cells are freed by a separate call.
   ZELIGtkTarn_FreePartitions(list);
   g_list_free(list);
}

/* The synchronous disk commands: the host's text, none, a caller's open transaction, a refused commit. */
TEST_F(ServerUtil, SynchronousDiskCommandsReportEveryFailure)
{
   const std::string kDisks = host + "util/disk/cmd/";
   // The synchronous calls return only after the answer, so the test cannot answer by hand in
   // between. The server has to answer from the main loop while the call waits.
   server->ServeFromMainLoop(true);
   // The entries live on the stack and their texts are literals, so they must not be passed to
   // ZELIGtkTarn_FreePartitions; only the list's cells are freed at the end.
   ZELIPartition parts[] = {{TRUE, 63, 4096, (char *)"Linux"}, {FALSE, 8192, 1024, (char *)"Other"}};
   GList *given = g_list_append(g_list_append(nullptr, &parts[0]), &parts[1]);
   auto create = [&](char *err, size_t size) {
      return ZELIGtkTarn_CreatePhysicalDisk(ctx, "/vms/raw.rydk", "scsi", "lsilogic", "/dev/sdb", "partition", 7,
                                            given, err, size);
   };
   char err[256] = "";
   ASSERT_TRUE(create(err, sizeof err)) << err;
   // Refers into the server's record of its last command, so it is read only before the next
   // command is sent.
   const std::map<std::string, std::string> &in = server->Seen().back().values;
   const std::string op = "op/createDisk/in/";
   EXPECT_EQ(in.at(op + "file/"), "/vms/raw.rydk");
   EXPECT_EQ(in.at(op + "hostif/"), "device");
   EXPECT_EQ(in.at(op + "hostif/device/hostdev/"), "/dev/sdb");
   EXPECT_EQ(in.at(op + "hostif/device/accessType/"), "partition");
   EXPECT_EQ(in.at(op + "hwVersion/"), "7");
   std::vector<std::string> types;
   // The map walks its keys as text, which matches the list order for these two partitions. With
   // ten or more, "#10" would come before "#2". The length check keeps the position given to
   // compare from wrapping below zero.
   for (const auto &kv : in) {
      if (kv.first.find("/partition/#") != std::string::npos && kv.first.size() > 5 &&
          kv.first.compare(kv.first.size() - 5, 5, "type/") == 0) {
         types.push_back(kv.second);
      }
   }
   EXPECT_EQ(types, (std::vector<std::string>{"Linux", "Other"})) << "in list order";
   EXPECT_FALSE(ConsoleHas(LastNode()));

   GList *none = nullptr;
   const struct {
      const char *what;
      peers::Script script;
      const char *createText;
      const char *partitionsText;
   } cases[] = {
      {"the host's text", peers::Script().Error(-5, "The file exists"), "The file exists",
       "Failed to load partitions for device /dev/sdb: The file exists"},
      {"no text", peers::Script().Status("error"), "Error creating virtual disk: unknown error",
       "Failed to load partitions for device /dev/sdb: unknown error"},
   };
   for (const auto &c : cases) {
      // The script is set again before each of the two calls, as each of them sends a command of
      // its own.
      server->ScriptCommands(kDisks, c.script);
      EXPECT_FALSE(create(err, sizeof err)) << c.what;
      // The disk call passes the host's text on as it is and adds its own words only when there is
      // none, while the partition call puts the device in front in both cases.
      EXPECT_STREQ(err, c.createText);
      EXPECT_FALSE(ConsoleHas(LastNode()));
      server->ScriptCommands(kDisks, c.script);
      EXPECT_FALSE(ZELIGtkTarn_GetDiskPartitions(ctx, "/dev/sdb", &none, err, sizeof err)) << c.what;
      EXPECT_STREQ(err, c.partitionsText);
      EXPECT_EQ(none, nullptr);
   }

   // A transaction of the caller's is neither committed nor dropped by the command.
   size_t seen = server->Seen().size();
   ASSERT_EQ(Tarn_BeginTransaction(ctx), 0);
   // A change of the caller's own, left pending. It must not reach the host along with the
   // command.
   ASSERT_EQ(Tarn_Set(ctx, (host + "settingsState/val/minVmMemPct/").c_str(), "60"), 0);
   EXPECT_FALSE(create(err, sizeof err));
   EXPECT_STREQ(err, "Error creating virtual disk: Transaction is already in progress");
   EXPECT_FALSE(ZELIGtkTarn_GetDiskPartitions(ctx, "/dev/sdb", &none, err, sizeof err));
   EXPECT_STREQ(err, "Failed to load partitions for device /dev/sdb: Transaction is already in progress");
   // 0 is the success code here and means that the transaction is still open after both calls have
   // failed.
   EXPECT_EQ(Tarn_InTransaction(ctx), 0);
   // FALSE drops the pending change instead of committing it, which the unchanged command count
   // confirms.
   EXPECT_EQ(Tarn_EndTransaction(ctx, FALSE), 0);
   EXPECT_EQ(server->Seen().size(), seen) << "nothing reached the host";

   // A commit the host refuses is a failure, not a disk.
   server->Deny(TARN_ACTION_SET, kDisks);
   EXPECT_FALSE(create(err, sizeof err));
   EXPECT_STREQ(err, "Error creating virtual disk: No permission to perform this operation");
   EXPECT_FALSE(ZELIGtkTarn_GetDiskPartitions(ctx, "/dev/sdb", &none, err, sizeof err));
   EXPECT_STREQ(err, "Failed to load partitions for device /dev/sdb: No permission to perform this operation");
   g_list_free(given);
}

TEST_F(ServerUtil, ListingsOfAServer)
{
   const std::string kFiles = host + "util/file/cmd/";
   // Out of order, and one entry without a type.
   peers::ValueList rows = hosttest::ListingRows(
      {{"file", "b.rydk"}, {"dir", "zeta"}, {"file", "B.ryx"}, {"dir", "."}, {"file", "a"}, {"dir", "Alpha"}});
   // The six rows above are items 1 to 6, and this seventh has a path but no type. It is logged
   // once and appears in neither list.
   rows.push_back({"item/#7/path/", "untyped"});
   server->ScriptCommands(kFiles, peers::Script().Done(rows));
   Heard h;
   ASSERT_EQ(ZELIGtkTarn_FileList(ctx, host.c_str(), "/vms", "*", h.Slot(VSLOT_FN(Heard::OnDirs)),
                                  h.Slot(VSLOT_FN(Heard::OnFiles)), h.Slot(VSLOT_FN(Heard::OnFail))),
             0);
   ASSERT_TRUE(PumpUntil([&] { return h.Over(); }));
   // The client sorts by byte, whatever order the host sends: "." comes before "Alpha", and
   // capitals before small letters, so "B.ryx" precedes "a".
   EXPECT_EQ(h.dirs, (std::vector<std::string>{".", "Alpha", "zeta"}));
   EXPECT_EQ(h.files, (std::vector<std::string>{"B.ryx", "a", "b.rydk"}));
   EXPECT_EQ(log.Count("ZELIGtkTarnOnFileListMsg: null type \n"), 1);
   EXPECT_EQ(server->Seen().back().values.at("op/ls/in/filter/"), "*");

   server->ScriptCommands(kFiles, peers::Script().Canceled());
   Heard canceled;
   // The slots for the lists may be null when the caller only wants to hear of a failure.
   ASSERT_EQ(ZELIGtkTarn_FileList(ctx, host.c_str(), "/vms", nullptr, nullptr, nullptr,
                                  canceled.Slot(VSLOT_FN(Heard::OnFail))),
             0);
   ASSERT_TRUE(PumpUntil([&] { return canceled.Over(); }));
   EXPECT_EQ(canceled.failure, "File list job " + LastNode() + " was canceled");

   // The synchronous ones: a host that lists nothing.
   server->ServeFromMainLoop(true);
   // One error for each of the three paths the search tries, so that none of them gets the
   // server's standing answer.
   for (int i = 0; i < 3; i++) {
      server->ScriptCommands(kFiles, peers::Script().Error(-16, "Invalid path"));
   }
   char *parent = nullptr;
   EXPECT_EQ(ZELIGtkTarn_FindExistingParent(ctx, "/a/b", &parent), 1) << "/a/b, /a/ and / tried";
   EXPECT_STREQ(parent, "");
   g_free(parent);
   server->ScriptCommands(kFiles, peers::Script().Error(-16, "Invalid path"));
   char *name = nullptr;
   EXPECT_EQ(ZELIGtkTarn_CreateDiskName(ctx, "/a/vm.ryx", &name), 0);
   EXPECT_STREQ(name, "/a/vm.rydk");
   g_free(name);
   server->ScriptCommands(kFiles,
                          peers::Script().Done(hosttest::ListingRows({{"file", "vm.rydk"}, {"file", "vm-0.rydk"}})));
   EXPECT_EQ(ZELIGtkTarn_CreateDiskName(ctx, "/a/vm.ryx", &name), 0);
   EXPECT_STREQ(name, "/a/vm-1.rydk");
   // The listing is narrowed to names that start like the configuration and end like a disk. Both
   // vm.rydk and vm-0.rydk are in it, so the next number is 1.
   EXPECT_EQ(server->Seen().back().values.at("op/ls/in/filter/"), "vm*.rydk");
   g_free(name);
}

TEST_F(ServerUtil, AServersFolderIsTheEntryOfThatNameItsParentListsAsADirectory)
{
   const std::string kFiles = host + "util/file/cmd/";
   server->ServeFromMainLoop(true);
   // A path is a folder only when its parent's listing has an entry of exactly that name and of
   // type "dir". The longer names isos.txt and cd2 do not count, and neither does a file of the
   // right name.
   const struct {
      const char *path;
      peers::Script answer;
      bool folder;
   } cases[] = {
      {"/vms/isos", peers::Script().Done(hosttest::ListingRows({{"file", "isos.txt"}, {"dir", "isos"}})), true},
      {"/vms/isos/", peers::Script().Done(hosttest::ListingRows({{"dir", "isos"}})), true},
      {"/vms/cd.iso", peers::Script().Done(hosttest::ListingRows({{"file", "cd.iso"}})), false},
      {"/vms/cd", peers::Script().Done(hosttest::ListingRows({{"dir", "cd2"}})), false},
      {"/gone/cd.iso", peers::Script().Error(-16, "Invalid path"), false},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kFiles, c.answer);
      EXPECT_EQ(ZELIGtkTarn_IsFolder(ctx, c.path), c.folder) << c.path;
      const std::map<std::string, std::string> &asked = server->Seen().back().values;
      std::string p = c.path;
      // Trailing slashes are cut before the path is split: "/vms/isos/" becomes "/vms/isos", which
      // gives the directory "/vms/" and the filter "isos".
      p = p.substr(0, p.find_last_not_of('/') + 1);
      EXPECT_EQ(asked.at("op/ls/in/dir/"), p.substr(0, p.rfind('/') + 1)) << c.path;
      EXPECT_EQ(asked.at("op/ls/in/filter/"), p.substr(p.rfind('/') + 1)) << c.path;
   }
   size_t seen = server->Seen().size();
   EXPECT_TRUE(ZELIGtkTarn_IsFolder(ctx, "/"));
   EXPECT_EQ(server->Seen().size(), seen) << "the root needs no listing";
}

/* A CD-ROM's image the server's listing lacks is asked about; one it lists, as file or folder, is not. */
TEST_F(ServerUtil, AnImageTheServerDoesNotListIsAskedAbout)
{
   UITEST_REQUIRE_DISPLAY();
   const std::string kFiles = host + "util/file/cmd/";
   server->ServeFromMainLoop(true);
   settingstest::BoxCatcher boxes;
   // With this answer the call returns false whenever it asks, so a true result below means that
   // no question was put.
   boxes.answer = "Cancel";
   const struct {
      const char *path;
      peers::Script answer;
      bool missing;
   } cases[] = {
      {"/vms/cd.iso", peers::Script().Done(hosttest::ListingRows({{"file", "cd.iso"}})), false},
      {"/vms/cd", peers::Script().Done(hosttest::ListingRows({{"dir", "cd"}})), false},
      {"/vms/cd.iso", peers::Script().Done(hosttest::ListingRows({{"file", "cd.iso.bak"}})), true},
      {"/gone/cd.iso", peers::Script().Error(-16, "Invalid path"), true},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kFiles, c.answer);
      // Cleared for each case, since two cases use the same path and an earlier question would
      // otherwise be taken for a new one.
      boxes.texts.clear();
      EXPECT_EQ(ZELIGtkTarn_ConfirmMissingImage(ctx, nullptr, c.path, nullptr), !c.missing) << c.path;
      EXPECT_EQ(boxes.Saw(std::string("The ISO image \"") + c.path + "\" does not exist. Do you want to use it anyway?"),
                c.missing)
         << c.path;
   }
}

/* A browse that ends with its server's connection, given up on or lost, leaves the loss's message alone. */
TEST_F(ServerUtil, ABrowseThatEndsWithItsConnectionShowsNoBoxOfItsOwn)
{
   UITEST_REQUIRE_DISPLAY();
   settingstest::BoxCatcher boxes;
   ServerIsNotThisMachine();
   const std::string lastError = server->ConsoleCnxPath() + "lastError/";
   // A box is expected only when the connection is up and the browse failed for a reason other
   // than being canceled. Once lastError is set, the result code no longer matters.
   const struct {
      const char *what;
      int32_t lastError;
      TarnRet ret;
      bool box;
   } cases[] = {
      {"a failure while connected", 0, TARN_E_FAIL, true},
      {"a listing given up on", 0, TARN_E_CANCELLED, false},
      {"a failure once the connection is lost", TARN_E_PIPE_BROKEN, TARN_E_PIPE_BROKEN, false},
      {"any failure once the connection is lost", TARN_E_PIPE_BROKEN, TARN_E_FAIL, false},
   };
   for (const auto &c : cases) {
      ASSERT_EQ(Tarn_SetInt(ctx, lastError.c_str(), c.lastError), 0) << c.what;
      EXPECT_EQ(ZELIGtkTarn_IsCurrentHostLost(ctx), c.lastError != 0) << c.what;
      boxes.texts.clear();
      ZELIGtkTarn_BrowseFailed(ctx, nullptr, c.ret);
      // Collects what is open at this moment, so the check below holds for "no box" without having
      // to wait for one.
      settingstest::BoxCatcher::Poll(&boxes);
      EXPECT_EQ(boxes.texts.size(), c.box ? 1u : 0u) << c.what;
   }
   // The console is shared between tests, so the recorded loss is taken back before the next one
   // runs.
   ASSERT_EQ(Tarn_SetInt(ctx, lastError.c_str(), 0), 0);
   (void)Tarn_Unset(ctx, "/appdata/Qarsen/zeli/localHost/");
}

/* A host that takes the synchronous commands and never answers: each ends at its bound, saying so. */
TEST_F(ServerUtil, SynchronousCommandsOfAHostThatDoesNotAnswerEndAtTheirBound)
{
   UITEST_REQUIRE_DISPLAY();
   // The file control's button is the toolkit's C++ kind, with the console's icon.
   zelitest::UseConsoleIcons();
   server->ServeFromMainLoop(true);
   ZELIGtkTarn_SetCommandTimeout(400);
   char *silence = ZELIGtkTarn_NoAnswerText(ctx);
   // The bound is 400 ms, but the text speaks of whole seconds and rounds up, so it says 1 second
   // and not 0.
   EXPECT_STREQ(silence, "The server host1 did not answer within 1 second");
   const std::string said = silence;
   g_free(silence);
   char err[256];
   GList *none = nullptr;
   const struct {
      const char *what;
      const char *commands;   /* below the host */
      // Each function turns the result of its call into the bare silence text, removing any prefix
      // it expects, so the loop can compare all of them with one string. Anything unexpected is
      // returned as it is and appears in the failure message.
      std::function<std::string()> run;   /* what the caller is told */
   } cases[] = {
      {"a folder check", "util/file/cmd/",
       [&] {
          // Starts as TRUE, so the check below shows that the call itself writes FALSE when it
          // runs out of time.
          gboolean folder = TRUE;
          TarnRet r = ZELIGtkTarn_CheckFolder(ctx, "/vms/isos", &folder);
          EXPECT_FALSE(folder);
          return r == TARN_E_TIMEOUT ? said : "code " + std::to_string(r);
       }},
      {"a disk deletion", "util/disk/cmd/",
       [&] {
          EXPECT_FALSE(ZELIGtkTarn_DeleteDisk(ctx, "/vms/made.rydk", nullptr, err, sizeof err));
          return std::string(err);
       }},
      {"a disk's partitions", "util/disk/cmd/",
       [&] {
          EXPECT_FALSE(ZELIGtkTarn_GetDiskPartitions(ctx, "/dev/sdb", &none, err, sizeof err));
          return std::string(err) == "Failed to load partitions for device /dev/sdb: " + said ? said : err;
       }},
      {"a VM folder check", "util/file/cmd/",
       [&] {
          char *msg = nullptr;
          EXPECT_EQ(ZELIGtkTarn_CheckVMDir(ctx, "/vms/new", &msg), TARN_E_TIMEOUT);
          std::string m = msg != nullptr ? msg : "";
          g_free(msg);
          return m;
       }},
      {"a pre-allocated disk's free space", "util/file/cmd/",
       [&] {
          Heard h;
          char *msg = nullptr;
          size_t seen = server->Seen().size();
          EXPECT_EQ(ZELIGtkTarn_CreateDisk(ctx, "/vms/new.rydk", "scsi", "lsilogic", int64_t(1) << 20, TRUE, TRUE,
                                           0, h.Slot(VSLOT_FN(Heard::OnDone)), h.Slot(VSLOT_FN(Heard::OnProgress)),
                                           h.Slot(VSLOT_FN(Heard::OnFail)), &msg),
                    TARN_E_TIMEOUT);
          // A pre-allocated disk needs its free space checked first, and that check is a listing.
          // When it is not answered, creation stops there.
          EXPECT_EQ(server->Seen().size(), seen + 1) << "the listing, no disk command";
          h.FreeSlots();
          std::string m = msg != nullptr ? msg : "";
          g_free(msg);
          return m;
       }},
      {"a browse of the host's files", "util/file/cmd/",
       [&] {
          settingstest::BoxCatcher boxes;
          // This machine is another host: the host's own browser, which starts at the nearest folder it lists.
          ServerIsNotThisMachine();
          GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
          GtkWidget *ctl = VMFileCtl_New("Image", "Browse for Image", GTK_FILE_CHOOSER_ACTION_OPEN);
          gtk_container_add(GTK_CONTAINER(window), ctl);
          gtk_widget_show_all(window);
          VMFileCtl_SetTarn(VM_FILE_CTL(ctl), ctx, host.c_str());
          VMFileCtl_SetText(VM_FILE_CTL(ctl), "/vms/cd.iso");
          gtk_button_clicked(GTK_BUTTON(VM_FILE_CTL(ctl)->browse));
          EXPECT_TRUE(PumpUntil([&] { return !boxes.texts.empty(); }));
          gtk_widget_destroy(window);
          (void)Tarn_Unset(ctx, "/appdata/Qarsen/zeli/localHost/");
          const std::string prefix = "Unable to browse: ";
          std::string m = boxes.texts.empty() ? "" : boxes.texts.front();
          // The prefix and the closing period are cut off to leave the bare text. back() is
          // reached only when the prefix matched, so it is never called on an empty string.
          return m.rfind(prefix, 0) == 0 && m.back() == '.' ? m.substr(prefix.size(), m.size() - prefix.size() - 1)
                                                              : m;
       }},
   };
   for (const auto &c : cases) {
      // The command is taken but ends only when it is canceled, so each call has to give up by
      // itself at its bound.
      server->ScriptCommands(host + c.commands, peers::Script().AwaitCancel());
      int64_t start = peers::NowMs();
      EXPECT_EQ(c.run(), said) << c.what;
      int64_t took = peers::NowMs() - start;
      EXPECT_GE(took, 399) << c.what << " (the clocks count whole milliseconds)";
      EXPECT_LT(took, 3000) << c.what << ": ended at its bound";
      EXPECT_FALSE(ConsoleHas(LastNode())) << c.what << ": its command goes with it";
   }
   EXPECT_EQ(none, nullptr);
   // The bound is not tied to a context and would carry over into later tests, so the test's value
   // is taken back.
   ZELIGtkTarn_SetCommandTimeout(0);
}

/* The placement request against a preference owner of the scripted server's. */
struct PlacementOwner : ::testing::Test {
   peers::LogCapture log;
   std::unique_ptr<peers::ScriptedServer> server;
   TarnCtx *ctx = nullptr;

   void SetUp() override
   {
      peers::ScriptedServerOptions o;
      o.prefsOwner = true;
      server.reset(new peers::ScriptedServer(o));
      // The context belongs to this server's own console database and not to the shared one, so
      // the placement written here does not reach other tests.
      ASSERT_EQ(Tarn_AllocCtx(server->ConsoleDb(), &ctx), 0);
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      server->ServeFromMainLoop(true);
   }
   void TearDown() override
   {
      // The context goes before the server, which holds the database the context was made on.
      Tarn_FreeCtx(ctx);
      server.reset();
   }
};

TEST_F(PlacementOwner, TrueOnlyWhenTheRequestIsDone)
{
   ASSERT_TRUE(ZELIGtkTarn_SavePlacement(ctx, 10, 20, 800, 600));
   const std::map<std::string, std::string> &v = server->Seen().back().values;
   EXPECT_EQ(v.at("val/zeli/placement/left/"), "10");
   // The call takes position and size but sends edges: right is 10 + 800 = 810 and bottom is 20 +
   // 600 = 620.
   EXPECT_EQ(v.at("val/zeli/placement/right/"), "810");
   EXPECT_EQ(v.at("val/zeli/placement/top/"), "20");
   EXPECT_EQ(v.at("val/zeli/placement/bottom/"), "620");
   EXPECT_EQ(server->Get("/user/prefState/val/zeli/placement/right/"), "810");

   server->ScriptRequests("/user/prefState/", peers::Script().Error("The preferences file is read-only"));
   EXPECT_FALSE(ZELIGtkTarn_SavePlacement(ctx, 0, 0, 640, 480));
   // Had the refused request been applied, the right edge would now be 0 + 640 = 640.
   EXPECT_EQ(server->Get("/user/prefState/val/zeli/placement/right/"), "810") << "not applied";
}

/* At exit a host that never answers the request costs the placement, within the command bound. */
TEST_F(PlacementOwner, AnUnansweredRequestEndsAtTheBoundAndSaysSo)
{
   server->ScriptRequests("/user/prefState/", peers::Script().AwaitCancel());
   ZELIGtkTarn_SetCommandTimeout(200);
   int64_t start = g_get_monotonic_time();
   EXPECT_FALSE(ZELIGtkTarn_SavePlacement(ctx, 0, 0, 640, 480));
   // The clock counts microseconds, so the difference is divided by 1000 to compare it with the
   // bound of 200 ms.
   int64_t tookMs = (g_get_monotonic_time() - start) / 1000;
   ZELIGtkTarn_SetCommandTimeout(0);
   EXPECT_GE(tookMs, 200);
   EXPECT_LT(tookMs, 3000);
   EXPECT_EQ(log.Count("ZELIGtkTarn_SavePlacement: the host did not answer within 200 ms"), 1) << log.Text();
}

} // namespace

namespace {

/* `df -B1 --output=avail` of a path, -1 when it cannot say. */
int64_t DfAvail(const std::string &path)
{
   setenv("ZELI_TEST_PATH", path.c_str(), 1);
   std::vector<std::string> lines = Lines("df -B1 --output=avail \"$ZELI_TEST_PATH\" 2>/dev/null");
   // df prints a heading and one value, so exactly two lines are a usable answer. For a path that
   // does not exist nothing goes to standard output, and the result is -1.
   return lines.size() == 2 ? atoll(lines[1].c_str()) : -1;
}

TEST_F(LocalUtil, FreeSpaceAsDfSaysAndAPreallocatedDiskThatDoesNotFit)
{
   Mkdir("sub");
   // Others write on this file system meanwhile: the answer lies between a reading before and one after.
   const int64_t kDelta = 16 << 20;
   // The last path does not exist, yet the call has to answer for it with the space of the file
   // system it would lie on. df could not answer for that path, so it is always asked about the
   // test's directory.
   for (const std::string &p : {dir.path, dir / "sub", dir / "missing/deeper"}) {
      int64_t bytes = -1;
      int64_t before = DfAvail(dir.path);
      ASSERT_EQ(ZELIGtkTarn_HostGetFreeSpace(ctx, TheConsole().localRoot.c_str(), p.c_str(), &bytes), 0) << p;
      int64_t after = DfAvail(dir.path);
      ASSERT_GT(before, 0);
      EXPECT_GE(bytes, std::min(before, after) - kDelta) << p;
      EXPECT_LE(bytes, std::max(before, after) + kDelta) << p;
   }

   int64_t free = 0;
   ASSERT_EQ(ZELIGtkTarn_AppGetFreeSpace(ctx, dir.path.c_str(), &free), 0);
   Heard h;
   char *msg = nullptr;
   std::string disk = dir / "big.rydk";
   // One tebibyte more than is free, so space released by others in the meantime cannot make the
   // disk fit.
   int64_t size = free + (int64_t(1) << 40);
   EXPECT_EQ(ZELIGtkTarn_CreateDisk(ctx, disk.c_str(), "scsi", "lsilogic", size, TRUE, TRUE, 0,
                                    h.Slot(VSLOT_FN(Heard::OnDone)), h.Slot(VSLOT_FN(Heard::OnProgress)),
                                    h.Slot(VSLOT_FN(Heard::OnFail)), &msg),
             -1);
   ASSERT_NE(msg, nullptr);
   std::string text = msg;
   g_free(msg);
   EXPECT_EQ(text.find("unable to create pre-allocated virtual disk: "), 0u) << text;
   EXPECT_NE(text.find(std::to_string(size) + " needed"), std::string::npos) << text;
   EXPECT_TRUE(TheConsole().ctx[TheConsole().localRoot + "util/disk/cmd/"].Get().GetText().empty());
   char first[TARN_PATH_SIZE];
   // The search for any command entry below the disk commands ends with TARN_S_FALSE when there is
   // none, so the refusal came before anything was sent.
   EXPECT_EQ(ZELITarn_GetNextSiblingF(ctx, first, "%sutil/disk/cmd/##/", TheConsole().localRoot.c_str()),
             TARN_S_FALSE)
      << "no command was written";
   EXPECT_FALSE(Exists(disk));
   // No command was started to use the slots, so the test releases them itself.
   h.FreeSlots();
}

TEST_F(LocalUtil, TheLargestVMMemoryByTheHostsRule)
{
   int32_t allVMs = 0, minPct = 0;
   ASSERT_EQ(ZELITarn_GetGeneralMemoryDefaults(ctx, nullptr, &allVMs, &minPct, nullptr, nullptr), 0);
   struct Got {
      int calls = 0;
      intptr_t mb = -1;
      std::string failure;
      static intptr_t OnMb(intptr_t mb, Got *g) { return g->calls++, g->mb = mb, 0; }
      // Counts in the same field as OnMb, so the wait below ends with either outcome and the empty
      // failure text then tells which one it was.
      static intptr_t OnFail(const char *text, Got *g) { return g->calls++, g->failure = text, 0; }
   } got;
   VSlot *done = VSlot_NewCallback(VSLOT_FN(Got::OnMb));
   VSlot_Bind(done, 1, (intptr_t)&got);
   VSlot *fail = VSlot_NewCallback(VSLOT_FN(Got::OnFail));
   VSlot_Bind(fail, 1, (intptr_t)&got);
   ASSERT_EQ(ZELITarn_GetVmMaxMb(ctx, TheConsole().localRoot.c_str(), done, fail), 0);
   EXPECT_TRUE(peers::PumpMainUntil([&] { return got.calls > 0; }));
   VSlot_Free(done);
   VSlot_Free(fail);
   EXPECT_EQ(got.failure, "");
   // Dividing before multiplying by 4 rounds the result down to a multiple of 4: with 1000 MB and
   // 60 percent, 25000 / 60 is 416 and the limit 1664. The 64-bit cast keeps the product from
   // overflowing, and a percentage of 0 skips the division and the check.
   int64_t expected = minPct > 0 ? 4 * ((int64_t(allVMs) * 25) / minPct) : -1;
   EXPECT_GT(got.mb, 0);
   if (expected > 0) {
      EXPECT_LE(got.mb, expected) << "the rule, capped at the host's own limit";
   }
}

struct Accounts : zelitarntest::TarnDbTest {};

TEST_F(Accounts, TheAccountTypeFromTheUserName)
{
   // The comparison is exact, so "system" is an ordinary user. A name that is set but empty also
   // counts as a user; only an unset key means interactive.
   const struct {
      const char *name;   /* null: unset */
      int type;
   } cases[] = {{nullptr, ZELI_ACCOUNT_INTERACTIVE}, {"SYSTEM", ZELI_ACCOUNT_SYSTEM}, {"system", ZELI_ACCOUNT_USER},
                {"", ZELI_ACCOUNT_USER}, {"jo", ZELI_ACCOUNT_USER}};
   for (const auto &c : cases) {
      std::string key = std::string(zelitarntest::kVM) + "user/username/";
      if (c.name != nullptr) {
         Set(key, c.name);
      } else {
         // The key has to be really absent, because an empty value would give a different account
         // type.
         Tarn_Unset(ctx, key.c_str());
      }
      int type = -1;
      char *user = nullptr;
      EXPECT_EQ(ZELIGtkTarn_GetVmAccount(ctx, zelitarntest::kVM, &type, &user), 0);
      EXPECT_EQ(type, c.type) << (c.name != nullptr ? c.name : "(unset)");
      // Two null pointers count as equal here, so for the unset key this checks that no name is
      // returned.
      EXPECT_STREQ(user, c.name);
      g_free(user);
   }
}

} // namespace

namespace {

struct Browsing : zelitarntest::TarnDbTest {
   std::vector<std::string> answers;
   VSlot *answer = nullptr;
   ZELIRemoteBrowserNewFn real = nullptr;

   /* The remote browser's side as the chooser opens it. */
   struct Remote {
      GtkWidget *window = nullptr, *ok = nullptr, *cancel = nullptr;
      VSignal *chosen = nullptr;
      std::string title, dir;
   };
   // The replacement browser function is a plain function pointer without room for test data, so
   // it finds the test's Remote through this shared pointer. A test has to set it before a browse
   // that opens the remote browser, and clear it before its Remote goes out of scope.
   static Remote *&Current()
   {
      static Remote *r = nullptr;
      return r;
   }
   static GtkWidget *NewRemote(TarnCtx *, const char *title, const char *dir, GtkFileChooserAction, VSignal **chosen,
                               GtkWidget **ok, GtkWidget **cancel)
   {
      Remote *r = Current();
      r->title = title;
      r->dir = dir;
      r->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      // The extra reference keeps the window's memory alive after the browse closes it, so the
      // test can still look at its flags. The test drops the reference at the end.
      g_object_ref_sink(r->window);
      r->ok = gtk_button_new_with_label("OK");
      r->cancel = gtk_button_new_with_label("Cancel");
      GtkWidget *box = gtk_hbox_new(FALSE, 0);
      gtk_container_add(GTK_CONTAINER(r->window), box);
      gtk_box_pack_start(GTK_BOX(box), r->ok, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), r->cancel, FALSE, FALSE, 0);
      r->chosen = VSignal_New();
      *chosen = r->chosen;
      *ok = r->ok;
      *cancel = r->cancel;
      return r->window;
   }

   static intptr_t OnAnswer(const char *path, Browsing *t)
   {
      t->answers.push_back(path);
      return 0;
   }

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      TarnDbTest::SetUp();
      answer = VSlot_NewCallback(VSLOT_FN(OnAnswer));
      VSlot_Bind(answer, 1, (intptr_t)this);
      // A reference of the test's own, so the slot outlives each browse that uses it. TearDown
      // gives it back.
      VSlot_Ref(answer);
      real = ZELIGtkTarn_NewRemoteBrowser;
      ZELIGtkTarn_NewRemoteBrowser = NewRemote;
   }
   void TearDown() override
   {
      ZELIGtkTarn_NewRemoteBrowser = real;
      if (answer != nullptr) {
         VSlot_Unref(answer);
      }
      TarnDbTest::TearDown();
   }
};

TEST_F(Browsing, TheLocalChooserOrTheRemoteBrowserByTheCurrentHost)
{
   peers::TempDir dir;
   std::string file = dir / "disk.rydk";
   std::ofstream(file) << "x";
   // No context: the local chooser, without the default VM folder.
   GtkWidget *w = nullptr;
   ASSERT_EQ(ZELIGtkTarn_Browse(nullptr, "Choose", file.c_str(), TRUE, GTK_FILE_CHOOSER_ACTION_OPEN, answer,
                                nullptr, &w),
             0);
   ASSERT_TRUE(GTK_IS_FILE_CHOOSER_DIALOG(w));
   EXPECT_EQ(gtk_file_chooser_list_shortcut_folders(GTK_FILE_CHOOSER(w)), nullptr);
   EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(w)));
   // The chooser takes the initial file once it has read its folder.
   EXPECT_TRUE(uitest::PumpUntil([&] {
      gchar *f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
      bool there = f != nullptr && file == f;
      g_free(f);
      return there;
   }));
   gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
   // OK calls the slot with the full path of the chosen file, exactly once.
   EXPECT_EQ(answers, std::vector<std::string>{file});

   // The current host is the local machine: the local chooser again.
   Set("/appdata/Qarsen/zeli/localHost/", zelitarntest::kHost);
   CurrentHost("linux");
   ASSERT_EQ(ZELIGtkTarn_Browse(ctx, "Choose", "", TRUE, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, answer, nullptr, &w),
             0);
   EXPECT_TRUE(GTK_IS_FILE_CHOOSER_DIALOG(w));
   gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
   EXPECT_EQ(answers.size(), 1u) << "Cancel answers nothing";

   // Another host: the remote browser, titled with its name when it has one.
   Set("/appdata/Qarsen/zeli/localHost/", "/host2/#2/");
   for (const char *name : {"server7", ""}) {
      Set(std::string(zelitarntest::kHost) + "info/hostname", name);
      Remote r;
      // Set before the browse, because NewRemote writes into this object as soon as it is called.
      Current() = &r;
      ASSERT_EQ(ZELIGtkTarn_Browse(ctx, "Choose", "", TRUE, GTK_FILE_CHOOSER_ACTION_OPEN, answer, nullptr, &w), 0);
      EXPECT_EQ(w, r.window);
      EXPECT_EQ(r.title, name[0] != '\0' ? std::string("Choose - ") + name : std::string("Choose"));
      EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(w)));
      // Plays the part of the user choosing a file: the browse must have connected the answer slot
      // to this signal for the path to arrive.
      VSignal_Emit1(r.chosen, (intptr_t) "/remote/vm.ryx");
      EXPECT_EQ(answers.back(), "/remote/vm.ryx");
      gtk_button_clicked(GTK_BUTTON(r.ok));
      // Either outcome counts as closed: the window is being destroyed or it is no longer shown.
      // The flags can be read only because NewRemote took a reference.
      EXPECT_TRUE(GTK_OBJECT_FLAGS(r.window) & GTK_IN_DESTRUCTION || !GTK_WIDGET_VISIBLE(r.window));
      // The signal was made by NewRemote and is released here, once the window that used it is
      // closed.
      VSignal_Free(r.chosen);
      g_object_unref(r.window);
      Current() = nullptr;
   }
}

TEST_F(Browsing, TheBrowserGoesWithTheWindowItWasOpenedFrom)
{
   // As a Settings window that a lost connection closes: its page's browser is modal over the console.
   GtkWidget *parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
   // The browse is given a widget inside the window, as a settings page would do, and has to find
   // the window around it for itself.
   GtkWidget *page = gtk_label_new("page");
   gtk_container_add(GTK_CONTAINER(parent), page);
   GtkWidget *w = nullptr;
   ASSERT_EQ(ZELIGtkTarn_Browse(nullptr, "Choose", "", TRUE, GTK_FILE_CHOOSER_ACTION_OPEN, answer, page, &w), 0);
   ASSERT_NE(w, nullptr);
   EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(w)), GTK_WINDOW(parent));
   int destroyed = 0;
   // The swapped form passes the data pointer first, so the handler needs only the counter. The
   // plus sign turns the lambda into an ordinary function pointer, which the callback cast
   // requires.
   g_signal_connect_swapped(w, "destroy", G_CALLBACK(+[](int *n) { ++*n; }), &destroyed);
   gtk_widget_destroy(parent);
   EXPECT_EQ(destroyed, 1) << "the browser destroyed with its window, not left modal over the console";
   // Reached only when the check above has failed. It closes the browser so that a modal window
   // does not stay open during later tests.
   if (destroyed == 0) {
      gtk_widget_destroy(w);
   }
   EXPECT_TRUE(answers.empty());
}

} // namespace
