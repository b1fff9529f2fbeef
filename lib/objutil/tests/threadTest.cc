/*
 * Locks, the thread pool, the logger and the timers.
 */
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objutil/oruThread.h"
#include "oruTestUtil.h"

using namespace oru;
using oruTest::Str;
using oruTest::Thrown;

// Checks locks, timed waits, the worker pool, the logger and the timers against real threads and
// real clock readings. Gate keeps pool jobs blocked until the test opens it, so thread counts can
// be read at known points, and WaitFor polls for states that other threads reach later. Log output
// goes to a StringWriter, or to a file where the process dies, and is matched as text. The global
// logger is shared by the whole process, so a test that sets it clears it again before releasing
// the logger.
TEST(OruThread, MutexRefCountAndLocks)
{
   ThreadLib::Mutex *m = ThreadLib::NewMutex();
   EXPECT_EQ(Thrown<RuntimeException>([&] { m->CheckLock(); }), "CheckLock");
   m->Lock();
   m->CheckLock();
   // The lock is not recursive: the attempt fails even though this same thread is the holder.
   EXPECT_FALSE(m->TryLock());
   m->Unlock();
   EXPECT_TRUE(m->TryLock());
   m->Unlock();
   delete m;

   ThreadLib::RefCount rc;
   // A new count stands for one reference, so the first Dec drops the last one and returns true.
   // After that the count is dead, and both Dec and Inc throw.
   EXPECT_TRUE(rc.Dec());
   EXPECT_EQ(Thrown<RuntimeException>([&] { rc.Dec(); }), "RefCount::Dec");
   EXPECT_EQ(Thrown<RuntimeException>([&] { rc.Inc(); }), "RefCount::Inc");

   ThreadLib::ReadWriteLock rw;
   rw.ReadLock();
   rw.ReadLock();
   std::atomic<bool> wrote{false};
   std::thread writer([&] {
      rw.WriteLock();
      wrote = true;
      rw.WriteUnlock();
   });
   // Gives the writer time to reach the lock. A slow start cannot fail the next check, since wrote
   // then is false as well.
   ThreadLib::Sleep(20);
   EXPECT_FALSE(wrote);
   rw.ReadUnlock();
   rw.ReadUnlock();
   writer.join();
   EXPECT_TRUE(wrote);

   ThreadLib::_ThreadLocal *slot = ThreadLib::NewThreadLocal();
   int x;
   slot->Set(&x);
   // Starts out non-null so that the null found later must have come from Get in the other thread,
   // where the slot was never set.
   void *other = &x;
   std::thread([&] { other = slot->Get(); }).join();
   EXPECT_EQ(slot->Get(), &x);
   EXPECT_EQ(other, nullptr);
   delete slot;
}

TEST(OruThread, TimedWaitNormalisesTheDeadline)
{
   // 999 ms from any moment of a second keeps the nanoseconds below one second.
   for (int ms : {0, 1, 999, 1000, 1999, 2500}) {
      // Read before Deadline takes its own time, so the result can only be later than the expected
      // one; the 50000 microseconds below allow for delays between the two.
      struct timeval before;
      gettimeofday(&before, nullptr);
      struct timespec d = ThreadLib::Deadline(ms);
      EXPECT_GE(d.tv_nsec, 0);
      // Surplus nanoseconds must carry into the seconds: 1999 ms from half past a second is 2.499
      // s, so tv_sec grows by 2 and tv_nsec is 499000000.
      EXPECT_LT(d.tv_nsec, 1000000000L);
      int64_t wantUs = (int64_t)before.tv_sec * 1000000 + before.tv_usec + (int64_t)ms * 1000;
      int64_t gotUs = (int64_t)d.tv_sec * 1000000 + d.tv_nsec / 1000;
      EXPECT_GE(gotUs, wantUs);
      EXPECT_LT(gotUs - wantUs, 50000);
   }
   ThreadLib::Mutex *m = ThreadLib::NewMutex();
   ThreadLib::Condition *c = ThreadLib::NewCondition();
   m->Lock();
   int64_t t0 = TimeLib::NowMillis();
   // Nobody signals c, so the wait runs into its deadline. The mutex is held before the call and
   // again after it, hence the Unlock below.
   EXPECT_EQ(c->TimedWait(m, 30), ETIMEDOUT);
   EXPECT_GE(TimeLib::NowMillis() - t0, 29);
   m->Unlock();
   delete c;
   delete m;
}

