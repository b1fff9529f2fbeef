/*
 * Element, document and string nodes, their factories, tree operations,
 * searches and the subtree text reader.
 *
 * A node keeps copies of what it is given: its name, static text and
 * attributes live in the node pool, NUL-terminated, and a value handed over
 * with Detach is copied and freed.  A string node's text is buffer[0, gap)
 * followed by the last (length - gap) bytes of the buffer, never
 * NUL-terminated; short texts stay in the node itself.
 */
#include "objutil/oruNode.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <typeinfo>

#include "misc/asan.h"
#include "objutil/oruNodeInt.h"

#include "objutil/oruThread.h"

namespace oru {
namespace NodeLib {

/*
 * The node pool, for nodes and the texts they keep privately (names,
 * static text, attributes, string buffers).  A loaded document is mostly
 * nodes of two or three sizes and short texts, tens of thousands of them;
 * from malloc each costs a call, a header and, on every reload after the
 * heap was trimmed, fresh pages.
 *
 * Pool memory comes in 64 KB blocks aligned to their size, cut from 2 MB
 * regions; each block starts with a header saying how it serves, found
 * from any piece's address:
 *
 * - A pool block is carved for the per-thread free stacks: each 16-byte
 *   size class up to kPoolLargest has a stack of free pieces, so freed
 *   memory is reused at once.  The stacks are arrays of pointers, not
 *   links through the pieces: a piece freed long ago is rarely cached, and
 *   a linked list would make every take wait for the piece before it,
 *   where an array lets the take prefetch the pieces a few takes ahead.
 *   Pool blocks are never given back.
 * - A load block serves a loader building a tree (LoadArena): its pieces
 *   are cut one after the other, so a loaded tree lies in memory in
 *   document order, which walks over it prefetch by address.  A freed
 *   piece is only counted; the block goes back whole once everything it
 *   handed out is freed, and serves the next load without the first touch
 *   of fresh pages.  Within DeleteTree frees are counted per block, not
 *   per piece.
 *
 * What a thread frees joins that thread's stacks or counts, whichever
 * thread took it; a thread that ends hands its stacks and free blocks whole
 * to a shared set the others draw on, so nothing is lost with it.  A piece
 * that finds no room on a stack (memory exhausted) is given up.  Under
 * AddressSanitizer all of it goes straight to the heap, so lifetimes and
 * leaks stay checked.
 */
#if !QARSEN_ASAN
namespace {

const size_t kPoolGrain = 16;
const size_t kPoolLargest = 256;
const size_t kBlockSize = 64 * 1024;
const size_t kBlockHeader = 64;  // a cache line of its own
const size_t kRegionSize = 2 * 1024 * 1024;
// Past this much the process holds large trees: regions go in huge pages,
// so that walking a tree does not miss the TLB every few nodes.
const size_t kHugeAfter = 8 * 1024 * 1024;
const size_t kPoolClasses = kPoolLargest / kPoolGrain + 1;
const size_t kPrefetchAhead = 8;
// Added to an open load block's count, so frees alone never bring it to 0.
const int64_t kOpen = int64_t(1) << 40;

struct Block {
   bool load;  // a load block, else a pool block
   // A load block's pieces handed out and not yet freed, plus kOpen while
   // a load may still cut from it.
   std::atomic<int64_t> live;
   Block *next;  // in a list of free blocks
};
static_assert(sizeof(Block) <= kBlockHeader, "a block header fits its line");

inline Block *
BlockOf(void *p)
{
   return reinterpret_cast<Block *>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t)(kBlockSize - 1));
}

// First in, first out: a tree freed in document order gives its blocks back
// in that order, and the next load cuts them in that order again.
struct BlockList {
   Block *head;
   Block *tail;
   void Push(Block *b)
   {
      b->next = nullptr;
      if (tail != nullptr) {
         tail->next = b;
      } else {
         head = b;
      }
      tail = b;
   }
   Block *Pop()
   {
      Block *b = head;
      if (b != nullptr) {
         head = b->next;
         if (head == nullptr) {
            tail = nullptr;
         }
      }
      return b;
   }
   /* Moves all of other to the end of this list. */
   void Append(BlockList &other)
   {
      if (other.head == nullptr) {
         return;
      }
      if (tail != nullptr) {
         tail->next = other.head;
      } else {
         head = other.head;
      }
      tail = other.tail;
      other.head = other.tail = nullptr;
   }
};

// Last freed, first taken: the memory freed last is the likeliest still cached.
struct FreeStack {
   void **items;  // malloc'd
   size_t count;
   size_t capacity;
};

struct PoolCache {
   FreeStack free[kPoolClasses];
   char *carve;  // the rest of the pool block being carved
   size_t left;
   BlockList blocks;  // free blocks
   Block *load;       // the load block being cut, open
   char *loadNext;
   char *loadEnd;
   int64_t loadTaken;  // pieces cut from it
   int loads;          // LoadArenas alive
   Block *pending;     // frees counted and not yet applied to this block
   int64_t pendingCount;
   int scopes;    // FreeScopes alive
   bool retired;  // the thread is ending: the shared set serves and takes
};

// Zero-initialised and trivially destructible, so usable to the thread's very end.
thread_local PoolCache poolCache;

// Stacks handed on by ended threads, taken whole; changed under sharedLock,
// peeked at without it.
struct SharedStack {
   FreeStack stack;
   SharedStack *next;
};
std::mutex sharedLock;
std::atomic<SharedStack *> sharedFree[kPoolClasses];
// Under sharedLock: free blocks handed on, the region being cut into
// blocks, what ended threads carve, and all regions made.
BlockList sharedBlocks;
char *regionNext;
char *regionEnd;
char *sharedCarve;
size_t sharedLeft;
size_t regionBytes;

/* Adds stack to the shared set of cls and empties it; the caller holds sharedLock. */
void
ShareStack(size_t cls, FreeStack &stack)
{
   if (stack.count == 0) {
      free(stack.items);
   } else {
      SharedStack *sh = static_cast<SharedStack *>(malloc(sizeof(SharedStack)));
      if (sh == nullptr) {
         free(stack.items);  // out of memory: its pieces are given up
      } else {
         sh->stack = stack;
         sh->next = sharedFree[cls].load(std::memory_order_relaxed);
         sharedFree[cls].store(sh, std::memory_order_relaxed);
      }
   }
   stack = FreeStack{nullptr, 0, 0};
}

void SealLoad(PoolCache &c);
void FlushPending(PoolCache &c);

// Made in a thread that holds pool memory; hands it over at thread exit.
struct PoolRetirer {
   bool armed = false;
   ~PoolRetirer()
   {
      PoolCache &c = poolCache;
      FlushPending(c);
      SealLoad(c);
      std::lock_guard<std::mutex> hold(sharedLock);
      for (size_t cls = 0; cls < kPoolClasses; cls++) {
         ShareStack(cls, c.free[cls]);
      }
      sharedBlocks.Append(c.blocks);
      c.retired = true;
   }
};

thread_local PoolRetirer poolRetirer;

/* Room for one more item; false when there is none to be had. */
bool
GrowStack(FreeStack &s)
{
   size_t cap = s.capacity == 0 ? 256 : s.capacity * 2;
   void **items = static_cast<void **>(realloc(s.items, cap * sizeof(void *)));
   if (items == nullptr) {
      return false;
   }
   s.items = items;
   s.capacity = cap;
   return true;
}

/* A free block, or a fresh one; the caller holds sharedLock. */
Block *
TakeBlockLocked()
{
   Block *b = sharedBlocks.Pop();
   if (b != nullptr) {
      return b;
   }
   if (regionNext == regionEnd) {
      void *p = nullptr;
      if (posix_memalign(&p, kRegionSize, kRegionSize) != 0) {
         throw std::bad_alloc();
      }
      if (regionBytes >= kHugeAfter) {
         madvise(p, kRegionSize, MADV_HUGEPAGE);  // advice only: small pages serve as well
      }
      regionNext = static_cast<char *>(p);
      regionEnd = regionNext + kRegionSize;
      regionBytes += kRegionSize;
   }
   b = reinterpret_cast<Block *>(regionNext);
   regionNext += kBlockSize;
   return b;
}

Block *
TakeBlock(PoolCache &c)
{
   poolRetirer.armed = true;  // this thread may end holding blocks
   Block *b = c.blocks.Pop();
   if (b != nullptr) {
      return b;
   }
   std::lock_guard<std::mutex> hold(sharedLock);
   return TakeBlockLocked();
}

void
GiveBlock(PoolCache &c, Block *b)
{
   if (c.retired) {
      std::lock_guard<std::mutex> hold(sharedLock);
      sharedBlocks.Push(b);
      return;
   }
   poolRetirer.armed = true;
   c.blocks.Push(b);
}

/* Applies n frees to load block b, giving it back when nothing of it is left. */
void
Unref(PoolCache &c, Block *b, int64_t n)
{
   if (b->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
      GiveBlock(c, b);
   }
}

void
FlushPending(PoolCache &c)
{
   Block *b = c.pending;
   if (b != nullptr) {
      int64_t n = c.pendingCount;
      c.pending = nullptr;
      c.pendingCount = 0;
      Unref(c, b, n);
   }
}

/* Ends cutting from the open load block; it goes back once all its pieces are freed. */
void
SealLoad(PoolCache &c)
{
   Block *b = c.load;
   if (b == nullptr) {
      return;
   }
   int64_t taken = c.loadTaken;
   c.load = nullptr;
   c.loadNext = c.loadEnd = nullptr;
   c.loadTaken = 0;
   Unref(c, b, kOpen - taken);
}

/* bytes (a whole size class) cut from the open load block, or from a new one. */
void *
LoadTake(PoolCache &c, size_t bytes)
{
   if ((size_t)(c.loadEnd - c.loadNext) < bytes) {
      // The old block's tail (under kPoolLargest bytes) is given up.
      SealLoad(c);
      Block *b = TakeBlock(c);
      b->load = true;
      b->live.store(kOpen, std::memory_order_relaxed);
      c.load = b;
      c.loadNext = reinterpret_cast<char *>(b) + kBlockHeader;
      c.loadEnd = reinterpret_cast<char *>(b) + kBlockSize;
   }
   void *p = c.loadNext;
   c.loadNext += bytes;
   c.loadTaken++;
   return p;
}

/* A fresh pool block to carve. */
void
NewCarveBlock(PoolCache &c)
{
   Block *b = TakeBlock(c);
   b->load = false;
   c.carve = reinterpret_cast<char *>(b) + kBlockHeader;
   c.left = kBlockSize - kBlockHeader;
}

/* Makes an empty stack of cls the next shared one, when there is one. */
void
TakeShared(size_t cls, FreeStack &s)
{
   if (sharedFree[cls].load(std::memory_order_relaxed) == nullptr) {
      return;
   }
   SharedStack *sh;
   {
      std::lock_guard<std::mutex> hold(sharedLock);
      sh = sharedFree[cls].load(std::memory_order_relaxed);
      if (sh == nullptr) {
         return;
      }
      sharedFree[cls].store(sh->next, std::memory_order_relaxed);
   }
   free(s.items);
   s = sh->stack;
   free(sh);
   poolRetirer.armed = true;
}

/* A piece of class cls for a thread that is ending: from the shared set. */
void *
TakeRetired(size_t cls)
{
   std::lock_guard<std::mutex> hold(sharedLock);
   SharedStack *sh = sharedFree[cls].load(std::memory_order_relaxed);
   if (sh != nullptr && sh->stack.count > 0) {
      return sh->stack.items[--sh->stack.count];
   }
   size_t bytes = cls * kPoolGrain;
   if (sharedLeft < bytes) {
      Block *b = TakeBlockLocked();
      b->load = false;
      sharedCarve = reinterpret_cast<char *>(b) + kBlockHeader;
      sharedLeft = kBlockSize - kBlockHeader;
   }
   void *p = sharedCarve;
   sharedCarve += bytes;
   sharedLeft -= bytes;
   return p;
}

}  // namespace
#endif

