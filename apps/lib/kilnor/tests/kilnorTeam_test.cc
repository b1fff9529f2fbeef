/*
 * Team handles with member VMs opened through the in-process host services
 * (fixture configurations in a temporary directory): the team file's
 * layout, open with missing values and members, working-copy edits and
 * their commit into the team file and the members' object files, LAN
 * segments, refusals while a power operation runs, and delete.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorLan.h"
#include "kilnor/kilnorTeam.h"
#include "kilnor/kilnorTeamPower.h"
#include "kilnor/kilnorVMDelete.h"
#include "kilnor/kilnorVMTeam.h"
#include "kilnorVMFixture.h"

namespace {

using kilnortest::VMFixture;

// Tests collect the handles they open in one list, so that the helpers can return plain handles
// and a test that stops early still gives everything back. Each helper that opens something
// returns 0 after a recorded failure.
class TeamTest : public VMFixture {
protected:
   // One entry stands for one reference to release, so the same handle may be in the list twice,
   // as when a team is opened a second time.
   std::vector<KilnorHandle> held;

   // Handles go first, while the base fixture they were opened through is still set up.
   void TearDown() override
   {
      ReleaseAll();
      VMFixture::TearDown();
   }

   // Walks from newest to oldest, so a working copy goes before the handle it was made from. Tests
   // also call it midway to close everything before a file is opened afresh; clearing the list
   // keeps TearDown from releasing the same references again.
   void ReleaseAll()
   {
      for (auto it = held.rbegin(); it != held.rend(); ++it) {
         /* An edit a failed test left open would keep both handles alive. */
         KilnorHandle original = KilnorHandle_GetOriginal(*it);
         // A nonzero original means the handle is a working copy with its edit still open. The
         // query hands out a reference of its own, which is dropped at once.
         if (original != 0) {
            Kilnor_ReleaseHandle(original);
            KilnorHandle_AbortEdit(*it);
         }
         Kilnor_ReleaseHandle(*it);
      }
      held.clear();
   }

   // Takes over the caller's reference, so a kept handle must not also be released by hand. Zero
   // is passed through unrecorded, which lets a failed open be wrapped without a check.
   KilnorHandle Keep(KilnorHandle h)
   {
      if (h != 0) {
         held.push_back(h);
      }
      return h;
   }

   // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
   // function that returns a handle. Callers that go on to use the team test for 0 themselves.
   KilnorHandle NewTeam(const std::string &name = "t.rytm")
   {
      KilnorHandle team = 0;
      EXPECT_EQ(Kilnor_CreateTeam(host, (tmp / name).c_str(), &team), KILNOR_OK);
      return Keep(team);
   }

   // The copy stays open until Commit or KilnorHandle_AbortEdit; one that a test leaves open is
   // aborted by ReleaseAll.
   KilnorHandle Edit(KilnorHandle h)
   {
      KilnorHandle copy = 0;
      EXPECT_EQ(KilnorHandle_BeginEdit(h, 0, &copy), KILNOR_OK);
      return Keep(copy);
   }

   /* Commits and waits; the commit's error. */
   KilnorError Commit(KilnorHandle copy)
   {
      KilnorHandle job = Keep(NewJob());
      KilnorError err = KilnorHandle_CommitEdit(copy, 0, job);
      // A commit can fail in two ways, by the call's own result or by the error its job ends with.
      // Both come back through the one return value, and a refused call is not waited for.
      if (err != KILNOR_OK) {
         return err;
      }
      EXPECT_TRUE(WaitJob(job));
      return KilnorJob_Wait(job);
   }

   // The job is returned without being kept, so callers wrap the call in Keep.
   KilnorHandle NewJob()
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      return job;
   }

   /* A VM of a fresh configuration, opened and kept. */
   KilnorHandle NewVM(const std::string &name)
   {
      // Hardware version 4 is what lets these VMs join a team; the same configuration with version
      // 3 is refused by Kilnor_AddVMToTeam further down.
      Opened o = Open(Cfg(name, "8", "virtualHW.version = \"4\"\n").c_str());
      EXPECT_EQ(o.err, KILNOR_OK) << name;
      return Keep(o.vm);
   }

   // Reads the disk each time, so a check on the result shows what was really written and not what
   // a handle holds in memory.
   static std::string Text(const std::string &path) { return peers::ReadFile(path); }

   /* The text of a value of an object file's first element of that name. */
   static std::string Value(const std::string &path, const std::string &name)
   {
      std::string text = Text(path);
      // The space after the name keeps a longer name from matching: a search for VMTeam does not
      // stop at VMTeamId. It also means that only elements with an attribute are found.
      size_t at = text.find("<" + name + " ");
      if (at == std::string::npos) {
         // Tells a missing element from one with text. It differs from the stored word NONE, which
         // the object file of a VM that left its team holds.
         return "(none)";
      }
      // For <VMTeamId type="string">t1</VMTeamId> the text starts after the first closing bracket
      // and ends at the next opening one, giving t1.
      size_t start = text.find('>', at) + 1;
      return text.substr(start, text.find('<', start) - start);
   }

   // Gives direct access to the internal record, for fields such as members, pendingCount and
   // powerOp that these tests read or set without going through the public calls.
   KilnorTeam *Record(KilnorHandle team) { return KilnorTeam_Find(team, nullptr); }
};

TEST_F(TeamTest, NewTeamFileLayout)
{
   std::string path = tmp / "t.rytm";
   KilnorHandle team = NewTeam();
   ASSERT_NE(team, 0);
   std::string text = Text(path);
   size_t element = text.find("<VMTeam");
   ASSERT_NE(element, std::string::npos) << text;
   /* Each child after a line break, in this order. */
   size_t at = element;
   // Each search starts at the previous hit, so a child that is present but out of order is not
   // found and fails the test.
   for (const char *child : {"\n<VMTeamId", "\n<ClientMetaData", "\n<NetworkList", "\n<VMList"}) {
      size_t next = text.find(child, at);
      ASSERT_NE(next, std::string::npos) << child << " in " << text;
      at = next;
   }
   // The id is not known in advance, so only its length is checked. A missing element fails too,
   // since "(none)" has six characters.
   EXPECT_EQ(Value(path, "VMTeamId").size(), 47u);
   // Creating the team also makes this entry beside the team file.
   EXPECT_TRUE(Exists(tmp / "scripts"));

   char *url = nullptr;
   // The arguments are pairs of a property and an output address, closed by 0. A string property
   // arrives as memory that the caller frees.
   ASSERT_EQ(Kilnor_GetProperties(team, KILNOR_PROPERTY_TEAM_URL, &url, 0), KILNOR_OK);
   EXPECT_STREQ(url, path.c_str());
   free(url);
   // Outputs start at a value the call should not produce, so an expected 0 proves that it was
   // written.
   int32_t state = -1;
   EXPECT_EQ(Kilnor_GetProperties(team, KILNOR_PROPERTY_TEAM_STATE, &state, 0), KILNOR_OK);
   EXPECT_EQ(state, 0);
   int count = -1;
   EXPECT_EQ(Kilnor_GetTeamNumVMs(team, &count), KILNOR_OK);
   EXPECT_EQ(count, 0);

   /* Opening the same file names the same handle. */
   KilnorHandle again = 0;
   EXPECT_EQ(Kilnor_OpenTeam(host, path.c_str(), &again), KILNOR_OK);
   // The second open gave a second reference to the same handle, so it is kept as well and
   // released separately.
   Keep(again);
   EXPECT_EQ(again, team);
}