TEST(OruThreadPool, ReapCounts)
{
   struct {
      int min, threads, lowestIdle, reaped;
   } cases[] = {
      {2, 6, 5, 3}, {2, 6, 0, 0}, {2, 3, 3, 1}, {1, 1, 1, 0}, {1, 10, 10, 5}, {4, 5, 9, 1},
   };
   for (auto &c : cases) {
      EXPECT_EQ(ThreadLib::ThreadsToReap(c.min, c.threads, c.lowestIdle), c.reaped)
         << c.min << " " << c.threads << " " << c.lowestIdle;
   }
}

namespace {

// A one-way barrier for pool jobs: once open it stays open. m guards open and order, while ran is
// atomic because jobs raise it after letting go of the lock. A gate must outlive the jobs that use
// it.
struct Gate {
   ThreadLib::Mutex *m = ThreadLib::NewMutex();
   ThreadLib::Condition *c = ThreadLib::NewCondition();
   bool open = false;
   std::atomic<int> ran{0};
   std::vector<int> order;
   ~Gate()
   {
      delete c;
      delete m;
   }
   void Wait()
   {
      ThreadLib::MutexGuard g(m);
      // The loop tests again after each wake-up, since a condition may wake without a signal. A
      // job arriving after Open does not wait at all.
      while (!open) {
         c->Wait(m);
      }
   }
   void Open()
   {
      ThreadLib::MutexGuard g(m);
      open = true;
      // Several jobs can be waiting at once, so all are woken. Setting open under the mutex keeps
      // a waiter from missing the change between its test and its wait.
      c->Broadcast();
   }
};

void
BlockingJob(void *arg)
{
   Gate *g = static_cast<Gate *>(arg);
   g->Wait();
   g->ran++;
}

struct Ordered {
   Gate *gate;
   int n;
};

void
OrderedJob(void *arg)
{
   Ordered *o = static_cast<Ordered *>(arg);
   ThreadLib::MutexGuard g(o->gate->m);
   o->gate->order.push_back(o->n);
}

void
ThrowingJob(void *)
{
   throw NewRuntimeException("job failed");
}

// Polls for at most 500 rounds of 5 ms, about 2.5 s, and returns the same way whether cond came
// true or not; the caller has to check the outcome itself.
void
WaitFor(const std::function<bool()> &cond)
{
   for (int i = 0; i < 500 && !cond(); i++) {
      ThreadLib::Sleep(5);
   }
}

}  // namespace

TEST(OruThreadPool, GrowsReapsAndStops)
{
   ThreadLib::ThreadPool *pool = ThreadLib::NewThreadPool();
   pool->Start(0, 10, 3600);  // minimum 0 starts one thread
   WaitFor([&] { return pool->IdleCount() == 1; });
   EXPECT_EQ(pool->ThreadCount(), 1);

   Gate gate;
   pool->Schedule(BlockingJob, &gate);
   // Until the worker has taken the first job it still counts as idle, and the growth expected
   // from the next Schedule would not be certain.
   WaitFor([&] { return pool->IdleCount() == 0; });
   pool->Schedule(BlockingJob, &gate);
   // Busy threads and none idle: the next job gets a new thread.
   EXPECT_EQ(pool->ThreadCount(), 2);
   pool->Schedule(BlockingJob, &gate);
   EXPECT_EQ(pool->ThreadCount(), 3);
   gate.Open();
   // Both parts are needed: a job raises ran before its thread goes back to being idle.
   WaitFor([&] { return gate.ran == 3 && pool->IdleCount() == 3; });
   EXPECT_EQ(pool->IdleCount(), 3);

   // Lowest idle since the last reap was 0 (all busy): nothing ends.
   pool->Reap();
   EXPECT_EQ(pool->ThreadCount(), 3);
   // Now 3 stayed idle throughout: (3 + 1) / 2 = 2 end, leaving the minimum 1.
   pool->Reap();
   // The surplus threads end on their own after Reap returns, so the count falls with a delay.
   WaitFor([&] { return pool->ThreadCount() == 1; });
   EXPECT_EQ(pool->ThreadCount(), 1);

   // A throwing job is logged and its thread takes the next one.
   IO::StringWriter *out = IO::NewStringWriter();
   SystemEventLib::Logger *logger = SystemEventLib::NewLogger(out);
   // Set before the failing job is queued, because the pool's thread reports the exception through
   // the global logger.
   SystemEventLib::SetGlobalLogger(logger);
   Ordered jobs[3] = {{&gate, 1}, {&gate, 2}, {&gate, 3}};
   pool->Schedule(ThrowingJob, nullptr);
   for (auto &j : jobs) {
      pool->Schedule(OrderedJob, &j);
   }
   // Stop runs every queued job before the threads exit.
   pool->Stop();
   // With every thread gone, order can be read below without taking the gate's mutex.
   EXPECT_EQ(pool->ThreadCount(), 0);
   EXPECT_EQ(gate.order, (std::vector<int>{1, 2, 3}));
   SystemEventLib::SetGlobalLogger(nullptr);
   String text;
   out->GetString(String::COPY, text);
   std::string log = Str(text);
   size_t at = log.find("ThreadPool::Run: Exception: job failed");
   EXPECT_NE(at, std::string::npos) << log;
   // The phrase found is 38 characters long, so searching from at + 40 starts behind it and shows
   // that the failure was logged just once.
   EXPECT_EQ(log.find("job failed", at + 40), std::string::npos) << log;
   logger->Release();
   delete pool;
}

