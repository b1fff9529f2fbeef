/*
 * view::UndoableTextView is a text view with an undo history of its
 * buffer's text: Ctrl+Z undoes, Ctrl+Shift+Z redoes.  One step is one
 * user action (a paste over a selection is one step), or a run of typed
 * characters up to the start of the next word, or a run of single-character
 * deletions with Backspace or Delete.  A new change after an undo drops
 * what could be redone.  Changes made outside user actions (a program
 * setting the text) are steps too; a program that replaces the text from
 * elsewhere clears the history with ClearUndo.  Only the text is kept:
 * tags and embedded objects are not restored.
 */
#ifndef QARSEN_VIEW_UNDOABLETEXTVIEW_H
#define QARSEN_VIEW_UNDOABLETEXTVIEW_H

#include <gtkmm.h>

#include <vector>

namespace view {

class UndoableTextView : public Gtk::TextView {
public:
   UndoableTextView();
   explicit UndoableTextView(const Glib::RefPtr<Gtk::TextBuffer> &buffer);
   ~UndoableTextView() override;

   bool CanUndo() const { return done > 0; }
   bool CanRedo() const { return done < steps.size(); }
   void Undo();
   void Redo();
   void ClearUndo();

protected:
   bool on_key_press_event(GdkEventKey *event) override;

private:
   struct Edit {
      bool insert;
      int offset; // in characters
      Glib::ustring text;
   };
   struct Step {
      std::vector<Edit> edits;
      bool typing = false;   // a run of typed characters or of single deletions
   };

   void Attach();
   void Record(Edit edit);
   void OnInsert(const Gtk::TextBuffer::iterator &pos, const Glib::ustring &text, int bytes);
   void OnErase(const Gtk::TextBuffer::iterator &start, const Gtk::TextBuffer::iterator &end);
   void OnBeginUserAction();
   void OnEndUserAction();
   void Apply(const Edit &edit, bool forward);
   void Replay(const Step &step, bool forward);

   std::vector<Step> steps;
   size_t done = 0;        // steps[0, done) are applied
   bool inUserAction = false;
   bool newStep = true;    // the next edit of the user action starts a step
   bool replaying = false;
   std::vector<sigc::connection> bufferConnections;
   sigc::connection bufferChanged;
};

} // namespace view

#endif
