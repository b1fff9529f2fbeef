/*
 * The snapshot tree canvas on trees the tests fill: where the root,
 * pictures, captions, boxes, connectors and the scroll region go, which
 * picture each node gets, zoom and theme changes in place, the selection
 * and focus coming back after a refill, and the user's input: the menu per
 * selection, plain, Ctrl, Shift, right and double clicks, the keyboard,
 * select all and delete with children.  The console's own (never filled)
 * tree draws the root alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../../../lib/cui/tests/snapshotTest.h"
#include "canvas/tests/canvasTest.h"
#include "zeliLinux/tests/hostsTest.h"
#include "lui/imageRegistry.h"
#include "zeliLinux/tests/vmViewTest.h"
#include "zeliLinux/views/snapshotViewer.h"

namespace {

using Gnome::Canvas::Points;
using cui::Snapshot;
typedef ui::snapshot::Viewer::List List;

/* The viewer's drawing and menu, for the tests to read. */
struct Peer : ui::snapshot::Viewer {
   using Viewer::Viewer;
   using Viewer::captions;
   using Viewer::cloneItem;
   using Viewer::deleteItem;
   using Viewer::deleteWithChildrenItem;
   using Viewer::focusBox;
   using Viewer::goToItem;
   using Viewer::lines;
   using Viewer::nodeGroup;
   using Viewer::nodeItems;
   using Viewer::rootCaption;
   using Viewer::rootPicture;
   using Viewer::selectAllItem;
   using Viewer::selectionBoxes;
   using Viewer::takeSnapshotItem;
   using Viewer::tooltips;
};

struct Box {
   double x1, y1, x2, y2;
};

Box BoundsOf(const Gnome::Canvas::Item *item)
{
   Box b;
   item->get_bounds(b.x1, b.y1, b.x2, b.y2);
   return b;
}

/*
 * A VM of the console's VM manager (a ui::VM), with a tree the test fills
 * and a window for the viewer.  The main window and its tabs play no part.
 */
struct SnapshotViewerWorld : vmtest::ManagedVMWorld {
   bool started = false;
   size_t leftPending = 0;
   ui::VM *vm = nullptr;
   std::unique_ptr<snaptest::FilledTree> tree;
   std::unique_ptr<Gtk::Window> window;
   std::unique_ptr<Peer> viewer;
   std::vector<List> heard;
   int goTos = 0, deletes = 0, clones = 0;
   Snapshot *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *here = nullptr;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      ManagedVMWorld::SetUp();
      started = true;
      // Commands an earlier test left on a server of its own are never answered.
      leftPending = cui::GetRpcMgr()->GetNumPendingCmds();
      zelitest::UseBuildPixmaps();
      vm = dynamic_cast<ui::VM *>(Open(1));
      ASSERT_NE(vm, nullptr) << "the console's VM manager makes its own VMs";
      SetExecState("poweredOff");
      tree.reset(new snaptest::FilledTree(*this, vm));
      window.reset(new Gtk::Window);
      window->set_default_size(420, 300);
   }

   void TearDown() override
   {
      if (!started) {
         return;
      }
      if (viewer) {
         viewer->GetContextMenu().popdown();
      }
      viewer.reset();
      window.reset();
      tree.reset();
      // The configuration loads of the VM's device menus ask the host for limits.
      EXPECT_TRUE(PumpUntil([this] { return cui::GetRpcMgr()->GetNumPendingCmds() <= leftPending; }));
      ManagedVMWorld::TearDown();
   }

   static std::string V1(const std::string &rel) { return std::string(vmtest::kVM1) + rel; }

   /*
    * The branched tree:      root - A - B - You Are Here
    *                                 `- C
    *                          `- D
    * with B current and the VM holding a snapshot.
    */
   void FillBranched(bool checkpointItems = true)
   {
      a = tree->Add(11, nullptr, {{"displayName/", "Base install"}, {"type/", "poweredOff"}});
      b = tree->Add(12, a, {{"displayName/", "Updates"}, {"type/", "poweredOn"}});
      c = tree->Add(13, a, {{"displayName/", "Paused"}, {"type/", "suspended"}});
      d = tree->Add(14, nullptr, {{"displayName/", "Cloned"}, {"clones/#1/cfgFile/", "/vms/clone.ryx"}});
      here = tree->YouAreHere();
      tree->Current(b);
      if (checkpointItems) {
         ServerSet(V1("ryx/chkptState/val/item/#1/present"), "1");
      }
   }

   /* A viewer of tree (the VM's own when null) in the shown window. */
   void Show(cui::SnapshotTree *drawn)
   {
      viewer.reset(new Peer(*vm, drawn));
      viewer->selectionChanged.connect([this](const List &l) { heard.push_back(l); });
      viewer->goToRequested.connect([this] { goTos++; });
      viewer->deleteRequested.connect([this] { deletes++; });
      viewer->cloneRequested.connect([this] { clones++; });
      window->add(*viewer);
      uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
      viewer->update_now();
   }
   void Show() { Show(tree.get()); }

   Gnome::Canvas::Pixbuf *PictureOf(Snapshot *n) { return viewer->nodeItems.at(n).second; }
   Gnome::Canvas::Text *CaptionOf(Snapshot *n) { return viewer->nodeItems.at(n).first; }

   bool Send(GdkEvent *ev)
   {
      bool handled = gtk_widget_event(GTK_WIDGET(viewer->gobj()), ev);
      gdk_event_free(ev);
      return handled;
   }

   /* A press of button at a world point, with modifiers. */
   bool PressAt(double wx, double wy, guint button = 1, guint state = 0,
                GdkEventType type = GDK_BUTTON_PRESS)
   {
      return canvastest::SendAt(*viewer, type, wx, wy, button, state);
   }
   /* On the middle of a node's picture. */
   bool Click(Snapshot *n, guint state = 0, guint button = 1, GdkEventType type = GDK_BUTTON_PRESS)
   {
      Box p = BoundsOf(PictureOf(n));
      return PressAt((p.x1 + p.x2) / 2, (p.y1 + p.y2) / 2, button, state, type);
   }
   void MoveTo(double wx, double wy) { canvastest::SendAt(*viewer, GDK_MOTION_NOTIFY, wx, wy); }
   bool Key(guint keyval, guint state = 0)
   {
      return Send(uitest::NewKeyEvent(viewer->get_window()->gobj(), GDK_KEY_PRESS, keyval, state));
   }
   /* The toplevel as the window manager would focus it. */
   void FocusWindow(bool in)
   {
      GdkEvent *ev = gdk_event_new(GDK_FOCUS_CHANGE);
      ev->focus_change.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
      ev->focus_change.in = in;
      gtk_widget_event(GTK_WIDGET(window->gobj()), ev);
      gdk_event_free(ev);
   }

   bool BoxShown(Snapshot *n) { return viewer->selectionBoxes.at(n)->is_visible(); }
   List Shown()
   {
      List out;
      for (Snapshot *n : {a, b, c, d, here}) {
         if (n != nullptr && BoxShown(n)) {
            out.push_back(n);
         }
      }
      return out;
   }
   std::vector<std::string> Points2(Gnome::Canvas::Line *line)
   {
      std::vector<std::string> out;
      for (const Gnome::Art::Point &p : line->get_points()) {
         char buf[64];
         snprintf(buf, sizeof buf, "(%g,%g)", p.get_x(), p.get_y());
         out.push_back(buf);
      }
      return out;
   }
   /* The connector that ends left of n's picture. */
   Gnome::Canvas::Line *ConnectorTo(Snapshot *n)
   {
      Box p = BoundsOf(PictureOf(n));
      for (Gnome::Canvas::Line *l : viewer->lines) {
         Points pts = l->get_points();
         if (pts.back().get_x() == p.x1 - 2.5 && pts.back().get_y() == p.y1 + 16) {
            return l;
         }
      }
      ADD_FAILURE() << "no connector";
      return nullptr;
   }
   /* The pixel width of each line of a caption as drawn. */
   static std::vector<int> LineWidths(Gnome::Canvas::Text *t)
   {
      std::vector<int> out;
      Glib::RefPtr<Pango::Layout> l = t->get_layout();
      for (int i = 0; i < l->get_line_count(); i++) {
         Pango::Rectangle ink, logical;
         l->get_line(i)->get_pixel_extents(ink, logical);
         out.push_back(logical.get_width());
      }
      return out;
   }
};

