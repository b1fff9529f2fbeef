/*
 * Contexts, their change callbacks and the array iterator.
 *
 * Invariant of the callback table: it holds every record of the context,
 * ordered by path; a record is taken out of it before it is destroyed, and
 * its slot has the record as its sigc++ parent, so a slot that goes dead
 * (an object it is bound to was destroyed) removes its own registration.
 * A slot may register or unregister callbacks of the same context while it
 * runs, its own included: the dispatcher touches no record after the slot
 * returns, and every change of the table looks its positions up afresh
 * (destroying a slot may destroy objects whose own registrations leave the
 * same table meanwhile).
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

#include "misc/panic.h"
#include "tarnxx/tarn.h"
#include "user/log.h"

namespace tarn {

namespace {

TarnRet
Check(TarnRet r)
{
   if (r < 0) {
      throw Error(r);
   }
   return r;
}

}  // namespace

Context::CallData *
Context::CallData::Make(Context *owner, int kind, const char *path, size_t len)
{
   void *mem = ::operator new(sizeof(CallData) + len + 1);
   CallData *rec = new (mem) CallData(owner, kind);
   char *copy = reinterpret_cast<char *>(rec + 1);
   memcpy(copy, path, len);
   copy[len] = '\0';
   return rec;
}

void
Context::CallData::Destroy(CallData *rec)
{
   rec->~CallData();
   ::operator delete(rec);
}

namespace {

bool
PathBefore(const Context::CallData *rec, const char *path)
{
   return strcmp(rec->Path(), path) < 0;
}

bool
PathAfter(const char *path, const Context::CallData *rec)
{
   return strcmp(path, rec->Path()) < 0;
}

}  // namespace

Context::Context(TarnDb *db, ITarnPoll *poll, const char *user) : owned(true), callbacksInstalled(true)
{
   TarnRet r = user != nullptr ? Tarn_AllocCtx_Secure(db, user, &tarnCtx) : Tarn_AllocCtx(db, &tarnCtx);
   Check(r);
   try {
      if (poll != nullptr) {
         Check(Tarn_PollRegister(tarnCtx, poll));
      }
      InstallDispatcher();
   } catch (...) {
      Tarn_FreeCtx(tarnCtx);
      throw;
   }
}

Context::Context(TarnCtx *c, bool clone, int cloneFlags, bool installCallbacks)
   : owned(clone), callbacksInstalled(installCallbacks)
{
   if (clone) {
      Check(Tarn_CloneCtx(c, (uint32_t)cloneFlags, &tarnCtx));
   } else {
      tarnCtx = c;
      if (installCallbacks) {
         uintptr_t fn = 0, data = 0;
         Check(Tarn_GetCtxParam(c, TARN_P_CALLBACK_FN, &fn));
         Check(Tarn_GetCtxParam(c, TARN_P_CALLBACK_CTX, &data));
         savedCallbackFn = (TarnCbFn)fn;
         savedCallbackData = (void *)data;
      }
   }
   if (installCallbacks) {
      try {
         InstallDispatcher();
      } catch (...) {
         if (owned) {
            Tarn_FreeCtx(tarnCtx);
         }
         throw;
      }
   }
}

void
Context::InstallDispatcher()
{
   Check(Tarn_SetCtxParam(tarnCtx, TARN_P_CALLBACK_FN, (uintptr_t)&Context::Callback));
   Check(Tarn_SetCtxParam(tarnCtx, TARN_P_CALLBACK_CTX, (uintptr_t)this));
}

Context::~Context()
{
   /* Slots die with the records below; none may remove a registration on the way. */
   for (CallData *rec : registrations) {
      rec->slot.set_parent(nullptr, nullptr);
      rec->updateSlot.set_parent(nullptr, nullptr);
   }
   if (owned) {
      Tarn_FreeCtx(tarnCtx);
   } else if (callbacksInstalled) {
      std::vector<std::string> keys;
      for (const CallData *rec : registrations) {
         if (keys.empty() || keys.back() != rec->Path()) {
            keys.push_back(rec->Path());
         }
      }
      for (const std::string &k : keys) {
         try {
            UnregisterCallback(k, nullptr);
         } catch (const Error &e) {
            Warning("tarn::Context::~Context: unregistering %s failed: %s\n", k.c_str(), e.what());
         }
      }
      (void)Tarn_SetCtxParam(tarnCtx, TARN_P_CALLBACK_FN, (uintptr_t)savedCallbackFn);
      (void)Tarn_SetCtxParam(tarnCtx, TARN_P_CALLBACK_CTX, (uintptr_t)savedCallbackData);
   }
   std::vector<CallData *> left;
   left.swap(registrations);
   for (CallData *rec : left) {
      CallData::Destroy(rec);
   }
}

