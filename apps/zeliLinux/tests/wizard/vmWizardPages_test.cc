/*
 * The new-VM wizard's window on the test display: the name entry's
 * placeholder until the host proposes a name, the memory control
 * following the guest, the adapter warning box and the network buttons
 * on a scripted server's host; and the typical path end to end on the
 * console's own local host services, which write the configuration file
 * and a sparse disk.  Each page of the typical path is saved as a
 * screenshot.
 */
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zeliLinux/tests/hostsTest.h"
#include "cui/hostSettings.h"
#include "cui/vmDeviceClasses.h"
#include "cui/vmStorage.h"
#include "dict/dictionary.h"
#include "disklib/diskLib.h"
#include "lui/fileEntry.h"
#include "lui/memCtl.h"
#include "zeliLinux/settings/gosSelector.h"
#include "zeliLinux/wizard/vm.h"

namespace {

using ModelVM = cui::wizard::VM;

const char kVMPagesHost[] = "/host2/#1/";
const char kVMPagesMode[] = "/appdata/Qarsen/zeli/mode/";

struct VMWizardPages : hosttest::HostWorld {
   peers::TempDir vmDir;
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<zelitest::RecordingHost> host;
   ui::wizard::VM *w = nullptr;
   bool gone = false;
   int finished = 0;
   std::string madeCfg;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.vmCreators = true;
      o.utilOwners = true;
      o.fileOwners = true;
      return o;
   }
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      HostWorld::SetUp();
      zelitest::UseBuildPixmaps();
   }
   void TearDown() override
   {
      Settle();
      if (w != nullptr && !gone) {
         delete w;
      }
      uitest::Drain();
      if (host) {
         host->GetSettings()->SetDefaultVMPath("default");
      }
      hosttest::TheConsole().Set(kVMPagesMode, "");
      host.reset();
      HostWorld::TearDown();
   }

   void Settle() { EXPECT_TRUE(PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; })); }

   void UseHost(const std::string &root)
   {
      host.reset(new zelitest::RecordingHost(&dlgs, root));
      host->GetSettings()->SetDefaultVMPath(vmDir.path);
   }
   /* Made and shown; the host's answers are not waited for. */
   void Open()
   {
      w = new ui::wizard::VM(host.get());
      w->finishedSignal.connect([this] {
         finished++;
         madeCfg = w->GetCfgPath();
      });
      w->signal_hide().connect([this] { gone = true; });
      w->OnFirstShow();
      w->show();
      uitest::PumpUntil([this] { return w->is_mapped() && w->get_window() && w->get_window()->is_viewable(); });
   }
   GtkWidget *Find(const char *name)
   {
      GtkWidget *found = uitest::FindByName(GTK_WIDGET(w->gobj()), name);
      EXPECT_NE(found, nullptr) << name;
      return found;
   }
   template <class T>
   T *Widget(const char *name)
   {
      return dynamic_cast<T *>(Glib::wrap(Find(name)));
   }
   void Click(const char *name) { gtk_button_clicked(GTK_BUTTON(Find(name))); }
   int Current() const
   {
      for (int i = 0; i < w->GetPageCount(); i++) {
         if (w->GetPage(i) == w->GetCurrentPage()) {
            return i;
         }
      }
      return -1;
   }
};

TEST_F(VMWizardPages, NameEntryShowsPlaceholderUntilTheProposal)
{
   UseHost(kVMPagesHost);
   Open();
   auto *entry = Widget<Gtk::Entry>("vmNameEntry");
   ASSERT_NE(entry, nullptr);
   EXPECT_EQ(entry->get_text(), "XXX");
   EXPECT_EQ(w->GetName(), "");
   EXPECT_EQ(entry->get_max_length(), 250);
   EXPECT_TRUE(PumpUntil([&] { return !w->GetName().empty(); }));
   EXPECT_EQ(entry->get_text(), w->GetName());
   EXPECT_EQ(Widget<lui::FileEntry>("vmLocationEntry")->GetText(), w->GetLocation());

   /* Typing is the user's name: the location follows it, a later guest proposes nothing. */
   entry->set_text("mine");
   EXPECT_EQ(w->GetName(), "mine");
   EXPECT_EQ(w->GetLocation(), vmDir.path + "/mine");
   EXPECT_EQ(Widget<lui::FileEntry>("vmLocationEntry")->GetText(), vmDir.path + "/mine");
   Widget<ui::GosSelector>("vmGuestSelector")->SelectFamily("windows");
   Settle();
   EXPECT_EQ(w->GetName(), "mine");
   EXPECT_EQ(entry->get_text(), "mine");
}

