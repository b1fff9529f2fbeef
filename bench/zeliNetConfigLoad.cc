/*
 * The network editor's dialog switching its selection between a bridged
 * network and one with a NAT service, adapter and DHCP server (every
 * device frame loads, the canvas and the properties follow), on the
 * sample and with the bridge holding 10 adapters, in one run:
 *
 *  - against setting the same widgets to the same values directly: the
 *    frames read the model and write each control once, so within
 *    about 3x (below 1x in fact: the direct setting rebuilds the
 *    bridge's combo every time, the frame only when its adapters
 *    differ from the entries it holds);
 *  - the 10-adapter bridge against the sample's 3: the adapter rows are
 *    the only part that grows, so at most about 2x.
 *
 * Needs a display and the drawn pixmaps.
 */
#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "benchUtil.h"
#include "pixmapPrefs.h"
#include "cui/kobla.h"
#include "lui/captionBox.h"
#include "view/ipEntry.h"
#include "view/wrapLabel.h"
#include "zeliLinux/netConfig/netConfig.h"

namespace {

/* The first widget below root, in depth-first order, that match takes. */
GtkWidget *
NetLoadFind(GtkWidget *root, const std::function<bool(GtkWidget *)> &match)
{
   if (match(root)) {
      return root;
   }
   GtkWidget *found = nullptr;
   if (GTK_IS_CONTAINER(root)) {
      GList *kids = gtk_container_get_children(GTK_CONTAINER(root));
      for (GList *l = kids; l != nullptr && found == nullptr; l = l->next) {
         found = NetLoadFind(GTK_WIDGET(l->data), match);
      }
      g_list_free(kids);
   }
   return found;
}

GtkWidget *
NetLoadFind(GtkWidget *root, const char *name)
{
   return NetLoadFind(root, [name](GtkWidget *w) { return gtk_widget_get_name(w) == std::string(name); });
}

/* The dialog, shown; with adapters > 3 the sample's bridge gets that many. */
struct NetLoadShown {
   std::unique_ptr<ui::NetConfig::NetConfig> dlg;
   cui::KoblaEditable *editable;

   explicit NetLoadShown(int adapters) : dlg(new ui::NetConfig::NetConfig())
   {
      // The dialog's own configuration: the bench adds adapters the sample lacks.
      editable = const_cast<cui::KoblaEditable *>(&dlg->GetEditable());
      cui::KoblaBridge *bridge = editable->networks[0]->bridge;
      for (int i = bridge->adapterCount; i < adapters; i++) {
         bridge->AddAdapter({"Bench NIC " + std::to_string(i), i % 2 == 0});
      }
      dlg->show();
      while (gtk_events_pending()) {
         gtk_main_iteration_do(FALSE);
      }
   }
   ~NetLoadShown() { dlg->hide(); }

