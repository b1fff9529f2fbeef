/*
 * The network adapter in the settings dialog of the scripted server's
 * first VM, with the console's VM model: the LAN segment row over the
 * team's list that the VM's view published (never a value of the tree).
 */
#include "zeliLinux/tests/settingsTest.h"
#include "zeliLinux/tests/vmViewTest.h"
#include "zeliLinux/settings/vmConfigNIC.h"
#include "zeliLinux/settings/vmSettingsDlg.h"

namespace {

// The world supplies the scripted server, the console and the shell; the fixture adds one VM view
// and its settings dialog. vm stays null until Open() has run, which lets TearDown() tell whether
// there can be a dialog to close.
struct NetAdapterDlg : zelitest::VMViewWorld {
   ui::VM *vm = nullptr;
   // Collects the text of message boxes for the whole test; TearDown() expects none at all.
   std::unique_ptr<settingstest::BoxCatcher> anyBox{new settingstest::BoxCatcher};

   void SetUp() override
   {
      VMViewWorld::SetUp();
      // Another test may have put its own page types in their place.
      VMPage_Register("VMConfigNIC", VMConfigNIC_New);
   }

   void TearDown() override
   {
      // Cancelled before the boxes are checked, so a message raised by closing the dialog still
      // fails the test.
      if (vm != nullptr && vm->GetSettingsDlg() != nullptr) {
         zelitest::Click(vm->GetSettingsDlg(), "Cancel");
      }
      EXPECT_EQ(anyBox->texts, std::vector<std::string>{});
      anyBox.reset();
      VMViewWorld::TearDown();
   }

   ui::vmSettings::Dlg *Open(const peers::ValueList &rows, const Glib::RefPtr<Gtk::ListStore> &team = {})
   {
      // The rows go to the server before the view opens, and the team's list is published before
      // the dialog is shown, so both are in place by the time the dialog exists.
      server->SetAll(rows);
      EXPECT_TRUE(server->PumpIdle());
      vm = OpenView();
      if (team) {
         vm->PublishPvnModel(team);
      }
      AddTab(vm);
      shell->Show();
      vm->ShowSettingsDlg("");
      ui::vmSettings::Dlg *dlg = vm->GetSettingsDlg();
      EXPECT_NE(dlg, nullptr);
      if (dlg != nullptr) {
         uitest::ShowAndWait(GTK_WIDGET(dlg->Gtk::Window::gobj()));
      }
      return dlg;
   }

   /* The index of the first page of the type in the hardware list, or -1. */
   static int Find(ui::vmSettings::Dlg *dlg, GtkType type)
   {
      // Counts up from 0 and stops at the first match. The type check also accepts a page of a
      // derived type.
      VMListCtl *list = dlg->GetHardwareList();
      for (int i = 0; i < VMListCtl_GetCount(list); i++) {
         if (G_TYPE_CHECK_INSTANCE_TYPE(VMListCtl_GetPage(list, i), type)) {
            return i;
         }
      }
      return -1;
   }
};

struct SegmentColumns : Gtk::TreeModelColumnRecord {
   Gtk::TreeModelColumn<Glib::ustring> name, id;
   SegmentColumns() { add(name), add(id); }
};

TEST_F(NetAdapterDlg, LanSegmentFromTheTeamsList)
{
   SegmentColumns cols;
   Glib::RefPtr<Gtk::ListStore> team = Gtk::ListStore::create(cols);
   for (auto s : {std::make_pair("Front", "seg1"), std::make_pair("Back office", "seg2")}) {
      Gtk::TreeRow row = *team->append();
      row[cols.name] = s.first;
      row[cols.id] = s.second;
   }
   // The tree holds just the id "seg2"; the name "Back office" appears in no row of it. The
   // expected name can therefore come only from the published list, and from its second entry, so
   // falling back to the first would show "Front".
   ui::vmSettings::Dlg *dlg = Open({{V1("ryx/cfgState/val/inVMTeam"), "1"},
                                    {V1("ryx/cfgState/val/dev/#3/class"), "nic"},
                                    {V1("ryx/cfgState/val/dev/#3/present"), "1"},
                                    {V1("ryx/cfgState/val/dev/#3/key"), "ethernet0"},
                                    {V1("ryx/cfgState/val/dev/#3/class/nic/hostif"), "pvn"},
                                    {V1("ryx/cfgState/val/dev/#3/class/nic/hostif/pvn/pvnID"), "seg2"}},
                                   team);
   ASSERT_NE(dlg, nullptr);
   int at = Find(dlg, VMConfigNIC_GetType());
   ASSERT_GE(at, 0);
   VMListCtl_Select(dlg->GetHardwareList(), at);
   NetConnectionCtl *chooser = VM_CONFIG_NIC(VMListCtl_GetPage(dlg->GetHardwareList(), at))->chooser;
   EXPECT_TRUE(GTK_WIDGET_VISIBLE(chooser->lanBox));
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(chooser->lanCombo));
   EXPECT_EQ(NetConnectionCtl_GetKind(chooser), NETCONN_LAN);
   // The caller owns the returned string and frees it with g_free.
   char *name = NetConnectionCtl_GetLanSegment(chooser, 0);
   EXPECT_STREQ(name, "Back office");
   g_free(name);
   uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), "zeli-nic-page-lan-segment");
}

} // namespace
