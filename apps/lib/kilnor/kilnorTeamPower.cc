/*
 * Team power operations and start order.
 *
 * Invariant: every step runs under the team handle's lock and first checks
 * that the operation it belongs to is still team->powerOp (by its serial),
 * so a late job event or timer of an ended operation changes nothing.
 * Event and timer data name the team by handle id, never by pointer: the
 * team may be gone by the time they arrive.
 *
 * Delay timers are registered with a unique 64-bit id as their data; the id
 * is a key into one locked table.  Whoever takes the id out of the table
 * (the timer when it fires, or the end of the operation) owns it, so a timer
 * that fires while its operation ends does nothing, and no timer is left
 * behind an ended operation or a freed team.
 */
#include "kilnor/kilnorTeamPower.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "file/file.h"
#include "kilnor/kilnorGuest.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorSnapshot.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMOpen.h"
#include "kilnor/kilnorVMPower.h"
#include "misc/util.h"
#include "pollGtk/poll.h"

namespace {

/* Member step kinds. */
enum { STEP_POWER_OP = 0, STEP_DELAY = 1, STEP_COMPLETION = 2 };

/* A pending delay: what the timer needs to find its member again. */
struct Delay {
   KilnorHandle team;
   uint64_t serial;
   KilnorHandle vm;
};

struct Globals {
   std::mutex lock;
   std::unordered_map<uint64_t, Delay> delays;
   uint64_t nextDelayId = 1;
   std::atomic<uint64_t> nextSerial{ 1 };
};

Globals &
G()
{
   static Globals *g = new Globals;
   return *g;
}

const uint32_t kStateBits[] = {
   KILNOR_VMSTATE_POWERING_ON,    /* on */
   KILNOR_VMSTATE_POWERING_OFF,   /* off */
   KILNOR_VMSTATE_RESETTING,      /* reset */
   KILNOR_VMSTATE_SUSPENDING,     /* suspend */
};

void *
TeamData(KilnorHandleRecord *rec)
{
   return (void *)(intptr_t)rec->id;
}

/* The team of handle, locked and checked again once held (a locked record is not destroyed). */
KilnorTeam *
LockTeam(KilnorHandle handle, KilnorHandleRecord **outRec)
{
   KilnorHandleRecord *rec = NULL;
   if (KilnorTeam_Find(handle, &rec) == NULL || rec == NULL) {
      return NULL;
   }
   KILNOR_LOCK(rec);
   KilnorHandleRecord *again = NULL;
   KilnorTeam *team = KilnorTeam_Find(handle, &again);
   if (team == NULL || again != rec) {
      KILNOR_UNLOCK(rec);
      return NULL;
   }
   *outRec = rec;
   return team;
}

/* The VM's state word, 0 when it cannot be read. */
uint32_t
VMState(KilnorHandle vm)
{
   int32_t state = 0;
   if (vm == 0 || Kilnor_GetProperties(vm, KILNOR_VM_PROPERTY_STATE, &state, 0) != KILNOR_OK) {
      return 0;
   }
   return (uint32_t)state;
}

Bool
Ascending(const KilnorTeamPowerOp *op)
{
   return op->kind == KILNOR_TEAMPOWER_ON || op->kind == KILNOR_TEAMPOWER_RESET;
}

/* Power on and reset pass every member through the completion message. */
Bool
WithCompletion(const KilnorTeamPowerOp *op)
{
   return Ascending(op);
}

Bool
IsEligible(const KilnorTeamPowerOp *op, const KilnorTeamMember *m)
{
   if (m->vm == 0 || m->started) {
      return FALSE;
   }
   uint32_t s = VMState(m->vm);
   switch (op->kind) {
   case KILNOR_TEAMPOWER_ON:
      return (s & (KILNOR_VMSTATE_POWERING_ON | KILNOR_VMSTATE_POWERED_ON)) == 0;
   case KILNOR_TEAMPOWER_RESET:
      return (s & KILNOR_VMSTATE_POWERED_ON) != 0;
   default:
      return (s & (KILNOR_VMSTATE_POWERED_OFF | KILNOR_VMSTATE_POWERED_ON |
                   KILNOR_VMSTATE_SUSPENDED)) == KILNOR_VMSTATE_POWERED_ON;
   }
}

/*
 * Takes part in the group choice.  Power on and reset take every member not
 * yet started, so members that are already running (on) or not running
 * (reset) still pass through the completion message and report; power off
 * and suspend only take members they can stop.
 */
Bool
IsCandidate(const KilnorTeamPowerOp *op, const KilnorTeamMember *m)
{
   if (Ascending(op)) {
      return m->vm != 0 && !m->started;
   }
   return IsEligible(op, m);
}

Bool
IsMemberDone(const KilnorTeamPowerOp *op, const KilnorTeamMember *m)
{
   if (m->error != KILNOR_OK || !m->started) {
      return TRUE;
   }
   if (!m->opDone) {
      return FALSE;
   }
   if (WithCompletion(op) && !m->completionReached) {
      return FALSE;
   }
   return m->delayElapsed || m->startDelay <= 0;
}

Bool
IsGroupDone(const KilnorTeam *team, const KilnorTeamPowerOp *op, int32_t group)
{
   for (int i = 0; i < team->memberCount; i++) {
      const KilnorTeamMember *m = &team->members[i];
      if (m->startGroup == group && !IsMemberDone(op, m)) {
         return FALSE;
      }
   }
   return TRUE;
}

Bool
StillRunning(const KilnorTeam *team, uint64_t serial)
{
   return team->powerOp != NULL && team->powerOp->serial == serial;
}

void OnOpJobDone(KilnorHandle job, int eventType, KilnorHandle arg, void *data);
void OnCompletionJobDone(KilnorHandle job, int eventType, KilnorHandle arg, void *data);
void OnDelayElapsed(void *data);

void
CancelDelays(KilnorTeamPowerOp *op)
{
   if (op->delays == NULL) {
      return;
   }
   for (uint64_t id : *op->delays) {
      size_t erased;
      {
         std::lock_guard<std::mutex> guard(G().lock);
         erased = G().delays.erase(id);
      }
      /* A timer already dispatched finds its id gone and does nothing. */
      if (erased != 0) {
         Poll_CallbackRemove(POLL_CS_MAIN, POLL_FLAG_STANDARD, OnDelayElapsed,
                             (void *)(uintptr_t)id, POLL_REALTIME);
      }
   }
   op->delays->clear();
}

/* Drops the record and its jobs; the caller took it off the team. */
void
FreeOp(KilnorTeamPowerOp *op, KilnorHandleRecord *teamRec)
{
   CancelDelays(op);
   if (op->opJob != 0) {
      if (teamRec != NULL) {
         Kilnor_UnregisterEventCallback(op->opJob, KILNOR_EVENT_JOB_COMPLETED, OnOpJobDone,
                                        TeamData(teamRec));
      }
      KILNOR_RELEASE(op->opJob);
   }
   KILNOR_RELEASE(op->callerJob);
   delete op->delays;
   free(op);
}

/* One result on the caller's job: the collection expects it first. */
void
Report(KilnorHandle job, KilnorHandle handle, KilnorError code)
{
   if (job == 0) {
      return;
   }
   KilnorJob_ExpectOneMore(job);
   KilnorJob_Finish(job, handle, code);
}

/* A whole call's one result on a job that is not collecting yet. */
void
ReportAlone(KilnorHandle job, KilnorHandle handle, KilnorError code)
{
   if (job == 0) {
      return;
   }
   KilnorJob_BeginOpenEnded(job);
   Report(job, handle, code);
   KilnorJob_EndOpenEnded(job);
}

/*
 * A segment whose values cannot be read is left out; the others still reach the VM.
 * On any error the job has had the VM's result: callers never finish it again.
 */
KilnorError
SendTeamRequest(KilnorTeam *team, KilnorHandle vm, uint32_t options, KilnorHandle job)
{
   void *object = NULL;
   if (KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, &object) == NULL || object == NULL) {
      /* The one case the send leaves the job alone. */
      if (job != 0) {
         KilnorJob_ResetIfCompleted(job);
         KilnorJob_Finish(job, vm, KILNOR_INVALID_ARG);
      }
      return KILNOR_INVALID_ARG;
   }
   int count = 0;
   uint8_t *data = NULL;
   uint32_t size = 0;
   KilnorTeam_BuildLanSettings(team, &count, &data, &size);
   KilnorError err = KilnorVM_SendTeamRequest(vm, data, size, options, job);
   free(data);
   return err;
}

