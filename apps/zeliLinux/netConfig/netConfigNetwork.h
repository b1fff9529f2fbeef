/*
 * One virtual network on the network editor's canvas: the network's name
 * above a rounded box holding one small box per device, each at its
 * kind's position (a bridge and a NAT service share position 0):
 *
 *    position:   0            1         2        3
 *               Bridge/NAT   Adapter   Switch   DHCP
 *
 * Device boxes are W x Hd, 10 apart and 10 inside the network box, whose
 * name starts 10 right of the host edge (the middle of position 1, where
 * the host box ends).  W, Hd and the line height Ht are shared by every
 * network and measured once per style by ComputeMetrics.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIGNETWORK_H
#define QARSEN_ZELILINUX_NETCONFIGNETWORK_H

#include <gtkmm.h>

#include <vector>

#include "canvas/canvas.h"
#include "zeliLinux/netConfig/netConfigBox.h"

namespace ui {
namespace NetConfig {

/* Device kinds: the dialog's notebook pages and Devices list rows use the same codes. */
enum DeviceKind : int {
   kindBridge = 0,
   kindNAT = 1,
   kindAdapter = 2,
   kindSwitch = 3,
   kindDHCP = 4,
   kindNone = 5,   /* the network itself, or nothing */
};

class Network : public Gnome::Canvas::Group {
public:
   /* At (x, y) in parent; measures the devices first when nothing is measured yet. */
   Network(Gnome::Canvas::Group &parent, double x, double y, const Glib::ustring &name);
   ~Network() override;

   void SetName(const Glib::ustring &name);
   /* Replaces whatever device box holds the kind's position. */
   void AddDevice(int kind);
   void RemoveDevice(int kind);
   /* The device must be drawn. */
   void SetDeviceEnabled(int kind, bool enabled);
   /* The network box, and the device of kind unless kindNone, in the selected colours or not. */
   void SetHighlight(int kind, bool on);

   /* A press of button 1 on the network (kindNone) or on one of its devices. */
   sigc::signal<void, int> clickSignal;

   Box *GetNetworkBox() const { return networkBox; }
   /* The box at the kind's position, or null. */
   Box *GetDeviceBox(int kind) const { return devices[GetKindSlot(kind)]; }

   /* Device box width and height, line height; below 0 until measured. */
   static double W;
   static double Hd;
   static double Ht;
   static void ComputeMetrics(Gnome::Canvas::Group &group);
   /* Of the codes 0 to 4 only. */
   static const char *GetKindLabel(int kind);
   static int GetKindSlot(int kind);
   static const char *GetKindImage(int kind);
   static const char *GetKindName(int kind);
   /* Of the five Devices list names only. */
   static int GetKindFromName(const Glib::ustring &name);
   /* The middle of position 1, from the network's left edge. */
   static double GetHostEdge();

   /* Loaded once and kept, so a rebuild reads no file. */
   static Glib::RefPtr<Gdk::Pixbuf> GetKindPixbuf(int kind, bool enabled = true);
   static Glib::RefPtr<Gdk::Pixbuf> GetNICPixbuf();

private:
   bool OnItemEvent(GdkEvent *event, int kind);

   Box *networkBox;                 /* owned */
   std::vector<Box *> devices;      /* by position; owned, in the network box */
};

} // namespace NetConfig
} // namespace ui

#endif
