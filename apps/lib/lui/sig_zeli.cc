/*
 * The signal layer.  Invariant: the table is written, and scanned for
 * dispatch, only while every signal is blocked, so the handler (which runs
 * with every signal blocked too) never sees a half-written row.
 */
#include "lui/sig_zeli.h"

#include <glib.h>

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "dict/preference.h"
#include "err/err.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "thread/sigServices.h"
#include "user/id.h"
#include "user/log.h"

namespace {

// Highest signal number the table holds a row for. Rows are indexed by the signal number itself,
// so row 0 stays unused and the array needs one element more than this.
const int kSigMax = 63;
const int kSigBugNr = 5516;

struct SigRecord {
   int mode;
   Bool chain;
   // Deliveries counted by the handler and not yet dispatched. sigTotalQueued is the sum of this
   // field over all rows, so the two change together.
   int queued;
   // Set when a serial callback is dispatched and cleared by Sig_Continue, not by the callback's
   // return. While it is set, further deliveries of the signal are counted but not dispatched.
   Bool running;
   SigCallback callback;
   void *clientData;
   // What sigaction reported when Sig_Init installed its own action; SigChain calls it.
   struct sigaction previous;
};

SigRecord sigTable[kSigMax + 1];
sigset_t sigAllSignals;    // empty until Sig_Init fills it
int sigTotalQueued;
Bool sigCoreDump;
Bool sigLoop;
Bool sigInitialized;
int sigCrashDepth;
guint sigTimerId;

const int kWatchSlots = 64;
// Pids of children to reap, 0 marking a free slot. Slots are claimed and cleared by
// compare-and-exchange, so no lock is held that an interrupting signal handler could deadlock on.
std::atomic<pid_t> sigWatched[kWatchSlots];

void SigBlockAll(sigset_t *oldMask)
{
   int err = pthread_sigmask(SIG_BLOCK, &sigAllSignals, oldMask);
   // pthread_sigmask returns its error code instead of setting errno, so it is copied there for
   // the message.
   if (err != 0) {
      errno = err;
      Warning("SIG sigprocmask failed: %s\n", Err_ErrString());
      NOT_IMPLEMENTED();
   }
}

void SigSetMask(const sigset_t *mask)
{
   int err = pthread_sigmask(SIG_SETMASK, mask, nullptr);
   if (err != 0) {
      errno = err;
      Warning("SIG sigprocmask failed: %s\n", Err_ErrString());
      NOT_IMPLEMENTED();
   }
}

void SigUnblock(int sig, sigset_t *oldMask)
{
   sigset_t one;
   sigemptyset(&one);
   sigaddset(&one, sig);
   int err = pthread_sigmask(SIG_UNBLOCK, &one, oldMask);
   if (err != 0) {
      errno = err;
      Warning("SIG sigprocmask failed: %s\n", Err_ErrString());
      NOT_IMPLEMENTED();
   }
}

void SigAction(int sig, const struct sigaction *act, struct sigaction *old)
{
   if (sigaction(sig, act, old) != 0) {
      Warning("SIG sigaction failed on signal %d: %s\n", sig, Err_ErrString());
      NOT_IMPLEMENTED();
   }
}

// Delivers sig to the process under the default action for the moment.
void SigRaiseDefault(int sig)
{
   struct sigaction dfl = {}, old;
   dfl.sa_handler = SIG_DFL;
   sigemptyset(&dfl.sa_mask);
   SigAction(sig, &dfl, &old);
   // When called with sig blocked, as it is inside SigHandler, the signal stays pending here and
   // takes effect in SigUnblock. A stop signal such as SIGTSTP suspends the process there, and
   // after it is continued the remaining lines put the mask and the action back.
   kill(getpid(), sig);
   sigset_t oldMask;
   SigUnblock(sig, &oldMask);
   SigSetMask(&oldMask);
   SigAction(sig, &old, nullptr);
}

// What the crash report prints of the interrupted context.
struct SigRegs {
   unsigned long ip, sp, bp, ax, bx, cx, dx, si, di;
};

// Yields zeros on other processors or without a context; SigLogStack takes a zero stack pointer as
// nothing to print.
SigRegs SigContextRegs(void *uctx)
{
   SigRegs r = {};
#if defined(__x86_64__)
   if (uctx != nullptr) {
      const greg_t *g = static_cast<ucontext_t *>(uctx)->uc_mcontext.gregs;
      r = {(unsigned long)g[REG_RIP], (unsigned long)g[REG_RSP], (unsigned long)g[REG_RBP],
           (unsigned long)g[REG_RAX], (unsigned long)g[REG_RBX], (unsigned long)g[REG_RCX],
           (unsigned long)g[REG_RDX], (unsigned long)g[REG_RSI], (unsigned long)g[REG_RDI]};
   }
#else
   (void)uctx;
#endif
   return r;
}

[[noreturn]] void SigCoreDump(int sig)
{
   pid_t pid = fork();
   if (pid < 0) {
      Log("SigCoreDump: fork failed %d\n", errno);
   } else if (pid > 0) {
      // The child dumps; the parent's status still has to say the run
      // crashed (it used to end with 0, like a clean exit).
      Sig_BlockSignals(nullptr);
      // The shell convention for death by a signal: SIGSEGV, number 11, gives status 139. If the
      // fork fails, this exit is skipped and the process itself goes on to dump.
      exit(128 + sig);
   }
   Id_SetRESUid((uid_t)-1, getuid(), (uid_t)-1);
   struct rlimit rl;
   const char *word = "Attempting to dump";
   if (getrlimit(RLIMIT_CORE, &rl) != 0) {
      Warning("Unable to get core dump limit: %s.\n", Err_ErrString());
   } else if (rl.rlim_cur == RLIM_INFINITY) {
      word = "Dumping";
   } else {
      Warning("Your core dump size limit is %lu kb.\n", (unsigned long)(rl.rlim_cur / 1024));
   }
   Warning("%s core ...\n", word);
   SigRaiseDefault(SIGABRT);
   NOT_REACHED();
}

// The words above the interrupted stack pointer, whatever frames (and, in a
// sanitized build, red zones) they belong to.
__attribute__((no_sanitize("address"))) void SigLogStack(unsigned long spAddr)
{
   if (spAddr == 0) {
      return;
   }
   const volatile uint32_t *sp = (const volatile uint32_t *)spAddr;
   // Eight rows of four 32-bit words, 16 bytes apart: 128 bytes upwards from the stack pointer.
   for (int i = 0; i < 8; i++, sp += 4) {
      Log("SIGNAL: stack %p : 0x%08x 0x%08x 0x%08x 0x%08x\n", (const void *)sp, sp[0], sp[1],
          sp[2], sp[3]);
   }
}

void SigCrash(int sig, void *uctx)
{
   Bool wasRoot = geteuid() == 0;
   Id_SetRESUid((uid_t)-1, getuid(), (uid_t)-1);
   SigRegs regs = SigContextRegs(uctx);

   // Guards against crashes inside the crash report. The first entry sees 0 and reports, a second
   // sees 1 and panics, and a third, raised by that panic, sees 2 and exits at once.
   int depth = sigCrashDepth++;
   if (depth == 1) {
      Panic("Loop on signal %d -- pid %d at 0x%08lx.\n", sig, (int)getpid(), regs.ip);
   } else if (depth >= 2) {
      exit(1);
   }

   if (sig == SIGHUP || sig == SIGINT || sig == SIGTERM || sig == SIGTSTP) {
      Warning("Caught signal %d -- pid %d (eip 0x%08lx)\n", sig, (int)getpid(), regs.ip);
      SigRaiseDefault(sig);
      // Back after a stop and continue.
      Id_SetRESUid((uid_t)-1, wasRoot ? 0 : getuid(), (uid_t)-1);
      // The process survived, so the next signal must count as a first crash and not as a loop.
      sigCrashDepth = 0;
      return;
   }

   Warning("Caught signal %d -- pid %d\n", sig, (int)getpid());
   Log("SIGNAL: rip 0x%lx rsp 0x%lx rbp 0x%lx\n", regs.ip, regs.sp, regs.bp);
   Log("SIGNAL: rax 0x%lx rbx 0x%lx rcx 0x%lx rdx 0x%lx rsi 0x%lx rdi 0x%lx\n", regs.ax,
       regs.bx, regs.cx, regs.dx, regs.si, regs.di);
   SigLogStack(regs.sp);
   Util_Backtrace(0);

   SigBlockAll(nullptr);
   // Handlers go back to the default so that a fault during the dump ends the process instead of
   // entering SigHandler again. Ignored signals stay ignored. The call fails for SIGKILL and
   // SIGSTOP, which is why its result is dropped.
   for (int i = 1; i <= kSigMax; i++) {
      struct sigaction cur;
      if (sigaction(i, nullptr, &cur) == 0 && cur.sa_handler != SIG_IGN) {
         struct sigaction dfl = {};
         dfl.sa_handler = SIG_DFL;
         sigemptyset(&dfl.sa_mask);
         (void)sigaction(i, &dfl, nullptr);
      }
   }
   sigset_t onlyProf;
   sigemptyset(&onlyProf);
   sigaddset(&onlyProf, SIGPROF);
   SigSetMask(&onlyProf);
   if (sigCoreDump) {
      SigCoreDump(sig);
   }
   if (!sigLoop) {
      Panic("Exiting on unexpected signal.\n");
   }
   Warning("Looping...\n");
   for (;;) {
      pause();
   }
}

// The handler Sig_Init found, unless that was the default or ignore.
void SigChain(SigRecord &row, int sig, siginfo_t *info, void *uctx)
{
   // The two handler pointers may share storage, so SA_SIGINFO has to decide which one is valid
   // and with which arguments it is called.
   if (row.previous.sa_flags & SA_SIGINFO) {
      if (row.previous.sa_sigaction != nullptr) {
         row.previous.sa_sigaction(sig, info, uctx);
      }
   } else if (row.previous.sa_handler != SIG_DFL && row.previous.sa_handler != SIG_IGN) {
      row.previous.sa_handler(sig);
   }
}

void SigHandler(int sig, siginfo_t *info, void *uctx)
{
   ASSERT(sig >= 1 && sig <= kSigMax);
   // The interrupted code may be between a failed call and its look at errno, so whatever runs
   // below must not change it.
   int savedErrno = errno;
   SigRecord &row = sigTable[sig];
   switch (row.mode) {
   case SIGMODE_NOHANDLER:
      if (row.chain) {
         SigChain(row, sig, info, uctx);
      } else {
         SigCrash(sig, uctx);
      }
      break;
   case SIGMODE_SERIAL:
      // Only counts: the callback runs later from SigDispatchQueued, outside signal context, and
      // gets no siginfo.
      row.queued++;
      sigTotalQueued++;
      break;
   case SIGMODE_IMMEDIATE:
      if (row.chain) {
         SigChain(row, sig, info, uctx);
      }
      // Runs in signal context with every signal blocked, so the callback may use
      // async-signal-safe calls only.
      row.callback(sig, row.clientData);
      break;
   case SIGMODE_IGNORE:
      break;
   default:
      NOT_REACHED();
   }
   errno = savedErrno;
}

// Timer callback that runs the queued serial callbacks; returning TRUE keeps the timer alive. With
// SIGUSR1 queued twice, the first pass leaves queued at 1 and running set. If the callback calls
// Sig_Continue before it returns, the next pass runs the second delivery in the same tick;
// otherwise it waits for a tick after Sig_Continue.
gboolean SigDispatchQueued(gpointer)
{
   if (sigTotalQueued < 0) {
      Panic("ASSERT %s:%d\n", __FILE__, __LINE__);
   }
   // Read without blocking signals, as a cheap way out of an idle tick. A signal arriving just
   // after it is picked up by a later tick.
   if (sigTotalQueued == 0) {
      return TRUE;
   }
   for (;;) {
      sigset_t old;
      SigBlockAll(&old);
      // Each pass scans from 1 again, so the lowest-numbered signal that is ready goes first.
      int sig = 1;
      while (sig <= kSigMax && (sigTable[sig].queued == 0 || sigTable[sig].running)) {
         sig++;
      }
      if (sig > kSigMax) {
         SigSetMask(&old);
         return TRUE;
      }
      SigRecord &row = sigTable[sig];
      sigTotalQueued--;
      row.queued--;
      row.running = TRUE;
      // The row is consistent again, so the callback runs under the caller's mask and new signals
      // can be counted meanwhile.
      SigSetMask(&old);
      row.callback(sig, row.clientData);
   }
}

enum SigSetup { kSetupNone, kSetupHandler, kSetupIgnoreMode, kSetupSystemIgnore };

SigSetup SigSetupOf(int sig)
{
   switch (sig) {
   case SIGHUP: case SIGINT: case SIGQUIT: case SIGILL: case SIGABRT: case SIGBUS:
   case SIGFPE: case SIGUSR1: case SIGSEGV: case SIGUSR2: case SIGALRM: case SIGTERM:
   case SIGSTKFLT: case SIGTSTP: case SIGURG: case SIGXCPU: case SIGXFSZ: case SIGVTALRM:
   case SIGIO:
      return kSetupHandler;
   case SIGCHLD:
      // Caught and discarded rather than set to SIG_IGN: with SIG_IGN the kernel would reap
      // children by itself and waitpid could no longer collect their status.
      return kSetupIgnoreMode;
   case SIGPIPE: case SIGTTIN: case SIGTTOU:
      return kSetupSystemIgnore;
   default:
      return kSetupNone;
   }
}

} // namespace

