/*
 * The VM model object against a scripted server's VMs: the configuration
 * version and the lifetime checks, the signal fan-out of the watched
 * subtrees, configuration changes carrying the generation number, the
 * cached name and guest OS, the busy status with its progress dialog and
 * cancel, the execution state and power buttons, and the pending power
 * confirmation.
 */
#include "managedVMTest.h"
#include "vmTest.h"

#include "cui/confirm.h"
#include "cui/movieRecorder.h"
#include "cui/snapshotTree.h"

namespace {

using hosttest::TheConsole;
using vmtest::kHost1;
using vmtest::kVM1;
using vmtest::kVM2;
using vmtest::SignalLog;
using vmtest::VMHolder;
using vmtest::VMWorld;

// Googletest names a suite after the fixture given to TEST_F, so three aliases of one struct give
// three suites that can be filtered separately while sharing the same SetUp and TearDown. A member
// added to VMWorld shows up in all three.
typedef VMWorld VMObject;
typedef VMWorld VMConfiguration;
typedef VMWorld VMPowerState;

std::string
VMPathOf(const char *vm, const char *rel)
{
   // Nothing is put between the two parts: the VM constants end in a slash, so rel must start
   // without one. "/vm/#1/" and "status" give "/vm/#1/status".
   return std::string(vm) + rel;
}

/* Records how an asynchronous model operation ended. */
struct VMOutcome : cuitest::ErrorLog {
   // Successes are counted here and failures in the base's calls, as counts rather than flags, so
   // that a slot run twice shows up.
   int done = 0;
   sigc::slot<void> Done() { return sigc::mem_fun(*this, &VMOutcome::OnDone); }
   void OnDone() { done++; }
   // Turns true at the first answer of either kind, so a wait on it ends on failure as well. The
   // tests then check done and calls separately to see which one came.
   bool Ended() const { return done + calls > 0; }
};

TEST_F(VMObject, FirstVersionIsAnnouncedOnceAndARepeatIsNot)
{
   /* A VM opened before its version is known learns it from the first value. */
   ServerUnset(VMPathOf(kVM1, "ryx/cfgVersion"));
   // The version is unset before the VM is opened. Unsetting it on an open VM that knew it would
   // delete the object, as TheVMGoesWithItsSubtreeOrItsHost shows.
   VMHolder vm(NewVM());
   SignalLog log(vm.vm);
   // Minus one stands for a version not yet known, and it counts as old. So does 7 further down,
   // while 8 does not.
   EXPECT_EQ(vm->GetCfgVersion(), -1);
   EXPECT_TRUE(vm->IsCfgVersionOld());

   ServerSetIdle(VMPathOf(kVM1, "ryx/cfgVersion"), "7");
   EXPECT_EQ(log.order, (std::vector<std::string>{"cfgVersion", "hardware"}));
   EXPECT_EQ(vm->GetCfgVersion(), 7);
   EXPECT_TRUE(vm->IsCfgVersionOld());

   log.Clear();
   // The same 7 again is no change, so the log must stay empty. ServerSetIdle fits here because it
   // waits for quiet and not for a new value to arrive.
   ServerSetIdle(VMPathOf(kVM1, "ryx/cfgVersion"), "7");
   EXPECT_TRUE(log.order.empty()) << log.order.size();

   ServerSetIdle(VMPathOf(kVM1, "ryx/cfgVersion"), "8");
   EXPECT_EQ(log.order, (std::vector<std::string>{"cfgVersion", "hardware"}));
   EXPECT_EQ(vm->GetCfgVersion(), 8);
   EXPECT_FALSE(vm->IsCfgVersionOld());
   EXPECT_EQ(vm.destroyed, 0);
}

TEST_F(VMObject, AVersionPresentAtOpeningIsKnownAtOnce)
{
   VMHolder vm(NewVM());
   EXPECT_EQ(vm->GetCfgVersion(), 8);
   EXPECT_FALSE(vm->IsCfgVersionOld());
   // The log is connected after construction, so whatever the constructor announced is not in it.
   // The count below speaks of the repeated 8 alone.
   SignalLog log(vm.vm);
   ServerSetIdle(VMPathOf(kVM1, "ryx/cfgVersion"), "8");
   EXPECT_EQ(log.Count("cfgVersion"), 0);
}

/* Each way the VM's subtree or host goes deletes the object inside its own callback, once. */
TEST_F(VMObject, TheVMGoesWithItsSubtreeOrItsHost)
{
   // Each way uses up its world, so the later rounds rebuild it by calling the fixture's TearDown
   // and SetUp by hand. Googletest's own SetUp serves the first round and its own TearDown cleans
   // up after the last. The holders live inside the loop body and are gone before the next round
   // tears the world down.
   enum How { UNSET_VERSION, UNSET_HOST_SUBTREE, DESTROY_HOST };
   const How ways[] = {UNSET_VERSION, UNSET_HOST_SUBTREE, DESTROY_HOST};
   for (How how : ways) {
      SCOPED_TRACE(how);
      // The first way takes the world the test starts with.
      if (how != ways[0]) {
         TearDown();
         SetUp();
      }
      VMHolder vm(NewVM());
      VMHolder other(NewVM(kVM2));
      int destroyedSeen = 0;
      // A second listener next to the holder's own, so that the single emission is seen by two
      // handlers: each must count exactly one.
      vm->destroyedSignal.connect([&destroyedSeen]() { destroyedSeen++; });
      switch (how) {
      case UNSET_VERSION:
         ServerUnset(VMPathOf(kVM1, "ryx/cfgVersion"));
         break;
      case UNSET_HOST_SUBTREE:
         ServerUnset(kHost1);
         break;
      case DESTROY_HOST:
         // Resetting the pointer here is harmless to the later TearDown, which resets it again and
         // finds it null.
         host.reset();
         break;
      }
      EXPECT_EQ(vm.destroyed, 1);
      EXPECT_EQ(destroyedSeen, 1);
      /* The other VM stays when only the first one's version went. */
      EXPECT_EQ(other.destroyed, how == UNSET_VERSION ? 0 : 1);
      /* Later changes of the subtree reach nobody. */
      server->Set(VMPathOf(kVM1, "ryx/cfgState/val/name"), "after");
      EXPECT_TRUE(server->PumpIdle());
   }
}

/* What holds the VM's context, as its snapshot tree does, may keep it past the VM. */
struct ContextSharingVM : cui::VM {
   using cui::VM::VM;
   tarn::CtxRef Share() const { return GetCtx(); }
};

/* Then what the VM watched reaches nothing of it. */
TEST_F(VMObject, AContextKeptPastItsVMCallsNothingOfIt)
{
   // A plain pointer and no VMHolder, because the test deletes the VM in the middle and goes on
   // working with its context.
   auto *vm = new ContextSharingVM(TheConsole().ctx, kVM1, &dlgs, host.get());
   tarn::CtxRef kept = vm->Share();
   delete vm;
   // A signal's watch and a handler's.
   const std::pair<const char *, const char *> writes[] = {{"ryx/cfgState/val/name", "after"},
                                                           {"status", "running"}};
   for (const auto &w : writes) {
      server->Set(VMPathOf(kVM1, w.first), w.second);
      EXPECT_TRUE(server->PumpIdle());
   }
   // A late call into the deleted VM has no expectation of its own; it would show as a crash or in
   // a memory checker. This line proves that the context was still held during the writes, without
   // which the loop would have tested nothing.
   EXPECT_TRUE(static_cast<bool>(kept));
}

TEST_F(VMObject, SignalsFollowTheirSubtrees)
{
   VMHolder vm(NewVM());
   SignalLog log(vm.vm);
   typedef std::map<std::string, int> Counts;
   // The rows run in order on one VM and build on each other, so they cannot be reordered freely.
   // The resolutionSet capability written while the VM is off announces nothing, but it is the
   // reason the later poweredOn row expects one fitGuestCap, and the suspended row expects another
   // when the capability is lost again.
   struct {
      const char *path;
      const char *value;
      Counts expected;
   } const rows[] = {
      {"ryx/cfgState/val/name", "renamed", {{"name", 1}, {"state", 1}}},
      {"ryx/cfgState/val/annotation", "notes", {{"annotation", 1}, {"state", 1}}},
      {"ryx/cfgState/val/powerType/powerOff", "hard", {{"powerType", 1}, {"state", 1}}},
      {"ryx/cfgState/val/guestOS", "winxp", {{"guestOS", 1}, {"state", 1}}},
      /* Its own signal, which also counts as a state change, and the configuration's. */
      {"ryx/cfgState/val/inVMTeam", "1", {{"inVMTeam", 1}, {"state", 2}}},
      {"ryx/cfgState/val/dev/#1/name", "disk", {{"devices", 1}, {"state", 1}}},
      {"ryx/cfgState/val/opt/memTrimRate", "30", {{"state", 1}}},
      {"ryx/remDev/#1/key", "cd0", {{"removableDevices", 1}, {"devices", 1}}},
      {"ryx/connections/#1/username", "bob", {{"connections", 1}}},
      {"ryx/localMksOwner", "carol", {{"connections", 1}}},
      {"ryx/usbDev/#1/name", "stick", {{"usbDevices", 1}}},
      {"ryx/guestTools/installState/val", "initiated", {{"toolsInstallState", 1}}},
      {"status", "running", {{"state", 1}}},
      {"mks/present", "1", {{"state", 1}}},
      /* Not powered on: the guest's capabilities do not count. */
      {"guest/caps/openUrl", "1", {}},
      {"guest/caps/resolutionSet", "1", {}},
      /* Power buttons recomputed: a state change; the first computation finds it not running. */
      {"ryx/execState/val", "poweredOn",
       {{"execState", 1}, {"state", 1}, {"running", 1}, {"openUrlCap", 0}, {"fitGuestCap", 1}}},
      {"guest/caps/openUrl", "0", {}},
      {"guest/caps/openUrl", "1", {{"openUrlCap", 1}}},
      {"ryx/execState/val", "suspended",
       {{"execState", 1}, {"state", 1}, {"running", 1}, {"fitGuestCap", 1}}},
   };
   for (const auto &r : rows) {
      log.Clear();
      ServerSetIdle(VMPathOf(kVM1, r.path), r.value);
      // Counts() has no entry for a signal that never came, so a zero in a row, such as openUrlCap
      // at power on, has to be dropped before the maps are compared. The comparison covers the
      // whole map: an extra signal fails the row just as a missing one does.
      Counts want;
      for (const auto &e : r.expected) {
         if (e.second != 0) {
            want[e.first] = e.second;
         }
      }
      EXPECT_EQ(log.Counts(), want) << r.path << " = " << r.value;
   }
   // The last row left the VM suspended, but mks/present is still 1 from an earlier row, so the
   // screen can be captured. Fitting the guest is refused although resolutionSet is still 1.
   EXPECT_TRUE(vm->CanCaptureScreen());
   EXPECT_FALSE(vm->CanFitGuest());
   EXPECT_EQ(vm.destroyed, 0);
}

TEST_F(VMObject, GettersDescribeTheObject)
{
   VMHolder vm(NewVM());
   EXPECT_TRUE(vm->IsValid());
   EXPECT_EQ(vm->GetPath(), kVM1);
   EXPECT_EQ(vm->GetCfgPath(), "/vms/vm1/vm1.ryx");
   EXPECT_EQ(vm->GetCfgBaseName(), "vm1");
   EXPECT_EQ(vm->GetHost(), host.get());
   ASSERT_NE(vm->GetSnapshotTree(), nullptr);
   EXPECT_EQ(vm->GetSnapshotTree()->GetVM(), vm.vm);
   EXPECT_EQ(vm->GetDlgMgr(), &dlgs);
   EXPECT_EQ(vm->GetLogFileName(), "vm.log");
   EXPECT_EQ(vm->GetMovieDirectory(), "~");
   EXPECT_FALSE(vm->IsTemplate());
   EXPECT_FALSE(vm->IsReadOnlyCfg());
   EXPECT_FALSE(vm->IsLinkedClone());
   EXPECT_FALSE(vm->HasLinkedClones());
   ServerSet(VMPathOf(kVM1, "ryx/cfgState/val/opt/templateVM"), "1");
   ServerSet(VMPathOf(kVM1, "ryx/readOnlyCfg"), "1");
   ServerSet(VMPathOf(kVM1, "snapshot/cloneOf/#1/cfgFile"), "/vms/base/base.ryx");
   EXPECT_TRUE(vm->IsTemplate());
   EXPECT_TRUE(vm->IsReadOnlyCfg());
   EXPECT_TRUE(vm->IsLinkedClone());

   EXPECT_EQ(vm->GetEditCount(), 0);
   // BeginEdit returns the VM itself and counts instead of setting a flag: two begins make 2, and
   // it takes two ends to get back to 0.
   EXPECT_EQ(vm->BeginEdit(), vm.vm);
   vm->BeginEdit();
   EXPECT_EQ(vm->GetEditCount(), 2);
   vm->EndEdit();
   vm->EndEdit();
   EXPECT_EQ(vm->GetEditCount(), 0);

   peers::RecordingDlgMgr other;
   vm->SetDlgMgr(&other);
   EXPECT_EQ(vm->GetDlgMgr(), &other);
   // The second manager is declared after the VM's holder and so is destroyed before it. Putting
   // the fixture's manager back keeps the VM from holding a pointer to a dead one while it is
   // destroyed.
   vm->SetDlgMgr(&dlgs);
}

TEST(VMSnapshotText, RestrictionCodes)
{
   EXPECT_EQ(cui::VM::GetSnapshotErrorText(0), "");
   EXPECT_EQ(cui::VM::GetSnapshotErrorText(1), "Snapshots are disabled.");
   EXPECT_EQ(cui::VM::GetSnapshotErrorText(12),
             "This virtual machine is read-only. You must set it as a template to create clones "
             "from it.");
   // The codes lie just above the last one with a text of its own, below zero and far out of
   // range, so a lookup without bounds on either side would be caught.
   for (int code : {13, -1, 1000}) {
      EXPECT_EQ(cui::VM::GetSnapshotErrorText(code), "Unknown error.") << code;
   }
}

/* Two editors built on generation 1: the host takes the first and refuses the second as stale. */
TEST_F(VMConfiguration, TwoChangesOnOneGenerationTheSecondIsRefused)
{
   VMHolder vm(NewVM());
   VMOutcome first, second;
   // Nothing is pumped between the two setters, so neither can have seen the other's result: both
   // carry generation 1. The host raises it to 2 with the first, and the second no longer matches.
   vm->SetName("first", first.Slot(), first.Done());
   vm->SetAnnotation("second", second.Slot(), second.Done());
   ASSERT_TRUE(PumpUntil([&] { return first.Ended() && second.Ended(); }));
   EXPECT_EQ(first.done, 1);
   EXPECT_EQ(first.calls, 0);
   EXPECT_EQ(second.done, 0);
   ASSERT_EQ(second.calls, 1);
   EXPECT_FALSE(second.cancelled);
   EXPECT_EQ(second.text, "Stale data");
   // These read the server's own tree. The next setter takes its generation from what the console
   // holds, which is why the test then waits for Read to give 2 before it sends the third change;
   // sent earlier, that change could be refused as stale too.
   EXPECT_EQ(server->Get(VMPathOf(kVM1, "ryx/cfgState/val/generationNo")), "2");
   EXPECT_EQ(server->Get(VMPathOf(kVM1, "ryx/cfgState/val/name")), "first");
   EXPECT_EQ(server->Get(VMPathOf(kVM1, "ryx/cfgState/val/annotation")), "");

   /* Built on the new generation, a change goes through. */
   ASSERT_TRUE(PumpUntil([&] { return Read(VMPathOf(kVM1, "ryx/cfgState/val/generationNo/")) == "2"; }));
   VMOutcome third;
   vm->SetAnnotation("third", third.Slot(), third.Done());
   ASSERT_TRUE(PumpUntil([&] { return third.Ended(); }));
   EXPECT_EQ(third.done, 1);
   EXPECT_EQ(server->Get(VMPathOf(kVM1, "ryx/cfgState/val/annotation")), "third");
   EXPECT_EQ(server->Get(VMPathOf(kVM1, "ryx/cfgState/val/generationNo")), "3");
   // The answer to the command and the new value are waited for separately, so the test does not
   // depend on which of them reaches the console first.
   ASSERT_TRUE(PumpUntil([&] { return vm->GetAnnotation() == "third"; }));
}

TEST_F(VMConfiguration, FailuresAndCancellationsReachTheErrorSlot)
{
   VMHolder vm(NewVM());
   // The codes -48 and -57 must arrive marked as cancelled, -16 and -1 as ordinary errors. In all
   // four cases the error slot runs once and the done slot not at all.
   struct {
      int code;
      bool cancelled;
   } const rows[] = {{-48, true}, {-57, true}, {-16, false}, {-1, false}};
   for (const auto &r : rows) {
      server->ScriptCommands(VMPathOf(kVM1, "cmd/"), peers::Script().Error(r.code, "refused"));
      VMOutcome out;
      vm->SetName("n", out.Slot(), out.Done());
      ASSERT_TRUE(PumpUntil([&] { return out.Ended(); })) << r.code;
      EXPECT_EQ(out.done, 0) << r.code;
      EXPECT_EQ(out.calls, 1) << r.code;
      EXPECT_EQ(out.cancelled, r.cancelled) << r.code;
   }

   /* Another change of the configuration pending: the host refuses (-43) and says why. */
   server->OccupyNew(VMPathOf(kVM1, "ryx/cfgState/"));
   VMOutcome pending;
   vm->ClearInTeam(pending.Slot(), pending.Done());
   ASSERT_TRUE(PumpUntil([&] { return pending.Ended(); }));
   EXPECT_EQ(pending.calls, 1);
   EXPECT_FALSE(pending.cancelled);
   EXPECT_NE(pending.text.find("already in progress"), std::string::npos) << pending.text;
   // The pending change has to be released before the last SetName of this test. Otherwise that
   // call would be refused as well, and with its empty slots the refusal would surface merely as a
   // wait that fails.
   server->ReleaseNew(VMPathOf(kVM1, "ryx/cfgState/"));

   /* Refused while building: the error slot before the setter returns, not cancelled. */
   VMOutcome building;
   vm->SendCfgChange({{"noSuchKey/", tarn::Value("x")}}, building.Slot(), building.Done());
   EXPECT_EQ(building.calls, 1);
   EXPECT_FALSE(building.cancelled);
   EXPECT_EQ(building.done, 0);
   /* Empty slots are allowed. */
   vm->SetName("quiet", cui::ErrorSlot(), sigc::slot<void>());
   ASSERT_TRUE(PumpUntil([&] { return vm->GetName() == "quiet"; }));
}

TEST_F(VMConfiguration, SettersSendTheirValuesWithTheGeneration)
{
   VMHolder vm(NewVM());
   // Starting at 41 instead of the 1 the VM is filled with shows that the setters send the current
   // number and not a fixed one. Each accepted change raises it, so the three commands must carry
   // 41, 42 and 43.
   ServerSet(VMPathOf(kVM1, "ryx/cfgState/val/generationNo"), "41");
   VMOutcome a, b, c;
   cui::Host::GuestOSInfo xp;
   // This overload needs nothing but the key: the other members of the record stay at their
   // defaults, and the command is expected to carry "winxp".
   xp.key = "winxp";
   vm->ClearInTeam(a.Slot(), a.Done());
   // Two waits follow each setter: one for its answer and one for the raised generation to reach
   // the console. Without the second, the next setter could still send the old number and be
   // refused.
   ASSERT_TRUE(PumpUntil([&] { return a.Ended(); }));
   ASSERT_TRUE(PumpUntil([&] { return Read(VMPathOf(kVM1, "ryx/cfgState/val/generationNo/")) == "42"; }));
   vm->SetGuestOS(xp, b.Slot(), b.Done());
   ASSERT_TRUE(PumpUntil([&] { return b.Ended(); }));
   ASSERT_TRUE(PumpUntil([&] { return Read(VMPathOf(kVM1, "ryx/cfgState/val/generationNo/")) == "43"; }));
   vm->SetGuestOS("ubuntu", c.Slot(), c.Done());
   ASSERT_TRUE(PumpUntil([&] { return c.Ended(); }));
   EXPECT_EQ(a.done + b.done + c.done, 3);

   std::vector<std::map<std::string, std::string>> sent;
   for (const peers::SeenOp &op : server->Seen()) {
      if (op.op == "setCfgState") {
         sent.push_back(op.values);
      }
   }
   ASSERT_EQ(sent.size(), 3u);
   const std::string in = "op/setCfgState/in/val/";
   EXPECT_EQ(sent[0][in + "inVMTeam/"], "0");
   EXPECT_EQ(sent[0][in + "generationNo/"], "41");
   EXPECT_EQ(sent[1][in + "guestOS/"], "winxp");
   EXPECT_EQ(sent[1][in + "generationNo/"], "42");
   EXPECT_EQ(sent[2][in + "guestOS/"], "ubuntu");
   EXPECT_EQ(sent[2][in + "generationNo/"], "43");
   for (const auto &values : sent) {
      // Counts the entries below the input prefix. There must be two, for the first command
      // inVMTeam and generationNo, so a setter that also sent neighbouring configuration values
      // back would fail here.
      size_t inputs = 0;
      for (const auto &v : values) {
         inputs += v.first.compare(0, in.size(), in) == 0;
      }
      EXPECT_EQ(inputs, 2u) << "one value and the generation number";
   }
}

TEST_F(VMConfiguration, NameAndGuestOSKeepTheirLastValues)
{
   // Both values are removed before the VM is opened, so it has nothing to remember and the
   // getters start out empty.
   ServerUnset(VMPathOf(kVM1, "ryx/cfgState/val/name"));
   ServerUnset(VMPathOf(kVM1, "ryx/cfgState/val/guestOS"));
   VMHolder vm(NewVM());
   EXPECT_EQ(vm->GetName(), "");
   EXPECT_EQ(vm->GetGuestOS(), "");
   ServerSet(VMPathOf(kVM1, "ryx/cfgState/val/name"), "Mail server");
   ServerSet(VMPathOf(kVM1, "ryx/cfgState/val/guestOS"), "winxp");
   EXPECT_EQ(vm->GetName(), "Mail server");
   EXPECT_EQ(vm->GetGuestOS(), "winxp");
   // Losing the name or the guest OS neither clears the getters nor deletes the VM, unlike losing
   // the version. The last known values go on being returned.
   ServerUnset(VMPathOf(kVM1, "ryx/cfgState/val/name"));
   ServerUnset(VMPathOf(kVM1, "ryx/cfgState/val/guestOS"));
   EXPECT_EQ(vm->GetName(), "Mail server");
   EXPECT_EQ(vm->GetGuestOS(), "winxp");
}

TEST_F(VMConfiguration, GuestOSRecordFallsBackToOther)
{
   /* The host's table of version 8 with an "other" row. */
   std::string fam = std::string(kHost1) + "cfgLimits/gosinfos/#8/families/#3/";
   // The "other" row is added to the table of version 8 and to no other, which is why the rows
   // below that rely on the fallback all use version 8. The winxp rows show that the version picks
   // the table: the same key is "Windows XP 8" at 8 and "Windows XP 7" at 7.
   ServerSet(fam + "key", "other");
   ServerSet(fam + "name", "Other");
   ServerSet(fam + "guests/#9/key", "other");
   ServerSet(fam + "guests/#9/name", "Other OS");
   VMHolder vm(NewVM());
   struct {
      const char *key;
      const char *version;
      const char *wantKey;
      const char *wantName;
   } const rows[] = {
      {"winxp", "8", "winxp", "Windows XP 8"},
      {"winxp", "7", "winxp", "Windows XP 7"},
      {"nosuchos", "8", "other", "Other OS"},
      {"", "8", "other", "Other OS"},
   };
   for (const auto &r : rows) {
      ServerSet(VMPathOf(kVM1, "ryx/cfgState/val/guestOS"), r.key);
      ServerSetIdle(VMPathOf(kVM1, "ryx/cfgVersion"), r.version);
      cui::Host::GuestOSInfo info = vm->GetGuestOSInfo();
      EXPECT_EQ(info.key, r.wantKey) << r.key << " at " << r.version;
      EXPECT_EQ(vm->GetGuestOSName(), r.wantName) << r.key << " at " << r.version;
   }
}

TEST_F(VMConfiguration, UndoPointAndAutomaticStartAndStop)
{
   VMHolder vm(NewVM());
   struct {
      const char *action;
      const char *version;
      int want;
   } const undo[] = {
      {"default", "8", 0},    {"keep", "8", 1},   {"autoRevert", "8", 2}, {"prompt", "8", 5},
      {"autoCommit", "7", 3}, {"autoCommit", "6", 4},
   };
   for (const auto &u : undo) {
      // The version is written before the action because it takes part in the meaning:
      // "autoCommit" reads as 3 at version 7 and as 4 at version 6.
      ServerSetIdle(VMPathOf(kVM1, "ryx/cfgVersion"), u.version);
      ServerSet(VMPathOf(kVM1, "ryx/cfgState/val/undopoint/action"), u.action);
      EXPECT_EQ(vm->GetUndopointAction(), u.want) << u.action << " at " << u.version;
   }
   /* Before any version is known the legacy meaning holds. */
   ServerUnset(VMPathOf(kVM2, "ryx/cfgVersion"));
   ServerSet(VMPathOf(kVM2, "ryx/cfgState/val/undopoint/action"), "autoCommit");
   // Opening a VM whose version is missing is allowed; what deletes a VM is losing a version it
   // had. So the unset has to come before this line.
   VMHolder legacy(NewVM(kVM2));
   EXPECT_EQ(legacy->GetUndopointAction(), cui::VM::UNDOPOINT_AUTO_COMMIT_LEGACY);

   // Kind 0 reads autostart and kind 1 reads autostop, and the two treat other values in opposite
   // ways. For autostart "poweron" gives 0 and both "none" and "softpoweron" give 1; for autostop
   // "softpoweroff" gives 1 and both "poweroff" and "suspend" give 0.
   struct {
      const char *key;
      const char *value;
      int kind;
      int want;
   } const autos[] = {
      {"autostart", "poweron", 0, 0},  {"autostart", "none", 0, 1},
      {"autostart", "softpoweron", 0, 1}, {"autostop", "poweroff", 1, 0},
      {"autostop", "softpoweroff", 1, 1}, {"autostop", "suspend", 1, 0},
   };
   for (const auto &a : autos) {
      ServerSet(VMPathOf(kVM1, "ryx/cfgState/val/") + a.key, a.value);
      EXPECT_EQ(vm->GetAutoStartStop(a.kind), a.want) << a.key << " = " << a.value;
   }
}

TEST_F(VMConfiguration, OptionFlagsReadTheirOwnKeys)
{
   typedef bool (cui::VM::*Getter)();
   struct {
      const char *key;
      Getter get;
   } const flags[] = {
      {"inVMTeam", &cui::VM::IsInTeam},
      {"opt/guiRestricted", &cui::VM::IsGuiRestricted},
      {"opt/powerOnAtStartup", &cui::VM::GetPowerOnAtStartup},
      {"opt/fullScreenAtPowerOn", &cui::VM::GetFullScreenAtPowerOn},
      {"opt/exitAtPowerOff", &cui::VM::GetExitAtPowerOff},
      {"opt/legacyRepeatableResume", &cui::VM::GetLegacyRepeatableResume},
      {"opt/runWithDebugInfo", &cui::VM::GetRunWithDebugInfo},
      {"opt/disableAcceleration", &cui::VM::GetDisableAcceleration},
      {"opt/logVmSample", &cui::VM::GetLogVmSample},
      {"undopoint/disabled", &cui::VM::IsUndopointDisabled},
      {"opt/templateVM", &cui::VM::IsTemplate},
   };
   VMHolder vm(NewVM());
   const std::string val = VMPathOf(kVM1, "ryx/cfgState/val/");
   // With one flag set at a time, all eleven getters are read, 121 checks in all, so a getter that
   // reads a neighbour's key fails by name.
   for (const auto &on : flags) {
      ServerSet(val + on.key, "1");
      for (const auto &f : flags) {
         // The expected value comes from comparing addresses: it is true when both loops stand on
         // the same array element. Both loop variables must therefore stay references, since
         // copies would never compare equal.
         EXPECT_EQ(((*vm.vm).*f.get)(), &f == &on) << on.key << " set, " << f.key << " read";
      }
      // Set back to 0 before the next round; otherwise two flags would be on at once and the
      // getter of the earlier one would fail.
      ServerSet(val + on.key, "0");
   }
   ServerSet(val + "opt/memTrimRate", "25");
   ServerSet(val + "opt/redoLogDir", "/redo");
   EXPECT_EQ(vm->GetMemTrimRate(), 25);
   EXPECT_EQ(vm->GetRedoLogDir(), "/redo");
}

/* Sets the server's status as one busy phase would: busy first, then what it is doing. */
void
VMStartBusy(peers::ScriptedServer &server, const char *text, bool allowCancel, int progress)
{
   // The node carries a value of its own and children below it, so "busy" goes to status and the
   // details to status/busy/. Nothing is pumped here. The progress is written last, and callers
   // wait for it to show in the dialog.
   std::string s = VMPathOf(kVM1, "status");
   server.Set(s, "busy");
   server.Set(s + "/busy/text", text);
   server.Set(s + "/busy/allowCancel", allowCancel ? "1" : "0");
   server.Set(s + "/busy/progress", std::to_string(progress));
}

/* A VM watched as a view does, in a busy phase "Copying" that may be cancelled: its dialog. */
struct VMBusyWorld : VMWorld {
   // Returns null when the dialog does not reach progress 10 or the server does not come to rest,
   // so callers must check the result before using it. The watch is started before the phase, so
   // the dialog arises from a change and not from a status already there.
   peers::RecordedDlg *ShowCopying(cui::VM *vm)
   {
      vm->StartStatusWatch();
      VMStartBusy(*server, "Copying", true, 10);
      if (!PumpUntil([&] { return dlgs.Last() != nullptr && dlgs.Last()->progress == 10; }) ||
          !server->PumpIdle()) {
         return nullptr;
      }
      return dlgs.Last();
   }
};
typedef VMBusyWorld VMBusy;

TEST_F(VMBusy, OneProgressDialogPerBusyPhase)
{
   VMHolder vm(NewVM());
   vm->StartStatusWatch();
   // Starting the watch a second time must change nothing: the test still expects one dialog and
   // one status signal for the phase.
   vm->StartStatusWatch();
   SignalLog log(vm.vm);
   VMStartBusy(*server, "Saving state", true, 30);
   ASSERT_TRUE(PumpUntil([&] {
      peers::RecordedDlg *d = dlgs.Last();
      return d != nullptr && d->progress == 30;
   }));
   // Waiting for quiet gives a surplus second dialog the time to appear before the count is taken.
   ASSERT_TRUE(server->PumpIdle());
   ASSERT_EQ(dlgs.Count(), 1u);
   peers::RecordedDlg *d = dlgs.Get(0);
   EXPECT_EQ(d->kind, peers::RecordedDlg::PROGRESS);
   EXPECT_EQ(d->text, "Saving state");
   EXPECT_TRUE(d->cancellable);
   EXPECT_EQ(log.Count("status"), 1);
   EXPECT_TRUE(vm->IsBusy(cui::VM::BUSY_STATUS));

   /* Changes within the phase update the same dialog. */
   ServerSet(VMPathOf(kVM1, "status/busy/progress"), "80");
   ServerSet(VMPathOf(kVM1, "status/busy/allowCancel"), "0");
   ServerSet(VMPathOf(kVM1, "status/busy/text"), "Almost done");
   EXPECT_EQ(d->progress, 80);
   EXPECT_FALSE(d->cancellable);
   EXPECT_EQ(d->text, "Almost done");
   EXPECT_EQ(dlgs.Count(), 1u);
   EXPECT_EQ(log.Count("status"), 1);

   ServerSet(VMPathOf(kVM1, "status"), "running");
   EXPECT_FALSE(dlgs.IsOpen(0));
   EXPECT_EQ(dlgs.OpenCount(), 0u);
   EXPECT_FALSE(vm->IsBusy(cui::VM::BUSY_STATUS));

   /* The next phase gets a dialog of its own. */
   VMStartBusy(*server, "Reverting", false, 0);
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 2u && dlgs.IsOpen(1); }));
   // Since the log was connected, the status has gone to busy, to running and to busy again, and
   // these three changes give two announcements in all.
   EXPECT_EQ(log.Count("status"), 2);
}

