/* The widget classes under Xvfb. */
#include <gtest/gtest.h>

#include <gtkmm.h>

#include <string>
#include <vector>

#include "lui/button.h"
#include "lui/captionBox.h"
#include "lui/frame.h"
#include "view/tests/uiTest.h"

namespace {

std::vector<Gtk::Widget *> ContentOf(lui::Button &b)
{
   Gtk::Box *box = dynamic_cast<Gtk::Box *>(b.get_child());
   std::vector<Gtk::Widget *> r;
   if (box != nullptr) {
      for (Gtk::Widget *w : box->get_children()) {
         r.push_back(w);
      }
   }
   return r;
}

std::string LabelOf(lui::Button &b)
{
   for (Gtk::Widget *w : ContentOf(b)) {
      if (Gtk::Label *l = dynamic_cast<Gtk::Label *>(w)) {
         return l->get_label();
      }
   }
   return "";
}

std::string StockOf(lui::Button &b)
{
   for (Gtk::Widget *w : ContentOf(b)) {
      if (Gtk::Image *i = dynamic_cast<Gtk::Image *>(w)) {
         Gtk::StockID id;
         Gtk::IconSize size;
         i->get_stock(id, size);
         return id.get_string();
      }
   }
   return "";
}

} // namespace

TEST(LuiButton, KindsShowTheirIconAndLabel)
{
   UITEST_REQUIRE_DISPLAY();
   const struct {
      lui::Button::Kind kind;
      const char *label;
      Gtk::BuiltinStockID stock;
   } kinds[] = {
      {lui::Button::CANCEL, "_Cancel", Gtk::Stock::CANCEL},
      {lui::Button::BROWSE, "B_rowse...", Gtk::Stock::OPEN},
      {lui::Button::FINISH, "_Finish", Gtk::Stock::JUMP_TO},
      {lui::Button::ADVANCED_DIALOG, "Advanced...", Gtk::Stock::EXECUTE},
      {lui::Button::DONE, "_Done", Gtk::Stock::APPLY},
   };
   for (auto &k : kinds) {
      lui::Button b(k.kind);
      EXPECT_EQ(k.label, LabelOf(b));
      EXPECT_EQ(Gtk::StockID(k.stock).get_string(), StockOf(b));
      EXPECT_EQ(5u, ContentOf(b).size());   // gap, icon, gap, label, gap
   }
   lui::Button iconOnly(Gtk::Stock::ADD, "", false);
   EXPECT_EQ(3u, ContentOf(iconOnly).size());
   EXPECT_EQ("", LabelOf(iconOnly));
   lui::Button text("_Plain");
   EXPECT_EQ(3u, ContentOf(text).size());
   EXPECT_EQ("", StockOf(text));
   lui::Button none((lui::Button::Kind)99);
   EXPECT_EQ(nullptr, none.get_child());
}

TEST(LuiButton, MnemonicActivates)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window window;
   lui::Button browse(lui::Button::BROWSE);
   int clicks = 0;
   browse.signal_clicked().connect([&] { clicks++; });
   window.add(browse);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   EXPECT_TRUE(gtk_window_mnemonic_activate(window.gobj(), GDK_r, GDK_MOD1_MASK));
   // A button shows itself pressed for a moment before it clicks.
   EXPECT_TRUE(uitest::PumpUntil([&] { return clicks == 1; }));
}

TEST(LuiButton, HoverRightAfterBecomingSensitive)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window window;
   window.move(200, 200);
   lui::Button ok(lui::Button::OK);
   int clicks = 0;
   ok.signal_clicked().connect([&] { clicks++; });
   window.add(ok);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   int ox = 0, oy = 0;
   ok.get_window()->get_origin(ox, oy);
   Gtk::Allocation a = ok.get_allocation();
   ok.set_sensitive(false);
   uitest::Drain();
   // The pointer comes to rest over the button while it cannot react.
   gdk_display_warp_pointer(gdk_display_get_default(), gdk_screen_get_default(),
                            ox + a.get_x() + a.get_width() / 2, oy + a.get_y() + a.get_height() / 2);
   uitest::Drain();
   ok.set_sensitive(true);
   uitest::Drain();
   EXPECT_EQ(Gtk::STATE_PRELIGHT, ok.get_state());
   gtk_button_pressed(ok.gobj());
   gtk_button_released(ok.gobj());
   EXPECT_EQ(1, clicks);
}

