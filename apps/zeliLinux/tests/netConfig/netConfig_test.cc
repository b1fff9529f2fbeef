/*
 * The network editor on the sample configuration: selection across canvas,
 * Devices list, notebook and device buttons; the properties, the device
 * frames writing into the dialog's configuration; closing.
 */
#include "canvas/tests/canvasTest.h"
#include "zeliLinux/tests/hostsTest.h"
#include "lui/tests/dlgTest.h"
#include "view/ipEntry.h"
#include "view/tests/uiTest.h"
#include "zeliLinux/netConfig/netConfig.h"
#include "zeliLinux/netConfig/netConfigDevFrame.h"
#include "zeliLinux/netConfig/netConfigViewer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ui::NetConfig::kindAdapter;
using ui::NetConfig::kindBridge;
using ui::NetConfig::kindDHCP;
using ui::NetConfig::kindNAT;
using ui::NetConfig::kindNone;
using ui::NetConfig::kindSwitch;

const uint32_t kNetCfgMask24 = cui::KoblaAddress(255, 255, 255, 0);

// Opens the dialog on its sample configuration for each test. Tests act through synthetic canvas
// presses, list selections and focus events, then compare three places that must agree: the
// widgets, the viewer and the dialog's configuration.
class NetConfigDialog : public ::testing::Test {
protected:
   ui::NetConfig::NetConfig *dlg = nullptr;
   // Set by the dialog's destroyed signal. A test may close the dialog itself, and TearDown must
   // then not delete it a second time.
   bool gone = false;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
      Open();
   }

   void TearDown() override
   {
      if (dlg != nullptr && !gone) {
         delete dlg;
      }
   }

   void Open()
   {
      dlg = new ui::NetConfig::NetConfig();
      // A test may call Open again after closing the first dialog, so the flag starts over for the
      // new one.
      gone = false;
      dlg->destroyed.connect([this] { gone = true; });
      uitest::ShowAndWait(Window());
   }

   GtkWidget *Window() { return GTK_WIDGET(dlg->Gtk::Window::gobj()); }
   // A reference into the configuration of the dialog now open, so later edits show through it. It
   // must not be kept once that dialog is gone.
   const cui::KoblaNetwork &Net(int i) { return *dlg->GetEditable().networks[i]; }

   GtkWidget *W(const char *name)
   {
      GtkWidget *w = uitest::FindByName(Window(), name);
      EXPECT_NE(w, nullptr) << name;
      return w;
   }
   // Finds the C++ wrapper of a named widget. The result is null when the widget is of another
   // type than T.
   template <typename T>
   T *As(const char *name)
   {
      return dynamic_cast<T *>(Glib::wrap(W(name)));
   }
   // Effective sensitivity: a widget inside a greyed parent counts as insensitive even if its own
   // flag is on. The count of greyed table cells in the NAT test reads the own flag instead.
   bool Sensitive(const char *name) { return GTK_WIDGET_IS_SENSITIVE(W(name)); }
   // The notebook has its pages in the order of the device kinds, so tests compare this number
   // with a kind directly; kindNone is the page without a device.
   int Page() { return As<Gtk::Notebook>("netConfigNotebook")->get_current_page(); }
   // The row selected in the Devices list, or -1 for none. Rows stand in the order of the kinds,
   // which is why ListSelect can turn a kind straight into a path.
   int ListRow()
   {
      Gtk::TreeModel::iterator it = As<Gtk::TreeView>("netConfigDevices")->get_selection()->get_selected();
      if (!it) {
         return -1;
      }
      return As<Gtk::TreeView>("netConfigDevices")->get_model()->get_path(it)[0];
   }
   void ListSelect(int kind)
   {
      As<Gtk::TreeView>("netConfigDevices")->get_selection()->select(Gtk::TreePath(std::to_string(kind)));
   }
   // The stock id of the image found below a row. With several stock images the last one visited
   // wins, and without one the result is empty.
   std::string Icon(const char *row)
   {
      std::string id;
      uitest::ForEachWidget(W(row), [&id](GtkWidget *w) {
         if (GTK_IS_IMAGE(w) && gtk_image_get_storage_type(GTK_IMAGE(w)) == GTK_IMAGE_STOCK) {
            gchar *stock = nullptr;
            gtk_image_get_stock(GTK_IMAGE(w), &stock, nullptr);
            id = stock != nullptr ? stock : "";
         }
      });
      return id;
   }
   /* The texts of the labels below a widget. */
   std::vector<std::string> Labels(const char *root)
   {
      std::vector<std::string> out;
      uitest::ForEachWidget(W(root), [&out](GtkWidget *w) {
         if (GTK_IS_LABEL(w)) {
            out.push_back(gtk_label_get_text(GTK_LABEL(w)));
         }
      });
      return out;
   }

   /* A press and release of button 1 at a world point of the canvas. */
   void PressAt(double wx, double wy)
   {
      Gnome::Canvas::Canvas &canvas = *dlg->GetViewer();
      canvastest::SendAt(canvas, GDK_BUTTON_PRESS, wx, wy);
      canvastest::SendAt(canvas, GDK_BUTTON_RELEASE, wx, wy);
   }
   /* The world point inset (dx, dy) from an item's top left corner. */
   static void WorldCorner(Gnome::Canvas::Item &item, double dx, double dy, double &wx, double &wy)
   {
      double x1, y1, x2, y2;
      item.get_bounds(x1, y1, x2, y2);
      wx = x1 + dx;
      wy = y1 + dy;
      // Sums the offsets of all groups up to and including the root, starting from bounds that are
      // relative to the item's parent.
      for (Gnome::Canvas::Group *g = item.get_parent_group(); g != nullptr; g = g->get_parent_group()) {
         wx += g->property_x();
         wy += g->property_y();
      }
   }
   void PressDevice(int network, int kind)
   {
      double wx, wy;
      // The box is looked up at each press because rebuilding the viewer replaces its boxes. A
      // device the network lacks has no box, which fails the test here.
      ui::NetConfig::Box *box = dlg->GetViewer()->GetNetworks()[network]->GetDeviceBox(kind);
      ASSERT_NE(box, nullptr);
      WorldCorner(*box, box->GetWidth() / 2, box->GetHeight() / 2, wx, wy);
      PressAt(wx, wy);
   }
   /* On the network's box, right of its devices (the host box covers its left end). */
   void PressNetwork(int network)
   {
      double wx, wy;
      ui::NetConfig::Box *box = dlg->GetViewer()->GetNetworks()[network]->GetNetworkBox();
      WorldCorner(*box, box->GetWidth() - 5, box->GetHeight() / 2, wx, wy);
      PressAt(wx, wy);
   }
   void PressEmpty()
   {
      double x1, y1, x2, y2;
      // The lower right corner of the scroll region, one unit inside, is where nothing is drawn.
      dlg->GetViewer()->get_scroll_region(x1, y1, x2, y2);
      PressAt(x2 - 1, y2 - 1);
   }

   static void SendFocus(GtkWidget *w, bool in)
   {
      GdkEvent *ev = gdk_event_new(GDK_FOCUS_CHANGE);
      // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
      // Without it the widget's window would lose a reference with each event sent.
      ev->focus_change.window = GDK_WINDOW(g_object_ref(w->window));
      ev->focus_change.in = in;
      gtk_widget_send_focus_change(w, ev);
      gdk_event_free(ev);
   }
   /* The window has the keyboard and w is its focus, as after a click into w. */
   void FocusInto(GtkWidget *w)
   {
      // Grabbing makes w the window's focus widget; the focus event to the window then passes the
      // keyboard on to it. Both are needed before a focus-out of w means anything.
      gtk_widget_grab_focus(w);
      SendFocus(Window(), true);
   }
};