TEST_F(VMBusy, CancelWritesTheRequestInTheOpenTransaction)
{
   VMHolder vm(NewVM());
   peers::RecordedDlg *d = ShowCopying(vm.vm);
   ASSERT_NE(d, nullptr);
   // BUSY as the answer means the dialog stays open after Cancel. Cancelling is a request written
   // for the server, and the dialog closes when the server ends the phase.
   EXPECT_EQ(dlgs.Answer(d), cui::Dlg::BUSY);
   ASSERT_TRUE(PumpUntil([&] { return server->Get(VMPathOf(kVM1, "status/busy/cancel")) == "1"; }));
   ASSERT_TRUE(server->PumpIdle());
   EXPECT_TRUE(dlgs.IsOpen(0));
   EXPECT_EQ(dlgs.Count(), 1u) << "no warning or error";
   /* The server goes on: the dialog follows it and closes with the phase. */
   ServerSet(VMPathOf(kVM1, "status/busy/progress"), "90");
   EXPECT_EQ(d->progress, 90);
   ServerSet(VMPathOf(kVM1, "status"), "running");
   EXPECT_EQ(dlgs.OpenCount(), 0u);
}

TEST_F(VMBusy, ACancelAfterTheServerMovedOnIsReported)
{
   VMHolder vm(NewVM());
   peers::RecordedDlg *d = ShowCopying(vm.vm);
   ASSERT_NE(d, nullptr);
   /* The server ends the phase; the console has not handled that yet when Cancel is pressed. */
   const std::string cancel = VMPathOf(kVM1, "status/busy/cancel");
   // Set directly on the server, with no pumping, because this fixture's ServerSet would let the
   // console see the end of the phase and close the dialog before Cancel could be pressed.
   server->Set(VMPathOf(kVM1, "status"), "running");
   EXPECT_EQ(dlgs.Answer(d), cui::Dlg::BUSY);
   ASSERT_TRUE(server->PumpIdle());
   // The request may be absent or hold something else, but a 1 must not have been written into a
   // phase that is over. Dialog 0 is the progress dialog, so the warning is looked for at index 1.
   EXPECT_FALSE(server->IsSet(cancel) && server->Get(cancel) == "1");
   ASSERT_GE(dlgs.Count(), 2u);
   EXPECT_EQ(dlgs.KindOf(1), peers::RecordedDlg::WARNING);
   EXPECT_EQ(dlgs.TextOf(1), "The operation completed before you cancelled it.");
}

