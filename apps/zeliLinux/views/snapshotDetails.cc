/*
 * Fills a pane from one snapshot at a time and sends edits back when a field loses focus.
 * SetSnapshot takes the node, advances the shown counter, drops the old picture and may ask for a
 * new one. The request carries the counter's value, and an answer whose value no longer matches is
 * ignored. A matching answer is decoded by DecodeScreenPicture and put in the screenshot area.
 * sentName and sentDescription let OnFocusOut tell a real edit from a mere change of focus.
 */
#include "zeliLinux/views/snapshotDetails.h"

#include <time.h>

#include "cui/snapshotTree.h"
#include "cui/vm.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/views/screenPicture.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/settings/vmScreenshot.h"

namespace ui {
namespace snapshot {

namespace {

// The text is right aligned against its field. A yalign of 0.5 centres it beside the one-line
// entry, 0.0 keeps it at the top of the tall description.
Gtk::Label *NewFieldLabel(const char *markup, float yalign)
{
   Gtk::Label *label = Gtk::manage(new Gtk::Label());
   label->set_markup(markup);
   label->set_alignment(1.0, yalign);
   label->show();
   return label;
}

} // namespace

Details::Details(VM &v)
   : Gtk::VBox(false, 10), vm(&v), frame(""), table(2, 3, false),
     descriptionView(Gtk::TextBuffer::create())
{
   frame.show();
   pack_start(frame, true, true, 0);
   table.show();
   frame.SetContent(table);
   table.set_row_spacings(10);
   table.set_col_spacings(10);

   table.attach(*NewFieldLabel("Name:", 0.5), 0, 1, 0, 1, Gtk::FILL, Gtk::FILL, 0, 0);
   nameEntry.show();
   table.attach(nameEntry, 1, 2, 0, 1, Gtk::EXPAND | Gtk::FILL, Gtk::FILL, 0, 0);

   table.attach(*NewFieldLabel("Description:", 0.0), 0, 1, 1, 2, Gtk::FILL, Gtk::FILL, 0, 0);
   Gtk::ScrolledWindow *scroller = Gtk::manage(new Gtk::ScrolledWindow());
   scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   scroller->set_shadow_type(Gtk::SHADOW_IN);
   scroller->show();
   descriptionView.set_wrap_mode(Gtk::WRAP_WORD);
   descriptionView.show();
   scroller->add(descriptionView);
   table.attach(*scroller, 1, 2, 1, 2, Gtk::EXPAND | Gtk::FILL, Gtk::EXPAND | Gtk::FILL, 0, 0);

   screenshotArea.show();
   // Third column, across both rows, so the picture stands beside the name and the description.
   table.attach(screenshotArea, 2, 3, 0, 2, Gtk::EXPAND | Gtk::FILL, Gtk::EXPAND | Gtk::FILL, 0, 0);

   // Connected to run after the widgets' own focus handling.
   nameEntry.signal_focus_out_event().connect(sigc::mem_fun(*this, &Details::OnFocusOut), true);
   descriptionView.signal_focus_out_event().connect(sigc::mem_fun(*this, &Details::OnFocusOut), true);
}

Details::~Details() = default;

lui::DlgMgr &Details::GetDlgMgr()
{
   // Outside a window get_toplevel() does not return a dialog manager, the cast gives null and the
   // assertion stops the program. SetSnapshot comes through here for any node, even null.
   lui::DlgMgr *mgr = dynamic_cast<lui::DlgMgr *>(get_toplevel());
   ASSERT(mgr != nullptr);
   return *mgr;
}

void Details::RemoveScreenshot()
{
   if (screenshot != nullptr) {
      // The picture is a managed widget that the area owns: removing it destroys it, so the
      // pointer must be cleared along with it.
      screenshotArea.remove();
      screenshot = nullptr;
   }
}

void Details::SetSnapshot(cui::Snapshot *n)
{
   bool valid = n != nullptr && n->IsValid();
   node = n;
   // Advanced before any new request, so answers still on their way for the previous node are
   // already stale.
   shown++;
   RemoveScreenshot();
   nameEntry.set_sensitive(valid);
   descriptionView.set_sensitive(valid);
   lui::DlgMgr &mgr = GetDlgMgr();

   if (!valid) {
      ShowNeutral();
      // A node that is present but not valid still gets a picture, the VM's own, and only while
      // the VM is suspended.
      if (n != nullptr) {
         try {
            if (vm->GetExecState() == cui::VM::SUSPENDED) {
               unsigned asked = shown;
               cui::ErrorSlot report = mgr.MakeErrorSlot("Error loading snapshot screenshot: %s.");
               // track_obj ties the lambda to this pane, as mem_fun does by itself, so an answer
               // that comes after the pane is destroyed calls nothing.
               vm->GetScreenshot(
                  sigc::track_obj([this, asked, report](bool cancelled, const cui::Error &e) {
                     OnScreenshotErrorFor(asked, report, cancelled, e);
                  }, *this),
                  sigc::bind<0>(sigc::mem_fun(*this, &Details::OnScreenshotFor), asked));
            }
         } catch (const cui::Error &e) {
            Warning("SnapshotDetails: Failed to ask for the VM's screenshot: %s\n", e.what());
         }
      }
      return;
   }

   // Stays in the title when the time cannot be read; the rest of the snapshot is still shown.
   std::string created = "Unknown";
   try {
      struct tm local = {};
      n->GetCreateTime(&local);
      created = lui::FormatTime("%c", local);
   } catch (const cui::Error &e) {
      Warning("SnapshotDetails: Failed to read the snapshot's creation time: %s\n", e.what());
   }
   frame.SetTitle("Snapshot created: " + created);

   bool readable = true;
   try {
      // Both are stored before the fields are filled, so a focus change without an edit finds no
      // difference. If either read throws, both are cleared.
      sentName = n->GetDisplayName();
      sentDescription = n->GetDescription();
   } catch (const cui::Error &e) {
      Warning("SnapshotDetails: Failed to read the snapshot's name or description: %s\n", e.what());
      readable = false;
      sentName.clear();
      sentDescription.clear();
   }
   nameEntry.set_text(sentName);
   descriptionView.get_buffer()->set_text(sentDescription);
   // Otherwise undo could bring back the text of the snapshot shown before.
   descriptionView.ClearUndo();
   if (!readable) {
      // What cannot be read is not edited: a commit would overwrite it unseen.
      nameEntry.set_sensitive(false);
      descriptionView.set_sensitive(false);
      // With no node, OnFocusOut sends nothing and OnScreenshotData shows nothing.
      node = nullptr;
      return;
   }

   // The tree logs a failure itself; a missing picture is no error to show.  A snapshot
   // taken powered off has no screen to show: nothing to ask for.
   unsigned asked = shown;
   try {
      if (n->GetPowerState() != cui::Snapshot::POWER_OFF) {
         vm->GetSnapshotTree()->GetScreenshot(n->GetUID(), cui::ErrorSlot(),
                                              sigc::bind<0>(sigc::mem_fun(*this, &Details::OnScreenshotFor), asked));
      }
   } catch (const cui::Error &e) {
      Warning("SnapshotDetails: Failed to ask for the snapshot's screenshot: %s\n", e.what());
   }
}

void Details::ShowNeutral()
{
   frame.SetTitle("Snapshot Details");
   sentName.clear();
   sentDescription.clear();
   nameEntry.set_text("");
   descriptionView.get_buffer()->set_text("");
   descriptionView.ClearUndo();
}

bool Details::OnFocusOut(GdkEventFocus *)
{
   if (node == nullptr || !node->IsValid()) {
      return false;
   }
   std::string name = nameEntry.get_text();
   Glib::RefPtr<Gtk::TextBuffer> buffer = descriptionView.get_buffer();
   std::string description = buffer->get_text(buffer->begin(), buffer->end(), true);
   if (name == sentName && description == sentDescription) {
      return false;
   }
   // Recorded before the send, so a failed commit is not repeated at the next focus change. After
   // "a" is edited to "b" and sent, leaving the field again sends nothing until the text differs
   // from "b".
   sentName = name;
   sentDescription = description;
   try {
      Commit(name, description);
   } catch (const cui::Error &e) {
      Warning("SnapshotDetails: Failed to change the snapshot's name and description: %s\n", e.what());
   }
   return false;
}

void Details::Commit(const std::string &name, const std::string &description)
{
   // node is not null here: OnFocusOut has checked it and its validity.
   vm->SetSnapshotInfo(name, description, node);
}

void Details::OnScreenshotFor(unsigned asked, const std::string &bytes)
{
   // Example: a request made with shown at 4 is answered after another selection has made it 5; 4
   // differs from 5 and the bytes are dropped.
   if (asked == shown) {
      OnScreenshotData(bytes);
   }
}

void Details::OnScreenshotErrorFor(unsigned asked, const cui::ErrorSlot &report, bool cancelled,
                                   const cui::Error &error)
{
   // The slot may be empty, and a stale error is as unwanted as a stale picture.
   if (asked == shown && !report.empty()) {
      report(cancelled, error);
   }
}

void Details::OnScreenshotData(const std::string &bytes)
{
   // Only a null node is turned away. One that is not valid passes, since the suspended VM's
   // picture arrives this way too.
   if (node == nullptr || bytes.empty()) {
      return;
   }
   std::string why;
   Glib::RefPtr<Gdk::Pixbuf> pixbuf = DecodeScreenPicture(bytes, why);
   if (!pixbuf) {
      GetDlgMgr().NewError(why.empty() ? std::string("Error loading screenshot.")
                                       : lui::FormatOneString("Error loading screenshot: %s.", why),
                           "");
      return;
   }
   GtkWidget *widget = VmScreenshot_New(pixbuf->gobj_copy(), FALSE, TRUE);
   screenshot = Gtk::manage(Glib::wrap(widget));
   screenshot->show();
   // An event box holds one child, so a second picture for the same node has to replace the first.
   if (screenshotArea.get_child() != nullptr) {
      screenshotArea.remove();
   }
   screenshotArea.add(*screenshot);
}

} // namespace snapshot
} // namespace ui