static void *PoolTakeSlow(size_t size);
static void PoolGiveSlow(void *p, size_t size);

/*
 * size bytes, 16-byte aligned.  A load's pieces, cut from its open block,
 * are the common case and taken here without a call.
 */
static inline __attribute__((always_inline)) void *
PoolTake(size_t size)
{
#if !QARSEN_ASAN
   PoolCache &c = poolCache;
   size_t bytes = (size + kPoolGrain - 1) & ~(kPoolGrain - 1);
   if (c.loads > 0 && size <= kPoolLargest && !c.retired &&
       (size_t)(c.loadEnd - c.loadNext) >= bytes) {
      void *p = c.loadNext;
      c.loadNext += bytes;
      c.loadTaken++;
      return p;
   }
#endif
   return PoolTakeSlow(size);
}

/* Returns what PoolTake(size) gave; a loaded piece freed within a FreeScope is counted here. */
static inline __attribute__((always_inline)) void
PoolGive(void *p, size_t size)
{
#if !QARSEN_ASAN
   if (p != nullptr && size <= kPoolLargest) {
      PoolCache &c = poolCache;
      Block *b = BlockOf(p);
      if (b == c.pending && c.scopes > 0) {
         c.pendingCount++;
         return;
      }
   }
#endif
   PoolGiveSlow(p, size);
}

static void *
PoolTakeSlow(size_t size)
{
#if QARSEN_ASAN
   return ::operator new(size);
#else
   if (size > kPoolLargest) {
      return ::operator new(size);
   }
   size_t cls = (size + kPoolGrain - 1) / kPoolGrain;
   PoolCache &c = poolCache;
   if (c.retired) {
      return TakeRetired(cls);
   }
   if (c.loads > 0) {
      return LoadTake(c, cls * kPoolGrain);
   }
   FreeStack &s = c.free[cls];
   if (s.count == 0) {
      TakeShared(cls, s);
   }
   if (s.count > 0) {
      void *p = s.items[--s.count];
      if (s.count >= kPrefetchAhead) {
         __builtin_prefetch(s.items[s.count - kPrefetchAhead], 1);
      }
      return p;
   }
   size_t bytes = cls * kPoolGrain;
   if (c.left < bytes) {
      // The old block's tail (under kPoolLargest bytes) is given up.
      NewCarveBlock(c);
   }
   void *p = c.carve;
   c.carve += bytes;
   c.left -= bytes;
   return p;
#endif
}

