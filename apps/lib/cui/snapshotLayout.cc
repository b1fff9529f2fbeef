/*
 * Walks a snapshot tree once to place its nodes on a grid, then answers key moves and path queries
 * from the result. LayoutNode fills the matrix and the position map together, so the two agree.
 * Moves read only the matrix, while ancestor and path queries climb the tree through ParentOf.
 * Cells and map hold bare node pointers, so a layout is of no use once the tree has deleted its
 * nodes.
 */
#include "cui/snapshotLayout.h"

#include <string>

#include "cui/snapshotTree.h"
#include "user/log.h"

namespace cui {

// Indexed by CellKind, so the characters must keep the order of the enum: kind 6, a snapshot,
// gives '0'.
const char SnapshotLayout::kCellChars[] = " -+L|*0#";

namespace {

/* Long rows (a deep line of snapshots) in pieces the log takes whole. */
void
LogText(const std::string &text)
{
   const size_t piece = 1024;
   for (size_t i = 0; i < text.size(); i += piece) {
      Log("%s", text.substr(i, piece).c_str());
   }
}

}  // namespace

SnapshotLayout::SnapshotLayout(SnapshotTree *tree) : tree(tree)
{
   ASSERT(tree != nullptr);
   Layout();
   DumpList();
   DumpMatrix();
}

SnapshotLayout::~SnapshotLayout() = default;

void
SnapshotLayout::SetCell(unsigned row, unsigned column, int kind, Snapshot *snapshot)
{
   // Both growths come before the reference is taken, as a resize may move the cells.
   matrix.GrowRows(row + 1);
   matrix.GrowColumns(column + 1);
   Node &cell = matrix.At(row, column);
   cell.kind = kind;
   cell.snapshot = snapshot;
}

void
SnapshotLayout::Layout()
{
   Snapshot *root = tree->GetRoot();
   if (root == nullptr) {
      return;
   }
   LayoutNode(root, 0, 0);
   // Must follow LayoutNode, which writes the root as an ordinary snapshot cell. With this kind
   // IsNodeAt is false at (0, 0), so no move lands on the root, though positions still holds it.
   SetCell(0, 0, CELL_ROOT, nullptr);
}

/* The rows the node's subtree takes: one per leaf. */
unsigned
SnapshotLayout::LayoutNode(Snapshot *node, unsigned row, unsigned column)
{
   if (node == tree->GetYouAreHere()) {
      ASSERT(column != 0);
      SetCell(row, column, CELL_YOU_ARE_HERE, node);
      positions[node] = Position{row, column};
      return 1;
   }
   SetCell(row, column, CELL_SNAPSHOT, node);
   positions[node] = Position{row, column};

   std::vector<Snapshot *> children(node->GetChildren().begin(), node->GetChildren().end());
   Snapshot *current = tree->GetCurrent();
   if (tree->GetYouAreHere() != nullptr &&
       (node == current || (current == nullptr && node == tree->GetRoot()))) {
      // Only this copy gets the extra child. The tree's own lists stay as they are, which is why
      // ParentOf has to work out the link again.
      children.push_back(tree->GetYouAreHere());
   }
   if (children.empty()) {
      return 1;
   }

   // A root with child A, whose children are C and D, and no current snapshot gives the rows
   // "#-0-0", "| L-0" and "L-*". A takes two rows, so "You Are Here" lands on row 0 + 2, and row 1
   // gets a vertical line in column 0.
   SetCell(row, column + 1, CELL_HLINE, nullptr);
   unsigned h = LayoutNode(children[0], row, column + 2);
   unsigned total = h;
   unsigned r = row;
   for (size_t i = 1; i < children.size(); i++) {
      // r is the previous child's row and h its height. A corner there was the last branch so far
      // and becomes a tee now that a sibling follows. For the first child this cell is the node
      // itself and stays.
      if (matrix.At(r, column).kind == CELL_CORNER) {
         matrix.At(r, column).kind = CELL_TEE;
      }
      for (unsigned v = r + 1; v < r + h; v++) {
         SetCell(v, column, CELL_VLINE, nullptr);
      }
      SetCell(r + h, column, CELL_CORNER, nullptr);
      SetCell(r + h, column + 1, CELL_HLINE, nullptr);
      unsigned next = LayoutNode(children[i], r + h, column + 2);
      total += next;
      r += h;
      h = next;
   }
   return total;
}

SnapshotLayout::Position
SnapshotLayout::GetPosition(Snapshot *snapshot) const
{
   ASSERT(snapshot != nullptr);
   auto it = positions.find(snapshot);
   ASSERT(it != positions.end());
   return it->second;
}

std::optional<SnapshotLayout::Position>
SnapshotLayout::GetYouAreHerePosition() const
{
   auto it = positions.find(tree->GetYouAreHere());
   if (tree->GetYouAreHere() == nullptr || it == positions.end()) {
      return std::nullopt;
   }
   return it->second;
}

bool
SnapshotLayout::IsNodeAt(unsigned row, unsigned column) const
{
   int kind = matrix.At(row, column).kind;
   return kind == CELL_SNAPSHOT || kind == CELL_YOU_ARE_HERE;
}

bool
SnapshotLayout::FindLeft(unsigned row, unsigned column, Position *found) const
{
   // The test precedes the subtraction, so the unsigned column cannot wrap: from 4 it looks at 2,
   // then 0.
   for (unsigned c = column; c >= 2;) {
      c -= 2;
      if (IsNodeAt(row, c)) {
         *found = Position{row, c};
         return true;
      }
   }
   return false;
}

bool
SnapshotLayout::FindRight(unsigned row, unsigned column, Position *found) const
{
   for (unsigned c = column + 2; c < matrix.GetColumns(); c += 2) {
      if (IsNodeAt(row, c)) {
         *found = Position{row, c};
         return true;
      }
   }
   return false;
}

/* The same column of row if it holds a node, else the nearest to its left, else to its right. */
SnapshotLayout::Position
SnapshotLayout::NavigateVertically(unsigned row, unsigned column) const
{
   Position p{row, column};
   // In the grid traced in LayoutNode, down from (1, 4) finds (2, 4) empty and goes left to (2,
   // 2). Up from there meets a corner, finds no node to the left and goes right to (1, 4).
   if (IsNodeAt(row, column) || FindLeft(row, column, &p) || FindRight(row, column, &p)) {
      return p;
   }
   NOT_IMPLEMENTED();
}

SnapshotLayout::Position
SnapshotLayout::Navigate(int direction, Position pos) const
{
   if (matrix.GetRows() == 0) {
      return pos;
   }
   ASSERT(IsNodeAt(pos.row, pos.column) || (pos.row == 0 && pos.column == 0));
   ASSERT(pos.column % 2 == 0);
   const unsigned lastRow = matrix.GetRows() - 1;
   const unsigned lastColumn = matrix.GetColumns() - 1;
   Position p = pos;
   switch (direction) {
   case NAV_UP:
      return pos.row == 0 ? pos : NavigateVertically(pos.row - 1, pos.column);
   case NAV_DOWN:
      return pos.row == lastRow ? pos : NavigateVertically(pos.row + 1, pos.column);
   case NAV_LEFT:
      // Only the direct neighbour counts. A child drawn below its parent's row has a corner or tee
      // there, so left stays put.
      if (pos.column == 0 || !IsNodeAt(pos.row, pos.column - 2)) {
         return pos;
      }
      return Position{pos.row, pos.column - 2};
   case NAV_RIGHT:
      if (pos.column + 2 >= matrix.GetColumns() || !IsNodeAt(pos.row, pos.column + 2)) {
         return pos;
      }
      return Position{pos.row, pos.column + 2};
   case NAV_HOME:
      ASSERT(FindRight(pos.row, 0, &p));
      return p;
   case NAV_END:
      p = Position{pos.row, lastColumn};
      ASSERT(IsNodeAt(p.row, p.column) || FindLeft(pos.row, lastColumn, &p));
      return p;
   case NAV_FIRST:
      p = Position{0, 2};
      ASSERT(p.column < matrix.GetColumns() && IsNodeAt(p.row, p.column));
      return p;
   case NAV_LAST:
      p = Position{lastRow, lastColumn};
      ASSERT(IsNodeAt(p.row, p.column) || FindLeft(lastRow, lastColumn, &p));
      return p;
   default:
      NOT_IMPLEMENTED();
   }
}

Snapshot *
SnapshotLayout::ParentOf(Snapshot *node) const
{
   if (node == tree->GetYouAreHere()) {
      Snapshot *at = tree->GetCurrent() != nullptr ? tree->GetCurrent() : tree->GetRoot();
      ASSERT(at != nullptr);
      return at;
   }
   return node->GetParent();
}

SnapshotLayout::List
SnapshotLayout::GetAncestors(Snapshot *snapshot) const
{
   ASSERT(snapshot != nullptr && !snapshot->IsRoot());
   List up;
   for (Snapshot *p = ParentOf(snapshot); !p->IsRoot(); p = ParentOf(p)) {
      up.push_front(p);
   }
   return up;
}

SnapshotLayout::List
SnapshotLayout::GetPathBetween(Snapshot *a, Snapshot *b) const
{
   ASSERT(a != nullptr && b != nullptr && !a->IsRoot() && !b->IsRoot());
   List pa = GetAncestors(a);
   pa.push_back(a);
   List pb = GetAncestors(b);
   pb.push_back(b);
   Snapshot *common = nullptr;
   // Drops the shared top of both lines. For siblings C and D under A, [A, C] and [A, D] give [C,
   // D, A]; for a equal to b the result is that one node.
   while (!pa.empty() && !pb.empty() && pa.front() == pb.front()) {
      common = pa.front();
      pa.pop_front();
      pb.pop_front();
   }
   pa.splice(pa.end(), pb);
   if (common != nullptr) {
      pa.push_back(common);
   }
   return pa;
}

void
SnapshotLayout::DumpList() const
{
   Log("SnapshotLayout::DumpList\n");
   for (unsigned r = 0; r < matrix.GetRows(); r++) {
      for (unsigned c = 0; c < matrix.GetColumns(); c++) {
         const Node &cell = matrix.At(r, c);
         if (cell.snapshot != nullptr) {
            Log("Node[%u][%u]: %d\n", r, c, cell.snapshot->GetUID());
         }
      }
   }
}

void
SnapshotLayout::DumpMatrix() const
{
   // The nine blanks match the width of "Row %2d: [", so each digit stands over its column.
   std::string text = "SnapshotLayout::DumpMatrix\n         ";
   for (unsigned c = 0; c < matrix.GetColumns(); c++) {
      text += static_cast<char>('0' + c % 10);
   }
   text += "\n";
   LogText(text);
   for (unsigned r = 0; r < matrix.GetRows(); r++) {
      char head[32];
      snprintf(head, sizeof head, "Row %2d: [", static_cast<int>(r));
      text = head;
      for (unsigned c = 0; c < matrix.GetColumns(); c++) {
         text += kCellChars[matrix.At(r, c).kind];
      }
      text += "]\n";
      LogText(text);
   }
}

}  // namespace cui
