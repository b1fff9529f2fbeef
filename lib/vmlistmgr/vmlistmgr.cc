/*
 * Favourites list manager.
 *
 * The tree is the truth while the console runs; the favourites file is its
 * copy for the next start.  Every item of the tree has one file entry,
 * keyed by the item's configuration path (a folder's is "folder<id>").
 * Loading numbers the items that have no id or position yet and rewrites
 * the file from the loaded items, so that afterwards each entry holds
 * exactly the keys written here; a request then rewrites only the entries
 * of the items it changed or removed.
 *
 * An entry of a type the tree has no branch for becomes an item without a
 * type/: only its numbers are in the tree, so the manager keeps the rest
 * (its path, type code and name) by element, and such an item stays in
 * the file with the numbers requests give it.
 */
#include "vmlistmgr/vmlistmgr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "err/err.h"
#include "misc/util.h"
#include "tarnschema/tarnSchema.h"
#include "user/log.h"
#include "vmlist/vmlist.h"

#define VMLISTMGR_ITEMS VMLISTMGR_ROOT "val/item/"
#define VMLISTMGR_NEW VMLISTMGR_ROOT "new/"

/* Item type codes, shared with the favourites file. */
enum { ITEM_VM = 1, ITEM_FOLDER = 2, ITEM_TEAM = 5 };

/* One item as the file and the requests describe it. */
struct VmListItem {
   std::string cfgPath, name, guestOS, dest, user, vmPath;
   Bool isClone = FALSE;
   Bool expanded = FALSE;
   int64_t cfgVersion = -1;
   int type = -1;
   int64_t id = 0, parentID = 0, ix = -1;
};

typedef std::vector<std::pair<std::string, std::string>> Pairs;

/* The items of an unknown type, by element key ("#5"). */
typedef std::map<std::string, VmListItem> VmListMgrUnknown;

struct VmListMgr {
   TarnCtx *ctx;
   ITarnPoll *poll;   /* a reference of our own */
   int slot;          /* favourites file, -1 when there is none */
   VmListMgrUnknown *unknown;
};

static std::string
Sub(const std::string &base, const char *rel)
{
   return base + rel + "/";
}

/* ---- the tree's schema ---- */

struct SchemaRow {
   const char *key;
   TarnDataType type;
   const char *def;
};

static const SchemaRow kItemRows[] = {
   {"present", TARN_TYPE_BOOL, "0"},
   {"id", TARN_TYPE_INT, "-1"},
   {"parentID", TARN_TYPE_INT, "-1"},
   {"ix", TARN_TYPE_INT, "-1"},
   {"type", TARN_TYPE_ONEOF, NULL},
   {"type/folder", TARN_TYPE_NONE, NULL},
   {"type/folder/name", TARN_TYPE_STR, NULL},
   {"type/folder/expanded", TARN_TYPE_BOOL, "0"},
   {"type/vm", TARN_TYPE_NONE, NULL},
   {"type/vm/name", TARN_TYPE_STR, NULL},
   {"type/vm/cfgPath", TARN_TYPE_STR, NULL},
   {"type/vm/dest", TARN_TYPE_STR, NULL},
   {"type/vm/user", TARN_TYPE_STR, NULL},
   {"type/vm/vmPath", TARN_TYPE_STR, NULL},
   {"type/vm/isClone", TARN_TYPE_BOOL, "0"},
   {"type/vm/isMissing", TARN_TYPE_BOOL, "0"},
   {"type/vm/cfgVersion", TARN_TYPE_INT, "-1"},
   {"type/team", TARN_TYPE_NONE, NULL},
   {"type/team/name", TARN_TYPE_STR, NULL},
   {"type/team/cfgPath", TARN_TYPE_STR, NULL},
   {"type/team/dest", TARN_TYPE_STR, NULL},
   {"type/team/user", TARN_TYPE_STR, NULL},
   {"type/team/isClone", TARN_TYPE_BOOL, "0"},
   {"type/team/isMissing", TARN_TYPE_BOOL, "0"},
};

/* The items' val/ first: the request pair copies it. */
static TarnRet
VmListMgrDeclare(TarnDb *db)
{
   const uint32_t flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
   static const char *const nodes[] = {"user", "user/vmlistState", "user/vmlistState/val",
                                       "user/vmlistState/val/item", "user/vmlistState/val/item/#"};
   TarnRet ret = TARN_S_OK;
   for (size_t i = 0; i < ARRAYSIZE(nodes) && ret >= 0; i++) {
      ret = _TarndeclTuple(db, "/", nodes[i], flags, TARN_TYPE_NONE, NULL);
   }
   for (size_t i = 0; i < ARRAYSIZE(kItemRows) && ret >= 0; i++) {
      ret = _TarndeclTuple(db, VMLISTMGR_ITEMS "#/", kItemRows[i].key, flags, kItemRows[i].type,
                           kItemRows[i].def);
   }
   if (ret < 0) {
      return _TarndeclError(__FILE__, __LINE__, ret);
   }
   _TarnDeclBlock b;
   ret = TarnSchema_InitDeclBlock(&b, db, VMLISTMGR_ROOT, flags);
   if (ret >= 0) {
      TarnSchema_DeclStateReq(&b);
      ret = b.ret;
   }
   return ret < 0 ? ret : TARN_S_OK;
}

/* ---- file entries ---- */

static std::string
Decimal(int64_t n)
{
   char buf[32];
   snprintf(buf, sizeof buf, "%ld", (long)n);
   return buf;
}

/* The entry's keys for the item, in order, to fn(key, value); a VM carries no type (1 is the default). */
template <typename Fn>
static void
VmListMgrEachPair(const VmListItem &it, Fn fn)
{
   char num[24];
   auto dec = [&num](int64_t n) -> const char * {
      *std::to_chars(num, num + sizeof num - 1, n).ptr = '\0';
      return num;
   };
   if (it.type != ITEM_VM) {
      fn("Type", dec(it.type));
   }
   fn("DisplayName", it.name.c_str());
   fn("ParentID", dec(it.parentID));
   fn("ItemID", dec(it.id));
   fn("SeqID", dec(it.ix));
   if (it.type == ITEM_VM) {
      fn("VmPath", it.vmPath.c_str());
   }
   if (it.type == ITEM_VM || it.type == ITEM_TEAM) {
      fn("IsClone", it.isClone ? "true" : "false");
   }
   if (it.type == ITEM_VM) {
      fn("CfgVersion", dec(it.cfgVersion));
      if (!it.guestOS.empty()) {
         fn("GuestOS", it.guestOS.c_str());
      }
   }
   if (it.type == ITEM_VM || it.type == ITEM_TEAM) {
      if (!it.dest.empty()) {
         fn("Dest", it.dest.c_str());
      }
      if (!it.user.empty()) {
         fn("User", it.user.c_str());
      }
   }
   if (it.type == ITEM_FOLDER) {
      fn("Expanded", it.expanded ? "true" : "false");
   }
}

