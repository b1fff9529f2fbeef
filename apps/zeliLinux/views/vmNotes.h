/*
 * ui::Notes: a free-text editor of an object's notes that saves by
 * itself.  A run of changes is saved once, a pause (2 s) after the last
 * of them; losing the keyboard focus saves a scheduled text at once, and
 * so does the view going.  The view stays editable while a save runs:
 * one save runs at a time, and what is typed meanwhile goes in the next,
 * once the running one has ended.  The model's text replaces the buffer
 * only while nothing typed waits for the model (no save scheduled or
 * running), and only when it differs, so an echo of the saved text leaves
 * the cursor and the undo history alone; a replaced text starts a new
 * history.  A save the model did not confirm (it failed, or went
 * unanswered) leaves its text in the view, unconfirmed, until a change
 * saves it again or the model's text replaces it.
 *
 * While the notes are empty the view shows a hint, drawn over the empty
 * buffer: it is never text of the buffer, so it is never saved.
 *
 * ui::VMNotes binds it to a VM's notes (ryx/cfgState/val/annotation/):
 * from the first change until the saves that follow it have ended the VM
 * counts one pending edit (busy).  A save the host does not answer within
 * the wait (preference kSaveWaitPref, in seconds) is said so, with its
 * text, and counts as failed.  Saves still running when the view goes
 * carry on, the view's last text after them, and end that edit when they
 * finish; a failure is still reported then.
 * GTK main loop only.
 */
#ifndef QARSEN_ZELILINUX_VMNOTES_H
#define QARSEN_ZELILINUX_VMNOTES_H

#include <gtkmm.h>

#include <memory>
#include <string>

#include "view/undoableTextView.h"

namespace cui {
class Error;
class VM;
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

   /*
    * Reloads the model's text unless a save is scheduled or running; a
    * text that cannot be read leaves the buffer.
    */
   void Refresh();
   /* The model confirmed the running save. */
   void OnSaveDone();
   /* The running save ended without the model's confirmation (failed, cancelled or unanswered). */
   void OnSaveFailed();
   bool IsSavePending() const { return savePending; }
   bool IsSaveScheduled() const { return saveTimer.connected(); }
   bool IsSaving() const { return saving; }
   /* The buffer holds text the model has not confirmed: pending, or left by a save that failed. */
   bool HasUnconfirmed() const { return savePending || unconfirmed; }
   /*
    * What the user typed that the model has not confirmed yet, for a
    * caller that tells the user of it: false when there is nothing.
    * scheduled: no save has carried the text yet (a scheduled save is
    * dropped); else it may have reached the model (a running save is left
    * to end as it will).
    */
   bool TakeUnsaved(Glib::ustring *text, bool *scheduled);
   /* The buffer's whole text. */
   Glib::ustring GetBufferText();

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
   /* Nothing typed waits for the model any more (savePending became false). */
   virtual void OnSettled() {}
   /*
    * Saves a scheduled text now, else nothing.  A concrete view's
    * destructor calls it while SaveText still reaches it.
    */
   void Flush();

   /* A save was asked for while one ran: the buffer's text goes once that one ends. */
   bool IsSaveDeferred() const { return deferred; }

private:
   void Save();
   void EndSave(bool confirmed);
   bool OnSaveTimer();
   bool OnFocusOut(GdkEventFocus *event);
   bool OnExpose(GdkEventExpose *event);

   view::UndoableTextView textView;
   bool savePending = false;
   bool saving = false;
   bool deferred = false;
   bool unconfirmed = false;
   bool refreshMissed = false;   // the model changed while a save ran
   sigc::connection saveTimer;
   sigc::connection changeConnection;
   unsigned saveDelayMs = kSaveDelayMs;
   Glib::ustring hint;
};

class VMNotes : public Notes {
public:
   /* How long a save waits for the host's answer, in seconds (1 to a day). */
   static const char kSaveWaitPref[];
   static const int kSaveWaitDefault = 60;

   /* vm not null, not owned; the view forgets it when it goes. */
   explicit VMNotes(lui::VM *vm);
   ~VMNotes() override;

   /*
    * The tab closes: a scheduled text goes now, and the save still running
    * holds a use of the VM until its answer, so that the answer comes even
    * once the tab has given the VM back.  Text a save left unconfirmed
    * before is said in the main window with why, unless the user was
    * asked about it already (!tell).  Called before the tab gives the VM
    * back; the destructor does it when nobody did.
    */
   void Close(bool tell);
   /*
    * The text the host has not confirmed, for a message: a paragraph naming
    * the VM that says whether it was saved, then the text; "" for none.
    */
   std::string UnconfirmedParagraph();

protected:
   void SaveText(const Glib::ustring &text) override;
   Glib::ustring GetText() override;
   void OnChanged() override;
   void OnSettled() override;

private:
   struct Save;

   void OnVMDestroyed();

   lui::VM *vm;
   /* The VM counts this view's pending edit. */
   bool busyHeld = false;
   /* Being destroyed (its tab closing): a save that fails now speaks for itself. */
   bool closing = false;
   /* The message of the last save that failed or went unanswered, for the close to repeat; "" for none. */
   std::string failure;
   /* That save went unanswered: the host may have applied it. */
   bool mayHaveApplied = false;
   /* The save running now, if any; it outlives the view when the view goes first. */
   std::shared_ptr<Save> running;
   sigc::connection notesConnection;
   sigc::connection vmGone;
};

/* What a message says of a VM's notes the host may not have saved: the VM by name, and the text. */
std::string UnconfirmedNotesParagraph(cui::VM *vm, const std::string &text);

} // namespace ui

#endif
