/*
 * Team editing on the test display, over the populated team double: the
 * LAN segment form and its dialog, the segment description, the adapter
 * table's rows and check boxes, the member, segment and general pages,
 * the four tabs, and the settings dialog's load, save, help and sizes.
 */
#include <pango/pango.h>

#include <algorithm>
#include <memory>

#include "../../../lib/cui/tests/teamTest.h"
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/zeliTest.h"
#include "cui/hostSettings.h"
#include "lui/dlgFileBrowser.h"
#include "zeliLinux/team/teamEditable.h"
#include "zeliLinux/team/teamNetDlg.h"
#include "zeliLinux/team/teamSettingsDlg.h"
#include "zeliLinux/team/teamSettingsPages.h"
#include "zeliLinux/team/teamSettingsTabs.h"
#include "zeliLinux/wizard/vm.h"

namespace {

using cui::vmdevice::NIC;
using ui::teamSettings::LANSegmentPanel;
// The double sits on the console's own editable: it records what the pages write, such as
// startupWrites and removedSegments, and lets a test set failures and decide when a load or save
// ends.
typedef teamtest::EditableDouble<ui::TeamEditable> UiEditable;

// A dialog manager whose parent is a bare window. The dialogs are deleted in this destructor's
// body because the window still exists then and GetParentWindow still resolves to this class; in
// the base destructor neither would hold.
struct TsDlgs : lui::DlgMgr {
   Gtk::Window window;
   Gtk::Widget *GetParentWindow() override { return &window; }
   ~TsDlgs() override { DeleteDlgs(); }
};

// Null comes back in two cases: no widget has the name, which also records a failure, or the
// widget is of another type, which does not. Callers that dereference the result at once rely on
// both being right.
template <class T>
T *TsFind(Gtk::Widget &root, const char *name)
{
   GtkWidget *w = uitest::FindByName(GTK_WIDGET(root.gobj()), name);
   EXPECT_NE(w, nullptr) << name;
   return w != nullptr ? dynamic_cast<T *>(Glib::wrap(w)) : nullptr;
}

/*
 * A team "Lab" with two segments and two members: "Web" (start-up
 * position 1, 30 s, a bridged adapter and one on "Backbone") and "DB"
 * (position 0, 5 s, no adapter), loaded into an editable of the console's.
 */
struct TeamWorld : ::testing::Test {
   std::unique_ptr<TsDlgs> dlgs;
   std::unique_ptr<teamtest::KilnorSegments> kilnor;
   std::unique_ptr<cui::Host> host;
   std::unique_ptr<teamtest::FileTeam> team;
   std::unique_ptr<UiEditable> edit;
   std::unique_ptr<Gtk::Window> window;
   cui::TeamNetRef backbone, lab;
   // Each NewEditable call sets these anew, so they point at the members of the editable made
   // last.
   teamtest::MemberEditable *web = nullptr, *db = nullptr;
   int slots[4] = {};

   // The addresses of the slots serve as distinct VM handles, good for map keys and comparison. No
   // VM lives there, so a handle must not be dereferenced, and i has to stay within 0 to 3.
   cui::VM *Vm(int i) { return reinterpret_cast<cui::VM *>(&slots[i]); }

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseConsoleIcons();
      // The context is put in place before the host, the team and the editables are built, and
      // TearDown clears it after they are gone.
      cuitest::AppCtx() = hosttest::TheConsole().ctx;
      dlgs.reset(new TsDlgs);
      dlgs->FollowParentVisibility();
      kilnor.reset(new teamtest::KilnorSegments);
      host.reset(new cui::Host(nullptr, hosttest::TheConsole().ctx, hosttest::TheConsole().localRoot));
      team.reset(new teamtest::FileTeam(host.get(), "/teams/lab.rytm", "lab-1", dlgs.get()));
      team->SetDisplayName("Lab");
      team->SetNewLanSegmentName("LAN 3");
      // The arguments are name, bandwidth in Kbps and loss in tenths of a percent: 15 is 1.5%. A
      // bandwidth of -1 means unlimited.
      backbone = kilnor->Add("Backbone", 1544, 15);
      // The ampersand and angle brackets are markup characters, so a list that took the name for
      // markup would not show it unchanged.
      lab = kilnor->Add("Lab & <Net>", -1, 0);
      team->AddLanSegment(backbone);
      team->AddLanSegment(lab);
      // The values are position, flag and delay in seconds. "Web" is added first but has position
      // 1, so "DB" with position 0 comes before it in lists sorted by start-up order.
      team->startup[Vm(0)] = {1, 1, 30};
      team->startup[Vm(1)] = {0, 1, 5};
   }
   void TearDown() override
   {
      // The window goes first because it owns the page on show, and that page works on the
      // editable. Draining the loop lets pending events run out while the editable, team and host
      // still exist.
      window.reset();
      uitest::Drain();
      edit.reset();
      dlgs.reset();   // a dialog still open takes its editable along, before the team goes
      team.reset();
      // The segment references are dropped before the collection that made them.
      backbone = cui::TeamNetRef();
      lab = cui::TeamNetRef();
      host.reset();
      kilnor.reset();
      cuitest::AppCtx() = tarn::CtxRef();
   }

   /* The editable with its members; loaded (the working copy made) unless told otherwise. */
   UiEditable *NewEditable(bool load = true)
   {
      UiEditable *e = new UiEditable(team.get(), dlgs.get());
      web = new teamtest::MemberEditable(host.get(), "Web");
      web->AddNIC(NIC::BRIDGED);
      // The adapter is tied to "Backbone" by the segment's ID, not its name. The adapter table
      // later finds its check column through this match.
      web->AddNIC(NIC::PVN, true, backbone->GetPvnID());
      db = new teamtest::MemberEditable(host.get(), "DB");
      e->AddMember(Vm(0), web);
      e->AddMember(Vm(1), db);
      e->segments = kilnor.get();
      if (load) {
         // The load has to be complete when this returns, since callers build pages on the working
         // copy straight away without running the loop. The empty slots mean that nobody listens
         // for its outcome.
         e->loadAtOnce = true;
         e->Load(cui::ErrorSlot(), sigc::slot<void>());
      }
      return e;
   }
   UiEditable &Edit()
   {
      // The editable is made at first use and then shared by the whole test, so a page and the
      // checks on its writes see the same object.
      if (!edit) {
         edit.reset(NewEditable());
      }
      return *edit;
   }
   /* child shown in a window of the test's. */
   template <class W>
   W *Show(W *child)
   {
      // Replacing the window destroys the former one together with its managed child. A pointer
      // returned by an earlier Show is therefore dead after the next call.
      window.reset(new Gtk::Window);
      window->set_default_size(640, 360);
      window->add(*Gtk::manage(child));
      window->show_all();
      uitest::Drain();
      return child;
   }
};

