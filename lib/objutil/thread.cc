/*
 * POSIX threads, locks, slots and the thread pool.  The pool grows on
 * Schedule up to its maximum and a reap timer ends idle threads down to its
 * minimum; jobs run in scheduling order and exit markers queue behind them,
 * so Stop lets every queued job finish.
 */
#include "objutil/oruThread.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

namespace oru {
namespace ThreadLib {

namespace {

class PosixMutex : public virtual Mutex {
public:
   PosixMutex() : held(false) { pthread_mutex_init(&mutex, nullptr); }
   ~PosixMutex() override { pthread_mutex_destroy(&mutex); }
   void Describe(String &out) const override { out.SetDescription(this, "PosixMutex"); }
   int Lock() override
   {
      int r = pthread_mutex_lock(&mutex);
      held = true;
      return r;
   }
   int Unlock() override
   {
      // Cleared while the mutex is still owned. After the unlock another thread may already have
      // locked it and set the flag, and a late write here would wipe that out.
      held = false;
      return pthread_mutex_unlock(&mutex);
   }
   bool TryLock() override
   {
      if (pthread_mutex_trylock(&mutex) != 0) {
         return false;
      }
      held = true;
      return true;
   }
   void CheckLock() override
   {
      if (!held) {
         throw NewRuntimeException("CheckLock");
      }
   }
   pthread_mutex_t *GetNative() override { return &mutex; }

private:
   pthread_mutex_t mutex;
   bool held;
};

// Built with default attributes, so timed waits run against the realtime clock, the same one
// Deadline reads. POSIX lets a wait return without a signal, so callers test their condition again
// after waking.
class PosixCondition : public virtual Condition {
public:
   PosixCondition() { pthread_cond_init(&cond, nullptr); }
   ~PosixCondition() override { pthread_cond_destroy(&cond); }
   void Describe(String &out) const override { out.SetDescription(this, "PosixCondition"); }
   void Wait(Mutex *m) override { pthread_cond_wait(&cond, m->GetNative()); }
   int TimedWait(Mutex *m, int ms) override
   {
      struct timespec ts = Deadline(ms);
      return pthread_cond_timedwait(&cond, m->GetNative(), &ts);
   }
   void Signal() override { pthread_cond_signal(&cond); }
   void Broadcast() override { pthread_cond_broadcast(&cond); }

private:
   pthread_cond_t cond;
};

class PosixSemaphore : public virtual Semaphore {
public:
   explicit PosixSemaphore(int initial) { sem_init(&sem, 0, (unsigned)initial); }
   ~PosixSemaphore() override { sem_destroy(&sem); }
   void Describe(String &out) const override { out.SetDescription(this, "PosixSemaphore"); }
   void Wait() override
   {
      // A signal handler can interrupt sem_wait with EINTR; without the retry Wait would return
      // without having taken a unit.
      while (sem_wait(&sem) != 0 && errno == EINTR) {
      }
   }
   void Post() override { sem_post(&sem); }

private:
   sem_t sem;
};

void
NoFree(void *)
{
}

// The key's destructor is NoFree, so a value left behind when a thread ends is not released here;
// it stays with whoever called Set.
class ThreadLocalImpl : public _ThreadLocal {
public:
   ThreadLocalImpl() { pthread_key_create(&key, NoFree); }
   ~ThreadLocalImpl() override { pthread_key_delete(key); }
   void Set(void *value) override
   {
      int r = pthread_setspecific(key, value);
      if (r != 0) {
         char buf[256];
         throw NewRuntimeException(strerror_r(r, buf, sizeof buf));
      }
   }
   void *Get() override { return pthread_getspecific(key); }

private:
   pthread_key_t key;
};

void *
ThreadEntry(void *arg)
{
   static_cast<Thread *>(arg)->Run();
   return nullptr;
}

}  // namespace

// Turns a relative wait into the absolute time pthread_cond_timedwait expects. The carry keeps
// tv_nsec below one second, as POSIX requires: 1500 ms at 700000 microseconds past the second
// gives nsec 1200000000, so tv_sec grows by 1 + 1 and tv_nsec is 200000000.
struct timespec
Deadline(int ms)
{
   struct timeval tv;
   gettimeofday(&tv, nullptr);
   struct timespec ts;
   int64_t nsec = (int64_t)tv.tv_usec * 1000 + (int64_t)(ms % 1000) * 1000000;
   ts.tv_sec = tv.tv_sec + ms / 1000 + (time_t)(nsec / 1000000000);
   ts.tv_nsec = (long)(nsec % 1000000000);
   return ts;
}

// The thread is detached, so nobody can join it and its end must be tracked by other means, as the
// pool does with its thread count. On false no thread runs and t still belongs to the caller.
bool
StartThread(Thread *t)
{
   pthread_attr_t attr;
   pthread_attr_init(&attr);
   pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
   pthread_t id;
   int r = pthread_create(&id, &attr, ThreadEntry, t);
   pthread_attr_destroy(&attr);
   if (r != 0) {
      // pthread_create returns its error instead of setting errno, which is where perror looks.
      errno = r;
      perror("pthread_create");
      return false;
   }
   return true;
}

void
ExitThread()
{
   pthread_exit(nullptr);
}

void
Sleep(int ms)
{
   usleep((useconds_t)ms * 1000);
}

Mutex *NewMutex() { return new PosixMutex(); }
Condition *NewCondition() { return new PosixCondition(); }
Semaphore *NewSemaphore(int initial) { return new PosixSemaphore(initial); }
_ThreadLocal *NewThreadLocal() { return new ThreadLocalImpl(); }

// Readers and writers share one condition, and the mutex is held just long enough to change the
// counters, not for the time the lock itself is held.
ReadWriteLock::ReadWriteLock() : mutex(NewMutex()), cond(NewCondition()), readers(0), writer(false)
{
}

ReadWriteLock::~ReadWriteLock()
{
   delete cond;
   delete mutex;
}

void
ReadWriteLock::ReadLock()
{
   MutexGuard g(mutex);
   // Waits for an active writer but not for a waiting one, so new readers may enter ahead of a
   // writer that is still queued.
   while (writer) {
      cond->Wait(mutex);
   }
   readers++;
}

void
ReadWriteLock::ReadUnlock()
{
   MutexGuard g(mutex);
   if (readers <= 0) {
      abort();
   }
   // Writers wait for zero readers, so earlier releases have nobody to wake.
   if (--readers == 0) {
      cond->Broadcast();
   }
}

void
ReadWriteLock::WriteLock()
{
   MutexGuard g(mutex);
   while (readers > 0 || writer) {
      cond->Wait(mutex);
   }
   writer = true;
}

void
ReadWriteLock::WriteUnlock()
{
   MutexGuard g(mutex);
   if (!writer) {
      abort();
   }
   writer = false;
   // A broadcast, since both readers and writers may be waiting and each must test its own
   // condition again.
   cond->Broadcast();
}

// The creator holds the first reference. Once the count reaches 0 it stays there: both Inc and Dec
// throw from then on.
RefCount::RefCount() : mutex(NewMutex()), count(1) {}

RefCount::~RefCount()
{
   delete mutex;
}

void
RefCount::Inc()
{
   MutexGuard g(mutex);
   if (count <= 0) {
      throw NewRuntimeException("RefCount::Inc");
   }
   count++;
}

// Returns true to the one caller that drops the last reference; that caller does the cleanup, as
// nothing is deleted here.
bool
RefCount::Dec()
{
   MutexGuard g(mutex);
   if (count <= 0) {
      throw NewRuntimeException("RefCount::Dec");
   }
   return --count == 0;
}

// Picks half of the lowest idle count, rounded up, without going below the minimum. With 10
// threads and a lowest idle of 5, n is 3; if the minimum is 8, that would leave 7, so n becomes 2.
int
ThreadsToReap(int minThreads, int threads, int lowestIdle)
{
   if (lowestIdle <= 0 || threads <= minThreads) {
      return 0;
   }
   int n = (lowestIdle + 1) / 2;
   if (threads - n < minThreads) {
      n = threads - minThreads;
   }
   return n;
}

namespace {

using SystemEventLib::Log;
using IO::Item;

// A queue node. A null fn marks an order for one worker to exit, which is why Schedule must not be
// given a null function.
struct Job {
   Job *next;
   void (*fn)(void *);
   void *arg;
};

class ThreadPoolImpl;

class TPThreadImpl : public Thread {
public:
   explicit TPThreadImpl(ThreadPoolImpl *pool) : pool(pool) {}
   void Run() override;

private:
   ThreadPoolImpl *pool;
};

class ThreadPoolTimer : public TimeLib::Timer {
public:
   explicit ThreadPoolTimer(ThreadPoolImpl *pool) : pool(pool) {}
   void Fire() override;
   void OnCancel() override {}

private:
   ThreadPoolImpl *pool;
};

// Workers and callers meet at one mutex, which guards the queue, the spare list and the counters.
// A worker sleeps on work, while Stop sleeps on exitCond until the last worker or the timer is
// gone.
class ThreadPoolImpl : public ThreadPool {
public:
   ThreadPoolImpl()
      : mutex(NewMutex()), work(NewCondition()), exitCond(NewCondition()), head(nullptr),
        tail(nullptr), spare(nullptr), minThreads(0), maxThreads(0), threads(0), idle(0),
        lowestIdle(0), reapSeconds(0), timer(nullptr), timerId(0), stopping(false)
   {
   }

