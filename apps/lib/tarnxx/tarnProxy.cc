/*
 * Path proxies: every value access goes through the three virtual
 * operations; tree and callback operations go to the context directly.
 */
#include "tarnxx/tarn.h"

namespace tarn {

ProxyContext::~ProxyContext() {}

bool
ProxyContext::TestEqual(const Value &value) const
{
   return ctx->TestEqual(path, value);
}

void
ProxyContext::Set(const Value &value) const
{
   ctx->Set(path, value);
}

Value
ProxyContext::Get() const
{
   return ctx->Get(path);
}

ProxyContext &
ProxyContext::operator=(const ProxyContext &other)
{
   Set(other.Get());
   return *this;
}

std::string
ProxyContext::GetBinary()
{
   return ctx->GetBinary(path);
}

bool
ProxyContext::IsSet()
{
   return ctx->IsSet(path);
}

int
ProxyContext::Unset()
{
   return ctx->Unset(path);
}

int
ProxyContext::LocalArrayUnset(bool flag)
{
   return ctx->LocalArrayUnset(path, flag);
}

std::string
ProxyContext::GetParent()
{
   return ctx->GetParent(path);
}

std::string
ProxyContext::GetAbsPath()
{
   return ctx->GetAbsPath(path);
}

std::string
ProxyContext::GetRelPath()
{
   return ctx->GetRelPath(path);
}

std::string
ProxyContext::NewArrayIndex()
{
   return ctx->NewArrayIndex(path);
}

ArrayIterator
ProxyContext::Begin()
{
   return ArrayIterator(ctx, path);
}

Context::CallData *
ProxyContext::RegisterCallback(const sigc::slot<void> &slot, bool subtree)
{
   return ctx->RegisterCallback(path, slot, subtree);
}

Context::CallData *
ProxyContext::RegisterPathCallback(const sigc::slot<void, TarnUpdateInfo *> &slot, bool subtree)
{
   return ctx->RegisterPathCallback(path, slot, subtree);
}

void
ProxyContext::UnregisterCallback(Context::CallData *record)
{
   ctx->UnregisterCallback(path, record);
}

}  // namespace tarn