/* The panel's fields as the user sees them. */
struct PanelView {
   // Widgets are looked up by name at each call and not kept, so the view is good for as long as
   // the panel itself lives.
   LANSegmentPanel &panel;
   Gtk::ComboBox *Type() { return TsFind<Gtk::ComboBox>(panel, "lanSegmentType"); }
   Gtk::SpinButton *Bandwidth() { return TsFind<Gtk::SpinButton>(panel, "lanSegmentBandwidth"); }
   Gtk::SpinButton *Loss() { return TsFind<Gtk::SpinButton>(panel, "lanSegmentLoss"); }
   Gtk::Entry *Name() { return TsFind<Gtk::Entry>(panel, "lanSegmentName"); }
   int Row() { return Type()->get_active_row_number(); }
};

TEST_F(TeamWorld, PanelOpensOnThePresetOfTheSegmentsBandwidth)
{
   // A bandwidth that equals a preset opens on its row, 1544 on row 5. Any other value, 0
   // included, is row 11 "Custom", and -1 is row 10 with an empty, insensitive field. The loss is
   // shown in percent, so 125 tenths read "12.5".
   const struct {
      int bandwidth, loss;
      int row;
      const char *field;
      bool sensitive;
      const char *lossText;
   } cases[] = {
      {1544, 125, 5, "1544", true, "12.5"}, {1000, 0, 11, "1000", true, "0.0"},
      {0, 1000, 11, "0", true, "100.0"},    {-1, 1, 10, "", false, "0.1"},
      {28, 0, 0, "28", true, "0.0"},
   };
   for (const auto &c : cases) {
      cui::TeamNetRef s = kilnor->Add("S", c.bandwidth, c.loss);
      LANSegmentPanel *panel = Show(new LANSegmentPanel(s));
      PanelView v{*panel};
      EXPECT_EQ(v.Row(), c.row) << c.bandwidth;
      EXPECT_EQ(v.Bandwidth()->get_text(), c.field) << c.bandwidth;
      EXPECT_EQ(v.Bandwidth()->is_sensitive(), c.sensitive) << c.bandwidth;
      EXPECT_EQ(v.Loss()->get_text(), c.lossText) << c.bandwidth;
      EXPECT_EQ(panel->GetBandwidth(), c.bandwidth) << c.bandwidth;
      EXPECT_EQ(panel->GetPacketLoss(), c.loss) << c.bandwidth;
      // The segment is read directly here, not through the panel: filling the fields at opening
      // must not count as an edit and write back.
      EXPECT_EQ(s->GetBandwidth(), c.bandwidth) << "opening writes nothing";
   }
}

TEST_F(TeamWorld, PanelKeepsTypeAndFieldInStepAndWritesEachEditWhenAttached)
{
   cui::TeamNetRef s = kilnor->Add("Backbone", 1544, 15);
   LANSegmentPanel *panel = Show(new LANSegmentPanel(s));
   PanelView v{*panel};
   int changes = 0;
   panel->changed.connect([&changes] { changes++; });

   // The type follows the field: 56 is a preset and selects row 1, while 57 matches none and falls
   // to "Custom". Each step must reach the segment at once, as the panel is attached to it.
   v.Bandwidth()->set_value(56);
   EXPECT_EQ(v.Row(), 1);   // "Modem (56 Kbps)"
   EXPECT_EQ(s->GetBandwidth(), 56);
   v.Bandwidth()->set_value(57);
   EXPECT_EQ(v.Row(), 11);   // "Custom"
   EXPECT_EQ(s->GetBandwidth(), 57);

   v.Type()->set_active(10);   // "Unlimited": whatever the field held
   EXPECT_EQ(panel->GetBandwidth(), -1);
   EXPECT_EQ(s->GetBandwidth(), -1);
   EXPECT_EQ(v.Bandwidth()->get_text(), "");
   EXPECT_FALSE(v.Bandwidth()->is_sensitive());
   v.Type()->set_active(11);   // "Custom" again: editable, the value kept
   EXPECT_TRUE(v.Bandwidth()->is_sensitive());
   // The 57 from before "Unlimited" comes back, so the empty field hid the number without losing
   // it.
   EXPECT_EQ(v.Bandwidth()->get_text(), "57");
   EXPECT_EQ(s->GetBandwidth(), 57);
   v.Type()->set_active(7);   // "Cable (10 Mbps)"
   EXPECT_EQ(v.Bandwidth()->get_value_as_int(), 10000);
   EXPECT_EQ(s->GetBandwidth(), 10000);

   // Tenths of a percent, through single precision.
   const struct {
      // A value like 12.3 has no exact binary form. If its product with ten came out just below
      // 123, cutting off the fraction would give 122, hence the check against whole tenths.
      double shown;
      int tenths;
   } losses[] = {{0.1, 1}, {12.3, 123}, {100.0, 1000}, {0.0, 0}};
   for (const auto &l : losses) {
      v.Loss()->set_value(l.shown);
      EXPECT_EQ(panel->GetPacketLoss(), l.tenths) << l.shown;
      EXPECT_EQ(s->GetPacketLoss(), l.tenths) << l.shown;
   }
   v.Name()->set_text("Core");
   EXPECT_EQ(s->GetName(), "Core");
   // One edit may emit more than once, as type and field update each other, so the exact count is
   // left open.
   EXPECT_GT(changes, 0);
}

TEST_F(TeamWorld, DetachedPanelStartsUnlimitedAndOnlyEmits)
{
   // A null segment reference makes the panel detached: it starts from its own defaults and has
   // nothing to write to.
   LANSegmentPanel *panel = Show(new LANSegmentPanel(cui::TeamNetRef()));
   PanelView v{*panel};
   EXPECT_EQ(panel->GetName(), "LAN 1");
   EXPECT_EQ(v.Row(), 10);
   EXPECT_EQ(v.Bandwidth()->get_text(), "");
   EXPECT_FALSE(v.Bandwidth()->is_sensitive());
   EXPECT_EQ(panel->GetBandwidth(), -1);
   EXPECT_EQ(panel->GetPacketLoss(), 0);
   int changes = 0;
   panel->changed.connect([&changes] { changes++; });
   v.Type()->set_active(3);
   v.Name()->set_text("Mine");
   // Two edits give at least two signals. Choosing a type also fills the bandwidth field, which
   // may add further ones.
   EXPECT_GE(changes, 2);
   EXPECT_EQ(panel->GetBandwidth(), 128);
   EXPECT_EQ(backbone->GetBandwidth(), 1544);   // no segment anywhere was touched
}