void RunNextGroup(KilnorTeam *team);

void OnMemberStep(int kind, KilnorError error, KilnorTeam *team, KilnorTeamMember *m);

void
StartDelay(KilnorTeam *team, KilnorTeamPowerOp *op, KilnorTeamMember *m)
{
   int64_t seconds = m->startDelay;
   uint64_t id;
   {
      std::lock_guard<std::mutex> guard(G().lock);
      id = G().nextDelayId++;
      G().delays[id] = Delay{ team->handle->id, op->serial, m->vm };
   }
   op->delays->push_back(id);
   Poll_Callback(POLL_CS_MAIN, POLL_FLAG_STANDARD, OnDelayElapsed, (void *)(uintptr_t)id,
                 POLL_REALTIME, seconds * 1000000, NULL);
}

/* Hands the LAN settings to the member's VM; its answer is the completion step. */
void
WaitForCompletion(KilnorTeam *team, KilnorTeamMember *m)
{
   m->completionReached = 1;
   if (m->vm == 0) {
      return;
   }
   KilnorHandle vm = m->vm;
   if (m->completionJob == 0) {
      KilnorError err = KilnorJob_Create(&m->completionJob);
      if (err == KILNOR_OK) {
         err = Kilnor_RegisterEventCallback(m->completionJob, KILNOR_EVENT_JOB_COMPLETED,
                                            OnCompletionJobDone, TeamData(team->handle));
         if (err != KILNOR_OK) {
            KILNOR_RELEASE(m->completionJob);
            m->completionJob = 0;
         }
      }
      if (err != KILNOR_OK) {
         m->completionJob = 0;
         m->completionReached = 0;
         OnMemberStep(STEP_COMPLETION, err, team, m);
         return;
      }
   }
   m->completionReached = 0;
   KilnorHandle job = m->completionJob;
   SendTeamRequest(team, vm, 1, job);
}