static void
PoolGiveSlow(void *p, size_t size)
{
   if (p == nullptr) {
      return;
   }
#if QARSEN_ASAN
   (void)size;
   ::operator delete(p);
#else
   if (size > kPoolLargest) {
      ::operator delete(p);
      return;
   }
   PoolCache &c = poolCache;
   Block *b = BlockOf(p);
   if (b->load) {
      if (c.scopes > 0 && !c.retired) {
         if (c.pending != b) {
            FlushPending(c);
            c.pending = b;
         }
         c.pendingCount++;
         return;
      }
      Unref(c, b, 1);
      return;
   }
   size_t cls = (size + kPoolGrain - 1) / kPoolGrain;
   if (c.retired) {
      // Onto the newest shared stack of the class, or one of its own.
      std::lock_guard<std::mutex> hold(sharedLock);
      SharedStack *sh = sharedFree[cls].load(std::memory_order_relaxed);
      if (sh == nullptr || sh->stack.count == sh->stack.capacity) {
         FreeStack one{nullptr, 0, 0};
         if (!GrowStack(one)) {
            return;
         }
         one.items[one.count++] = p;
         ShareStack(cls, one);
         return;
      }
      sh->stack.items[sh->stack.count++] = p;
      return;
   }
   FreeStack &s = c.free[cls];
   if (s.count == s.capacity) {
      if (!GrowStack(s)) {
         return;
      }
      poolRetirer.armed = true;  // this thread now holds pieces to hand on
   }
   s.items[s.count++] = p;
#endif
}

FreeScope::FreeScope()
{
#if !QARSEN_ASAN
   poolCache.scopes++;
#endif
}

FreeScope::~FreeScope()
{
#if !QARSEN_ASAN
   PoolCache &c = poolCache;
   if (--c.scopes == 0) {
      FlushPending(c);
   }
#endif
}

LoadArena::LoadArena()
{
#if !QARSEN_ASAN
   poolCache.loads++;
#endif
}

LoadArena::~LoadArena()
{
#if !QARSEN_ASAN
   poolCache.loads--;
#endif
}

// How far ahead in memory a walk over a tree prefetches.
static const size_t kDeleteAhead = 2048;

/* Whether the n characters at a and b are the same, without a call for short names. */
static inline bool
SameChars(const char *a, const char *b, int n)
{
   if (n >= 8) {
      // Eight at a time, the last eight overlapping what came before.
      uint64_t x, y;
      for (int i = 0; i + 8 <= n; i += 8) {
         memcpy(&x, a + i, 8);
         memcpy(&y, b + i, 8);
         if (x != y) {
            return false;
         }
      }
      memcpy(&x, a + n - 8, 8);
      memcpy(&y, b + n - 8, 8);
      return x == y;
   }
   if (n >= 4) {
      uint32_t x, y, u, v;
      memcpy(&x, a, 4);
      memcpy(&y, b, 4);
      memcpy(&u, a + n - 4, 4);
      memcpy(&v, b + n - 4, 4);
      return x == y && u == v;
   }
   for (int i = 0; i < n; i++) {
      if (a[i] != b[i]) {
         return false;
      }
   }
   return true;
}

/* memchr, without the call for the short runs of names and values. */
static inline const char *
FindByte(const char *p, size_t n, char c)
{
   if (n > 32) {
      return static_cast<const char *>(memchr(p, c, n));
   }
   for (size_t i = 0; i < n; i++) {
      if (p[i] == c) {
         return p + i;
      }
   }
   return nullptr;
}

void *
ElementNode::operator new(size_t size)
{
   return PoolTake(size);
}

void
ElementNode::operator delete(void *p, size_t size)
{
   PoolGive(p, size);
}

/* A pooled NUL-terminated copy of len characters; PoolGive(len + 1) frees it. */
static char *
PoolCopy(const char *s, int len)
{
   char *t = static_cast<char *>(PoolTake((size_t)len + 1));
   CopyBytes(t, s, (size_t)len);
   t[len] = '\0';
   return t;
}

static AttributeSet *
NewAttributeSet(int capacity)
{
   AttributeSet *a = static_cast<AttributeSet *>(
      PoolTake(sizeof(AttributeSet) + sizeof(AttributeItem) * (size_t)capacity));
   a->map = nullptr;
   a->count = 0;
   a->capacity = capacity;
   return a;
}

static void
GiveAttributeSet(AttributeSet *a)
{
   PoolGive(a, sizeof(AttributeSet) + sizeof(AttributeItem) * (size_t)a->capacity);
}

/* Deletes the new[] values of map, then map. */
static void
DeleteAttributeMap(StringLib::_StringMap *map)
{
   StringLib::_StringMapIterator *it = map->NewIterator();
   String key;
   char *value;
   while (it->Next(key, &value)) {
      delete[] value;
   }
   delete it;
   delete map;
}

static void
FreeAttributes(AttributeSet *a)
{
   if (a == nullptr) {
      return;
   }
   for (int i = 0; i < a->count; i++) {
      PoolGive(a->Items()[i].key, a->Items()[i].BlockSize());
   }
   if (a->map != nullptr) {
      DeleteAttributeMap(a->map);
   }
   GiveAttributeSet(a);
}

static AttributeItem *
FindListed(AttributeSet *a, const String &key)
{
   for (int i = 0; i < a->count; i++) {
      AttributeItem &it = a->Items()[i];
      if (it.keyLength == key.Length() && SameChars(it.key, key.Chars(), it.keyLength)) {
         return &it;
      }
   }
   return nullptr;
}

static bool
FindAttribute(AttributeSet *a, const String &key, char *&value)
{
   if (a == nullptr) {
      return false;
   }
   if (a->map != nullptr) {
      return a->map->Get(key, &value);
   }
   AttributeItem *it = FindListed(a, key);
   if (it == nullptr) {
      return false;
   }
   value = it->Value();
   return true;
}

/* Fills item with block, of kl + vl + 2 bytes: the kl characters of key and the vl of value. */
static inline void
FillBlock(AttributeItem &item, char *block, const char *key, int kl, const char *value, int vl)
{
   CopyBytes(block, key, (size_t)kl);
   block[kl] = '\0';
   CopyBytes(block + kl + 1, value, (size_t)vl);
   block[kl + 1 + vl] = '\0';
   item.key = block;
   item.keyLength = kl;
   item.valueLength = vl;
}

/* Fills item with a pooled block of the kl characters of key and the vl of value. */
static void
FillItem(AttributeItem &item, const char *key, int kl, const char *value, int vl)
{
   FillBlock(item, static_cast<char *>(PoolTake((size_t)kl + (size_t)vl + 2)), key, kl, value,
             vl);
}

static char *
CopyValue(const char *value, int n)
{
   char *v = new char[n + 1];
   if (n > 0) {
      memcpy(v, value, (size_t)n);
   }
   v[n] = '\0';
   return v;
}

