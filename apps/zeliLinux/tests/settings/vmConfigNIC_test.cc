/*
 * The network adapter page and its chooser on a database of the test's:
 * every stored connection loaded and saved back, the label winning over
 * hostif, the monitor device's own presentation, validation, the
 * connection keys of an unknown hostif left alone, and one remDev per
 * save while the VM runs.
 */
#include "zeliLinux/tests/settings/devicePagesTest.h"
#include "zeliLinux/settings/vmConfigNIC.h"

namespace {


// Runs the network adapter page against stored device rows and compares what it shows and what it
// saves. Open writes the rows and shows the page but does not load it: each test calls
// VMListOpt_Load itself, may change the chooser or the status control, then saves and reads the
// keys back with D. RemDevs tells which device commands the saves caused, and depends on the power
// state set before Open.
struct NicPage : devpagetest::DevicePages {
   VMConfigNIC *page = nullptr;

   VMConfigNIC *Open(const devpagetest::Rows &entry)
   {
      Begin(entry);
      page = VM_CONFIG_NIC(VMConfigNIC_New(ctx, vm, dev.c_str()));
      Show(GTK_WIDGET(page));
      return page;
   }
   // The chooser belongs to the current page, so it is fetched anew on each use instead of being
   // kept across Open calls.
   NetConnectionCtl *C() { return page->chooser; }
   int Save() { return VMListOpt_Save(VM_LIST_OPT(page)); }
   std::string Summary()
   {
      char name[256], summary[256];
      const char *stock = nullptr;
      EXPECT_EQ(VMListOpt_GetListData(VM_LIST_OPT(page), name, summary, sizeof name, &stock), 0);
      return std::string(name) + " / " + summary;
   }
};

TEST_F(NicPage, KindsLoadAndSaveBack)
{
   // A kind of -2 stands for a chooser that is not set. The rows show the precedence on load:
   // hostOnly with the label Lab loads as a named network and is saved as bridged plus that label.
   // Custom falls back to devName, so kobla8 ends up under hostif/custom/kobla.
   const struct {
      const char *what;
      devpagetest::Rows stored;
      int kind;
      devpagetest::Rows saved;   /* "<unset>" for a key not written */
      const char *summary;
   } cases[] = {
      {"bridged", {{"class/nic/hostif/", "bridged"}}, NETCONN_BRIDGED,
       {{"class/nic/hostif/", "bridged"}, {"class/nic/networkName/", ""}}, "Network Adapter / Bridged"},
      {"NAT", {{"class/nic/hostif/", "nat"}}, NETCONN_NAT, {{"class/nic/hostif/", "nat"}}, "Network Adapter / NAT"},
      {"host-only", {{"class/nic/hostif/", "hostOnly"}, {"name/", "Lab side"}}, NETCONN_HOSTONLY,
       {{"class/nic/hostif/", "hostOnly"}}, "Lab side / Host-only"},
      {"a label wins over hostif",
       {{"class/nic/hostif/", "hostOnly"}, {"class/nic/networkName/", "Lab"}},
       NETCONN_NAMED,
       {{"class/nic/hostif/", "bridged"}, {"class/nic/networkName/", "Lab"}},
       "Network Adapter / Using network Lab"},
      {"custom from devName when kobla is empty",
       {{"class/nic/hostif/", "custom"}, {"class/nic/devName/", "kobla8"}},
       NETCONN_CUSTOM,
       {{"class/nic/hostif/", "custom"}, {"class/nic/hostif/custom/kobla/", "kobla8"}},
       "Network Adapter / Using network kobla8"},
      {"a monitor device in capitals, saved in lower case",
       {{"class/nic/hostif/", "monitor_dev"}, {"class/nic/devName/", "KOBLA_3"}},
       NETCONN_MONITOR,
       {{"class/nic/hostif/", "monitor_dev"}, {"class/nic/devName/", "kobla_3"}},
       "Network Adapter / Using network kobla_3"},
      {"rynic", {{"class/nic/hostif/", "monitor_dev"}, {"class/nic/devName/", "rynic7"}}, NETCONN_MONITOR,
       {{"class/nic/devName/", "rynic7"}}, "Network Adapter / Using network rynic7"},
      {"a LAN segment outside a team keeps its keys",
       {{"class/nic/hostif/", "pvn"}, {"class/nic/hostif/pvn/pvnID/", "seg2"}},
       NETCONN_LAN,
       {{"class/nic/hostif/", "pvn"}, {"class/nic/hostif/pvn/pvnID/", "seg2"}},
       "Network Adapter / LAN Segment "},
      {"a hostif the chooser does not know is left alone", {{"class/nic/hostif/", "hvcore"}}, -2,
       {{"class/nic/hostif/", "hvcore"}, {"class/nic/networkName/", "<unset>"}}, "Network Adapter / "},
      {"no connection at all", {}, -2, {{"class/nic/networkName/", "<unset>"}}, "Network Adapter / "},
   };
   for (const auto &c : cases) {
      // The class row is common to all cases, so even the one without any connection is still a
      // network adapter.
      devpagetest::Rows entry = {{"class/", "nic"}};
      entry.insert(entry.end(), c.stored.begin(), c.stored.end());
      Open(entry);
      ASSERT_EQ(VMListOpt_Load(VM_LIST_OPT(page)), 0) << c.what;
      // When the stored connection is unknown or absent the chooser is both unset and insensitive,
      // so the user cannot pick a connection and the save leaves the connection keys alone.
      if (c.kind == -2) {
         EXPECT_FALSE(NetConnectionCtl_IsSet(C())) << c.what;
         EXPECT_FALSE(Sensitive(GTK_WIDGET(C()))) << c.what;
      } else {
         EXPECT_TRUE(NetConnectionCtl_IsSet(C())) << c.what;
         EXPECT_EQ(NetConnectionCtl_GetKind(C()), c.kind) << c.what;
      }
      EXPECT_FALSE(Visible(C()->lanBox)) << c.what << ": outside a team";
      // A monitor device swaps the usual choices for its own two radios, so the two groups are
      // never visible together.
      bool monitor = c.kind == NETCONN_MONITOR;
      EXPECT_EQ(Visible(C()->bridgedRadio), !monitor) << c.what;
      EXPECT_EQ(Visible(C()->customBox), !monitor) << c.what;
      EXPECT_EQ(Visible(C()->rynicRadio), monitor) << c.what;
      EXPECT_EQ(Visible(C()->koblaRadio), monitor) << c.what;
      EXPECT_EQ(Summary(), c.summary) << c.what;
      EXPECT_EQ(Save(), 0) << c.what;
      // Only the keys listed are compared. "<unset>" is what D gives for a key that does not
      // exist, which differs from a label saved as empty.
      for (const auto &k : c.saved) {
         EXPECT_EQ(D(k.first), k.second) << c.what << ": " << k.first;
      }
      EXPECT_EQ(D("present/"), "1") << c.what;
      EXPECT_TRUE(RemDevs().empty()) << c.what << ": the VM is off";
      // Page and transaction both have to go before the next case opens its own.
      Close();
      Tarn_EndTransaction(ctx, FALSE);
   }
   // The streamed text is evaluated only when the check fails, so the index is not reached with an
   // empty list.
   EXPECT_TRUE(boxes->texts.empty()) << boxes->texts[0];
}

TEST_F(NicPage, MonitorDeviceShowsItsNumber)
{
   Open({{"class/", "nic"}, {"class/nic/hostif/", "monitor_dev"}, {"class/nic/devName/", "kobla_3"}});
   ASSERT_EQ(VMListOpt_Load(VM_LIST_OPT(page)), 0);
   EXPECT_TRUE(On(C()->koblaRadio));
   // The number comes from the end of the device name: kobla_3 gives 3.
   EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(C()->koblaSpin)), 3);
   // A name without a number turns the radio on and keeps the spin button's value.
   NetConnectionCtl_SetCustom(C(), "rynic");
   // The rynic spin button still holds 0, so the bare prefix reads back as rynic0.
   EXPECT_TRUE(On(C()->rynicRadio));
   EXPECT_EQ(std::string(NetConnectionCtl_GetCustom(C())), "rynic0");
   // 99 is refused but the prefix counts, so the radio changes and the spin button keeps its 3.
   NetConnectionCtl_SetCustom(C(), "kobla_99");
   EXPECT_TRUE(On(C()->koblaRadio));
   EXPECT_EQ(std::string(NetConnectionCtl_GetCustom(C())), "kobla_3") << "out of the spin button's range";
   NetConnectionCtl_SetCustom(C(), "eth0");
   EXPECT_TRUE(On(C()->koblaRadio)) << "neither prefix changes nothing";
}

