/*
 * The host's file commands against a scripted server's host (and once
 * against the console's own host services): the inputs each sends, the
 * outputs each reads (listings, the eleven status values with 64-bit sizes
 * and times), the choice of a free name with the numbering pattern taken
 * as text, failures, and done slots that are empty or blocked.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <list>

#include "hostTest.h"

namespace {

using hosttest::HostWorld;
using hosttest::ListingRows;
using hosttest::TheConsole;

/* The file commands of the host NewHost makes. */
const char kFileCmdArray[] = "/host2/#1/util/file/cmd/";

// Names the suite; the fixture is the one the path existence tests use too.
typedef HostWorld HostFileCommands;
typedef cui::Host::DirEntry Entry;

/* What the two slots of one file command heard. */
struct FileHeard : cuitest::ErrorLog {
   // A count, not a flag, so that a done slot called twice does not pass where one call is
   // expected.
   int done = 0;
   std::list<Entry> entries;
   cui::Host::FileStat stat{};
   std::string path;
   std::vector<std::string> texts;
   bool writable = false;

   // Either slot ends the wait. A test then checks done and calls to see which one it was.
   bool Over() const { return done > 0 || calls > 0; }
   // This and the slots below write into the object through its address, so it must outlive the
   // command and must not be moved while one is pending.
   cui::Host::ListingSlot Listing()
   {
      return [this](const std::list<Entry> &e) {
         done++;
         entries = e;
      };
   }
   cui::Host::FileStatSlot Stat()
   {
      return [this](const cui::Host::FileStat &s) {
         done++;
         stat = s;
      };
   }
   cui::Host::PathSlot Path()
   {
      return [this](const std::string &p) {
         done++;
         path = p;
      };
   }
   cui::Host::DoneSlot Done()
   {
      return [this]() { done++; };
   }
};

/* The same listing, of files only. */
peers::ValueList
FileRows(const std::vector<std::string> &names)
{
   // Each name becomes a "file" item in the order given, the form ListingRows takes.
   std::vector<std::pair<std::string, std::string>> items;
   for (const std::string &n : names) {
      items.push_back({"file", n});
   }
   return ListingRows(items);
}

// Turns the entries into plain pairs of type and path, in the same order, so that one comparison
// checks types, names and order together.
std::vector<std::pair<int, std::string>>
Flat(const std::list<Entry> &entries)
{
   std::vector<std::pair<int, std::string>> out;
   for (const Entry &e : entries) {
      out.push_back({e.type, e.path});
   }
   return out;
}

TEST_F(HostFileCommands, ListingsKeepTheHostsOrderAndTypes)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // The empty listing is a success too: the done slot must be called once with no entries. In the
   // third case the names are not in alphabetical order by kind or by name, so sorting in between
   // would show.
   struct {
      std::vector<std::pair<std::string, std::string>> items;
      std::vector<std::pair<int, std::string>> expected;
   } cases[] = {
      {{}, {}},
      {{{"file", "a.ryx"}, {"dir", "sub"}}, {{Entry::TYPE_FILE, "a.ryx"}, {Entry::TYPE_DIR, "sub"}}},
      {{{"dir", "z"}, {"file", "a"}, {"file", "b c.rydk"}},
       {{Entry::TYPE_DIR, "z"}, {Entry::TYPE_FILE, "a"}, {Entry::TYPE_FILE, "b c.rydk"}}},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kFileCmdArray, peers::Script().Done(ListingRows(c.items)));
      FileHeard f;
      h->ListDirectory("/vms/x", "*.ryx", f.Listing(), f.Slot());
      ASSERT_TRUE(PumpUntil([&] { return f.Over(); }));
      EXPECT_EQ(f.calls, 0) << f.text;
      EXPECT_EQ(f.done, 1);
      EXPECT_EQ(Flat(f.entries), c.expected);
      // One command runs at a time here, so the last operation seen is the one this round sent.
      const peers::SeenOp &op = server->Seen().back();
      // Compares only the leading part, as the entry's path goes on below the command array.
      EXPECT_EQ(op.entry.compare(0, strlen(kFileCmdArray), kFileCmdArray), 0) << op.entry;
      EXPECT_EQ(op.op, "ls");
      EXPECT_EQ(op.values.at("op/ls/in/dir/"), "/vms/x");
      EXPECT_EQ(op.values.at("op/ls/in/filter/"), "*.ryx");
   }
}