TEST_F(TeamTest, RefusedCreateAndOpen)
{
   KilnorHandle team = 0;
   std::string vmObject = tmp / "vm.ryxf";
   // Once the VM is open its object file vm.ryxf is on disk, which gives the last case an existing
   // file of the wrong kind.
   NewVM("vm.ryx");
   // The calls run while the table is being filled, from top to bottom, and share one output
   // handle. The checks come only after all of them have returned.
   struct {
      const char *what;
      KilnorError err;
   } cases[] = {
      {"existing path", Kilnor_CreateTeam(host, Cfg("x.rytm").c_str(), &team)},
      {"null out", Kilnor_CreateTeam(host, (tmp / "n.rytm").c_str(), nullptr)},
      {"no host", Kilnor_CreateTeam(0, (tmp / "h.rytm").c_str(), &team)},
      {"open null out", Kilnor_OpenTeam(host, vmObject.c_str(), nullptr)},
      {"open a VM's object file", Kilnor_OpenTeam(host, vmObject.c_str(), &team)},
   };
   // Matched to the cases by position, so a case added or moved above needs the same change here.
   KilnorError expected[] = {KILNOR_FILE_ALREADY_EXISTS, KILNOR_INVALID_ARG, KILNOR_INVALID_ARG,
                             KILNOR_INVALID_ARG, KILNOR_ERROR_INCORRECT_FILE_TYPE};
   for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
      EXPECT_EQ(cases[i].err, expected[i]) << cases[i].what;
   }
   // None of the refused calls may have stored a handle, and the two creates refused for their
   // arguments must not have left a file behind.
   EXPECT_EQ(team, 0);
   EXPECT_FALSE(Exists(tmp / "n.rytm"));
   EXPECT_FALSE(Exists(tmp / "h.rytm"));
}

/* A team file written by hand: members whose values or files are missing. */
TEST_F(TeamTest, OpenWithMissingStartValuesAndMembers)
{
   // The VM is opened before the team, so the team must find this very handle for its first member
   // and not a second one.
   KilnorHandle vm = NewVM("a.ryx");
   std::string vmObject = tmp / "a.ryxf";
   std::string gone = tmp / "gone.ryxf";
   // An empty id leaves the VMId element out altogether, which one of the broken files below
   // relies on.
   auto entry = [](const std::string &id, const std::string &url, const std::string &extra) {
      std::string s = "<VM type=\"group\">";
      if (!id.empty()) {
         s += "<VMId type=\"string\">" + id + "</VMId>";
      }
      return s + "<URL type=\"string\">" + url + "</URL>" + extra + "</VM>";
   };
   // The networks come before the member list, in the same order as in a file the library writes.
   auto teamFile = [&](const std::string &entries, const std::string &networks = "") {
      return "<?xml version=\"1.0\"?>\n<Kilnor version=\"1\"><VMTeam type=\"group\">"
             "<VMTeamId type=\"string\">t1</VMTeamId><NetworkList type=\"group\">" +
             networks + "</NetworkList><VMList type=\"group\">" + entries +
             "</VMList></VMTeam></Kilnor>\n";
   };
   // Each value differs from the one a member gets when the element is missing: 4, 0 and 7 against
   // 1, 1 and 0. A value that was not read would therefore show.
   std::string full = "<StartGroup type=\"integer\">4</StartGroup>"
                      "<StartCompletion type=\"integer\">0</StartCompletion>"
                      "<StartDelay type=\"integer\">7</StartDelay>";
   std::string path =
      Write("m.rytm", teamFile(entry("v1", vmObject, "") + entry("v2", gone, full)));

   KilnorHandle team = 0;
   // The open succeeds although the second member's file does not exist. That member stays in the
   // list with a vm field of 0.
   ASSERT_EQ(KilnorTeam_Open(host, path.c_str(), KILNOR_TEAMOPEN_WAIT_MEMBERS, &team), KILNOR_OK);
   Keep(team);
   int count = 0;
   ASSERT_EQ(Kilnor_GetTeamNumVMs(team, &count), KILNOR_OK);
   ASSERT_EQ(count, 2);

   KilnorTeam *rec = Record(team);
   ASSERT_NE(rec, nullptr);
   // The first row holds the values used when the entry has no start elements, the second those
   // written in the file.
   struct {
      int group, completion, delay;
      bool hasVM;
   } expect[] = {{1, 1, 0, true}, {4, 0, 7, false}};
   for (int i = 0; i < 2; i++) {
      EXPECT_EQ(rec->members[i].startGroup, expect[i].group) << i;
      EXPECT_EQ(rec->members[i].startCompletion, expect[i].completion) << i;
      EXPECT_EQ(rec->members[i].startDelay, expect[i].delay) << i;
      EXPECT_EQ(rec->members[i].vm != 0, expect[i].hasVM) << i;
   }
   EXPECT_EQ(rec->members[0].vm, vm);

   KilnorHandle member = 0;
   EXPECT_EQ(Kilnor_GetTeamVM(team, 0, &member), KILNOR_OK);
   EXPECT_EQ(member, vm);
   // Kilnor_GetTeamVM hands out a reference of its own, separate from the one kept when the VM was
   // opened.
   Kilnor_ReleaseHandle(member);
   char *vmPath = nullptr;
   EXPECT_EQ(Kilnor_GetTeamVMPath(team, 0, &vmPath), KILNOR_OK);
   // The entry stores the full path of the object file a.ryxf, but the call answers with the
   // configuration's bare name.
   EXPECT_STREQ(vmPath, "a.ryx");
   free(vmPath);
   // Index 1 is a real member whose VM is not open, which is a different error from an index
   // outside the list.
   EXPECT_EQ(Kilnor_GetTeamVMPath(team, 1, &vmPath), KILNOR_VM_NOT_FOUND);
   // With two members, these are the nearest indexes on either side of the valid range 0 to 1.
   for (int index : {-1, 2}) {
      EXPECT_EQ(Kilnor_GetTeamVM(team, index, &member), KILNOR_NOT_FOUND) << index;
      EXPECT_EQ(Kilnor_GetTeamVMPath(team, index, &vmPath), KILNOR_NOT_FOUND) << index;
   }
   int group = -1, completion = -1, delay = -1;
   EXPECT_EQ(Kilnor_GetTeamVMStartInfo(team, vm, &group, &completion, &delay), KILNOR_OK);
   EXPECT_EQ(group, 1);
   // Each output is optional; a call with none of them still tells whether the VM is a member.
   EXPECT_EQ(Kilnor_GetTeamVMStartInfo(team, vm, nullptr, nullptr, nullptr), KILNOR_OK);
   // The second member's vm field is 0, so a plain comparison of handles would match it. Handle 0
   // must not count as a member.
   EXPECT_EQ(Kilnor_GetTeamVMStartInfo(team, 0, &group, nullptr, nullptr), KILNOR_NOT_FOUND);

   KilnorHandle found = 0;
   EXPECT_EQ(Kilnor_FindTeamVMByPath(team, "a.ryx", &found), KILNOR_OK);
   EXPECT_EQ(found, vm);
   Kilnor_ReleaseHandle(found);
   // A path that matches no member is a success with handle 0, whereas the overlong path below is
   // an invalid argument.
   EXPECT_EQ(Kilnor_FindTeamVMByPath(team, "b.ryx", &found), KILNOR_OK);
   EXPECT_EQ(found, 0);
   EXPECT_EQ(Kilnor_FindTeamVMByPath(team, std::string(600, 'a').c_str(), &found),
             KILNOR_INVALID_ARG);

   /* Rewriting the list keeps what is known of a member whose VM is not open. */
   KilnorHandle copy = Edit(team);
   ASSERT_NE(copy, 0);
   // The commit writes the file again even though nothing was edited. The id and URL of the second
   // member can only come from what the team kept when it was opened.
   ASSERT_EQ(Commit(copy), KILNOR_OK);
   std::string text = Text(path);
   EXPECT_NE(text.find("<VMId type=\"string\">v2</VMId>"), std::string::npos) << text;
   EXPECT_NE(text.find(">" + gone + "<"), std::string::npos) << text;

   /* Broken team files fail the open. */
   auto network = [](const std::string &pvn) {
      return "<Network type=\"group\">" + pvn + "</Network>";
   };
   // Each text has one thing missing or malformed, so the error can be tied to that element.
   struct {
      const char *what;
      std::string text;
      KilnorError err;
   } broken[] = {
      {"entry without VMId", teamFile(entry("", gone, "")), KILNOR_NOT_FOUND},
      {"segment without PVN", teamFile("", network("")), KILNOR_NOT_FOUND},
      {"PVN not a UUID", teamFile("", network("<PVN type=\"string\">x</PVN>")),
       KILNOR_INVALID_PROPERTY_VALUE},
      {"no VMList", "<?xml version=\"1.0\"?>\n<Kilnor version=\"1\"><VMTeam type=\"group\">"
                    "<NetworkList type=\"group\"/></VMTeam></Kilnor>\n",
       KILNOR_NOT_FOUND},
   };
   int n = 0;
   for (const auto &b : broken) {
      // The files are named b0.rytm to b3.rytm, so every open works on a path not used before.
      std::string file = Write("b" + std::to_string(n++) + ".rytm", b.text);
      KilnorHandle bad = 0;
      EXPECT_EQ(Kilnor_OpenTeam(host, file.c_str(), &bad), b.err) << b.what;
      EXPECT_EQ(bad, 0) << b.what;
   }
}

