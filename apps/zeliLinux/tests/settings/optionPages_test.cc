/*
 * The option pages and the display page in the settings dialog of the
 * scripted server's first VM: what each loads from the command's copy,
 * what it writes back (read from the copy after a save, and once from
 * the setCfgState command OK sends), what the user cannot change, the
 * stored values kept as they are, and the access commands of the
 * Permissions page.  Each page is screenshot in the dialog.
 */
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "zeliLinux/tests/hostsTest.h"
#include "misc/util.h"
#include "zeliLinux/tests/settingsTest.h"
#include "tarn/tarnCnx.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnsecure/zirSecPolicy.h"
#include "zeliLinux/tests/vmViewTest.h"
#include "vmhostsvcs/vmhostsvcs.h"
#include "zeliLinux/settings/vmConfigAdvanced.h"
#include "zeliLinux/settings/vmConfigGuestIsolation.h"
#include "zeliLinux/settings/vmConfigPerms.h"
#include "zeliLinux/settings/vmConfigPower.h"
#include "zeliLinux/settings/vmConfigSnapshot.h"
#include "zeliLinux/settings/vmConfigVideo.h"
#include "zeliLinux/settings/vmFixedCombo.h"
#include "zeliLinux/settings/vmSettingsDlg.h"
#include "zeliLinux/settings/zeliMsg.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliVm.h"

namespace {

using settingstest::BoxCatcher;
using zelitest::VMViewWorld;

const char kTemplateWarning[] = "This virtual machine has previously been marked as a template for cloning. "
                                "Removing this option may make linked clones created from this virtual machine "
                                "unusable.";

bool On(GtkWidget *w)
{
   return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
}
void Click(GtkWidget *w)
{
   gtk_button_clicked(GTK_BUTTON(w));
}
// True only when the widget and all its parents are sensitive, so a control inside a disabled
// frame counts as fixed even if its own flag is set.
bool Sensitive(GtkWidget *w)
{
   return GTK_WIDGET_IS_SENSITIVE(w);
}
/* Its own flag, whatever its parents'. */
inline bool OwnSensitive(GtkWidget *w)
{
   // The snapshot test needs this: the power-off frame is disabled for version 7 and version 6
   // alike, and the radio's own flag is what tells the two apart.
   return GTK_WIDGET_SENSITIVE(w);
}
/* The summary the page gives now (the row follows loads). */
inline std::string ListSummary(VMListOpt *page)
{
   // Asks the page itself, so a choice not yet loaded back shows here, while Summary() reads the
   // row in the list, which still has the text of the last load.
   char name[256] = "", summary[256] = "";
   const char *stock = nullptr;
   EXPECT_EQ(VMListOpt_GetListData(page, name, summary, sizeof summary, &stock), 0);
   return summary;
}

// Tests open the dialog with Open(), bring up a page with Show(), and then work on two levels:
// SetCopy(), VMListOpt_Load(), VMListOpt_Save() and Copy() go round the page and the command's
// copy without sending anything, while OK() sends the real command and returns it as the server
// saw it.
struct OptionPages : VMViewWorld {
   ui::VM *vm = nullptr;
   ui::vmSettings::Dlg *dlg = nullptr;
   // A context of the fixture's own on the console's database, for the current host and the mode.
   // It is freed after the world is down, so both values stay set while the views close.
   TarnCtx *appCtx = nullptr;
   std::unique_ptr<BoxCatcher> anyBox{new BoxCatcher};

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = VMViewWorld::Options();
      o.utilOwners = true;
      return o;
   }