TEST_F(NicPage, NamedSwitchedToNatClearsTheLabel)
{
   Open({{"class/", "nic"}, {"class/nic/hostif/", "bridged"}, {"class/nic/networkName/", "Lab"}});
   ASSERT_EQ(VMListOpt_Load(VM_LIST_OPT(page)), 0);
   EXPECT_EQ(ComboText(C()->namedCombo), "Lab");
   // The label has to be emptied on save, because a label wins over hostif on load: a leftover Lab
   // would bring the adapter back as a named network instead of NAT.
   Turn(C()->natRadio, true);
   EXPECT_EQ(Save(), 0);
   EXPECT_EQ(D("class/nic/hostif/"), "nat");
   EXPECT_EQ(D("class/nic/networkName/"), "");
}

TEST_F(NicPage, RefusesAnEmptyNetwork)
{
   // Custom with neither a kobla nor a devName value: the kind is recognised, but there is no
   // network to name.
   Open({{"class/", "nic"}, {"class/nic/hostif/", "custom"}});
   ASSERT_EQ(VMListOpt_Load(VM_LIST_OPT(page)), 0);
   EXPECT_EQ(NetConnectionCtl_GetKind(C()), NETCONN_CUSTOM);
   EXPECT_EQ(Save(), -2);
   EXPECT_TRUE(boxes->Saw("Unable to save network device: Please specify the network."));
   // A successful save writes present as 1, so its absence shows that validation runs before the
   // first write.
   EXPECT_EQ(D("present/"), "<unset>") << "nothing written";

   // The named row is the host's: it supports labels here only with the capability.
   EXPECT_FALSE(Visible(C()->namedBox));
}