Bool Sig_Init(void)
{
   if (sigInitialized) {
      Log("Sig_Init already initialized \n");
      return TRUE;
   }
   sigInitialized = TRUE;
   sigCoreDump = Preference_GetBool(TRUE, "signal.coreDump");
   sigLoop = Preference_GetBool(FALSE, "signal.loop");

   sigfillset(&sigAllSignals);
   sigset_t old;
   SigBlockAll(&old);
   // The thread library blocks through this layer from now on.
   Sig_SetBlockHook(SigBlockAll);
   for (int sig = 1; sig <= 29; sig++) {
      SigSetup setup = SigSetupOf(sig);
      if (setup == kSetupNone) {
         continue;
      }
      struct sigaction act = {};
      // A full mask keeps every other signal out while SigHandler runs, which the table's
      // invariant rests on.
      sigfillset(&act.sa_mask);
      act.sa_flags = SA_RESTART;
      if (setup == kSetupSystemIgnore) {
         act.sa_handler = SIG_IGN;
      } else {
         act.sa_sigaction = SigHandler;
         act.sa_flags |= SA_SIGINFO;
         // Filled in before the action is installed, and with signals still blocked, so the
         // handler finds a valid mode on its first run.
         sigTable[sig].mode = setup == kSetupHandler ? SIGMODE_NOHANDLER : SIGMODE_IGNORE;
      }
      SigAction(sig, &act, &sigTable[sig].previous);
   }
   SigSetMask(&old);
   // Queued signals are dispatched only while the GLib main loop runs, about 100 ms after arrival
   // at the latest if the loop is not busy.
   sigTimerId = g_timeout_add(100, SigDispatchQueued, nullptr);
   return TRUE;
}