   void SetUp() override
   {
      VMViewWorld::SetUp();
      // The base SetUp returns here also when it gave up early, and then there is no console to
      // prepare.
      if (!started) {
         return;
      }
      zelitest::UseBuildPixmaps();
      // The pages ask the current host for its product and capabilities.
      TarnSchemaInfo info = {};
      info.flags = 1;
      info.dataType = TARN_TYPE_STR;
      (void)Tarn_AddSchema(hosttest::TheConsole().db, "/appdata/Qarsen/zeli/currentHost/", &info);
      (void)_TarndeclTuple(hosttest::TheConsole().db, "/appdata/Qarsen/zeli/", "mode", 1, TARN_TYPE_STR, "console");
      ASSERT_EQ(Tarn_AllocCtx(hosttest::TheConsole().db, &appCtx), 0);
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(appCtx, vmtest::kHost1), 0);
      ASSERT_EQ(Tarn_Set(appCtx, "/appdata/Qarsen/zeli/mode/", "console"), 0);
   }

   void TearDown() override
   {
      // After OK() the VM has no dialog any more and nothing is clicked. A dialog still open is
      // cancelled, before the boxes are checked.
      if (vm != nullptr && vm->GetSettingsDlg() != nullptr) {
         zelitest::Click(vm->GetSettingsDlg(), "Cancel");
      }
      // A test that provokes a message must clear the texts itself once it has checked them.
      EXPECT_EQ(anyBox->texts, std::vector<std::string>{}) << "no message the test did not catch itself";
      anyBox.reset();
      VMViewWorld::TearDown();
      if (appCtx != nullptr) {
         (void)ZELITarn_AppSetCurrentHost(appCtx, "");
         (void)Tarn_Unset(appCtx, "/appdata/Qarsen/zeli/mode/");
         Tarn_FreeCtx(appCtx);
      }
   }

   /* The dialog over the VM's configuration with more rows. */
   ui::vmSettings::Dlg *Open(const peers::ValueList &rows = {})
   {
      // The server keeps rows from one call to the next within a test, so a later call has to set
      // back what an earlier one changed. vm and dlg are replaced too; the dialog opened before
      // must be closed by then, since TearDown knows just the last one.
      if (!rows.empty()) {
         server->SetAll(rows);
      }
      EXPECT_TRUE(server->PumpIdle());
      auto opened = settingstest::OpenSettingsDlg(*this);
      vm = opened.first;
      dlg = opened.second;
      return dlg;
   }

   /* The page of that type in the list (options or hardware), selected and shown; NULL when there is none. */
   VMListOpt *Show(GType type, bool options = true)
   {
      // Returns NULL when no page has the type. The cast macros pass NULL through, so the tests
      // can cast first and check the result afterwards.
      VMListCtl *list = options ? dlg->GetOptionsList() : dlg->GetHardwareList();
      for (int i = 0; i < VMListCtl_GetCount(list); i++) {
         VMListOpt *page = VMListCtl_GetPage(list, i);
         if (G_TYPE_CHECK_INSTANCE_TYPE(page, type)) {
            // The dialog may hold other notebooks, so the right one is recognised by its shape:
            // two pages, the second being the options list.
            uitest::ForEachWidget(GTK_WIDGET(dlg->Gtk::Window::gobj()), [&](GtkWidget *w) {
               if (GTK_IS_NOTEBOOK(w) && gtk_notebook_get_n_pages(GTK_NOTEBOOK(w)) == 2 &&
                   gtk_notebook_get_nth_page(GTK_NOTEBOOK(w), 1) == GTK_WIDGET(dlg->GetOptionsList())) {
                  gtk_notebook_set_current_page(GTK_NOTEBOOK(w), options ? 1 : 0);
               }
            });
            VMListCtl_Select(list, i);
            // A page on the tab that is not in front is never mapped, so without the switch above
            // this wait would fail. Once mapped, the page can be clicked and drawn in a
            // screenshot.
            EXPECT_TRUE(PumpUntil([&] { return GTK_WIDGET_MAPPED(GTK_WIDGET(page)); }));
            uitest::Drain();
            return page;
         }
      }
      return nullptr;
   }

   /* The summary column of the page's row. */
   std::string Summary(VMListOpt *page, bool options = true)
   {
      // Finds the row by the page pointer it stores and not by its name. The model returns a copy
      // of the text, freed for each row passed. "<no row>" keeps a page without a row apart from
      // one whose summary is blank.
      VMListCtl *list = options ? dlg->GetOptionsList() : dlg->GetHardwareList();
      GtkTreeModel *model = GTK_TREE_MODEL(list->store);
      GtkTreeIter it;
      for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
         gpointer p = nullptr;
         gchar *summary = nullptr;
         gtk_tree_model_get(model, &it, VMLISTCTL_COL_PAGE, &p, VMLISTCTL_COL_SUMMARY, &summary, -1);
         std::string s = summary != nullptr ? summary : "";
         g_free(summary);
         if (p == page) {
            return s;
         }
      }
      return "<no row>";
   }

   /* The command's copy, read and written through the dialog's context. */
   std::string Copy(const std::string &rel)
   {
      // An error reads as its number in angle brackets and a value that is not there as "<unset>",
      // so a failed read cannot pass for one of the stored values the tests expect.
      char buf[1024] = "";
      TarnRet r = ZELITarn_GetF(dlg->GetCtx(), buf, sizeof buf, "%s%s", dlg->GetRequest(), rel.c_str());
      return r < 0 ? "<" + std::to_string(r) + ">" : r == TARN_S_FALSE ? "<unset>" : std::string(buf);
   }
   // Changes the copy under the page. The page shows the value after the next VMListOpt_Load(), so
   // nearly every use is followed by one.
   void SetCopy(const std::string &rel, const std::string &value)
   {
      ASSERT_EQ(ZELITarn_SetF(dlg->GetCtx(), value.c_str(), "%s%s", dlg->GetRequest(), rel.c_str()), 0) << rel;
   }

   void Shot(const std::string &name) { uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), name); }

   std::vector<peers::SeenOp> CfgCommands() { return settingstest::CfgCommandsIn(SeenBelowPath(V1("cmd/"))); }
   static std::string Sent(const peers::SeenOp &op, const std::string &rel) { return settingstest::CfgInput(op, rel); }
   /* OK, the dialog closed once done, and the one command it sent. */
   peers::SeenOp OK()
   {
      // Commands from earlier dialogs of the same test stay in the server's record, so the count
      // is compared with the one before the click and the last entry is the new one.
      size_t before = CfgCommands().size();
      zelitest::Click(dlg, "OK");
      // The dialog is gone after this, so dlg and any page pointer must not be used again before
      // the next Open().
      EXPECT_TRUE(PumpUntil([&] { return vm->GetSettingsDlg() == nullptr; }));
      std::vector<peers::SeenOp> sent = CfgCommands();
      EXPECT_EQ(sent.size(), before + 1);
      // An op without values stands for no command at all; the expectation above has already
      // failed by then.
      return sent.size() > before ? sent.back() : peers::SeenOp();
   }
};