/* Moves the listed attributes of a into a new map. */
static void
ListToMap(AttributeSet *a)
{
   StringLib::_StringMap *map =
      StringLib::NewStringMap((int)sizeof(char *), kAttributeBuckets, 0.75f);
   // In the order they were set, as the map would have been filled.
   int bySeq[kListedAttributes];
   for (int i = 0; i < a->count; i++) {
      bySeq[a->Items()[i].seq] = i;
   }
   try {
      for (int i = 0; i < a->count; i++) {
         AttributeItem &it = a->Items()[bySeq[i]];
         String k(String::BORROW, (const char *)it.key, it.keyLength);
         char *v = CopyValue(it.Value(), it.valueLength);
         try {
            map->Put(k, &v, nullptr);
         } catch (...) {
            delete[] v;
            throw;
         }
      }
   } catch (...) {
      DeleteAttributeMap(map);
      throw;
   }
   for (int i = 0; i < a->count; i++) {
      PoolGive(a->Items()[i].key, a->Items()[i].BlockSize());
   }
   a->count = 0;
   a->map = map;
}

/* Stores a copy of the n characters of value under key, replacing an old value; returns the copy. */
static const char *
PutAttribute(AttributeSet *&set, const String &key, const char *value, int n)
{
   if (set == nullptr) {
      set = NewAttributeSet(2);
   }
   AttributeSet *a = set;
   if (a->map == nullptr) {
      AttributeItem *old = FindListed(a, key);
      if (old != nullptr) {
         AttributeItem replaced = *old;
         FillItem(*old, key.Chars(), key.Length(), value, n);
         PoolGive(replaced.key, replaced.BlockSize());
         return old->Value();
      }
      if (a->count < kListedAttributes) {
         if (a->count == a->capacity) {
            int cap = a->capacity * 2 < kListedAttributes ? a->capacity * 2 : kListedAttributes;
            AttributeSet *grown = NewAttributeSet(cap);
            memcpy(grown->Items(), a->Items(), sizeof(AttributeItem) * (size_t)a->count);
            grown->count = a->count;
            GiveAttributeSet(a);
            set = a = grown;
         }
         // Before the others of its bucket: the map iterates the newest first.
         int bucket = StringLib::Hash(key.Chars(), key.Length()) % kAttributeBuckets;
         AttributeItem *items = a->Items();
         int j = 0;
         while (j < a->count && items[j].bucket < bucket) {
            j++;
         }
         AttributeItem it;
         FillItem(it, key.Chars(), key.Length(), value, n);
         it.bucket = bucket;
         it.seq = a->count;
         for (int k = a->count; k > j; k--) {
            items[k] = items[k - 1];  // a few at most: no call
         }
         items[j] = it;
         a->count++;
         return items[j].Value();
      }
      ListToMap(a);
   }
   char *v = CopyValue(value, n);
   char *old = nullptr;
   try {
      if (a->map->Put(key, &v, &old)) {
         delete[] old;
      }
   } catch (...) {
      delete[] v;
      throw;
   }
   return v;
}

namespace {

class AttributeListIterator : public virtual StringLib::_StringMapIterator {
public:
   explicit AttributeListIterator(AttributeSet *a) : set(a), at(0) {}
   void Describe(String &out) const override
   {
      out.SetDescription(this, "AttributeListIterator");
   }
   bool Next(String &key, void *value) override
   {
      if (at >= set->count) {
         return false;
      }
      AttributeItem &it = set->Items()[at++];
      key.Assign(String::BORROW, (const char *)it.key, it.keyLength);
      char *v = it.Value();
      memcpy(value, &v, sizeof(char *));
      return true;
   }

private:
   AttributeSet *set;
   int at;
};

}  // namespace

static StringLib::_StringMapIterator *
NewAttributeIterator(AttributeSet *a)
{
   if (a->map != nullptr) {
      return a->map->NewIterator();
   }
   return new AttributeListIterator(a);
}

bool
VisitAttributes(const Node *node, AttributeVisitor visit, void *context)
{
   AttributeSet *a = const_cast<Node *>(node)->AsElement()->attributes;
   if (a == nullptr) {
      return false;
   }
   if (a->map != nullptr) {
      std::unique_ptr<StringLib::_StringMapIterator> it(a->map->NewIterator());
      String key;
      char *value;
      while (it->Next(key, &value)) {
         visit(context, key.Chars(), key.Length(), value, (int)strlen(value));
      }
      return true;
   }
   for (int i = 0; i < a->count; i++) {
      const AttributeItem &it = a->Items()[i];
      visit(context, it.key, it.keyLength, it.Value(), it.valueLength);
   }
   return true;
}

static char *
DupOrNull(const char *s)
{
   return s == nullptr ? nullptr : StringLib::Duplicate(s);
}

ElementNode::ElementNode() : ElementNode(nullptr) {}

ElementNode::ElementNode(NodeType *t)
   : firstChild(nullptr), lastChild(nullptr), nextSibling(nullptr), previousSibling(nullptr),
     parent(nullptr), type(t), name(nullptr), text(nullptr), textLength(0), nameLength(0),
     stringText(0), attributes(nullptr), extras(nullptr)
{
}

ElementNode::~ElementNode()
{
   if (name != nullptr) {
      PoolGive(name, (size_t)nameLength + 1);
   }
   if (text != nullptr) {
      PoolGive(text, (size_t)textLength + 1);
   }
   FreeAttributes(attributes);
   if (extras != nullptr) {
      delete[] extras->prefix;
      delete extras->lock;
      delete extras->listeners;
      delete extras;
   }
}

ElementNode *
ElementNode::Impl(Node *n)
{
   return n == nullptr ? nullptr : n->AsElement();
}

void
ElementNode::Describe(String &out) const
{
   out.SetDescription(this, "ElementNode");
}

void
ElementNode::Init(NodeType *t, bool listenerSupport)
{
   firstChild = lastChild = nextSibling = previousSibling = parent = nullptr;
   name = text = nullptr;
   if (extras != nullptr) {
      extras->prefix = nullptr;
   }
   textLength = nameLength = 0;
   attributes = nullptr;
   type = t;
   if (listenerSupport) {
      if (extras == nullptr) {
         extras = new NodeExtras();
      }
      extras->lock = ThreadLib::NewMutex();
      extras->listeners = new std::vector<NodeListener *>();
      extras->listeners->reserve(5);
   }
}

const char *
ElementNode::GetPrefix() const
{
   return extras != nullptr ? extras->prefix : nullptr;
}

bool
ElementNode::HasListenerSupport() const
{
   return extras != nullptr && extras->lock != nullptr;
}

void
ElementNode::SetName(char *p, char *n)
{
   if (extras != nullptr) {
      delete[] extras->prefix;
      extras->prefix = nullptr;
   }
   if (p != nullptr) {
      if (extras == nullptr) {
         extras = new NodeExtras();
      }
      extras->prefix = p;
   }
   if (name != nullptr) {
      PoolGive(name, (size_t)nameLength + 1);
   }
   name = nullptr;
   nameLength = 0;
   if (n != nullptr) {
      // Kept pooled, as names are as many as nodes.
      nameLength = (int)strlen(n);
      name = PoolCopy(n, nameLength);
      delete[] n;
   }
}

void
TakeName(Node *node, char *prefix, String &n)
{
   ElementNode *e = node->AsElement();
   e->SetName(prefix, nullptr);
   const char *chars = n.Chars();
   if (chars == nullptr) {
      return;
   }
   e->nameLength = (int)strnlen(chars, (size_t)n.Length());
   e->name = PoolCopy(chars, e->nameLength);
   if (n.Owns()) {
      delete[] n.Detach();
      n.Assign(String::BORROW, (const char *)e->name, e->nameLength);
   }
}