// Adds an open segment dialog to the team world and counts what it reports. After gone turns true,
// dlg must not be used.
struct NetDlgWorld : TeamWorld {
   ui::TeamNetDlg *dlg = nullptr;
   bool gone = false;
   int accepted = 0;

   void Open(const Glib::ustring &name, bool editing)
   {
      dlg = new ui::TeamNetDlg(name, editing);
      // The signals are connected before the manager gets the dialog, so that no early destruction
      // or acceptance is missed.
      dlg->destroyed.connect([this] { gone = true; });
      dlg->accepted.connect([this] { accepted++; });
      dlgs->Add(dlg);
      dlgs->window.show();
      // Mapping needs the main loop, so the loop runs until the dialog is up. A click before that
      // would meet a window not yet on screen.
      uitest::PumpUntil([this] { return dlg->is_mapped(); });
      uitest::Drain();
   }
   Gtk::Button *OK() { return TsFind<Gtk::Button>(*dlg, "lanSegmentOK"); }
};

TEST_F(NetDlgWorld, OkFollowsTheNameAndAcceptingLeavesTheDialogInsensitive)
{
   Open("", false);
   EXPECT_EQ(dlg->get_title(), "Add LAN Segment to Team");
   std::string shot = uitest::Screenshot(GTK_WIDGET(dlg->Gtk::Window::gobj()), "teamNetDlg-add");
   EXPECT_TRUE(OK()->is_sensitive()) << "an empty first name blocks nothing until an edit";
   Gtk::Entry *name = TsFind<Gtk::Entry>(*dlg, "lanSegmentName");
   name->set_text("x");
   EXPECT_TRUE(OK()->is_sensitive());
   // The same empty text that was accepted at opening now blocks OK, because this time it results
   // from an edit.
   name->set_text("");
   EXPECT_FALSE(OK()->is_sensitive());
   name->set_text("Backbone");
   ASSERT_TRUE(OK()->is_sensitive());

   OK()->clicked();
   uitest::Drain();
   EXPECT_EQ(accepted, 1);
   EXPECT_FALSE(gone);
   // Accepting does not close the dialog. It stays, insensitive, so that the receiver can still
   // read the panel, as the next lines do, and decide when it goes.
   EXPECT_FALSE(dlg->is_sensitive());
   EXPECT_EQ(dlg->GetPanel().GetName(), "Backbone");
   EXPECT_EQ(dlg->GetPanel().GetBandwidth(), -1);
}

TEST_F(NetDlgWorld, CancelDestroysWithoutAcceptingAndEditingHasItsTitle)
{
   Open("LAN 4", true);
   EXPECT_EQ(dlg->get_title(), "Edit LAN Segment");
   EXPECT_EQ(dlg->GetPanel().GetName(), "LAN 4");
   TsFind<Gtk::Button>(*dlg, "lanSegmentCancel")->clicked();
   // The wait watches the flag and not the dialog, since the pointer may be dead as soon as the
   // condition holds.
   uitest::PumpUntil([this] { return gone; });
   EXPECT_TRUE(gone);
   EXPECT_EQ(accepted, 0);
}

TEST_F(TeamWorld, SegmentDescriptionIsValidMarkupForEveryPreset)
{
   // The second line starts with the rate where there is one: 56 with loss 15 gives "56 Kbps, 1.5%
   // loss". Unlimited has no rate, so just the loss remains there, and 300 fits no preset and is
   // named "Custom".
   const struct {
      int bandwidth, loss;
      const char *markup;
   } cases[] = {
      {56, 15, "<b>Modem (56 Kbps)</b>\n<small>56 Kbps, 1.5% loss</small>"},
      {-1, 0, "<b>Unlimited</b>\n<small>0.0% loss</small>"},
      {300, 1000, "<b>Custom</b>\n<small>300 Kbps, 100.0% loss</small>"},
   };
   for (const auto &c : cases) {
      ui::teamSettings::Net page(&Edit(), kilnor->Add("A & <b>", c.bandwidth, c.loss));
      EXPECT_EQ(page.GetDescription(), c.markup);
      // The title is plain text and keeps the characters of the name as they are, while the
      // description is markup and does not contain the name.
      EXPECT_EQ(page.GetTitle(), "A & <b>");
      EXPECT_EQ(page.GetIcon().get_string(), "zeli_pvn");
   }
   for (int i = 0; i < cui::TeamNet::GetConnectionTypeCount(); i++) {
      int bandwidth = cui::TeamNet::GetConnectionTypeDescriptor(i)->bandwidth;
      ui::teamSettings::Net page(&Edit(), kilnor->Add("n", bandwidth, 7));
      GError *error = nullptr;
      // Pango is the judge here: a preset name with an unescaped character would make the parse
      // fail. The error is set on failure alone and has to be freed by the caller.
      EXPECT_TRUE(pango_parse_markup(page.GetDescription().c_str(), -1, 0, nullptr, nullptr, nullptr, &error))
         << page.GetDescription();
      if (error != nullptr) {
         g_error_free(error);
      }
   }
}

/* The table's rows as (VM name, adapter name, the set check column or "-"). */
std::vector<std::string> TsRows(ui::teamSettings::Table &table)
{
   // The columns come from the table itself because the number of segment columns depends on the
   // team. A set column overwrites the mark found before it, so each row yields one mark.
   const auto &c = table.GetColumns();
   std::vector<std::string> rows;
   for (Gtk::TreeIter it = table.GetStore()->children().begin(); it; ++it) {
      Glib::ustring vm = (*it)[c.vmName], adapter = (*it)[c.adapterName];
      std::string mark = "-";
      const struct {
         const Gtk::TreeModelColumn<bool> *col;
         const char *name;
      } kinds[] = {{&c.bridged, "bridged"}, {&c.nat, "nat"}, {&c.hostOnly, "hostOnly"}, {&c.custom, "custom"}};
      for (const auto &k : kinds) {
         if ((*it)[*k.col]) {
            mark = k.name;
         }
      }
      for (size_t i = 0; i < c.segments.size(); i++) {
         if ((*it)[c.segments[i]]) {
            // The number is the segment's place among the segment columns: here "seg0" is
            // "Backbone" and "seg1" the other one.
            mark = "seg" + std::to_string(i);
         }
      }
      rows.push_back(vm + "/" + adapter + "/" + mark);
   }
   return rows;
}

