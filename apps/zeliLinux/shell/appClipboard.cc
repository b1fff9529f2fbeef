/*
 * The Edit menu on the focused text view, files dropped on the main
 * window, and the windows that exist at most once (preferences, the Tarn
 * viewer, the about box) or are opened from the host (its settings).
 */
#include "zeliLinux/shell/app.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <list>

#include "lui/aboutDlg.h"
#include "lui/browser.h"
#include "lui/imageRegistry.h"
#include "lui/pixbuf.h"
#include "misc/product.h"
#include "tarnviewer/tarnViewer.h"
#include "zeliLinux/inventory/prefs.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "view/actionGroup.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/inventory/hostSettingsDlg.h"
#include "zeliLinux/inventory/prefsDlg.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/shell/window.h"

namespace ui {

namespace {

// Null covers both no focus at all and focus on some other kind of widget, since dynamic_cast
// passes a null pointer through; callers need only the one test.
Gtk::TextView *FocusedTextView(Gtk::Window *window)
{
   return dynamic_cast<Gtk::TextView *>(window->get_focus());
}

// Adapts ZELIAppAllocCtx to a slot that carries its object as an untyped pointer. The static_cast
// is unchecked, so the slot must be built with an App pointer, as OnHostSettings does.
intptr_t AllocCtxSlot(void *app)
{
   return (intptr_t)ZELIAppAllocCtx(static_cast<App *>(app));
}

intptr_t FreeCtxSlot(void *app, void *ctx)
{
   return ZELIAppFreeCtx(static_cast<App *>(app), static_cast<TarnCtx *>(ctx));
}

} // namespace

void App::UpdateEditActions()
{
   // With no text view in focus these stay false, so all three actions go insensitive. A read-only
   // view with a selection gives cut false, copy true, paste false.
   bool cut = false, copy = false, paste = false;
   if (Gtk::TextView *view = FocusedTextView(mainWindow)) {
      // The X window is needed here, so the main window must already be realized.
      Display *display = GDK_WINDOW_XDISPLAY(mainWindow->get_window()->gobj());
      ::Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
      Gtk::TextIter start, end;
      bool selected = view->get_buffer()->get_selection_bounds(start, end);
      bool editable = view->get_editable();
      cut = editable && selected;
      copy = selected;
      // An owner of None means no client holds the clipboard. An owner says nothing of the format,
      // so paste can be enabled while the clipboard holds something other than text.
      paste = editable && owner != None;
   }
   actionGroup->get_action("EditCutAction")->set_sensitive(cut);
   actionGroup->get_action("EditCopyAction")->set_sensitive(copy);
   actionGroup->get_action("EditPasteAction")->set_sensitive(paste);
}

void App::OnCut()
{
   if (Gtk::TextView *view = FocusedTextView(mainWindow)) {
      // The flag is the default for text whose tags don't set editability: in a read-only view
      // such text is copied but not deleted.
      view->get_buffer()->cut_clipboard(Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD),
                                        view->get_editable());
   }
}

void App::OnCopy()
{
   if (Gtk::TextView *view = FocusedTextView(mainWindow)) {
      view->get_buffer()->copy_clipboard(Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD));
   }
}

void App::OnPaste()
{
   if (Gtk::TextView *view = FocusedTextView(mainWindow)) {
      view->get_buffer()->paste_clipboard(Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD),
                                          view->get_editable());
   }
}

void App::OnDragDataReceived(const Glib::RefPtr<Gdk::DragContext> &context, int, int,
                             const Gtk::SelectionData &data, guint, guint time)
{
   // Each way out of this handler must call drag_finish, or the source is left waiting for the end
   // of the drag.
   if (data.get_target() != "text/uri-list") {
      context->drag_finish(false, false, time);
      return;
   }
   std::list<std::string> uris;
   lui::SplitUriList(data.get_data_as_string(), uris);
   OpenOptions o;
   o.pin = true;
   o.show = true;
   for (const std::string &uri : uris) {
      std::string path = lui::UriToPath(uri);
      if (path.empty()) {
         // A URI that yields no path is skipped, and the rest of the list still opens.
         continue;
      }
      ASSERT(currentHost != nullptr);
      // The path is bound into the error slot so that a failure can be reported for the file it
      // concerns; the null widget goes with it.
      currentHost->Open(path,
                        sigc::bind(sigc::mem_fun(*currentHost, &Host::OnOpenError),
                                   (Gtk::Widget *)nullptr, path),
                        Host::VMSlot(), Host::TeamSlot(), o);
   }
   // Success means that the list was taken, not that each file opened. The second argument stays
   // false so that the source is not asked to delete its files.
   context->drag_finish(true, false, time);
}

