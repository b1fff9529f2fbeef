/*
 * Message header builders and checkers: the exact bytes of a request and a
 * reply, the checkers' answers on built headers and on single-field damage.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kilnorMsg/kilnorMsg.h"

namespace {

// Takes over a malloc'ed message and frees it at scope end, also when a failed ASSERT leaves the
// test early.
struct Buf {
   uint8_t *p;
   explicit Buf(uint8_t *q) : p(q) {}
   ~Buf() { free(p); }
};

TEST(KilnorMsgTest, RequestBytes)
{
   // 39 bytes are the 35-byte header plus a 4-byte body, so the body length field must read 4.
   Buf req(KilnorMsg_NewRequest(39, 3, 0x11223344, 0xa0b0c0d0));
   // The rows are the prefix, then opcode, options and mark, then cookie and argument. Fields are
   // little-endian: the magic 0xd00d0001 appears as 01 00 0d d0.
   const uint8_t want[35] = {
      0x01, 0x00, 0x0d, 0xd0, 0x02, 0x00, 35, 0, 0, 0, 4, 0, 0, 0, 0x01,
      3, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff,
      0x44, 0x33, 0x22, 0x11, 0xd0, 0xc0, 0xb0, 0xa0,
   };
   EXPECT_EQ(0, memcmp(req.p, want, sizeof want));
   EXPECT_EQ(std::vector<uint8_t>(4, 0), std::vector<uint8_t>(req.p + 35, req.p + 39));
   EXPECT_EQ(KILNOR_OK, KilnorMsg_CheckRequest(req.p, 39));
   EXPECT_EQ(KILNOR_OK, KilnorMsg_CheckHeader(req.p, 39));
   // Refused on size alone: 39 bytes are fewer than the 43 a reply header needs.
   EXPECT_EQ(KILNOR_INVALID_MESSAGE_HEADER, KilnorMsg_CheckReply(req.p, 39));
}

TEST(KilnorMsgTest, ReplyBytesAndBody)
{
   Buf req(KilnorMsg_NewRequest(39, 1, 77, 5));
   uint32_t size = 0;
   // The error 3006 is 0x0bbe, hence the bytes be 0b in the expected reply; cookie 77 and argument
   // 5 come from the request.
   Buf rep(KilnorMsg_NewReply(req.p, 3006, 0x01020304, 0, 0, NULL, &size));
   ASSERT_EQ(43u, size);
   const uint8_t want[43] = {
      0x01, 0x00, 0x0d, 0xd0, 0x02, 0x00, 43, 0, 0, 0, 0, 0, 0, 0, 0x00,
      77, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff,
      0xbe, 0x0b, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0,
   };
   EXPECT_EQ(0, memcmp(rep.p, want, sizeof want));
   EXPECT_EQ(KILNOR_OK, KilnorMsg_CheckReply(rep.p, size));
   EXPECT_EQ(KILNOR_OK, KilnorMsg_CheckHeader(rep.p, size));
   EXPECT_EQ(KILNOR_INVALID_MESSAGE_HEADER, KilnorMsg_CheckRequest(rep.p, size));
   // One byte short of the header: the contents are valid, so only the size can cause the refusal.
   EXPECT_EQ(KILNOR_INVALID_MESSAGE_HEADER, KilnorMsg_CheckReply(rep.p, 42));

   /* Body copied and counted; no request: cookie and argument 0. */
   Buf withBody(KilnorMsg_NewReply(NULL, 0, 0, 0, 5, "abcde", &size));
   EXPECT_EQ(48u, size);
   EXPECT_EQ(5u, KilnorMsg_Get32(withBody.p, KILNOR_MSG_OFF_BODY_LENGTH));
   EXPECT_EQ(0, memcmp(withBody.p + 43, "abcde", 5));
   EXPECT_EQ(0u, KilnorMsg_Get32(withBody.p, KILNOR_MSG_REP_OFF_COOKIE));

   /* A given size wins; a length without bytes records no body. */
   Buf sized(KilnorMsg_NewReply(req.p, 0, 0, 64, 8, NULL, &size));
   EXPECT_EQ(64u, size);
   EXPECT_EQ(0u, KilnorMsg_Get32(sized.p, KILNOR_MSG_OFF_BODY_LENGTH));
   EXPECT_EQ(77u, KilnorMsg_Get32(sized.p, KILNOR_MSG_REP_OFF_COOKIE));
}