TEST_F(TeamWorld, AdapterTableRowsFollowTheStartupOrderAndTheChecksMoveTheMark)
{
   ui::teamSettings::Table *table = Show(new ui::teamSettings::Table(&Edit(), dlgs.get()));
   EXPECT_EQ(table->get_columns().size(), 8u);   // VM, adapter, two segments, four kinds
   // The VM and adapter columns come first, so segment i has its check column at 2 + i.
   EXPECT_EQ(table->get_column(2)->get_title(), "Backbone");
   // "DB" leads by its position 0 and has a "None" row although it owns no adapter. The member's
   // name stands on its first row alone, which is why the second adapter of "Web" begins with an
   // empty name.
   EXPECT_EQ(TsRows(*table), (std::vector<std::string>{"DB/None/-", "Web/Ethernet 1/bridged", "/Ethernet 2/seg0"}));

   // Calls the table's handler with the path, column and kind that a click on a check box stands
   // for. The segment index matters for the PVN kind.
   auto toggle = [&](const char *path, int kind, size_t segment = 0) {
      table->OnConnectionToggled(path, table->KindColumn(kind, segment).index(), kind);
   };
   NIC *first = dynamic_cast<NIC *>(web->nic.GetDevices()[0]);
   NIC *second = dynamic_cast<NIC *>(web->nic.GetDevices()[1]);
   toggle("0", NIC::NAT);   // no adapter: nothing
   EXPECT_EQ(TsRows(*table)[0], "DB/None/-");
   toggle("1", NIC::NAT);
   EXPECT_EQ(TsRows(*table)[1], "Web/Ethernet 1/nat");
   EXPECT_TRUE(first->IsConnected());
   // Choosing a kind also connects the adapter, both now and at start-up.
   EXPECT_TRUE(first->IsStartConnected());
   toggle("1", NIC::NAT);   // clearing the set box disconnects, the kind stays
   EXPECT_EQ(TsRows(*table)[1], "Web/Ethernet 1/-");
   EXPECT_FALSE(first->IsConnected());
   EXPECT_FALSE(first->IsStartConnected());
   // Keeping the kind separates "disconnected" from "not configured": the row shows no mark, yet
   // the adapter remembers NAT.
   EXPECT_EQ(first->GetConnectionType(), NIC::NAT);
   toggle("1", NIC::CUSTOM);   // no custom network named: nothing
   EXPECT_FALSE(first->IsConnected());
   // Row 2 is the second adapter of "Web". Moving it from segment 0 to segment 1 changes its
   // segment ID and leaves the connection type as it was.
   toggle("2", NIC::PVN, 1);
   EXPECT_EQ(second->GetPvnID(), lab->GetPvnID());
   EXPECT_EQ(second->GetConnectionType(), NIC::PVN);
   EXPECT_EQ(TsRows(*table)[2], "/Ethernet 2/seg1");

   lab->SetName("Lab 2");
   // The rename is announced by hand. The table picks up the new column title from this signal
   // without being rebuilt.
   lab->changed.emit();
   EXPECT_EQ(table->get_column(3)->get_title(), "Lab 2");
}

TEST_F(TeamWorld, AdaptersAreAddedAndRemovedOnlyWhilePoweredOff)
{
   ui::teamSettings::Summary *tab = Show(new ui::teamSettings::Summary(&Edit(), dlgs.get()));
   Gtk::Button *add = TsFind<Gtk::Button>(*tab, "teamAddAdapter");
   Gtk::Button *remove = TsFind<Gtk::Button>(*tab, "teamRemoveAdapter");
   ui::teamSettings::Table &table = tab->GetTable();
   EXPECT_FALSE(add->is_sensitive());
   EXPECT_FALSE(remove->is_sensitive());

   // "DB" has its single "None" row at path 0. Selecting it is enough to add an adapter, but there
   // is none to remove.
   table.get_selection()->select(Gtk::TreePath("0"));   // DB, without adapters
   EXPECT_TRUE(add->is_sensitive());
   EXPECT_FALSE(remove->is_sensitive());
   add->clicked();
   ASSERT_EQ(db->nic.GetDevices().size(), 1u);
   EXPECT_EQ(dynamic_cast<NIC *>(db->nic.GetDevices()[0])->GetEmulation(), NIC::VLANCE);
   EXPECT_TRUE(remove->is_sensitive()) << "re-evaluated without a new selection";
   remove->clicked();
   EXPECT_TRUE(db->nic.GetDevices().empty());
   EXPECT_FALSE(remove->is_sensitive());

   const struct {
      const char *key;
      // The emulation depends on the guest: "darwin" gets E1000 even as a 32-bit guest, any 64-bit
      // guest gets it too, and the 32-bit "other" gets VLANCE.
      bool is64;
      NIC::Emulation emulation;
   } guests[] = {{"darwin", false, NIC::E1000}, {"other", true, NIC::E1000}, {"other", false, NIC::VLANCE}};
   for (const auto &g : guests) {
      cui::Host::GuestOSInfo row;
      row.key = g.key;
      row.is64Bit = g.is64;
      db->SetGuestOSInfo(row);
      // The row is selected again before each addition, since AddAdapter acts on the selected
      // member.
      table.get_selection()->select(Gtk::TreePath("0"));
      table.AddAdapter();
      ASSERT_FALSE(db->nic.GetDevices().empty());
      EXPECT_EQ(dynamic_cast<NIC *>(db->nic.GetDevices().back())->GetEmulation(), g.emulation) << g.key;
   }

   // The loop left "DB" with three adapters in rows 0 to 2, so path 4 falls on "Web". A powered-on
   // member may neither gain nor lose adapters.
   web->SetPower(cui::VMEditable::POWERED_ON);
   table.get_selection()->select(Gtk::TreePath("4"));   // Web's first row, after DB's three
   EXPECT_FALSE(add->is_sensitive());
   EXPECT_FALSE(remove->is_sensitive());
   web->SetPower(cui::VMEditable::SUSPENDED);
   // Selecting a row that is already selected emits no change. Clearing the selection first makes
   // the buttons look at the new power state.
   table.get_selection()->unselect_all();
   table.get_selection()->select(Gtk::TreePath("4"));
   EXPECT_FALSE(add->is_sensitive());
}