void
ElementNode::SetStaticText(const char *t, int len)
{
   if (text != nullptr) {
      PoolGive(text, (size_t)textLength + 1);
   }
   text = PoolCopy(t, len);
   textLength = len;
}

void
ElementNode::CopyFrom(const Node &other)
{
   const ElementNode &o = *const_cast<Node &>(other).AsElement();
   Init(o.type, o.HasListenerSupport());
   if (o.GetPrefix() != nullptr) {
      SetName(DupOrNull(o.GetPrefix()), nullptr);
   }
   if (o.name != nullptr) {
      name = PoolCopy(o.name, o.nameLength);
      nameLength = o.nameLength;
   }
   if (o.text != nullptr) {
      text = PoolCopy(o.text, o.textLength);
   }
   textLength = o.textLength;
   StringLib::_StringMapIterator *it = nullptr;
   // In the source's iteration order, as the copy's own order then follows.
   if (o.ElementNode::GetAttributes(it)) {
      String key;
      char *value;
      while (it->Next(key, &value)) {
         String v(String::BORROW, value);
         SetAttribute(key, v);
      }
      delete it;
   }
}

Node *
ElementNode::Clone() const
{
   ElementNode *n = new ElementNode();
   n->CopyFrom(*this);
   return n;
}

Node *
ElementNode::DeepClone() const
{
   Node *copy = Clone();
   ElementNode *c = copy->AsElement();
   for (Node *ch = firstChild; ch != nullptr; ch = ch->GetNextSibling()) {
      c->LinkLast(ch->DeepClone());
   }
   return copy;
}

void
ElementNode::Delete()
{
   delete this;
}

void
ElementNode::DeleteTree()
{
   FreeScope frees;
   DeleteSubtree(this);
}

void
ElementNode::DeleteSubtree(ElementNode *e)
{
   // A loaded tree lies in document order: what comes after this node in
   // memory is what goes next.
   const char *ahead = reinterpret_cast<const char *>(e) + kDeleteAhead;
   __builtin_prefetch(ahead);
   __builtin_prefetch(ahead + 64);
   ElementNode *ch = e->firstChild;
   while (ch != nullptr) {
      ElementNode *next = ch->nextSibling;
      __builtin_prefetch(next);  // fetched while ch's subtree goes
      DeleteSubtree(ch);
      ch = next;
   }
   if (!FreePlain(e)) {
      delete e;
   }
}

/*
 * What deleting e does, when e is a plain ElementNode or StringNode with
 * nothing but pooled pieces (most nodes of a loaded tree): its pieces
 * given back here, without the call through the destructors of the class
 * and its bases, which would leave nothing else behind.  False, with
 * nothing done, for any other node.
 */
bool
ElementNode::FreePlain(ElementNode *e)
{
   if (e->extras != nullptr || (e->attributes != nullptr && e->attributes->map != nullptr)) {
      return false;
   }
   size_t size;
   if (e->stringText) {
      if (typeid(*e) != typeid(StringNode)) {
         return false;
      }
      StringNode *s = static_cast<StringNode *>(e);
      if (s->buffer != s->small) {
         PoolGive(s->buffer, (size_t)s->capacity);
      }
      size = sizeof(StringNode);
   } else {
      if (typeid(*e) != typeid(ElementNode)) {
         return false;
      }
      size = sizeof(ElementNode);
   }
   if (e->name != nullptr) {
      PoolGive(e->name, (size_t)e->nameLength + 1);
   }
   if (e->text != nullptr) {
      PoolGive(e->text, (size_t)e->textLength + 1);
   }
   AttributeSet *a = e->attributes;
   if (a != nullptr) {
      for (int i = 0; i < a->count; i++) {
         PoolGive(a->Items()[i].key, a->Items()[i].BlockSize());
      }
      GiveAttributeSet(a);
   }
   PoolGive(e, size);
   return true;
}

void
ElementNode::WriteText(IO::Writer *w) const
{
   if (textLength > 0) {
      w->Write(text, textLength);
   }
}

void
ElementNode::WriteContent(IO::Writer *w, bool) const
{
   WriteText(w);
}

void
ElementNode::GetText(String &out) const
{
   if (text == nullptr) {
      out.Clear();
   } else {
      out.Assign(String::BORROW, (const char *)text, textLength);
   }
}

void
ElementNode::SetAttribute(const String &key, String &value)
{
   // The stored text ends at a NUL, as a taken-over C string does.
   const char *chars = value.Chars();
   int n = chars == nullptr ? 0 : (int)strnlen(chars, (size_t)value.Length());
   const char *stored = PutAttribute(attributes, key, chars, n);
   if (value.Owns()) {
      // Taken over: the caller's string goes on showing the stored text.
      delete[] value.Detach();
      value.Assign(String::BORROW, stored, n);
   }
}

bool
ElementNode::GetAttribute(const String &key, String &out) const
{
   char *v = nullptr;
   if (!FindAttribute(attributes, key, v)) {
      return false;
   }
   out.Assign(String::BORROW, (const char *)v);
   return true;
}

bool
ElementNode::GetAttributes(StringLib::_StringMapIterator *&out) const
{
   if (attributes == nullptr) {
      return false;
   }
   out = NewAttributeIterator(attributes);
   return true;
}

void
ElementNode::LinkLast(Node *child)
{
   LinkLast(Impl(child));
}

int
ElementNode::AdoptChildren(ElementNode *other)
{
   ElementNode *c = other->firstChild;
   if (c == nullptr) {
      return 0;
   }
   int n = 0;
   for (ElementNode *k = c; k != nullptr; k = k->nextSibling) {
      k->parent = this;
      n++;
   }
   c->previousSibling = lastChild;
   if (lastChild != nullptr) {
      lastChild->nextSibling = c;
   } else {
      firstChild = c;
   }
   lastChild = other->lastChild;
   other->firstChild = other->lastChild = nullptr;
   return n;
}

void
ElementNode::LinkAll(ElementNode *const *nodes, int count)
{
   for (int i = 0; i < count; i++) {
      LinkLast(nodes[i]);
   }
}

void
ElementNode::SetParsedName(const char *qname, int n)
{
   const char *colon = FindByte(qname, (size_t)n, ':');
   const char *local = qname;
   if (colon != nullptr) {
      int p = (int)(colon - qname);
      char *prefix = new char[p + 1];
      memcpy(prefix, qname, (size_t)p);
      prefix[p] = '\0';
      SetName(prefix, nullptr);
      local = colon + 1;
   }
   int len = (int)(qname + n - local);
   const char *nul = FindByte(local, (size_t)len, '\0');
   nameLength = nul != nullptr ? (int)(nul - local) : len;
   name = PoolCopy(local, nameLength);
}

void
ElementNode::AddParsedAttribute(const char *key, int keyLength, const char *value,
                                int valueLength)
{
   // As SetAttribute: names and values end at a NUL.
   const char *nul = FindByte(key, (size_t)keyLength, '\0');
   String k(String::BORROW, key, nul != nullptr ? (int)(nul - key) : keyLength);
   nul = FindByte(value, (size_t)valueLength, '\0');
   PutAttribute(attributes, k, value, nul != nullptr ? (int)(nul - value) : valueLength);
}