   ~ThreadPoolImpl() override
   {
      Stop();
      // Nodes can outlast the workers: if a reap queued 2 exit markers and Stop adds one for each
      // of 5 threads, 2 of the 7 remain. Whatever is left is freed without being run.
      while (head != nullptr) {
         Job *n = head->next;
         delete head;
         head = n;
      }
      delete mutex;
      delete work;
      delete exitCond;
   }

   void Start(int minT, int maxT, int reap) override
   {
      minThreads = minT == 0 ? 1 : minT;
      maxThreads = maxT;
      idle = 0;
      lowestIdle = 0;
      reapSeconds = reap;
      mutex->Lock();
      // The mutex is held throughout, so a new worker blocks at the top of WorkerLoop until the
      // whole minimum has been started and counted.
      for (int i = 0; i < minThreads; i++) {
         TPThreadImpl *t = new TPThreadImpl(this);
         threads++;
         if (!StartThread(t)) {
            threads--;
            // Stop takes the mutex itself, so it has to be released first. Stop then ends the
            // workers that did start.
            mutex->Unlock();
            delete t;
            Stop();
            throw NewRuntimeException("Can't create minimum threads");
         }
      }
      timer = new ThreadPoolTimer(this);
      // The cast comes before the multiplication, so 3000000 seconds does not overflow an int.
      // Passing false makes the timer fire on the timer thread instead of through a dispatcher.
      timerId = TimeLib::StartTimer(timer, (int64_t)reapSeconds * 1000, false);
      mutex->Unlock();
   }