TEST_F(TeamWorld, MemberPageWritesNothingUntilTheFirstChange)
{
   UiEditable &e = Edit();
   ui::teamSettings::VM *page = Show(new ui::teamSettings::VM(&e, web));
   EXPECT_EQ(page->GetPosition(), 1);
   EXPECT_EQ(page->GetDelay(), 30);
   // Filling in position 1 and delay 30 is not an edit. Without this, just opening the settings
   // would change the team.
   EXPECT_TRUE(Edit().startupWrites.empty());
   Gtk::SpinButton *delay = TsFind<Gtk::SpinButton>(*page, "teamVMDelay");
   delay->set_value(2000);
   // The delay is limited to 0 to 999 seconds: 2000 ends at 999 and -3 at 0.
   EXPECT_EQ(page->GetDelay(), 999);
   delay->set_value(-3);
   EXPECT_EQ(page->GetDelay(), 0);
   ASSERT_EQ(Edit().startupWrites.size(), 2u);
   EXPECT_EQ(Edit().startupWrites[1].vm, Vm(0));
   // A write carries position, flag and delay together, so changing the delay must send the
   // unchanged position 1 along.
   EXPECT_EQ(Edit().startupWrites[1].order, 1);
   EXPECT_TRUE(Edit().startupWrites[1].flag);
   EXPECT_EQ(Edit().startupWrites[1].delay, 0);

   // The change is reported before the write, and a rename writes nothing.
   size_t writesAtReport = 99;
   // The handler notes how many writes existed when the change was reported. It sees 2 while the
   // third is still to come. The rename then reports with 3, which shows that it added none
   // itself.
   page->changed.connect([&] { writesAtReport = Edit().startupWrites.size(); });
   page->SetPosition(4);
   EXPECT_EQ(writesAtReport, 2u);
   EXPECT_EQ(Edit().startupWrites.back().order, 4);
   web->SetName("Web 2");
   EXPECT_EQ(writesAtReport, 3u);
   EXPECT_EQ(page->GetTitle(), "Web 2");

   const struct {
      int power;
      bool clone;
      const char *stock;
   } icons[] = {{0, false, "zeli_vmlist_on"}, {1, false, "zeli_vm_off"}, {2, false, "zeli_vmlist_suspend"},
                {0, true, "zeli_vm_clone_on"}, {1, true, "zeli_vm_clone"}, {2, true, "zeli_vm_clone_suspended"}};
   for (const auto &i : icons) {
      // The icon is worked out at each call from the power state and the linked-clone flag, with
      // no signal needed. State 0 is on, 1 off and 2 suspended.
      web->linkedClone = i.clone;
      web->powerState = i.power;
      EXPECT_EQ(page->GetIcon().get_string(), i.stock);
   }
}

/* The rows of a property notebook's list: the name column. */
std::vector<std::string> TsNames(ui::property::Notebook &book)
{
   std::vector<std::string> names;
   Glib::RefPtr<Gtk::TreeModel> model = book.GetPageList().get_model();
   // A fresh column record can read the model because columns are matched by their index, and a
   // record of the same class numbers them alike. The page lists' own columns further down rely on
   // this too.
   ui::property::Notebook::Columns c;
   for (Gtk::TreeIter it = model->children().begin(); it; ++it) {
      Glib::ustring n = (*it)[c.colName];
      names.push_back(n);
   }
   return names;
}

std::string TsSelected(ui::property::Notebook &book)
{
   Gtk::TreeIter it = book.GetPageList().get_selection()->get_selected();
   ui::property::Notebook::Columns c;
   return it ? Glib::ustring((*it)[c.colName]) : Glib::ustring("<none>");
}

TEST_F(TeamWorld, StartupTabListsMembersInOrderAndSwapsThem)
{
   auto group = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_BOTH);
   ui::teamSettings::VMStartup *tab = Show(new ui::teamSettings::VMStartup(&Edit(), group, dlgs.get()));
   Gtk::Button *up = TsFind<Gtk::Button>(*tab, "teamVMUp");
   Gtk::Button *down = TsFind<Gtk::Button>(*tab, "teamVMDown");
   Gtk::Button *remove = TsFind<Gtk::Button>(*tab, "teamRemoveVM");
   EXPECT_EQ(TsNames(*tab), (std::vector<std::string>{"DB", "Web"}));
   // The first page added belongs to "Web", though "DB" is the first row. The selection thus
   // starts on the last row, where moving up is possible and moving down is not.
   EXPECT_EQ(TsSelected(*tab), "Web") << "the first member's page is selected";
   EXPECT_TRUE(up->is_sensitive());
   EXPECT_FALSE(down->is_sensitive());
   EXPECT_TRUE(remove->is_sensitive());

   ui::teamSettings::VMStartup::Columns c;
   Gtk::TreeIter last = tab->GetPageList().get_model()->children().begin();
   ++last;
   EXPECT_EQ(Glib::ustring((*last)[c.delay]), "30 s");

   // Moving up swaps two positions and so needs two writes: "Web" goes from 1 to 0 and "DB" from 0
   // to 1, the latter being written last. The selection moves with the member, and the two arrows
   // change roles.
   up->clicked();
   EXPECT_EQ(TsNames(*tab), (std::vector<std::string>{"Web", "DB"}));
   EXPECT_EQ(TsSelected(*tab), "Web");
   EXPECT_FALSE(up->is_sensitive());
   EXPECT_TRUE(down->is_sensitive());
   ASSERT_GE(Edit().startupWrites.size(), 2u);
   EXPECT_EQ(Edit().startupWrites.back().vm, Vm(1));
   EXPECT_EQ(Edit().startupWrites.back().order, 1);

   // The Add menu's items, in order.
   std::vector<std::string> items;
   Gtk::Menu *menu = dynamic_cast<Gtk::Menu *>(tab->GetUIManager()->get_widget("/AddPopup"));
   ASSERT_NE(menu, nullptr);
   for (Gtk::Widget *w : menu->get_children()) {
      Gtk::MenuItem *item = dynamic_cast<Gtk::MenuItem *>(w);
      Gtk::Label *label = item != nullptr ? dynamic_cast<Gtk::Label *>(item->get_child()) : nullptr;
      // The label is either the item's direct child or sits in a box beside an image, in which
      // case the first label in the box is taken. Reading the label and not the text keeps the
      // underscores.
      if (label == nullptr) {
         if (Gtk::Container *box = dynamic_cast<Gtk::Container *>(item->get_child())) {
            for (Gtk::Widget *k : box->get_children()) {
               label = label != nullptr ? label : dynamic_cast<Gtk::Label *>(k);
            }
         }
      }
      items.push_back(label != nullptr ? label->get_label() : "?");
   }
   EXPECT_EQ(items, (std::vector<std::string>{"_New Virtual Machine...", "_Existing Virtual Machine...",
                                              "New _Clone of Virtual Machine..."}));

   // Removing: the page goes with its member, then nothing is selected.
   remove->clicked();
   EXPECT_EQ(Edit().removedVMs, std::vector<cui::VM *>{Vm(0)});
   EXPECT_EQ(TsNames(*tab), std::vector<std::string>{"DB"});
   // The selection passes to the neighbour that is left, so the remove button can be used again at
   // once. With the last member gone, all three buttons turn insensitive.
   EXPECT_EQ(TsSelected(*tab), "DB");
   remove->clicked();
   EXPECT_TRUE(TsNames(*tab).empty());
   EXPECT_FALSE(remove->is_sensitive());
   EXPECT_FALSE(up->is_sensitive());
   EXPECT_FALSE(down->is_sensitive());
}