TEST_F(TeamTest, MembersJoinInACopyAndReachTheFilesAtCommit)
{
   std::string teamPath = tmp / "t.rytm";
   KilnorHandle team = NewTeam();
   KilnorHandle a = NewVM("a.ryx"), b = NewVM("b.ryx"), c = NewVM("c.ryx");
   // Changes are accepted only on a working copy; the team handle itself refuses them even with no
   // edit open.
   EXPECT_EQ(Kilnor_AddVMToTeam(team, a), KILNOR_EDIT_WRONG_STATE);
   EXPECT_EQ(Kilnor_SetTeamVMStartInfo(team, a, 1, 1, 1), KILNOR_EDIT_WRONG_STATE);
   KilnorHandle copy = Edit(team);
   ASSERT_NE(copy, 0);

   ASSERT_EQ(Kilnor_AddVMToTeam(copy, a), KILNOR_OK);
   ASSERT_EQ(Kilnor_AddVMToTeam(copy, b), KILNOR_OK);
   // This has to stand between the two joins, because the group expected for the third VM is one
   // above the 3 set here. The delay of 5000 is beyond what is kept and is read back as 2147.
   EXPECT_EQ(Kilnor_SetTeamVMStartInfo(copy, b, 3, 0, 5000), KILNOR_OK);
   ASSERT_EQ(Kilnor_AddVMToTeam(copy, c), KILNOR_OK);
   // The team's own handle is valid but names no member, so it is not found.
   EXPECT_EQ(Kilnor_SetTeamVMStartInfo(copy, team, 3, 0, 5), KILNOR_NOT_FOUND);
   // The first VM in an empty team gets group 0 and the third gets 4, after group 3. Both take
   // completion 1 and delay 10 when they join; the second shows the values set by hand.
   struct {
      KilnorHandle vm;
      int group, completion, delay;
   } starts[] = {{a, 0, 1, 10}, {b, 3, 0, 2147}, {c, 4, 1, 10}};
   for (const auto &s : starts) {
      int group = -1, completion = -1, delay = -1;
      // The lookup on the copy is given the VMs' original handles, which are accepted although the
      // edit holds working copies of them.
      EXPECT_EQ(Kilnor_GetTeamVMStartInfo(copy, s.vm, &group, &completion, &delay), KILNOR_OK);
      EXPECT_EQ(group, s.group) << s.vm;
      EXPECT_EQ(completion, s.completion) << s.vm;
      EXPECT_EQ(delay, s.delay) << s.vm;
   }
   /* Nothing reaches the original before the commit. */
   int count = -1;
   EXPECT_EQ(Kilnor_GetTeamNumVMs(team, &count), KILNOR_OK);
   EXPECT_EQ(count, 0);

   ASSERT_EQ(Commit(copy), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetTeamNumVMs(team, &count), KILNOR_OK);
   ASSERT_EQ(count, 3);
   // The table above is in the order of joining, and the committed list must have the same order.
   for (int i = 0; i < 3; i++) {
      KilnorHandle vm = 0;
      EXPECT_EQ(Kilnor_GetTeamVM(team, i, &vm), KILNOR_OK);
      EXPECT_EQ(vm, starts[i].vm) << i;
      Kilnor_ReleaseHandle(vm);
   }
   std::string text = Text(teamPath);
   // The slash operator binds tighter than the plus, so the path is joined first. The brackets
   // around it make the whole text of the element match.
   EXPECT_NE(text.find(">" + tmp / "a.ryxf" + "<"), std::string::npos) << text;
   EXPECT_NE(text.find("<StartDelay type=\"integer\">2147<"), std::string::npos) << text;
   std::string teamId = Value(teamPath, "VMTeamId");
   // The link is stored on both sides: the team file lists the object files, and each object file
   // carries the team's id and path.
   for (const char *name : {"a.ryxf", "b.ryxf", "c.ryxf"}) {
      EXPECT_EQ(Value(tmp / name, "VMTeamId"), teamId) << name;
      EXPECT_EQ(Value(tmp / name, "ParentVMTeamPathName"), teamPath) << name;
   }
   KilnorHandle linked = 0;
   ASSERT_EQ(Kilnor_GetVMTeam(a, &linked), KILNOR_OK);
   EXPECT_EQ(linked, team);
   Kilnor_ReleaseHandle(linked);
   int group = -1;
   EXPECT_EQ(Kilnor_GetTeamVMStartInfo(team, b, &group, nullptr, nullptr), KILNOR_OK);
   EXPECT_EQ(group, 3);
}