CtxRef
Context::Clone(int flags)
{
   return CtxRef(new Context(tarnCtx, true, flags, true));
}

Value
Context::Get(const std::string &path)
{
   char *copy = nullptr;
   Check(Tarn_AllocGet(tarnCtx, nullptr, path.c_str(), &copy));
   if (copy == nullptr) {
      return Value();
   }
   Value v(copy);
   free(copy);
   return v;
}

std::string
Context::GetBinary(const std::string &path)
{
   size_t size = 0;
   TarnRet r = Tarn_GetBinary(tarnCtx, path.c_str(), nullptr, &size);
   if (r != TARN_E_BUFFER_TOO_SMALL || size == 0) {
      Check(r);
      return std::string();
   }
   std::string bytes(size, '\0');
   size_t got = size;
   Check(Tarn_GetBinary(tarnCtx, path.c_str(), (uint8_t *)&bytes[0], &got));
   ASSERT(got == size);
   return bytes;
}

void
Context::Set(const std::string &path, const Value &value)
{
   Check(Tarn_Set(tarnCtx, path.c_str(), value.GetText().c_str()));
}

bool
Context::TestEqual(const std::string &path, const Value &value)
{
   return Check(Tarn_TestEqual(tarnCtx, path.c_str(), value.GetText().c_str())) == TARN_S_OK;
}

bool
Context::IsSet(const std::string &path)
{
   return Check(Tarn_IsSet(tarnCtx, path.c_str())) == TARN_S_OK;
}

int
Context::Unset(const std::string &path)
{
   return Check(Tarn_Unset(tarnCtx, path.c_str()));
}

int
Context::LocalArrayUnset(const std::string &path, bool flag)
{
   return Check(Tarn_LocalArrayUnset(tarnCtx, path.c_str(), flag ? TRUE : FALSE));
}

bool
Context::IsValidSchemaPath(const std::string &path)
{
   return Check(Tarn_IsValidSchemaPath(tarnCtx, path.c_str())) == TARN_S_OK;
}

int
Context::SetCurrentPath(const std::string &path)
{
   return Check(Tarn_SetCurrentPath(tarnCtx, path.c_str()));
}

std::string
Context::GetCurrentPath()
{
   char buf[256] = "";
   Check(Tarn_GetCurrentPath(tarnCtx, buf));
   return buf;
}

/* A Tarn call that writes one path into a zero-filled buffer. */
static std::string
PathResult(TarnRet (*fn)(TarnCtx *, const char *, char *), TarnCtx *c, const std::string &path)
{
   char buf[TARN_PATH_SIZE] = "";
   Check(fn(c, path.c_str(), buf));
   return buf;
}

std::string
Context::GetParent(const std::string &path)
{
   return PathResult(Tarn_GetParent, tarnCtx, path);
}

std::string
Context::GetAbsPath(const std::string &path)
{
   return PathResult(Tarn_GetAbsPath, tarnCtx, path);
}

std::string
Context::GetRelPath(const std::string &path)
{
   return PathResult(Tarn_GetRelPath, tarnCtx, path);
}

std::string
Context::GetNextSibling(const std::string &path)
{
   char buf[TARN_PATH_SIZE] = "";
   if (Check(Tarn_GetNextSibling(tarnCtx, path.c_str(), buf)) == TARN_S_FALSE) {
      return std::string();
   }
   return buf;
}

void
Context::NextSiblings(const std::string &path, std::vector<std::string> &out)
{
   auto add = [](void *data, const char *sibling) -> TarnRet {
      try {
         static_cast<std::vector<std::string> *>(data)->emplace_back(sibling);
      } catch (const std::bad_alloc &) {
         return TARN_E_NO_MEMORY;
      }
      return TARN_S_OK;
   };
   Check(Tarn_ForEachNextSibling(tarnCtx, path.c_str(), add, &out));
}

std::string
Context::NewArrayIndex(const std::string &path)
{
   return PathResult(Tarn_NewArrayIndex, tarnCtx, path);
}

int
Context::BeginTransaction()
{
   return Check(Tarn_BeginTransaction(tarnCtx));
}

