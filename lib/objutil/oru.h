/*
 * oru: the object and XML utility library, its root interface, exception
 * tree, strings, C-string utilities, number conversion, Base64 and string
 * maps.
 *
 * Exceptions travel as heap pointers: `throw new oru::IO::IOException(...)`;
 * the handler that catches one owns it and deletes it.  oru::String either
 * owns its characters (new[], NUL-terminated) or borrows characters owned
 * elsewhere, so names, substrings and path steps need no allocation; a
 * borrowed string must not outlive the owner of its characters.
 */
#ifndef QARSEN_OBJUTIL_ORU_H
#define QARSEN_OBJUTIL_ORU_H

#include <stddef.h>
#include <stdint.h>

namespace oru {

class String;

class Interface {
public:
   virtual ~Interface() {}
   /* Fills out with a short identification: class name, "@", address. */
   virtual void Describe(String &out) const = 0;
};

struct TraceRecord;

class Throwable {
public:
   Throwable();
   explicit Throwable(char *adopted);  // new[] buffer, taken over
   explicit Throwable(const char *text);
   explicit Throwable(String &text);   // takes the owned buffer when there is one
   explicit Throwable(const String &text);
   virtual ~Throwable();
   virtual const char *GetMessage() const { return message; }
   int GetMessageLength() const { return messageLength; }
   const TraceRecord *GetTrace() const { return trace; }

   Throwable(const Throwable &) = delete;
   Throwable &operator=(const Throwable &) = delete;

private:
   bool ownsMessage;
   char *message;
   int messageLength;
   TraceRecord *trace;
};

#define ORU_EXCEPTION(Name, Base)        \
   class Name : public Base {            \
   public:                               \
      using Base::Base;                  \
      Name() : Base() {}                 \
   }

ORU_EXCEPTION(Exception, Throwable);
ORU_EXCEPTION(RuntimeException, Exception);
ORU_EXCEPTION(IllegalArgumentException, RuntimeException);
ORU_EXCEPTION(UnimplementedException, RuntimeException);
ORU_EXCEPTION(NumberFormatException, Exception);
ORU_EXCEPTION(NumberRangeException, NumberFormatException);
ORU_EXCEPTION(IndexOutOfBoundsException, Exception);

namespace IO {
ORU_EXCEPTION(IOException, Exception);
/* Not an IOException: an IOException handler does not take it. */
ORU_EXCEPTION(EOFException, Exception);
ORU_EXCEPTION(TimeoutException, Exception);
}  // namespace IO

RuntimeException *NewRuntimeException(const char *text);
IllegalArgumentException *NewIllegalArgumentException(const char *text);
UnimplementedException *NewUnimplementedException(const char *text);
RuntimeException *NewRuntimeException(const Throwable *cause);
/* text, ": ", detail. */
RuntimeException *NewRuntimeException(const String &text, const char *detail);

class String {
public:
   enum Mode { ADOPT = 1, BORROW = 2, COPY = 3 };

   /* The borrowed empty string. */
   String();
   String(Mode mode, char *chars, int length);
   String(Mode mode, const char *chars, int length);
   /* A NUL-terminated text. */
   String(Mode mode, const char *text);
   String(Mode mode, String &src);
   String(Mode mode, const String &src);
   ~String();

   String(const String &) = delete;
   String &operator=(const String &) = delete;

   void Assign(Mode mode, char *chars, int length);
   void Assign(Mode mode, const char *chars, int length);
   void Assign(Mode mode, const char *text);
   void Assign(Mode mode, String &src);
   void Assign(Mode mode, const String &src);
   void Clear();

   /* Characters from..to inclusive of src. */
   void Substring(Mode mode, const String &src, int from, int to);
   /* Throws IndexOutOfBoundsException unless 0 <= index <= length. */
   void CheckIndex(int index) const;

   /* A new[] NUL-terminated buffer; an owned string hands over its own. */
   char *Detach();
   char *CopyChars() const;

   const char *Chars() const { return data; }
   int Length() const { return length; }
   bool IsEmpty() const { return length == 0; }
   bool Owns() const { return mode == 1 && owned != nullptr; }
   char CharAt(int i) const { return data[i]; }