TEST_F(SnapshotViewerWorld, TheEmptyTreeOfAVMWithoutSnapshotFilesDrawsTheRootAlone)
{
   ServerSet(V1("ryx/cfgVersion/"), "7");
   Show(nullptr);
   EXPECT_EQ(viewer->GetTree(), vm->GetSnapshotTree());
   EXPECT_TRUE(viewer->nodeItems.empty());
   EXPECT_TRUE(viewer->lines.empty());
   Box p = BoundsOf(viewer->rootPicture);
   EXPECT_DOUBLE_EQ(p.x1, 30);
   EXPECT_DOUBLE_EQ(p.y1, 30);
   EXPECT_DOUBLE_EQ(p.x2, 62);
   EXPECT_EQ(viewer->rootCaption->property_text().get_value(), "Mail");
   EXPECT_DOUBLE_EQ(viewer->rootCaption->property_x().get_value(), 46);
   EXPECT_DOUBLE_EQ(viewer->rootCaption->property_y().get_value(), 62);
   double x1, y1, x2, y2;
   viewer->get_scroll_region(x1, y1, x2, y2);
   EXPECT_EQ(x2, 100) << "the root's cell, though the layout has no row";
   EXPECT_EQ(y2, 100);
   viewer->Rebuild();
   ASSERT_EQ(heard.size(), 1u);
   EXPECT_TRUE(heard.back().empty());

   // Nothing to select or move to; clicks and keys change nothing.
   for (guint key : {GDK_Right, GDK_Down, GDK_Home, GDK_End}) {
      EXPECT_FALSE(Key(key)) << key;
   }
   EXPECT_TRUE(Key(GDK_a, GDK_CONTROL_MASK));
   EXPECT_TRUE(viewer->GetSelection().empty());
   EXPECT_TRUE(PressAt(46, 46));
   EXPECT_TRUE(viewer->GetSelection().empty());
}