TEST_F(HostFileCommands, AListingEntryWithoutAKnownTypeFailsTheCommandOnly)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // The first item is complete and the second has a path but no type. The one bad item fails the
   // whole listing, so the good entry is not handed out either.
   server->ScriptCommands(kFileCmdArray,
                          peers::Script().Done({{"item/#1/type/", "file"}, {"item/#1/path/", "a"},
                                                {"item/#2/path/", "untyped"}}));
   FileHeard f;
   h->ListDirectory("/vms", "", f.Listing(), f.Slot());
   ASSERT_TRUE(PumpUntil([&] { return f.Over(); }));
   EXPECT_EQ(f.done, 0);
   EXPECT_EQ(f.calls, 1);
   EXPECT_FALSE(f.cancelled);
   EXPECT_EQ(f.text, "The host listed \"untyped\" as neither a file nor a folder.");
   // The command must also leave the pending list after its output was refused, or it would stay
   // counted for good.
   EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
}

TEST_F(HostFileCommands, FindAvailablePathKeepsAFreeNameAndNumbersFromFirst)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // A listed name is numbered from first upwards until a candidate is not listed. With a, a-2 and
   // a-3 listed and first 2, the candidates a-2 and a-3 are taken and a-4 is chosen. First may be
   // 0, which gives a-0 if that is free. In "50%%-%d" the doubled sign stands for one '%', so
   // 50%-2 is found in the list and 50%-3 is the result.
   struct {
      std::vector<std::string> listed;
      const char *name, *pattern;
      int first;
      const char *chosen;
   } cases[] = {
      {{"a.ryx", "b.ryx"}, "c.ryx", "c-%d.ryx", 2, "c.ryx"},
      /* A free name is never numbered, so its pattern is not looked at. */
      {{"a"}, "100%", "100%-%d", 2, "100%"},
      {{"A"}, "a", "a-%d", 2, "a"},   /* exact, whatever the host */
      {{"a"}, "a", "a-%d", 2, "a-2"},
      {{"a", "a-2", "a-3"}, "a", "a-%d", 2, "a-4"},
      {{"a", "a-0"}, "a", "a-%d", 0, "a-1"},
      {{"a", "a-2"}, "a", "a-%d", 0, "a-0"},
      {{"50%", "50%-2"}, "50%", "50%%-%d", 2, "50%-3"},
      {{"disk.rydk", "disk-2.rydk"}, "disk.rydk", "disk-%d.rydk", 2, "disk-3.rydk"},
      /* The name one of the candidates, all taken but the last of size + 1. */
      {{"v1", "v2", "v3", "v4"}, "v1", "v%d", 1, "v5"},
   };
   for (const auto &c : cases) {
      server->ScriptCommands(kFileCmdArray, peers::Script().Done(FileRows(c.listed)));
      FileHeard f;
      h->FindAvailablePath("/vms/new", c.name, c.pattern, f.Path(), f.Slot(), c.first);
      ASSERT_TRUE(PumpUntil([&] { return f.Over(); })) << c.pattern;
      EXPECT_EQ(f.calls, 0) << f.text;
      // The chosen name comes back without the directory, though the slot's type speaks of a path.
      EXPECT_EQ(f.path, c.chosen) << c.name << " " << c.pattern << " from " << c.first;
      const peers::SeenOp &op = server->Seen().back();
      EXPECT_EQ(op.op, "ls");
      EXPECT_EQ(op.values.at("op/ls/in/dir/"), "/vms/new");
      // The filter must go out empty, since a filtered listing could leave out a name that is
      // taken.
      EXPECT_EQ(op.values.at("op/ls/in/filter/"), "");
   }
   /* A directory's name is taken as well as a file's. */
   server->ScriptCommands(kFileCmdArray, peers::Script().Done(ListingRows({{"file", "a"}, {"dir", "a-2"}})));
   // The file "a" forces a number and the folder "a-2" uses up the first one, which leaves a-3.
   FileHeard f;
   h->FindAvailablePath("/vms", "a", "a-%d", f.Path(), f.Slot(), 2);
   ASSERT_TRUE(PumpUntil([&] { return f.Over(); }));
   EXPECT_EQ(f.path, "a-3");
}

/*
 * A listing the host cut short may not hold the name: each candidate it
 * does not list is looked at by itself, and only the host's not-found
 * answer makes it free.
 */
