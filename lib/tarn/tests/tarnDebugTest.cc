/*
 * Debug texts over records: value parts, delimiters, schema-form checks,
 * update and subscription dumps, callback counts.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tarn/tarnDebugInt.h"

namespace {

// Runs f on an in-memory stream and returns what it printed. The string is built after fclose,
// since buf and size are settled by a flush or close; taking size rather than stopping at a NUL
// keeps every byte written. The stream's buffer belongs to the caller, hence the free once it is
// copied.
template <class F>
std::string
Capture(F f)
{
   char *buf = NULL;
   size_t size = 0;
   FILE *f2 = open_memstream(&buf, &size);
   f(f2);
   fclose(f2);
   std::string s(buf, size);
   free(buf);
   return s;
}

std::string
Value(TarnDataType type, Bool isSchema, const char *value)
{
   TarnSchemaInfo si = {};
   si.dataType = type;
   return Capture([&](FILE *f) { TarnPrintValue(f, &si, isSchema, value); });
}

}  // namespace


TEST(TarnDebug, ValueTexts)
{
   EXPECT_EQ(Value(TARN_TYPE_BOOL, FALSE, "1"), ", true");
   EXPECT_EQ(Value(TARN_TYPE_BOOL, FALSE, "0"), ", false");
   EXPECT_EQ(Value(TARN_TYPE_BOOL, FALSE, "yes"), ", true");
   // In schema form an integer "0" prints nothing while "5" prints; outside it the same "0" is
   // written out.
   EXPECT_EQ(Value(TARN_TYPE_INT, TRUE, "0"), "");
   EXPECT_EQ(Value(TARN_TYPE_INT, TRUE, "5"), ", 5");
   EXPECT_EQ(Value(TARN_TYPE_INT, FALSE, "0"), ", 0");
   EXPECT_EQ(Value(TARN_TYPE_STR, TRUE, NULL), "");
   EXPECT_EQ(Value(TARN_TYPE_STR, FALSE, "a b"), ", \"a b\"");
   EXPECT_EQ(Value(TARN_TYPE_ONEOF, TRUE, NULL), "");
   EXPECT_EQ(Value(TARN_TYPE_ENUM, FALSE, "x"), ", x");
   // This text has no leading ", " and brings its own closing parenthesis, unlike the others here.
   EXPECT_EQ(Value(TARN_TYPE_BINARY, FALSE, "QQ=="), "<unknown type>)");

   char o, c;
   TarnGetGroupDelimiters(1, &o, &c);
   // Starting from an empty std::string makes + append characters; o + c alone would add two
   // integers.
   EXPECT_EQ(std::string() + o + c, "()");
   TarnGetGroupDelimiters(7, &o, &c);
   EXPECT_EQ(std::string() + o + c, "[]");
   TarnGetGroupDelimiters(3, &o, &c);
   EXPECT_EQ(std::string() + o + c, "<>");
}


TEST(TarnDebug, SchemaFormCheck)
{
   EXPECT_TRUE(TarnCheckSchemaForm("/vm/#3/cfg/", "/vm/#/cfg/"));
   // The slash at the end counts: "#3" matches "#", but a form that lacks the last "/" does not
   // match.
   EXPECT_FALSE(TarnCheckSchemaForm("/vm/#3/cfg/", "/vm/#/cfg"));
   EXPECT_FALSE(TarnCheckSchemaForm("/vm/#3/dev/", "/vm/#/cfg/"));
   EXPECT_FALSE(TarnCheckSchemaForm(NULL, "/vm/"));
}


TEST(TarnDebug, RecordDumps)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   // A database put together by hand: a copy of the pool and a data record are all that the dumps
   // below are given.
   TarnDb db = {};
   db.mp = mp;
   db._db = TarnAllocDbData(&mp, NULL);
   ASSERT_NE(db._db, nullptr);

   // The first bracket of the expected text is the flags in decimal (0x10 gives 16), the second
   // the ignore mark. A local array unset has its own action word.
   TarnUpdate *u1 = TarnAllocUpdate(&mp, TARN_ACTION_SET, "/a/", "v", 0x10, 0, NULL);
   TarnUpdate *u2 = TarnAllocUpdate(&mp, TARN_ACTION_UNSET, "/b/", NULL, 2, 0, NULL);
   u2->isLocalArrayUnset = TRUE;
   u2->ignore = TRUE;
   // Records are chained by handle, so printing from u1 reaches u2 as well.
   u1->nextH = TARN_P2H(&mp, u2);
   EXPECT_EQ(Capture([&](FILE *f) { Tarn_PrintUpdates(f, u1, &db); }),
             "SET /a/ -> v (16) (0)\nLOCAL_UNSET /b/ -> (null) (2) (1)\n");
   TarnFreeUpdate(&mp, u1);
   TarnFreeUpdate(&mp, u2);

   /* A mount points at its connection, whose path is its key in the connection tree. */
   void *cnx = mp.Calloc(&mp, 1, 16);
   MemHandle cnxH = TARN_P2H(&mp, cnx);
   Rbtree cnxs;
   TarnInitTree(&cnxs, &mp, db._db->cnxsH, NULL);
   RBT_Insert(&cnxs, "/db/connection/#1/", cnxH);
   RbtPFP subs;
   TarnInitTree(&subs, &mp, db._db->subsH, NULL);
   RBTPFP_Insert(&subs, "/rmt/host/", cnxH);
   char want[128];
   // The handle depends on where the pool put the block, so the expected line is made at run time.
   snprintf(want, sizeof want, "/rmt/host/ -> 0x%x (/db/connection/#1/)\n", cnxH);
   EXPECT_EQ(Capture([&](FILE *f) { Tarn_PrintDbSubscriptions(f, &db); }), want);
   RBTPFP_Clear(&subs);
   RBT_Clear(&cnxs);
   mp.Free(&mp, cnx);

   _TarnCtx *c1 = TarnAllocCtxData(&mp, 0, NULL);
   _TarnCtx *c2 = TarnAllocCtxData(&mp, 0, NULL);
   c1->nextH = TARN_P2H(&mp, c2);
   db._db->firstCtxH = TARN_P2H(&mp, c1);
   for (int i = 0; i < 3; i++) {
      VmCallbackList *e = (VmCallbackList *)mp.Calloc(&mp, 1, sizeof *e);
      e->cbH = TARN_P2H(&mp, TarnAllocCb(&mp, NULL, TARN_CB_RECURSIVE, FALSE));
      e->pathH = TARN_P2H(&mp, TarnAllocStr(&mp, "/x/"));
      // Entry 0 goes to c1, entries 1 and 2 to the front of c2's list: 2 callbacks on c2, 3 in the
      // database.
      _TarnCtx *owner = i == 0 ? c1 : c2;
      e->nextH = owner->cbListHeadH;
      owner->cbListHeadH = TARN_P2H(&mp, e);
   }
   EXPECT_EQ(TarnGetNumCallbacksOnCtx(&mp, c2), 2);
   EXPECT_EQ(TarnGetNumDbCallbacks(&db), 3);
   Tarn_PrintDbCallbacks(&db);
   // Unhooks the contexts first, so that the database record does not point at freed ones when it
   // is released.
   db._db->firstCtxH = 0;
   TarnFreeCtxData(&mp, c1);
   TarnFreeCtxData(&mp, c2);
   TarnFreeDbData(&mp, db._db);
}
