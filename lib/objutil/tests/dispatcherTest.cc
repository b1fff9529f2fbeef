/*
 * The dispatcher on 127.0.0.1: port fall-back, read sizes, end of stream,
 * closing from a callback, descriptors above 1023, pool timers, the
 * resolver seam, and the stream reader and writer.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "objutil/oruDispatch.h"
#include "objutil/oruThread.h"
#include "oruTestUtil.h"

using namespace oru;
using IO::SocketStream;

namespace {

/* Log lines of the process-wide logger, at every level, while it lives. */
class LogCapture : public IO::WriterImpl {
public:
   // The logger takes over the capture, so the returned pointer is only borrowed and is good until
   // Remove().
   static LogCapture *Install()
   {
      LogCapture *c = new LogCapture();
      SystemEventLib::Logger *l = SystemEventLib::NewLogger(c);
      l->threshold = 7;
      SystemEventLib::SetGlobalLogger(l);
      return c;
   }
   static void Remove()
   {
      // The global pointer is cleared before the release, so that a log call made afterwards does
      // not find a logger that is already deleted.
      SystemEventLib::Logger *l = SystemEventLib::GetGlobalLogger();
      SystemEventLib::SetGlobalLogger(nullptr);
      l->Release();  // deletes the capture too
   }
   void Describe(String &out) const override { out.SetDescription(this, "LogCapture"); }
   void Write(const void *data, int n) override
   {
      // The loop and pool threads may write while the test thread reads Text(), so both sides take
      // the lock.
      std::lock_guard<std::mutex> g(m);
      text.append(static_cast<const char *>(data), (size_t)n);
   }
   void Close() override {}
   std::string Text()
   {
      std::lock_guard<std::mutex> g(m);
      return text;
   }
   // Works on a copy of the text, so lines logged meanwhile are not counted. The search resumes
   // one character after each hit, so overlapping matches count too: "aa" is found twice in "aaa".
   int Count(const std::string &what)
   {
      std::string t = Text();
      int n = 0;
      for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) {
         n++;
      }
      return n;
   }
   /* The number after the last "Bound to port ". */
   int BoundPort()
   {
      std::string t = Text();
      size_t at = t.rfind("Bound to port ");
      // 14 is the length of "Bound to port "; atoi stops at the first character after the digits.
      // The result is -1 when no such line was logged.
      return at == std::string::npos ? -1 : atoi(t.c_str() + at + 14);
   }

private:
   std::mutex m;
   std::string text;
};

/* State that callbacks on pool threads change and the test waits on. */
class Observed {
public:
   // Runs f with m held, then wakes the waiters to test their conditions again. f must not lock m
   // itself, since the mutex is not recursive.
   void Change(const std::function<void()> &f)
   {
      std::lock_guard<std::mutex> g(m);
      f();
      cv.notify_all();
   }
   // Returns the condition's last value, so false means it still did not hold after ms
   // milliseconds. done runs with m held: it may read the fields directly, but a call such as
   // Data(), which locks m again, would deadlock.
   bool WaitFor(const std::function<bool()> &done, int ms = 5000)
   {
      std::unique_lock<std::mutex> g(m);
      return cv.wait_for(g, std::chrono::milliseconds(ms), done);
   }

   // Public so that a test can hold the lock while it looks at several fields together.
   std::mutex m;
   std::condition_variable cv;
};

// Records what a stream reports to its handler. The fields are written under m, so a test reads
// them in WaitFor, through Data() or with m held while the stream is active.
class Recorder : public IO::StreamHandler, public Observed {
public:
   void OnRelease() override
   {
      Change([&] { released = true; });
   }
   int OnData(const char *buffer, int count) override
   {
      // The hook runs before the data is recorded and without the lock, so it may lock m itself,
      // and a waiter sees the bytes only once the hook has returned. The result is the size of the
      // next read; a negative one stops reading.
      int result = hook ? hook(count) : answer.load();
      Change([&] {
         data.append(buffer, (size_t)count);
         counts.push_back(count);
      });
      return result;
   }
   void OnClosed() override
   {
      Change([&] { closed++; });
   }
   std::string Data()
   {
      std::lock_guard<std::mutex> g(m);
      return data;
   }