/*
 * One step of a member (team locked).  A member with a start delay whose
 * startCompletion is not 1 has no timer to wait for: its delay counts as
 * elapsed at once, so it cannot hold its group for good.
 */
void
OnMemberStep(int kind, KilnorError error, KilnorTeam *team, KilnorTeamMember *m)
{
   KilnorTeamPowerOp *op = team->powerOp;
   if (op == NULL) {
      return;
   }
   uint64_t serial = op->serial;
   KilnorHandle vm = m->vm;
   int32_t group = m->startGroup;
   m->opDone = 1;
   if (error != KILNOR_OK) {
      m->error = error;
   }
   if (m->error == KILNOR_OK) {
      switch (kind) {
      case STEP_DELAY:
         m->delayElapsed = 1;
         break;
      case STEP_POWER_OP: {
         Bool timed = m->startDelay > 0 && m->startCompletion == 1;
         if (m->startDelay > 0 && !timed) {
            m->delayElapsed = 1;
         }
         Bool completion = WithCompletion(op);
         if (completion) {
            WaitForCompletion(team, m);
            if (!StillRunning(team, serial)) {
               return;
            }
         }
         if (timed) {
            StartDelay(team, op, m);
            return;
         }
         if (completion) {
            return;
         }
         break;
      }
      default:
         m->completionReached = 1;
         break;
      }
   }
   Report(op->callerJob, vm, m->error);
   if (!op->startingGroup && IsGroupDone(team, op, group)) {
      RunNextGroup(team);
   }
}