TEST_F(VMBusy, BusyBits)
{
   VMHolder vm(NewVM());
   SignalLog log(vm.vm);
   const unsigned all[] = {0, 1, 2, 4, 8, 16, 31};
   for (unsigned m : all) {
      EXPECT_FALSE(vm->IsBusy(m)) << m;
   }
   // Bit 8 follows a counter, so two begins need two ends. Each of the four calls announces a
   // state change, which makes the 4 expected below.
   vm->BeginBusy();
   vm->BeginBusy();
   EXPECT_TRUE(vm->IsBusy(8));
   vm->EndBusy();
   EXPECT_TRUE(vm->IsBusy(8)) << "nested phases need as many ends";
   vm->EndBusy();
   EXPECT_FALSE(vm->IsBusy(8));
   EXPECT_EQ(log.Count("state"), 4);

   // Three sources are switched on: the busy status, a pending execution state and a pending
   // checkpoint state. The bits 1, 4 and 16 report them. Bit 8 is off again after its last
   // EndBusy, so the mask 10, which is 8 and 2, finds nothing, and a mask of 0 never does.
   ServerSet(VMPathOf(kVM1, "status"), "busy");
   server->OccupyNew(VMPathOf(kVM1, "ryx/execState/"));
   ASSERT_TRUE(PumpUntil([&] { return Read(VMPathOf(kVM1, "ryx/execState/new/")) != ""; }));
   server->OccupyNew(VMPathOf(kVM1, "ryx/chkptState/"));
   ASSERT_TRUE(PumpUntil([&] { return Read(VMPathOf(kVM1, "ryx/chkptState/new/")) != ""; }));
   struct {
      unsigned mask;
      bool busy;
   } const rows[] = {{0, false}, {1, true}, {2, false}, {4, true}, {8, false}, {16, true}, {10, false}};
   for (const auto &r : rows) {
      EXPECT_EQ(vm->IsBusy(r.mask), r.busy) << r.mask;
   }
}