   std::string data;
   std::vector<int> counts;
   int closed = 0;
   bool released = false;
   // Atomic because the test changes it while OnData may be reading it outside the lock.
   std::atomic<int> answer{4096};
   std::function<int(int)> hook;  // runs in OnData, unlocked
};

// Gives every accepted stream the same recorder and keeps only the latest stream pointer, so it
// suits one connection per test.
class Acceptance : public IO::AcceptHandler {
public:
   void OnRelease() override {}
   bool OnAccept(SocketStream *s, const void *, int addressLength, IO::StreamHandler *&handler,
                 int &initialSize) override
   {
      EXPECT_EQ(addressLength, (int)sizeof(sockaddr_in));
      stream = s;  // read by the test only after the stream's data arrived
      handler = &recorder;
      initialSize = initial;
      return true;
   }
   void OnClosed() override {}

   SocketStream *stream = nullptr;
   Recorder recorder;
   int initial = 4096;
};

// Takes host and port in host byte order and converts both here; callers pass constants such as
// INADDR_LOOPBACK unconverted.
sockaddr_in
Address(uint32_t host, int port)
{
   sockaddr_in a{};
   a.sin_family = AF_INET;
   a.sin_port = htons((uint16_t)port);
   a.sin_addr.s_addr = htonl(host);
   return a;
}

/* A listening socket on any address; port 0 picks one.  -1 when the port is taken. */
int
ListenOn(int port)
{
   int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in a = Address(INADDR_ANY, port);
   if (bind(s, (sockaddr *)&a, sizeof a) != 0 || listen(s, 5) != 0) {
      close(s);
      return -1;
   }
   return s;
}

// Asks the kernel, which is the only way to learn the port chosen after a bind to port 0.
int
PortOf(int s)
{
   sockaddr_in a{};
   socklen_t len = sizeof a;
   getsockname(s, (sockaddr *)&a, &len);
   return ntohs(a.sin_port);
}

// The kernel completes the connection from the listen backlog, so this returns before anyone calls
// accept. A failed connect is recorded as a test failure, but the descriptor is still returned,
// and the caller closes it.
int
ConnectTo(int port)
{
   int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in a = Address(INADDR_LOOPBACK, port);
   EXPECT_EQ(connect(s, (sockaddr *)&a, sizeof a), 0) << strerror(errno);
   return s;
}

// The count includes ".", ".." and the descriptor opendir itself uses, so only the difference
// between two calls means anything.
int
OpenDescriptors()
{
   int n = 0;
   DIR *d = opendir("/proc/self/fd");
   while (readdir(d) != nullptr) {
      n++;
   }
   closedir(d);
   return n;
}

// Knows one name and one address. The canonical name differs from the name the reverse lookup
// gives, so a test can tell which lookup an answer came from.
class FakeResolver : public IO::Resolver {
public:
   bool Lookup(const char *name, in_addr &address, String &canonical) override
   {
      if (strcmp(name, "peer.test") != 0) {
         return false;
      }
      address.s_addr = htonl(INADDR_LOOPBACK);
      canonical.Assign(String::COPY, "peer.canonical.test");
      return true;
   }
   bool ReverseLookup(const in_addr &address, String &hostName) override
   {
      if (address.s_addr != htonl(INADDR_LOOPBACK)) {
         return false;
      }
      hostName.Assign(String::COPY, "peer.test");
      return true;
   }
};

/* A dispatcher whose loop runs on a thread of the test. */
class OruDispatcher : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The capture goes in before the dispatcher is made and comes out after it is deleted, so it
      // covers the dispatcher's whole life.
      log = LogCapture::Install();
      d = IO::NewDispatcher();
   }
   void TearDown() override
   {
      // Joinable only when the test called Start and has not called Stop itself. The loop uses d,
      // so it must have ended before the delete; a thread destroyed while still joinable would
      // also terminate the process.
      if (running.joinable()) {
         Stop();
      }
      delete d;
      LogCapture::Remove();
   }
   void Start()
   {
      running = std::thread([this] { d->Run(); });
   }
   /* Returns after a second without activity. */
   void Stop()
   {
      d->Shutdown();
      running.join();
   }

   LogCapture *log = nullptr;
   IO::Dispatcher *d = nullptr;
   std::thread running;
};

}  // namespace