   template <typename T>
   T *W(const char *name)
   {
      return dynamic_cast<T *>(Glib::wrap(NetLoadFind(GTK_WIDGET(dlg->Gtk::Window::gobj()), name)));
   }
   view::WrapLabel *NameLabel(const char *frame)
   {
      // The frame's first wrapping label; its title is a plain one.
      GtkWidget *f = NetLoadFind(GTK_WIDGET(dlg->Gtk::Window::gobj()), frame);
      GtkWidget *l = NetLoadFind(f, [](GtkWidget *w) {
         return GTK_IS_LABEL(w) && dynamic_cast<view::WrapLabel *>(Glib::wrap(w)) != nullptr;
      });
      return dynamic_cast<view::WrapLabel *>(Glib::wrap(l));
   }
};

void
BM_SelectNetwork(benchmark::State &state)
{
   NetLoadShown s((int)state.range(0));
   int next = 0;
   for (auto _ : state) {
      s.dlg->Select(next, ui::NetConfig::kindNone, false);
      next = 1 - next;
   }
}

/* What the frames write for a network, written straight to the widgets. */
void
BM_SetWidgetsDirectly(benchmark::State &state)
{
   NetLoadShown s((int)state.range(0));
   Gtk::Entry *name = s.W<Gtk::Entry>("netConfigName");
   Gtk::CheckButton *netEnabled = s.W<Gtk::CheckButton>("netConfigEnabled");
   lui::IconLabelBox *rows[] = {s.W<lui::IconLabelBox>("netConfigReachHost"),
                                s.W<lui::IconLabelBox>("netConfigReachWAN"),
                                s.W<lui::IconLabelBox>("netConfigFromWAN")};
   view::WrapLabel *labels[] = {s.NameLabel("bridgeFrame"), s.NameLabel("natFrame"), s.NameLabel("adapterFrame"),
                                s.NameLabel("switchFrame"), s.NameLabel("dhcpFrame")};
   Gtk::CheckButton *bridgeEnabled = s.W<Gtk::CheckButton>("bridgeEnabled");
   Gtk::CheckButton *bridgeAuto = s.W<Gtk::CheckButton>("bridgeAuto");
   Gtk::ComboBoxText *bridgeTo = s.W<Gtk::ComboBoxText>("bridgeTo");
   Gtk::TreeView *list = s.W<Gtk::TreeView>("bridgeAdapters");
   Glib::RefPtr<Gtk::ListStore> store = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(list->get_model());
   Gtk::Entry *port = s.W<Gtk::Entry>("natPort");
   view::IPEntry *ips[] = {s.W<view::IPEntry>("natGateway"),  s.W<view::IPEntry>("natNetmask"),
                           s.W<view::IPEntry>("adapterIP"),   s.W<view::IPEntry>("adapterNetmask"),
                           s.W<view::IPEntry>("switchSubnet"), s.W<view::IPEntry>("switchNetmask"),
                           s.W<view::IPEntry>("dhcpSubnet"),  s.W<view::IPEntry>("dhcpNetmask"),
                           s.W<view::IPEntry>("dhcpBroadcast"), s.W<view::IPEntry>("dhcpStart"),
                           s.W<view::IPEntry>("dhcpEnd")};
   Gtk::SpinButton *spins[] = {s.W<Gtk::SpinButton>("natUDPTimeout"),  s.W<Gtk::SpinButton>("natNBNSTimeout"),
                               s.W<Gtk::SpinButton>("natNBNSRetries"), s.W<Gtk::SpinButton>("natNBDSTimeout"),
                               s.W<Gtk::SpinButton>("dhcpDefaultDays"), s.W<Gtk::SpinButton>("dhcpDefaultHours"),
                               s.W<Gtk::SpinButton>("dhcpDefaultMins"), s.W<Gtk::SpinButton>("dhcpMaxDays"),
                               s.W<Gtk::SpinButton>("dhcpMaxHours"),    s.W<Gtk::SpinButton>("dhcpMaxMins")};
   Gtk::CheckButton *checks[] = {s.W<Gtk::CheckButton>("natEnabled"), s.W<Gtk::CheckButton>("natActiveFTP"),
                                 s.W<Gtk::CheckButton>("natAllowAnyOUI"), s.W<Gtk::CheckButton>("dhcpEnabled")};
   Gtk::Label *connections = s.W<Gtk::Label>("dhcpConnections");
   Gtk::TreeModelColumn<bool> include;
   Gtk::TreeModelColumn<Glib::ustring> adapterName;
   Gtk::TreeModelColumnRecord record;
   record.add(include);
   record.add(adapterName);

   int next = 0;
   for (auto _ : state) {
      const cui::KoblaNetwork &n = *s.editable->networks[next];
      name->set_text(n.name);
      netEnabled->set_active(n.enabled);
      rows[0]->SetIcon(n.CanReachHost() ? Gtk::Stock::APPLY : Gtk::Stock::CANCEL);
      rows[1]->SetIcon(n.CanReachInternet() ? Gtk::Stock::APPLY : Gtk::Stock::CANCEL);
      rows[2]->SetIcon(n.IsReachableFromInternet() ? Gtk::Stock::APPLY : Gtk::Stock::CANCEL);
      for (view::WrapLabel *l : labels) {
         l->set_text(n.name);
      }
      if (n.bridge != nullptr) {
         bridgeEnabled->set_active(n.bridge->enabled);
         bridgeAuto->set_active(n.bridge->automatic);
         bridgeTo->clear_items();
         store->clear();
         for (int i = 0; i < n.bridge->adapterCount; i++) {
            bridgeTo->append_text(n.bridge->adapters[i].name);
            Gtk::TreeModel::Row row = *store->append();
            row[adapterName] = n.bridge->adapters[i].name;
            row[include] = n.bridge->adapters[i].included;
         }
         bridgeTo->set_active(n.bridge->bridgeTo);
      }
      ips[4]->SetDotlessIP(n.subnet);
      ips[5]->SetDotlessIP(n.netmask);
      if (n.nat != nullptr) {
         checks[0]->set_active(n.nat->enabled);
         port->set_text(std::to_string(n.nat->configPort));
         ips[0]->SetDotlessIP(n.nat->GetGatewayIP());
         ips[1]->SetDotlessIP(n.netmask);
         spins[0]->set_value(n.nat->udpTimeout);
         checks[1]->set_active(n.nat->activeFTP);
         checks[2]->set_active(n.nat->allowAnyOUI);
         spins[1]->set_value(n.nat->nbnsTimeout);
         spins[2]->set_value(n.nat->nbnsRetries);
         spins[3]->set_value(n.nat->nbdsTimeout);
      }
      if (n.va != nullptr) {
         ips[2]->SetDotlessIP(n.va->GetIP());
         ips[3]->SetDotlessIP(n.netmask);
      }
      if (n.dhcp != nullptr) {
         checks[3]->set_active(n.dhcp->enabled);
         ips[6]->SetDotlessIP(n.subnet);
         ips[7]->SetDotlessIP(n.netmask);
         ips[8]->SetDotlessIP(n.dhcp->GetLastHostIP());
         connections->set_text(std::to_string(n.dhcp->GetMaxConnections()));
         ips[9]->SetDotlessIP(n.dhcp->startIP);
         ips[10]->SetDotlessIP(n.dhcp->endIP);
         const cui::KoblaLease *leases[] = {&n.dhcp->defaultLease, &n.dhcp->maxLease};
         for (int g = 0; g < 2; g++) {
            spins[4 + 3 * g]->set_value(leases[g]->days);
            spins[5 + 3 * g]->set_value(leases[g]->hours);
            spins[6 + 3 * g]->set_value(leases[g]->minutes);
         }
      }
      next = 1 - next;
   }
}

BENCHMARK(BM_SelectNetwork)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_SetWidgetsDirectly)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

} // namespace

int
main(int argc, char **argv)
{
   peers::TempDir home;
   if (int status = StartGtkWithDrawnPixmaps("bench_zeliNetConfigLoad", home, ZELI_BENCH_LIBDIR)) {
      return status;
   }
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 60;
   Ratio("selecting a network against direct widget values, sample", "BM_SelectNetwork/3",
         "BM_SetWidgetsDirectly/3", w, 3);
   Ratio("selecting a network against direct widget values, 10 NICs", "BM_SelectNetwork/10",
         "BM_SetWidgetsDirectly/10", w, 3);
   Ratio("selecting a network, 10-adapter bridge against the sample", "BM_SelectNetwork/10",
         "BM_SelectNetwork/3", w, 2);
   Preference_Exit();
   return 0;
}
