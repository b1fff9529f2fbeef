#include "zeliLinux/views/summaryAction.h"

#include "lui/vmSpacer.h"
#include "misc/panic.h"

namespace ui {

namespace {

/* The two property watches of one button proxy, which end with the proxy. */
struct ProxyWatches {
   sigc::connection tooltip;
   sigc::connection stockId;
};

void *EndProxyWatches(void *data)
{
   ProxyWatches *watches = static_cast<ProxyWatches *>(data);
   watches->tooltip.disconnect();
   watches->stockId.disconnect();
   delete watches;
   return nullptr;
}

Gtk::Widget &NewSpacer()
{
   Gtk::Widget *spacer = Gtk::manage(Glib::wrap(VmSpacer_New(2, 0)));
   spacer->show();
   return *spacer;
}

} // namespace

Gtk::Action &SummaryProxyHandler::GetAction()
{
   Gtk::Action *action = dynamic_cast<Gtk::Action *>(this);
   ASSERT(action != nullptr);
   return *action;
}

void SummaryProxyHandler::ConnectProxy(Gtk::Bin &proxy)
{
   Gtk::Action &action = GetAction();
   /*
    * The toolkit writes the action's short label (and its stock item) into
    * a button, replacing the content made here.  Older toolkits do so from
    * a "notify::short-label" handler per proxy, newer ones only while the
    * button uses the action's appearance; both are stopped.
    */
   g_signal_handlers_disconnect_matched(action.gobj(),
                                        GSignalMatchType(G_SIGNAL_MATCH_DETAIL | G_SIGNAL_MATCH_DATA), 0,
                                        g_quark_from_static_string("short-label"), nullptr, nullptr,
                                        proxy.gobj());
   gtk_activatable_set_use_action_appearance(GTK_ACTIVATABLE(proxy.gobj()), FALSE);
   sigc::slot<void> update = sigc::bind(sigc::mem_fun(*this, &SummaryProxyHandler::UpdateProxy), &proxy);
   ProxyWatches *watches = new ProxyWatches;
   watches->tooltip = action.property_tooltip().signal_changed().connect(update);
   watches->stockId = action.property_stock_id().signal_changed().connect(update);
   proxy.add_destroy_notify_callback(watches, &EndProxyWatches);
   UpdateProxy(&proxy);
}

// The action's icon followed by its tooltip, which says what the command does.
void SummaryProxyHandler::UpdateProxy(Gtk::Bin *proxy)
{
   Gtk::Action &action = GetAction();
   if (Gtk::Widget *child = proxy->get_child()) {
      gtk_widget_destroy(child->gobj());
   }
   Gtk::HBox *box = Gtk::manage(new Gtk::HBox(false, 2));
   box->show();
   proxy->add(*box);
   box->pack_start(NewSpacer(), false, false, 0);
   // None for a stock id that names no registered icon.
   if (Gtk::Image *icon = action.create_icon(Gtk::ICON_SIZE_MENU)) {
      Gtk::manage(icon);
      icon->set_alignment(0.5, 0.5);
      icon->show();
      box->pack_start(*icon, false, false, 0);
   }
   Glib::ustring tooltip = action.property_tooltip().get_value();
   Gtk::Label *text = Gtk::manage(new Gtk::Label(tooltip, false));
   text->show();
   box->pack_start(*text, false, false, 0);
   box->pack_start(NewSpacer(), false, false, 0);
   // Among the spacers the accessibility layer finds no one label to name the button after.
   atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(proxy->gobj())), tooltip.c_str());
}

SummaryAction::SummaryAction(const Glib::ustring &name, const Gtk::StockID &stockId,
                             const Glib::ustring &label, const Glib::ustring &tooltip)
   : Gtk::Action(name, stockId, label, tooltip)
{
}

Glib::RefPtr<SummaryAction> SummaryAction::create(const Glib::ustring &name, const Gtk::StockID &stockId,
                                                  const Glib::ustring &label, const Glib::ustring &tooltip)
{
   return Glib::RefPtr<SummaryAction>(new SummaryAction(name, stockId, label, tooltip));
}

void SummaryAction::connect_proxy_vfunc(Gtk::Widget *proxy)
{
   Gtk::Action::connect_proxy_vfunc(proxy);
   if (Gtk::Button *button = dynamic_cast<Gtk::Button *>(proxy)) {
      ConnectProxy(*button);
   }
}

} // namespace ui
