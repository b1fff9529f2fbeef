/*
 * Movie recording through the VM's screen commands, against the scripted
 * server's mks/cmd/ and mks/recordings/: the refusal without a command,
 * the start's inputs, the status watch and its end, a stop that has to
 * wait for the start's answer, and a recorder deleted by its own stopped
 * handler.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vmTest.h"
#include "cui/movieRecorder.h"

namespace {

using vmtest::kVM1;

// The trailing slash matters: MksCmds() matches this as a plain prefix of an op's entry, while
// kRecordings is joined directly with an index, so "#4/status" gives
// /vm/#1/mks/recordings/#4/status.
const char kMksCmds[] = "/vm/#1/mks/cmd/";
const char kRecordings[] = "/vm/#1/mks/recordings/";

// Fixture that gives every test a fresh VM on the scripted server. The holder is made after the
// base SetUp and released before the base TearDown, so it exists only while the world under it is
// up.
struct MovieRecording : vmtest::VMWorld {
   std::unique_ptr<vmtest::VMHolder> vm;

   void SetUp() override
   {
      VMWorld::SetUp();
      vm.reset(new vmtest::VMHolder(NewVM()));
   }
   void TearDown() override
   {
      vm.reset();
      VMWorld::TearDown();
   }

   /* The screen commands the server saw, in order. */
   std::vector<peers::SeenOp> MksCmds()
   {
      // Built anew from everything the server has seen so far in the test, so the list grows with
      // each command and a copy taken earlier goes stale. Tests fetch it again after pumping.
      std::vector<peers::SeenOp> out;
      for (const peers::SeenOp &op : server->Seen()) {
         if (op.entry.compare(0, strlen(kMksCmds), kMksCmds) == 0) {
            out.push_back(op);
         }
      }
      return out;
   }
};

/* Emissions of both signals, in order: "c" changed, "s" stopped. */
struct RecorderLog : sigc::trackable {
   // One string for both signals keeps their relative order, which two counters would lose: "cs"
   // means changed came before stopped. The slots hold this log's address, so a log has to stay in
   // place while its recorder can still emit.
   std::string order;
   explicit RecorderLog(cui::MovieRecorder *r)
   {
      r->changed.connect([this]() { order += "c"; });
      r->stopped.connect([this]() { order += "s"; });
   }
};

// These are the words Start sends as the quality input: the tests below see "medium" for 1 and
// "high" for 2.
TEST_F(MovieRecording, QualityTexts)
{
   EXPECT_STREQ(cui::MovieRecorder::QualityText(0), "low");
   EXPECT_STREQ(cui::MovieRecorder::QualityText(1), "medium");
   EXPECT_STREQ(cui::MovieRecorder::QualityText(2), "high");
}

TEST_F(MovieRecording, RefusedWithoutACommandUnlessPoweredOn)
{
   server->WatchCommands(kMksCmds);
   for (const char *state : {"poweredOff", "suspended"}) {
      SCOPED_TRACE(state);
      ServerSetIdle(std::string(kVM1) + "ryx/execState/val", state);
      cui::MovieRecorder rec("/tmp/m.avi", vm->vm, 1, true);
      RecorderLog log(&rec);
      cuitest::ErrorLog err;
      rec.Start(err.Slot());
      // Checked before any pumping, so an error delivered later from the main loop would fail
      // here.
      EXPECT_EQ(err.calls, 1) << "at once, inside Start";
      EXPECT_FALSE(err.cancelled);
      EXPECT_EQ(err.text, "The virtual machine must be powered on to capture a movie");
      // Pumping first gives a command that was wrongly queued the time to reach the server;
      // without it the empty list would prove little.
      ASSERT_TRUE(server->PumpIdle());
      EXPECT_TRUE(MksCmds().empty());
      EXPECT_EQ(rec.GetState(), cui::MovieRecorder::OTHER);
      EXPECT_EQ(log.order, "");
   }
}