void
StartMemberOp(KilnorTeamPowerOp *op, KilnorTeamMember *m)
{
   switch (op->kind) {
   case KILNOR_TEAMPOWER_ON:
      Kilnor_PowerOnVM(m->vm, (uint32_t)op->options, op->powerOnExtra, op->powerOnMode, 0,
                       op->opJob);
      break;
   case KILNOR_TEAMPOWER_OFF:
      Kilnor_PowerOffVM(m->vm, (uint32_t)op->stopOptions, op->opJob);
      break;
   case KILNOR_TEAMPOWER_RESET:
      Kilnor_ResetVM(m->vm, (uint32_t)op->options, op->opJob);
      break;
   default:
      Kilnor_SuspendVM(m->vm, (uint32_t)op->stopOptions, op->opJob);
      break;
   }
}

/* The operation is over: results complete the caller's job, event 4 tells the change. */
void
FinishOp(KilnorTeam *team)
{
   KilnorTeamPowerOp *op = team->powerOp;
   team->powerOp = NULL;
   if (op->callerJob != 0) {
      KilnorJob_EndOpenEnded(op->callerJob);
   }
   KilnorHandle_FireEvent(team->handle, KILNOR_TEAMEVENT_STATE, 0);
   FreeOp(op, team->handle);
}

/* Runs groups until one is left waiting or none is left (team locked). */
void
RunNextGroup(KilnorTeam *team)
{
   for (;;) {
      KilnorTeamPowerOp *op = team->powerOp;
      if (op == NULL || op->startingGroup) {
         return;
      }
      Bool found = FALSE;
      int32_t group = 0;
      for (int i = 0; i < team->memberCount; i++) {
         const KilnorTeamMember *m = &team->members[i];
         if (!IsCandidate(op, m)) {
            continue;
         }
         if (!found || (Ascending(op) ? m->startGroup < group : m->startGroup > group)) {
            group = m->startGroup;
         }
         found = TRUE;
      }
      if (!found) {
         FinishOp(team);
         return;
      }
      uint64_t serial = op->serial;
      op->startingGroup = TRUE;
      KilnorJob_BeginOpenEnded(op->opJob);
      for (int i = 0; i < team->memberCount && StillRunning(team, serial); i++) {
         KilnorTeamMember *m = &team->members[i];
         if (m->vm == 0 || m->startGroup != group || m->started) {
            continue;
         }
         if (IsEligible(op, m)) {
            m->started = 1;
            KilnorJob_ExpectOneMore(op->opJob);
            StartMemberOp(op, m);
         } else if (Ascending(op)) {
            /* Already running for power on, not running for reset: nothing to start. */
            m->started = 1;
            OnMemberStep(STEP_POWER_OP, KILNOR_OK, team, m);
         }
      }
      if (!StillRunning(team, serial)) {
         return;
      }
      KilnorJob_EndOpenEnded(op->opJob);
      if (!StillRunning(team, serial)) {
         return;
      }
      op->startingGroup = FALSE;
      if (!IsGroupDone(team, op, group)) {
         return;
      }
   }
}

