/*
 * Puts a network's bridge settings into widgets and passes the user's changes on to the model.
 * Load fills the controls, and each signal handler fetches the current bridge again through
 * GetBridge, doing nothing when there is none. A handler offers its change to the model first and
 * touches the adapter rows only once that is accepted. Because the handlers turn a row's position
 * into an adapter index, the list store and the bridge's adapters have to be reordered together.
 */
#include "zeliLinux/netConfig/netConfigBridge.h"

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "cui/kobla.h"
#include "zeliLinux/netConfig/netConfig.h"

namespace ui {
namespace NetConfig {

Bridge::Bridge(NetConfig *dialog, cui::KoblaEditable *editable) : DevFrame(dialog, editable)
{
   SetTitle("Virtual Bridge Properites");
   Gtk::VBox *content = Gtk::manage(new Gtk::VBox(false, 10));
   content->show();
   SetContent(*content);

   Gtk::Table *table = Gtk::manage(new Gtk::Table(4, 2, false));
   table->show();
   content->pack_start(*table, true, false, 0);
   table->set_row_spacings(10);
   table->set_col_spacings(10);
   AttachRow(*table, 0, "Host network:", true, *networkName);
   enabledBox->set_name("bridgeEnabled");
   AttachRow(*table, 1, nullptr, false, *enabledBox);
   // After the base's handler: the dependents' sensitivity is already the box's here.
   enabledBox->signal_toggled().connect(sigc::mem_fun(*this, &Bridge::OnAutoBridgeToggled));

   autoBox = Gtk::manage(new Gtk::CheckButton("Automatic bridging"));
   autoBox->set_name("bridgeAuto");
   autoBox->set_alignment(0.0, 0.5);
   // Set before the handler is connected, so that this initial state does not run it.
   autoBox->set_active(true);
   AttachRow(*table, 2, nullptr, false, *autoBox);
   autoBox->signal_toggled().connect(sigc::mem_fun(*this, &Bridge::OnAutoBridgeToggled));

   bridgeTo = Gtk::manage(new Gtk::ComboBoxText());
   bridgeTo->set_name("bridgeTo");
   Gtk::Label *bridgeToLabel = AttachRow(*table, 3, "Bridge to:", false, *bridgeTo);
   // The connection is kept so that FillBridgeTo can block it.
   bridgeToConnection = bridgeTo->signal_changed().connect(sigc::mem_fun(*this, &Bridge::OnBridgeToChanged));

   hint = Gtk::manage(new view::WrapLabel("Check each adapter you want to include in automatic bridging "
                                          "and drag them into the order you want to use them."));
   hint->set_name("bridgeHint");
   hint->set_alignment(0.0, 0.5);
   hint->show();
   content->pack_start(*hint, Gtk::PACK_EXPAND_WIDGET, 0);

   Gtk::HBox *listRow = Gtk::manage(new Gtk::HBox(false, 10));
   listRow->show();
   content->pack_start(*listRow, Gtk::PACK_EXPAND_WIDGET, 0);
   Gtk::VBox *buttons = Gtk::manage(new Gtk::VBox(false, 10));
   buttons->show();
   listRow->pack_start(*buttons, false, false);
   upButton = Gtk::manage(new lui::Button(Gtk::Stock::GO_UP, "", false));
   upButton->set_name("bridgeUp");
   upButton->show();
   buttons->pack_start(*upButton, false, false);
   downButton = Gtk::manage(new lui::Button(Gtk::Stock::GO_DOWN, "", false));
   downButton->set_name("bridgeDown");
   downButton->show();
   buttons->pack_end(*downButton, false, false);
   upButton->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &Bridge::OnMoveClicked), true));
   downButton->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &Bridge::OnMoveClicked), false));

   Gtk::Frame *listFrame = Gtk::manage(new Gtk::Frame());
   listFrame->set_shadow_type(Gtk::SHADOW_IN);
   listFrame->show();
   listRow->pack_start(*listFrame, Gtk::PACK_EXPAND_WIDGET);
   adapterList = Gtk::manage(new Gtk::TreeView());
   adapterList->set_name("bridgeAdapters");
   adapterList->set_headers_visible(false);
   adapterList->set_reorderable(false);
   adapterList->set_rules_hint(false);
   adapterList->get_selection()->set_mode(Gtk::SELECTION_BROWSE);
   adapters = Gtk::ListStore::create(columns);
   adapterList->set_model(adapters);
   Gtk::TreeViewColumn *column = Gtk::manage(new Gtk::TreeViewColumn());
   Gtk::CellRendererToggle *tick = Gtk::manage(new Gtk::CellRendererToggle());
   column->pack_start(*tick, true);
   column->add_attribute(tick->property_active(), columns.include);
   tick->signal_toggled().connect(sigc::mem_fun(*this, &Bridge::OnAdapterToggled));
   Gtk::CellRendererText *text = Gtk::manage(new Gtk::CellRendererText());
   column->pack_start(*text, true);
   column->add_attribute(text->property_markup(), columns.name);
   adapterList->append_column(*column);
   adapterList->get_selection()->signal_changed().connect(sigc::mem_fun(*this, &Bridge::UpdateMoveButtons));
   adapterList->show();
   listFrame->add(*adapterList);

   // Listing listRow is enough for the arrows and the adapter list, since widgets inside an
   // insensitive container are insensitive too.
   dependents = {autoBox, bridgeToLabel, bridgeTo, hint, listRow};
}

