/*
 * oru::NodeLib: XML documents as node trees, their text writer and change
 * notification.
 *
 * Every node is an ElementNode (links, optional prefix, name, static text
 * and attributes); how it is written and how it names itself in a path
 * comes from its NodeType, one shared object per kind.  Edited or parsed
 * text lives in StringNodes, whose text is a gap buffer.  A node belongs to
 * its parent's tree once linked; removing or replacing hands it back to the
 * caller.  Trees are used by one thread at a time.
 */
#ifndef QARSEN_OBJUTIL_ORUNODE_H
#define QARSEN_OBJUTIL_ORUNODE_H

#include <vector>

#include "objutil/oru.h"
#include "objutil/oruIO.h"

namespace oru {
namespace ThreadLib {
class Mutex;
}

namespace NodeLib {

class Node;
class ElementNode;
class EditableString;
class NodeListener;
struct AttributeSet;
struct AttributeView;
struct NodeExtras;
class TreeWriter;

class NodeType : public virtual Interface {
public:
   virtual const String &GetTypeName() const = 0;
   virtual bool WritesTypeAttribute() const = 0;
   virtual const char *GetNodeName(const Node *node) const = 0;
   virtual void Write(IO::Writer *w, const Node *node, bool lineBreaks) const = 0;
   /* True when it wrote a non-empty path. */
   virtual bool WritePath(IO::StringWriter *w1, IO::StringWriter *w2, const Node *node) const = 0;
   virtual Node *NewNode() const = 0;
   virtual Node *NewStringNode(const String &text) const = 0;
   virtual bool WritePathStep(IO::StringWriter *w1, IO::StringWriter *w2,
                              const Node *node) const = 0;
   virtual bool OmitsSecondPathStep() const = 0;
};

/* The process-wide node types, made on first use and kept to exit. */
NodeType *NT_CDATA();
NodeType *NT_CHAR_REF();
NodeType *NT_COMMENT();
NodeType *NT_DECLARATION();
NodeType *NT_DOCUMENT();
NodeType *NT_ELEMENT();
NodeType *NT_EXTERNAL();
NodeType *NT_ENTITY_REF();
NodeType *NT_PROCESSING_INSTRUCTION();
NodeType *NT_STATIC_TEXT();
NodeType *NT_TEXT();

/* What a change notification carries to PostEvent. */
struct EventDesc {
   int kind = 0;
   String path;
   String path2;
   Node *node = nullptr;       // edited, inserted or new node; the parent for removals
   Node *previous = nullptr;   // removals: the child before the removed one
   int n1 = 0, n2 = 0, n3 = 0;
};

/* A queued change: see notify.cc for what each number means per kind. */
struct NodeEvent {
   int kind = 0;
   String path;
   String path2;
   Node *node = nullptr;
   Node *snapshot = nullptr;  // deep clone owned by the record
   int n1 = 0, n2 = 0, n3 = 0;
};

typedef std::vector<NodeEvent *> EventQueue;

class Notifier;

class NodeListener : public virtual Interface {
public:
   virtual void Attach(Notifier *notifier) = 0;
   virtual void HandleEvents(const EventQueue &queue) = 0;
};

NodeListener *NewDummyNodeListener();

class Node : public virtual Interface {
public:
   virtual void Init(NodeType *type, bool listenerSupport) = 0;
   /* Takes both new[] strings; either may be null. */
   virtual void SetName(char *prefix, char *name) = 0;
   virtual Node *Clone() const = 0;
   virtual Node *DeepClone() const = 0;
   virtual void Delete() = 0;
   virtual void DeleteTree() = 0;
   virtual void WriteText(IO::Writer *w) const = 0;
   virtual void WriteContent(IO::Writer *w, bool lineBreaks) const = 0;
   virtual NodeType *GetType() const = 0;
   virtual const char *GetPrefix() const = 0;
   virtual const char *GetName() const = 0;
   virtual void GetText(String &out) const = 0;
   virtual ElementNode *AsElement() = 0;
   virtual EditableString *AsEditableString() = 0;
   virtual StringLib::StringBuffer *AsStringBuffer() = 0;
   /* Takes value's characters (Detach). */
   virtual void SetAttribute(const String &name, String &value) = 0;
   virtual bool GetAttribute(const String &name, String &out) const = 0;
   virtual bool GetAttributes(StringLib::_StringMapIterator *&out) const = 0;
   virtual void AddNodeListener(NodeListener *l) = 0;
   virtual void RemoveNodeListener(NodeListener *l) = 0;
   virtual void NotifyTextChanged(String &path, String &path2, int pos, int inserted,
                                  int deleted) = 0;
   virtual void NotifyChildInserted(Node *child, int flag, int kind) = 0;
   virtual void NotifyChildRemoved(String &path, String &path2, Node *previous, int flag,
                                   int kind) = 0;
   virtual void NotifyChildReplaced(String &path, String &path2, Node *newChild, int flag1,
                                    int flag2) = 0;
   virtual void PostEvent(EventDesc &event, Node *node) = 0;
   virtual void CopyFrom(const Node &other) = 0;

