/*
 * Message buffers, the payload encoding and the version maps, in one
 * process without peers.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ipcTestSupport.h"

using namespace ipctest;

namespace {

class IpcUnit : public ::testing::Test {
protected:
   void SetUp() override { StartIPC("UI", 6, 0x20000); }
   void TearDown() override { StopIPC(); }
};

TEST_F(IpcUnit, BucketsFollowPayloadSize)
{
   struct { uint32_t len; int bucket; } cases[] = {
      {0, 0}, {1, 0}, {16384, 0}, {16385, 1}, {32768, 1}, {32769, 2},
      {524288, 5}, {524289, 6}, {1048576, 6}, {1048577, 7},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.bucket, IPCMessageBucket(c.len)) << c.len;
   }
   IPCMessage *m = IPCAllocMessage(1048576);
   EXPECT_EQ(6, m->bucket);
   EXPECT_EQ(1048576u, m->maxLength);
   IPCFreeAnyMessage(m);
}

TEST_F(IpcUnit, BuffersAreRecycledPerBucket)
{
   IPCMessage *a = IPCAllocMessage(10);
   EXPECT_EQ(IPC_MSG_FREE_MAGIC, a->hdr.magic);
   a->hdr.magic = IPC_MSG_MAGIC;
   IPCFreeMessage(a);
   IPCMessage *b = IPCAllocMessage(100);
   EXPECT_EQ(a, b);   /* LIFO reuse of the same bucket */
   IPCMessage *c = IPCAllocMessage(20000);
   EXPECT_NE(b, c);
   EXPECT_EQ(1, c->bucket);
   IPCFreeAnyMessage(b);   /* never stamped live: stamped first, then released */
   IPCFreeAnyMessage(c);
}

TEST_F(IpcUnit, ReallocKeepsHeaderAndPayload)
{
   IPCMessage *m = IPCAllocMessage(0);
   m->hdr.magic = IPC_MSG_MAGIC;
   m->hdr.sequence = 77;
   m->hdr.length = 100;
   for (int i = 0; i < 100; i++) {
      m->payload[i] = (uint8_t)i;
   }
   IPCMessage *same = IPCReallocMessage(m, 16384, 100);
   EXPECT_EQ(m, same);
   IPCMessage *big = IPCReallocMessage(m, 40000, 100);
   ASSERT_NE(m, big);
   EXPECT_EQ(2, big->bucket);
   EXPECT_EQ(77u, big->hdr.sequence);
   EXPECT_EQ(IPC_MSG_MAGIC, big->hdr.magic);
   for (int i = 0; i < 100; i++) {
      ASSERT_EQ((uint8_t)i, big->payload[i]);
   }
   IPCFreeMessage(big);
}

TEST_F(IpcUnit, DoubleReleaseIsCaught)
{
   EXPECT_DEATH({
      IPCMessage *m = IPCAllocMessage(0);
      m->hdr.magic = IPC_MSG_MAGIC;
      IPCFreeMessage(m);
      m->hdr.magic = IPC_MSG_MAGIC;   /* as a stale holder would see it */
      IPCFreeMessage(m);
   }, "bugNr=7788");
}

/* Marshals by fmt from the variadic values. */
std::vector<uint8_t> Encode(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   va_list cp;
   va_copy(cp, ap);
   IPCMessage *m = IPCAllocMessage(0);
   m->hdr.length = 0;
   int n = 0;
   m = RYXferMarshall(fmt, m, &cp, &n);
   std::vector<uint8_t> out(m->payload, m->payload + m->hdr.length);
   va_end(cp);
   va_end(ap);
   IPCFreeAnyMessage(m);
   return out;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> w)
{
   std::vector<uint8_t> out(w.size() * 4);
   size_t i = 0;
   for (uint32_t v : w) {
      memcpy(&out[i], &v, 4);
      i += 4;
   }
   return out;
}

