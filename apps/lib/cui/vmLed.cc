/*
 * The device LEDs of a VM (see vmLed.h).
 */

#include "cui/vmLed.h"

#include "cui/cui.h"
#include "cui/vm.h"
#include "cui/vmDevice.h"
#include "cui/vmEditableTarn.h"
#include "misc/panic.h"
#include "user/log.h"

namespace cui {

VMLed::VMLed(vmdevice::Device *device) : name(device->GetName()), key(device->GetKey()) {}

VMLed::~VMLed() {}

VMLedMgr::VMLedMgr(VM *vm, bool noProcessors) : vm(vm), noProcessors(noProcessors), ctx(NewCtx())
{
   ASSERT(vm != nullptr);
   ctx->SetCurrentPath(vm->GetPath());
   ctx["led/dev/#/key/"].RegisterCallback(sigc::mem_fun(*this, &VMLedMgr::OnTreeChanged), false);
   if (!noProcessors) {
      ctx["led/cpu/#/id/"].RegisterCallback(sigc::mem_fun(*this, &VMLedMgr::OnTreeChanged), false);
   }
   Rebuild();
}

VMLedMgr::~VMLedMgr()
{
   Clear();
}

VMLed *
VMLedMgr::CreateLed(vmdevice::Device *)
{
   return nullptr;
}

void
VMLedMgr::Clear()
{
   std::vector<VMLed *> old;
   old.swap(leds);
   for (VMLed *l : old) {
      delete l;
   }
}

/* From the poll loop: a failure must not unwind into Tarn's dispatch, and the old set is gone already. */
void
VMLedMgr::OnTreeChanged()
{
   try {
      Rebuild();
   } catch (const cui::Error &e) {
      Log("VMLedMgr: rebuilding the LEDs of %s failed: %s\n", vm->GetPath().c_str(), e.what());
   }
}

void
VMLedMgr::Rebuild()
{
   ASSERT(vm != nullptr);
   Clear();
   VMEditableVM edit(vm);
   edit.Load();
   if (!noProcessors) {
      if (vmdevice::Device *cpu = edit.cpu.FindByKey("vcpu")) {
         for (tarn::ArrayIterator it = ctx["led/cpu/#/"].Begin(); it; ++it) {
            std::string e = *it;
            Attach(CreateLed(cpu), e, "mhz/", &VMLedMgr::OnCpuChanged);
         }
      }
   }
   for (tarn::ArrayIterator it = ctx["led/dev/#/"].Begin(); it; ++it) {
      std::string e = *it;
      std::string key = ctx[e + "type/"] == "usb" ? std::string("usb") : static_cast<std::string>(ctx[e + "key/"]);
      vmdevice::Device *device = edit.FindDevice(key);
      if (device == nullptr) {
         Log("VMLedMgr: no device '%s' for the LED %s\n", key.c_str(), e.c_str());
         continue;
      }
      Attach(CreateLed(device), e, "state/", &VMLedMgr::OnDeviceChanged);
   }
}

/* Keeps led (unless null) and watches element's key for it, for as long as the LED lives. */
void
VMLedMgr::Attach(VMLed *led, const std::string &element, const char *key, Handler handler)
{
   if (led == nullptr) {
      return;
   }
   leds.push_back(led);
   ctx[element + key].RegisterCallback(
      sigc::track_obj([this, led, element, handler] { (this->*handler)(led, element); }, *this, *led), false);
   // A new LED shows what its device does now, not a look of its own until the next change.
   if (ctx[element + key].IsSet()) {
      (this->*handler)(led, element);
   }
}

/* A state outside the three is left unshown: the LED keeps what it shows. */
void
VMLedMgr::OnDeviceChanged(VMLed *led, const std::string &element)
{
   std::string state;
   try {
      state = static_cast<std::string>(ctx[element + "state/"]);
   } catch (const cui::Error &e) {
      Log("VMLedMgr: reading %sstate/ failed: %s\n", element.c_str(), e.what());
      return;
   }
   if (state == "on") {
      led->SetState(VMLed::STATE_ON);
   } else if (state == "off") {
      led->SetState(VMLed::STATE_OFF);
   } else if (state == "disconnected") {
      led->SetState(VMLed::STATE_DISCONNECTED);
   }
}

/* A clock that is not a number keeps the text last shown. */
void
VMLedMgr::OnCpuChanged(VMLed *led, const std::string &element)
{
   int mhz;
   try {
      mhz = ctx[element + "mhz/"];
   } catch (const cui::Error &e) {
      Log("VMLedMgr: %smhz/ is not a clock: %s\n", element.c_str(), e.what());
      return;
   }
   led->SetText(Format("%04d", mhz));
}

}  // namespace cui
