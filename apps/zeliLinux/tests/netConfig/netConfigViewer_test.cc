/*
 * The network editor's canvas on the sample configuration and on small
 * ones made here: where the host box, NIC boxes, networks and devices lie
 * (read with item bounds, against the shared metrics), the pictures of
 * enabled and disabled devices, the selection a press gives, a theme
 * change rebuilding with the highlight kept, and a rename widening the
 * scroll region.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "canvas/tests/canvasTest.h"
#include "cui/kobla.h"
#include "zeliLinux/tests/hostsTest.h"
#include "view/tests/uiTest.h"
#include "zeliLinux/netConfig/netConfigViewer.h"

namespace {

using namespace ui::NetConfig;
// A network's index and a device kind, in the order the viewer's selectionSignal passes them. {-1,
// kindNone} stands for nothing selected, and {1, kindNone} for network 1 without a device.
typedef std::pair<int, int> NetPick;

// Upper left corner x1, y1 and lower right corner x2, y2, with y growing downwards as on the
// canvas. The numbers carry no hint of their coordinate system, so compare only bounds taken
// relative to the same group.
struct NetBounds {
   double x1, y1, x2, y2;
};

NetBounds
NetBoundsOf(const Gnome::Canvas::Item *item)
{
   // get_bounds answers in the coordinates of the item's parent group. For a child of the root
   // that is already the world; for a box inside a network it is relative to that network.
   NetBounds b;
   item->get_bounds(b.x1, b.y1, b.x2, b.y2);
   return b;
}

/* Bounds in world units: item's own moved by the offsets of the groups above it. */
NetBounds
NetWorldBoundsOf(Gnome::Canvas::Item *item)
{
   NetBounds b = NetBoundsOf(item);
   // The walk stops before the root, the one group without a parent, so an offset of the root
   // itself is not counted. Only x and y are added, which is enough as long as no group is scaled
   // or rotated.
   for (Gnome::Canvas::Group *g = item->get_parent_group(); g != nullptr && g->get_parent_group() != nullptr;
        g = g->get_parent_group()) {
      const double dx = g->property_x().get_value(), dy = g->property_y().get_value();
      b.x1 += dx;
      b.x2 += dx;
      b.y1 += dy;
      b.y2 += dy;
   }
   return b;
}

/* The fill of a box's rounded rectangle, read from its full-height rectangle. */
guint32
NetFillOf(Box *box)
{
   for (Gnome::Canvas::Item *i : box->get_items()) {
      if (RoundRect *r = dynamic_cast<RoundRect *>(i)) {
         std::vector<Gnome::Canvas::Item *> parts = r->get_items();
         // The fill is read from the fifth of the rectangle's ten parts. A change in how RoundRect
         // composes itself shows here first, and the index then has to move with it.
         EXPECT_EQ(parts.size(), 10u);
         return static_cast<Gnome::Canvas::Shape *>(parts.at(4))->property_fill_color_rgba().get_value();
      }
   }
   ADD_FAILURE() << "no rounded rectangle";
   // 0 is also the fill the press test expects of a device without highlight, so the failure
   // recorded above is what keeps a missing rectangle from passing there.
   return 0;
}

// Packs a colour the way the canvas stores fills, as RRGGBBAA. Gdk channels have 16 bits, of which
// the upper 8 are kept: red 0xd0d0 gives 0xd0, and #d0e0f0 becomes 0xd0e0f0ff with full alpha.
guint32
NetRGBA(const Gdk::Color &c)
{
   return (guint32)(c.get_red() >> 8) << 24 | (guint32)(c.get_green() >> 8) << 16 |
          (guint32)(c.get_blue() >> 8) << 8 | 0xff;
}

