/*
 * The screen state interface on a private database that declares the VM
 * trees, with a plain poll loop.  The test's own context plays the display
 * side and the guest: it writes what they would and answers requests, jobs
 * and commands.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "mksinterface/mksinterface.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/declTableInt.h"
#include "tarnschema/vmSchema.h"
#include "user/log.h"

namespace {

/* What the callbacks reported, one text per call. */
struct Recorder {
   // Kept in the order of delivery, so tests compare the whole sequence; Take() empties it.
   std::vector<std::string> events;
   // When set, OnPresent destroys the interface from inside its own callback.
   bool destroyOnPresent = false;
};

// data is the Recorder address that was handed to MKSInterface_Create as an integer, so the
// Recorder has to outlive the interface that reports to it.
void
Note(uintptr_t data, const std::string &event)
{
   reinterpret_cast<Recorder *>(data)->events.push_back(event);
}

// A long takes the signed char, int and Bool arguments alike and prints them as numbers: a present
// of -1 becomes "present -1", not a character.
std::string
Arg(const char *name, long value)
{
   return std::string(name) + " " + std::to_string(value);
}

void
OnPresent(MKSInterface *mksif, uintptr_t data, signed char present)
{
   Note(data, Arg("present", present));
   // The event is recorded before the interface goes, and mksif is not touched after the destroy.
   if (reinterpret_cast<Recorder *>(data)->destroyOnPresent) {
      MKSInterface_Destroy(mksif);
   }
}

// The entries are matched to the struct's fields by position alone, so their order is part of the
// meaning. None of the lambdas captures anything, which is what lets them convert to plain
// function pointers; their state comes through the data argument.
const MKSInterfaceCallbacks kCallbacks = {
   OnPresent,
   [](MKSInterface *, uintptr_t d, int state) { Note(d, Arg("grab", state)); },
   [](MKSInterface *, uintptr_t d, Bool on) { Note(d, Arg("release", on)); },
   [](MKSInterface *, uintptr_t d) { Note(d, "virtualScreen"); },
   [](MKSInterface *, uintptr_t d, int state) { Note(d, Arg("window", state)); },
   [](MKSInterface *, uintptr_t d, const char *keys) { Note(d, std::string("keys ") + keys); },
   [](MKSInterface *, uintptr_t d, TarnUpdate *) { Note(d, "msg"); },
   [](MKSInterface *, uintptr_t d, int index, Bool ok) {
      // Two values in one text: job 5 ending well is recorded as "resolution 5 1", and failing as
      // "resolution 5 0".
      Note(d, Arg("resolution", index) + " " + std::to_string(ok));
   },
   [](MKSInterface *, uintptr_t d, Bool on) { Note(d, Arg("cap", on)); },
   [](MKSInterface *, uintptr_t d, Bool on) { Note(d, Arg("remote", on)); },
   [](MKSInterface *, uintptr_t d) { Note(d, "consoles"); },
};

// Gives each test its own database, poll loop and interface on /vm/#1/. Tests write through peer_,
// a context separate from the interface, and see the interface's reaction once Pump() has run the
// due callbacks.
class MksInterface : public ::testing::Test {
protected:
   // The order matters: the schema is declared before anything is written under /vm/, the library
   // is initialised with the database and poll loop before an interface is created, and the power
   // state is already there when that happens.
   void SetUp() override
   {
      Log_SetQuietWarnings(TRUE);
      ASSERT_EQ(Tarn_AllocDb(&db_), 0);
      _TarnDeclBlock b;
      ASSERT_EQ(TarnSchema_InitDeclBlock(&b, db_, "/", 1), 0);
      VmSchema_DeclVMHS(&b);
      // The outcome of the declarations is read from the block itself, since the declaring call's
      // result is not used.
      ASSERT_GE(b.ret, 0);
      ASSERT_EQ(Tarn_AllocCtx(db_, &peer_), 0);
      poll_ = TarnPollPlain_Create();
      ASSERT_TRUE(MKSInterface_Init(db_, poll_));
      Set(kVm + "ryx/execState/val", "poweredOff");
      mksif_ = MKSInterface_Create(kVm.c_str(), &kCallbacks, (uintptr_t)&rec_);
      ASSERT_NE(mksif_, nullptr);
   }