// What depends on a selected network and is greyed without one. The Add button is left out, as it
// works without a selection.
const char *const kNetCfgProperties[] = {"netConfigName",    "netConfigEnabled", "netConfigDelete",
                                         "netConfigDevices", "netConfigInstall", "netConfigRemove",
                                         "netConfigRestart", "netConfigReachHost"};

TEST_F(NetConfigDialog, OpensOnTheSampleWithNothingSelected)
{
   EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(Window())), std::string("Network Configuration Editor"));
   // Must hold before the networks are indexed, so it ends the test instead of only noting a
   // failure.
   ASSERT_EQ(dlg->GetEditable().networkCount, 4);
   EXPECT_EQ(Net(2).name, "Crazy Two Network");
   EXPECT_EQ(dlg->GetSelectedNetwork(), -1);
   for (const char *name : kNetCfgProperties) {
      EXPECT_FALSE(Sensitive(name)) << name;
   }
   EXPECT_TRUE(Sensitive("netConfigAdd"));
   EXPECT_EQ(Page(), kindNone);
   EXPECT_EQ(ListRow(), -1);
   uitest::Screenshot(Window(), "netConfig-open");
}

TEST_F(NetConfigDialog, SelectionSetsPageRowAndDeviceButtons)
{
   // kind is what gets chosen, page and row what must then show. They differ for the bridge on
   // network 1, which has none: the row is selected and Install offered, but the page stays at
   // kindNone.
   const struct {
      int network;
      int kind;
      bool fromList;
      int page;
      int row;
      bool install, remove, restart;
   } cases[] = {
      {1, kindNone, false, kindNone, -1, false, false, false},
      {1, kindNAT, false, kindNAT, kindNAT, false, true, true},
      {1, kindBridge, true, kindNone, kindBridge, true, false, false},
      {1, kindDHCP, false, kindDHCP, kindDHCP, false, true, false},   // its server is disabled
      {0, kindSwitch, true, kindSwitch, kindSwitch, false, false, false},
      {2, kindAdapter, true, kindAdapter, kindAdapter, false, true, false},
      {3, kindSwitch, false, kindSwitch, kindSwitch, false, false, false},
      {0, kindBridge, false, kindBridge, kindBridge, false, true, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE("network " + std::to_string(c.network) + " kind " + std::to_string(c.kind) +
                   (c.fromList ? " from the list" : " on the canvas"));
      // Puts the selection on the network itself first, so each case begins without a device
      // whatever the case before it chose.
      PressNetwork(c.network);
      EXPECT_EQ(dlg->GetSelectedNetwork(), c.network);
      if (c.fromList) {
         ListSelect(c.kind);
      } else if (c.kind != kindNone) {
         PressDevice(c.network, c.kind);
      }
      EXPECT_EQ(dlg->GetSelectedKind(), c.kind);
      EXPECT_EQ(Page(), c.page);
      EXPECT_EQ(ListRow(), c.row);
      EXPECT_EQ(Sensitive("netConfigInstall"), c.install);
      EXPECT_EQ(Sensitive("netConfigRemove"), c.remove);
      EXPECT_EQ(Sensitive("netConfigRestart"), c.restart);
      EXPECT_EQ(dlg->GetViewer()->GetSelectedNetwork(), c.network);
      // The canvas is compared with the page, not the row: a device the network does not have is
      // not drawn and so cannot be highlighted.
      EXPECT_EQ(dlg->GetViewer()->GetSelectedKind(), c.page);
      EXPECT_EQ(As<Gtk::Entry>("netConfigName")->get_text(), Net(c.network).name);
      EXPECT_TRUE(Sensitive("netConfigDevices"));
   }

   // Empty space deselects; the name stays in its entry.
   PressEmpty();
   EXPECT_EQ(dlg->GetSelectedNetwork(), -1);
   EXPECT_EQ(Page(), kindNone);
   for (const char *name : kNetCfgProperties) {
      EXPECT_FALSE(Sensitive(name)) << name;
   }
   // The last case chose network 0, so its name is the one left in the greyed entry.
   EXPECT_EQ(As<Gtk::Entry>("netConfigName")->get_text(), Net(0).name);
}

TEST_F(NetConfigDialog, SwitchSelectedOnTheCanvas)
{
   PressDevice(2, kindSwitch);
   EXPECT_EQ(Page(), kindSwitch);
   EXPECT_EQ(As<view::IPEntry>("switchSubnet")->get_text(), "192.168.35.0");
   uitest::Screenshot(Window(), "netConfig-switch");
}

TEST_F(NetConfigDialog, CapabilityIconsFollowTheEnabledDevices)
{
   const std::string yes = Gtk::Stock::APPLY.id, no = Gtk::Stock::CANCEL.id;
   // The icons expected for reaching the host, reaching the outside and being reached from it. A
   // bridge gives all three, NAT adds only the way out, and an adapter alone reaches the host.
   const struct {
      int network;
      std::string host, wan, fromWan;
   } cases[] = {
      {0, yes, yes, yes},   // bridged
      {1, yes, yes, no},    // NAT and adapter
      {2, yes, no, no},     // adapter only
      {3, no, no, no},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.network);
      PressNetwork(c.network);
      EXPECT_EQ(Icon("netConfigReachHost"), c.host);
      EXPECT_EQ(Icon("netConfigReachWAN"), c.wan);
      EXPECT_EQ(Icon("netConfigFromWAN"), c.fromWan);
   }

   // The NAT service off: the canvas and the rows follow at once, Restart only with the next selection.
   PressDevice(1, kindNAT);
   Gtk::CheckButton *enabled = nullptr;
   // Each check button found replaces the one before, so the last one visited is used. That it is
   // the service's own switch is confirmed below, where the configuration's enabled flag follows
   // it.
   uitest::ForEachWidget(W("natFrame"), [&enabled](GtkWidget *w) {
      if (GTK_IS_CHECK_BUTTON(w)) {
         enabled = dynamic_cast<Gtk::CheckButton *>(Glib::wrap(w));
      }
   });
   ASSERT_NE(enabled, nullptr);
   ui::NetConfig::Box *nat = dlg->GetViewer()->GetNetworks()[1]->GetDeviceBox(kindNAT);
   // Holds a reference to the picture shown while enabled. Later comparisons are by pointer:
   // another pixbuf when switched off, this same one when switched on again.
   Glib::RefPtr<Gdk::Pixbuf> onImage = nat->GetImage()->property_pixbuf();
   enabled->set_active(false);
   EXPECT_FALSE(Net(1).nat->enabled);
   EXPECT_EQ(Icon("netConfigReachWAN"), no);
   EXPECT_NE(Glib::RefPtr<Gdk::Pixbuf>(nat->GetImage()->property_pixbuf()), onImage);
   // Restart is still offered although the service is off, because the device buttons are worked
   // out when something is selected, not when a check box changes.
   EXPECT_TRUE(Sensitive("netConfigRestart"));
   enabled->set_active(true);
   EXPECT_TRUE(Net(1).nat->enabled);
   EXPECT_EQ(Icon("netConfigReachWAN"), yes);
   EXPECT_EQ(Glib::RefPtr<Gdk::Pixbuf>(nat->GetImage()->property_pixbuf()), onImage);
}

