/*
 * Joins the clone wizard's model, cui::wizard::Clone, and its window in one object: the controls
 * call the model's setters, and the model's name and location signals write back to the entries
 * and the summary. The source page follows the VM's snapshot tree, and each change of the tree
 * rebuilds the list through RefillSnapshotList, which uses the uid kept in the model to find the
 * chosen row again. The VM may go before the window or outlive it, so its connections are cut by
 * whichever ends first.
 */
#include "zeliLinux/wizard/clone.h"

#include "cui/host.h"
#include "cui/hostSettings.h"
#include "cui/snapshot.h"
#include "cui/snapshotTree.h"
#include "cui/vm.h"
#include "lui/fileEntry.h"
#include "lui/frame.h"
#include "lui/utils.h"
#include "lui/vmSpacer.h"
#include "misc/panic.h"
#include "zeliLinux/wizard/page.h"
#include "zeliLinux/wizard/progressPage.h"

namespace ui {
namespace wizard {

namespace {

/* The widget itself and what it holds shown (conditional parts are hidden after). */
template <class W>
W &CloneShown(W &widget)
{
   widget.show_all();
   return widget;
}

} // namespace

Clone::Clone(cui::VM *vm, cui::Host *host, int source)
   : cui::wizard::Clone(vm, host, source),
     Wizard("@&!*@*@(msg.ui.wizard.clone.title)Clone Virtual Machine Wizard"),
     vm(vm),
     snapshotStore(Gtk::ListStore::create(srcColumns)),
     snapshotCombo(snapshotStore),
     descriptionTable(2, 2, false)
{
   set_name("cloneWizard");
   // The snapshot tree goes with the VM.
   vmGoneConnection = vm->destroyedSignal.connect([this] {
      snapshotTreeConnection.disconnect();
      // The this-> is needed: a bare vm would name the constructor's parameter, which the lambda
      // does not capture. With the member null, RefillSnapshotList returns at once.
      this->vm = nullptr;
   });
   Init();
   nameChangedSignal.connect(sigc::mem_fun(*this, &Clone::OnNameChanged));
   locationChangedSignal.connect(sigc::mem_fun(*this, &Clone::OnLocationChanged));
   // Neither signal reports values set before it was connected, so the first state is copied by
   // hand.
   OnNameChanged();
   OnLocationChanged();
}

Clone::~Clone()
{
   snapshotTreeConnection.disconnect();
   // The lambda on destroyedSignal holds this with no tracking by sigc, so a VM that outlives the
   // window would write into freed memory if it stayed connected.
   vmGoneConnection.disconnect();
}

// Builds a new page for the index and returns it. The controls are members of the window, so one
// page can write to a control that another page shows, as OnTypeToggled does with the summary's
// intro. The source and type pages read vm, which must still exist when they are made.
cui::wizard::Page *Clone::CreatePage(int index, const std::string &title,
                                     const std::string &subtitle)
{
   Page *page = new Page(title, subtitle);
   switch (index) {
   case PAGE_WELCOME:
      CreateWelcomePage(*page);
      break;
   case PAGE_SOURCE:
      CreateSourcePage(*page);
      break;
   case PAGE_TYPE:
      CreateTypePage(*page);
      break;
   case PAGE_NAME:
      CreateNamePage(*page);
      break;
   case PAGE_SUMMARY:
      CreateSummaryPage(*page);
      break;
   default:
      NOT_REACHED();
   }
   return page;
}

cui::wizard::ProgressPage *Clone::CreateProgressPage(const std::string &title,
                                                     const std::string &subtitle)
{
   ProgressPage *page = new ProgressPage(title, subtitle);
   page->set_name("cloneProgressPage");
   return page;
}

void Clone::CreateWelcomePage(Page &page)
{
   page.set_name("cloneWelcomePage");
   // The settings of this console's VMs have no template mode: the way that exists is named.
   view::WrapLabel *text = Gtk::manage(new view::WrapLabel(
      "This wizard will help you create a copy of this virtual machine. \n\nA clone is made from "
      "its current state or from one of its snapshots. If you intend for other users to create "
      "clones from this virtual machine, take a snapshot for them to clone from with VM > "
      "Snapshot > Take Snapshot."));
   text->set_alignment(0.0, 0.0);
   page.Add(CloneShown(*text));
}

void Clone::CreateSourcePage(Page &page)
{
   page.set_name("cloneSourcePage");
   // Set before RefillSnapshotList runs at the end of this method, which goes through it to allow
   // or block Next.
   sourcePage = &page;
   lui::Frame *frame = Gtk::manage(new lui::Frame("Clone Source"));
   Gtk::VBox *sources = Gtk::manage(new Gtk::VBox(false, 10));
   frame->SetContent(*sources);

   Gtk::RadioButton::Group group;
   currentStateRadio.set_name("cloneCurrentState");
   lui::PackRadioBoxWithText(currentStateRadio, group, *sources, "Clone from cu_rrent state",
                             vm->IsTemplate()
                                ? "This virtual machine is a template. It can be cloned only "
                                  "from a snapshot."
                                : "Creating a linked clone from the current state will create a "
                                  "new snapshot.");
   currentStateRadio.signal_toggled().connect(sigc::mem_fun(*this, &Clone::OnSourceChanged));

   Gtk::VBox *snapshotBox = Gtk::manage(new Gtk::VBox(false, 10));
   snapshotRadio.set_name("cloneSnapshot");
   lui::PackRadioBox(snapshotRadio, group, *sources, "Clone from a _snapshot", snapshotBox);
   snapshotCombo.set_name("cloneSnapshotCombo");
   /*
    * A list popup: a menu popup makes a widget per row, which thousands of
    * snapshots make slow to fill and to scroll through.  The style is
    * taken before the first fill.
    */
   static bool listStyled = false;
   // RC styles hold for the whole process, so the string is parsed once however many wizards open.
   // The pattern matches the combo by the name set above, which therefore has to come before
   // ensure_style.
   if (!listStyled) {
      Gtk::RC::parse_string("style \"cloneSnapshotList\" { GtkComboBox::appears-as-list = 1 }\n"
                            "widget \"*cloneSnapshotCombo\" style \"cloneSnapshotList\"\n");
      listStyled = true;
   }
   snapshotCombo.ensure_style();
   Gtk::CellRendererText *cell = Gtk::manage(new Gtk::CellRendererText);
   snapshotCombo.pack_start(*cell, true);
   snapshotCombo.add_attribute(cell->property_text(), srcColumns.name);
   snapshotBox->pack_start(snapshotCombo, false, false);
   snapshotBox->pack_start(descriptionTable, true, true);
   snapshotCombo.signal_changed().connect(sigc::mem_fun(*this, &Clone::OnSourceChanged));
   snapshotRadio.signal_toggled().connect(sigc::mem_fun(*this, &Clone::OnSourceChanged));

   descriptionTable.set_name("cloneDescription");
   Gtk::Label *heading = Gtk::manage(new Gtk::Label("Description:"));
   heading->set_alignment(0.0, 0.5);
   descriptionTable.attach(*heading, 0, 2, 0, 1, Gtk::FILL, Gtk::FILL);
   descriptionTable.attach(*Glib::wrap(VmSpacer_New(10, 0)), 0, 1, 1, 2, Gtk::FILL, Gtk::FILL);
   descriptionLabel.set_name("cloneDescriptionText");
   descriptionLabel.set_alignment(0.0, 0.5);
   descriptionTable.attach(descriptionLabel, 1, 2, 1, 2, Gtk::FILL | Gtk::EXPAND, Gtk::FILL);

   snapshotTreeConnection = vm->GetSnapshotTree()->changedSignal.connect(
      sigc::mem_fun(*this, &Clone::RefillSnapshotList));

   templateErrorBox.set_name("cloneTemplateError");
   templateErrorBox.SetIcon(Gtk::Stock::DIALOG_ERROR);
   templateErrorBox.SetMarkup("This virtual machine is a template. To clone it, you must create "
                              "a snapshot or disable template mode.");
   sources->pack_start(templateErrorBox, true, true);
   // This also shows the error box and the description; the two calls at the end of the method
   // hide them again where they do not apply, so they have to come after it.
   page.Add(CloneShown(*frame));

   // The combo has no rows yet, so the toggles set off here find no active row and leave the
   // model's source alone. With source 7 the model still holds 7 when RefillSnapshotList looks for
   // that row.
   if (vm->IsTemplate()) {
      currentStateRadio.set_sensitive(false);
      snapshotRadio.set_active(true);
   } else if (GetSource() != 0) {
      snapshotRadio.set_active(true);
   }
   RefillSnapshotList();
   OnSourceChanged();
}

// Needs the source page, as sourcePage is used at the end. The choice survives a refill because
// the model keeps the uid while the combo has no rows; a uid that is no longer listed gives way to
// row 0, if there are rows.
void Clone::RefillSnapshotList()
{
   if (vm == nullptr) {
      return;
   }
   /*
    * Filled away from the combo: a combo shown as a menu adds an item per
    * row inserted, each at its position, which makes a long list quadratic.
    */
   snapshotCombo.unset_model();
   /*
    * A fresh store rather than a cleared one (clearing reports each row's
    * removal on its own), and each row inserted with its values at once
    * rather than appended and then set column by column.  The store is a
    * plain one: a store made by the C++ wrapper routes every row step of
    * the combo's views through the wrapper's virtual-function hooks.
    */
   snapshotStore = Glib::wrap(gtk_list_store_newv((gint)srcColumns.size(),
                                                  const_cast<GType *>(srcColumns.types())));
   GtkListStore *store = snapshotStore->gobj();
   const int uidColumn = srcColumns.uid.index();
   const int nameColumn = srcColumns.name.index();
   const int descriptionColumn = srcColumns.description.index();
   int rows = 0;
   int chosen = 0;
   cui::SnapshotTree *tree = vm->GetSnapshotTree();
   for (cui::SnapshotTree::FlatIterator it = tree->GetFlatIterator(); it.More(); ++it) {
      cui::Snapshot *snapshot = it.Current();
      // A skipped snapshot does not count in rows, so rows is the index of the next row listed.
      // Snapshots 3 (not powered off), 5 and 8 with source 8 give 5 at row 0 and 8 at row 1, and
      // chosen becomes 1.
      if (snapshot->GetPowerState() != cui::Snapshot::POWER_OFF) {
         continue;
      }
      int uid = snapshot->GetUID();
      const std::string name = snapshot->GetDisplayName();
      const std::string description = snapshot->GetDescription();
      GtkTreeIter row;
      // Position -1 puts the row last; the other -1 ends the list of column and value pairs.
      gtk_list_store_insert_with_values(store, &row, -1, uidColumn, uid, nameColumn, name.c_str(),
                                        descriptionColumn, description.c_str(), -1);
      if (uid == GetSource()) {
         chosen = rows;
      }
      rows++;
   }
   snapshotCombo.set_model(snapshotStore);
   bool empty = rows == 0;
   snapshotRadio.set_sensitive(!empty);
   snapshotCombo.set_sensitive(!empty);
   if (!empty) {
      // Sets off OnSourceChanged, which writes the row's uid to the model only while the current
      // state is not chosen. Having a row active early gives the snapshot radio a source as soon
      // as it is picked.
      snapshotCombo.set_active(chosen);
   }
   // A template cannot be cloned from its current state, so without a listed snapshot there is no
   // source left and Next is blocked. A powered-off snapshot taken later runs this again and lifts
   // the block.
   bool stuck = empty && vm->IsTemplate();
   if (stuck) {
      templateErrorBox.show();
   } else {
      templateErrorBox.hide();
   }
   sourcePage->SetCanGoForward(!stuck);
}

void Clone::OnSourceChanged()
{
   Gtk::TreeIter row = snapshotCombo.get_active();
   Glib::ustring text;
   if (row) {
      text = (*row)[srcColumns.description];
   }
   descriptionLabel.SetText(text);
   if (text.empty()) {
      descriptionTable.hide();
   } else {
      descriptionTable.show();
   }
   // Source 0 stands for the current state. With neither that nor an active row the model keeps
   // its source, which RefillSnapshotList depends on.
   if (currentStateRadio.get_active()) {
      SetSource(0);
   } else if (row) {
      SetSource((*row)[srcColumns.uid]);
   }
}

void Clone::CreateTypePage(Page &page)
{
   page.set_name("cloneTypePage");
   lui::Frame *frame = Gtk::manage(new lui::Frame("Clone Type"));
   Gtk::VBox *types = Gtk::manage(new Gtk::VBox(false, 10));
   frame->SetContent(*types);
   Gtk::RadioButton::Group group;
   linkedRadio.set_name("cloneLinked");
   lui::PackRadioBoxWithText(linkedRadio, group, *types, "Create a _linked clone",
                             "A linked clone is a reference to the original virtual machine and "
                             "requires less disk space to store. However, it cannot run without "
                             "access to the original virtual machine.");
   linkedRadio.signal_toggled().connect(sigc::mem_fun(*this, &Clone::OnTypeToggled));
   fullRadio.set_name("cloneFull");
   lui::PackRadioBoxWithText(fullRadio, group, *types, "Create a _full clone",
                             "A full clone is a complete copy of the original virtual machine at "
                             "its current state. The virtual machine is fully independent, but "
                             "requires more disk space to store.");
   fullRadio.signal_toggled().connect(sigc::mem_fun(*this, &Clone::OnTypeToggled));
   page.Add(CloneShown(*frame));

   linkedCloneInfoBox.set_name("cloneLinkedInfo");
   linkedCloneInfoBox.SetIcon(Gtk::Stock::DIALOG_INFO);
   page.Add(linkedCloneInfoBox);
   // OnTypeToggled writes the box's text in either case, but it applies only to a source that is
   // itself a linked clone; otherwise the box stays hidden.
   if (vm->IsLinkedClone()) {
      linkedCloneInfoBox.show_all();
   }
   // The first radio of a group starts out active, so set_active on linkedRadio below emits
   // nothing; this call is what puts the linked type and its texts in place.
   OnTypeToggled();
   OnSourceChanged();
   if (vm->HasIndependentDisks()) {
      linkedRadio.set_sensitive(false);
      // Here set_active does change the radios, so OnTypeToggled runs again and turns the type to
      // full.
      fullRadio.set_active(true);
   } else {
      linkedRadio.set_active(true);
   }
}

void Clone::OnTypeToggled()
{
   if (fullRadio.get_active()) {
      linkedCloneInfoBox.SetMarkup(
         "The virtual machine you are cloning is a linked clone. Creating a full clone from a "
         "linked clone will resolve all links. The resulting virtual machine will no longer be "
         "linked and will require more disk space.");
      SetCloneType(CLONE_FULL);
      summaryIntroLabel.SetText("You have selected to create a full virtual machine clone with "
                                "the following information:");
   } else {
      linkedCloneInfoBox.SetMarkup(
         "The virtual machine you are cloning is already a linked clone. Your new clone will "
         "require access to all the virtual machines it is linked to.");
      SetCloneType(CLONE_LINKED);
      summaryIntroLabel.SetText("You have selected to create a linked virtual machine clone "
                                "with the following information:");
   }
}

void Clone::CreateNamePage(Page &page)
{
   page.set_name("cloneNamePage");
   lui::Frame *nameFrame = Gtk::manage(new lui::Frame("Name"));
   nameEntry.set_name("cloneName");
   nameEntry.set_max_length(250);
   // Comes before the connection below, so that filling the entry is not taken for an edit.
   nameEntry.set_text(GetName());
   nameFrame->SetContent(nameEntry);
   nameEntry.signal_changed().connect(sigc::mem_fun(*this, &Clone::OnNameEdited));
   page.Add(CloneShown(*nameFrame));

   lui::Frame *locationFrame = Gtk::manage(new lui::Frame("Location"));
   // Null until this page is made, which is why OnLocationChanged tests the pointer first.
   locationEntry = Gtk::manage(new lui::FileEntry(GetHost(), this,
                                                  "Browse for Virtual Machine Location",
                                                  Gtk::FILE_CHOOSER_ACTION_CREATE_FOLDER));
   locationEntry->set_name("cloneLocation");
   locationEntry->SetDefaultFolder(GetHost()->GetSettings()->GetDefaultVMPath());
   locationFrame->SetContent(*locationEntry);
   locationEntry->signal_changed().connect(sigc::mem_fun(*this, &Clone::OnLocationEdited));
   page.Add(CloneShown(*locationFrame));
}

void Clone::OnNameEdited()
{
   SetName(nameEntry.get_text());
}

void Clone::OnLocationEdited()
{
   SetLocation(locationEntry->GetText());
}

void Clone::CreateSummaryPage(Page &page)
{
   page.set_name("cloneSummaryPage");
   summaryIntroLabel.set_name("cloneSummaryIntro");
   summaryIntroLabel.set_alignment(0.0, 0.0);
   page.Add(CloneShown(summaryIntroLabel));
   lui::Frame *nameFrame = Gtk::manage(new lui::Frame("Name"));
   summaryNameLabel.set_name("cloneSummaryName");
   summaryNameLabel.set_alignment(0.0, 0.5);
   nameFrame->SetContent(summaryNameLabel);
   page.Add(CloneShown(*nameFrame));
   lui::Frame *pathFrame = Gtk::manage(new lui::Frame("Path"));
   summaryPathLabel.set_name("cloneSummaryPath");
   summaryPathLabel.set_alignment(0.0, 0.5);
   pathFrame->SetContent(summaryPathLabel);
   page.Add(CloneShown(*pathFrame));
}

void Clone::OnNameChanged()
{
   std::string name = GetName();
   // Ends the round trip: typing "web" calls SetName, whose signal leads back here, where the
   // entry already holds "web" and only the summary is updated.
   if (nameEntry.get_text() != name) {
      nameEntry.set_text(name);
   }
   summaryNameLabel.SetText(name);
}

void Clone::OnLocationChanged()
{
   std::string location = GetLocation();
   if (locationEntry != nullptr && locationEntry->GetText() != location) {
      locationEntry->SetText(location);
   }
   summaryPathLabel.SetText(location);
}

} // namespace wizard
} // namespace ui