TEST_F(VMWizardPages, MemoryControlFollowsTheGuest)
{
   UseHost(kVMPagesHost);
   Open();
   Settle();
   auto *memory = Widget<lui::MemCtl>("vmMemoryControl");
   ASSERT_NE(memory, nullptr);
   /* The host's figures for the default guest, then for the one chosen, reach the control and the device. */
   EXPECT_TRUE(PumpUntil([&] { return memory->GetValue() == 256; })) << memory->GetValue();
   EXPECT_EQ(w->GetMemory()->GetSizeMb(), 256);
   Widget<ui::GosSelector>("vmGuestSelector")->SelectFamily("windows");
   EXPECT_EQ(w->GetGuestOSInfo().key, "winxp");
   EXPECT_TRUE(PumpUntil([&] { return memory->GetValue() == 512; })) << memory->GetValue();
   EXPECT_EQ(w->GetMemory()->GetSizeMb(), 512);
   /* The user's own size goes to the device. */
   memory->SetValue(384);
   EXPECT_EQ(w->GetMemory()->GetSizeMb(), 384);
}

TEST_F(VMWizardPages, AdapterWarningAndNetworkButtons)
{
   UseHost(kVMPagesHost);
   Open();
   Settle();
   auto *box = Widget<lui::IconLabelBox>("vmAdapterWarning");
   ASSERT_NE(box, nullptr);
   EXPECT_FALSE(box->get_visible());
   auto warningText = [&] {
      std::string text;
      uitest::ForEachWidget(GTK_WIDGET(box->gobj()), [&text](GtkWidget *c) {
         if (GTK_IS_LABEL(c)) {
            text += gtk_label_get_text(GTK_LABEL(c));
         }
      });
      return text;
   };

   /* A guest name with markup characters is shown as it stands. */
   cui::GuestOSInfo row = w->GetGuestOSInfo();
   row.key = "winnetstandard";
   row.name = "Server <2003> & Co";
   w->SetGuestOSInfo(row);
   Click("vmBusLogicButton");
   w->SetScsiAdapter(ModelVM::SCSI_ADAPTER_BUSLOGIC);
   EXPECT_TRUE(box->get_visible());
   EXPECT_NE(warningText().find("Your guest operating system is \"Server <2003> & Co\"."), std::string::npos)
      << warningText();

   /* LSI Logic on a legacy VM: the legacy text; BusLogic for another guest: no box. */
   w->SetConfigMode(ModelVM::CONFIG_CUSTOM);
   Click("vmLegacyButton");
   EXPECT_TRUE(w->IsLegacy());
   Click("vmLsiLogicButton");
   EXPECT_EQ(w->GetScsiAdapter(), ModelVM::SCSI_ADAPTER_LSILOGIC);
   EXPECT_TRUE(box->get_visible());
   EXPECT_EQ(warningText().find("You have selected an LSI Logic adapter for a legacy virtual machine."), 0u)
      << warningText();
   row = w->GetGuestOSInfo();
   row.key = "winxp";
   w->SetGuestOSInfo(row);
   Click("vmBusLogicButton");
   EXPECT_EQ(w->GetScsiAdapter(), ModelVM::SCSI_ADAPTER_BUSLOGIC);
   EXPECT_TRUE(Widget<Gtk::RadioButton>("vmBusLogicButton")->get_active());
   EXPECT_FALSE(box->get_visible());

   /* No network, then bridged again: a new adapter. */
   Click("vmNoNetworkButton");
   EXPECT_EQ(w->GetNetworkType(), ModelVM::NETWORK_NONE);
   EXPECT_EQ(w->nic.GetDevices().size(), 0u);
   Click("vmBridgedButton");
   EXPECT_EQ(w->GetNetworkType(), ModelVM::NETWORK_BRIDGED);
   EXPECT_EQ(w->nic.GetDevices().size(), 1u);
   Click("vmNatButton");
   EXPECT_EQ(w->GetNetworkType(), ModelVM::NETWORK_NAT);
}

