/*
 * Element, document and string nodes, their factories, tree operations,
 * searches and the subtree text reader.
 *
 * Attribute values are new[] texts owned by the node; the attribute map
 * stores their pointers.  A string node's text is buffer[0, gap) followed
 * by the last (length - gap) bytes of the buffer, never NUL-terminated.
 */
#include "objutil/oruNode.h"

#include <string.h>

#include "objutil/oruThread.h"

namespace oru {
namespace NodeLib {

static char *
DupOrNull(const char *s)
{
   return s == nullptr ? nullptr : StringLib::Duplicate(s);
}

ElementNode::ElementNode()
   : firstChild(nullptr), lastChild(nullptr), nextSibling(nullptr), previousSibling(nullptr),
     parent(nullptr), type(nullptr), prefix(nullptr), name(nullptr), text(nullptr), textLength(0),
     attributes(nullptr), lock(nullptr), listeners(nullptr)
{
}

ElementNode::~ElementNode()
{
   delete[] prefix;
   delete[] name;
   delete[] text;
   if (attributes != nullptr) {
      StringLib::_StringMapIterator *it = attributes->NewIterator();
      String key;
      char *value;
      while (it->Next(key, &value)) {
         delete[] value;
      }
      delete it;
      delete attributes;
   }
   delete lock;
   delete listeners;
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
   prefix = name = text = nullptr;
   textLength = 0;
   attributes = nullptr;
   type = t;
   if (listenerSupport) {
      lock = ThreadLib::NewMutex();
      listeners = new std::vector<NodeListener *>();
      listeners->reserve(5);
   }
}

void
ElementNode::SetName(char *p, char *n)
{
   delete[] prefix;
   delete[] name;
   prefix = p;
   name = n;
}

void
ElementNode::SetStaticText(const char *t, int len)
{
   delete[] text;
   text = StringLib::CopyRange(t, 0, len);
   textLength = len;
}

void
ElementNode::CopyFrom(const Node &other)
{
   const ElementNode &o = *const_cast<Node &>(other).AsElement();
   Init(o.type, o.lock != nullptr);
   prefix = DupOrNull(o.prefix);
   name = DupOrNull(o.name);
   if (o.text != nullptr) {
      text = StringLib::CopyRange(o.text, 0, o.textLength);
   }
   textLength = o.textLength;
   if (o.attributes != nullptr) {
      StringLib::_StringMapIterator *it = o.attributes->NewIterator();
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
   Node *ch = firstChild;
   while (ch != nullptr) {
      Node *next = ch->GetNextSibling();
      ch->DeleteTree();
      ch = next;
   }
   delete this;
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
   if (attributes == nullptr) {
      attributes = StringLib::NewStringMap((int)sizeof(char *), 20, 0.75f);
   }
   char *v = value.Detach();
   char *old = nullptr;
   if (attributes->Put(key, &v, &old)) {
      delete[] old;
   }
}

bool
ElementNode::GetAttribute(const String &key, String &out) const
{
   char *v = nullptr;
   if (attributes == nullptr || !attributes->Get(key, &v)) {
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
   out = attributes->NewIterator();
   return true;
}

void
ElementNode::LinkLast(Node *child)
{
   ElementNode *c = Impl(child);
   c->parent = this;
   c->previousSibling = lastChild;
   c->nextSibling = nullptr;
   if (lastChild != nullptr) {
      Impl(lastChild)->nextSibling = child;
   } else {
      firstChild = child;
   }
   lastChild = child;
}

void
ElementNode::Unlink(Node *child)
{
   ElementNode *c = Impl(child);
   if (c->previousSibling != nullptr) {
      Impl(c->previousSibling)->nextSibling = c->nextSibling;
   } else {
      firstChild = c->nextSibling;
   }
   if (c->nextSibling != nullptr) {
      Impl(c->nextSibling)->previousSibling = c->previousSibling;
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
   Node *&toward = before ? r->previousSibling : r->nextSibling;
   Node *neighbour = toward;
   if (before) {
      c->nextSibling = reference;
      c->previousSibling = neighbour;
   } else {
      c->previousSibling = reference;
      c->nextSibling = neighbour;
   }
   if (neighbour != nullptr) {
      if (before) {
         Impl(neighbour)->nextSibling = child;
      } else {
         Impl(neighbour)->previousSibling = child;
      }
   } else if (before) {
      firstChild = child;
   } else {
      lastChild = child;
   }
   toward = child;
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
      Impl(o->previousSibling)->nextSibling = newChild;
   } else {
      firstChild = newChild;
   }
   if (o->nextSibling != nullptr) {
      Impl(o->nextSibling)->previousSibling = newChild;
   } else {
      lastChild = newChild;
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
   if (attributes == nullptr) {
      return false;
   }
   StringLib::_StringMapIterator *it = attributes->NewIterator();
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

StringNode::StringNode() : buffer(new char[10]), capacity(10), length(0), gap(0) {}

StringNode::~StringNode()
{
   delete[] buffer;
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
   String a(String::BORROW, (const char *)buffer, gap);
   String b(String::BORROW, (const char *)buffer + capacity - (length - gap), length - gap);
   EscapeText(w, a);
   EscapeText(w, b);
}

void
StringNode::GetText(String &out) const
{
   char *t = new char[length + 1];
   memcpy(t, buffer, gap);
   memcpy(t + gap, buffer + capacity - (length - gap), length - gap);
   t[length] = '\0';
   out.Assign(String::ADOPT, t, length);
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
      int grown = (int)(newLength * 1.1);
      int cap = newLength + 10 > grown ? newLength + 10 : grown;
      char *nb = new char[cap];
      // Text before pos at the start, text after pos at the end.
      for (int i = 0; i < pos; i++) {
         nb[i] = i < gap ? buffer[i] : buffer[capacity - length + i];
      }
      int after = length - pos;
      for (int i = 0; i < after; i++) {
         int src = pos + i;
         nb[cap - after + i] = src < gap ? buffer[src] : buffer[capacity - length + src];
      }
      delete[] buffer;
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
   ElementNode *n = new ElementNode();
   n->Init(type, false);
   return n;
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
   ElementNode *n = new ElementNode();
   n->Init(type, false);
   n->SetStaticText(text, (int)strlen(text));
   return n;
}

Node *
NewNodeWithText(NodeType *type, const String &text)
{
   ElementNode *n = new ElementNode();
   n->Init(type, false);
   n->SetStaticText(text.Chars(), text.Length());
   return n;
}

StringNode *
NewStringNode(NodeType *type)
{
   StringNode *n = new StringNode();
   n->Init(type, false);
   return n;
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
