/*
 * The timer service: one list in due-time order, one timer thread.  A new
 * timer goes ahead of timers due at the same moment, so timers due
 * together fire newest first.  Timers are one-shot and never deleted here.
 * Pool timers go to the dispatcher under a lock of their own: the pool
 * takes the list's lock while holding its own, so the list's lock must not
 * be held while scheduling.
 */
#include "objutil/oruDispatch.h"
#include "objutil/oruThread.h"

namespace oru {
namespace TimeLib {

using IO::Item;

namespace {

struct TimerState {
   ThreadLib::Mutex *mutex = ThreadLib::NewMutex();
   ThreadLib::Condition *cond = ThreadLib::NewCondition();
   Timer *head = nullptr;
   Timer *tail = nullptr;
   int64_t nextId = 1000;
   bool started = false;
   ThreadLib::Mutex *dispatchMutex = ThreadLib::NewMutex();
   IO::Dispatcher *dispatcher = nullptr;
};

// Allocated once and never freed, so the detached timer thread can still use it while static
// destructors run at exit.
TimerState &
State()
{
   static TimerState *s = new TimerState();
   return *s;
}

// The caller holds s.mutex. Clearing both links matters to the timer thread, which reuses next to
// chain the due timers and relies on it being null at the end.
void
Unlink(TimerState &s, Timer *t)
{
   if (t->prev != nullptr) {
      t->prev->next = t->next;
   } else {
      s.head = t->next;
   }
   if (t->next != nullptr) {
      t->next->prev = t->prev;
   } else {
      s.tail = t->prev;
   }
   t->prev = t->next = nullptr;
}

void
FireOnPool(void *timer)
{
   Timer *t = static_cast<Timer *>(timer);
   try {
      t->Fire();
   } catch (Throwable *e) {
      SystemEventLib::Log(5, Item("Unhandled exception in timer: "), Item(e->GetMessage()));
      delete e;
   }
}

/* False when no dispatcher takes it: the caller fires it itself. */
bool
ScheduleOnPool(TimerState &s, Timer *t)
{
   ThreadLib::MutexGuard g(s.dispatchMutex);
   if (s.dispatcher == nullptr) {
      return false;
   }
   // Scheduling under dispatchMutex means that once DetachTimers has cleared the dispatcher, no
   // call into it is still under way from here.
   s.dispatcher->Schedule(FireOnPool, t);
   return true;
}

// Each pass waits at most once, moves the due timers to a private chain under the lock, then fires
// them without it, so that Fire may start or cancel timers.
class ThreadImpl : public ThreadLib::Thread {
public:
   void Run() override
   {
      TimerState &s = State();
      for (;;) {
         Timer *due = nullptr;
         {
            ThreadLib::MutexGuard g(s.mutex);
            if (s.head == nullptr) {
               s.cond->Wait(s.mutex);
            } else {
               int64_t wait = s.head->due - NowMillis();
               if (wait > 0) {
                  // A longer wait is cut to what an int holds; the timer is then simply not due
                  // yet and the loop waits again.
                  s.cond->TimedWait(s.mutex, wait > INT32_MAX ? INT32_MAX : (int)wait);
               }
            }
            int64_t now = NowMillis();
            Timer *last = nullptr;
            while (s.head != nullptr && s.head->due <= now) {
               Timer *t = s.head;
               Unlink(s, t);
               if (last == nullptr) {
                  due = t;
               } else {
                  last->next = t;
               }
               last = t;
            }
         }
         while (due != nullptr) {
            Timer *t = due;
            // Read before firing, because Fire may delete the timer or re-arm it, which overwrites
            // next. The pool's reap timer does both.
            due = t->next;
            t->next = nullptr;
            if (t->onPool && ScheduleOnPool(s, t)) {
               continue;
            }
            try {
               t->Fire();
            } catch (Throwable *e) {
               SystemEventLib::Log(5, Item("Unhandled timer exception: "), Item(e->GetMessage()));
               delete e;
            }
         }
      }
   }
};

}  // namespace

// Can be called again to replace the dispatcher; the thread is started once, and a failed start is
// retried by the next call. The two locks are taken one after the other, never together.
bool
InitTimers(IO::Dispatcher *dispatcher)
{
   TimerState &s = State();
   {
      ThreadLib::MutexGuard d(s.dispatchMutex);
      s.dispatcher = dispatcher;
   }
   ThreadLib::MutexGuard g(s.mutex);
   if (s.started) {
      return true;
   }
   s.started = ThreadLib::StartThread(new ThreadImpl());
   return s.started;
}

void
DetachTimers(IO::Dispatcher *dispatcher)
{
   TimerState &s = State();
   ThreadLib::MutexGuard d(s.dispatchMutex);
   // Clears the dispatcher just if it is still the current one, so a late detach does not remove a
   // successor.
   if (s.dispatcher == dispatcher) {
      s.dispatcher = nullptr;
   }
}

// The timer must not be in the list already, since its links are overwritten. With due times 100,
// 200, 200, a new 200 goes right after the 100, and a 300 goes to the tail.
int64_t
AddTimer(Timer *t)
{
   TimerState &s = State();
   ThreadLib::MutexGuard g(s.mutex);
   t->id = s.nextId++;
   Timer *at = s.head;
   while (at != nullptr && at->due < t->due) {
      at = at->next;
   }
   if (at == nullptr) {
      t->prev = s.tail;
      t->next = nullptr;
      if (s.tail != nullptr) {
         s.tail->next = t;
      } else {
         s.head = t;
      }
      s.tail = t;
   } else {
      t->next = at;
      t->prev = at->prev;
      if (at->prev != nullptr) {
         at->prev->next = t;
      } else {
         s.head = t;
      }
      at->prev = t;
   }
   // Wakes the timer thread to work out its wait again, as the new timer may be due before the one
   // it waits for.
   s.cond->Signal();
   // The id is read before the guard unlocks; afterwards the timer may already have fired and been
   // deleted.
   return t->id;
}

int64_t
StartTimer(Timer *t, int64_t delayMs, bool onPool)
{
   return StartTimerAt(t, NowMillis() + delayMs, onPool);
}

int64_t
StartTimerAt(Timer *t, int64_t dueMs, bool onPool)
{
   t->due = dueMs;
   t->onPool = onPool;
   return AddTimer(t);
}

// True means the timer was unlinked and will not fire, and the caller may delete it; OnCancel is
// not called. False means the id is unknown or the timer has already been taken for firing.
bool
CancelTimer(int64_t id)
{
   TimerState &s = State();
   ThreadLib::MutexGuard g(s.mutex);
   for (Timer *t = s.head; t != nullptr; t = t->next) {
      if (t->id == id) {
         Unlink(s, t);
         return true;
      }
   }
   return false;
}

}  // namespace TimeLib
}  // namespace oru
