#include "cui/snapshot.h"

#include "misc/panic.h"

namespace cui {

Snapshot::Snapshot(const tarn::CtxRef &ctx, const std::string &path)
   : ctx(ctx->Clone(15)), path(path), kind(KIND_SNAPSHOT)
{
   uid = At("snapshotUID/");
   ASSERT(uid != 0);
   ASSERT(!path.empty());
}

Snapshot::Snapshot(int kind) : kind(kind)
{
   ASSERT(kind != KIND_SNAPSHOT);
}

Snapshot::~Snapshot() = default;

tarn::ProxyContext
Snapshot::At(const char *key) const
{
   return ctx[path + key];
}

int
Snapshot::GetUID() const
{
   ASSERT(IsYouAreHere() || IsValid());
   return uid;
}

std::string
Snapshot::GetDisplayName() const
{
   ASSERT(IsValid());
   return At("displayName/");
}

std::string
Snapshot::GetDescription() const
{
   ASSERT(IsValid());
   return At("description/");
}

time_t
Snapshot::GetCreateTime(struct tm *local) const
{
   /* Integer division truncates toward zero, also for times before the epoch. */
   time_t t = static_cast<time_t>(static_cast<tarn::int64>(At("createTime/")) / 1000000);
   struct tm tm;
   if (local != nullptr && localtime_r(&t, &tm) != nullptr) {
      *local = tm;
   }
   return t;
}

int
Snapshot::GetPowerState() const
{
   std::string type = At("type/");
   if (type == "poweredOff") {
      return POWER_OFF;
   }
   if (type == "poweredOn") {
      return POWER_ON;
   }
   if (type == "suspended") {
      return POWER_SUSPENDED;
   }
   return POWER_UNKNOWN;
}

bool
Snapshot::HasClones() const
{
   return static_cast<bool>(At("clones/#/").Begin());
}

bool
Snapshot::HasIndependentDisks() const
{
   return At("hasIndependentDisks/");
}

Snapshot *
Snapshot::GetParent() const
{
   ASSERT(!IsRoot());
   ASSERT(parent != nullptr);
   return parent;
}

/* A deep line would copy each tail once per level: the children's lists are spliced in. */
Snapshot::List
Snapshot::GetAllDescendants() const
{
   List all;
   for (Snapshot *child : children) {
      ASSERT(child != nullptr);
      all.push_back(child);
      all.splice(all.end(), child->GetAllDescendants());
   }
   return all;
}

}  // namespace cui