TEST_F(HostFileCommands, FindAvailablePathLooksAtEachNameACutListingLeavesOut)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // The two answers a single look can get: something is there, so the candidate is taken, or
   // nothing is, so it is free.
   const peers::Script there = peers::Script().Done({{"isDir/", "1"}});
   const peers::Script absent = peers::Script().Error(TARN_E_INVALID_PATH, "Invalid path");
   // In the third case a and a-2 are listed and cost no command. The look at a-3 finds something
   // and the one at a-4 does not, so two stats are sent and a-4 is chosen.
   struct {
      const char *what;
      std::vector<std::string> listed;
      std::vector<peers::Script> stats;
      std::vector<std::string> statted;
      const char *chosen;   /* null: the search fails with error */
   } cases[] = {
      {"a free name", {"b"}, {absent}, {"/vms/a"}, "a"},
      {"the name there though not listed", {"b"}, {there, absent}, {"/vms/a", "/vms/a-2"}, "a-2"},
      {"listed names are not looked at", {"a", "a-2"}, {there, absent}, {"/vms/a-3", "/vms/a-4"}, "a-4"},
      {"a stat that fails otherwise", {"a"}, {peers::Script().Error(TARN_E_PERMISSION, "no access")},
       {"/vms/a-2"}, nullptr},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      peers::ValueList rows = FileRows(c.listed);
      // This row marks the listing as cut short. In the tests whose listing lacks it, a name not
      // listed is free without another look.
      rows.push_back({"truncated/", "1"});
      server->ScriptCommands(kFileCmdArray, peers::Script().Done(rows));
      // The answers are queued in the order they are needed: first the listing, then one for each
      // stat the case expects.
      for (const peers::Script &st : c.stats) {
         server->ScriptCommands(kFileCmdArray, st);
      }
      // The operations of earlier rounds are still in the list, so this round's are counted from
      // here.
      size_t before = server->Seen().size();
      FileHeard f;
      h->FindAvailablePath("/vms", "a", "a-%d", f.Path(), f.Slot(), 2);
      ASSERT_TRUE(PumpUntil([&] { return f.Over(); }));
      if (c.chosen != nullptr) {
         EXPECT_EQ(f.calls, 0) << f.text;
         EXPECT_EQ(f.path, c.chosen);
      } else {
         // A stat that is denied tells nothing about the name, so the search ends with that error
         // and does not go on to the next number.
         EXPECT_EQ(f.done, 0) << f.path;
         EXPECT_EQ(f.calls, 1);
         EXPECT_EQ(f.text, "no access");
      }
      std::vector<std::string> statted;
      // The operation at index before is the listing itself, hence the start one after it.
      for (size_t i = before + 1; i < server->Seen().size(); i++) {
         const peers::SeenOp &op = server->Seen()[i];
         EXPECT_EQ(op.op, "stat");
         statted.push_back(op.values.at("op/stat/in/path/"));
      }
      // Comparing the whole list fixes both the order and the number of looks: none is sent for a
      // listed name and none after a free one was found.
      EXPECT_EQ(statted, c.statted);
   }
}

