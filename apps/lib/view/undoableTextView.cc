/*
 * Records a text buffer's inserts and erases as undo steps and replays them on Ctrl+Z and
 * Ctrl+Shift+Z. The buffer's signals lead to Record, which extends the last step or starts a new
 * one; Undo and Redo pass a step through Replay to Apply, which edits the buffer. The steps before
 * index done are in the text and can be undone, those from done on can be redone. Offsets count
 * characters and hold only for the text as it was at that edit, so each change to the buffer has
 * to be recorded or replayed in order.
 */
#include "view/undoableTextView.h"

#include <gdk/gdkkeysyms.h>

namespace view {

UndoableTextView::UndoableTextView()
{
   // The first buffer is set before the property signal is connected, so it is attached by hand.
   Attach();
   bufferChanged = property_buffer().signal_changed().connect(sigc::mem_fun(*this, &UndoableTextView::Attach));
}

UndoableTextView::UndoableTextView(const Glib::RefPtr<Gtk::TextBuffer> &buffer)
   : Gtk::TextView(buffer)
{
   Attach();
   bufferChanged = property_buffer().signal_changed().connect(sigc::mem_fun(*this, &UndoableTextView::Attach));
}

UndoableTextView::~UndoableTextView()
{
   // The text view's own end drops its buffer, which must not reach this object then.
   bufferChanged.disconnect();
   // The buffer can outlive the view, so its signals are cut off here as well.
   for (sigc::connection &c : bufferConnections) {
      c.disconnect();
   }
}

/* Watches the view's (new) buffer; another buffer has another history. */
void
UndoableTextView::Attach()
{
   for (sigc::connection &c : bufferConnections) {
      c.disconnect();
   }
   bufferConnections.clear();
   ClearUndo();
   inUserAction = false;
   Glib::RefPtr<Gtk::TextBuffer> b = get_buffer();
   if (!b) {
      return;
   }
   // Before the buffer's handlers: the erased text is still there to copy.
   bufferConnections.push_back(
      b->signal_insert().connect(sigc::mem_fun(*this, &UndoableTextView::OnInsert), false));
   bufferConnections.push_back(
      b->signal_erase().connect(sigc::mem_fun(*this, &UndoableTextView::OnErase), false));
   bufferConnections.push_back(b->signal_begin_user_action().connect(
      sigc::mem_fun(*this, &UndoableTextView::OnBeginUserAction)));
   bufferConnections.push_back(b->signal_end_user_action().connect(
      sigc::mem_fun(*this, &UndoableTextView::OnEndUserAction)));
}

void
UndoableTextView::ClearUndo()
{
   steps.clear();
   done = 0;
   newStep = true;
}

void
UndoableTextView::OnBeginUserAction()
{
   // The first edit of the action may start a step or join a typing run; later ones go into the
   // same step, as Record leaves newStep false during an action.
   inUserAction = true;
   newStep = true;
}

void
UndoableTextView::OnEndUserAction()
{
   inUserAction = false;
   newStep = true;
}

static bool
IsSpace(const Glib::ustring &s)
{
   return s.size() == 1 && g_unichar_isspace(s[0]);
}

/*
 * A single-character edit that continues the last step's run joins it:
 * typing at the run's end (until a word starts after a space), Backspace
 * just before the run's start, Delete at the same place.
 */
void
UndoableTextView::Record(Edit edit)
{
   // Replayed edits come through the same signals; recording them would add new steps and drop
   // those to be redone.
   if (replaying) {
      return;
   }
   if (done < steps.size()) {
      steps.resize(done);
   }
   // The size is in characters, so "ß" is single. A line break is not, so it never joins a run and
   // no run continues after it.
   bool single = edit.text.size() == 1 && edit.text[0] != '\n';
   if (newStep && single && done > 0 && steps[done - 1].typing) {
      const Edit &last = steps[done - 1].edits.back();
      bool joins = false;
      if (edit.insert && last.insert) {
         // After "große " at offset 0, a "W" at 6 touches the run's end but follows a space, so it
         // starts a new step; another space there would join.
         joins = edit.offset == last.offset + (int)last.text.size() &&
                 !(IsSpace(last.text.substr(last.text.size() - 1)) && !IsSpace(edit.text));
      } else if (!edit.insert && !last.insert) {
         // Backspacing "rld" off "hello world" erases at 10, 9 and 8, each one before the run's
         // start. Delete erases at the same offset each time.
         joins = edit.offset == last.offset - 1 || edit.offset == last.offset;
      }
      if (joins) {
         Edit &run = steps[done - 1].edits.back();
         if (edit.insert) {
            run.text += edit.text;
         } else if (edit.offset < run.offset) {
            // Backspace takes characters last to first, so each goes in front and the run starts
            // one earlier: "d" at 10 becomes "ld" at 9.
            run.text = edit.text + run.text;
            run.offset = edit.offset;
         } else {
            run.text += edit.text;
         }
         newStep = !inUserAction;
         return;
      }
   }
   if (newStep || done == 0) {
      steps.push_back(Step());
      steps.back().typing = single;
      done = steps.size();
   } else {
      // With several edits the step is no longer a typing run, so a character typed later cannot
      // join it.
      steps.back().typing = false;
   }
   steps.back().edits.push_back(std::move(edit));
   newStep = !inUserAction;
}

void
UndoableTextView::OnInsert(const Gtk::TextBuffer::iterator &pos, const Glib::ustring &text, int)
{
   Record(Edit{true, pos.get_offset(), text});
}

void
UndoableTextView::OnErase(const Gtk::TextBuffer::iterator &start,
                          const Gtk::TextBuffer::iterator &end)
{
   if (start == end) {
      return;
   }
   // A slice, unlike plain text, keeps a placeholder character for each embedded image or widget,
   // so its length matches the buffer's offsets.
   Record(Edit{false, start.get_offset(), get_buffer()->get_slice(start, end, true)});
}

/* Does (forward) or undoes one edit and puts the cursor where it was made. */
void
UndoableTextView::Apply(const Edit &edit, bool forward)
{
   Glib::RefPtr<Gtk::TextBuffer> b = get_buffer();
   Gtk::TextBuffer::iterator at = b->get_iter_at_offset(edit.offset);
   // Doing an insert and undoing an erase both put the text in; the other two cases take it out.
   if (edit.insert == forward) {
      at = b->insert(at, edit.text);
   } else {
      b->erase(at, b->get_iter_at_offset(edit.offset + (int)edit.text.size()));
      // The erase made the earlier iterators invalid, so the position is looked up again.
      at = b->get_iter_at_offset(edit.offset);
   }
   b->place_cursor(at);
}

/* Undoes or redoes one step as one user action of its own. */
void
UndoableTextView::Replay(const Step &s, bool forward)
{
   Glib::RefPtr<Gtk::TextBuffer> b = get_buffer();
   replaying = true;
   b->begin_user_action();
   if (forward) {
      for (const Edit &e : s.edits) {
         Apply(e, true);
      }
   } else {
      // Last edit first, as each offset fits the text its edit left. If "hello" was erased at 0
      // and "goodbye" inserted there, "goodbye" must go before "hello" returns.
      for (auto it = s.edits.rbegin(); it != s.edits.rend(); ++it) {
         Apply(*it, false);
      }
   }
   b->end_user_action();
   replaying = false;
   newStep = true;
}

void
UndoableTextView::Undo()
{
   if (CanUndo()) {
      // The count goes down first: with done at 2, steps[1] is undone and becomes the next to
      // redo.
      Replay(steps[--done], false);
   }
}

void
UndoableTextView::Redo()
{
   if (CanRedo()) {
      Replay(steps[done++], true);
   }
}

bool
UndoableTextView::on_key_press_event(GdkEventKey *event)
{
   // Leaves out Caps Lock and Num Lock, which would otherwise make the exact comparisons below
   // fail.
   guint mods = event->state & gtk_accelerator_get_default_mod_mask();
   guint key = gdk_keyval_to_lower(event->keyval);
   // In a read-only view the key goes on to the text view's own handling and the history stays as
   // it is.
   if (key == GDK_z && get_editable()) {
      if (mods == GDK_CONTROL_MASK) {
         Undo();
         return true;
      }
      if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
         Redo();
         return true;
      }
   }
   return Gtk::TextView::on_key_press_event(event);
}

} // namespace view