TEST(LuiButton, AClickThatMakesItsWindowInsensitiveUnderThePointer)
{
   // As a dialog's answer does: the window goes insensitive from the click's handler.
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window window;
   window.move(200, 200);
   lui::Button cancel(lui::Button::CANCEL);
   int clicks = 0;
   cancel.signal_clicked().connect([&] {
      clicks++;
      window.set_sensitive(false);
   });
   window.add(cancel);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));
   GdkWindow *input = GTK_BUTTON(cancel.gobj())->event_window;
   int ox = 0, oy = 0;
   gdk_window_get_origin(input, &ox, &oy);
   Gtk::Allocation a = cancel.get_allocation();
   int x = a.get_width() / 2, y = a.get_height() / 2;
   gdk_display_warp_pointer(gdk_display_get_default(), gdk_screen_get_default(), ox + x, oy + y);
   ASSERT_TRUE(uitest::PumpUntil([&] { return cancel.get_state() == Gtk::STATE_PRELIGHT; }));

   for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent *ev = gdk_event_new(type);
      ev->button.window = GDK_WINDOW(g_object_ref(input));
      ev->button.x = x;
      ev->button.y = y;
      ev->button.x_root = ox + x;
      ev->button.y_root = oy + y;
      ev->button.button = 1;
      ev->button.time = GDK_CURRENT_TIME;
      ev->button.device = gdk_device_get_core_pointer();
      ev->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      gtk_main_do_event(ev);
      gdk_event_free(ev);
   }
   uitest::Drain();
   EXPECT_EQ(1, clicks);
   EXPECT_EQ(Gtk::STATE_INSENSITIVE, cancel.get_state());
   // Sensitive again under the still pointer: lit at once, as before.
   window.set_sensitive(true);
   uitest::Drain();
   EXPECT_EQ(Gtk::STATE_PRELIGHT, cancel.get_state());
}

TEST(LuiFrame, TitleIsEscapedBoldAndContentIndented)
{
   UITEST_REQUIRE_DISPLAY();
   Gtk::Window window;
   lui::Frame frame("Disks <& more>");
   lui::CaptionBox caption("_Name:", 1);
   Gtk::Entry entry;
   caption.SetWidget(entry);
   lui::CaptionBox above("_Notes:", 0);
   Gtk::Entry notes;
   above.SetWidget(notes);
   Gtk::VBox rows(false, 10);
   rows.pack_start(caption, false, false);
   rows.pack_start(above, false, false);
   frame.SetContent(rows);
   window.add(frame);
   window.set_border_width(10);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));

   Gtk::Label *title = nullptr;
   for (Gtk::Widget *w : frame.get_children()) {
      if ((title = dynamic_cast<Gtk::Label *>(w)) != nullptr) {
         break;
      }
   }
   ASSERT_NE(nullptr, title);
   EXPECT_EQ("<b>Disks &lt;&amp; more&gt;</b>", title->get_label());
   EXPECT_EQ("Disks <& more>", title->get_text());
   EXPECT_EQ(title->get_allocation().get_x() + 20, rows.get_allocation().get_x());
   EXPECT_EQ(title->get_allocation().get_y() + title->get_allocation().get_height() + 10,
             rows.get_allocation().get_y());
   // Caption to the left, 10 pixels apart; below for position 0.
   EXPECT_EQ(10u, caption.get_default_col_spacing());
   EXPECT_LT(entry.get_allocation().get_x(), notes.get_allocation().get_x() + 200);
   EXPECT_GT(notes.get_allocation().get_y(), above.get_allocation().get_y());
   EXPECT_EQ(above.get_allocation().get_x(), notes.get_allocation().get_x());
   EXPECT_TRUE(gtk_window_mnemonic_activate(window.gobj(), GDK_n, GDK_MOD1_MASK));
   EXPECT_TRUE(entry.is_focus());   // no window manager gives the window focus
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "frame_captionBox");

   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH({
      uitest::Init();
      lui::Frame f("x");
      Gtk::Label a("a");
      Gtk::Label b("b");
      f.SetContent(a);
      f.SetContent(b);
   }, "ASSERT .*frame.cc");
   EXPECT_DEATH({
      uitest::Init();
      lui::CaptionBox c("x", 2);
      Gtk::Label a("a");
      c.SetWidget(a);
   }, "NOT_REACHED .*captionBox.cc");
}

TEST(LuiIconLabelBox, IconBesideSelectableWrappedText)
{
   UITEST_REQUIRE_DISPLAY();
   lui::IconLabelBox box(Gtk::Stock::DIALOG_INFO, "<i>Note</i> this");
   std::vector<Gtk::Widget *> kids = box.get_children();
   ASSERT_EQ(2u, kids.size());
   Gtk::Image *icon = dynamic_cast<Gtk::Image *>(kids[0]);
   view::WrapLabel *text = dynamic_cast<view::WrapLabel *>(kids[1]);
   ASSERT_NE(nullptr, icon);
   ASSERT_NE(nullptr, text);
   EXPECT_EQ("Note this", text->get_text());
   EXPECT_TRUE(text->get_selectable());
   EXPECT_EQ(10, box.get_spacing());
}
