// Favourites: loading the file into the tree, requests applied to both,
// a request that cannot lock the file, and finding a VM's favourite.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../tests/peers/peerUtil.h"
#include "file/fileLock.h"
#include "file/tests/fileTestUtil.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "vmlist/vmlist.h"
#include "vmlistmgr/vmlistmgr.h"
#include "vmlistmgr/tests/managerSchema.h"

namespace {

// Runs the favourites manager against a real file in a temporary home and a real database, and
// compares both sides after each step. A test writes the file, starts the manager, then posts
// requests and turns the poll loop until the manager sets a status. FileEntries reads back what
// the file holds and Items what the live tree shows, so a change that reaches only one of them
// fails. The fixture owns the database, context, loop and manager; a test that restarts the
// manager frees it, clears the live tree and starts again, so that the second load can come only
// from the file.
typedef std::vector<std::pair<std::string, std::string>> Props;
// One pair per file entry: its config path and its properties. Both levels are vectors, so
// comparing two Entries also checks the order of entries and of the properties within them.
typedef std::vector<std::pair<std::string, Props>> Entries;

// Gives each test its own home directory, database and poll loop. The manager is not started here,
// because most tests must first write the favourites file or set up host values; they call Start
// when ready.
class VmListMgrTest : public TempDirTest {
protected:
   void SetUp() override
   {
      TempDirTest::SetUp();
      Log_SetQuietWarnings(TRUE);
      VmList_Init();
      // The lock wait limit is lowered for these tests, as one of them holds the lock for the
      // whole of a request; TearDown sets it to 9999.
      VmList_SetLockWaitLimit(300);
      // Copied into a string before HOME is changed, since the pointer from getenv need not
      // outlive the setenv below.
      oldHome_ = getenv("HOME") != nullptr ? getenv("HOME") : "";
      // VmListMgr_Init is given no file name: it finds the favourites under HOME, so this has to
      // come before Start.
      setenv("HOME", dir_.c_str(), 1);
      ASSERT_EQ(mkdir(Path(".qarsen").c_str(), 0700), 0);
      fav_ = Path(".qarsen/favorites.ryls");
      ASSERT_EQ(Tarn_AllocDb(&db_), TARN_S_OK);
      const char *bad = vmlistmgrtest::DeclareManagerSchema(db_);
      ASSERT_EQ(bad, nullptr) << bad;
      ASSERT_EQ(Tarn_AllocCtx(db_, &ctx_), TARN_S_OK);
      poll_ = TarnPollPlain_Create();
   }
   void TearDown() override
   {
      // The manager goes first, while the database and loop it was started with still exist. The
      // release is expected to return 0, so a reference still held on the database fails the test
      // here.
      VmListMgr_Free(mgr_);
      Tarn_FreeCtx(ctx_);
      EXPECT_EQ(Tarn_ReleaseDb(db_), 0u);
      poll_->Release(poll_);
      setenv("HOME", oldHome_.c_str(), 1);
      VmList_SetLockWaitLimit(9999);
      Log_SetQuietWarnings(FALSE);
      TempDirTest::TearDown();
   }

   // The assertion ends only this helper when it fails, not the test that called it. The same
   // holds for Set.
   void Start() { ASSERT_EQ(VmListMgr_Init(db_, poll_, &mgr_), TARN_S_OK); }

   std::string Get(const std::string &path)
   {
      char buf[TARN_PATH_SIZE] = "";
      TarnRet r = Tarn_Get(ctx_, path.c_str(), buf, sizeof buf);
      // A negative result becomes text such as "<-1>", so a failed read shows up in a comparison
      // and is not mistaken for an empty value.
      return r >= 0 ? buf : "<" + std::to_string(r) + ">";
   }
   void Set(const std::string &path, const std::string &value)
   {
      ASSERT_EQ(Tarn_Set(ctx_, path.c_str(), value.c_str()), TARN_S_OK) << path;
   }

   // Reads the file through the vmlist library, not as text, so the tests compare parsed entries.
   // Everything is copied into strings before the entries are freed and the slot is closed. It
   // uses EXPECT because gtest's ASSERT macros work only in functions that return void.
   Entries FileEntries()
   {
      int s = VmList_OpenSlot(fav_.c_str(), FALSE);
      EXPECT_GE(s, 0);
      VmListEntry *e = nullptr;
      int n = VmList_GetAll(s, &e);
      Entries out;
      for (int i = 0; i < n; i++) {
         Props p;
         for (int k = 0; k < e[i].numProps; k++) {
            p.emplace_back(e[i].props[k].name, e[i].props[k].value);
         }
         out.emplace_back(e[i].path, p);
      }
      VmList_FreeEntries(e, n);
      VmList_CloseSlot(s);
      return out;
   }

   // The live items by id: "key=value" lines of the element, in key order.
   std::map<std::string, std::string> Items()
   {
      // Keyed by id as text, so "10" sorts before "4". Two items with one id would collapse into
      // the later one and the array order is lost; tests about either walk the array themselves.
      std::map<std::string, std::string> out;
      char el[TARN_PATH_SIZE];
      TarnRet r = Tarn_GetFirstChild(ctx_, "/user/vmlistState/val/item/", el);
      // The element path is both the input and the output of the step, so the loop needs no second
      // buffer.
      for (; r == TARN_S_OK; r = Tarn_GetNextSibling(ctx_, el, el)) {
         if (strcmp(el, "/user/vmlistState/val/item/#/") == 0) {
            continue;   // the schema's placeholder
         }
         std::string e = el, t = Get(e + "type/"), s = "present=" + Get(e + "present/") +
                                                      " parentID=" + Get(e + "parentID/") +
                                                      " ix=" + Get(e + "ix/") + " " + t;
         for (const char *k : {"name", "cfgPath", "vmPath", "dest", "user", "isClone",
                               "cfgVersion", "expanded"}) {
            std::string p = e + "type/" + t + "/" + k + "/";
            // The types differ in their fields: a folder has no cfgPath and a team no vmPath, for
            // example. Keys the schema does not know for this type are left out of the line
            // instead of showing as errors.
            if (Tarn_IsValidSchemaPath(ctx_, p.c_str()) == TARN_S_OK) {
               s += std::string(" ") + k + "=" + Get(p);
            }
         }
         out[Get(e + "id/")] = s;
      }
      return out;
   }