TEST_F(HostFileCommands, FindAvailablePathRefusesPatternsThatAreNotOneNumber)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // Widths and other number formats are refused along with the rest: %5d and %x would each print
   // a number, but only a plain %d counts. The last pattern holds a good %d and fails for the
   // single '%' at its end.
   const char *patterns[] = {
      "100%-%d",   /* a '%' of a file name, as a wizard builds it */
      "a",          /* no conversion: once looped through the whole number range */
      "a-%%d",      /* a literal "%d" is no conversion either */
      "a-%d-%d", "a-%s", "a-%5d", "a-%x", "%n-%d", "a-%d%",
   };
   for (const char *p : patterns) {
      // Both names are listed, so the name asked for is taken in every round and the pattern has
      // to be used. A free name would be returned before its pattern was looked at.
      server->ScriptCommands(kFileCmdArray, peers::Script().Done(FileRows({"a", "100%"})));
      FileHeard f;
      // The pattern starting with '1' belongs to the name "100%"; the others go with "a".
      h->FindAvailablePath("/vms", p[0] == '1' ? "100%" : "a", p, f.Path(), f.Slot(), 2);
      ASSERT_TRUE(PumpUntil([&] { return f.Over(); })) << p;
      EXPECT_EQ(f.done, 0) << p << " gave " << f.path;
      EXPECT_EQ(f.calls, 1) << p;
      EXPECT_FALSE(f.cancelled);
      std::string name = p[0] == '1' ? "100%" : "a";
      // The text must quote the name and the pattern as they were passed in, with no '%' in them
      // interpreted.
      EXPECT_EQ(f.text, "Unable to number the name \"" + name + "\": its pattern \"" + p +
                           "\" must hold exactly one %d, and %% for each other %.");
   }
   /* The listing's own failure comes through as it is. */
   struct {
      int code;
      bool cancelled;
   } failures[] = {{TARN_E_PERMISSION, false}, {TARN_E_CANCELLED, true}};
   // The pattern is a good one here, so only the listing can fail. Its text gets no prefix, and a
   // cancelled listing is still reported as cancelled.
   for (const auto &fl : failures) {
      server->ScriptCommands(kFileCmdArray, peers::Script().Error(fl.code, "no listing"));
      FileHeard f;
      h->FindAvailablePath("/vms", "a", "a-%d", f.Path(), f.Slot(), 2);
      ASSERT_TRUE(PumpUntil([&] { return f.Over(); }));
      EXPECT_EQ(f.done, 0);
      EXPECT_EQ(f.calls, 1);
      EXPECT_EQ(f.cancelled, fl.cancelled);
      EXPECT_EQ(f.text, "no listing");
   }
}

TEST_F(HostFileCommands, StatPathCarriesElevenValuesWithSixtyFourBitSizesAndTimes)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // Pointers to members let one table serve both for writing the scripted rows and for reading
   // the result back.
   typedef bool cui::Host::FileStat::*Flag;
   struct {
      const char *key;
      Flag flag;
   } flags[] = {
      {"isFifo", &cui::Host::FileStat::isFifo}, {"isDir", &cui::Host::FileStat::isDir},
      {"isBlk", &cui::Host::FileStat::isBlk},   {"isChr", &cui::Host::FileStat::isChr},
      {"isReg", &cui::Host::FileStat::isReg},   {"isLnk", &cui::Host::FileStat::isLnk},
      {"isSock", &cui::Host::FileStat::isSock},
   };
   // Each round sets a single flag and reads all seven, so two keys swapped or read into the same
   // member would show.
   for (const auto &on : flags) {
      // No value survives being cut to a signed 32-bit integer: the size would become 1 and mtime
      // 5, while atime and ctime would turn negative.
      peers::ValueList rows = {{"size", "8589934593"},   /* 2^33 + 1 */
                               {"atime", "2147483648"},  /* 2^31 */
                               {"mtime", "4294967301"},  /* 2^32 + 5 */
                               {"ctime", "3000000000"}};
      for (const auto &f : flags) {
         // Compares addresses to find the flag of this round. That works because both loops take
         // references into the same array; a copy would have another address and no flag would be
         // set.
         rows.push_back({f.key, &f == &on ? "1" : "0"});
      }
      server->ScriptCommands(kFileCmdArray, peers::Script().Done(rows));
      FileHeard f;
      h->StatPath("/vms/big.rydk", f.Stat(), f.Slot());
      ASSERT_TRUE(PumpUntil([&] { return f.Over(); }));
      ASSERT_EQ(f.calls, 0) << f.text;
      EXPECT_EQ(f.stat.size, 8589934593LL);
      EXPECT_EQ(f.stat.atime, 2147483648LL);
      EXPECT_EQ(f.stat.mtime, 4294967301LL);
      EXPECT_EQ(f.stat.ctime, 3000000000LL);
      for (const auto &k : flags) {
         // The flags sent as "0" must read as false, so the mere presence of a key is not enough
         // to set one.
         EXPECT_EQ(f.stat.*k.flag, &k == &on) << on.key << " set, " << k.key << " read";
      }
      EXPECT_EQ(server->Seen().back().op, "stat");
      EXPECT_EQ(server->Seen().back().values.at("op/stat/in/path/"), "/vms/big.rydk");
   }
}

