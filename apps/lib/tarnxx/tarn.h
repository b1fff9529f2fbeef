/*
 * The object view of the Tarn database for the class-based code.
 *
 * tarn::Context wraps one plain context (TarnCtx): every Tarn result below
 * zero becomes a thrown tarn::Error, and the plain context's change
 * callbacks become sigc++ slots.  One callback function, the dispatcher
 * Context::Callback, is installed on the plain context; each registration
 * made through the object gets a record (Context::CallData) whose address
 * is what Tarn keeps as the registration's data and hands back to the
 * dispatcher.  A registration ends with UnregisterCallback, with the
 * context, or when an object its slot is bound to dies: the slot's parent
 * notification removes it then, also from inside that very callback.
 *
 * Contexts are counted (tarn::RefCounter) and handed around as
 * tarn::CtxRef; indexing a CtxRef with a path gives a tarn::ProxyContext,
 * the short-lived value through which the model reads, writes, compares
 * and watches one node.
 *
 * Everything runs on the console's main loop: Tarn runs the callbacks from
 * the context's poll registration, never from another thread.  Counts are
 * plain integers and nothing is locked.
 */
#ifndef QARSEN_TARNXX_TARN_H
#define QARSEN_TARNXX_TARN_H

#include <stdint.h>

#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sigc++/sigc++.h>

#include "tarn/tarn.h"
#include "tarnxx/cuiError.h"

namespace tarn {

typedef int64_t int64;

/*
 * A failure carrying a TarnRet: a negative Tarn code, or -1 when the error
 * was made from a text alone.  The code-and-text form keeps a server's
 * message; an empty text falls back to the code's own.
 */
class Error : public cui::Error {
public:
   explicit Error(int code);
   explicit Error(const std::string &text);
   Error(int code, const std::string &text);
   ~Error() override;
   virtual int GetCode() const { return code; }

private:
   int code;
};

/*
 * The text of one Tarn value.  Tarn stores numbers as text too; the
 * conversions read the text as formatted extraction of the target type from
 * a text stream with default flags does (white space skipped, optional
 * sign, decimal digits, reading stops at the first other character) and
 * throw tarn::Error -1 quoting the whole text when that extraction fails.
 */
class Value {
public:
   Value() {}
   Value(const char *s) : text(s != nullptr ? s : "") {}
   Value(const std::string &s) : text(s) {}
   Value(bool b) : text(b ? "1" : "0") {}
   /* Every integral type but bool and the character types, in decimal. */
   template <class T,
             typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                        !std::is_same<T, char>::value,
                                     int>::type = 0>
   Value(T n) : text(std::to_string(n))
   {
   }
   Value(char) = delete;   /* a character is neither a number nor a text here */

   operator int() const;
   operator unsigned int() const;
   operator int64() const;
   operator bool() const;
   operator std::string() const { return text; }

   const std::string &GetText() const { return text; }

private:
   std::string text;
};

/*
 * Reference-counted base: a new object holds one reference; Unref of the
 * last one deletes it through the virtual destructor.
 */
class RefCounter {
public:
   RefCounter() : count(1) {}
   RefCounter(const RefCounter &) = delete;
   RefCounter &operator=(const RefCounter &) = delete;
   virtual ~RefCounter();

   RefCounter *Ref()
   {
      count++;
      return this;
   }
   void Unref()
   {
      if (--count == 0) {
         delete this;
      }
   }
   int GetRefCount() const { return count; }

private:
   int count;
};

/* A counted object that sigc++ slots can be bound to. */
class Object : public RefCounter, public sigc::trackable {
public:
   ~Object() override;
};

/*
 * Counted pointer.  Made from a pointer it takes over one reference (a new
 * object's first); copies add one, destruction drops one.
 */
template <class T>
class RefPtr {
public:
   RefPtr() : p(nullptr) {}
   explicit RefPtr(T *adopt) : p(adopt) {}
   RefPtr(const RefPtr &o) : p(o.p)
   {
      if (p != nullptr) {
         p->Ref();
      }
   }
   RefPtr(RefPtr &&o) noexcept : p(o.p) { o.p = nullptr; }
   RefPtr &operator=(RefPtr o) noexcept
   {
      std::swap(p, o.p);
      return *this;
   }
   ~RefPtr()
   {
      if (p != nullptr) {
         p->Unref();
      }
   }
   /* A new reference to an object someone else holds. */
   static RefPtr Share(T *obj)
   {
      obj->Ref();
      return RefPtr(obj);
   }
   T *operator->() const { return p; }
   T &operator*() const { return *p; }
   T *Get() const { return p; }
   explicit operator bool() const { return p != nullptr; }

private:
   T *p;
};

class CtxRef;
class ProxyContext;

class Context : public Object {
public:
   /*
    * One registration, in a single allocation with its absolute path.  The
    * context's table holds it and destroys it when the registration ends;
    * owner is that context (the context detaches every slot from its record
    * before it goes, so a slot's death never reaches a dead owner).  The
    * address returned by a registration is borrowed.
    */
   class CallData {
   public:
      int kind;   /* 0: plain (slot), 1: updates (updateSlot) */
      Context *owner;
      sigc::slot<void> slot;
      sigc::slot<void, TarnUpdateInfo *> updateSlot;