   int CompareTo(const String &other) const;
   bool Equals(const String &other) const;
   bool Equals(const char *text) const;
   bool RegionMatches(int offset, const char *chars, int n) const;
   int CompareN(const String &other, int n) const;
   int CompareN(const char *chars, int n) const;

   char *Concat(const String &other) const;
   char *Concat(const char *other) const;
   static char *Concat(const char *a, const String &b);
   static void Concat(const String &a, const String &b, String &result);
   static void Concat(const String &a, const char *b, String &result);
   static void Concat(const char *a, const String &b, String &result);

   int IndexOf(char c, int from = 0) const;
   int IndexOf(const String &sub) const;
   int IndexOf(const char *sub) const;
   int IndexOfAny(const String &set) const;
   int IndexOfAny(const char *set) const;
   int LastIndexOf(char c) const;
   int LastIndexOf(const String &sub) const;
   int LastIndexOf(const char *sub) const;

   /* className "@" address, owned. */
   void SetDescription(const void *object, const char *className);

   /* One step of an a[2]/b path; see stringLib.cc. */
   void SplitPathStep(String &step, int &index, String &rest) const;
   void LastPathStep(String &step) const;

private:
   void Init(Mode mode, const char *chars, int len, bool adoptable);
   void Release();

   int mode;
   const char *data;
   char *owned;
   int length;
};

struct TraceRecord {
   uintptr_t address = 0;
   int offset = 0;
   String module;
   String function;
   String file;
   int line = 0;
   TraceRecord *next = nullptr;
};

namespace StringLib {

class StringBuffer : public virtual Interface {
public:
   virtual void Append(char c) = 0;
   /* count characters at once; the same as Append of each in turn. */
   virtual void AppendRun(const char *chars, int count)
   {
      for (int i = 0; i < count; i++) {
         Append(chars[i]);
      }
   }
};

int Length(const char *s);
bool Equals(const char *a, const char *b);
int Compare(const char *a, const char *b);
char *NewArray(int n);
char *NewZeroArray(int n);
void DeleteArray(char *a);
char *Duplicate(const char *s);
char *CopyRange(const char *s, int offset, int len);
char *Concat(const char *a, const char *b);
int IndexOf(const char *s, char c);
int IndexOf(const char *s, const char *sub);
int LastIndexOf(const char *s, char c);
void *Malloc(size_t n);
void Free(void *p);

void FormatInt(int v, String &out);
void FormatHex32(unsigned v, String &out);
void FormatPointer(const void *p, String &out);
void FormatUnsigned(unsigned v, String &out);
void FormatInt64(int64_t v, String &out);
void FormatHex64(int64_t v, String &out);
void FormatFloat(float v, String &out);

/* Throw NumberFormatException (the unparsed rest) or NumberRangeException. */
int ParseInt(const char *text, int length);
int ParseHexInt(const char *text, int length);
int64_t ParseInt64(const char *text, int length);
int64_t ParseHexInt64(const char *text, int length);

/* The string maps' hash of n characters; inline, as node attributes place themselves by it too. */
inline int
Hash(const char *chars, int n)
{
   uint32_t h = 0;
   for (int i = 0; i < n; i++) {
      h = h * 31u + (uint32_t)(int32_t)(signed char)chars[i];
   }
   return (int)(h & 0x7fffffffu);
}

/* size in: room at target; out: bytes written (or needed with a null target). */
void Base64Encode(const void *src, int count, char *target, int &size);
void Base64Decode(const char *src, int count, void *target, int &size);

class _StringMapIterator : public virtual Interface {
public:
   /* key borrows the entry's key; false at the end, and stays there. */
   virtual bool Next(String &key, void *value) = 0;
};

class _StringMap : public virtual Interface {
public:
   /* True when key existed (its old value copied to oldValue when given). */
   virtual bool Put(const String &key, const void *value, void *oldValue) = 0;
   virtual bool Get(const String &key, void *value) const = 0;
   virtual bool Remove(const String &key, void *value) = 0;
   virtual void Clear() = 0;
   virtual _StringMapIterator *NewIterator() const = 0;
   virtual int Count() const = 0;
};

_StringMap *NewStringMap(int valueSize, int bucketCount, float loadFactor);

}  // namespace StringLib
}  // namespace oru

#endif  // QARSEN_OBJUTIL_ORU_H