   virtual Node *GetParent() const = 0;
   virtual Node *GetFirstChild() const = 0;
   virtual Node *GetLastChild() const = 0;
   virtual Node *GetNextSibling() const = 0;
   virtual Node *GetPreviousSibling() const = 0;
   virtual bool HasListenerSupport() const = 0;
};

class EditableString : public virtual Interface {
public:
   virtual int Length() const = 0;
   virtual char CharAt(int index) const = 0;
   virtual void Insert(int pos, const char *chars, int count) = 0;
   virtual void Delete(int pos, int count) = 0;
   virtual void Replace(int pos, const char *chars, int count, int oldCount) = 0;
   virtual void Set(const char *chars, int count) = 0;
   virtual void Clear() = 0;
   virtual void GetText(String &out) const = 0;
};

class ElementNode : public virtual Node {
public:
   ElementNode();
   /* As Init(type, false) on a new node. */
   explicit ElementNode(NodeType *type);
   ~ElementNode() override;
   ElementNode(const ElementNode &) = delete;
   ElementNode &operator=(const ElementNode &) = delete;

   /* Nodes of every class below come from the node pool (node.cc). */
   static void *operator new(size_t size);
   static void operator delete(void *p, size_t size);

   void Describe(String &out) const override;
   void Init(NodeType *type, bool listenerSupport) override;
   void SetName(char *prefix, char *name) override;
   Node *Clone() const override;
   Node *DeepClone() const override;
   void Delete() override;
   void DeleteTree() override;
   void WriteText(IO::Writer *w) const override;
   void WriteContent(IO::Writer *w, bool lineBreaks) const override;
   NodeType *GetType() const override { return type; }
   const char *GetPrefix() const override;
   const char *GetName() const override { return name; }
   void GetText(String &out) const override;
   ElementNode *AsElement() override { return this; }
   EditableString *AsEditableString() override { return nullptr; }
   StringLib::StringBuffer *AsStringBuffer() override { return nullptr; }
   void SetAttribute(const String &name, String &value) override;
   bool GetAttribute(const String &name, String &out) const override;
   bool GetAttributes(StringLib::_StringMapIterator *&out) const override;
   void AddNodeListener(NodeListener *l) override;
   void RemoveNodeListener(NodeListener *l) override;
   void NotifyTextChanged(String &path, String &path2, int pos, int inserted,
                          int deleted) override;
   void NotifyChildInserted(Node *child, int flag, int kind) override;
   void NotifyChildRemoved(String &path, String &path2, Node *previous, int flag,
                           int kind) override;
   void NotifyChildReplaced(String &path, String &path2, Node *newChild, int flag1,
                            int flag2) override;
   void PostEvent(EventDesc &event, Node *node) override;
   void CopyFrom(const Node &other) override;

   Node *GetParent() const override { return parent; }
   Node *GetFirstChild() const override { return firstChild; }
   Node *GetLastChild() const override { return lastChild; }
   Node *GetNextSibling() const override { return nextSibling; }
   Node *GetPreviousSibling() const override { return previousSibling; }
   bool HasListenerSupport() const override;