TEST_F(TeamTest, LeavingTheTeam)
{
   std::string teamPath = tmp / "t.rytm";
   KilnorHandle team = NewTeam();
   KilnorHandle a = NewVM("a.ryx"), d = NewVM("d.ryx");
   KilnorHandle copy = Edit(team);
   ASSERT_EQ(Kilnor_AddVMToTeam(copy, a), KILNOR_OK);
   ASSERT_EQ(Commit(copy), KILNOR_OK);

   copy = Edit(team);
   ASSERT_NE(copy, 0);
   // This VM has not joined yet, so there is nothing to remove.
   EXPECT_EQ(Kilnor_RemoveVMFromTeam(copy, d, 0), KILNOR_NOT_FOUND);
   /* A VM that joins and leaves in one edit leaves no trace. */
   ASSERT_EQ(Kilnor_AddVMToTeam(copy, d), KILNOR_OK);
   // Joining opened an edit on the VM itself. The query returns a reference that has to be
   // released before the check that the edit is gone.
   KilnorHandle dCopy = KilnorHandle_GetWorkingCopy(d);
   EXPECT_NE(dCopy, 0);
   Kilnor_ReleaseHandle(dCopy);
   ASSERT_EQ(Kilnor_RemoveVMFromTeam(copy, d, 0), KILNOR_OK);
   // Leaving undoes the join completely: no change waits for the commit, and the VM's own edit has
   // ended as well.
   EXPECT_EQ(Record(copy)->pendingCount, 0);
   EXPECT_EQ(KilnorHandle_GetWorkingCopy(d), 0);

   /* A member removed by its original handle leaves at the commit. */
   ASSERT_EQ(Kilnor_RemoveVMFromTeam(copy, a, 0), KILNOR_OK);
   // Removing a committed member is recorded as one pending change. Until the commit the team
   // still counts the member and the object file still names the team.
   EXPECT_EQ(Record(copy)->pendingCount, 1);
   int count = -1;
   EXPECT_EQ(Kilnor_GetTeamNumVMs(team, &count), KILNOR_OK);
   EXPECT_EQ(count, 1);
   EXPECT_EQ(Value(tmp / "a.ryxf", "ParentVMTeamPathName"), teamPath);
   ASSERT_EQ(Commit(copy), KILNOR_OK);
   EXPECT_EQ(Kilnor_GetTeamNumVMs(team, &count), KILNOR_OK);
   EXPECT_EQ(count, 0);
   // A VM that left keeps the element with the text NONE, while its path element is gone. The VM
   // that joined and left within one edit has no such element at all.
   EXPECT_EQ(Value(tmp / "a.ryxf", "VMTeamId"), "NONE");
   EXPECT_EQ(Value(tmp / "a.ryxf", "ParentVMTeamPathName"), "(none)");
   EXPECT_EQ(Value(tmp / "d.ryxf", "VMTeamId"), "(none)");
   KilnorHandle linked = 1;
   EXPECT_EQ(Kilnor_GetVMTeam(a, &linked), KILNOR_OK);
   EXPECT_EQ(linked, 0);
}

/* The VM record behind a handle, for state bits the stand-in host never sets. */
KilnorVM *
VMRecord(KilnorHandle vm)
{
   KilnorVM *record = nullptr;
   // Callers write through the result without a check, so this is only for handles of open VMs.
   KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, (void **)&record);
   return record;
}