TEST_F(SnapshotViewerWorld, ABranchedTreePutsEveryItemWhereItsCellSays)
{
   FillBranched();
   Show();
   // node: picture top left, caption anchor, selection box.
   const struct {
      Snapshot *node;
      double left, top;
      const char *caption;
   } cells[] = {{a, 100, 30, "Base install"}, {b, 170, 30, "Updates"}, {here, 240, 30, "You Are Here"},
                {c, 170, 100, "Paused"},      {d, 100, 170, "Cloned"}};
   ASSERT_EQ(viewer->nodeItems.size(), 5u);
   for (const auto &cell : cells) {
      SCOPED_TRACE(cell.caption);
      Box p = BoundsOf(PictureOf(cell.node));
      EXPECT_DOUBLE_EQ(p.x1, cell.left);
      EXPECT_DOUBLE_EQ(p.y1, cell.top);
      EXPECT_DOUBLE_EQ(p.x2 - p.x1, 32);
      Gnome::Canvas::Text *t = CaptionOf(cell.node);
      std::string shown = t->property_text().get_value();
      std::replace(shown.begin(), shown.end(), '\n', ' ');
      EXPECT_EQ(shown, cell.caption) << "fitted into its lines";
      EXPECT_DOUBLE_EQ(t->property_x().get_value(), cell.left + 16);
      EXPECT_DOUBLE_EQ(t->property_y().get_value(), cell.top + 32);
      EXPECT_EQ(t->property_anchor().get_value(), Gtk::ANCHOR_N);
      Box s = BoundsOf(viewer->selectionBoxes.at(cell.node));
      EXPECT_NEAR(s.x1, cell.left - 19, 1e-6);
      EXPECT_NEAR(s.y1, cell.top - 5, 1e-6);
      EXPECT_NEAR(s.x2, cell.left + 51, 1e-6);
      EXPECT_NEAR(s.y2, cell.top + 65, 1e-6);
      EXPECT_FALSE(viewer->selectionBoxes.at(cell.node)->is_visible());
   }

   // First children straight from the parent's right; later ones down from under the caption.
   ASSERT_EQ(viewer->lines.size(), 5u);
   EXPECT_EQ(Points2(ConnectorTo(a)), std::vector<std::string>({"(64.5,46)", "(97.5,46)"}));
   EXPECT_EQ(Points2(ConnectorTo(b)), std::vector<std::string>({"(134.5,46)", "(167.5,46)"}));
   EXPECT_EQ(Points2(ConnectorTo(here)), std::vector<std::string>({"(204.5,46)", "(237.5,46)"}));
   EXPECT_EQ(Points2(ConnectorTo(c)),
             std::vector<std::string>({"(116,100)", "(116,116)", "(167.5,116)"}));
   EXPECT_EQ(Points2(ConnectorTo(d)),
             std::vector<std::string>({"(46,100)", "(46,186)", "(97.5,186)"}));
   Gnome::Canvas::Line *l = ConnectorTo(c);
   EXPECT_TRUE(l->property_last_arrowhead().get_value());
   EXPECT_FALSE(l->property_first_arrowhead().get_value());
   EXPECT_EQ(l->property_arrow_shape_b().get_value(), 12.0);
   EXPECT_EQ(l->property_width_units().get_value(), 2.0);
   EXPECT_EQ(l->property_cap_style().get_value(), Gdk::CAP_PROJECTING);

   double x1, y1, x2, y2;
   viewer->get_scroll_region(x1, y1, x2, y2);
   EXPECT_EQ(x2, 3 * 70 + 100);
   EXPECT_EQ(y2, 3 * 70 + 30);

   // Boxes lie under every line, picture and caption.
   std::vector<Gnome::Canvas::Item *> items = viewer->nodeGroup->get_items();
   ASSERT_FALSE(items.empty());
   auto *boxes = dynamic_cast<Gnome::Canvas::Group *>(items.front());
   ASSERT_NE(boxes, nullptr);
   EXPECT_EQ(boxes->get_items().size(), 5u);
}

TEST_F(SnapshotViewerWorld, EachNodeGetsThePictureOfItsKindAndState)
{
   FillBranched();
   Show();
   namespace reg = lui::pixbuf::registry;
   auto shows = [&](Snapshot *n, lui::pixbuf::Base &source) {
      return PictureOf(n)->property_pixbuf().get_value() == source.GetAtSize(32, 32);
   };
   EXPECT_TRUE(shows(a, reg::File("snap-shot.svg")));
   EXPECT_TRUE(shows(b, reg::snapshotTemplateOn));
   EXPECT_TRUE(shows(c, reg::snapshotTemplatePause));
   EXPECT_TRUE(shows(d, reg::File("snap-lock.svg")));
   EXPECT_TRUE(shows(here, reg::File("snap-here-off.svg")));
   EXPECT_EQ(viewer->rootPicture->property_pixbuf().get_value(), reg::File("snap-root.svg").GetAtSize(32, 32));
   EXPECT_TRUE(viewer->rootPicture->property_width_in_pixels().get_value());

   // After the VM powers on (or suspends) the next drawing shows it.
   for (const char *state : {"poweredOn", "suspended"}) {
      SetExecState(state);
      viewer->Rebuild();
      EXPECT_TRUE(shows(here, reg::File(std::string(state) == "poweredOn" ? "snap-here-on.svg"
                                                                          : "snap-here-suspend.svg")))
         << state;
   }
   // A rebuild at the same zoom draws the very pictures it had: nothing is rendered again.
   Glib::RefPtr<Gdk::Pixbuf> before = PictureOf(a)->property_pixbuf().get_value();
   viewer->Rebuild();
   EXPECT_EQ(PictureOf(a)->property_pixbuf().get_value(), before);
}