// The viewer works on editable through a pointer, so editable is declared before the window and
// outlives it. Tests fill editable first, then call Show, and read the selections the canvas
// reported from heard.
struct NetConfigViewerWorld : ::testing::Test {
   cui::KoblaEditable editable;
   std::unique_ptr<Gtk::Window> window;
   Viewer *viewer = nullptr;
   std::vector<NetPick> heard;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
   }
   // Deleting the window takes the managed viewer with it while editable still exists.
   void TearDown() override { window.reset(); }

   void Show(int width = 760, int height = 520)
   {
      window.reset(new Gtk::Window);
      window->set_default_size(width, height);
      // The window owns the viewer from the add below on; the member is a plain pointer for the
      // tests and must not be deleted.
      viewer = Gtk::manage(new Viewer(&editable));
      viewer->selectionSignal.connect([this](int n, int k) { heard.push_back({n, k}); });
      window->add(*viewer);
      uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
      // The canvas recomputes its items lazily. Updating now makes the bounds the tests read next
      // current.
      viewer->update_now();
   }

   void ShowSample()
   {
      ASSERT_TRUE(editable.LoadSampleData());
      Show();
   }

   /* A press of button 1 at a world point, and what it selected. */
   std::vector<NetPick> PressAt(double x, double y)
   {
      // Forgetting earlier picks first leaves just what this press and its release reported, in
      // the order of the signals.
      heard.clear();
      canvastest::SendAt(*viewer, GDK_BUTTON_PRESS, x, y);
      canvastest::SendAt(*viewer, GDK_BUTTON_RELEASE, x, y);
      return heard;
   }

   /* The middle of a device's picture in world units. */
   static std::pair<double, double> MiddleOf(Box *device)
   {
      NetBounds b = NetWorldBoundsOf(device->GetImage());
      return {(b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2};
   }
};

// Checks the drawing against a table of expected devices, position by position, and against the
// shared metrics instead of fixed pixel values, so it holds for other fonts too.
TEST_F(NetConfigViewerWorld, TheSampleShowsTheHostItsNICsAndEachNetworksDevicesAtTheirPositions)
{
   ShowSample();
   ASSERT_NE(viewer->GetHostBox(), nullptr);
   EXPECT_EQ(viewer->GetHostBox()->GetLabel()->property_text().get_value(), "Host Machine");
   ASSERT_EQ(viewer->GetNICBoxes().size(), 2u);
   ASSERT_EQ(viewer->GetNetworks().size(), 4u);

   // The NICs stacked inside the host box at its left, each with its picture.
   const NetBounds host = NetBoundsOf(viewer->GetHostBox());
   double lastBottom = 0;
   for (Box *nic : viewer->GetNICBoxes()) {
      EXPECT_EQ(nic->GetLabel()->property_text().get_value(), "NIC");
      ASSERT_NE(nic->GetImage(), nullptr);
      // Glib::RefPtr compares the pointers, so this asks for the very pixbuf the network hands
      // out, not for an equal picture. The device pictures below are compared the same way.
      EXPECT_EQ(nic->GetImage()->property_pixbuf().get_value(), Network::GetNICPixbuf());
      const NetBounds b = NetBoundsOf(nic);
      EXPECT_NEAR(b.x1, 20, 1);
      // Each NIC must start below the end of the one before it; the first is measured against 0.
      EXPECT_GT(b.y1, lastBottom);
      EXPECT_LT(b.y2, host.y2);
      lastBottom = b.y2;
   }

   // Position by position: the label, or nothing; DHCP of network 1 is off.
   struct Shown {
      int kind;
      bool enabled;
   };
   const Shown none = {kindNone, true};
   // One row for each network and one column for each position from the left. Position 0 holds the
   // bridge or the NAT service, and none marks a gap, which the other devices do not close up.
   const Shown expected[4][4] = {
      {{kindBridge, true}, none, {kindSwitch, true}, none},
      {{kindNAT, true}, {kindAdapter, true}, {kindSwitch, true}, {kindDHCP, false}},
      {none, {kindAdapter, true}, {kindSwitch, true}, {kindDHCP, true}},
      {none, none, {kindSwitch, true}, {kindDHCP, true}},
   };
   const int slotKinds[4][2] = {{kindBridge, kindNAT}, {kindAdapter, -1}, {kindSwitch, -1}, {kindDHCP, -1}};
   double lastNetworkBottom = host.y1;
   for (int n = 0; n < 4; n++) {
      SCOPED_TRACE(testing::Message() << "network " << n);
      Network *net = viewer->GetNetworks()[n];
      EXPECT_EQ(net->GetNetworkBox()->GetLabel()->property_text().get_value(), editable.networks[n]->name);
      const NetBounds whole = NetBoundsOf(net);
      // The first network is measured from the top of the host box, the later ones from the bottom
      // of the network above. The 1 taken off allows for rounded bounds.
      EXPECT_GE(whole.y1, lastNetworkBottom + 10 - 1) << "10 below what is above";
      lastNetworkBottom = whole.y2;
      for (int p = 0; p < 4; p++) {
         SCOPED_TRACE(testing::Message() << "position " << p);
         // A position is asked for by the first kind it can hold. For network 1 that is
         // kindBridge, yet the box found must be labelled as NAT, so both kinds have to lead to
         // the same box.
         Box *box = net->GetDeviceBox(slotKinds[p][0]);
         const Shown &want = expected[n][p];
         if (want.kind == kindNone) {
            EXPECT_EQ(box, nullptr);
            continue;
         }
         ASSERT_NE(box, nullptr);
         EXPECT_EQ(box->GetLabel()->property_text().get_value(), Network::GetKindLabel(want.kind));
         ASSERT_NE(box->GetImage(), nullptr);
         EXPECT_EQ(box->GetImage()->property_pixbuf().get_value(), Network::GetKindPixbuf(want.kind, want.enabled));
         // W wide, 10 apart, 10 inside the network box below its name.
         const NetBounds b = NetBoundsOf(box);
         // Bounds here are relative to the network, which leaves its own offset out. If W were
         // 100, position 2 would run from 10 + 2 * 110 = 230 to 3 * 110 = 330.
         EXPECT_NEAR(b.x1, 10 + p * (Network::W + 10), 1);
         EXPECT_NEAR(b.x2, (p + 1) * (Network::W + 10), 1);
         EXPECT_NEAR(b.y1, Network::Ht + 10, 1);
         EXPECT_NEAR(b.y2, Network::Ht + 10 + Network::Hd, 1);
      }
   }
   // Were the two pictures the same object, the comparisons by state above and below would prove
   // nothing.
   EXPECT_NE(Network::GetKindPixbuf(kindDHCP, false), Network::GetKindPixbuf(kindDHCP, true));

   // Switched on and off again in place.
   viewer->SetDeviceEnabled(1, kindDHCP, true);
   EXPECT_EQ(viewer->GetNetworks()[1]->GetDeviceBox(kindDHCP)->GetImage()->property_pixbuf().get_value(),
             Network::GetKindPixbuf(kindDHCP, true));
   viewer->SetDeviceEnabled(1, kindDHCP, false);
   EXPECT_EQ(viewer->GetNetworks()[1]->GetDeviceBox(kindDHCP)->GetImage()->property_pixbuf().get_value(),
             Network::GetKindPixbuf(kindDHCP, false));
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "netConfigViewer");
}