      const char *Path() const { return reinterpret_cast<const char *>(this + 1); }
      static CallData *Make(Context *owner, int kind, const char *path, size_t len);
      static void Destroy(CallData *rec);

   private:
      CallData(Context *o, int k) : kind(k), owner(o) {}
      ~CallData() = default;
   };

   /* Allocates a plain context (for user when given) owned by this object. */
   Context(TarnDb *db, ITarnPoll *poll, const char *user);
   /*
    * Clones c (cloneFlags: 1 user, 2 callback parameters, 4 current path,
    * 8 poll registration) or wraps it; installCallbacks puts the dispatcher
    * on it (a wrapped context gets its own callback back at destruction).
    */
   Context(TarnCtx *c, bool clone, int cloneFlags, bool installCallbacks);
   ~Context() override;

   CtxRef Clone(int flags);
   TarnCtx *GetTarnCtx() const { return tarnCtx; }

   /* Values and paths; paths are relative to the current path unless absolute. */
   Value Get(const std::string &path);
   std::string GetBinary(const std::string &path);
   void Set(const std::string &path, const Value &value);
   bool TestEqual(const std::string &path, const Value &value);
   bool IsSet(const std::string &path);
   int Unset(const std::string &path);
   int LocalArrayUnset(const std::string &path, bool flag);
   bool IsValidSchemaPath(const std::string &path);
   int SetCurrentPath(const std::string &path);
   std::string GetCurrentPath();
   std::string GetParent(const std::string &path);
   std::string GetAbsPath(const std::string &path);
   std::string GetRelPath(const std::string &path);
   /* "" when there is no next sibling. */
   std::string GetNextSibling(const std::string &path);
   /*
    * Appends every sibling after path, as GetNextSibling from each in turn
    * gives them, in one walk; on an error those found before it stay.
    */
   void NextSiblings(const std::string &path, std::vector<std::string> &out);
   std::string NewArrayIndex(const std::string &path);

   /* Transactions.  EndTransaction never throws: a failure goes to onError. */
   int BeginTransaction();
   void EndTransaction(bool commit,
                       const sigc::slot<void, const Error &> &onError = sigc::slot<void, const Error &>(),
                       const sigc::slot<void> &onDone = sigc::slot<void>());

   /*
    * Change callbacks; subtree also fires for changes below path.  The slot
    * is taken by value: a temporary one moves into the table uncopied.
    */
   CallData *RegisterCallback(const std::string &path, sigc::slot<void> slot, bool subtree);
   struct CallbackRequest {
      const char *path;
      sigc::slot<void> slot;
      bool subtree;
   };
   /*
    * RegisterCallback of each request in order, through one Tarn call: a
    * context's watches under one element find it once.  The slots move into
    * the table.  On a failure those before it stay and tarn::Error is thrown.
    */
   void RegisterCallbacks(std::vector<CallbackRequest> &requests);
   CallData *RegisterPathCallback(const std::string &path, sigc::slot<void, TarnUpdateInfo *> slot,
                                  bool subtree);
   /* record null: every registration (of both kinds) made at path. */
   void UnregisterCallback(const std::string &path, CallData *record);

   /* The dispatcher: Tarn's callback function on every plain context with callbacks installed. */
   static void Callback(void *cbCtx, void *cbData, TarnUpdate *updates);