TEST_F(HostFileCommands, TheOtherCommandsSendTheirInputsAndReadTheirOutputs)
{
   std::unique_ptr<cui::Host> h = NewHost();

   // The existing and the remaining part together make up the path asked for: /vms and new/a.ryx
   // for /vms/new/a.ryx.
   server->ScriptCommands(kFileCmdArray, peers::Script().Done({{"writable/", "1"},
                                                               {"existingPath/", "/vms"},
                                                               {"remainingPath/", "new/a.ryx"}}));
   FileHeard w;
   /* The error slot comes first here. */
   h->GetWritablePath("/vms/new/a.ryx", w.Slot(),
                      [&w](const bool &writable, const std::string &existing, const std::string &remaining) {
                         w.done++;
                         w.writable = writable;
                         // Both parts are kept in the order the slot receives them, so the
                         // comparison below also catches the two being exchanged.
                         w.texts = {existing, remaining};
                      });
   ASSERT_TRUE(PumpUntil([&] { return w.Over(); }));
   EXPECT_TRUE(w.writable);
   EXPECT_EQ(w.texts, (std::vector<std::string>{"/vms", "new/a.ryx"}));
   EXPECT_EQ(server->Seen().back().op, "getWritablePath");
   EXPECT_EQ(server->Seen().back().values.at("op/getWritablePath/in/path/"), "/vms/new/a.ryx");

   // The suffix keeps its dot, so directory, a slash, base name and suffix give the full name
   // again.
   server->ScriptCommands(kFileCmdArray,
                          peers::Script().Done({{"dirname", "/vms/a"}, {"basename", "win"}, {"suffix", ".ryx"}}));
   FileHeard p;
   h->ParsePath("/vms/a/win.ryx",
                [&p](const std::string &dir, const std::string &base, const std::string &suffix) {
                   p.done++;
                   p.texts = {dir, base, suffix};
                },
                p.Slot());
   ASSERT_TRUE(PumpUntil([&] { return p.Over(); }));
   EXPECT_EQ(p.texts, (std::vector<std::string>{"/vms/a", "win", ".ryx"}));
   EXPECT_EQ(server->Seen().back().values.at("op/parse/in/filename/"), "/vms/a/win.ryx");

   // The answer holds no values. Making a directory has no output, and the end of the command
   // alone must call the done slot.
   server->ScriptCommands(kFileCmdArray, peers::Script().Done());
   FileHeard m;
   h->MakeDirectory("/vms/new", m.Done(), m.Slot());
   ASSERT_TRUE(PumpUntil([&] { return m.Over(); }));
   EXPECT_EQ(m.done, 1);
   EXPECT_EQ(server->Seen().back().op, "mkdir");
   EXPECT_EQ(server->Seen().back().values.at("op/mkdir/in/dir/"), "/vms/new");

   server->ScriptCommands(kFileCmdArray, peers::Script().Done());
   FileHeard mv;
   h->MovePath("/vms/a.ryx", "/vms/b.ryx", mv.Done(), mv.Slot());
   ASSERT_TRUE(PumpUntil([&] { return mv.Over(); }));
   EXPECT_EQ(mv.done, 1);
   EXPECT_EQ(server->Seen().back().op, "mv");
   // Source and destination differ and each is checked under its own key, as a swap would move the
   // wrong file.
   EXPECT_EQ(server->Seen().back().values.at("op/mv/in/src/"), "/vms/a.ryx");
   EXPECT_EQ(server->Seen().back().values.at("op/mv/in/dst/"), "/vms/b.ryx");
}