TEST_F(TeamWorld, StartupTabShowsAnAddedMemberAndReportsAFailedRemoval)
{
   auto group = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_BOTH);
   ui::teamSettings::VMStartup *tab = Show(new ui::teamSettings::VMStartup(&Edit(), group, dlgs.get()));
   // Supplies the editable for a VM that joins during the test. It must be set before AddVM asks
   // for it.
   Edit().makeMember = [this](cui::VM *) -> cui::VMEditable * {
      return new teamtest::MemberEditable(host.get(), "Added");
   };
   // Positions need not be consecutive: 7 sorts after 0 and 1, so the new member lands at the end.
   team->startup[Vm(2)] = {7, 1, 0};
   // The tab's own handler is passed as the completion slot, so its list grows by the same path as
   // after a real addition. The new row is then selected.
   Edit().AddVM(Vm(2), cui::ErrorSlot(), sigc::mem_fun(*tab, &ui::teamSettings::VMStartup::OnVMAdded));
   EXPECT_EQ(TsNames(*tab), (std::vector<std::string>{"DB", "Web", "Added"}));
   EXPECT_EQ(TsSelected(*tab), "Added");

   // A refused removal must leave the list as it was, with all three rows, and tell the user
   // through exactly one dialog.
   Edit().removeVMFailure = "The member is busy";
   dlgs->window.show();
   TsFind<Gtk::Button>(*tab, "teamRemoveVM")->clicked();
   EXPECT_EQ(TsNames(*tab).size(), 3u);
   EXPECT_EQ(dlgs->GetDlgCount(), 1);
}

TEST_F(TeamWorld, LanTabAddsSelectsAndRemovesSegments)
{
   auto group = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_BOTH);
   ui::teamSettings::Networks *tab = Show(new ui::teamSettings::Networks(&Edit(), group, dlgs.get()));
   Gtk::Button *add = TsFind<Gtk::Button>(*tab, "teamAddLAN");
   Gtk::Button *remove = TsFind<Gtk::Button>(*tab, "teamRemoveLAN");
   EXPECT_EQ(TsNames(*tab), (std::vector<std::string>{"Backbone", "Lab & <Net>"}));
   EXPECT_EQ(TsSelected(*tab), "Backbone");
   ui::teamSettings::Networks::Columns c;
   // Unlike the name column, the summary column holds markup: it is the page's description of the
   // segment.
   Glib::ustring summary = (*tab->GetPageList().get_model()->children().begin())[c.summary];
   EXPECT_EQ(summary, "<b>Leased Line T1 (1.544 Mbps)</b>\n<small>1544 Kbps, 1.5% loss</small>");

   add->clicked();
   // The name comes from the team, where SetUp stored "LAN 3" as the next one to offer.
   EXPECT_EQ(TsNames(*tab), (std::vector<std::string>{"Backbone", "Lab & <Net>", "LAN 3"}));
   EXPECT_EQ(TsSelected(*tab), "LAN 3");
   EXPECT_TRUE(remove->is_sensitive());
   Gtk::Window *top = dynamic_cast<Gtk::Window *>(tab->get_toplevel());
   ASSERT_NE(top, nullptr);
   // After an addition the focus sits in the new segment's name field, so that typing renames it
   // straight away. The cast below relies on this widget being the entry.
   Gtk::Widget *focus = top->get_focus();
   ASSERT_NE(focus, nullptr);
   EXPECT_EQ(focus->get_name(), "lanSegmentName");
   // An edit in the page renames its row at once.
   dynamic_cast<Gtk::Entry *>(focus)->set_text("Edge");
   EXPECT_EQ(TsNames(*tab)[2], "Edge");

   // The middle row's removal selects the one after it; the last's the one before.
   tab->GetPageList().get_selection()->select(Gtk::TreePath("1"));
   remove->clicked();
   EXPECT_EQ(TsNames(*tab), (std::vector<std::string>{"Backbone", "Edge"}));
   // Removing row 1 of three selects what moved into its place, "Edge". That is then the last row,
   // so its removal falls back to "Backbone".
   EXPECT_EQ(TsSelected(*tab), "Edge");
   remove->clicked();
   EXPECT_EQ(TsSelected(*tab), "Backbone");
   EXPECT_EQ(Edit().removedSegments.size(), 2u);

   // A failed addition must leave no row and no page behind, and bring up one error dialog. The
   // remaining segment can still be removed afterwards.
   Edit().addSegmentFailure = "too many segments";
   dlgs->window.show();
   add->clicked();
   EXPECT_EQ(TsNames(*tab), std::vector<std::string>{"Backbone"});
   EXPECT_EQ(dlgs->GetDlgCount(), 1);
   remove->clicked();
   EXPECT_TRUE(TsNames(*tab).empty());
   EXPECT_FALSE(remove->is_sensitive());
}

TEST_F(TeamWorld, OptionsTabShowsTheGeneralPageAloneAndPassesTheName)
{
   auto group = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_BOTH);
   ui::teamSettings::Options *tab = Show(new ui::teamSettings::Options(&Edit(), group, dlgs.get()));
   // With a single page there is nothing to choose from, so the page list is hidden while the page
   // itself stays visible.
   EXPECT_FALSE(tab->GetListBox().is_visible());
   EXPECT_EQ(tab->GetTopic(), "team_options.htm");
   Gtk::Entry *name = TsFind<Gtk::Entry>(*tab, "teamGeneralName");
   Gtk::Entry *location = TsFind<Gtk::Entry>(*tab, "teamGeneralLocation");
   ASSERT_TRUE(name != nullptr && location != nullptr);
   EXPECT_TRUE(name->is_visible());
   EXPECT_EQ(name->get_text(), "Lab");
   EXPECT_EQ(location->get_text(), "/teams/lab.rytm");
   EXPECT_FALSE(location->get_editable());
   EXPECT_EQ(Edit().names, std::vector<std::string>{"Lab"}) << "the loaded name is passed on once";
   name->set_text("");
   name->set_text("Lab 2");
   // Each edit is passed on as it happens, the empty name included: this page filters nothing.
   EXPECT_EQ(Edit().names, (std::vector<std::string>{"Lab", "", "Lab 2"}));

   // An editable without a team shows nothing.
   UiEditable lone(nullptr, dlgs.get());
   // Building the page with no team behind the editable must not fail; the title and icon do not
   // depend on one.
   ui::teamSettings::General page(&lone);
   EXPECT_EQ(page.GetTitle(), "General");
   EXPECT_EQ(page.GetIcon().get_string(), "zeli_option_general");
}

