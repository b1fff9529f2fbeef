/*
 * oru threads, locks, the thread pool, the levelled logger with the
 * process-wide logger pointer, the trace writer and the timer service.
 *
 * Log levels: none 0, quiet 1, panic 2, error 3, warning 4, info 5,
 * verbose 6, trivia 7.  A statement at level L writes only when a
 * process-wide logger is set and its threshold is at least L.
 */
#ifndef QARSEN_OBJUTIL_ORUTHREAD_H
#define QARSEN_OBJUTIL_ORUTHREAD_H

#include <pthread.h>
#include <semaphore.h>

#include "objutil/oru.h"
#include "objutil/oruIO.h"

namespace oru {
namespace IO {
class Dispatcher;
}

namespace ThreadLib {

class Thread {
public:
   virtual ~Thread() {}
   virtual void Run() = 0;
};

class Mutex : public virtual Interface {
public:
   virtual int Lock() = 0;
   virtual int Unlock() = 0;
   virtual bool TryLock() = 0;
   /* Throws RuntimeException "CheckLock" when no thread holds the mutex. */
   virtual void CheckLock() = 0;
   virtual pthread_mutex_t *GetNative() = 0;
};

class Condition : public virtual Interface {
public:
   virtual void Wait(Mutex *m) = 0;
   /* 0, or ETIMEDOUT. */
   virtual int TimedWait(Mutex *m, int ms) = 0;
   virtual void Signal() = 0;
   virtual void Broadcast() = 0;
};

class Semaphore : public virtual Interface {
public:
   virtual void Wait() = 0;
   virtual void Post() = 0;
};

class _ThreadLocal {
public:
   virtual ~_ThreadLocal() {}
   virtual void Set(void *value) = 0;
   virtual void *Get() = 0;
};

/* Starts a detached thread running t->Run(); false (and perror) on failure. */
bool StartThread(Thread *t);
[[noreturn]] void ExitThread();
void Sleep(int ms);
Mutex *NewMutex();
Condition *NewCondition();
Semaphore *NewSemaphore(int initial);
_ThreadLocal *NewThreadLocal();

/* The absolute deadline now + ms, nanoseconds below one second. */
struct timespec Deadline(int ms);

class MutexGuard {
public:
   explicit MutexGuard(Mutex *m) : m(m) { m->Lock(); }
   ~MutexGuard() { m->Unlock(); }
   MutexGuard(const MutexGuard &) = delete;
   MutexGuard &operator=(const MutexGuard &) = delete;

private:
   Mutex *m;
};

/* Readers are admitted whenever no writer holds it; unbalanced unlocks abort. */
struct ReadWriteLock {
   ReadWriteLock();
   ~ReadWriteLock();
   void ReadLock();
   void ReadUnlock();
   void WriteLock();
   void WriteUnlock();

   Mutex *mutex;
   Condition *cond;
   int readers;
   bool writer;
};

struct RefCount {
   RefCount();
   ~RefCount();
   void Inc();
   /* True when the count reached 0. */
   bool Dec();

   Mutex *mutex;
   int count;
};

class ThreadPool {
public:
   virtual ~ThreadPool() {}
   virtual void Start(int minThreads, int maxThreads, int reapSeconds) = 0;
   /* Runs every job queued before it, then ends every thread. */
   virtual void Stop() = 0;
   virtual void Schedule(void (*fn)(void *), void *arg) = 0;
   virtual int ThreadCount() = 0;
   virtual int IdleCount() = 0;
   /* One reap as the pool's timer does it. */
   virtual void Reap() = 0;
};

ThreadPool *NewThreadPool();

/* Threads a reap ends: half the lowest idle count, rounded up, above the minimum. */
int ThreadsToReap(int minThreads, int threads, int lowestIdle);

}  // namespace ThreadLib

namespace SystemEventLib {

class Logger : public virtual IO::Writer {
public:
   virtual void Begin(int level) = 0;
   virtual void End() = 0;
   virtual void AddRef() = 0;
   virtual void Release() = 0;
   virtual bool SetLevel(const String &name) = 0;
   virtual const String &GetLevelName() const = 0;

   int threshold = 5;
};

/* A root logger owning out. */
Logger *NewLogger(IO::Writer *out);
Logger *NewChildLogger(Logger *parent);
void SetGlobalLogger(Logger *logger);
Logger *GetGlobalLogger();

/* The level's name, or null outside 0..7. */
const String *LevelName(int level);

template <typename... Items>
void LogItems(Logger *logger, const Items &...items)
{
   IO::WriteItems(logger, items...);
   logger->End();
}

template <typename... Items>
void Log(int level, const Items &...items)
{
   Logger *l = GetGlobalLogger();
   if (l != nullptr && l->threshold >= level) {
      l->Begin(level);
      LogItems(l, items...);
   }
}

[[noreturn]] void ExitProcess(int status);

IO::Writer *NewTraceWriter(Logger *logger, int level, IO::Writer *target);
/* No rollover policy exists: throws IO::IOException rather than drop data. */
IO::Writer *NewRolloverWriter(const char *path, const char *name, int first, int second);

}  // namespace SystemEventLib

namespace TimeLib {

class Timer {
public:
   virtual ~Timer() {}
   virtual void Fire() = 0;
   virtual void OnCancel() = 0;

   Timer *prev = nullptr;
   Timer *next = nullptr;
   int64_t due = 0;
   int64_t id = 0;
   bool onPool = false;
};

/*
 * Starts the timer thread (once) and makes dispatcher the one whose pool
 * runs timers that ask for it; with none, they fire on the timer thread.
 */
bool InitTimers(IO::Dispatcher *dispatcher = nullptr);
/* Forgets dispatcher when it is the timers' one (its destructor calls this). */
void DetachTimers(IO::Dispatcher *dispatcher);
int64_t StartTimer(Timer *t, int64_t delayMs, bool onPool);
int64_t StartTimerAt(Timer *t, int64_t dueMs, bool onPool);
int64_t AddTimer(Timer *t);
bool CancelTimer(int64_t id);

}  // namespace TimeLib
}  // namespace oru

#endif  // QARSEN_OBJUTIL_ORUTHREAD_H