   // Undoes SetUp from the top down: interface, then the callbacks still due, the peer context,
   // the library, the poll loop and last the database. A reference still held by then makes the
   // final count differ from 0. mksif_ may be null here, when a test's callback has already
   // destroyed the interface.
   void TearDown() override
   {
      MKSInterface_Destroy(mksif_);
      // Runs what the destroy left due while the poll loop and the database still exist.
      Pump();
      Tarn_FreeCtx(peer_);
      EXPECT_TRUE(MKSInterface_Exit());
      poll_->Release(poll_);
      /* Exit dropped the library's references: ours was the last. */
      EXPECT_EQ(Tarn_ReleaseDb(db_), 0u);
      Log_SetQuietWarnings(FALSE);
   }

   /* Runs the callbacks that are due, until none is left. */
   void Pump()
   {
      // Stops at the first round that runs nothing. The limit of 100 rounds keeps callbacks that
      // go on scheduling each other from hanging the test.
      for (int i = 0; i < 100 && TarnPollPlain_RunOnce(poll_, 0) > 0; i++) {
      }
   }

   // Returns void because the ASSERT macros need that. A failed assertion leaves this helper and
   // marks the test failed, but the calling test goes on with its next line.
   void Set(const std::string &path, const char *value)
   {
      ASSERT_EQ(Tarn_Set(peer_, path.c_str(), value), 0) << path;
   }
   // Any failure to read gives "<unset>", so a node holding empty text, which gives "", can be
   // told from one that could not be read.
   std::string Get(const std::string &path)
   {
      char buf[TARN_PATH_SIZE] = "";
      return Tarn_Get(peer_, path.c_str(), buf, sizeof buf) == 0 ? buf : "<unset>";
   }
   bool IsSet(const std::string &path) { return Tarn_IsSet(peer_, path.c_str()) == 0; }
   /* The elements of the array at path, whose placeholder is key. */
   std::vector<std::string> Children(const std::string &path, const char *key = "#")
   {
      std::vector<std::string> out;
      char child[TARN_PATH_SIZE];
      // The walk starts from the placeholder, such as "req/#", and then feeds each child found
      // back in as the place to continue from, with one buffer as both input and output. Any
      // nonzero result ends it, so an array that is missing and one that is empty both give an
      // empty list. path needs its trailing slash; the children come back with one too, so tests
      // append "val" directly.
      for (TarnRet r = Tarn_GetNextSibling(peer_, (path + key).c_str(), child); r == 0;
           r = Tarn_GetNextSibling(peer_, child, child)) {
         out.push_back(child);
      }
      return out;
   }
   // Pumps first, then swaps the recorder empty, so each call returns just the events since the
   // one before.
   std::vector<std::string> Take()
   {
      Pump();
      std::vector<std::string> e;
      e.swap(rec_.events);
      return e;
   }

   // Has to stay above kMks, which is built from it: members are initialised in the order of
   // declaration.
   const std::string kVm = "/vm/#1/";
   const std::string kMks = kVm + "mks/";
   TarnDb *db_ = nullptr;
   TarnCtx *peer_ = nullptr;
   ITarnPoll *poll_ = nullptr;
   MKSInterface *mksif_ = nullptr;
   Recorder rec_;
};

using Events = std::vector<std::string>;

