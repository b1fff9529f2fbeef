/*
 * The snapshot, clone and fork commands of a VM's view and the recently
 * used snapshots at the end of its Snapshot menu.  The snapshot work is
 * the tree model's; errors reach the user through the VM's dialog
 * manager.  Slots that the model or a dialog calls later are tied to the
 * view (sigc::track_obj), so a view gone meanwhile hears nothing.
 */
#include "zeliLinux/views/vm.h"

#include <sigc++/adaptors/track_obj.h>

#include <vector>

#include "cui/confirm.h"
#include "cui/snapshot.h"
#include "cui/snapshotTree.h"
#include "dict/preference.h"
#include "lui/dlgMgr.h"
#include "zeliLinux/views/snapshotManager.h"
#include "lui/utils.h"
#include "user/log.h"
#include "view/uiGroup.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/inventory/favouritesTypes.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/wizard/clone.h"

namespace ui {

namespace {

// Both the entry that opens the list and the snapshot items are added under this one placeholder,
// so they stay together in the Snapshot menu.
const char kMRUPath[] = "/menubar/VM/Snapshot/MRUPlaceholder/";
// Counts the entries shown, not the ones read: a listed snapshot that the tree does not hold takes
// no place.
const unsigned kMRUEntries = 4;

/* The error's text, or fallback when the model gave none. */
std::string TextOr(const cui::Error &error, const char *fallback)
{
   // The model's missing text arrives as the literal "(null)", so that string is what selects the
   // fallback; an empty text is returned as it is.
   std::string text = error.what();
   return text == "(null)" ? fallback : text;
}

} // namespace

/* The error slot of the VM's dialog manager showing the error's text alone; empty without a window. */
static cui::ErrorSlot TextErrorSlot(lui::DlgMgr *mgr)
{
   // Callers pass GetWindowDlgMgr() straight in, so a null manager is an expected input and gives
   // a slot that shows nothing.
   return mgr != nullptr ? mgr->MakeErrorSlot("%s") : cui::ErrorSlot();
}

// Keeps at most one manager per view. An existing one is only brought forward, which is why
// snapshotMgr is tested before the check for a window: presenting it can work without a dialog
// manager.
void VM::ShowSnapshotManager()
{
   lui::DlgMgr *mgr = GetWindowDlgMgr();
   if (snapshotMgr != nullptr) {
      if (mgr != nullptr && mgr->Contains(snapshotMgr)) {
         mgr->Present(snapshotMgr);
      } else {
         // The window's dialog manager found now need not be the one that holds the dialog, so the
         // dialog is then presented directly.
         snapshotMgr->present();
      }
      return;
   }
   if (mgr == nullptr) {
      return;
   }
   snapshotMgr = new snapshot::Manager(*this);
   // Clearing the pointer when the dialog is destroyed is what lets the next call create a new
   // one; otherwise the branch above would present a dead object.
   snapshotMgrWatch = snapshotMgr->destroyed.connect([this] {
      snapshotMgr = nullptr;
      snapshotMgrWatch.disconnect();
   });
   mgr->Add(snapshotMgr);
}

// Works in steps: PrepareTake begins, then calls ready; ready takes the snapshot at once, or asks
// first when the tree already has checkpoint items. Replace leads to TakeNamedSnapshot, Cancel to
// CancelTake.
void VM::TakeSnapshot()
{
   // One slot serves both ways of failing: the model calls it later, and the catch at the end
   // calls it when PrepareTake throws.
   cui::ErrorSlot beginError = sigc::track_obj(
      [this](bool cancelled, const cui::Error &e) {
         if (!cancelled) {
            GetDlgMgr()->NewError(TextOr(e, "Unable to begin taking snapshot."), "");
         }
      },
      *this);
   sigc::slot<void> ready = sigc::track_obj(
      [this] {
         // Read only once the preparation is done, so the question rests on the tree as it is then
         // and not as it was when the command was chosen.
         if (!GetSnapshotTree()->HasCheckpointItems()) {
            TakeNamedSnapshot("", "");
            return;
         }
         cui::Confirm *c = new cui::Confirm("", GetDlgMgr(),
                                            "A snapshot already exists. Do you want to replace it?",
                                            cui::MakeChoiceList("Replace", "Cancel"), 0);
         c->accepted.connect(sigc::track_obj([this] { TakeNamedSnapshot("", ""); }, *this));
         // The take has already been prepared when the question appears, so declining has to call
         // it off in the model and not merely close the question.
         c->declined.connect(sigc::track_obj(
            [this] { GetSnapshotTree()->CancelTake(TextErrorSlot(GetWindowDlgMgr()), sigc::slot<void>()); },
            *this));
         try {
            c->Show();
         } catch (const cui::Error &e) {
            // The question could not be shown, so neither answer will come; the reference is
            // dropped here and the user gets the error instead.
            c->Unref();
            GetDlgMgr()->NewError(TextOr(e, "Unable to take snapshot."), "");
         }
      },
      *this);
   try {
      GetSnapshotTree()->PrepareTake(beginError, Guarded("taking a snapshot", ready));
   } catch (const cui::Error &e) {
      beginError(false, e);
   }
}

// TakeSnapshot passes an empty name and description. A failure is shown the same way whether Take
// throws it or reports it later; a cancelled take says nothing.
void VM::TakeNamedSnapshot(const std::string &name, const std::string &description)
{
   cui::ErrorSlot takeError = sigc::track_obj(
      [this](bool cancelled, const cui::Error &e) {
         if (!cancelled) {
            GetDlgMgr()->NewError(TextOr(e, "Unable to take snapshot."), "");
         }
      },
      *this);
   try {
      GetSnapshotTree()->Take(name, description, takeError, cui::SnapshotTree::TakeDoneSlot(),
                              [](int) {});
   } catch (const cui::Error &e) {
      takeError(false, e);
   }
}

// A null snapshot is sent as uid 0. The caller's error slot wins when it is set; an empty one, as
// the recent snapshots menu passes, falls back to the VM's own dialogs.
void VM::RevertToSnapshot(cui::Snapshot *snapshot, const sigc::slot<void> &done,
                          const cui::ErrorSlot &error)
{
   cui::ErrorSlot onError = error ? error : TextErrorSlot(GetWindowDlgMgr());
   try {
      GetSnapshotTree()->Restore(snapshot != nullptr ? snapshot->GetUID() : 0, false, true, onError,
                                 done, cui::SnapshotTree::ProgressSlot());
   } catch (const cui::Error &e) {
      cui::ReportError(onError, false, e);
   }
}

/* The menu's Remove Snapshot removes the snapshot the VM runs from. */
void VM::RemoveSnapshot()
{
   cui::ErrorSlot onError = TextErrorSlot(GetWindowDlgMgr());
   try {
      cui::SnapshotTree *tree = GetSnapshotTree();
      // The tree is asked inside the try, so an error in finding the current snapshot is reported
      // like one from the removal itself. With no current snapshot the uid sent is 0.
      cui::Snapshot *current = tree->GetCurrent();
      tree->Delete(current != nullptr ? current->GetUID() : 0, false, false, onError,
                   sigc::slot<void>(), cui::SnapshotTree::ProgressSlot());
   } catch (const cui::Error &e) {
      cui::ReportError(onError, false, e);
   }
}

// An unreadable power state counts as "cannot remove", so callers get an answer and not a
// cui::Error.
bool VM::CanRemoveSnapshots()
{
   try {
      return GetExecState() != POWERED_ON;
   } catch (const cui::Error &e) {
      Warning("VM %s: the power state cannot be read: %s\n", GetPath().c_str(), e.what());
      return false;
   }
}

// A null snapshot means the current one; when there is none either, nothing is changed and nothing
// is reported.
void VM::SetSnapshotInfo(const std::string &name, const std::string &description,
                         cui::Snapshot *snapshot)
{
   cui::SnapshotTree *tree = GetSnapshotTree();
   if (snapshot == nullptr) {
      snapshot = tree->GetCurrent();
   }
   if (snapshot == nullptr) {
      return;
   }
   tree->SetInfo(snapshot->GetUID(), name, description, TextErrorSlot(GetWindowDlgMgr()),
                 sigc::slot<void>());
}

// The wizard only makes the clone. When it finishes, OpenClone opens the configuration file it
// names; switchTo and done are carried along unchanged.
void VM::ShowCloneWizard(int uid, bool switchTo, const sigc::slot<void> &done)
{
   lui::DlgMgr *mgr = GetWindowDlgMgr();
   if (mgr == nullptr) {
      return;
   }
   wizard::Clone *w = nullptr;
   try {
      w = new wizard::Clone(this, GetHost(), uid);
      // The raw pointer w is usable in the slot because w itself emits the signal, and tracking
      // the view drops the slot if the view goes first.
      w->finishedSignal.connect(sigc::track_obj(
         [this, w, switchTo, done]() { OpenClone(w->GetCfgPath(), switchTo, done); }, *this));
      mgr->Add(w);
   } catch (const std::exception &e) {
      // Ownership passes to the dialog manager with Add. If the constructor threw, w is still
      // null; if Add threw before taking the wizard, it must be deleted here; once the manager
      // holds it, deleting it would free it twice.
      if (w != nullptr && !mgr->Contains(w)) {
         delete w;
      }
      GetDlgMgr()->NewError(cui::Format("Error opening clone wizard: %s", e.what()), "");
   }
}

// Only a console Host can open the clone, hence the cast. The clone is pinned in either case;
// switchTo decides just whether it is shown.
void VM::OpenClone(const std::string &cfgPath, bool switchTo, const sigc::slot<void> &done)
{
   Host *host = dynamic_cast<Host *>(GetHost());
   if (host == nullptr) {
      Warning("VM %s: no console host opens the clone %s\n", GetPath().c_str(), cfgPath.c_str());
      return;
   }
   OpenOptions o;
   o.pin = true;
   o.show = switchTo;
   host->OpenVM(cfgPath, "", cui::ErrorSlot(),
                [done](cui::VM *vm, bool) {
                   // The application may be absent, and done may be empty. The application hears
                   // of the VM before done runs, so done can count on that having happened.
                   if (App *app = App::Get()) {
                      app->OnVMOpened(vm, Glib::RefPtr<favouritesTypes::Record>());
                   }
                   if (done) {
                      done();
                   }
                },
                Host::TeamSlot(), o);
}

// The number of forks comes from a preference. Fork hands back the paths of the new VMs, and
// OpenForks opens and resumes them.
void VM::Fork()
{
   int n = Preference_GetLong(1, "vmfork.numClones");
   lui::DlgMgr *mgr = GetWindowDlgMgr();
   cui::ErrorSlot onError = TextErrorSlot(mgr);
   try {
      GetSnapshotTree()->Fork(n, onError, sigc::track_obj(
         [this](const std::vector<std::string> &paths) { OpenForks(paths); }, *this));
   } catch (const cui::Error &e) {
      cui::ReportError(onError, false, e);
   }
}

void VM::OpenForks(const std::vector<std::string> &paths)
{
   Host *host = dynamic_cast<Host *>(GetHost());
   lui::DlgMgr *mgr = GetWindowDlgMgr();
   if (host == nullptr) {
      Warning("VM %s: no console host opens the forked VMs\n", GetPath().c_str());
      return;
   }
   OpenOptions o;
   o.pin = true;
   o.show = true;
   for (const std::string &path : paths) {
      // Each path is opened on its own, with its own error slot, so a failure reported for one
      // fork does not stop the loop from opening the others.
      host->OpenVM(path, "",
                   mgr != nullptr ? mgr->MakeErrorSlot("Error opening the forked virtual machine: %s.")
                                  : cui::ErrorSlot(),
                   sigc::track_obj(
                      [](cui::VM *vm, bool) {
                         // The opened VM comes as the model's type; without a console view behind
                         // it there is nothing to resume here.
                         VM *forked = dynamic_cast<VM *>(vm);
                         if (forked == nullptr) {
                            return;
                         }
                         // The error slot belongs to the fork, not to the VM it came from, so a
                         // failed resume is shown through the fork's own dialog manager.
                         forked->ChangePowerState(cui::VM::RESUME, 2,
                                                  sigc::mem_fun(*forked, &VM::OnPowerOpError),
                                                  sigc::slot<void>());
                      },
                      *this),
                   Host::TeamSlot(), o);
   }
}

// Fills the menu from the current tree. The callback gets a uid and looks it up when chosen; a
// snapshot deleted since the menu was built is no longer found, and choosing it does nothing.
void VM::RebuildSnapshotMRUMenu()
{
   FillSnapshotMRU(GetSnapshotTree(), GetActionGroups()[SNAPSHOT_GROUP], GetUIGroups()[SNAPSHOT_GROUP],
                   [this](int uid) {
                      // Looked up again: the entry is only as fresh as the last change of the tree.
                      if (cui::Snapshot *s = GetSnapshotTree()->FindSnapshot(uid)) {
                         RevertToSnapshot(s, sigc::slot<void>(), cui::ErrorSlot());
                      }
                   });
}

// Empties the group and the menu part first, then adds up to kMRUEntries items, so calling it
// again replaces the list and does not lengthen it.
void VM::FillSnapshotMRU(cui::SnapshotTree *tree, const Glib::RefPtr<Gtk::ActionGroup> &group,
                         const Glib::RefPtr<view::UIGroup> &ui, const sigc::slot<void, int> &choose)
{
   lui::RemoveAllActions(group);
   ui->Clear();
   try {
      cui::SnapshotTree::MRUIterator it = tree->GetMRU();
      // The index moves only when an entry is added. If the host lists uids 5, 9 and 7 and the
      // tree lacks 9, then 5 becomes "_1." and 7 becomes "_2.", with no gap.
      for (unsigned i = 0; i < kMRUEntries && it.IsValid(); ++it) {
         // The host may list snapshots the tree does not hold.
         const int uid = it.GetUID();
         cui::Snapshot *snapshot = tree->FindSnapshot(uid);
         if (snapshot == nullptr) {
            continue;
         }
         // Added just before the first real item, so a list with nothing to show leaves the menu
         // without a stray entry.
         if (i == 0) {
            ui->AddUI(kMRUPath, "", "", Gtk::UI_MANAGER_AUTO);
         }
         const std::string name = "SnapshotMRUAction" + std::to_string(i);
         // The underscore before the number makes the digit the mnemonic. The name is escaped so
         // that an underscore in it is shown as such and does not become a second mnemonic.
         Glib::RefPtr<Gtk::Action> action = Gtk::Action::create(
            name, cui::Format("_%u. %s", i + 1, lui::EscapeMnemonics(snapshot->GetDisplayName()).c_str()), "");
         // The uid is bound, not the snapshot pointer, since the tree may drop the snapshot before
         // the user chooses it.
         group->add(action, sigc::bind(choose, uid));
         ui->AddUI(kMRUPath, "SnapshotMRUItem" + std::to_string(i), name, Gtk::UI_MANAGER_AUTO);
         i++;
      }
   } catch (const cui::Error &e) {
      Warning("%s: the recent snapshots stop short: %s\n", tree->GetVM()->GetPath().c_str(), e.what());
   } catch (const Glib::Exception &e) {
      Warning("%s: the recent snapshots stop short: %s\n", tree->GetVM()->GetPath().c_str(),
              e.what().c_str());
   }
   // Reached after an error too, so the menu shows the entries added before it, and the removal of
   // the old ones.
   ui->EmitChanged();
}

} // namespace ui
