/*
 * Node change notification.  An event bubbles up to the nearest node that
 * has listeners and is queued, per listener, in the calling thread's
 * notifier; Dispatch hands each listener its queue, recycles the records
 * (freeing their snapshots) and deletes what was deferred.
 *
 * Record numbers per kind: 1 text edited (position, inserted, deleted);
 * 2 and 6 inserted (flag); 3 and 5 removed (index of the preceding child
 * among the remaining ones, or their count when the first was removed;
 * flag); 4 replaced (flag, index of the new child, flag).
 */
#include "objutil/oruNode.h"

#include <memory>

#include "objutil/oruNodeInt.h"
#include "objutil/oruThread.h"

namespace oru {
namespace NodeLib {

namespace {

// Discards what it receives, yet still counts as a listener: PostEvent stops at the first node
// whose list is not empty, so a node holding just this one keeps events from climbing further.
class DummyNodeListener : public virtual NodeListener {
public:
   void Describe(String &out) const override { out.SetDescription(this, "DummyNodeListener"); }
   void Attach(Notifier *) override {}
   void HandleEvents(const EventQueue &) override {}
};

struct PathWriters {
   IO::StringWriter *w1 = IO::NewStringWriter(30);
   IO::StringWriter *w2 = IO::NewStringWriter(30);
   ~PathWriters()
   {
      delete w1;
      delete w2;
   }
};

// One pair of writers per thread, created on first use and reused by each ComputePaths call, so
// their contents last only until the next call on the same thread.
PathWriters &
ThreadPathWriters()
{
   thread_local PathWriters writers;
   return writers;
}

class NotifierImpl : public Notifier {
public:
   // Events still in use at this point are dropped undelivered. Their snapshots are freed by
   // Recycle before the records go; records on the free list were recycled when they were put
   // there.
   ~NotifierImpl() override
   {
      for (NodeEvent *e : inUse) {
         Recycle(e);
      }
      for (NodeEvent *e : freeEvents) {
         delete e;
      }
      for (NodeEvent *e : inUse) {
         delete e;
      }
      for (Interface *o : deferred) {
         delete o;
      }
   }

   // The same record goes into each listener's queue, so listeners share it and none owns it. A
   // listener that appears twice in the list gets the event twice.
   void Post(NodeEvent *event, const std::vector<NodeListener *> &listeners) override
   {
      for (NodeListener *l : listeners) {
         EntryFor(l, true)->queue.push_back(event);
      }
   }

   // Delivery order is the order of entries, which Dispatch walks from front to back. A second
   // listener without an entry is appended, which already puts it behind first if that has one.
   void DeliverAfter(NodeListener *first, NodeListener *second) override
   {
      int a = Find(first);
      int b = Find(second);
      if (b < 0) {
         EntryFor(second, true);
         return;
      }
      // With entries [S, X, F], b is 0 and a is 2: erasing S leaves [X, F], and inserting at 2
      // gives [X, F, S]. If second already comes later, nothing moves.
      if (a >= 0 && b < a) {
         Entry e = std::move(entries[b]);
         entries.erase(entries.begin() + b);
         entries.insert(entries.begin() + a, std::move(e));  // a shifted down by one
      }
   }

   // Unlike Post, this never creates an entry, so each listener must already have one in the
   // current cycle. Listeners ahead of a missing one have the event queued by the time the
   // exception is thrown.
   void PostToRegistered(NodeEvent *event, NodeListener *const *listeners, int count) override
   {
      for (int i = 0; i < count; i++) {
         int at = Find(listeners[i]);
         if (at < 0) {
            String d;
            listeners[i]->Describe(d);
            throw new IllegalArgumentException(d);
         }
         entries[at].queue.push_back(event);
      }
   }

   void DeleteLater(Interface *object) override
   {
      // The +1 makes growth work from zero: size 0 asks for 1, size 1 for 3, size 3 for 6.
      if (deferred.size() == deferred.capacity()) {
         deferred.reserve((size_t)((deferred.size() + 1) * 1.5));
      }
      deferred.push_back(object);
   }

   // Queues children before their parent, so Dispatch deletes from the leaves up. The tree is only
   // read here and its links stay intact. Recursion depth equals tree depth.
   void DeleteTreeLater(Node *node) override
   {
      for (Node *c = node->GetFirstChild(); c != nullptr;) {
         Node *next = c->GetNextSibling();
         DeleteTreeLater(c);
         c = next;
      }
      DeleteLater(node);
   }