// The cases run one after another on the same interface, so the values add up. The three writes to
// grabState/val are the same node changing: soft reports 1, motion 2 and hard 0.
TEST_F(MksInterface, EachWatchedNodeReachesItsCallback)
{
   struct Case {
      std::string path;
      const char *value;
      Events expected;
   } cases[] = {
      {kMks + "present", "1", {"present 1"}},
      {kMks + "grabState/val", "ungrabbedSoft", {"grab 1"}},
      {kMks + "grabState/val", "grabbedMotion", {"grab 2"}},
      {kMks + "grabState/val", "ungrabbedHard", {"grab 0"}},
      {kMks + "windowState/val", "fullScreen", {"window 2"}},
      {kMks + "releaseEvent", "1", {"release 1"}},
      {kMks + "virtualScreen/width", "800", {"virtualScreen"}},
      {kMks + "uiHookedKeys/pressed", "0x1c,0xffff", {"keys 0x1c,0xffff"}},
      {kMks + "msg/event/#7/id", "msg.mks.question", {"msg"}},
      {kMks + "remote/connected", "1", {"remote 1"}},
      {kMks + "consoles/local/#3/uiWindow", "12", {"consoles"}},
      {kVm + "guest/caps/resolutionSet", "1", {"cap 1"}},
      {kMks + "view/val", "5", {}},   /* the interface's own nodes are not watched */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.path + " = " + c.value);
      Set(c.path, c.value);
      // Comparing the full list also shows that no other callback fired for the write.
      EXPECT_EQ(Take(), c.expected);
   }

   /* Taking a node away reports what is left, where the callback has an argument. */
   ASSERT_EQ(Tarn_Unset(peer_, (kMks + "windowState/val").c_str()), 0);
   // With no value left the state is reported as 0, and the getter below agrees that this is not
   // full screen.
   EXPECT_EQ(Take(), Events{"window 0"});
   EXPECT_FALSE(MKSInterface_IsFullScreen(mksif_));
   ASSERT_EQ(Tarn_Unset(peer_, (kMks + "remote/connected").c_str()), 0);
   // Unlike windowState/val, removing this node makes no call at all.
   EXPECT_EQ(Take(), Events{});
}

TEST_F(MksInterface, GettersAndSettersUseTheScreenNodes)
{
   EXPECT_FALSE(MKSInterface_IsPresent(mksif_));
   // A size that was not written reads as -1, which keeps it apart from a real width of 0.
   EXPECT_EQ(MKSInterface_GetVirtualScreenWidth(mksif_), -1);
   EXPECT_EQ(MKSInterface_GetVirtualScreenHeight(mksif_), -1);
   Set(kMks + "present", "1");
   Set(kMks + "virtualScreen/width", "1024");
   Set(kMks + "virtualScreen/height", "768");
   EXPECT_TRUE(MKSInterface_IsPresent(mksif_));
   EXPECT_EQ(MKSInterface_GetVirtualScreenWidth(mksif_), 1024);
   EXPECT_EQ(MKSInterface_GetVirtualScreenHeight(mksif_), 768);

   EXPECT_TRUE(MKSInterface_SendFocusEvent(mksif_));
   EXPECT_TRUE(MKSInterface_SendCtrlAltDel(mksif_));
   // The window id is stored as decimal text: 0x2a00007 is 44040192 + 7, so view/val must read
   // 44040199.
   EXPECT_TRUE(MKSInterface_SetView(mksif_, 0x2a00007));
   EXPECT_TRUE(MKSInterface_SetFullscreenDesktop(mksif_, 2));
   EXPECT_TRUE(MKSInterface_SetReleaseEvent(mksif_, TRUE));
   EXPECT_TRUE(MKSInterface_SetAllowButtonDownMotionUngrab(mksif_, TRUE));
   EXPECT_TRUE(MKSInterface_SetAllowKeyboardUngrab(mksif_, FALSE));
   // One call fills four nodes, in the order x, y, width, height.
   EXPECT_TRUE(MKSInterface_SetClip(mksif_, 1, 2, 300, 200));
   EXPECT_TRUE(MKSInterface_SetHookedKeys(mksif_, "0x1c,0xffff"));
   EXPECT_TRUE(MKSInterface_SetAttemptReconnect(mksif_, TRUE));
   struct {
      const char *path, *value;
   } written[] = {
      {"focusEvent", "1"},         {"ctrlAltDelEvent", "1"},
      {"view/val", "44040199"},    {"fullscreenDesktop", "2"},
      {"releaseEvent", "1"},       {"allowButtonDownMotionUngrab", "1"},
      {"allowKeyboardUngrab", "0"}, {"view/clip/x", "1"},
      {"view/clip/y", "2"},        {"view/clip/width", "300"},
      {"view/clip/height", "200"}, {"uiHookedKeys/keylist", "0x1c,0xffff"},
      {"remote/attemptReconnect", "1"},
   };
   // Nothing is pumped before reading back, so each setter must have committed its value by the
   // time it returned.
   for (const auto &w : written) {
      EXPECT_EQ(Get(kMks + w.path), w.value) << w.path;
   }
}