TEST_F(OptionPages, PowerTypesAndTheOptionsOfATeam)
{
   ASSERT_NE(Open({{V1("ryx/cfgState/val/opt/fullScreenAtPowerOn"), "1"}}), nullptr);
   VMConfigPower *page = VM_CONFIG_POWER(Show(VMConfigPower_GetType()));
   ASSERT_NE(page, nullptr);
   Shot("zeli-vm-settings-power");
   // The tree holds the types as the schema spells them; "default" reads as soft.
   SetCopy("val/powerType/powerOn", "hard");
   SetCopy("val/powerType/powerOff", "hard");
   SetCopy("val/powerType/suspend", "soft");
   SetCopy("val/powerType/reset", "default");
   // The page was loaded when the dialog opened, so it must load again to take up the four values
   // just set.
   ASSERT_EQ(VMListOpt_Load(&page->base.base), 0);
   EXPECT_EQ(Summary(&page->base.base), " ");
   EXPECT_STREQ(VmFixedCombo_GetText(page->powerOnCombo), "Power On");
   EXPECT_STREQ(VmFixedCombo_GetText(page->powerOffCombo), "Power Off");
   EXPECT_STREQ(VmFixedCombo_GetText(page->suspendCombo), "Suspend Guest");
   // The labels name the two types: hard gives the plain verb ("Power Off"), soft the guest's
   // action ("Restart Guest"). The stored "default" appears as soft.
   EXPECT_STREQ(VmFixedCombo_GetText(page->resetCombo), "Restart Guest");
   EXPECT_FALSE(On(page->powerOnAtStartup));
   EXPECT_TRUE(On(page->fullScreenAtPowerOn));
   EXPECT_TRUE(Sensitive(page->optionsFrame)) << "not in a team";

   // From "Suspend Guest" to "Suspend", that is from soft to hard, the one power type the user
   // changes here.
   VmFixedCombo_SetText(page->suspendCombo, "Suspend");
   Click(page->exitAtPowerOff);
   peers::SeenOp sent = OK();
   EXPECT_EQ(Sent(sent, "val/powerType/powerOn/"), "hard");
   EXPECT_EQ(Sent(sent, "val/powerType/powerOff/"), "hard");
   EXPECT_EQ(Sent(sent, "val/powerType/suspend/"), "hard");
   // The page does not keep "default" as it was, unlike the snapshot page: it was loaded as soft,
   // and what the control shows is what is written.
   EXPECT_EQ(Sent(sent, "val/powerType/reset/"), "soft") << "anything but hard is saved back as soft";
   EXPECT_EQ(Sent(sent, "val/opt/exitAtPowerOff/"), "1");
   EXPECT_EQ(Sent(sent, "val/opt/fullScreenAtPowerOn/"), "1");

   // In a team the options are fixed, the power controls are not.
   ASSERT_NE(Open({{V1("ryx/cfgState/val/inVMTeam"), "1"}}), nullptr);
   page = VM_CONFIG_POWER(Show(VMConfigPower_GetType()));
   ASSERT_NE(page, nullptr);
   // The check is fixed with its group, while the combo beside it stays usable.
   EXPECT_FALSE(Sensitive(page->powerOnAtStartup));
   EXPECT_TRUE(Sensitive(page->powerOnCombo));
}

TEST_F(OptionPages, AdvancedTrimRateTemplateWarningAndWhatCannotChange)
{
   ASSERT_NE(Open({{V1("ryx/cfgState/val/opt/templateVM"), "1"}, {V1("ryx/cfgState/val/opt/memTrimRate"), "50"}}),
             nullptr);
   VMConfigAdvanced *page = VM_CONFIG_ADVANCED(Show(VMConfigAdvanced_GetType()));
   ASSERT_NE(page, nullptr);
   Shot("zeli-vm-settings-advanced");
   // The summary comes from the templateVM row given to Open().
   EXPECT_EQ(Summary(&page->base.base), "Template");
   EXPECT_TRUE(On(page->debugCheck));
   EXPECT_FALSE(Sensitive(page->debugCheck)) << "shown only";
   EXPECT_EQ(page->hideReadOnlyCheck, nullptr) << "not a legacy host";
   EXPECT_TRUE(Sensitive(page->templateCheck));
   EXPECT_NE(std::string(gtk_entry_get_text(GTK_ENTRY(page->logEntry))), "");
   VMListOpt *opt = &page->base.base;

   // Trimming: switched off and on again, the stored rate comes back; a stored 0 becomes 30.
   const struct {
      const char *stored;
      bool checked;
      const char *afterToggleTwice, *afterToggleOnce;
   } rates[] = {{"50", false, "50", "0"}, {"0", true, "0", "30"}, {"7", false, "7", "0"}};
   // The check is on when trimming is off, that is for a stored 0. With 50 the check starts off,
   // two clicks bring it back to off and 50 is saved; the third click turns it on and 0 is saved.
   // With 0 it starts on, two clicks leave 0, and the third turns trimming on with no earlier rate
   // to return to, hence 30. With 7 the odd rate itself survives, so the page does not simply
   // write 30.
   for (const auto &r : rates) {
      SCOPED_TRACE(r.stored);
      SetCopy("val/opt/memTrimRate/", r.stored);
      ASSERT_EQ(VMListOpt_Load(opt), 0);
      EXPECT_EQ(On(page->trimCheck), r.checked);
      Click(page->trimCheck);
      Click(page->trimCheck);
      ASSERT_EQ(VMListOpt_Save(opt), 0);
      EXPECT_EQ(Copy("val/opt/memTrimRate/"), r.afterToggleTwice);
      Click(page->trimCheck);
      ASSERT_EQ(VMListOpt_Save(opt), 0);
      EXPECT_EQ(Copy("val/opt/memTrimRate/"), r.afterToggleOnce);
   }

   // The template warning: every switch-off of a VM loaded as a template, never a switch-on.
   SetCopy("val/opt/templateVM/", "1");
   ASSERT_EQ(VMListOpt_Load(opt), 0);
   EXPECT_TRUE(anyBox->texts.empty()) << "loading warns of nothing";
   Click(page->templateCheck);
   EXPECT_TRUE(PumpUntil([&] { return anyBox->texts.size() == 1; }));
   EXPECT_TRUE(anyBox->Saw(kTemplateWarning));
   EXPECT_FALSE(On(page->templateCheck)) << "the check stays off";
   // On and off again. Only the second click warns, so the count goes from 1 to 2 and not to 3.
   Click(page->templateCheck);
   Click(page->templateCheck);
   EXPECT_TRUE(PumpUntil([&] { return anyBox->texts.size() == 2; }));
   // Emptied for the check that follows and for TearDown, which accepts no text left over.
   anyBox->texts.clear();
   SetCopy("val/opt/templateVM/", "0");
   ASSERT_EQ(VMListOpt_Load(opt), 0);
   Click(page->templateCheck);
   Click(page->templateCheck);
   // A box could still be on its way through the main loop, so the loop is run dry before its
   // absence is checked.
   uitest::Drain();
   EXPECT_TRUE(anyBox->texts.empty()) << "a VM that was no template never warns";

   // No load follows, on purpose: the page still has the check off from the load of "0", and OK
   // must write what the page shows, which is "0", over this "1".
   SetCopy("val/opt/templateVM/", "1");
   Click(page->accelCheck);
   peers::SeenOp sent = OK();
   EXPECT_EQ(Sent(sent, "val/opt/disableAcceleration/"), "1");
   EXPECT_EQ(Sent(sent, "val/opt/templateVM/"), "0");
   // The last round of the table left 0 in the copy, and the loads since then have turned the
   // check on accordingly.
   EXPECT_EQ(Sent(sent, "val/opt/memTrimRate/"), "0");

   // The template check is fixed in a team and for a configuration of version 7.
   for (const peers::ValueList &rows :
        {peers::ValueList{{V1("ryx/cfgState/val/inVMTeam"), "1"}},
         peers::ValueList{{V1("ryx/cfgState/val/inVMTeam"), "0"}, {V1("ryx/cfgVersion"), "7"}}}) {
      // The second round sets inVMTeam back to "0", because the server still has the "1" of the
      // first. Otherwise the team would fix the check and version 7 would not be tested.
      ASSERT_NE(Open(rows), nullptr);
      page = VM_CONFIG_ADVANCED(Show(VMConfigAdvanced_GetType()));
      ASSERT_NE(page, nullptr);
      EXPECT_FALSE(Sensitive(page->templateCheck)) << rows.back().first;
      // Closed here, as the next round opens a dialog of its own.
      zelitest::Click(dlg, "Cancel");
   }
}