/* The settings dialog over the double, with the help it shows recorded. */
struct TsDlg : ui::teamSettings::Dlg {
   // Points to the fixture's list. The dialogs are deleted in TearDown, before the fixture's
   // members go, so the pointer holds for a dialog's whole life.
   std::vector<std::string> *help;
   TsDlg(cui::Team *team, UiEditable *e, std::vector<std::string> *h) : ui::teamSettings::Dlg(team, e), help(h) {}
   void ShowHelp(const std::string &topic) override { help->push_back(topic); }
};

// Opens the settings dialog over an editable whose load and save the test controls. The owned
// pointer is for steering the double; the dialog takes the editable along when it goes.
struct DlgWorld : TeamWorld {
   TsDlg *dlg = nullptr;
   UiEditable *owned = nullptr;
   bool gone = false;
   std::vector<std::string> help;

   void Open(bool loadFromIdle, const std::string &loadFailure = "")
   {
      // The editable is handed over unloaded, because loading it is the dialog's own first step.
      owned = NewEditable(false);
      // True lets the load finish from the main loop. False holds it back until the test calls
      // CompleteLoad. A non-empty failure text makes it fail.
      owned->loadFromIdle = loadFromIdle;
      owned->loadFailure = loadFailure;
      dlg = new TsDlg(team.get(), owned, &help);
      // The editable was built with the fixture's manager. From here on the dialog takes that
      // part.
      owned->SetDlgMgr(dlg);
      dlg->destroyed.connect([this] { gone = true; });
      dlgs->Add(dlg);
      dlgs->window.show();
      // The flag is tested before the dialog is touched: a dialog that closes during the load
      // would leave dlg pointing at nothing.
      uitest::PumpUntil([this] { return gone || dlg->is_mapped(); });
      uitest::Drain();
   }
   Gtk::Button *Button(const char *name) { return TsFind<Gtk::Button>(*dlg, name); }
   GtkWidget *Window() { return GTK_WIDGET(dlg->Gtk::Window::gobj()); }
};

TEST_F(DlgWorld, TheModelsEditableLeavesTheDialogLoading)
{
   // Without an editable passed in, the dialog uses the one it gets from the model. That load does
   // not finish here, so the dialog keeps its loading title, has no tabs and stays insensitive.
   auto *plain = new ui::teamSettings::Dlg(team.get());
   plain->destroyed.connect([this] { gone = true; });
   dlgs->Add(plain);
   dlgs->window.show();
   uitest::PumpUntil([plain] { return plain->is_mapped(); });
   uitest::Drain();
   EXPECT_EQ(plain->get_title(), "Team Settings - Loading...");
   EXPECT_FALSE(plain->is_sensitive());
   EXPECT_EQ(plain->GetNotebook().get_n_pages(), 0);
   int w = 0, h = 0;
   plain->get_default_size(w, h);
   EXPECT_EQ(w, 600);
   EXPECT_EQ(h, 400);
   uitest::Screenshot(GTK_WIDGET(plain->Gtk::Window::gobj()), "teamSettings-loading");
   delete plain;
   // The signal comes out of the destructor itself, so the flag is set without running the loop.
   EXPECT_TRUE(gone);
}

TEST_F(DlgWorld, LoadsShowsEachTabsHelpAndSavesOnOk)
{
   Open(true);
   // The tabs are built when the load finishes, so their number tells that the dialog is ready.
   ASSERT_TRUE(uitest::PumpUntil([this] { return dlg->GetNotebook().get_n_pages() == 4; }));
   EXPECT_EQ(dlg->get_title(), "Team Settings - Lab");
   EXPECT_TRUE(dlg->is_sensitive());
   const char *labels[] = {"Connections", "Virtual Machines", "LAN Segments", "Options"};
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(dlg->GetNotebook().get_tab_label_text(*dlg->GetNotebook().get_nth_page(i)), labels[i]);
      dlg->GetNotebook().set_current_page(i);
      // The help topic is that of the tab in front at the moment of the click. Showing help must
      // leave the dialog usable, which is checked after each tab.
      Button("teamSettingsHelp")->clicked();
      uitest::Drain();
      EXPECT_TRUE(dlg->is_sensitive());
   }
   EXPECT_EQ(help, (std::vector<std::string>{"teams_summary.htm", "team_vms.htm", "team_lan.htm", "team_options.htm"}));
   dlg->GetNotebook().set_current_page(0);
   uitest::Screenshot(Window(), "teamSettings-connections");
   dlg->GetNotebook().set_current_page(2);
   uitest::Screenshot(Window(), "teamSettings-lanSegments");

   Button("teamSettingsOK")->clicked();
   uitest::Drain();
   // The double counts the save but does not complete it, which holds the dialog in its saving
   // state for the checks that follow.
   EXPECT_EQ(owned->saves, 1);
   EXPECT_FALSE(gone);
   EXPECT_FALSE(dlg->is_sensitive()) << "insensitive while saving";
   // Success closes the dialog during this call, so neither dlg nor owned may be used after it.
   owned->CompleteSave();
   EXPECT_TRUE(gone);
}