TEST_F(SnapshotViewerWorld, YouAreHereHangsFromTheCurrentSnapshotOnlyWhenTheVMHasOne)
{
   // Without checkpoint items the layout still puts it after B, but the arrow comes from the root.
   FillBranched(false);
   Show();
   EXPECT_EQ(Points2(ConnectorTo(here)), std::vector<std::string>({"(64.5,46)", "(237.5,46)"}));

   // A VM that keeps its snapshots in files has no checkpoint items but a current snapshot:
   // the arrow leaves B, so it runs across no other node (it would take their clicks).
   ServerSet(V1("snapshot/current/"), snaptest::SnapshotPath(vmtest::kVM1, 12));
   viewer->Rebuild();
   EXPECT_EQ(Points2(ConnectorTo(here)), std::vector<std::string>({"(204.5,46)", "(237.5,46)"}));
   ServerUnset(V1("snapshot/current/"));

   // Without a current snapshot it is the root's last child.
   tree->Current(nullptr);
   ServerSet(V1("ryx/chkptState/val/item/#1/present"), "1");
   viewer->Rebuild();
   Box p = BoundsOf(PictureOf(here));
   EXPECT_DOUBLE_EQ(p.x1, 100);
   EXPECT_DOUBLE_EQ(p.y1, 240);
   EXPECT_EQ(Points2(ConnectorTo(here)), std::vector<std::string>({"(46,100)", "(46,256)", "(97.5,256)"}));

   // A VM without snapshots: the root and You Are Here side by side.
   snaptest::FilledTree bare(*this, vm);
   here = bare.YouAreHere();
   viewer.reset();
   window.reset(new Gtk::Window);
   window->set_default_size(420, 300);
   Show(&bare);
   EXPECT_EQ(Points2(ConnectorTo(here)), std::vector<std::string>({"(64.5,46)", "(97.5,46)"}));
   double x1, y1, x2, y2;
   viewer->get_scroll_region(x1, y1, x2, y2);
   EXPECT_EQ(x2, 170);
   EXPECT_EQ(y2, 100);
}

TEST_F(SnapshotViewerWorld, ZoomScalesPicturesAndReFitsCaptionsFromTheFullName)
{
   FillBranched();
   const std::string longName = "A snapshot with a name much too long for two short lines of a caption";
   Snapshot *twin1 = tree->Add(21, d, {{"displayName/", longName}});
   Snapshot *twin2 = tree->Add(22, d, {{"displayName/", longName}});
   Show();
   const std::string atOne = CaptionOf(twin1)->property_text().get_value();
   ASSERT_NE(atOne.find("..."), std::string::npos);
   EXPECT_EQ(std::count(atOne.begin(), atOne.end(), '\n'), 1);

   const struct {
      double zoom;
      int picture;
      int width;   // the caption's fitting width
   } zooms[] = {{1.5, 48, 101}, {1 / 1.5, 21, 42}, {1 / (1.5 * 1.5 * 1.5 * 1.5 * 1.5), 4, 5}, {1.0, 32, 66}};
   for (const auto &z : zooms) {
      SCOPED_TRACE(z.zoom);
      viewer->SetZoom(z.zoom);
      EXPECT_DOUBLE_EQ(viewer->get_pixels_per_unit(), z.zoom);
      EXPECT_EQ(PictureOf(a)->property_pixbuf().get_value()->get_width(), z.picture);
      EXPECT_EQ(viewer->rootPicture->property_pixbuf().get_value()->get_width(), z.picture);
      for (Snapshot *twin : {twin1, twin2}) {
         Gnome::Canvas::Text *t = CaptionOf(twin);
         EXPECT_NEAR(t->property_size_points().get_value(), 8.0 * z.zoom, 0.01);
         std::string text = t->property_text().get_value();
         EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 1);
         EXPECT_EQ(text.substr(text.size() - 3), "...");
         for (int w : LineWidths(t)) {
            EXPECT_LE(w, std::max(z.width, 1) + 1);
         }
      }
      EXPECT_NEAR(viewer->rootCaption->property_size_points().get_value(), 8.0 * z.zoom, 0.01);
   }
   // Back at 1.0 from the smallest zoom the caption is fitted from the name, not from its cut.
   EXPECT_EQ(CaptionOf(twin1)->property_text().get_value(), atOne);
   EXPECT_EQ(CaptionOf(twin2)->property_text().get_value(), atOne);

   // A rebuild at a zoom keeps it: pictures in pixels, positions in units.
   viewer->SetZoom(1.5);
   viewer->Rebuild();
   EXPECT_EQ(PictureOf(a)->property_pixbuf().get_value()->get_width(), 48);
   Box p = BoundsOf(PictureOf(a));
   EXPECT_NEAR(p.x1, 100, 1e-6);
   EXPECT_NEAR(p.x2 - p.x1, 32, 1e-6);
   EXPECT_DOUBLE_EQ(CaptionOf(a)->property_size_points().get_value(), 12.0);
}