TEST_F(NetConfigViewerWorld, TheHostBoxEndsInTheMiddleOfEveryAdapterPositionWithTheNamesBesideIt)
{
   ShowSample();
   const NetBounds host = NetBoundsOf(viewer->GetHostBox());
   for (Network *net : viewer->GetNetworks()) {
      SCOPED_TRACE(net->GetNetworkBox()->GetLabel()->property_text().get_value());
      const double x = net->property_x().get_value();
      const double edge = x + Network::GetHostEdge();
      // The adapter's left edge plus half its width. With the adapter in slot 1 this is x + 10 +
      // (W + 10) + W / 2, the x + 1.5 * W + 20 checked below; if W were 100, x + 170.
      const double adapterMiddle = x + 10 + Network::GetKindSlot(kindAdapter) * (Network::W + 10) + Network::W / 2;
      EXPECT_NEAR(host.x2, edge, 1);
      EXPECT_NEAR(edge, adapterMiddle, 1e-9);
      EXPECT_NEAR(edge, x + 1.5 * Network::W + 20, 1e-9);
      // The label sits in a box inside the network's group, so it needs world bounds to be
      // comparable with the edge and with the host box.
      const NetBounds name = NetWorldBoundsOf(net->GetNetworkBox()->GetLabel());
      EXPECT_NEAR(name.x1, edge + 10, 1);
      EXPECT_NEAR(name.y1, net->property_y().get_value(), 1) << "the name tops the network";
      // The host box holds every network's upper edge and more.
      EXPECT_LT(host.y1, name.y1);
      EXPECT_GT(host.y2, NetBoundsOf(net).y2);
   }
}

