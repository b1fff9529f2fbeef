/*
 * String, buffered, console-copy and descriptor readers and writers, the
 * file functions and the directory reader.
 */
#include "objutil/oruIO.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "objutil/oruThread.h"
#include "string/str.h"

namespace oru {
namespace IO {


// Reads and writes bytes through strings, buffers and descriptors, and wraps the file and
// directory calls. Readers return a byte count, or -1 at the end. Failed system calls are mostly
// reported by ThrowSystemError, which makes its text from errno, but opening a directory returns
// null instead. Wrapping writers own their target and pass writes on to it, so closing the outer
// one closes the target too.
void
GetErrorText(String &out)
{
   char buf[1024];
   // The GNU strerror_r returns its text, which need not be in buf.
   const char *text = strerror_r(errno, buf, sizeof buf);
   out.Assign(String::COPY, text);
}

void
ThrowSystemError()
{
   String text;
   GetErrorText(text);
   throw new IOException(text);
}

namespace {

// Reads the caller's bytes in place: data is not copied and must outlive the reader.
class StringReaderImpl : public virtual Reader {
public:
   StringReaderImpl(const char *data, int length) : data(data), length(length), position(0) {}
   void Describe(String &out) const override { out.SetDescription(this, "StringReaderImpl"); }
   const char *GetName() const override { return "<string>"; }

   int Read(void *buffer, int size) override
   {
      if (position >= length) {
         return -1;
      }
      int n = length - position < size ? length - position : size;
      memcpy(buffer, data + position, n);
      position += n;
      return n;
   }

   void Close() override
   {
      data = nullptr;
      // At the end position Read returns -1 before it would touch the null data.
      position = length;
   }

private:
   const char *data;
   int length;
   int position;
};

// A growing buffer whose state shows in buffer and capacity. After GetString(ADOPT) buffer is null
// but capacity is kept, and writing throws until Reset. After Close both are cleared, and the next
// write allocates afresh.
class StringWriterImpl : public virtual StringWriter {
public:
   explicit StringWriterImpl(int capacity)
      : buffer(new char[capacity > 0 ? capacity : 1]), capacity(capacity > 0 ? capacity : 1),
        length(0)
   {
   }
   ~StringWriterImpl() override { delete[] buffer; }
   void Describe(String &out) const override { out.SetDescription(this, "StringWriterImpl"); }
   const char *GetName() const override { return "<string>"; }

   void Write(const void *data, int n) override
   {
      if (n <= 0) {
         return;
      }
      if (buffer == nullptr && capacity != 0) {
         throw NewRuntimeException("StringWriter: Reset after GetString(ADOPT)");
      }
      // Comparing with >= keeps a byte free for the NUL of GetString. With capacity 32 and length
      // 30, writing 2 bytes grows the buffer to 32 * 1.5 + 5 = 53.
      if (length + n >= capacity) {
         int64_t grown = (int64_t)((double)(length + n) * 1.5) + 5;
         if (grown > INT_MAX) {
            throw new IOException("StringWriter: text too long");
         }
         char *nb = new char[grown];
         if (length > 0) {
            memcpy(nb, buffer, length);
         }
         delete[] buffer;
         buffer = nb;
         capacity = (int)grown;
      }
      memcpy(buffer + length, data, n);
      length += n;
   }

   void Flush() override {}

   void Close() override
   {
      delete[] buffer;
      buffer = nullptr;
      capacity = 0;
      length = 0;
   }

   // ADOPT hands the buffer to out but does not reset length, so GetLength still gives the old
   // count until Reset or Close. With no text, out is cleared and the buffer stays here.
   void GetString(String::Mode mode, String &out) override
   {
      if (length == 0 || buffer == nullptr) {
         out.Clear();
         return;
      }
      buffer[length] = '\0';  // growth always leaves one free byte
      if (mode == String::ADOPT) {
         out.Assign(String::ADOPT, buffer, length);
         buffer = nullptr;
      } else {
         out.Assign(mode, (const char *)buffer, length);
      }
   }

   int GetLength() const override { return length; }

   char *Reset() override
   {
      if (buffer == nullptr) {
         capacity = capacity > 0 ? capacity : 32;
         buffer = new char[capacity];
      }
      length = 0;
      return buffer;
   }

private:
   char *buffer;
   int capacity;
   int length;
};

// Owns target and deletes it. The destructor writes nothing, so call Flush or Close first or the
// buffered bytes are lost.
class BufferedWriter : public WriterImpl {
public:
   BufferedWriter(Writer *target, int size)
      : target(target), capacity(size > 0 ? size : 1), used(0)
   {
      buffer = new char[capacity];
   }
   ~BufferedWriter() override
   {
      delete target;
      delete[] buffer;
   }
   void Describe(String &out) const override { out.SetDescription(this, "BufferedWriter"); }

