/* One network on the network editor's canvas; see netConfigNetwork.h. */
#include "zeliLinux/netConfig/netConfigNetwork.h"

#include <algorithm>
#include <memory>

#include "lui/imageRegistry.h"
#include "misc/panic.h"

namespace ui {
namespace NetConfig {

namespace {

// What is fixed per device kind: the text drawn in its box, its position in the network box, its
// picture file and its name in the Devices list.
struct NetKindInfo {
   const char *label;
   int slot;
   const char *image;
   const char *name;
};

// Indexed by DeviceKind, so the rows must keep the order of that enum. A code is not a position:
// kindSwitch is 3 but its slot is 2, because Bridge and NAT share slot 0.
const NetKindInfo kNetKinds[] = {
   {"Bridge", 0, "shared-on.png", "Virtual Bridge"},
   {"NAT", 0, "progress.png", "NAT Service"},
   {"Adapter", 1, "team-suspend.png", "Host Adapter"},
   {"Switch", 2, "toolbar-console-hot.png", "Virtual Switch"},
   {"DHCP", 3, "recording.png", "DHCP Server"},
};
const int kNetKindCount = sizeof kNetKinds / sizeof kNetKinds[0];

/* Every printable kind of glyph height: accents, descenders, a bar. */
const char kNetMeasuringText[] = "~`'|ABCXYZgqpjy!tL0)?";

const NetKindInfo &
NetKindOf(int kind)
{
   // kindNone is 5, equal to the count, so it is rejected here too; SetHighlight, which accepts
   // it, tests for it first.
   if (kind < 0 || kind >= kNetKindCount) {
      NOT_IMPLEMENTED();
   }
   return kNetKinds[kind];
}

/* The pictures, each held from its first use on. */
struct NetPictures {
   std::unique_ptr<lui::pixbuf::Emblemer> disabledSources[kNetKindCount];
   Glib::RefPtr<Gdk::Pixbuf> enabled[kNetKindCount];
   Glib::RefPtr<Gdk::Pixbuf> disabled[kNetKindCount];
   Glib::RefPtr<Gdk::Pixbuf> nic;
};

NetPictures &
NetPicturesHeld()
{
   static NetPictures pictures;
   return pictures;
}

} // namespace

double Network::W = -1;
double Network::Hd = -1;
double Network::Ht = -1;

Network::Network(Gnome::Canvas::Group &parent, double x, double y, const Glib::ustring &name)
   : Gnome::Canvas::Group(parent, x, y), devices(5, nullptr)
{
   if (W < 0) {
      ComputeMetrics(parent);
   }
   // Four devices and five gaps of 10 across, so W 60 gives a width of 290; down, Ht + 10 above
   // the devices and 10 below them.
   networkBox = new Box(*this, 0, 0, 4 * W + 50, Hd + Ht + 20, name, true, false,
                        Gdk::Color("black"));
   networkBox->MoveLabel(GetHostEdge() + 10);
   networkBox->SetTextColor(get_canvas()->get_style()->get_text(Gtk::STATE_NORMAL));
   SetHighlight(kindNone, false);
   networkBox->signal_event().connect(
      sigc::bind(sigc::mem_fun(*this, &Network::OnItemEvent), static_cast<int>(kindNone)));
}

/* The device boxes lie in the network box: they go first. */
Network::~Network()
{
   for (Box *b : devices) {
      delete b;
   }
   delete networkBox;
}

void
Network::SetName(const Glib::ustring &name)
{
   networkBox->SetLabel(name, false);
   networkBox->MoveLabel(GetHostEdge() + 10);
}

void
Network::AddDevice(int kind)
{
   const NetKindInfo &info = NetKindOf(kind);
   const int p = info.slot;
   // A bridge and a NAT service share a position, so the earlier box is deleted before its pointer
   // is overwritten.
   delete devices[p];
   // With W 60, position 2 runs from 150 to 210 and position 3 starts at 220, which leaves the gap
   // of 10.
   Box *b = new Box(*networkBox, 10 + p * (W + 10), Ht + 10, (p + 1) * (W + 10), Ht + 10 + Hd,
                    info.label, false, true, 0u);
   devices[p] = b;
   b->SetPixbuf(GetKindPixbuf(kind));
   b->SetTextColor(get_canvas()->get_style()->get_text(Gtk::STATE_NORMAL));
   b->signal_event().connect(sigc::bind(sigc::mem_fun(*this, &Network::OnItemEvent), kind));
}

void
Network::RemoveDevice(int kind)
{
   const int p = NetKindOf(kind).slot;
   // Goes by position: either kind of position 0 removes whatever is drawn there. The null
   // matters, as SetHighlight and the destructor visit every entry.
   delete devices[p];
   devices[p] = nullptr;
}

void
Network::SetDeviceEnabled(int kind, bool enabled)
{
   Box *b = devices[NetKindOf(kind).slot];
   ASSERT(b != nullptr);
   b->SetPixbuf(GetKindPixbuf(kind, enabled));
}

void
Network::SetHighlight(int kind, bool on)
{
   const Gtk::StateType state = on ? Gtk::STATE_SELECTED : Gtk::STATE_NORMAL;
   Glib::RefPtr<Gtk::Style> style = get_canvas()->get_style();
   networkBox->SetFillColor(style->get_base(state));
   const Gdk::Color text = style->get_text(state);
   // An unselected device box has a fill of 0, fully transparent, so its text must suit the
   // network box's new fill behind it.
   for (Box *b : devices) {
      if (b != nullptr) {
         b->SetTextColor(text);
      }
   }
   if (kind == kindNone) {
      return;
   }
   Box *b = devices[NetKindOf(kind).slot];
   ASSERT(b != nullptr);
   if (on) {
      const Gdk::Color t = style->get_text(Gtk::STATE_SELECTED);
      const Gdk::Color base = style->get_base(Gtk::STATE_SELECTED);
      Gdk::Color mixed;
      // Halfway between text and base: 65535 and 0 give 32767. The 16-bit parts are added as int,
      // so the sum cannot wrap.
      mixed.set_rgb((t.get_red() + base.get_red()) / 2, (t.get_green() + base.get_green()) / 2,
                    (t.get_blue() + base.get_blue()) / 2);
      b->SetFillColor(mixed);
   } else {
      b->SetFillRGBA(0);
   }
}

bool
Network::OnItemEvent(GdkEvent *event, int kind)
{
   if (event->type == GDK_BUTTON_PRESS && event->button.button == 1) {
      clickSignal.emit(kind);
   }
   // True ends the event here. A device box is a child of the network box, so a press on it would
   // otherwise travel up and emit kindNone after its own kind.
   return true;
}

void
Network::ComputeMetrics(Gnome::Canvas::Group &group)
{
   // Started again from 0, or a smaller font would leave the old maxima in place.
   W = 0;
   Hd = 0;
   double unused;
   Box::Measure(group, kNetMeasuringText, Glib::RefPtr<Gdk::Pixbuf>(), unused, Ht);
   for (int kind = 0; kind < kNetKindCount; kind++) {
      double w, h;
      Box::Measure(group, kNetKinds[kind].label, GetKindPixbuf(kind), w, h);
      W = std::max(W, w);
      Hd = std::max(Hd, h);
   }
}

const char *
Network::GetKindLabel(int kind)
{
   return NetKindOf(kind).label;
}

int
Network::GetKindSlot(int kind)
{
   return NetKindOf(kind).slot;
}

const char *
Network::GetKindImage(int kind)
{
   return NetKindOf(kind).image;
}

const char *
Network::GetKindName(int kind)
{
   return NetKindOf(kind).name;
}

int
Network::GetKindFromName(const Glib::ustring &name)
{
   for (int kind = 0; kind < kNetKindCount; kind++) {
      if (name == kNetKinds[kind].name) {
         return kind;
      }
   }
   NOT_IMPLEMENTED();
}

double
Network::GetHostEdge()
{
   // With W 60, position 1 starts at 80, and half a width more gives 110.
   return GetKindSlot(kindAdapter) * (W + 10) + 10 + W / 2;
}

Glib::RefPtr<Gdk::Pixbuf>
Network::GetKindPixbuf(int kind, bool enabled)
{
   namespace reg = lui::pixbuf::registry;
   // Looked up first because its range check also guards the array accesses below.
   const NetKindInfo &info = NetKindOf(kind);
   NetPictures &held = NetPicturesHeld();
   if (enabled) {
      if (!held.enabled[kind]) {
         held.enabled[kind] = reg::File(info.image).Get();
      }
      return held.enabled[kind];
   }
   if (!held.disabled[kind]) {
      if (!held.disabledSources[kind]) {
         held.disabledSources[kind].reset(
            new lui::pixbuf::Emblemer(reg::File(info.image), reg::File("disabled.png")));
      }
      held.disabled[kind] = held.disabledSources[kind]->Get();
   }
   return held.disabled[kind];
}

Glib::RefPtr<Gdk::Pixbuf>
Network::GetNICPixbuf()
{
   NetPictures &held = NetPicturesHeld();
   if (!held.nic) {
      held.nic = lui::pixbuf::registry::File("recording-no-led.png").Get();
   }
   return held.nic;
}

} // namespace NetConfig
} // namespace ui