TEST_F(NetConfigDialog, RenamingReachesCanvasAndFrames)
{
   PressNetwork(2);
   Gtk::Entry *name = As<Gtk::Entry>("netConfigName");
   // Fetched before the rename and read after it: the canvas changes the label in place and does
   // not rebuild the box.
   ui::NetConfig::Box *box = dlg->GetViewer()->GetNetworks()[2]->GetNetworkBox();

   name->set_text("Lab Net");
   name->activate();
   EXPECT_EQ(Net(2).name, "Lab Net");
   EXPECT_EQ(Net(2).va->networkName, "Lab Net");
   EXPECT_EQ(Glib::ustring(box->GetLabel()->property_text()), "Lab Net");
   // All five frames carry the name, also those whose device network 2 does not have, so a rename
   // must reach the pages not in view as well.
   for (const char *frame : {"bridgeFrame", "natFrame", "adapterFrame", "switchFrame", "dhcpFrame"}) {
      std::vector<std::string> labels = Labels(frame);
      EXPECT_NE(std::find(labels.begin(), labels.end(), "Lab Net"), labels.end()) << frame;
   }

   // Leaving the entry with another text renames too; with the same text nothing is written.
   FocusInto(GTK_WIDGET(name->gobj()));
   name->set_text("Lab Net 2");
   SendFocus(GTK_WIDGET(name->gobj()), false);
   EXPECT_EQ(Net(2).name, "Lab Net 2");
   // A marker put into one frame behind the dialog's back. If leaving the entry with an unchanged
   // text still renamed, the frame would be given the real name and the marker would vanish.
   dynamic_cast<ui::NetConfig::DevFrame *>(Glib::wrap(W("switchFrame")))->SetNetworkName("stale");
   SendFocus(GTK_WIDGET(name->gobj()), false);
   std::vector<std::string> labels = Labels("switchFrame");
   EXPECT_NE(std::find(labels.begin(), labels.end(), "stale"), labels.end()) << "nothing re-shown";
}

// Adds the way of closing as a parameter: a button's label, or Escape or close for the key and the
// window manager's request.
class NetConfigClosing : public NetConfigDialog, public ::testing::WithParamInterface<const char *> {};

TEST_P(NetConfigClosing, ClosesAndReopeningShowsTheSample)
{
   PressNetwork(0);
   As<Gtk::Entry>("netConfigName")->set_text("changed");
   As<Gtk::Entry>("netConfigName")->activate();
   ASSERT_EQ(Net(0).name, "changed");
   std::string way = GetParam();
   if (way == "Escape") {
      // The events go through GTK's main dispatcher, as real keys would, so the dialog's own key
      // handling decides what Escape does.
      for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
         GdkEvent *ev = uitest::NewKeyEvent(Window()->window, type, GDK_Escape, 0);
         gtk_main_do_event(ev);
         gdk_event_free(ev);
      }
   } else if (way == "close") {
      // The event a window manager's close button leads to.
      GdkEvent *ev = gdk_event_new(GDK_DELETE);
      ev->any.window = GDK_WINDOW(g_object_ref(Window()->window));
      gtk_main_do_event(ev);
      gdk_event_free(ev);
   } else {
      GtkWidget *button = dlgtest::FindButton(*dlg, way);
      ASSERT_NE(button, nullptr);
      gtk_button_clicked(GTK_BUTTON(button));
   }
   // The dialog may go only after the event loop has run, so the test waits for the destroyed
   // signal. The dialog must be gone before Open replaces the pointer.
   ASSERT_TRUE(uitest::PumpUntil([this] { return gone; }, 1000));
   Open();
   // The dialog starts from the sample each time. Even after OK the changed name is not carried
   // over to the next one.
   EXPECT_EQ(Net(0).name, "Crazy Zero Network");
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, NetConfigClosing, ::testing::Values("OK", "Cancel", "Help", "Escape", "close"));