void
OnOpJobDone(KilnorHandle job, int eventType, KilnorHandle arg, void *data)
{
   (void)eventType;
   (void)arg;
   KilnorHandleRecord *rec = NULL;
   KilnorTeam *team = LockTeam((KilnorHandle)(intptr_t)data, &rec);
   if (team == NULL) {
      return;
   }
   KilnorTeamPowerOp *op = team->powerOp;
   if (op != NULL && op->opJob == job) {
      /* Read first: the next group begins collecting on the same job. */
      std::vector<std::pair<KilnorHandle, KilnorError>> results;
      int count = 0;
      KilnorCallback_GetNumResults(job, &count);
      for (int i = 0; i < count; i++) {
         int32_t code = KILNOR_FAIL;
         KilnorHandle vm = 0;
         if (KilnorCallback_SelectResult(job, i) != KILNOR_OK) {
            break;
         }
         Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_ERROR, &code, 0);
         if (Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_HANDLE, &vm, 0) == KILNOR_OK) {
            KILNOR_RELEASE(vm);
         }
         results.emplace_back(vm, code);
      }
      uint64_t serial = op->serial;
      for (const auto &r : results) {
         if (!StillRunning(team, serial)) {
            break;
         }
         int index = KilnorTeam_FindMemberIndex(team, r.first);
         if (index < 0) {
            continue;
         }
         KilnorTeamMember *m = &team->members[index];
         /* A result seen at an earlier completion of the same job is not taken twice. */
         if (m->started && !m->opDone) {
            OnMemberStep(STEP_POWER_OP, r.second, team, m);
         }
      }
   }
   KILNOR_UNLOCK(rec);
}

void
OnCompletionJobDone(KilnorHandle job, int eventType, KilnorHandle arg, void *data)
{
   (void)eventType;
   (void)arg;
   KilnorHandleRecord *rec = NULL;
   KilnorTeam *team = LockTeam((KilnorHandle)(intptr_t)data, &rec);
   if (team == NULL) {
      return;
   }
   if (team->powerOp != NULL) {
      for (int i = 0; i < team->memberCount; i++) {
         KilnorTeamMember *m = &team->members[i];
         if (m->completionJob == job && m->started && !m->completionReached &&
             m->error == KILNOR_OK) {
            OnMemberStep(STEP_COMPLETION, KilnorCallback_GetError(job), team, m);
            break;
         }
      }
   }
   KILNOR_UNLOCK(rec);
}

void
OnDelayElapsed(void *data)
{
   Delay delay;
   {
      std::lock_guard<std::mutex> guard(G().lock);
      auto it = G().delays.find((uint64_t)(uintptr_t)data);
      if (it == G().delays.end()) {
         return;
      }
      delay = it->second;
      G().delays.erase(it);
   }
   KilnorHandleRecord *rec = NULL;
   KilnorTeam *team = LockTeam(delay.team, &rec);
   if (team == NULL) {
      return;
   }
   if (StillRunning(team, delay.serial)) {
      int index = KilnorTeam_FindMemberIndex(team, delay.vm);
      if (index >= 0) {
         OnMemberStep(STEP_DELAY, KILNOR_OK, team, &team->members[index]);
      }
   }
   KILNOR_UNLOCK(rec);
}

/* Starts the VM program on the team file; the one result carries no VM handle. */
KilnorError
LaunchUI(KilnorTeam *team)
{
   char *program = KilnorVM_GetVMProgramPath();
   if (program == NULL) {
      return KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   }
   const char *path = KilnorTeam_GetPath(team);
   Bool started = FALSE;
   if (path != NULL) {
      char q[] = "-q", x[] = "-x";
      /* Absolute, so a name beginning with "-" is never read as an option. */
      char *file = File_FullPath(path);
      char *argv[] = { program, q, x, file, NULL };
      started = file != NULL && file[0] == '/' && KilnorUIHelper_Exec(program, argv, FALSE, TRUE);
      free(file);
   }
   free(program);
   return started ? KILNOR_OK : KILNOR_FAIL;
}

/*
 * Makes the record with its own job; the caller has ended any running one.
 * An error is the caller's to report.
 */