   void Dispatch() override
   {
      if (!inUse.empty()) {
         // Listeners may post again while handling; those wait for the next cycle.
         std::vector<Entry> cycle;
         cycle.swap(entries);
         for (Entry &e : cycle) {
            e.listener->HandleEvents(e.queue);
         }
         std::vector<NodeEvent *> done;
         done.swap(inUse);
         for (NodeEvent *ev : done) {
            Recycle(ev);
            freeEvents.push_back(ev);
         }
      }
      std::vector<Interface *> later;
      // Swapped out first, so a destructor that defers another object appends to a fresh list
      // instead of the one being walked; that object waits for the next Dispatch. This step runs
      // even when no events were queued.
      later.swap(deferred);
      for (Interface *o : later) {
         delete o;
      }
   }

   // A reused record has empty paths, no node and no snapshot, but n1 to n3 keep their old values,
   // so the caller must set them. The record counts as pending from here on, posted or not.
   NodeEvent *NewEvent(int kind) override
   {
      NodeEvent *e;
      if (!freeEvents.empty()) {
         e = freeEvents.back();
         freeEvents.pop_back();
      } else {
         e = new NodeEvent();
      }
      e->kind = kind;
      inUse.push_back(e);
      return e;
   }

   int PendingEvents() const override { return (int)inUse.size(); }

   void DumpEvents(IO::Writer *w) const override
   {
      static const char *const kinds[] = {"?",       "text",   "insert",  "remove",
                                          "replace", "remove2", "insert2"};
      for (const Entry &e : entries) {
         IO::WriteItems(w, IO::Item("listener "), IO::ObjectItem(e.listener), IO::Item("\n"));
         for (const NodeEvent *ev : e.queue) {
            // Kinds outside 1 to 6 map to slot 0 and print as "?", which keeps the table lookup in
            // bounds.
            int k = ev->kind >= 1 && ev->kind <= 6 ? ev->kind : 0;
            IO::WriteItems(w, IO::Item("  "), IO::Item(kinds[k]), IO::Item(" "),
                           IO::Item(ev->path), IO::Item(" "), IO::Item(ev->n1), IO::Item(" "),
                           IO::Item(ev->n2), IO::Item(" "), IO::Item(ev->n3), IO::Item("\n"));
         }
      }
   }

private:
   struct Entry {
      NodeListener *listener;
      EventQueue queue;
   };

   int Find(NodeListener *l) const
   {
      for (size_t i = 0; i < entries.size(); i++) {
         if (entries[i].listener == l) {
            return (int)i;
         }
      }
      return -1;
   }

   // The returned pointer leads into the vector and is good only until entries next changes.
   // Dispatch empties entries, so a listener is attached anew in each cycle that queues something
   // for it.
   Entry *EntryFor(NodeListener *l, bool create)
   {
      int at = Find(l);
      if (at >= 0) {
         return &entries[at];
      }
      if (!create) {
         return nullptr;
      }
      entries.push_back(Entry{l, EventQueue()});
      l->Attach(this);
      return &entries.back();
   }

   // The snapshot is a private clone and is freed as a whole tree; node belongs to the live tree
   // and is merely forgotten.
   static void Recycle(NodeEvent *e)
   {
      e->path.Clear();
      e->path2.Clear();
      e->node = nullptr;
      if (e->snapshot != nullptr) {
         e->snapshot->DeleteTree();
         e->snapshot = nullptr;
      }
   }

