/*
 * The tabs of the team settings dialog.
 */
#include "zeliLinux/team/teamSettingsTabs.h"

#include <set>

#include "cui/cui.h"
#include "lui/dlgMgr.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/team/teamEditable.h"
#include "zeliLinux/team/teamSettingsPages.h"

namespace ui {
namespace teamSettings {

namespace {

// Builds the tabs of the settings dialog: the adapter table with its two buttons, the single
// options page, and two lists, LAN segments and start-up order, whose rows each stand for a page.
// The list tabs change the team editable first and add or remove the matching page once that
// worked, so list and team stay in step; errors from these changes are reported through the dialog
// manager. Both lists add their first pages before connecting the selection signal, so they set
// their buttons once by hand.
void TstShowError(cui::DlgMgr *mgr, const char *format, const cui::Error &e)
{
   mgr->NewError(lui::FormatOneString(format, e.what()), "");
}

} // namespace

Summary::Summary(TeamEditable *editable, cui::DlgMgr *dlgMgr)
   : Gtk::VBox(false, 10),
     property::Help("teams_summary.htm"),
     table(editable, dlgMgr),
     addButton(Gtk::Stock::ADD, "_Add Adapter", true),
     removeButton(Gtk::Stock::REMOVE, "_Remove Adapter", true)
{
   table.set_name("teamAdapterTable");
   addButton.set_name("teamAddAdapter");
   removeButton.set_name("teamRemoveAdapter");
   scroller.show();
   pack_start(scroller, true, true, 0);
   scroller.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   scroller.set_shadow_type(Gtk::SHADOW_IN);
   table.show();
   scroller.add(table);
   buttonBox.show();
   pack_start(buttonBox, false, true, 0);
   addButton.show();
   buttonBox.AddButton(addButton);
   addButton.signal_clicked().connect(sigc::mem_fun(table, &Table::AddAdapter));
   removeButton.show();
   buttonBox.AddButton(removeButton);
   removeButton.signal_clicked().connect(sigc::mem_fun(table, &Table::RemoveAdapter));
   // The table filled itself in its constructor, before this connection existed, so the buttons
   // need one direct update below. From then on the signal covers both a new selection and
   // refilled adapter rows.
   table.selectionChanged.connect(sigc::mem_fun(*this, &Summary::UpdateButtons));
   UpdateButtons();
}

Summary::~Summary() {}

// Keeping the buttons insensitive without a selected row is also what meets the precondition of
// AddAdapter and RemoveAdapter, which assert one.
void Summary::UpdateButtons()
{
   addButton.set_sensitive(table.CanAddAdapter());
   removeButton.set_sensitive(table.CanRemoveAdapter());
}

Options::Options(TeamEditable *editable, const Glib::RefPtr<Gtk::SizeGroup> &sizeGroup, cui::DlgMgr *dlgMgr)
   : property::Notebook(dlgMgr, false, "team_options.htm", sizeGroup)
{
   // The general page alone: no list, no list buttons.
   GetListBox().set_no_show_all(true);
   // set_no_show_all above keeps a show_all on a parent from bringing the list back after this
   // hide.
   GetListBox().hide();
   SetStore(Gtk::ListStore::create(columns), "XXX");
   General *page = Gtk::manage(new General(editable));
   page->show();
   AddPage(*page, false);
}

Options::~Options() {}

void Options::UpdateRow(const Gtk::TreeRow &) {}

Networks::Networks(TeamEditable *e, const Glib::RefPtr<Gtk::SizeGroup> &sizeGroup, cui::DlgMgr *dlgMgr)
   : property::Notebook(dlgMgr, true, "team_lan.htm", sizeGroup),
     editable(e),
     addButton(lui::Button::ADD),
     removeButton(lui::Button::REMOVE)
{
   addButton.set_name("teamAddLAN");
   removeButton.set_name("teamRemoveLAN");
   GetPageList().set_name("teamLANList");
   SetStore(Gtk::ListStore::create(columns), "LAN Segment");
   Gtk::TreeViewColumn *summary = Gtk::manage(new Gtk::TreeViewColumn("Summary"));
   Gtk::CellRendererText *text = Gtk::manage(new Gtk::CellRendererText);
   summary->pack_start(*text, true);
   // Bound as markup, so the page's description is parsed as Pango markup and a plain ampersand in
   // it has to be escaped.
   summary->add_attribute(text->property_markup(), columns.summary);
   summary->set_resizable(true);
   GetPageList().append_column(*summary);

   GetButtonBox().show();
   addButton.show();
   GetButtonBox().AddButton(addButton);
   addButton.signal_clicked().connect(sigc::mem_fun(*this, &Networks::OnAdd));
   removeButton.show();
   GetButtonBox().AddButton(removeButton);
   removeButton.signal_clicked().connect(sigc::mem_fun(*this, &Networks::OnRemove));

   bool first = true;
   for (const cui::TeamNetRef &segment : editable->GetLanSegments()) {
      Net *page = Gtk::manage(new Net(editable, segment));
      page->show();
      AddPage(*page, first);
      first = false;
   }
   GetPageList().get_selection()->signal_changed().connect(sigc::mem_fun(*this, &Networks::UpdateButtons));
   UpdateButtons();
}

Networks::~Networks() {}

void Networks::UpdateRow(const Gtk::TreeRow &row)
{
   lui::property::Page *p = row[columns.colPage];
   Net *page = dynamic_cast<Net *>(p);
   if (page == nullptr) {
      return;
   }
   try {
      row[columns.summary] = page->GetDescription();
   } catch (const cui::Error &e) {
      Warning("TeamSettings: describing a LAN segment failed: %s\n", e.what());
   }
}

void Networks::UpdateButtons()
{
   removeButton.set_sensitive(static_cast<bool>(GetPageList().get_selection()->get_selected()));
}

void Networks::OnAdd()
{
   cui::TeamNetRef segment;
   try {
      std::string name = editable->IsLoaded() ? editable->GetNewLanSegmentName() : "";
      // Falls back to a numbered name when the team is not loaded or offers none: with 2 rows in
      // the list it asks for MakeNewName(3).
      if (name.empty()) {
         name = cui::TeamNet::MakeNewName(static_cast<int>(store->children().size()) + 1);
      }
      segment = editable->AddLanSegment(name, -1, 0);
   } catch (const cui::Error &e) {
      TstShowError(dlgMgr, "Error adding LAN Segment: %s.", e);
      return;
   }
   if (!segment) {
      return;   // the model keeps no segments: nothing to show
   }
   GetPageList().columns_autosize();
   Net *page = Gtk::manage(new Net(editable, segment));
   page->show();
   AddPage(*page, true);
   page->GetPanel().FocusName();
}

void Networks::OnRemove()
{
   Gtk::TreeIter it = GetPageList().get_selection()->get_selected();
   ASSERT(it);
   lui::property::Page *p = (*it)[columns.colPage];
   Net *page = dynamic_cast<Net *>(p);
   ASSERT(page != nullptr);
   try {
      // The id comes from the page, so the page has to live until the team has let the segment go.
      // If that throws, RemovePage is skipped and the list still shows the segment.
      editable->RemoveLanSegment(page->GetLanSegment()->GetPvnID());
      RemovePage(*page);
   } catch (const cui::Error &e) {
      TstShowError(dlgMgr, "Error removing LAN Segment: %s.", e);
   }
   UpdateButtons();
}

VMStartup::VMStartup(TeamEditable *e, const Glib::RefPtr<Gtk::SizeGroup> &sizeGroup, cui::DlgMgr *dlgMgr)
   : property::Notebook(dlgMgr, true, "team_vms.htm", sizeGroup),
     editable(e),
     uiManager(Gtk::UIManager::create()),
     addButton(Gtk::Stock::ADD, nullptr, "_Add"),
     removeButton(lui::Button::REMOVE),
     upButton(Gtk::Stock::GO_UP, "", false),
     downButton(Gtk::Stock::GO_DOWN, "", false)
{
   addButton.set_name("teamAddVM");
   removeButton.set_name("teamRemoveVM");
   upButton.set_name("teamVMUp");
   downButton.set_name("teamVMDown");
   GetPageList().set_name("teamVMList");
   Glib::RefPtr<Gtk::ListStore> list = Gtk::ListStore::create(columns);
   SetStore(list, "Virtual Machine");
   // The store sorts itself by order, so a row moves when UpdateRow writes a new position into it;
   // OnMove relies on this and does not reorder rows itself.
   list->set_sort_column(columns.order, Gtk::SORT_ASCENDING);
   Gtk::TreeViewColumn *delay = Gtk::manage(new Gtk::TreeViewColumn("Delay"));
   Gtk::CellRendererText *text = Gtk::manage(new Gtk::CellRendererText);
   delay->pack_start(*text, true);
   delay->add_attribute(text->property_text(), columns.delay);
   delay->set_resizable(true);
   GetPageList().append_column(*delay);

   Glib::RefPtr<Gtk::ActionGroup> actions = Gtk::ActionGroup::create("Add Actions");
   actions->add(Gtk::Action::create("AddNewAction", Gtk::StockID("zeli_vm_new"), "_New Virtual Machine...",
                                    "Add a new Virtual Machine to the Team"),
                sigc::mem_fun(*this, &VMStartup::OnAddNew));
   actions->add(Gtk::Action::create("AddExistingAction", Gtk::StockID("zeli_vm_off"),
                                    "_Existing Virtual Machine...", "Add an existing Virtual Machine to the Team"),
                sigc::mem_fun(*this, &VMStartup::OnAddExisting));
   actions->add(Gtk::Action::create("AddClonedAction", Gtk::StockID("zeli_vm_clone_new"),
                                    "New _Clone of Virtual Machine...", "Add a clone of a Virtual Machine to the Team"),
                sigc::mem_fun(*this, &VMStartup::OnAddClone));
   uiManager->insert_action_group(actions, 0);
   uiManager->add_ui_from_string("<ui><popup name='AddPopup'>"
                                 "<menuitem name='AddNew' action='AddNewAction'/>"
                                 "<menuitem name='AddExisting' action='AddExistingAction'/>"
                                 "<menuitem name='AddClone' action='AddClonedAction'/>"
                                 "</popup></ui>");

   GetButtonBox().show();
   addButton.show();
   GetButtonBox().AddButton(addButton);
   // The path is the popup's name in the description above. The menu belongs to uiManager, so that
   // member has to live as long as the button uses the menu.
   addButton.SetMenu(dynamic_cast<Gtk::Menu *>(uiManager->get_widget("/AddPopup")));
   for (lui::Button *b : {&removeButton, &upButton, &downButton}) {
      b->show();
      GetButtonBox().AddButton(*b);
   }
   removeButton.signal_clicked().connect(sigc::mem_fun(*this, &VMStartup::OnRemove));
   upButton.signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &VMStartup::OnMove), true));
   downButton.signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &VMStartup::OnMove), false));

   bool first = true;
   for (cui::VMEditable *member : editable->GetMembers()) {
      VM *page = Gtk::manage(new VM(editable, member));
      page->show();
      AddPage(*page, first);
      first = false;
   }
   GetPageList().get_selection()->signal_changed().connect(sigc::mem_fun(*this, &VMStartup::UpdateButtons));
   UpdateButtons();
}