   /* Static text: a copy of len characters. */
   void SetStaticText(const char *text, int len);

   /*
    * Tree operations.  A child that has a parent is detached from it first
    * (with that parent's removal event).  Linking a node under itself or
    * its own descendant, or next to a node that is not a child, raises
    * IllegalArgumentException.
    */
   Node *AppendChild(Node *child, bool secondForm = false);
   Node *InsertBefore(Node *child, Node *reference);
   Node *InsertAfter(Node *child, Node *reference);
   /* "Wrong parent" unless child is ours; the caller owns the result. */
   Node *RemoveChild(Node *child, bool secondForm = false);
   Node *ReplaceChild(Node *newChild, Node *oldChild);
   /* Overwrites the child links without freeing; no event. */
   void SetChildren(Node *const *nodes, int start, int count);

   Node *FindChild(const char *name) const;
   Node *FindNextSibling(const Node *node, const char *name) const;
   bool FindAttributeByPrefix(const char *prefix, String &name, String &value) const;
   Node *SetChild(Node *child);
   void GetChildText(const char *name, String &out) const;
   Node *FindChildByKey(const char *name, const String &key) const;
   void SetChildText(const char *name, const String &value);
   bool ResolvePath(const String &path, bool forCreation, Node *&node, Node *&parentOut);

   /* For the parser: link without detaching or events. */
   void LinkLast(Node *child);
   void LinkLast(ElementNode *child)
   {
      child->parent = this;
      child->previousSibling = lastChild;
      child->nextSibling = nullptr;
      if (lastChild != nullptr) {
         lastChild->nextSibling = child;
      } else {
         firstChild = child;
      }
      lastChild = child;
   }
   /* For the parser: other's children appended in their order, leaving it none; returns how many. */
   int AdoptChildren(ElementNode *other);
   /* For the parser: LinkLast of count nodes in their order. */
   void LinkAll(ElementNode *const *nodes, int count);
   /*
    * For the parser, on a node without a name: the n characters of qname,
    * the part before its first colon (even an empty one) as the prefix.
    */
   void SetParsedName(const char *qname, int n);
   /* For the parser: SetAttribute from raw characters, without a String. */
   void AddParsedAttribute(const char *key, int keyLength, const char *value, int valueLength);

protected:
   friend class StringNode;
   friend bool VisitAttributes(const Node *node,
                               void (*visit)(void *, const char *, int, const char *, int),
                               void *context);
   friend void TakeName(Node *node, char *prefix, String &name);
   friend void AddParsedAttributes(ElementNode *element, const AttributeView *list, int count);
   friend bool QualifiedNameIs(const ElementNode *element, const char *qname, int n);
   friend ElementNode *NewParsedElement(NodeType *type, const char *qname, int n, bool colon,
                                        const AttributeView *list, int count);
   friend class TreeWriter;
   static ElementNode *Impl(Node *n);
   /* DeleteTree without a call per node. */
   static void DeleteSubtree(ElementNode *e);
   static bool FreePlain(ElementNode *e);
   void Unlink(Node *child);
   void CheckLinkable(Node *child) const;
   Node *LinkBeside(Node *child, Node *reference, bool before);