TEST_F(HostFileCommands, FailuresReachTheErrorSlotAndQuietDoneSlotsAreNotCalled)
{
   std::unique_ptr<cui::Host> h = NewHost();
   // TARN_E_MESSAGE_DISPLAYED counts as cancelled, like a real cancellation. TARN_E_INVALID_PATH
   // is a plain error for StatPath, whereas ValidateExistence turns it into EXISTS_NOT.
   struct {
      int code;
      bool cancelled;
   } failures[] = {{TARN_E_CANCELLED, true}, {TARN_E_MESSAGE_DISPLAYED, true}, {TARN_E_INVALID_PATH, false}};
   for (const auto &fl : failures) {
      server->ScriptCommands(kFileCmdArray, peers::Script().Error(fl.code, "no such file"));
      FileHeard f;
      h->StatPath("/nowhere", f.Stat(), f.Slot());
      ASSERT_TRUE(PumpUntil([&] { return f.Over(); }));
      EXPECT_EQ(f.done, 0);
      EXPECT_EQ(f.calls, 1);
      EXPECT_EQ(f.cancelled, fl.cancelled) << fl.code;
      EXPECT_EQ(f.text, "no such file");
   }

   // All four commands below share this object, so one slot called against the rule is enough to
   // spoil its counts.
   FileHeard quiet;
   // The slots are held in variables because each must be blocked before it is handed to its
   // command.
   cui::Host::FileStatSlot stat = quiet.Stat();
   stat.block();
   cui::Host::DoneSlot made = quiet.Done();
   made.block();
   cui::Host::ListingSlot listing = quiet.Listing();
   listing.block();
   // Every command here is answered with success, so an error slot called merely because the done
   // slot is quiet would show in calls.
   server->ScriptCommands(kFileCmdArray, peers::Script().Done({{"size", "1"}}));
   h->StatPath("/vms/a", stat, quiet.Slot());
   server->ScriptCommands(kFileCmdArray, peers::Script().Done());
   h->MakeDirectory("/vms/b", made, quiet.Slot());
   server->ScriptCommands(kFileCmdArray, peers::Script().Done(FileRows({"a"})));
   h->ListDirectory("/vms", "", listing, quiet.Slot());
   server->ScriptCommands(kFileCmdArray, peers::Script().Done());
   // The fourth command gets an empty done slot instead of a blocked one; it must finish just as
   // quietly.
   h->MovePath("/vms/c", "/vms/d", cui::Host::DoneSlot(), quiet.Slot());
   // Over() cannot be waited for, as no slot is to be called. The end of the commands is seen from
   // the pending count.
   ASSERT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   server->PumpIdle();
   EXPECT_EQ(quiet.done, 0);
   EXPECT_EQ(quiet.calls, 0) << quiet.text;
   // The commands must be finished on the server's side as well, not only forgotten by the
   // console.
   EXPECT_EQ(server->NumRunning(), 0u);
}

/* The same commands answered by the console's own host services, on real files. */
TEST_F(HostFileCommands, AgainstTheConsolesOwnHostServices)
{
   hosttest::Console &console = TheConsole();
   peers::TempDir dir;
   // The size lies above 2^31 - 1, so it also tests that the real services pass on large sizes
   // whole.
   std::string big = dir / "big.rydk";
   int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(fd, 0);
   /* 3 GiB + 5 of capacity, no data. */
   ASSERT_EQ(ftruncate(fd, 3221225477LL), 0);
   close(fd);
   ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
   FILE *cfg = fopen((dir / "a.ryx").c_str(), "w");
   ASSERT_NE(cfg, nullptr);
   fclose(cfg);

   // The host is built on the console's own root, so the services answer from the real files and
   // nothing is scripted.
   std::unique_ptr<cui::Host> h = NewHost(console.localRoot);
   FileHeard ls;
   h->ListDirectory(dir.path, "", ls.Listing(), ls.Slot());
   ASSERT_TRUE(peers::PumpMainUntil([&] { return ls.Over(); }));
   ASSERT_EQ(ls.calls, 0) << ls.text;
   std::vector<std::pair<int, std::string>> got = Flat(ls.entries);
   // Each entry is searched for by itself, since a real directory gives its names in no fixed
   // order.
   for (const std::pair<int, std::string> &want :
        std::vector<std::pair<int, std::string>>{{Entry::TYPE_FILE, "big.rydk"},
                                                 {Entry::TYPE_FILE, "a.ryx"},
                                                 {Entry::TYPE_DIR, "sub"}}) {
      EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want.second;
   }

   FileHeard st;
   h->StatPath(big, st.Stat(), st.Slot());
   ASSERT_TRUE(peers::PumpMainUntil([&] { return st.Over(); }));
   ASSERT_EQ(st.calls, 0) << st.text;
   EXPECT_EQ(st.stat.size, 3221225477LL);
   EXPECT_TRUE(st.stat.isReg);
   EXPECT_FALSE(st.stat.isDir);
   // The exact time is not known to the test, so it only checks that one arrived.
   EXPECT_GT(st.stat.mtime, 0);

   FileHeard name;
   // a.ryx is there and a-2.ryx is not, so the first number tried is the one chosen.
   h->FindAvailablePath(dir.path, "a.ryx", "a-%d.ryx", name.Path(), name.Slot(), 2);
   ASSERT_TRUE(peers::PumpMainUntil([&] { return name.Over(); }));
   EXPECT_EQ(name.calls, 0) << name.text;
   EXPECT_EQ(name.path, "a-2.ryx");
}

}  // namespace