TEST_F(NetConfigDialog, AdapterFrameShowsItsNetworkReadOnly)
{
   PressDevice(1, kindAdapter);
   view::IPEntry *ip = As<view::IPEntry>("adapterIP");
   view::IPEntry *mask = As<view::IPEntry>("adapterNetmask");
   EXPECT_EQ(ip->get_text(), "192.168.0.65");
   EXPECT_EQ(mask->get_text(), "255.255.255.192");
   EXPECT_FALSE(ip->get_editable());
   EXPECT_FALSE(mask->get_editable());

   Gtk::CheckButton *enabled = nullptr;
   uitest::ForEachWidget(W("adapterFrame"), [&enabled](GtkWidget *w) {
      if (GTK_IS_CHECK_BUTTON(w)) {
         enabled = dynamic_cast<Gtk::CheckButton *>(Glib::wrap(w));
      }
   });
   ASSERT_NE(enabled, nullptr);
   enabled->set_active(false);
   EXPECT_FALSE(Net(1).va->enabled);
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(ip->gobj()));
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(mask->gobj()));
   // The check box must stay usable while the rest of the frame is grey, or the adapter could not
   // be switched on again.
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(enabled->gobj()));
   EXPECT_EQ(Icon("netConfigReachHost"), std::string(Gtk::Stock::CANCEL.id));

   // Another network's enabled adapter: the box follows without writing, and the dependents with it.
   PressNetwork(2);
   // Showing another network sets the check box from the program, which runs its toggle handling
   // as well. The flags checked here and below prove that this does not write into either network.
   EXPECT_TRUE(enabled->get_active());
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(ip->gobj()));
   EXPECT_EQ(ip->get_text(), "192.168.35.1");
   EXPECT_FALSE(Net(1).va->enabled);
   PressNetwork(1);
   EXPECT_FALSE(enabled->get_active());
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(ip->gobj()));
   EXPECT_TRUE(Net(2).va->enabled);

   // A network without an adapter changes only the name.
   PressNetwork(3);
   // Network 3 has no adapter, so the frame keeps what it showed for network 1, the address and
   // the cleared check box included. Only the name follows.
   EXPECT_EQ(ip->get_text(), "192.168.0.65");
   std::vector<std::string> labels = Labels("adapterFrame");
   EXPECT_NE(std::find(labels.begin(), labels.end(), "Crazy Three Network"), labels.end());
   EXPECT_FALSE(enabled->get_active());
}

TEST_F(NetConfigDialog, SwitchFrameStoresAddressesOnFocusOut)
{
   std::vector<std::string> labels = Labels("switchFrame");
   EXPECT_EQ(std::find(labels.begin(), labels.end(), "Enabled"), labels.end());
   bool hasBox = false;
   uitest::ForEachWidget(W("switchFrame"), [&hasBox](GtkWidget *w) { hasBox |= GTK_IS_CHECK_BUTTON(w); });
   EXPECT_FALSE(hasBox);

   const struct {
      const char *entry;
      const char *text;
      uint32_t subnet, netmask;   // what network 1 then holds
      const char *adapterIP;
   } cases[] = {
      {"switchSubnet", "192.168.50.0", cui::KoblaAddress(192, 168, 50, 0), cui::KoblaAddress(255, 255, 255, 192),
       "192.168.50.1"},
      {"switchNetmask", "255.255.255.0", cui::KoblaAddress(192, 168, 50, 0), kNetCfgMask24, "192.168.50.1"},
      {"switchSubnet", "192.168.0.7", cui::KoblaAddress(192, 168, 0, 7), kNetCfgMask24, "192.168.0.8"},
      {"switchSubnet", "192.168.0.7", cui::KoblaAddress(192, 168, 0, 7), kNetCfgMask24, "192.168.0.8"},
      // Not an address: nothing is written and the entry shows the network's value.
      {"switchSubnet", "300.1.2.3", cui::KoblaAddress(192, 168, 0, 7), kNetCfgMask24, "192.168.0.8"},
      {"switchNetmask", "", cui::KoblaAddress(192, 168, 0, 7), kNetCfgMask24, "192.168.0.8"},
   };
   PressDevice(1, kindSwitch);
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.entry) + " " + c.text);
      view::IPEntry *entry = As<view::IPEntry>(c.entry);
      FocusInto(GTK_WIDGET(entry->gobj()));
      entry->set_text(c.text);
      SendFocus(GTK_WIDGET(entry->gobj()), false);
      const cui::KoblaNetwork &n = Net(1);
      EXPECT_EQ(n.subnet, c.subnet);
      EXPECT_EQ(n.netmask, c.netmask);
      // The adapter, NAT service and DHCP server each hold their own copy of the subnet and
      // netmask, so an edit in the switch frame has to reach all three.
      for (uint32_t s : {n.va->subnet, n.nat->subnet, n.dhcp->subnet}) {
         EXPECT_EQ(s, c.subnet);
      }
      for (uint32_t m : {n.va->netmask, n.nat->netmask, n.dhcp->netmask}) {
         EXPECT_EQ(m, c.netmask);
      }
      EXPECT_EQ(As<view::IPEntry>("adapterIP")->get_text(), c.adapterIP);
      uint32_t shown = 0;
      EXPECT_TRUE(entry->GetDotlessIP(shown));
      EXPECT_EQ(shown, std::string(c.entry) == "switchSubnet" ? c.subnet : c.netmask);
   }
}

// An edit pending in a frame's entry when the selection moves commits to its own network.
TEST_F(NetConfigDialog, PendingEditStaysWithItsNetwork)
{
   struct Addressing {
      std::string name;
      uint32_t subnet, netmask;
   };
   // Values copied before the edits, since references would change along with the configuration.
   std::vector<Addressing> before;
   for (int i = 0; i < dlg->GetEditable().networkCount; i++) {
      before.push_back({Net(i).name, Net(i).subnet, Net(i).netmask});
   }

   PressDevice(1, kindSwitch);
   view::IPEntry *subnet = As<view::IPEntry>("switchSubnet");
   FocusInto(GTK_WIDGET(subnet->gobj()));
   subnet->set_text("10.1.0.0");
   PressEmpty();
   PressDevice(2, kindDHCP);

   EXPECT_EQ(dlg->GetSelectedNetwork(), 2);
   EXPECT_EQ(Page(), kindDHCP);
   // The one difference allowed. The loop then shows that neither network 2, selected next, nor
   // any other network received the pending address.
   before[1].subnet = cui::KoblaAddress(10, 1, 0, 0);
   for (int i = 0; i < dlg->GetEditable().networkCount; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Net(i).name, before[i].name);
      EXPECT_EQ(Net(i).subnet, before[i].subnet);
      EXPECT_EQ(Net(i).netmask, before[i].netmask);
   }

   // The same with the name entry, straight from one network's device to another's.
   Gtk::Entry *name = As<Gtk::Entry>("netConfigName");
   FocusInto(GTK_WIDGET(name->gobj()));
   name->set_text("Two Renamed");
   // Here the selection goes from network 2 to network 3 with no empty press between. The rename
   // must land in network 2 before the entry is refilled with network 3's name.
   PressDevice(3, kindDHCP);
   EXPECT_EQ(Net(2).name, "Two Renamed");
   EXPECT_EQ(Net(3).name, before[3].name);
   EXPECT_EQ(name->get_text(), before[3].name);
}

