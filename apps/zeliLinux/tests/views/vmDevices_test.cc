/*
 * A VM's removable-device and USB menus and its device lights, over the
 * scripted server's "Mail" with one device of every kind: entries named
 * by position and rebuilt whole, the USB menu in reverse order with its
 * labels, nothing written by a build, and the lights' looks and clicks.
 */
#include "../../../lib/cui/tests/vmEditTarnTest.h"
#include "zeliLinux/tests/vmViewTest.h"
#include "view/uiGroup.h"
#include "zeliLinux/views/vmLed.h"
#include "zeliLinux/settings/vmSettingsDlg.h"

namespace {

using zelitest::VMViewWorld;
typedef peers::ScriptedServer::Led ServerLed;

/* The frame of the VM menu that the device menus merge into, and its own actions. */
const char kVMMenu[] =
   "<ui><menubar name='menubar'><menu name='VM' action='VMMenuAction'>"
   "<menu name='RemovableDevs' action='VMRemovableDevsAction'>"
   "<placeholder name='RemDevPlaceholder'/><separator/><menu name='USB' action='VMUSBAction'/>"
   "</menu></menu></menubar></ui>";

struct ZeliVMDevices : VMViewWorld {
   ui::VM *vm = nullptr;
   int announced[2] = {0, 0};

   void SetUp() override
   {
      VMViewWorld::SetUp();
      if (!started) {
         return;
      }
      Glib::RefPtr<view::ActionGroup> menus = view::ActionGroup::create("Menus", 50);
      menus->add(Gtk::Action::create("VMMenuAction", "_VM"));
      menus->add(Gtk::Action::create("VMUSBAction", "_USB Devices"));
      menus->InsertInto(shell->ui);
      shell->ui->add_ui_from_string(kVMMenu);
      // The console has the VM's tree once the view opens it.
      for (const auto &r : edittarntest::DeviceRows()) {
         server->Set(V1("ryx/cfgState/val/" + r.first), r.second);
      }
      EXPECT_TRUE(server->PumpIdle());
   }

   /* Server rows; once the VM is open, waited for until the console has them. */
   void Apply(const edittarntest::Rows &rows)
   {
      for (const auto &r : rows) {
         server->Set(V1(r.first), r.second);
      }
      EXPECT_TRUE(server->PumpIdle());
      for (const auto &r : rows) {
         if (vm == nullptr) {
            break;
         }
         EXPECT_TRUE(PumpUntil([&] { return Read(V1(r.first) + "/") == r.second; })) << r.first;
      }
   }

   /* The view in its tab, its device groups merged as the application merges them. */
   void OpenMerged()
   {
      vm = OpenView();
      AddTab(vm);
      for (int i : {ui::VM::REMDEV_GROUP, ui::VM::USB_GROUP}) {
         const Glib::RefPtr<view::UIGroup> &g = vm->GetUIGroups()[i];
         g->SignalChanged().connect([this, g, i] {
            announced[i]++;
            g->Unmerge();
            if (shell) {   // the VM's end empties its menus after the window went
               g->Merge(shell->ui);
            }
         });
         g->Merge(shell->ui);
      }
      shell->ui->ensure_update();
   }

   std::vector<std::string> ActionNames(int group)
   {
      std::vector<std::string> out;
      for (const auto &a : vm->GetActionGroups()[group]->get_actions()) {
         out.push_back(a->get_name());
      }
      std::sort(out.begin(), out.end());
      return out;
   }

   Glib::RefPtr<Gtk::Action> GroupAction(int group, const std::string &name)
   {
      return vm->GetActionGroups()[group]->get_action(name);
   }