TEST_F(VMBusy, TheVMTakesItsProgressDialogWithIt)
{
   VMHolder vm(NewVM());
   ASSERT_NE(ShowCopying(vm.vm), nullptr);
   // Deleting through the holder's pointer is fine: destroyedSignal sets that pointer to null, so
   // the holder's destructor deletes nothing a second time.
   delete vm.vm;
   EXPECT_EQ(dlgs.OpenCount(), 0u);
   EXPECT_EQ(vm.destroyed, 1);
}

TEST_F(VMPowerState, ButtonStatesAndRunningFlag)
{
   VMHolder vm(NewVM());
   SignalLog log(vm.vm);
   // In the rows, 3 stands at the button of the state the VM is in and 2 at the one a pending
   // change leads to. While a change is pending nothing can be reset, and execState keeps the old
   // state. Running also counts a VM on its way up: "poweredOff" to "poweredOn" is running with
   // execState 1.
   struct {
      const char *exec;
      const char *pending;   /* target of a pending change, or null */
      int on, off, suspend;
      bool canReset, running;
      int execState;
   } const rows[] = {
      {"poweredOn", nullptr, 3, 1, 1, true, true, 0},
      {"poweredOff", nullptr, 1, 3, 0, false, false, 1},
      {"suspended", nullptr, 1, 0, 3, false, false, 2},
      {"poweredOn", "suspended", 0, 0, 2, false, true, 0},
      {"poweredOn", "poweredOff", 0, 2, 0, false, true, 0},
      {"poweredOff", "poweredOn", 2, 0, 0, false, true, 1},
   };
   // Carries the running flag from row to row, since the signal is due when it flips and not for
   // each write. The rows give true, false, false, true, true, true, so the signal comes in the
   // first, second and fourth.
   bool wasRunning = false;
   for (const auto &r : rows) {
      log.Clear();
      if (r.pending != nullptr) {
         // The pending target is put in place before the current state is written. In the last row
         // this keeps the VM from looking simply powered off for a moment, which would flip the
         // running flag. The value of execState/new is the path of the request, with or without a
         // closing slash.
         server->OccupyNew(VMPathOf(kVM1, "ryx/execState/"));
         std::string req = server->Get(VMPathOf(kVM1, "ryx/execState/new"));
         server->Set(req + (req.back() == '/' ? "" : "/") + "val", r.pending);
      }
      ServerSetIdle(VMPathOf(kVM1, "ryx/execState/val"), r.exec);
      // Consecutive rows can write the same state again, as the two pending ones from "poweredOn"
      // do. The explicit call brings the buttons up to date whether or not a callback ran.
      vm->UpdatePowerButtonStates();
      std::string what = std::string(r.exec) + (r.pending ? std::string(" to ") + r.pending : "");
      EXPECT_EQ(vm->GetPowerOnState(), r.on) << what;
      EXPECT_EQ(vm->GetPowerOffState(), r.off) << what;
      EXPECT_EQ(vm->GetSuspendState(), r.suspend) << what;
      EXPECT_EQ(vm->CanReset(), r.canReset) << what;
      EXPECT_EQ(vm->CanUseRemovableDevices(), r.canReset) << what;
      EXPECT_EQ(vm->CanShowConnectedUsers(), r.canReset) << what;
      EXPECT_EQ(vm->IsRunning(), r.running) << what;
      EXPECT_EQ(vm->GetExecState(), r.execState) << what;
      EXPECT_EQ(log.Count("running"), r.running != wasRunning ? 1 : 0) << what;
      wasRunning = r.running;
      if (r.pending != nullptr) {
         // The request is released before the next row occupies the node again. Signals this
         // causes are dropped by the Clear at the top of the loop.
         server->ReleaseNew(VMPathOf(kVM1, "ryx/execState/"));
         EXPECT_TRUE(server->PumpIdle());
      }
   }
   /* The configuration gone, the last state is kept. */
   ServerSetIdle(VMPathOf(kVM1, "ryx/execState/val"), "suspended");
   ServerUnset(VMPathOf(kVM1, "ryx/cfgState/val/name"));
   ServerSetIdle(VMPathOf(kVM1, "ryx/execState/val"), "poweredOn");
   EXPECT_EQ(vm->GetExecState(), cui::VM::SUSPENDED);
}