   std::vector<Entry> entries;
   std::vector<NodeEvent *> inUse;
   std::vector<NodeEvent *> freeEvents;
   std::vector<Interface *> deferred;
};

int
IndexAmongSiblings(const Node *n)
{
   int i = 0;
   for (const Node *s = n->GetPreviousSibling(); s != nullptr; s = s->GetPreviousSibling()) {
      i++;
   }
   return i;
}

int
ChildCount(const Node *parent)
{
   int i = 0;
   for (const Node *c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      i++;
   }
   return i;
}

}  // namespace

NodeListener *
NewDummyNodeListener()
{
   return new DummyNodeListener();
}

// Queues are per thread and therefore need no lock, but an event is delivered only when the thread
// that posted it dispatches.
Notifier *
GetNotifier()
{
   thread_local std::unique_ptr<NotifierImpl> notifier;
   if (!notifier) {
      notifier.reset(new NotifierImpl());
   }
   return notifier.get();
}

void
DispatchNotifications()
{
   GetNotifier()->Dispatch();
}

void
ComputePaths(const Node *node, String &path, String &path2)
{
   // Nodes without a name have no path of their own, so the nearest named ancestor stands in. If
   // there is none, both results are empty.
   while (node != nullptr && node->GetType()->GetNodeName(node) == nullptr) {
      node = node->GetParent();
   }
   if (node == nullptr) {
      path.Clear();
      path2.Clear();
      return;
   }
   PathWriters &pw = ThreadPathWriters();
   pw.w1->Reset();
   pw.w2->Reset();
   node->GetType()->WritePath(pw.w1, pw.w2, node);
   pw.w1->GetString(String::COPY, path);
   pw.w2->GetString(String::COPY, path2);
}

void
ElementNode::AddNodeListener(NodeListener *l)
{
   if (!HasListenerSupport()) {
      throw NewRuntimeException("ElementNode::AddNodeListener");
   }
   // PostEvent takes the same lock while it reads the list, possibly on another thread.
   ThreadLib::MutexGuard g(extras->lock);
   std::vector<NodeListener *> *listeners = extras->listeners;
   if (listeners->size() == listeners->capacity()) {
      listeners->reserve((size_t)((listeners->size() + 1) * 1.5));
   }
   listeners->push_back(l);
}

// Removes one registration, the earliest, so a listener added twice remains once; an unknown
// listener is ignored. Entries already queued in a notifier are untouched, so the listener must
// stay alive until they are dispatched.
void
ElementNode::RemoveNodeListener(NodeListener *l)
{
   if (!HasListenerSupport()) {
      throw NewRuntimeException("ElementNode::RemoveNodeListener");
   }
   ThreadLib::MutexGuard g(extras->lock);
   std::vector<NodeListener *> *listeners = extras->listeners;
   for (auto it = listeners->begin(); it != listeners->end(); ++it) {
      if (*it == l) {
         listeners->erase(it);
         return;
      }
   }
}

/* An event with the paths taken over. */
static void
FillEvent(EventDesc &e, int kind, String &path, String &path2, Node *node)
{
   e.kind = kind;
   e.path.Assign(String::ADOPT, path);
   e.path2.Assign(String::ADOPT, path2);
   e.node = node;
}

void
ElementNode::NotifyTextChanged(String &path, String &path2, int pos, int inserted, int deleted)
{
   EventDesc e;
   FillEvent(e, 1, path, path2, this);
   e.n1 = pos;
   e.n2 = inserted;
   e.n3 = deleted;
   PostEvent(e, this);
}

// Carries no paths: PostEvent works them out from the child, and only once a listener is found.
// The child must therefore already be linked into the tree.
void
ElementNode::NotifyChildInserted(Node *child, int flag, int kind)
{
   EventDesc e;
   e.kind = kind;
   e.node = child;
   e.n1 = flag;
   PostEvent(e, this);
}

// The caller supplies the paths, and the event's node is the parent, not the removed child. Call
// it after unlinking, since PostEvent counts the remaining children.
void
ElementNode::NotifyChildRemoved(String &path, String &path2, Node *previous, int flag, int kind)
{
   EventDesc e;
   FillEvent(e, kind, path, path2, this);
   e.previous = previous;
   e.n2 = flag;
   PostEvent(e, this);
}

void
ElementNode::NotifyChildReplaced(String &path, String &path2, Node *newChild, int flag1,
                                 int flag2)
{
   EventDesc e;
   FillEvent(e, 4, path, path2, newChild);
   e.n1 = flag1;
   e.n3 = flag2;
   PostEvent(e, this);
}

/* Walks up to the nearest node with listeners; iterative, so depth costs no stack. */
void
ElementNode::PostEvent(EventDesc &event, Node *)
{
   for (Node *x = this; x != nullptr; x = x->GetParent()) {
      ElementNode *n = x->AsElement();
      if (n->extras == nullptr || n->extras->lock == nullptr) {
         continue;
      }
      // Held through Post, so a listener's Attach may run under this lock; HandleEvents runs
      // later, from Dispatch.
      ThreadLib::MutexGuard g(n->extras->lock);
      if (n->extras->listeners->empty()) {
         continue;
      }
      NodeEvent *r = GetNotifier()->NewEvent(event.kind);
      bool inserted = event.kind == 2 || event.kind == 6;
      bool removed = event.kind == 3 || event.kind == 5;
      if (inserted) {
         ComputePaths(event.node, r->path, r->path2);
      } else {
         r->path.Assign(String::ADOPT, event.path);
         r->path2.Assign(String::ADOPT, event.path2);
      }
      r->node = event.node;
      // The clone shows listeners the subtree as it was at this moment, whatever changes before
      // Dispatch. A removal has none, as its node is the parent.
      r->snapshot = removed ? nullptr : event.node->DeepClone();
      r->n1 = event.n1;
      r->n2 = event.n2;
      r->n3 = event.n3;
      if (removed) {
         // Removing C from A, B, C gives 1, the index of B. Removing A leaves two children and
         // gives 2, which no remaining child has as its index, so the two cases cannot be
         // confused.
         r->n1 = event.previous != nullptr ? IndexAmongSiblings(event.previous)
                                           : ChildCount(event.node);
      } else if (event.kind == 4) {
         r->n2 = IndexAmongSiblings(event.node);
      }
      GetNotifier()->Post(r, *n->extras->listeners);
      return;
   }
}

}  // namespace NodeLib
}  // namespace oru