   // Blocks until the workers have left. A job must not call it on its own pool, because it would
   // wait for the very thread it runs on.
   void Stop() override
   {
      mutex->Lock();
      for (int i = threads; i > 0; i--) {
         Enqueue(nullptr, nullptr);
      }
      work->Broadcast();
      while (threads > 0) {
         exitCond->Wait(mutex);
      }
      lowestIdle = 0;
      minThreads = 0;
      maxThreads = 0;
      if (timer != nullptr) {
         // timerId is read after the waiting above, because a firing during that time re-arms the
         // timer under a new id. True means it was still listed and will not fire, so it can be
         // deleted here.
         if (TimeLib::CancelTimer(timerId)) {
            delete timer;
            timer = nullptr;
         } else {
            stopping = true;
            // The timer thread has already taken the timer and will call TimerFired. Waiting
            // releases the mutex so that it can run, see stopping, delete the timer and wake this
            // thread.
            while (timer != nullptr) {
               exitCond->Wait(mutex);
            }
            stopping = false;
         }
      }
      while (spare != nullptr) {
         Job *n = spare->next;
         delete spare;
         spare = n;
      }
      mutex->Unlock();
   }

   // The job is queued before any thread is created, so if creation fails it stays in line for an
   // existing worker and the failure is just logged.
   void Schedule(void (*fn)(void *), void *arg) override
   {
      MutexGuard g(mutex);
      Enqueue(fn, arg);
      // With no idle worker the signal reaches nobody, but a busy one looks at the queue again
      // before it sleeps, so the job is not missed.
      if (idle > 0 || threads >= maxThreads) {
         work->Signal();
         return;
      }
      TPThreadImpl *t = new TPThreadImpl(this);
      threads++;
      if (!StartThread(t)) {
         threads--;
         delete t;
         Log(3, Item("ThreadPoolImpl::Schedule: Couldn't create thread"));
      }
   }