static void
VmListMgrEntryPairs(const VmListItem &it, Pairs &out)
{
   out.clear();
   VmListMgrEachPair(it, [&out](const char *key, const char *value) { out.emplace_back(key, value); });
}

/* Sets (or adds) the item's entry; FALSE for an item without a configuration path. */
static Bool
VmListMgrWriteEntry(VmList *list, const VmListItem &it)
{
   Pairs pairs;
   VmListMgrEntryPairs(it, pairs);
   VmListProperty props[VMLIST_MAX_PROPERTIES];
   int n = 0;
   for (const auto &p : pairs) {
      props[n].name = const_cast<char *>(p.first.c_str());
      props[n].value = const_cast<char *>(p.second.c_str());
      n++;
   }
   return VmList_AddEntry(list, it.cfgPath.c_str(), props, n);
}

static void
VmListMgrFromEntry(const VmListEntry &e, VmListItem &it)
{
   it.type = ITEM_VM;
   it.id = it.parentID = it.ix = it.cfgVersion = -1;
   it.cfgPath = e.path;
   const char *guestOS = NULL;
   for (int i = 0; i < e.numProps; i++) {
      const char *k = e.props[i].name;
      const char *v = e.props[i].value;
      /*
       * The names begin with letters: another first letter cannot compare
       * equal, so most comparisons are not made (a byte past ASCII makes
       * them all, its case being the locale's).
       */
      unsigned char first = (unsigned char)k[0];
      char c = first < 0x80 ? (char)(first | 0x20) : 0;
      auto is = [&](const char *name) {
         return (c == 0 || c == (name[0] | 0x20)) && strcasecmp(k, name) == 0;
      };
      if (is("Type")) {
         it.type = (int)strtol(v, NULL, 10);
      } else if (is("DisplayName")) {
         it.name = v;
      } else if (is("ParentID")) {
         it.parentID = strtol(v, NULL, 10);
      } else if (is("ItemID")) {
         it.id = strtol(v, NULL, 10);
      } else if (is("SeqID")) {
         it.ix = strtol(v, NULL, 10);
      } else if (is("CfgVersion")) {
         it.cfgVersion = strtol(v, NULL, 10);
      } else if (is("VmPath")) {
         it.vmPath = v;
      } else if (is("IsClone")) {
         it.isClone = strcasecmp(v, "true") == 0 ||
                      (strcasecmp(v, "false") != 0 && strtol(v, NULL, 10) != 0);
      } else if (is("Expanded")) {
         it.expanded = strcmp(v, "true") == 0;
      } else if (is("GuestOS") && *v != '\0') {
         guestOS = v;
      } else if (is("Dest") && *v != '\0') {
         it.dest = v;
      } else if (is("User") && *v != '\0') {
         it.user = v;
      }
   }
   if (guestOS != NULL && it.type == ITEM_VM) {
      it.guestOS = guestOS;
   }
   if (it.parentID == -1) {
      it.parentID = 0;
   }
}

/*
 * Numbers the items without an id or position, in list order: a new id is
 * one more than every id and parent id so far, a new position one more than
 * every position under the same parent.  Running maxima, so one pass each.
 */
static void
VmListMgrFillNumbers(std::vector<VmListItem> &items)
{
   int64_t maxId = 0;
   std::unordered_map<int64_t, int64_t> maxIx;
   /* The root (first) holds no numbers of its own. */
   for (size_t i = 1; i < items.size(); i++) {
      const VmListItem &it = items[i];
      maxId = std::max(maxId, std::max(it.id, it.parentID));
      if (it.ix >= 0) {
         auto m = maxIx.emplace(it.parentID, it.ix);
         if (!m.second && m.first->second < it.ix) {
            m.first->second = it.ix;
         }
      }
   }
   for (size_t i = 1; i < items.size(); i++) {
      VmListItem &it = items[i];
      /* A hand-written number at the top of the range gives no more after it. */
      if (it.id == -1) {
         maxId += maxId < INT64_MAX ? 1 : 0;
         it.id = maxId;
      }
      if (it.ix < 0) {
         auto m = maxIx.find(it.parentID);
         it.ix = m == maxIx.end() ? 0 : m->second + (m->second < INT64_MAX ? 1 : 0);
         maxIx[it.parentID] = it.ix;
      }
   }
}

/* ---- the tree ---- */

static TarnRet
VmListMgrSetStr(TarnCtx *ctx, const std::string &path, const std::string &value)
{
   return Tarn_Set(ctx, path.c_str(), value.c_str());
}

/*
 * A loaded item's values for a new element el ("/.../#5/"), appended to
 * text as "<path>\0<value>\0" (where each path and text starts, to
 * values): the load sets them all in one commit, which takes values in key
 * order cheapest, so they come in key order.
 */
