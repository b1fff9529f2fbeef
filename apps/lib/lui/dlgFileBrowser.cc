/* The local file chooser; see dlgFileBrowser.h. */
#include "lui/dlgFileBrowser.h"

#include "misc/panic.h"

namespace lui {

DlgFileBrowser::DlgFileBrowser(const Glib::ustring &title, Gtk::FileChooserAction action)
   : Gtk::FileChooserDialog(title, action)
{
   add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
   signal_response().connect(sigc::mem_fun(*this, &DlgFileBrowser::OnResponse));
   FollowParentVisibility();
}

DlgFileBrowser::~DlgFileBrowser()
{
   // Sub-dialogs go before the window they follow.
   DeleteDlgs();
   StopFollowingParent();
}

Gtk::Window *DlgFileBrowser::GetWindow()
{
   return this;
}

std::string DlgFileBrowser::GetFileName()
{
   ASSERT(IsAnswered());
   ASSERT(!cancelled);
   return get_filename();
}

bool DlgFileBrowser::IsCancelled()
{
   ASSERT(IsAnswered());
   return cancelled;
}

void DlgFileBrowser::OnResponse(int response)
{
   switch (response) {
   case Gtk::RESPONSE_CANCEL:
   case Gtk::RESPONSE_DELETE_EVENT:
      cancelled = true;
      break;
   case Gtk::RESPONSE_ACCEPT:
      cancelled = false;
      break;
   default:
      NOT_IMPLEMENTED();
   }
   Finish(-1);
}

} // namespace lui
