/*
 * oru readers and writers, the file functions, the directory reader, and
 * formatted output of typed items, time values and session identifiers.
 *
 * Every byte the library reads or writes goes through oru::IO::Reader and
 * oru::IO::Writer.  Read returns -1 at the end of the data, never 0; Write
 * writes every byte or throws.  System failures throw IO::IOException with
 * the system's error text.
 */
#ifndef QARSEN_OBJUTIL_ORUIO_H
#define QARSEN_OBJUTIL_ORUIO_H

#include <dirent.h>

#include "objutil/oru.h"

namespace oru {
namespace IO {

class Reader : public virtual Interface {
public:
   virtual const char *GetName() const = 0;
   virtual int Read(void *buffer, int size) = 0;
   virtual void Close() = 0;
};

class Writer : public virtual Interface {
public:
   virtual const char *GetName() const = 0;
   virtual void Write(const void *data, int length) = 0;
   virtual void Flush() = 0;
   virtual void Close() = 0;
};

class StringWriter : public virtual Writer {
public:
   /* The text so far; with ADOPT the writer gives its buffer away until Reset. */
   virtual void GetString(String::Mode mode, String &out) = 0;
   virtual int GetLength() const = 0;
   virtual char *Reset() = 0;
};

class ReaderImpl : public virtual Reader {
public:
   const char *GetName() const override { return name.Chars(); }

protected:
   String name;
};

class WriterImpl : public virtual Writer {
public:
   const char *GetName() const override { return name.Chars(); }
   void Flush() override {}

protected:
   String name;
};

/* A descriptor reader; destruction does not close the descriptor. */
class PosixReader : public ReaderImpl {
public:
   PosixReader(int fd, const char *path);
   void Describe(String &out) const override;
   int Read(void *buffer, int size) override;
   void Close() override;
   int GetFd() const { return fd; }

protected:
   int fd;
};

/* A descriptor writer; Write retries short counts and EINTR. */
class PosixWriter : public WriterImpl {
public:
   PosixWriter(int fd, const char *path);
   void Describe(String &out) const override;
   void Write(const void *data, int length) override;
   void Close() override;
   int GetFd() const { return fd; }

protected:
   int fd;
};

Reader *NewStringReader(const char *data, int length);
Reader *NewStringReader(const String &text);
StringWriter *NewStringWriter(int capacity);
StringWriter *NewStringWriter();
/* Takes the target; no write to it is larger than size.  Deletion does not flush. */
Writer *NewBufferedWriter(Writer *target, int size);
Writer *NewBufferedWriter(Writer *target);
Writer *NewConsoleCopyWriter(Writer *target);

/* Process-wide standard streams, made on first use; Close leaves fd 0/1 open. */
Reader *GetStandardReader();
Writer *GetStandardWriter();

Reader *OpenFileReader(const char *path);
Writer *OpenFileWriter(const char *path);
Writer *OpenFileAppender(const char *path);
Writer *OpenLogFile(const char *baseName, bool append);
int64_t GetFileSize(const char *path);
/* new[] 4096 bytes; throws IOException when the path cannot be resolved. */
char *GetRealPath(const char *path);
void RenameFile(const char *from, const char *to);
void RemoveFile(const char *path);
void GetErrorText(String &out);
/* IOException with the text of errno. */
[[noreturn]] void ThrowSystemError();
void JoinPath(const String &first, const String &second, String &out);

class DirEntry {
public:
   String name;
   String path;
   bool isDirectory = false;
};

class DirReader {
public:
   virtual ~DirReader() {}
   /* Milliseconds since the epoch. */
   virtual int64_t GetModifiedTime() const = 0;
   /* Entries that cannot be stat'ed are skipped; "." and ".." included. */
   virtual bool Next(DirEntry &entry) = 0;
};

/* Null when the path cannot be stat'ed or opened. */
DirReader *OpenDirReader(const String &path);

/*
 * A typed item of a formatted line: a renderer and its value.  The
 * constructors pick the renderer from the value's type.
 */
struct FormatItem {
   typedef void (*Renderer)(Writer *w, const void *value, int unused);
   Renderer render;
   union {
      const void *p;
      int i;
      int64_t l;
      bool b;
   } v;
};

void FormatBool(Writer *w, const void *value, int);
void FormatInt(Writer *w, const void *value, int);
void FormatInt64(Writer *w, const void *value, int);
void FormatCString(Writer *w, const void *value, int);
void FormatString(Writer *w, const void *value, int);
void FormatObject(Writer *w, const void *value, int);
void FormatPointer(Writer *w, const void *value, int);
void FormatHex32(Writer *w, const void *value, int);
void FormatHex64(Writer *w, const void *value, int);
void FormatDuration(Writer *w, const void *value, int);
void FormatTime(Writer *w, const void *value, int);
void FormatDateTime(Writer *w, const void *value, int);

FormatItem Item(bool b);
FormatItem Item(int i);
FormatItem Item(int64_t l);
FormatItem Item(const char *s);
FormatItem Item(const String &s);
FormatItem ObjectItem(const Interface *o);
FormatItem PointerItem(const void *p);
FormatItem Hex32Item(unsigned v);
FormatItem Hex64Item(int64_t v);
FormatItem DurationItem(int64_t ms);
FormatItem TimeItem(int64_t ms);
namespace detail {
FormatItem DateTimeItem(const void *record);
}

inline void WriteItems(Writer *) {}
template <typename... Rest>
void WriteItems(Writer *w, const FormatItem &first, const Rest &...rest)
{
   first.render(w, &first.v, 0);
   WriteItems(w, rest...);
}

/* Frames after the first two; nothing for the empty lists of this system. */
void WriteStackTrace(Writer *w, const Throwable *e);

/* "\n", the line end of the logger and the trace printer. */
const String &LineEnd();

}  // namespace IO

namespace TimeLib {

struct DateTime {
   int century = 0;
   int year = 0;
   int month = 0;
   int day = 0;
   int hour = 0;
   int minute = 0;
   int second = 0;
   int millisecond = 0;
   int offset = 0;  // minutes west of UTC
   bool daylight = false;
   char zone[32] = {0};
};

int64_t NowMillis();
void ToDateTime(int64_t seconds, DateTime &out);
int64_t FromDateTime(const DateTime &dt);
void CurrentDateTime(DateTime &out);
void SessionDirectory(String &out);
void NewSessionId(String &out);

}  // namespace TimeLib

namespace IO {
inline FormatItem DateTimeItem(const TimeLib::DateTime &d) { return detail::DateTimeItem(&d); }
}  // namespace IO

}  // namespace oru

#endif  // QARSEN_OBJUTIL_ORUIO_H
