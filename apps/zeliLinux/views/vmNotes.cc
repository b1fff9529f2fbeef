#include "zeliLinux/views/vmNotes.h"

#include <algorithm>

#include "cui/cui.h"
#include "cui/dlg.h"
#include "cui/vmMgr.h"
#include "dict/preference.h"
#include "lui/vm.h"
#include "tarnxx/tarn.h"
#include "user/log.h"

namespace ui {

Notes::Notes()
   : textView(Gtk::TextBuffer::create())
{
   set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
   textView.show();
   add(textView);
   textView.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
   changeConnection = textView.get_buffer()->signal_changed().connect(sigc::mem_fun(*this, &Notes::OnChanged));
   textView.signal_focus_out_event().connect(sigc::mem_fun(*this, &Notes::OnFocusOut));
   textView.signal_expose_event().connect(sigc::mem_fun(*this, &Notes::OnExpose));
}

Notes::~Notes()
{
   // A derived view has flushed already; what is left cannot reach SaveText any more.
   saveTimer.disconnect();
   changeConnection.disconnect();
}

void Notes::SetHint(const Glib::ustring &text)
{
   hint = text;
   textView.queue_draw();
}

void Notes::OnChanged()
{
   saveTimer.disconnect();
   saveTimer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &Notes::OnSaveTimer), saveDelayMs);
   savePending = true;
   // The hint comes and goes with the empty buffer, beyond the lines the change redraws.
   textView.queue_draw();
}

bool Notes::OnSaveTimer()
{
   saveTimer.disconnect();
   Save();
   return false;
}

Glib::ustring Notes::GetBufferText()
{
   Glib::RefPtr<Gtk::TextBuffer> buffer = textView.get_buffer();
   return buffer->get_text(buffer->begin(), buffer->end(), true);
}

/* One save at a time: the host refuses a change while another of the VM's is pending. */
void Notes::Save()
{
   if (saving) {
      deferred = true;
      return;
   }
   saving = true;
   unconfirmed = false;
   SaveText(GetBufferText());
}

bool Notes::TakeUnsaved(Glib::ustring *text, bool *scheduled)
{
   if (!HasUnconfirmed()) {
      return false;
   }
   *scheduled = saveTimer.connected() || deferred;
   saveTimer.disconnect();
   deferred = false;
   unconfirmed = false;   // the caller tells of it
   *text = GetBufferText();
   return true;
}

void Notes::OnSaveDone()
{
   EndSave(true);
}

void Notes::OnSaveFailed()
{
   EndSave(false);
}

void Notes::EndSave(bool confirmed)
{
   saving = false;
   if (deferred) {
      // Typed while the save ran: it goes now, on whatever the model holds.
      deferred = false;
      Save();
      return;
   }
   if (saveTimer.connected()) {
      return;   // typed meanwhile, and the pause after it still runs
   }
   savePending = false;
   unconfirmed = !confirmed;
   bool missed = refreshMissed;
   refreshMissed = false;
   OnSettled();
   if (confirmed && missed) {
      Refresh();
   }
}

void Notes::Flush()
{
   if (saveTimer.connected()) {
      saveTimer.disconnect();
      Save();
   }
}

bool Notes::OnFocusOut(GdkEventFocus *)
{
   Flush();
   return false;
}

void Notes::Refresh()
{
   if (saveTimer.connected()) {
      return;   // the user's scheduled text wins
   }
   if (saving) {
      refreshMissed = true;   // what was typed meanwhile stays; the save's end looks again
      return;
   }
   Glib::ustring text;
   try {
      text = GetText();
   } catch (const cui::Error &e) {
      // The user's text stays; the next change of the model tries again.
      Warning("Notes: the notes cannot be read: %s\n", e.what());
      return;
   }
   Glib::RefPtr<Gtk::TextBuffer> buffer = textView.get_buffer();
   if (text == buffer->get_text(buffer->begin(), buffer->end(), true)) {
      return;
   }
   changeConnection.block();
   buffer->set_text(text);
   changeConnection.unblock();
   unconfirmed = false;
   textView.ClearUndo();
   textView.queue_draw();
}

bool Notes::OnExpose(GdkEventExpose *event)
{
   Glib::RefPtr<Gdk::Window> window = textView.get_window(Gtk::TEXT_WINDOW_TEXT);
   if (hint.empty() || !window || event->window != window->gobj() || textView.get_buffer()->size() != 0) {
      return false;
   }
   int width = 0, height = 0;
   window->get_size(width, height);
   int x = textView.get_left_margin();
   int y = textView.get_pixels_above_lines();
   Glib::RefPtr<Pango::Layout> layout = textView.create_pango_layout(hint);
   layout->set_width(std::max(1, width - x - textView.get_right_margin()) * PANGO_SCALE);
   layout->set_wrap(Pango::WRAP_WORD_CHAR);
   GtkStyle *style = gtk_widget_get_style(GTK_WIDGET(textView.gobj()));
   gdk_draw_layout(window->gobj(), style->text_gc[GTK_STATE_INSENSITIVE], x, y, layout->gobj());
   return false;
}

