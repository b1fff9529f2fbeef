/*
 * ui::PrefsDlg: the console's preferences dialog, at most one at a time
 * over the main window.  It holds only its window so far.
 */
#ifndef QARSEN_ZELILINUX_PREFSDLG_H
#define QARSEN_ZELILINUX_PREFSDLG_H

#include "lui/dlg.h"

namespace cui {
class Host;
}

namespace ui {

class PrefsDlg : public lui::DlgChoice {
public:
   /* host: the current host, whose pages the dialog adds; may be null. */
   explicit PrefsDlg(cui::Host *host);
   ~PrefsDlg() override;

private:
   Gtk::Label content;
};

} // namespace ui

#endif