TEST_F(SnapshotViewerWorld, AThemeChangeRecoloursInPlaceAndItsHandlerRunsOnce)
{
   FillBranched();
   Show();
   viewer->Select(b, false);
   Gnome::Canvas::Group *drawing = viewer->nodeGroup;
   int textSets = 0;
   g_signal_connect(viewer->rootCaption->gobj(), "notify::text", G_CALLBACK(+[](GObject *, GParamSpec *, gpointer n) {
      ++*static_cast<int *>(n);
   }), &textSets);

   gtk_rc_parse_string("style \"snapshotViewerTest\" {\n"
                       "  base[NORMAL] = \"#102030\"\n  base[SELECTED] = \"#405060\"\n"
                       "  base[ACTIVE] = \"#708090\"\n  text[NORMAL] = \"#a0b0c0\"\n}\n"
                       "widget \"*.snapshotViewerTest\" style \"snapshotViewerTest\"\n");
   viewer->set_name("snapshotViewerTest");
   uitest::Drain();
   EXPECT_EQ(textSets, 1);
   EXPECT_EQ(viewer->nodeGroup, drawing) << "not rebuilt";
   Gdk::Color bg = viewer->get_style()->get_bg(Gtk::STATE_NORMAL);
   EXPECT_EQ(bg.get_red() >> 8, 0x10);
   EXPECT_EQ(bg.get_green() >> 8, 0x20);
   EXPECT_EQ(bg.get_blue() >> 8, 0x30);
   for (Gnome::Canvas::Line *l : viewer->lines) {
      EXPECT_EQ(l->property_fill_color_rgba().get_value(), 0x405060ffu);
   }
   for (const auto &cap : viewer->captions) {
      EXPECT_EQ(cap.first->property_fill_color_rgba().get_value(), 0xa0b0c0ffu);
   }
   // The shared display may have given the window the real focus (a pointer
   // left over it by another program): take it away first.
   FocusWindow(false);
   EXPECT_EQ(viewer->selectionBoxes.at(b)->property_fill_color_rgba().get_value(), 0x70809060u)
      << "without the focus: the active colour";
   EXPECT_EQ(viewer->focusBox->property_outline_color_rgba().get_value(), 0xa0b0c0ffu);

   // The keyboard focus takes the selected colour, and gives it back.
   viewer->grab_focus();
   FocusWindow(true);
   ASSERT_TRUE(viewer->has_focus());
   EXPECT_EQ(viewer->selectionBoxes.at(b)->property_fill_color_rgba().get_value(), 0x40506060u);
   FocusWindow(false);
   EXPECT_EQ(viewer->selectionBoxes.at(b)->property_fill_color_rgba().get_value(), 0x70809060u);
}

TEST_F(SnapshotViewerWorld, ARebuildSelectsTheAnchorAgainByUidAndFindsTheFocusNode)
{
   FillBranched();
   Show();
   viewer->Select(c, false);
   viewer->SetFocusNode(c);
   viewer->Select(b, true);
   ASSERT_EQ(viewer->GetSelection(), List({c, b}));

   // Refilled: every node a new object; C is the anchor (the last lone selection).
   tree->Clear();
   FillBranched();
   viewer->Rebuild();
   EXPECT_EQ(viewer->GetSelection(), List({c}));
   EXPECT_EQ(heard.back(), List({c}));
   EXPECT_TRUE(BoxShown(c));
   EXPECT_EQ(viewer->GetFocusNode(), c);
   EXPECT_FALSE(viewer->focusBox->is_visible());
   EXPECT_TRUE(Key(GDK_Up));
   EXPECT_EQ(viewer->GetFocusNode(), b) << "the keyboard works from the new C";

   // Gone from the tree: neither comes back, and the keys start at the root.
   viewer->Select(d, false);
   viewer->SetFocusNode(d);
   tree->Clear();
   a = tree->Add(11, nullptr, {{"displayName/", "Base install"}});
   here = tree->YouAreHere();
   b = c = d = nullptr;
   viewer->Rebuild();
   EXPECT_TRUE(viewer->GetSelection().empty());
   EXPECT_EQ(viewer->GetFocusNode(), nullptr);
   EXPECT_TRUE(Key(GDK_Right));
   EXPECT_EQ(viewer->GetSelection(), List({a}));

   // You Are Here alone is not selected again.
   viewer->Select(here, false);
   viewer->Rebuild();
   EXPECT_TRUE(viewer->GetSelection().empty());
}

TEST_F(SnapshotViewerWorld, TheMenuFollowsTheSelection)
{
   FillBranched();
   Show();
   struct Item {
      bool shown;
      std::string label;
   };
   auto item = [](Gtk::MenuItem &i) {
      auto *label = dynamic_cast<Gtk::Label *>(i.get_child());
      return Item{i.get_visible(), label != nullptr ? label->get_label() : ""};
   };
   const struct {
      const char *what;
      List selection;
      bool clone, goTo, del, withChildren, all;
      const char *cloneLabel, *deleteLabel, *withChildrenLabel;
   } cases[] = {
      {"empty", {}, false, false, false, false, true, "_Clone from Snapshot", "_Delete Snapshot",
       "_Delete Snapshot and Children"},
      {"You Are Here alone", {here}, true, false, false, false, false, "_Clone this Virtual Machine...",
       "_Delete Snapshot", "Delete Snapshot and Childre_n"},
      {"one snapshot", {a}, true, true, true, true, true, "_Clone this Snapshot...", "_Delete Snapshot",
       "Delete Snapshot and Childre_n"},
      {"several", {a, b}, false, false, true, true, true, "_Clone this Snapshot...", "_Delete Snapshots",
       "Delete Snapshots and Childre_n"},
      {"several with You Are Here", {b, here}, false, false, false, true, true,
       "_Clone this Snapshot...", "_Delete Snapshots", "Delete Snapshots and Childre_n"},
      {"empty again", {}, false, false, false, false, true, "_Clone this Snapshot...",
       "_Delete Snapshots", "Delete Snapshots and Childre_n"},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.what);
      viewer->SetSelection(k.selection);
      EXPECT_EQ(item(viewer->cloneItem).shown, k.clone);
      EXPECT_EQ(item(viewer->goToItem).shown, k.goTo);
      EXPECT_EQ(item(viewer->deleteItem).shown, k.del);
      EXPECT_EQ(item(viewer->deleteWithChildrenItem).shown, k.withChildren);
      EXPECT_EQ(item(viewer->selectAllItem).shown, k.all);
      EXPECT_TRUE(item(viewer->takeSnapshotItem).shown);
      EXPECT_EQ(item(viewer->cloneItem).label, k.cloneLabel);
      EXPECT_EQ(item(viewer->deleteItem).label, k.deleteLabel);
      EXPECT_EQ(item(viewer->deleteWithChildrenItem).label, k.withChildrenLabel);
      if (k.selection.size() == 1) {
         EXPECT_EQ(viewer->cloneItem.is_sensitive(), vm->CanClone(k.selection.front()->GetUID(), 2, nullptr));
      }
      EXPECT_EQ(heard.back(), k.selection);
   }
   // The items say what the user wants; select all takes every snapshot, You Are Here not.
   viewer->SetSelection({a});
   gtk_menu_item_activate(viewer->goToItem.gobj());
   gtk_menu_item_activate(viewer->cloneItem.gobj());
   EXPECT_EQ(goTos, 1);
   EXPECT_EQ(clones, 1);
   gtk_menu_item_activate(viewer->selectAllItem.gobj());
   EXPECT_EQ(viewer->GetSelection(), List({a, b, c, d}));
   EXPECT_EQ(Shown(), List({a, b, c, d}));
   gtk_menu_item_activate(viewer->deleteItem.gobj());
   EXPECT_EQ(deletes, 1);
}