namespace {

/* The wait for the host to answer a save, in seconds: 1 to a day. */
unsigned SaveWait()
{
   int32_t s = Preference_GetLong(VMNotes::kSaveWaitDefault, VMNotes::kSaveWaitPref);
   return s < 1 ? 1 : s > 86400 ? 86400 : static_cast<unsigned>(s);
}

/* A VM as its user knows it: its name, else its configuration file. */
std::string NameOf(cui::VM *vm)
{
   std::string name;
   try {
      name = vm->GetName();
   } catch (const cui::Error &) {
   }
   return name.empty() ? vm->GetCfgPath() : name;
}

} // namespace

std::string UnconfirmedNotesParagraph(cui::VM *vm, const std::string &text)
{
   return cui::Format("The notes typed for %s may not have been saved:\n%s", NameOf(vm).c_str(), text.c_str());
}

namespace {

std::string NotSavedParagraph(const std::string &name, const std::string &text)
{
   return cui::Format("The notes typed for %s were not saved:\n%s", name.c_str(), text.c_str());
}

} // namespace

const char VMNotes::kSaveWaitPref[] = "ui.notesSaveTimeout";

/*
 * One save of a VM's notes.  It tells the view of its end while the view
 * is there; once the view has gone it sends the view's last text after
 * it, if the view left one, and ends the VM's pending edit the view
 * handed it.  The host's answer, its failure or the end of the wait ends
 * it, whichever comes first; the others then change nothing.
 */
namespace {

/* Why a save failed, in the words the settings dialog has for the same refusals; ends in a full stop. */
std::string FailureText(const cui::Error &error)
{
   const tarn::Error *t = dynamic_cast<const tarn::Error *>(&error);
   if (t != nullptr && t->GetCode() == TARN_E_STALE) {
      Log("VMNotes: the save was refused: %s\n", error.what());
      return "the state of the virtual machine has changed. In order to ensure consistency, the new notes will not "
             "be saved.";
   }
   return cui::EndSentence(cui::UserErrorText(error));
}

} // namespace

struct VMNotes::Save : std::enable_shared_from_this<VMNotes::Save> {
   cui::VM *vm;
   VMNotes *view;
   std::string text;
   std::string name;   // the VM's, for a message after it went
   sigc::connection vmGone;
   sigc::connection wait;
   bool over = false;
   bool holdsBusy = false;
   bool holdsVM = false;   // a use of the VM, taken when the view went
   bool hasNext = false;
   std::string next;

   Save(cui::VM *v, VMNotes *n, const std::string &t) : vm(v), view(n), text(t), name(NameOf(v)) {}
   ~Save()
   {
      vmGone.disconnect();
      wait.disconnect();
   }

   static std::shared_ptr<Save> Make(cui::VM *vm, VMNotes *view, const std::string &text)
   {
      std::shared_ptr<Save> save = std::make_shared<Save>(vm, view, text);
      std::weak_ptr<Save> weak = save;
      save->vmGone = vm->destroyedSignal.connect([weak] {
         if (std::shared_ptr<Save> s = weak.lock()) {
            s->vm = nullptr;
         }
      });
      return save;
   }

   void Send()
   {
      std::shared_ptr<Save> self = shared_from_this();
      std::weak_ptr<Save> weak = self;
      wait = Glib::signal_timeout().connect_seconds(
         [weak] {
            if (std::shared_ptr<Save> s = weak.lock()) {
               s->Unanswered();
            }
            return false;
         },
         SaveWait());
      try {
         vm->SetAnnotation(
            text, [self](bool cancelled, const cui::Error &error) { self->Failed(cancelled, error); },
            [self] { self->End(true); });
      } catch (const cui::Error &e) {
         Failed(false, e);
      }
   }

   /* Keeps the VM open until this save ends: its tab may give it back before that. */
   void HoldVM()
   {
      if (vm != nullptr && !holdsVM && cui::GetVMMgr()->GetUseCount(vm) > 0) {
         cui::GetVMMgr()->RetainVM(vm);
         holdsVM = true;
      }
   }

   /* The view has gone or is going with its tab: nobody sees the text any more. */
   bool Orphaned() const { return view == nullptr || view->closing; }

   void Report(const std::string &message)
   {
      // A closing tab's dialogs go with it: what outlives the tab speaks in the main window.
      cui::DlgMgr *dlgs = Orphaned() ? cui::GetVMMgr()->GetDlgMgr() : vm != nullptr ? vm->GetDlgMgr() : nullptr;
      if (dlgs != nullptr) {
         dlgs->NewError(message, "");
      } else {
         Warning("VMNotes: %s\n", message.c_str());
      }
   }

   void Failed(bool cancelled, const cui::Error &error)
   {
      if (!over && !cancelled) {
         std::string message = "Error saving virtual machine notes: " + FailureText(error);
         if (Orphaned()) {
            message += "\n\n" + NotSavedParagraph(name, text);
         } else {
            view->failure = message;
            view->mayHaveApplied = false;
         }
         Report(message);
      }
      End(false);
   }