void App::OnPreferences()
{
   // A non-null pointer means the dialog still exists, so it is brought forward instead of being
   // made twice.
   if (prefsDlg != nullptr) {
      mainWindow->Present(prefsDlg);
      return;
   }
   prefsDlg = new PrefsDlg(currentHost);
   // Without this reset the next call would present a destroyed dialog; with it, that call builds
   // a new one.
   prefsDlg->destroyed.connect([this] { prefsDlg = nullptr; });
   mainWindow->Add(prefsDlg);
}

void App::OnTarnViewer()
{
   if (tarnViewerWin != nullptr) {
      mainWindow->Present(tarnViewerWin);
      return;
   }
   auto *win = new lui::DlgNoChoice();
   tarnViewerWin = win;
   win->destroyed.connect([this] { tarnViewerWin = nullptr; });
   win->SetButtonLabel("Close");
   win->set_default_size(480, 540);
   win->set_title("TARN Viewer");
   GtkWidget *viewer = TarnViewer_New(10, db, poll, nullptr);
   // manage() leaves the widget's lifetime to the container that receives it on the next line.
   Gtk::manage(Glib::wrap(viewer))->show();
   VmDlg_SetContents(win->GetVmDlg(), viewer, 10);
   mainWindow->Add(win);
   TarnViewer_SetActive(viewer, TRUE);
}

void App::OnAbout()
{
   if (aboutDlg != nullptr) {
      mainWindow->Present(aboutDlg);
      return;
   }
   // The image is chosen when the dialog is built; presenting an existing one does not choose
   // again.
   const char *image = prefs->IsConsoleMode() ? "console.png" : "dravel.png";
   aboutDlg = new lui::AboutDlg(PRODUCT_NAME, ZELI_BUILD_STRING,
                                lui::pixbuf::registry::File(image).Get());
   aboutDlg->destroyed.connect([this] { aboutDlg = nullptr; });
   mainWindow->Add(aboutDlg);
}

void App::OnHostSettings()
{
   // Both slots carry this App, which comes back as the first argument of the two adapters. No
   // pointer to the dialog is kept, so there is no check for an earlier one.
   GtkWidget *dlg = VMGlobalApp_New(VSlot_New(this, (VSlotFn)&AllocCtxSlot), VSlot_New(this, (VSlotFn)&FreeCtxSlot));
   VMGlobalApp_SetParent(VM_GLOBAL_APP(dlg), GTK_WIDGET(mainWindow->gobj()));
}

void App::ShowStockIdList()
{
   lui::ManageableDlg *list = dynamic_cast<lui::ManageableDlg *>(lui::NewStockIdListDlg());
   // Catches both a null result and a dialog that is not a ManageableDlg, before it reaches Add.
   ASSERT(list != nullptr);
   mainWindow->Add(list);
}

} // namespace ui

void ZeliApp_ShowHelp(GtkWidget *widget, const char *topic)
{
   ui::App *app = ui::App::Get();
   lui::DlgMgr *mgr = nullptr;
   if (widget != nullptr) {
      mgr = dynamic_cast<lui::DlgMgr *>(Glib::wrap(widget));
   }
   // The main window stands in both when no widget was given and when the widget is not itself a
   // DlgMgr; its parents are not searched.
   if (mgr == nullptr) {
      mgr = app->GetMainWindow();
   }
   lui::ShowHelp(app->GetCurrentHost(), mgr, topic != nullptr ? topic : "");
}