/* No callback reports what is already there when the VM is opened. */
TEST_F(VMPowerState, AVMOpenedWhileItRunsShowsItAtOnce)
{
   ServerSetIdle(VMPathOf(kVM1, "ryx/execState/val"), "poweredOn");
   ServerSetIdle(VMPathOf(kVM1, "mks/present"), "1");
   ServerSetIdle(VMPathOf(kVM1, "guest/caps/openUrl"), "1");
   VMHolder vm(NewVM());
   // Nothing is pumped between the constructor and these getters, so the values must come from the
   // constructor's own first reading. They match the "poweredOn" row of
   // ButtonStatesAndRunningFlag.
   EXPECT_EQ(vm->GetPowerOnState(), 3);
   EXPECT_EQ(vm->GetPowerOffState(), 1);
   EXPECT_EQ(vm->GetSuspendState(), 1);
   EXPECT_TRUE(vm->CanReset());
   EXPECT_TRUE(vm->IsRunning());
   EXPECT_TRUE(vm->CanUseConsole());
   EXPECT_TRUE(vm->CanOpenUrl());
}

TEST_F(VMPowerState, ConfiguredPowerTypes)
{
   VMHolder vm(NewVM());
   /* The VMs' rows: power on hard, power off soft, suspend soft, reset hard; resume uses power on's. */
   const bool soft[] = {false, true, true, false, false};
   for (int op = 0; op <= 4; op++) {
      EXPECT_EQ(vm->IsSoftPowerType(op), soft[op]) << op;
   }
   ServerSet(VMPathOf(kVM1, "ryx/cfgState/val/powerType/powerOn"), "soft");
   EXPECT_TRUE(vm->IsSoftPowerType(cui::VM::POWER_ON));
   EXPECT_TRUE(vm->IsSoftPowerType(cui::VM::RESUME));
}

