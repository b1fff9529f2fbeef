/*
 * The add-hardware wizard's network, sound, USB and generic SCSI pages on
 * a database of the test's: what each Finish writes into the dialog's
 * copy, and what a refused Finish leaves (no class key, the page kept, a
 * message or noPermission).  The network page's guest comes from the VM
 * model; the model's own road is in the settings dialog's wizard test.
 */
#include "zeliLinux/tests/settings/devicePagesTest.h"
#include "zeliLinux/settings/netTypePage.h"
#include "zeliLinux/settings/vmGenericSCSIPage.h"
#include "zeliLinux/settings/vmSoundAdapterPage.h"
#include "zeliLinux/settings/vmUSBControllerPage.h"

namespace {


// Make builds a page on an empty entry, Finish runs its last step, and Drop or Again clears up.
// Inside this struct the name free means the slot, not the C library function.
struct DeviceWizardPages : devpagetest::DevicePages {
   VSlot *alloc = nullptr;
   VSlot *free = nullptr;
   VMWizardPage *page = nullptr;
   int noPermission = 0;

   // The context is bound as the slot's argument, so a page that asks for one gets the test's own
   // and its writes land in the open command. OnFree does nothing because the fixture keeps that
   // context.
   static intptr_t OnAlloc(TarnCtx *ctx) { return (intptr_t)ctx; }
   static intptr_t OnFree(TarnCtx *) { return 0; }
   // The comma counts the signal and still returns 0.
   static intptr_t OnNoPermission(DeviceWizardPages *t) { return t->noPermission++, 0; }

   void SetUp() override
   {
      // The base goes first: it sets up ctx, which is bound into alloc below.
      DevicePages::SetUp();
      alloc = VSlot_NewCallback(VSLOT_FN(OnAlloc));
      VSlot_Bind(alloc, 1, (intptr_t)ctx);
      VSlot_Ref(alloc);
      free = VSlot_NewCallback(VSLOT_FN(OnFree));
      VSlot_Ref(free);
   }
   void TearDown() override
   {
      // The page was made with both slots, so it goes before the fixture gives up its references
      // to them, and before the base class ends the transaction.
      Drop();
      VSlot_Unref(alloc);
      VSlot_Unref(free);
      DevicePages::TearDown();
   }