   /* Registrations held (both kinds), for diagnostics. */
   size_t GetNumRegistrations() const { return registrations.size(); }

private:
   void InstallDispatcher();
   CallData *AddEntry(int kind, const char *abs, size_t len);
   /* Takes record out of the table; false when it is not there. */
   bool TakeEntry(CallData *record);
   /* Ends a record taken out of the table: Tarn's registration, then the record. */
   void EndRecord(const char *abs, CallData *record);
   void DropUnmade(CallData *record);
   static void *OnSlotDied(void *record);
   void UnregisterRecord(CallData *record);

   TarnCtx *tarnCtx = nullptr;
   bool owned;
   bool callbacksInstalled;
   TarnCbFn savedCallbackFn = nullptr;
   void *savedCallbackData = nullptr;
   /* Every record, ordered by path and, on one path, by registration. */
   std::vector<CallData *> registrations;
};

/* Counted pointer to a Context, indexed by a path to give a proxy. */
class CtxRef {
public:
   CtxRef() {}
   /* Takes over the reference of a new Context. */
   explicit CtxRef(Context *adopt) : ref(adopt) {}
   /* Wraps c: neither frees it nor installs callbacks (registrations are refused). */
   explicit CtxRef(TarnCtx *c);
   CtxRef(TarnCtx *c, bool clone, int flags);

   ProxyContext operator[](const std::string &path) const;
   ProxyContext operator[](const char *path) const;
   Context *operator->() const { return ref.Get(); }
   Context &operator*() const { return *ref; }
   explicit operator bool() const { return static_cast<bool>(ref); }
   TarnCtx *GetTarnCtx() const { return ref->GetTarnCtx(); }
   Context *Get() const { return ref.Get(); }

private:
   RefPtr<Context> ref;
};

/* The elements of an array path ("...#/") through a context. */
class ArrayIterator {
public:
   ArrayIterator(const CtxRef &ctx, const std::string &path);
   void operator++();
   void operator++(int);
   const std::string &operator*() const { return current; }
   explicit operator bool() const { return !current.empty(); }

private:
   CtxRef ctx;
   std::string path;
   std::string current;
};

/*
 * One path on one context.  Comparisons, assignments and conversions go
 * through the virtual Get, Set and TestEqual only; comparisons are of text
 * ("05" is not 5).  It holds a reference to its context.
 */
class ProxyContext {
public:
   ProxyContext(const CtxRef &ctx, const std::string &path) : ctx(ctx), path(path) {}
   ProxyContext(const ProxyContext &) = default;
   virtual ~ProxyContext();

   virtual bool TestEqual(const Value &value) const;
   virtual void Set(const Value &value) const;
   virtual Value Get() const;

   bool operator==(const char *s) const { return TestEqual(Value(s)); }
   bool operator==(const std::string &s) const { return TestEqual(Value(s)); }
   bool operator==(int n) const { return TestEqual(Value(n)); }
   bool operator==(bool b) const { return TestEqual(Value(b)); }
   bool operator!=(const char *s) const { return !(*this == s); }
   bool operator!=(const std::string &s) const { return !(*this == s); }
   bool operator!=(int n) const { return !(*this == n); }
   bool operator!=(bool b) const { return !(*this == b); }
   bool operator!() const { return !static_cast<bool>(*this); }

   /* Numbers and bools are written in their Value text. */
   void operator=(const Value &value) { Set(value); }
   ProxyContext &operator=(const ProxyContext &other);

   operator std::string() const { return Get().GetText(); }
   operator int() const { return Get(); }
   operator unsigned() const { return Get(); }
   operator int64() const { return Get(); }
   operator bool() const { return Get(); }
   std::string operator+(const std::string &s) const { return Get().GetText() + s; }
   std::string operator+(const char *s) const { return Get().GetText() + s; }
   std::string GetBinary();

   bool IsSet();
   int Unset();
   int LocalArrayUnset(bool flag);
   std::string GetParent();
   std::string GetAbsPath();
   std::string GetRelPath();
   std::string NewArrayIndex();
   ArrayIterator Begin();
   Context::CallData *RegisterCallback(const sigc::slot<void> &slot, bool subtree);
   Context::CallData *RegisterPathCallback(const sigc::slot<void, TarnUpdateInfo *> &slot,
                                           bool subtree);
   void UnregisterCallback(Context::CallData *record);

   const std::string &GetPath() const { return path; }

private:
   CtxRef ctx;
   std::string path;
};

}  // namespace tarn

#endif