/* Answers the question of a confirmation and counts what it said. */
struct VMConfirmCount : sigc::trackable {
   int accepted = 0, declined = 0;
   // One counter object serves one confirmation, so a test can tell which of several was answered
   // or dismissed. As a sigc::trackable it drops its connections when it goes, which matters
   // because the tests declare the counters after the VM's holder and so lose them first.
   cui::Confirm *Make(cui::DlgMgr *dlgs, const std::string &text)
   {
      cui::Confirm *c = new cui::Confirm("", dlgs, text, cui::Confirm::okCancel, 0);
      c->accepted.connect(sigc::mem_fun(*this, &VMConfirmCount::OnAccepted));
      c->declined.connect(sigc::mem_fun(*this, &VMConfirmCount::OnDeclined));
      return c;
   }
   void OnAccepted() { accepted++; }
   void OnDeclined() { declined++; }
};

TEST_F(VMPowerState, OnePowerConfirmationAtATime)
{
   VMHolder vm(NewVM());
   VMConfirmCount first, second, third;
   vm->ShowPowerConfirm(first.Make(&dlgs, "first?"));
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   // Showing a second confirmation closes the first and reports it as declined, so whoever asked
   // still gets an answer. The second has had none yet.
   vm->ShowPowerConfirm(second.Make(&dlgs, "second?"));
   EXPECT_FALSE(dlgs.IsOpen(0));
   EXPECT_TRUE(dlgs.IsOpen(1));
   EXPECT_EQ(first.declined, 1);
   EXPECT_EQ(second.declined + second.accepted, 0);

   /* An answered one is gone from the holder: the next one leaves nothing to dismiss. */
   EXPECT_EQ(dlgs.AnswerChoice(dlgs.Get(1), 0), cui::Dlg::CLOSE);
   EXPECT_EQ(second.accepted, 1);
   vm->ShowPowerConfirm(third.Make(&dlgs, "third?"));
   EXPECT_TRUE(dlgs.IsOpen(2));

   /* An execution-state change closes the pending one as declined. */
   ServerSetIdle(VMPathOf(kVM1, "ryx/execState/val"), "poweredOn");
   EXPECT_FALSE(dlgs.IsOpen(2));
   EXPECT_EQ(third.declined, 1);
   // Still zero: the second was accepted before the third was shown, so it must not be declined
   // afterwards.
   EXPECT_EQ(second.declined, 0);

   /* A VM that goes closes its pending confirmation too: nobody could act on the answer. */
   VMConfirmCount last;
   vm->ShowPowerConfirm(last.Make(&dlgs, "last?"));
   delete vm.vm;
   EXPECT_EQ(last.declined, 1);
   EXPECT_EQ(dlgs.OpenCount(), 0u);
}

