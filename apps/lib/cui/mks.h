/*
 * cui::MKS: the model of one VM's console screen as one console frame
 * shows it, over the VM's mks/ subtree.  It makes that subtree reachable
 * (attach), choosing how: the host's own connection, claiming the local
 * screen through ryx/localMksOwner/ for a VM of this machine's database;
 * a separate connection of its own, which starts the remote display
 * program, for a VM on a remote server or a local screen another console
 * owns; or the VM client for a host without a connection.  It attaches
 * the first time the VM is found powered on and again (detach, attach) at
 * every later power-state notification while it is on, and detaches when
 * present/ becomes "0", when its connection closes, when the VM client
 * reports the display gone, and at Detach.
 *
 * Attach and detach are asynchronous and serialised: a request made while
 * one runs waits in a queue and runs after it, in order; a request for the
 * current state completes at once.  Every path of an operation, failures
 * and exceptions included, ends it (EndOp), so the queue never stalls.
 *
 * It also keeps the guest screen and window sizes the display side writes
 * (cached: 640 x 480 until written, a half-written size keeps the other
 * half), the grab state and its requests, the key combinations reported
 * instead of passed to the guest, the cooperating flag of the screen
 * widget, and sends the scale and watermark commands.  It draws nothing.
 * The GUI's console frame is one (lui::MKS).  Main loop only.
 */
#ifndef QARSEN_CUI_MKS_H
#define QARSEN_CUI_MKS_H

#include <deque>
#include <memory>
#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "tarnxx/tarn.h"

struct VMClient;

namespace tarnLayout {
class Cnx;
}

namespace cui {

class VM;

class MKS : public virtual sigc::trackable {
public:
   enum GrabState { UNGRABBED_HARD = 0, UNGRABBED_SOFT = 1, GRABBED = 2, GRABBED_MOTION = 3 };

   /*
    * vm not null; it must outlive this object or announce its end
    * (destroyedSignal).  client (not owned, may be null) is the VM client
    * for hosts without a connection.  Watches the screen state; attaches
    * at the VM's power-state notifications (never in the constructor).
    */
   MKS(VMClient *client, VM *vm);
   /*
    * The form of frames that play the screen without a display program:
    * the VM manager's client, and no attach but the owner's own
    * (SetAttached); it does not follow the power state.
    */
   explicit MKS(VM *vm);
   /*
    * Does not detach (owners call Detach first), but gives back what an
    * unfinished operation left: a separate connection, our owner claim.
    */
   virtual ~MKS();
   MKS(const MKS &) = delete;
   MKS &operator=(const MKS &) = delete;

   /* Null once the VM has gone. */
   VM *GetVM() const { return vm; }
   /* The VM's mks/ node. */
   std::string GetPath() const { return path; }

   /* windowSize/width/ and height/ read now; 0 x 0 when they cannot be read. */
   void GetWindowSize(int &width, int &height);
   /*
    * The cached window size, refreshed from windowSize/ where set (640 x
    * 480 before anything was written); tarn::Error when a value is not a
    * number of 0 .. 2^31 - 1 (the cache keeps what was read before it).
    */
   void GetWindowSize(unsigned &width, unsigned &height);
   /* The same for the guest screen, virtualScreen/. */
   void GetVirtualScreen(unsigned &width, unsigned &height);
   /*
    * The window or guest screen size changed: a cached value, or whether
    * the display side has written it (a value coming or going).
    */
   sigc::signal<void> windowSizeChanged;
   sigc::signal<void> virtualScreenChanged;

   /*
    * A grabState request; another state is a programming error.  A failure
    * shows "Failed to set the grab state: %s." in the VM's dialog manager
    * and reaches error; cancelled ones reach only error.
    */
   void SetGrabState(int state, const sigc::slot<void> &done, const ErrorSlot &error);
   /*
    * grabState/val/ now.  A text the display side should not write is
    * logged and reads as UNGRABBED_HARD; a Tarn failure is thrown.
    */
   GrabState GetGrabState();
   /* Every change notification of grabState/val/. */
   sigc::signal<void> grabStateChanged;

   /* A size's two values and whether each is written. */
   struct Size {
      unsigned width, height;
      bool widthSet = false, heightSet = false;
      bool operator!=(const Size &o) const
      {
         return width != o.width || height != o.height || widthSet != o.widthSet || heightSet != o.heightSet;
      }
   };
   /*
    * The readers of what the display side writes, on a context at a VM's
    * mks/ node: a size node's (windowSize/, virtualScreen/) written values
    * into size, all or nothing (tarn::Error as for GetWindowSize), and
    * grabState/val/ as GetGrabState reads it.
    */
   static void ReadSize(const tarn::CtxRef &ctx, const std::string &node, Size &size);
   static GrabState ReadGrabState(const tarn::CtxRef &ctx);

   /* The console widget's "vm_cooperating_changed"; only a change is announced. */
   void OnCooperatingChanged(bool cooperating);
   bool IsCooperating() const { return cooperating; }
   sigc::signal<void> &signal_cooperatingChanged() { return cooperatingChanged; }

