/* The snapshot manager window; see snapshotManager.h. */
#include "zeliLinux/views/snapshotManager.h"

#include <math.h>

#include <algorithm>

#include "cui/snapshotTree.h"
#include "lui/imageRegistry.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/views/vm.h"

namespace ui {
namespace snapshot {

namespace {

/* A tool button whose icon is one of the console's pictures. */
void SetPicture(Gtk::ToolButton &button, const char *file)
{
   Glib::RefPtr<Gdk::Pixbuf> picture = lui::pixbuf::registry::File(file).Get();
   // A picture the registry cannot supply leaves an empty image, and the button still works by its
   // label.
   Gtk::Image *image = Gtk::manage(picture ? new Gtk::Image(picture) : new Gtk::Image);
   image->show();
   button.set_icon_widget(*image);
}

} // namespace

// Builds the widgets first, then connects the viewer and the model, and makes the first selection
// last, when the handlers for it are in place.
Manager::Manager(ui::VM &v, cui::SnapshotTree *tree)
   : vm(&v),
     contentBox(false, 0),
     viewer(v, tree),
     details(v),
     deleteButton(Gtk::Stock::DELETE),
     zoomInButton(Gtk::Stock::ZOOM_IN),
     zoomOutButton(Gtk::Stock::ZOOM_OUT)
{
   paned.show();
   viewer.show();
   details.show();
   for (Gtk::ToolButton *b : {&takeButton, &deleteButton, &zoomInButton, &zoomOutButton, &cloneButton}) {
      b->show();
   }
   contentBox.show();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(contentBox.gobj()), 0);

   // The order of the labels fixes the numbers used elsewhere: PlaceButtons takes Close from 0 and
   // Go To from 2, and OnAnswered switches on the same values.
   SetButtons({"Close", "Help", "Go To"}, 0, 0);

   Gtk::ScrolledWindow *scrolled = Gtk::manage(new Gtk::ScrolledWindow);
   scrolled->show();
   scrolled->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   scrolled->set_shadow_type(Gtk::SHADOW_IN);
   scrolled->get_hadjustment()->set_step_increment(10.0);
   scrolled->get_vadjustment()->set_step_increment(10.0);

   zoomInButton.set_tooltip_text("Zoom in");
   zoomOutButton.set_tooltip_text("Zoom out");

   toolbar.show();
   contentBox.pack_start(toolbar, false, true, 0);
   toolbar.signal_popup_context_menu().connect(sigc::mem_fun(*this, &Manager::OnToolbarPopupMenu));