TEST_F(VMWizardPages, TypicalPathOnTheLocalHostServices)
{
   const double capacityGB = 1.5;
   hosttest::Console &console = hosttest::TheConsole();
   ASSERT_TRUE(DiskLib_Init());   // as the console's start does for the local host services
   UseHost(console.localRoot);
   Open();
   EXPECT_TRUE(PumpUntil([&] { return !w->GetName().empty(); }));
   std::string name = w->GetName();
   std::string guestKey = w->GetGuestOSInfo().key;
   const char *shots[] = {"vm-wizard-welcome", "vm-wizard-config", "vm-wizard-guest", "vm-wizard-name",
                          "vm-wizard-network"};
   const int pages[] = {ModelVM::PAGE_VM_WELCOME, ModelVM::PAGE_VM_CONFIG, ModelVM::PAGE_VM_GUEST_OS,
                        ModelVM::PAGE_VM_NAME, ModelVM::PAGE_VM_NETWORK};
   for (size_t i = 0; i < 5; i++) {
      EXPECT_TRUE(PumpUntil([&] { return Current() == pages[i] && !w->IsBusy(); })) << Current();
      uitest::Screenshot(GTK_WIDGET(w->gobj()), shots[i]);
      Click("wizardNext");
   }
   EXPECT_TRUE(PumpUntil([&] { return Current() == ModelVM::PAGE_CAPACITY && !w->IsBusy(); })) << Current();
   w->SetCapacity(capacityGB);
   /* The older server product allocates at once by default: a test writes no gigabytes. */
   w->SetAllocateNow(false);
   Settle();
   EXPECT_FALSE(w->GetFileName().empty());
   uitest::Screenshot(GTK_WIDGET(w->gobj()), "vm-wizard-capacity");
   Click("wizardFinish");
   EXPECT_TRUE(PumpUntil([&] { return finished == 1 && gone; }));
   uitest::Drain();
   w = nullptr;

   const std::string dir = vmDir.path + "/" + name;
   EXPECT_EQ(madeCfg, dir + "/" + name + ".ryx");
   Dictionary *dict = Dictionary_Create();
   EXPECT_TRUE(Dictionary_Load(dict, madeCfg.c_str(), 0)) << madeCfg;
   const char *shown = Dictionary_GetAsString(dict, "displayName");
   EXPECT_EQ(std::string(shown != nullptr ? shown : ""), name);
   const char *guest = Dictionary_GetAsString(dict, "guestOS");
   EXPECT_EQ(std::string(guest != nullptr ? guest : ""), guestKey);
   Dictionary_Free(dict);

   /* The disk: a descriptor of the chosen capacity over a sparse extent that holds hardly any of it. */
   const int64_t capacity = int64_t(capacityGB * 1024 * 1024 * 1024);
   std::ifstream in(dir + "/" + name + ".rydk");
   std::string descriptor((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   EXPECT_NE(descriptor.find("RW " + std::to_string(capacity / 512) + " SPARSE \"" + name + "-s001.rydk\""),
             std::string::npos)
      << descriptor;
   struct stat st;
   std::string extent = dir + "/" + name + "-s001.rydk";
   ASSERT_EQ(stat(extent.c_str(), &st), 0) << extent;
   EXPECT_LT(int64_t(st.st_blocks) * 512, capacity / 1000);
}

}  // namespace
