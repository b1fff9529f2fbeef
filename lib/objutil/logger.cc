/*
 * The levelled logger, the process-wide logger pointer and the trace
 * writer.  A line begins with the elapsed time since the last date stamp,
 * or with a new date stamp once the interval (one hour) has passed; the
 * mutex only guards the busy flag, never the writing.
 */
#include "objutil/oruThread.h"

#include <stdlib.h>
#include <atomic>
#include <string.h>
#include <unistd.h>

namespace oru {
namespace SystemEventLib {

using IO::Item;

namespace {

// The entry with a null name ends the table, so a scan needs no count.
struct LevelEntry {
   const String *name;
   int value;
};

const LevelEntry *
Levels()
{
   static const char *const names[] = {"none",    "quiet", "panic",   "error",
                                       "warning", "info",  "verbose", "trivia"};
   // Built once, on first use, and never freed, so references handed out by GetLevelName stay
   // valid until the process ends.
   static LevelEntry *table = [] {
      LevelEntry *t = new LevelEntry[9];
      for (int i = 0; i < 8; i++) {
         t[i].name = new String(String::BORROW, names[i]);
         t[i].value = i;
      }
      t[8].name = nullptr;
      t[8].value = 0;
      return t;
   }();
   return table;
}

// Copied by value into each child, so the copies point at the same objects. The root logger alone
// deletes them.
struct Shared {
   ThreadLib::Mutex *mutex;
   ThreadLib::Condition *cond;
   int64_t *lastStamp;
   int64_t *interval;
   IO::Writer *out;
};

class LoggerImpl : public virtual Logger {
public:
   /* Root. */
   explicit LoggerImpl(IO::Writer *out) : level(0), busy(false), parent(nullptr)
   {
      shared.mutex = ThreadLib::NewMutex();
      shared.cond = ThreadLib::NewCondition();
      // Starting from zero makes the first line's elapsed time the whole clock value; once that is
      // above the interval, the line opens with a date stamp.
      shared.lastStamp = new int64_t(0);
      shared.interval = new int64_t(3600000);
      shared.out = out;
   }

   /* Child: shares the parent's lock, output and date stamp. */
   explicit LoggerImpl(LoggerImpl *p) : level(0), busy(false), parent(p), shared(p->shared)
   {
      // The reference keeps the parent, and through it the shared objects, alive as long as this
      // child. The threshold is only copied here, so a later SetLevel on the parent does not reach
      // the child.
      p->AddRef();
      threshold = p->threshold;
   }

   ~LoggerImpl() override
   {
      if (parent != nullptr) {
         parent->Release();
         return;
      }
      delete shared.mutex;
      delete shared.cond;
      delete shared.out;
      delete shared.lastStamp;
      delete shared.interval;
   }

   void Describe(String &out) const override { out.SetDescription(this, "Logger"); }
   const char *GetName() const override { return shared.out->GetName(); }
   void Write(const void *data, int n) override { shared.out->Write(data, n); }
   void Flush() override { shared.out->Flush(); }
   void Close() override { shared.out->Close(); }

   // Opens a line and leaves the logger busy until End; another thread calling Begin on it
   // meanwhile waits.
   void Begin(int lvl) override
   {
      int64_t now = TimeLib::NowMillis();
      int64_t since;
      bool stamp;
      {
         ThreadLib::MutexGuard g(shared.mutex);
         // Tested in a loop because Broadcast wakes all waiters and only one of them can claim the
         // line.
         while (busy) {
            shared.cond->Wait(shared.mutex);
         }
         busy = true;
         level = lvl;
         since = now - *shared.lastStamp;
         // Strictly greater: with a last stamp of 10000000, a line at 13600000 still shows elapsed
         // time, and one at 13600001 gets a date.
         stamp = since > *shared.interval;
         if (stamp) {
            *shared.lastStamp = now;
         }
      }
      try {
         if (stamp) {
            IO::WriteItems(shared.out, Item("[DATE "), IO::TimeItem(now));
         } else {
            IO::WriteItems(shared.out, Item("["), IO::DurationItem(since));
         }
         const String *name = LevelName(lvl);
         IO::WriteItems(shared.out, Item(" "));
         if (name != nullptr) {
            IO::WriteItems(shared.out, Item(*name));
         }
         IO::WriteItems(shared.out, Item("] "));
      } catch (...) {
         // Without this, a failed prefix would leave busy set and the next Begin would wait
         // forever.
         CloseLine();
         throw;
      }
   }

