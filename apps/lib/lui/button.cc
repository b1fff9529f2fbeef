#include "lui/button.h"

#include "lui/vmSpacer.h"
#include "misc/panic.h"

namespace lui {

namespace {

struct KindRow {
   const char *label;   // "" for the stock item's own
   Gtk::StockID stock;
};

const KindRow &KindOf(int kind)
{
   static const KindRow rows[] = {
      {"", Gtk::Stock::OK},
      {"", Gtk::Stock::CANCEL},
      {"_Back", Gtk::Stock::GO_BACK},
      {"_Next", Gtk::Stock::GO_FORWARD},
      {"", Gtk::Stock::HELP},
      {"_Add...", Gtk::Stock::ADD},
      {"", Gtk::Stock::REMOVE},
      {"", Gtk::Stock::SAVE},
      {"_Discard", Gtk::Stock::DELETE},
      {"B_rowse...", Gtk::Stock::OPEN},
      {"_Finish", Gtk::Stock::JUMP_TO},
      {"", Gtk::Stock::PROPERTIES},
      {"Advanced...", Gtk::Stock::EXECUTE},
      {"Advanced", Gtk::Stock::GO_FORWARD},
      {"_Done", Gtk::Stock::APPLY},
   };
   return rows[kind];
}

void PackGap(Gtk::Box &box)
{
   GtkWidget *gap = VmSpacer_New(10, 0);
   gtk_widget_show(gap);
   gtk_box_pack_start(GTK_BOX(box.gobj()), gap, FALSE, FALSE, 0);
}

} // namespace

Button::Button(Kind kind) : content(false, 0)
{
   if (kind >= OK && kind <= DONE) {
      const KindRow &r = KindOf(kind);
      Build(&r.stock, r.label, true);
   }
}

Button::Button(const Gtk::StockID &stockId, const Glib::ustring &label, bool showLabel)
   : content(false, 0)
{
   Build(&stockId, label, showLabel);
}

Button::Button(const Glib::ustring &label) : content(false, 0)
{
   Build(nullptr, label, true);
}

void Button::Build(const Gtk::StockID *stockId, const Glib::ustring &label, bool showLabel)
{
   content.show();
   add(content);
   PackGap(content);
   if (stockId != nullptr) {
      Gtk::Image *image = Gtk::manage(new Gtk::Image(*stockId, Gtk::ICON_SIZE_BUTTON));
      image->show();
      content.pack_start(*image, false, false, 0);
      PackGap(content);
   }
   if (showLabel) {
      Glib::ustring text = label;
      if (text.empty()) {
         ASSERT(stockId != nullptr);
         Gtk::StockItem item;
         ASSERT(Gtk::Stock::lookup(*stockId, item));
         text = item.get_label();
      }
      Gtk::Label *l = Gtk::manage(new Gtk::Label(text, true));
      l->show();
      content.pack_start(*l, false, false, 0);
      PackGap(content);
      // The label lies among gaps and an image: screen readers would find no name.
      get_accessible()->set_name(l->get_text());
   }
   signal_state_changed().connect(sigc::mem_fun(*this, &Button::OnStateChanged), true);
}

void Button::OnStateChanged(Gtk::StateType previous)
{
   ASSERT(get_has_window() == false);
   // An insensitive button reports every change of the state it will get
   // back with INSENSITIVE as the previous one; the crossing below changes
   // that state, so it runs only once the button is sensitive again, and
   // never from inside itself.
   if (previous != Gtk::STATE_INSENSITIVE || !is_sensitive() || crossing) {
      return;
   }
   // Nothing to cross into on a button not on the screen; asking the server
   // where the pointer is would name a window that may be gone already.
   if (!is_drawable() || GTK_BUTTON(gobj())->event_window == nullptr) {
      return;
   }
   crossing = true;
   // GTK only learns the pointer is inside on the next crossing: without
   // one, a button made sensitive under a still pointer takes no click.
   int b = (int)get_border_width();
   int x = 0, y = 0;
   get_pointer(x, y);
   Gtk::Allocation a = get_allocation();
   GdkEventCrossing ev = {};
   ev.window = GTK_BUTTON(gobj())->event_window;
   ev.send_event = TRUE;
   ev.detail = GDK_NOTIFY_VIRTUAL;
   if (x >= b && x < a.get_width() - b && y >= b && y < a.get_height() - b) {
      ev.type = GDK_ENTER_NOTIFY;
      on_enter_notify_event(&ev);
   } else {
      ev.type = GDK_LEAVE_NOTIFY;
      on_leave_notify_event(&ev);
   }
   crossing = false;
}

} // namespace lui
