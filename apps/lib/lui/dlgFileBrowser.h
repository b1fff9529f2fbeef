/*
 * The local file chooser: GTK's file-chooser dialog as a managed dialog and
 * as the model's file-browser interface.  It comes with a Cancel button;
 * its creator adds the accept button (response Gtk::RESPONSE_ACCEPT), the
 * start folder and the filters.  Every response, the window's close
 * included, is one answer: the owner reads IsCancelled and, when false,
 * GetFileName inside a handler of answered, whose result keeps the
 * chooser open for another choice or closes it.  Dialogs opened on top of
 * the chooser show and hide with it.  GTK main thread only.
 */
#ifndef QARSEN_LUI_DLGFILEBROWSER_H
#define QARSEN_LUI_DLGFILEBROWSER_H

#include <gtkmm.h>

#include <string>

#include "cui/dlg.h"
#include "lui/dlgMgr.h"

namespace lui {

class DlgFileBrowser : public ManageableDlg,
                       public cui::DlgFileBrowser,
                       public Gtk::FileChooserDialog {
public:
   DlgFileBrowser(const Glib::ustring &title, Gtk::FileChooserAction action);
   ~DlgFileBrowser() override;

   /* The chooser itself: its sub-dialogs are transient for it. */
   Gtk::Window *GetWindow() override;
   /* The chosen file; only inside an answer that was not a cancel. */
   std::string GetFileName() override;
   /* Only inside an answer. */
   bool IsCancelled() override;

private:
   void OnResponse(int response);

   /* Written before every answer; meaningless before the first. */
   bool cancelled = true;
};

} // namespace lui

#endif
