/*
 * ui::NetConfig::NetConfig: the "Network Configuration Editor" window of
 * the host's virtual networks.  It owns the configuration it edits (the
 * host model's sample, loaded when it opens; closing discards every
 * change) and keeps one selection, a network and a device kind, in step
 * across the canvas, the Devices list, the notebook of device frames and
 * the network's properties.  Controls write at once; the dialog keeps no
 * copy of the model.  It never grows past the window it is shown over:
 * there the canvas and the device frames scroll and the capability texts
 * wrap.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIG_H
#define QARSEN_ZELILINUX_NETCONFIG_H

#include <gtkmm.h>

#include <vector>

#include "cui/kobla.h"
#include "lui/captionBox.h"
#include "lui/dlg.h"
#include "zeliLinux/netConfig/netConfigNetwork.h"

namespace ui {
namespace NetConfig {

class Viewer;
class DevFrame;
class Bridge;
class NAT;
class Adapter;
class Switch;
class DHCP;

class NetConfig : public lui::DlgChoice {
public:
   NetConfig();
   ~NetConfig() override;

   class StringColumn : public Gtk::TreeModelColumnRecord {
   public:
      StringColumn() { add(text); }
      Gtk::TreeModelColumn<Glib::ustring> text;
   };

   /* -1 when none. */
   int GetSelectedNetwork() const { return selectedNetwork; }
   int GetSelectedKind() const { return selectedKind; }
   /* False for an index outside the networks; the switch is always there. */
   bool HasDevice(int network, int kind);
   bool IsDeviceEnabled(int network, int kind);
   /* Callers pass the selected network; on success the canvas and the capability rows follow. */
   bool SetDeviceEnabled(int network, int kind, bool enabled);
   /* Reloads the frames whose values follow the network's subnet and netmask. */
   void LoadSubnetFrames();
   void Select(int network, int kind, bool fromCanvas);

   const cui::KoblaEditable &GetEditable() const { return editable; }
   Viewer *GetViewer() const { return canvas; }

private:
   Gtk::Widget *CreatePropertiesFrame();
   void OnDeviceRowChanged();
   bool OnNameFocusOut(GdkEventFocus *event);
   void OnNameEdited();
   void LoadNetwork();
   void ShowNetworkName();
   void UpdateCapabilities();
   int OnAnswered();
   std::vector<DevFrame *> Frames() const;
   Gtk::Requisition CanvasNaturalSize() const;
   int ReachNaturalWidth() const;
   void OnSizeRequest(Gtk::Requisition *req);
   Gtk::Requisition LargestPage();
   void OnNotebookSizeRequest(Gtk::Requisition *req);
   static void Resize(Gtk::Widget &w, int width, int height);

   Viewer *canvas = nullptr;
   Gtk::ScrolledWindow *canvasScroller = nullptr;
   Gtk::VBox *sideBox = nullptr;                  /* the frames' page area and the separator below */
   Gtk::ScrolledWindow *pageScroller = nullptr;   /* holds the notebook */
   Gtk::Widget *propertiesFrame = nullptr;
   Gtk::VBox *reachBox = nullptr;                 /* what VMs on the network can, under its heading */
   Gtk::Label *reachHeading = nullptr;
   cui::KoblaEditable editable;
   int selectedNetwork = 0;
   int selectedKind = kindBridge;
   std::vector<Gtk::Widget *> propertyWidgets;   /* sensitive only while a network is selected */
   Gtk::Entry *nameEntry = nullptr;
   Gtk::CheckButton *networkEnabledBox = nullptr;
   Gtk::TreeView *devicesList = nullptr;
   StringColumn columns;
   Glib::RefPtr<Gtk::ListStore> store;
   sigc::connection listSelectionConnection;   /* blocked while the dialog selects a row itself */
   Gtk::Button *installButton = nullptr;
   Gtk::Button *removeButton = nullptr;
   Gtk::Button *restartButton = nullptr;
   lui::IconLabelBox *reachHostRow = nullptr;
   lui::IconLabelBox *reachWANRow = nullptr;
   lui::IconLabelBox *fromWANRow = nullptr;
   Gtk::Notebook notebook;
   Bridge *bridgeFrame = nullptr;
   NAT *natFrame = nullptr;
   Adapter *adapterFrame = nullptr;
   Switch *switchFrame = nullptr;
   DHCP *dhcpFrame = nullptr;
};

} // namespace NetConfig
} // namespace ui

#endif
