#include "cui/wizard/clone.h"

#include "cui/cui.h"
#include "cui/vm.h"
#include "misc/panic.h"

namespace cui {
namespace wizard {

namespace {

const char kCloneStagePreparing[] =
   "@&!*@*@(msg.cui.wizard.clone.stage.preparing)Preparing clone operation";
const char kCloneStageSnapshotting[] =
   "@&!*@*@(msg.cui.wizard.clone.stage.snapshotting)Snapshotting virtual machine";
const char kCloneStageCloning[] =
   "@&!*@*@(msg.cui.wizard.clone.stage.cloning)Cloning virtual machine";
const char kCloneStageDone[] = "@&!*@*@(msg.cui.wizard.clone.stage.done)Done";
const char kCloneSourceGone[] =
   "@&!*@*@(msg.cui.wizard.clone.error.sourceGone)The virtual machine to be cloned was closed. "
   "Open it again to make a clone of it.";

}  // namespace

Clone::Clone(VM *vm, Host *host, int source) : New(host), vm(vm), source(source)
{
   ASSERT(vm != nullptr && source >= 0);
   SetFileNaming(".ryx", "",
                 Localize("@&!*@*@(msg.cui.wizard.clone.error.pathExists)Unable to create clone: "
                          "the specified path already exists"));
   std::string name = vm->GetName();
   /*
    * The numbered format is itself a format: the VM name's "%" are doubled
    * there so that only "%d" takes the number.
    */
   ProposeName(Format(Localize("@&!*@*@(msg.cui.wizard.clone.defaultname)Clone of %s").c_str(),
                      name.c_str()),
               Format(Localize("@&!*@*@(msg.cui.wizard.clone.defaultformat)Clone (%%d) of %s")
                         .c_str(),
                      EscapePercent(name).c_str()));
   vmGone = vm->destroyedSignal.connect(sigc::mem_fun(*this, &Clone::OnVMDestroyed));
}

Clone::~Clone()
{
   vmGone.disconnect();
}

/*
 * Nothing may reach the VM any more.  A clone under way cannot be followed
 * (the VM model's own steps went with it), so its stage fails; otherwise
 * the user is told at once, since no button says why it went dead.
 */
void
Clone::OnVMDestroyed()
{
   vm = nullptr;
   vmGone.disconnect();
   for (int i = 0; i < GetPageCount(); i++) {
      if (GetPage(i) != progressPage) {
         GetPage(i)->SetCanGoForward(false);
      }
   }
   cui::Error gone(Localize(kCloneSourceGone));
   if (cloning) {
      cloning = false;
      progressPage->FailStage(gone);
   } else {
      NewError(gone.what(), "");
   }
}

bool
Clone::IsNameLocationValid() const
{
   return vm != nullptr && New::IsNameLocationValid();
}

void
Clone::SetSource(int uid)
{
   ASSERT(uid >= 0);
   source = uid;
}

void
Clone::SetCloneType(int type)
{
   ASSERT(type == CLONE_LINKED || type == CLONE_FULL);
   cloneType = type;
}

void
Clone::CreatePages()
{
   static const struct {
      const char *title, *subtitle;
   } kPages[kPageCount] = {
      {"@&!*@*@(msg.cui.wizard.clone.welcome.title)Welcome to the Clone Virtual Machine Wizard",
       ""},
      {"@&!*@*@(msg.cui.wizard.clone.src.title)Clone Source",
       "@&!*@*@(msg.cui.wizard.clone.src.subtitle)From what do you want to clone this virtual "
       "machine?"},
      {"@&!*@*@(msg.cui.wizard.clone.type.title)Clone Type",
       "@&!*@*@(msg.cui.wizard.clone.type.subtitle)How do you want to clone this virtual "
       "machine?"},
      {"@&!*@*@(msg.cui.wizard.clone.name.title)Name the Clone",
       "@&!*@*@(msg.cui.wizard.clone.name.subtitle)What name would you like to use for this "
       "virtual machine?"},
      {"@&!*@*@(msg.cui.wizard.clone.confirm.title)Summary",
       "@&!*@*@(msg.cui.wizard.clone.confirm.subtitle)Are you ready to clone?"},
   };
   std::vector<Page *> pages;
   for (int i = 0; i < kPageCount; i++) {
      pages.push_back(CreatePage(i, kPages[i].title, kPages[i].subtitle));
   }
   progressPage = CreateProgressPage(
      "@&!*@*@(msg.cui.wizard.clone.progress.title)Cloning Virtual Machine", "");
   progressPage->startedSignal.connect(sigc::mem_fun(*this, &Clone::OnProgressStarted));
   for (int i = 0; i + 1 < kPageCount; i++) {
      pages[i]->SetNextPage(pages[i + 1]);
   }
   pages.push_back(progressPage);
   Start(pages, PAGE_WELCOME);
   SetNameLocationPage(pages[PAGE_NAME]);
}

Page *
Clone::GetProgressPage()
{
   return progressPage;
}

std::vector<std::string>
Clone::Stages() const
{
   std::vector<std::string> stages = {kCloneStagePreparing};
   if (source == 0 && cloneType == CLONE_LINKED) {
      stages.push_back(kCloneStageSnapshotting);
   }
   stages.push_back(kCloneStageCloning);
   stages.push_back(kCloneStageDone);
   return stages;
}

void
Clone::OnProgressStarted()
{
   progressPage->SetStages(Stages());
}

/* The outcome shows on the progress page: done is not used. */
void
Clone::Finish(const DoneSlot &)
{
   if (vm == nullptr) {
      progressPage->FailStage(cui::Error(Localize(kCloneSourceGone)));
      return;
   }
   int code = 0;
   if (!vm->CanClone(source, cloneType, &code)) {
      progressPage->FailStage(cui::Error(VM::GetSnapshotErrorText(code)));
      return;
   }
   progressPage->NextStage();
   cloning = true;
   vm->Clone(source, cloneType == CLONE_LINKED ? VM::CLONE_LINKED : VM::CLONE_FULL, GetName(),
             GetCfgPath(), sigc::mem_fun(*this, &Clone::OnCloneError),
             sigc::mem_fun(*this, &Clone::OnCloneDone), sigc::mem_fun(*this, &Clone::OnCloneStage));
}

/* Each of these ignores what comes after the VM is gone: its stage has failed already. */
void
Clone::OnCloneError(bool, const cui::Error &error)
{
   if (!cloning) {
      return;
   }
   cloning = false;
   progressPage->FailStage(error);
}

void
Clone::OnCloneStage()
{
   if (cloning) {
      progressPage->NextStage();
   }
}

/* The cloning stage and the last one, "Done". */
void
Clone::OnCloneDone()
{
   if (!cloning) {
      return;
   }
   cloning = false;
   progressPage->NextStage();
   progressPage->NextStage();
}

}  // namespace wizard
}  // namespace cui