TEST_F(SnapshotViewerWorld, ClicksSelectAloneAddWithCtrlAndTakeThePathWithShift)
{
   FillBranched();
   Show();
   EXPECT_TRUE(Click(a));
   EXPECT_EQ(viewer->GetSelection(), List({a}));
   EXPECT_EQ(viewer->GetFocusNode(), a);
   ASSERT_TRUE(viewer->focusBox->is_visible());
   Box f = BoundsOf(viewer->focusBox), s = BoundsOf(viewer->selectionBoxes.at(a));
   EXPECT_NEAR(f.x1, s.x1, 1.5);
   EXPECT_NEAR(f.y2, s.y2, 1.5);

   EXPECT_TRUE(Click(c, GDK_CONTROL_MASK));
   EXPECT_EQ(viewer->GetSelection(), List({a, c}));
   EXPECT_EQ(Shown(), List({a, c}));
   EXPECT_TRUE(Click(a, GDK_CONTROL_MASK));
   EXPECT_EQ(viewer->GetSelection(), List({c}));
   EXPECT_TRUE(Click(here, GDK_CONTROL_MASK));
   EXPECT_EQ(viewer->GetSelection(), List({c})) << "You Are Here is never added";
   EXPECT_TRUE(Click(here));
   EXPECT_TRUE(Click(d, GDK_CONTROL_MASK));
   EXPECT_EQ(viewer->GetSelection(), List({d})) << "a snapshot replaces You Are Here";

   // Shift: the tree path from the lone selected node, the common parent unless it is the root.
   const struct {
      Snapshot **from, **to;
      std::vector<Snapshot **> path;
   } paths[] = {
      {&b, &c, {&b, &c, &a}},
      {&b, &d, {&a, &b, &d}},
      {&a, &b, {&b, &a}},
      {&here, &c, {&b, &here, &c, &a}},
      {&c, &here, {&c, &b, &here, &a}},
   };
   for (const auto &p : paths) {
      Click(*p.from);
      EXPECT_TRUE(Click(*p.to, GDK_SHIFT_MASK));
      List want;
      for (Snapshot **n : p.path) {
         want.push_back(*n);
      }
      EXPECT_EQ(viewer->GetSelection(), want);
      EXPECT_EQ(viewer->GetFocusNode(), *p.to);
   }
   // With several or none selected, Shift moves the focus only.
   viewer->SetSelection({a, d});
   EXPECT_TRUE(Click(c, GDK_SHIFT_MASK));
   EXPECT_EQ(viewer->GetSelection(), List({a, d}));
   EXPECT_EQ(viewer->GetFocusNode(), c);

   // Empty canvas, the root and a cell's margin clear the selection; the focus box stays.
   Box before = BoundsOf(viewer->focusBox);
   for (auto at : std::vector<std::pair<double, double>>{{380, 260}, {46, 46}, {104, 90}}) {
      viewer->SetSelection({a});
      EXPECT_TRUE(PressAt(at.first, at.second));
      EXPECT_TRUE(viewer->GetSelection().empty()) << at.first << "," << at.second;
   }
   EXPECT_TRUE(viewer->focusBox->is_visible());
   EXPECT_DOUBLE_EQ(BoundsOf(viewer->focusBox).x1, before.x1);
}

TEST_F(SnapshotViewerWorld, RightClicksOpenTheMenuAndDoubleClicksGoTo)
{
   FillBranched();
   Show();
   EXPECT_TRUE(Click(c, 0, 3));
   EXPECT_EQ(viewer->GetSelection(), List({c})) << "an unselected node alone";
   EXPECT_TRUE(viewer->GetContextMenu().get_visible());
   viewer->GetContextMenu().popdown();

   viewer->SetSelection({a, c});
   EXPECT_TRUE(Click(c, 0, 3));
   EXPECT_EQ(viewer->GetSelection(), List({a, c})) << "a selected one keeps the selection";
   EXPECT_TRUE(viewer->deleteItem.get_visible());
   EXPECT_EQ(dynamic_cast<Gtk::Label *>(viewer->deleteItem.get_child())->get_label(), "_Delete Snapshots");
   viewer->GetContextMenu().popdown();

   // The X server's double click: press, press, double press.
   for (Snapshot *n : {b, here}) {
      goTos = 0;
      Click(n);
      Click(n);
      EXPECT_TRUE(Click(n, 0, 1, GDK_2BUTTON_PRESS));
      EXPECT_EQ(viewer->GetSelection(), List({n}));
      EXPECT_EQ(goTos, n == b ? 1 : 0);
   }
}