KilnorError
StartPowerOp(KilnorTeam *team, int kind, KilnorHandle callerJob)
{
   KilnorTeamPowerOp *op = (KilnorTeamPowerOp *)Util_SafeCalloc(1, sizeof *op);
   op->kind = kind;
   op->serial = G().nextSerial.fetch_add(1);
   op->delays = new std::vector<uint64_t>;
   KilnorError err = KilnorJob_Create(&op->opJob);
   if (err == KILNOR_OK) {
      err = Kilnor_RegisterEventCallback(op->opJob, KILNOR_EVENT_JOB_COMPLETED, OnOpJobDone,
                                         TeamData(team->handle));
   }
   if (err != KILNOR_OK) {
      KILNOR_RELEASE(op->opJob);
      op->opJob = 0;
      FreeOp(op, NULL);
      return err;
   }
   if (callerJob != 0) {
      KILNOR_ADDREF(callerJob);
      op->callerJob = callerJob;
   }
   for (int i = 0; i < team->memberCount; i++) {
      KilnorTeamMember *m = &team->members[i];
      m->delayElapsed = m->completionReached = m->started = m->opDone = 0;
      m->error = KILNOR_OK;
   }
   team->powerOp = op;
   KilnorHandle_FireEvent(team->handle, KILNOR_TEAMEVENT_STATE, 0);
   return KILNOR_OK;
}

KilnorError
StartTeamOp(KilnorHandle teamHandle, int kind, uint32_t options, int32_t extra, int mode,
            KilnorHandle job)
{
   KilnorTeamPower_Setup();
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   KilnorHandleRecord *rec = NULL;
   KilnorTeam *team = LockTeam(teamHandle, &rec);
   if (team == NULL) {
      ReportAlone(job, teamHandle, KILNOR_INVALID_ARG);
      return KILNOR_INVALID_ARG;
   }
   /* An older operation reporting on the same job ends before the job collects anew. */
   if (team->powerOp != NULL) {
      KilnorTeam_EndPowerOp(team);
   }
   if (kind == KILNOR_TEAMPOWER_ON && mode == KILNOR_TEAMPOWER_MODE_LAUNCH_UI) {
      KilnorError err = LaunchUI(team);
      ReportAlone(job, 0, err);
      KILNOR_UNLOCK(rec);
      return err;
   }
   if (job != 0) {
      KilnorJob_BeginOpenEnded(job);
   }
   KilnorError err = StartPowerOp(team, kind, job);
   if (err != KILNOR_OK) {
      Report(job, 0, err);
      if (job != 0) {
         KilnorJob_EndOpenEnded(job);
      }
      KILNOR_UNLOCK(rec);
      return err;
   }
   KilnorTeamPowerOp *op = team->powerOp;
   if (kind == KILNOR_TEAMPOWER_ON) {
      op->options = (int32_t)options;
      op->powerOnExtra = extra;
      op->powerOnMode = mode;
   } else if (kind == KILNOR_TEAMPOWER_RESET) {
      op->options = (int32_t)options;
   } else {
      op->stopOptions = (int32_t)options;
   }
   RunNextGroup(team);
   KILNOR_UNLOCK(rec);
   return KILNOR_OK;
}

uint32_t
PowerOpStateBit(const KilnorTeam *team)
{
   const KilnorTeamPowerOp *op = team->powerOp;
   return op != NULL && op->kind >= 0 && op->kind <= KILNOR_TEAMPOWER_SUSPEND ? kStateBits[op->kind]
                                                                              : 0;
}

}  // namespace

void
KilnorTeam_EndPowerOp(KilnorTeam *team)
{
   KilnorTeamPowerOp *op = team->powerOp;
   if (op == NULL) {
      return;
   }
   team->powerOp = NULL;
   /* Whoever waits on the old caller's job gets what was reported so far. */
   Bool done = TRUE;
   if (op->callerJob != 0 && KilnorJob_IsDone(op->callerJob, &done) == KILNOR_OK && !done) {
      KilnorJob_CompleteAll(op->callerJob);
   }
   FreeOp(op, team->handle);
}

