/*
 * HostSettingsDlg: the settings of the current host, over the main window.
 * It reaches the host through Tarn contexts it takes and gives back with
 * the two slots it is made with.  It holds only its window so far.
 */
#ifndef QARSEN_ZELILINUX_HOSTSETTINGSDLG_H
#define QARSEN_ZELILINUX_HOSTSETTINGSDLG_H

#include "lui/dlg.h"
#include "zeliLinux/vslot.h"

class HostSettingsDlg : public lui::DlgChoice {
public:
   /* allocCtx (app) gives a context, freeCtx (app, context) takes it back; both are taken over. */
   HostSettingsDlg(VSlot *allocCtx, VSlot *freeCtx);
   ~HostSettingsDlg() override;

   void Show(GtkWidget *parent);

private:
   VSlot *allocCtx;
   VSlot *freeCtx;
   Gtk::Label content;
};

#endif