// Changes the table row only and installs no system action, so a callback is reached just for
// signals whose handler Sig_Init installed. Going from one serial or immediate callback to another
// has to pass through SIGMODE_NOHANDLER first.
void Sig_SetCallback(int sig, unsigned int modeAndFlags, SigCallback callback, void *clientData)
{
   ASSERT(sig >= 1 && sig <= kSigMax);
   SigRecord &row = sigTable[sig];
   int mode = (int)(modeAndFlags & 0xf);
   Bool chain = (modeAndFlags & SIGMODE_CHAIN) != 0;
   sigset_t old;

   if (mode == SIGMODE_NOHANDLER) {
      if (row.mode != SIGMODE_SERIAL && row.mode != SIGMODE_IMMEDIATE) {
         NOT_REACHED();
      }
      SigBlockAll(&old);
      int dropped = row.mode == SIGMODE_SERIAL ? row.queued : 0;
      row.queued = 0;
      // Takes only this row's share off the total: with 5 queued overall and 3 of them here, 2
      // remain.
      sigTotalQueued -= dropped;
      // A callback that unregisters its own signal must not call Sig_Continue afterwards, since
      // the assertion there needs this flag set.
      row.running = FALSE;
      row.mode = mode;
      row.chain = chain;
      row.callback = nullptr;
      row.clientData = nullptr;
      SigSetMask(&old);
      if (dropped > 0) {
         Warning("Dropping unhandled signal %d.\n", dropped);
      }
      return;
   }

   ASSERT(mode >= SIGMODE_SERIAL && mode <= SIGMODE_IGNORE);
   ASSERT_BUG(kSigBugNr, row.mode == SIGMODE_NOHANDLER || row.mode == SIGMODE_IGNORE);
   if (mode == 3) {
      NOT_IMPLEMENTED();
   }
   SigBlockAll(&old);
   ASSERT(row.queued == 0 && !row.running);
   row.mode = mode;
   row.chain = chain;
   row.callback = callback;
   row.clientData = clientData;
   SigSetMask(&old);
}