KilnorError
KilnorTeam_SendLanSettings(KilnorHandleRecord *teamRec, KilnorHandle job)
{
   if (teamRec == NULL || teamRec->type != KILNOR_HANDLETYPE_VMTEAM || teamRec->object == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(teamRec);
   KilnorTeam *team = static_cast<KilnorTeam *>(teamRec->object);
   KilnorJob_ResetIfCompleted(job);
   KilnorJob_BeginOpenEnded(job);
   for (int i = 0; i < team->memberCount; i++) {
      KilnorHandle vm = team->members[i].vm;
      if ((VMState(vm) & (KILNOR_VMSTATE_POWERING_ON | KILNOR_VMSTATE_POWERED_ON)) == 0) {
         continue;
      }
      KilnorJob_ExpectOneMore(job);
      SendTeamRequest(team, vm, 0, job);
   }
   KilnorJob_EndOpenEnded(job);
   return KILNOR_OK;
}

KilnorError
Kilnor_PowerOnTeam(KilnorHandle team, uint32_t options, int32_t extra, int mode, KilnorHandle job)
{
   return StartTeamOp(team, KILNOR_TEAMPOWER_ON, options, extra, mode, job);
}

KilnorError
Kilnor_PowerOffTeam(KilnorHandle team, uint32_t options, KilnorHandle job)
{
   return StartTeamOp(team, KILNOR_TEAMPOWER_OFF, options, 0, 0, job);
}

KilnorError
Kilnor_ResetTeam(KilnorHandle team, uint32_t options, KilnorHandle job)
{
   return StartTeamOp(team, KILNOR_TEAMPOWER_RESET, options, 0, 0, job);
}

KilnorError
Kilnor_SuspendTeam(KilnorHandle team, uint32_t options, KilnorHandle job)
{
   return StartTeamOp(team, KILNOR_TEAMPOWER_SUSPEND, options, 0, 0, job);
}

KilnorError
Kilnor_ApplyTeamLanSettings(KilnorHandle teamHandle, KilnorHandle vm, KilnorHandle job)
{
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   KilnorHandleRecord *rec = NULL;
   KilnorTeam *team = vm != 0 ? LockTeam(teamHandle, &rec) : NULL;
   if (team == NULL) {
      ReportAlone(job, vm, KILNOR_INVALID_ARG);
      return KILNOR_INVALID_ARG;
   }
   KilnorHandleRecord *vmRec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, NULL);
   if (vmRec == NULL) {
      KILNOR_UNLOCK(rec);
      ReportAlone(job, vm, KILNOR_INVALID_ARG);
      return KILNOR_INVALID_ARG;
   }
   KILNOR_LOCK(vmRec);
   KilnorError err = KILNOR_OK;
   Bool sent = FALSE;
   if ((VMState(vm) & KILNOR_VMSTATE_POWERED_ON) != 0) {
      if (KilnorTeam_FindMemberIndex(team, vm) < 0) {
         err = KILNOR_NOT_FOUND;
      } else {
         /* Success or not, the send has given job its one result. */
         err = SendTeamRequest(team, vm, 1, job);
         sent = TRUE;
      }
   }
   KILNOR_UNLOCK(vmRec);
   KILNOR_UNLOCK(rec);
   if (!sent) {
      ReportAlone(job, vm, err);
   }
   return err;
}

/*
 * Runs start(vm, job) for every member with a VM handle, each reporting its
 * one result on job; the job completes when all have.
 */
template <class F>
static KilnorError
OnEveryMember(KilnorHandle teamHandle, KilnorHandle job, F start)
{
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   KilnorHandleRecord *rec = NULL;
   KilnorTeam *team = LockTeam(teamHandle, &rec);
   if (team == NULL) {
      ReportAlone(job, teamHandle, KILNOR_INVALID_ARG);
      return KILNOR_INVALID_ARG;
   }
   if (job != 0) {
      KilnorJob_BeginOpenEnded(job);
   }
   for (int i = 0; i < team->memberCount; i++) {
      if (team->members[i].vm == 0) {
         continue;
      }
      if (job != 0) {
         KilnorJob_ExpectOneMore(job);
      }
      start(team->members[i].vm, job);
   }
   if (job != 0) {
      KilnorJob_EndOpenEnded(job);
   }
   KILNOR_UNLOCK(rec);
   return KILNOR_OK;
}