// The bridge, NAT and DHCP frames: each control writes its own value at once.
class NetConfigFrames : public NetConfigDialog {
protected:
   // Changes the configuration without the dialog knowing. Canvas and frames show such a change
   // only after a rebuild or a new selection.
   cui::KoblaNetwork &Mutable(int i) { return *const_cast<cui::KoblaEditable &>(dlg->GetEditable()).networks[i]; }
   // Gives a widget the focus and takes it away again, which is what commits entries and spin
   // buttons here.
   void Leave(Gtk::Widget &w)
   {
      FocusInto(GTK_WIDGET(w.gobj()));
      SendFocus(GTK_WIDGET(w.gobj()), false);
   }
   /* As typed into w: text inserted at the end of what it holds. */
   static void Type(Gtk::Entry &w, const char *text)
   {
      int pos = w.get_text_length();
      w.insert_text(text, -1, pos);
   }
   // The adapter list as shown: + or - for the tick, then the name. Entries writes the
   // configuration's adapters in the same form, so that the two can be compared directly.
   std::vector<std::string> Rows()
   {
      std::vector<std::string> out;
      Glib::RefPtr<Gtk::TreeModel> m = As<Gtk::TreeView>("bridgeAdapters")->get_model();
      for (const Gtk::TreeModel::Row &r : m->children()) {
         bool on = false;
         Glib::ustring name;
         r.get_value(0, on);
         r.get_value(1, name);
         out.push_back(std::string(on ? "+" : "-") + name.raw());
      }
      return out;
   }
   std::vector<std::string> Entries(const cui::KoblaBridge &b)
   {
      std::vector<std::string> out;
      for (int i = 0; i < b.adapterCount; i++) {
         out.push_back(std::string(b.adapters[i].included ? "+" : "-") + b.adapters[i].name);
      }
      return out;
   }
   std::vector<std::string> ComboTexts()
   {
      std::vector<std::string> out;
      Glib::RefPtr<Gtk::TreeModel> m = As<Gtk::ComboBox>("bridgeTo")->get_model();
      for (const Gtk::TreeModel::Row &r : m->children()) {
         Glib::ustring t;
         r.get_value(0, t);
         out.push_back(t.raw());
      }
      return out;
   }
   void SelectRow(int i)
   {
      As<Gtk::TreeView>("bridgeAdapters")->get_selection()->select(Gtk::TreePath(std::to_string(i)));
   }
   int SelectedRow()
   {
      Gtk::TreeView *v = As<Gtk::TreeView>("bridgeAdapters");
      Gtk::TreeModel::iterator it = v->get_selection()->get_selected();
      return it ? v->get_model()->get_path(it)[0] : -1;
   }
   void ExpectSensitive(const std::vector<const char *> &names, bool on)
   {
      for (const char *n : names) {
         EXPECT_EQ(Sensitive(n), on) << n;
      }
   }
};

TEST_F(NetConfigFrames, BridgeLoadsWritesAndMovesAdapters)
{
   // A reference to the live bridge, read again after each action. The controls are expected to
   // write at once, with no OK in between.
   const cui::KoblaBridge &b = *Net(0).bridge;
   const std::vector<std::string> sample = {"+Bridge NIC 1", "-Other Bridge NIC", "+Third NIC"};
   PressDevice(0, kindBridge);
   EXPECT_EQ(Page(), kindBridge);
   EXPECT_EQ(Rows(), sample);
   EXPECT_EQ(ComboTexts(), (std::vector<std::string>{"Bridge NIC 1", "Other Bridge NIC", "Third NIC"}));
   EXPECT_EQ(As<Gtk::ComboBox>("bridgeTo")->get_active_row_number(), 2);
   EXPECT_FALSE(As<Gtk::CheckButton>("bridgeAuto")->get_active());
   // Filling the frame must not write back: the order, the ticks, the target and the automatic
   // flag are still the sample's.
   EXPECT_EQ(Entries(b), sample);
   EXPECT_EQ(b.bridgeTo, 2);
   EXPECT_FALSE(b.automatic);

   // Automatic bridging on makes the list live; a tick stores that entry alone.
   As<Gtk::CheckButton>("bridgeAuto")->set_active(true);
   EXPECT_TRUE(b.automatic);
   ExpectSensitive({"bridgeHint", "bridgeAdapters"}, true);
   // The list is live but has no selected row yet, so there is nothing to move.
   ExpectSensitive({"bridgeUp", "bridgeDown"}, false);
   As<Gtk::ComboBox>("bridgeTo")->set_active(0);
   EXPECT_EQ(b.bridgeTo, 0);
   Gtk::CellRendererToggle *tick = nullptr;
   // Takes the first toggle renderer of the first column, the one drawing the ticks.
   for (Gtk::CellRenderer *c : As<Gtk::TreeView>("bridgeAdapters")->get_column(0)->get_cell_renderers()) {
      tick = tick != nullptr ? tick : dynamic_cast<Gtk::CellRendererToggle *>(c);
   }
   ASSERT_NE(tick, nullptr);
   // The renderer's signal carries the row as a path string, as a real click on the tick would.
   // Row 1 changes; the row that does not exist must be ignored without touching the others.
   g_signal_emit_by_name(tick->gobj(), "toggled", "1");
   g_signal_emit_by_name(tick->gobj(), "toggled", "7");   // no such row
   EXPECT_EQ(Entries(b), (std::vector<std::string>{"+Bridge NIC 1", "+Other Bridge NIC", "+Third NIC"}));
   g_signal_emit_by_name(tick->gobj(), "toggled", "1");
   EXPECT_EQ(Entries(b), sample);
   EXPECT_EQ(Rows(), sample);

   // Moves: entries and rows swap together, the row stays selected, the ends switch a button off.
   const struct {
      int select;
      const char *button;   // null: only select
      int selected;
      bool up, down;
      std::vector<std::string> order;
      int bridgeTo;   // follows the adapter it names
   } moves[] = {
      {0, nullptr, 0, false, true, sample, 0},
      {2, nullptr, 2, true, false, sample, 0},
      {1, "bridgeUp", 0, false, true, {"-Other Bridge NIC", "+Bridge NIC 1", "+Third NIC"}, 1},
      {0, "bridgeDown", 1, true, true, sample, 0},
      {1, "bridgeDown", 2, true, false, {"+Bridge NIC 1", "+Third NIC", "-Other Bridge NIC"}, 0},
   };
   for (const auto &m : moves) {
      SCOPED_TRACE(std::string(m.button ? m.button : "select") + " from " + std::to_string(m.select));
      SelectRow(m.select);
      if (m.button != nullptr) {
         As<Gtk::Button>(m.button)->clicked();
      }
      EXPECT_EQ(SelectedRow(), m.selected);
      EXPECT_EQ(Sensitive("bridgeUp"), m.up);
      EXPECT_EQ(Sensitive("bridgeDown"), m.down);
      EXPECT_EQ(Entries(b), m.order);
      EXPECT_EQ(Rows(), m.order);
      EXPECT_EQ(b.bridgeTo, m.bridgeTo);
      // The index may change with a move, but the name shown in the combo must remain that of the
      // adapter it points to.
      EXPECT_EQ(As<Gtk::ComboBoxText>("bridgeTo")->get_active_text(), b.adapters[b.bridgeTo].name);
   }

   // Automatic bridging off greys the list but not the combo; "Enabled" off greys everything below it.
   As<Gtk::CheckButton>("bridgeAuto")->set_active(false);
   EXPECT_FALSE(b.automatic);
   ExpectSensitive({"bridgeHint", "bridgeAdapters", "bridgeUp", "bridgeDown"}, false);
   EXPECT_EQ(SelectedRow(), -1);
   ExpectSensitive({"bridgeTo", "bridgeAuto"}, true);
   As<Gtk::CheckButton>("bridgeAuto")->set_active(true);
   // A row is selected again so that switching the whole bridge off has a selection to clear too.
   SelectRow(1);
   As<Gtk::CheckButton>("bridgeEnabled")->set_active(false);
   EXPECT_FALSE(b.enabled);
   ExpectSensitive({"bridgeAuto", "bridgeTo", "bridgeHint", "bridgeAdapters", "bridgeUp", "bridgeDown"}, false);
   EXPECT_EQ(SelectedRow(), -1);
   As<Gtk::CheckButton>("bridgeEnabled")->set_active(true);
   ExpectSensitive({"bridgeAuto", "bridgeTo", "bridgeHint", "bridgeAdapters"}, true);
   // The selection was dropped when the frame went grey, so the move buttons stay off after it
   // comes back, although automatic bridging is still on.
   ExpectSensitive({"bridgeUp", "bridgeDown"}, false);
   uitest::Screenshot(Window(), "netConfig-bridge");
}