// A screen that is already grabbed gives success without a request. Otherwise the kind and the
// state decide: kind 0 is refused on ungrabbedHard but requests on ungrabbedSoft, kind 1 requests
// even on ungrabbedHard, and kind 4 is refused in both ungrabbed states.
TEST_F(MksInterface, RequestGrabByKindAndState)
{
   struct Case {
      const char *state;   /* nullptr: never written */
      unsigned kind;
      bool result, request;
   } cases[] = {
      {nullptr, 0, false, false},         {"ungrabbedHard", 0, false, false},
      {"ungrabbedSoft", 0, true, true},   {"ungrabbedHard", 1, true, true},
      {"ungrabbedSoft", 3, true, true},   {"grabbed", 0, true, false},
      {"grabbed", 2, true, false},        {"grabbedMotion", 4, true, false},
      {"ungrabbedHard", 4, false, false}, {"ungrabbedSoft", 4, false, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.state != nullptr ? c.state : "(unset)") + " kind " +
                   std::to_string(c.kind));
      // Removes the whole subtree, including the req/ entry and new/ of the case before, which
      // would otherwise be counted in this one.
      ASSERT_EQ(Tarn_Unset(peer_, (kMks + "grabState").c_str()), 0);
      if (c.state != nullptr) {
         Set(kMks + "grabState/val", c.state);
      }
      // Comparing seven characters accepts "grabbed" and "grabbedMotion", while the "ungrabbed"
      // texts already differ at the first letter.
      bool grabbed = c.state != nullptr && strncmp(c.state, "grabbed", 7) == 0;
      EXPECT_EQ(bool(MKSInterface_IsGrabbed(mksif_)), grabbed);
      EXPECT_EQ(bool(MKSInterface_RequestGrab(mksif_, c.kind)), c.result);
      std::vector<std::string> reqs = Children(kMks + "grabState/req/");
      // Has to be an ASSERT, because reqs[0] is read below when a request is expected.
      ASSERT_EQ(reqs.size(), c.request ? 1u : 0u);
      if (c.request) {
         char target[TARN_PATH_SIZE];
         ASSERT_EQ(Tarn_Get(peer_, (kMks + "grabState/new").c_str(), target, sizeof target), 0);
         EXPECT_NE(std::string(target), "");
         EXPECT_EQ(Get(reqs[0] + "val"), "grabbed");
      } else {
         EXPECT_FALSE(IsSet(kMks + "grabState/new"));
      }
      Take();
   }
}