   int ThreadCount() override
   {
      MutexGuard g(mutex);
      return threads;
   }

   int IdleCount() override
   {
      MutexGuard g(mutex);
      return idle;
   }

   void Reap() override
   {
      MutexGuard g(mutex);
      ReapLocked();
   }

   /* The reap timer fired (timer thread). */
   void TimerFired()
   {
      MutexGuard g(mutex);
      ReapLocked();
      if (stopping) {
         // Runs inside the timer's own Fire, so nothing may touch the timer after this returns.
         delete timer;
         timer = nullptr;
         exitCond->Broadcast();
      } else {
         // Timers are one-shot, so each firing arms the next under a new id.
         timerId = TimeLib::StartTimer(timer, (int64_t)reapSeconds * 1000, false);
      }
   }

   // Holds the mutex except while waiting or running a job. The queue is tested again after each
   // wake, so a wake without work just leads back to sleep.
   void WorkerLoop()
   {
      mutex->Lock();
      for (;;) {
         if (head == nullptr) {
            idle++;
            work->Wait(mutex);
            idle--;
            if (idle < lowestIdle) {
               lowestIdle = idle;
            }
            continue;
         }
         Job *j = head;
         head = j->next;
         if (head == nullptr) {
            tail = nullptr;
         }
         if (j->fn != nullptr) {
            // Jobs run unlocked, so they can call Schedule and other workers can go on. The node
            // is off the queue and belongs to this thread until it joins the spare list.
            mutex->Unlock();
            try {
               j->fn(j->arg);
            } catch (Throwable *e) {
               Log(5, Item("ThreadPool::Run: Exception: "), Item(e->GetMessage()),
                   Item(IO::LineEnd()));
               delete e;
            }
            mutex->Lock();
            j->next = spare;
            spare = j;
            continue;
         }
         Log(6, Item("ThreadPool thread exiting "), Item(idle));
         // Last words before the count says this thread is gone: once it
         // does, the pool (and the process) may end before this thread.
         Log(7, Item("ThreadPoolImpl: Thread exiting"));
         j->next = spare;
         spare = j;
         if (--threads == 0) {
            exitCond->Broadcast();
         }
         // Stop may now return and the pool be deleted, so no member may be used past this point.
         mutex->Unlock();
         return;
      }
   }

private:
   // The caller holds the mutex and must wake a worker itself. Nodes come from the spare list
   // first, so the heap is used just when that is empty.
   void Enqueue(void (*fn)(void *), void *arg)
   {
      Job *j = spare;
      if (j != nullptr) {
         spare = j->next;
      } else {
         j = new Job;
      }
      j->next = nullptr;
      j->fn = fn;
      j->arg = arg;
      if (tail != nullptr) {
         tail->next = j;
      } else {
         head = j;
      }
      tail = j;
   }

   // The caller holds the mutex. Threads are not stopped directly: each exit marker waits its turn
   // behind earlier jobs, and the count falls when a worker takes it.
   void ReapLocked()
   {
      Log(7, Item("ReapThreads: "), Item(lowestIdle));
      int n = ThreadsToReap(minThreads, threads, lowestIdle);
      if (n > 0) {
         Log(6, Item("Killing "), Item(n), Item(" threads "));
         for (int i = 0; i < n; i++) {
            Enqueue(nullptr, nullptr);
            work->Signal();
         }
      }
      // Starts a new measuring period from the present idle count; workers lower it as they wake.
      lowestIdle = idle;
   }

   Mutex *mutex;
   Condition *work;
   Condition *exitCond;
   Job *head;
   Job *tail;
   Job *spare;
   int minThreads;
   int maxThreads;
   int threads;
   int idle;
   int lowestIdle;
   int reapSeconds;
   ThreadPoolTimer *timer;
   int64_t timerId;
   bool stopping;
};

void
TPThreadImpl::Run()
{
   Log(7, Item("ThreadPoolImpl: Starting new thread"));
   pool->WorkerLoop();
   // Frees the object passed to StartThread. After a successful start nobody else may delete it.
   delete this;
}

void
ThreadPoolTimer::Fire()
{
   pool->TimerFired();
}

}  // namespace

ThreadPool *
NewThreadPool()
{
   return new ThreadPoolImpl();
}

}  // namespace ThreadLib
}  // namespace oru