   /* The host kept the save unanswered: it may still apply it, or never. */
   void Unanswered()
   {
      if (over) {
         return;
      }
      if (vm != nullptr) {
         std::string message =
            cui::Format("Error saving virtual machine notes: %s.", vm->NoAnswerText(SaveWait()).c_str());
         if (!Orphaned()) {
            view->failure = message;
            view->mayHaveApplied = true;
         }
         Report(message + "\n\n" + UnconfirmedNotesParagraph(vm, Unconfirmed()));
      }
      End(false);
   }

   /* All the user typed that waits on this save: the view's whole text, or what the gone view left to follow it. */
   std::string Unconfirmed()
   {
      if (view != nullptr) {
         return view->GetBufferText();
      }
      return hasNext ? next : text;
   }

   void End(bool confirmed)
   {
      if (over) {
         return;
      }
      over = true;
      wait.disconnect();
      if (view != nullptr) {
         VMNotes *v = view;
         view = nullptr;
         std::shared_ptr<Save> keep = shared_from_this();
         if (v->running == keep) {
            v->running.reset();
         }
         if (confirmed) {
            v->OnSaveDone();
         } else {
            v->OnSaveFailed();
         }
         return;
      }
      if (hasNext && vm != nullptr) {
         std::shared_ptr<Save> then = Make(vm, nullptr, next);
         then->holdsBusy = holdsBusy;
         then->holdsVM = holdsVM;
         holdsBusy = holdsVM = false;
         then->Send();
         return;
      }
      if (holdsBusy && vm != nullptr) {
         vm->EndBusy();
      }
      if (holdsVM && vm != nullptr) {
         // The last use may take the VM with it.
         holdsVM = false;
         cui::GetVMMgr()->CloseVM(vm, sigc::slot<void>(), cui::ErrorSlot());
      }
   }
};

VMNotes::VMNotes(lui::VM *v)
   : vm(v)
{
   SetHint("Type here to enter notes for this virtual machine.");
   notesConnection = vm->annotationChangedSignal.connect(sigc::mem_fun(*this, &VMNotes::Refresh));
   vmGone = vm->destroyedSignal.connect(sigc::mem_fun(*this, &VMNotes::OnVMDestroyed));
   Refresh();
}

VMNotes::~VMNotes()
{
   Close(true);
}

void VMNotes::Close(bool tell)
{
   if (closing) {
      return;
   }
   closing = true;
   Flush();
   if (!running && tell && HasUnconfirmed() && vm != nullptr) {
      // Left by a save that failed while the tab was open: the tab's own message goes with it.
      std::string told = UnconfirmedParagraph();
      if (cui::DlgMgr *dlgs = cui::GetVMMgr()->GetDlgMgr()) {
         dlgs->NewError(failure.empty() ? told : failure + "\n\n" + told, "");
      } else {
         Warning("VMNotes: %s\n", told.c_str());
      }
   }
   if (running) {
      // The saves carry on without the view: its last text after the running one, then its edit ends.
      std::shared_ptr<Save> save = running;
      running.reset();
      save->view = nullptr;
      save->holdsBusy = busyHeld;
      save->hasNext = IsSaveDeferred();
      save->next = save->hasNext ? std::string(GetBufferText()) : std::string();
      busyHeld = false;
      save->HoldVM();
   } else if (busyHeld && vm != nullptr) {
      busyHeld = false;
      vm->EndBusy();
   }
   notesConnection.disconnect();
   vmGone.disconnect();
   vm = nullptr;   // given back with the tab
}

std::string VMNotes::UnconfirmedParagraph()
{
   if (!HasUnconfirmed() || vm == nullptr) {
      return "";
   }
   std::string text = GetBufferText();
   bool failed = !failure.empty() && !mayHaveApplied && !IsSaving() && !IsSaveScheduled();
   return failed ? NotSavedParagraph(NameOf(vm), text) : UnconfirmedNotesParagraph(vm, text);
}

void VMNotes::OnVMDestroyed()
{
   vm = nullptr;
   busyHeld = false;
   notesConnection.disconnect();
   vmGone.disconnect();
}

Glib::ustring VMNotes::GetText()
{
   if (vm == nullptr) {
      throw cui::Error("the virtual machine is gone");
   }
   return vm->GetAnnotation();
}

void VMNotes::OnChanged()
{
   if (!busyHeld && vm != nullptr) {
      vm->BeginBusy();
      busyHeld = true;
   }
   Notes::OnChanged();
}

void VMNotes::OnSettled()
{
   if (busyHeld) {
      busyHeld = false;
      if (vm != nullptr) {
         vm->EndBusy();
      }
   }
}

void VMNotes::SaveText(const Glib::ustring &text)
{
   if (vm == nullptr) {
      Warning("VMNotes: the virtual machine went before its notes were saved\n");
      OnSaveFailed();
      return;
   }
   failure.clear();
   mayHaveApplied = false;
   // Held before it is sent: an answer given at once finds it.
   running = Save::Make(vm, this, text);
   std::shared_ptr<Save> save = running;
   save->Send();
}

} // namespace ui