TEST_F(MksInterface, OneWindowStateRequestAtATimeAndTheTakenOneIsRemoved)
{
   ASSERT_TRUE(MKSInterface_RequestWindowState(mksif_, TRUE));
   std::vector<std::string> reqs = Children(kMks + "windowState/req/");
   ASSERT_EQ(reqs.size(), 1u);
   EXPECT_EQ(Get(reqs[0] + "val"), "fullScreen");
   char target[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_Get(peer_, (kMks + "windowState/new").c_str(), target, sizeof target), 0);
   // new/ may name its request by a relative path, so it is resolved against new/ itself before it
   // is compared with the child's full path.
   ASSERT_EQ(TarnUtil_GetAbsPath((kMks + "windowState/new/").c_str(), target, abs), 0);
   EXPECT_EQ(std::string(abs), reqs[0]);

   /* The second one commits nothing: the first stays the one pending. */
   EXPECT_FALSE(MKSInterface_RequestWindowState(mksif_, FALSE));
   EXPECT_EQ(Children(kMks + "windowState/req/"), reqs);
   EXPECT_EQ(Get(reqs[0] + "val"), "fullScreen");
   char again[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_Get(peer_, (kMks + "windowState/new").c_str(), again, sizeof again), 0);
   // The raw text is compared, so the refused call may not even have rewritten new/.
   EXPECT_STREQ(again, target);

   /* The display side takes it: the entry goes, and a new request can be made. */
   ASSERT_EQ(Tarn_BeginTransaction(peer_), 0);
   Set(kMks + "windowState/val", "fullScreen");
   ASSERT_EQ(Tarn_Unset(peer_, (kMks + "windowState/new").c_str()), 0);
   ASSERT_EQ(Tarn_EndTransaction(peer_, TRUE), 0);
   EXPECT_EQ(Take(), Events{"window 2"});
   EXPECT_TRUE(MKSInterface_IsFullScreen(mksif_));
   // The test unset new/ and left the req/ entry alone; the entry went while Take() ran the
   // callbacks.
   EXPECT_TRUE(Children(kMks + "windowState/req/").empty());
   EXPECT_TRUE(MKSInterface_RequestWindowState(mksif_, FALSE));
   reqs = Children(kMks + "windowState/req/");
   ASSERT_EQ(reqs.size(), 1u);
   EXPECT_EQ(Get(reqs[0] + "val"), "windowed");
}

TEST_F(MksInterface, GetMksWindowFindsTheLocalConsole)
{
   EXPECT_EQ(MKSInterface_GetMksWindow(mksif_, 0), 0);
   Set(kMks + "consoles/local/#a/uiWindow", "11");
   Set(kMks + "consoles/local/#a/mksWindow", "21");
   Set(kMks + "consoles/local/#b/uiWindow", "12");
   Set(kMks + "consoles/local/#b/mksWindow", "22");
   // Window 0 matches the first console, #a, and so gives 21. A window no console has, such as 13,
   // gives 0, the same answer as with no consoles at all.
   struct {
      int uiWindow, mksWindow;
   } cases[] = {{0, 21}, {11, 21}, {12, 22}, {13, 0}};
   for (const auto &c : cases) {
      EXPECT_EQ(MKSInterface_GetMksWindow(mksif_, c.uiWindow), c.mksWindow) << c.uiWindow;
   }
}

