/*
 * A VM's snapshot tree laid out on a grid, as a directory tree is drawn
 * as text: every node gets a cell, its first child sits two columns to
 * its right on the same row, further children below, joined by connector
 * cells.  "You Are Here" hangs as the last child of the current snapshot,
 * or of the root when there is none.  The root is always at (0, 0).
 *
 * Geometry: nodes sit in even columns; the connectors to a node's
 * children sit in its own column (vertical, tee, corner) and the next odd
 * one (horizontal); a subtree takes as many rows as it has leaves; the
 * last column holds a node.  A tree without a root (the console's trees
 * are never filled) gives a 0 x 0 matrix and no positions.
 *
 * The layout is computed whole in the constructor and never updated: the
 * snapshot manager's canvas builds a new one on every redraw.  Both dumps
 * go to the log each time.
 */
#ifndef QARSEN_CUI_SNAPSHOTLAYOUT_H
#define QARSEN_CUI_SNAPSHOTLAYOUT_H

#include <list>
#include <unordered_map>
#include <optional>
#include <vector>

#include "cui/snapshot.h"
#include "misc/panic.h"

namespace cui {

class SnapshotTree;

/* A dense grid whose rows all have the same length. */
template <class Cell>
class Matrix {
public:
   unsigned GetRows() const { return numRows; }
   unsigned GetColumns() const { return numColumns; }
   const Cell &At(unsigned row, unsigned column) const
   {
      ASSERT(row < numRows && column < numColumns);
      return rows[row][column];
   }
   Cell &At(unsigned row, unsigned column)
   {
      ASSERT(row < numRows && column < numColumns);
      return rows[row][column];
   }
   /* At least n rows; new rows hold default cells. */
   void GrowRows(unsigned n)
   {
      if (n > numRows) {
         rows.resize(n, std::vector<Cell>(numColumns));
         numRows = n;
      }
   }
   /* At least n columns in every row. */
   void GrowColumns(unsigned n)
   {
      if (n > numColumns) {
         for (std::vector<Cell> &r : rows) {
            r.resize(n);
         }
         numColumns = n;
      }
   }

private:
   std::vector<std::vector<Cell>> rows;
   unsigned numRows = 0;
   unsigned numColumns = 0;
};

class SnapshotLayout {
public:
   enum CellKind {
      CELL_EMPTY = 0,
      CELL_HLINE = 1,
      CELL_TEE = 2,
      CELL_CORNER = 3,
      CELL_VLINE = 4,
      CELL_YOU_ARE_HERE = 5,
      CELL_SNAPSHOT = 6,
      CELL_ROOT = 7,
   };
   enum Direction {
      NAV_UP = 0,
      NAV_DOWN = 1,
      NAV_LEFT = 2,
      NAV_RIGHT = 3,
      NAV_HOME = 4,
      NAV_END = 5,
      NAV_FIRST = 6,
      NAV_LAST = 7,
   };

   /* One cell; snapshot is set for CELL_SNAPSHOT and CELL_YOU_ARE_HERE only. */
   struct Node {
      virtual ~Node() = default;
      int kind = CELL_EMPTY;
      Snapshot *snapshot = nullptr;
   };
   struct Position {
      unsigned row;
      unsigned column;
      bool operator==(const Position &o) const { return row == o.row && column == o.column; }
   };
   typedef std::list<Snapshot *> List;

   /* tree is not owned and must outlive the layout's queries. */
   explicit SnapshotLayout(SnapshotTree *tree);
   virtual ~SnapshotLayout();
   SnapshotLayout(const SnapshotLayout &) = delete;
   SnapshotLayout &operator=(const SnapshotLayout &) = delete;

   const Matrix<Node> &GetMatrix() const { return matrix; }
   /* Of a placed node (not null). */
   Position GetPosition(Snapshot *snapshot) const;
   /* None when the tree has no "You Are Here" node or it was not placed. */
   std::optional<Position> GetYouAreHerePosition() const;
   /*
    * The node an arrow, Home or End key moves to from pos, which holds a
    * node or is (0, 0).  An empty layout answers pos.
    */
   Position Navigate(int direction, Position pos) const;
   /*
    * The nodes on the tree path between a and b: a's line of descent
    * below their nearest common ancestor (top first, a last), then b's,
    * then that ancestor, unless they meet only at the root.  Neither may
    * be the root.
    */
   List GetPathBetween(Snapshot *a, Snapshot *b) const;
   /* From the top-level ancestor down to the parent; never the root. */
   List GetAncestors(Snapshot *snapshot) const;

   /* The character of each cell kind in DumpMatrix. */
   static const char kCellChars[];

private:
   void SetCell(unsigned row, unsigned column, int kind, Snapshot *snapshot);
   void Layout();
   unsigned LayoutNode(Snapshot *node, unsigned row, unsigned column);
   /* "You Are Here" hangs from the node the layout attached it to. */
   Snapshot *ParentOf(Snapshot *node) const;
   bool IsNodeAt(unsigned row, unsigned column) const;
   /* The first node left of column (in steps of two), or none. */
   bool FindLeft(unsigned row, unsigned column, Position *found) const;
   bool FindRight(unsigned row, unsigned column, Position *found) const;
   Position NavigateVertically(unsigned row, unsigned column) const;
   void DumpList() const;
   void DumpMatrix() const;

   SnapshotTree *tree;
   Matrix<Node> matrix;
   std::unordered_map<Snapshot *, Position> positions;
};

}  // namespace cui

#endif
