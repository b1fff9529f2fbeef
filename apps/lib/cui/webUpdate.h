/*
 * The check for product updates.  A cui::WebUpdate runs one check: it
 * decides whether one is due, fetches a small answer file over HTTP on a
 * thread of its own, reads it, records the time and outcome in the
 * update-check preferences, reports through its done or error slot and
 * deletes itself.
 *
 * The download thread and the main loop meet in the console's own Tarn
 * tree: the check is an "httpDownload" entry of /user/cmd/##/, and the
 * thread's one transaction on the entry's status/ reaches the main loop as
 * an ordinary change callback.  The tree only signals the end: the
 * temporary file and its stream stay with the checker and its thread, so
 * nothing read back from the tree is ever closed or deleted.
 *
 * At exit the shell calls Shutdown before it frees the database: a thread
 * still downloading then never touches Tarn again.
 */
#ifndef QARSEN_CUI_WEBUPDATE_H
#define QARSEN_CUI_WEBUPDATE_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <memory>
#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "cui/prefs.h"
#include "tarnxx/tarn.h"

namespace cui {

/*
 * What the check reads and records of the update-check preferences.
 * Unless another one is installed the checker goes to the preferences
 * themselves (cui::GetPrefs); tests and benchmarks install one that keeps
 * the schedule in memory.
 */
class WebUpdateSchedule {
public:
   virtual ~WebUpdateSchedule();

   /* value is written for PERIOD_CUSTOM only: the days between checks. */
   virtual void GetWebUpdatePeriod(Prefs::WebUpdatePeriod *period, unsigned *value) = 0;
   virtual void SetWebUpdatePeriod(Prefs::WebUpdatePeriod period, int value) = 0;
   /* Seconds since the epoch of the last check, 0 when none was made. */
   virtual time_t GetWebUpdateLastCheckTime() = 0;
   virtual void SetWebUpdateLastCheck(time_t when, Prefs::WebUpdateResult result) = 0;
};

/* null goes back to the preferences. */
void SetWebUpdateSchedule(WebUpdateSchedule *schedule);
WebUpdateSchedule *GetWebUpdateSchedule();

class WebUpdate : public sigc::trackable {
public:
   /* (update available, info, message, download URL); the texts "" when absent. */
   typedef sigc::slot<void, bool, const std::string &, const std::string &, const std::string &> DoneSlot;

   /* productKind 0 to 6: selects the built-in addresses. */
   explicit WebUpdate(int productKind);
   virtual ~WebUpdate();
   WebUpdate(const WebUpdate &) = delete;
   WebUpdate &operator=(const WebUpdate &) = delete;

   /*
    * Runs the check: exactly one slot is called, once, and the checker
    * then deletes itself.  Inside Run when the check does not start (not
    * due: error, cancelled, "No check due"), else later from the main loop.
    */
   void Run(bool force, const ErrorSlot &error, const DoneSlot &done);
   static void Check(int productKind, bool force, const ErrorSlot &error, const DoneSlot &done);

   /*
    * Whether an unforced check is due under period (value: the custom
    * days) with the last check at last and the time now, in seconds.
    */
   static bool IsCheckDue(Prefs::WebUpdatePeriod period, unsigned value, int64_t last, int64_t now);
   /* The info or download address for productKind: the configuration's, else the built-in one. */
   static std::string GetURL(int productKind, bool download);

   /*
    * The answer file from its start: whether an update is available, the
    * last info and message lines (left alone when absent), and a valid
    * period made the schedule's custom one.  Any bytes are read.
    */
   static bool ParseAnswer(FILE *stream, std::string *info, std::string *message,
                           WebUpdateSchedule *schedule);
   /* Days 1 to 365 in decimal digits only; anything else is false and leaves days alone. */
   static bool ParsePeriod(const char *text, int *days);

   /*
    * For the exit: no download thread commits from now on, checkers still
    * waiting are deleted without reporting, and the call waits up to
    * waitMs (-1: lib/http's time-out and a second) for the threads to end.  True when
    * all ended.  Checks started later are not affected.
    */
   static bool Shutdown(int waitMs = -1);
   /* Download threads not yet ended (also those Shutdown gave up on), for tests. */
   static int GetNumDownloads();

   struct Download;

private:
   bool Start(std::string *entry);
   void Unwatch();
   void OnCmdStatus();
   void ReportResult(bool update, const std::string &info, const std::string &message, const std::string &url);
   void ReportFailure(bool noCheck, Prefs::WebUpdateResult result);

   tarn::CtxRef ctx;   /* current path the command entry once it exists */
   int productKind;
   ErrorSlot error;
   DoneSlot done;
   std::shared_ptr<Download> download;
   bool reported = false;
};

}  // namespace cui

#endif