void
Context::EndTransaction(bool commit, const sigc::slot<void, const Error &> &onError,
                        const sigc::slot<void> &onDone)
{
   TarnRet r = Tarn_EndTransaction(tarnCtx, commit ? TRUE : FALSE);
   if (r < 0) {
      if (!onError.empty() && !onError.blocked()) {
         onError(Error(r));
      }
   } else if (!onDone.empty() && !onDone.blocked()) {
      onDone();
   }
}

/*
 * The parent notification of an entry's slot: an object the slot is bound
 * to died.  This runs inside a trackable's destructor, so nothing may
 * escape it.
 */
void *
Context::OnSlotDied(void *record)
{
   CallData *rec = static_cast<CallData *>(record);
   try {
      rec->owner->UnregisterRecord(rec);
   } catch (const std::exception &e) {
      Warning("tarn::Context::OnSlotDied: %s\n", e.what());
   }
   return nullptr;
}

/* The registration of record, by its path. */
void
Context::UnregisterRecord(CallData *record)
{
   UnregisterCallback(record->Path(), record);
}

/* A record for a registration at abs (resolved), in the table, not yet made in Tarn. */
Context::CallData *
Context::AddEntry(int kind, const char *abs, size_t len)
{
   CallData *rec = CallData::Make(this, kind, abs, len);
   try {
      registrations.insert(std::upper_bound(registrations.begin(), registrations.end(), rec->Path(),
                                            PathAfter),
                           rec);
   } catch (...) {
      CallData::Destroy(rec);
      throw;
   }
   return rec;
}

bool
Context::TakeEntry(CallData *record)
{
   auto it = std::lower_bound(registrations.begin(), registrations.end(), record->Path(), PathBefore);
   for (; it != registrations.end() && strcmp((*it)->Path(), record->Path()) == 0; ++it) {
      if (*it == record) {
         registrations.erase(it);
         return true;
      }
   }
   return false;
}

/* A record whose registration Tarn never made: out of the table and gone. */
void
Context::DropUnmade(CallData *record)
{
   record->slot.set_parent(nullptr, nullptr);
   record->updateSlot.set_parent(nullptr, nullptr);
   TakeEntry(record);
   CallData::Destroy(record);
}

/*
 * Tarn's registration goes before the record: the record's address is its
 * key there, and a slot's death may make new records meanwhile.
 */
void
Context::EndRecord(const char *abs, CallData *record)
{
   record->slot.set_parent(nullptr, nullptr);
   record->updateSlot.set_parent(nullptr, nullptr);
   TarnRet r = Tarn_UnregisterCallback(tarnCtx, abs, record);
   CallData::Destroy(record);
   Check(r);
}

Context::CallData *
Context::RegisterCallback(const std::string &path, sigc::slot<void> slot, bool subtree)
{
   ASSERT(callbacksInstalled);
   std::string abs = GetAbsPath(path);
   CallData *rec = AddEntry(0, abs.c_str(), abs.size());
   rec->slot = std::move(slot);
   rec->slot.set_parent(rec, &Context::OnSlotDied);
   TarnRet r = Tarn_RegisterCallback(tarnCtx, rec->Path(), subtree ? TARN_CB_RECURSIVE : 0, rec);
   if (r < 0) {
      DropUnmade(rec);
      throw Error(r);
   }
   return rec;
}

void
Context::RegisterCallbacks(std::vector<CallbackRequest> &requests)
{
   ASSERT(callbacksInstalled);
   struct Batch {
      Context *self;
      std::vector<CallbackRequest> &requests;
      std::vector<CallData *> entries;
      std::exception_ptr failure;
   } batch{this, requests, {}, nullptr};
   std::vector<const char *> paths;
   paths.reserve(requests.size());
   for (const CallbackRequest &q : requests) {
      paths.push_back(q.path);
   }
   batch.entries.reserve(requests.size());
   /* A new context's first batch (a VM's watches) in one allocation; later ones grow it as usual. */
   if (registrations.empty()) {
      registrations.reserve(requests.size());
   }
   /* Every path resolved and registered under one lock, each record made as its path comes. */
   auto add = [](void *data, size_t i, const char *abs, uint32_t *cbFlags,
                 void **cbData) -> TarnRet {
      Batch &b = *static_cast<Batch *>(data);
      try {
         CallbackRequest &q = b.requests[i];
         CallData *rec = b.self->AddEntry(0, abs, strlen(abs));
         rec->slot = std::move(q.slot);
         rec->slot.set_parent(rec, &Context::OnSlotDied);
         b.entries.push_back(rec);
         *cbFlags = q.subtree ? TARN_CB_RECURSIVE : 0;
         *cbData = rec;
      } catch (...) {
         b.failure = std::current_exception();
         return TARN_E_NO_MEMORY;
      }
      return TARN_S_OK;
   };
   size_t done = 0;
   TarnRet r =
      Tarn_ResolveAndRegisterCallbacks(tarnCtx, paths.data(), paths.size(), add, &batch, &done);
   /* A record made but not registered in Tarn goes, as a failed RegisterCallback leaves none. */
   for (size_t i = done; i < batch.entries.size(); i++) {
      DropUnmade(batch.entries[i]);
   }
   if (batch.failure) {
      std::rethrow_exception(batch.failure);
   }
   Check(r);
}