TEST_F(OruDispatcher, ListenFallsBackCapsReadsAndClosesOnce)
{
   // This socket stays open through the first half, so Listen cannot have the port it asks for and
   // must move on to a later one.
   int taken = ListenOn(0);
   ASSERT_GE(taken, 0);
   int port = PortOf(taken);
   Acceptance acc;
   // Both the first read size and the later ones ask for 10000, so counts of at most 4096 show the
   // dispatcher's own cap and not the handler's wish.
   acc.initial = 10000;
   acc.recorder.answer = 10000;
   Start();
   IO::Acceptor *acceptor = d->Listen(port, &acc);
   // The port actually used is taken from the log line. Ten ports are tried in all: with 40000
   // taken, the result lies from 40001 to 40009.
   int bound = log->BoundPort();
   EXPECT_GT(bound, port);
   EXPECT_LE(bound, port + 9);

   int c = ConnectTo(bound);
   std::string sent;
   // The pattern repeats every 23 bytes, which does not divide 4096, so a lost, doubled or swapped
   // block shows up in the comparison. At 4096 bytes a read, 20000 bytes need at least five reads.
   for (int i = 0; i < 20000; i++) {
      sent += (char)('a' + i % 23);
   }
   ASSERT_EQ(write(c, sent.data(), sent.size()), (ssize_t)sent.size());
   // Closing at once puts the end of stream right behind the data; all of the data must still be
   // delivered.
   close(c);
   Recorder &r = acc.recorder;
   ASSERT_TRUE(r.WaitFor([&] { return r.closed > 0; }));
   ThreadLib::Sleep(100);  // a second OnClosed would come now
   {
      std::lock_guard<std::mutex> g(r.m);
      EXPECT_EQ(r.closed, 1);
      EXPECT_EQ(r.data, sent);
      for (int n : r.counts) {
         EXPECT_GT(n, 0);
         EXPECT_LE(n, 4096);
      }
   }
   EXPECT_EQ(log->Count("EOF on socket"), 1);
   // End of stream calls OnClosed but does not release the handler; OnRelease follows only after
   // the stream's own Close.
   acc.stream->Close();
   EXPECT_TRUE(r.WaitFor([&] { return r.released; }));
   acceptor->Close();
   close(taken);

   // All ten ports taken: an error, and no descriptor left behind.
   std::vector<int> held;
   // Looks for ten free ports in a row: 20000 to 20009, then 20997 to 21006 and so on. A run that
   // hits a used port is closed and cleared, which lets the loop go on.
   for (int base = 20000; base < 60000 && held.empty(); base += 997) {
      for (int p = base; p < base + 10; p++) {
         int s = ListenOn(p);
         if (s < 0) {
            break;
         }
         held.push_back(s);
      }
      if (held.size() < 10) {
         for (int s : held) {
            close(s);
         }
         held.clear();
      }
   }
   ASSERT_EQ(held.size(), 10u);
   // Counted with the ten sockets already open, so a difference afterwards can only come from the
   // failed Listen.
   int before = OpenDescriptors();
   EXPECT_NE(oruTest::Thrown<IO::IOException>([&] { d->Listen(PortOf(held[0]), &acc); }),
             "<none>");
   EXPECT_EQ(OpenDescriptors(), before);
   for (int s : held) {
      close(s);
   }
}

