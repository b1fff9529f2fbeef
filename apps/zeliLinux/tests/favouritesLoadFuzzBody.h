/*
 * One fuzz input as the favourites file, through what the favourites
 * store makes of it: the list manager loads the file into the tree (the
 * world of vmListLoadFuzzBody.h), the store's reader walks the items
 * (favouritesTypes::ItemArray) and its load decides which rows it shows
 * and which items it keeps without one (favouritesPlan::PlanLoad, each
 * item decided on the values its record reads, the local host named
 * "here"); then the commit after the load is carried out on the tree as
 * the manager applies it (rows renumbered depth first at the elements
 * RowElement names, kept items renumbered where they stand by
 * PlanKeptWrite, everything else gone) and the tree loaded again.
 *
 * Whatever the file says: only present items reach a load (a record
 * refuses any other), each item is shown or kept once at most, a row
 * stands below the row whose id is its parent id, siblings follow their
 * ix (array order among equals), a kept item's parents are rows or kept
 * items without a cycle; the load after the commit shows the same rows in
 * the same order and keeps the same items under the same parents, and it
 * finds the tree stored as shown (ids 1, 2 ... depth first, ix counting
 * siblings), so that it writes nothing back.  Shared by the fuzz target
 * and the seeded-mutation test.
 */
#ifndef QARSEN_ZELILINUX_TESTS_FAVOURITESLOADFUZZBODY_H
#define QARSEN_ZELILINUX_TESTS_FAVOURITESLOADFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vmlistmgr/tests/vmListLoadFuzzBody.h"
#include "tarnxx/tarn.h"
#include "zeliLinux/inventory/favouritesItems.h"

#define FAVOURITES_FUZZ_FAIL(...) \
   do { fprintf(stderr, "favouritesLoad: " __VA_ARGS__); fputc('\n', stderr); abort(); } while (0)