void
AddParsedAttributes(ElementNode *element, const AttributeView *list, int count)
{
   if (count <= 0) {
      return;
   }
   if (element->attributes != nullptr || count > kListedAttributes) {
      if (element->attributes == nullptr) {
         element->attributes = NewAttributeSet(kListedAttributes);
      }
      for (int i = 0; i < count; i++) {
         element->AddParsedAttribute(list[i].key, list[i].keyLength, list[i].value,
                                     list[i].valueLength);
      }
      return;
   }
   // A fresh list with room for them all: each placed as PutAttribute
   // places it, without the calls and strings of one attribute at a time.
   AttributeSet *a = NewAttributeSet(count);
   element->attributes = a;
   AttributeItem *items = a->Items();
   for (int i = 0; i < count; i++) {
      const char *key = list[i].key;
      int kl = list[i].keyLength;
      int vl = list[i].valueLength;
      int d = 0;
      for (; d < a->count; d++) {
         if (items[d].keyLength == kl && SameChars(items[d].key, key, kl)) {
            break;
         }
      }
      if (d < a->count) {
         // A repeated name: its value replaced where it stands.
         AttributeItem &old = items[d];
         char *oldBlock = old.key;
         size_t oldSize = old.BlockSize();
         FillItem(old, key, kl, list[i].value, vl);
         PoolGive(oldBlock, oldSize);
         continue;
      }
      // Before the others of its bucket and those after it: the map iterates
      // the newest first.  Filled in place once its block is had, so a
      // failure leaves the list as it was.
      int bucket = StringLib::Hash(key, kl) % kAttributeBuckets;
      char *block = static_cast<char *>(PoolTake((size_t)kl + (size_t)vl + 2));
      int j = a->count;
      for (; j > 0 && items[j - 1].bucket >= bucket; j--) {
         items[j] = items[j - 1];
      }
      AttributeItem &item = items[j];
      FillBlock(item, block, key, kl, list[i].value, vl);
      item.bucket = bucket;
      item.seq = a->count;
      a->count++;
   }
}

ElementNode *
NewParsedElement(NodeType *type, const char *qname, int n, bool colon, const AttributeView *list,
                 int count)
{
   ElementNode *e = ::new (PoolTake(sizeof(ElementNode))) ElementNode(type);
   if (colon) {
      e->SetParsedName(qname, n);
   } else {
      e->nameLength = n;
      e->name = PoolCopy(qname, n);
   }
   if (count > 0) {
      try {
         AddParsedAttributes(e, list, count);
      } catch (...) {
         delete e;
         throw;
      }
   }
   return e;
}

ElementNode *
NewParsedStaticText(NodeType *type, const char *chars, int n)
{
   ElementNode *e = ::new (PoolTake(sizeof(ElementNode))) ElementNode(type);
   e->SetStaticText(chars, n);
   return e;
}

ElementNode *
NewParsedString(NodeType *type, const char *chars, int n)
{
   StringNode *s = ::new (PoolTake(sizeof(StringNode))) StringNode(type);
   if (n > (int)sizeof s->small) {
      // Exactly its text, as RawInsert gives a text leaving the inline buffer.
      s->buffer = static_cast<char *>(PoolTake((size_t)n));
      s->capacity = n;
   }
   if (n > 0) {
      CopyBytes(s->buffer, chars, (size_t)n);
      s->length = s->gap = n;
   }
   return s;
}

bool
QualifiedNameIs(const ElementNode *element, const char *qname, int n)
{
   const char *prefix = element->GetPrefix();
   if (prefix != nullptr) {
      size_t p = strlen(prefix);
      if ((size_t)n <= p || memcmp(qname, prefix, p) != 0 || qname[p] != ':') {
         return false;
      }
      qname += p + 1;
      n -= (int)p + 1;
   }
   if (n != element->nameLength) {
      return false;
   }
   return SameChars(qname, element->name, n);
}

std::string
QualifiedName(const ElementNode *element)
{
   const char *prefix = element->GetPrefix();
   const char *name = element->GetName();
   std::string q = prefix != nullptr ? std::string(prefix) + ":" : std::string();
   return q + (name != nullptr ? name : "");
}

void
ElementNode::Unlink(Node *child)
{
   ElementNode *c = Impl(child);
   if (c->previousSibling != nullptr) {
      c->previousSibling->nextSibling = c->nextSibling;
   } else {
      firstChild = c->nextSibling;
   }
   if (c->nextSibling != nullptr) {
      c->nextSibling->previousSibling = c->previousSibling;
   } else {
      lastChild = c->previousSibling;
   }
   c->parent = c->nextSibling = c->previousSibling = nullptr;
}

/* A node linked under itself or a descendant would make the tree a cycle. */
void
ElementNode::CheckLinkable(Node *child) const
{
   for (const Node *n = this; n != nullptr; n = n->GetParent()) {
      if (n == child) {
         throw NewIllegalArgumentException("Node is an ancestor");
      }
   }
}

static void
Detach(Node *child)
{
   Node *p = child->GetParent();
   if (p != nullptr) {
      p->AsElement()->RemoveChild(child);
   }
}

Node *
ElementNode::AppendChild(Node *child, bool secondForm)
{
   CheckLinkable(child);
   Detach(child);
   LinkLast(child);
   NotifyChildInserted(child, 1, secondForm ? 6 : 2);
   return child;
}

/* Links child right before or after reference, one of our children. */
Node *
ElementNode::LinkBeside(Node *child, Node *reference, bool before)
{
   if (reference == nullptr || reference->GetParent() != this || reference == child) {
      throw NewIllegalArgumentException("Wrong parent");
   }
   CheckLinkable(child);
   Detach(child);
   ElementNode *c = Impl(child);
   ElementNode *r = Impl(reference);
   c->parent = this;
   ElementNode *&toward = before ? r->previousSibling : r->nextSibling;
   ElementNode *neighbour = toward;
   if (before) {
      c->nextSibling = r;
      c->previousSibling = neighbour;
   } else {
      c->previousSibling = r;
      c->nextSibling = neighbour;
   }
   if (neighbour != nullptr) {
      if (before) {
         neighbour->nextSibling = c;
      } else {
         neighbour->previousSibling = c;
      }
   } else if (before) {
      firstChild = c;
   } else {
      lastChild = c;
   }
   toward = c;
   NotifyChildInserted(child, 1, 2);
   return child;
}

Node *
ElementNode::InsertBefore(Node *child, Node *reference)
{
   return reference == nullptr ? AppendChild(child) : LinkBeside(child, reference, true);
}

Node *
ElementNode::InsertAfter(Node *child, Node *reference)
{
   return LinkBeside(child, reference, false);
}

Node *
ElementNode::RemoveChild(Node *child, bool secondForm)
{
   if (child == nullptr || child->GetParent() != this) {
      throw NewIllegalArgumentException("Wrong parent");
   }
   String path, path2;
   ComputePaths(child, path, path2);
   Node *previous = child->GetPreviousSibling();
   Unlink(child);
   NotifyChildRemoved(path, path2, previous, 1, secondForm ? 5 : 3);
   return child;
}