   // Every node is an ElementNode: links need no call to be followed.
   ElementNode *firstChild;
   ElementNode *lastChild;
   ElementNode *nextSibling;
   ElementNode *previousSibling;
   ElementNode *parent;
   NodeType *type;
   char *name;  // pooled, nameLength + 1 bytes
   char *text;
   int textLength;
   unsigned nameLength : 31;  // any int length
   unsigned stringText : 1;   // a StringNode: its text is the string's, escaped when written
   AttributeSet *attributes;  // node.cc
   NodeExtras *extras;        // the prefix and listener support, which few nodes have
};

class DocumentImpl : public ElementNode {
public:
   void Describe(String &out) const override;
   Node *Clone() const override;
};

class StringNode : public ElementNode,
                   public virtual EditableString,
                   public virtual StringLib::StringBuffer {
public:
   StringNode();
   /* As Init(type, false) on a new node. */
   explicit StringNode(NodeType *type);
   ~StringNode() override;
   void Describe(String &out) const override;
   Node *Clone() const override;
   void WriteText(IO::Writer *w) const override;
   void WriteContent(IO::Writer *w, bool lineBreaks) const override;
   void GetText(String &out) const override;
   EditableString *AsEditableString() override { return this; }
   StringLib::StringBuffer *AsStringBuffer() override { return this; }

   using ElementNode::Delete;
   int Length() const override { return length; }
   char CharAt(int index) const override;
   void AppendChar(char c);
   void Append(char c) override { AppendChar(c); }
   void AppendRun(const char *chars, int count) override;
   void Insert(int pos, const char *chars, int count) override;
   void Delete(int pos, int count) override;
   void Replace(int pos, const char *chars, int count, int oldCount) override;
   void Set(const char *chars, int count) override;
   void Clear() override;

private:
   friend class TreeWriter;
   friend class ElementNode;
   friend ElementNode *NewParsedString(NodeType *type, const char *chars, int n);
   /* Characters [from, from + n) of the text to dst. */
   void CopyOut(int from, int n, char *dst) const;
   void MoveGap(int pos);
   void RawInsert(int pos, const char *chars, int count);
   void RawDelete(int pos, int count);
   void CheckRange(int pos, int count) const;

   char *buffer;  // small, or pooled
   int capacity;
   int length;
   int gap;
   char small[12];  // most parsed texts are this short; fills the node's pool class
};

Node *NewElementNode(NodeType *type);
Node *NewElement(const char *name, bool listenerSupport);
Node *NewPrefixedElement(const char *prefix, const char *name, NodeType *type);
Node *NewNodeWithText(NodeType *type, const char *text);
Node *NewNodeWithText(NodeType *type, const String &text);
StringNode *NewStringNode(NodeType *type);
StringNode *NewStringNode(NodeType *type, const char *text);
StringNode *NewStringNode(NodeType *type, const String &text);
Node *NewDocument(NodeType *type);
/* Reads the text of the leaves below root, in document order. */
IO::Reader *NewNodeReader(const char *name, Node *root);

Node *FindSibling(Node *start, const char *name);

void LogNode(Node *node);
void DumpNode(Node *node);

/* The writer: each node as its type writes it (nodeWrite.cc). */
void WriteNode(IO::Writer *w, const Node *node, bool lineBreaks);
void WriteChildren(IO::Writer *w, const Node *node, bool lineBreaks);
void WriteAttributes(IO::Writer *w, const Node *node);
/* IOException when the text holds both quote characters. */
void WriteQuoted(IO::Writer *w, const String &text);
void EscapeText(IO::Writer *w, const String &text);
void EscapeToString(const String &text, String &out);
void NodeToString(const Node *node, String &out);

/* Change notification (notify.cc). */
class Notifier {
public:
   virtual ~Notifier() {}
   virtual void Post(NodeEvent *event, const std::vector<NodeListener *> &listeners) = 0;
   virtual void DeliverAfter(NodeListener *first, NodeListener *second) = 0;
   virtual void PostToRegistered(NodeEvent *event, NodeListener *const *listeners,
                                 int count) = 0;
   virtual void DeleteLater(Interface *object) = 0;
   virtual void DeleteTreeLater(Node *node) = 0;
   virtual void Dispatch() = 0;
   virtual NodeEvent *NewEvent(int kind) = 0;
   /* Events queued and not yet dispatched. */
   virtual int PendingEvents() const = 0;
   virtual void DumpEvents(IO::Writer *w) const = 0;
};

Notifier *GetNotifier();
void DispatchNotifications();
void ComputePaths(const Node *node, String &path, String &path2);

}  // namespace NodeLib
}  // namespace oru

#endif  // QARSEN_OBJUTIL_ORUNODE_H