TEST_F(MksInterface, SetResolutionNeedsTheCapabilityAndAPoweredOnVM)
{
   const std::string jobs = kVm + "guest/resolutionSetJob/";
   // The order of the rows matters: a capability once written stays, so the unset case must come
   // first. A missing or zero capability gives 0 even when powered on; with the capability there,
   // a VM that is not powered on gives -1.
   struct {
      const char *cap, *execState;
      int result;
   } refused[] = {{nullptr, "poweredOn", 0}, {"0", "poweredOn", 0}, {"1", "poweredOff", -1},
                  {"1", "suspended", -1}};
   for (const auto &c : refused) {
      SCOPED_TRACE(std::string(c.cap != nullptr ? c.cap : "(unset)") + " " + c.execState);
      if (c.cap != nullptr) {
         Set(kVm + "guest/caps/resolutionSet", c.cap);
      }
      Set(kVm + "ryx/execState/val", c.execState);
      EXPECT_EQ(MKSInterface_SetResolution(mksif_, 1024, 768), c.result);
      EXPECT_TRUE(Children(jobs).empty());
   }
   // Drops the events of the capability writes, so that the first outcome below sees just its own.
   Take();

   /* A job ends at its first final status; progress is not an end. */
   struct {
      // Paths are relative to the job. The progress row has to stay last: its job remains, and a
      // row after it would find two jobs where one is expected.
      std::vector<std::pair<std::string, const char *>> answer;
      bool ended, success;
   } outcomes[] = {
      {{{"status", "done"}}, true, true},
      {{{"status", "error"}, {"status/error/text", "no tools"}}, true, false},
      {{{"status", "canceled"}}, true, false},
      {{{"status", "progress"}, {"status/progress", "50"}}, false, false},
   };
   Set(kVm + "ryx/execState/val", "poweredOn");
   for (const auto &o : outcomes) {
      SCOPED_TRACE(o.answer[0].second);
      int index = MKSInterface_SetResolution(mksif_, 1024, 768);
      ASSERT_GT(index, 0);
      std::vector<std::string> made = Children(jobs);
      ASSERT_EQ(made.size(), 1u);
      char key[32];
      // The returned index is also the job's key, written in hex: index 26 would be "#1a/".
      snprintf(key, sizeof key, "#%x/", index);
      EXPECT_EQ(made[0], jobs + key);
      EXPECT_EQ(Get(made[0] + "in/width"), "1024");
      EXPECT_EQ(Get(made[0] + "in/height"), "768");
      EXPECT_EQ(Get(made[0] + "run"), "1");

      // The status and its details are committed together, so the job's end is not handled before
      // the error text is there.
      ASSERT_EQ(Tarn_BeginTransaction(peer_), 0);
      for (const auto &a : o.answer) {
         Set(made[0] + a.first, a.second);
      }
      ASSERT_EQ(Tarn_EndTransaction(peer_, TRUE), 0);
      Events expected;
      if (o.ended) {
         expected.push_back("resolution " + std::to_string(index) + " " +
                            std::to_string(o.success));
      }
      EXPECT_EQ(Take(), expected);
      EXPECT_EQ(Children(jobs).empty(), o.ended);
   }
   /* The job that only reported progress still ends with its result. */
   std::vector<std::string> left = Children(jobs);
   ASSERT_EQ(left.size(), 1u);
   Set(left[0] + "status", "done");
   // Just the count is checked, since the index belonged to the loop above. One event shows that
   // the earlier progress report did not use up the job's single result.
   EXPECT_EQ(Take().size(), 1u);
   EXPECT_TRUE(Children(jobs).empty());
}

TEST_F(MksInterface, TheReconnectCommandRemovesItselfWhenItEnds)
{
   const std::string cmds = kMks + "remote/cmd/";
   struct {
      bool ssl;
      std::vector<std::pair<std::string, const char *>> answer;
      bool removed;
   } cases[] = {
      {true, {{"status", "done"}}, true},
      {false, {{"status", "error"}, {"status/error/errCode", "-14"},
               {"status/error/errMsg", "Pipe connection has been broken"}}, true},
      {true, {{"status", "inProgress"}, {"status/inProgress/percentDone", "10"}}, false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.answer[0].second);
      ASSERT_TRUE(MKSInterface_Reconnect(mksif_, c.ssl));
      // Commands sit in an array whose placeholder is "##", unlike the "#" of jobs and requests,
      // so the key must be passed.
      std::vector<std::string> made = Children(cmds, "##");
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(Get(made[0] + "op"), "reconnect");
      EXPECT_EQ(Get(made[0] + "op/reconnect/in/sslRequired"), c.ssl ? "1" : "0");
      /* The interface's path is back on mks/. */
      EXPECT_TRUE(MKSInterface_SetAttemptReconnect(mksif_, c.ssl));
      EXPECT_EQ(Get(kMks + "remote/attemptReconnect"), c.ssl ? "1" : "0");

      ASSERT_EQ(Tarn_BeginTransaction(peer_), 0);
      for (const auto &a : c.answer) {
         Set(made[0] + a.first, a.second);
      }
      ASSERT_EQ(Tarn_EndTransaction(peer_, TRUE), 0);
      // A command's end makes no callback, whether it succeeds or fails; its removal is the
      // visible sign.
      EXPECT_EQ(Take(), Events{});
      EXPECT_EQ(Children(cmds, "##").empty(), c.removed);
      // The command still in progress is finished here, so the array is empty again before another
      // case counts its entries.
      if (!c.removed) {
         Set(made[0] + "status", "done");
         Take();
         EXPECT_TRUE(Children(cmds, "##").empty());
      }
   }
}

