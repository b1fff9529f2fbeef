/* The network editor's canvas; see netConfigViewer.h. */
#include "zeliLinux/netConfig/netConfigViewer.h"

#include "cui/kobla.h"

namespace ui {
namespace NetConfig {

Viewer::Viewer(cui::KoblaEditable *editable) : editable(editable)
{
   // A drawing smaller than the window stays at the top left instead of being centred.
   set_center_scroll_region(false);
   signal_style_changed().connect(sigc::mem_fun(*this, &Viewer::OnStyleChanged));
   // Called by hand to make the first drawing without waiting for a style change; it sets the
   // colours, measures and draws.
   OnStyleChanged(get_style());
   signal_event().connect(sigc::mem_fun(*this, &Viewer::OnCanvasEvent));
}

Viewer::~Viewer()
{
   Clear();
}

void
Viewer::Select(int network, int kind)
{
   if (selectedNetwork >= 0) {
      networks[selectedNetwork]->SetHighlight(selectedKind, false);
   }
   selectedNetwork = network;
   selectedKind = kind;
   if (network >= 0) {
      networks[network]->SetHighlight(kind, true);
   }
}

void
Viewer::SetDeviceEnabled(int network, int kind, bool enabled)
{
   networks[network]->SetDeviceEnabled(kind, enabled);
}

void
Viewer::SetNetworkName(int network, const Glib::ustring &name)
{
   networks[network]->SetName(name);
   FitScrollRegion();
}

void
Viewer::FitScrollRegion()
{
   double x1, y1, x2, y2;
   root()->get_bounds(x1, y1, x2, y2);
   // Starts at 0, 0 and not at the bounds' own corner, which keeps the margin left of and above
   // the drawing.
   set_scroll_region(0, 0, x2, y2);
}

void
Viewer::Populate()
{
   Gnome::Canvas::Group &group = *root();
   const Glib::RefPtr<Gtk::Style> style = get_style();
   const Glib::RefPtr<Gdk::Pixbuf> nicImage = Network::GetNICPixbuf();
   double hw, hh, nw, nh;
   Box::Measure(group, "Host Machine", Glib::RefPtr<Gdk::Pixbuf>(), hw, hh);
   Box::Measure(group, "NIC", nicImage, nw, nh);

   const Gdk::Color nicText = style->get_fg(Gtk::STATE_ACTIVE);
   for (int i = 0; i < editable->hostAdapterCount; i++) {
      const double top = hh + 20 + i * (nh + 10);
      Box *nic = new Box(group, 20, top, 20 + nw, top + nh, "NIC", false, true, 0u);
      nic->SetPixbuf(nicImage);
      nic->SetTextColor(nicText);
      nicBoxes.push_back(nic);
   }

   double y = hh + 10;
   for (int i = 0; i < editable->networkCount; i++) {
      const cui::KoblaNetwork &model = *editable->networks[i];
      Network *n = new Network(group, nw + 30, y + 10, model.name);
      networks.push_back(n);
      n->AddDevice(kindSwitch);
      // A NAT service added after a bridge takes the bridge's position.
      const struct {
         bool present;
         bool enabled;
         int kind;
      } devices[] = {
         {model.bridge != nullptr, model.bridge != nullptr && model.bridge->enabled, kindBridge},
         {model.nat != nullptr, model.nat != nullptr && model.nat->enabled, kindNAT},
         {model.dhcp != nullptr, model.dhcp != nullptr && model.dhcp->enabled, kindDHCP},
         {model.va != nullptr, model.va != nullptr && model.va->enabled, kindAdapter},
      };
      for (const auto &d : devices) {
         if (d.present) {
            n->AddDevice(d.kind);
            // AddDevice draws the enabled picture, so only a disabled device needs a change.
            if (!d.enabled) {
               n->SetDeviceEnabled(d.kind, false);
            }
         }
      }
      // i is copied and equals the network's index both in networks and in the editable, as the
      // loop fills one in the order of the other.
      n->clickSignal.connect([this, i](int kind) { selectionSignal.emit(i, kind); });
      double x1, y1, x2, y2;
      // These bounds take in the NIC column too, so the next network starts below whichever
      // reaches lower.
      group.get_bounds(x1, y1, x2, y2);
      y = y2;
   }

   // Made last since its height depends on the networks, and therefore lowered, or it would cover
   // them. Its right edge is the networks' left, nw + 30, plus the host edge: with nw 40 and W 60,
   // 70 + 110 = 180.
   hostBox = new Box(group, 10, 10, Network::GetHostEdge() + 30 + nw, y + 10, "Host Machine", true,
                     false, style->get_bg(Gtk::STATE_ACTIVE));
   hostBox->lower_to_bottom();
   FitScrollRegion();
}

void
Viewer::Clear()
{
   // The selection fields are left alone, so OnStyleChanged can highlight the same item on the new
   // drawing.
   for (Network *n : networks) {
      delete n;
   }
   networks.clear();
   for (Box *b : nicBoxes) {
      delete b;
   }
   nicBoxes.clear();
   delete hostBox;
   hostBox = nullptr;
}

/*
 * The canvas shows the theme's base colour and its unselected networks
 * the theme's background: the two are swapped on the widget, which gives
 * it a new style and so a nested call, kept out by the flag.
 */
void
Viewer::OnStyleChanged(const Glib::RefPtr<Gtk::Style> &)
{
   if (rebuilding) {
      return;
   }
   rebuilding = true;
   // Drops this widget's own colours first; otherwise a second run would read the swapped pair and
   // swap it back.
   unset_bg(Gtk::STATE_NORMAL);
   unset_base(Gtk::STATE_NORMAL);
   const Glib::RefPtr<Gtk::Style> theme = get_style();
   const Gdk::Color bg = theme->get_bg(Gtk::STATE_NORMAL);
   const Gdk::Color base = theme->get_base(Gtk::STATE_NORMAL);
   modify_bg(Gtk::STATE_NORMAL, base);
   modify_base(Gtk::STATE_NORMAL, bg);
   Clear();
   // Sizes come before drawing, as the boxes are placed by W, Hd and Ht; Select comes last because
   // it needs the new Network objects.
   Network::ComputeMetrics(*root());
   Populate();
   Select(selectedNetwork, selectedKind);
   rebuilding = false;
}

bool
Viewer::OnCanvasEvent(GdkEvent *event)
{
   if (event->type == GDK_BUTTON_PRESS && event->button.button == 1) {
      selectionSignal.emit(-1, kindNone);
   }
   // False lets the canvas go on and pass the press to the item under the pointer.
   return false;
}

} // namespace NetConfig
} // namespace ui