static void
VmListMgrItemValues(const std::string &el, const VmListItem &it, std::string &text,
                    std::vector<std::pair<uint32_t, uint32_t>> &values)
{
   auto add = [&](const char *rel, const char *value, size_t len) {
      size_t relLen = strlen(rel);
      size_t at = text.size();
      values.emplace_back((uint32_t)at, (uint32_t)(at + el.size() + relLen + 1));
      text.resize(at + el.size() + relLen + len + 2);
      char *d = &text[at];
      memcpy(d, el.data(), el.size());
      d += el.size();
      memcpy(d, rel, relLen + 1);
      d += relLen + 1;
      memcpy(d, value, len);
      d[len] = '\0';
   };
   auto addStr = [&](const char *rel, const std::string &value) { add(rel, value.data(), value.size()); };
   auto addInt = [&](const char *rel, int64_t n) {
      char buf[24];
      add(rel, buf, (size_t)(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
   };
   addInt("id/", it.id);
   addInt("ix/", it.ix);
   addInt("parentID/", it.parentID);
   add("present/", "1", 1);
   if (it.type == ITEM_VM) {
      add("type/", "vm", 2);
      addStr("type/vm/cfgPath/", it.cfgPath);
      addInt("type/vm/cfgVersion/", it.cfgVersion);
      addStr("type/vm/dest/", it.dest);
      add("type/vm/isClone/", it.isClone ? "1" : "0", 1);
      addStr("type/vm/name/", it.name);
      addStr("type/vm/user/", it.user);
      addStr("type/vm/vmPath/", it.vmPath);
   } else if (it.type == ITEM_TEAM) {
      add("type/", "team", 4);
      addStr("type/team/cfgPath/", it.cfgPath);
      addStr("type/team/dest/", it.dest);
      add("type/team/isClone/", it.isClone ? "1" : "0", 1);
      addStr("type/team/name/", it.name);
      addStr("type/team/user/", it.user);
   } else if (it.type == ITEM_FOLDER) {
      add("type/", "folder", 6);
      add("type/folder/expanded/", it.expanded ? "1" : "0", 1);
      addStr("type/folder/name/", it.name);
   }
}

class VmListMgrItem;
/* Element key ("#5") to the element's values. */
typedef std::unordered_map<std::string, VmListMgrItem> VmListMgrItems;
static TarnRet VmListMgrLivePaths(const VmListMgr *mgr, TarnCtx *ctx,
                                  std::map<std::string, std::string> &out, VmListMgrItems *items);

/*
 * Puts the loaded items into the tree and rewrites the file from them in
 * their order; a VM without a VM path is dropped from both.  The file is
 * left alone when the tree cannot take the items.
 */
static TarnRet
VmListMgrStore(VmListMgr *mgr, const std::vector<VmListItem> &items, Bool rewrite)
{
   VmList *list = NULL;
   if (rewrite) {
      /* A file that cannot be rewritten now still shows what it holds. */
      list = VmList_BeginEdit(mgr->slot);
   }
   if (list != NULL) {
      /*
       * Emptied first so that each entry gets exactly our keys: entries of
       * unknown keys could not take ours later (ten at most), and adding to
       * an empty list is not a search per item.
       */
      VmList_RemoveAll(list);
   }
   /*
    * The elements are named "#<id>" when the tree holds none yet and the
    * order of the array cannot matter to a reader: no two items share an
    * id, a position under one parent or a path.  That is the file as the favourites store leaves
    * it, whose rows it writes at "#<id>": its first commit after a start
    * then finds every item where it stands and changes nothing.  Any other
    * file keeps its order in the array, for the ties it breaks.
    */
   std::map<std::string, std::string> held;
   TarnRet ret = VmListMgrLivePaths(mgr, mgr->ctx, held, NULL);
   Bool byId = held.empty();
   if (byId) {
      /* Sorted, a repeat sits next to its twin. */
      std::vector<int64_t> ids;
      std::vector<std::pair<int64_t, int64_t>> places;
      std::vector<std::string_view> paths;
      ids.reserve(items.size());
      places.reserve(items.size());
      paths.reserve(items.size());
      for (size_t i = 1; i < items.size() && byId; i++) {
         const VmListItem &it = items[i];
         if (it.type == ITEM_VM && it.vmPath.empty()) {
            continue;
         }
         byId = it.id > 0;
         ids.push_back(it.id);
         places.emplace_back(it.parentID, it.ix);
         paths.push_back(it.cfgPath);
      }
      std::sort(ids.begin(), ids.end());
      std::sort(places.begin(), places.end());
      std::sort(paths.begin(), paths.end());
      byId = byId && std::adjacent_find(ids.begin(), ids.end()) == ids.end() &&
             std::adjacent_find(places.begin(), places.end()) == places.end() &&
             std::adjacent_find(paths.begin(), paths.end()) == paths.end();
   }
   /*
    * Readers take the array in the tree's order of keys, which is not the
    * order of fresh indexes once they gain a digit (#f, #10): the items go
    * to the new keys sorted as the tree sorts them, whatever indexes the
    * database handed out before.
    */
   std::vector<std::string> keys;
   for (size_t i = 1; i < items.size() && ret >= 0 && !byId; i++) {
      char el[TARN_PATH_SIZE];
      if (!(items[i].type == ITEM_VM && items[i].vmPath.empty()) &&
          (ret = Tarn_NewArrayIndex(mgr->ctx, VMLISTMGR_ITEMS "#/", el)) >= 0) {
         keys.push_back(el);
      }
   }
   std::sort(keys.begin(), keys.end());
   size_t nextKey = 0;
   /* Each stored item's element and its first value in at. */
   std::vector<std::pair<std::string, size_t>> stored;
   stored.reserve(items.size());
   std::string text;
   text.reserve(items.size() * 800);
   /* Where each value's path and text start in text. */
   std::vector<std::pair<uint32_t, uint32_t>> at;
   at.reserve(items.size() * 12);
   for (size_t i = 1; i < items.size() && ret >= 0; i++) {
      const VmListItem &it = items[i];
      if (it.type == ITEM_VM && it.vmPath.empty()) {
         continue;
      }
      std::string el;
      if (byId) {
         char id[24];
         el.assign(VMLISTMGR_ITEMS "#")
            .append(id, (size_t)(std::to_chars(id, id + sizeof id, it.id).ptr - id))
            .push_back('/');
      } else {
         el = keys[nextKey++];
      }
      if (list == NULL || VmListMgrWriteEntry(list, it)) {
         stored.emplace_back(el, at.size());
         VmListMgrItemValues(el, it, text, at);
         char key[TARN_PATH_SIZE];
         if (it.type != ITEM_VM && it.type != ITEM_FOLDER && it.type != ITEM_TEAM &&
             (ret = TarnUtil_GetTupleKey(el.c_str(), key)) >= 0) {
            (*mgr->unknown)[key] = it;
         }
      }
   }
   /* The elements in key order ("#1/" before "#10/"), each item's values in key order already. */
   std::vector<size_t> order(stored.size());
   for (size_t k = 0; k < order.size(); k++) {
      order[k] = k;
   }
   std::sort(order.begin(), order.end(),
             [&stored](size_t a, size_t b) { return stored[a].first < stored[b].first; });
   std::vector<TarnSetPair> pairs;
   pairs.reserve(stored.size() * 12);
   for (size_t k : order) {
      size_t end = k + 1 < stored.size() ? stored[k + 1].second : at.size();
      for (size_t v = stored[k].second; v < end; v++) {
         pairs.push_back({text.data() + at[v].first, text.data() + at[v].second});
      }
   }
   if (ret >= 0) {
      ret = Tarn_SetEach(mgr->ctx, pairs.data(), pairs.size());
   }
   if (ret < 0) {
      mgr->unknown->clear();
      Warning("VmListMgr: cannot load the favorites: %s\n", Tarn_GetErrorText(ret));
      if (list != NULL) {
         VmList_AbortEdit(list);
      }
      return ret;
   }
   if (list != NULL) {
      VmList_EndEdit(list);
   }
   return TARN_S_OK;
}

/* TRUE when the file holds exactly the keys the item would be written with. */
static Bool
VmListMgrEntryIsCurrent(const VmListEntry &e, const VmListItem &it)
{
   if (it.type == ITEM_VM && it.vmPath.empty()) {
      return FALSE;   /* dropped */
   }
   int i = 0;
   Bool same = TRUE;
   VmListMgrEachPair(it, [&](const char *key, const char *value) {
      same = same && i < e.numProps && strcmp(e.props[i].name, key) == 0 &&
             strcmp(e.props[i].value, value) == 0;
      i++;
   });
   return same && i == e.numProps;
}

static TarnRet
VmListMgrLoad(VmListMgr *mgr)
{
   if (mgr->slot < 0) {
      return TARN_S_OK;
   }
   struct Load {
      std::vector<VmListItem> items;
      Bool rewrite = FALSE;
   } load;
   load.items.resize(1);
   load.items[0].type = 0;   /* the invisible root, never stored */
   load.items[0].cfgPath = "root";
   load.items[0].name = "My favorites";
   /* Items keep the path as stored; nothing here compares canonical paths. */
   VmList_ForEachStored(mgr->slot, [](const VmListEntry *e, void *data) {
      Load *l = static_cast<Load *>(data);
      l->items.emplace_back();
      VmListItem &it = l->items.back();
      VmListMgrFromEntry(*e, it);
      /*
       * A file that already says what the tree will hold is not rewritten.
       * The numbering only gives items without an id or a position theirs,
       * whose entries then differ from them: the rest can be told now.
       */
      l->rewrite = l->rewrite || it.id == -1 || it.ix < 0 || !VmListMgrEntryIsCurrent(*e, it);
   }, &load);
   VmListMgrFillNumbers(load.items);
   return VmListMgrStore(mgr, load.items, load.rewrite);
}

/*
 * The favourites file, made when it is not there.  One that is there but
 * cannot be written (a read-only home) is opened for reading: its
 * favourites show, and the changes are refused with the reason.
 */
static void
VmListMgrOpenList(VmListMgr *mgr)
{
   if (mgr->slot < 0) {
      VmList_Init();
      if (VmList_FileIsUsable(NULL) || VmList_CreateFile(NULL)) {
         mgr->slot = VmList_OpenSlot(NULL, FALSE);
      }
      if (mgr->slot < 0 && (mgr->slot = VmList_OpenSlotForReading(NULL)) >= 0) {
         Log("VmListMgr: the favorites file %s cannot be written; its favorites are shown "
             "and changes are not saved\n", VmList_SlotPath(mgr->slot));
      }
   }
}

/* Why a request's edit of the file could not begin, for the request's answer. */
static std::string
VmListMgrEditRefusal(const VmListMgr *mgr)
{
   const char *path = VmList_SlotPath(mgr->slot);
   if (path == NULL) {
      return "There is no favorites file to save the change in.";
   }
   if (faccessat(AT_FDCWD, path, R_OK | W_OK, AT_EACCESS) != 0) {
      return std::string("The favorites file ") + path + " cannot be written (" + Err_ErrString() + ").";
   }
   return "Unable to lock virtual machine list file for writing.";
}

/* ---- requests ---- */

/* The text at path, "" when unset; *isSet (may be NULL) tells which. */
static TarnRet
VmListMgrGet(TarnCtx *ctx, const std::string &path, std::string &out, Bool *isSet = NULL)
{
   char *v = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, path.c_str(), &v);
   out = v != NULL ? v : "";
   free(v);
   if (isSet != NULL) {
      *isSet = ret == TARN_S_OK;
   }
   return ret;
}

/*
 * One element's values as stored (by path below it, "type/vm/name/"),
 * read in one walk of its subtree, or of its array's, instead of a lookup
 * from the root per value: a request of the favourites reads some twenty
 * values of each item.  A key not stored there is read through the
 * context, which gives its default or, for a request's item, the live
 * item's value; a stored text a typed read would refuse is read through
 * it too, to fail as it does.
 */
class VmListMgrItem {
public:
   VmListMgrItem() = default;
   VmListMgrItem(TarnCtx *c, const std::string &path) : ctx(c), el(path) {}

   /* A walk that fails leaves every read to the context, which tells what went wrong. */
   void Load(TarnCtx *c, const std::string &path)
   {
      ctx = c;
      el = path;
      text.clear();
      at.clear();
      if (Tarn_ReadSubtree(ctx, el.c_str(), Collect, this) < 0) {
         text.clear();
         at.clear();
      }
   }
   const std::string &Path() const { return el; }

   TarnRet Str(const char *rel, std::string &out, Bool *isSet = NULL) const
   {
      const char *v = Find(rel);
      if (v == NULL) {
         return VmListMgrGet(ctx, el + rel, out, isSet);
      }
      out = v;
      if (isSet != NULL) {
         *isSet = TRUE;
      }
      return TARN_S_OK;
   }
   TarnRet Int(const char *rel, int64_t *out) const
   {
      const char *v = Find(rel);
      /* Tarn_GetInt64's reading: 40 bytes at most, a decimal in range. */
      if (v != NULL && strlen(v) < 40) {
         errno = 0;
         char *end;
         long long n = strtoll(v, &end, 10);
         if (end != v && errno != ERANGE) {
            *out = n;
            return TARN_S_OK;
         }
      }
      return Tarn_GetInt64(ctx, (el + rel).c_str(), out);
   }
   TarnRet GetBool(const char *rel, Bool *out) const
   {
      int64_t n = 0;
      if (Find(rel) != NULL && Int(rel, &n) == TARN_S_OK && n >= INT32_MIN && n <= INT32_MAX) {
         *out = n != 0;
         return TARN_S_OK;
      }
      return Tarn_GetBool(ctx, (el + rel).c_str(), out);
   }

   /* Values in key order, as a walk gives them. */
   void Add(const char *rel, const char *value)
   {
      if (at.empty()) {
         /* An item's dozen values, so that they take one block each. */
         text.reserve(320);
         at.reserve(16);
      }
      at.push_back((uint32_t)text.size());
      text.append(rel, strlen(rel) + 1);
      text.append(value, strlen(value) + 1);
   }

private:
   static TarnRet Collect(void *data, const char *rel, const char *value)
   {
      static_cast<VmListMgrItem *>(data)->Add(rel, value);
      return TARN_S_OK;
   }
   /* The value stored at rel, NULL when none. */
   const char *Find(const char *rel) const
   {
      const char *base = text.data();
      auto it = std::lower_bound(at.begin(), at.end(), rel, [base](uint32_t v, const char *k) {
         return strcmp(base + v, k) < 0;
      });
      if (it == at.end() || strcmp(base + *it, rel) != 0) {
         return NULL;
      }
      return base + *it + strlen(rel) + 1;
   }

   TarnCtx *ctx = NULL;
   std::string el;
   /* "<rel>\0<value>\0" for each value, and where each starts. */
   std::string text;
   std::vector<uint32_t> at;
};

/*
 * The values stored below the elements of the array at path ("/.../item/"),
 * in one walk of its subtree; a walk that fails leaves out, which leaves
 * every read to the context.
 */
static void
VmListMgrReadArray(TarnCtx *ctx, const std::string &path, VmListMgrItems &out)
{
   struct Walk {
      TarnCtx *ctx;
      const std::string &path;
      VmListMgrItems &out;
      std::string key;
      VmListMgrItem *item;
   } walk = {ctx, path, out, std::string(), NULL};
   TarnSubtreeValueFn add = [](void *data, const char *rel, const char *value) -> TarnRet {
      Walk *w = static_cast<Walk *>(data);
      const char *slash = strchr(rel, '/');
      if (slash == NULL) {
         return TARN_S_OK;
      }
      size_t keyLen = (size_t)(slash - rel);
      if (w->item == NULL || w->key.compare(0, std::string::npos, rel, keyLen) != 0) {
         w->key.assign(rel, keyLen);
         auto at = w->out.emplace(w->key, VmListMgrItem(w->ctx, w->path + w->key + "/"));
         w->item = &at.first->second;
      }
      w->item->Add(slash + 1, value);
      return TARN_S_OK;
   };
   if (Tarn_ReadSubtree(ctx, path.c_str(), add, &walk) < 0) {
      out.clear();
   }
}

/* Navigation lists an array's schema element "#" beside its elements. */
static Bool
VmListMgrIsPlaceholder(const std::string &el)
{
   return el.size() >= 3 && el.compare(el.size() - 3, 3, "/#/") == 0;
}

/*
 * The display name of a guest OS key from the host's limits; the key itself
 * when the host does not know it.  Lookup failures are not errors.
 */
static std::string
VmListMgrGuestOSName(TarnCtx *ctx, const std::string &key)
{
   static const char guests[] = "/host/cfgLimits/guest/";
   char el[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetFirstChild(ctx, guests, el);
   while (ret == TARN_S_OK) {
      std::string abs = el[0] == '/' ? std::string(el) : guests + std::string(el), k;
      if (!VmListMgrIsPlaceholder(abs) && VmListMgrGet(ctx, Sub(abs, "key"), k) >= 0 && strcasecmp(k.c_str(), key.c_str()) == 0) {
         std::string name;
         if (VmListMgrGet(ctx, Sub(abs, "name"), name) >= 0) {
            return name;
         }
         break;
      }
      ret = Tarn_GetNextSibling(ctx, abs.c_str(), el);
   }
   return key;
}

struct ReqItem {
   VmListItem item;
   Bool present = FALSE;
   std::string typeName;
   std::string typePath;   /* "type/vm/" and so on; empty for an unknown type */
};

static TarnRet
VmListMgrReadReqItem(VmListMgr *mgr, const VmListMgrItem &el, ReqItem &r)
{
   VmListItem &it = r.item;
   TarnRet ret = el.GetBool("present/", &r.present);
   if (ret >= 0) {
      ret = el.Int("id/", &it.id);
   }
   if (ret >= 0) {
      ret = el.Int("parentID/", &it.parentID);
   }
   if (ret >= 0) {
      ret = el.Int("ix/", &it.ix);
   }
   if (ret >= 0) {
      ret = el.Str("type/", r.typeName);
   }
   if (ret < 0) {
      return ret;
   }
   if (r.typeName == "folder") {
      it.type = ITEM_FOLDER;
      it.cfgPath = "folder" + Decimal(it.id);
      ret = el.Str("type/folder/name/", it.name);
      if (ret >= 0) {
         ret = el.GetBool("type/folder/expanded/", &it.expanded);
      }
   } else if (r.typeName == "vm" || r.typeName == "team") {
      Bool vm = r.typeName == "vm";
      it.type = vm ? ITEM_VM : ITEM_TEAM;
      std::string t = "type/" + r.typeName + "/";
      const std::pair<const char *, std::string *> strs[] = {
         {"name/", &it.name}, {"cfgPath/", &it.cfgPath}, {"dest/", &it.dest}, {"user/", &it.user}};
      for (const auto &s : strs) {
         if (ret >= 0) {
            ret = el.Str((t + s.first).c_str(), *s.second);
         }
      }
      if (ret >= 0) {
         ret = el.GetBool((t + "isClone/").c_str(), &it.isClone);
      }
      if (ret >= 0 && vm) {
         ret = el.Int("type/vm/cfgVersion/", &it.cfgVersion);
      }
      if (ret >= 0 && vm) {
         ret = el.Str("type/vm/vmPath/", it.vmPath);
      }
      if (ret >= 0 && vm && !it.vmPath.empty()) {
         /* A VM that is not in the tree just has no guest OS to show. */
         std::string key;
         if (VmListMgrGet(mgr->ctx, it.vmPath + "ryx/cfgState/val/guestOS/", key) >= 0 &&
             !key.empty()) {
            it.guestOS = VmListMgrGuestOSName(mgr->ctx, key);
         }
      }
   }
   if (it.type != -1) {
      r.typePath = "type/" + r.typeName + "/";
   }
   return ret;
}

/*
 * A request is read, and compared with the live items, outside any
 * transaction; the writes it makes are gathered here and made afterwards
 * in one.  Reads inside a transaction are statements its commit checks,
 * and a request of the favourites reads every item twice.
 */
typedef std::vector<std::function<TarnRet(TarnCtx *)>> VmListMgrWrites;

/*
 * The merges write the value at rel below the live element when it
 * differs from the live one, or, when fresh (the live element does not
 * hold the item's type yet, so its keys cannot be read), always.
 */
static TarnRet
VmListMgrMergeInt(const VmListMgrItem &live, const std::string &rel, int64_t value, Bool whenUnset,
                  Bool fresh, VmListMgrWrites &w, Bool *changed)
{
   int64_t cur = 0;
   TarnRet ret = fresh ? TARN_S_OK : live.Int(rel.c_str(), &cur);
   if (ret >= 0 && (fresh || cur != value || (whenUnset && ret != TARN_S_OK))) {
      std::string path = live.Path() + rel;
      w.push_back([path, value](TarnCtx *c) { return Tarn_SetInt64(c, path.c_str(), value); });
      *changed = TRUE;
   }
   return ret;
}

static TarnRet
VmListMgrMergeBool(const VmListMgrItem &live, const std::string &rel, Bool value, Bool fresh,
                   VmListMgrWrites &w, Bool *changed)
{
   Bool cur = FALSE;
   TarnRet ret = fresh ? TARN_S_OK : live.GetBool(rel.c_str(), &cur);
   if (ret >= 0 && (fresh || ret != TARN_S_OK || !cur != !value)) {
      std::string path = live.Path() + rel;
      w.push_back([path, value](TarnCtx *c) { return Tarn_SetBool(c, path.c_str(), value); });
      *changed = TRUE;
   }
   return ret;
}

static TarnRet
VmListMgrMergeStr(const VmListMgrItem &live, const std::string &rel, const std::string &value,
                  Bool fresh, VmListMgrWrites &w, Bool *changed)
{
   std::string cur;
   Bool isSet = FALSE;
   TarnRet ret = fresh ? TARN_S_OK : live.Str(rel.c_str(), cur, &isSet);
   if (ret >= 0 && (fresh || !isSet || cur != value)) {
      std::string path = live.Path() + rel;
      w.push_back([path, value](TarnCtx *c) { return VmListMgrSetStr(c, path, value); });
      *changed = TRUE;
   }
   return ret;
}

/* Gathers the writes that make the live element what the request's item says. */
static TarnRet
VmListMgrMergeItem(const VmListMgrItem &live, const ReqItem &r, VmListMgrWrites &w, Bool *changed)
{
   const VmListItem &it = r.item;
   *changed = FALSE;
   TarnRet ret = VmListMgrMergeInt(live, "id/", it.id, FALSE, FALSE, w, changed);
   if (ret >= 0) {
      ret = VmListMgrMergeInt(live, "parentID/", it.parentID, FALSE, FALSE, w, changed);
   }
   if (ret >= 0) {
      ret = VmListMgrMergeInt(live, "ix/", it.ix, FALSE, FALSE, w, changed);
   }
   std::string oldType;
   Bool typeSet = FALSE;
   if (ret >= 0) {
      ret = live.Str("type/", oldType, &typeSet);
   }
   /* A new type/ value takes the old type's keys with it. */
   Bool fresh = !typeSet || oldType != r.typeName;
   if (ret >= 0) {
      ret = VmListMgrMergeStr(live, "type/", r.typeName, fresh, w, changed);
   }
   const std::string &t = r.typePath;
   if (ret >= 0) {
      ret = VmListMgrMergeStr(live, t + "name/", it.name, fresh, w, changed);
   }
   if (it.type == ITEM_FOLDER) {
      if (ret >= 0) {
         ret = VmListMgrMergeBool(live, t + "expanded/", it.expanded, fresh, w, changed);
      }
   } else {
      const std::pair<const char *, const std::string *> strs[] = {
         {"cfgPath/", &it.cfgPath}, {"dest/", &it.dest}, {"user/", &it.user}};
      for (const auto &s : strs) {
         if (ret >= 0) {
            ret = VmListMgrMergeStr(live, t + s.first, *s.second, fresh, w, changed);
         }
      }
      if (ret >= 0) {
         ret = VmListMgrMergeBool(live, t + "isClone/", it.isClone, fresh, w, changed);
      }
      if (ret >= 0 && it.type == ITEM_VM) {
         ret = VmListMgrMergeStr(live, t + "vmPath/", it.vmPath, fresh, w, changed);
      }
      if (ret >= 0 && it.type == ITEM_VM) {
         ret = VmListMgrMergeInt(live, t + "cfgVersion/", it.cfgVersion, TRUE, fresh, w, changed);
      }
   }
   if (ret >= 0 && *changed) {
      std::string present = live.Path() + "present/";
      w.push_back([present](TarnCtx *c) { return Tarn_SetBool(c, present.c_str(), TRUE); });
   }
   return ret;
}

/*
 * The file entry path of the item at el, whose key is key ("" when it has
 * none): its configuration path, "folder<id>" for a folder, or the kept
 * path of an item of an unknown type.
 */
static TarnRet
VmListMgrItemPath(const VmListMgr *mgr, const VmListMgrItem &el, const char *key, std::string &path)
{
   path.clear();
   std::string type;
   TarnRet ret = el.Str("type/", type);
   auto unknown = mgr->unknown->find(key);
   if (ret >= 0 && type.empty() && unknown != mgr->unknown->end()) {
      path = unknown->second.cfgPath;
   } else if (ret >= 0 && type == "folder") {
      int64_t id = 0;
      ret = el.Int("id/", &id);
      path = "folder" + Decimal(id);
   } else if (ret >= 0 && (type == "vm" || type == "team")) {
      ret = el.Str(("type/" + type + "/cfgPath/").c_str(), path);
   }
   return ret;
}

/*
 * The live items' entry paths by element key, the elements as navigation
 * lists them; *items (may be NULL) gets their values.
 */
static TarnRet
VmListMgrLivePaths(const VmListMgr *mgr, TarnCtx *ctx, std::map<std::string, std::string> &out,
                   VmListMgrItems *items)
{
   VmListMgrItems own;
   VmListMgrItems &values = items != NULL ? *items : own;
   VmListMgrReadArray(ctx, VMLISTMGR_ITEMS, values);
   char el[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetFirstChild(ctx, VMLISTMGR_ITEMS, el);
   while (ret == TARN_S_OK) {
      std::string abs = el[0] == '/' ? std::string(el) : VMLISTMGR_ITEMS + std::string(el);
      char key[TARN_PATH_SIZE];
      if (!VmListMgrIsPlaceholder(abs)) {
         ret = TarnUtil_GetTupleKey(abs.c_str(), key);
         if (ret >= 0) {
            auto at = values.find(key);
            if (at == values.end()) {
               /* Nothing stored below it: every read gives a default. */
               at = values.emplace(key, VmListMgrItem(ctx, abs)).first;
            }
            ret = VmListMgrItemPath(mgr, at->second, key, out[key]);
         }
         if (ret < 0) {
            return ret;
         }
      }
      ret = Tarn_GetNextSibling(ctx, abs.c_str(), el);
   }
   return ret < 0 ? ret : TARN_S_OK;
}

/* What a request does to the favourites file. */
struct VmListMgrFileChanges {
   /* Paths no item is stored under any more. */
   std::vector<std::string> gone;
   /* Changed items, written after the removals. */
   std::vector<VmListItem> changed;
   /* Every item after the request: entry path by element key. */
   std::map<std::string, std::string> after;
   /* The items of an unknown type after the request, once it is applied. */
   VmListMgrUnknown unknown;

   Bool Empty() const { return gone.empty() && changed.empty(); }
};

/*
 * Reads the request's items and gathers the writes that apply them to the
 * tree and what they do to the file.
 *
 * An element may change hands: a commit of the favourites writes its rows
 * at #1, #2 ... whatever stood there, and takes out only the elements no
 * row took.  So the file follows the items, not the elements: an entry
 * leaves when no item is stored under its path any more.
 */
static TarnRet
VmListMgrPlanItems(VmListMgr *mgr, TarnCtx *ctx, const std::string &req, VmListMgrWrites &writes,
                   VmListMgrFileChanges &file)
{
   std::map<std::string, std::string> before;
   VmListMgrItems liveItems;
   TarnRet ret = VmListMgrLivePaths(mgr, ctx, before, &liveItems);
   if (ret < 0) {
      return ret;
   }
   file.unknown = *mgr->unknown;
   file.after = before;
   std::vector<std::string> gone;

   /*
    * The request's array is derived from the live one: its elements are
    * its own and the live items', in the tree's order of keys, which
    * navigation would merge at a lookup per element.  Its own come from
    * one walk of its subtree.
    */
   std::string items = req + "val/item/";
   VmListMgrItems reqItems;
   VmListMgrReadArray(ctx, items, reqItems);
   std::set<std::string> elements;
   for (const auto &b : before) {
      elements.insert(b.first + "/");
   }
   for (const auto &o : reqItems) {
      elements.insert(o.first + "/");
   }
   for (const std::string &k : elements) {
      const std::string key = k.substr(0, k.size() - 1);
      auto own = reqItems.find(key);
      VmListMgrItem bare(ctx, items + k);
      ReqItem r;
      ret = VmListMgrReadReqItem(mgr, own != reqItems.end() ? own->second : bare, r);
      if (ret < 0) {
         return ret;
      }
      std::string live = std::string(VMLISTMGR_ITEMS) + k;
      auto held = liveItems.find(key);
      /* An element the tree does not hold has nothing stored: every read gives a default. */
      VmListMgrItem absent(ctx, live);
      const VmListMgrItem &liveItem = held != liveItems.end() ? held->second : absent;
      auto was = before.find(key);
      const std::string *oldPath = was == before.end() ? NULL : &was->second;
      auto unknown = file.unknown.find(key);
      if (r.present && r.typePath.empty() && unknown != file.unknown.end()) {
         /* Only its numbers are in the tree: they are what can change. */
         VmListItem &it = unknown->second;
         Bool changed = FALSE;
         ret = VmListMgrMergeInt(liveItem, "id/", r.item.id, FALSE, FALSE, writes, &changed);
         if (ret >= 0) {
            ret = VmListMgrMergeInt(liveItem, "parentID/", r.item.parentID, FALSE, FALSE, writes,
                                    &changed);
         }
         if (ret >= 0) {
            ret = VmListMgrMergeInt(liveItem, "ix/", r.item.ix, FALSE, FALSE, writes, &changed);
         }
         if (ret >= 0 && changed) {
            it.id = r.item.id;
            it.parentID = r.item.parentID;
            it.ix = r.item.ix;
            file.changed.push_back(it);
         }
      } else if (r.present && r.typePath.empty()) {
         Log("VmListMgr: item %s of unknown type \"%s\" left alone\n", key.c_str(),
             r.typeName.c_str());
      } else if (r.present) {
         file.unknown.erase(key);
         Bool changed = FALSE;
         ret = VmListMgrMergeItem(liveItem, r, writes, &changed);
         file.after[key] = r.item.cfgPath;
         if (ret >= 0 && changed) {
            if (oldPath != NULL && *oldPath != r.item.cfgPath) {
               gone.push_back(*oldPath);
            }
            if (!r.item.cfgPath.empty()) {
               file.changed.push_back(r.item);
            }
         }
      } else {
         gone.push_back(r.item.cfgPath);
         if (oldPath != NULL) {
            gone.push_back(*oldPath);
         }
         file.after.erase(key);
         file.unknown.erase(key);
         if (Tarn_IsSet(ctx, live.c_str()) == TARN_S_OK) {
            writes.push_back([live](TarnCtx *c) {
               TarnRet r = Tarn_SetBool(c, Sub(live, "present").c_str(), FALSE);
               return r < 0 ? r : Tarn_Unset(c, live.c_str());
            });
         }
      }
      if (ret < 0) {
         return ret;
      }
   }
   std::unordered_set<std::string> kept;
   for (const auto &a : file.after) {
      kept.insert(a.second);
   }
   std::sort(gone.begin(), gone.end());
   gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
   for (const std::string &path : gone) {
      if (!path.empty() && kept.count(path) == 0) {
         file.gone.push_back(path);
      }
   }
   return TARN_S_OK;
}

/*
 * Applies a request's changes to the open edit: the removals, then the
 * changed items' entries.  A removal also clears the entries of other
 * paths naming the same file (a link); items left without an entry that
 * way get theirs back.  Reads the live tree as it was before the request,
 * which is what the items that get their entry back still hold.
 */
static TarnRet
VmListMgrApplyFile(VmListMgr *mgr, TarnCtx *ctx, VmList *list, const VmListMgrFileChanges &file)
{
   Bool removed = FALSE;
   for (const std::string &path : file.gone) {
      removed = VmList_RemoveEntry(list, path.c_str()) || removed;
   }
   std::unordered_set<std::string> written;
   for (const VmListItem &it : file.changed) {
      VmListMgrWriteEntry(list, it);
      written.insert(it.cfgPath);
   }
   if (!removed) {
      return TARN_S_OK;
   }
   for (const auto &a : file.after) {
      if (a.second.empty() || written.count(a.second) != 0 || VmList_HasEntry(list, a.second.c_str())) {
         continue;
      }
      auto unknown = file.unknown.find(a.first);
      if (unknown != file.unknown.end()) {
         VmListMgrWriteEntry(list, unknown->second);
         continue;
      }
      ReqItem r;
      VmListMgrItem item;
      item.Load(ctx, std::string(VMLISTMGR_ITEMS) + a.first + "/");
      TarnRet ret = VmListMgrReadReqItem(mgr, item, r);
      if (ret < 0) {
         return ret;
      }
      if (!r.typePath.empty()) {
         VmListMgrWriteEntry(list, r.item);
      }
   }
   return TARN_S_OK;
}

/* Answers the request with an error, in a transaction of its own. */
static void
VmListMgrSetError(TarnCtx *ctx, const std::string &req, TarnRet code, const char *text)
{
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret >= 0) {
      ret = Tarn_Set(ctx, Sub(req, "status").c_str(), "error");
   }
   if (ret >= 0) {
      ret = VmListMgrSetStr(ctx, req + "status/error/id/", Decimal(code));
   }
   if (ret >= 0) {
      ret = Tarn_Set(ctx, (req + "status/error/text/").c_str(), text);
   }
   if (ret >= 0) {
      ret = Tarn_EndTransaction(ctx, TRUE);
   }
   if (ret < 0) {
      if (Tarn_InTransaction(ctx) == TARN_S_OK) {
         Tarn_EndTransaction(ctx, FALSE);
      }
      Warning("VmListMgr: cannot answer %s: %s\n", req.c_str(), Tarn_GetErrorText(ret));
   }
}

/*
 * The file is opened (and locked) only when the request changes it; the
 * tree's transaction commits before the file is written, and a failure of
 * either leaves both as they were.
 */
static void
VmListMgrApply(VmListMgr *mgr, TarnCtx *ctx, const std::string &req)
{
   VmListMgrWrites writes;
   VmListMgrFileChanges file;
   TarnRet ret = VmListMgrPlanItems(mgr, ctx, req, writes, file);
   VmList *list = NULL;
   if (ret >= 0 && !file.Empty()) {
      list = mgr->slot >= 0 ? VmList_BeginEdit(mgr->slot) : NULL;
      if (list == NULL) {
         /* The caller learns that nothing was saved, instead of waiting for ever. */
         VmListMgrSetError(ctx, req, TARN_E_FAIL, VmListMgrEditRefusal(mgr).c_str());
         return;
      }
      ret = VmListMgrApplyFile(mgr, ctx, list, file);
   }
   if (ret >= 0) {
      ret = Tarn_BeginTransaction(ctx);
   }
   for (size_t i = 0; i < writes.size() && ret >= 0; i++) {
      ret = writes[i](ctx);
   }
   if (ret >= 0) {
      ret = Tarn_Set(ctx, Sub(req, "status").c_str(), "done");
   }
   if (ret >= 0) {
      ret = Tarn_EndTransaction(ctx, TRUE);
   }
   if (ret >= 0) {
      if (list != NULL) {
         VmList_EndEdit(list);
      }
      mgr->unknown->swap(file.unknown);
      return;
   }
   if (Tarn_InTransaction(ctx) == TARN_S_OK) {
      Tarn_EndTransaction(ctx, FALSE);
   }
   if (list != NULL) {
      VmList_AbortEdit(list);
   }
   VmListMgrSetError(ctx, req, ret, Tarn_GetErrorText(ret));
}

static void
VmListMgrRequestCb(VmListMgr *mgr, TarnUpdate *updates)
{
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      if (u->action != TARN_ACTION_SET || u->path == NULL || u->value == NULL ||
          *u->value == '\0') {
         continue;
      }
      char req[TARN_PATH_SIZE];
      TarnCtx *ctx = NULL;
      if (TarnUtil_GetAbsPath(u->path, u->value, req) < 0 ||
          Tarn_CloneCtx(mgr->ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH,
                        &ctx) < 0) {
         Warning("VmListMgr: cannot take the request %s\n", u->value);
      } else {
         VmListMgrApply(mgr, ctx, req);
         Tarn_FreeCtx(ctx);
      }
      Tarn_Unset(mgr->ctx, VMLISTMGR_NEW);
   }
}

static void
VmListMgrDispatch(void *cbCtx, void *, TarnUpdate *updates)
{
   VmListMgrRequestCb((VmListMgr *)cbCtx, updates);
}

/* ---- life ---- */

TarnRet
VmListMgr_Load(TarnDb *db, VmListMgr **out)
{
   *out = NULL;
   TarnRet ret = VmListMgrDeclare(db);
   if (ret < 0) {
      return ret;
   }
   VmListMgr *mgr = (VmListMgr *)Util_SafeCalloc(1, sizeof *mgr);
   mgr->slot = -1;
   mgr->unknown = new VmListMgrUnknown;
   ret = Tarn_AllocCtx(db, &mgr->ctx);
   if (ret >= 0) {
      Tarn_SetCtxParam(mgr->ctx, TARN_P_CALLBACK_FN, (uintptr_t)VmListMgrDispatch);
      Tarn_SetCtxParam(mgr->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)mgr);
      Tarn_SetCtxParam(mgr->ctx, TARN_P_NO_CB_FEEDBACK, TRUE);
      VmListMgrOpenList(mgr);
      ret = VmListMgrLoad(mgr);
   }
   if (ret < 0) {
      VmListMgr_Free(mgr);
      return ret;
   }
   *out = mgr;
   return TARN_S_OK;
}