// The keys say what is disabled and the checks say what is enabled, so a stored "0" is a check
// that is on. Copy and paste are two keys under one check; when they differ, the check is off and
// drawn inconsistent, and a save must not force them to agree.
TEST_F(OptionPages, GuestIsolationKeepsMixedCopyAndPaste)
{
   ASSERT_NE(Open(), nullptr);
   VMConfigGuestIsolation *page = VM_CONFIG_GUEST_ISOLATION(Show(VMConfigGuestIsolation_GetType()));
   ASSERT_NE(page, nullptr);
   Shot("zeli-vm-settings-guest-isolation");
   VMListOpt *opt = &page->base.base;
   const struct {
      const char *dnd, *copy, *paste;
      bool dndOn, cpOn, mixed;
      const char *savedCopy, *savedPaste;
   } cases[] = {
      {"0", "0", "0", true, true, false, "0", "0"},
      {"1", "1", "1", false, false, false, "1", "1"},
      {"0", "1", "0", true, false, true, "1", "0"},
      {"1", "0", "1", false, false, true, "0", "1"},
   };
   // The third case has copy disabled and paste enabled: the check shows the mixed state, and
   // saving writes 1 and 0 back as they were. Writing both from the check, which is off, would
   // turn paste into 1.
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.dnd << c.copy << c.paste);
      SetCopy("val/guestIsolation/dndDisable/", c.dnd);
      SetCopy("val/guestIsolation/copyDisable/", c.copy);
      SetCopy("val/guestIsolation/pasteDisable/", c.paste);
      ASSERT_EQ(VMListOpt_Load(opt), 0);
      EXPECT_EQ(On(page->dndCheck), c.dndOn);
      EXPECT_EQ(On(page->copyPasteCheck), c.cpOn);
      EXPECT_EQ(gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(page->copyPasteCheck)), c.mixed);
      ASSERT_EQ(VMListOpt_Save(opt), 0);
      EXPECT_EQ(Copy("val/guestIsolation/dndDisable/"), c.dnd);
      EXPECT_EQ(Copy("val/guestIsolation/copyDisable/"), c.savedCopy);
      EXPECT_EQ(Copy("val/guestIsolation/pasteDisable/"), c.savedPaste);
   }
   // A click ends the mixed state; both keys then follow the check.
   Click(page->copyPasteCheck);
   EXPECT_FALSE(gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(page->copyPasteCheck)));
   Click(page->dndCheck);
   peers::SeenOp sent = OK();
   EXPECT_EQ(Sent(sent, "val/guestIsolation/dndDisable/"), "0");
   EXPECT_EQ(Sent(sent, "val/guestIsolation/copyDisable/"), "0");
   EXPECT_EQ(Sent(sent, "val/guestIsolation/pasteDisable/"), "0");
}