TEST(KilnorMsgTest, DamagedHeadersAreRefused)
{
   // Each case overwrites one byte of a fresh, valid 43-byte reply and lists the answers of
   // CheckHeader and CheckReply. Offset 6 is the low byte of the header length, whose upper bytes
   // are 0, so the value written there becomes the whole field. Lengths 14 and 15 sit on either
   // side of CheckHeader's limit. The last two rows show what the checkers leave alone: flag bits
   // other than the request bit, and the body length.
   struct Case {
      const char *what;
      uint32_t offset;   /* byte changed */
      uint8_t value;
      KilnorError header, reply;
   } cases[] = {
      {"magic", 0, 0x02, KILNOR_INVALID_MESSAGE_HEADER, KILNOR_INVALID_MESSAGE_HEADER},
      {"version", 4, 0x03, KILNOR_INVALID_MESSAGE_HEADER, KILNOR_INVALID_MESSAGE_HEADER},
      {"header length 14", 6, 14, KILNOR_INVALID_MESSAGE_HEADER, KILNOR_INVALID_MESSAGE_HEADER},
      {"header length 15", 6, 15, KILNOR_OK, KILNOR_INVALID_MESSAGE_HEADER},
      {"header length 44", 6, 44, KILNOR_OK, KILNOR_INVALID_MESSAGE_HEADER},
      {"request flag", 14, 0x01, KILNOR_OK, KILNOR_INVALID_MESSAGE_HEADER},
      {"other flag bits", 14, 0xfe, KILNOR_OK, KILNOR_OK},
      {"body length", 10, 0xff, KILNOR_OK, KILNOR_OK},
   };
   for (const Case &c : cases) {
      uint32_t size = 0;
      Buf rep(KilnorMsg_NewReply(NULL, 0, 0, 0, 0, NULL, &size));
      rep.p[c.offset] = c.value;
      EXPECT_EQ(c.header, KilnorMsg_CheckHeader(rep.p, size)) << c.what;
      EXPECT_EQ(c.reply, KilnorMsg_CheckReply(rep.p, size)) << c.what;
   }
   Buf req(KilnorMsg_NewRequest(35, 0, 0, 0));
   // A request that claims a reply's header length; the request flag alone does not make it valid.
   req.p[6] = 43;
   EXPECT_EQ(KILNOR_INVALID_MESSAGE_HEADER, KilnorMsg_CheckRequest(req.p, 35));
   EXPECT_EQ(KILNOR_INVALID_MESSAGE_HEADER, KilnorMsg_CheckRequest(req.p, 34));
   // Header length 43 would satisfy CheckHeader, so the refusal comes from the size, one byte less
   // than the prefix.
   EXPECT_EQ(KILNOR_INVALID_MESSAGE_HEADER, KilnorMsg_CheckHeader(req.p, 14));
   // The size of 100 would pass, so these three calls show that the pointer is tested before any
   // field is read.
   EXPECT_EQ(KILNOR_INVALID_MESSAGE_HEADER, KilnorMsg_CheckHeader(NULL, 100));
   EXPECT_EQ(KILNOR_INVALID_MESSAGE_HEADER, KilnorMsg_CheckReply(NULL, 100));
   EXPECT_EQ(KILNOR_INVALID_MESSAGE_HEADER, KilnorMsg_CheckRequest(NULL, 100));
}

}  // namespace
