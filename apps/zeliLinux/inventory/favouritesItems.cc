/*
 * The favourites tree's items and the store's decisions on them.
 */
#include "zeliLinux/inventory/favouritesItems.h"

#include <string.h>

#include <algorithm>

namespace ui {
namespace favouritesTypes {

namespace {

// Indexed by ItemKey, so both lists must have the same order. That order must also be ascending by
// strcmp, because Read matches a walk against it in a single forward pass; an entry out of order
// would be missed without an error and read through the context.
const char *const kItemKeyPaths[kItemKeys] = {
   "id/",
   "ix/",
   "parentID/",
   "present/",
   "type/",
   "type/folder/expanded/",
   "type/folder/name/",
   "type/team/cfgPath/",
   "type/team/dest/",
   "type/team/isClone/",
   "type/team/name/",
   "type/team/user/",
   "type/vm/cfgPath/",
   "type/vm/cfgVersion/",
   "type/vm/dest/",
   "type/vm/isClone/",
   "type/vm/name/",
   "type/vm/user/",
   "type/vm/vmPath/",
};

} // namespace

const char *ItemKeyPath(ItemKey key)
{
   return kItemKeyPaths[key];
}

void ItemArray::Read(const tarn::CtxRef &ctx, const std::string &arrayPath)
{
   struct Walk {
      ItemArray *array;
      std::string key;
      uint32_t *found;
      /* The next of the keys to look for: a walk meets an element's values in key order. */
      int next;
   } walk = {this, std::string(), nullptr, 0};
   // The lambda captures nothing, so that it converts to the plain function pointer the walk
   // takes; its state travels through data.
   TarnSubtreeValueFn add = [](void *data, const char *rel, const char *value) -> TarnRet {
      Walk *w = static_cast<Walk *>(data);
      ItemArray *a = w->array;
      const char *slash = strchr(rel, '/');
      if (slash == nullptr) {
         return TARN_S_OK;
      }
      size_t keyLen = (size_t)(slash - rel);
      // The values of one element come one after another, so a change of key starts a new element
      // with its own block of kItemKeys zeroed places.
      if (w->found == nullptr || w->key.size() != keyLen || memcmp(w->key.data(), rel, keyLen) != 0) {
         w->key.assign(rel, keyLen);
         size_t n = a->found.size() / kItemKeys;
         a->elements.emplace(w->key, (uint32_t)n);
         a->found.resize(a->found.size() + kItemKeys, 0);
         // Taken again after each resize, which may have moved the vector's storage.
         w->found = &a->found[n * kItemKeys];
         w->next = 0;
      }
      const char *below = slash + 1;
      for (; w->next < kItemKeys; w->next++) {
         // For example, after "id/" the walk meets "name/": it sorts after "ix/", which is passed
         // over, and before "parentID/", so it is dropped and next stays at "parentID/" for the
         // following value.
         int c = strcmp(below, kItemKeyPaths[w->next]);
         if (c < 0) {
            return TARN_S_OK;   /* a key no record reads */
         }
         if (c == 0) {
            // An offset, since text may move as it grows, and plus one, since 0 means not found. A
            // first value "1" gets place 1 and fills two bytes with its NUL, so the second value
            // gets place 3.
            w->found[w->next++] = (uint32_t)a->text.size() + 1;
            a->text.append(value, strlen(value) + 1);
            return TARN_S_OK;
         }
      }
      return TARN_S_OK;
   };
   // A partial result is thrown away whole, so that no item mixes values of a broken walk with
   // absent ones.
   if (Tarn_ReadSubtree(ctx.GetTarnCtx(), arrayPath.c_str(), add, &walk) < 0) {
      text.clear();
      found.clear();
      elements.clear();
   }
}

ItemValues ItemArray::Item(const tarn::CtxRef &ctx, const std::string &itemPath, const std::string &key) const
{
   auto it = elements.find(key);
   if (it == elements.end()) {
      return ItemValues(ctx, itemPath);
   }
   // The view points into found and stays valid only until the array is read again or destroyed.
   return ItemValues(ctx, itemPath, this, &found[it->second * kItemKeys]);
}

const char *ItemValues::Find(ItemKey key) const
{
   return found != nullptr && found[key] != 0 ? array->text.data() + found[key] - 1 : nullptr;
}

tarn::Value ItemValues::Get(ItemKey key) const
{
   const char *v = Find(key);
   return v != nullptr ? tarn::Value(v) : ctx[path + kItemKeyPaths[key]].Get();
}

std::string ItemValues::GetText(ItemKey key) const
{
   const char *v = Find(key);
   return v != nullptr ? std::string(v) : ctx[path + kItemKeyPaths[key]].Get().GetText();
}

bool ItemValues::TestEqual(ItemKey key, const tarn::Value &value) const
{
   const char *v = Find(key);
   // Both branches compare as text, so the result does not depend on whether the walk found the
   // value.
   return v != nullptr ? value.GetText() == v : ctx[path + kItemKeyPaths[key]] == value.GetText();
}

} // namespace favouritesTypes

namespace favouritesPlan {

namespace {

struct LoadState {
   const std::function<Decision(size_t)> &decide;
   std::vector<bool> placed;
   /* Elements by parent id, each list in array order. */
   std::unordered_map<int32_t, std::vector<size_t>> byParent;
   Load load;

