/*
 * Path-info table: path prefixes sorted by depth, then ignoring case, then
 * byte order.  Invariant: the entries of one depth form one contiguous
 * group, and every entry of a group carries the group's size (dLength) and
 * its own position in it (dPos), so Find can jump from group to group and
 * binary search each one.
 */
#include <string.h>
#include <strings.h>

#include "misc/panic.h"
#include "tarnsecure/pathInfo.h"

// The pointer holds only until the array is reallocated, so PathInfoTableInsert refreshes both its
// local pointer and pathInfoH after growing.
static PathInformation *
Entries(PathInfoTable *table, MemPool *mp)
{
   return MEMPOOL_H2P(mp, PathInformation, table->pathInfoH);
}

static const char *
EntryPath(const PathInformation *e, MemPool *mp)
{
   return MEMPOOL_H2P(mp, const char, e->pathH);
}

/* Case-insensitive order with byte order among case variants. */
static int
ComparePaths(const char *a, const char *b)
{
   // Paths that differ only in case compare unequal, so both can be stored side by side. Zero
   // means equal byte for byte.
   int c = strcasecmp(a, b);
   return c != 0 ? c : strcmp(a, b);
}

// Depth is the number of slashes: "/" has depth 1, "/a/b/" has depth 3 and an empty string has
// depth 0.
int32_t
GetPathDepth(const char *path)
{
   int32_t depth = 0;
   for (; *path != '\0'; path++) {
      depth += *path == '/';
   }
   return depth;
}

Bool
PathInfoTableAlloc(PathInfoTable *table, int32_t initialSize, MemPool *mp)
{
   ASSERT(table != NULL && initialSize >= 1);
   PathInformation *e = (PathInformation *)mp->Calloc(mp, (size_t)initialSize, sizeof *e);
   ASSERT_MEM_ALLOC(e);
   table->currSize = 0;
   table->maxSize = initialSize;
   table->currPos = 0;
   table->pathInfoH = MEMPOOL_P2H(mp, e);
   return TRUE;
}

void
PathInfoTableFree(PathInfoTable *table, MemPool *mp)
{
   // Deleting from the end leaves nothing behind the removed entry to shift. Each call also frees
   // that entry's path copy, which the array's own Free would not do.
   while (table->currSize > 0) {
      PathInfoTableDelete(table, table->currSize - 1, mp);
   }
   mp->Free(mp, Entries(table, mp));
   memset(table, 0, sizeof *table);
}

// Stores a copy of path and returns its position, or returns -1 with the table unchanged if the
// same bytes are already there. A successful insert shifts the positions of all later entries by
// one and may move the array, so earlier indexes and entry pointers must not be kept.
int32_t
PathInfoTableInsert(PathInfoTable *table, const char *path, uint32_t data, MemPool *mp)
{
   ASSERT(path != NULL);
   PathInformation *e = Entries(table, mp);
   int32_t depth = GetPathDepth(path);
   int32_t pos = 0;
   // Each hop skips a whole group. If no group of this depth exists, pos stops where the new group
   // belongs, and the defaults dPos 0 and dLength 1 describe a group of one.
   while (pos < table->currSize && e[pos].depth < depth) {
      pos += e[pos].dLength;
   }
   int32_t at = pos;
   int32_t dPos = 0;
   int32_t dLength = 1;
   if (pos < table->currSize && e[pos].depth == depth) {
      int32_t len = e[pos].dLength;
      at = pos + len;
      for (int32_t i = pos; i < pos + len; i++) {
         int c = ComparePaths(EntryPath(&e[i], mp), path);
         // This must be settled before the counters below change, or a refused duplicate would
         // leave the group with a wrong size.
         if (c == 0) {
            return -1;
         }
         if (c > 0) {
            at = i;
            break;
         }
      }
      // With a group of 3 at pos 4 and at = 5, all three entries get dLength 4, entries 5 and 6
      // get dPos 2 and 3, and the new entry gets dPos 1.
      for (int32_t i = pos; i < pos + len; i++) {
         e[i].dLength++;
         if (i >= at) {
            e[i].dPos++;
         }
      }
      dPos = at - pos;
      dLength = len + 1;
   }

   if (table->currSize == table->maxSize) {
      // Growth is a quarter of the size but at least one entry: 8 becomes 10, while 3 / 4 is 0 and
      // so 3 becomes 4.
      int32_t grow = table->maxSize / 4;
      int32_t newMax = table->maxSize + (grow > 0 ? grow : 1);
      e = (PathInformation *)mp->Realloc(mp, e, (size_t)newMax * sizeof *e);
      ASSERT_MEM_ALLOC(e);
      memset(e + table->maxSize, 0, (size_t)(newMax - table->maxSize) * sizeof *e);
      table->maxSize = newMax;
      table->pathInfoH = MEMPOOL_P2H(mp, e);
   }
   memmove(e + at + 1, e + at, (size_t)(table->currSize - at) * sizeof *e);
   table->currSize++;
   // An entry placed before the cursor pushes the next unvisited one up by one. Without this step
   // PathInfoTableGetNext would return an entry twice.
   if (at < table->currPos) {
      table->currPos++;
   }
   char *copy = MemPool_StrDup(mp, path);
   ASSERT_MEM_ALLOC(copy);
   e[at].data = data;
   e[at].pathH = MEMPOOL_P2H(mp, copy);
   e[at].depth = depth;
   e[at].dPos = dPos;
   e[at].dLength = dLength;
   return at;
}

