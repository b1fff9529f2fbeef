/*
 * lui::VM: the GUI side of every VM the console shows (ui::VM derives from
 * it).  It holds the action and UI groups the VM's views merge into the
 * window, links the VM to the console frame that shows its screen, and
 * keeps the guest's resolution in step with the size of that frame's
 * screen view ("fit guest").
 *
 * Fitting is a small state machine: idle, scheduled (a 500 ms timer runs,
 * so a burst of size changes costs one resolution request, made with the
 * size of the moment the timer fires) and running (the request is out).
 * While a fit is scheduled or running, further fit requests, resize
 * notifications, fit-window notifications and full-screen requests are
 * each remembered once and carried out after it, in that order; a
 * full-screen request cuts a scheduled wait short.  A failed request ends the fit like a successful
 * one.  GTK main thread only.
 */
#ifndef QARSEN_LUI_VM_H
#define QARSEN_LUI_VM_H

#include <gtkmm.h>

#include <string>
#include <vector>

#include "cui/vm.h"
#include "view/uiGroup.h"

namespace lui {

class MKS;

class VM : public Glib::Object, public cui::VM {
public:
   enum FitState { FIT_IDLE = 0, FIT_SCHEDULED = 1, FIT_RUNNING = 2 };
   /* How long size changes are gathered before the guest is asked to follow. */
   static const unsigned kFitDelayMs = 500;

   /* As cui::VM: the manager's context, the VM path, the VM's dialog manager and host. */
   VM(const tarn::CtxRef &ctx, const std::string &path, cui::DlgMgr *dlgMgr, cui::Host *host);
   /* Emits destroyedSignal first, while the object is still a lui::VM. */
   ~VM() override;

   /* The screen view changed size and no fit is pending (else after the fit). */
   sigc::signal<void> &signal_consoleResized() { return consoleResized; }
   /*
    * The size a window needs to show the whole guest screen changed (the
    * console widget's "vm_fit_window_changed") and no fit is pending
    * (else after the fit).
    */
   sigc::signal<void> &signal_fitWindowChanged() { return fitWindowChanged; }
   /* The user activated the console widget (before the grab is asked for). */
   sigc::signal<void> &signal_consoleActivated() { return consoleActivated; }
   /* Emitted by the VM view just before it asks the model to power on; never here. */
   sigc::signal<void> &signal_poweringOn() { return poweringOn; }

   /* Filled by the VM view; the tabs and the summary merge them. */
   std::vector<Glib::RefPtr<Gtk::ActionGroup>> &GetActionGroups() { return actionGroups; }
   std::vector<Glib::RefPtr<view::UIGroup>> &GetUIGroups() { return uiGroups; }

   /* The attached console frame, or null. */
   MKS *GetMKS() const { return mks; }
   /* By the console frame when it is built and destroyed; mks not null.  Overriders call these first. */
   virtual void AttachMKS(MKS *frame);
   /* Detaches frame only when it is the attached one. */
   virtual void DetachMKS(MKS *frame);

   /* Asks that the guest's resolution follow the screen view (see the top). */
   void FitGuest();
   /* Full screen now when idle and the console is usable; after the fit when one is pending. */
   virtual void EnterFullScreen();
   /* The console widget's "vm_activated": announces it and asks for the grab; a frame must be attached. */
   void OnConsoleActivated();

   FitState GetFitState() const { return fitState; }

private:
   void SetMKS(MKS *frame);
   /* Whether nothing is to do; else the size the view offers in width and height. */
   bool IsGuestFitted(int &width, int &height);
   bool DoFitGuest();
   void OnConsoleResized();
   void OnFitWindowChanged();
   void OnFitDone();

   sigc::signal<void> consoleResized;
   sigc::signal<void> fitWindowChanged;
   sigc::signal<void> consoleActivated;
   sigc::signal<void> poweringOn;
   std::vector<Glib::RefPtr<Gtk::ActionGroup>> actionGroups;
   std::vector<Glib::RefPtr<view::UIGroup>> uiGroups;
   MKS *mks = nullptr;
   sigc::connection sizeConnection;
   sigc::connection fitWindowConnection;
   FitState fitState = FIT_IDLE;
   sigc::connection fitTimer;
   bool fitAgain = false;
   bool resized = false;
   bool fitWindowPending = false;
   bool fullScreen = false;
};

} // namespace lui

#endif
