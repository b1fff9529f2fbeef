/*
 * ui::NetConfig::Viewer: the network editor's canvas.  It draws the
 * configuration it is given (never writing it) as the "Host Machine" box
 * at the top left, a column of "NIC" boxes inside it, one per host
 * adapter, and the networks stacked to their right; the host box ends in
 * the middle of every network's host adapter position, so an adapter sits
 * on the border between host and network.
 *
 * A press of button 1 anywhere first emits (-1, kindNone), then the
 * network or device under the pointer emits (network, kind), so a press
 * always ends in the selection of what is under it.  The drawing is made
 * afresh, with new metrics, whenever the widget's style changes; between
 * rebuilds the owner keeps it current through Select, SetDeviceEnabled
 * and SetNetworkName.  Adding or removing a network or device does not
 * redraw.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIGVIEWER_H
#define QARSEN_ZELILINUX_NETCONFIGVIEWER_H

#include <gtkmm.h>

#include <vector>

#include "canvas/canvas.h"
#include "zeliLinux/netConfig/netConfigBox.h"
#include "zeliLinux/netConfig/netConfigNetwork.h"

namespace cui {
class KoblaEditable;
}

namespace ui {
namespace NetConfig {

class Viewer : public Gnome::Canvas::CanvasAA {
public:
   /* Draws editable, which is not owned and outlives the viewer. */
   explicit Viewer(cui::KoblaEditable *editable);
   ~Viewer() override;
   Viewer(const Viewer &) = delete;
   Viewer &operator=(const Viewer &) = delete;

   /* Highlights network (-1: none) and, unless kindNone, its device of kind (which must be drawn). */
   void Select(int network, int kind);
   void SetDeviceEnabled(int network, int kind, bool enabled);
   /* Renames and widens the scroll region to what is drawn. */
   void SetNetworkName(int network, const Glib::ustring &name);

   /* (network, kind) chosen by a press; (-1, kindNone) first for every press. */
   sigc::signal<void, int, int> selectionSignal;

   int GetSelectedNetwork() const { return selectedNetwork; }
   int GetSelectedKind() const { return selectedKind; }
   Box *GetHostBox() const { return hostBox; }
   const std::vector<Network *> &GetNetworks() const { return networks; }
   const std::vector<Box *> &GetNICBoxes() const { return nicBoxes; }

   /* Draws the editable on an empty canvas with the current metrics. */
   void Populate();
   /* Takes every item off. */
   void Clear();

private:
   void OnStyleChanged(const Glib::RefPtr<Gtk::Style> &previous);
   bool OnCanvasEvent(GdkEvent *event);
   void FitScrollRegion();

   Box *hostBox = nullptr;            /* owned */
   std::vector<Network *> networks;   /* owned, in the editable's order */
   std::vector<Box *> nicBoxes;       /* owned */
   cui::KoblaEditable *editable;
   int selectedNetwork = -1;
   int selectedKind = kindNone;
   bool rebuilding = false;
};

} // namespace NetConfig
} // namespace ui

#endif
