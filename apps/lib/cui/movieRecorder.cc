#include "cui/movieRecorder.h"

#include "cui/vm.h"
#include "misc/panic.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"

namespace cui {

namespace {

const char kPoweredOnOnly[] =
   "@&!*@*@(msg.cui.movie.poweredOnVMOnly)The virtual machine must be powered on to capture a movie";

}  // namespace

MovieRecorder::MovieRecorder(const std::string &fileName, VM *vm, int quality, bool emptyFrames)
   : fileName(fileName), vm(vm), quality(quality), emptyFrames(emptyFrames)
{
}

/* The context takes the status watch with it. */
MovieRecorder::~MovieRecorder() = default;

const char *
MovieRecorder::QualityText(int quality)
{
   switch (quality) {
   case QUALITY_LOW:
      return "low";
   case QUALITY_MEDIUM:
      return "medium";
   case QUALITY_HIGH:
      return "high";
   }
   NOT_REACHED();
}

void
MovieRecorder::Start(const ErrorSlot &error)
{
   try {
      if (vm->GetExecState() != VM::POWERED_ON) {
         throw tarn::Error(Localize(kPoweredOnOnly));
      }
      tarnLayout::rpc::Cmd c = GetRpcMgr()->NewCmd(vm->GetPath() + "mks/cmd/##/", "beginRecording");
      c.In("filename/") = tarn::Value(fileName);
      c.In("quality/") = tarn::Value(QualityText(quality));
      c.In("encodeEmptyFrames/") = tarn::Value(emptyFrames);
      c->doneSignal.connect(sigc::bind(sigc::mem_fun(*this, &MovieRecorder::OnStarted), error));
      c->errorSignal.connect(AdaptTarnError(error));
      c->errorSignal.connect(sigc::hide(sigc::mem_fun(*this, &MovieRecorder::OnStartFailed)));
      starting = true;
      c->Invoke();
   } catch (const tarn::Error &e) {
      starting = false;
      ReportError(error, false, e);
   }
}

void
MovieRecorder::OnStarted(const tarnLayout::rpc::Cmd &cmd, const ErrorSlot &error)
{
   starting = false;
   try {
      std::string started = cmd.Out("index/");
      /* One element of mks/recordings/: anything else would watch some other node. */
      if (started.size() < 2 || started[0] != '#' || started.find('/') != std::string::npos) {
         throw tarn::Error(TARN_E_INVALID_PATH, "the recording's index \"" + started + "\" is not an element name");
      }
      ctx = NewCtx();
      ctx->SetCurrentPath(vm->GetPath() + "mks/recordings/" + started + "/");
      ctx["status/"].RegisterCallback(sigc::mem_fun(*this, &MovieRecorder::OnStatus), false);
      index = started;
   } catch (const tarn::Error &e) {
      Log("MovieRecorder: watching the recording failed: %s\n", e.what());
      ReportError(error, false, e);
      OnStartFailed();
      return;
   }
   if (stopWanted) {
      stopWanted = false;
      SendStop(stopError);
      stopError = ErrorSlot();
   }
   /* A status set before the watch counts too. */
   OnStatus();
}

/* The start's own error went to Start's slot; a stop waiting for it has nothing left to end. */
void
MovieRecorder::OnStartFailed()
{
   starting = false;
   if (stopWanted) {
      stopWanted = false;
      stopError = ErrorSlot();
      Finish();
   }
}

int
MovieRecorder::GetState() const
{
   if (index.empty() || !ctx) {
      return finished ? STOPPED : OTHER;
   }
   try {
      std::string status = ctx["status/"];
      if (status == "recording") {
         return RECORDING;
      }
      if (status == "stopped") {
         return STOPPED;
      }
   } catch (const tarn::Error &) {
   }
   return OTHER;
}

void
MovieRecorder::OnStatus()
{
   if (finished) {
      return;
   }
   int state = GetState();
   if (state == STOPPED) {
      try {
         ctx["status/"].UnregisterCallback(nullptr);
      } catch (const tarn::Error &e) {
         Log("MovieRecorder: ending the watch failed: %s\n", e.what());
      }
      Finish();
      return;
   }
   changed.emit();
}

/*
 * The last thing the recorder does: a handler of stopped may delete it.
 * The emission runs on a copy, which holds the signal until it returned.
 */
void
MovieRecorder::Finish()
{
   finished = true;
   changed.emit();
   sigc::signal<void> done = stopped;
   done.emit();
}

void
MovieRecorder::Stop(const ErrorSlot &error)
{
   if (finished) {
      return;
   }
   if (!index.empty()) {
      SendStop(error);
   } else if (starting) {
      stopWanted = true;
      stopError = error;
   } else {
      Finish();
   }
}

void
MovieRecorder::SendStop(const ErrorSlot &error)
{
   try {
      tarnLayout::rpc::Cmd c = GetRpcMgr()->NewCmd(vm->GetPath() + "mks/cmd/##/", "endRecording");
      c.In("index/") = tarn::Value(index);
      c->errorSignal.connect(AdaptTarnError(error));
      c->Invoke();
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
}

}  // namespace cui