TEST_F(IpcUnit, EncodingOfValues)
{
   std::vector<uint8_t> s = Encode(">s", "ab");
   EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 0}), s);
   EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0, 0}), Encode(">s", ""));
   EXPECT_EQ(Words({0}), Encode(">s", (const char *)NULL));
   EXPECT_EQ(Words({2, 1}), Encode(">l", (int64_t)0x0000000100000002LL));
   EXPECT_EQ(Words({1}), Encode(">a", 7));   /* any true Bool travels as 1 */

   const Bool bools[5] = {1, 0, 1, 1, 1};
   std::vector<uint8_t> ba = Encode("*a>d", bools, 5);
   EXPECT_EQ((std::vector<uint8_t>{5, 0, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0}), ba);

   const char *strs[2] = {"x", NULL};
   /* count, two zeroed reserved words, then the strings */
   EXPECT_EQ((std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'x', 0,
                                   0, 0, 0, 0}),
             Encode("*s>d", strs, 2));
}

TEST_F(IpcUnit, InputDecodingIsExact)
{
   RYXferArg args[RYXFER_MAX_ARG_WORDS];
   RYXferScratch scratch = {};
   int nArgs = 0;
   int nWords = 0;

   std::vector<uint8_t> ok = Encode(">d>s>l>b", 5, "hi", (int64_t)-3, "xyz", 3);
   ASSERT_TRUE(RYXferUnmarshallIn(">d>s>l>b", ok.data(), (uint32_t)ok.size(), args,
                                  RYXFER_MAX_ARG_WORDS, &nArgs, &nWords, &scratch));
   EXPECT_EQ(5, nArgs);
   EXPECT_EQ(6, nWords);
   EXPECT_EQ(5, args[0].u.i32);
   EXPECT_STREQ("hi", (const char *)args[1].u.p);
   EXPECT_EQ(-3, args[2].u.i64);
   EXPECT_EQ(0, memcmp(args[3].u.p, "xyz", 3));
   EXPECT_EQ(3, args[4].u.i32);

   struct { const char *fmt; std::vector<uint8_t> bytes; } bad[] = {
      {">d", Words({1, 2})},                        /* one byte (word) too many */
      {">d", {1, 0}},                                /* too short */
      {">s", {3, 0, 0, 0, 'a', 'b', 'c'}},           /* no NUL */
      {">s", {9, 0, 0, 0, 'a', 0}},                  /* count beyond the payload */
      {">b", {0xff, 0xff, 0xff, 0xff}},              /* negative length */
      {"*d>d", Words({0x40000000, 1})},              /* count x size beyond the payload */
      {"*s>d", Words({0x7fffffff})},                 /* huge string array */
      {">.", Words({0})},                            /* nested formats are refused */
   };
   for (const auto &b : bad) {
      std::vector<uint8_t> copy = b.bytes;
      EXPECT_FALSE(RYXferUnmarshallIn(b.fmt, copy.data(), (uint32_t)copy.size(), args,
                                      RYXFER_MAX_ARG_WORDS, &nArgs, &nWords, &scratch))
         << b.fmt;
      RYXferScratchFree(&scratch);
   }
}

TEST_F(IpcUnit, StringArrayWithNullAndMisalignedDoubles)
{
   const char *strs[3] = {"s1", "s2", NULL};
   const double ds[2] = {0.5, 1.5};
   std::vector<uint8_t> p = Encode(">a*s>d*f>d", 1, strs, 3, ds, 2);
   RYXferArg args[RYXFER_MAX_ARG_WORDS];
   RYXferScratch scratch = {};
   int nArgs = 0, nWords = 0;
   ASSERT_TRUE(RYXferUnmarshallIn(">a*s>d*f>d", p.data(), (uint32_t)p.size(), args,
                                  RYXFER_MAX_ARG_WORDS, &nArgs, &nWords, &scratch));
   const char *const *sa = (const char *const *)args[1].u.p;
   EXPECT_EQ(3, args[2].u.i32);
   EXPECT_STREQ("s1", sa[0]);
   EXPECT_STREQ("s2", sa[1]);
   EXPECT_EQ(nullptr, sa[2]);
   const double *da = (const double *)args[3].u.p;
   EXPECT_EQ(0u, (uintptr_t)da % alignof(double));
   EXPECT_EQ(1.5, da[1]);
   RYXferScratchFree(&scratch);
}

bool DecodeOut(const char *fmt, const std::vector<uint8_t> &p, ...)
{
   va_list ap;
   va_start(ap, p);
   va_list cp;
   va_copy(cp, ap);
   Bool ok = RYXferUnmarshallOut(fmt, p.data(), (uint32_t)p.size(), &cp);
   va_end(cp);
   va_end(ap);
   return ok;
}