TEST_F(DlgWorld, AFailedSaveKeepsTheEditsAndAFailedLoadCloses)
{
   Open(false);
   // Completing the load by hand builds the four tabs within the call, so no pumping is needed
   // before they are counted.
   owned->CompleteLoad();
   ASSERT_EQ(dlg->GetNotebook().get_n_pages(), 4);
   Gtk::Entry *name = TsFind<Gtk::Entry>(*dlg, "teamGeneralName");
   name->set_text("Renamed");
   // The save now ends from the loop, after the click has returned, and ends with the failure
   // text.
   owned->saveFromIdle = true;
   owned->saveFailure = "disk full";
   Button("teamSettingsOK")->clicked();
   ASSERT_TRUE(uitest::PumpUntil([this] { return dlg->is_sensitive(); }));
   EXPECT_FALSE(gone);
   EXPECT_EQ(name->get_text(), "Renamed");
   // The edit survives in the working copy as well as in the field, so a second OK can save it
   // without retyping.
   EXPECT_EQ(owned->Working()->GetDisplayName(), "Renamed");
   EXPECT_EQ(dlg->GetDlgCount(), 1) << "the save's error";
   owned->saveFailure = "";
   Button("teamSettingsOK")->clicked();
   // The counter covers attempts: the failed save was the first. It is read before pumping, while
   // the editable is certain to exist.
   EXPECT_EQ(owned->saves, 2) << "a second OK saves again";
   ASSERT_TRUE(uitest::PumpUntil([this] { return gone; }));

   // A failed load: an error, and the dialog goes with it.
   gone = false;
   // Open replaces dlg and owned, which died with the first dialog. The flag was reset just
   // before, since Open stops waiting when it is set.
   Open(true, "no such team");
   ASSERT_TRUE(uitest::PumpUntil([this] { return dlg->GetDlgCount() == 1; }));
   EXPECT_FALSE(gone);
   // The dialog with the failed load stays behind its error message, unusable, and goes when the
   // message is answered.
   EXPECT_FALSE(dlg->is_sensitive());
   std::vector<lui::Dlg *> errors = zelitest::DlgsOf(*dlg);
   ASSERT_EQ(errors.size(), 1u);
   zelitest::Click(errors[0], "OK");
   ASSERT_TRUE(uitest::PumpUntil([this] { return gone; }));
}

// Returns the first visible top-level window of type T, or null. The tests call it in a wait
// condition, since the window they look for appears from the main loop.
template <class T>
T *TsShownToplevel()
{
   for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
      if (T *found = dynamic_cast<T *>(w)) {
         if (w->is_visible()) {
            return found;
         }
      }
   }
   return nullptr;
}

/* The chooser's folder once it has settled there (GTK changes folders from the loop). */
std::string TsFolder(lui::DlgFileBrowser *chooser, const std::string &expected)
{
   // The result of the wait is ignored on purpose: the folder actually reached is returned, so a
   // failed comparison shows where the chooser stood.
   uitest::PumpUntil([&] { return chooser->get_current_folder() == expected; }, 2000);
   return chooser->get_current_folder();
}

TEST_F(TeamWorld, VMChooserOffersTheHostsVMFolderAndACancelSaysCanceled)
{
   peers::TempDir vms;
   cui::HostSettings *settings = host->GetSettings();
   ASSERT_NE(settings, nullptr);
   // The old folder is remembered because the setting is changed through the host; it is put back
   // at the end.
   std::string old = settings->GetDefaultVMPath();
   settings->SetDefaultVMPath(vms.path);
   // The new path takes effect through the loop. Opening the chooser before that would show the
   // former folder.
   ASSERT_TRUE(uitest::PumpUntil([&] { return settings->GetDefaultVMPath() == vms.path; }, 2000));
   UiEditable &e = Edit();
   dlgs->window.show();

   std::unique_ptr<lui::DlgFileBrowser> first(e.NewVMChooser("Choose"));
   EXPECT_EQ(TsFolder(first.get(), vms.path), vms.path);
   // The folder also has to be among the chooser's shortcuts. It may arrive there later than the
   // chooser itself, hence the wait.
   EXPECT_TRUE(uitest::PumpUntil(
      [&] {
         std::vector<std::string> shortcuts = first->list_shortcut_folders();
         return std::find(shortcuts.begin(), shortcuts.end(), vms.path) != shortcuts.end();
      },
      2000));
   ASSERT_NE(first->get_filter(), nullptr);
   EXPECT_EQ(first->get_filter()->get_name(), "Virtual Machines (*.ryx)");
   EXPECT_EQ(first->list_filters().size(), 2u);
   // The first chooser goes before the next step searches the top-level windows for one of the
   // same type.
   first.reset();

   // The chooser of the add, cancelled: "Canceled", as cancelled, and the start folder kept.
   lui::DlgFileBrowser *chooser = nullptr;
   cuitest::OpLog cancelled;
   e.AddExistingVM(cancelled.Slot(), cancelled.Done());
   // The condition stores the chooser it finds, so the pointer is set as soon as the wait
   // succeeds.
   ASSERT_TRUE(uitest::PumpUntil([&] { return (chooser = TsShownToplevel<lui::DlgFileBrowser>()) != nullptr; }));
   EXPECT_EQ(chooser->get_title(), "Choose a Virtual Machine to Add to the Team");
   chooser->response(Gtk::RESPONSE_CANCEL);
   ASSERT_TRUE(uitest::PumpUntil([&] { return cancelled.Over(); }));
   EXPECT_TRUE(cancelled.cancelled);
   EXPECT_EQ(cancelled.text, "Canceled");
   // A cancelled chooser must not leave its folder as the start for the next one.
   EXPECT_EQ(e.GetLastFolder(), "");
   settings->SetDefaultVMPath(old);
   // The restored path is waited for as well, while the host still exists; TearDown deletes it
   // right after.
   uitest::PumpUntil([&] { return settings->GetDefaultVMPath() == old; }, 2000);
}

TEST_F(TeamWorld, AVMMadeForATeamOffersNoFormatChoiceAndCancellingSaysSo)
{
   // This test needs a console host of its own in place of the plain one. The locals are destroyed
   // in reverse, so the editable goes before its team and the team before this host.
   zelitest::RecordingHost console(dlgs.get(), hosttest::TheConsole().localRoot);
   teamtest::FileTeam onConsole(&console, "/teams/c.rytm", "c-1", dlgs.get());
   UiEditable e(&onConsole, dlgs.get());
   dlgs->window.show();
   cuitest::OpLog heard;
   e.AddNewVM(heard.Slot(), heard.Done());
   ui::wizard::VM *w = nullptr;
   ASSERT_TRUE(uitest::PumpUntil([&] { return (w = TsShownToplevel<ui::wizard::VM>()) != nullptr; }));
   EXPECT_FALSE(w->IsFormatChoiceOffered());
   // The signal is emitted directly in place of a user's click. The listener must hear exactly one
   // outcome, marked as cancelled.
   w->cancelledSignal.emit();
   EXPECT_EQ(heard.calls, 1);
   EXPECT_TRUE(heard.cancelled);
   EXPECT_EQ(heard.text, "Canceled");
   // The wizard is still there after its signal, so it is deleted by hand, before the editable
   // that opened it leaves scope.
   delete w;
}

} // namespace
