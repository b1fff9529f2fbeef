/*
 * cui::MKS: the model of one VM's console screen, over the VM's mks/
 * subtree: the size of the console window the VM's display process keeps,
 * the input grab requests, whether the console widget cooperates with
 * that process (it does while mks/present/ is true), the key combinations
 * the console reports instead of passing them to the guest, and the
 * console's watermark.  Until Detach it follows present/, windowSize/ and
 * uiHookedKeys/pressed/.  The GUI's console frame is one (lui::MKS).
 * Main loop only.
 */
#ifndef QARSEN_CUI_MKS_H
#define QARSEN_CUI_MKS_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "tarnxx/tarn.h"

namespace cui {

class VM;

class MKS : public virtual sigc::trackable {
public:
   enum GrabState { UNGRABBED_HARD = 0, UNGRABBED_SOFT = 1, GRABBED = 2, GRABBED_MOTION = 3 };

   /* vm not null; it must outlive this object or announce its end (destroyedSignal). */
   explicit MKS(VM *vm);
   virtual ~MKS();
   MKS(const MKS &) = delete;
   MKS &operator=(const MKS &) = delete;

   /* Null once the VM has gone. */
   VM *GetVM() const { return vm; }
   std::string GetPath() const { return path; }

   /* windowSize/width/ and height/; 0 x 0 when they cannot be read. */
   void GetWindowSize(int &width, int &height);
   /* Something below windowSize/ changed: the guest screen may have another size. */
   sigc::signal<void> windowSizeChanged;
   /*
    * A grabState request; another state is a programming error.  A failure
    * shows "Failed to set the grab state: %s." in the VM's dialog manager
    * and reaches error; cancelled ones reach only error.
    */
   void SetGrabState(int state, const sigc::slot<void> &done, const ErrorSlot &error);

   /* The console widget's "vm_cooperating_changed"; only a change is announced. */
   void OnCooperatingChanged(bool cooperating);
   bool IsCooperating() const { return cooperating; }
   sigc::signal<void> &signal_cooperatingChanged() { return cooperatingChanged; }

   /*
    * The list of key combinations the console reports (uiHookedKeys/keylist/),
    * written while the console is present and again each time it comes.
    */
   void SetHookedKeys(const std::string &keys);
   const std::string &GetHookedKeys() const { return hookedKeys; }
   /* The text of uiHookedKeys/pressed/ each time it changes to a non-empty one. */
   sigc::signal<void, std::string> hookedKeyPressed;
   /* "startWatermark" with delay/ in mks/cmd/##/, only while cooperating; failures are dropped. */
   void StartWatermark(int delay);
   /* Stops following the VM's console; nothing is written after it. */
   void Detach();
   bool IsAttached() const { return attached; }
   /* mks/present/ as last read: the VM's display process is there. */
   bool IsPresent() const { return present; }

protected:
   /* Current path the VM's mks/. */
   const tarn::CtxRef &GetCtx() const { return ctx; }

   /* mks/present/ changed (or was first read): the subclass follows it too. */
   virtual void OnPresentChanged(bool present);

private:
   void OnVMDestroyed();
   void ReadPresent();
   void OnHookedKeyChanged();
   void WriteHookedKeys();
   void OnGrabError(bool cancelled, const cui::Error &error, const ErrorSlot &slot);

   VM *vm;
   std::string path;
   tarn::CtxRef ctx;
   bool cooperating = false;
   sigc::signal<void> cooperatingChanged;
   bool attached = true;
   bool present = false;
   std::string hookedKeys;
   std::string lastPressed;
   tarn::Context::CallData *presentWatch = nullptr;
   tarn::Context::CallData *pressedWatch = nullptr;
   tarn::Context::CallData *sizeWatch = nullptr;
};

}  // namespace cui

#endif