TEST_F(VMPowerState, RemoteDisplayAndDialogsOverTheVM)
{
   VMHolder vm(NewVM());
   EXPECT_FALSE(vm->CanCaptureScreen());
   ServerSet(VMPathOf(kVM1, "mks/present"), "1");
   EXPECT_TRUE(vm->CanCaptureScreen());
   EXPECT_TRUE(vm->CanGrabInput());
   EXPECT_TRUE(vm->CanSendCtrlAltDel());
   // Open dialogs are counted, and input cannot be grabbed while the count is above zero. It goes
   // 1, 2, 1, 0 here: releaseEvent becomes 1 with the first dialog and returns to 0 when the last
   // one closes.
   vm->AdjustOpenDlgCount(1);
   ASSERT_TRUE(PumpUntil([&] { return server->Get(VMPathOf(kVM1, "mks/releaseEvent")) == "1"; }));
   EXPECT_FALSE(vm->CanGrabInput());
   vm->AdjustOpenDlgCount(1);
   vm->AdjustOpenDlgCount(-1);
   EXPECT_FALSE(vm->CanGrabInput());
   vm->AdjustOpenDlgCount(-1);
   ASSERT_TRUE(PumpUntil([&] { return server->Get(VMPathOf(kVM1, "mks/releaseEvent")) == "0"; }));
   EXPECT_TRUE(vm->CanGrabInput());
   ServerSet(VMPathOf(kVM1, "mks/present"), "0");
   EXPECT_FALSE(vm->CanCaptureScreen());
   EXPECT_FALSE(vm->CanGrabInput());
   EXPECT_FALSE(vm->CanSendCtrlAltDel());

   /* A finished movie capture is dropped. */
   vm->StartMovieCapture("/tmp/m.avi", 1, true);
   ASSERT_NE(vm->GetMovieCapture(), nullptr);
   // Stopping makes the VM drop the capture, so the pointer is fetched anew each time and not kept
   // across this call.
   vm->GetMovieCapture()->Stop(cui::ErrorSlot());
   EXPECT_EQ(vm->GetMovieCapture(), nullptr);
}