TEST_F(NetConfigFrames, BridgeWithoutChoiceAndWithMarkup)
{
   // Network 3 gets a bridge with no adapters and then one whose name is markup.
   ASSERT_TRUE(Mutable(3).RemoveDHCP());
   cui::KoblaBridge *b = Mutable(3).AddBridge();
   ASSERT_NE(b, nullptr);
   // The bridge was added behind the dialog's back, so the canvas has to be drawn again to show
   // it.
   dlg->GetViewer()->Clear();
   dlg->GetViewer()->Populate();
   // Loads a bridge with three adapters first. The empty lists expected next then prove that the
   // frame clears old rows.
   PressDevice(0, kindBridge);
   PressNetwork(3);
   ListSelect(kindBridge);
   EXPECT_EQ(Page(), kindBridge);
   EXPECT_TRUE(Rows().empty());
   EXPECT_TRUE(ComboTexts().empty());
   EXPECT_EQ(b->bridgeTo, -1);

   ASSERT_TRUE(b->AddAdapter({"<b>Bold</b>", true}));
   // Selecting another network and coming back makes the frame load the bridge again, now with the
   // adapter just added.
   PressNetwork(0);
   PressNetwork(3);
   EXPECT_EQ(b->bridgeTo, -1) << "filling the combo writes nothing";
   EXPECT_EQ(As<Gtk::ComboBox>("bridgeTo")->get_active_row_number(), -1);
   // The name must appear as it is, tags included, and not be taken for formatting.
   EXPECT_EQ(ComboTexts(), std::vector<std::string>{"<b>Bold</b>"});
   SelectRow(0);
   // A single row is first and last at once, so it can move neither way.
   EXPECT_FALSE(Sensitive("bridgeUp"));
   EXPECT_FALSE(Sensitive("bridgeDown"));
}

