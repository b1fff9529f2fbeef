/*
 * The snapshot tree layout over test-filled trees: the cells and
 * positions of three shapes, both dumps in the log, keyboard navigation
 * in every direction, the tree path between two nodes, a ruler past ten
 * columns, and the console's own (empty) tree.
 */
#include <string>
#include <vector>

#include "snapshotTest.h"
#include "vmTest.h"

#include "cui/snapshotLayout.h"

namespace {

using snaptest::FilledTree;
using vmtest::VMHolder;
using vmtest::VMWorld;
using Layout = cui::SnapshotLayout;
using Pos = cui::SnapshotLayout::Position;

/* Each row of the matrix in the dump's characters. */
std::vector<std::string>
LayoutRows(const Layout &layout)
{
   std::vector<std::string> rows;
   const cui::Matrix<Layout::Node> &m = layout.GetMatrix();
   for (unsigned r = 0; r < m.GetRows(); r++) {
      std::string row;
      for (unsigned c = 0; c < m.GetColumns(); c++) {
         // The cell's kind is an index into kCellChars, so each row comes out in the same
         // characters as DumpMatrix logs between its brackets, and an expected picture can be read
         // like the log.
         row += Layout::kCellChars[m.At(r, c).kind];
      }
      rows.push_back(row);
   }
   return rows;
}

// Positions are compared as text in most checks, so that a failure prints coordinates such as "(1,
// 6)".
std::string
PosText(const Pos &p)
{
   return "(" + std::to_string(p.row) + ", " + std::to_string(p.column) + ")";
}

/*
 * The first example: top-level A (children A1, A2) and B, current A2,
 * uids 1 to 4 in that order.
 */
struct LayoutWorld : VMWorld {
   std::unique_ptr<VMHolder> vm;
   std::unique_ptr<FilledTree> tree;
   cui::Snapshot *a = nullptr, *a1 = nullptr, *a2 = nullptr, *b = nullptr, *here = nullptr;

