/*
 * What the node model, its writer and the loader share inside the module:
 * the attribute list the writer walks, a walk over a node's attributes
 * that allocates nothing, escaping of raw characters, naming a node from
 * borrowed characters and the load blocks, so that loading or writing a
 * tree makes no iterator or string per node.
 */
#ifndef QARSEN_OBJUTIL_ORUNODEINT_H
#define QARSEN_OBJUTIL_ORUNODEINT_H

#include <string.h>

#include <string>

#include "objutil/oruNode.h"

namespace oru {
namespace NodeLib {

/*
 * GCC 12 at -O2 and above inlines these copies into callers with a short
 * fixed source (a 6-byte escape) and flags the branches for longer n that
 * such a call never takes.
 */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

/*
 * n bytes: names, values, delimiters and most texts are short, and a
 * library call costs more than their copy.  Overlapping fixed-size moves
 * read and write only the n bytes.
 */
inline void
CopyBytes(char *dst, const char *src, size_t n)
{
   if (n > 32) {
      memcpy(dst, src, n);
   } else if (n >= 16) {
      memcpy(dst, src, 16);
      memcpy(dst + n - 16, src + n - 16, 16);
   } else if (n >= 8) {
      memcpy(dst, src, 8);
      memcpy(dst + n - 8, src + n - 8, 8);
   } else if (n >= 4) {
      memcpy(dst, src, 4);
      memcpy(dst + n - 4, src + n - 4, 4);
   } else {
      for (size_t i = 0; i < n; i++) {
         dst[i] = src[i];
      }
   }
}

#pragma GCC diagnostic pop

/* Kept beside a node only when it has a prefix or listener support. */
struct NodeExtras {
   char *prefix = nullptr;  // new[]
   ThreadLib::Mutex *lock = nullptr;  // guards listeners; set with listener support
   std::vector<NodeListener *> *listeners = nullptr;
};

/*
 * Calls visit(context, key, key length, value, value length) for each
 * attribute of node, in the order of GetAttributes; false, with no call,
 * when the node never had an attribute.  An exception from visit passes
 * through.
 */
typedef void (*AttributeVisitor)(void *context, const char *key, int keyLength,
                                 const char *value, int valueLength);
bool VisitAttributes(const Node *node, AttributeVisitor visit, void *context);

/*
 * An element's attributes.  Up to kListedAttributes they sit in a list,
 * each name with its value in one pooled block, in the order the StringMap
 * of kAttributeBuckets buckets they stand for would iterate them: by
 * bucket, the newest first within one.  One more moves them into such a
 * map (values as new[] texts), inserted in the order they were set, so
 * the iteration (and the writer's attribute order) is the map's either
 * way, while the common element with a few attributes costs two small
 * pooled blocks and no heap call.
 */
const int kAttributeBuckets = 20;
const int kListedAttributes = 15;  // the map's growth threshold: 20 * 0.75

struct AttributeItem {
   char *key;  // pooled: key, NUL, value, NUL
   int keyLength;
   int valueLength;
   int bucket;
   int seq;  // how many were set before it
   char *Value() const { return key + keyLength + 1; }
   size_t BlockSize() const { return (size_t)keyLength + (size_t)valueLength + 2; }
};

struct AttributeSet {
   StringLib::_StringMap *map;  // set once the list overflowed; the list is then empty
   int count;
   int capacity;
   AttributeItem *Items() { return reinterpret_cast<AttributeItem *>(this + 1); }
   const AttributeItem *Items() const { return reinterpret_cast<const AttributeItem *>(this + 1); }
};

/* An attribute's characters as the loader read them. */
struct AttributeView {
   const char *key;
   int keyLength;
   const char *value;
   int valueLength;
};

/*
 * AddParsedAttribute of each of the count attributes of list, in their
 * order; on an element without attributes, the names and values must hold
 * no NUL (the loader leaves such values to its general path).
 */
void AddParsedAttributes(ElementNode *element, const AttributeView *list, int count);

/*
 * For the loader, nodes made from the characters it read, each in one call
 * that does what the calls it stands for do: an element named by the n
 * characters of qname (SetParsedName; with colon false the caller found
 * neither a colon nor a NUL among them) with the count attributes of list (AddParsedAttributes);
 * a node of type with a static text of the n characters; a string node of
 * type holding them.
 */
ElementNode *NewParsedElement(NodeType *type, const char *qname, int n, bool colon,
                              const AttributeView *list, int count);
ElementNode *NewParsedStaticText(NodeType *type, const char *chars, int n);
ElementNode *NewParsedString(NodeType *type, const char *chars, int n);

/* Whether element's prefix, a colon and name (or its name alone) are the n characters of qname. */
bool QualifiedNameIs(const ElementNode *element, const char *qname, int n);
/* The same name as a string. */
std::string QualifiedName(const ElementNode *element);

/*
 * While one lives on a thread, its frees of loaded nodes and texts are
 * counted per block and applied when the outermost one ends (DeleteTree
 * holds one): a tree freed in document order then costs a count per piece.
 */
class FreeScope {
public:
   FreeScope();
   ~FreeScope();
   FreeScope(const FreeScope &) = delete;
   FreeScope &operator=(const FreeScope &) = delete;
};

/*
 * While one lives on a thread, the nodes and texts the thread makes come
 * from load blocks (node.cc): cut one after the other, so the tree lies in
 * document order, and handed back a block at a time once all of a block
 * is freed.  For a loader building a tree; any node may still be kept,
 * moved or freed on its own.
 */
class LoadArena {
public:
   LoadArena();
   ~LoadArena();
   LoadArena(const LoadArena &) = delete;
   LoadArena &operator=(const LoadArena &) = delete;

private:
   FreeScope frees;  // of what the load replaces or discards
};

/*
 * SetName with prefix (new[] or null) taken over and name's characters
 * copied: an owned name is freed and left showing the node's copy, as if
 * taken over with Detach.
 */
void TakeName(Node *node, char *prefix, String &name);

/* n characters through EscapeText's table. */
void EscapeChars(IO::Writer *w, const char *chars, int n);

}  // namespace NodeLib
}  // namespace oru

#endif  // QARSEN_OBJUTIL_ORUNODEINT_H