namespace favouritesloadfuzz {

using namespace ui::favouritesTypes;
using ui::favouritesPlan::Decision;
using ui::favouritesPlan::Node;

const char kItems[] = "val/item/#/";
const char kHostName[] = "here";

/* The keys a record of the type reads and saves below its item. */
inline std::vector<ItemKey>
TypeKeys(const std::string &type)
{
   if (type == "folder") {
      return {kFolderExpanded, kFolderName};
   }
   if (type == "vm") {
      return {kVmCfgPath, kVmCfgVersion, kVmDest, kVmIsClone, kVmName, kVmUser, kVmVmPath};
   }
   if (type == "team") {
      return {kTeamCfgPath, kTeamDest, kTeamIsClone, kTeamName, kTeamUser};
   }
   return {};
}

/* One stored item as a load reads it. */
struct Item {
   std::string element;       /* "#3" */
   std::string type;
   bool typeRead = false;
   bool readable = false;     /* its record's values all read */
   int32_t id = 0, ix = 0, parent = 0;
   bool parentRead = false, idRead = false;
   std::map<ItemKey, std::string> values;   /* its type's keys */
   std::string dest;
};

/* A load of the tree: the items, and the store's decisions on them. */
struct Loaded {
   std::vector<Item> items;
   ui::favouritesPlan::Load plan;
};

inline std::string
LastName(const std::string &path)
{
   size_t end = path.find_last_not_of('/');
   size_t start = path.rfind('/', end);
   return path.substr(start + 1, end - start);
}

inline Loaded
Load(const tarn::CtxRef &ctx)
{
   Loaded l;
   ItemArray values;
   values.Read(ctx, "val/item/");
   std::vector<std::string> elements;
   try {
      ctx->NextSiblings(kItems, elements);
   } catch (const tarn::Error &) {
   }
   for (const std::string &el : elements) {
      Item it;
      it.element = LastName(el);
      ItemValues v = values.Item(ctx, el, it.element);
      try {
         it.parent = (int)v.Get(kItemParentID);
         it.parentRead = true;
      } catch (const tarn::Error &) {
      }
      try {
         it.id = (int)v.Get(kItemId);
         it.idRead = true;
      } catch (const tarn::Error &) {
      }
      try {
         it.type = v.GetText(kItemType);
         it.typeRead = true;
         if (!TypeKeys(it.type).empty()) {
            if (!v.TestEqual(kItemPresent, 1)) {
               FAVOURITES_FUZZ_FAIL("item %s reached a load without being present", el.c_str());
            }
            it.ix = (int)v.Get(kItemIx);
            (void)(int)v.Get(kItemId);
            (void)(int)v.Get(kItemParentID);
            for (ItemKey k : TypeKeys(it.type)) {
               it.values[k] = v.GetText(k);
            }
            /* What the records read as numbers and flags. */
            (void)(bool)v.Get(it.type == "folder" ? kFolderExpanded : it.type == "vm" ? kVmIsClone : kTeamIsClone);
            if (it.type == "vm") {
               (void)(int)v.Get(kVmCfgVersion);
            }
            it.readable = true;
            it.dest = it.type == "vm" ? it.values[kVmDest] : it.type == "team" ? it.values[kTeamDest] : "";
         }
      } catch (const tarn::Error &) {
      }
      l.items.push_back(it);
   }
   const std::vector<Item> &items = l.items;
   l.plan = ui::favouritesPlan::PlanLoad(
      items.size(),
      [&](size_t i, int32_t *parent) {
         *parent = items[i].parent;
         return items[i].parentRead;
      },
      [&](size_t i) {
         const Item &it = items[i];
         if (it.typeRead && TypeKeys(it.type).empty()) {
            return Decision{Decision::kKept, 0, 0};
         }
         if (!it.readable) {
            return Decision{Decision::kLeftOut, 0, 0};
         }
         if (!it.dest.empty() && it.dest != kHostName) {
            return Decision{Decision::kKept, 0, 0};
         }
         return Decision{Decision::kRow, it.id, it.ix};
      },
      [&](size_t i, int32_t *id) {
         *id = items[i].id;
         return items[i].idRead;
      });
   return l;
}

/* The rows as shown: depth first, each level by ix (array order among equals). */
struct Shown {
   size_t element;
   size_t row;      /* the load's row number */
   int depth;
   size_t parent;   /* index in the shown list of its parent row, or SIZE_MAX */
   int32_t ix;      /* among its siblings */
};

inline void
Show(const std::vector<Node> &level, int depth, size_t parent, std::vector<Shown> &out)
{
   std::vector<const Node *> order;
   for (const Node &n : level) {
      order.push_back(&n);
   }
   std::stable_sort(order.begin(), order.end(), [](const Node *a, const Node *b) { return a->ix < b->ix; });
   int32_t ix = 0;
   for (const Node *n : order) {
      out.push_back({n->element, n->row, depth, parent, ix++});
      Show(n->children, depth + 1, out.size() - 1, out);
   }
}

/* What a row stands for, whatever its element and numbers. */
inline std::string
Signature(const Item &it)
{
   std::string s = it.type;
   for (const auto &v : it.values) {
      s += "|" + v.second;
   }
   return s;
}

/* The load's invariants; the shown rows. */
inline std::vector<Shown>
CheckLoad(const Loaded &l)
{
   std::vector<Shown> shown;
   Show(l.plan.top, 0, SIZE_MAX, shown);
   if (shown.size() != l.plan.rows) {
      FAVOURITES_FUZZ_FAIL("%zu rows numbered, %zu shown", l.plan.rows, shown.size());
   }
   std::vector<int> seen(l.items.size(), 0);
   std::vector<size_t> byRow(l.plan.rows);
   for (size_t k = 0; k < shown.size(); k++) {
      const Shown &s = shown[k];
      const Item &it = l.items[s.element];
      seen[s.element]++;
      byRow[s.row] = k;
      int32_t parentId = s.parent == SIZE_MAX ? 0 : l.items[shown[s.parent].element].id;
      if (it.parent != parentId) {
         FAVOURITES_FUZZ_FAIL("row %s of parent %d stands below id %d", it.element.c_str(), it.parent, parentId);
      }
   }
   const auto &kept = l.plan.kept;
   for (size_t k = 0; k < kept.size(); k++) {
      seen[kept[k].element]++;
      if (kept[k].parentRow >= (long)l.plan.rows || kept[k].parentKept >= (int)kept.size() ||
          (kept[k].parentRow >= 0 && kept[k].parentKept >= 0)) {
         FAVOURITES_FUZZ_FAIL("kept item %s stands below row %ld and kept item %d", l.items[kept[k].element].element.c_str(),
                              kept[k].parentRow, kept[k].parentKept);
      }
      int steps = 0;
      for (int p = kept[k].parentKept; p >= 0; p = kept[(size_t)p].parentKept) {
         if (++steps > (int)kept.size()) {
            FAVOURITES_FUZZ_FAIL("the kept items' parents cycle");
         }
      }
   }
   for (size_t i = 0; i < seen.size(); i++) {
      if (seen[i] > 1) {
         FAVOURITES_FUZZ_FAIL("item %s is placed %d times", l.items[i].element.c_str(), seen[i]);
      }
   }
   return shown;
}

/* The commit after a load, as the list manager leaves the tree. */
inline void
Commit(vmlistloadfuzz::World &w, const Loaded &l, const std::vector<Shown> &shown)
{
   std::vector<int32_t> newId(l.plan.rows, 0);
   for (size_t k = 0; k < shown.size(); k++) {
      newId[shown[k].row] = (int32_t)k + 1;
   }
   std::set<std::string> stored;
   for (const Item &it : l.items) {
      stored.insert(it.element);
   }
   std::vector<ui::favouritesPlan::KeptState> found;
   for (const ui::favouritesPlan::Kept &k : l.plan.kept) {
      bool underRow = k.parentRow >= 0;
      found.push_back({stored.count(l.items[k.element].element) != 0, underRow, underRow,
                       underRow ? newId[(size_t)k.parentRow] : 0, k.parentKept});
   }
   std::vector<ui::favouritesPlan::KeptWrite> writes = ui::favouritesPlan::PlanKeptWrite(found, (int32_t)shown.size());
   std::unordered_set<std::string> names;
   for (const auto &kw : writes) {
      names.insert(l.items[l.plan.kept[kw.index].element].element);
   }
   unsigned spare = (unsigned)(shown.size() + writes.size());
   std::vector<std::string> rowElements;
   for (size_t k = 0; k < shown.size(); k++) {
      rowElements.push_back(ui::favouritesPlan::RowElement(k, &spare, names));
   }
   TarnCtx *c = w.ctx;
   Tarn_BeginTransaction(c);
   for (const Item &it : l.items) {
      if (names.count(it.element) == 0 ||
          std::find(rowElements.begin(), rowElements.end(), it.element) != rowElements.end()) {
         Tarn_Unset(c, (std::string(VMLISTMGR_ROOT "val/item/") + it.element + "/").c_str());
      }
   }
   for (const auto &kw : writes) {
      std::string e = std::string(VMLISTMGR_ROOT "val/item/") + l.items[l.plan.kept[kw.index].element].element + "/";
      Tarn_SetInt(c, (e + "id/").c_str(), kw.id);
      Tarn_SetInt(c, (e + "parentID/").c_str(), kw.parentId);
   }
   for (size_t k = 0; k < shown.size(); k++) {
      const Item &it = l.items[shown[k].element];
      std::string e = std::string(VMLISTMGR_ROOT "val/item/") + rowElements[k] + "/";
      int32_t parent = shown[k].parent == SIZE_MAX ? 0 : (int32_t)shown[k].parent + 1;
      bool ok = Tarn_SetBool(c, (e + "present/").c_str(), TRUE) >= 0 &&
                Tarn_SetInt(c, (e + "id/").c_str(), (int32_t)k + 1) >= 0 &&
                Tarn_SetInt(c, (e + "ix/").c_str(), shown[k].ix) >= 0 &&
                Tarn_SetInt(c, (e + "parentID/").c_str(), parent) >= 0 &&
                Tarn_Set(c, (e + "type/").c_str(), it.type.c_str()) >= 0;
      for (const auto &v : it.values) {
         ok = ok && Tarn_Set(c, (e + ItemKeyPath(v.first)).c_str(), v.second.c_str()) >= 0;
      }
      if (!ok) {
         FAVOURITES_FUZZ_FAIL("row %s's values cannot be stored again", it.element.c_str());
      }
   }
   if (Tarn_EndTransaction(c, TRUE) < 0) {
      FAVOURITES_FUZZ_FAIL("the commit cannot be applied");
   }
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   vmlistloadfuzz::World &w = vmlistloadfuzz::World::Get();
   FILE *f = fopen(w.fav.c_str(), "wb");
   if (f == nullptr || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
      FAVOURITES_FUZZ_FAIL("cannot write %s", w.fav.c_str());
   }
   Tarn_Unset(w.ctx, VMLISTMGR_ROOT "val/");
   VmListMgr *mgr = nullptr;
   if (VmListMgr_Init(w.db, w.poll, &mgr) < 0) {
      return;
   }
   VmListMgr_Free(mgr);
   tarn::CtxRef ctx(new tarn::Context(w.db, w.poll, nullptr));
   ctx->SetCurrentPath(VMLISTMGR_ROOT);

   Loaded first = Load(ctx);
   std::vector<Shown> shown = CheckLoad(first);
   Commit(w, first, shown);
   Loaded again = Load(ctx);
   std::vector<Shown> shownAgain = CheckLoad(again);

   if (shownAgain.size() != shown.size()) {
      FAVOURITES_FUZZ_FAIL("%zu rows shown, %zu after the commit", shown.size(), shownAgain.size());
   }
   for (size_t k = 0; k < shown.size(); k++) {
      const Item &a = first.items[shown[k].element], &b = again.items[shownAgain[k].element];
      if (Signature(a) != Signature(b) || shown[k].depth != shownAgain[k].depth || shown[k].parent != shownAgain[k].parent) {
         FAVOURITES_FUZZ_FAIL("row %zu was %s at depth %d and is %s at depth %d after the commit", k,
                              Signature(a).c_str(), shown[k].depth, Signature(b).c_str(), shownAgain[k].depth);
      }
      if (b.id != (int32_t)k + 1 || b.ix != shownAgain[k].ix ||
          b.parent != (shownAgain[k].parent == SIZE_MAX ? 0 : (int32_t)shownAgain[k].parent + 1)) {
         FAVOURITES_FUZZ_FAIL("row %zu is not stored as shown after the commit", k);
      }
   }
   /* The kept items that stayed, under the same parents. */
   auto keptView = [](const Loaded &l, const std::vector<Shown> &s) {
      std::vector<size_t> shownOf(l.plan.rows);
      for (size_t k = 0; k < s.size(); k++) {
         shownOf[s[k].row] = k;
      }
      std::set<std::string> out;
      for (const auto &k : l.plan.kept) {
         std::string parent = k.parentRow >= 0 ? "row" + std::to_string(shownOf[(size_t)k.parentRow])
                              : k.parentKept >= 0 ? l.items[l.plan.kept[(size_t)k.parentKept].element].element
                                                  : "top";
         out.insert(l.items[k.element].element + " below " + parent);
      }
      return out;
   };
   std::set<std::string> before = keptView(first, shown), after = keptView(again, shownAgain);
   std::set<std::string> stayed;
   for (const std::string &k : before) {
      if (std::find_if(again.items.begin(), again.items.end(),
                       [&](const Item &it) { return k.compare(0, it.element.size() + 1, it.element + " ") == 0; }) !=
          again.items.end()) {
         stayed.insert(k);
      }
   }
   if (after != stayed) {
      FAVOURITES_FUZZ_FAIL("%zu items kept, %zu after the commit", stayed.size(), after.size());
   }
}

/* Files of VMs, folders and teams, of this host and another, and the hand-edited kinds. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   return {
      {"nested", "vmlist1.config = \"folder7\"\nvmlist1.Type = \"2\"\nvmlist1.DisplayName = \"Work\"\n"
                 "vmlist1.ItemID = \"7\"\nvmlist1.SeqID = \"1\"\n"
                 "vmlist2.config = \"/vms/a.ryx\"\nvmlist2.DisplayName = \"A\"\nvmlist2.ItemID = \"4\"\n"
                 "vmlist2.ParentID = \"7\"\nvmlist2.SeqID = \"0\"\nvmlist2.VmPath = \"/vm/#1/\"\n"
                 "vmlist3.config = \"/vms/old.ryx\"\nvmlist3.DisplayName = \"Old\"\nvmlist3.ItemID = \"5\"\n"
                 "vmlist3.SeqID = \"0\"\nvmlist3.Dest = \"here\"\nvmlist3.VmPath = \"/vm/#2/\"\n"
                 "vmlist5.config = \"/teams/t.rytm\"\nvmlist5.Type = \"5\"\nvmlist5.DisplayName = \"T\"\n"
                 "vmlist5.ItemID = \"9\"\nvmlist5.SeqID = \"2\"\n"},
      {"other-host", "vmlist1.config = \"folder3\"\nvmlist1.Type = \"2\"\nvmlist1.DisplayName = \"F\"\n"
                     "vmlist1.ItemID = \"3\"\nvmlist1.SeqID = \"0\"\n"
                     "vmlist2.config = \"/vms/remote.ryx\"\nvmlist2.DisplayName = \"Elsewhere\"\n"
                     "vmlist2.ItemID = \"8\"\nvmlist2.ParentID = \"3\"\nvmlist2.Dest = \"srv\"\nvmlist2.VmPath = \"/vm/#3/\"\n"
                     "vmlist3.config = \"folder9\"\nvmlist3.Type = \"2\"\nvmlist3.DisplayName = \"Below\"\n"
                     "vmlist3.ItemID = \"10\"\nvmlist3.ParentID = \"8\"\n"},
      {"repeated-ids", "vmlist1.config = \"folder3\"\nvmlist1.Type = \"2\"\nvmlist1.ItemID = \"3\"\n"
                       "vmlist2.config = \"folder4\"\nvmlist2.Type = \"2\"\nvmlist2.ItemID = \"3\"\n"
                       "vmlist3.config = \"/vms/c.ryx\"\nvmlist3.ItemID = \"6\"\nvmlist3.ParentID = \"3\"\nvmlist3.VmPath = \"/vm/#1/\"\n"},
      {"parents-cycle", "vmlist1.config = \"folder1\"\nvmlist1.Type = \"2\"\nvmlist1.ItemID = \"1\"\n"
                        "vmlist1.ParentID = \"2\"\nvmlist2.config = \"folder2\"\nvmlist2.Type = \"2\"\n"
                        "vmlist2.ItemID = \"2\"\nvmlist2.ParentID = \"1\"\n"
                        "vmlist3.config = \"/vms/top.ryx\"\nvmlist3.SeqID = \"5\"\nvmlist3.VmPath = \"/vm/#1/\"\n"},
      {"same-places", "vmlist1.config = \"/vms/a.ryx\"\nvmlist1.SeqID = \"1\"\nvmlist1.VmPath = \"/vm/#1/\"\n"
                      "vmlist2.config = \"/vms/b.ryx\"\nvmlist2.SeqID = \"1\"\nvmlist2.VmPath = \"/vm/#2/\"\n"
                      "vmlist3.config = \"/vms/c.ryx\"\nvmlist3.SeqID = \"0\"\nvmlist3.VmPath = \"/vm/#3/\"\n"},
      {"unknown-type", "vmlist1.config = \"/x/y\"\nvmlist1.Type = \"9\"\nvmlist1.ItemID = \"2\"\n"
                       "vmlist2.config = \"/vms/a.ryx\"\nvmlist2.ParentID = \"2\"\nvmlist2.VmPath = \"/vm/#1/\"\n"},
   };
}

}  // namespace favouritesloadfuzz

#endif