   void Write(const void *data, int n) override
   {
      const char *p = (const char *)data;
      if (n <= capacity - used) {
         memcpy(buffer + used, p, n);
         used += n;
         return;
      }
      // With capacity 10, 7 bytes used and 25 to write: 3 fill the buffer, which goes out, two
      // chunks of 10 go straight from the caller, and the last 2 are buffered.
      int free = capacity - used;
      memcpy(buffer + used, p, free);
      p += free;
      n -= free;
      used = capacity;
      target->Write(buffer, capacity);
      used = 0;
      // Whole chunks go out from the caller's bytes; same writes, one copy less.
      while (n > capacity) {
         target->Write(p, capacity);
         p += capacity;
         n -= capacity;
      }
      memcpy(buffer, p, n);
      used = n;
   }

   void Flush() override
   {
      if (used > 0) {
         int n = used;
         // Reset before the write, so bytes whose write threw are not sent again by a later Flush
         // or Close.
         used = 0;
         target->Write(buffer, n);
      }
      target->Flush();
   }

   void Close() override
   {
      Flush();
      target->Close();
   }

private:
   Writer *target;
   char *buffer;
   int capacity;
   int used;
};

// Writes to the target first, then to standard output; if the target throws, the console gets
// nothing. It owns target, while standard output is shared and stays open on Close.
class ConsoleCopyWriter : public WriterImpl {
public:
   explicit ConsoleCopyWriter(Writer *target) : target(target) {}
   ~ConsoleCopyWriter() override { delete target; }
   void Describe(String &out) const override { out.SetDescription(this, "ConsoleCopyWriter"); }
   void Write(const void *data, int n) override
   {
      target->Write(data, n);
      GetStandardWriter()->Write(data, n);
   }
   void Flush() override
   {
      target->Flush();
      GetStandardWriter()->Flush();
   }
   void Close() override { target->Close(); }

private:
   Writer *target;
};

class StandardReader : public PosixReader {
public:
   StandardReader() : PosixReader(0, "<input>") {}
   void Describe(String &out) const override { out.SetDescription(this, "StandardReader"); }
   // Descriptor 0 belongs to the whole process; closing it would let a later open take its number.
   void Close() override {}
};

class StandardWriter : public PosixWriter {
public:
   StandardWriter() : PosixWriter(1, "<output>") {}
   void Describe(String &out) const override { out.SetDescription(this, "StandardWriter"); }
   // Stays a no-op because ConsoleCopyWriter and other users share this one writer.
   void Close() override {}
};

// Owns dir and closes it when destroyed. mtime is in milliseconds, taken at opening and not
// refreshed.
class DirReaderImpl : public DirReader {
public:
   DirReaderImpl(DIR *dir, const String &path, int64_t mtime)
      : dir(dir), path(String::COPY, path), mtime(mtime)
   {
   }
   ~DirReaderImpl() override
   {
      if (dir != nullptr) {
         closedir(dir);
      }
   }
   int64_t GetModifiedTime() const override { return mtime; }

   bool Next(DirEntry &entry) override;

private:
   DIR *dir;
   String path;
   int64_t mtime;
};

}  // namespace

PosixReader::PosixReader(int fd, const char *path) : fd(fd)
{
   name.Assign(String::COPY, path);
}

void
PosixReader::Describe(String &out) const
{
   out.SetDescription(this, "PosixReader");
}

// Makes one read call, so fewer bytes than size may come back. A result of 0 becomes -1, and since
// size 0 would look the same, size must be positive.
int
PosixReader::Read(void *buffer, int size)
{
   ssize_t n = read(fd, buffer, size);
   if (n < 0) {
      ThrowSystemError();
   }
   return n == 0 ? -1 : (int)n;
}

void
PosixReader::Close()
{
   if (close(fd) != 0) {
      ThrowSystemError();
   }
   // A second Close then fails on -1 and throws, rather than closing a descriptor number since
   // reused.
   fd = -1;
}

PosixWriter::PosixWriter(int fd, const char *path) : fd(fd)
{
   name.Assign(String::COPY, path);
}

void
PosixWriter::Describe(String &out) const
{
   out.SetDescription(this, "PosixWriter");
}

// write may take fewer bytes than asked, so the loop goes on from there. After a throw, earlier
// parts may already be out.
void
PosixWriter::Write(const void *data, int length)
{
   const char *p = (const char *)data;
   while (length > 0) {
      ssize_t n = write(fd, p, length);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         ThrowSystemError();
      }
      p += n;
      length -= (int)n;
   }
}

void
PosixWriter::Close()
{
   if (close(fd) != 0) {
      ThrowSystemError();
   }
   fd = -1;
}

Reader *
NewStringReader(const char *data, int length)
{
   return new StringReaderImpl(data, length);
}

// Borrows the characters of text, which must outlive the reader unchanged.
Reader *
NewStringReader(const String &text)
{
   return new StringReaderImpl(text.Chars(), text.Length());
}

StringWriter *
NewStringWriter(int capacity)
{
   return new StringWriterImpl(capacity);
}

StringWriter *
NewStringWriter()
{
   return new StringWriterImpl(32);
}

Writer *
NewBufferedWriter(Writer *target, int size)
{
   return new BufferedWriter(target, size);
}

Writer *
NewBufferedWriter(Writer *target)
{
   return new BufferedWriter(target, 1024);
}

Writer *
NewConsoleCopyWriter(Writer *target)
{
   return new ConsoleCopyWriter(target);
}

/* Kept to process exit; never destroyed, so late users at exit stay safe. */
Reader *
GetStandardReader()
{
   static Reader *r = new StandardReader();
   return r;
}

Writer *
GetStandardWriter()
{
   static Writer *w = new StandardWriter();
   return w;
}

// O_CLOEXEC keeps the descriptor out of programs started by exec. The mode matters only with
// O_CREAT and is reduced by the umask.
static int
OpenOrThrow(const char *path, int flags)
{
   int fd = open(path, flags | O_CLOEXEC, 0666);
   if (fd < 0) {
      ThrowSystemError();
   }
   return fd;
}

Reader *
OpenFileReader(const char *path)
{
   return new PosixReader(OpenOrThrow(path, O_RDONLY), path);
}

Writer *
OpenFileWriter(const char *path)
{
   return new PosixWriter(OpenOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC), path);
}

