#include "zeliLinux/views/vmNotes.h"

#include <algorithm>

#include "cui/dlg.h"
#include "lui/vm.h"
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

void Notes::Save()
{
   textView.set_editable(false);
   Glib::RefPtr<Gtk::TextBuffer> buffer = textView.get_buffer();
   SaveText(buffer->get_text(buffer->begin(), buffer->end(), true));
}

bool Notes::TakeUnsaved(Glib::ustring *text, bool *scheduled)
{
   if (!savePending) {
      return false;
   }
   *scheduled = saveTimer.connected();
   saveTimer.disconnect();
   Glib::RefPtr<Gtk::TextBuffer> buffer = textView.get_buffer();
   *text = buffer->get_text(buffer->begin(), buffer->end(), true);
   return true;
}

void Notes::OnSaveDone()
{
   textView.set_editable(true);
   savePending = false;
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

/*
 * One save of a VM's notes.  It ends the VM's pending edit when the model
 * answers, whether or not the view is still there, and tells the view
 * while it is.
 */
struct VMNotes::Save {
   cui::VM *vm;
   VMNotes *view;
   sigc::connection vmGone;
   bool over = false;

   Save(cui::VM *v, VMNotes *n) : vm(v), view(n) {}
   ~Save() { vmGone.disconnect(); }

   void Done()
   {
      if (over) {
         return;
      }
      over = true;
      vmGone.disconnect();
      if (vm != nullptr) {
         vm->EndBusy();
      }
      if (view != nullptr) {
         VMNotes *v = view;
         view = nullptr;
         v->running.reset();
         v->OnSaveDone();
      }
   }

   void Failed(bool cancelled, const cui::Error &error)
   {
      if (!over && !cancelled && vm != nullptr && vm->GetDlgMgr() != nullptr) {
         vm->GetDlgMgr()->NewError(cui::Format("Error saving virtual machine notes: %s.", error.what()), "");
      }
      Done();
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
   Flush();
   if (running) {
      running->view = nullptr;
   }
   notesConnection.disconnect();
   vmGone.disconnect();
}

void VMNotes::OnVMDestroyed()
{
   vm = nullptr;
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
   if (!IsSavePending() && vm != nullptr) {
      vm->BeginBusy();
   }
   Notes::OnChanged();
}

void VMNotes::SaveText(const Glib::ustring &text)
{
   if (vm == nullptr) {
      Warning("VMNotes: the virtual machine went before its notes were saved\n");
      OnSaveDone();
      return;
   }
   std::shared_ptr<Save> save = std::make_shared<Save>(vm, this);
   std::weak_ptr<Save> weak = save;
   save->vmGone = vm->destroyedSignal.connect([weak] {
      if (std::shared_ptr<Save> s = weak.lock()) {
         s->vm = nullptr;
      }
   });
   running = save;
   try {
      vm->SetAnnotation(
         text, [save](bool cancelled, const cui::Error &error) { save->Failed(cancelled, error); },
         [save] { save->Done(); });
   } catch (const cui::Error &e) {
      save->Failed(false, e);
   }
}

} // namespace ui