// Removes one entry, frees its path copy and returns the number of entries left. Later entries
// move down by one.
int32_t
PathInfoTableDelete(PathInfoTable *table, int32_t index, MemPool *mp)
{
   ASSERT(index >= 0 && index < table->currSize);
   PathInformation *e = Entries(table, mp);
   int32_t depth = e[index].depth;
   // dPos leads back to the first entry of the group, so its bounds are known without a search.
   int32_t start = index - e[index].dPos;
   int32_t end = start + e[index].dLength;
   mp->Free(mp, MEMPOOL_H2P(mp, char, e[index].pathH));
   for (int32_t i = start; i < end; i++) {
      ASSERT(e[i].depth == depth);
      e[i].dLength--;
      if (i > index) {
         e[i].dPos--;
      }
   }
   // This lets a caller delete the entry PathInfoTableGetNext has just returned: the cursor steps
   // back with the shifted entries and none is skipped.
   if (index < table->currPos) {
      table->currPos--;
   }
   memmove(e + index, e + index + 1, (size_t)(table->currSize - index - 1) * sizeof *e);
   table->currSize--;
   memset(e + table->currSize, 0, sizeof *e);
   return table->currSize;
}

/* Binary search of one group for an entry that is a prefix of path (ignoring case). */
static int32_t
PathInfoTableBSFind(PathInformation *e, int32_t start, int32_t len, const char *path, MemPool *mp)
{
   int32_t lo = start;
   int32_t hi = start + len - 1;
   while (lo <= hi) {
      int32_t mid = lo + (hi - lo) / 2;
      const char *p = EntryPath(&e[mid], mp);
      // Only the stored path's own length is compared, so zero means it is a prefix of path. Among
      // case variants, whichever one the search probes first is returned.
      int c = strncasecmp(p, path, strlen(p));
      if (c == 0) {
         return mid;
      }
      if (c > 0) {
         hi = mid - 1;
      } else {
         lo = mid + 1;
      }
   }
   return -1;
}

// Finds the deepest stored prefix of path, ignoring case. The result points into the table's
// array, so it is valid only until the next insert or delete.
PathInformation *
PathInfoTableFind(PathInfoTable *table, const char *path, int32_t *prefixLen, int32_t *index,
                  MemPool *mp)
{
   ASSERT(path != NULL);
   PathInformation *e = Entries(table, mp);
   int32_t depth = GetPathDepth(path);
   int32_t hit = -1;
   // A prefix cannot hold more slashes than path, so deeper groups are not visited. Depth rises
   // from group to group, so a later hit replaces a shallower one.
   for (int32_t pos = 0; pos < table->currSize && e[pos].depth <= depth; pos += e[pos].dLength) {
      int32_t found = PathInfoTableBSFind(e, pos, e[pos].dLength, path, mp);
      if (found >= 0) {
         hit = found;
      }
   }
   if (hit < 0) {
      return NULL;
   }
   if (prefixLen != NULL) {
      *prefixLen = (int32_t)strlen(EntryPath(&e[hit], mp));
   }
   if (index != NULL) {
      *index = hit;
   }
   return &e[hit];
}