Context::CallData *
Context::RegisterPathCallback(const std::string &path, sigc::slot<void, TarnUpdateInfo *> slot,
                              bool subtree)
{
   ASSERT(callbacksInstalled);
   std::string abs = GetAbsPath(path);
   CallData *rec = AddEntry(1, abs.c_str(), abs.size());
   rec->updateSlot = std::move(slot);
   rec->updateSlot.set_parent(rec, &Context::OnSlotDied);
   TarnRet r = Tarn_RegisterCallback(tarnCtx, rec->Path(),
                                     TARN_CB_UPDATES | (subtree ? TARN_CB_RECURSIVE : 0), rec);
   if (r < 0) {
      DropUnmade(rec);
      throw Error(r);
   }
   return rec;
}

void
Context::UnregisterCallback(const std::string &path, CallData *record)
{
   ASSERT(callbacksInstalled);
   std::string abs = GetAbsPath(path);
   if (record == nullptr) {
      /* One at a time, looked up afresh: see the table's invariant. */
      for (;;) {
         auto it = std::lower_bound(registrations.begin(), registrations.end(), abs.c_str(), PathBefore);
         if (it == registrations.end() || abs != (*it)->Path()) {
            return;
         }
         CallData *rec = *it;
         registrations.erase(it);
         EndRecord(abs.c_str(), rec);
      }
   }
   if (record->owner != this || (record->kind != 0 && record->kind != 1) || !TakeEntry(record)) {
      throw Error("cannot unregister " + abs + ": not a registration of this context");
   }
   EndRecord(abs.c_str(), record);
}

/*
 * An exception escaping a slot would unwind through Tarn's and the main
 * loop's C frames and end the process; it is logged here instead.
 */
void
Context::Callback(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   ASSERT(cbData != nullptr);
   CallData *rec = static_cast<CallData *>(cbData);
   try {
      switch (rec->kind) {
      case 0: {
         const sigc::slot<void> &s = rec->slot;
         if (!s.empty() && !s.blocked()) {
            s();
         }
         break;
      }
      case 1: {
         const sigc::slot<void, TarnUpdateInfo *> &s = rec->updateSlot;
         if (!s.empty() && !s.blocked()) {
            /* A TarnUpdate begins with the fields of a TarnUpdateInfo. */
            s(reinterpret_cast<TarnUpdateInfo *>(updates));
         }
         break;
      }
      default: {
         std::ostringstream text;
         text << "Context::Callback(" << cbCtx << ", " << cbData << "): unknown data->type = "
              << rec->kind;
         throw Error(text.str());
      }
      }
   } catch (const std::exception &e) {
      Warning("tarn::Context::Callback: Uncaught exception: %s\n", e.what());
   } catch (...) {
      Warning("tarn::Context::Callback: Uncaught exception.\n");
   }
}

CtxRef::CtxRef(TarnCtx *c) : ref(new Context(c, false, 0, false)) {}

CtxRef::CtxRef(TarnCtx *c, bool clone, int flags) : ref(new Context(c, clone, flags, true)) {}

ProxyContext
CtxRef::operator[](const std::string &path) const
{
   return ProxyContext(*this, path);
}

ProxyContext
CtxRef::operator[](const char *path) const
{
   return ProxyContext(*this, path);
}

ArrayIterator::ArrayIterator(const CtxRef &ctx, const std::string &path)
   : ctx(ctx), path(path), current(ctx->GetNextSibling(path))
{
}

void
ArrayIterator::operator++()
{
   current = ctx->GetNextSibling(current);
}

void
ArrayIterator::operator++(int)
{
   ++*this;
}

}  // namespace tarn