   void SetUp() override
   {
      VMWorld::SetUp();
      vm.reset(new VMHolder(NewVM()));
      tree.reset(new FilledTree(*this, vm->vm));
   }
   void TearDown() override
   {
      // The FilledTree keeps a pointer to the VM and a reference to this fixture, so it goes
      // first, then the VM, and the world both rely on last.
      tree.reset();
      vm.reset();
      VMWorld::TearDown();
   }
   void FillExample()
   {
      a = tree->Add(1);
      a1 = tree->Add(2, a);
      a2 = tree->Add(3, a);
      b = tree->Add(4);
      here = tree->YouAreHere();
      tree->Current(a2);
   }
   /* A line of n snapshots below the root, the last one current. */
   void FillLine(int n)
   {
      // The first Add gets a null parent and so lands below the root; each later one hangs from
      // the snapshot before it.
      cui::Snapshot *at = nullptr;
      for (int uid = 1; uid <= n; uid++) {
         at = tree->Add(uid, at);
      }
      here = tree->YouAreHere();
      tree->Current(at);
   }
};

TEST_F(LayoutWorld, ATwoLevelTreeWithACurrentSnapshot)
{
   FillExample();
   Layout layout(tree.get());
   // Each tree level takes two columns, the node in the even one and its connector in the odd one,
   // and a first child shares its parent's row. Row 1 reads: a bar in column 0 because B is still
   // to come, an L in column 2 for A's last child, A2 in column 4 and You Are Here in column 6.
   EXPECT_EQ(LayoutRows(layout), std::vector<std::string>({"#-0-0  ", "| L-0-*", "L-0    "}));
   const cui::Matrix<Layout::Node> &m = layout.GetMatrix();
   // The root's cell holds no snapshot, although GetPosition does find the root at (0, 0); the
   // loop below leaves out the cell check for it for that reason.
   EXPECT_EQ(m.At(0, 0).snapshot, nullptr);
   const struct {
      cui::Snapshot *node;
      unsigned row, column;
   } placed[] = {{tree->GetRoot(), 0, 0}, {a, 0, 2}, {a1, 0, 4}, {a2, 1, 4}, {here, 1, 6}, {b, 2, 2}};
   for (const auto &p : placed) {
      SCOPED_TRACE(PosText(Pos{p.row, p.column}));
      EXPECT_EQ(PosText(layout.GetPosition(p.node)), PosText(Pos{p.row, p.column}));
      if (p.node != tree->GetRoot()) {
         EXPECT_EQ(m.At(p.row, p.column).snapshot, p.node);
      }
   }
   ASSERT_TRUE(layout.GetYouAreHerePosition().has_value());
   EXPECT_EQ(PosText(*layout.GetYouAreHerePosition()), "(1, 6)");

   // The test calls no dump itself, so a count of 1 shows that building the layout writes both.
   // The ruler is indented by nine characters, the length of "Row  0: [", to put its digits above
   // the cells. You Are Here is listed with uid 0.
   for (const char *line : {"SnapshotLayout::DumpMatrix\n", "         0123456\n", "Row  0: [#-0-0  ]\n",
                            "Row  1: [| L-0-*]\n", "Row  2: [L-0    ]\n", "SnapshotLayout::DumpList\n",
                            "Node[0][2]: 1\n", "Node[0][4]: 2\n", "Node[1][4]: 3\n", "Node[1][6]: 0\n",
                            "Node[2][2]: 4\n"}) {
      EXPECT_EQ(log.Count(line), 1) << line;
   }
   EXPECT_EQ(log.Count("Node[0][0]"), 0);
}

TEST_F(LayoutWorld, WithoutACurrentSnapshotYouAreHereIsTheRootsLastChild)
{
   cui::Snapshot *x = tree->Add(1);
   cui::Snapshot *y = tree->Add(2);
   tree->Add(3);
   here = tree->YouAreHere();
   Layout layout(tree.get());
   // A plus marks a child with siblings after it, an L the last one. With nothing current, You Are
   // Here takes row 3 in column 2, the column of the top-level snapshots.
   EXPECT_EQ(LayoutRows(layout), std::vector<std::string>({"#-0", "+-0", "+-0", "L-*"}));
   const Pos atX = layout.GetPosition(x);
   EXPECT_EQ(PosText(atX), "(0, 2)");
   EXPECT_EQ(layout.Navigate(Layout::NAV_DOWN, atX), layout.GetPosition(y));
   EXPECT_EQ(layout.Navigate(Layout::NAV_RIGHT, atX), atX);
   EXPECT_EQ(layout.Navigate(Layout::NAV_UP, atX), atX);
   EXPECT_EQ(layout.Navigate(Layout::NAV_HOME, atX), atX);
   EXPECT_EQ(PosText(layout.Navigate(Layout::NAV_LAST, atX)), "(3, 2)");
}

TEST_F(LayoutWorld, OneCurrentSnapshotTakesOneRow)
{
   cui::Snapshot *only = tree->Add(1);
   // The tree has no You Are Here node at this point, so the layout is one snapshot wide and the
   // optional position stays empty.
   Layout without(tree.get());
   EXPECT_EQ(LayoutRows(without), std::vector<std::string>({"#-0"}));
   EXPECT_FALSE(without.GetYouAreHerePosition().has_value());

   tree->YouAreHere();
   tree->Current(only);
   Layout layout(tree.get());
   EXPECT_EQ(LayoutRows(layout), std::vector<std::string>({"#-0-*"}));
   EXPECT_EQ(PosText(*layout.GetYouAreHerePosition()), "(0, 4)");
}

TEST_F(LayoutWorld, NavigationInEveryDirection)
{
   FillExample();
   Layout layout(tree.get());
   const Pos root{0, 0}, atA{0, 2}, atA1{0, 4}, atA2{1, 4}, atHere{1, 6}, atB{2, 2};
   // Where the next row has no node in the same column, the move goes to the nearest one: up from
   // You Are Here (1, 6) gives A1 (0, 4), down from the root gives A2 (1, 4), past the bar in
   // column 0. Left from A2 stays, since only a connector lies there. Home stops at the first
   // snapshot, not at the root, and a move with no target returns its start.
   const struct {
      Pos from;
      int direction;
      Pos to;
   } rows[] = {
      {atA1, Layout::NAV_UP, atA1},      {atA1, Layout::NAV_DOWN, atA2},
      {atA1, Layout::NAV_LEFT, atA},     {atA1, Layout::NAV_RIGHT, atA1},
      {atA1, Layout::NAV_HOME, atA},     {atA1, Layout::NAV_END, atA1},
      {atA1, Layout::NAV_FIRST, atA},    {atA1, Layout::NAV_LAST, atB},
      {atA2, Layout::NAV_UP, atA1},      {atA2, Layout::NAV_DOWN, atB},
      {atA2, Layout::NAV_LEFT, atA2},    {atA2, Layout::NAV_RIGHT, atHere},
      {atA2, Layout::NAV_HOME, atA2},    {atA2, Layout::NAV_END, atHere},
      {atHere, Layout::NAV_LEFT, atA2},  {atHere, Layout::NAV_RIGHT, atHere},
      {atHere, Layout::NAV_UP, atA1},    {atB, Layout::NAV_UP, atA2},
      {atB, Layout::NAV_DOWN, atB},      {atB, Layout::NAV_RIGHT, atB},
      {root, Layout::NAV_DOWN, atA2},    {root, Layout::NAV_RIGHT, atA},
      {root, Layout::NAV_LEFT, root},    {root, Layout::NAV_UP, root},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(PosText(r.from) + " direction " + std::to_string(r.direction));
      EXPECT_EQ(PosText(layout.Navigate(r.direction, r.from)), PosText(r.to));
   }
}

TEST_F(LayoutWorld, PathsBetweenNodesEndAtTheirCommonAncestor)
{
   FillExample();
   Layout layout(tree.get());
   // A path lists the branch of from, then the branch of to, both from the top down, and the
   // common ancestor last. For A1 to B that ancestor is the root, which is left out, so the path
   // is A, A1, B.
   const struct {
      cui::Snapshot *from, *to;
      std::vector<cui::Snapshot *> path;
   } rows[] = {
      {a1, a2, {a1, a2, a}},
      {a, a2, {a2, a}},
      {a1, b, {a, a1, b}},
      {a1, a1, {a1}},
      /* You Are Here hangs from the current snapshot. */
      {a1, here, {a1, a2, here, a}},
      {b, here, {b, a, a2, here}},
   };
   for (const auto &r : rows) {
      Layout::List path = layout.GetPathBetween(r.from, r.to);
      EXPECT_EQ(std::vector<cui::Snapshot *>(path.begin(), path.end()), r.path);
   }
   // Ancestors run from the outermost inwards and leave out both the root and the node itself, so
   // a top-level snapshot has none.
   EXPECT_TRUE(layout.GetAncestors(a).empty());
   EXPECT_EQ(layout.GetAncestors(a2), Layout::List({a}));
   EXPECT_EQ(layout.GetAncestors(here), Layout::List({a, a2}));
}

TEST_F(LayoutWorld, TheRulerCountsColumnsModuloTen)
{
   // Five snapshots stand in columns 2 to 10 and You Are Here in column 12, which makes 13
   // columns; the ruler starts again at 0 above column 10.
   FillLine(5);
   Layout layout(tree.get());
   EXPECT_EQ(LayoutRows(layout), std::vector<std::string>({"#-0-0-0-0-0-*"}));
   EXPECT_EQ(log.Count("         0123456789012\n"), 1);
   EXPECT_EQ(log.Count("Row  0: [#-0-0-0-0-0-*]\n"), 1);
   EXPECT_EQ(PosText(layout.Navigate(Layout::NAV_END, Pos{0, 2})), "(0, 12)");
   EXPECT_EQ(PosText(layout.Navigate(Layout::NAV_HOME, Pos{0, 12})), "(0, 2)");
}

TEST_F(LayoutWorld, AVMWithoutSnapshotsHasYouAreHereBesideTheRoot)
{
   // This lays out the VM's own tree, not the fixture's FilledTree, which stays unused here.
   Layout layout(vm->vm->GetSnapshotTree());
   EXPECT_EQ(layout.GetMatrix().GetRows(), 1u);
   EXPECT_EQ(PosText(layout.GetYouAreHerePosition().value()), "(0, 2)");
}

TEST_F(LayoutWorld, TheEmptyTreeOfAVMWithoutSnapshotFilesHasNoCells)
{
   // With this version the VM's tree has no root, so the layout must cope with a null root rather
   // than a root without children.
   ServerSet(std::string(vmtest::kVM1) + "ryx/cfgVersion/", "7");
   Layout layout(vm->vm->GetSnapshotTree());
   EXPECT_EQ(layout.GetMatrix().GetRows(), 0u);
   EXPECT_EQ(layout.GetMatrix().GetColumns(), 0u);
   EXPECT_FALSE(layout.GetYouAreHerePosition().has_value());
   // The loop counts on the directions being consecutive values from NAV_UP to NAV_LAST. With no
   // cells, every one of them returns the position it was given.
   for (int d = Layout::NAV_UP; d <= Layout::NAV_LAST; d++) {
      EXPECT_EQ(PosText(layout.Navigate(d, Pos{0, 0})), "(0, 0)");
   }
   EXPECT_EQ(log.Count("SnapshotLayout::DumpMatrix\n"), 1);
   EXPECT_EQ(log.Count("SnapshotLayout::DumpList\n"), 1);
   EXPECT_EQ(log.Count("Row "), 0);
}

}  // namespace