TEST_F(OptionPages, SnapshotActionsDefaultKeptAndLegacyVMsDisabled)
{
   ASSERT_NE(Open(), nullptr);
   VMConfigSnapshot *page = VM_CONFIG_SNAPSHOT(Show(VMConfigSnapshot_GetType()));
   ASSERT_NE(page, nullptr);
   Shot("zeli-vm-settings-snapshot");
   VMListOpt *opt = &page->base.base;
   EXPECT_EQ(page->currentFrame, nullptr) << "the desktop product's shape";
   EXPECT_TRUE(On(page->keepRadio)) << "\"default\" of version 8";
   EXPECT_EQ(Summary(opt), " ");
   EXPECT_TRUE(Sensitive(page->disableCheck));

   // Shown choice by stored action, forced revert or not.
   const struct {
      const char *action, *force;
      GtkWidget *VMConfigSnapshot::*radio;
   } shown[] = {
      {"keep", "0", &VMConfigSnapshot::keepRadio},       {"prompt", "1", &VMConfigSnapshot::promptRadio},
      {"keep", "1", &VMConfigSnapshot::keepRadio},       {"autoCommit", "0", &VMConfigSnapshot::commitRadio},
      {"autoCommit", "1", &VMConfigSnapshot::revertRadio}, {"default", "1", &VMConfigSnapshot::revertRadio},
      {"autoRevert", "0", &VMConfigSnapshot::revertRadio},
   };
   for (const auto &s : shown) {
      SCOPED_TRACE(testing::Message() << s.action << " force " << s.force);
      // The page reads the capability while loading, so it is set before the load.
      ServerSetIdle(V1("ryx/caps/forceAutoRevert"), s.force);
      SetCopy("val/undopoint/action/", s.action);
      ASSERT_EQ(VMListOpt_Load(opt), 0);
      EXPECT_TRUE(On(page->*s.radio));
   }
   // Without the forced revert "default" means keep again for a version 8 VM, which the next part
   // relies on.
   ServerSetIdle(V1("ryx/caps/forceAutoRevert"), "0");

   // "default" stays while the choice shown is what it means; another choice is written.
   SetCopy("val/undopoint/action/", "default");
   ASSERT_EQ(VMListOpt_Load(opt), 0);
   ASSERT_EQ(VMListOpt_Save(opt), 0);
   EXPECT_EQ(Copy("val/undopoint/action/"), "default");
   Click(page->promptRadio);
   // The prompt choice is not what "default" means here, so this time the action itself is
   // written.
   ASSERT_EQ(VMListOpt_Save(opt), 0);
   EXPECT_EQ(Copy("val/undopoint/action/"), "prompt");
   // Read from the page, because the row in the list changes with loads and there has been none
   // since the click.
   EXPECT_EQ(ListSummary(opt), "Ask me");

   // A snapshot of the VM: the switch cannot change.
   ServerSetIdle(V1("snapshot/tree/#1/displayName"), "first");
   ASSERT_EQ(VMListOpt_Load(opt), 0);
   EXPECT_FALSE(Sensitive(page->disableCheck));
   // Taken away again, so that the disabled switch in the next part is due to the version alone.
   ServerUnset(V1("snapshot/tree/"));

   // A legacy VM: switched off for good, with the upgrade hint; version 6 fixes the choices too.
   for (const char *version : {"7", "6"}) {
      SCOPED_TRACE(version);
      ServerSetIdle(V1("ryx/cfgVersion"), version);
      // Set back to "0" in both rounds, so that the "1" found after the save was written by that
      // save.
      SetCopy("val/undopoint/disabled/", "0");
      SetCopy("val/undopoint/action/", "default");
      ASSERT_EQ(VMListOpt_Load(opt), 0);
      EXPECT_TRUE(On(page->disableCheck));
      EXPECT_FALSE(Sensitive(page->disableCheck));
      EXPECT_FALSE(Sensitive(page->powerOffFrame));
      // rfind with position 0 matches only at the start, so this checks how the hint begins and
      // leaves the rest of its wording open.
      EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(page->hintLabel))).rfind("Snapshots are always disabled", 0),
                0u);
      EXPECT_EQ(Summary(opt), "Disabled");
      EXPECT_EQ(OwnSensitive(page->keepRadio), std::string(version) == "7");
      // The meaning of "default" depends on the version: keep for 7, prompt for 6. The save below
      // leaves the word "default" in both cases, as the choice shown is still the one it stands
      // for.
      EXPECT_TRUE(On(std::string(version) == "7" ? page->keepRadio : page->promptRadio)) << "what default means";
      ASSERT_EQ(VMListOpt_Save(opt), 0);
      EXPECT_EQ(Copy("val/undopoint/disabled/"), "1");
      EXPECT_EQ(Copy("val/undopoint/action/"), "default");
   }
   ServerSetIdle(V1("ryx/cfgVersion"), "8");
}

/* The user's pick of the label from the combo's list, also of the one shown. */
void Pick(GtkWidget *combo, const char *label)
{
   // Goes through the items of the drop-down list and selects the first with exactly this text;
   // items that hold no label are skipped. A text that matches none is a test failure and leaves
   // the choice as it was.
   for (GList *l = GTK_LIST(GTK_COMBO(combo)->list)->children; l != nullptr; l = l->next) {
      GtkWidget *child = gtk_bin_get_child(GTK_BIN(l->data));
      if (GTK_IS_LABEL(child) && strcmp(gtk_label_get_text(GTK_LABEL(child)), label) == 0) {
         gtk_list_select_child(GTK_LIST(GTK_COMBO(combo)->list), GTK_WIDGET(l->data));
         return;
      }
   }
   ADD_FAILURE() << "no label " << label;
}

TEST_F(OptionPages, DisplayDepthsAndAnUnknownDepthKept)
{
   // Installed before the dialog opens, because the warning about the unknown depth is logged by
   // the page's first load.
   peers::LogCapture log;
   ASSERT_NE(Open({{V1("ryx/cfgState/val/dev/#1/class"), "video"},
                   {V1("ryx/cfgState/val/dev/#1/present"), "1"},
                   {V1("ryx/cfgState/val/dev/#1/ix"), "0"},
                   {V1("ryx/cfgState/val/dev/#1/key"), "svga"},
                   {V1("ryx/cfgState/val/dev/#1/class/video/depth"), "24"},
                   {V1("ryx/cfgState/val/dev/#1/class/video/bpp"), "24"}}),
             nullptr);
   VMConfigVideo *page = VM_CONFIG_VIDEO(Show(VMConfigVideo_GetType(), false));
   ASSERT_NE(page, nullptr);
   Shot("zeli-vm-settings-display");
   VMListOpt *opt = &page->base.base;
   // The page holds the full path of its device. The dialog's request path is cut off the front,
   // as Copy() and SetCopy() put it there again.
   std::string entry = std::string(page->base.dev).substr(strlen(dlg->GetRequest()));
   EXPECT_FALSE(Sensitive(GTK_WIDGET(dlg->GetRemoveButton().gobj()))) << "the display stays";
   EXPECT_EQ(Summary(opt, false), "Low Color (8 bit)");
   EXPECT_NE(log.Text().find("VMConfigVideoLoad: unknown depth 24, bpp 24"), std::string::npos) << log.Text();

   const struct {
      const char *depth;
      const char *shown;
      const char *pick;   /* nullptr: no change */
      const char *saved;
   } cases[] = {
      {"0", "High Color (16 bit)", nullptr, "16"},
      {"8", "Low Color (8 bit)", nullptr, "8"},
      {"32", "True Color (32 bit)", nullptr, "32"},
      {"24", "Low Color (8 bit)", nullptr, "24"},
      {"24", "Low Color (8 bit)", "True Color (32 bit)", "32"},
      {"24", "Low Color (8 bit)", "Low Color (8 bit)", "8"},
      {"16", "High Color (16 bit)", "Low Color (8 bit)", "8"},
   };
   // A stored 24 has no label of its own and is shown as 8 bit. Without a pick 24 is saved back.
   // Picking "Low Color (8 bit)", the label already shown, counts as a choice all the same and
   // saves 8. A stored 0 is different: it is shown as 16 bit and saved as 16 with no pick.
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.depth << " " << (c.pick != nullptr ? c.pick : "-"));
      SetCopy(entry + "class/video/depth/", c.depth);
      SetCopy(entry + "class/video/bpp/", c.depth);
      // Cleared before each load, so that the "1" checked at the end shows that the save wrote it.
      SetCopy(entry + "present/", "0");
      ASSERT_EQ(VMListOpt_Load(opt), 0);
      EXPECT_STREQ(VmFixedCombo_GetText(page->colorCombo), c.shown);
      if (c.pick != nullptr) {
         Pick(page->colorCombo, c.pick);
      }
      ASSERT_EQ(VMListOpt_Save(opt), 0);
      EXPECT_EQ(Copy(entry + "class/video/depth/"), c.saved);
      EXPECT_EQ(Copy(entry + "class/video/bpp/"), c.saved);
      EXPECT_EQ(Copy(entry + "present/"), "1");
   }
   // Only the depth is set; bpp still has the 8 of the last case. The row shows 16 bit, so the
   // depth decides what is shown, and the save after the pick brings both to 32.
   SetCopy(entry + "class/video/depth/", "16");
   ASSERT_EQ(VMListOpt_Load(opt), 0);
   Pick(page->colorCombo, "True Color (32 bit)");
   EXPECT_EQ(Summary(opt, false), "High Color (16 bit)") << "the row follows loads";
   peers::SeenOp sent = OK();
   // The command's inputs are named from "val/" on, so whatever comes before that in the device
   // path is dropped.
   EXPECT_EQ(Sent(sent, entry.substr(entry.find("val/")) + "class/video/depth/"), "32");
   EXPECT_EQ(Sent(sent, entry.substr(entry.find("val/")) + "class/video/bpp/"), "32");
}