   /* The labels of a merged menu's items, top to bottom. */
   std::vector<std::string> MenuLabels(const std::string &path)
   {
      shell->ui->ensure_update();
      std::vector<std::string> out;
      Gtk::MenuItem *item = dynamic_cast<Gtk::MenuItem *>(shell->ui->get_widget(path));
      if (item == nullptr || item->get_submenu() == nullptr) {
         return out;
      }
      for (Gtk::Widget *w : item->get_submenu()->get_children()) {
         if (!w->is_visible()) {
            continue;   // GTK's own "Empty" item
         }
         if (Gtk::Label *l = dynamic_cast<Gtk::Label *>(dynamic_cast<Gtk::Bin *>(w)->get_child())) {
            out.push_back(l->get_label());
         }
      }
      return out;
   }

   ui::VMLedMgr *Leds()
   {
      ui::VMLedMgr *found = nullptr;
      uitest::ForEachWidget(GTK_WIDGET(vm->GetStatusBox().gobj()), [&](GtkWidget *w) {
         if (ui::VMLedMgr *m = dynamic_cast<ui::VMLedMgr *>(Glib::wrap(w))) {
            found = m;
         }
      });
      return found;
   }

   static ui::VMLed *Led(ui::VMLedMgr *mgr, size_t i)
   {
      return dynamic_cast<ui::VMLed *>(mgr->GetLeds().at(i));
   }

