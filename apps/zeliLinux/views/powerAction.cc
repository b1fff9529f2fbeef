/*
 * Turns a power state into the toggle action's active flag, sensitivity, stock icon and label.
 * SetState is the way in: it stops a running blink, sets the properties and, for state 2, starts
 * ShowCurrent and ShowHot, which schedule each other through one-shot timers. SetIcon puts through
 * the picture changes, and the two vfunc overrides adjust menu items, buttons and tool items as
 * these are made or connected.
 */
#include "zeliLinux/views/powerAction.h"

#include "misc/panic.h"

namespace ui {

namespace {

const int kBlinkMs = 500;

} // namespace

// The toolkit version is read from the running library, not from the headers: 2.4.4 makes
// oldToolkit true, while 2.4.5 and 2.6.0 make it false.
PowerAction::PowerAction(const Glib::ustring &name, const std::string &base)
   : Gtk::ToggleAction(name, Gtk::StockID(base + "disabled"), "", "", false),
     stockBase(base),
     oldToolkit(!(gtk_major_version > 2 || (gtk_major_version == 2 && gtk_minor_version > 4) ||
                  (gtk_major_version == 2 && gtk_minor_version == 4 && gtk_micro_version > 4)))
{
   /*
    * Menu items of a power action read as a choice of one state.  Newer
    * toolkits copy the action's draw-as-radio onto each menu item as it is
    * connected, over what create_menu_item_vfunc set.
    */
   set_draw_as_radio(true);
}

Glib::RefPtr<PowerAction> PowerAction::create(const Glib::ustring &name, const std::string &stockBase,
                                              const Glib::ustring &tooltip, const Glib::ustring &label0,
                                              const Glib::ustring &label1, const Glib::ustring &label2,
                                              const Glib::ustring &label3, const Glib::ustring &shortLabel)
{
   Glib::RefPtr<PowerAction> action(new PowerAction(name, stockBase));
   action->SetLabels(tooltip, label0, label1, label2, label3, shortLabel);
   return action;
}

PowerAction::~PowerAction()
{
   blinkTimer.disconnect();
}

void PowerAction::SetLabels(const Glib::ustring &tooltip, const Glib::ustring &label0,
                            const Glib::ustring &label1, const Glib::ustring &label2,
                            const Glib::ustring &label3, const Glib::ustring &shortLabel)
{
   labels[0] = label0;
   labels[1] = label1;
   labels[2] = label2;
   labels[3] = label3;
   if (property_short_label().get_value() != shortLabel) {
      property_short_label() = shortLabel;
   }
   // The state is kept, so relabelling an action shows the text of its present state at once.
   property_label() = labels[state];
   property_tooltip() = tooltip;
}

void PowerAction::SetState(int newState)
{
   if (newState < 0 || newState > 3) {
      NOT_IMPLEMENTED();
   }
   state = newState;
   // Must come before the new picture is set: a timer left over from state 2 would later put "hot"
   // or "current" over it, and entering state 2 twice would leave two timers running.
   blinkTimer.disconnect();
   switch (state) {
   case 0:
      set_active(false);
      set_sensitive(false);
      SetIcon("disabled");
      break;
   case 1:
      set_active(false);
      set_sensitive(true);
      SetIcon("enabled");
      break;
   case 2:
      set_active(true);
      set_sensitive(false);
      ShowCurrent();
      break;
   default:
      set_active(true);
      set_sensitive(false);
      SetIcon("current");
      break;
   }
   property_label() = labels[state];
}

void PowerAction::SetIcon(const std::string &suffix)
{
   std::string id = stockBase + suffix;
   // Base and suffix make the id, so "zeli_power-on_" with "hot" gives "zeli_power-on_hot". An
   // unchanged id returns here and also skips the walk over the proxies.
   if (Gtk::StockID(property_stock_id().get_value()).get_string() == id) {
      return;
   }
   property_stock_id() = Gtk::StockID(id);
   if (oldToolkit) {
      // Those toolkits do not pass a changed stock id on to tool items.
      for (GSList *l = gtk_action_get_proxies(GTK_ACTION(gobj())); l != nullptr; l = l->next) {
         // The proxies also include menu items and plain buttons, which the tool button call below
         // does not accept.
         if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, gtk_toggle_tool_button_get_type())) {
            gtk_tool_button_set_stock_id(GTK_TOOL_BUTTON(l->data), id.c_str());
         }
      }
   }
}

// Returning false ends the timer that made the call, and blinkTimer now holds the next one. The
// picture is "current" at 0 ms, "hot" at 500 and "current" again at 1000, and one disconnect is
// enough to stop the cycle at any point.
bool PowerAction::ShowCurrent()
{
   SetIcon("current");
   blinkTimer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &PowerAction::ShowHot), kBlinkMs);
   return false;
}

bool PowerAction::ShowHot()
{
   SetIcon("hot");
   blinkTimer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &PowerAction::ShowCurrent), kBlinkMs);
   return false;
}

Gtk::Widget *PowerAction::create_menu_item_vfunc()
{
   Gtk::Widget *item = Gtk::ToggleAction::create_menu_item_vfunc();
   if (Gtk::CheckMenuItem *check = dynamic_cast<Gtk::CheckMenuItem *>(item)) {
      check->set_draw_as_radio(true);
   }
   return item;
}

void PowerAction::connect_proxy_vfunc(Gtk::Widget *proxy)
{
   Gtk::ToggleAction::connect_proxy_vfunc(proxy);
   // A Gtk::ToolButton is a ToolItem but not a Gtk::Button, so toolbar proxies take the second
   // branch.
   if (Gtk::Button *button = dynamic_cast<Gtk::Button *>(proxy)) {
      ConnectProxy(*button);
   } else if (dynamic_cast<Gtk::ToolItem *>(proxy) != nullptr) {
      // A new tool item shows the tooltip only once it is set again.
      property_tooltip() = property_tooltip().get_value();
   }
}

} // namespace ui
