/*
 * Socket workers, socket stream reading and writing, the resolver seam,
 * and the stream reader and writer.
 */
#include "objutil/oruDispatch.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "objutil/oruThread.h"

namespace oru {
namespace IO {

using SystemEventLib::Log;

namespace {

/* A read or send result as a worker status; -1 asks to repeat the call (EINTR). */
int
StatusOf(ssize_t n, int &count, int wouldBlock)
{
   // Zero counts as done too: for a read it is the end of the stream, which SocketStream::Read
   // hands to its caller as a count of 0.
   if (n >= 0) {
      count = (int)n;
      return SOCK_DONE;
   }
   if (errno == EINTR) {
      return -1;
   }
   // An empty or full buffer is not an error. The caller passes the status that names the
   // direction it must wait for.
   return errno == EAGAIN || errno == EWOULDBLOCK ? wouldBlock : SOCK_FAILED;
}

}  // namespace

// StatusOf gives a negative value for an interrupted call alone, so the loop repeats the read at
// once and lets every other result out. count is set only with SOCK_DONE.
int
StandardSocketWorker::ReadSome(void *buffer, int size, int &count)
{
   int status;
   do {
      status = StatusOf(read(fd, buffer, (size_t)size), count, SOCK_WANT_READ);
   } while (status < 0);
   return status;
}

int
StandardSocketWorker::WriteSome(const void *data, int length, int &count)
{
   int status;
   do {
      // No SIGPIPE: a peer that went away is a failed write, not the end of the process.
      status = StatusOf(send(fd, data, (size_t)length, MSG_NOSIGNAL), count, SOCK_WANT_WRITE);
   } while (status < 0);
   return status;
}

void
StandardSocketWorker::CloseSocket()
{
   // The -1 marks a closed worker, so a second call does nothing and cannot close a descriptor
   // number the system has since given to something else.
   if (fd != -1) {
      close(fd);
      fd = -1;
   }
}

// Tries the worker first and waits only when it would block. Each Wait gets the full timeoutMs, so
// the time is per wait, not for the whole call. Exceptions are thrown as pointers, and whoever
// catches one deletes it.
int
SocketStream::Read(void *buffer, int size, int timeoutMs)
{
   for (;;) {
      int count = 0;
      int status = worker->ReadSome(buffer, size, count);
      if (status == SOCK_DONE) {
         return count;
      }
      if (status == SOCK_FAILED) {
         Log(7, Item("Stream::Read: ERROR"));
         throw new IOException("Read");
      }
      Wait(status, timeoutMs);
   }
}

int
SocketStream::Write(const void *data, int length, int timeoutMs)
{
   const char *p = static_cast<const char *>(data);
   int done = 0;
   // The socket may take part of the data. With length 10 and 4 bytes accepted, done is 4 and the
   // next call offers the 6 bytes from p + 4. A normal return therefore means that everything was
   // accepted.
   while (done < length) {
      int count = 0;
      int status = worker->WriteSome(p + done, length - done, count);
      if (status == SOCK_DONE) {
         done += count;
      } else if (status == SOCK_FAILED) {
         Log(7, Item("Stream::Write: ERROR"));
         throw new IOException("Write");
      } else {
         Wait(status, timeoutMs);
      }
   }
   return length;
}

namespace {

class SystemResolver : public Resolver {
public:
   bool Lookup(const char *name, struct in_addr &address, String &canonical) override
   {
      struct addrinfo hints;
      memset(&hints, 0, sizeof hints);
      // Restricting the family to IPv4 is what makes the cast of ai_addr to sockaddr_in below
      // valid.
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_CANONNAME;
      struct addrinfo *res = nullptr;
      if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) {
         return false;
      }
      address = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
      // The name belongs to the result list, so it has to be copied before freeaddrinfo.
      // AI_CANONNAME puts it on the first entry, the one used here.
      canonical.Assign(String::COPY, res->ai_canonname != nullptr ? res->ai_canonname : "");
      freeaddrinfo(res);
      return true;
   }

   bool ReverseLookup(const struct in_addr &address, String &hostName) override
   {
      struct sockaddr_in sa;
      memset(&sa, 0, sizeof sa);
      sa.sin_family = AF_INET;
      sa.sin_addr = address;
      char host[1025];
      // With flags 0 an address that has no name still succeeds and yields its numeric text;
      // failure is left for real lookup errors.
      if (getnameinfo(reinterpret_cast<struct sockaddr *>(&sa), sizeof sa, host, sizeof host,
                      nullptr, 0, 0) != 0) {
         return false;
      }
      hostName.Assign(String::COPY, host);
      return true;
   }
};

SystemResolver systemResolver;
std::atomic<Resolver *> installedResolver{nullptr};

}  // namespace

// Returns the resolver installed before, or null if the system one was in use, so that a caller
// can put it back later. Nothing here deletes a resolver; its owner must keep it alive while it is
// installed.
Resolver *
SetResolver(Resolver *r)
{
   return installedResolver.exchange(r);
}

Resolver *
GetResolver()
{
   // Loaded once, so the pointer tested is the pointer returned even if another thread swaps it in
   // between.
   Resolver *r = installedResolver.load();
   return r != nullptr ? r : &systemResolver;
}

// A leading digit selects the address branch, anything else the name branch. out is always filled:
// with the name found, or with the original text.
bool
ResolveHost(const String &name, String &out, bool reverse)
{
   // The lookups need a terminated string, which a borrowed String need not be. The copy also lets
   // name and out be the same object.
   std::string text(name.Chars() == nullptr ? "" : name.Chars(), name.Length());
   String found;
   bool ok;
   if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
      struct in_addr a;
      ok = inet_aton(text.c_str(), &a) != 0 && GetResolver()->ReverseLookup(a, found);
      if (!ok) {
         Log(4, Item("Unable to resolve host IP: "), Item(text.c_str()));
      }
      ok = ok && reverse;
   } else {
      struct in_addr a;
      ok = GetResolver()->Lookup(text.c_str(), a, found);
      if (!ok) {
         Log(4, Item("Unable to resolve host name: "), Item(text.c_str()));
      }
      // A name that was found is replaced by its canonical form whatever the caller passed.
      reverse = true;
   }
   if (ok && reverse) {
      out.Assign(String::COPY, found);
   } else {
      out.Assign(String::COPY, text.c_str(), (int)text.size());
   }
   return ok;
}