namespace {

std::string
LogText(IO::StringWriter *w)
{
   String s;
   w->GetString(String::COPY, s);
   return Str(s);
}

}  // namespace

TEST(OruLogger, PrefixesAndLevels)
{
   IO::StringWriter *out = IO::NewStringWriter();
   SystemEventLib::Logger *l = SystemEventLib::NewLogger(out);
   EXPECT_EQ(l->threshold, 5);
   l->Begin(4);
   SystemEventLib::LogItems(l, IO::Item("first"));
   std::regex stamp(R"(\[DATE \d{4}-\d\d-\d\d \d\d:\d\d:\d\d warning\] first\n)");
   // regex_match must cover the whole text, so a missing newline or any extra output fails too.
   EXPECT_TRUE(std::regex_match(LogText(out), stamp)) << LogText(out);

   out->Reset();
   l->Begin(5);
   SystemEventLib::LogItems(l, IO::Item("x="), IO::Item(3));
   std::regex elapsed(R"(\[\d\d:\d\d:\d\d\.\d{3} info\] x=3\n)");
   EXPECT_TRUE(std::regex_match(LogText(out), elapsed)) << LogText(out);

   SystemEventLib::SetGlobalLogger(l);
   out->Reset();
   // Higher numbers are less important: 6 and 7 lie above the threshold of 5 and write nothing,
   // not even a prefix.
   SystemEventLib::Log(6, IO::Item("verbose"));
   SystemEventLib::Log(7, IO::Item("trivia"));
   EXPECT_EQ(out->GetLength(), 0);
   // An unknown name is reported by the return value and leaves the threshold as it was.
   EXPECT_FALSE(l->SetLevel(String(String::BORROW, "loud")));
   EXPECT_EQ(l->threshold, 5);
   EXPECT_TRUE(l->SetLevel(String(String::BORROW, "trivia")));
   SystemEventLib::Log(7, IO::Item("trivia"));
   EXPECT_NE(LogText(out).find("trivia] trivia"), std::string::npos);
   EXPECT_EQ(Str(l->GetLevelName()), "trivia");
   SystemEventLib::SetGlobalLogger(nullptr);

   // End needs a level set by Begin, and the line before it has already used its own up.
   EXPECT_EQ(Thrown<RuntimeException>([&] { l->End(); }), "Missing log level");
   l->threshold = 9;
   EXPECT_EQ(Thrown<RuntimeException>([&] { l->GetLevelName(); }), "Unknown log level");

   // A child shares the output and keeps its parent alive.
   SystemEventLib::Logger *child = SystemEventLib::NewChildLogger(l);
   l->Release();
   out->Reset();
   child->Begin(3);
   SystemEventLib::LogItems(child, IO::Item("from child"));
   EXPECT_NE(LogText(out).find("error] from child"), std::string::npos);
   child->Release();
}