KilnorError
Kilnor_CreateTeamSnapshot(KilnorHandle team, const char *name, const char *description,
                          uint32_t options, KilnorHandle job)
{
   return OnEveryMember(team, job, [&](KilnorHandle vm, KilnorHandle j) {
      Kilnor_CreateSnapshot(vm, name, description, options, j);
   });
}

KilnorError
Kilnor_RevertTeamToSnapshot(KilnorHandle team, KilnorHandle snapshot, uint32_t options,
                            KilnorHandle job)
{
   return OnEveryMember(team, job, [&](KilnorHandle vm, KilnorHandle j) {
      Kilnor_RevertToSnapshot(vm, snapshot, options, j);
   });
}

KilnorError
Kilnor_RemoveTeamSnapshot(KilnorHandle team, KilnorHandle snapshot, uint32_t options,
                          KilnorHandle job)
{
   return OnEveryMember(team, job, [&](KilnorHandle vm, KilnorHandle j) {
      Kilnor_RemoveSnapshot(vm, snapshot, options, j);
   });
}

KilnorError
Kilnor_ConsolidateTeamSnapshots(KilnorHandle team, uint32_t options, KilnorHandle job)
{
   return OnEveryMember(team, job, [&](KilnorHandle vm, KilnorHandle j) {
      Kilnor_ConsolidateSnapshots(vm, options, j);
   });
}

/* The first member's VM, referenced; 0 when there is none. */
static KilnorError
FirstMemberVM(KilnorHandle teamHandle, KilnorHandle *outVM)
{
   *outVM = 0;
   KilnorHandleRecord *rec = NULL;
   KilnorTeam *team = LockTeam(teamHandle, &rec);
   if (team == NULL) {
      return KILNOR_INVALID_ARG;
   }
   if (team->memberCount > 0 && team->members[0].vm != 0) {
      *outVM = team->members[0].vm;
      KILNOR_ADDREF(*outVM);
   }
   KILNOR_UNLOCK(rec);
   return KILNOR_OK;
}

KilnorError
Kilnor_GetTeamNumRootSnapshots(KilnorHandle team, int *outCount)
{
   if (outCount == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outCount = 0;
   KilnorHandle vm = 0;
   KilnorError err = FirstMemberVM(team, &vm);
   if (err == KILNOR_OK && vm != 0) {
      err = Kilnor_GetNumRootSnapshots(vm, outCount);
   }
   KILNOR_RELEASE(vm);
   return err;
}

KilnorError
Kilnor_GetTeamRootSnapshot(KilnorHandle team, int index, KilnorHandle *outSnapshot)
{
   if (outSnapshot == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outSnapshot = 0;
   KilnorHandle vm = 0;
   KilnorError err = FirstMemberVM(team, &vm);
   if (err == KILNOR_OK && vm != 0) {
      err = Kilnor_GetRootSnapshot(vm, index, outSnapshot);
   }
   KILNOR_RELEASE(vm);
   return err;
}

int
KilnorTeamPower_CountPendingDelays(void)
{
   std::lock_guard<std::mutex> guard(G().lock);
   return (int)G().delays.size();
}

void
KilnorTeamPower_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      kilnorTeamPowerHooks.powerOpStateBit = PowerOpStateBit;
      kilnorTeamPowerHooks.endPowerOp = KilnorTeam_EndPowerOp;
      kilnorTeamPowerHooks.sendLanSettings = KilnorTeam_SendLanSettings;
   });
}