TEST_F(SnapshotViewerWorld, PointingAtANodeNamesItInTheSilentTipAndShowsTheHand)
{
   FillBranched();
   Show();
   auto cursorType = [&]() -> int {
      GdkCursor *cur = gdk_window_get_cursor(viewer->get_window()->gobj());
      return cur != nullptr ? gdk_cursor_get_cursor_type(cur) : -1;
   };
   Box p = BoundsOf(PictureOf(a));
   MoveTo(p.x1 + 16, p.y1 + 16);
   EXPECT_EQ(viewer->tooltips.text, "Base install");
   EXPECT_EQ(cursorType(), GDK_HAND2);
   Box h = BoundsOf(PictureOf(here));
   MoveTo(h.x1 + 16, h.y1 + 16);
   EXPECT_EQ(viewer->tooltips.text, "Current virtual machine state");
   EXPECT_EQ(cursorType(), GDK_HAND2);
   MoveTo(390, 280);
   EXPECT_EQ(viewer->tooltips.text, "");
   EXPECT_EQ(cursorType(), -1);
   EXPECT_FALSE(viewer->tooltips.enabled);
   EXPECT_EQ(viewer->get_tooltip_text(), "") << "no tip is shown";
}

TEST_F(SnapshotViewerWorld, TheKeyboardMovesThroughTheGrid)
{
   FillBranched();
   Show();
   // From nothing: Right goes to the first node right of the root; Up and Left go nowhere.
   EXPECT_FALSE(Key(GDK_Up));
   EXPECT_FALSE(Key(GDK_Left));
   EXPECT_TRUE(Key(GDK_Right));
   EXPECT_EQ(viewer->GetFocusNode(), a);
   EXPECT_EQ(viewer->GetSelection(), List({a}));

   const struct {
      guint key;
      guint state;
      Snapshot **focus;
      std::vector<Snapshot **> selection;
   } moves[] = {
      {GDK_Left, 0, &a, {&a}},                      // the first node column: stays, handled
      {GDK_Up, 0, &a, {&a}},                        // the top row
      {GDK_Down, 0, &c, {&c}},                      // nearest node of the next row
      {GDK_KP_Down, 0, &d, {&d}},                   // to its left in that row
      {GDK_Down, 0, &d, {&d}},                      // the last row
      {GDK_Up, 0, &c, {&c}},                        // no node above: the nearest to the right
      {GDK_Up, 0, &b, {&b}},
      {GDK_Right, GDK_SHIFT_MASK, &here, {&b}},     // Shift never adds You Are Here
      {GDK_Left, GDK_SHIFT_MASK, &b, {&b}},
      {GDK_Left, GDK_SHIFT_MASK, &a, {&b, &a}},     // Shift grows the selection
      {GDK_Right, GDK_SHIFT_MASK, &b, {&b}},        // and moving back shrinks it
      {GDK_Page_Down, GDK_CONTROL_MASK, &here, {&b}},   // Ctrl moves the focus only
      {GDK_Home, 0, &a, {&a}},                      // the row's first node, not a page
      {GDK_End, 0, &here, {&here}},
      {GDK_KP_Page_Up, 0, &a, {&a}},
      {GDK_KP_Right, 0, &b, {&b}},
      {GDK_Right, 0, &here, {&here}},
      {GDK_Right, 0, &here, {&here}},               // the last node column
   };
   for (size_t i = 0; i < sizeof moves / sizeof moves[0]; i++) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(Key(moves[i].key, moves[i].state));
      EXPECT_EQ(viewer->GetFocusNode(), *moves[i].focus);
      List want;
      for (Snapshot **n : moves[i].selection) {
         want.push_back(*n);
      }
      EXPECT_EQ(viewer->GetSelection(), want);
      EXPECT_TRUE(viewer->focusBox->is_visible());
   }

   // Ctrl+space toggles the focus node; Ctrl+A selects every snapshot, a plain "a" is passed on.
   viewer->SetFocusNode(c);
   EXPECT_TRUE(Key(GDK_space, GDK_CONTROL_MASK));
   EXPECT_EQ(viewer->GetSelection(), List({c})) << "replacing You Are Here";
   EXPECT_TRUE(Key(GDK_space, GDK_CONTROL_MASK));
   EXPECT_TRUE(viewer->GetSelection().empty());
   EXPECT_FALSE(Key(GDK_a));
   EXPECT_TRUE(viewer->GetSelection().empty());
   EXPECT_TRUE(Key(GDK_a, GDK_CONTROL_MASK));
   EXPECT_EQ(viewer->GetSelection(), List({a, b, c, d}));
   EXPECT_TRUE(Key(GDK_A, GDK_CONTROL_MASK | GDK_SHIFT_MASK));
   EXPECT_FALSE(Key(GDK_x));
   EXPECT_FALSE(Key(GDK_KP_Enter)) << "not one of the go-to keys";

   // Return, ISO Enter and a plain space go to one selected snapshot; otherwise only count as handled.
   const struct {
      List selection;
      int goTos;
   } returns[] = {{{b}, 1}, {{here}, 0}, {{a, b}, 0}, {{}, 0}};
   for (const auto &r : returns) {
      for (guint key : {GDK_Return, GDK_ISO_Enter, GDK_space}) {
         viewer->SetSelection(r.selection);
         viewer->SetFocusNode(nullptr);
         goTos = 0;
         EXPECT_TRUE(Key(key));
         EXPECT_EQ(goTos, r.goTos) << key << " with " << r.selection.size();
      }
   }
}