TEST_F(MovieRecording, RecordsUntilTheVMSideSaysStoppedAndItsOwnerMayDeleteItThen)
{
   ServerSet(std::string(kVM1) + "ryx/execState/val", "poweredOn");
   // The status is in place before Start, so the watch finds "recording" as soon as the answer
   // names #4.
   server->Set(std::string(kRecordings) + "#4/status", "recording");
   // Scripts are used up in order: this one answers beginRecording with the new index, the next
   // one answers endRecording.
   server->ScriptCommands(kMksCmds, peers::Script().Done({{"index/", "#4"}}));
   server->ScriptCommands(kMksCmds, peers::Script().Done());
   cui::MovieRecorder *rec = new cui::MovieRecorder("/home/u/My Movie.avi", vm->vm, 1, false);
   std::string order;
   rec->changed.connect([&order]() { order += "c"; });
   // rec is captured by reference so that the test sees it become null. The delete runs in the
   // middle of the emission, so the recorder must not touch its own members once it has emitted
   // stopped. The order string lives in the test and survives it.
   rec->stopped.connect([&order, &rec]() {
      order += "s";
      delete rec;   /* as the VM drops a finished capture */
      rec = nullptr;
   });
   cuitest::ErrorLog err;
   rec->Start(err.Slot());
   EXPECT_EQ(rec->GetState(), cui::MovieRecorder::OTHER) << "before the start is answered";
   ASSERT_TRUE(PumpUntil([&] { return order == "c"; }));
   EXPECT_EQ(rec->GetState(), cui::MovieRecorder::RECORDING);
   std::vector<peers::SeenOp> cmds = MksCmds();
   ASSERT_EQ(cmds.size(), 1u);
   EXPECT_EQ(cmds[0].op, "beginRecording");
   EXPECT_EQ(cmds[0].values["op/beginRecording/in/filename/"], "/home/u/My Movie.avi");
   EXPECT_EQ(cmds[0].values["op/beginRecording/in/quality/"], "medium");
   EXPECT_EQ(cmds[0].values["op/beginRecording/in/encodeEmptyFrames/"], "0");

   rec->Stop(err.Slot());
   ASSERT_TRUE(server->PumpIdle());
   cmds = MksCmds();
   ASSERT_EQ(cmds.size(), 2u);
   EXPECT_EQ(cmds[1].op, "endRecording");
   EXPECT_EQ(cmds[1].values["op/endRecording/in/index/"], "#4");
   // The status still reads "recording" here; the end is taken from that value, not from the
   // answer to endRecording.
   EXPECT_EQ(order, "c") << "the command alone ends nothing";
   ASSERT_NE(rec, nullptr);
   EXPECT_EQ(rec->GetState(), cui::MovieRecorder::RECORDING);

   // The new status adds one changed and then stopped, taking the order from "c" to "ccs".
   ServerSetIdle(std::string(kRecordings) + "#4/status", "stopped");
   EXPECT_EQ(order, "ccs");
   EXPECT_EQ(rec, nullptr);
   // A watch that outlived the deleted recorder would fire on this write and use freed memory.
   ServerSetIdle(std::string(kRecordings) + "#4/status", "recording");
   EXPECT_EQ(order, "ccs");
   EXPECT_EQ(err.calls, 0) << err.text;
}

TEST_F(MovieRecording, TheVMsStopActionWaitsForTheEndAndDropsTheCapture)
{
   ServerSet(std::string(kVM1) + "ryx/execState/val", "poweredOn");
   ServerSet(std::string(kVM1) + "mks/present", "1");
   server->Set(std::string(kRecordings) + "#3/status", "recording");
   server->ScriptCommands(kMksCmds, peers::Script().Done({{"index/", "#3"}}));
   server->ScriptCommands(kMksCmds, peers::Script().Done());
   vm->vm->StartMovieCapture("/tmp/m.avi", 1, true);
   // The VM owns this recorder and drops it when the capture ends, so the pointer must not be
   // followed after the status turns "stopped".
   cui::MovieRecorder *capture = vm->vm->GetMovieCapture();
   ASSERT_NE(capture, nullptr);
   cuitest::ErrorLog err;
   capture->Start(err.Slot());
   ASSERT_TRUE(PumpUntil([&] { return vm->vm->IsMovieCaptureActive(); }));

   int after = 0;
   // A counter rather than a flag, so a callback run twice would show as 2.
   vm->vm->StopMovieCaptureThen([&after]() { after++; });
   ASSERT_TRUE(server->PumpIdle());
   EXPECT_EQ(after, 0) << "waits for the VM side";
   EXPECT_EQ(vm->vm->GetMovieCapture(), capture);
   ServerSetIdle(std::string(kRecordings) + "#3/status", "stopped");
   EXPECT_EQ(after, 1);
   EXPECT_EQ(vm->vm->GetMovieCapture(), nullptr);
   EXPECT_FALSE(vm->vm->IsMovieCaptureActive());
   EXPECT_EQ(err.calls, 0) << err.text;
   ASSERT_EQ(MksCmds().size(), 2u);
   EXPECT_EQ(MksCmds()[1].values["op/endRecording/in/index/"], "#3");
}

