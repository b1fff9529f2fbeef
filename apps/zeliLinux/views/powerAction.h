/*
 * ui::PowerAction: a power command (power on, off, suspend, reset, and
 * those of teams): a toggle action shown as a radio-style menu item, a
 * toggle tool button and a summary command button.  It is in one of four
 * power states, which set whether it is active and sensitive, which of
 * its four pictures it shows (its stock ids are the stock base followed by
 * "disabled", "enabled", "current" or "hot") and which of its four labels
 * it carries:
 *
 *   0 unavailable   inactive, insensitive  "disabled"
 *   1 available     inactive, sensitive    "enabled"
 *   2 in progress   active, insensitive    "current" and "hot" alternating every 500 ms
 *   3 current       active, insensitive    "current"
 */
#ifndef QARSEN_ZELILINUX_POWERACTION_H
#define QARSEN_ZELILINUX_POWERACTION_H

#include <gtkmm.h>

#include <string>

#include "zeliLinux/views/summaryAction.h"

namespace ui {

class PowerAction : public Gtk::ToggleAction, public SummaryProxyHandler {
public:
   /* stockBase such as "zeli_power-on_"; label0..3 per state. Starts in state 0's picture. */
   static Glib::RefPtr<PowerAction> create(const Glib::ustring &name, const std::string &stockBase,
                                           const Glib::ustring &tooltip,
                                           const Glib::ustring &label0, const Glib::ustring &label1,
                                           const Glib::ustring &label2, const Glib::ustring &label3,
                                           const Glib::ustring &shortLabel);
   ~PowerAction() override;

   void SetLabels(const Glib::ustring &tooltip, const Glib::ustring &label0,
                  const Glib::ustring &label1, const Glib::ustring &label2,
                  const Glib::ustring &label3, const Glib::ustring &shortLabel);
   /* 0..3; any other value is a programming error. */
   void SetState(int state);
   int GetState() const { return state; }

protected:
   PowerAction(const Glib::ustring &name, const std::string &stockBase);
   void SetIcon(const std::string &suffix);
   Gtk::Widget *create_menu_item_vfunc() override;
   void connect_proxy_vfunc(Gtk::Widget *proxy) override;

private:
   bool ShowCurrent();
   bool ShowHot();

   Glib::ustring labels[4];
   std::string stockBase;
   sigc::connection blinkTimer;
   // The GTK in use is 2.4.4 or older (read when the action is made).
   bool oldToolkit;
   int state = 0;
};

} // namespace ui

#endif