TEST_F(NetConfigFrames, NATControlsWriteOnTheirOwnEvents)
{
   const cui::KoblaNAT &nat = *Net(1).nat;
   PressDevice(1, kindNAT);
   EXPECT_EQ(Page(), kindNAT);
   Gtk::Entry *port = As<Gtk::Entry>("natPort");
   EXPECT_EQ(port->get_text(), "8080");
   EXPECT_EQ(As<view::IPEntry>("natGateway")->get_text(), "192.168.0.66");
   EXPECT_EQ(As<view::IPEntry>("natNetmask")->get_text(), "255.255.255.192");
   EXPECT_FALSE(As<view::IPEntry>("natGateway")->get_editable());
   EXPECT_FALSE(As<view::IPEntry>("natNetmask")->get_editable());
   EXPECT_TRUE(As<Gtk::CheckButton>("natActiveFTP")->get_active());
   EXPECT_EQ(As<Gtk::SpinButton>("natNBNSRetries")->get_value_as_int(), 3);
   uitest::Screenshot(Window(), "netConfig-nat");

   // Filtering happens while typing: 8, a, 0, -, 8 leaves 808. The number is stored on Enter or on
   // leaving. It is read as decimal, so 08080 gives 8080; an empty entry gives 0, and 99999 is
   // kept without a limit.
   const struct {
      std::vector<const char *> typed;   // each inserted at the end, as typed or pasted
      bool enter;                         // else the entry loses the focus
      const char *shown;
      int stored;
   } ports[] = {
      {{"8", "a", "0", "-", "8"}, true, "808", 808},
      {{"80 80"}, false, "8080", 8080},
      {{"08080"}, true, "08080", 8080},
      {{}, false, "", 0},
      {{"99999"}, true, "99999", 99999},
      {{"\xd9\xa3" "1"}, true, "1", 1},   // a non-ASCII digit goes too
   };
   for (const auto &c : ports) {
      SCOPED_TRACE(c.shown);
      port->set_text("");
      for (const char *t : c.typed) {
         Type(*port, t);
      }
      EXPECT_EQ(port->get_text(), c.shown);
      if (c.enter) {
         port->activate();
      } else {
         Leave(*port);
      }
      EXPECT_EQ(nat.configPort, c.stored);
      EXPECT_EQ(port->get_text(), c.shown);
   }

   // A spin button writes when it loses the focus, not on its arrows.
   const struct {
      const char *name;
      const int cui::KoblaNAT::*field;
   } spins[] = {{"natUDPTimeout", &cui::KoblaNAT::udpTimeout},
                {"natNBNSTimeout", &cui::KoblaNAT::nbnsTimeout},
                {"natNBNSRetries", &cui::KoblaNAT::nbnsRetries},
                {"natNBDSTimeout", &cui::KoblaNAT::nbdsTimeout}};
   for (const auto &s : spins) {
      SCOPED_TRACE(s.name);
      Gtk::SpinButton *spin = As<Gtk::SpinButton>(s.name);
      int before = nat.*s.field;
      // A step changes the number shown but must leave the configuration alone until the focus
      // goes.
      spin->spin(Gtk::SPIN_STEP_FORWARD, 1);
      EXPECT_EQ(nat.*s.field, before);
      Leave(*spin);
      EXPECT_EQ(nat.*s.field, before + 1);
   }

   As<Gtk::CheckButton>("natActiveFTP")->set_active(false);
   EXPECT_FALSE(nat.activeFTP);
   As<Gtk::CheckButton>("natAllowAnyOUI")->set_active(true);
   EXPECT_TRUE(nat.allowAnyOUI);

   // Off: rows 2 to 12 grey out (23 widgets), the name and the box stay.
   As<Gtk::CheckButton>("natEnabled")->set_active(false);
   EXPECT_FALSE(nat.enabled);
   GtkWidget *table = nullptr;
   // Keeps the last table visited below the frame; its children are the cells counted next.
   uitest::ForEachWidget(W("natFrame"), [&table](GtkWidget *w) { table = GTK_IS_TABLE(w) ? w : table; });
   ASSERT_NE(table, nullptr);
   int insensitive = 0;
   std::vector<GtkWidget *> cells = uitest::ChildrenOf(table);
   for (GtkWidget *w : cells) {
      // Reads each widget's own flag, so a cell is counted only when it was greyed itself and not
      // because of a grey parent.
      insensitive += !GTK_WIDGET_SENSITIVE(w);
   }
   EXPECT_EQ(insensitive, 23);
   EXPECT_EQ(cells.size(), 23u + 3);   // and "Host network:", the name and the box
   EXPECT_TRUE(Sensitive("natEnabled"));
   EXPECT_EQ(Icon("netConfigReachWAN"), std::string(Gtk::Stock::CANCEL.id));
   As<Gtk::CheckButton>("natEnabled")->set_active(true);
   EXPECT_TRUE(Sensitive("natPort"));

   // A network without NAT changes only the name; a new subnet moves the gateway.
   PressNetwork(2);
   // Network 2 has no NAT service, so the frame still shows network 1's port, the 1 left by the
   // last port case, and its gateway.
   EXPECT_EQ(port->get_text(), "1");
   EXPECT_EQ(As<view::IPEntry>("natGateway")->get_text(), "192.168.0.66");
   PressDevice(1, kindSwitch);
   view::IPEntry *subnet = As<view::IPEntry>("switchSubnet");
   FocusInto(GTK_WIDGET(subnet->gobj()));
   subnet->set_text("192.168.50.0");
   SendFocus(GTK_WIDGET(subnet->gobj()), false);
   EXPECT_EQ(As<view::IPEntry>("natGateway")->get_text(), "192.168.50.2");
}

TEST_F(NetConfigFrames, DHCPFollowsTheNetmaskAndStoresOnFocusOut)
{
   PressDevice(1, kindDHCP);
   EXPECT_EQ(Page(), kindDHCP);
   EXPECT_EQ(As<view::IPEntry>("dhcpSubnet")->get_text(), "192.168.0.64");
   EXPECT_FALSE(As<view::IPEntry>("dhcpBroadcast")->get_editable());
   PressDevice(1, kindSwitch);

   // From python3's ipaddress on 192.168.0.64/N: the broadcast address less 1, and the hosts.
   const struct {
      const char *netmask, *broadcastLess1, *hosts;
   } masks[] = {
      {"255.255.255.0", "192.168.0.254", "254"},
      {"255.255.255.192", "192.168.0.126", "62"},
      {"255.255.255.252", "192.168.0.66", "2"},
   };
   for (const auto &m : masks) {
      SCOPED_TRACE(m.netmask);
      view::IPEntry *netmask = As<view::IPEntry>("switchNetmask");
      FocusInto(GTK_WIDGET(netmask->gobj()));
      netmask->set_text(m.netmask);
      SendFocus(GTK_WIDGET(netmask->gobj()), false);
      EXPECT_EQ(As<view::IPEntry>("dhcpNetmask")->get_text(), m.netmask);
      EXPECT_EQ(As<view::IPEntry>("dhcpBroadcast")->get_text(), m.broadcastLess1);
      EXPECT_EQ(As<Gtk::Label>("dhcpConnections")->get_text(), m.hosts);
   }
   PressDevice(1, kindDHCP);

   // The range's ends: stored unchecked, an end below the start too; no address shows the model's.
   const cui::KoblaDHCP &d = *Net(1).dhcp;
   // Again cumulative. d.endIP is read while the table is built, so the first case expects the end
   // of the range to be still the original one.
   const struct {
      const char *entry, *text, *shown;
      uint32_t start, end;
   } ends[] = {
      {"dhcpStart", "192.168.0.100", "192.168.0.100", cui::KoblaAddress(192, 168, 0, 100), d.endIP},
      {"dhcpEnd", "192.168.0.90", "192.168.0.90", cui::KoblaAddress(192, 168, 0, 100),
       cui::KoblaAddress(192, 168, 0, 90)},
      {"dhcpStart", "192.168.0.300", "192.168.0.100", cui::KoblaAddress(192, 168, 0, 100),
       cui::KoblaAddress(192, 168, 0, 90)},
      {"dhcpEnd", "", "192.168.0.90", cui::KoblaAddress(192, 168, 0, 100), cui::KoblaAddress(192, 168, 0, 90)},
   };
   for (const auto &e : ends) {
      SCOPED_TRACE(std::string(e.entry) + " " + e.text);
      view::IPEntry *entry = As<view::IPEntry>(e.entry);
      FocusInto(GTK_WIDGET(entry->gobj()));
      entry->set_text(e.text);
      SendFocus(GTK_WIDGET(entry->gobj()), false);
      EXPECT_EQ(d.startIP, e.start);
      EXPECT_EQ(d.endIP, e.end);
      EXPECT_EQ(entry->get_text(), e.shown);
   }

   // A lease part takes the other two from the server, not from their spin buttons.
   As<Gtk::SpinButton>("dhcpDefaultDays")->set_value(4);   // shown, never left
   Gtk::SpinButton *hours = As<Gtk::SpinButton>("dhcpDefaultHours");
   hours->set_value(5);
   Leave(*hours);
   EXPECT_EQ(d.defaultLease.days, 0);
   EXPECT_EQ(d.defaultLease.hours, 5);
   EXPECT_EQ(d.defaultLease.minutes, 30);
   Gtk::SpinButton *mins = As<Gtk::SpinButton>("dhcpMaxMins");
   // 75 minutes is beyond the spin button's range, so leaving it stores 59. The hours of the same
   // lease and the default lease stay untouched.
   mins->set_text("75");
   Leave(*mins);
   EXPECT_EQ(d.maxLease.minutes, 59);
   EXPECT_EQ(d.maxLease.hours, 2);
   EXPECT_EQ(d.defaultLease.hours, 5);
   uitest::Screenshot(Window(), "netConfig-dhcp");

   // A network without a server changes only the name.
   PressNetwork(0);
   // Network 0 has no server, so the start address typed for network 1 remains in view while the
   // name above it changes.
   EXPECT_EQ(As<view::IPEntry>("dhcpStart")->get_text(), "192.168.0.100");
   EXPECT_EQ(As<Gtk::Label>("dhcpNetwork")->get_text(), "Crazy Zero Network");
}

} // namespace


