/*
 * lui::Host: the GUI side of every host object, which knows how to let the
 * user choose a file on that host.  The local machine answers with GTK's
 * file chooser; a server host overrides NewFileBrowser with its remote
 * file dialog, which must also be a lui::ManageableDlg.
 *
 * The dialog factory's file browser (cui::DlgMgr::NewFileBrowser, of every
 * lui::DlgMgr) is the host's: from the moment this module is linked in, a
 * lui::DlgMgr asks the given host (which must be a lui::Host) for an open
 * chooser and takes it into its list.  GTK main thread only.
 */
#ifndef QARSEN_LUI_HOST_H
#define QARSEN_LUI_HOST_H

#include <gtkmm.h>

#include <string>
#include <vector>

#include "cui/dlg.h"
#include "cui/host.h"

namespace lui {

class Host : public virtual cui::Host {
public:
   /* The filter descriptions a browser offers, in order, after "All Files". */
   typedef std::vector<cui::DlgFileBrowser::Filter> Filters;

   /* Forwards to cui::Host, for a class that derives from this one alone. */
   Host(tarnLayout::Cnx *cnx, const tarn::CtxRef &ctx, const std::string &name);
   ~Host() override;

   /*
    * A new chooser, not yet shown: title, start folder, the filters with
    * the one at selected chosen (-1: "All Files"), and an Open button.
    * fileName is for a remote dialog; GTK's chooser does not use it.
    * selected beyond the list is a programming error.
    */
   virtual cui::DlgFileBrowser *NewFileBrowser(const std::string &title, const std::string &folder,
                                               const std::string &fileName, const Filters &filters,
                                               int selected, Gtk::FileChooserAction action);

   /*
    * Makes every lui::DlgMgr's NewFileBrowser go to the host's NewFileBrowser
    * (open action) and Add the result.  Done at start-up already; for
    * whoever set another factory meanwhile (tests).
    */
   static void InstallFileBrowserFactory();

protected:
   /* For subclasses that construct the virtual cui::Host themselves. */
   Host();
};

} // namespace lui

#endif