   // The element of the item with this id.
   std::string Element(const std::string &id)
   {
      char el[TARN_PATH_SIZE];
      TarnRet r = Tarn_GetFirstChild(ctx_, "/user/vmlistState/val/item/", el);
      for (; r == TARN_S_OK; r = Tarn_GetNextSibling(ctx_, el, el)) {
         if (Get(std::string(el) + "id/") == id) {
            return el;
         }
      }
      // An unknown id gives an empty string, which Live turns into an exception.
      return "";
   }

   // Sends a request whose val is the live tree changed by edit (paths
   // relative to the request's val/item/); returns the request element.
   template <typename F>
   std::string Request(F edit)
   {
      // The order matters: the copy of the live tree and the edits must be complete before the
      // request's path is written to new/, which is what hands it to the manager.
      char req[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_NewArrayIndex(ctx_, "/user/vmlistState/req/#/", req), TARN_S_OK);
      std::string r = req;
      EXPECT_GE(Tarn_CopyTree(ctx_, "/user/vmlistState/val/", (r + "val/").c_str()), 0);
      edit(r + "val/item/");
      Set("/user/vmlistState/new/", r);
      // Turns the loop at most 50 times, so a request that is never answered fails the caller's
      // status check instead of hanging. A failed read also ends the wait, since Get then returns
      // a non-empty text.
      for (int i = 0; i < 50 && Get(r + "status/").empty(); i++) {
         TarnPollPlain_RunOnce(poll_, 100);
      }
      return r;
   }

   // The item's key within the array, such as "#4/", ready to be appended to a request's val/item/
   // path. For an id that is not there, substr starts past the end of an empty string and throws
   // std::out_of_range, which fails the test.
   std::string Live(const std::string &id)
   {
      std::string el = Element(id);
      return el.substr(strlen("/user/vmlistState/val/item/"));
   }