VMStartup::~VMStartup() {}

// The tab holds the cui interface, while the error slots for adding and removing VMs are made from
// the lui class; a manager of another class stops at the assertion.
lui::DlgMgr *VMStartup::LuiDlgMgr() const
{
   lui::DlgMgr *mgr = dynamic_cast<lui::DlgMgr *>(dlgMgr);
   ASSERT(mgr != nullptr);
   return mgr;
}

// Copies the page's values into its row: a delay of 10 becomes "10 s". Writing order makes the
// sorted store move the row to its new place.
void VMStartup::UpdateRow(const Gtk::TreeRow &row)
{
   lui::property::Page *p = row[columns.colPage];
   VM *page = dynamic_cast<VM *>(p);
   if (page == nullptr) {
      return;
   }
   row[columns.delay] = cui::Format("%d s", page->GetDelay());
   row[columns.order] = page->GetPosition();
}

void VMStartup::UpdateButtons()
{
   Gtk::TreeIter it = GetPageList().get_selection()->get_selected();
   bool selected = static_cast<bool>(it);
   bool before = false, after = false;
   if (selected) {
      // prev works on a copy of the path and returns false on the first row, while stepping past
      // the last row gives an empty iterator. Of three rows, the first allows down, the middle one
      // both and the last up; a lone row allows neither.
      Gtk::TreePath path = store->get_path(it);
      before = path.prev();
      Gtk::TreeIter next = it;
      ++next;
      after = static_cast<bool>(next);
   }
   removeButton.set_sensitive(selected);
   upButton.set_sensitive(before);
   downButton.set_sensitive(after);
}

