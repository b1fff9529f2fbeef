// Preferences file binding: load into /user/prefState/val, update from a request.
#include "userFileFixture.h"

#include <time.h>

namespace userfiletest {

// Writes small preference files, loads them into the database tree with LoadPref, and checks the
// result through Get and IsSet. The update tests then call Request, edit the copy of the state it
// makes, call UpdatePref and search the rewritten file as text. The order load, request, edit,
// update matters, because an update takes its values from the pending request and not from edits
// made straight to val. Each test works in its own scratch directory and database, so no state
// passes from one to the next.
TEST_F(UserFileTest, MissingFileLoadsDefaultsAndUnchangedUpdateWritesNothing)
{
   std::string p = dir_ + "/preferences";
   ASSERT_EQ(0, LoadPref(p));
   // Two rows differ from the defaults declared in kPrefRows: mks/forceRemoteMks and
   // zeli/tip/startup are declared "1" but must read "0" here. They show that the load writes its
   // own defaults into the tree instead of leaving the schema's to show through.
   const char *const expect[][2] = {
      { PREF_VAL "mks/hotkey/ctrl", "down" },
      { PREF_VAL "mks/hotkey/shift", "up" },
      { PREF_VAL "mks/forceRemoteMks", "0" },
      { PREF_VAL "zeli/defaultVMPath", "default" },
      { PREF_VAL "zeli/kvmMenuDelay", "400" },
      { PREF_VAL "zeli/view/navBar/type", "favorites" },
      { PREF_VAL "zeli/mruDest/maxItems", "8" },
      { PREF_VAL "zeli/tolvane/maxVMPos", "8" },
      { PREF_VAL "zeli/tip/startup", "0" },
      { PREF_VAL "zeli/webUpdate/checkPeriod", "manual" },
      { PREF_VAL "zeli/view/toolbars/power/items/count", "-1" },
   };
   for (const auto &e : expect) {
      EXPECT_EQ(e[1], Get(e[0])) << e[0];
   }
   // The two keys without a write default are written into a file that lacks them.
   Request("/user/prefState/");
   // The request is an unedited copy, so what lands in the file comes from the loaded defaults
   // alone. This update also creates the file, which the stat below depends on.
   EXPECT_EQ(0, UpdatePref(p));
   EXPECT_NE(std::string::npos, Read(p).find("pref.autoFitFullScreen = \"fitHostToGuest\""));

   // Once the file holds the tree's values, an update keeps its bytes and time.
   std::string q = p;
   struct stat before;
   ASSERT_EQ(0, stat(q.c_str(), &before));
   // Loading again brings the tree in line with what the first update wrote, so the next request
   // holds exactly the file's values.
   ASSERT_EQ(0, LoadPref(q));
   Request("/user/prefState/");
   EXPECT_EQ(0, UpdatePref(q));
   struct stat after;
   ASSERT_EQ(0, stat(q.c_str(), &after));
   EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
   // A file replaced by a rename would get a new inode, and one rewritten in place would get a new
   // time, so the two checks together cover both ways of writing.
   EXPECT_EQ(before.st_ino, after.st_ino);
}

// The file and the tree use different words and names: the file's hotkey.control is the tree's
// hotkey/ctrl, and the file's "default" is the tree's "unused". The test follows that mapping in
// both directions.
TEST_F(UserFileTest, HotkeyWordsAndBooleansRoundTrip)
{
   std::string p = File("preferences", "pref.hotkey.shift = \"down\"\n"
                                       "pref.hotkey.control = \"default\"\n"
                                       "other.key = \"kept\"\n");
   ASSERT_EQ(0, LoadPref(p));
   EXPECT_EQ("up", Get(PREF_VAL "mks/hotkey/shift"));   // unknown word: the default's mapping
   EXPECT_EQ("unused", Get(PREF_VAL "mks/hotkey/ctrl"));
   std::string req = Request("/user/prefState/");
   // The string from Request already ends in "val/", so a path below val is simply appended to it.
   ASSERT_EQ(0, Tarn_Set(ctx_, (req + "mks/hotkey/alt").c_str(), "unused"));
   // TRUE differs from the declared default of "0", so the value read after the reload must have
   // come from the file.
   ASSERT_EQ(0, Tarn_SetBool(ctx_, (req + "mks/grabOnKeyPress").c_str(), TRUE));
   ASSERT_EQ(0, UpdatePref(p));
   std::string text = Read(p);
   EXPECT_NE(std::string::npos, text.find("pref.hotkey.alt = \"default\"")) << text;
   // An entry the preferences binding does not know must survive the rewrite, since an update
   // changes the existing file rather than starting a new one.
   EXPECT_NE(std::string::npos, text.find("other.key = \"kept\"")) << text;
   ASSERT_EQ(0, LoadPref(p));
   EXPECT_EQ("1", Get(PREF_VAL "mks/grabOnKeyPress"));
   EXPECT_EQ("unused", Get(PREF_VAL "mks/hotkey/alt"));
}

// The tree holds a one-of where the file holds a single string. A path in the file selects the
// "path" branch and fills its child, while an absent key, as for defaultProjPath, selects
// "default".
TEST_F(UserFileTest, DefaultVmPathRule)
{
   std::string p = File("preferences", "prefryx.defaultVMPath = \"/vms\"\n");
   ASSERT_EQ(0, LoadPref(p));
   EXPECT_EQ("path", Get(PREF_VAL "zeli/defaultVMPath"));
   EXPECT_EQ("/vms", Get(PREF_VAL "zeli/defaultVMPath/path"));
   EXPECT_EQ("default", Get(PREF_VAL "zeli/defaultProjPath"));
   std::string req = Request("/user/prefState/");
   // Setting the one-of node itself picks the branch. The earlier /vms must then leave the file,
   // or the next load would select "path" again.
   ASSERT_EQ(0, Tarn_Set(ctx_, (req + "zeli/defaultVMPath").c_str(), "default"));
   ASSERT_EQ(0, UpdatePref(p));
   EXPECT_NE(std::string::npos, Read(p).find("prefryx.defaultVMPath = \"\"")) << Read(p);
   ASSERT_EQ(0, LoadPref(p));
   EXPECT_EQ("default", Get(PREF_VAL "zeli/defaultVMPath"));
}

// Element numbers follow the file's numbers on load but are packed on update. Here records 0 and 2
// are present and 1 is not, so the tree gets #0 and #2, and the file afterwards holds records 0
// and 1 with a maxNum of 2.
TEST_F(UserFileTest, OpenedObjectsKeepGapsOnLoadAndRenumberOnUpdate)
{
   std::string p = File("preferences", "pref.console.openedObj.maxNum = \"3\"\n"
                                       "pref.console.openedObj0.present = \"TRUE\"\n"
                                       "pref.console.openedObj0.type = \"vm\"\n"
                                       "pref.console.openedObj0.path = \"/a.ryx\"\n"
                                       "pref.console.openedObj1.present = \"FALSE\"\n"
                                       "pref.console.openedObj2.present = \"TRUE\"\n"
                                       "pref.console.openedObj2.path = \"/c.ryx\"\n");
   ASSERT_EQ(0, LoadPref(p));
   const std::string objs = PREF_VAL "zeli/console/openedObj/";
   EXPECT_EQ("/a.ryx", Get(objs + "#0/path"));
   EXPECT_EQ("vm", Get(objs + "#0/type"));
   EXPECT_FALSE(IsSet(objs + "#1"));
   EXPECT_EQ("/c.ryx", Get(objs + "#2/path"));
   // Record 2 has no type entry in the file, so the tree must supply "home".
   EXPECT_EQ("home", Get(objs + "#2/type"));
   Request("/user/prefState/");
   ASSERT_EQ(0, UpdatePref(p));
   std::string text = Read(p);
   EXPECT_NE(std::string::npos, text.find("pref.console.openedObj.maxNum = \"2\"")) << text;
   EXPECT_NE(std::string::npos, text.find("pref.console.openedObj1.present = \"TRUE\"")) << text;
   // /c.ryx was record 2 and moves down to 1, because the absent record 1 takes no number in the
   // rewritten list.
   EXPECT_NE(std::string::npos, text.find("pref.console.openedObj1.path = \"/c.ryx\"")) << text;
   // The entry past the count that held /c.ryx goes.
   EXPECT_EQ(std::string::npos, text.find("pref.console.openedObj2.")) << text;

   // Eleven entries: the elements are named in hex.
   std::string many = "pref.console.openedObj.maxNum = \"11\"\n";
   for (int i = 0; i < 11; i++) {
      many += "pref.console.openedObj" + std::to_string(i) + ".present = \"TRUE\"\n";
      many += "pref.console.openedObj" + std::to_string(i) + ".path = \"/v\"\n";
   }
   ASSERT_EQ(0, LoadPref(File("many", many)));
   EXPECT_TRUE(IsSet(objs + "#a"));
   // Decimal 10 is hex a, so the eleventh element is #a. The name #10 would be the seventeenth,
   // which a list of eleven must not have.
   EXPECT_FALSE(IsSet(objs + "#10"));
}

/*
 * A quit replaces the list: objects closed and new ones added in one
 * request.  The file holds one record per object still open, and records
 * an older file kept past its maxNum go with the rewrite.
 */
TEST_F(UserFileTest, OpenedObjectsClosedLeaveNoRecord)
{
   std::string p = File("preferences", "pref.console.openedObj.maxNum = \"2\"\n"
                                       "pref.console.openedObj0.present = \"TRUE\"\n"
                                       "pref.console.openedObj0.path = \"/a.ryx\"\n"
                                       "pref.console.openedObj1.present = \"TRUE\"\n"
                                       "pref.console.openedObj1.path = \"/b.ryx\"\n"
                                       "pref.console.openedObj2.present = \"FALSE\"\n"
                                       "pref.console.openedObj2.path = \"/a.ryx\"\n"
                                       "pref.console.openedObj7.present = \"FALSE\"\n");
   ASSERT_EQ(0, LoadPref(p));
   std::string req = Request("/user/prefState/");
   const std::string objs = req + "zeli/console/openedObj/";
   // Closing an object means clearing its present flag in the request; the element itself stays in
   // the tree, and the update has to leave it out.
   ASSERT_EQ(0, Tarn_SetBool(ctx_, (objs + "#0/present").c_str(), FALSE));
   // Number 5 leaves a gap after #1 on purpose. The elements still present are #1 with /b.ryx and
   // #5 with /a.ryx, and they must be written in that order as records 0 and 1.
   ASSERT_EQ(0, Tarn_SetBool(ctx_, (objs + "#5/present").c_str(), TRUE));
   ASSERT_EQ(0, Tarn_Set(ctx_, (objs + "#5/path").c_str(), "/a.ryx"));
   ASSERT_EQ(0, UpdatePref(p));
   std::string text = Read(p);
   EXPECT_NE(std::string::npos, text.find("pref.console.openedObj.maxNum = \"2\"")) << text;
   EXPECT_NE(std::string::npos, text.find("pref.console.openedObj0.path = \"/b.ryx\"")) << text;
   EXPECT_NE(std::string::npos, text.find("pref.console.openedObj1.path = \"/a.ryx\"")) << text;
   EXPECT_NE(std::string::npos, text.find("pref.console.openedObj0.present = \"TRUE\"")) << text;
   EXPECT_NE(std::string::npos, text.find("pref.console.openedObj1.present = \"TRUE\"")) << text;
   // The dot after the number makes this match entries of record 2 itself and not, say, those of a
   // record 20.
   EXPECT_EQ(std::string::npos, text.find("openedObj2.")) << text;
   EXPECT_EQ(std::string::npos, text.find("openedObj7.")) << text;
}

// A count read from the file must not drive a loop of that length. Each of the four lists claims
// two billion entries, and the load must still succeed and finish soon.
TEST_F(UserFileTest, AbsurdListCountsAreCut)
{
   std::string p = File("preferences", "pref.console.openedObj.maxNum = \"2000000000\"\n"
                                       "pref.mruDest.maxItems = \"2000000000\"\n"
                                       "pref.kestrun.maxVMPos = \"2000000000\"\n"
                                       "pref.view.toolbars.power.items.count = \"2000000000\"\n");
   time_t start = time(NULL);
   ASSERT_EQ(0, LoadPref(p));
   // time() counts whole seconds, so the limit is coarse: it separates a bounded load from one
   // that walks two billion records, and leaves room for a slow machine.
   EXPECT_LT(time(NULL) - start, 20);
}

// Unlike the opened objects, recent destinations keep their slots. Only record 1 of a possible
// three is filled, so it loads as #1, and clearing it later blanks record 1 without renumbering
// anything.
TEST_F(UserFileTest, RecentDestinationsAndVmPositions)
{
   std::string p = File("preferences", "pref.mruDest.maxItems = \"3\"\n"
                                       "pref.mruDest1.present = \"TRUE\"\n"
                                       "pref.mruDest1.destString = \"hostA\"\n"
                                       "pref.mruDest1.user = \"ann\"\n"
                                       "pref.kestrun.vmPos0.index = \"4\"\n"
                                       "pref.kestrun.vmPos0.vmPath = \"/x.ryx\"\n");
   ASSERT_EQ(0, LoadPref(p));
   const std::string mru = PREF_VAL "zeli/mruDest/item/";
   EXPECT_EQ("hostA", Get(mru + "#1/destString"));
   // The file has no index entry for this record and the declared default is "0", so the 1 has to
   // come from the record's own number.
   EXPECT_EQ("1", Get(mru + "#1/index"));
   EXPECT_EQ("1", Get(mru + "#1/present"));
   // The element number comes from the record number in the key, vmPos0, and not from the index
   // value of 4 stored in it.
   EXPECT_EQ("/x.ryx", Get(PREF_VAL "zeli/tolvane/vmPos/#0/vmPath"));
   EXPECT_FALSE(IsSet(PREF_VAL "zeli/tolvane/vmPos/#1"));

   std::string req = Request("/user/prefState/");
   ASSERT_EQ(0, Tarn_SetBool(ctx_, (req + "zeli/mruDest/item/#1/present").c_str(), FALSE));
   // A window without an index is left out rather than failing the update.
   ASSERT_EQ(0, Tarn_Set(ctx_, (req + "zeli/tolvane/vmPos/#5/vmPath").c_str(), "/y.ryx"));
   ASSERT_EQ(0, UpdatePref(p));
   std::string text = Read(p);
   EXPECT_NE(std::string::npos, text.find("pref.mruDest1.present = \"FALSE\"")) << text;
   // A cleared destination stays in the file as a blank record, so the old host name must go along
   // with the present flag.
   EXPECT_NE(std::string::npos, text.find("pref.mruDest1.destString = \"\"")) << text;
   EXPECT_EQ(std::string::npos, text.find("/y.ryx")) << text;
   EXPECT_NE(std::string::npos, text.find("pref.kestrun.vmPos0.vmPath = \"/x.ryx\"")) << text;
}

// The items of a toolbar are read up to items.count, so both ids load for a count of 2. The menu
// toolbar has a position but no items in the declared tree.
TEST_F(UserFileTest, ToolbarItems)
{
   std::string p = File("preferences", "pref.view.toolbars.power.items.count = \"2\"\n"
                                       "pref.view.toolbars.power.item0.id = \"start\"\n"
                                       "pref.view.toolbars.power.item1.id = \"stop\"\n"
                                       "pref.view.toolbars.menu.position.ix = \"3\"\n");
   ASSERT_EQ(0, LoadPref(p));
   const std::string tb = PREF_VAL "zeli/view/toolbars/";
   EXPECT_EQ("stop", Get(tb + "power/item/#1/id"));
   EXPECT_EQ("3", Get(tb + "menu/position/ix"));
   std::string req = Request("/user/prefState/");
   ASSERT_EQ(0, Tarn_Set(ctx_, (req + "zeli/view/toolbars/power/item/#1/id").c_str(), "reset"));
   ASSERT_EQ(0, Tarn_SetInt(ctx_, (req + "zeli/view/toolbars/snapshot/items/count").c_str(), -1));
   ASSERT_EQ(0, UpdatePref(p));
   std::string text = Read(p);
   EXPECT_NE(std::string::npos, text.find("pref.view.toolbars.power.item1.id = \"reset\""));
   // The search text is the start of both items.count and item0.id, so a count of -1 must leave
   // neither kind of entry for this toolbar.
   EXPECT_EQ(std::string::npos, text.find("toolbars.snapshot.item"));
}

TEST_F(UserFileTest, UpdateRefusesAFileThatDoesNotLoad)
{
   // The load falls back to the defaults; writing them over the file would lose its entries.
   const char text[] = "pref.kvm = \"TRUE\"\nother.key = \"kept\"\nother.key = \"twice\"\n";
   std::string p = File("preferences", text);
   // The key defined twice makes the file unreadable as a dictionary, yet the load reports
   // success; it is the update that has to report the error.
   ASSERT_EQ(0, LoadPref(p));
   std::string req = Request("/user/prefState/");
   // The request really differs from the file, so an unchanged file at the end shows a refusal and
   // not an update with nothing to write.
   ASSERT_EQ(0, Tarn_SetBool(ctx_, (req + "zeli/kvm").c_str(), FALSE));
   char *errMsg = nullptr;
   EXPECT_EQ(TARN_E_RYX_CORRUPT, UpdatePref(p, &errMsg));
   ASSERT_NE(nullptr, errMsg);
   EXPECT_NE(nullptr, strstr(errMsg, "already defined")) << errMsg;
   // The message is allocated for the caller, who releases it with free.
   free(errMsg);
   EXPECT_EQ(text, Read(p));
}

// The edit goes straight to val and no request is made. val and the file then disagree, so the
// result of 1 comes from the missing request and not from the values being equal.
TEST_F(UserFileTest, UpdateWithoutRequestLeavesFileAlone)
{
   std::string p = File("preferences", "pref.kvm = \"TRUE\"\n");
   ASSERT_EQ(0, LoadPref(p));
   ASSERT_EQ(0, Tarn_SetBool(ctx_, PREF_VAL "zeli/kvm", FALSE));
   EXPECT_EQ(1, UpdatePref(p));
   EXPECT_EQ("pref.kvm = \"TRUE\"\n", Read(p));
}

}