   /*
    * The list of key combinations the console reports (uiHookedKeys/keylist/),
    * written while attached (after each completed attach) and while the
    * console is present.
    */
   void SetHookedKeys(const std::string &keys);
   const std::string &GetHookedKeys() const { return hookedKeys; }
   /* The text of uiHookedKeys/pressed/ each time it changes to a non-empty one. */
   sigc::signal<void, std::string> hookedKeyPressed;
   /* "startWatermark" with delay/ in mks/cmd/##/, only while cooperating; failures are dropped. */
   void StartWatermark(int delay);

   /*
    * "setScale" to a width or height (not 0) or by a factor (greater than
    * 0; written as a standard stream prints a double: 0.5, 2, 0.666667).
    * done runs when the display side did it; a failure that is not a
    * cancellation shows "Unable to scale the virtual screen: %s.", and
    * every failure (cancelled ones too) then reaches error, so a caller's
    * step ends either way.
    */
   void ScaleToWidth(int value, const sigc::slot<void> &done, const ErrorSlot &error = ErrorSlot());
   void ScaleToHeight(int value, const sigc::slot<void> &done, const ErrorSlot &error = ErrorSlot());
   void ScaleByFactor(double factor, const sigc::slot<void> &done, const ErrorSlot &error = ErrorSlot());

   /* Attaches (true) or detaches (false) the screen; queued while another one runs. */
   void SetAttached(bool want);
   /*
    * Detaches and stops following the VM: power-state notifications no
    * longer attach, and nothing is written after it.
    */
   void Detach();
   /* An attach has completed and no detach since. */
   bool IsAttached() const { return attached; }
   /* An attach or detach is running. */
   bool IsBusy() const { return busy; }
   /* mks/present/ as last read: the VM's display process is there. */
   bool IsPresent() const { return present; }
   /* This model's identity as the owner of a local screen (ryx/localMksOwner/). */
   const std::string &GetOwnerId() const { return ownerId; }

protected:
   /* Current path the VM's mks/. */
   const tarn::CtxRef &GetCtx() const { return ctx; }

   /* mks/present/ changed (or was first read): the subclass follows it too. */
   virtual void OnPresentChanged(bool present);

private:
   /* How the screen is reached while attached. */
   enum Route { ROUTE_NONE, ROUTE_SHARED, ROUTE_SEPARATE, ROUTE_CLIENT };

   MKS(VMClient *client, VM *vm, bool followPower);
   void OnVMDestroyed();
   void ReadPresent();
   void OnHookedKeysPressed();
   void WriteHookedKeys();
   void OnGrabError(bool cancelled, const cui::Error &error, const ErrorSlot &slot);

   void Unwatch(const char *node, tarn::Context::CallData *&watch);
   /* The handlers of an operation carry its number (op): those of an ended one do nothing. */
   void StartAttach();
   void StartDetach();
   void OpenScreenCnx(bool shared, unsigned which);
   /* The separate connection, made on the main loop, which runs while it waits. */
   void ConnectSeparate(unsigned which);
   void MountScreen(unsigned which);
   void OnClaimError(const tarn::Error &error, unsigned which);
   void OnMountError(const tarn::Error &error, unsigned which);
   void ReleaseOwner(bool report);
   void DropScreenCnx();
   void OnAttachDone(unsigned which);
   void OnAttachError(const tarn::Error &error, unsigned which);
   void EndOp();
   void OnScreenLost();
   static void OnClientScreenLost(void *self);
   void OnPowerStateChanged();
   void OnPresentChanged();
   void OnWindowSizeChanged();
   void OnVirtualScreenChanged();
   void ReadSize(const char *node, Size &size);
   void OnSizeChanged(const char *node, Size &size, sigc::signal<void> &changed);
   void Scale(const char *mode, const std::string &value, const sigc::slot<void> &done,
              const ErrorSlot &error);
   void OnScaleError(bool cancelled, const cui::Error &error, const ErrorSlot &slot);
   void ShowError(const char *message, const cui::Error &error);

   VM *vm;
   VMClient *client;
   std::string vmPath;
   std::string path;
   tarn::CtxRef ctx;
   bool following = true;
   bool attached = false;
   bool busy = false;
   unsigned op = 0;
   std::deque<bool> pending;
   sigc::connection powerStateConnection;
   Size window{640, 480};
   Size screen{640, 480};
   std::string ownerId;
   bool claimed = false;   /* ryx/localMksOwner/ may hold ownerId */
   Route route = ROUTE_NONE;
   tarnLayout::Cnx *screenCnx = nullptr;
   sigc::connection screenCnxClosed;
   unsigned connectLater = 0;                /* the idle source that makes the separate connection */
   tarnLayout::Cnx *connecting = nullptr;    /* the separate connection while its connect waits */
   std::shared_ptr<bool> alive;              /* false once destroyed: a connect returning checks it */
   bool cooperating = false;
   sigc::signal<void> cooperatingChanged;
   bool present = false;
   std::string hookedKeys;
   std::string lastPressed;
   tarn::Context::CallData *presentWatch = nullptr;
   tarn::Context::CallData *attachedPresentWatch = nullptr;
   tarn::Context::CallData *pressedWatch = nullptr;
   tarn::Context::CallData *sizeWatch = nullptr;
   tarn::Context::CallData *screenWatch = nullptr;
   tarn::Context::CallData *grabWatch = nullptr;
};

}  // namespace cui

#endif