// The bridge is added after the NAT service and still the shared box shows NAT, so the order of
// adding does not decide the label.
TEST_F(NetConfigViewerWorld, ANATServiceOverABridgeTakesPositionZeroAndNoNetworkKeepsTheHostBoxShort)
{
   cui::KoblaNetwork *n = editable.AddNetwork("both");
   ASSERT_NE(n->AddNAT(), nullptr);
   ASSERT_NE(n->AddBridge(), nullptr) << "a bridge may join a NAT service";
   editable.hostAdapterCount = 3;
   Show();
   Network *net = viewer->GetNetworks().at(0);
   EXPECT_EQ(net->GetDeviceBox(kindBridge), net->GetDeviceBox(kindNAT));
   EXPECT_EQ(net->GetDeviceBox(kindNAT)->GetLabel()->property_text().get_value(), "NAT");
   EXPECT_EQ(net->GetDeviceBox(kindNAT)->GetImage()->property_pixbuf().get_value(), Network::GetKindPixbuf(kindNAT));

   // Without networks the host box is the height of its label and 20, however many NICs reach below.
   editable.RemoveNetwork(0);
   // The viewer draws from the configuration only when told to. After RemoveNetwork the old boxes
   // have to be cleared and drawn anew, and net must not be used any more.
   viewer->Clear();
   viewer->Populate();
   EXPECT_TRUE(viewer->GetNetworks().empty());
   double hw, hh;
   Box::Measure(*viewer->root(), "Host Machine", Glib::RefPtr<Gdk::Pixbuf>(), hw, hh);
   const NetBounds host = NetBoundsOf(viewer->GetHostBox());
   EXPECT_NEAR(host.y1, 10, 1);
   EXPECT_NEAR(host.y2, hh + 20, 1);
   // The last of the three NICs ends below the host box, so the short height cannot have come from
   // making room for them.
   EXPECT_GT(NetBoundsOf(viewer->GetNICBoxes().back()).y2, host.y2 + 1);
}

// First checks the picks that single presses report, then connects a listener that selects in
// answer, as a dialog around the canvas would, and checks the highlight that results.
TEST_F(NetConfigViewerWorld, APressDeselectsFirstThenSelectsWhatIsUnderIt)
{
   ShowSample();
   Network *one = viewer->GetNetworks()[1];
   const std::pair<double, double> nat = MiddleOf(one->GetDeviceBox(kindNAT));
   const NetBounds oneBox = NetWorldBoundsOf(one->GetNetworkBox());
   const NetBounds oneName = NetWorldBoundsOf(one->GetNetworkBox()->GetLabel());
   const NetBounds dhcp = NetWorldBoundsOf(one->GetDeviceBox(kindDHCP));
   const NetBounds nic = NetWorldBoundsOf(viewer->GetNICBoxes()[0]);
   const NetBounds host = NetBoundsOf(viewer->GetHostBox());
   const NetPick nothing = {-1, kindNone};
   // Each press first reports nothing. A device or a network adds a second pick; NICs, the host
   // box and empty space do not. The empty point is free because the host box reaches further down
   // than the networks.
   const struct {
      const char *what;
      double x, y;
      std::vector<NetPick> picks;
   } cases[] = {
      {"a device", nat.first, nat.second, {nothing, {1, kindNAT}}},
      {"a network's box beside its devices", oneBox.x2 - 5, (dhcp.y1 + dhcp.y2) / 2, {nothing, {1, kindNone}}},
      {"a network's name", (oneName.x1 + oneName.x2) / 2, (oneName.y1 + oneName.y2) / 2, {nothing, {1, kindNone}}},
      {"a NIC", (nic.x1 + nic.x2) / 2, (nic.y1 + nic.y2) / 2, {nothing}},
      {"the host box", host.x1 + 5, host.y2 - 5, {nothing}},
      {"empty space", host.x2 + 400, host.y2 + 5, {nothing}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(PressAt(c.x, c.y), c.picks);
   }

   // The owner selects what the canvas reports: a second press on the device ends where the first did.
   viewer->selectionSignal.connect([this](int n, int k) { viewer->Select(n, k); });
   Glib::RefPtr<Gtk::Style> style = viewer->get_style();
   const Gdk::Color t = style->get_text(Gtk::STATE_SELECTED), b = style->get_base(Gtk::STATE_SELECTED);
   Gdk::Color mixed;
   // A selected device is filled with the mean of the selected text and base colours, taken
   // channel by channel, while its network gets the base colour alone.
   mixed.set_rgb((t.get_red() + b.get_red()) / 2, (t.get_green() + b.get_green()) / 2, (t.get_blue() + b.get_blue()) / 2);
   for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      EXPECT_EQ(PressAt(nat.first, nat.second), std::vector<NetPick>({nothing, {1, kindNAT}}));
      EXPECT_EQ(viewer->GetSelectedNetwork(), 1);
      EXPECT_EQ(viewer->GetSelectedKind(), kindNAT);
      EXPECT_EQ(NetFillOf(one->GetNetworkBox()), NetRGBA(b));
      EXPECT_EQ(NetFillOf(one->GetDeviceBox(kindNAT)), NetRGBA(mixed));
      EXPECT_EQ(NetFillOf(viewer->GetNetworks()[0]->GetNetworkBox()), NetRGBA(style->get_base(Gtk::STATE_NORMAL)));
   }
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "netConfigViewerSelected");
   PressAt(host.x2 + 400, host.y2 + 5);
   EXPECT_EQ(viewer->GetSelectedNetwork(), -1);
   // 0 is fully transparent, so the network's own fill shows through a device that is not
   // selected.
   EXPECT_EQ(NetFillOf(one->GetDeviceBox(kindNAT)), 0u) << "un-highlighted";
   EXPECT_EQ(NetFillOf(one->GetNetworkBox()), NetRGBA(style->get_base(Gtk::STATE_NORMAL)));
}