   // Goes depth first and numbers rows as it meets them: a top row A with child B, followed by C,
   // gives 0, 1 and 2.
   void Children(long parentRow, int32_t parentId, std::vector<Node> &level)
   {
      auto children = byParent.find(parentId);
      if (children == byParent.end()) {
         return;
      }
      for (size_t i : children->second) {
         if (placed[i]) {
            continue;
         }
         Decision d = decide(i);
         if (d.kind == Decision::kLeftOut) {
            continue;
         }
         // Marked before the recursion, so an item whose descendants lead back to its own id is
         // not entered twice.
         placed[i] = true;
         if (d.kind == Decision::kKept) {
            // The id is filled in later by PlanLoad, which also collects what lies below; this
            // walk does not descend into a kept item.
            load.kept.push_back({i, parentRow, -1, 0});
            continue;
         }
         level.push_back({i, load.rows++, d.ix, {}});
         // The recursion fills this row's children only: the reference stays good.
         Node &row = level.back();
         Children((long)row.row, d.id, row.children);
      }
   }
};

} // namespace

Load PlanLoad(size_t n, const std::function<bool(size_t, int32_t *)> &parentOf,
              const std::function<Decision(size_t)> &decide,
              const std::function<bool(size_t, int32_t *)> &idOf)
{
   LoadState state = {decide, std::vector<bool>(n, false), {}, {}};
   for (size_t i = 0; i < n; i++) {
      int32_t parent = 0;
      if (parentOf(i, &parent)) {
         state.byParent[parent].push_back(i);
      }
   }
   state.Children(-1, 0, state.load.top);

   /* What stands under a kept item has no row either, and is kept with it. */
   std::vector<Kept> &kept = state.load.kept;
   // The list grows while it is walked, so each kept item is in turn searched for children.
   // Indices are used because push_back may move the elements.
   for (size_t k = 0; k < kept.size(); k++) {
      if (!idOf(kept[k].element, &kept[k].id)) {
         // The children are skipped as well: looking up 0 would take top-level items that were
         // left out for children of this one.
         kept[k].id = 0;
         continue;
      }
      auto children = state.byParent.find(kept[k].id);
      if (children == state.byParent.end()) {
         continue;
      }
      for (size_t i : children->second) {
         if (!state.placed[i]) {
            state.placed[i] = true;
            kept.push_back({i, -1, (int)k, 0});
         }
      }
   }
   /* In the order of their ids: the ids a commit gives them follow it, so the next load finds it again. */
   std::vector<size_t> order(kept.size());
   for (size_t k = 0; k < order.size(); k++) {
      order[k] = k;
   }
   // Stable, so that repeated ids keep the order in which they were found.
   std::stable_sort(order.begin(), order.end(), [&kept](size_t a, size_t b) { return kept[a].id < kept[b].id; });
   std::vector<int> index(kept.size());
   for (size_t k = 0; k < order.size(); k++) {
      // The inverse of order. Kept ids 7, 3, 5 give order 1, 2, 0 and index 2, 0, 1, so a
      // parentKept of 0 becomes 2 after sorting.
      index[order[k]] = (int)k;
   }
   std::vector<Kept> sorted;
   sorted.reserve(kept.size());
   for (size_t k : order) {
      sorted.push_back(kept[k]);
      if (sorted.back().parentKept >= 0) {
         sorted.back().parentKept = index[(size_t)sorted.back().parentKept];
      }
   }
   kept.swap(sorted);
   // The move is spelled out because a member of a local is not moved implicitly on return.
   return std::move(state.load);
}

std::vector<KeptWrite> PlanKeptWrite(const std::vector<KeptState> &kept, int32_t rows)
{
   // 1 stays, 0 goes, -1 not yet known; a parent that cycles through kept items goes.
   std::vector<int> stays(kept.size(), -1);
   std::vector<int32_t> parentIds(kept.size(), 0);
   std::function<bool(size_t)> decide = [&](size_t k) {
      if (stays[k] >= 0) {
         return stays[k] == 1;
      }
      // Provisionally gone while its parent is examined. If A stands under B and B under A, asking
      // for A asks for B, which finds A at 0, so both go.
      stays[k] = 0;
      const KeptState &item = kept[k];
      // An item with neither a row nor a kept item above it depends only on its element and is
      // written at the top level with parent id 0.
      bool ok = item.stored;
      if (ok && item.underRow) {
         ok = item.rowStays;
         parentIds[k] = ok ? item.rowId : 0;
      } else if (ok && item.parentKept >= 0) {
         ok = decide((size_t)item.parentKept);
      }
      stays[k] = ok ? 1 : 0;
      return ok;
   };
   std::vector<int> index(kept.size(), -1);
   std::vector<KeptWrite> still;
   int32_t next = rows;
   for (size_t k = 0; k < kept.size(); k++) {
      if (decide(k)) {
         index[k] = (int)still.size();
         // Ids run on from the rows': with 10 rows the first item that stays gets 11.
         still.push_back({k, ++next, parentIds[k], -1});
      }
   }
   // A second pass, since a parent can come after its child in the list and has no new id until
   // all are numbered. An item stays only if its parent does, so the index found here is valid.
   for (KeptWrite &w : still) {
      int parent = kept[w.index].parentKept;
      if (parent >= 0) {
         w.parentKept = index[(size_t)parent];
         w.parentId = still[(size_t)w.parentKept].id;
      }
   }
   return still;
}

std::string RowElement(size_t k, unsigned *spare, std::unordered_set<std::string> &names)
{
   // Row 2 asks for "#3". If that is taken and *spare is 10, "#11" is tried next, and *spare keeps
   // the last number used for the following call.
   std::string name = "#" + std::to_string((unsigned)(k + 1));
   while (names.count(name) != 0) {
      name = "#" + std::to_string(++*spare);
   }
   names.insert(name);
   return name;
}

} // namespace favouritesPlan
} // namespace ui