TEST_F(OruDispatcher, ConnectsThroughResolverAndDefersCloseInCallback)
{
   // The resolver is process-wide and the fake is a local, so the previous one is put back before
   // the test ends.
   FakeResolver fake;
   IO::Resolver *previous = IO::SetResolver(&fake);
   int server = ListenOn(0);
   Start();
   Recorder r;
   // A name the resolver does not know gives a null stream, not an exception.
   EXPECT_EQ(d->Connect("elsewhere.test", PortOf(server), &r), nullptr);
   SocketStream *s = d->Connect("peer.test", PortOf(server), &r);
   ASSERT_NE(s, nullptr);
   int peer = accept(server, nullptr, nullptr);
   ASSERT_GE(peer, 0);
   EXPECT_EQ(s->Write("hello", 5, 1000), 5);
   char buf[16] = {0};
   EXPECT_EQ(read(peer, buf, sizeof buf), 5);
   EXPECT_STREQ(buf, "hello");

   // Closed from its own callback: released only once the callback is over.
   bool releasedInside = true;
   // The sleep gives a wrong early release time to show. The hook then returns 100, a request for
   // more data, although the stream is already closed.
   r.hook = [&](int) {
      s->Close();
      ThreadLib::Sleep(100);
      std::lock_guard<std::mutex> g(r.m);
      releasedInside = r.released;
      return 100;
   };
   s->RequestRead(100);
   ASSERT_EQ(write(peer, "x", 1), 1);
   ASSERT_TRUE(r.WaitFor([&] { return r.released; }));
   EXPECT_FALSE(releasedInside);
   EXPECT_EQ(r.Data(), "x");
   // Closing the stream from this side does not count as the peer's end of stream, so OnClosed is
   // not called.
   EXPECT_EQ(r.closed, 0);
   EXPECT_EQ(read(peer, buf, sizeof buf), 0);  // the stream closed its socket
   close(peer);
   close(server);
   IO::SetResolver(previous);
}

TEST_F(OruDispatcher, ServesDescriptorAbove1023AndResumesAfterStop)
{
   struct rlimit saved;
   ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
   struct rlimit raised = saved;
   // dup2 refuses a target at or above the soft limit, so the limit must exceed 1500 first.
   if (raised.rlim_cur < 2048) {
      raised.rlim_cur = 2048;
      if (raised.rlim_max < 2048) {
         raised.rlim_max = 2048;  // only root may raise the hard limit
      }
      if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
         GTEST_SKIP() << "cannot raise RLIMIT_NOFILE";
      }
   }
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
   // Above the 1024 descriptors an fd_set can hold, so a loop built on select could not watch it.
   const int high = 1500;
   ASSERT_EQ(dup2(sv[0], high), high);
   close(sv[0]);
   ASSERT_EQ(fcntl(high, F_SETFL, O_NONBLOCK), 0);

   Recorder r;
   r.answer = -1;  // stop after each delivery
   Start();
   SocketStream *s = d->Attach(high, &r);
   s->RequestRead(100);
   ASSERT_EQ(write(sv[1], "ping", 4), 4);
   ASSERT_TRUE(r.WaitFor([&] { return r.data.size() == 4; }));
   ASSERT_EQ(write(sv[1], "pong", 4), 4);
   // "pong" waits in the socket buffer meanwhile; the RequestRead below delivers it, which makes 8
   // bytes in all.
   EXPECT_FALSE(r.WaitFor([&] { return r.data.size() > 4; }, 200));  // not watched
   r.answer = 100;
   s->RequestRead(100);
   ASSERT_TRUE(r.WaitFor([&] { return r.data.size() == 8; }));
   EXPECT_EQ(r.Data(), "pingpong");
   close(sv[1]);
   ASSERT_TRUE(r.WaitFor([&] { return r.closed == 1; }));
   s->Close();
   EXPECT_TRUE(r.WaitFor([&] { return r.released; }));
   // The stream owned the descriptor: after its release the number is no longer open.
   EXPECT_EQ(fcntl(high, F_GETFD), -1);
   Stop();
   setrlimit(RLIMIT_NOFILE, &saved);
}

namespace {

class FlagTimer : public TimeLib::Timer, public Observed {
public:
   void Fire() override
   {
      Change([&] { fired = true; });
   }
   void OnCancel() override {}
   bool fired = false;
};

}  // namespace