   void End() override
   {
      // Level 0 means no line is open, as CloseLine leaves it.
      if (level == 0) {
         throw NewRuntimeException("Missing log level");
      }
      // Saved first because CloseLine resets level before the test for panic below.
      int ended = level;
      try {
         const String &eol = IO::LineEnd();
         shared.out->Write(eol.Chars(), eol.Length());
         shared.out->Flush();
      } catch (...) {
         CloseLine();
         throw;
      }
      CloseLine();
      // Level 2 is "panic": the process aborts only after the line has been written and flushed.
      if (ended == 2) {
         abort();
      }
   }

   void AddRef() override { refs.Inc(); }

   void Release() override
   {
      if (refs.Dec()) {
         delete this;
      }
   }

   bool SetLevel(const String &name) override
   {
      // An unknown name returns false and leaves the threshold as it was.
      for (const LevelEntry *e = Levels(); e->name != nullptr; e++) {
         if (e->name->Equals(name)) {
            threshold = e->value;
            return true;
         }
      }
      return false;
   }

   const String &GetLevelName() const override
   {
      const String *name = LevelName(threshold);
      if (name == nullptr) {
         throw NewRuntimeException("Unknown log level");
      }
      return *name;
   }

private:
   void CloseLine()
   {
      ThreadLib::MutexGuard g(shared.mutex);
      busy = false;
      level = 0;
      shared.cond->Broadcast();
   }

   ThreadLib::RefCount refs;
   // The level of the line being written, not the filter; that is threshold.
   int level;
   bool busy;
   LoggerImpl *parent;
   Shared shared;
};

std::atomic<Logger *> globalLogger{nullptr};

// Logs each call when the logger's threshold reaches this level, then passes it on. With level 5,
// a threshold of 4 stays silent and 5 logs. It owns target but not logger.
class TraceWriter : public IO::WriterImpl {
public:
   TraceWriter(Logger *logger, int level, IO::Writer *target)
      : logger(logger), level(level), target(target)
   {
   }
   ~TraceWriter() override { delete target; }
   void Describe(String &out) const override { out.SetDescription(this, "TraceWriter"); }

   void Write(const void *data, int n) override
   {
      if (logger->threshold >= level) {
         logger->Begin(level);
         String text(String::BORROW, (const char *)data, n);
         LogItems(logger, Item("TraceWriter: \""), Item(text), Item("\""));
      }
      // Forwarded after the trace, so a write that fails has already been logged.
      target->Write(data, n);
   }

   void Flush() override
   {
      if (logger->threshold >= level) {
         logger->Begin(level);
         LogItems(logger, Item("TraceWriter::Flush"));
      }
      target->Flush();
   }

   void Close() override
   {
      if (logger->threshold >= level) {
         logger->Begin(level);
         LogItems(logger, Item("TraceWriter::Close"));
      }
      target->Close();
   }

private:
   Logger *logger;
   int level;
   IO::Writer *target;
};

}  // namespace

const String *
LevelName(int level)
{
   // Keeps the index within the eight named entries, clear of the end marker.
   if (level < 0 || level > 7) {
      return nullptr;
   }
   return Levels()[level].name;
}

Logger *
NewLogger(IO::Writer *out)
{
   return new LoggerImpl(out);
}

Logger *
NewChildLogger(Logger *parent)
{
   // Logger is a virtual base, so static_cast could not make this downcast.
   return new LoggerImpl(dynamic_cast<LoggerImpl *>(parent));
}

void
SetGlobalLogger(Logger *logger)
{
   // Only the pointer is stored: no reference is taken, and none is released on the logger it
   // replaces.
   globalLogger = logger;
}

Logger *
GetGlobalLogger()
{
   return globalLogger;
}

void
ExitProcess(int status)
{
   // Ends the process at once, without atexit handlers, static destructors or flushing of stdio
   // buffers.
   _exit(status);
}

IO::Writer *
NewTraceWriter(Logger *logger, int level, IO::Writer *target)
{
   return new TraceWriter(logger, level, target);
}

IO::Writer *
NewRolloverWriter(const char *, const char *, int, int)
{
   // Thrown as a pointer, so a handler must catch IOException by pointer.
   throw new IO::IOException("Rollover writer not supported");
}

}  // namespace SystemEventLib
}  // namespace oru
