/*
 * ui::NetConfig::DevFrame: what the network editor's five device frames
 * share.  A frame keeps no copy of the configuration: it finds its network
 * through the dialog's selection every time, and writes every change at
 * once.  The base makes the network-name label and the "Enabled" check
 * box (a frame packs them where it wants, or destroys the box); toggling
 * the box writes the device's flag through the dialog, sets the box back
 * when the dialog refuses, and makes the dependents follow the box.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIGDEVFRAME_H
#define QARSEN_ZELILINUX_NETCONFIGDEVFRAME_H

#include <gtkmm.h>

#include <vector>

#include "lui/frame.h"
#include "view/wrapLabel.h"

namespace cui {
class KoblaEditable;
class KoblaNetwork;
}

namespace ui {
namespace NetConfig {

class NetConfig;

class DevFrame : public lui::Frame {
public:
   /* dialog and editable are not owned and outlive the frame. */
   DevFrame(NetConfig *dialog, cui::KoblaEditable *editable);
   ~DevFrame() override;

   void SetNetworkName(const Glib::ustring &name);
   /* Shows the selected network's name, then its device of the frame's kind where it has one. */
   virtual void Load() = 0;
   virtual int GetKind() = 0;

protected:
   /* The selected network, or null when none is selected. */
   cui::KoblaNetwork *GetNetwork() const;
   /* What every Load starts with: the selected network, its name shown; null when none. */
   cui::KoblaNetwork *LoadNetworkName();
   /* The frame's content: a table of rows by 2 with its spacings, the network's name in row 0 beside caption. */
   Gtk::Table &MakeTable(int rows, const char *caption);
   /*
    * value in column 1 of row and, unless label is null, that text right-aligned
    * in column 0 (at the top when top, else centred); the label made, or null.
    */
   static Gtk::Label *AttachRow(Gtk::Table &table, int row, const char *label, bool top, Gtk::Widget &value);

   std::vector<Gtk::Widget *> dependents;   /* sensitive only while the device is enabled */
   view::WrapLabel *networkName;
   Gtk::CheckButton *enabledBox;
   NetConfig *dialog;
   cui::KoblaEditable *editable;

private:
   void OnEnabledToggled();
};

} // namespace NetConfig
} // namespace ui

#endif