TEST_F(MksInterface, ACallbackMayDestroyItsInterface)
{
   rec_.destroyOnPresent = true;
   // Both changes must be pending at once: the capability callback is then already due when the
   // present callback destroys the interface.
   ASSERT_EQ(Tarn_BeginTransaction(peer_), 0);
   Set(kMks + "present", "1");
   /* Delivered after present/: its watch is older. */
   Set(kVm + "guest/caps/resolutionSet", "1");
   ASSERT_EQ(Tarn_EndTransaction(peer_, TRUE), 0);
   // The missing "cap 1" is the point: a change that was waiting is not delivered once the
   // interface is gone.
   EXPECT_EQ(Take(), Events{"present 1"});
   // The callback has already destroyed it, so TearDown must not be given the old pointer.
   mksif_ = nullptr;
   Set(kMks + "present", "0");
   EXPECT_EQ(Take(), Events{});
}

/*
 * A peer with an older screen tree: states and their new/ nodes as free
 * text, and a command array that knows no reconnect operation.
 */
TEST_F(MksInterface, AnOlderPeersTreeFailsCleanly)
{
   // Parents come before their children. op/ has nothing declared below it, which is what makes
   // the reconnect command fail after it has been started.
   struct {
      const char *path;
      TarnDataType type;
   } nodes[] = {
      {"/old/", TARN_TYPE_NONE},
      {"/old/#/", TARN_TYPE_NONE},
      {"/old/#/mks/", TARN_TYPE_NONE},
      {"/old/#/mks/grabState/", TARN_TYPE_NONE},
      {"/old/#/mks/grabState/val/", TARN_TYPE_STR},
      {"/old/#/mks/windowState/", TARN_TYPE_NONE},
      {"/old/#/mks/windowState/val/", TARN_TYPE_STR},
      {"/old/#/mks/windowState/new/", TARN_TYPE_STR},
      {"/old/#/mks/windowState/req/", TARN_TYPE_NONE},
      {"/old/#/mks/windowState/req/#/", TARN_TYPE_NONE},
      {"/old/#/mks/windowState/req/#/val/", TARN_TYPE_STR},
      {"/old/#/mks/remote/", TARN_TYPE_NONE},
      {"/old/#/mks/remote/attemptReconnect/", TARN_TYPE_BOOL},
      {"/old/#/mks/remote/cmd/", TARN_TYPE_NONE},
      {"/old/#/mks/remote/cmd/##/", TARN_TYPE_NONE},
      {"/old/#/mks/remote/cmd/##/op/", TARN_TYPE_STR},
   };
   for (const auto &n : nodes) {
      TarnSchemaInfo si;
      memset(&si, 0, sizeof si);
      si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
      si.dataType = n.type;
      ASSERT_GE(Tarn_AddSchema(db_, n.path, &si), 0) << n.path;
   }
   Set("/old/#1/mks/grabState/val", "ungrabbedSoft");
   // Reports to the same recorder as the fixture's interface. The events stay apart because this
   // test writes under /old/ and not under /vm/.
   MKSInterface *old = MKSInterface_Create("/old/#1/", &kCallbacks, (uintptr_t)&rec_);
   ASSERT_NE(old, nullptr);

   /* Texts the client does not know are not a grab. */
   struct {
      const char *text;
      int grab;
   } texts[] = {{"ungrabbedSoft", 1}, {"grabbedMotion", 2}, {"grabbedHalfway", 0}, {"", 0}};
   // "grabbedHalfway" begins like a grab but reads as 0, so the whole text has to match. The empty
   // text also still makes a call, with 0.
   for (const auto &t : texts) {
      Set("/old/#1/mks/grabState/val", t.text);
      EXPECT_EQ(Take(), Events{"grab " + std::to_string(t.grab)}) << t.text;
      EXPECT_EQ(bool(MKSInterface_IsGrabbed(old)), t.grab == 2) << t.text;
   }

   /* The command is refused halfway: nothing is committed and the path is back on mks/. */
   EXPECT_FALSE(MKSInterface_Reconnect(old, TRUE));
   EXPECT_TRUE(Children("/old/#1/mks/remote/cmd/", "##").empty());
   EXPECT_TRUE(MKSInterface_SetAttemptReconnect(old, TRUE));
   EXPECT_EQ(Get("/old/#1/mks/remote/attemptReconnect"), "1");

   /* Taking a request removes what new/ named only when that is one of the kind's requests. */
   Set("/old/#1/mks/grabState/val", "ungrabbedSoft");
   Set("/old/#1/mks/windowState/val", "windowed");
   // The first path lies outside req/ altogether. The second starts inside it but climbs out: from
   // req/#1/ the two steps up lead to windowState/ itself. Testing just the beginning of the text
   // would let it through, and removing that node would take windowState/val with it.
   for (const char *named : {"/old/#1/mks/grabState/", "/old/#1/mks/windowState/req/#1/../../"}) {
      SCOPED_TRACE(named);
      ASSERT_TRUE(MKSInterface_RequestWindowState(old, TRUE));
      ASSERT_EQ(Children("/old/#1/mks/windowState/req/").size(), 1u);
      Set("/old/#1/mks/windowState/new", named);
      // Clearing new/ is how the display side takes a request, so this is what sets off the
      // removal being tested.
      ASSERT_EQ(Tarn_Unset(peer_, "/old/#1/mks/windowState/new"), 0);
      Take();
      EXPECT_TRUE(IsSet("/old/#1/mks/grabState/val"));
      EXPECT_TRUE(IsSet("/old/#1/mks/windowState/val"));
      // new/ no longer named the real request, so req/ is emptied by hand for the next round,
      // which expects exactly one entry.
      ASSERT_EQ(Tarn_Unset(peer_, "/old/#1/mks/windowState/req/"), 0);
   }
   // Has to happen before TearDown shuts the library down, as the fixture destroys just its own
   // interface.
   MKSInterface_Destroy(old);
}

