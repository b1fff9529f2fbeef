/*
 * The exception root: message ownership and the trace list.  The trace
 * capture records nothing on this system, so the list stays empty.
 */
#include "objutil/oru.h"

#include <string.h>

namespace oru {

// Keeps the message and trace list of an exception and builds common exceptions on the heap. The
// constructors differ in who owns the text: a char * or a detached buffer is taken over, a const
// one is copied, and the destructor frees what ownsMessage marks. The factories only create;
// throwing is left to the caller.
static TraceRecord *
CaptureTrace()
{
   return nullptr;
}

static char *
CopyText(const char *text, int len)
{
   char *buf = new char[len + 1];
   memcpy(buf, text, len);
   buf[len] = '\0';
   return buf;
}

// The literal is not heap memory, so ownsMessage stays false and the destructor leaves it alone.
Throwable::Throwable()
   : ownsMessage(false), message(const_cast<char *>("")), messageLength(0), trace(CaptureTrace())
{
}

// adopted must be NUL-terminated and come from new[]; the caller must not free it.
Throwable::Throwable(char *adopted)
   : ownsMessage(true), message(adopted), messageLength((int)strlen(adopted)),
     trace(CaptureTrace())
{
}

Throwable::Throwable(const char *text)
   : ownsMessage(true), messageLength((int)strlen(text)), trace(CaptureTrace())
{
   message = CopyText(text, messageLength);
}

// messageLength is read before the body detaches the buffer from text.
Throwable::Throwable(String &text)
   : ownsMessage(true), messageLength(text.Length()), trace(CaptureTrace())
{
   message = text.Detach();
}

Throwable::Throwable(const String &text)
   : ownsMessage(true), messageLength(text.Length()), trace(CaptureTrace())
{
   message = CopyText(text.Chars(), text.Length());
}

Throwable::~Throwable()
{
   if (ownsMessage) {
      delete[] message;
   }
   while (trace != nullptr) {
      TraceRecord *next = trace->next;
      delete trace;
      trace = next;
   }
}

RuntimeException *
NewRuntimeException(const char *text)
{
   return new RuntimeException(text);
}

IllegalArgumentException *
NewIllegalArgumentException(const char *text)
{
   return new IllegalArgumentException(text);
}

UnimplementedException *
NewUnimplementedException(const char *text)
{
   return new UnimplementedException(text);
}

// Only the message is carried over; cause is neither kept nor freed here.
RuntimeException *
NewRuntimeException(const Throwable *cause)
{
   return new RuntimeException(cause->GetMessage());
}

// Joins the two as "text: detail". For "open" and "x.so" that takes 4 + 2 + 4 + 1 = 11 bytes, the
// last copy bringing detail's NUL along.
RuntimeException *
NewRuntimeException(const String &text, const char *detail)
{
   size_t dlen = strlen(detail);
   char *buf = new char[text.Length() + 2 + dlen + 1];
   memcpy(buf, text.Chars(), text.Length());
   memcpy(buf + text.Length(), ": ", 2);
   memcpy(buf + text.Length() + 2, detail, dlen + 1);
   return new RuntimeException(buf);
}

}  // namespace oru