Bridge::~Bridge() = default;

int Bridge::GetKind()
{
   return kindBridge;
}

cui::KoblaBridge *Bridge::GetBridge() const
{
   cui::KoblaNetwork *network = GetNetwork();
   return network != nullptr ? network->bridge : nullptr;
}

void Bridge::Load()
{
   cui::KoblaNetwork *network = LoadNetworkName();
   if (network == nullptr || network->bridge == nullptr) {
      return;
   }
   const cui::KoblaBridge &bridge = *network->bridge;
   enabledBox->set_active(bridge.enabled);
   autoBox->set_active(bridge.automatic);
   FillBridgeTo(bridge);
   // Filled apart from its view, which would otherwise measure every row as it comes.
   adapterList->unset_model();
   adapters->clear();
   for (int i = 0; i < bridge.adapterCount; i++) {
      Gtk::TreeModel::Row row = *adapters->append();
      row[columns.name] = bridge.adapters[i].name;
      row[columns.include] = bridge.adapters[i].included;
   }
   adapterList->set_model(adapters);
}

void Bridge::FillBridgeTo(const cui::KoblaBridge &bridge)
{
   // Clearing the entries and choosing the active one both raise the changed signal, which
   // OnBridgeToChanged would take for a choice by the user. There is no return before the unblock
   // at the end.
   bridgeToConnection.block();
   // Rebuilding the combo's popup is what grows with the adapters: only when
   // its entries are not the bridge's already.
   Glib::RefPtr<Gtk::ListStore> entries = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(bridgeTo->get_model());
   // The count is compared first, so the loop cannot index past the entries, and it stops at the
   // first difference. After two adapters swap places the counts still agree but the names do not,
   // so the entries are rebuilt.
   bool same = (int)entries->children().size() == bridge.adapterCount;
   for (int i = 0; same && i < bridge.adapterCount; i++) {
      Glib::ustring text;
      entries->children()[i].get_value(0, text);
      same = text.raw() == bridge.adapters[i].name;
   }
   if (!same) {
      // The local reference keeps the store alive while the combo has let go of it.
      bridgeTo->unset_model();
      entries->clear();
      for (int i = 0; i < bridge.adapterCount; i++) {
         (*entries->append()).set_value(0, Glib::ustring(bridge.adapters[i].name));
      }
      bridgeTo->set_model(entries);
   }
   // An index outside the adapters, such as a negative one, shows as no choice at all.
   if (bridge.bridgeTo >= 0 && bridge.bridgeTo < bridge.adapterCount) {
      bridgeTo->set_active(bridge.bridgeTo);
   } else {
      bridgeTo->unset_active();
   }
   bridgeToConnection.unblock();
}