TarnRet
VmListMgr_Attach(VmListMgr *mgr, ITarnPoll *poll)
{
   ASSERT(mgr->poll == NULL);
   TarnRet ret = Tarn_PollRegister(mgr->ctx, poll);
   if (ret < 0) {
      return ret;
   }
   poll->AddRef(poll);
   mgr->poll = poll;
   return Tarn_RegisterCallback(mgr->ctx, VMLISTMGR_NEW, TARN_CB_UPDATES, NULL);
}

TarnRet
VmListMgr_Init(TarnDb *db, ITarnPoll *poll, VmListMgr **out)
{
   VmListMgr *mgr = NULL;
   TarnRet ret = VmListMgr_Load(db, &mgr);
   if (ret >= 0) {
      ret = VmListMgr_Attach(mgr, poll);
      if (ret < 0) {
         VmListMgr_Free(mgr);
         mgr = NULL;
      }
   }
   *out = mgr;
   return ret < 0 ? ret : TARN_S_OK;
}

void
VmListMgr_Free(VmListMgr *mgr)
{
   if (mgr == NULL) {
      return;
   }
   if (mgr->ctx != NULL) {
      if (mgr->poll != NULL) {
         Tarn_PollUnregister(mgr->ctx, NULL);
      }
      Tarn_FreeCtx(mgr->ctx);
   }
   if (mgr->poll != NULL) {
      mgr->poll->Release(mgr->poll);
   }
   VmList_CloseSlot(mgr->slot);
   delete mgr->unknown;
   free(mgr);
}