TEST_F(OptionPages, PermissionsAskTheHostAndAFailedQuerySendsNothing)
{
   // Set before the dialog is opened, as the host's leave to edit the private access of a VM
   // belongs to what the page finds there.
   server->Set(std::string(vmtest::kHost1) + "remoteCaps/editVMPrivateAccess", "1");
   const std::string access = std::string(vmtest::kHost1) + "util/access/cmd/";
   // The VM model asks too: every query gets the answer the test chose last.
   std::string answer = "1";
   peers::Script s;
   // The lambda holds a reference to answer, so changing the variable later also changes what the
   // scripts already queued will say. Other operations, such as setVmAccess, get the server's
   // usual answer.
   s.decide = [&answer](const peers::SeenOp &op) {
      if (op.op != "getVmAccess") {
         return peers::ScriptedServer::UtilAnswer(op);
      }
      return answer == "error" ? peers::Script().Error(-1, "Access denied to the configuration file")
                               : peers::Script().Done({{"access/private/", answer}});
   };
   // A stock of equal scripts, because the VM model queries as well as the page and the test does
   // not fix how many queries there will be.
   for (int i = 0; i < 40; i++) {
      server->ScriptCommands(access, s);
   }
   // Counts over the whole test, not since the last dialog. That is why the expected number of
   // setVmAccess commands stays 1 in the two later parts, where none is added.
   auto accessOps = [&](const char *op) {
      int n = 0;
      for (const peers::SeenOp &seen : SeenBelowPath(access)) {
         n += seen.op == op;
      }
      return n;
   };

   // The host answers private; the check follows, and a change goes in a command of its own at OK.
   ASSERT_NE(Open(), nullptr);
   VMConfigPerms *page = VM_CONFIG_PERMS(Show(VMConfigPerms_GetType()));
   ASSERT_NE(page, nullptr);
   // The page is on screen before the host has answered; the check means something only once
   // queried is set.
   EXPECT_TRUE(PumpUntil([&] { return page->queried; }));
   EXPECT_TRUE(On(page->privateCheck));
   Shot("zeli-vm-settings-permissions");
   EXPECT_EQ(Summary(&page->base.base), "Private");
   Click(page->privateCheck);
   // OK() expects exactly one configuration command here as well. The access change goes below the
   // host's util path and not the VM's cmd/, so it is not part of that count.
   OK();
   ASSERT_EQ(accessOps("setVmAccess"), 1);
   for (const peers::SeenOp &seen : SeenBelowPath(access)) {
      if (seen.op == "setVmAccess") {
         EXPECT_EQ(seen.values.at("op/setVmAccess/in/access/private/"), "0");
         EXPECT_EQ(seen.values.at("op/setVmAccess/in/cfgPath/"), "/vms/vm1/vm1.ryx");
      }
   }

   // No change: nothing sent.
   ASSERT_NE(Open(), nullptr);
   page = VM_CONFIG_PERMS(Show(VMConfigPerms_GetType()));
   ASSERT_NE(page, nullptr);
   EXPECT_TRUE(PumpUntil([&] { return page->queried; }));
   // The scripted host still answers "1", whatever was sent before, so the check is on again as
   // loaded. Nobody touches it, and OK has no difference to send.
   OK();
   EXPECT_EQ(accessOps("setVmAccess"), 1);

   // The query fails: the error reaches the list, the row allows all, and OK sends nothing even after a click.
   answer = "error";
   // In place before the dialog opens, so that an early load error is caught too.
   peers::LogCapture log;
   ASSERT_NE(Open(), nullptr);
   page = VM_CONFIG_PERMS(Show(VMConfigPerms_GetType()));
   ASSERT_NE(page, nullptr);
   char line[256];
   // The page's address is part of the expected line, so an error of another page with the same
   // text would not match.
   g_snprintf(line, sizeof line, "VMListCtlOnLoadError: object %p failed to load: %s", (void *)page,
              "Access denied to the configuration file");
   EXPECT_TRUE(PumpUntil([&] { return log.Text().find(line) != std::string::npos; })) << log.Text();
   EXPECT_TRUE(VMListCtl_AllLoaded(dlg->GetOptionsList())) << "the page counts as loaded";
   EXPECT_FALSE(page->queried);
   EXPECT_EQ(Summary(&page->base.base), "Allow access to all users");
   // The click does change the check, but queried is still false. The page does not know the
   // host's value, so it has nothing to compare the check with and OK leaves the access alone.
   Click(page->privateCheck);
   OK();
   EXPECT_EQ(accessOps("setVmAccess"), 1) << "a failed query sends nothing";
}

} // namespace

