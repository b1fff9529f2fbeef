/*
 * The console's editable team and its one-shot edit.
 */
#include "zeliLinux/team/teamEditable.h"

#include <unistd.h>

#include <memory>

#include "cui/host.h"
#include "cui/hostSettings.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "cui/wizard/new.h"
#include "lui/dlgFileBrowser.h"
#include "lui/dlgMgr.h"
#include "lui/fileFilter.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/wizard/clone.h"
#include "zeliLinux/wizard/vm.h"

namespace ui {

namespace {

const char kTeAddError[] = "Error adding virtual machine to team: %s.";
const char kTeOpenError[] = "Error opening virtual machine: %s";
const char kTeCloneWizardError[] = "Error opening clone wizard: %s";

void TeReportCanceled(const cui::ErrorSlot &error)
{
   if (error) {
      error(true, cui::Error("Canceled"));
   }
}

void TeCloseVM(cui::VM *vm)
{
   cui::GetVMMgr()->CloseVM(vm, sigc::slot<void>(), cui::ErrorSlot());
}

/*
 * The clone wizard's use of its source VM.  The VM may be removed while
 * the wizard is open (its tree or host gone, its owner done with it): it
 * is then forgotten, and nothing is given back to it.
 */
struct TeSourceUse {
   cui::VM *vm;
   sigc::connection gone;

   explicit TeSourceUse(cui::VM *v) : vm(v)
   {
      gone = vm->destroyedSignal.connect([this] { vm = nullptr; });
   }
   ~TeSourceUse() { gone.disconnect(); }
   TeSourceUse(const TeSourceUse &) = delete;
   TeSourceUse &operator=(const TeSourceUse &) = delete;
};

/* Gives the use back once, if the VM is still there. */
void TeReleaseSource(const std::shared_ptr<TeSourceUse> &use)
{
   use->gone.disconnect();
   cui::VM *vm = use->vm;
   use->vm = nullptr;
   if (vm != nullptr) {
      TeCloseVM(vm);
   }
}

} // namespace

TeamEditable::TeamEditable(cui::Team *team, cui::DlgMgr *dlgMgr) : cui::TeamEditable(team)
{
   SetDlgMgr(dlgMgr);
}

TeamEditable::~TeamEditable() {}

cui::Team *TeamEditable::CreateTeam(int handle)
{
   cui::Team *attached = GetTeam();
   cui::DlgMgr *dlgs = GetDlgMgr() != nullptr ? GetDlgMgr() : (attached != nullptr ? attached->GetDlgMgr() : nullptr);
   // A team that holds no file has no path to give its copy.
   std::string path = attached != nullptr && attached->IsValid() ? attached->GetConfigPath() : "";
   return new Team(attached != nullptr ? attached->GetHost() : nullptr, handle, path, dlgs);
}

cui::ErrorSlot TeamEditable::AddVMErrorSlot(lui::DlgMgr *dlgMgr)
{
   return dlgMgr->MakeErrorSlot(kTeAddError);
}

cui::Host *TeamEditable::GetHost() const
{
   return GetTeam() != nullptr ? GetTeam()->GetHost() : nullptr;
}

lui::DlgMgr *TeamEditable::GetLuiDlgMgr() const
{
   lui::DlgMgr *mgr = dynamic_cast<lui::DlgMgr *>(GetDlgMgr());
   ASSERT(mgr != nullptr);
   return mgr;
}

void TeamEditable::ShowError(const std::string &format, const std::string &text)
{
   GetDlgMgr()->NewError(lui::FormatOneString(format, text), "");
}

lui::DlgFileBrowser *TeamEditable::NewVMChooser(const Glib::ustring &title)
{
   lui::DlgFileBrowser *chooser = new lui::DlgFileBrowser(title, Gtk::FILE_CHOOSER_ACTION_OPEN);
   chooser->add_button(Gtk::Stock::OPEN, Gtk::RESPONSE_ACCEPT);
   GtkFileChooser *files = GTK_FILE_CHOOSER(chooser->Gtk::FileChooserDialog::gobj());
   gtk_file_chooser_add_filter(files, Lui_NewFileFilter(LUI_FILE_ALL));
   GtkFileFilter *vms = Lui_NewFileFilter(LUI_FILE_RYX);
   gtk_file_chooser_add_filter(files, vms);
   gtk_file_chooser_set_filter(files, vms);

   std::string vmFolder;
   cui::Host *host = GetHost();
   if (host != nullptr && host->GetSettings() != nullptr) {
      try {
         vmFolder = host->GetSettings()->GetDefaultVMPath();
      } catch (const cui::Error &e) {
         // No shortcut and no default start then; the chooser still works.
         Log("TeamEditable: the host's VM folder could not be read: %s\n", e.what());
      }
   }
   if (!vmFolder.empty()) {
      gtk_file_chooser_add_shortcut_folder(files, vmFolder.c_str(), nullptr);   // a failure only loses the shortcut
   }
   if (!lastFolder.empty() && access(lastFolder.c_str(), R_OK) == 0) {
      gtk_file_chooser_set_current_folder(files, lastFolder.c_str());
   } else if (!vmFolder.empty()) {
      gtk_file_chooser_set_current_folder(files, vmFolder.c_str());
   }
   return chooser;
}

void TeamEditable::AddNewVM(const cui::ErrorSlot &error, const sigc::slot<void> &done)
{
   wizard::VM *w = new wizard::VM(GetHost());
   // A VM made for a team gets the latest format: no format page.
   w->SetFormatChoiceOffered(false);
   w->finishedSignal.connect(sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnNewVMCreated),
                                        static_cast<cui::wizard::New *>(w), sigc::slot<void, cui::VM *>(),
                                        error, done));
   w->cancelledSignal.connect(sigc::bind(&TeReportCanceled, error));
   GetLuiDlgMgr()->Add(w);
}