namespace {

/* Whether the scrolled window shows less than its content in a direction. */
bool Scrolls(Gtk::Adjustment *a)
{
   // An adjustment spans its whole content from lower to upper, while page size is the part in
   // view. Half a pixel of slack keeps rounding from counting as something to scroll.
   return a->get_upper() - a->get_lower() > a->get_page_size() + 0.5;
}

/*
 * Over a window too small for it the editor stays within that window, its
 * buttons in reach, the canvas and the frames scrolling; over a large one it
 * is as large as it is on its own, the whole drawing in sight.
 */
TEST(NetConfigOverItsWindow, KeepsWithinTheWindowItIsShownOver)
{
   UITEST_REQUIRE_DISPLAY();
   zelitest::UseBuildPixmaps();
   // The size the dialog asks for without a parent window. That dialog is gone before the cases
   // begin, so the size serves as the yardstick for the large parent.
   Gtk::Requisition alone;
   {
      ui::NetConfig::NetConfig dlg;
      alone = dlg.size_request();
   }
   // bounded says whether the parent is too small for the dialog's natural size, in which case
   // both scrolled areas must scroll. Over the larger parent neither may.
   const struct {
      int width, height;
      bool bounded;
   } cases[] = {{800, 600, true}, {1280, 1024, false}};
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
      Gtk::Window parent;
      parent.set_default_size(c.width, c.height);
      uitest::ShowAndWait(GTK_WIDGET(parent.gobj()));
      ui::NetConfig::NetConfig *dlg = new ui::NetConfig::NetConfig();
      // The parent must be set before the dialog is shown, because the size to keep within is that
      // parent's.
      dlg->set_transient_for(parent);
      GtkWidget *window = GTK_WIDGET(dlg->Gtk::Window::gobj());
      uitest::ShowAndWait(window);
      // The NAT service's frame, the tallest.
      dlg->Select(1, kindNAT, false);
      Gtk::ScrolledWindow *drawing = dynamic_cast<Gtk::ScrolledWindow *>(dlg->GetViewer()->get_parent());
      Gtk::ScrolledWindow *pages =
         dynamic_cast<Gtk::ScrolledWindow *>(Glib::wrap(uitest::FindByName(window, "netConfigPages")));
      // Resizing takes several turns of the event loop. The layout counts as settled once the
      // window has the size the dialog requests and the page area scrolls or not as expected. A
      // missing page area is let through here and reported further down.
      auto settled = [&] {
         Gtk::Requisition r = dlg->size_request();
         return window->allocation.width == r.width && window->allocation.height == r.height &&
                (pages == nullptr || Scrolls(pages->get_vadjustment()) == c.bounded);
      };
      EXPECT_TRUE(uitest::PumpUntil(settled, 2000));
      uitest::Screenshot(window, c.bounded ? "netConfig-over-800x600" : "netConfig-over-1280x1024");
      EXPECT_LE(window->allocation.width, c.width);
      EXPECT_LE(window->allocation.height, c.height);
      for (const char *label : {"OK", "Cancel", "Help"}) {
         GtkWidget *b = dlgtest::FindButton(*dlg, label);
         ASSERT_NE(b, nullptr) << label;
         // Right and lower edges of each button must lie inside the window; otherwise the dialog
         // could not be closed with them.
         EXPECT_LE(b->allocation.x + b->allocation.width, window->allocation.width) << label;
         EXPECT_LE(b->allocation.y + b->allocation.height, window->allocation.height) << label;
      }
      ASSERT_TRUE(drawing != nullptr && pages != nullptr);
      EXPECT_EQ(Scrolls(drawing->get_vadjustment()), c.bounded) << "the drawing below the canvas's view";
      EXPECT_EQ(Scrolls(pages->get_vadjustment()), c.bounded) << "the frame below the page area's view";
      if (!c.bounded) {
         // With enough room the parent must make no difference, so the size is exactly the one
         // measured at the start.
         EXPECT_EQ(window->allocation.width, alone.width);
         EXPECT_EQ(window->allocation.height, alone.height);
      }
      // The dialog goes before its parent, which is destroyed at the end of this round.
      delete dlg;
   }
}

} // namespace