TEST_F(TeamTest, LanSegmentsCommitAndRefuseRemovalWhileInUse)
{
   std::string teamPath = tmp / "t.rytm";
   KilnorHandle team = NewTeam();
   KilnorHandle copy = Edit(team);
   KilnorHandle seg[2] = {0, 0};
   // Two segments let the later checks tell the second from the first, by index and by position in
   // the record buffer.
   for (KilnorHandle &s : seg) {
      ASSERT_EQ(Kilnor_AddTeamLanSegment(copy, &s), KILNOR_OK);
      Keep(s);
   }
   // Only the second segment is changed, and before the commit, so its values must travel from the
   // copy to the team while the first stays at zero.
   EXPECT_EQ(Kilnor_SetProperties(seg[1], KILNOR_PROPERTY_LAN_BANDWIDTH, 100,
                                  KILNOR_PROPERTY_LAN_PACKET_LOSS, 3, 0),
             KILNOR_OK);
   KilnorHandle none = 0;
   EXPECT_EQ(Kilnor_AddTeamLanSegment(team, &none), KILNOR_EDIT_WRONG_STATE);
   ASSERT_EQ(Commit(copy), KILNOR_OK);

   int count = 0;
   ASSERT_EQ(Kilnor_GetTeamNumLanSegments(team, &count), KILNOR_OK);
   ASSERT_EQ(count, 2);
   KilnorHandle last = 0;
   // With two segments the valid indexes are 0 and 1. Out of range is an invalid argument here,
   // unlike the not found that members give.
   EXPECT_EQ(Kilnor_GetTeamLanSegment(team, 2, &last), KILNOR_INVALID_ARG);
   ASSERT_EQ(Kilnor_GetTeamLanSegment(team, 1, &last), KILNOR_OK);
   Keep(last);
   char *pvn = nullptr;
   ASSERT_EQ(Kilnor_GetProperties(last, KILNOR_PROPERTY_LAN_PVN, &pvn, 0), KILNOR_OK);
   std::string pvnText = pvn;
   free(pvn);
   KilnorHandle found = 0;
   EXPECT_EQ(Kilnor_FindTeamLanSegment(team, pvnText.c_str(), &found), KILNOR_OK);
   EXPECT_EQ(found, last);
   Kilnor_ReleaseHandle(found);
   // As with members, no match is a success that sets the handle to 0.
   EXPECT_EQ(Kilnor_FindTeamLanSegment(team, "52 1e", &found), KILNOR_OK);
   EXPECT_EQ(found, 0);

   /* Two records back to back; the second carries its values. */
   int records = 0;
   uint8_t *data = nullptr;
   uint32_t size = 0;
   {
      KilnorHandleRecord *rec = nullptr;
      KilnorTeam *t = KilnorTeam_Find(team, &rec);
      ASSERT_NE(t, nullptr);
      // The lock is held while the records are built from the team, and the block ends it before
      // the checks and later calls.
      KilnorRecordLock lock(rec);
      EXPECT_EQ(KilnorTeam_BuildLanSettings(t, &records, &data, &size), KILNOR_OK);
   }
   EXPECT_EQ(records, 2);
   // The checks below read at raw offsets in both records, so a wrong size has to stop the test
   // here.
   ASSERT_EQ(size, 2 * sizeof(KilnorLanSettingsRecord));
   const uint8_t *second = data + sizeof(KilnorLanSettingsRecord);
   // The PVN starts at byte 13 and ends with a zero byte, since the string is built from a bare
   // pointer.
   EXPECT_EQ(std::string((const char *)second + 13), pvnText);
   // One bandwidth of 100 appears at three offsets in the second record and as 0 in the first. A
   // single byte is read at each, which is enough for values below 256.
   for (size_t off : {77, 81, 85}) {
      EXPECT_EQ(second[off], 100) << off;
      EXPECT_EQ(data[off], 0) << off;
   }
   EXPECT_EQ(second[93], 3);
   free(data);

   /* A member whose adapter is on the segment. */
   std::string cfg = Cfg("n.ryx", "8",
                         "virtualHW.version = \"4\"\nethernet0.present = \"TRUE\"\n"
                         "ethernet0.connectionType = \"pvn\"\nethernet0.pvnID = \"" +
                            pvnText + "\"\n");
   Opened o = Open(cfg.c_str());
   ASSERT_EQ(o.err, KILNOR_OK);
   KilnorHandle vm = Keep(o.vm);
   copy = Edit(team);
   ASSERT_EQ(Kilnor_AddVMToTeam(copy, vm), KILNOR_OK);
   ASSERT_EQ(Commit(copy), KILNOR_OK);

   // The refused case comes first, so the segment is still there for the second one to remove.
   struct {
      uint32_t state;
      KilnorError err;
   } cases[] = {
      {KILNOR_VMSTATE_SUSPENDED, KILNOR_REMOVE_NETWORK_IN_USE},
      {KILNOR_VMSTATE_POWERED_OFF, KILNOR_OK},
   };
   for (const auto &c : cases) {
      uint32_t saved = VMRecord(vm)->state;
      // The state is changed only while the edit begins and is put back before the removal is
      // tried. The removal must therefore go by the state taken when the copy was made, and the
      // commit runs with the real one.
      VMRecord(vm)->state = c.state;
      copy = Edit(team);
      ASSERT_NE(copy, 0);
      VMRecord(vm)->state = saved;
      KilnorHandle target = 0;
      // The segment is looked up in the copy, because the handles of the team's own segments do
      // not work for a removal there.
      ASSERT_EQ(Kilnor_FindTeamLanSegment(copy, pvnText.c_str(), &target), KILNOR_OK);
      ASSERT_NE(target, 0);
      EXPECT_EQ(Kilnor_RemoveTeamLanSegment(copy, target), c.err) << c.state;
      Kilnor_ReleaseHandle(target);
      ASSERT_EQ(Commit(copy), KILNOR_OK);
   }
   ASSERT_EQ(Kilnor_GetTeamNumLanSegments(team, &count), KILNOR_OK);
   EXPECT_EQ(count, 1);
   // The PVN must be gone from the file too, not only from the count.
   EXPECT_EQ(Text(teamPath).find(pvnText), std::string::npos);
}

/* Only the copy's own segment handles remove; one with the same PVN from elsewhere does not. */
TEST_F(TeamTest, RemovingASegmentOfAnotherHandleIsRefused)
{
   KilnorHandle team = NewTeam();
   KilnorHandle copy = Edit(team);
   KilnorHandle added = 0;
   ASSERT_EQ(Kilnor_AddTeamLanSegment(copy, &added), KILNOR_OK);
   Keep(added);
   ASSERT_EQ(Commit(copy), KILNOR_OK);
   KilnorHandle original = 0;
   // This handle belongs to the team and not to its copy, though both name the same PVN.
   ASSERT_EQ(Kilnor_GetTeamLanSegment(team, 0, &original), KILNOR_OK);
   Keep(original);

   KilnorHandle other = NewTeam("u.rytm");
   // This edit is not committed; ReleaseAll aborts it, like the last edit of this test.
   KilnorHandle otherCopy = Edit(other);
   KilnorHandle foreign = 0;
   ASSERT_EQ(Kilnor_AddTeamLanSegment(otherCopy, &foreign), KILNOR_OK);
   Keep(foreign);

   copy = Edit(team);
   ASSERT_NE(copy, 0);
   KilnorHandle own = 0;
   ASSERT_EQ(Kilnor_GetTeamLanSegment(copy, 0, &own), KILNOR_OK);
   Keep(own);
   // The copy has segment handles of its own. Without that, the refusal of the team's handle below
   // would prove nothing.
   ASSERT_NE(own, original);
   int count = 0;
   for (KilnorHandle wrong : {original, foreign}) {
      EXPECT_EQ(Kilnor_RemoveTeamLanSegment(copy, wrong), KILNOR_NOT_FOUND);
      ASSERT_EQ(Kilnor_GetTeamNumLanSegments(copy, &count), KILNOR_OK);
      // A refused removal must leave the list as it was, so the copy's own handle can still remove
      // the segment afterwards.
      EXPECT_EQ(count, 1);
   }
   EXPECT_EQ(Kilnor_RemoveTeamLanSegment(copy, own), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetTeamNumLanSegments(copy, &count), KILNOR_OK);
   EXPECT_EQ(count, 0);
}