void TeamEditable::OnNewVMCreated(cui::wizard::New *wizard, const sigc::slot<void, cui::VM *> &vmOpened,
                                  const cui::ErrorSlot &error, const sigc::slot<void> &done)
{
   AddVMByPath(wizard->GetCfgPath(), vmOpened, error, done);
}

void TeamEditable::AddExistingVM(const cui::ErrorSlot &error, const sigc::slot<void> &done)
{
   lui::DlgFileBrowser *chooser = NewVMChooser("Choose a Virtual Machine to Add to the Team");
   chooser->answered.connect(sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnExistingVMChosen), chooser,
                                        sigc::slot<void, cui::VM *>(), error, done));
   GetLuiDlgMgr()->Add(chooser);
}

void TeamEditable::AddClonedVM(const cui::ErrorSlot &error, const sigc::slot<void> &done)
{
   lui::DlgFileBrowser *chooser = NewVMChooser("Choose a Virtual Machine to Clone");
   sigc::slot<void, cui::VM *> noted = sigc::mem_fun(*this, &cui::TeamEditable::NoteClonedVM);
   chooser->answered.connect(
      sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnCloneSourceChosen), chooser, noted, error, done));
   GetLuiDlgMgr()->Add(chooser);
}

int TeamEditable::OnExistingVMChosen(lui::DlgFileBrowser *chooser, const sigc::slot<void, cui::VM *> &vmOpened,
                                     const cui::ErrorSlot &error, const sigc::slot<void> &done)
{
   if (chooser->IsCancelled()) {
      TeReportCanceled(error);
      return cui::Dlg::CLOSE;
   }
   std::string path;
   try {
      path = Glib::filename_from_utf8(chooser->GetFileName());
   } catch (const Glib::Error &e) {
      if (error) {
         error(false, cui::Error(e.what()));
      }
      return cui::Dlg::CLOSE;
   }
   lastFolder = chooser->get_current_folder();
   AddVMByPath(path, vmOpened, error, done);
   return cui::Dlg::CLOSE;
}

