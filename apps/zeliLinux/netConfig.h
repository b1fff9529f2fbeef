/*
 * ui::NetConfig: the editor of the host's virtual networks, a dialog of
 * the main window.  It holds only its window so far.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIG_H
#define QARSEN_ZELILINUX_NETCONFIG_H

#include "lui/dlg.h"

namespace ui {

class NetConfig : public lui::DlgChoice {
public:
   NetConfig();
   ~NetConfig() override;

private:
   Gtk::Label content;
};

} // namespace ui

#endif
