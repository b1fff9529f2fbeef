/*
 * The device LEDs over the scripted server's VM: the base manager makes
 * none, a view's factory gets one LED per element whose device the
 * configuration holds (the "usb" rule), states and clocks reach their
 * LED, a new element rebuilds the whole set, processor LEDs can be left
 * out, and the registrations stay flat over many rebuilds.
 */
#include <string>
#include <vector>

#include "vmEditTarnTest.h"

#include "cui/vmDevice.h"
#include "cui/vmLed.h"

namespace {

using edittarntest::EditWorld;
using edittarntest::kVM1;
using vmtest::VMHolder;
typedef peers::ScriptedServer::Led ServerLed;

struct LedEvents {
   int made = 0;
   int destroyed = 0;
   /* The destroyed count as each LED was made. */
   std::vector<int> destroyedAtMade;
};

struct RecordingLed : cui::VMLed {
   LedEvents *events;
   std::vector<int> states;
   std::vector<std::string> texts;

   RecordingLed(cui::vmdevice::Device *d, LedEvents *e) : VMLed(d), events(e) { events->made++; }
   ~RecordingLed() override { events->destroyed++; }
   void SetState(int s) override { states.push_back(s); }
   void SetText(const std::string &t) override { texts.push_back(t); }
};

/* The view layer's bar: its factory only reaches the set from its own Rebuild. */
struct RecordingLedMgr : cui::VMLedMgr {
   LedEvents events;

   RecordingLedMgr(cui::VM *vm, bool noProcessors) : VMLedMgr(vm, noProcessors) { Rebuild(); }
   cui::VMLed *CreateLed(cui::vmdevice::Device *d) override
   {
      events.destroyedAtMade.push_back(events.destroyed);
      return new RecordingLed(d, &events);
   }
   RecordingLed *Led(size_t i) const { return static_cast<RecordingLed *>(GetLeds().at(i)); }
   std::vector<std::string> Keys() const
   {
      std::vector<std::string> k;
      for (cui::VMLed *l : GetLeds()) {
         k.push_back(l->GetKey());
      }
      return k;
   }
   ~RecordingLedMgr() override { Clear(); }
};

struct VMLeds : EditWorld {
   void Leds(const std::vector<ServerLed> &devices, const std::vector<int> &cpus)
   {
      server->SetLeds(kVM1, devices, cpus);
      EXPECT_TRUE(server->PumpIdle());
      std::string last = devices.empty() ? "" : devices.back().key;
      EXPECT_TRUE(PumpUntil([&] {
         return Read(V("led/dev/#" + std::to_string(devices.size()) + "/key/")) == last;
      }));
   }
};

TEST_F(VMLeds, TheBaseManagerMakesNoneAndWatchesNoState)
{
   ServerDevices();
   Leds({{"floppy0", "floppy", "off"}, {"serial0", "serial", "off"}, {"ethernet0", "nic", "on"}}, {});
   VMHolder vm(NewVM());
   cui::VMLedMgr mgr(vm.vm, true);
   EXPECT_TRUE(mgr.GetLeds().empty());
   /* The one watch on the elements' keys, nothing per element. */
   EXPECT_EQ(mgr.GetCtx()->GetNumRegistrations(), 1u);
   mgr.Rebuild();
   EXPECT_TRUE(mgr.GetLeds().empty());
   EXPECT_EQ(mgr.GetCtx()->GetNumRegistrations(), 1u);
}

TEST_F(VMLeds, OneLedPerKnownDeviceWithTheUsbRuleAndTheirStates)
{
   ServerDevices();
   Leds({{"floppy0", "floppy", "off"},
         {"whatever", "usb", "off"},
         {"missing", "disk", "off"},
         {"serial0", "serial", "off"}},
        {});
   VMHolder vm(NewVM());
   RecordingLedMgr mgr(vm.vm, true);
   EXPECT_EQ(mgr.Keys(), (std::vector<std::string>{"floppy0", "usb", "serial0"}));
   EXPECT_EQ(mgr.GetLeds()[0]->GetName(), "Floppy 1");
   EXPECT_EQ(mgr.GetLeds()[1]->GetName(), "USB Controller");
   /* Each starts with its device's state, then follows it. */
   for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(mgr.Led(i)->states, (std::vector<int>{cui::VMLed::STATE_OFF})) << i;
   }