   SetPicture(takeButton, "toolbar-checkpoint-enabled.png");
   takeButton.set_label("Take Snapshot");
   takeButton.set_is_important(true);
   takeButton.set_tooltip_text("Take a snapshot");
   takeButton.signal_clicked().connect(sigc::mem_fun(*vm, &ui::VM::TakeSnapshot));
   toolbar.append(takeButton);
   toolbar.append(*Gtk::manage(new Gtk::SeparatorToolItem));
   deleteButton.set_is_important(true);
   deleteButton.set_tooltip_text("Delete the selected snapshot");
   deleteButton.signal_clicked().connect(sigc::mem_fun(*this, &Manager::DeleteSelected));
   toolbar.append(deleteButton);
   toolbar.append(*Gtk::manage(new Gtk::SeparatorToolItem));
   SetPicture(cloneButton, "vm-clone-new-24.png");
   cloneButton.set_label("Clone");
   cloneButton.set_tooltip_text("Clone the virtual machine from the selected snapshot");
   cloneButton.set_is_important(true);
   cloneButton.signal_clicked().connect(sigc::mem_fun(*this, &Manager::CloneSelected));
   toolbar.append(cloneButton);
   toolbar.append(*Gtk::manage(new Gtk::SeparatorToolItem));
   // Both zoom buttons share one handler; the bound 1 or -1 is the step in zoom levels.
   zoomInButton.signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &Manager::OnZoom), 1));
   toolbar.append(zoomInButton);
   zoomOutButton.signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &Manager::OnZoom), -1));
   toolbar.append(zoomOutButton);
   // Also reaches the separators, which were appended without being shown.
   for (Gtk::Widget *w : toolbar.get_children()) {
      w->show();
   }

   scrolled->add(viewer);
   Gtk::Alignment *align = Gtk::manage(new Gtk::Alignment(0.5, 0.5, 1.0, 1.0));
   align->set_padding(10, 10, 0, 0);
   align->add(details);
   align->show();
   // Extra height goes to the canvas, the details keep theirs, and neither half can be dragged
   // smaller than it asks for.
   paned.pack1(*scrolled, true, false);
   paned.pack2(*align, false, false);
   paned.set_border_width(10);
   contentBox.pack_start(paned, true, true, 0);

   set_title("Snapshot Manager");
   set_default_size(600, 600);

   // The details must already be packed in the window by now: a selection is passed to
   // Details::SetSnapshot, which asserts that its top-level window is a dialog manager.
   viewer.selectionChanged.connect(sigc::mem_fun(*this, &Manager::OnViewerSelectionChanged));
   viewer.goToRequested.connect(sigc::mem_fun(*this, &Manager::GoToSelected));
   viewer.deleteRequested.connect(sigc::mem_fun(*this, &Manager::DeleteSelected));
   viewer.cloneRequested.connect(sigc::mem_fun(*this, &Manager::CloneSelected));

   ConnectModel();
   // Kept apart from ConnectModel on purpose of use: DisconnectModel leaves it alone, so power
   // state changes still redraw the canvas during a restore.
   execStateConnection = vm->execStateChangedSignal.connect(sigc::mem_fun(*this, &Manager::OnExecStateChanged));

   // This system's tree may hold no You Are Here: the window opens with nothing selected then.
   cui::Snapshot *here = viewer.GetTree()->GetYouAreHere();
   if (here != nullptr) {
      viewer.Select(here, false);
   } else {
      viewer.SetSelection(Viewer::List());
   }
   viewer.grab_focus();

   answered.connect(sigc::mem_fun(*this, &Manager::OnAnswered));
   // Preferences of another type give null here, and the toolbar then keeps its style.
   if (auto *prefs = dynamic_cast<ui::Prefs *>(cui::GetPrefs())) {
      prefs->toolbarStyleChanged.connect(sigc::mem_fun(*this, &Manager::OnToolbarStyleChanged));
   }
   // The signal reports only later changes, so the current style is applied once by hand.
   OnToolbarStyleChanged();

   statusBar.show();
   gtk_table_attach(GTK_TABLE(GetVmDlg()->table), GTK_WIDGET(statusBar.gobj()), 0, 1, 3, 4,
                    GtkAttachOptions(GTK_FILL), GtkAttachOptions(GTK_FILL), 0, 0);
}

Manager::~Manager()
{
   // Cut before the members the handlers use, the viewer among them, are destroyed.
   DisconnectModel();
   execStateConnection.disconnect();
}

void Manager::PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help)
{
   // at() throws if there are fewer than three buttons. Both pointers are null until this has run,
   // which is why UpdateState and SetBusy test them.
   goToButton = buttons.at(2);
   closeButton = buttons.at(0);
   lui::DlgChoice::PlaceButtons(buttons, cancel, dflt, help);
}

// Must alternate with DisconnectModel. Connecting twice would overwrite the stored connections,
// leaving the first pair active with nothing to cut them by.
void Manager::ConnectModel()
{
   treeConnection = viewer.GetTree()->changedSignal.connect(sigc::mem_fun(viewer, &Viewer::Rebuild));
   vmStateConnection = vm->stateChangedSignal.connect(sigc::mem_fun(*this, &Manager::UpdateState));
}

void Manager::DisconnectModel()
{
   treeConnection.disconnect();
   vmStateConnection.disconnect();
}

void Manager::OnViewerSelectionChanged(const Viewer::List &list)
{
   // Stored first, because UpdateState and the operations read the selection from this member.
   // With none or several selected the details get null and show their neutral state.
   selection = list;
   details.SetSnapshot(selection.size() == 1 ? selection.front() : nullptr);
   UpdateState();
}

bool Manager::YouAreHereSelected() const
{
   // The size test comes first because front() on an empty list is undefined.
   return selection.size() == 1 && selection.front()->IsYouAreHere();
}

// Walks the whole tree at each call; UpdateState asks for it only when nothing is selected.
int Manager::CountSnapshots()
{
   int n = 0;
   for (cui::SnapshotTree::FlatIterator it = viewer.GetTree()->GetFlatIterator(); it.More(); ++it) {
      n++;
   }
   return n;
}

