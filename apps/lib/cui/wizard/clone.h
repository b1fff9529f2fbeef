/*
 * The model of the clone wizard: a new VM made from a VM's current state
 * or one of its powered-off snapshots, as a linked clone (which keeps
 * using the source's disks) or a full, independent copy.  The new-object
 * part gives the name, the location and their checks; this class adds the
 * source and the type, five pages and the progress page, the checks made
 * on Finish and the clone itself, which the source VM's model makes and
 * this class follows stage by stage.
 *
 * Source and type change freely while the user moves between the pages;
 * only the progress page's start and Finish read them, so a Finish after
 * a failure runs with the choices made since.
 *
 * The source VM may be closed or removed while the wizard is open: from
 * its destroyedSignal on the wizard holds no VM, says so (on the running
 * stage, or in an error dialog), no page goes forward any more and only
 * Back and Cancel remain; what the VM model answers later is dropped.
 */
#ifndef QARSEN_CUI_WIZARD_CLONE_H
#define QARSEN_CUI_WIZARD_CLONE_H

#include <string>
#include <vector>

#include "cui/wizard/new.h"
#include "cui/wizard/progressPage.h"

namespace cui {

class Error;
class Host;
class VM;

namespace wizard {

class Clone : public New {
public:
   enum CloneType { CLONE_LINKED = 0, CLONE_FULL = 1 };
   enum PageIndex {
      PAGE_WELCOME = 0,
      PAGE_SOURCE = 1,
      PAGE_TYPE = 2,
      PAGE_NAME = 3,
      PAGE_SUMMARY = 4,
   };
   static const int kPageCount = 5;

   /*
    * vm (the source) and host are not owned; source is a snapshot uid, 0
    * the current state.  vm may be destroyed before the wizard.
    */
   Clone(VM *vm, Host *host, int source);
   ~Clone() override;

   int GetSource() const { return source; }
   /* uid is not negative. */
   void SetSource(int uid);
   int GetCloneType() const { return cloneType; }
   /* A CloneType. */
   void SetCloneType(int type);

   Page *GetProgressPage() override;
   void Finish(const DoneSlot &done) override;
   /* False as well once the source VM is gone. */
   bool IsNameLocationValid() const override;

protected:
   void CreatePages() override;
   /* The view's page of index (a PageIndex) with the title and subtitle message strings. */
   virtual Page *CreatePage(int index, const std::string &title, const std::string &subtitle) = 0;
   virtual ProgressPage *CreateProgressPage(const std::string &title,
                                            const std::string &subtitle) = 0;

private:
   /* The stage texts (message strings) for the current source and type. */
   std::vector<std::string> Stages() const;
   void OnProgressStarted();
   void OnCloneError(bool cancelled, const cui::Error &error);
   void OnCloneStage();
   void OnCloneDone();
   void OnVMDestroyed();

   ProgressPage *progressPage = nullptr;
   /* Null once the VM is destroyed. */
   VM *vm;
   sigc::connection vmGone;
   /* The VM model is making the clone: Finish passed its checks, no end heard yet. */
   bool cloning = false;
   int source;
   int cloneType = CLONE_LINKED;
};

}  // namespace wizard
}  // namespace cui

#endif
