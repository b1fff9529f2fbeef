#include "view/undoableTextView.h"
#include "viewTest.h"

#include <gdk/gdkkeysyms.h>

#include <memory>

namespace {

class UndoTest : public viewtest::ViewTest {
protected:
   void SetUp() override
   {
      viewtest::ViewTest::SetUp();
      if (IsSkipped()) {
         return;
      }
      window.reset(new Gtk::Window());
      buffer = Gtk::TextBuffer::create();
      view = new view::UndoableTextView(buffer);
      window->add(*view);
      ASSERT_TRUE(viewtest::ShowAndWait(*window));
      view->grab_focus();
   }
   void TearDown() override
   {
      if (view != nullptr) {
         window->remove();
         delete view;
      }
   }

   // A key press as the server would send it, through the view's handlers.
   void Key(guint keyval, guint state = 0)
   {
      GdkEvent *ev = uitest::NewKeyEvent(view->Gtk::Widget::get_window()->gobj(), GDK_KEY_PRESS, keyval, state);
      gtk_widget_event(GTK_WIDGET(view->gobj()), ev);
      gdk_event_free(ev);
   }

   void Type(const Glib::ustring &text)
   {
      for (gunichar c : text) {
         Key(gdk_unicode_to_keyval(c));
      }
   }

   Glib::ustring Text() { return buffer->get_text(true); }

   // Made once GTK runs (the fixture exists before SetUp skips).
   std::unique_ptr<Gtk::Window> window;
   Glib::RefPtr<Gtk::TextBuffer> buffer;
   view::UndoableTextView *view = nullptr;
};

const guint ctrl = GDK_CONTROL_MASK;
const guint ctrlShift = GDK_CONTROL_MASK | GDK_SHIFT_MASK;

TEST_F(UndoTest, TypingUndoesWordByWordAndRedoes)
{
   Type("große Welt");
   ASSERT_EQ("große Welt", Text());
   Key(GDK_z, ctrl);
   EXPECT_EQ("große ", Text());
   Key(GDK_z, ctrl);
   EXPECT_EQ("", Text());
   EXPECT_FALSE(view->CanUndo());
   Key(GDK_z, ctrl); // nothing left
   EXPECT_EQ("", Text());

   Key(GDK_Z, ctrlShift);
   EXPECT_EQ("große ", Text());
   Key(GDK_Z, ctrlShift);
   EXPECT_EQ("große Welt", Text());
   EXPECT_FALSE(view->CanRedo());
   EXPECT_EQ(10, buffer->get_insert()->get_iter().get_offset());
}

TEST_F(UndoTest, DeletionRunsAndUserActionsAreOneStepEach)
{
   Type("hello world");
   view->ClearUndo();
   Key(GDK_BackSpace);
   Key(GDK_BackSpace);
   Key(GDK_BackSpace);
   ASSERT_EQ("hello wo", Text());
   // A paste over a selection: erase and insert in one user action.
   buffer->begin_user_action();
   buffer->erase(buffer->begin(), buffer->get_iter_at_offset(5));
   buffer->insert(buffer->begin(), "goodbye");
   buffer->end_user_action();
   ASSERT_EQ("goodbye wo", Text());

   Key(GDK_z, ctrl);
   EXPECT_EQ("hello wo", Text());
   EXPECT_EQ(5, buffer->get_insert()->get_iter().get_offset());
   Key(GDK_z, ctrl);
   EXPECT_EQ("hello world", Text());
   EXPECT_FALSE(view->CanUndo());

   // A new change drops what could be redone.
   Type("!");
   EXPECT_FALSE(view->CanRedo());
   Key(GDK_Z, ctrlShift);
   EXPECT_EQ("hello world!", Text());
   Key(GDK_z, ctrl);
   EXPECT_EQ("hello world", Text());
}

/* As the notes view does it: the model's text replaces the buffer and the
 * history goes with it; while saving, the view is not editable. */
TEST_F(UndoTest, ClearedHistoryAndReadOnlyViewUndoNothing)
{
   Type("draft");
   buffer->set_text("saved notes\nsecond line");
   EXPECT_TRUE(view->CanUndo());
   view->ClearUndo();
   EXPECT_FALSE(view->CanUndo());
   Key(GDK_z, ctrl);
   EXPECT_EQ("saved notes\nsecond line", Text());

   buffer->place_cursor(buffer->end());
   Type("x");
   view->set_editable(false);
   Key(GDK_z, ctrl);
   EXPECT_EQ("saved notes\nsecond linex", Text());
   view->set_editable(true);
   Key(GDK_z, ctrl);
   EXPECT_EQ("saved notes\nsecond line", Text());

   // Another buffer has a history of its own.
   Type("y");
   view->set_buffer(Gtk::TextBuffer::create());
   EXPECT_FALSE(view->CanUndo());
}

TEST_F(UndoTest, AViewDeletedInItsWindowLetsItsBufferGo)
{
   // Its end drops the buffer after its history is gone: nothing of it may hear that.
   delete view;
   view = nullptr;
   EXPECT_EQ(window->get_child(), nullptr);
   buffer->set_text("still the buffer's");
   EXPECT_EQ(buffer->get_text(), "still the buffer's");
}

} // namespace