// This and the two methods below differ in where the VM comes from; all hand over OnVMAdded, which
// takes no argument and must find out for itself what is new.
void VMStartup::OnAddNew()
{
   editable->AddNewVM(TeamEditable::AddVMErrorSlot(LuiDlgMgr()), sigc::mem_fun(*this, &VMStartup::OnVMAdded));
}

void VMStartup::OnAddExisting()
{
   editable->AddExistingVM(TeamEditable::AddVMErrorSlot(LuiDlgMgr()),
                           sigc::mem_fun(*this, &VMStartup::OnVMAdded));
}

void VMStartup::OnAddClone()
{
   editable->AddClonedVM(TeamEditable::AddVMErrorSlot(LuiDlgMgr()), sigc::mem_fun(*this, &VMStartup::OnVMAdded));
}

// Compares the VMs that have a page with the team's members and adds a page for each one left
// over. With pages for A and B and members A, C, B, just C gets one, and a second run adds
// nothing.
void VMStartup::OnVMAdded()
{
   std::set<cui::VMEditable *> shown;
   for (Gtk::TreeIter it = store->children().begin(); it; ++it) {
      lui::property::Page *p = (*it)[columns.colPage];
      if (VM *page = dynamic_cast<VM *>(p)) {
         shown.insert(page->GetVM());
      }
   }
   for (cui::VMEditable *member : editable->GetMembers()) {
      if (member == nullptr || shown.count(member) != 0) {
         continue;
      }
      try {
         VM *page = Gtk::manage(new VM(editable, member));
         page->show();
         AddPage(*page, true);
      } catch (const cui::Error &e) {
         // Caught inside the loop, so one member that fails does not keep the next from getting
         // its page.
         TstShowError(dlgMgr, "Error adding virtual machine: %s.", e);
      }
   }
   UpdateButtons();
}