typedef vmtest::ManagedVMWorld VMDisplayMount;

/*
 * A VM process that ends takes its display subtree with it: the mount
 * goes, and with it mks/present/, without a change reaching its watcher.
 * What follows it (the VM off, its status) takes the screen's
 * permissions away.
 */
TEST_F(VMDisplayMount, TheScreensPermissionsGoWithTheDisplayMount)
{
   cui::VM *vm = Open(1);
   ASSERT_NE(vm, nullptr);
   SetExecState("poweredOn");
   auto fail = [](const tarn::Error &e) { ADD_FAILURE() << e.what(); };
   struct Case {
      const char *what;
      const char *path;
      const char *value;
   } cases[] = {
      {"powered off", "ryx/execState/val", "poweredOff"},
      {"stopped", "status", "stopped"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // On the server mks/present stays 1 for the whole round. The permissions must therefore go
      // because of the lost mount and the write that follows it, not because the value turned to
      // 0.
      ServerSetIdle(VMPathOf(kVM1, "mks/present"), "1");
      bool mounted = false;
      link.cnx->MountMks(kVM1, [&] { mounted = true; }, fail);
      // Waits for the mount's callback and for the permission, so the round is known to start with
      // the permission granted; otherwise the checks at its end could pass without anything having
      // been taken away.
      ASSERT_TRUE(PumpUntil([&] { return mounted && vm->CanGrabInput(); }));
      bool unmounted = false;
      link.cnx->UnmountMks(kVM1, [&] { unmounted = true; }, fail);
      ASSERT_TRUE(PumpUntil([&] { return unmounted; }));
      EXPECT_TRUE(server->PumpIdle());
      // Nothing is expected between the unmount and this write, because the unmount by itself
      // reaches no watcher.
      ServerSet(VMPathOf(kVM1, c.path), c.value);
      EXPECT_FALSE(vm->CanCaptureScreen());
      EXPECT_FALSE(vm->CanGrabInput());
      EXPECT_FALSE(vm->CanSendCtrlAltDel());
      // Both values are put back so that the next case starts from a running VM. The second case
      // then shows that the status "stopped" is enough while the execution state still says
      // "poweredOn".
      ServerSet(VMPathOf(kVM1, "ryx/execState/val"), "poweredOn");
      ServerSet(VMPathOf(kVM1, "status"), "running");
   }
}

}  // namespace