TEST_F(OruDispatcher, PoolTimersRunOnTheDispatchersPool)
{
   ASSERT_TRUE(TimeLib::InitTimers(d));
   // Both timers live on the stack, so each must have fired before the test returns.
   FlagTimer onPool, onTimerThread;
   // Both are due at once; the last argument alone decides whether Fire runs on the dispatcher's
   // pool or on the timer thread.
   TimeLib::StartTimer(&onPool, 0, true);
   TimeLib::StartTimer(&onTimerThread, 0, false);
   EXPECT_TRUE(onTimerThread.WaitFor([&] { return onTimerThread.fired; }));
   // The pool starts with Run: until then the pool timer waits in its queue.
   EXPECT_FALSE(onPool.WaitFor([&] { return onPool.fired; }, 200));
   Start();
   EXPECT_TRUE(onPool.WaitFor([&] { return onPool.fired; }));
   Stop();
   // Detaches the timers from the dispatcher while it still exists; TearDown deletes it next.
   TimeLib::InitTimers(nullptr);
}

TEST(OruResolveHost, AnswersThroughTheResolver)
{
   FakeResolver fake;
   IO::Resolver *previous = IO::SetResolver(&fake);
   // On a false result, out holds the name as given. That covers an address without a known host,
   // "1.2.3", which is not a full address, and an unknown name.
   struct Case {
      const char *name;
      bool reverse;
      bool result;
      const char *out;
   } cases[] = {
      {"127.0.0.1", true, true, "peer.test"},
      {"127.0.0.1", false, false, "127.0.0.1"},  // found, but not asked for
      {"10.0.0.1", true, false, "10.0.0.1"},
      {"1.2.3", true, false, "1.2.3"},
      {"peer.test", false, true, "peer.canonical.test"},
      {"nowhere.test", true, false, "nowhere.test"},
   };
   for (const Case &c : cases) {
      String out;
      EXPECT_EQ(IO::ResolveHost(String(String::BORROW, c.name), out, c.reverse), c.result)
         << c.name;
      EXPECT_EQ(oruTest::Str(out), c.out) << c.name;
   }
   IO::SetResolver(previous);
}

TEST(OruStreamReader, LimitReadSizeAndWriter)
{
   // Run is never called here, so the reader and writer work directly on the stream from this
   // thread.
   IO::Dispatcher *d = IO::NewDispatcher();
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
   Recorder r;
   SocketStream *s = d->Attach(sv[0], &r);
   ASSERT_EQ(write(sv[1], "abcdefghijklmnop", 16), 16);

   IO::StreamReader *reader = IO::NewStreamReader(s, "peer");
   EXPECT_STREQ(reader->GetName(), "peer");
   // At the limit Get returns 0, which ends the loop after "abcde" with the rest still unread. A
   // limit of 0 lifts it, leaving 16 - 5 = 11 characters.
   reader->SetLimit(5);
   std::string got;
   for (char c = reader->Get(); c != 0; c = reader->Get()) {
      got += c;
   }
   EXPECT_EQ(got, "abcde");
   EXPECT_EQ(reader->Available(), 0);
   reader->SetLimit(0);
   EXPECT_EQ(reader->Available(), 11);
   char buf[16];
   // The buffer is not initialised, so the string comparison also needs the terminator Read
   // writes. Of the 11 characters 8 are taken, and "nop" remains.
   EXPECT_EQ(reader->Read(buf, 10), 8);
   EXPECT_STREQ(buf, "fghijklm");
   // Too small a buffer fails without consuming anything: "nop" is still there for the next Read.
   EXPECT_EQ(reader->Read(buf, 2), -1);
   // Appended text queues behind what is unread, so 3 + 3 = 6 characters follow.
   reader->Append("XYZ", 3);
   EXPECT_EQ(reader->Read(buf, 8), 6);  // all that is buffered: no read waits
   EXPECT_STREQ(buf, "nopXYZ");

   IO::Writer *w = IO::NewStreamWriter(s);
   w->Write("reply", 5);
   char back[8] = {0};
   EXPECT_EQ(read(sv[1], back, sizeof back), 5);
   EXPECT_STREQ(back, "reply");
   close(sv[1]);
   EXPECT_EQ(reader->Read(buf, sizeof buf), -1);  // end of stream
   delete reader;
   w->Close();  // closes the stream
   // Checked without waiting: with no loop running, the release has happened by the time Close
   // returns.
   EXPECT_TRUE(r.released);
   delete w;
   delete d;
}