   static GdkEventButton Button(guint button)
   {
      GdkEventButton e = {};
      e.type = GDK_BUTTON_PRESS;
      e.button = button;
      e.time = GDK_CURRENT_TIME;
      return e;
   }
};

TEST_F(ZeliVMDevices, RemovableDevicesGetASubmenuAndAPopupEachNamedByPosition)
{
   Apply({{"ryx/remDev/#1/key", "ide1:0"},
          {"ryx/remDev/#1/connectState/val", "connected"},
          {"ryx/remDev/#2/key", "floppy0"},
          {"ryx/remDev/#3/key", "ethernet0"},
          {"ryx/remDev/#3/connectState/val", "connected"}});
   OpenMerged();
   EXPECT_EQ(ActionNames(ui::VM::REMDEV_GROUP),
             (std::vector<std::string>{"RemAction0", "RemAction0connect", "RemAction0edit", "RemAction1",
                                       "RemAction1connect", "RemAction1edit", "RemAction2",
                                       "RemAction2connect", "RemAction2edit"}));
   EXPECT_EQ(Gtk::StockID(GroupAction(0, "RemAction0")->property_stock_id().get_value()).get_string(),
             "zeli_dev_cd");
   EXPECT_EQ(Gtk::StockID(GroupAction(0, "RemAction1")->property_stock_id().get_value()).get_string(),
             "zeli_dev_floppy_disabled");
   EXPECT_EQ(GroupAction(0, "RemAction0connect")->property_label().get_value(), "Dis_connect");
   EXPECT_EQ(GroupAction(0, "RemAction1connect")->property_label().get_value(), "_Connect");
   EXPECT_EQ(GroupAction(0, "RemAction1")->property_label().get_value(), "Floppy 1");
   const std::string placeholder = "/menubar/VM/RemovableDevs/RemDevPlaceholder/";
   for (const char *popup : {"/Deviceide1:0Popup", "/Devicefloppy0Popup", "/Deviceethernet0Popup"}) {
      Gtk::Menu *menu = dynamic_cast<Gtk::Menu *>(shell->ui->get_widget(popup));
      ASSERT_NE(menu, nullptr) << popup;
      EXPECT_EQ(menu->get_children().size(), 2u) << popup;
   }
   EXPECT_EQ(MenuLabels(placeholder + "RemItem1"), (std::vector<std::string>{"_Connect", "_Edit..."}));

   // Edit opens the settings at the device; Connect asks the VM for it.
   gtk_action_activate(GroupAction(0, "RemAction1edit")->gobj());
   ASSERT_NE(vm->GetSettingsDlg(), nullptr);
   EXPECT_EQ(vm->GetSettingsDlg()->GetSelectedDevice(), "floppy0");
   zelitest::Click(vm->GetSettingsDlg(), "Cancel");
   server->ScriptRequests(V1("ryx/remDev/#2/connectState/"), peers::Script().Done());
   gtk_action_activate(GroupAction(0, "RemAction1connect")->gobj());
   ASSERT_TRUE(PumpUntil([&] { return SeenBelowPath(V1("ryx/remDev/")).size() == 1; }));

   // The first device goes: the numbering starts again and nothing of it stays.
   int before = announced[0];
   ServerUnset(V1("ryx/remDev/#1"));
   ASSERT_TRUE(PumpUntil([&] { return announced[0] > before && ActionNames(0).size() == 6; }));
   EXPECT_EQ(GroupAction(0, "RemAction0")->property_label().get_value(), "Floppy 1");
   EXPECT_FALSE(GroupAction(0, "RemAction2"));
   shell->ui->ensure_update();
   EXPECT_EQ(shell->ui->get_widget("/Deviceide1:0Popup"), nullptr);
   EXPECT_EQ(shell->ui->get_widget(placeholder + "RemItem2"), nullptr);
   EXPECT_NE(shell->ui->get_widget("/Devicefloppy0Popup"), nullptr);

   // None left: an empty placeholder, no popups, announced all the same.
   before = announced[0];
   ServerUnset(V1("ryx/remDev"));
   ASSERT_TRUE(PumpUntil([&] { return announced[0] > before && ActionNames(0).empty(); }));
   EXPECT_TRUE(vm->GetUIGroups()[ui::VM::REMDEV_GROUP]->GetEntries().empty());
}

TEST_F(ZeliVMDevices, TheUSBMenuListsDevicesInReverseWithTheirPortsAndWritesNothing)
{
   Apply({{"ryx/usbDev/#1/name", "Disk"},
          {"ryx/usbDev/#1/connectState/val", "connected"},
          {"ryx/usbDev/#1/connectState/val/connected/port", "1"},
          {"ryx/usbDev/#2/name", "My_Mouse"},
          {"ryx/usbDev/#2/connectState/val", "disconnected"},
          {"ryx/usbDev/#3/name", "Cam"},
          {"ryx/usbDev/#3/connectState/val", "disconnected"},
          {"ryx/usbDev/#4/name", "Gone"},
          {"ryx/usbDev/#4/present", "0"},
          {"ryx/usbDev/#4/connectState/val", "disconnected"}});
   for (int i = 1; i <= 4; i++) {
      server->ScriptRequests(V1("ryx/usbDev/#" + std::to_string(i) + "/connectState/"), peers::Script().Done());
   }
   OpenMerged();
   const std::string usb = "/menubar/VM/RemovableDevs/USB";
   EXPECT_EQ(MenuLabels(usb), (std::vector<std::string>{"Cam", "My__Mouse", "Disk (Port 1)"}));
   auto toggle = [&](const char *name) {
      return Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(GroupAction(ui::VM::USB_GROUP, name));
   };
   EXPECT_TRUE(toggle("USBAction0")->get_active());
   EXPECT_FALSE(toggle("USBAction1")->get_active());
   EXPECT_TRUE(toggle("USBAction1")->get_sensitive()) << "one device connected";

   // A second connected device: the others cannot be connected.
   int before = announced[1];
   Apply({{"ryx/usbDev/#3/connectState/val", "connected"}, {"ryx/usbDev/#3/connectState/val/connected/port", "2"}});
   ASSERT_TRUE(PumpUntil([&] { return announced[1] > before && toggle("USBAction2")->get_active(); }));
   EXPECT_EQ(MenuLabels(usb), (std::vector<std::string>{"Cam (Port 2)", "My__Mouse", "Disk (Port 1)"}));
   EXPECT_FALSE(toggle("USBAction1")->get_sensitive());
   EXPECT_TRUE(toggle("USBAction0")->get_sensitive());
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(SeenBelowPath(V1("ryx/usbDev/")).empty()) << "a build toggled a device";

   // A click asks the model, which toggles by the tree, not by the check mark.
   gtk_action_activate(GTK_ACTION(toggle("USBAction0")->gobj()));
   ASSERT_TRUE(PumpUntil([&] { return SeenBelowPath(V1("ryx/usbDev/")).size() == 1; }));
   EXPECT_EQ(SeenBelowPath(V1("ryx/usbDev/"))[0].entry.compare(0, V1("ryx/usbDev/#1/").size(),
                                                                V1("ryx/usbDev/#1/")),
             0);
}

TEST_F(ZeliVMDevices, TheLightsShowTheirDevicesAndTakeTheirClicks)
{
   Apply({{"ryx/remDev/#1/key", "floppy0"}});
   server->SetLeds(vmtest::kVM1,
                   {{"ide0:0", "disk", "off"}, {"floppy0", "floppy", "off"}, {"whatever", "usb", "off"}}, {});
   EXPECT_TRUE(server->PumpIdle());
   // Listed before the view is made: the row has them at once, each as its device is now.
   server->Set(V1("led/dev/#2/state"), "disconnected");
   EXPECT_TRUE(server->PumpIdle());
   OpenMerged();
   ui::VMLedMgr *leds = Leds();
   ASSERT_NE(leds, nullptr);
   ASSERT_EQ(leds->GetLeds().size(), 3u);
   ui::VMLed *disk = Led(leds, 0);
   EXPECT_EQ(disk->GetKey(), "ide0:0");
   EXPECT_EQ(Led(leds, 2)->GetKey(), "usb");
   EXPECT_FALSE(disk->IsLit());
   EXPECT_FALSE(disk->ShowsDisabledIcon());
   EXPECT_TRUE(Led(leds, 1)->ShowsDisabledIcon());

   // The three looks.
   ServerSet(V1("led/dev/#1/state"), "on");
   EXPECT_TRUE(disk->IsLit());
   ServerSet(V1("led/dev/#1/state"), "disconnected");
   EXPECT_FALSE(disk->IsLit());
   EXPECT_TRUE(disk->ShowsDisabledIcon());
   ServerSet(V1("led/dev/#1/state"), "off");
   EXPECT_FALSE(disk->IsLit());
   EXPECT_FALSE(disk->ShowsDisabledIcon());

   // Button 3 pops up the device's menu (where it has one) and is taken either way.
   GdkEventButton press = Button(3);
   EXPECT_TRUE(leds->OnLedPress(&press, Led(leds, 1)));
   if (Gtk::Menu *menu = dynamic_cast<Gtk::Menu *>(shell->ui->get_widget("/Devicefloppy0Popup"))) {
      menu->popdown();
   }
   EXPECT_TRUE(leds->OnLedPress(&press, disk));
   // Button 1 opens the settings at the device; the others pass.
   press = Button(1);
   EXPECT_TRUE(leds->OnLedPress(&press, disk));
   GdkEventButton release = Button(1);
   release.type = GDK_BUTTON_RELEASE;
   EXPECT_TRUE(leds->OnLedRelease(&release, disk));
   ASSERT_NE(vm->GetSettingsDlg(), nullptr);
   EXPECT_EQ(vm->GetSettingsDlg()->GetSelectedDevice(), "ide0:0");
   zelitest::Click(vm->GetSettingsDlg(), "Cancel");
   press = Button(2);
   release.button = 2;
   EXPECT_FALSE(leds->OnLedPress(&press, disk));
   EXPECT_FALSE(leds->OnLedRelease(&release, disk));
   EXPECT_EQ(vm->GetSettingsDlg(), nullptr);

   // A processor light shows its clock in four digits.
   server->SetLeds(vmtest::kVM1, {{"ide0:0", "disk", "off"}}, {500});
   EXPECT_TRUE(server->PumpIdle());
   ui::VMLedMgr cpus(vm, false);
   ASSERT_EQ(cpus.GetLeds().size(), 2u);
   ui::VMLed *cpu = Led(&cpus, 0);
   EXPECT_EQ(cpu->GetLabelText(), "0500") << "the clock as it stands";
   ServerSet(V1("led/cpu/#1/mhz"), "800");
   EXPECT_EQ(cpu->GetLabelText(), "0800");
}

} // namespace