/*
 * Exact lookup of the first len bytes of path (which end in '/') within one
 * group: binary search in the case-insensitive order, then the case variants
 * beside the hit for the one equal byte for byte.
 */
static int32_t
PathInfoTableBSFindExact(PathInformation *e, int32_t start, int32_t count, const char *path,
                         size_t len, MemPool *mp)
{
   int32_t lo = start;
   int32_t hi = start + count - 1;
   while (lo <= hi) {
      int32_t mid = lo + (hi - lo) / 2;
      const char *p = EntryPath(&e[mid], mp);
      int c = strncasecmp(p, path, len);
      // A stored path that continues past len sorts after the wanted one: "/a/b" counts as greater
      // than "/a/".
      if (c == 0 && p[len] != '\0') {
         c = 1;
      }
      if (c == 0) {
         // Case variants are neighbours because the order ignores case first. The probe may land
         // on any of them, so both directions are scanned until the text differs by more than
         // case.
         for (int32_t i = mid; i >= start; i--) {
            const char *q = EntryPath(&e[i], mp);
            if (strncasecmp(q, path, len) != 0 || q[len] != '\0') {
               break;
            }
            if (strncmp(q, path, len) == 0) {
               return i;
            }
         }
         for (int32_t i = mid + 1; i < start + count; i++) {
            const char *q = EntryPath(&e[i], mp);
            if (strncasecmp(q, path, len) != 0 || q[len] != '\0') {
               break;
            }
            if (strncmp(q, path, len) == 0) {
               return i;
            }
         }
         return -1;
      }
      if (c > 0) {
         hi = mid - 1;
      } else {
         lo = mid + 1;
      }
   }
   return -1;
}

// Like PathInfoTableFind, but the prefix must match byte for byte and end at a slash of path. For
// "/a/b/c" it tries "/", "/a/" and "/a/b/"; the last hit is the longest.
PathInformation *
PathInfoTableFindExact(PathInfoTable *table, const char *path, int32_t *prefixLen,
                       int32_t *index, MemPool *mp)
{
   ASSERT(path != NULL);
   PathInformation *e = Entries(table, mp);
   int32_t hit = -1;
   size_t hitLen = 0;
   int32_t pos = 0;
   int32_t depth = 0;
   for (const char *s = path; *s != '\0' && pos < table->currSize; s++) {
      if (*s != '/') {
         continue;
      }
      depth++;
      // The wanted depth only grows, so pos never moves back and the groups are passed once for
      // the whole path.
      while (pos < table->currSize && e[pos].depth < depth) {
         pos += e[pos].dLength;
      }
      if (pos < table->currSize && e[pos].depth == depth) {
         size_t len = (size_t)(s - path) + 1;
         int32_t found = PathInfoTableBSFindExact(e, pos, e[pos].dLength, path, len, mp);
         if (found >= 0) {
            hit = found;
            hitLen = len;
         }
      }
   }
   if (hit < 0) {
      return NULL;
   }
   if (prefixLen != NULL) {
      *prefixLen = (int32_t)hitLen;
   }
   if (index != NULL) {
      *index = hit;
   }
   return &e[hit];
}

const char *
PathInfoTableGetPath(const PathInformation *info, MemPool *mp)
{
   return EntryPath(info, mp);
}

void
PathInfoTableStartIter(PathInfoTable *table)
{
   table->currPos = 0;
}

PathInformation *
PathInfoTableGetNext(PathInfoTable *table, int32_t *index, MemPool *mp)
{
   if (table->currPos >= table->currSize) {
      return NULL;
   }
   if (index != NULL) {
      *index = table->currPos;
   }
   return &Entries(table, mp)[table->currPos++];
}