TEST_F(IpcUnit, OutputDecodingCopiesAndStoresOnlyWhenWhole)
{
   char *s = (char *)"untouched";
   int32_t d = -1;
   std::vector<uint8_t> empty = Encode(">s>d", "", 9);
   ASSERT_TRUE(DecodeOut("<s<d", empty, &s, &d));
   EXPECT_EQ(nullptr, s);   /* an empty output string comes back as NULL */
   EXPECT_EQ(9, d);

   std::vector<uint8_t> extra = Encode(">s>d>d", "abc", 9, 1);
   s = (char *)"untouched";
   d = -1;
   EXPECT_FALSE(DecodeOut("<s<d", extra, &s, &d));
   EXPECT_STREQ("untouched", s);
   EXPECT_EQ(-1, d);

   const Bool bools[5] = {1, 0, 1, 1, 1};
   std::vector<uint8_t> ba = Encode("*a>d", bools, 5);
   Bool *out = NULL;
   int32_t count = 0;
   ASSERT_TRUE(DecodeOut("&a<d", ba, &out, &count));
   EXPECT_EQ(5, count);
   EXPECT_EQ(0, memcmp(out, bools, 5));
   free(out);

   std::vector<uint8_t> none = Encode("*d>d", (const int32_t *)NULL, 0);
   int32_t *ia = (int32_t *)&d;
   ASSERT_TRUE(DecodeOut("&d<d", none, &ia, &count));
   EXPECT_EQ(nullptr, ia);
   EXPECT_EQ(0, count);
}

TEST(IpcVersionMaps, OlderVersionsTranslate)
{
   const RYXferMsgTypesMap *t = ryxferMsgTypeTable;
   struct { int row; int current; int older; } cases[] = {
      {1, 130, 133}, {2, 130, 133}, {3, 130, 133}, {4, 130, 133}, {5, 130, 133}, {6, 130, 133},
      {1, 201, 291}, {2, 201, 291}, {3, 201, 291}, {4, 201, 281}, {5, 201, 271}, {6, 201, 271},
      {1, 191, 281}, {1, 177, 267}, {6, 652, 671},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.older, t[c.row].msgTypeMap[c.current]) << c.row << " " << c.current;
      EXPECT_EQ(c.current, t[c.row].reverseMsgTypeMap[c.older]) << c.row << " " << c.current;
   }
   EXPECT_LE(t[1].reverseMsgTypeMap[130], 0);   /* 10.34's 130 has no counterpart */
   EXPECT_LE(t[6].msgTypeMap[655], 0);          /* 2.0 lacks 655 and 660 */
   EXPECT_LE(t[6].msgTypeMap[660], 0);
   EXPECT_EQ(675, t[5].msgTypeMap[660]);
   EXPECT_EQ(0, t[7].ipcMajor);
   int sizes[] = {672, 802, 781, 760, 719, 676, 674};
   for (int i = 0; i < 7; i++) {
      EXPECT_EQ(672, t[i].mapSize);
      EXPECT_EQ(sizes[i], t[i].reverseMapSize);
   }
   EXPECT_GT(IPC_VersionCmp(11, 4, 10, 34), 0);
   EXPECT_EQ(0, IPC_VersionCmp(11, 4, 11, 4));
   EXPECT_LT(IPC_VersionCmp(2, 0, 2, 1), 0);
}

TEST_F(IpcUnit, TableRowsSplitFormats)
{
   const RYXferInfo *m = RYXfer_GetState()->msgTable;
   EXPECT_STREQ(">s>d>d", m[2].inFmt);
   EXPECT_STREQ("<d<d<d<a", m[2].outFmt);
   EXPECT_EQ(4, m[2].numOutArgs);
   EXPECT_EQ(nullptr, m[170].outFmt);          /* a send */
   EXPECT_STREQ("<v", m[232].outFmt);          /* waits for an empty reply */
   EXPECT_EQ(0, m[232].numOutArgs);
   EXPECT_STREQ("&l<d&s<d&d<d<v", m[160].outFmt);
   EXPECT_EQ(6, m[160].numOutArgs);
   EXPECT_EQ(IPC_CLASS_UNSAFE_CALL, m[177].ipcClass);
   EXPECT_EQ(nullptr, m[7].origFmt);
   EXPECT_EQ(4, RYXfer_ModulePriority("RYX"));
   EXPECT_EQ(-1, RYXfer_ModulePriority("zeli"));
}

}  // namespace
