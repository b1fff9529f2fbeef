/*
 * Device LEDs.  A running VM reports the activity of its devices under
 * its led/ tree: led/dev/#/ (key/, type/, state/ "on", "off" or
 * "disconnected") and led/cpu/#/ (id/, mhz/).  VMLedMgr keeps one VMLed
 * per element, rebuilding the whole set whenever an element's key/ or id/
 * changes, and passes each later change of state/ or mhz/ to its LED.
 * The view layer derives both: its LED bar overrides CreateLed, the only
 * place LEDs are made (the base manager makes none), and its LED draws
 * SetState and SetText.
 *
 * An LED's change callbacks are tied to the LED: destroying it (every
 * Rebuild does) ends them, so the registrations of the manager's context
 * do not grow with rebuilds.  A new LED starts with its element's state
 * or clock where the tree has one.  Main loop only.
 */
#ifndef QARSEN_CUI_VMLED_H
#define QARSEN_CUI_VMLED_H

#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "tarnxx/tarn.h"

namespace cui {

class VM;

namespace vmdevice {
class Device;
}

class VMLed : public virtual sigc::trackable {
public:
   enum State { STATE_ON = 0, STATE_OFF = 1, STATE_DISCONNECTED = 2 };

   /* Copies the device's display name and key; the device may go after. */
   explicit VMLed(vmdevice::Device *device);
   virtual ~VMLed();
   VMLed(const VMLed &) = delete;
   VMLed &operator=(const VMLed &) = delete;

   virtual void SetState(int) {}
   /* A processor LED's clock, as four digits at least. */
   virtual void SetText(const std::string &) {}

   const std::string &GetName() const { return name; }
   const std::string &GetKey() const { return key; }

private:
   std::string name;
   std::string key;
};

class VMLedMgr : public virtual sigc::trackable {
public:
   /*
    * vm not null, not owned; noProcessors: no processor LEDs and
    * led/cpu/#/id/ unwatched.  The Rebuild run here cannot reach a derived
    * factory (C++ calls the base's during construction): a derived manager
    * runs Rebuild from its own constructor.
    */
   VMLedMgr(VM *vm, bool noProcessors);
   virtual ~VMLedMgr();
   VMLedMgr(const VMLedMgr &) = delete;
   VMLedMgr &operator=(const VMLedMgr &) = delete;

   /* The factory; null makes no LED for the device, which is valid only during the call. */
   virtual VMLed *CreateLed(vmdevice::Device *device);
   /* Destroys every LED. */
   virtual void Clear();

   std::vector<VMLed *> GetLeds() const { return leds; }
   /*
    * Throws the LEDs away and makes the set anew from the VM's led/ tree
    * and a configuration editor loaded for the call.  An element whose
    * device the configuration lacks gets no LED.  tarn::Error leaves it.
    */
   void Rebuild();

   /* Current path the VM path; the LEDs' registrations live on it. */
   const tarn::CtxRef &GetCtx() const { return ctx; }

private:
   typedef void (VMLedMgr::*Handler)(VMLed *led, const std::string &element);

   void Attach(VMLed *led, const std::string &element, const char *key, Handler handler);
   void OnTreeChanged();
   void OnDeviceChanged(VMLed *led, const std::string &element);
   void OnCpuChanged(VMLed *led, const std::string &element);

   VM *vm;
   bool noProcessors;
   tarn::CtxRef ctx;
   std::vector<VMLed *> leds;
};

}  // namespace cui

#endif