   /* The page on an empty entry of the copy, shown; alloc hands out the test's context. */
   template <typename Fn>
   VMWizardPage *Make(Fn make, const devpagetest::Rows &others = {})
   {
      Begin({});
      // Begin always writes a key into the entry; removing it leaves the entry with nothing in it,
      // as the wizard's page expects to fill it.
      Tarn_Unset(ctx, (dev + "key/").c_str());
      for (const auto &r : others) {
         // These rows are relative to val/, not to the entry as in Begin: "dev/#5/class/"
         // describes another device in the same copy.
         Set(input + "val/" + r.first, r.second);
      }
      page = make(alloc, free, vm, dev.c_str());
      VSlot *s = VSlot_NewCallback(VSLOT_FN(OnNoPermission));
      VSlot_Bind(s, 1, (intptr_t)this);
      VSignal_Connect(page->noPermission, s);
      Show(GTK_WIDGET(page));
      return page;
   }
   bool Finish() { return VMWizardPage_OnFinish(page); }
   /* The page and its window gone, the command dropped. */
   void Drop()
   {
      // Also runs with page null, after Again or when a test made no page. The page is released
      // before its window is destroyed.
      VMWizardPage_Release(page);
      page = nullptr;
      if (window != nullptr) {
         Close();
      }
   }
   void Again()
   {
      Drop();
      Tarn_EndTransaction(ctx, FALSE);
   }
};

TEST_F(DeviceWizardPages, EmulationByGuest)
{
   const struct {
      gboolean is64Bit;
      const char *key;
      const char *emulation;
   } cases[] = {{TRUE, "ubuntu-64", "e1000"}, {FALSE, "darwin", "e1000"}, {FALSE, "otherlinux", "vlance"},
                {FALSE, "darwin10", "vlance"}};
   // A 64-bit guest gets e1000, and so does 32-bit "darwin". "darwin10" gets vlance, so a key that
   // merely begins with "darwin" is not enough.
   for (const auto &c : cases) {
      EXPECT_STREQ(NetTypePage_Emulation(c.is64Bit, c.key), c.emulation) << c.key;
   }
}

TEST_F(DeviceWizardPages, NetworkKindsStartOverOnEnter)
{
   Make(NetTypePage_New);
   NetConnectionCtl *chooser = NET_TYPE_PAGE(page)->chooser;
   EXPECT_TRUE(VMWizardPage_Enter(page));
   EXPECT_EQ(NetConnectionCtl_GetKind(chooser), NETCONN_BRIDGED);
   Turn(chooser->natRadio, true);
   EXPECT_TRUE(VMWizardPage_Enter(page));
   EXPECT_EQ(NetConnectionCtl_GetKind(chooser), NETCONN_BRIDGED) << "the kind starts over";
   Again();
   // The product type is changed between two pages, outside the command, so the second page is
   // built with it. The old chooser went with the first page and has to be fetched again.
   Set(std::string(zelitarntest::kHost) + "setup/product/type/", "hbz-server");
   Make(NetTypePage_New);
   chooser = NET_TYPE_PAGE(page)->chooser;
   EXPECT_TRUE(VMWizardPage_Enter(page));
   EXPECT_EQ(NetConnectionCtl_GetKind(chooser), NETCONN_MONITOR);
   EXPECT_TRUE(Visible(chooser->rynicRadio));
   EXPECT_FALSE(Visible(chooser->bridgedRadio));
   uitest::Screenshot(window, "zeli-wizard-network-monitor");
}

TEST_F(DeviceWizardPages, NetworkRefusalsLeaveNoClass)
{
   const struct {
      const char *what;
      // The host's limit is 2 network adapters, so present ones at index 0 and 1 leave no free
      // index.
      devpagetest::Rows others;
      int kind;
      const char *message;
   } cases[] = {
      {"an empty label", {}, NETCONN_NAMED, "Unable to add network: Please specify a network label."},
      {"no free index",
       {{"dev/#5/class/", "nic"}, {"dev/#5/present/", "1"}, {"dev/#5/class/nic/ix/", "0"},
        {"dev/#6/class/", "nic"}, {"dev/#6/present/", "1"}, {"dev/#6/class/nic/ix/", "1"}},
       NETCONN_NAT, "Unable to add network: no free index."},
   };
   for (const auto &c : cases) {
      Make(NetTypePage_New, c.others);
      // Enter puts the kind back to bridged, so the kind under test can only be set after it.
      ASSERT_TRUE(VMWizardPage_Enter(page));
      NetConnectionCtl_SetKind(NET_TYPE_PAGE(page)->chooser, c.kind);
      NetConnectionCtl_SetNetworkName(NET_TYPE_PAGE(page)->chooser, "");
      EXPECT_FALSE(Finish()) << c.what;
      EXPECT_TRUE(boxes->Saw(c.message)) << c.what << ": " << (boxes->texts.empty() ? "" : boxes->texts.back());
      // The refusal must come before anything is written: neither the class nor the media keys may
      // exist afterwards.
      EXPECT_EQ(D("class/"), "<unset>") << c.what;
      EXPECT_EQ(D("media/"), "<unset>") << c.what;
      Again();
   }
   EXPECT_EQ(noPermission, 0);
}

TEST_F(DeviceWizardPages, SoundByHardwareVersion)
{
   // Hardware 2 gets sb16 and a combo that cannot be changed; 3 and 8 get es1371 and a free
   // choice.
   const struct {
      const char *hw;
      const char *emulation;
      bool sensitive;
   } cases[] = {{"2", "sb16", false}, {"3", "es1371", true}, {"8", "es1371", true}};
   for (const auto &c : cases) {
      Set(std::string(zelitarntest::kVM) + "ryx/hwVersion/", c.hw);
      Make(VMSoundAdapterPage_New);
      VMSoundAdapterPage *s = VM_SOUND_ADAPTER_PAGE(page);
      EXPECT_EQ(ComboText(s->combo), "Auto detect") << c.hw;
      EXPECT_EQ(Sensitive(s->combo), c.sensitive) << c.hw;
      EXPECT_TRUE(On(s->statusCtl->connectAtPowerOn));
      EXPECT_TRUE(Finish()) << c.hw;
      EXPECT_EQ(D("class/"), "audio");
      EXPECT_EQ(D("class/audio/emulation/"), c.emulation) << c.hw;
      std::string e = std::string("class/audio/emulation/") + c.emulation + "/";
      // With autodetection the combo's text itself is stored as hostdev, next to the autodetect
      // flag of "1".
      EXPECT_EQ(D(e + "hostdev/"), "Auto detect");
      EXPECT_EQ(D(e + "autodetect/"), "1");
      EXPECT_EQ(D("media/removable/startConnected/"), "1");
      Again();
   }
}

TEST_F(DeviceWizardPages, SoundDeviceChosen)
{
   Make(VMSoundAdapterPage_New);
   VMSoundAdapterPage *s = VM_SOUND_ADAPTER_PAGE(page);
   SetComboText(s->combo, "/dev/dsp");
   Turn(s->statusCtl->connectAtPowerOn, false);
   EXPECT_TRUE(Finish());
   // The fixture's VM has hardware version 8, hence es1371. A named device turns autodetect to
   // "0", and the unticked box gives startConnected "0".
   EXPECT_EQ(D("class/audio/emulation/es1371/hostdev/"), "/dev/dsp");
   EXPECT_EQ(D("class/audio/emulation/es1371/autodetect/"), "0");
   EXPECT_EQ(D("media/removable/startConnected/"), "0");
   uitest::Screenshot(window, "zeli-wizard-sound");
}

TEST_F(DeviceWizardPages, UsbWritesNoStartConnectedFlag)
{
   Make(VMUSBControllerPage_New);
   VMUSBControllerPage *u = VM_USB_CONTROLLER_PAGE(page);
   // The box starts ticked, so turning it off shows that Finish writes the box's state and not a
   // fixed value.
   EXPECT_TRUE(On(u->autoConnect));
   Turn(u->autoConnect, false);
   EXPECT_TRUE(Finish());
   EXPECT_EQ(D("class/"), "usbCtlr");
   EXPECT_EQ(D("class/usbCtlr/autoconnectDevices/"), "0");
   EXPECT_EQ(D("media/"), "<unset>");
   uitest::Screenshot(window, "zeli-wizard-usb");
}

TEST_F(DeviceWizardPages, GenericScsiAtTheFirstFreeNode)
{
   Make(VMGenericSCSIPage_New, {{"dev/#5/class/", "scsiDev"},
                                {"dev/#5/present/", "1"},
                                {"dev/#5/class/scsiDev/ctlrIx/", "0"},
                                {"dev/#5/class/scsiDev/ix/", "0"}});
   VMGenericSCSIPage *g = VM_GENERIC_SCSI_PAGE(page);
   // /dev/sg1 is the generic SCSI device the fixture gives the host.
   EXPECT_EQ(ComboText(g->combo), "/dev/sg1");
   const ZELIDevNode *node = VMNodeCtl_GetNode(g->nodeCtl);
   ASSERT_NE(node, nullptr);
   // Folds controller and unit into one number: 0 * 10 + 1 is SCSI 0:1. The host allows 2 units
   // per controller, so the unit cannot run into the tens.
   EXPECT_EQ(node->ctlr * 10 + node->unit, 1) << "SCSI 0:0 is taken";
   uitest::Screenshot(window, "zeli-wizard-generic-scsi");
   EXPECT_TRUE(Finish());
   EXPECT_EQ(D("class/"), "scsiDev");
   EXPECT_EQ(D("class/scsiDev/ctlrIx/"), "0");
   EXPECT_EQ(D("class/scsiDev/ix/"), "1");
   EXPECT_EQ(D("class/scsiDev/subclass/"), "passthru");
   EXPECT_EQ(D("class/scsiDev/subclass/passthru/hostdev/"), "/dev/sg1");
   EXPECT_EQ(D("media/removable/startConnected/"), "1");
}

TEST_F(DeviceWizardPages, GenericScsiWithNoFreeNodeRefusesFinish)
{
   devpagetest::Rows full;
   // One controller with two units makes two nodes; entries #5 and #6 take 0:0 and 0:1.
   for (int u = 0; u < 2; u++) {
      std::string d = "dev/#" + std::to_string(5 + u) + "/";
      full.insert(full.end(), {{d + "class/", "scsiDev"},
                               {d + "present/", "1"},
                               {d + "class/scsiDev/ctlrIx/", "0"},
                               {d + "class/scsiDev/ix/", std::to_string(u)}});
   }
   Make(VMGenericSCSIPage_New, full);
   // The page already knows when it is built that no node is left; Finish then refuses with a
   // message and writes no class.
   EXPECT_TRUE(VM_GENERIC_SCSI_PAGE(page)->noFreeNode);
   EXPECT_FALSE(Finish());
   EXPECT_TRUE(boxes->Saw("Unable to add generic SCSI device: every SCSI device node is in use."));
   EXPECT_EQ(D("class/"), "<unset>");
}

} // namespace