TEST_F(MovieRecording, AStatusAlreadyStoppedEndsAtOnceAndWatchesNoMore)
{
   ServerSet(std::string(kVM1) + "ryx/execState/val", "poweredOn");
   // The recording is over before the start is even answered, so the recorder goes to its end
   // without a stop. Only one script is needed, since no endRecording follows.
   server->Set(std::string(kRecordings) + "#2/status", "stopped");
   server->ScriptCommands(kMksCmds, peers::Script().Done({{"index/", "#2"}}));
   cui::MovieRecorder rec("/tmp/m.avi", vm->vm, 2, true);
   RecorderLog log(&rec);
   cuitest::ErrorLog err;
   rec.Start(err.Slot());
   ASSERT_TRUE(PumpUntil([&] { return !log.order.empty(); }));
   // The wait above ends at the first signal; draining the loop lets any further one arrive before
   // the exact comparison.
   ASSERT_TRUE(server->PumpIdle());
   EXPECT_EQ(log.order, "cs");
   EXPECT_EQ(rec.GetState(), cui::MovieRecorder::STOPPED);
   ServerSetIdle(std::string(kRecordings) + "#2/status", "recording");
   EXPECT_EQ(log.order, "cs") << "the watch went with the end";
   EXPECT_EQ(MksCmds()[0].values["op/beginRecording/in/quality/"], "high");
   EXPECT_EQ(err.calls, 0);
}

TEST_F(MovieRecording, AStopBeforeTheStartIsAnsweredEndsTheRecordingOnceItsIndexIsKnown)
{
   ServerSet(std::string(kVM1) + "ryx/execState/val", "poweredOn");
   server->Set(std::string(kRecordings) + "#1/status", "recording");
   server->ScriptCommands(kMksCmds, peers::Script().Done({{"index/", "#1"}}));
   server->ScriptCommands(kMksCmds, peers::Script().Done());
   cui::MovieRecorder rec("/tmp/m.avi", vm->vm, 0, true);
   RecorderLog log(&rec);
   cuitest::ErrorLog err;
   rec.Start(err.Slot());
   // Nothing is pumped between the two calls, so the index is still unknown. The stop has to be
   // held until the first answer brings "#1", because endRecording takes that index as input.
   rec.Stop(err.Slot());
   ASSERT_TRUE(PumpUntil([&] { return MksCmds().size() == 2; }));
   EXPECT_EQ(MksCmds()[1].op, "endRecording");
   EXPECT_EQ(MksCmds()[1].values["op/endRecording/in/index/"], "#1");
   ServerSetIdle(std::string(kRecordings) + "#1/status", "stopped");
   // Only the last signal is checked, which leaves open how many changed emissions come before it.
   EXPECT_EQ(log.order.back(), 's');
   EXPECT_EQ(err.calls, 0) << err.text;
}

TEST_F(MovieRecording, FailuresOfTheVMSideReachTheErrorSlot)
{
   ServerSet(std::string(kVM1) + "ryx/execState/val", "poweredOn");
   // An empty text means the message is not compared. The last case is a command that succeeds but
   // returns an index unlike the "#4" form; it must end in the error slot as a failed start does.
   struct {
      const char *what;
      peers::Script script;
      bool cancelled;
      const char *text;
   } const cases[] = {
      {"refused", peers::Script().Error(-1, "No screen to record"), false, "No screen to record"},
      {"cancelled", peers::Script().Error(TARN_E_CANCELLED, "gone"), true, "gone"},
      {"an index naming no element", peers::Script().Done({{"index/", "../../ryx"}}), false, ""},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      server->ScriptCommands(kMksCmds, c.script);
      cui::MovieRecorder rec("/tmp/m.avi", vm->vm, 1, true);
      RecorderLog log(&rec);
      cuitest::ErrorLog err;
      rec.Start(err.Slot());
      ASSERT_TRUE(PumpUntil([&] { return err.calls > 0; }));
      // Lets a second report of the same failure arrive, so that the count of one is meaningful.
      ASSERT_TRUE(server->PumpIdle());
      EXPECT_EQ(err.calls, 1);
      EXPECT_EQ(err.cancelled, c.cancelled);
      if (*c.text != '\0') {
         EXPECT_EQ(err.text, c.text);
      }
      EXPECT_EQ(rec.GetState(), cui::MovieRecorder::OTHER);
      /* Nothing records: a stop has nothing to send and ends at once. */
      size_t sent = MksCmds().size();
      // The server's list runs on across the rounds, so the size before the stop is compared with
      // the size after it instead of a fixed number. The "cs" covers the whole round, failed start
      // and stop together.
      rec.Stop(err.Slot());
      EXPECT_EQ(log.order, "cs");
      ASSERT_TRUE(server->PumpIdle());
      EXPECT_EQ(MksCmds().size(), sent);
   }
}

}  // namespace