namespace {

/*
 * The page on a console database joined to host services of its own over
 * an in-memory pipe, as a session of the VM's owner: the host knows the VM
 * in its security policy and manages it, so setVmAccess has a requester
 * with the right to configure the VM.
 */
struct OwnersPermissionsPage : ::testing::Test {
   peers::TempDir dir;
   std::string oldHome, cfg, canon, owner, root, vmPath;
   bool hadHome = false;
   // Two databases in one process: the host's, published through one end of the pipe, and the
   // console's, subscribed through the other. The page sees only the console's.
   TarnDb *hostDb = nullptr, *consoleDb = nullptr;
   VMHS *vmhs = nullptr;
   ITarnSecPolicy *sp = nullptr;
   int32_t session = -1;
   // ours is the console's end and theirs the host's.
   ITarnPipe2 *ours = nullptr, *theirs = nullptr;
   // Names of the two connections, filled in when they are made. TearDown also reads a name that
   // is still empty as a connection that was not made.
   char pubCnx[TARN_PATH_SIZE] = "", subCnx[TARN_PATH_SIZE] = "";
   TarnCtx *ctx = nullptr;
   ZELIVm *vm = nullptr;
   GtkWidget *window = nullptr;
   // saved counts the successful saves and failure has the text of the last error. The waits end
   // on either, so an error is reported at once and not after the full time.
   int saved = 0;
   std::string failure;

   static intptr_t OnSaved(OwnersPermissionsPage *t) { return ++t->saved; }
   // Connected to the load and the save error alike, so failure alone does not say which of them
   // failed.
   static intptr_t OnError(OwnersPermissionsPage *t, const char *text) { return t->failure = text, 0; }

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      // The host services keep their per-user files below HOME.
      const char *h = getenv("HOME");
      hadHome = h != nullptr;
      oldHome = hadHome ? h : "";
      // Must come before VMHS_Init(), so that the services find the temporary directory and not
      // the user's own.
      setenv("HOME", dir.path.c_str(), 1);
      ASSERT_EQ(Tarn_AllocDb(&hostDb), 0);
      ASSERT_EQ(VMHS_Init(hostDb, peers::GtkPoll(), nullptr, nullptr, VMHS_FLAG_SINGLE_USER, &vmhs, nullptr), 0);
      char buf[TARN_PATH_SIZE] = "";
      ASSERT_EQ(VMHS_GetRootPath(vmhs, buf), 0);
      root = buf;
      cfg = dir / "vm.ryx";
      std::ofstream(cfg) << "config.version = \"8\"\n";
      ASSERT_GE(VMHS_ManageVM(vmhs, cfg.c_str(), 0, 0, buf), 0);
      vmPath = buf;
      // The path is used as a prefix for the subscription below and needs the slash at its end;
      // the policy further down is given the same path without it.
      if (vmPath.back() != '/') {
         vmPath += '/';
      }
      // The policy knows the VM by its canonical path, which can differ from cfg when the
      // temporary directory lies behind a symbolic link. The test later asks the policy with the
      // same string.
      char *c = Util_GetCanonicalPath(cfg.c_str());
      ASSERT_NE(c, nullptr);
      canon = c;
      free(c);
      // The configuration file was just written by this process, so its owner is the effective
      // user. The name is copied, as the record belongs to the C library.
      struct passwd *pw = getpwuid(geteuid());
      ASSERT_NE(pw, nullptr);
      owner = pw->pw_name;

      sp = Zir_SPAlloc(hostDb, nullptr, nullptr);
      ASSERT_NE(sp, nullptr);
      sp->AddRef(sp);
      ASSERT_EQ(Tarn_SetSecPolicy(hostDb, sp), 0);
      sp->Release(sp);
      Zir_SPSetHostId(sp, root.c_str());
      ASSERT_EQ(Zir_SPAddVM(sp, canon.c_str(), vmPath.substr(0, vmPath.size() - 1).c_str(), nullptr, nullptr), 0);
      // The session ties the connection made below to the VM's owner: its number goes along with
      // the host's end of the pipe.
      session = Zir_SPCreateUserSession(sp, owner.c_str(), nullptr);
      ASSERT_GE(session, 0);