// Works out the buttons and the status text from the VM's state and the selection. With two
// snapshots selected on an idle VM, delete can be on while clone and Go To are off.
void Manager::UpdateState()
{
   bool busy = false;
   bool canClone = false;
   size_t count = selection.size();
   // A failed read leaves the values not yet assigned at false. If CanClone throws, busy has
   // already been read and only cloning is turned off.
   try {
      busy = vm->IsBusy(cui::VM::BUSY_STATUS | cui::VM::BUSY_NONE);
      canClone = count == 1 && vm->CanClone(selection.front()->GetUID(), cui::VM::CLONE_FULL, nullptr);
   } catch (const cui::Error &e) {
      Warning("Snapshot Manager: the state of %s cannot be read: %s\n", vm->GetPath().c_str(), e.what());
   }
   bool youAreHere = YouAreHereSelected();
   takeButton.set_sensitive(!busy);
   deleteButton.set_sensitive(!busy && count >= 1 && !youAreHere && vm->CanRemoveSnapshots());
   cloneButton.set_sensitive(!busy && count == 1 && canClone);
   if (goToButton != nullptr) {
      goToButton->set_sensitive(!busy && count == 1 && !youAreHere);
   }
   if (closeButton != nullptr) {
      closeButton->set_sensitive(!busy);
   }
   deleteButton.set_tooltip_text(count > 1 ? "Delete the selected snapshots" : "Delete the selected snapshot");

   std::string text;
   if (count == 0) {
      int n = CountSnapshots();
      // Only 1 takes the singular; an empty tree reads "0 snapshots".
      text = n == 1 ? std::string("1 snapshot") : cui::Format("%d snapshots", n);
   } else if (youAreHere) {
      text = "'You Are Here' selected";
   } else if (count == 1) {
      text = "1 snapshot selected";
   } else {
      text = cui::Format("%d snapshots selected", static_cast<int>(count));
   }
   // Replaces the previous text. Without the pop, each update would pile another message on the
   // status bar's stack.
   statusBar.pop(0);
   statusBar.push(text, 0);
}

void Manager::OnZoom(int delta)
{
   // Clamped to -5 through 5, so a step past the end changes nothing. Level 2 gives a scale of 1.5
   // * 1.5 = 2.25, level 0 gives 1, and level -1 about 0.67.
   zoomLevel = std::max<int>(ZOOM_MIN, std::min<int>(ZOOM_MAX, zoomLevel + delta));
   viewer.SetZoom(pow(kZoomStep, zoomLevel));
   // Each button goes off at its own end of the range: at level 5 zooming in is off, at -5 zooming
   // out.
   zoomInButton.set_sensitive(zoomLevel <= ZOOM_MAX - 1);
   zoomOutButton.set_sensitive(zoomLevel >= ZOOM_MIN + 1);
}

void Manager::SetBusy(bool busy)
{
   set_sensitive(!busy);
   if (closeButton != nullptr) {
      closeButton->set_sensitive(!busy);
   }
}

void Manager::GoToSelected()
{
   // Reverting needs exactly one target. UpdateState keeps the Go To button off otherwise.
   ASSERT(selection.size() == 1);
   // Cut before the restore starts, so the tree and state changes it causes neither rebuild the
   // canvas nor let UpdateState turn the buttons back on midway. OnGoToResult connects again;
   // after a success the window closes instead.
   DisconnectModel();
   SetBusy(true);
   vm->RevertToSnapshot(selection.front(), sigc::mem_fun(*this, &Manager::OnGoToDone),
                        sigc::mem_fun(*this, &Manager::OnGoToResult));
}

void Manager::OnGoToDone()
{
   SetBusy(false);
   if (closeButton != nullptr) {
      // Closing goes through the button, so it takes the same path as a click on Close.
      closeButton->activate();
   }
}

/*
 * Declined or failed: the window is usable again and follows the model
 * again, redrawn from what the tree holds now.
 */
void Manager::OnGoToResult(bool cancelled, const cui::Error &error)
{
   // The user who declined needs no message.
   if (!cancelled) {
      NewError(error.what(), "");
   }
   SetBusy(false);
   // Connected again before the redraw. Rebuild and UpdateState then catch up with whatever
   // changed while the window was not listening.
   ConnectModel();
   viewer.Rebuild();
   UpdateState();
}

void Manager::OnExecStateChanged()
{
   viewer.Rebuild();
   // Not while a restore has the window: it follows the model again once that ends.
   if (vmStateConnection.connected()) {
      UpdateState();
   }
}

