/*
 * The editable configurations that live in Tarn: values come from a VM
 * model (cui::VM) and go, as keys, below one prefix that a subclass
 * chooses.
 *
 *  - VMEditableTARN loads from the VM and writes every value (devices:
 *    only their changes) below prefix + valuesPath through a given
 *    context.
 *  - VMEditableVM edits an existing VM: its context stands at the VM's
 *    ryx/cfgState/, it remembers the generation number Load read and saves
 *    in one setCfgState command carrying it, so the host refuses a change
 *    made on a copy somebody else's change has outdated.
 *  - VMEditableCreate holds a VM that does not exist yet and saves it as
 *    the host's createVMCfg, its guest always included.
 *
 * The private-access flag is no configuration key: it travels through the
 * host's access commands, and only when the host lets it be edited.  A
 * save sends the access command from the change or create command's done
 * handler, so a refused save leaves the flag as it was.  Save reports
 * through exactly one of its slots; a copy never loaded is refused there,
 * since the host would apply its defaults (an empty name among them)
 * unchecked.  Main loop only.
 */
#ifndef QARSEN_CUI_VMEDITABLETARN_H
#define QARSEN_CUI_VMEDITABLETARN_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/vmEditable.h"
#include "tarnLayout/cmd.h"
#include "tarnxx/tarn.h"

namespace cui {

class VM;

class VMEditableTARN : public VMEditable {
public:
   /* vm may be null (a VM being created); path "" leaves the context's path alone. */
   VMEditableTARN(Host *host, VM *vm, const std::string &path, const std::string &valuesPath);
   ~VMEditableTARN() override;

   /* Needs a VM; Tarn and VM-model failures leave as tarn::Error with what was loaded so far. */
   void Load() override;
   /*
    * Every value and the lists' changes below prefix + valuesPath, through
    * ctx (whose current path is restored); tarn::Error on a failure.
    */
   virtual void WriteValues(const tarn::CtxRef &ctx, const std::string &prefix);
   /*
    * A new element of ctx's device table that the VM's table lacks too:
    * the host lays a change over the VM's configuration by element names,
    * so a name the VM already uses would turn the new device into a
    * change of another one.
    */
   std::string NewDeviceEntry(const tarn::CtxRef &ctx) override;

   VM *GetVM() const { return vm; }
   const tarn::CtxRef &GetCtx() const { return ctx; }
   const std::string &GetValuesPath() const { return valuesPath; }
   bool IsGuestOSModified() const { return guestOSModified; }

protected:
   /*
    * The done handler of a sent change or create command: the host's
    * access command (when the host allows editing it), then done.
    */
   void OnSaved(const sigc::slot<void> &done);
   /* Connects done (through OnSaved) and error to cmd and sends it. */
   void Send(tarnLayout::rpc::Cmd cmd, const sigc::slot<void> &done, const ErrorSlot &error);
   void OnAccessReply(bool isPrivate);
   void OnAccessError(bool cancelled, const cui::Error &error);

   bool guestOSModified = false;

private:
   void OnGuestOSChanged() { guestOSModified = true; }
   void OnVMStateChanged();

   tarn::CtxRef ctx;
   VM *vm;
   std::string path;
   std::string valuesPath;
   sigc::connection vmStateConnection;
};

class VMEditableVM : public VMEditableTARN {
public:
   explicit VMEditableVM(VM *vm);
   ~VMEditableVM() override;

   /* The values, then the generation number. */
   void Load() override;
   void Save(const sigc::slot<void> &done, const ErrorSlot &error) override;
   /* Also true when the generation number cannot be read (the VM's tree went away). */
   bool IsOutOfDate() override;

   int GetGenerationNo() const { return generationNo; }

private:
   int generationNo = -1;
   bool loaded = false;
};

class VMEditableCreate : public VMEditableTARN {
public:
   explicit VMEditableCreate(Host *host);
   ~VMEditableCreate() override;

   /* Only marks the VM powered off, so the creator may remove default devices. */
   void Load() override;
   void Save(const sigc::slot<void> &done, const ErrorSlot &error) override;
   bool IsOutOfDate() override { return false; }
   /* A new VM always receives its guest. */
   void WriteValues(const tarn::CtxRef &ctx, const std::string &prefix) override;
};

}  // namespace cui

#endif