   ServerSet(V("led/dev/#1/state"), "on");
   EXPECT_TRUE(PumpUntil([&] { return mgr.Led(0)->states.size() == 2; }));
   ServerSet(V("led/dev/#4/state"), "disconnected");
   EXPECT_TRUE(PumpUntil([&] { return mgr.Led(2)->states.size() == 2; }));
   ServerSet(V("led/dev/#1/state"), "off");
   EXPECT_TRUE(PumpUntil([&] { return mgr.Led(0)->states.size() == 3; }));
   EXPECT_EQ(mgr.Led(0)->states,
             (std::vector<int>{cui::VMLed::STATE_OFF, cui::VMLed::STATE_ON, cui::VMLed::STATE_OFF}));
   EXPECT_EQ(mgr.Led(2)->states, (std::vector<int>{cui::VMLed::STATE_OFF, cui::VMLed::STATE_DISCONNECTED}));
   EXPECT_EQ(mgr.Led(1)->states.size(), 1u);
}

TEST_F(VMLeds, ClocksAsFourDigitsAndNoProcessorsWhenAsked)
{
   ServerDevices();
   Leds({{"floppy0", "floppy", "off"}}, {733, 2400});
   VMHolder vm(NewVM());
   RecordingLedMgr mgr(vm.vm, false);
   ASSERT_EQ(mgr.Keys(), (std::vector<std::string>{"vcpu", "vcpu", "floppy0"}));
   EXPECT_EQ(mgr.Led(0)->texts, (std::vector<std::string>{"0733"})) << "the clock as it stands";
   for (const auto &c : {std::make_pair("led/cpu/#1/mhz", "733"), std::make_pair("led/cpu/#2/mhz", "2400")}) {
      server->Set(V(c.first), "1");
      EXPECT_TRUE(server->PumpIdle());
      ServerSet(V(c.first), c.second);
   }
   EXPECT_TRUE(PumpUntil([&] { return mgr.Led(0)->texts.size() == 3 && mgr.Led(1)->texts.size() == 3; }));
   EXPECT_EQ(mgr.Led(0)->texts.back(), "0733");
   EXPECT_EQ(mgr.Led(1)->texts.back(), "2400");
   char expect[16];
   snprintf(expect, sizeof expect, "%04d", 733);
   EXPECT_EQ(mgr.Led(0)->texts.back(), expect);

   /* Without processors: no processor LED, and a new processor element rebuilds nothing. */
   RecordingLedMgr bare(vm.vm, true);
   EXPECT_EQ(bare.Keys(), (std::vector<std::string>{"floppy0"}));
   int made = bare.events.made;
   ServerSet(V("led/cpu/#3/id"), "2");
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(bare.events.made, made);
   /* The manager that shows processors made them anew. */
   EXPECT_TRUE(PumpUntil([&] { return mgr.Keys().size() == 4; }));
}

TEST_F(VMLeds, ANewElementRebuildsTheWholeSet)
{
   ServerDevices();
   Leds({{"floppy0", "floppy", "off"}, {"serial0", "serial", "off"}}, {});
   VMHolder vm(NewVM());
   RecordingLedMgr mgr(vm.vm, true);
   ASSERT_EQ(mgr.GetLeds().size(), 2u);
   int destroyedBefore = mgr.events.destroyed;
   int madeBefore = mgr.events.made;
   ServerSet(V("led/dev/#3/key"), "parallel0");
   EXPECT_TRUE(PumpUntil([&] { return mgr.GetLeds().size() == 3; }));
   EXPECT_EQ(mgr.Keys(), (std::vector<std::string>{"floppy0", "serial0", "parallel0"}));
   EXPECT_EQ(mgr.events.made - madeBefore, 3);
   /* Every old one went before the first new one was made. */
   EXPECT_EQ(mgr.events.destroyed - destroyedBefore, 2);
   EXPECT_EQ(mgr.events.destroyedAtMade.at(madeBefore), destroyedBefore + 2);

   /* The old LEDs' state callbacks went with them: a change reaches only the new one. */
   ServerSet(V("led/dev/#1/state"), "on");
   EXPECT_TRUE(PumpUntil([&] { return mgr.Led(0)->states.size() == 2; }));
   EXPECT_EQ(mgr.Led(0)->states, (std::vector<int>{cui::VMLed::STATE_OFF, cui::VMLed::STATE_ON}));
}

TEST_F(VMLeds, RegistrationsStayFlatOverManyRebuilds)
{
   ServerDevices();
   Leds({{"floppy0", "floppy", "off"}, {"serial0", "serial", "off"}, {"x", "usb", "off"}}, {1000});
   VMHolder vm(NewVM());
   RecordingLedMgr mgr(vm.vm, false);
   size_t once = mgr.GetCtx()->GetNumRegistrations();
   /* Two watches and one per LED. */
   EXPECT_EQ(once, 2u + 4u);
   for (int i = 0; i < 100; i++) {
      mgr.Rebuild();
   }
   EXPECT_EQ(mgr.GetCtx()->GetNumRegistrations(), once);
   EXPECT_EQ(mgr.events.made - mgr.events.destroyed, 4);
}

}  // namespace
