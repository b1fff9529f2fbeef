/*
 * ui::Notes: a free-text editor of an object's notes that saves by
 * itself.  A run of changes is saved once, a pause (2 s) after the last
 * of them; losing the keyboard focus saves a scheduled text at once, and
 * so does the view going.  The view is read-only while a save runs.  The
 * model's text replaces the buffer only while no save is scheduled, and
 * only when it differs, so an echo of the saved text leaves the cursor
 * and the undo history alone; a replaced text starts a new history.
 *
 * While the notes are empty the view shows a hint, drawn over the empty
 * buffer: it is never text of the buffer, so it is never saved.
 *
 * ui::VMNotes binds it to a VM's notes (ryx/cfgState/val/annotation/):
 * from the first change until its save has finished the VM counts one
 * pending edit (busy).  A save still running when the view goes ends that
 * edit when it finishes; a failure is still reported then.
 * GTK main loop only.
 */
#ifndef QARSEN_ZELILINUX_VMNOTES_H
#define QARSEN_ZELILINUX_VMNOTES_H

#include <gtkmm.h>

#include <memory>

#include "view/undoableTextView.h"

namespace cui {
class Error;
}

namespace lui {
class VM;
}

namespace ui {

class Notes : public Gtk::ScrolledWindow {
public:
   /* The pause after the last change before the text is saved. */
   static const unsigned kSaveDelayMs = 2000;

   Notes();
   ~Notes() override;

   /* Reloads the model's text unless a save is scheduled; a text that cannot be read leaves the buffer. */
   void Refresh();
   /* The save has finished (succeeded or failed): editable again. */
   void OnSaveDone();
   bool IsSavePending() const { return savePending; }
   bool IsSaveScheduled() const { return saveTimer.connected(); }
   /*
    * What the user typed that the model has not confirmed yet, for a
    * caller that tells the user of it: false when there is nothing.  A
    * scheduled save is dropped (scheduled true), a running one (false) is
    * left to end as it will.
    */
   bool TakeUnsaved(Glib::ustring *text, bool *scheduled);

   /* Changes made from now on wait delayMs (tests shorten it). */
   void SetSaveDelay(unsigned delayMs) { saveDelayMs = delayMs; }
   view::UndoableTextView &GetTextView() { return textView; }
   /* Shown while the buffer is empty; "" for none. */
   void SetHint(const Glib::ustring &text);
   const Glib::ustring &GetHint() const { return hint; }

protected:
   /* Hands the text to the model; OnSaveDone must follow once the save has finished. */
   virtual void SaveText(const Glib::ustring &text) = 0;
   /* The text as the model holds it now; cui::Error when it cannot be read. */
   virtual Glib::ustring GetText() = 0;
   /* The buffer's text changed; schedules a save. */
   virtual void OnChanged();
   /*
    * Saves a scheduled text now, else nothing.  A concrete view's
    * destructor calls it while SaveText still reaches it.
    */
   void Flush();

private:
   void Save();
   bool OnSaveTimer();
   bool OnFocusOut(GdkEventFocus *event);
   bool OnExpose(GdkEventExpose *event);

   view::UndoableTextView textView;
   bool savePending = false;
   sigc::connection saveTimer;
   sigc::connection changeConnection;
   unsigned saveDelayMs = kSaveDelayMs;
   Glib::ustring hint;
};

class VMNotes : public Notes {
public:
   /* vm not null, not owned; the view forgets it when it goes. */
   explicit VMNotes(lui::VM *vm);
   ~VMNotes() override;

protected:
   void SaveText(const Glib::ustring &text) override;
   Glib::ustring GetText() override;
   void OnChanged() override;

private:
   struct Save;

   void OnVMDestroyed();

   lui::VM *vm;
   /* The save running now, if any; it outlives the view when the view goes first. */
   std::shared_ptr<Save> running;
   sigc::connection notesConnection;
   sigc::connection vmGone;
};

} // namespace ui

#endif