TEST(OruLogger, TraceWriterBelowThresholdPassesThrough)
{
   IO::StringWriter *logOut = IO::NewStringWriter();
   SystemEventLib::Logger *l = SystemEventLib::NewLogger(logOut);
   IO::StringWriter *target = IO::NewStringWriter();
   IO::Writer *t = SystemEventLib::NewTraceWriter(l, 6, target);
   t->Write("data", 4);
   EXPECT_EQ(logOut->GetLength(), 0);
   EXPECT_EQ(LogText(target), "data");
   // The threshold is looked up at each write, so raising it also affects a trace writer that
   // already exists.
   l->threshold = 6;
   t->Write("more", 4);
   EXPECT_NE(LogText(logOut).find("verbose] TraceWriter: \"more\""), std::string::npos);
   delete t;
   l->Release();

   EXPECT_EQ(Thrown<IO::IOException>(
                [] { SystemEventLib::NewRolloverWriter("/nonexistent/r", "r", 1, 1); }),
             "Rollover writer not supported");
}

TEST(OruLoggerDeathTest, PanicLineAbortsAfterFlush)
{
   oruTest::TempDir dir;
   std::string path = dir.File("panic.log");
   // The statement runs in a child process, so only the file carries its result back to the test.
   // The empty pattern accepts any error output.
   EXPECT_DEATH(
      {
         SystemEventLib::Logger *l = SystemEventLib::NewLogger(IO::OpenFileWriter(path.c_str()));
         l->Begin(2);
         SystemEventLib::LogItems(l, IO::Item("the end"));
      },
      "");
   std::string text = oruTest::Run("cat " + path);
   EXPECT_NE(text.find("panic] the end\n"), std::string::npos) << text;
}

namespace {

// Notes its number when it fires. The mutex is needed because Fire runs while the test's own
// thread may be reading the log.
class RecordTimer : public TimeLib::Timer {
public:
   RecordTimer(std::vector<int> *log, ThreadLib::Mutex *m, int n) : log(log), m(m), n(n) {}
   void Fire() override
   {
      ThreadLib::MutexGuard g(m);
      log->push_back(n);
   }
   void OnCancel() override {}
   std::vector<int> *log;
   ThreadLib::Mutex *m;
   int n;
};

class ThrowTimer : public TimeLib::Timer {
public:
   void Fire() override { throw NewRuntimeException("timer failed"); }
   void OnCancel() override {}
};

}  // namespace

TEST(OruTimer, SameDueTimeFiresNewestFirst)
{
   ASSERT_TRUE(TimeLib::InitTimers());
   ThreadLib::Mutex *m = ThreadLib::NewMutex();
   std::vector<int> log;
   RecordTimer a(&log, m, 1), b(&log, m, 2), c(&log, m, 3), late(&log, m, 4);
   ThrowTimer boom;
   // 80 ms ahead leaves time to start all the timers before the first one is due.
   int64_t due = TimeLib::NowMillis() + 80;
   int64_t idLate = TimeLib::StartTimerAt(&late, due + 20, false);
   TimeLib::StartTimerAt(&boom, due - 10, false);  // a throwing timer stops nothing
   int64_t ia = TimeLib::StartTimerAt(&a, due, false);
   int64_t ib = TimeLib::StartTimerAt(&b, due, true);  // no dispatcher: fires here too
   TimeLib::StartTimerAt(&c, due, false);
   EXPECT_EQ(ib, ia + 1);
   // Ids are handed out one by one: the throwing timer took the one between late and a.
   EXPECT_EQ(idLate + 2, ia);
   RecordTimer cancelled(&log, m, 9);
   // Takes a delay instead of a time. At 50 ms it would fire before the others, so a failed cancel
   // would put a 9 into the log.
   int64_t ic = TimeLib::StartTimer(&cancelled, 50, false);
   EXPECT_TRUE(TimeLib::CancelTimer(ic));
   WaitFor([&] {
      ThreadLib::MutexGuard g(m);
      return log.size() == 4;
   });
   {
      ThreadLib::MutexGuard g(m);
      // The three with equal due times come out in reverse order of their start, and late follows
      // although it was started first: the due time decides before the age.
      EXPECT_EQ(log, (std::vector<int>{3, 2, 1, 4}));
   }
   EXPECT_FALSE(TimeLib::CancelTimer(ia));  // already fired
   delete m;
}