TEST_F(NicPage, EachSaveWhileRunningAddsOneRemDev)
{
   // Set before Open so the page loads with the VM running, which makes the connected box
   // sensitive.
   Set(std::string(zelitarntest::kVM) + "ryx/execState/val/", "poweredOn");
   Open({{"class/", "nic"}, {"class/nic/hostif/", "nat"}});
   ASSERT_EQ(VMListOpt_Load(VM_LIST_OPT(page)), 0);
   EXPECT_TRUE(Sensitive(page->statusCtl->connected));
   Turn(page->statusCtl->connected, true);
   EXPECT_EQ(Save(), 0);
   Turn(page->statusCtl->connected, false);
   EXPECT_EQ(Save(), 0);
   // The final digit follows the connected box at each save, 1 and then 0. With the VM off, the
   // same save adds no entry.
   EXPECT_EQ(RemDevs(), (std::vector<std::string>{"dev0 1", "dev0 0"}));
}

TEST_F(NicPage, ShownWithoutTheLanSegmentRow)
{
   // The host's capability alone brings up the named row, which is hidden without it; the LAN
   // segment row stays hidden either way.
   Set(std::string(zelitarntest::kHost) + "remoteCaps/networkName/", "1");
   Open({{"class/", "nic"}, {"class/nic/hostif/", "bridged"}});
   ASSERT_EQ(VMListOpt_Load(VM_LIST_OPT(page)), 0);
   EXPECT_TRUE(Visible(C()->namedBox));
   EXPECT_FALSE(Visible(C()->lanBox));
   uitest::Screenshot(window, "zeli-nic-page");
}

} // namespace
