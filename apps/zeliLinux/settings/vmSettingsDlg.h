/*
 * ui::vmSettings::Dlg: the "Virtual Machine Settings" dialog of one VM.
 * Its own context (a clone of the caller's) holds one open transaction
 * with a new setCfgState command whose input carries a copy of the VM's
 * configuration state; every page of its "Hardware" and "Options" lists
 * edits that copy.  OK checks the copy (generation, name, IDE and SCSI
 * nodes), has every opened page save, commits once and follows the
 * command: done connects the devices the pages marked connected and
 * closes the dialog; Cancel drops the transaction.  Add opens the
 * add-hardware wizard through VMConfigApp_OpenAddHardware on a new
 * device entry of the copy; Remove takes such a new entry out of the copy
 * whole.  Files a wizard made on the host for a new device (a new disk's,
 * with the folders made for it) are deleted when the dialog ends without a
 * configuration that names them: at Cancel, and at the save for a device
 * removed again.  It holds a reference on the VM's command-status
 * dispatcher for its whole life.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMSETTINGSDLG_H
#define QARSEN_ZELILINUX_VMSETTINGSDLG_H

#include <gtkmm.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "lui/button.h"
#include "lui/dlg.h"
#include "tarn/tarn.h"
#include "zeliLinux/settings/vmListCtl.h"
#include "zeliLinux/settings/zeliVm.h"

/*
 * Opens the add-hardware wizard over parent, on ctx (whose transaction its
 * pages write into) for the new entry devPath: the shown wizard, with its
 * finished and cancelled signals (one of them is emitted once), or NULL
 * when it cannot be opened.  A wizard still open when the dialog goes is
 * destroyed with it, which emits neither signal.  The add-hardware wizard;
 * tests put theirs.
 */
typedef GtkWidget *(*VMAddHardwareOpenFn)(TarnCtx *ctx, ZELIVm *vm, const char *devPath, GtkWidget *parent,
                                          VSignal **finished, VSignal **cancelled);
extern VMAddHardwareOpenFn VMConfigApp_OpenAddHardware;

namespace ui {
namespace vmSettings {

/*
 * Why a change based on a configuration no longer the current one (-20,
 * the file or the tree changed since it was read) was refused, after
 * "...: ".  Every save of a VM's configuration says it so.
 */
extern const char kStateChanged[];

class Dlg : public lui::DlgChoice {
public:
   /* vm is borrowed and outlives the dialog; ctx stays the caller's. */
   Dlg(ZELIVm *vm, TarnCtx *ctx);
   ~Dlg() override;

   /* Selects the first hardware page whose device has that configuration key; none, nothing. */
   void SelectDevice(const std::string &key);
   /* The key asked for last; "" before any. */
   const std::string &GetSelectedDevice() const { return selected; }

   /*
    * What the user changed here and has not seen saved, for a message that
    * tells of it: a field each, with its page, as the window shows them
    * ("Options > General: Virtual Machine Name: Mail"), or a device's page
    * ("Hardware > Hard Disk (added)", "Hardware > CD-ROM (removed)").  A
    * refused OK, which builds the pages again, leaves them changed.  sent:
    * OK sent them and the host has not confirmed them.
    */
   std::vector<std::string> GetUnsavedChanges(bool *sent);

   /* For the tests. */
   VMListCtl *GetHardwareList() { return hwList; }
   VMListCtl *GetOptionsList() { return optList; }
   Gtk::Button *GetOKButton() { return okButton; }
   Gtk::Button *GetCancelButton() { return cancelButton; }
   Gtk::Button &GetAddButton() { return *addButton; }
   Gtk::Button &GetRemoveButton() { return *removeButton; }
   const char *GetRequest() const { return req; }
   TarnCtx *GetCtx() { return ctx; }

   /* Values of a subtree by their paths below it. */
   typedef std::map<std::string, std::string> Values;