   // Null until SetUp or Start fills them. Tests that stop the manager set mgr_ back to null, so
   // that TearDown does not free it a second time.
   TarnDb *db_ = nullptr;
   TarnCtx *ctx_ = nullptr;
   ITarnPoll *poll_ = nullptr;
   VmListMgr *mgr_ = nullptr;
   std::string oldHome_, fav_;
};

// Each entry covers a loading case. The first has all its numbers, and names its parent before
// that folder appears; the third lacks ItemID and SeqID; the fourth is a VM without VmPath and is
// dropped. The fifth has no VmPath either but is a team, so it stays, losing only its unknown
// property. Entries without a Type load as VMs. Case varies on purpose: "displayname" and "TRUE"
// are both understood.
const char kFile[] =
   "vmlist1.config = \"/vms/a.ryx\"\n"
   "vmlist1.displayname = \"A\"\n"
   "vmlist1.ItemID = \"4\"\n"
   "vmlist1.ParentID = \"7\"\n"
   "vmlist1.SeqID = \"2\"\n"
   "vmlist1.VmPath = \"/vm/#1/\"\n"
   "vmlist1.IsClone = \"TRUE\"\n"
   "vmlist1.CfgVersion = \"8\"\n"
   "vmlist1.GuestOS = \"Other Linux\"\n"
   "vmlist2.config = \"folder7\"\n"
   "vmlist2.Type = \"2\"\n"
   "vmlist2.DisplayName = \"F\"\n"
   "vmlist2.ItemID = \"7\"\n"
   "vmlist2.SeqID = \"0\"\n"
   "vmlist2.Expanded = \"TRUE\"\n"
   "vmlist3.config = \"/vms/b.ryx\"\n"
   "vmlist3.DisplayName = \"B\"\n"
   "vmlist3.ParentID = \"7\"\n"
   "vmlist3.VmPath = \"/vm/#2/\"\n"
   "vmlist3.Dest = \"srv\"\n"
   "vmlist4.config = \"/vms/nopath.ryx\"\n"
   "vmlist4.DisplayName = \"gone\"\n"
   "vmlist5.config = \"/teams/t.ryxt\"\n"
   "vmlist5.Type = \"5\"\n"
   "vmlist5.DisplayName = \"T\"\n"
   "vmlist5.User = \"bob\"\n"
   "vmlist5.Unknown = \"dropped\"\n";

// What the file holds after a start on kFile. Missing values are filled in: ParentID 0, IsClone
// false, CfgVersion -1. The folder comes out with Expanded false although kFile says TRUE. Tests
// change copies of this by index, so the order counts: entry 1 is the folder with Expanded last,
// and property 3 of entry 0 is its SeqID.
const Entries kLoaded = {
   {"/vms/a.ryx", {{"DisplayName", "A"}, {"ParentID", "7"}, {"ItemID", "4"}, {"SeqID", "2"},
                   {"VmPath", "/vm/#1/"}, {"IsClone", "true"}, {"CfgVersion", "8"},
                   {"GuestOS", "Other Linux"}}},
   {"folder7", {{"Type", "2"}, {"DisplayName", "F"}, {"ParentID", "0"}, {"ItemID", "7"},
                {"SeqID", "0"}, {"Expanded", "false"}}},
   // No id: past every id and parent id; no position: after its siblings.  The
   // dropped VM still took its numbers (9, and 1 at the top level).
   {"/vms/b.ryx", {{"DisplayName", "B"}, {"ParentID", "7"}, {"ItemID", "8"}, {"SeqID", "3"},
                   {"VmPath", "/vm/#2/"}, {"IsClone", "false"}, {"CfgVersion", "-1"},
                   {"Dest", "srv"}}},
   {"/teams/t.ryxt", {{"Type", "5"}, {"DisplayName", "T"}, {"ParentID", "0"}, {"ItemID", "10"},
                      {"SeqID", "2"}, {"IsClone", "false"}, {"User", "bob"}}},
};

// Checks the same load on both sides, then a second start on the file the first one rewrote.
TEST_F(VmListMgrTest, LoadingNumbersItemsAndDropsVmsWithoutPath)
{
   WriteFile(fav_, kFile);
   Start();
   EXPECT_EQ(FileEntries(), kLoaded);
   std::map<std::string, std::string> want = {
      {"4", "present=1 parentID=7 ix=2 vm name=A cfgPath=/vms/a.ryx vmPath=/vm/#1/ dest= user= "
            "isClone=1 cfgVersion=8"},
      {"7", "present=1 parentID=0 ix=0 folder name=F expanded=0"},
      {"8", "present=1 parentID=7 ix=3 vm name=B cfgPath=/vms/b.ryx vmPath=/vm/#2/ dest=srv "
            "user= isClone=0 cfgVersion=-1"},
      {"10", "present=1 parentID=0 ix=2 team name=T cfgPath=/teams/t.ryxt dest= user=bob "
            "isClone=0"},
   };
   EXPECT_EQ(Items(), want);

   // The next start finds every number in place.
   VmListMgr_Free(mgr_);
   mgr_ = nullptr;
   std::string before = ReadFile(fav_);
   // Without this the items of the first start would still be in the tree, and the comparison
   // below could pass without a second load.
   ASSERT_EQ(Tarn_Unset(ctx_, "/user/vmlistState/val/"), TARN_S_OK);
   Start();
   // Compared as raw text: with every number already present, a start leaves the file's bytes as
   // they were.
   EXPECT_EQ(ReadFile(fav_), before);
   EXPECT_EQ(Items(), want);
}

// Numbers at the top of their range (a hand edit) give the items after them
// no more, rather than wrapping round.
TEST_F(VmListMgrTest, NumbersAtTheTopOfTheRangeDoNotWrap)
{
   // The value is 2^63 - 1, the largest a signed 64-bit number holds. The second entry has neither
   // number, so one past the largest would overflow; it gets the same 9223372036854775807 for both
   // instead.
   WriteFile(fav_, "vmlist1.config = \"/vms/a.ryx\"\n"
                   "vmlist1.ItemID = \"9223372036854775807\"\n"
                   "vmlist1.SeqID = \"9223372036854775807\"\n"
                   "vmlist1.VmPath = \"/vm/#1/\"\n"
                   "vmlist2.config = \"/vms/b.ryx\"\n"
                   "vmlist2.VmPath = \"/vm/#2/\"\n");
   Start();
   Entries file = FileEntries();
   ASSERT_EQ(file.size(), 2u);
   for (const auto &e : file) {
      // Looked up by name here, since only two of the properties matter. A missing one reads as an
      // empty string and fails the comparison.
      std::map<std::string, std::string> p(e.second.begin(), e.second.end());
      EXPECT_EQ(p["ItemID"], "9223372036854775807") << e.first;
      EXPECT_EQ(p["SeqID"], "9223372036854775807") << e.first;
   }
}

// The load is one commit: a watcher of the tree is called once, with every
// value the items hold, each once and in key order.
TEST_F(VmListMgrTest, TheLoadReachesAWatcherAsOneCommit)
{
   // Filled by the callback below. Being a plain function pointer, that lambda can capture
   // nothing, so it receives this object through the callback context parameter.
   struct Seen {
      int calls = 0;
      std::vector<std::string> updates;
   } seen;
   TarnCtx *watcher;
   ASSERT_EQ(Tarn_AllocCtx(db_, &watcher), TARN_S_OK);
   // On the root: the tree below is declared by the start.
   TarnCbFn record = [](void *cbCtx, void *, TarnUpdate *updates) {
      Seen *s = static_cast<Seen *>(cbCtx);
      bool items = false;
      for (TarnUpdate *u = updates; u != nullptr; u = u->next) {
         // 22 is the length of the prefix "/user/vmlistState/val/". Updates elsewhere are passed
         // over, and a call with none under val/ is not counted.
         if (strncmp(u->path, "/user/vmlistState/val/", 22) == 0) {
            items = true;
            // An action other than a set, or a null value, is written into the text, so it cannot
            // equal any stored value in the final comparison.
            s->updates.push_back(std::string(u->action == TARN_ACTION_SET ? "" : "not a set: ") + u->path +
                                 "=" + (u->value != nullptr ? u->value : "(null)"));
         }
      }
      s->calls += items ? 1 : 0;
   };
   Tarn_SetCtxParam(watcher, TARN_P_CALLBACK_FN, (uintptr_t)record);
   Tarn_SetCtxParam(watcher, TARN_P_CALLBACK_CTX, (uintptr_t)&seen);
   // Registered before Start, so that the load happens while the watcher is listening; the updates
   // are collected by Tarn_ProcessCallbacks after it.
   ASSERT_EQ(Tarn_RegisterCallback(watcher, "/", TARN_CB_RECURSIVE | TARN_CB_UPDATES, nullptr), TARN_S_OK);
   WriteFile(fav_, kFile);
   Start();
   Tarn_ProcessCallbacks(watcher);
   std::vector<std::string> stored;
   TarnSubtreeValueFn add = [](void *data, const char *rel, const char *value) -> TarnRet {
      static_cast<std::vector<std::string> *>(data)->push_back("/user/vmlistState/val/" + std::string(rel) +
                                                               "=" + value);
      return TARN_S_OK;
   };
   ASSERT_EQ(Tarn_ReadSubtree(ctx_, "/user/vmlistState/val/", add, &stored), TARN_S_OK);
   // With id counted besides the fields that Items prints, each of the two VMs has 12 values, the
   // team 10 and the folder 7: 12 + 12 + 10 + 7 = 41. Empty dest and user values are among them. A
   // new field in the schema changes this number.
   EXPECT_EQ(stored.size(), 41u);
   EXPECT_EQ(seen.calls, 1);
   EXPECT_EQ(seen.updates, stored);
   Tarn_FreeCtx(watcher);
}

// Loaded on another thread, the manager answers requests once attached to the loop.
TEST_F(VmListMgrTest, ALoadOnAnotherThreadIsAnsweredOnceAttached)
{
   WriteFile(fav_, kFile);
   TarnRet loaded = TARN_E_FAIL;
   // Joined at once, so the result and mgr_ are read only after the thread has ended. Load takes
   // no poll loop; Attach supplies it later, on the thread that runs the loop.
   std::thread([&] { loaded = VmListMgr_Load(db_, &mgr_); }).join();
   ASSERT_EQ(loaded, TARN_S_OK);
   EXPECT_EQ(FileEntries(), kLoaded);
   EXPECT_EQ(Items().size(), 4u);
   ASSERT_EQ(VmListMgr_Attach(mgr_, poll_), TARN_S_OK);
   std::string folder = Live("7");
   std::string req = Request([&](const std::string &v) { Set(v + folder + "type/folder/expanded/", "1"); });
   EXPECT_EQ(Get(req + "status/"), "done");
   Entries want = kLoaded;
   // Entry 1 is the folder and its last property is Expanded; the tree's "1" is written to the
   // file as "true".
   want[1].second.back().second = "true";
   EXPECT_EQ(FileEntries(), want);
}

// Two requests in a row: the first opens the folder and removes B, the second moves A and adds a
// VM. After each, the untouched entries must be exactly as they were loaded.
TEST_F(VmListMgrTest, RequestsRewriteOnlyTheirEntries)
{
   WriteFile(fav_, kFile);
   // The VM's guest OS and the host's key differ in case, yet the name is expected to be found. A
   // keeps "Other Linux" through the first request, which does not change it, and takes the host's
   // name only with the second.
   Set("/vm/#1/ryx/cfgState/val/guestOS/", "otherLinux-64");
   Set("/host/cfgLimits/guest/#3/key/", "OTHERLINUX-64");
   Set("/host/cfgLimits/guest/#3/name/", "Other Linux 64-bit");
   Start();
   std::map<std::string, std::string> items = Items();
   // Taken before any request, because B's key is still needed after its item is gone.
   std::string folder = Live("7"), b = Live("8"), a = Live("4");

   std::string req = Request([&](const std::string &v) {
      Set(v + folder + "type/folder/expanded/", "1");
      Set(v + b + "present/", "0");
   });
   EXPECT_EQ(Get(req + "status/"), "done");
   // The manager empties new/ once it has answered.
   EXPECT_EQ(Get("/user/vmlistState/new/"), "");
   Entries want = kLoaded;
   want[1].second.back().second = "true";
   want.erase(want.begin() + 2);
   EXPECT_EQ(FileEntries(), want);
   items["7"] = "present=1 parentID=0 ix=0 folder name=F expanded=1";
   items.erase("8");
   EXPECT_EQ(Items(), items);
   // A removed item's element is deleted, not merely left with present at 0.
   EXPECT_EQ(Tarn_IsSet(ctx_, ("/user/vmlistState/val/item/" + b).c_str()), TARN_S_FALSE);

   // A changed VM takes its guest OS name from the host; a new item is added.
   req = Request([&](const std::string &v) {
      Set(v + a + "ix/", "5");
      // The key #77 is chosen by hand and is unrelated to the id, 20. Setting present last
      // completes the item.
      Set(v + "#77/type/", "vm");
      Set(v + "#77/id/", "20");
      Set(v + "#77/parentID/", "0");
      Set(v + "#77/ix/", "2");
      Set(v + "#77/type/vm/name/", "New");
      Set(v + "#77/type/vm/cfgPath/", "/vms/new.ryx");
      Set(v + "#77/type/vm/vmPath/", "/vm/#9/");
      Set(v + "#77/present/", "1");
   });
   EXPECT_EQ(Get(req + "status/"), "done") << Get(req + "status/error/text/");
   // Property 3 is SeqID, and the last one is GuestOS.
   want[0].second[3].second = "5";
   want[0].second.back().second = "Other Linux 64-bit";
   // The new entry goes at the end of the file with defaults for what the request left out. It
   // shares parent 0 and position 2 with the team T, which is accepted.
   want.push_back({"/vms/new.ryx", {{"DisplayName", "New"}, {"ParentID", "0"}, {"ItemID", "20"},
                                    {"SeqID", "2"}, {"VmPath", "/vm/#9/"}, {"IsClone", "false"},
                                    {"CfgVersion", "-1"}}});
   EXPECT_EQ(FileEntries(), want);
   EXPECT_EQ(Items()["20"], "present=1 parentID=0 ix=2 vm name=New cfgPath=/vms/new.ryx "
                            "vmPath=/vm/#9/ dest= user= isClone=0 cfgVersion=-1");
}

// A commit of the favourites writes its rows at the elements in order,
// whatever stood there, and marks only the rest absent: the file follows
// the items.  Here A is taken out, F renumbered (its entry is "folder<id>")
// and T moves to A's element while its own is marked absent.
TEST_F(VmListMgrTest, ElementsThatChangeHandsKeepTheFileWithTheItems)
{
   WriteFile(fav_, kFile);
   Start();
   std::string a = Live("4"), folder = Live("7"), b = Live("8"), t = Live("10");
   std::string req = Request([&](const std::string &v) {
      // A's element, which held id 4, is turned into the team with id 3. The folder goes from 7 to
      // 1, so B, now id 2, must name 1 as its parent. The team's former element, with id 10, is
      // the only one marked absent.
      Set(v + a + "id/", "3");
      Set(v + a + "parentID/", "0");
      Set(v + a + "ix/", "1");
      Set(v + a + "type/", "team");
      Set(v + a + "type/team/name/", "T");
      Set(v + a + "type/team/cfgPath/", "/teams/t.ryxt");
      Set(v + a + "type/team/user/", "bob");
      Set(v + folder + "id/", "1");
      Set(v + b + "id/", "2");
      Set(v + b + "parentID/", "1");
      Set(v + b + "ix/", "0");
      Set(v + t + "present/", "0");
   });
   EXPECT_EQ(Get(req + "status/"), "done");
   // A's entry is gone although its element was never marked absent. The renumbered folder has a
   // new path, folder1 in place of folder7, and now stands last.
   const Entries want = {
      {"/vms/b.ryx", {{"DisplayName", "B"}, {"ParentID", "1"}, {"ItemID", "2"}, {"SeqID", "0"},
                      {"VmPath", "/vm/#2/"}, {"IsClone", "false"}, {"CfgVersion", "-1"},
                      {"Dest", "srv"}}},
      {"/teams/t.ryxt", {{"Type", "5"}, {"DisplayName", "T"}, {"ParentID", "0"}, {"ItemID", "3"},
                         {"SeqID", "1"}, {"IsClone", "false"}, {"User", "bob"}}},
      {"folder1", {{"Type", "2"}, {"DisplayName", "F"}, {"ParentID", "0"}, {"ItemID", "1"},
                   {"SeqID", "0"}, {"Expanded", "false"}}},
   };
   EXPECT_EQ(FileEntries(), want);
   std::map<std::string, std::string> items = {
      {"1", "present=1 parentID=0 ix=0 folder name=F expanded=0"},
      {"2", "present=1 parentID=1 ix=0 vm name=B cfgPath=/vms/b.ryx vmPath=/vm/#2/ dest=srv "
            "user= isClone=0 cfgVersion=-1"},
      {"3", "present=1 parentID=0 ix=1 team name=T cfgPath=/teams/t.ryxt dest= user=bob "
            "isClone=0"},
   };
   EXPECT_EQ(Items(), items);
   // The team now sits at the element A had, so the item was changed in place.
   EXPECT_EQ(Live("3"), a);
   // The element that became a team keeps nothing of the VM it held (shown
   // again were its type turned back).
   std::string el = "/user/vmlistState/val/item/" + a;
   // Turns the type back for a moment to look at the VM fields behind it, then restores it.
   ASSERT_EQ(Tarn_Set(ctx_, (el + "type/").c_str(), "vm"), TARN_S_OK);
   EXPECT_EQ(Get(el + "type/vm/cfgPath/"), "");
   ASSERT_EQ(Tarn_Set(ctx_, (el + "type/").c_str(), "team"), TARN_S_OK);

   // The next start shows the same.
   VmListMgr_Free(mgr_);
   mgr_ = nullptr;
   ASSERT_EQ(Tarn_Unset(ctx_, "/user/vmlistState/val/"), TARN_S_OK);
   Start();
   EXPECT_EQ(FileEntries(), want);
   EXPECT_EQ(Items(), items);
}

// Two favourites name one file, one of them through a link: removing
// either keeps the other's entry.
TEST_F(VmListMgrTest, RemovingOneOfTwoNamesOfAFileKeepsTheOther)
{
   ASSERT_EQ(mkdir(Path("vms").c_str(), 0700), 0);
   std::string real = Path("vms/a.ryx"), link = Path("vms/link.ryx");
   WriteFile(real, "");
   // The link's target is relative to the directory the link is in, so it names vms/a.ryx.
   ASSERT_EQ(symlink("a.ryx", link.c_str()), 0);
   const Props realProps = {{"DisplayName", "A"}, {"ParentID", "0"}, {"ItemID", "1"},
                            {"SeqID", "0"}, {"VmPath", "/vm/#1/"}, {"IsClone", "false"},
                            {"CfgVersion", "8"}};
   const Props linkProps = {{"DisplayName", "L"}, {"ParentID", "0"}, {"ItemID", "2"},
                            {"SeqID", "1"}, {"VmPath", "/vm/#2/"}, {"IsClone", "false"},
                            {"CfgVersion", "8"}};
   // Writes one entry in the file's own form from the same properties the test later expects, so
   // input and expectation cannot drift apart.
   auto text = [](const std::string &path, int n, const Props &props) {
      std::string s = "vmlist" + std::to_string(n) + ".config = \"" + path + "\"\n";
      for (const auto &p : props) {
         s += "vmlist" + std::to_string(n) + "." + p.first + " = \"" + p.second + "\"\n";
      }
      return s;
   };
   for (bool dropLink : {true, false}) {
      SCOPED_TRACE(dropLink ? "the link goes" : "the file's own name goes");
      VmListMgr_Free(mgr_);
      mgr_ = nullptr;
      // Not checked, because on the first pass nothing has been started yet and there is no tree
      // to clear.
      Tarn_Unset(ctx_, "/user/vmlistState/val/");
      WriteFile(fav_, text(real, 1, realProps) + text(link, 2, linkProps));
      Start();
      // Both names must survive the load as separate entries first; otherwise the removal below
      // would prove nothing.
      ASSERT_EQ(FileEntries(), (Entries{{real, realProps}, {link, linkProps}}));
      std::string gone = Live(dropLink ? "2" : "1");
      std::string req = Request([&](const std::string &v) { Set(v + gone + "present/", "0"); });
      EXPECT_EQ(Get(req + "status/"), "done");
      EXPECT_EQ(FileEntries(), dropLink ? (Entries{{real, realProps}}) : (Entries{{link, linkProps}}));
      EXPECT_EQ(Items().size(), 1u);
   }
}

// A request that copies the live tree and edits nothing is still answered with "done", and a
// second one behaves the same.
TEST_F(VmListMgrTest, RequestsWithoutChangesLeaveTheFileAlone)
{
   WriteFile(fav_, kFile);
   Start();
   std::string before = ReadFile(fav_);
   std::map<std::string, std::string> items = Items();
   struct stat was;
   ASSERT_EQ(stat(fav_.c_str(), &was), 0);
   for (int i = 0; i < 2; i++) {
      std::string req = Request([](const std::string &) {});
      EXPECT_EQ(Get(req + "status/"), "done");
   }
   EXPECT_EQ(ReadFile(fav_), before);
   EXPECT_EQ(Items(), items);
   // Not even written again.
   struct stat now;
   ASSERT_EQ(stat(fav_.c_str(), &now), 0);
   // Equal text alone would not reveal a rewrite with the same content. A new file put in place of
   // the old one would normally have another inode number.
   EXPECT_EQ(now.st_ino, was.st_ino);
}

// A request's val is derived from the live one: a request that holds only
// what it changes reads the rest of its items, and the items it leaves
// out, as the live ones, which changes nothing there.
TEST_F(VmListMgrTest, ARequestOfOneValueReadsTheRestFromTheLiveItems)
{
   WriteFile(fav_, kFile);
   Start();
   std::map<std::string, std::string> items = Items();
   std::string folder = Live("7"), a = Live("4");
   char el[TARN_PATH_SIZE];
   // Built by hand and not with Request, which would copy the whole live tree and leave nothing to
   // be read from it.
   ASSERT_EQ(Tarn_NewArrayIndex(ctx_, "/user/vmlistState/req/#/", el), TARN_S_OK);
   std::string req = el;
   // Both values go in with one commit, before new/ names the request.
   ASSERT_EQ(Tarn_BeginTransaction(ctx_), TARN_S_OK);
   Set(req + "val/item/" + folder + "type/folder/name/", "G");
   Set(req + "val/item/" + a + "ix/", "6");
   ASSERT_EQ(Tarn_EndTransaction(ctx_, TRUE), TARN_S_OK);
   Set("/user/vmlistState/new/", req);
   for (int i = 0; i < 50 && Get(req + "status/").empty(); i++) {
      TarnPollPlain_RunOnce(poll_, 100);
   }
   EXPECT_EQ(Get(req + "status/"), "done") << Get(req + "status/error/text/");
   Entries want = kLoaded;
   // A's GuestOS stays "Other Linux" although A changed: in this test no guest OS is set under
   // /vm/#1/.
   want[0].second[3].second = "6";
   want[1].second[1].second = "G";
   EXPECT_EQ(FileEntries(), want);
   // Replaces only the front of the line and keeps the rest from " vm " on, giving "present=1
   // parentID=7 ix=6 vm name=A ...".
   items["4"] = "present=1 parentID=7 ix=6" + items["4"].substr(items["4"].find(" vm "));
   items["7"] = "present=1 parentID=0 ix=0 folder name=G expanded=0";
   EXPECT_EQ(Items(), items);
}

// The file as the favourites store leaves it (ids unique, one position per
// parent) loads at the elements the store writes its rows at, "#<id>", so
// the store's commit after a start changes nothing.  Any other file keeps
// its order in the array: there the order breaks ties.
TEST_F(VmListMgrTest, AFileOfUniqueIdsLoadsAtTheElementsOfItsIds)
{
   // The entries stand in the order 3, 2, 1, so elements handed out in file order could not match
   // the ids. The pairs of parent and position, (2, 0), (0, 1) and (0, 0), are all different.
   WriteFile(fav_, "vmlist1.config = \"/vms/b.ryx\"\nvmlist1.ItemID = \"3\"\nvmlist1.ParentID = \"2\"\n"
                   "vmlist1.SeqID = \"0\"\nvmlist1.VmPath = \"/vm/#2/\"\n"
                   "vmlist2.config = \"folder2\"\nvmlist2.Type = \"2\"\nvmlist2.ItemID = \"2\"\n"
                   "vmlist2.SeqID = \"1\"\n"
                   "vmlist3.config = \"/vms/a.ryx\"\nvmlist3.ItemID = \"1\"\nvmlist3.SeqID = \"0\"\n"
                   "vmlist3.VmPath = \"/vm/#1/\"\n");
   Start();
   EXPECT_EQ(Live("1"), "#1/");
   EXPECT_EQ(Live("2"), "#2/");
   EXPECT_EQ(Live("3"), "#3/");
   struct stat was;
   ASSERT_EQ(stat(fav_.c_str(), &was), 0);
   std::map<std::string, std::string> items = Items();
   // What the store sends: each row at "#<id>" as it is.
   std::string req = Request([&](const std::string &v) {
      for (const char *id : {"1", "2", "3"}) {
         Set(v + "#" + id + "/id/", id);
      }
   });
   EXPECT_EQ(Get(req + "status/"), "done");
   EXPECT_EQ(Items(), items);
   struct stat now;
   ASSERT_EQ(stat(fav_.c_str(), &now), 0);
   EXPECT_EQ(now.st_ino, was.st_ino);

   // Two items at one position: the array keeps the file's order.
   VmListMgr_Free(mgr_);
   mgr_ = nullptr;
   ASSERT_EQ(Tarn_Unset(ctx_, "/user/vmlistState/val/"), TARN_S_OK);
   // Ids 3 and 1 both claim position 0 at the top level. Placed by id, they would come out as 1,
   // 3; the expected order is the file's, 3, 1.
   WriteFile(fav_, "vmlist1.config = \"/vms/b.ryx\"\nvmlist1.ItemID = \"3\"\nvmlist1.SeqID = \"0\"\n"
                   "vmlist1.VmPath = \"/vm/#2/\"\n"
                   "vmlist2.config = \"/vms/a.ryx\"\nvmlist2.ItemID = \"1\"\nvmlist2.SeqID = \"0\"\n"
                   "vmlist2.VmPath = \"/vm/#1/\"\n");
   Start();
   std::vector<std::string> order;
   char el[TARN_PATH_SIZE];
   TarnRet r = Tarn_GetFirstChild(ctx_, "/user/vmlistState/val/item/", el);
   for (; r == TARN_S_OK; r = Tarn_GetNextSibling(ctx_, el, el)) {
      if (strcmp(el, "/user/vmlistState/val/item/#/") != 0) {
         order.push_back(Get(std::string(el) + "id/"));
      }
   }
   EXPECT_EQ(order, (std::vector<std::string>{"3", "1"}));
}

// Items their ids cannot place (one folder id twice here) keep the file's
// order in the array whatever indexes the database handed out before: keys
// sort as text, so a fresh #10 comes before an older #f.
TEST_F(VmListMgrTest, UnplacedItemsKeepTheFileOrderAcrossIndexDigits)
{
   // Folder id 3 appears twice, the first time as its own parent, and the two VMs share position
   // 0. The names A to D are in file order and serve as the expected result.
   const char file[] = "vmlist1.config = \"folder3\"\nvmlist1.Type = \"2\"\nvmlist1.ItemID = \"3\"\n"
                       "vmlist1.ParentID = \"3\"\nvmlist1.DisplayName = \"A\"\n"
                       "vmlist2.config = \"folder3\"\nvmlist2.Type = \"2\"\nvmlist2.ItemID = \"3\"\n"
                       "vmlist2.DisplayName = \"B\"\n"
                       "vmlist3.config = \"/vms/a.ryx\"\nvmlist3.ItemID = \"5\"\nvmlist3.SeqID = \"0\"\n"
                       "vmlist3.VmPath = \"/vm/#1/\"\nvmlist3.DisplayName = \"C\"\n"
                       "vmlist4.config = \"/vms/b.ryx\"\nvmlist4.ItemID = \"6\"\nvmlist4.SeqID = \"0\"\n"
                       "vmlist4.VmPath = \"/vm/#2/\"\nvmlist4.DisplayName = \"D\"\n";
   // The first index the start takes: none before, the last of one digit, of two.
   for (unsigned long first : {1ul, 0xful, 0xfful}) {
      SCOPED_TRACE(first);
      if (mgr_ != nullptr) {
         VmListMgr_Free(mgr_);
         mgr_ = nullptr;
         ASSERT_EQ(Tarn_Unset(ctx_, "/user/vmlistState/val/"), TARN_S_OK);
      }
      WriteFile(fav_, file);
      char el[TARN_PATH_SIZE];
      // Uses up indexes until the next one is first; the keys are hexadecimal. For 0xf it stops
      // once 14 is taken, so four items in a row would get #f, #10, #11 and #12, which sort as
      // text with #f last. For 1 it takes none.
      for (unsigned long taken = 0; taken + 1 < first;) {
         ASSERT_EQ(Tarn_NewArrayIndex(ctx_, "/user/vmlistState/req/#/", el), TARN_S_OK);
         taken = strtoul(strrchr(el, '#') + 1, nullptr, 16);
      }
      // The second start reads the file as the first one left it, and begins at whatever index the
      // database has reached by then.
      for (int start = 0; start < 2; start++) {
         if (start > 0) {
            VmListMgr_Free(mgr_);
            mgr_ = nullptr;
            ASSERT_EQ(Tarn_Unset(ctx_, "/user/vmlistState/val/"), TARN_S_OK);
         }
         Start();
         std::vector<std::string> order;
         TarnRet r = Tarn_GetFirstChild(ctx_, "/user/vmlistState/val/item/", el);
         for (; r == TARN_S_OK; r = Tarn_GetNextSibling(ctx_, el, el)) {
            std::string e = el;
            if (e != "/user/vmlistState/val/item/#/") {
               // Identified by name, since the id 3 occurs twice. The type value selects the
               // branch that holds the name.
               order.push_back(Get(e + "type/" + Get(e + "type/") + "/name/"));
            }
         }
         EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D"})) << "start " << start;
      }
   }
}

// The lock is held for the whole request, so the manager cannot get it and must answer with an
// error, leaving both the tree and the file as they were.
TEST_F(VmListMgrTest, ALockedFileAnswersWithAnError)
{
   WriteFile(fav_, kFile);
   Start();
   std::string before = ReadFile(fav_);
   std::map<std::string, std::string> items = Items();
   std::string b = Live("8");
   // Held here, the lock is as busy for the manager as another console's.
   ASSERT_EQ(FileLock_Lock(fav_.c_str(), FALSE), 1);
   std::string req = Request([&](const std::string &v) { Set(v + b + "present/", "0"); });
   // Released before the checks, so a failing one cannot leave the file locked.
   EXPECT_EQ(FileLock_Unlock(fav_.c_str(), FALSE), 1);
   EXPECT_EQ(Get(req + "status/"), "error");
   EXPECT_EQ(Get(req + "status/error/id/"), std::to_string(TARN_E_FAIL));
   EXPECT_NE(Get(req + "status/error/text/"), "");
   EXPECT_EQ(Get("/user/vmlistState/new/"), "");
   EXPECT_EQ(Items(), items);
   EXPECT_EQ(ReadFile(fav_), before);
}

/* A read-only home: the favourites of its file show, and a change is refused with the reason. */
TEST_F(VmListMgrTest, AFileThatCannotBeWrittenShowsItsItemsAndRefusesChanges)
{
   WriteFile(fav_, kFile);
   ASSERT_EQ(chmod(fav_.c_str(), 0444), 0);
   // The directory is closed as well as the file, since a file can be replaced through a writable
   // directory whatever its own mode.
   ASSERT_EQ(chmod(Path(".qarsen").c_str(), 0555), 0);
   struct Writable {
      std::string dir;
      // Reopens the directory however the test ends, the skip and failed assertions included, so
      // that the temporary tree can be removed.
      ~Writable() { chmod(dir.c_str(), 0700); }
   } writable{Path(".qarsen")};
   peers::NoDacOverride noOverride;
   // Root normally ignores file modes, so the refusal can be tested only when that power has been
   // given up.
   if (geteuid() == 0 && !noOverride.ok) {
      GTEST_SKIP() << "root that cannot give up overriding file modes";
   }
   Start();
   std::map<std::string, std::string> items = Items();
   EXPECT_EQ(items.size(), kLoaded.size());
   EXPECT_NE(items["8"].find("name=B"), std::string::npos) << items["8"];
   // B has its number 8 in the tree even though it could not be saved.
   std::string b = Live("8");
   std::string req = Request([&](const std::string &v) { Set(v + b + "present/", "0"); });
   EXPECT_EQ(Get(req + "status/"), "error");
   EXPECT_EQ(Get(req + "status/error/text/"),
             "The favorites file " + fav_ + " cannot be written (Permission denied).");
   EXPECT_EQ(Items(), items);
   // Still the text as first written: the numbers a start would normally add never reached the
   // file.
   EXPECT_EQ(ReadFile(fav_), kFile);
}

// FindVM is given a VM path relative to the context's current path and returns the favourite's
// element relative to /user/vmlistState/.
TEST_F(VmListMgrTest, FindVMByConfigurationPath)
{
   WriteFile(fav_, kFile);
   Start();
   Set("/vm/#1/cfgPath/", "/vms/a.ryx");
   Set("/vm/#5/cfgPath/", "/vms/elsewhere.ryx");
   Set("/vm/#6/cfgPath/", "/teams/t.ryxt");   // a team, not a VM
   ASSERT_EQ(Tarn_SetCurrentPath(ctx_, "/vm/"), TARN_S_OK);
   // Starts with a value, here and in the loop below, so a call that leaves the buffer alone is
   // noticed. When nothing is found it must come back empty.
   char buf[TARN_PATH_SIZE] = "x";
   EXPECT_EQ(VmListMgr_FindVM(ctx_, "#1/", buf, sizeof buf), TARN_S_OK);
   ASSERT_EQ(Tarn_SetCurrentPath(ctx_, "/"), TARN_S_OK);
   EXPECT_EQ(buf, "val/item/" + Live("4"));
   ASSERT_EQ(Tarn_SetCurrentPath(ctx_, "/vm/"), TARN_S_OK);
   // #5 has a configuration path that no favourite holds. The path of #6 is a favourite, but a
   // team's, so it does not count.
   for (const char *vm : {"#5/", "#6/"}) {
      strcpy(buf, "x");
      EXPECT_EQ(VmListMgr_FindVM(ctx_, vm, buf, sizeof buf), TARN_S_NOT_FOUND) << vm;
      EXPECT_STREQ(buf, "");
   }
   char cur[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_GetCurrentPath(ctx_, cur), TARN_S_OK);
   // The lookups must leave the caller's current path where it was.
   EXPECT_STREQ(cur, "/vm/");
   ASSERT_EQ(Tarn_SetCurrentPath(ctx_, "/"), TARN_S_OK);
}

}  // namespace