/* An older peer's present/ is free text: any number but 0 is present, as the getter reads it. */
TEST_F(MksInterface, AnOlderPeersPresentIsPresentForAnyNumberButZero)
{
   for (const char *n : {"/older/", "/older/#/", "/older/#/mks/", "/older/#/mks/present/"}) {
      TarnSchemaInfo si;
      memset(&si, 0, sizeof si);
      si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
      // The leaf alone holds text; the three nodes above it carry no value.
      si.dataType = strcmp(n, "/older/#/mks/present/") == 0 ? TARN_TYPE_STR : TARN_TYPE_NONE;
      ASSERT_GE(Tarn_AddSchema(db_, n, &si), 0) << n;
   }
   MKSInterface *old = MKSInterface_Create("/older/#1/", &kCallbacks, (uintptr_t)&rec_);
   ASSERT_NE(old, nullptr);
   // 256, 512 and -512 all have a zero low byte, so narrowing them straight to the callback's
   // signed char would report 0; they must become 1 first. Text that is no number is reported as
   // -1, yet the getter takes it as not present.
   struct {
      const char *text;
      const char *event;
      bool present;
   } cases[] = {{"1", "present 1", true},   {"256", "present 1", true}, {"0", "present 0", false},
                {"-512", "present 1", true}, {"512", "present 1", true}, {"x", "present -1", false}};
   for (const auto &c : cases) {
      Set("/older/#1/mks/present", c.text);
      EXPECT_EQ(Take(), Events{c.event}) << c.text;
      EXPECT_EQ(bool(MKSInterface_IsPresent(old)), c.present) << c.text;
   }
   MKSInterface_Destroy(old);
}

}  // namespace