TEST_F(TeamTest, EditsRefusedWhileAPowerOperationRuns)
{
   KilnorHandle team = NewTeam();
   KilnorHandle a = NewVM("a.ryx"), b = NewVM("b.ryx");
   KilnorHandle copy = Edit(team);
   ASSERT_EQ(Kilnor_AddVMToTeam(copy, a), KILNOR_OK);
   KilnorHandle seg = 0;
   ASSERT_EQ(Kilnor_AddTeamLanSegment(copy, &seg), KILNOR_OK);
   Keep(seg);
   ASSERT_EQ(Commit(copy), KILNOR_OK);
   KilnorHandle segment = 0;
   ASSERT_EQ(Kilnor_GetTeamLanSegment(team, 0, &segment), KILNOR_OK);
   Keep(segment);
   // The edit has to begin before the operation is put in place, since a new one is refused while
   // it runs. It also opens a working copy of the member, which is fetched next.
   copy = Edit(team);
   KilnorHandle aCopy = KilnorHandle_GetWorkingCopy(a);
   Keep(aCopy);

   KilnorTeam *rec = Record(team);
   KilnorTeamPowerOp op = {};
   // A pointer in this field is enough for the team to count as being in a power operation. It
   // refers to a local variable, so it is cleared again before the function ends.
   rec->powerOp = &op;
   KilnorHandle other = 0;
   // The open working copy is reported ahead of the running operation; the other error appears
   // below, once that copy is gone.
   EXPECT_EQ(KilnorHandle_BeginEdit(team, 0, &other), KILNOR_HANDLE_WORKING_COPY_EXISTS);
   KilnorHandle job = Keep(NewJob());
   KilnorHandle newSeg = 0;
   KilnorHandle copySeg = 0;
   // Reading segments still works during the operation.
   ASSERT_EQ(Kilnor_GetTeamLanSegment(copy, 0, &copySeg), KILNOR_OK);
   Keep(copySeg);
   // All six calls run while the table is filled, so they see the operation in place.
   struct {
      const char *what;
      KilnorError err;
   } cases[] = {
      {"add", Kilnor_AddVMToTeam(copy, b)},
      {"remove", Kilnor_RemoveVMFromTeam(copy, aCopy, 0)},
      {"start info", Kilnor_SetTeamVMStartInfo(copy, aCopy, 1, 1, 1)},
      {"add segment", Kilnor_AddTeamLanSegment(copy, &newSeg)},
      {"remove segment", Kilnor_RemoveTeamLanSegment(copy, copySeg)},
      {"delete", Kilnor_DeleteTeam(team, 0, job)},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.err, KILNOR_VM_IS_RUNNING) << c.what;
   }
   int group = -1;
   // Start values can still be read; only changing them is refused.
   EXPECT_EQ(Kilnor_GetTeamVMStartInfo(copy, aCopy, &group, nullptr, nullptr), KILNOR_OK);
   rec->powerOp = nullptr;
   EXPECT_TRUE(WaitJob(job));
   // The refused delete returned its error directly and must also have finished its job with the
   // same one, so that a waiting caller does not hang.
   EXPECT_EQ(KilnorJob_Wait(job), KILNOR_VM_IS_RUNNING);
   // The copy has to go first, or the next attempt would again be refused for the existing copy.
   EXPECT_EQ(KilnorHandle_AbortEdit(copy), KILNOR_OK);

   /* A new working copy is refused while the operation runs. */
   rec->powerOp = &op;
   EXPECT_EQ(KilnorHandle_BeginEdit(team, 0, &other), KILNOR_VMTEAM_IS_IN_POWER_OP);
   EXPECT_EQ(other, 0);
   rec->powerOp = nullptr;
   // With the operation over an edit starts normally, so the refusal left nothing behind.
   other = Edit(team);
   EXPECT_NE(other, 0);
}

TEST_F(TeamTest, DeleteLeavesOrDeletesTheMembers)
{
   // Each team gets a directory of its own while its members stay in the one above, so the
   // directory can be removed even when the members are kept.
   ASSERT_EQ(mkdir((tmp / "keep").c_str(), 0700), 0);
   ASSERT_EQ(mkdir((tmp / "drop").c_str(), 0700), 0);
   ASSERT_EQ(mkdir((tmp / "empty").c_str(), 0700), 0);
   struct {
      const char *dir;
      uint32_t options;
      int members;
   } cases[] = {{"keep", 0, 2}, {"drop", KILNOR_TEAM_DELETE_VM, 1}, {"empty", 0, 0}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.dir);
      std::string dir = tmp / c.dir;
      std::string teamPath = dir + "/t.rytm";
      KilnorHandle team = 0;
      ASSERT_EQ(Kilnor_CreateTeam(host, teamPath.c_str(), &team), KILNOR_OK);
      KilnorHandle copy = Edit(team);
      std::vector<std::string> objects;
      for (int i = 0; i < c.members; i++) {
         std::string name = std::string(c.dir) + std::to_string(i);
         ASSERT_EQ(Kilnor_AddVMToTeam(copy, NewVM(name + ".ryx")), KILNOR_OK);
         objects.push_back(tmp / (name + ".ryxf"));
      }
      ASSERT_EQ(Commit(copy), KILNOR_OK);
      // Only the team itself can be deleted. Its former working copy is refused even after the
      // commit.
      EXPECT_EQ(Kilnor_DeleteTeam(copy, c.options, 0), KILNOR_INVALID_ARG);

      KilnorHandle job = Keep(NewJob());
      ASSERT_EQ(Kilnor_DeleteTeam(team, c.options, job), KILNOR_OK);
      ASSERT_TRUE(WaitJob(job));
      EXPECT_EQ(KilnorJob_Wait(job), KILNOR_OK);
      EXPECT_FALSE(Exists(teamPath));
      EXPECT_FALSE(Exists(dir)) << "the emptied directory goes too";
      int count = 0;
      // The handle outlives the deleted team. It no longer serves as one but still has to be
      // released.
      EXPECT_EQ(Kilnor_GetTeamNumVMs(team, &count), KILNOR_INVALID_ARG);
      Kilnor_ReleaseHandle(team);
      for (const std::string &object : objects) {
         if (c.options & KILNOR_TEAM_DELETE_VM) {
            EXPECT_FALSE(Exists(object)) << object;
         } else {
            // A kept member ends up like one that left through an edit: NONE as the id and no
            // path.
            EXPECT_EQ(Value(object, "VMTeamId"), "NONE") << object;
            EXPECT_EQ(Value(object, "ParentVMTeamPathName"), "(none)") << object;
         }
      }
   }
}

// Atomic because the callback may run on another thread than the test that polls it.
std::atomic<int> teamStateEvents{0};

void
CountTeamEvent(KilnorHandle, int, KilnorHandle, void *)
{
   teamStateEvents++;
}

TEST_F(TeamTest, MemberStateEventsReachTheTeam)
{
   KilnorHandle team = NewTeam();
   KilnorHandle a = NewVM("a.ryx");
   KilnorHandle copy = Edit(team);
   ASSERT_EQ(Kilnor_AddVMToTeam(copy, a), KILNOR_OK);
   ASSERT_EQ(Commit(copy), KILNOR_OK);
   teamStateEvents = 0;
   ASSERT_EQ(Kilnor_RegisterEventCallback(team, KILNOR_TEAMEVENT_STATE, CountTeamEvent, nullptr),
             KILNOR_OK);
   KilnorHandleRecord *vmRec = KilnorHandle_Find(a, KILNOR_HANDLETYPE_VM, nullptr);
   ASSERT_NE(vmRec, nullptr);
   // The event is fired on the VM's record while the callback is registered on the team, so it
   // counts only if the team passes it on.
   KilnorHandle_FireEvent(vmRec, KILNOR_TEAMEVENT_STATE, 0);
   // Delivery need not be finished when the call returns, so the counter is polled every 5 ms
   // until kWaitMs is used up. The check afterwards wants exactly one event.
   for (int waited = 0; teamStateEvents == 0 && waited < kWaitMs; waited += 5) {
      usleep(5000);
   }
   EXPECT_EQ(teamStateEvents, 1);
   Kilnor_UnregisterEventCallback(team, KILNOR_TEAMEVENT_STATE, CountTeamEvent, nullptr);
}