TEST_F(NetConfigViewerWorld, AThemeChangeRebuildsWithNewMetricsAndKeepsTheHighlight)
{
   ShowSample();
   viewer->Select(2, kindDHCP);
   const double htBefore = Network::Ht;
   bool oldGone = false;
   // Turns the flag on when the old network object is destroyed. That tells a real rebuild from
   // one that merely recolours or moves the existing boxes.
   viewer->GetNetworks()[2]->add_destroy_notify_callback(&oldGone, [](void *d) -> void * {
      *static_cast<bool *>(d) = true;
      return nullptr;
   });

   gtk_rc_parse_string("style \"netConfigViewerTest\" {\n"
                       "  font_name = \"DejaVu Sans 16\"\n"
                       "  bg[NORMAL] = \"#203040\"\n  base[NORMAL] = \"#d0e0f0\"\n"
                       "  base[SELECTED] = \"#804020\"\n  text[SELECTED] = \"#f0f0f0\"\n}\n"
                       "widget \"*.netConfigViewerTest\" style \"netConfigViewerTest\"\n");
   // The style is bound to this widget name, so it must be parsed before the name is set. Setting
   // the name changes the style, and draining the event loop lets the viewer react.
   viewer->set_name("netConfigViewerTest");
   uitest::Drain();
   EXPECT_TRUE(oldGone) << "rebuilt";
   EXPECT_GT(Network::Ht, htBefore) << "measured again in the larger font";

   // The widget shows the theme's base colour; an unselected network, the theme's background.
   Glib::RefPtr<Gtk::Style> style = viewer->get_style();
   // The theme's two colours change places: the viewer's background takes base #d0e0f0, and the
   // boxes of unselected networks take bg #203040.
   EXPECT_EQ(NetRGBA(style->get_bg(Gtk::STATE_NORMAL)), 0xd0e0f0ffu);
   EXPECT_EQ(NetFillOf(viewer->GetNetworks()[0]->GetNetworkBox()), 0x203040ffu);
   EXPECT_EQ(viewer->GetSelectedNetwork(), 2);
   EXPECT_EQ(viewer->GetSelectedKind(), kindDHCP);
   EXPECT_EQ(NetFillOf(viewer->GetNetworks()[2]->GetNetworkBox()), 0x804020ffu);
   // The mean of #804020 and #f0f0f0: (80 + f0) / 2 = b8, (40 + f0) / 2 = 98 and (20 + f0) / 2 =
   // 88, all in hexadecimal.
   EXPECT_EQ(NetFillOf(viewer->GetNetworks()[2]->GetDeviceBox(kindDHCP)), 0xb89888ffu);
   const NetBounds dhcp = NetBoundsOf(viewer->GetNetworks()[2]->GetDeviceBox(kindDHCP));
   EXPECT_NEAR(dhcp.y1, Network::Ht + 10, 1) << "placed with the new metrics";
}

TEST_F(NetConfigViewerWorld, ALongerNameWidensTheScrollRegion)
{
   ShowSample();
   double x1, y1, x2, y2;
   viewer->get_scroll_region(x1, y1, x2, y2);
   // Kept apart because the next query writes into the same four variables.
   const double before = x2;
   viewer->SetNetworkName(3, "A network whose name reaches far beyond every other network's box");
   Network *net = viewer->GetNetworks()[3];
   const NetBounds name = NetWorldBoundsOf(net->GetNetworkBox()->GetLabel());
   viewer->get_scroll_region(x1, y1, x2, y2);
   EXPECT_GT(x2, before);
   // The long name is now the rightmost thing drawn, so the region ends where it ends. The name
   // grows to the right only, and the region's origin stays at 0, 0.
   EXPECT_NEAR(x2, name.x2, 1);
   EXPECT_NEAR(name.x1, net->property_x().get_value() + Network::GetHostEdge() + 10, 1) << "kept beside the host edge";
   EXPECT_EQ(x1, 0);
   EXPECT_EQ(y1, 0);
}

} // namespace