      ASSERT_EQ(Tarn_AllocDb(&consoleDb), 0);
      int level = 0;
      ASSERT_GE(VmhsSchema_DeclProvider(consoleDb, &level), 0);
      TarnSchemaInfo info = {};
      info.flags = 1;
      info.dataType = TARN_TYPE_STR;
      // The console's own tree, for its current host; a part the provider's schema declared already stays.
      (void)_TarndeclTuple(consoleDb, "/", "appdata", 1, TARN_TYPE_NONE, nullptr);
      (void)_TarndeclTuple(consoleDb, "/appdata/", "Qarsen", 1, TARN_TYPE_NONE, nullptr);
      ASSERT_GE(_TarndeclTuple(consoleDb, "/appdata/Qarsen/", "zeli", 1, TARN_TYPE_NONE, nullptr), 0);
      ASSERT_GE(Tarn_AddSchema(consoleDb, "/appdata/Qarsen/zeli/currentHost/", &info), 0);
      TarnWire_AllocMemPipePair(&ours, &theirs);
      ASSERT_EQ(TarnCnx_AddOnPipe2(hostDb, TARN_CNX_PUB, theirs, nullptr, std::to_string(session).c_str(), 0, pubCnx),
                0);
      // The host answers whenever the console waits for it.
      TarnWire_MemPipeSetPump(ours, [](void *data) {
         OwnersPermissionsPage *t = static_cast<OwnersPermissionsPage *>(data);
         (void)TarnCnx_Drain(t->hostDb, t->pubCnx);
      }, this);
      ASSERT_EQ(TarnCnx_AddOnPipe2(consoleDb, TARN_CNX_SUB, ours, nullptr, nullptr, 0, subCnx), 0);
      // Subscribed under the same path on both sides, so a host path can be used on the console as
      // it is. The first is where access commands go, the second is the VM itself.
      for (const std::string &m : {root + "util/access/", vmPath}) {
         ASSERT_EQ(TarnCnx_Subscribe(consoleDb, subCnx, m.c_str(), m.c_str()), 0) << m;
      }
      ASSERT_EQ(Tarn_AllocCtx(consoleDb, &ctx), 0);
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      ASSERT_EQ(ZELITarn_AppSetCurrentHost(ctx, root.c_str()), 0);
      vm = ZELIVm_New(vmPath.c_str(), "vm", ZELIMsgSignal_New(ctx));
   }

   void TearDown() override
   {
      // First of all, since the page in the window works with vm and ctx, which are freed below.
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      // A limit of 0 still makes one full round in Until(), which carries over what the destroyed
      // page left pending in either direction.
      if (pubCnx[0] != '\0' && subCnx[0] != '\0') {
         Until([] { return false; }, 0);
      }
      ZELIVm_Free(vm);
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
      }
      if (consoleDb != nullptr) {
         (void)Tarn_RemoveConnection(consoleDb, nullptr);
      }
      if (hostDb != nullptr && pubCnx[0] != '\0') {
         (void)Tarn_RemoveConnection(hostDb, pubCnx);
      }
      // The session is ended while the host's database, and with it the policy, is still there.
      if (sp != nullptr && session >= 0) {
         (void)Zir_SPDestroyUserSession(sp, session);
      }
      VMHS_Exit(vmhs);
      // Work that the shutdown left to the main loop runs now, before the databases it may refer
      // to are released.
      peers::PumpMainIdle();
      if (consoleDb != nullptr) {
         Tarn_ReleaseDb(consoleDb);
      }
      if (hostDb != nullptr) {
         Tarn_ReleaseDb(hostDb);
      }
      // The two ends are made together, so testing one is enough.
      if (ours != nullptr) {
         ours->Release(ours);
         theirs->Release(theirs);
      }
      if (hadHome) {
         setenv("HOME", oldHome.c_str(), 1);
      } else {
         // A HOME that was not set before is removed again, which is not the same as setting it to
         // an empty value.
         unsetenv("HOME");
      }
   }

   /* Moves what is pending both ways and runs the main loop until done(); false after ms. */
   bool Until(const std::function<bool()> &done, int ms = 1500)
   {
      // The steady clock keeps the limit right even if the system time is changed during the wait.
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      for (;;) {
         (void)TarnCnx_Drain(hostDb, pubCnx);
         (void)TarnCnx_Drain(consoleDb, subCnx);
         while (g_main_context_iteration(nullptr, FALSE)) {
         }
         // Checked after the transfer, so the condition is tried at least once even with a limit
         // of 0. When time runs out it is evaluated once more, and a condition met at the last
         // moment still counts.
         if (done() || std::chrono::steady_clock::now() > end) {
            return done();
         }
      }
   }

   /* A page in a shown window, loaded from the host. */
   VMConfigPerms *Load()
   {
      // The earlier page goes with its window, so a pointer from the previous call is no longer
      // valid. saved and failure are not reset and carry on from one page to the next.
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      VMConfigPerms *page = VM_CONFIG_PERMS(VMConfigPerms_New(ctx, vm, ""));
      // Connected before the load, so that an error the query reports early is not lost.
      VSignal_Connect(page->base.base.saved, VSlot_New(this, VSLOT_FN(OnSaved)));
      VSignal_Connect(page->base.base.saveError, VSlot_New(this, VSLOT_FN(OnError)));
      VSignal_Connect(page->base.base.loadError, VSlot_New(this, VSLOT_FN(OnError)));
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page));
      uitest::ShowAndWait(window);
      // The load merely starts the query. The answer needs both databases drained, which Until()
      // does on the next line.
      EXPECT_GE(VMListOpt_Load(&page->base.base), 0);
      EXPECT_TRUE(Until([&] { return page->queried || !failure.empty(); })) << "the access query answered";
      return page;
   }
};

TEST_F(OwnersPermissionsPage, TheOwnerMakesTheVMPrivateOnTheRealHost)
{
   VMConfigPerms *page = Load();
   ASSERT_TRUE(page->queried) << failure;
   EXPECT_FALSE(On(page->privateCheck));
   Click(page->privateCheck);
   // Returning without an error means that the command is under way; whether the host accepted it
   // shows in saved or failure after the wait.
   ASSERT_GE(VMListOpt_Save(&page->base.base), 0);
   ASSERT_TRUE(Until([&] { return saved > 0 || !failure.empty(); })) << "setVmAccess answered";
   EXPECT_EQ(failure, "");
   EXPECT_EQ(saved, 1);
   // Asked of the host's policy directly, so the result does not depend on what the console has
   // received. The string is the caller's to free, and NULL, which here means no private user, is
   // compared as empty.
   char *user = Zir_SPGetVMPrivateUser(sp, canon.c_str());
   EXPECT_EQ(user != nullptr ? user : "", owner) << "private to the owner";
   free(user);

   // A new page knows nothing of the click on the old one, so a check that is on now must come
   // from the host's answer.
   page = Load();
   ASSERT_TRUE(page->queried) << failure;
   EXPECT_TRUE(On(page->privateCheck)) << "the host reports the VM private";
}

} // namespace