int TeamEditable::OnCloneSourceChosen(lui::DlgFileBrowser *chooser, const sigc::slot<void, cui::VM *> &vmOpened,
                                      const cui::ErrorSlot &error, const sigc::slot<void> &done)
{
   if (chooser->IsCancelled()) {
      TeReportCanceled(error);
      return cui::Dlg::CLOSE;
   }
   cui::VM *vm = nullptr;
   try {
      std::string path = Glib::filename_from_utf8(chooser->GetFileName());
      vm = cui::GetVMMgr()->OpenVMByPath(path, nullptr);
   } catch (const cui::Error &e) {
      ShowError(kTeOpenError, e.what());
      return cui::Dlg::CLOSE;
   } catch (const Glib::Error &e) {
      ShowError(kTeOpenError, e.what());
      return cui::Dlg::CLOSE;
   }
   auto use = std::make_shared<TeSourceUse>(vm);
   wizard::Clone *w = nullptr;
   try {
      int code = 0;
      if (!vm->CanClone(0, 1, &code)) {
         throw cui::Error(cui::VM::GetSnapshotErrorText(code));
      }
      w = new wizard::Clone(vm, GetHost(), 0);
      w->finishedSignal.connect(sigc::bind(sigc::mem_fun(*this, &TeamEditable::OnNewVMCreated),
                                           static_cast<cui::wizard::New *>(w), vmOpened, error, done));
      w->cancelledSignal.connect(sigc::bind(&TeReportCanceled, error));
      // The source's use ends with the wizard, whatever its outcome.
      w->destroyed.connect(sigc::bind(&TeReleaseSource, use));
      GetLuiDlgMgr()->Add(w);
   } catch (const cui::Error &e) {
      if (w == nullptr || !GetLuiDlgMgr()->Contains(w)) {
         delete w;
         TeReleaseSource(use);
      }
      ShowError(kTeOpenError, e.what());
   } catch (const std::exception &e) {
      if (w == nullptr || !GetLuiDlgMgr()->Contains(w)) {
         delete w;
         TeReleaseSource(use);
      }
      ShowError(kTeCloneWizardError, e.what());
   }
   return cui::Dlg::CLOSE;
}

void TeamEditable::AddVMByPath(const std::string &path, const sigc::slot<void, cui::VM *> &vmOpened,
                               const cui::ErrorSlot &error, const sigc::slot<void> &done)
{
   cui::VM *vm = nullptr;
   try {
      vm = cui::GetVMMgr()->OpenVMByPath(path, nullptr);
      if (vmOpened) {
         vmOpened(vm);
      }
      AddVM(vm, error, done);
   } catch (const cui::Error &e) {
      if (error) {
         error(false, e);
      }
   }
   if (vm != nullptr) {
      TeCloseVM(vm);
   }
}

TeamEditableSimple::~TeamEditableSimple() {}

void TeamEditableSimple::Begin(TeamEditableSimple *runner, cui::Team *team)
{
   // A team made without a dialog manager edits through the model's plain editable.
   cui::DlgMgr *dlgMgr = team != nullptr ? team->GetDlgMgr() : nullptr;
   if (dlgMgr != nullptr) {
      runner->SetEditable(new TeamEditable(team, dlgMgr));
   } else {
      runner->SetEditable(new cui::TeamEditable(team));
   }
   runner->Start();
}

void TeamEditableSimple::Run(cui::Team *team, const cui::Team::EditAsyncSlot &edit, const cui::ErrorSlot &error,
                             const sigc::slot<void> &done)
{
   Begin(new TeamEditableSimple(team, edit, error, done), team);
}

void TeamEditableSimple::RunSync(cui::Team *team, const cui::Team::EditSlot &edit, const cui::ErrorSlot &error,
                                 const sigc::slot<void> &done)
{
   Begin(new TeamEditableSimple(team, edit, error, done), team);
}

} // namespace ui
