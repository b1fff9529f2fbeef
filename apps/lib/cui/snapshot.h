/*
 * One node of a VM's snapshot tree: an actual snapshot, read from its
 * subtree of the console's Tarn tree, or one of the tree's two pseudo
 * nodes (the root, whose children are the top-level snapshots, and "You
 * Are Here", the VM's current state).
 *
 * A node caches nothing but its uid: every other value is read through
 * the node's own context when asked for, so the next read sees what the
 * host changed.  Reads that fail throw tarn::Error.  Only the tree that
 * holds a node links it to its parent and children and destroys it; the
 * views and the layout only read.
 */
#ifndef QARSEN_CUI_SNAPSHOT_H
#define QARSEN_CUI_SNAPSHOT_H

#include <time.h>

#include <list>
#include <string>

#include <sigc++/sigc++.h>

#include "tarnxx/tarn.h"

namespace cui {

class SnapshotTree;

class Snapshot : public sigc::trackable {
public:
   enum Kind { KIND_SNAPSHOT = 0, KIND_ROOT = 1, KIND_YOU_ARE_HERE = 2 };
   /* GetPowerState; not the VM's execution states. */
   enum PowerState { POWER_UNKNOWN = 0, POWER_OFF = 1, POWER_ON = 2, POWER_SUSPENDED = 3 };
   typedef std::list<Snapshot *> List;

   /* The children of one node in the order they were added. */
   class ChildIterator : public sigc::trackable {
   public:
      explicit ChildIterator(const Snapshot *node)
         : children(&node->children), pos(node->children.begin())
      {
      }
      bool IsValid() const { return pos != children->end(); }
      Snapshot *Current() const { return *pos; }
      void Next() { ++pos; }

   private:
      const List *children;
      List::const_iterator pos;
   };

   /*
    * An actual snapshot at path (ending in "/"), on a clone (flags 15) of
    * ctx.  snapshotUID/ is read once: its tarn::Error leaves the
    * constructor; a uid of 0 or an empty path is a programming error.
    */
   Snapshot(const tarn::CtxRef &ctx, const std::string &path);
   /* A pseudo node; kind is KIND_ROOT or KIND_YOU_ARE_HERE. */
   explicit Snapshot(int kind);
   virtual ~Snapshot();
   Snapshot(const Snapshot &) = delete;
   Snapshot &operator=(const Snapshot &) = delete;

   virtual bool IsValid() const { return kind == KIND_SNAPSHOT && uid != 0; }
   bool IsRoot() const { return kind == KIND_ROOT; }
   bool IsYouAreHere() const { return kind == KIND_YOU_ARE_HERE; }
   const std::string &GetPath() const { return path; }

   /* Of a valid node or "You Are Here" (0). */
   int GetUID() const;
   /* Of a valid node. */
   std::string GetDisplayName() const;
   std::string GetDescription() const;
   /*
    * createTime/ (microseconds) in whole seconds, truncated toward zero;
    * local (not null) gets the local time, unless it cannot be converted.
    */
   time_t GetCreateTime(struct tm *local) const;
   int GetPowerState() const;
   bool HasClones() const;
   bool HasIndependentDisks() const;
   /* Not of the root, and only of a node that has a parent. */
   Snapshot *GetParent() const;
   const List &GetChildren() const { return children; }
   /* Every node below this one in pre-order, this one not included. */
   List GetAllDescendants() const;

private:
   friend class SnapshotTree;

   tarn::ProxyContext At(const char *key) const;

   tarn::CtxRef ctx;   /* empty for a pseudo node */
   std::string path;
   Snapshot *parent = nullptr;
   List children;   /* not owned: the tree owns every node */
   int uid = 0;
   int kind;
};

}  // namespace cui

#endif
