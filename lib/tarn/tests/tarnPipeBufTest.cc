/* Pipe-buffer framing: round trips, sizing and malformed input in chunks. */

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tests/pipeBufFuzzBody.h"
#include "user/log.h"

namespace {

/* The reader warns about every malformed header; the cases here are meant. */
struct QuietWarnings {
   QuietWarnings() { Log_SetQuietWarnings(TRUE); }
   // Runs on an early return from a failed ASSERT too. It sets FALSE and not the earlier value, so
   // an inner guard would end the quiet of an outer one.
   ~QuietWarnings() { Log_SetQuietWarnings(FALSE); }
};

typedef std::vector<std::string> Msg;

// Writes the messages into one writer buffer and returns the raw bytes, several messages back to
// back.
std::string
Encode(const std::vector<Msg> &msgs, Bool zipped = FALSE)
{
   TarnPipeBuf *w = TarnPipeBuf_New(TRUE, zipped);
   for (const Msg &m : msgs) {
      for (const std::string &s : m) {
         EXPECT_EQ(0, TarnPipeBuf_WriteStr(w, s.c_str()));
      }
      EXPECT_EQ(0, TarnPipeBuf_EndMessage(w));
   }
   // The length is passed because the bytes contain zero end marks, and the copy must be made
   // before the buffer is freed.
   std::string out((const char *)TarnPipeBuf_GetData(w), TarnPipeBuf_GetSize(w));
   TarnPipeBuf_Free(w);
   return out;
}

/*
 * Feeds bytes in random chunks and reads every whole message; returns the
 * first negative result (or 0) and the messages read.
 */
TarnRet
Decode(const std::string &bytes, unsigned seed, std::vector<Msg> *out, Bool zipped = FALSE)
{
   std::mt19937 rng(seed);
   TarnPipeBuf *r = TarnPipeBuf_New(FALSE, zipped);
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   Msg cur;
   TarnRet result = 0;
   size_t off = 0;
   while (off < bytes.size() && result == 0) {
      // Pieces of 1 to 9 bytes, cut to what is left, so a feed can end inside a length, a string
      // or just before an end mark.
      size_t chunk = std::min<size_t>(1 + rng() % 9, bytes.size() - off);
      TarnRet ret = TarnPipeBuf_PutRaw(r, bytes.data() + off, chunk);
      off += chunk;
      if (ret < 0) {
         result = ret;
         break;
      }
      while (TarnPipeBuf_HasMessage(r)) {
         // Holds strings of up to 31 characters; longer ones take the allocating path below.
         char buf[32];
         char *s = NULL;
         TarnRet rr = TarnPipeBuf_ReadStr(r, buf, sizeof buf);
         if (rr == TARN_E_BUFFER_TOO_SMALL) {
            // The refused read consumed nothing, so this call gets the same string.
            rr = TarnPipeBuf_AllocReadStr(r, &mp, &s);
            if (rr >= 0) {
               // Copied before the pool memory is released on the next line.
               cur.push_back(s ? s : "");
               mp.Free(&mp, s);
            }
         } else if (rr >= 0) {
            cur.push_back(buf);
         }
         if (rr < 0) {
            result = rr;
            // Leaves only the inner loop; the nonzero result then stops the outer one.
            break;
         }
         // 0 is ambiguous (more strings, or the next message is ready):
         // boundaries are checked elsewhere, here strings are kept in order.
         if (rr == 1) {
            // A 1 means the last string was read and no further message is ready. If several
            // messages arrive in one feed, their strings end up in a single Msg.
            out->push_back(cur);
            cur.clear();
         }
      }
   }
   if (!cur.empty()) {
      // Keeps strings read before an error or after the last 1.
      out->push_back(cur);
   }
   TarnPipeBuf_Free(r);
   return result;
}

// Joins all strings in order, because how Decode groups them depends on where the chunks were cut.
Msg
Flat(const std::vector<Msg> &msgs)
{
   Msg all;
   for (const Msg &m : msgs) {
      all.insert(all.end(), m.begin(), m.end());
   }
   return all;
}

TEST(TarnPipeBuf, WireFormat)
{
   // A string is its length in hex, a space and its bytes; a zero byte ends the message. The
   // explicit sizes keep that zero in the expected value.
   EXPECT_EQ(std::string("0 \0", 3), Encode({ { "" } }));
   EXPECT_EQ(std::string("6 STATUS1 0\0", 12), Encode({ { "STATUS", "0" } }));
   // 31 is 1f in hex, which shows both the base and the lower-case digits.
   std::string big(31, 'x');
   EXPECT_EQ("1f " + big + std::string(1, '\0'), Encode({ { big } }));
}

TEST(TarnPipeBuf, SizingRule)
{
   // Sizes are powers of two from 1024 up: 1024 stays, and 1025 moves to 2048.
   EXPECT_EQ(1024u, TarnPipeBuf_SizeFor(1));
   EXPECT_EQ(1024u, TarnPipeBuf_SizeFor(1024));
   EXPECT_EQ(2048u, TarnPipeBuf_SizeFor(1025));
   EXPECT_EQ(65536u, TarnPipeBuf_SizeFor(65535));
   EXPECT_EQ(131072u, TarnPipeBuf_SizeFor(65537));
}

TEST(TarnPipeBuf, TwoMessagesInOneFeed)
{
   std::string bytes = Encode({ { "a", "bc" }, { "d" } });
   TarnPipeBuf *r = TarnPipeBuf_New(FALSE, FALSE);
   ASSERT_EQ(0, TarnPipeBuf_PutRaw(r, bytes.data(), bytes.size()));
   char buf[8];
   EXPECT_EQ(0, TarnPipeBuf_ReadStr(r, buf, sizeof buf));
   EXPECT_STREQ("a", buf);
   EXPECT_EQ(0, TarnPipeBuf_ReadStr(r, buf, sizeof buf));  // another message is ready
   EXPECT_STREQ("bc", buf);
   // Nothing is ready behind "d", so this read returns 1 where the one before returned 0.
   EXPECT_EQ(1, TarnPipeBuf_ReadStr(r, buf, sizeof buf));
   EXPECT_STREQ("d", buf);
   EXPECT_TRUE(TarnPipeBuf_IsEmpty(r));
   TarnPipeBuf_Free(r);
}

TEST(TarnPipeBuf, TooSmallConsumesNothing)
{
   std::string bytes = Encode({ { "hello", "" } });
   TarnPipeBuf *r = TarnPipeBuf_New(FALSE, FALSE);
   ASSERT_EQ(0, TarnPipeBuf_PutRaw(r, bytes.data(), bytes.size()));
   char buf[8];
   // "hello" needs 6 bytes with its terminator. The next read succeeds with exactly 6 and still
   // gets the whole string.
   EXPECT_EQ(TARN_E_BUFFER_TOO_SMALL, TarnPipeBuf_ReadStr(r, buf, 5));
   EXPECT_EQ(0, TarnPipeBuf_ReadStr(r, buf, 6));
   EXPECT_STREQ("hello", buf);
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   // Starts as a non-null value, so the NULL check below proves that the call stored NULL for an
   // empty string.
   char *s = (char *)1;
   EXPECT_EQ(1, TarnPipeBuf_AllocReadStr(r, &mp, &s));
   EXPECT_EQ(NULL, s);
   TarnPipeBuf_Free(r);
}

TEST(TarnPipeBuf, RoundTripsInRandomChunks)
{
   // Includes strings that resemble framing, such as "0 " and "ff", and one of 5000 characters
   // that needs the allocating read.
   std::vector<Msg> msgs = { { "SUBSCRIBE", "/vm/", "1" }, { "" }, { std::string(5000, 'q'), "x" },
                             { "a b c", "0 ", "ff" } };
   for (Bool zipped : { FALSE, TRUE }) {
      std::string bytes = Encode(msgs, zipped);
      // The bytes stay the same; the seed changes only where they are cut.
      for (unsigned seed = 0; seed < 20; seed++) {
         std::vector<Msg> got;
         ASSERT_EQ(0, Decode(bytes, seed, &got, zipped)) << seed;
         EXPECT_EQ(Flat(msgs), Flat(got)) << "zipped " << (int)zipped << " seed " << seed;
      }
   }
}

TEST(TarnPipeBuf, MalformedFramingIsReadFailure)
{
   QuietWarnings quiet;
   struct Case {
      const char *name;
      // Built with explicit sizes, as a plain literal would stop at its first zero. In "5
      // ab\0cd\0" the count of 5 does cover the inner zero, but a string may not contain one;
      // "000000003" is refused for its nine digits, not for its value.
      std::string bytes;
   } cases[] = {
      { "letter first", std::string("g abc\0", 6) },
      { "no digits", std::string(" abc\0", 5) },
      { "sign", std::string("+3 abc\0", 7) },
      { "minus", std::string("-1 a\0", 5) },
      { "hex prefix", std::string("0x3 abc\0", 8) },
      { "no space", std::string("3abc\0", 5) },
      { "announces more than sent", std::string("9 abc\0", 6) },
      { "announces past the end mark", std::string("3 ab\0", 5) },
      { "end mark inside a string", std::string("5 ab\0cd\0", 8) },
      { "over the size cap", std::string("4000001 a\0", 10) },
      { "too many digits", std::string("000000003 abc\0", 14) },
      { "header cut by the end mark", std::string("3\0", 2) },
      { "empty message", std::string("\0", 1) },
      { "garbage after a string", std::string("1 aZ\0", 5) },
   };
   for (const Case &c : cases) {
      for (unsigned seed = 0; seed < 5; seed++) {
         std::vector<Msg> got;
         // The error must be the same wherever the chunks are cut.
         EXPECT_EQ(TARN_E_PIPE_READ_FAILED, Decode(c.bytes, seed, &got)) << c.name;
      }
   }
}

TEST(TarnPipeBuf, CorruptCompressedStreamIsZlibFailure)
{
   std::string bytes = Encode({ { "abc", "def" } }, TRUE);
   std::string bad = bytes;
   // XOR with a nonzero value is sure to change the byte, here the first of the compressed stream.
   bad[0] ^= 0x5a;
   std::vector<Msg> got;
   // A broken stream has its own code, TARN_E_PIPE_WRITE_FAILED, although this side is reading;
   // bad framing gives TARN_E_PIPE_READ_FAILED.
   EXPECT_EQ(TARN_E_PIPE_WRITE_FAILED, Decode(bad, 3, &got, TRUE));
   // Plain bytes given to a compressed reader are no stream either.
   EXPECT_EQ(TARN_E_PIPE_WRITE_FAILED, Decode(Encode({ { "abc" } }), 3, &got, TRUE));
}

TEST(TarnPipeBuf, UpperCaseDigitsParse)
{
   std::string big(31, 'y');
   // Built by hand, because Encode writes lower-case digits.
   std::string bytes = "1F " + big + std::string(1, '\0');
   std::vector<Msg> got;
   ASSERT_EQ(0, Decode(bytes, 1, &got));
   EXPECT_EQ((Msg{ big }), Flat(got));
}

TEST(TarnPipeBuf, EndlessMessageIsCapped)
{
   TarnPipeBuf *r = TarnPipeBuf_New(FALSE, FALSE);
   std::string chunk(1 << 20, 'z');
   TarnRet ret = 1;
   // The data has no end mark, so no message can complete. Feeding goes on while the answer is 1,
   // for at most 70 MiB.
   for (int i = 0; i < 70 && ret == 1; i++) {
      ret = TarnPipeBuf_PutRaw(r, chunk.data(), chunk.size());
   }
   EXPECT_EQ(TARN_E_PIPE_READ_FAILED, ret);
   TarnPipeBuf_Free(r);
}

/*
 * A busy peer's stream where every feed ends inside the next message: the
 * buffer never drains, and it must keep working past 4 GiB of traffic.
 */
TEST(TarnPipeBuf, StreamThatNeverDrainsKeepsReading)
{
   // 32868 characters, a four-digit length, a space and the end mark make 32874 bytes, 106 more
   // than one chunk.
   std::string msg = Encode({ { std::string((1 << 15) + 100, 'm') } });
   // Two copies let a chunk start at any offset within the first message and run on without
   // wrapping.
   std::string twice = msg + msg;
   const size_t chunk = 1 << 15;
   std::vector<char> buf(msg.size());
   TarnPipeBuf *r = TarnPipeBuf_New(FALSE, FALSE);
   uint64_t fed = 0;
   uint32_t read = 0;
   TarnRet ret = 1;
   while (fed < (1ull << 32) + (1 << 24) && ret >= 0) {
      // The remainder is the position within the repeated message, so successive chunks form one
      // continuous stream.
      ret = TarnPipeBuf_PutRaw(r, twice.data() + fed % msg.size(), chunk);
      fed += chunk;
      while (ret >= 0 && TarnPipeBuf_HasMessage(r)) {
         ret = TarnPipeBuf_ReadStr(r, buf.data(), buf.size());
         read++;
      }
   }
   EXPECT_GE(ret, 0);
   // One string per message makes read the number of messages. At the end 131159 are complete and
   // 23546 bytes of the next remain, which is why the buffer is not empty.
   EXPECT_EQ(fed / msg.size(), read);
   EXPECT_FALSE(TarnPipeBuf_IsEmpty(r));
   TarnPipeBuf_Free(r);
}

TEST(TarnPipeBuf, SeededMutations)
{
   QuietWarnings quiet;
   std::string base = Encode({ { "VERSION", "1", "0" }, { "STATUS", "0" }, { "" }, { "x", "yz" } });
   std::mt19937 rng(12345);
   for (int i = 0; i < 3000; i++) {
      // The random byte in front is part of the input and can be edited like the rest.
      std::string b = std::string(1, (char)(rng() & 0xff)) + base;
      int edits = 1 + rng() % 4;
      for (int e = 0; e < edits; e++) {
         size_t at = rng() % b.size();
         switch (rng() % 3) {
         case 0: b[at] = (char)(rng() & 0xff); break;
         case 1: b.erase(at, 1 + rng() % 3); break;
         // The zero is written out in the literal, so the 19 choices include an end mark.
         default: b.insert(at, 1, "0123456789abcdefX \0"[rng() % 19]); break;
         }
         // Keeps the divisor in rng() % b.size() above zero for the next edit.
         if (b.empty()) {
            b = "0";
         }
      }
      TarnPipeBufFuzzOne((const uint8_t *)b.data(), b.size());
   }
}

}  // namespace