// O_APPEND puts each write at the file's current end, even if another writer has extended it.
Writer *
OpenFileAppender(const char *path)
{
   return new PosixWriter(OpenOrThrow(path, O_WRONLY | O_CREAT | O_APPEND), path);
}

Writer *
OpenLogFile(const char *baseName, bool append)
{
   String path;
   String base(String::BORROW, baseName);
   String::Concat(base, ".log", path);
   return append ? OpenFileAppender(path.Chars()) : OpenFileWriter(path.Chars());
}

int64_t
GetFileSize(const char *path)
{
   struct stat st;
   if (stat(path, &st) != 0) {
      ThrowSystemError();
   }
   return (int64_t)st.st_size;
}

// Resolves links and relative parts, so the path must exist. realpath needs room for PATH_MAX
// bytes. The caller frees the result with delete[].
char *
GetRealPath(const char *path)
{
   char *buf = new char[PATH_MAX > 4096 ? PATH_MAX : 4096];
   if (realpath(path, buf) == nullptr) {
      delete[] buf;
      ThrowSystemError();
   }
   return buf;
}

// An existing file at the new name is replaced; a move to another file system fails and throws.
void
RenameFile(const char *from, const char *to)
{
   if (rename(from, to) != 0) {
      ThrowSystemError();
   }
}

void
RemoveFile(const char *path)
{
   if (remove(path) != 0) {
      ThrowSystemError();
   }
}

// A slash is put in regardless: "a/" and "b" give "a//b". buf is complete before out changes, so
// out may be one of the inputs.
void
JoinPath(const String &first, const String &second, String &out)
{
   static const String *slash = new String(String::BORROW, "/");
   int n = first.Length() + slash->Length() + second.Length();
   char *buf = new char[n + 1];
   memcpy(buf, first.Chars(), first.Length());
   memcpy(buf + first.Length(), slash->Chars(), slash->Length());
   memcpy(buf + first.Length() + slash->Length(), second.Chars(), second.Length());
   buf[n] = '\0';
   out.Assign(String::ADOPT, buf, n);
}

// Returns null when the path is missing or cannot be opened as a directory. The caller owns the
// reader.
DirReader *
OpenDirReader(const String &path)
{
   String p(String::COPY, path);
   struct stat st;
   if (p.Chars() == nullptr || stat(p.Chars(), &st) != 0) {
      return nullptr;
   }
   DIR *dir = opendir(p.Chars());
   if (dir == nullptr) {
      return nullptr;
   }
   return new DirReaderImpl(dir, p, (int64_t)st.st_mtime * 1000);
}

// Returns false at the end and also on a read error. "." and ".." are passed on like other
// entries, so a recursive caller must skip them.
bool
DirReaderImpl::Next(DirEntry &entry)
{
   for (;;) {
      struct dirent *d = readdir(dir);
      if (d == nullptr) {
         return false;
      }
      // Room for path, slash, name and NUL: "/tmp" and "a.txt" need 4 + 1 + 5 + 1 = 11 bytes, a
      // string of 10.
      size_t size = (size_t)path.Length() + 1 + strlen(d->d_name) + 1;
      char *full = new char[size];
      Str_Sprintf(full, size, "%.*s/%s", path.Length(), path.Chars(), d->d_name);
      entry.path.Assign(String::ADOPT, full, (int)size - 1);
      struct stat st;
      // stat follows links: a link to a directory counts as a directory, and a dangling link is
      // logged and skipped.
      if (stat(full, &st) != 0) {
         SystemEventLib::Log(5, Item("Couldn't stat "), Item(entry.path));
         continue;
      }
      entry.name.Assign(String::COPY, d->d_name);
      entry.isDirectory = S_ISDIR(st.st_mode);
      return true;
   }
}

}  // namespace IO
}  // namespace oru