/* ---- lookups ---- */

TarnRet
VmListMgr_FindVM(TarnCtx *ctx, const char *vmPath, char *buf, size_t bufSize)
{
   if (bufSize > 0) {
      buf[0] = '\0';
   }
   char abs[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetAbsPath(ctx, vmPath, abs);
   std::string cfgPath;
   if (ret >= 0) {
      ret = VmListMgrGet(ctx, Sub(abs, "cfgPath"), cfgPath);
   }
   char saved[TARN_PATH_SIZE];
   if (ret >= 0) {
      ret = Tarn_GetCurrentPath(ctx, saved);
   }
   if (ret < 0) {
      return ret;
   }
   ret = Tarn_SetCurrentPath(ctx, VMLISTMGR_ROOT);
   Tarn_Query *q = ret >= 0 ? Tarn_AllocQuery() : NULL;
   if (ret >= 0 && q == NULL) {
      ret = TARN_E_NO_MEMORY;
   }
   Tarn_ParseError pe = {Tarn_NoError, 0};
   if (ret >= 0 &&
       Tarn_ParseQuery(q, "SELECT FROM $val/item/#/ WHERE ($type = \"vm\" AND $present = 1)",
                       &pe) != 0) {
      ret = TARN_E_FAIL;
   }
   if (ret >= 0) {
      Tarn_ExecuteError ee;
      ret = Tarn_ExecuteQuery(q, ctx, &ee);
   }
   Bool found = FALSE;
   char result[TARN_PATH_SIZE];
   while (ret >= 0 && !found && Tarn_NextResult(q, result) == TARN_S_OK) {
      std::string item = result[0] == '/' ? std::string(result)
                                          : std::string(VMLISTMGR_ROOT) + result;
      std::string path;
      ret = VmListMgrGet(ctx, item + "type/vm/cfgPath/", path);
      if (ret >= 0 && path == cfgPath) {
         char rel[TARN_PATH_SIZE];
         ret = TarnUtil_GetRelPath(item.c_str(), VMLISTMGR_ROOT, rel);
         if (ret >= 0 && strlen(rel) >= bufSize) {
            ret = TARN_E_BUFFER_TOO_SMALL;
         }
         if (ret >= 0) {
            memcpy(buf, rel, strlen(rel) + 1);
            found = TRUE;
         }
      }
   }
   Tarn_FreeQuery(q);
   Tarn_SetCurrentPath(ctx, saved);
   if (ret < 0) {
      return ret;
   }
   return found ? TARN_S_OK : TARN_S_NOT_FOUND;
}