/* A team held in memory gets its path later: its members follow. */
TEST_F(TeamTest, SavingAnInMemoryTeamUpdatesItsMembers)
{
   KilnorHandle team = 0;
   // With no path the team exists in memory only and has no file yet.
   ASSERT_EQ(Kilnor_CreateTeam(host, nullptr, &team), KILNOR_OK);
   Keep(team);
   KilnorHandle a = NewVM("a.ryx");
   KilnorHandle copy = Edit(team);
   ASSERT_EQ(Kilnor_AddVMToTeam(copy, a), KILNOR_OK);
   ASSERT_EQ(Commit(copy), KILNOR_OK);
   std::string object = tmp / "a.ryxf";
   // The member's object file already holds the team's id after the commit. Only the path is
   // missing, as there is none to store.
   EXPECT_EQ(Value(object, "VMTeamId").size(), 47u);
   EXPECT_EQ(Value(object, "ParentVMTeamPathName"), "(none)");

   std::string dir = tmp / "teams";
   ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
   std::string path = dir + "/t.rytm";
   ASSERT_EQ(KilnorHandle_SaveAs(team, path.c_str()), KILNOR_OK);
   // Saving wrote the path into the member's object file without a new edit, and the id given at
   // creation stays the same in both files.
   EXPECT_EQ(Value(object, "ParentVMTeamPathName"), path);
   EXPECT_EQ(Value(path, "VMTeamId"), Value(object, "VMTeamId"));
   EXPECT_TRUE(Exists(dir + "/scripts"));
   KilnorHandle linked = 0;
   ASSERT_EQ(Kilnor_GetVMTeam(a, &linked), KILNOR_OK);
   EXPECT_EQ(linked, team);
   Kilnor_ReleaseHandle(linked);
}

TEST_F(TeamTest, RepairOfMembersWhoseFilesMoved)
{
   std::string path = tmp / "t.rytm";
   KilnorHandle team = NewTeam();
   KilnorHandle a = NewVM("a.ryx");
   // Not a member; it only provides an existing object file that belongs to the wrong VM.
   NewVM("b.ryx");
   KilnorHandle copy = Edit(team);
   ASSERT_EQ(Kilnor_AddVMToTeam(copy, a), KILNOR_OK);
   ASSERT_EQ(Commit(copy), KILNOR_OK);
   /* The member's entry names a file that is gone; the team is opened afresh. */
   ReleaseAll();
   std::string text = Text(path);
   std::string from = tmp / "a.ryxf";
   size_t at = text.find(">" + from + "<");
   ASSERT_NE(at, std::string::npos);
   // The offset of one skips the bracket that was part of the search, so only the path is
   // replaced.
   text.replace(at + 1, from.size(), tmp / "gone.ryxf");
   Write("t.rytm", text);
   ASSERT_EQ(KilnorTeam_Open(host, path.c_str(), KILNOR_TEAMOPEN_WAIT_MEMBERS, &team), KILNOR_OK);
   Keep(team);

   int32_t index = -1, check = -1;
   char *where = nullptr;
   // The check reports what is wrong, which member has the problem and the path that failed. The
   // path comes as memory to free, and later calls pass null for it.
   ASSERT_EQ(Kilnor_CheckRepair(team, FALSE, &index, &where, &check), KILNOR_OK);
   EXPECT_EQ(check, KILNOR_TEAMREPAIRCHECK_NO_VM);
   EXPECT_EQ(index, 0);
   EXPECT_STREQ(where, (tmp / "gone.ryxf").c_str());
   free(where);

   // The wrong VM is offered first and must be refused without spoiling the entry, so that the
   // right file can still be adopted after it.
   struct {
      const char *path;
      KilnorError err;
   } cases[] = {{"b.ryxf", KILNOR_NEED_DIFFERENT_REPAIR}, {"a.ryxf", KILNOR_OK}};
   for (const auto &c : cases) {
      KilnorHandle job = Keep(NewJob());
      ASSERT_EQ(Kilnor_CheckRepair(team, FALSE, &index, nullptr, &check), KILNOR_OK);
      Kilnor_Repair(team, KILNOR_TEAMREPAIR_ADOPT_VM, 0, (tmp / c.path).c_str(), job);
      ASSERT_TRUE(WaitJob(job));
      // The outcome is read from the job, as the repair call's own result is not looked at.
      EXPECT_EQ(KilnorJob_Wait(job), c.err) << c.path;
   }
   KilnorHandle member = 0;
   ASSERT_EQ(Kilnor_GetTeamVM(team, 0, &member), KILNOR_OK);
   Keep(member);
   char *url = nullptr;
   ASSERT_EQ(Kilnor_GetProperties(member, KILNOR_VM_PROPERTY_URL, &url, 0), KILNOR_OK);
   EXPECT_STREQ(url, from.c_str());
   free(url);
   // Adopting the file also rewrote the entry in the team file, not just the member in memory.
   EXPECT_NE(Text(path).find(">" + from + "<"), std::string::npos);
   ASSERT_EQ(Kilnor_CheckRepair(team, FALSE, &index, nullptr, &check), KILNOR_OK);
   EXPECT_EQ(check, KILNOR_REPAIRCHECK_NONE);

   /* A member nobody can find is dropped from the file. */
   text = Text(path);
   at = text.find(">" + from + "<");
   text.replace(at + 1, from.size(), tmp / "gone.ryxf");
   // The team is closed before its file is replaced, since an open of a path that is already open
   // returns the existing handle.
   ReleaseAll();
   Write("t.rytm", text);
   ASSERT_EQ(KilnorTeam_Open(host, path.c_str(), KILNOR_TEAMOPEN_WAIT_MEMBERS, &team), KILNOR_OK);
   Keep(team);
   ASSERT_EQ(Kilnor_CheckRepair(team, FALSE, &index, nullptr, &check), KILNOR_OK);
   ASSERT_EQ(check, KILNOR_TEAMREPAIRCHECK_NO_VM);
   KilnorHandle job = Keep(NewJob());
   // Removing a member needs no path. Afterwards both the count and the team file must be without
   // it.
   Kilnor_Repair(team, KILNOR_TEAMREPAIR_REMOVE_MEMBER, 0, nullptr, job);
   ASSERT_TRUE(WaitJob(job));
   EXPECT_EQ(KilnorJob_Wait(job), KILNOR_OK);
   int count = -1;
   EXPECT_EQ(Kilnor_GetTeamNumVMs(team, &count), KILNOR_OK);
   EXPECT_EQ(count, 0);
   EXPECT_EQ(Text(path).find("gone.ryxf"), std::string::npos);
}

