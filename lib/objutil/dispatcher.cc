/*
 * The dispatcher: one poll loop, a thread pool, and the registration
 * protocol of its completion handlers.
 *
 * Invariant: a handler is in the table exactly while `registered`; its
 * descriptor is watched only while registered and no callback of it runs.
 * Every flag change happens under the dispatcher's mutex, and a handler is
 * freed (after the mutex is released) at the first moment it is neither
 * `open` nor `busy`, so a callback in progress frees a closed handler on its
 * way out.  Arming writes one byte to the wake-up pipe so that a running
 * poll restarts with the new set.
 */
#include "objutil/oruDispatch.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "objutil/oruThread.h"

namespace oru {
namespace IO {

using SystemEventLib::Log;

namespace {

const int kReadMax = 4096;
const int kTimeoutMs = 30000;

// Shared by every dispatcher: Shutdown and SIGINT count a request, and a
// dispatcher stops when the count moved since it last stopped.
std::atomic<int> shutdownRequests{0};

void
OnInterrupt(int)
{
   shutdownRequests.fetch_add(1);
}

void
InstallInterruptHandler()
{
   static std::once_flag once;
   std::call_once(once, [] {
      struct sigaction sa;
      memset(&sa, 0, sizeof sa);
      sa.sa_handler = OnInterrupt;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGINT, &sa, nullptr);
   });
}

/* Closes fd and throws the IOException of the errno that was current. */
[[noreturn]] void
CloseAndThrow(int fd)
{
   int saved = errno;
   close(fd);
   errno = saved;
   ThrowSystemError();
}

bool
SetNonBlocking(int fd)
{
   int flags = fcntl(fd, F_GETFL);
   return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void
RunReady(void *handler)
{
   static_cast<CompletionHandler *>(handler)->OnReady();
}

void
LogException(const char *what, const Throwable *e)
{
   SystemEventLib::Logger *l = SystemEventLib::GetGlobalLogger();
   if (l != nullptr && l->threshold >= 3) {
      l->Begin(3);
      WriteItems(l, Item(what), Item(e->GetMessage()), Item(LineEnd()));
      WriteStackTrace(l, e);
      l->End();
   }
}

class DispatcherImpl;

class StreamImpl : public virtual SocketStream, public virtual CompletionHandler {
public:
   StreamImpl(DispatcherImpl *d, int fd, StreamHandler *h, int client) : handler(h), dispatcher(d)
   {
      worker = new StandardSocketWorker(fd, client);
   }
   ~StreamImpl() override
   {
      worker->CloseSocket();
      delete worker;
      if (handler != nullptr) {
         handler->OnRelease();
      }
   }

   void Describe(String &out) const override { out.SetDescription(this, "StreamImpl"); }
   int GetFd() override { return worker->fd; }
   void Free() override { delete this; }
   void SetHandler(StreamHandler *h) { handler = h; }

   int RequestRead(int size) override;
   void OnReady() override;
   int Wait(int direction, int timeoutMs) override;
   void Close() override;

private:
   char buffer[kReadMax];
   int requested = 0;
   StreamHandler *handler;
   DispatcherImpl *dispatcher;
};

class AcceptorImpl : public virtual Acceptor, public virtual CompletionHandler {
public:
   AcceptorImpl(DispatcherImpl *d, AcceptHandler *h, int fd) : handler(h), fd(fd), dispatcher(d)
   {
   }
   ~AcceptorImpl() override
   {
      close(fd);
      handler->OnRelease();
   }

   int GetFd() override { return fd; }
   void Free() override { delete this; }
   void OnReady() override;
   void Close() override;

private:
   AcceptHandler *handler;
   int fd;
   DispatcherImpl *dispatcher;
};

class DispatcherImpl : public Dispatcher {
public:
   DispatcherImpl() : mutex(ThreadLib::NewMutex()), pool(ThreadLib::NewThreadPool())
   {
      if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
         delete pool;
         delete mutex;
         ThrowSystemError();
      }
      seenShutdown = shutdownRequests.load();
      InstallInterruptHandler();
   }

   ~DispatcherImpl() override
   {
      TimeLib::DetachTimers(this);
      delete pool;
      close(wake[0]);
      close(wake[1]);
      delete mutex;
   }

   void Describe(String &out) const override { out.SetDescription(this, "DispatcherImpl"); }
   Acceptor *Listen(int port, AcceptHandler *handler) override;
   SocketStream *Connect(const char *host, int port, StreamHandler *handler) override;
   SocketStream *Attach(int fd, StreamHandler *handler) override;
   void Run() override;
   void Schedule(void (*fn)(void *), void *arg) override { pool->Schedule(fn, arg); }
   void Shutdown() override { shutdownRequests.fetch_add(1); }

   void Register(int fd, CompletionHandler *h)
   {
      ThreadLib::MutexGuard g(mutex);
      if ((size_t)fd >= table.size()) {
         table.resize((size_t)fd + 1, nullptr);
         watched.resize((size_t)fd + 1, 0);
      }
      table[fd] = h;
      h->registered = true;
   }

   void Arm(CompletionHandler *h, bool clearBusy)
   {
      bool free = false;
      {
         ThreadLib::MutexGuard g(mutex);
         if (clearBusy) {
            h->busy = false;
         }
         if (h->registered) {
            int fd = h->GetFd();
            watched[fd] = 1;
            if (fd > highest) {
               highest = fd;
            }
         } else {
            free = !h->open && !h->busy;
         }
      }
      if (free) {
         h->Free();
         return;
      }
      char c = 0;
      // A full pipe already holds a wake-up.
      if (write(wake[1], &c, 1) < 0 && errno != EAGAIN) {
         Log(3, Item("Dispatcher: wake-up failed"));
      }
   }

   void Remove(CompletionHandler *h, bool clearBusy)
   {
      bool free;
      {
         ThreadLib::MutexGuard g(mutex);
         if (clearBusy) {
            h->busy = false;
         }
         Unregister(h);
         free = !h->open && !h->busy;
      }
      if (free) {
         h->Free();
      }
   }

   void CloseHandler(CompletionHandler *h)
   {
      bool free;
      {
         ThreadLib::MutexGuard g(mutex);
         Unregister(h);
         if (!h->open) {
            abort();  // closed twice
         }
         h->open = false;
         free = !h->busy;
      }
      if (free) {
         h->Free();
      }
   }

   void Done(CompletionHandler *h)
   {
      bool free;
      {
         ThreadLib::MutexGuard g(mutex);
         h->busy = false;
         free = !h->open;
      }
      if (free) {
         h->Free();
      }
   }

private:
   void Unregister(CompletionHandler *h)
   {
      if (!h->registered) {
         return;
      }
      int fd = h->GetFd();
      if (fd < 0 || (size_t)fd >= table.size() || table[fd] != h) {
         abort();  // the table no longer matches its handlers
      }
      h->registered = false;
      table[fd] = nullptr;
      watched[fd] = 0;
   }

   bool ShutdownPending() const { return shutdownRequests.load() != seenShutdown; }
   void CloseDown();

   ThreadLib::Mutex *mutex;
   ThreadLib::ThreadPool *pool;
   int wake[2] = {-1, -1};
   int highest = 0;
   int seenShutdown = 0;
   std::vector<CompletionHandler *> table;
   std::vector<char> watched;
};

int
StreamImpl::RequestRead(int size)
{
   requested = size < kReadMax ? size : kReadMax;
   dispatcher->Arm(this, false);
   return 1;
}

void
StreamImpl::OnReady()
{
   try {
      int answer;
      if (requested < 1) {
         answer = handler->OnData(buffer, 0);
      } else {
         int n;
         try {
            n = Read(buffer, requested, kTimeoutMs);
         } catch (Throwable *e) {
            delete e;
            handler->OnClosed();
            dispatcher->Remove(this, true);
            return;
         }
         if (n == 0) {
            Log(6, Item("EOF on socket"), Item(LineEnd()));
            handler->OnClosed();
            dispatcher->Remove(this, true);
            return;
         }
         answer = handler->OnData(buffer, n);
      }
      if (answer < 0) {
         dispatcher->Done(this);
         return;
      }
      requested = answer < kReadMax ? answer : kReadMax;
      dispatcher->Arm(this, true);
   } catch (Throwable *e) {
      LogException("Dispatcher: Exception: ", e);
      delete e;
      handler->OnClosed();
      dispatcher->Remove(this, true);
   }
}

int
StreamImpl::Wait(int direction, int timeoutMs)
{
   struct pollfd p;
   p.fd = worker->fd;
   p.events = direction == SOCK_WANT_READ ? POLLIN : POLLOUT;
   p.revents = 0;
   int r;
   do {
      r = poll(&p, 1, timeoutMs);
   } while (r < 0 && errno == EINTR);
   if (r > 0) {
      return r;
   }
   if (r == 0) {
      Log(5, Item("StreamImpl::Read/Write: TIMEOUT"));
      throw new TimeoutException("Read/Write");
   }
   Log(7, Item("StreamImpl::Read/Write: poll ERROR"));
   ThrowSystemError();
}

void
StreamImpl::Close()
{
   dispatcher->Remove(this, false);
   dispatcher->CloseHandler(this);
}

void
AcceptorImpl::OnReady()
{
   struct sockaddr_in addr;
   socklen_t len = sizeof addr;
   // Accepted sockets are non-blocking from the start: no step can fail after accept.
   int s = accept4(fd, reinterpret_cast<struct sockaddr *>(&addr), &len,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
   if (s >= 0) {
      StreamImpl *stream = new StreamImpl(dispatcher, s, nullptr, 0);
      StreamHandler *h = nullptr;
      int initial = 0;
      if (!handler->OnAccept(stream, &addr, (int)len, h, initial)) {
         delete stream;
         handler->OnClosed();
         dispatcher->Remove(this, true);
         return;
      }
      if (h != nullptr) {
         stream->SetHandler(h);
         dispatcher->Register(s, stream);
         if (initial > 0) {
            stream->RequestRead(initial);
         }
      } else {
         Log(5, Item("Refused accepted socket."));
         delete stream;
      }
   } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      String text;
      GetErrorText(text);
      Log(3, Item("accept: "), Item(text));
      handler->OnClosed();
      dispatcher->Remove(this, true);
      return;
   }
   dispatcher->Arm(this, true);
}

void
AcceptorImpl::Close()
{
   dispatcher->Remove(this, false);
   dispatcher->CloseHandler(this);
}

Acceptor *
DispatcherImpl::Listen(int port, AcceptHandler *handler)
{
   int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (s < 0) {
      ThrowSystemError();
   }
   int one = 1;
   if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      CloseAndThrow(s);
   }
   int bound = -1;
   for (int p = port; p < port + 10; p++) {
      struct sockaddr_in a;
      memset(&a, 0, sizeof a);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons((uint16_t)p);
      if (p >= 0 && p <= 65535 && bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0) {
         bound = p;
         break;
      }
      if (p < 0 || p > 65535) {
         errno = EINVAL;
      }
   }
   if (bound < 0) {
      CloseAndThrow(s);
   }
   Log(5, Item("Bound to port "), Item(bound));
   if (listen(s, 5) != 0 || !SetNonBlocking(s)) {
      CloseAndThrow(s);
   }
   AcceptorImpl *a = new AcceptorImpl(this, handler, s);
   Register(s, a);
   Arm(a, false);
   return a;
}

SocketStream *
DispatcherImpl::Connect(const char *host, int port, StreamHandler *handler)
{
   if (handler == nullptr) {
      throw NewIllegalArgumentException("Connect: no stream handler");
   }
   struct sockaddr_in a;
   memset(&a, 0, sizeof a);
   String canonical;
   if (host == nullptr || !GetResolver()->Lookup(host, a.sin_addr, canonical)) {
      Log(5, Item("getaddrinfo couldn't find "), Item(host != nullptr ? host : ""));
      return nullptr;
   }
   a.sin_family = AF_INET;
   a.sin_port = htons((uint16_t)port);
   int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (s < 0) {
      ThrowSystemError();
   }
   if (connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || !SetNonBlocking(s)) {
      CloseAndThrow(s);
   }
   StreamImpl *stream = new StreamImpl(this, s, handler, 1);
   Register(s, stream);
   return stream;
}

SocketStream *
DispatcherImpl::Attach(int fd, StreamHandler *handler)
{
   if (fd < 0 || handler == nullptr) {
      throw NewIllegalArgumentException("Attach: bad descriptor or no stream handler");
   }
   StreamImpl *stream = new StreamImpl(this, fd, handler, 1);
   Register(fd, stream);
   return stream;
}

void
DispatcherImpl::Run()
{
   pool->Start(2, 10, 30);
   std::vector<struct pollfd> fds;
   std::vector<CompletionHandler *> ready;
   for (;;) {
      fds.clear();
      fds.push_back({wake[0], POLLIN, 0});
      {
         ThreadLib::MutexGuard g(mutex);
         for (int fd = 0; fd <= highest && (size_t)fd < watched.size(); fd++) {
            if (watched[fd]) {
               fds.push_back({fd, POLLIN, 0});
            }
         }
      }
      int n = poll(fds.data(), fds.size(), 1000);
      if (n < 0) {
         if (errno != EINTR) {
            String text;
            GetErrorText(text);
            Log(3, Item("poll: "), Item(text));
         }
         continue;
      }
      if (n == 0) {
         if (ShutdownPending()) {
            Log(5, Item("Shutting down"));
            CloseDown();
            return;
         }
         continue;
      }
      if (fds[0].revents != 0) {
         char drain[256];
         while (read(wake[0], drain, sizeof drain) > 0) {
         }
      }
      ready.clear();
      {
         ThreadLib::MutexGuard g(mutex);
         for (size_t i = 1; i < fds.size(); i++) {
            int fd = fds[i].fd;
            if (fds[i].revents != 0 && watched[fd] && table[fd] != nullptr) {
               watched[fd] = 0;  // one-shot until the callback re-arms
               table[fd]->busy = true;
               ready.push_back(table[fd]);
            }
         }
      }
      for (CompletionHandler *h : ready) {
         pool->Schedule(RunReady, h);
      }
   }
}

/*
 * Ends the connections still watched and waits for running callbacks.  The
 * descriptors stay with their handlers, which close them when their owners
 * close them: closing them here would let a later close hit a reused number.
 */
void
DispatcherImpl::CloseDown()
{
   {
      ThreadLib::MutexGuard g(mutex);
      for (int fd = 3; fd <= highest && (size_t)fd < watched.size(); fd++) {
         if (watched[fd]) {
            shutdown(fd, SHUT_RDWR);
         }
      }
   }
   pool->Stop();
   seenShutdown = shutdownRequests.load();
}

}  // namespace

Dispatcher *
NewDispatcher()
{
   return new DispatcherImpl();
}

}  // namespace IO
}  // namespace oru
