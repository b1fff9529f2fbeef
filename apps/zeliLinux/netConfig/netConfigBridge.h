/*
 * ui::NetConfig::Bridge: the frame of a network's virtual bridge.  It
 * switches the bridge and its automatic bridging on and off, chooses the
 * host adapter bridged to, and ticks and orders the adapters automatic
 * bridging may use.  Row i of the adapter list always stands for adapter
 * entry i of the bridge: Up and Down move the entries and the rows
 * together.  Every change is written at once; a refused value shows the
 * model's again.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIGBRIDGE_H
#define QARSEN_ZELILINUX_NETCONFIGBRIDGE_H

#include "lui/button.h"
#include "zeliLinux/netConfig/netConfigDevFrame.h"

namespace cui {
class KoblaBridge;
}

namespace ui {
namespace NetConfig {

class Bridge : public DevFrame {
public:
   Bridge(NetConfig *dialog, cui::KoblaEditable *editable);
   ~Bridge() override;

   void Load() override;
   int GetKind() override;

   class EnableColumns : public Gtk::TreeModelColumnRecord {
   public:
      EnableColumns()
      {
         add(include);
         add(name);
      }
      Gtk::TreeModelColumn<bool> include;
      Gtk::TreeModelColumn<Glib::ustring> name;
   };

private:
   /* The selected network's bridge, or null. */
   cui::KoblaBridge *GetBridge() const;
   /* The combo's entries from the bridge's adapters, its bridge-to entry active; writes nothing. */
   void FillBridgeTo(const cui::KoblaBridge &bridge);
   void OnAutoBridgeToggled();
   void OnBridgeToChanged();
   void OnMoveClicked(bool up);
   void OnAdapterToggled(const Glib::ustring &path);
   void UpdateMoveButtons();

   Gtk::CheckButton *autoBox;
   Gtk::ComboBoxText *bridgeTo;
   sigc::connection bridgeToConnection;   /* blocked while the combo is filled */
   view::WrapLabel *hint;
   Gtk::TreeView *adapterList;
   EnableColumns columns;
   Glib::RefPtr<Gtk::ListStore> adapters;
   lui::Button *upButton;
   lui::Button *downButton;
};

} // namespace NetConfig
} // namespace ui

#endif
