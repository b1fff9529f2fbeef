/*
 * The favourites tree as the favourites store reads it, apart from the
 * store's rows: the values of the stored items (/user/vmlistState/val/
 * item/#/), read in one walk, and the two decisions the store takes on
 * them, which rows a load shows and which items it keeps without a row,
 * and which of those a commit keeps and at what numbers.  No toolkit: the
 * store and its fuzz target share it.  The file behind the tree may have
 * been edited by hand: ids repeat, parents cycle or are missing, types are
 * unknown.
 */
#ifndef QARSEN_ZELILINUX_FAVOURITESITEMS_H
#define QARSEN_ZELILINUX_FAVOURITESITEMS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarnxx/tarn.h"

namespace ui {
namespace favouritesTypes {

/* The values of an item its record reads, in key order, as a walk meets them. */
enum ItemKey {
   kItemId,
   kItemIx,
   kItemParentID,
   kItemPresent,
   kItemType,
   kFolderExpanded,
   kFolderName,
   kTeamCfgPath,
   kTeamDest,
   kTeamIsClone,
   kTeamName,
   kTeamUser,
   kVmCfgPath,
   kVmCfgVersion,
   kVmDest,
   kVmIsClone,
   kVmName,
   kVmUser,
   kVmVmPath,
   kItemKeys
};

/* The path of a key below an item ("type/vm/name/"). */
const char *ItemKeyPath(ItemKey key);

class ItemArray;

/*
 * The values of one stored item, as its record reads them: what one walk
 * of the items' subtree found, and through the context what it did not (a
 * default, or a value the walk leaves out), so that each read gives what
 * ctx[GetPath() + the key's path] would, failures included.  A load reads
 * some ten values of each item, which one at a time cost a lookup from the
 * root each.  A view of the walk's values; the context, path and walk
 * outlive it.
 */
class ItemValues {
public:
   ItemValues(const tarn::CtxRef &ctx, const std::string &itemPath, const ItemArray *array = nullptr,
              const uint32_t *found = nullptr)
      : ctx(ctx), path(itemPath), array(array), found(found)
   {
   }

   /* tarn::Error passes. */
   tarn::Value Get(ItemKey key) const;
   /* Get's text, without the value around it. */
   std::string GetText(ItemKey key) const;
   bool TestEqual(ItemKey key, const tarn::Value &value) const;

private:
   /* The value the walk found, nullptr when none. */
   const char *Find(ItemKey key) const;

   const tarn::CtxRef &ctx;
   const std::string &path;
   const ItemArray *array;
   /* Where the walk's text holds each value, plus one; 0 for none. */
   const uint32_t *found;
};

/* The values stored below the elements of an array, from one walk of its subtree. */
class ItemArray {
public:
   /*
    * Walks the array at arrayPath ("val/item/").  A walk that fails leaves
    * nothing: every read then goes to the context.
    */
   void Read(const tarn::CtxRef &ctx, const std::string &arrayPath);
   /* The values of the element key ("#5") whose path is itemPath. */
   ItemValues Item(const tarn::CtxRef &ctx, const std::string &itemPath, const std::string &key) const;

private:
   friend class ItemValues;

   /* The values found, each with its NUL. */
   std::string text;
   /* kItemKeys places in text for each element, in walk order. */
   std::vector<uint32_t> found;
   /* Element key -> its number. */
   std::unordered_map<std::string, uint32_t> elements;
};

} // namespace favouritesTypes

namespace favouritesPlan {

/* What a load makes of a stored item it reaches: a row, an item kept without one, or nothing. */
struct Decision {
   enum Kind { kRow, kKept, kLeftOut } kind;
   int32_t id;   /* a row's: its children are the items of this parent id */
   int32_t ix;   /* a row's place among its siblings */
};

/* A row of a load and the rows below it, in the order the load decided on them. */
struct Node {
   size_t element;
   size_t row;   /* its number in that order, from 0 */
   int32_t ix;
   std::vector<Node> children;
};

/* An item kept without a row, and what it stands under. */
struct Kept {
   size_t element;
   /* The row it stands under (Node::row), or -1: at the top level or below another kept item. */
   long parentRow;
   /* The index in the kept list of the kept item it stands under, or -1. */
   int parentKept;
   /* Its id in the stored tree (0 when it cannot be read). */
   int32_t id;
};

struct Load {
   std::vector<Node> top;
   size_t rows = 0;
   /* By id, so that the numbers a commit gives them keep their order. */
   std::vector<Kept> kept;
};

/*
 * Which of n stored items (array order) a load shows, from the top level
 * (parent id 0) down: siblings in array order, each decided once (so ids
 * that repeat or parents that cycle cannot make the load go on without
 * end; children of a repeated id go to the first of its rows), then every
 * item below a kept item kept with it.  parentOf and idOf read an item's
 * parent id and id (false: unreadable; an item without a parent is left
 * out); decide makes a row, keeps the item or leaves it out.
 */
Load PlanLoad(size_t n, const std::function<bool(size_t, int32_t *)> &parentOf,
              const std::function<Decision(size_t)> &decide,
              const std::function<bool(size_t, int32_t *)> &idOf);

/* A kept item as a commit finds it. */
struct KeptState {
   bool stored;      /* its element is still in the stored tree */
   bool underRow;    /* it stands under a row ... */
   bool rowStays;    /* ... which is still there ... */
   int32_t rowId;    /* ... with this id */
   int parentKept;   /* or under this kept item, or -1 */
};

/* A kept item a commit writes: its index in the kept list, its new id and parent id. */
struct KeptWrite {
   size_t index;
   int32_t id;
   int32_t parentId;
   /* The index in the list of writes of the kept item it stands under, or -1. */
   int parentKept;
};

/*
 * The kept items a commit keeps, in order, with the ids after the rows'
 * (rows of them): one whose element or parent (row or kept item) has gone
 * goes with it, as one whose parents cycle through kept items does.
 */
std::vector<KeptWrite> PlanKeptWrite(const std::vector<KeptState> &kept, int32_t rows);

/*
 * The element ("#3") row k (from 0) of a commit is written at: "#k+1", or
 * where a kept item holds that one, the first free of the spare numbers
 * after *spare.  names holds the elements taken so far; the one chosen
 * joins them.
 */
std::string RowElement(size_t k, unsigned *spare, std::unordered_set<std::string> &names);

} // namespace favouritesPlan
} // namespace ui

#endif