void Manager::DeleteSelected()
{
   // Tested here as well as in UpdateState, because the viewer's deleteRequested signal arrives
   // without passing the toolbar button.
   if (!vm->CanRemoveSnapshots()) {
      return;
   }
   // The numbers are copied out first. The model stays connected during a delete, so the selection
   // may change as snapshots leave the tree.
   std::vector<int> uids;
   for (cui::Snapshot *s : selection) {
      uids.push_back(s->GetUID());
   }
   SetBusy(true);
   try {
      viewer.GetTree()->DeleteList(uids, false, true, sigc::mem_fun(*this, &Manager::OnDeleteResult),
                                   sigc::mem_fun(*this, &Manager::OnDeleteDone),
                                   cui::SnapshotTree::ProgressSlot());
   } catch (const cui::Error &e) {
      // A delete that throws at the start ends like one that fails later: the window is released
      // and the error shown.
      OnDeleteResult(false, e);
   }
}

void Manager::OnDeleteDone()
{
   // Unlike after a restore, there is nothing to reconnect, since a delete never cuts the model's
   // signals.
   SetBusy(false);
}

void Manager::OnDeleteResult(bool cancelled, const cui::Error &error)
{
   SetBusy(false);
   if (!cancelled) {
      NewError(error.what(), "");
   }
}

void Manager::CloneSelected()
{
   // front() needs a selected snapshot, and the wizard is given just one to clone from.
   ASSERT(selection.size() == 1);
   vm->ShowCloneWizard(selection.front()->GetUID(), false, sigc::slot<void>());
}

// Maps the pressed button to what the dialog does next. Go To returns BUSY because the restore
// finishes later, in OnGoToDone or OnGoToResult.
int Manager::OnAnswered()
{
   switch (GetChoice()) {
   case 0:
      return cui::Dlg::CLOSE;
   case 1:
      ShowHelp();
      return cui::Dlg::STAY_OPEN;
   case 2:
      GoToSelected();
      return cui::Dlg::BUSY;
   default:
      NOT_IMPLEMENTED();
   }
   return cui::Dlg::CLOSE;
}

void Manager::ShowHelp()
{
   // Without the application object the request is only logged, and the window goes on as before.
   if (App::Get() == nullptr) {
      Log("Snapshot Manager: no application to show help topic config_snapshots.htm\n");
      return;
   }
   ZeliApp_ShowHelp(GTK_WIDGET(Gtk::Window::gobj()), "config_snapshots.htm");
}

void Manager::OnToolbarStyleChanged()
{
   auto *prefs = dynamic_cast<ui::Prefs *>(cui::GetPrefs());
   if (prefs == nullptr) {
      return;
   }
   int style = prefs->GetToolbarStyle();
   if (style == Prefs::TOOLBAR_DEFAULT) {
      // Gives up the override, so the toolbar follows the desktop's setting again.
      toolbar.unset_toolbar_style();
   } else {
      // The stored number is cast directly, so the other preference values must equal GTK's
      // toolbar style values.
      toolbar.set_toolbar_style(static_cast<Gtk::ToolbarStyle>(style));
   }
}

bool Manager::OnToolbarPopupMenu(int x, int y, int button)
{
   App *app = App::Get();
   Gtk::Menu *menu = app != nullptr ? dynamic_cast<Gtk::Menu *>(
                                         app->GetUIManager()->get_widget("/SnapshotMgrToolbarPopup"))
                                    : nullptr;
   if (menu != nullptr) {
      // GTK passes -1 for both coordinates when the menu was asked for from the keyboard; there is
      // no pointer position then and the menu goes below the toolbar.
      PopUpToolbarMenu(*menu, button, gtk_get_current_event_time(), x != -1 && y != -1);
   }
   // Reports the request as handled even when no menu was found.
   return true;
}

void Manager::PopUpToolbarMenu(Gtk::Menu &menu, guint button, guint32 time, bool atPointer)
{
   if (atPointer) {
      menu.popup(button, time);
   } else {
      // Below the toolbar, at its left edge (its right one right to left).
      menu.popup(
         [this, &menu](int &x, int &y, bool &pushIn) { lui::PositionMenuBelowWidget(x, y, pushIn, &menu, &toolbar); },
         button, time);
   }
}

} // namespace snapshot
} // namespace ui