void Bridge::OnAutoBridgeToggled()
{
   cui::KoblaBridge *bridge = GetBridge();
   if (bridge == nullptr) {
      return;
   }
   bool state = autoBox->get_active();
   // The model is written only when it differs from the box; otherwise the run just refreshes the
   // sensitivity below. That is why the enable box can share this handler.
   if (state != bridge->automatic && !bridge->SetAutomatic(state)) {
      // The nested run finds box and model in agreement and sets the sensitivity.
      autoBox->set_active(!state);
      return;
   }
   // The automatic box is itself a dependent of the enable box, so this is true only when the
   // bridge is on and automatic bridging is ticked.
   bool live = autoBox->is_sensitive() && state;
   for (Gtk::Widget *w : std::vector<Gtk::Widget *>{hint, upButton, downButton, adapterList}) {
      w->set_sensitive(live);
   }
   if (live) {
      // The loop has just made both arrows sensitive whatever the selected row, so they are now
      // narrowed to the directions in which that row can move.
      UpdateMoveButtons();
   } else if (adapterList->get_selection()->count_selected_rows() > 0) {
      adapterList->get_selection()->unselect_all();
   }
}

void Bridge::OnBridgeToChanged()
{
   cui::KoblaBridge *bridge = GetBridge();
   if (bridge == nullptr) {
      return;
   }
   int index = bridgeTo->get_active_row_number();
   // The combo reports -1 when nothing is active, and an index equal to the stored one needs no
   // write.
   if (index < 0 || index == bridge->bridgeTo) {
      return;
   }
   if (!bridge->SetBridgeTo(index)) {
      // Shows the stored choice again. The signal is blocked meanwhile, so the refusal does not
      // lead to a second attempt.
      FillBridgeTo(*bridge);
   }
}

void Bridge::OnAdapterToggled(const Glib::ustring &path)
{
   cui::KoblaBridge *bridge = GetBridge();
   // In this flat list the path is simply the row number as text: "2" is the third row and adapter
   // index 2.
   Gtk::TreeModel::iterator it = adapters->get_iter(path);
   if (bridge == nullptr || !it) {
      return;
   }
   // The renderer only reports the click and leaves the store alone, so the new value is the
   // inverse of the row's, stored once the model accepts it.
   bool included = !(*it)[columns.include];
   if (bridge->SetAdapterIncluded(atoi(path.c_str()), included)) {
      (*it)[columns.include] = included;
   }
}

void Bridge::OnMoveClicked(bool up)
{
   cui::KoblaBridge *bridge = GetBridge();
   Gtk::TreeModel::iterator row = adapterList->get_selection()->get_selected();
   if (bridge == nullptr || !row) {
      return;
   }
   int a = adapters->get_path(row)[0];
   int n = up ? a - 1 : a + 1;
   // Moving the first row up gives -1 and moving the last one down gives adapterCount; neither has
   // a neighbour to swap with.
   if (n < 0 || n >= bridge->adapterCount) {
      return;
   }
   std::vector<int> order(bridge->adapterCount);
   for (int i = 0; i < bridge->adapterCount; i++) {
      order[i] = i;
   }
   // With four adapters and row 2 moving up, a is 2 and n is 1, and the order becomes {0, 2, 1,
   // 3}.
   std::swap(order[a], order[n]);
   if (!bridge->ReorderAdapters(order)) {
      return;
   }
   // The bridged-to adapter is named by position: it moves with its adapter,
   // or the bridge would silently go to the one it swapped places with.
   if (bridge->bridgeTo == a || bridge->bridgeTo == n) {
      // With a = 2 and n = 1, a value of 2 becomes 1 and a value of 1 becomes 2; an adapter
      // outside the swap keeps its position.
      bridge->SetBridgeTo(bridge->bridgeTo == a ? n : a);
   }
   FillBridgeTo(*bridge);
   Gtk::TreeModel::iterator neighbour = adapters->get_iter(Gtk::TreePath(std::to_string(n)));
   adapters->iter_swap(row, neighbour);
   // Swapping rows does not change which one is selected, so the selection signal cannot be relied
   // on to refresh the arrows. The moved row may now be first or last.
   UpdateMoveButtons();
}

void Bridge::UpdateMoveButtons()
{
   bool up = false, down = false;
   Gtk::TreeModel::iterator row = adapterList->get_selection()->get_selected();
   if (row) {
      Gtk::TreePath path = adapters->get_path(row);
      // The path is a local copy, and prev returns false on the first row, where there is nothing
      // above.
      up = path.prev();
      Gtk::TreeModel::iterator next = row;
      // A copy of the iterator is advanced; past the last row it converts to false. In a list of
      // three, row 0 gives up false and down true, and without a selection both stay false.
      down = bool(++next);
   }
   upButton->set_sensitive(up);
   downButton->set_sensitive(down);
}

} // namespace NetConfig
} // namespace ui
