/*
 * ui::SummaryAction: an action that may also appear as a command button
 * of a summary page.  In menus and toolbars it is a plain action; a
 * button proxy shows the action's icon followed by its tooltip text (not
 * its label), and follows changes of both.
 *
 * ui::SummaryProxyHandler is that button look, shared with the power
 * actions; it must be mixed into a Gtk::Action.
 */
#ifndef QARSEN_ZELILINUX_SUMMARYACTION_H
#define QARSEN_ZELILINUX_SUMMARYACTION_H

#include <gtkmm.h>

namespace ui {

class SummaryProxyHandler {
public:
   virtual ~SummaryProxyHandler() = default;

   /* Gives a button proxy the summary look and keeps it up to date. */
   void ConnectProxy(Gtk::Bin &proxy);
   /* Rebuilds the button's content: icon and tooltip text. */
   void UpdateProxy(Gtk::Bin *proxy);

private:
   Gtk::Action &GetAction();
};

class SummaryAction : public Gtk::Action, public SummaryProxyHandler {
public:
   static Glib::RefPtr<SummaryAction> create(const Glib::ustring &name, const Gtk::StockID &stockId,
                                             const Glib::ustring &label,
                                             const Glib::ustring &tooltip);

protected:
   SummaryAction(const Glib::ustring &name, const Gtk::StockID &stockId, const Glib::ustring &label,
                 const Glib::ustring &tooltip);
   void connect_proxy_vfunc(Gtk::Widget *proxy) override;
};

} // namespace ui

#endif