TEST_F(TeamTest, VMsThatCannotJoinOrLeave)
{
   KilnorHandle team = NewTeam();
   // Like NewVM, but the caller supplies all the extra configuration text, including the hardware
   // version.
   auto open = [&](const std::string &name, const std::string &extra) {
      Opened o = Open(Cfg(name, "8", extra).c_str());
      EXPECT_EQ(o.err, KILNOR_OK) << name;
      return Keep(o.vm);
   };
   const std::string hw4 = "virtualHW.version = \"4\"\n";
   KilnorHandle plain = open("p.ryx", hw4);
   KilnorHandle noObject = open("o.ryx", hw4);
   // The file is removed while the VM stays open, so the join meets a valid handle without its
   // object file.
   ASSERT_EQ(unlink((tmp / "o.ryxf").c_str()), 0);
   // A state of 0 leaves the VM's state alone. One VM serves the three rows that differ only in
   // state, which is why the loop puts the state back each time.
   struct {
      const char *what;
      KilnorHandle vm;
      uint32_t state;   /* set on the VM for the attempt */
      KilnorError err;
   } cases[] = {
      {"template", open("t.ryx", hw4 + "templateVM = \"TRUE\"\n"), 0, KILNOR_TEMPLATE_VM},
      {"in another team", open("i.ryx", hw4 + "inVMTeam = \"TRUE\"\n"), 0,
       KILNOR_VM_IS_IN_VMTEAM},
      {"old hardware", open("h.ryx", "virtualHW.version = \"3\"\n"), 0,
       KILNOR_NOT_SUPPORTED_FOR_VM_VERSION},
      {"powered on", plain, KILNOR_VMSTATE_POWERED_ON, KILNOR_VM_IS_RUNNING},
      {"powering off", plain, KILNOR_VMSTATE_POWERING_OFF, KILNOR_VM_IS_RUNNING},
      {"waiting on a question", plain, KILNOR_VMSTATE_BLOCKED_ON_MSG | KILNOR_VMSTATE_POWERED_OFF,
       KILNOR_VM_IS_RUNNING},
      {"object file gone", noObject, 0, KILNOR_FILE_NOT_FOUND},
      {"not a VM", team, 0, KILNOR_INVALID_ARG},
   };
   KilnorHandle copy = Edit(team);
   for (const auto &c : cases) {
      // The last row passes the team, which has no VM record. Its state is 0, so the null pointer
      // is not used.
      KilnorVM *record = c.vm != team ? VMRecord(c.vm) : nullptr;
      uint32_t saved = record != nullptr ? record->state : 0;
      if (c.state != 0) {
         record->state = c.state;
      }
      EXPECT_EQ(Kilnor_AddVMToTeam(copy, c.vm), c.err) << c.what;
      if (record != nullptr) {
         record->state = saved;
      }
   }
   // Not one of the refused joins may have left an entry in the copy.
   int count = -1;
   EXPECT_EQ(Kilnor_GetTeamNumVMs(copy, &count), KILNOR_OK);
   EXPECT_EQ(count, 0);

   /* A running member cannot leave. */
   ASSERT_EQ(Kilnor_AddVMToTeam(copy, plain), KILNOR_OK);
   ASSERT_EQ(Commit(copy), KILNOR_OK);
   copy = Edit(team);
   // Here the state changes after the edit began and still counts, unlike the removal of a
   // segment. A suspended VM is refused as running, and the same copy accepts the removal once the
   // state is powered off.
   VMRecord(plain)->state = KILNOR_VMSTATE_SUSPENDED;
   EXPECT_EQ(Kilnor_RemoveVMFromTeam(copy, plain, 0), KILNOR_VM_IS_RUNNING);
   VMRecord(plain)->state = KILNOR_VMSTATE_POWERED_OFF;
   EXPECT_EQ(Kilnor_RemoveVMFromTeam(copy, plain, 0), KILNOR_OK);
}

TEST_F(TeamTest, VMTeamLinks)
{
   KilnorHandle vm = NewVM("a.ryx");
   std::string object = tmp / "a.ryxf";
   EXPECT_EQ(KilnorVM_SetTeamMembership(vm, TRUE, "/t.rytm", "id"), KILNOR_EDIT_WRONG_STATE);
   KilnorHandle copy = Edit(vm);
   // Joining needs both a path and an id, even on a working copy.
   EXPECT_EQ(KilnorVM_SetTeamMembership(copy, TRUE, "/t.rytm", nullptr), KILNOR_INVALID_ARG);
   // The VM stays usable while a working copy of it is open.
   EXPECT_EQ(KilnorVM_CheckUsable(vm, 0), KILNOR_OK);
   EXPECT_EQ(KilnorVM_CheckUsable(0, 0), KILNOR_INVALID_ARG);
   // The edit is ended first, because the calls below work on the VM itself and save its file.
   EXPECT_EQ(KilnorHandle_AbortEdit(copy), KILNOR_OK);

   /* Only the VM named by both ids takes the path; the file is saved when it changed. */
   char *vmId = nullptr;
   ASSERT_EQ(Kilnor_GetProperties(vm, KILNOR_VM_PROPERTY_VM_ID, &vmId, 0), KILNOR_OK);
   std::string id = vmId;
   free(vmId);
   // The rows build on each other: a different VM id leaves the file untouched, a null id matches
   // any VM, and a null path takes the element out again.
   struct {
      const char *path;
      const char *vmId;
      bool matched;
      const char *stored;
   } cases[] = {
      {"/x/t.rytm", "other", false, "(none)"},
      {"/x/t.rytm", id.c_str(), true, "/x/t.rytm"},
      {"/y/t.rytm", nullptr, true, "/y/t.rytm"},
      {nullptr, nullptr, true, "(none)"},
   };
   for (const auto &c : cases) {
      // Starts as the opposite of the expected answer, so an output that was not written fails.
      Bool matched = !c.matched;
      EXPECT_EQ(KilnorVM_SetParentTeamPath(vm, c.path, nullptr, c.vmId, &matched), KILNOR_OK);
      EXPECT_EQ(matched != 0, c.matched) << (c.path ? c.path : "(null)");
      EXPECT_EQ(Value(object, "ParentVMTeamPathName"), c.stored) << (c.path ? c.path : "(null)");
   }
   Bool matched = TRUE;
   // The VM is in no team, so asking for team id "team" matches nothing. That is still a success,
   // reported through the flag.
   EXPECT_EQ(KilnorVM_SetParentTeamPath(vm, "/z", "team", nullptr, &matched), KILNOR_OK);
   EXPECT_FALSE(matched);
   KilnorHandle team = 1;
   EXPECT_EQ(Kilnor_GetVMTeam(vm, &team), KILNOR_OK);
   EXPECT_EQ(team, 0);
   EXPECT_EQ(Kilnor_GetVMTeam(vm, nullptr), KILNOR_INVALID_ARG);
}

}  // namespace