   /* A host file a wizard made, and the outermost folder made for it (empty: none). */
   struct MadeFile {
      std::string file;
      std::string madeDir;
   };

protected:
   void OnFirstShow() override;
   void PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help) override;

private:
   struct AddOp {
      Dlg *dlg = nullptr;
      std::string path;
      GtkWidget *wizard = nullptr;      /* until it is over */
      bool over = false;
      std::vector<MadeFile> made;      /* host files its wizard made for the device */
   };

   void Init(TarnCtx *callerCtx);
   void Construct();
   VMListCtl *NewList(const char *leftTitle);
   void LoadDevices();
   void InitOptions();
   int OnAnswer();
   void OnOK();
   void Commit();
   bool CheckConsistency(char *msg, size_t size);
   void SaveFailed(const char *why);
   bool Rebase();
   static TarnRet ReadValues(TarnCtx *c, const std::string &root, Values *values);
   void ShowHelp();
   void OnRemove();
   void OnAdd();
   void SetWizardCount(int delta);
   void ShowWizards(bool shown);
   void OnMsgComplete(const char *cmd);
   /* The files made for devices that no present disk of val names; with ofCopy, not those of devices present there. */
   std::vector<MadeFile> MadeFilesUnnamedBy(TarnCtx *c, const char *val, bool ofCopy);
   void DropMadeFiles(const std::vector<MadeFile> &files);
   GtkWidget *Window() { return GTK_WIDGET(Gtk::Window::gobj()); }
   const char *Name() const;

   static void OnSelect(VMListCtl *list, Dlg *dlg);
   static void OnWindowSizeRequest(GtkWidget *window, GtkRequisition *req, Dlg *dlg);
   static void OnWindowAllocate(GtkWidget *window, GtkAllocation *alloc, Dlg *dlg);
   static intptr_t OnAllSaved(Dlg *dlg);
   static intptr_t OnOptSaveError(const char *text, Dlg *dlg);
   static intptr_t OnMsg(ZELIMsg *msg, Dlg *dlg);
   static intptr_t OnWizardFinished(AddOp *op);
   static intptr_t OnWizardCancelled(AddOp *op);

   ZELIVm *vm;
   char req[TARN_PATH_SIZE] = "";
   char cmdPath[TARN_PATH_SIZE] = "";
   TarnCtx *ctx = nullptr;
   TarnCtx *live = nullptr;   /* the same without the transaction */
   GtkWidget *notebook = nullptr;
   Gtk::Button *okButton = nullptr;
   Gtk::Button *cancelButton = nullptr;
   VMListCtl *hwList = nullptr;
   VMListCtl *optList = nullptr;
   /* Owned by the widget tree, which goes before the context at destruction. */
   lui::ButtonBox *buttonBox = nullptr;
   lui::Button *addButton = nullptr;
   lui::Button *removeButton = nullptr;
   VSignal *msgSignal = nullptr;
   int msgSlotId = -1;
   bool updateChkpt = false;
   bool readOnly = false;
   int wizardCount = 0;
   int power = 1;
   bool initFailed = false;
   /* OK pressed and its saves not yet committed or failed. */
   bool okPending = false;
   /* The command went to the VM: nothing commits again. */
   bool committed = false;
   /* The host refused the committed copy. */
   bool refused = false;
   /* The configuration the copy was made of, and the copy as last committed (below "val/"). */
   Values read, typed;
   int hwSavedId = 0, optSavedId = 0, optErrorId = 0;
   std::list<AddOp> adds;
   /* The names of the devices removed from the copy that it had at the start. */
   std::vector<std::string> removedNames;
   sigc::connection closeLater;
   sigc::connection wizardsHide, wizardsShow;
   std::string selected;
   /* The window's size at its last allocation, to tell when it grows. */
   int allocatedWidth = 0, allocatedHeight = 0;
};

} // namespace vmSettings
} // namespace ui

#endif