namespace {

// Unread bytes lie in buffer from index up to count. The stream is borrowed: neither Close nor the
// destructor touches it.
class StreamReaderImpl : public StreamReader {
public:
   StreamReaderImpl(Stream *stream, const char *n)
      : stream(stream), buffer(new char[8192 + 1]), capacity(8192),
        name(String::COPY, n != nullptr ? n : "")
   {
   }
   ~StreamReaderImpl() override { delete[] buffer; }

   void Describe(String &out) const override { out.SetDescription(this, "StreamReaderImpl"); }
   const char *GetName() const override { return name.Chars(); }
   void Close() override {}

   // Returns 0 when the limit is reached, at the end of the stream, on a timeout and on an error,
   // so callers such as Read treat 0 as "no more".
   char Get() override
   {
      if (limit > 0 && consumed >= limit) {
         return 0;
      }
      if (index < count) {
         return Take();
      }
      int n;
      try {
         // The buffer is empty here, so the read may start at its beginning. chunk is below the
         // initial capacity, which never shrinks, and leaves room for the terminator.
         n = stream->Read(buffer, chunk, 30000);
      } catch (TimeoutException *e) {
         delete e;
         Log(5, Item("StreamReaderImpl::Get: Read TIMEOUT"));
         return 0;
      } catch (Throwable *e) {
         delete e;
         Log(5, Item("StreamReaderImpl::Get: Read EXCEPTION"));
         return 0;
      }
      if (n <= 0) {
         return 0;
      }
      count = n;
      index = 0;
      buffer[n] = 0;
      return Take();
   }

   int Read(void *out, int size) override
   {
      if (size <= 2) {
         return -1;
      }
      char *p = static_cast<char *>(out);
      int n = 0;
      // Two bytes of the caller's buffer are held back: size 10 gives at most 8 characters and a
      // terminator. The loop goes on until that is full or Get gives 0, so it may wait on the
      // stream with characters already collected.
      while (n < size - 2) {
         char c = Get();
         if (c == 0) {
            break;
         }
         p[n++] = c;
      }
      p[n] = 0;
      return n > 0 ? n : -1;
   }

   void SetLimit(int n) override
   {
      // The limit counts from this call and includes bytes already buffered. 0 turns it off.
      consumed = 0;
      limit = n;
   }

   void Append(const void *data, int n) override
   {
      if (n <= 0) {
         return;
      }
      // capacity leaves out the terminator's byte. With capacity 8192, count 8000 and n 500, only
      // 192 bytes are left, so the new capacity is 8500. Bytes already taken are copied as well,
      // which keeps index valid.
      if (capacity - count < n) {
         char *grown = new char[count + n + 1];
         memcpy(grown, buffer, (size_t)count);
         delete[] buffer;
         buffer = grown;
         capacity = count + n;
      }
      memcpy(buffer + count, data, (size_t)n);
      count += n;
      buffer[count] = 0;
   }

   // Under a limit this is what the limit still allows, not what is buffered.
   int Available() override { return limit > 0 ? limit - consumed : count - index; }

private:
   char Take()
   {
      char c = buffer[index++];
      // Resetting both once the last byte is taken makes Get read again and lets Append reuse the
      // buffer from its start.
      if (index == count) {
         index = count = 0;
      }
      consumed++;
      return c;
   }

   int consumed = 0;
   int limit = 0;
   Stream *stream;
   char *buffer;
   int count = 0;
   int capacity;
   int index = 0;
   int chunk = 4096;
   String name;
};

class StreamWriterImpl : public WriterImpl {
public:
   explicit StreamWriterImpl(Stream *stream) : stream(stream) {}
   void Describe(String &out) const override { out.SetDescription(this, "StreamWriterImpl"); }
   void Write(const void *data, int n) override
   {
      // SocketStream::Write either sends everything or throws; the two checks below matter for
      // streams that report a failure or a short count instead.
      int r = stream->Write(data, n, 30000);
      if (r < 0) {
         ThrowSystemError();
      }
      if (r != n) {
         throw new IOException("write incomplete");
      }
   }
   void Close() override { stream->Close(); }

private:
   Stream *stream;
};

}  // namespace

StreamReader *
NewStreamReader(Stream *stream, const char *name)
{
   return new StreamReaderImpl(stream, name);
}

Writer *
NewStreamWriter(Stream *stream)
{
   return new StreamWriterImpl(stream);
}

}  // namespace IO
}  // namespace oru
