/*
 * oru::IO dispatcher: a small reactor for TCP sockets and descriptors.
 *
 * One loop (Run) polls the watched descriptors; a ready one is handed to a
 * pool thread, which reads up to the requested size (at most 4096 bytes) and
 * passes the bytes to the user's StreamHandler, whose answer is the size
 * wanted next.  Watching is one-shot: the loop stops watching a descriptor
 * before scheduling its callback and the callback re-arms it on its way
 * out, so at most one callback per handler runs at a time.  A handler is
 * deleted exactly when it is closed and no callback of it is running.
 *
 * Descriptors of any number are served (poll and a growable table); the
 * loop is woken through a pipe of its own when a descriptor is armed.
 */
#ifndef QARSEN_OBJUTIL_ORUDISPATCH_H
#define QARSEN_OBJUTIL_ORUDISPATCH_H

#include <netinet/in.h>

#include "objutil/oru.h"
#include "objutil/oruIO.h"

namespace oru {
namespace IO {

class Stream : public virtual Interface {
public:
   /* Sets the size of the next read (capped at 4096) and watches; 1. */
   virtual int RequestRead(int size) = 0;
   /* Bytes read, 0 at the end of the stream; throws IOException, TimeoutException. */
   virtual int Read(void *buffer, int size, int timeoutMs) = 0;
   /* Writes all bytes and returns length; throws as Read. */
   virtual int Write(const void *data, int length, int timeoutMs) = 0;
   virtual void Close() = 0;
};

/* Status of a worker step. */
enum { SOCK_DONE = 0, SOCK_FAILED = 1, SOCK_WANT_READ = 2, SOCK_WANT_WRITE = 3 };

class SocketWorker {
public:
   SocketWorker(int fd, int client) : fd(fd), client(client) {}
   virtual ~SocketWorker() {}
   /* SOCK_DONE with count (0: end of stream), or another status. */
   virtual int ReadSome(void *buffer, int size, int &count) = 0;
   virtual int WriteSome(const void *data, int length, int &count) = 0;
   virtual void CloseSocket() = 0;
   virtual int Query() { return 0; }

   int fd;
   int client;  // 1 for Connect and Attach, 0 for accepted sockets
};

class StandardSocketWorker : public SocketWorker {
public:
   using SocketWorker::SocketWorker;
   int ReadSome(void *buffer, int size, int &count) override;
   int WriteSome(const void *data, int length, int &count) override;
   void CloseSocket() override;
};

class SocketStream : public virtual Stream {
public:
   int Read(void *buffer, int size, int timeoutMs) override;
   int Write(const void *data, int length, int timeoutMs) override;
   /* Waits for reading (SOCK_WANT_READ) or writing; throws on time-out. */
   virtual int Wait(int direction, int timeoutMs) = 0;

protected:
   SocketWorker *worker = nullptr;
};

/* What the dispatcher watches; the flags are guarded by its mutex. */
class CompletionHandler {
public:
   virtual int GetFd() = 0;
   /* On a pool thread, when the descriptor is readable. */
   virtual void OnReady() = 0;
   virtual void Free() = 0;

   bool open = true;
   bool registered = false;
   bool busy = false;

protected:
   ~CompletionHandler() {}
};

class Acceptor {
public:
   virtual ~Acceptor() {}
   virtual void Close() = 0;
};

class StreamHandler {
public:
   virtual ~StreamHandler() {}
   virtual void OnRelease() = 0;
   /* The bytes read (count 0 when the request was empty); the size wanted next, < 0 to stop. */
   virtual int OnData(const char *buffer, int count) = 0;
   virtual void OnClosed() = 0;
};

class AcceptHandler {
public:
   virtual ~AcceptHandler() {}
   virtual void OnRelease() = 0;
   /*
    * A new connection.  True with a handler keeps the stream and starts
    * reading initialSize bytes when positive; true without one refuses the
    * connection; false refuses it and stops accepting.
    */
   virtual bool OnAccept(SocketStream *stream, const void *address, int addressLength,
                         StreamHandler *&handler, int &initialSize) = 0;
   virtual void OnClosed() = 0;
};

class Dispatcher : public virtual Interface {
public:
   /* Binds port or one of the next nine; throws IOException. */
   virtual Acceptor *Listen(int port, AcceptHandler *handler) = 0;
   /* Null when the host is not found; throws IOException when connecting fails. */
   virtual SocketStream *Connect(const char *host, int port, StreamHandler *handler) = 0;
   virtual SocketStream *Attach(int fd, StreamHandler *handler) = 0;
   /* The loop, until Shutdown is noticed after a second without ready descriptors. */
   virtual void Run() = 0;
   virtual void Schedule(void (*fn)(void *), void *arg) = 0;
   /* Asks every running dispatcher to stop (SIGINT does the same). */
   virtual void Shutdown() = 0;
};

Dispatcher *NewDispatcher();

/*
 * The name service of Connect and ResolveHost.  The system one asks
 * getaddrinfo and getnameinfo; tests install their own so that nothing
 * waits on DNS.
 */
class Resolver {
public:
   virtual ~Resolver() {}
   /* The first IPv4 address of name and its canonical name (may be empty). */
   virtual bool Lookup(const char *name, struct in_addr &address, String &canonical) = 0;
   virtual bool ReverseLookup(const struct in_addr &address, String &hostName) = 0;
};

/* Installs r (null: the system's) and returns the previous one; not owned. */
Resolver *SetResolver(Resolver *r);
Resolver *GetResolver();

/*
 * A dotted IPv4 name: true with out = its host name when reverse, false with
 * out = name otherwise.  Another name: true with out = its canonical name.
 * Failures give false with out = name.
 */
bool ResolveHost(const String &name, String &out, bool reverse);

class StreamReader : public virtual Reader {
public:
   /* The next character, 0 at the end (or at the limit). */
   virtual char Get() = 0;
   /* Ends the input count characters from here; 0 removes the limit. */
   virtual void SetLimit(int count) = 0;
   virtual void Append(const void *data, int length) = 0;
   virtual int Available() = 0;
};

/* Neither takes the stream; the writer's Close closes it. */
StreamReader *NewStreamReader(Stream *stream, const char *name);
Writer *NewStreamWriter(Stream *stream);

}  // namespace IO
}  // namespace oru

#endif  // QARSEN_OBJUTIL_ORUDISPATCH_H
