/*
 * Turns a list of button labels into the button row of a dialog and reports which button was
 * clicked. SetButtons looks each label up in a table that pairs it with a stock icon, creates the
 * buttons and passes them to PlaceButtons, which orders them and sets the cancel, default and
 * focus widgets. PackButton connects each click to Finish with the button's index in the caller's
 * list. DlgNoChoice accepts only index 0, while DlgChoice keeps the index for GetChoice.
 */
#include "lui/dlg.h"

#include <locale.h>

#include <map>

#include "lui/button.h"
#include "misc/panic.h"
#include "user/log.h"

namespace lui {

namespace {

struct ButtonInfo {
   Glib::ustring stockId;
   Glib::ustring label;
   bool fixed;
};

typedef std::map<Glib::ustring, ButtonInfo> ButtonTable;

/*
 * The English label of a stock item, looked up under a "C" locale of this
 * thread alone: Kilnor's, the host services' and the update check's
 * threads may be formatting or translating meanwhile.
 */
Glib::ustring EnglishLabel(const gchar *id)
{
   locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
   if (c == (locale_t)0) {
      NOT_IMPLEMENTED();
   }
   locale_t saved = uselocale(c);
   GtkStockItem item;
   gboolean found = gtk_stock_lookup(id, &item);
   Glib::ustring label = found ? item.label : "";
   // The thread must leave the "C" locale before it is freed, and the label is already copied by
   // then. The check on found waits until both are done.
   uselocale(saved);
   freelocale(c);
   ASSERT(found);
   return label;
}

/*
 * The dialogs' own pairs win over GTK's items of the same English label:
 * "_Next" keeps its forward arrow whatever media item GTK also calls Next,
 * and "Enter _Full Screen" names an icon that has no stock item.  Of GTK's
 * own items of one label (its list has three such pairs: Stop, Forward,
 * Information) the first stays, silently: nobody can mend them.
 */
ButtonTable BuildButtonTable()
{
   static const struct {
      const char *stockId;
      const char *label;
   } fixedPairs[] = {
      {"gtk-go-forward", "_Next"},    {"gtk-jump-to", "_Finish"},
      {"gtk-go-forward", "_Next Tip"}, {"gtk-open", "_Browse..."},
      {"gtk-jump-to", "_Go To"},      {"zeli_fullscreen", "Enter _Full Screen"},
      {"gtk-connect", "C_onnect"},
   };
   ButtonTable table;
   for (const auto &p : fixedPairs) {
      Glib::ustring key = Dlg::GetButtonKey(p.label);
      auto found = table.find(key);
      if (found != table.end()) {
         if (found->second.fixed) {
            Warning("Dlg::GetButtonInfo(): Duplicate hardcoded icon/label pair: %s and %s\n",
                    found->second.label.c_str(), p.label);
         }
         ASSERT(false);
      }
      table[key] = ButtonInfo{p.stockId, p.label, true};
   }

   GSList *ids = gtk_stock_list_ids();
   for (GSList *l = ids; l != nullptr; l = l->next) {
      const gchar *id = static_cast<const gchar *>(l->data);
      GtkStockItem item;
      // The console's own icon ids have no stock item.
      if (!gtk_stock_lookup(id, &item)) {
         continue;
      }
      // The stored label is the one GTK gives in the current locale, but the key comes from the
      // English one. Callers can thus ask for "Cancel" in any language and get the translated text
      // to show.
      Glib::ustring label = item.label != nullptr ? item.label : "";
      Glib::ustring key = Dlg::GetButtonKey(EnglishLabel(id));
      if (table.find(key) == table.end()) {
         table[key] = ButtonInfo{id, label, false};
      }
   }
   // The list and its strings belong to the caller of gtk_stock_list_ids; the table holds its own
   // copies.
   for (GSList *l = ids; l != nullptr; l = l->next) {
      g_free(l->data);
   }
   g_slist_free(ids);
   return table;
}

} // namespace

// The box takes its buttons' natural width at the right end of the space it gets, and the full
// height.
ButtonBox::ButtonBox() : Gtk::Alignment(1.0, 0.5, 0.0, 1.0), hbox(false, 10)
{
   hbox.show();
   add(hbox);
}

void ButtonBox::AddButton(Gtk::Button &button)
{
   hbox.pack_start(button, false, false, 0);
}

Dlg::Dlg() : Gtk::Window(GTK_WINDOW(VmDlg_New())), buttonRow(false, 10)
{
   buttonRow.show();
   VmDlg_SetButtonBox(GetVmDlg(), GTK_WIDGET(buttonRow.gobj()));
   rightBox.show();
   leftBox.show();
   // The left box gets no extra width and the right one takes it all, which keeps the two groups
   // at opposite ends of the row.
   buttonRow.pack_start(leftBox, false, true, 0);
   buttonRow.pack_start(rightBox, true, true, 0);
   FollowParentVisibility();
}

Dlg::~Dlg()
{
   // The window goes before the manager part, and its handlers with it.
   StopFollowingParent();
}

Gtk::Window *Dlg::GetWindow()
{
   return this;
}

// Reduces a label to what the user reads, in lower case, so that labels differing only in mnemonic
// or case match. A single underscore is dropped, a double one gives one underscore, and one at the
// end is ignored: "Save__As_" becomes "save_as".
Glib::ustring Dlg::GetButtonKey(const Glib::ustring &label)
{
   Glib::ustring shown;
   for (auto it = label.begin(); it != label.end(); ++it) {
      if (*it == '_') {
         auto next = it;
         ++next;
         if (next == label.end()) {
            break;
         }
         if (*next != '_') {
            continue;
         }
         it = next;
      }
      shown += *it;
   }
   return shown.lowercase();
}

bool Dlg::GetButtonInfo(const Glib::ustring &label, Glib::ustring &stockId,
                        Glib::ustring &stockLabel)
{
   // Built once, on the first lookup, so the labels stay in the locale of that moment.
   static const ButtonTable table = BuildButtonTable();
   auto found = table.find(GetButtonKey(label));
   if (found == table.end()) {
      return false;
   }
   stockId = found->second.stockId;
   stockLabel = found->second.label;
   return true;
}

void Dlg::SetButtons(const std::vector<Glib::ustring> &labels, int cancel, int dflt)
{
   std::vector<Gtk::Button *> buttons;
   int help = -1;
   for (size_t i = 0; i < labels.size(); i++) {
      Glib::ustring stockId, stockLabel;
      Button *b;
      if (GetButtonInfo(labels[i], stockId, stockLabel)) {
         b = new Button(Gtk::StockID(stockId), stockLabel, true);
      } else {
         b = new Button(labels[i]);
      }
      buttons.push_back(Gtk::manage(b));
      // Compared by key, so "_Help" counts too. With no such label help stays -1, which matches no
      // index.
      if (GetButtonKey(labels[i]) == "help") {
         help = (int)i;
      }
   }
   PlaceButtons(buttons, cancel, dflt, help);
}

void Dlg::PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help)
{
   int n = (int)buttons.size();
   // Must be set before any packing, because PackButton reads it to make buttons able to be the
   // default, and grab_default needs that.
   hasDefault = dflt >= 0;
   ASSERT(n >= 1);
   // Cancel and default are held back to come last. For OK, Cancel, Help with cancel 1 and default
   // 0, Help goes left, then Cancel and OK go right in that order.
   for (int i = 0; i < n; i++) {
      if (i != cancel && i != dflt) {
         PackButton(*buttons[i], i, i == help);
      }
   }
   if (cancel >= 0) {
      ASSERT(cancel < n);
      PackButton(*buttons[cancel], cancel, false);
      VmDlg_SetCancelWidget(GetVmDlg(), GTK_WIDGET(buttons[cancel]->gobj()));
   }
   if (hasDefault) {
      ASSERT(dflt < n);
      // One button may be both cancel and default; it was packed above and must not be packed
      // twice.
      if (dflt != cancel) {
         PackButton(*buttons[dflt], dflt, false);
      }
      buttons[dflt]->grab_default();
      buttons[dflt]->grab_focus();
   } else {
      Gtk::Button *focus = firstRight != nullptr ? firstRight : firstLeft;
      ASSERT(focus != nullptr);
      focus->grab_focus();
   }
   // With one side empty, the gap would only add blank space.
   buttonRow.set_spacing(firstRight != nullptr && firstLeft != nullptr ? 10 : 0);
}

void Dlg::PackButton(Gtk::Button &button, int index, bool left)
{
   button.show();
   (left ? leftBox : rightBox).AddButton(button);
   Gtk::Button *&first = left ? firstLeft : firstRight;
   if (first == nullptr) {
      first = &button;
   }
   if (hasDefault) {
      button.set_flags(Gtk::CAN_DEFAULT);
   }
   button.signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &Dlg::Finish), index));
}

void DlgNoChoice::SetButtonLabel(const Glib::ustring &label)
{
   SetButtons(std::vector<Glib::ustring>{label}, 0, 0);
}

void DlgNoChoice::Finish(int button)
{
   OnButton(button);
}

void DlgNoChoice::OnButton(int index)
{
   ASSERT(index == 0);
   // The qualified call is needed: a plain Finish would come back through OnButton without end.
   ManageableDlg::Finish(index);
}

int DlgChoice::GetChoice()
{
   ASSERT(IsAnswered());
   return choice;
}

void DlgChoice::Finish(int button)
{
   SetChoice(button);
}

void DlgChoice::SetChoice(int index)
{
   // Stored before the base class is told, so that whatever runs on the answer already finds the
   // choice.
   choice = index;
   ManageableDlg::Finish(index);
}

} // namespace lui
