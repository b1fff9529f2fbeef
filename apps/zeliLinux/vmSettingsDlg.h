/*
 * ui::vmSettings::Dlg: the "Virtual Machine Settings" dialog of one VM.
 * For now it names the VM and the device asked for; OK and Cancel close
 * it without changing the VM.  It keeps a context of its own (a clone of
 * the caller's) and a reference on the VM's command-status dispatcher for
 * its whole life.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMSETTINGSDLG_H
#define QARSEN_ZELILINUX_VMSETTINGSDLG_H

#include <gtkmm.h>

#include <string>

#include "lui/dlg.h"
#include "tarn/tarn.h"

struct ZELIVm;
struct ZELIMsgSignal;

namespace ui {
namespace vmSettings {

class Dlg : public lui::DlgChoice {
public:
   /* vm is borrowed and outlives the dialog; ctx stays the caller's. */
   Dlg(ZELIVm *vm, TarnCtx *ctx);
   ~Dlg() override;

   /* Selects the device with that configuration key in the hardware list. */
   void SelectDevice(const std::string &key);
   /* The key selected last; "" before any. */
   const std::string &GetSelectedDevice() const { return selected; }

private:
   ZELIVm *vm;
   ZELIMsgSignal *msg;
   TarnCtx *ctx = nullptr;
   std::string selected;
   Gtk::Table content;
   Gtk::Label nameTitle, nameLabel;
   Gtk::Label deviceTitle, deviceLabel;
};

} // namespace vmSettings
} // namespace ui

#endif