Node *
ElementNode::ReplaceChild(Node *newChild, Node *oldChild)
{
   if (oldChild == nullptr || oldChild->GetParent() != this || newChild == oldChild) {
      throw NewIllegalArgumentException("Node::ReplaceChild");
   }
   CheckLinkable(newChild);
   String path, path2;
   ComputePaths(oldChild, path, path2);
   Detach(newChild);
   ElementNode *n = Impl(newChild);
   ElementNode *o = Impl(oldChild);
   n->parent = this;
   n->previousSibling = o->previousSibling;
   n->nextSibling = o->nextSibling;
   if (o->previousSibling != nullptr) {
      o->previousSibling->nextSibling = n;
   } else {
      firstChild = n;
   }
   if (o->nextSibling != nullptr) {
      o->nextSibling->previousSibling = n;
   } else {
      lastChild = n;
   }
   o->parent = o->nextSibling = o->previousSibling = nullptr;
   NotifyChildReplaced(path, path2, newChild, 1, 1);
   return oldChild;
}

void
ElementNode::SetChildren(Node *const *nodes, int start, int count)
{
   if (count <= 0) {
      return;
   }
   firstChild = lastChild = nullptr;
   for (int i = start; i < start + count; i++) {
      LinkLast(nodes[i]);
   }
}

static bool
NameIs(const Node *n, const char *name)
{
   const char *nn = n->GetType()->GetNodeName(n);
   return nn != nullptr && strcmp(nn, name) == 0;
}

Node *
FindSibling(Node *start, const char *name)
{
   for (Node *n = start; n != nullptr; n = n->GetNextSibling()) {
      if (NameIs(n, name)) {
         return n;
      }
   }
   return nullptr;
}

Node *
ElementNode::FindChild(const char *n) const
{
   return FindSibling(firstChild, n);
}

Node *
ElementNode::FindNextSibling(const Node *node, const char *n) const
{
   return FindSibling(node->GetNextSibling(), n);
}

bool
ElementNode::FindAttributeByPrefix(const char *p, String &outName, String &outValue) const
{
   StringLib::_StringMapIterator *it = nullptr;
   if (!ElementNode::GetAttributes(it)) {
      return false;
   }
   String key;
   char *value;
   int plen = (int)strlen(p);
   bool found = false;
   while (it->Next(key, &value)) {
      if (key.RegionMatches(0, p, plen)) {
         outName.Assign(String::COPY, key);
         outValue.Assign(String::COPY, (const char *)value);
         found = true;
         break;
      }
   }
   delete it;
   return found;
}

Node *
ElementNode::SetChild(Node *child)
{
   const char *n = child->GetType()->GetNodeName(child);
   Node *old = n == nullptr ? nullptr : FindChild(n);
   if (old == nullptr) {
      AppendChild(child);
      return nullptr;
   }
   return ReplaceChild(child, old);
}

void
ElementNode::GetChildText(const char *n, String &out) const
{
   Node *c = FindChild(n);
   if (c == nullptr) {
      throw NewRuntimeException("Tag not found");
   }
   Node *first = c->GetFirstChild();
   if (first == nullptr) {
      throw NewRuntimeException("Missing child");
   }
   first->GetText(out);
   if (out.IsEmpty()) {
      throw NewRuntimeException("No text node value");
   }
}

Node *
ElementNode::FindChildByKey(const char *n, const String &key) const
{
   for (Node *c = FindChild(n); c != nullptr; c = FindSibling(c->GetNextSibling(), n)) {
      try {
         String value;
         c->AsElement()->GetChildText("key", value);
         if (value.Equals(key)) {
            return c;
         }
      } catch (RuntimeException *e) {
         delete e;
      }
   }
   return nullptr;
}

void
ElementNode::SetChildText(const char *n, const String &value)
{
   if (value.IsEmpty()) {
      return;
   }
   Node *textNode = NewNodeWithText(NT_STATIC_TEXT(), value);
   Node *c = FindChild(n);
   if (c != nullptr && c->GetFirstChild() != nullptr) {
      c->AsElement()->ReplaceChild(textNode, c->GetFirstChild())->DeleteTree();
   } else if (c != nullptr) {
      c->AsElement()->AppendChild(textNode);
   } else {
      Node *e = NewElement(n, true);
      e->AsElement()->AppendChild(textNode);
      AppendChild(e);
   }
}

bool
ElementNode::ResolvePath(const String &path, bool forCreation, Node *&outNode, Node *&outParent)
{
   String rest(String::BORROW, path);
   Node *cur = this;
   outNode = nullptr;
   while (!rest.IsEmpty()) {
      String step, next;
      int index = 0;
      rest.SplitPathStep(step, index, next);
      if (step.IsEmpty() && next.IsEmpty()) {
         break;
      }
      outParent = cur;
      String stepName(String::COPY, step);
      const char *sn = stepName.Chars() != nullptr ? stepName.Chars() : "";
      Node *first = FindSibling(cur->GetFirstChild(), sn);
      Node *n = first;
      int same = first == nullptr ? 0 : 1;
      for (int k = 0; n != nullptr && k < index; k++) {
         Node *nx = n->GetNextSibling();
         n = nx != nullptr && NameIs(nx, sn) ? nx : nullptr;
         if (n != nullptr) {
            same++;
         }
      }
      if (n == nullptr) {
         if (forCreation && next.IsEmpty() && index >= 0 &&
             ((first == nullptr && index == 0) || (first != nullptr && same == index))) {
            return true;
         }
         return false;
      }
      cur = n;
      rest.Assign(String::BORROW, next);
   }
   outNode = cur;
   return true;
}

void
DocumentImpl::Describe(String &out) const
{
   out.SetDescription(this, "DocumentImpl");
}

Node *
DocumentImpl::Clone() const
{
   DocumentImpl *d = new DocumentImpl();
   d->CopyFrom(*this);
   return d;
}

StringNode::StringNode() : StringNode(nullptr) {}

StringNode::StringNode(NodeType *t)
   : ElementNode(t), buffer(small), capacity((int)sizeof small), length(0), gap(0)
{
   stringText = 1;
}

StringNode::~StringNode()
{
   if (buffer != small) {
      PoolGive(buffer, (size_t)capacity);
   }
}

void
StringNode::Describe(String &out) const
{
   out.SetDescription(this, "StringNode");
}

Node *
StringNode::Clone() const
{
   StringNode *s = new StringNode();
   s->CopyFrom(*this);
   s->RawInsert(0, buffer, gap);
   s->RawInsert(gap, buffer + capacity - (length - gap), length - gap);
   return s;
}

void
StringNode::WriteText(IO::Writer *w) const
{
   if (gap > 0) {
      w->Write(buffer, gap);
   }
   if (length - gap > 0) {
      w->Write(buffer + capacity - (length - gap), length - gap);
   }
}

void
StringNode::WriteContent(IO::Writer *w, bool) const
{
   if (gap > 0) {
      EscapeChars(w, buffer, gap);
   }
   if (length - gap > 0) {
      EscapeChars(w, buffer + capacity - (length - gap), length - gap);
   }
}

void
StringNode::GetText(String &out) const
{
   char *t = new char[length + 1];
   CopyOut(0, length, t);
   t[length] = '\0';
   out.Assign(String::ADOPT, t, length);
}

void
StringNode::CopyOut(int from, int n, char *dst) const
{
   if (from < gap) {
      int a = gap - from < n ? gap - from : n;
      memcpy(dst, buffer + from, (size_t)a);
      dst += a;
      from += a;
      n -= a;
   }
   if (n > 0) {
      memcpy(dst, buffer + capacity - length + from, (size_t)n);
   }
}

