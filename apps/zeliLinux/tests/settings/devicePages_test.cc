/*
 * The sound, generic SCSI, USB and mouse pages on a database of the
 * test's, as tables of stored keys, what the page shows and what its save
 * writes back: the emulation kept ("sb16" on old hardware too), the
 * legacy note and the remote warning, the SCSI row and node, and the
 * mouse's names and keywords.
 */
#include "zeliLinux/tests/settings/devicePagesTest.h"
#include "zeliLinux/settings/vmConfigAudio.h"
#include "zeliLinux/settings/vmConfigMouse.h"
#include "zeliLinux/settings/vmConfigSCSI.h"
#include "zeliLinux/settings/vmConfigUSB.h"

namespace {


// Tests pair Open with Again when they go through a table: Open starts a command and shows a page
// on its entry, Again takes both away. page is owned by the window, so it is not valid after Again
// until the next Open.
struct DevicePageTables : devpagetest::DevicePages {
   VMListOpt *page = nullptr;

   // The entry has to be written first, because dev only gets its value in Begin. The page is
   // loaded after it is shown. The cast at the end works because a GObject widget's struct begins
   // with its parent's struct.
   template <typename T>
   T *Open(GtkWidget *(*make)(TarnCtx *, ZELIVm *, const char *), const devpagetest::Rows &entry)
   {
      Begin(entry);
      GtkWidget *w = make(ctx, vm, dev.c_str());
      page = VM_LIST_OPT(w);
      Show(w);
      EXPECT_EQ(VMListOpt_Load(page), 0);
      return reinterpret_cast<T *>(w);
   }
   void Again()
   {
      // The page goes before the transaction it works in. Ending with FALSE drops the command and
      // its copy, so the next Open starts from a fresh entry, while keys set before Open stay in
      // the database.
      Close();
      Tarn_EndTransaction(ctx, FALSE);
   }
   // Joins the list row into one string to compare, such as "USB Controller / Present /
   // zeli_dev_usb"; a null stock name becomes empty text.
   std::string Row()
   {
      char name[256] = "", summary[256] = "";
      const char *stock = nullptr;
      // One size is passed for both buffers, so name and summary must keep the same length.
      EXPECT_EQ(VMListOpt_GetListData(page, name, summary, sizeof name, &stock), 0);
      return std::string(name) + " / " + summary + " / " + (stock != nullptr ? stock : "");
   }
};

TEST_F(DevicePageTables, SoundKeepsItsEmulation)
{
   const struct {
      const char *what;
      const char *hw, *uiVersion, *emu;
      devpagetest::Rows stored;
      bool note, sensitive;
      // saved differs from emu in one case: sb16 with hardware 4 on a host of uiVersion 5 comes
      // back as es1371.
      const char *shown, *saved, *row;
   } cases[] = {
      {"an sb16 adapter on new hardware", "3", "6", "sb16", {{"sb16/hostdev/", "/dev/dsp"}}, true, true,
       "/dev/dsp", "sb16", "Sound Adapter / Using device /dev/dsp / zeli_dev_sound"},
      {"old hardware takes only sb16", "2", "6", "sb16", {{"sb16/autodetect/", "1"}}, true, false, "Auto detect",
       "sb16", "Sound Adapter / Auto detect / zeli_dev_sound"},
      {"old hardware on a legacy host too", "2", "5", "sb16", {{"sb16/autodetect/", "1"}}, false, false,
       "Auto detect", "sb16", "Sound Adapter / Auto detect / zeli_dev_sound"},
      {"sb16 on a legacy host is upgraded", "4", "5", "sb16", {{"sb16/hostdev/", "/dev/dsp"}}, false, true,
       "/dev/dsp", "es1371", "Sound Adapter / Using device /dev/dsp / zeli_dev_sound"},
      {"es1371", "8", "6", "es1371", {{"es1371/hostdev/", "/dev/dsp1"}}, false, true, "/dev/dsp1", "es1371",
       "Sound Adapter / Using device /dev/dsp1 / zeli_dev_sound"},
   };
   for (const auto &c : cases) {
      // Set for each case ahead of Open, so that the values are in the database itself and Again
      // does not drop them with the command.
      Set(std::string(zelitarntest::kVM) + "ryx/hwVersion/", c.hw);
      Set(std::string(zelitarntest::kHost) + "setup/product/uiVersion/", c.uiVersion);
      devpagetest::Rows entry = {{"class/", "audio"}, {"class/audio/emulation/", c.emu}};
      // Stored keys are relative to the emulation node: "sb16/hostdev/" becomes
      // "class/audio/emulation/sb16/hostdev/".
      for (const auto &r : c.stored) {
         entry.push_back({"class/audio/emulation/" + r.first, r.second});
      }
      VMConfigAudio *a = Open<VMConfigAudio>(VMConfigAudio_New, entry);
      EXPECT_EQ(Visible(a->legacyNote), c.note) << c.what;
      if (c.note) {
         std::string note = gtk_label_get_text(GTK_LABEL(a->legacyNote));
         // The legacy note has two wordings: hardware 2 is told to upgrade the virtual machine,
         // hardware 3 to add a new adapter.
         EXPECT_NE(note.find(std::string(c.hw) == "2" ? "Upgrade Virtual Machine" : "add a new one"), std::string::npos)
            << c.what << ": " << note;
      }
      EXPECT_EQ(Sensitive(a->deviceCombo), c.sensitive) << c.what;
      EXPECT_FALSE(Visible(a->remoteWarning)) << c.what << ": the console is on the host";
      EXPECT_EQ(ComboText(a->deviceCombo), c.shown) << c.what;
      EXPECT_EQ(Row(), c.row) << c.what;
      EXPECT_EQ(VMListOpt_Save(page), 0) << c.what;
      EXPECT_EQ(D("class/audio/emulation/"), c.saved) << c.what;
      bool autodetect = std::string(c.shown) == "Auto detect";
      // Built from the saved emulation, not the stored one. In the upgrade case the device was
      // stored under sb16/hostdev/ and must now be found under es1371/hostdev/.
      std::string e = std::string("class/audio/emulation/") + c.saved + "/";
      EXPECT_EQ(D(e + "autodetect/"), autodetect ? "1" : "0") << c.what;
      if (!autodetect) {
         EXPECT_EQ(D(e + "hostdev/"), c.shown) << c.what << ": the key under the saved emulation";
      }
      Again();
   }
}

TEST_F(DevicePageTables, SoundRemoteAndSuspended)
{
   // SetUp made the local host the same as the VM's host; with another path here the console
   // counts as remote and the warning shows.
   Set("/appdata/Qarsen/zeli/localHost/", "/host2/#2/");
   Set(std::string(zelitarntest::kVM) + "ryx/execState/val/", "suspended");
   VMConfigAudio *a = Open<VMConfigAudio>(
      VMConfigAudio_New, {{"class/", "audio"}, {"class/audio/emulation/", "sb16"}, {"class/audio/emulation/sb16/autodetect/", "1"}});
   EXPECT_TRUE(Visible(a->remoteWarning));
   EXPECT_FALSE(Sensitive(a->connectionFrame));
   uitest::Screenshot(window, "zeli-sound-page");
   // An empty device text is refused: the save returns -2 and the box catcher records the message.
   SetComboText(a->deviceCombo, "");
   EXPECT_EQ(VMListOpt_Save(page), -2);
   EXPECT_TRUE(boxes->Saw("Unable to save audio device: Please specify the sound adapter."));
}

TEST_F(DevicePageTables, GenericScsiRowNodeAndRemDev)
{
   // The entry has no present key, so the "1" checked after the save was written by the page.
   const devpagetest::Rows entry = {{"class/", "scsiDev"},
                       {"class/scsiDev/ctlrIx/", "0"},
                       {"class/scsiDev/ix/", "2"},
                       {"class/scsiDev/subclass/", "passthru"},
                       {"class/scsiDev/subclass/passthru/hostdev/", "/dev/sg4"}};
   const struct {
      const char *power;
      bool nodeSensitive;
      // In the form RemDevs returns, key then connected. "dev0" is the key Begin gives the entry,
      // and only a save with the VM powered on queues a removal.
      std::vector<std::string> remDevs;
   } cases[] = {{"poweredOff", true, {}}, {"poweredOn", false, {"dev0 0"}}};
   for (const auto &c : cases) {
      Set(std::string(zelitarntest::kVM) + "ryx/execState/val/", c.power);
      VMConfigSCSI *s = Open<VMConfigSCSI>(VMConfigSCSI_New, entry);
      EXPECT_EQ(Row(), "Generic SCSI (SCSI 0:2) / /dev/sg4 / zeli_dev_scsi");
      EXPECT_EQ(Sensitive(GTK_WIDGET(s->nodeCtl)), c.nodeSensitive) << c.power;
      if (c.nodeSensitive) {
         uitest::Screenshot(window, "zeli-generic-scsi-page");
      }
      SetComboText(s->deviceCombo, "/dev/typed");   // not one of the host's
      EXPECT_EQ(VMListOpt_Save(page), 0);
      EXPECT_EQ(D("class/scsiDev/subclass/passthru/hostdev/"), "/dev/typed");
      // The node is unchanged in both cases, also when its control is insensitive.
      EXPECT_EQ(D("class/scsiDev/ix/"), "2");
      EXPECT_EQ(D("present/"), "1");
      EXPECT_EQ(RemDevs(), c.remDevs) << c.power;
      Again();
   }
}

TEST_F(DevicePageTables, UsbRowWhateverTheBox)
{
   VMConfigUSB *u = Open<VMConfigUSB>(VMConfigUSB_New, {{"class/", "usbCtlr"}, {"class/usbCtlr/autoconnectDevices/", "0"}});
   EXPECT_FALSE(On(u->autoConnectCheck));
   // The row is read before and after the box is turned on and has to be the same both times.
   EXPECT_EQ(Row(), "USB Controller / Present / zeli_dev_usb");
   Turn(u->autoConnectCheck, true);
   EXPECT_EQ(Row(), "USB Controller / Present / zeli_dev_usb");
   uitest::Screenshot(window, "zeli-usb-page");
   EXPECT_EQ(VMListOpt_Save(page), 0);
   EXPECT_EQ(D("class/usbCtlr/autoconnectDevices/"), "1");
   EXPECT_EQ(D("present/"), "1");
}

TEST_F(DevicePageTables, MouseNamesAndKeywords)
{
   // summary is the row before pick is applied, which is why the second case still reads PS/2
   // while "mss" is saved. That case keeps /dev/psaux; the third starts with /dev/mouse, switches
   // to autodetection and must save an empty hostdev.
   const struct {
      const char *stored, *hostdev;
      const char *shown;
      const char *pick;   /* nullptr keeps the shown one */
      bool autodetect;
      const char *saved, *savedDev, *summary;
   } cases[] = {
      {"imps2", "", "Intellimouse PS/2", nullptr, true, "imps2", "", "Mouse / Intellimouse PS/2 / zeli_dev_mouse"},
      {"ps2", "/dev/psaux", "PS/2", "Microsoft serial", false, "mss", "/dev/psaux", "Mouse / PS/2 / zeli_dev_mouse"},
      {"autodetect", "/dev/mouse", "autodetect", nullptr, true, "autodetect", "",
       "Mouse / Auto detect / zeli_dev_mouse"},
   };
   for (const auto &c : cases) {
      VMConfigMouse *m = Open<VMConfigMouse>(
         VMConfigMouse_New, {{"class/", "mouse"}, {"class/mouse/hostType", c.stored}, {"class/mouse/hostdev", c.hostdev}});
      EXPECT_EQ(ComboText(m->hostTypeCombo), c.shown);
      EXPECT_EQ(Row(), c.summary);
      // A stored hostdev selects the device radio; an empty one, as in the first case, leaves it
      // off.
      EXPECT_EQ(On(m->deviceRadio), c.hostdev[0] != '\0') << c.stored;
      EXPECT_EQ(ComboText(m->deviceCombo).empty(), false) << "the host's first device";
      if (c.pick != nullptr) {
         SetComboText(m->hostTypeCombo, c.pick);
      }
      // Picks the way to save whatever was loaded, so the third case moves from a device to
      // autodetection.
      Turn(c.autodetect ? m->autodetectRadio : m->deviceRadio, true);
      EXPECT_EQ(VMListOpt_Save(page), 0) << c.stored;
      EXPECT_EQ(D("class/mouse/hostType"), c.saved);
      EXPECT_EQ(D("class/mouse/hostdev"), c.savedDev) << c.stored;
      EXPECT_FALSE(VMConfigApplet_CanRemove(VM_CONFIG_APPLET(page)));
      if (c.pick != nullptr) {
         uitest::Screenshot(window, "zeli-mouse-page");
      }
      Again();
   }
   // Every name a code accepts, and the keywords back.
   EXPECT_EQ(VMConfigMouse_CodeOfName("intellimouseps/2"), 4);
   // Names are accepted in short or lower-case forms as well as in the list's spelling, and an
   // unknown name gives -1. Keywords are a separate set: "serial" is part of two shown names but
   // is no keyword, so it gives -1 too.
   EXPECT_EQ(VMConfigMouse_CodeOfName("microsoft"), 3);
   EXPECT_EQ(VMConfigMouse_CodeOfName("Nothing"), -1);
   EXPECT_STREQ(VMConfigMouse_Keyword(VMConfigMouse_CodeOfName("Logitech MouseMan+ PS/2")), "mmanplusps2");
   EXPECT_EQ(VMConfigMouse_CodeOfKeyword("serial"), -1);
}

TEST_F(DevicePageTables, MouseListOrder)
{
   VMConfigMouse *m = Open<VMConfigMouse>(VMConfigMouse_New, {{"class/", "mouse"}});
   std::vector<std::string> items;
   // The GList returned is the caller's to free, but the items in it still belong to the combo's
   // list. Each item is a bin whose child is the label with the text.
   GList *children = gtk_container_get_children(GTK_CONTAINER(GTK_COMBO(m->hostTypeCombo)->list));
   for (GList *l = children; l != nullptr; l = l->next) {
      GtkWidget *label = gtk_bin_get_child(GTK_BIN(l->data));
      items.push_back(gtk_label_get_text(GTK_LABEL(label)));
   }
   g_list_free(children);
   // "autodetect" leads and the others follow in byte order, where the space in "Mouse Systems"
   // sorts before the second M of "MouseMan serial".
   EXPECT_EQ(items, (std::vector<std::string>{"autodetect", "Intellimouse Explorer PS/2", "Intellimouse PS/2",
                                              "Logitech MouseMan+ PS/2", "Microsoft serial", "Mouse Systems",
                                              "MouseMan serial", "PS/2"}));
   // The empty text matters only with the device radio on, which is when the save needs a device
   // and returns -2.
   SetComboText(m->deviceCombo, "");
   Turn(m->deviceRadio, true);
   EXPECT_EQ(VMListOpt_Save(page), -2);
   EXPECT_TRUE(boxes->Saw("Unable to save mouse device: Please specify the mouse device."));
}

} // namespace
