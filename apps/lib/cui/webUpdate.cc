/*
 * The update check: the command entry, the download thread and the
 * answer file.
 *
 * Threads.  A check's thread gets a record of its own: a Tarn context
 * cloned for it, the command path, the URL, and its share of the
 * download (the temporary file and its stream).  It fetches the answer
 * into the stream, drops its share of the download, and commits the
 * entry's status/ in one transaction, which wakes the main loop through
 * the entry's change callback.  Every running record is listed in a gate
 * whose mutex the thread holds from the check of the shutdown flag to the
 * end of its last Tarn call; Shutdown takes the same mutex, raises the
 * flag and frees the contexts of the threads still running, so after it
 * no thread touches the database again.
 */
#include "cui/webUpdate.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "dict/dictll.h"
#include "dict/preference.h"
#include "file/file.h"
#include "http/http.h"
#include "misc/panic.h"
#include "misc/url.h"
#include "misc/util.h"
#include "tarn/tarnCtx.h"
#include "user/log.h"

namespace cui {

/* The temporary file of one check, closed and deleted by the last of the checker and its thread. */
struct WebUpdate::Download {
   FILE *stream = nullptr;
   std::string path;

   ~Download()
   {
      if (stream != nullptr) {
         fclose(stream);
      }
      if (!path.empty() && File_UnlinkIfExists(path.c_str()) != 0) {
         Log("WebUpdate: deleting %s failed\n", path.c_str());
      }
   }
};

namespace {

/* The errCode/ the thread writes with an "error" status (0: no answer at all). */
const int kErrorAnswered = 1;
const int kErrorTooLong = 2;

const char kNoCheck[] = "@&!*@*@(msg.cui.webUpdate.nocheck)No check due";
const int kMinPeriodDays = 1;
const int kMaxPeriodDays = 365;
const int32_t kSecondsPerDay = 86400;
const int kShutdownMarginMs = 1000;

WebUpdateSchedule *theSchedule = nullptr;

/* The schedule as the preferences keep it. */
struct PrefsSchedule : WebUpdateSchedule {
   void GetWebUpdatePeriod(Prefs::WebUpdatePeriod *period, unsigned *value) override
   {
      GetPrefs()->GetWebUpdatePeriod(period, value);
   }
   void SetWebUpdatePeriod(Prefs::WebUpdatePeriod period, int value) override
   {
      GetPrefs()->SetWebUpdatePeriod(period, value);
   }
   time_t GetWebUpdateLastCheckTime() override
   {
      time_t when = 0;
      std::string text;
      GetPrefs()->GetWebUpdateLastCheck(&when, &text);
      return when;
   }
   void SetWebUpdateLastCheck(time_t when, Prefs::WebUpdateResult result) override
   {
      GetPrefs()->SetWebUpdateLastCheck(when, result);
   }
};

struct ThreadArgs;

struct Gate {
   std::mutex m;
   std::condition_variable cv;
   std::set<ThreadArgs *> running;
};

/* Threads not yet ended, of every gate. */
std::atomic<int> threadsAlive{0};

struct ThreadArgs {
   TarnCtx *ctx = nullptr;   /* null once Shutdown freed it */
   std::string cmdPath;      /* the entry's op/httpDownload/ */
   std::string url;
   std::shared_ptr<WebUpdate::Download> download;
   std::shared_ptr<Gate> gate;
};

/* Main loop only; Shutdown replaces it, so later checks pass a gate of their own. */
std::shared_ptr<Gate> &
CurrentGate()
{
   static std::shared_ptr<Gate> gate = std::make_shared<Gate>();
   return gate;
}

/* Checkers waiting for their thread, for Shutdown (main loop only). */
std::set<WebUpdate *> &
LiveCheckers()
{
   static std::set<WebUpdate *> live;
   return live;
}

/* The thread's one transaction on the entry's status/; false when it was not committed. */
bool
CommitStatus(TarnCtx *ctx, const std::string &cmdPath, bool ok, int errorKind)
{
   if (Tarn_SetCurrentPath(ctx, cmdPath.c_str()) < 0 || Tarn_BeginTransaction(ctx) < 0) {
      return false;
   }
   bool written = ok ? Tarn_Set(ctx, "../../status", "done") >= 0
                     : Tarn_Set(ctx, "../../status", "error") >= 0 &&
                          Tarn_SetInt(ctx, "../../status/error/errCode", errorKind) >= 0;
   return Tarn_EndTransaction(ctx, written ? TRUE : FALSE) >= 0 && written;
}

void *
ThreadMain(void *data)
{
   std::unique_ptr<ThreadArgs> a(static_cast<ThreadArgs *>(data));
   ASSERT(!a->url.empty() && a->download && a->download->stream != nullptr);
   int gotResponse = 0;
   bool ok = Http_GetData(a->url.c_str(), a->download->stream, &gotResponse);
   /* From the commit on the stream is the main loop's alone. */
   a->download.reset();
   std::lock_guard<std::mutex> lock(a->gate->m);
   if (a->ctx != nullptr) {
      int kind = gotResponse == HTTP_BODY_TOO_LONG ? kErrorTooLong : gotResponse ? kErrorAnswered : 0;
      if (!CommitStatus(a->ctx, a->cmdPath, ok, kind)) {
         Warning("WebUpdate: writing the status of %s failed\n", a->cmdPath.c_str());
      }
      Tarn_FreeCtx(a->ctx);
      a->ctx = nullptr;
   }
   a->gate->running.erase(a.get());
   a->gate->cv.notify_all();
   threadsAlive--;
   return nullptr;
}

}  // namespace

/* Decimal digits only, in range; anything else is no period. */
bool
WebUpdate::ParsePeriod(const char *text, int *days)
{
   if (text[0] < '0' || text[0] > '9') {
      return false;
   }
   errno = 0;
   char *end = nullptr;
   long n = strtol(text, &end, 10);
   if (errno != 0 || *end != '\0' || n < kMinPeriodDays || n > kMaxPeriodDays) {
      return false;
   }
   *days = static_cast<int>(n);
   return true;
}

/*
 * Reads the answer file: "update", "info", "message" and "period" lines,
 * names in any case.  The update flag; info and message the last of their
 * lines.  A period of 1 to 365 days makes the schedule custom.
 */
bool
WebUpdate::ParseAnswer(FILE *stream, std::string *info, std::string *message,
                       WebUpdateSchedule *schedule)
{
   bool update = false;
   std::string period;
   rewind(stream);
   for (;;) {
      char *line = nullptr, *name = nullptr, *value = nullptr;
      int r = DictLL_ReadLine(stream, &line, &name, &value);
      if (r == 2 && name != nullptr && value != nullptr) {
         if (strcasecmp(name, "update") == 0) {
            if (value[0] == '1' || strcasecmp(value, "true") == 0) {
               update = true;
            }
         } else if (strcasecmp(name, "info") == 0) {
            *info = value;
         } else if (strcasecmp(name, "message") == 0) {
            *message = value;
         } else if (strcasecmp(name, "period") == 0) {
            period = value;
         }
      }
      free(line);
      free(name);
      free(value);
      if (r != 2) {
         break;
      }
   }
   if (!period.empty()) {
      int days = 0;
      /* A period outside this would switch checks off for good, or make them constant. */
      if (ParsePeriod(period.c_str(), &days)) {
         schedule->SetWebUpdatePeriod(Prefs::PERIOD_CUSTOM, days);
      } else {
         Log("WebUpdate: ignoring the period \"%.40s\" of the answer\n", period.c_str());
      }
   }
   return update;
}

WebUpdateSchedule::~WebUpdateSchedule() = default;

void
SetWebUpdateSchedule(WebUpdateSchedule *schedule)
{
   theSchedule = schedule;
}

WebUpdateSchedule *
GetWebUpdateSchedule()
{
   static PrefsSchedule prefs;
   return theSchedule != nullptr ? theSchedule : &prefs;
}

WebUpdate::WebUpdate(int productKind) : ctx(NewCtx()), productKind(productKind)
{
   LiveCheckers().insert(this);
}

WebUpdate::~WebUpdate()
{
   LiveCheckers().erase(this);
}

void
WebUpdate::Check(int productKind, bool force, const ErrorSlot &error, const DoneSlot &done)
{
   (new WebUpdate(productKind))->Run(force, error, done);
}

bool
WebUpdate::IsCheckDue(Prefs::WebUpdatePeriod period, unsigned value, int64_t last, int64_t now)
{
   /* A last check in the future gives a negative count, which compares as huge: due. */
   uint32_t days = static_cast<uint32_t>(static_cast<int32_t>((now - last) / kSecondsPerDay));
   switch (period) {
   case Prefs::PERIOD_MONTHLY:
      return days > 29;
   case Prefs::PERIOD_WEEKLY:
      return days > 6;
   case Prefs::PERIOD_DAILY:
      return days != 0;
   case Prefs::PERIOD_CUSTOM:
      return days >= value;
   case Prefs::PERIOD_MANUAL:
      return false;
   }
   NOT_IMPLEMENTED();
}

std::string
WebUpdate::GetURL(int productKind, bool download)
{
   char *configured = LocalConfig_GetPathName(nullptr, download ? "webUpdate.url.download" : "webUpdate.url.info");
   std::string url = configured != nullptr ? configured : "";
   free(configured);
   if (!url.empty()) {
      return url;
   }
   int index;
   switch (productKind) {
   case 0:
   case 4:
   case 6:
      index = 163;
      break;
   case 1:
   case 2:
   case 3:
      index = 173;
      break;
   case 5:
      index = 165;
      break;
   default:
      NOT_IMPLEMENTED();
   }
   char *builtIn = URL_Get(download ? index + 1 : index, TRUE);
   url = builtIn != nullptr ? builtIn : "";
   free(builtIn);
   return url;
}

void
WebUpdate::Run(bool force, const ErrorSlot &errorSlot, const DoneSlot &doneSlot)
{
   error = errorSlot;
   done = doneSlot;
   if (!force) {
      Prefs::WebUpdatePeriod period = Prefs::PERIOD_MANUAL;
      unsigned value = 0;
      GetWebUpdateSchedule()->GetWebUpdatePeriod(&period, &value);
      int64_t last = GetWebUpdateSchedule()->GetWebUpdateLastCheckTime();
      if (!IsCheckDue(period, value, last, time(nullptr))) {
         ReportFailure(true, Prefs::RESULT_ERR_GENERAL);
         return;
      }
   }
   std::string entry;
   if (!Start(&entry)) {
      if (!entry.empty()) {
         try {
            ctx->SetCurrentPath("/");
            ctx[entry].LocalArrayUnset(true);
         } catch (const tarn::Error &e) {
            Log("WebUpdate: removing %s failed: %s\n", entry.c_str(), e.what());
         }
      }
      ReportFailure(false, Prefs::RESULT_ERR_GENERAL);
   }
}

/*
 * Makes the temporary file and the command entry, registers the status
 * watch and starts the thread.  entry is set as soon as the entry exists.
 */
bool
WebUpdate::Start(std::string *entry)
{
   download = std::make_shared<Download>();
   char *tmp = nullptr;
   int fd = Util_MakeSafeTemp(nullptr, &tmp);
   if (tmp != nullptr) {
      download->path = tmp;
      free(tmp);
   }
   if (fd < 0) {
      Warning("WebUpdate: no temporary file for the answer\n");
      return false;
   }
   download->stream = fdopen(fd, "r+");
   if (download->stream == nullptr) {
      close(fd);
      Warning("WebUpdate: opening the temporary file failed\n");
      return false;
   }
   std::string url = GetURL(productKind, false);
   if (url.empty()) {
      Warning("WebUpdate: no address to ask\n");
      return false;
   }
   std::unique_ptr<ThreadArgs> args(new ThreadArgs);
   try {
      *entry = ctx->GetAbsPath(ctx->NewArrayIndex("/user/cmd/##/"));
      bool failed = false;
      ctx->BeginTransaction();
      ctx[*entry + "op/"] = "httpDownload";
      ctx[*entry + "op/httpDownload/in/url/"] = url;
      ctx->EndTransaction(true, [&failed](const tarn::Error &e) {
         failed = true;
         Warning("WebUpdate: writing the command failed: %s\n", e.what());
      });
      if (failed) {
         return false;
      }
      Log("WebUpdate: asking %s in %s\n", url.c_str(), entry->c_str());
      ctx->SetCurrentPath(*entry);
      /* In place before the thread can write status/. */
      ctx["status/"].RegisterCallback(sigc::mem_fun(*this, &WebUpdate::OnCmdStatus), false);
      if (Tarn_CloneCtx(ctx.GetTarnCtx(), TARN_CLONE_USER, &args->ctx) < 0) {
         args->ctx = nullptr;
         throw tarn::Error("cannot copy the context for the download");
      }
   } catch (const tarn::Error &e) {
      Warning("WebUpdate: %s\n", e.what());
      Unwatch();
      return false;
   }
   args->cmdPath = *entry + "op/httpDownload/";
   args->url = url;
   args->download = download;
   args->gate = CurrentGate();

   pthread_attr_t attr;
   pthread_t thread;
   bool started = false;
   std::shared_ptr<Gate> gate = args->gate;
   ThreadArgs *raw = args.get();
   {
      std::lock_guard<std::mutex> lock(gate->m);
      gate->running.insert(raw);
   }
   threadsAlive++;
   if (pthread_attr_init(&attr) == 0) {
      started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                pthread_create(&thread, &attr, ThreadMain, raw) == 0;
      pthread_attr_destroy(&attr);
   }
   if (!started) {
      Warning("WebUpdate_DoAsyncUpdateCheck: pthread_create failed\n");
      threadsAlive--;
      {
         std::lock_guard<std::mutex> lock(gate->m);
         gate->running.erase(raw);
      }
      Tarn_FreeCtx(args->ctx);
      Unwatch();
      return false;
   }
   args.release();   // the thread's now
   return true;
}

void
WebUpdate::OnCmdStatus()
{
   if (reported) {
      return;
   }
   std::string status;
   int errorKind = 0;
   try {
      status = static_cast<std::string>(ctx["status/"]);
      if (status == "error") {
         errorKind = ctx["status/error/errCode/"];
      }
   } catch (const tarn::Error &e) {
      Log("WebUpdate: reading the status failed: %s\n", e.what());
      status.clear();
   }
   if (status == "inProgress") {
      return;   // not the end: only the end is ever written
   }
   std::string entry = ctx->GetCurrentPath();
   Unwatch();
   try {
      ctx->SetCurrentPath("/");
      ctx[entry].LocalArrayUnset(true);
   } catch (const tarn::Error &e) {
      Log("WebUpdate: removing %s failed: %s\n", entry.c_str(), e.what());
   }
   if (status == "done") {
      std::string info, message;
      bool update = ParseAnswer(download->stream, &info, &message, GetWebUpdateSchedule());
      download.reset();
      if (update) {
         ReportResult(true, info, message, GetURL(productKind, true));
      } else {
         ReportResult(false, "", "", "");
      }
   } else if (status == "error") {
      download.reset();
      /* The server answered, but unusably: as good as no update. */
      if (errorKind == kErrorAnswered) {
         ReportResult(false, "", "", "");
      } else if (errorKind == kErrorTooLong) {
         // No answer is that long: whatever sent it is not the update service.
         ReportFailure(false, Prefs::RESULT_ERR_GENERAL);
      } else {
         ReportFailure(false, Prefs::RESULT_ERR_CONNECT);
      }
   } else {
      Log("WebUpdate: unexpected status \"%s\" of %s\n", status.c_str(), entry.c_str());
      download.reset();
      ReportFailure(false, Prefs::RESULT_ERR_GENERAL);
   }
}

void
WebUpdate::ReportResult(bool update, const std::string &info, const std::string &message, const std::string &url)
{
   reported = true;
   GetWebUpdateSchedule()->SetWebUpdateLastCheck(time(nullptr),
                                                 update ? Prefs::RESULT_DONE_UPDATES : Prefs::RESULT_DONE_NONE);
   DoneSlot slot = done;
   delete this;
   if (!slot.empty() && !slot.blocked()) {
      slot(update, info, message, url);
   }
}

void
WebUpdate::ReportFailure(bool noCheck, Prefs::WebUpdateResult result)
{
   reported = true;
   ErrorSlot slot = error;
   if (noCheck) {
      delete this;
      ReportError(slot, true, Error(Localize(kNoCheck)));
      return;
   }
   GetWebUpdateSchedule()->SetWebUpdateLastCheck(time(nullptr), result);
   std::string text = Prefs::GetWebUpdateResultText(result);
   delete this;
   ReportError(slot, false, Error(text));
}

bool
WebUpdate::Shutdown(int waitMs)
{
   std::shared_ptr<Gate> gate = CurrentGate();
   CurrentGate() = std::make_shared<Gate>();
   std::set<WebUpdate *> live;
   live.swap(LiveCheckers());
   for (WebUpdate *w : live) {
      w->reported = true;
      delete w;
   }
   std::unique_lock<std::mutex> lock(gate->m);
   for (ThreadArgs *a : gate->running) {
      Tarn_FreeCtx(a->ctx);
      a->ctx = nullptr;
   }
   /*
    * A thread blocked in lib/http gives up within one time-out of the step
    * it is in, which began before this call; the margin covers its last
    * steps after that.
    */
   int ms = waitMs >= 0 ? waitMs : Http_GetTimeout() + kShutdownMarginMs;
   return gate->cv.wait_for(lock, std::chrono::milliseconds(ms), [&gate] { return gate->running.empty(); });
}

int
WebUpdate::GetNumDownloads()
{
   return threadsAlive;
}

void
WebUpdate::Unwatch()
{
   try {
      ctx["status/"].UnregisterCallback(nullptr);
   } catch (const tarn::Error &e) {
      Log("WebUpdate: ending the status watch failed: %s\n", e.what());
   }
}

}  // namespace cui