void VMStartup::OnRemove()
{
   Gtk::TreeIter it = GetPageList().get_selection()->get_selected();
   ASSERT(it);
   cui::ErrorSlot report = LuiDlgMgr()->MakeErrorSlot("Error removing virtual machine from team: %s.");
   lui::property::Page *p = (*it)[columns.colPage];
   VM *page = dynamic_cast<VM *>(p);
   ASSERT(page != nullptr);
   try {
      // The page holds the editable while RemoveVM takes the VM, hence GetMemberVM. The page goes
      // after the team has dropped the VM, so an error from RemoveVM leaves it listed.
      editable->RemoveVM(editable->GetMemberVM(page->GetVM()));
      RemovePage(*page);
   } catch (const cui::Error &e) {
      report(false, e);
   }
   UpdateButtons();
}

// Swaps the start-up positions of the selected VM and the row next to it. UpdateButtons enables
// each button just where such a neighbour exists, which is what the assertions count on.
void VMStartup::OnMove(bool up)
{
   Gtk::TreeIter it = GetPageList().get_selection()->get_selected();
   ASSERT(it);
   Gtk::TreeIter other;
   if (up) {
      Gtk::TreePath path = store->get_path(it);
      ASSERT(path.prev());
      other = store->get_iter(path);
   } else {
      other = it;
      ++other;
   }
   ASSERT(other);
   lui::property::Page *p = (*it)[columns.colPage];
   lui::property::Page *q = (*other)[columns.colPage];
   VM *selected = dynamic_cast<VM *>(p);
   VM *neighbour = dynamic_cast<VM *>(q);
   ASSERT(selected != nullptr && neighbour != nullptr);
   // Both positions are read before either is set, as setting one may rewrite and re-sort the
   // rows. Moving up with the selected VM at 1 and its neighbour at 0 leaves them at 0 and 1.
   int a = (*it)[columns.order];
   int b = (*other)[columns.order];
   selected->SetPosition(b);
   neighbour->SetPosition(a);
   // The same VM stays selected, so the selection may report no change, yet its row may now be the
   // first or last.
   UpdateButtons();
}

} // namespace teamSettings
} // namespace ui