void Sig_Continue(int sig)
{
   ASSERT(sig >= 1 && sig <= kSigMax);
   ASSERT(sigTable[sig].running);
   sigTable[sig].running = FALSE;
}

void Sig_StopTimer(void)
{
   if (sigTimerId != 0) {
      g_source_remove(sigTimerId);
      sigTimerId = 0;
   }
}

void Sig_WatchChild(pid_t pid)
{
   for (auto &slot : sigWatched) {
      // Reset for each slot, because a failed exchange overwrites it with the pid found there.
      pid_t empty = 0;
      if (slot.compare_exchange_strong(empty, pid)) {
         // It may have ended before it was entered: its SIGCHLD found nothing.
         Sig_ReapWatchedChildren();
         return;
      }
   }
   Warning("Sig_WatchChild: no room to watch child %d\n", (int)pid);
}

void Sig_ReapWatchedChildren(void)
{
   int savedErrno = errno;
   for (auto &slot : sigWatched) {
      pid_t pid = slot.load();
      if (pid == 0) {
         continue;
      }
      // Asks for one pid at a time, never for any child, so the status of children that others
      // wait for is left alone. A result of 0 means the child still runs and keeps its slot;
      // ECHILD means there is nothing left to wait for.
      pid_t r = waitpid(pid, nullptr, WNOHANG);
      if (r == pid || (r < 0 && errno == ECHILD)) {
         // Clears the slot only if it still holds this pid; a plain store could wipe out a child
         // entered there after another call had freed it.
         slot.compare_exchange_strong(pid, 0);
      }
   }
   errno = savedErrno;
}
