/*
 * Checks when a view::ContentBox is visible, depending on its mode and on the widget put in it,
 * directly or inside a frame. A table covers the settled combinations; two further tests change
 * content, mode and frame child step by step, and call show_all on a whole window. The assertions
 * read visible flags, so the first two tests work without a window.
 */
#include "view/contentBox.h"
#include "viewTest.h"

namespace {

class ContentBoxTest : public viewtest::ViewTest {};

// What goes into the box: nothing, the item itself, a frame around the item, or a frame left
// empty.
enum class Wrap { None, Plain, Frame, EmptyFrame };

struct ContentCase {
   const char *what;
   Wrap wrap;
   bool contentShown;
   view::ContentBox::Mode mode;
   bool boxShown;
};

/*
 * The content is an event box holding a shown image: behind a frame only
 * the event box counts, so a hidden item is not shown through its frame's
 * or its own shown child.
 */
TEST_F(ContentBoxTest, VisibilityFollowsModeAndContent)
{
   const ContentCase cases[] = {
      {"no child", Wrap::None, false, view::ContentBox::MODE_AUTO, false},
      {"shown child", Wrap::Plain, true, view::ContentBox::MODE_AUTO, true},
      {"hidden child", Wrap::Plain, false, view::ContentBox::MODE_AUTO, false},
      {"shown item in a frame", Wrap::Frame, true, view::ContentBox::MODE_AUTO, true},
      {"hidden item in a shown frame", Wrap::Frame, false, view::ContentBox::MODE_AUTO, false},
      {"empty frame", Wrap::EmptyFrame, false, view::ContentBox::MODE_AUTO, false},
      {"hidden mode, shown content", Wrap::Frame, true, view::ContentBox::MODE_HIDDEN, false},
      {"shown mode, hidden content", Wrap::Plain, false, view::ContentBox::MODE_SHOWN, true},
   };
   for (const ContentCase &c : cases) {
      SCOPED_TRACE(c.what);
      view::ContentBox box;
      box.SetMode(c.mode);
      Gtk::EventBox *item = Gtk::manage(new Gtk::EventBox());
      item->add(*Gtk::manage(new Gtk::Image(Gtk::Stock::DIALOG_INFO, Gtk::ICON_SIZE_MENU)));
      item->get_child()->show();
      if (c.contentShown) {
         item->show();
      }
      if (c.wrap == Wrap::Plain) {
         box.add(*item);
      } else if (c.wrap == Wrap::Frame || c.wrap == Wrap::EmptyFrame) {
         Gtk::Frame *frame = Gtk::manage(new Gtk::Frame());
         frame->show();
         box.add(*frame);
         if (c.wrap == Wrap::Frame) {
            frame->add(*item);
         }
      }
      EXPECT_EQ(c.boxShown, box.is_visible());
      // In these two cases the managed item never got a parent, so no container will free it.
      if (c.wrap == Wrap::None || c.wrap == Wrap::EmptyFrame) {
         delete item;
      }
   }
}

TEST_F(ContentBoxTest, FollowsLaterChangesOfContentModeAndFrameChild)
{
   view::ContentBox box;
   Gtk::Frame *frame = Gtk::manage(new Gtk::Frame());
   frame->show();
   box.add(*frame);
   Gtk::Label *first = Gtk::manage(new Gtk::Label("first"));
   frame->add(*first);
   // A new gtkmm widget starts hidden, so the shown frame alone must not show the box.
   EXPECT_FALSE(box.is_visible());
   first->show();
   EXPECT_TRUE(box.is_visible());
   first->hide();
   EXPECT_FALSE(box.is_visible());
   // Shown again, so that the mode alone decides the next checks.
   first->show();

   box.SetMode(view::ContentBox::MODE_HIDDEN); // the status bar switched off
   EXPECT_FALSE(box.is_visible());
   box.SetMode(view::ContentBox::MODE_AUTO);
   EXPECT_TRUE(box.is_visible());

   // The frame's child replaced by a hidden one: the box follows the new one.
   frame->remove();
   EXPECT_FALSE(box.is_visible());
   Gtk::Label *second = Gtk::manage(new Gtk::Label("second"));
   frame->add(*second);
   // GetContent gives the widget inside the frame, not the frame.
   EXPECT_EQ(second, box.GetContent());
   EXPECT_FALSE(box.is_visible());
   second->show();
   EXPECT_TRUE(box.is_visible());
   // It has had no parent since frame->remove(), so the test has to free it.
   delete first; // no longer watched: hiding it changes nothing
   EXPECT_TRUE(box.is_visible());

   // A destroyed content leaves the frame empty.
   delete second;
   EXPECT_EQ(nullptr, box.GetContent());
   EXPECT_FALSE(box.is_visible());
}

TEST_F(ContentBoxTest, ShowAllReachesTheContentButNotAHiddenBox)
{
   // None of these widgets is managed: as locals they are destroyed in reverse order, labels
   // before boxes and boxes before the window.
   Gtk::Window window;
   Gtk::VBox vbox;
   window.add(vbox);
   view::ContentBox hidden, autoBox;
   hidden.SetMode(view::ContentBox::MODE_HIDDEN);
   Gtk::Label a("a"), b("b");
   hidden.add(a);
   autoBox.add(b);
   vbox.pack_start(hidden);
   vbox.pack_start(autoBox);
   window.show_all();
   // This reads the label's own flag, which can be set while the box around it is hidden.
   EXPECT_TRUE(a.is_visible());
   EXPECT_FALSE(hidden.is_visible());
   EXPECT_TRUE(b.is_visible());
   EXPECT_TRUE(autoBox.is_visible());
   window.hide();
}

} // namespace