char
StringNode::CharAt(int index) const
{
   if (index < 0 || index >= length) {
      throw new IndexOutOfBoundsException();
   }
   return index < gap ? buffer[index] : buffer[capacity - length + index];
}

void
StringNode::CheckRange(int pos, int count) const
{
   if (pos < 0 || count < 0 || pos > length || count > length - pos) {
      throw new IndexOutOfBoundsException();
   }
}

void
StringNode::MoveGap(int pos)
{
   int tail = capacity - length;  // gap size
   if (pos < gap) {
      memmove(buffer + pos + tail, buffer + pos, gap - pos);
   } else if (pos > gap) {
      memmove(buffer + gap, buffer + gap + tail, pos - gap);
   }
   gap = pos;
}

void
StringNode::RawInsert(int pos, const char *chars, int count)
{
   if (count <= 0) {
      return;
   }
   int newLength = length + count;
   if (newLength > capacity) {
      // Leaving the inline buffer, a node gets exactly its text (the parser
      // hands a text over in one piece); later growth is geometric.
      int cap = buffer == small ? newLength : newLength + newLength / 2 + 16;
      char *nb = static_cast<char *>(PoolTake((size_t)cap));
      // Text before pos at the start, text after pos at the end.
      int after = length - pos;
      CopyOut(0, pos, nb);
      CopyOut(pos, after, nb + cap - after);
      if (buffer != small) {
         PoolGive(buffer, (size_t)capacity);
      }
      buffer = nb;
      capacity = cap;
      gap = pos;
   } else {
      MoveGap(pos);
   }
   memcpy(buffer + gap, chars, count);
   gap = pos + count;
   length = newLength;
}

void
StringNode::RawDelete(int pos, int count)
{
   if (count <= 0) {
      return;
   }
   MoveGap(pos);
   length -= count;
}

void
StringNode::AppendChar(char c)
{
   RawInsert(length, &c, 1);
}

void
StringNode::AppendRun(const char *chars, int count)
{
   RawInsert(length, chars, count);
}

void
StringNode::Insert(int pos, const char *chars, int count)
{
   CheckRange(pos, 0);
   String path, path2;
   ComputePaths(this, path, path2);
   RawInsert(pos, chars, count);
   NotifyTextChanged(path, path2, pos, count, 0);
}

void
StringNode::Delete(int pos, int count)
{
   if (count == 0) {
      return;
   }
   CheckRange(pos, count);
   String path, path2;
   ComputePaths(this, path, path2);
   RawDelete(pos, count);
   NotifyTextChanged(path, path2, pos, 0, count);
}

void
StringNode::Replace(int pos, const char *chars, int count, int oldCount)
{
   CheckRange(pos, oldCount > 0 ? oldCount : 0);
   String path, path2;
   ComputePaths(this, path, path2);
   if (oldCount > 0) {
      RawDelete(pos, oldCount);
   }
   RawInsert(pos, chars, count);
   NotifyTextChanged(path, path2, pos, count, oldCount > 0 ? oldCount : 0);
}

void
StringNode::Set(const char *chars, int count)
{
   String path, path2;
   ComputePaths(this, path, path2);
   int old = length;
   RawDelete(0, length);
   RawInsert(0, chars, count);
   NotifyTextChanged(path, path2, 0, count, old);
}

void
StringNode::Clear()
{
   String path, path2;
   ComputePaths(this, path, path2);
   int old = length;
   RawDelete(0, length);
   NotifyTextChanged(path, path2, 0, 0, old);
}

Node *
NewElementNode(NodeType *type)
{
   return new ElementNode(type);
}

Node *
NewElement(const char *name, bool listenerSupport)
{
   ElementNode *n = new ElementNode();
   n->Init(NT_ELEMENT(), listenerSupport);
   n->SetName(nullptr, StringLib::Duplicate(name));
   return n;
}

Node *
NewPrefixedElement(const char *prefix, const char *name, NodeType *type)
{
   ElementNode *n = new ElementNode();
   n->Init(type, false);
   n->SetName(DupOrNull(prefix), DupOrNull(name));
   return n;
}

Node *
NewNodeWithText(NodeType *type, const char *text)
{
   ElementNode *n = new ElementNode(type);
   n->SetStaticText(text, (int)strlen(text));
   return n;
}

Node *
NewNodeWithText(NodeType *type, const String &text)
{
   ElementNode *n = new ElementNode(type);
   n->SetStaticText(text.Chars(), text.Length());
   return n;
}

StringNode *
NewStringNode(NodeType *type)
{
   return new StringNode(type);
}

StringNode *
NewStringNode(NodeType *type, const char *text)
{
   StringNode *n = NewStringNode(type);
   n->Insert(0, text, (int)strlen(text));
   return n;
}

StringNode *
NewStringNode(NodeType *type, const String &text)
{
   StringNode *n = NewStringNode(type);
   n->Insert(0, text.Chars(), text.Length());
   return n;
}

Node *
NewDocument(NodeType *type)
{
   DocumentImpl *d = new DocumentImpl();
   d->Init(type, true);
   return d;
}

namespace {

class NodeReader : public IO::ReaderImpl {
public:
   NodeReader(const char *readerName, Node *root) : root(root), current(nullptr), reader(nullptr)
   {
      name.Assign(String::COPY, readerName);
   }
   ~NodeReader() override { delete reader; }
   void Describe(String &out) const override { out.SetDescription(this, "NodeReader"); }

   int Read(void *buf, int size) override
   {
      for (;;) {
         if (reader != nullptr) {
            int n = reader->Read(buf, size);
            if (n > 0) {
               return n;
            }
            delete reader;
            reader = nullptr;
         }
         current = NextLeaf();
         if (current == nullptr) {
            return -1;
         }
         current->GetText(text);
         if (!text.IsEmpty()) {
            reader = IO::NewStringReader(text);
         }
      }
   }

   void Close() override {}

private:
   /* The next leaf in document order, never leaving the subtree. */
   Node *NextLeaf()
   {
      if (done) {
         return nullptr;
      }
      Node *n;
      if (current == nullptr) {
         n = root;
      } else {
         n = current;
         while (n != root && n->GetNextSibling() == nullptr) {
            n = n->GetParent();
         }
         if (n == root) {
            done = true;
            return nullptr;
         }
         n = n->GetNextSibling();
      }
      while (n->GetFirstChild() != nullptr) {
         n = n->GetFirstChild();
      }
      if (n == root) {
         done = true;  // a childless root is its own only leaf
      }
      return n;
   }

   Node *root;
   Node *current;
   IO::Reader *reader;
   String text;
   bool done = false;
};

}  // namespace

IO::Reader *
NewNodeReader(const char *name, Node *root)
{
   return new NodeReader(name, root);
}

void
LogNode(Node *node)
{
   SystemEventLib::Logger *l = SystemEventLib::GetGlobalLogger();
   if (l == nullptr || l->threshold < 5) {
      return;
   }
   String xml;
   NodeToString(node, xml);
   SystemEventLib::Log(5, IO::Item("\n"), IO::Item(xml), IO::Item("\n"));
}

void
DumpNode(Node *node)
{
   IO::Writer *w = IO::GetStandardWriter();
   WriteNode(w, node, true);
   w->Write("\n", 1);
   w->Flush();
}

}  // namespace NodeLib
}  // namespace oru
