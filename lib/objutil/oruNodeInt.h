/*
 * What the node model, its writer and the loader share inside the module:
 * a walk over a node's attributes that allocates nothing, escaping of raw
 * characters and naming a node from borrowed characters, so that loading
 * or writing a tree makes no iterator or string per node.
 */
#ifndef QARSEN_OBJUTIL_ORUNODEINT_H
#define QARSEN_OBJUTIL_ORUNODEINT_H

#include "objutil/oruNode.h"

namespace oru {
namespace NodeLib {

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

/* One attribute as ListAttributes shows it: both texts NUL-terminated. */
struct AttributeView {
   const char *key;
   int keyLength;
   const char *value;
   int valueLength;
};
const int kMaxListedAttributes = 15;

/*
 * The attributes of element in the order of GetAttributes into out (room
 * for kMaxListedAttributes); returns their number, -1 when it never had
 * one, or -2, with out untouched, when there are more than out holds (then
 * VisitAttributes walks them).
 */
int ListAttributes(const ElementNode *element, AttributeView *out);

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