TEST_F(SnapshotViewerWorld, ATreeOfTheRootAloneHasNoRowToMoveIn)
{
   snaptest::FilledTree rootOnly(*this, vm);
   Show(&rootOnly);
   for (guint key : {GDK_Home, GDK_End, GDK_Page_Up, GDK_Right, GDK_Down}) {
      EXPECT_FALSE(Key(key)) << key;
   }
}

TEST_F(SnapshotViewerWorld, DeleteWithChildrenTakesEveryDescendantOnce)
{
   FillBranched();
   Snapshot *e = tree->Add(15, c, {{"displayName/", "Deep"}});
   Show();
   const struct {
      List selection;
      List result;
   } cases[] = {
      {{a}, {a, b, c, e}},
      {{a, c}, {a, c, b, e}},
      {{c, a}, {c, a, e, b}},
      {{e, d}, {e, d}},
   };
   for (const auto &k : cases) {
      viewer->SetSelection(k.selection);
      deletes = 0;
      gtk_menu_item_activate(viewer->deleteWithChildrenItem.gobj());
      EXPECT_EQ(viewer->GetSelection(), k.result);
      EXPECT_EQ(deletes, 1);
   }
}

TEST_F(SnapshotViewerWorld, SelectingScrollsTheNodeIntoView)
{
   std::vector<Snapshot *> comb;
   for (int i = 0; i < 12; i++) {
      comb.push_back(tree->Add(30 + i, nullptr, {{"displayName/", "S" + std::to_string(i)}}));
   }
   window->set_default_size(200, 150);
   Show();
   viewer->SetZoom(1.5);
   Gtk::Adjustment *v = viewer->get_vadjustment();
   viewer->Select(comb.back(), false);
   Box s = BoundsOf(viewer->selectionBoxes.at(comb.back()));
   EXPECT_NEAR(v->get_value() + v->get_page_size(), s.y2 * 1.5, 1) << "as little as shows its bottom";
   viewer->Select(comb[1], false);
   s = BoundsOf(viewer->selectionBoxes.at(comb[1]));
   EXPECT_NEAR(v->get_value(), s.y1 * 1.5, 1);
}

TEST_F(SnapshotViewerWorld, ModelReadsThatFailAreLoggedAndTheDrawingStays)
{
   auto *lost = new zelitest::ReadLosingVM(hosttest::TheConsole().ctx, vmtest::kVM1, &dlgs, host.get());
   vmtest::VMHolder held(lost);
   vm = lost;
   snaptest::FilledTree lostTree(*this, lost);
   a = lostTree.Add(11, nullptr, {{"displayName/", "Base install"}, {"type/", "poweredOn"}});
   here = lostTree.YouAreHere();
   lostTree.Current(a);
   ServerSet(V1("ryx/chkptState/val/item/#1/present"), "1");
   SetExecState("poweredOn");
   Show(&lostTree);
   ASSERT_EQ(Points2(ConnectorTo(here)), std::vector<std::string>({"(134.5,46)", "(167.5,46)"}));

   // The VM's own reads fail; the snapshot's go through its own context.
   lost->LoseReads();
   const int warned = log.Count("SnapshotViewer: cannot read");
   viewer->Rebuild();
   EXPECT_EQ(viewer->rootCaption->property_text().get_value(), "Unknown");
   EXPECT_EQ(CaptionOf(a)->property_text().get_value(), "Base install");
   EXPECT_EQ(PictureOf(a)->property_pixbuf().get_value(),
             lui::pixbuf::registry::snapshotTemplateOn.GetAtSize(32, 32));
   EXPECT_EQ(Points2(ConnectorTo(here)), std::vector<std::string>({"(64.5,46)", "(167.5,46)"}))
      << "no checkpoint items known: from the root";
   EXPECT_EQ(PictureOf(here)->property_pixbuf().get_value(),
             lui::pixbuf::registry::File("snap-here-off.svg").GetAtSize(32, 32));
   EXPECT_EQ(log.Count("SnapshotViewer: cannot read"), warned + 3)
      << "its name, whether it has a snapshot, the state You Are Here shows";

   // Handlers go on: a click asks whether the VM can be cloned, a zoom re-reads the pictures.
   EXPECT_TRUE(Click(here));
   EXPECT_EQ(viewer->GetSelection(), List({here}));
   EXPECT_FALSE(viewer->cloneItem.is_sensitive());
   viewer->SetZoom(1.5);
   EXPECT_EQ(PictureOf(here)->property_pixbuf().get_value()->get_width(), 48);
   lost->RegainReads();
   viewer.reset();
}

TEST_F(SnapshotViewerWorld, Screenshot)
{
   FillBranched();
   tree->Add(17, d, {{"displayName/", "Before the upgrade of the mail server software"}});
   window->set_default_size(420, 330);
   Show();
   viewer->SetZoom(1.25);
   Click(b);
   Click(c, GDK_CONTROL_MASK);
   viewer->grab_focus();
   FocusWindow(true);
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "snapshotViewer");
}

} // namespace
