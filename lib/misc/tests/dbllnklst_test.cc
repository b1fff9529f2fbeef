/*
 * Linked lists and item pools.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "misc/dbllnklst.h"
#include "misc/poolCtx.h"

namespace {

struct Rec {
   int v;
   DblLnkLst_Links l;
};

std::vector<int> Walk(DblLnkLst_Links *head)
{
   std::vector<int> out;
   DblLnkLst_Links *cur;
   DblLnkLst_ForEach(cur, head) {
      out.push_back(DblLnkLst_Container(cur, Rec, l)->v);
   }
   /* The circle must be consistent backwards too. */
   std::vector<int> back;
   for (cur = head->prev; cur != head; cur = cur->prev) {
      back.insert(back.begin(), DblLnkLst_Container(cur, Rec, l)->v);
   }
   EXPECT_EQ(out, back);
   return out;
}

struct ListTest : ::testing::Test {
   DblLnkLst_Links head;
   Rec r[6];
   void SetUp() override
   {
      DblLnkLst_Init(&head);
      for (int i = 0; i < 6; i++) {
         r[i].v = i;
         DblLnkLst_Init(&r[i].l);
      }
   }
};

TEST_F(ListTest, LinkLastKeepsOrderLinkFirstReverses)
{
   for (int i = 0; i < 3; i++) {
      DblLnkLst_LinkLast(&head, &r[i].l);
   }
   EXPECT_EQ(Walk(&head), (std::vector<int>{0, 1, 2}));

   DblLnkLst_Links h2;
   DblLnkLst_Init(&h2);
   for (int i = 3; i < 6; i++) {
      DblLnkLst_LinkFirst(&h2, &r[i].l);
   }
   EXPECT_EQ(Walk(&h2), (std::vector<int>{5, 4, 3}));
}

TEST_F(ListTest, UnlinkOnlyElementLeavesBothSelfLinked)
{
   DblLnkLst_LinkLast(&head, &r[0].l);
   EXPECT_FALSE(DblLnkLst_IsEmpty(&head));
   DblLnkLst_Unlink1(&r[0].l);
   EXPECT_TRUE(DblLnkLst_IsEmpty(&head));
   EXPECT_EQ(head.prev, &head);
   EXPECT_EQ(r[0].l.next, &r[0].l);
   EXPECT_EQ(r[0].l.prev, &r[0].l);
}

TEST_F(ListTest, UnlinkMiddleAndForEachSafe)
{
   for (int i = 0; i < 5; i++) {
      DblLnkLst_LinkLast(&head, &r[i].l);
   }
   DblLnkLst_Unlink1(&r[2].l);
   EXPECT_EQ(Walk(&head), (std::vector<int>{0, 1, 3, 4}));

   DblLnkLst_Links *cur, *nxt;
   DblLnkLst_ForEachSafe(cur, nxt, &head) {
      if (DblLnkLst_Container(cur, Rec, l)->v % 2 == 1) {
         DblLnkLst_Unlink1(cur);
      }
   }
   EXPECT_EQ(Walk(&head), (std::vector<int>{0, 4}));
}

/* Two circles joined: the second (from l2 on) goes in front of l1; Unlink undoes it. */
TEST_F(ListTest, LinkJoinsCirclesAndUnlinkSplitsThem)
{
   DblLnkLst_LinkLast(&head, &r[0].l);
   DblLnkLst_LinkLast(&head, &r[1].l);
   DblLnkLst_Links h2;
   DblLnkLst_Init(&h2);
   DblLnkLst_LinkLast(&h2, &r[2].l);
   DblLnkLst_LinkLast(&h2, &r[3].l);

   DblLnkLst_Link(&head, &r[2].l);   /* circle of r2: r2, r3, h2 */
   std::vector<int> seq;
   DblLnkLst_Links *cur = head.next;
   for (int i = 0; i < 6; i++, cur = cur->next) {
      seq.push_back(cur == &head ? -1 : cur == &h2 ? -2 : DblLnkLst_Container(cur, Rec, l)->v);
   }
   EXPECT_EQ(seq, (std::vector<int>{0, 1, 2, 3, -2, -1}));

   DblLnkLst_Unlink(&head, &r[2].l);
   EXPECT_EQ(Walk(&head), (std::vector<int>{0, 1}));
   EXPECT_EQ(Walk(&h2), (std::vector<int>{2, 3}));
}

TEST_F(ListTest, NullArgumentsPanic)
{
   EXPECT_DEATH(DblLnkLst_Init(NULL), "ASSERT .*dbllnklst.cc");
   EXPECT_DEATH(DblLnkLst_LinkLast(&head, NULL), "ASSERT .*dbllnklst.cc");
}

TEST(PoolCtx, ReleasedItemIsReusedFirst)
{
   PoolCtx ctx;
   PoolCtx_Init(&ctx, 40);
   void *a = PoolCtx_Get(&ctx);
   void *b = PoolCtx_Get(&ctx);
   ASSERT_NE(a, b);
   EXPECT_EQ((uintptr_t)a % 16, 0u);
   memset(a, 0xAB, 40);
   memset(b, 0xCD, 40);
   PoolCtx_Release(a);
   PoolCtx_Release(b);
   EXPECT_EQ(PoolCtx_Get(&ctx), b);
   EXPECT_EQ(PoolCtx_Get(&ctx), a);
   EXPECT_EQ(ctx.free, nullptr);
   PoolCtx_Release(a);
   PoolCtx_Release(b);
   PoolCtx_FreeAll(&ctx);
   EXPECT_EQ(ctx.free, nullptr);
   PoolCtx_FreeAll(&ctx);   /* empty pool: nothing to do */
}

TEST(PoolCtx, ItemsGoBackToTheirOwnPool)
{
   PoolCtx p1, p2;
   PoolCtx_Init(&p1, 8);
   PoolCtx_Init(&p2, 8);
   void *a = PoolCtx_Get(&p1);
   void *b = PoolCtx_Get(&p2);
   PoolCtx_Release(b);
   PoolCtx_Release(a);
   EXPECT_EQ(PoolCtx_Get(&p2), b);
   EXPECT_EQ(PoolCtx_Get(&p1), a);
   PoolCtx_Release(a);
   PoolCtx_Release(b);
   PoolCtx_FreeAll(&p1);
   PoolCtx_FreeAll(&p2);
   EXPECT_DEATH(PoolCtx_Release(NULL), "ASSERT .*poolCtx.cc");
}

}  // namespace
