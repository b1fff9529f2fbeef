/*
 * Tests of the connection section codec over an in-memory pipe pair:
 * round trips, the exact tokens written, and the refusals that keep a
 * peer from steering the reader.
 */

#include <gtest/gtest.h>

#include <random>

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarn/tarnCnxInt.h"
#include "tarn/tests/sectionsFuzzBody.h"

namespace {

// Tests write through end a and read at end b. There are two ways to get tokens to the reader:
// real sends go through a and Drain, while Recv feeds b directly, so it can present token lists
// that no sender would write. A common round trip is send on a, Drain, then Recv of the drained
// tokens. The destructor releases both ends, so a test that must drop one end early has to
// allocate its pair by hand.
struct PipePair {
   ITarnPipe2 *a, *b;
   PipePair() { TarnWire_AllocMemPipePair(&a, &b); }
   ~PipePair()
   {
      a->Release(a);
      b->Release(b);
   }
   /* Everything a flushed, as tokens. */
   std::vector<std::string> Drain()
   {
      // Flush before looking at b, so that tokens still held on the writing side are counted too.
      a->FlushWait(a, 0);
      std::vector<std::string> t;
      char buf[4096];
      // The ready bit ends the loop, so the vector is empty when nothing was written. A token must
      // fit buf with its terminator: ReadStr leaves one that does not fit in the pipe, and the bit
      // would then stay set.
      while ((b->GetState(b) & TARN_PIPE_READ_READY) != 0) {
         EXPECT_GE(b->ReadStr(b, buf, sizeof buf), 0);
         t.push_back(buf);
      }
      return t;
   }
   TarnRet Recv(std::vector<std::string> toks, uint32_t mask, TarnWireSection *s,
                const TarnWireRecvOpts *opts = NULL)
   {
      // Feeding happens before the read, so the reader finds the complete list waiting, including
      // lists that stop in the middle of a section.
      TarnWire_MemPipeFeed(b, toks);
      return TarnWire_RecvSectionEx(b, mask, opts, s);
   }
};

// A line end is a token of its own. It closes the header line and each entry line, and one more
// with nothing before it closes the section, which is why complete sections below finish with N,
// N.
const std::string N = "\n";

TEST(TarnWire, StrictNumbers)
{
   // The v column counts only where ok is true. The refused strings are ones a lenient parser
   // would take in part: "3x" has a good start, " 3" and "+3" are accepted by strtol, and
   // 2147483648 is one above INT32_MAX.
   struct { const char *s; bool ok; int32_t v; } ints[] = {
      { "0", true, 0 },          { "-28", true, -28 },      { "2147483647", true, 2147483647 },
      { "-2147483648", true, INT32_MIN }, { "2147483648", false, 0 }, { "", false, 0 },
      { "3x", false, 0 },        { " 3", false, 0 },        { "+3", false, 0 },
      { "-", false, 0 },         { "99999999999999999999", false, 0 },
   };
   for (auto &c : ints) {
      // Starting from 7 rather than 0 means that "0" passes only if the parser really stores its
      // result.
      int32_t v = 7;
      EXPECT_EQ(TarnWire_ParseInt32(c.s, &v), c.ok) << c.s;
      if (c.ok) {
         EXPECT_EQ(v, c.v) << c.s;
      }
   }
   uint32_t u;
   // A sign must be refused here, since strtoul would turn "-1" into 4294967295, which the next
   // line accepts as a genuine value.
   EXPECT_FALSE(TarnWire_ParseUint32("-1", &u));
   EXPECT_TRUE(TarnWire_ParseUint32("4294967295", &u));
   EXPECT_FALSE(TarnWire_ParseUint32("4294967296", &u));
   uint64_t q;
   // Sequence numbers are bare hexadecimal. Sixteen f digits fill 64 bits exactly, a leading 1 in
   // front of them overflows, and the "0x" prefix that strtoull would skip is refused.
   EXPECT_TRUE(TarnWire_ParseSeq("ffffffffffffffff", &q));
   EXPECT_EQ(q, UINT64_MAX);
   EXPECT_FALSE(TarnWire_ParseSeq("1ffffffffffffffff", &q));
   EXPECT_FALSE(TarnWire_ParseSeq("", &q));
   EXPECT_FALSE(TarnWire_ParseSeq("0x1", &q));
}

TEST(TarnWire, EntryPaths)
{
   // The relative path must not start with a slash or contain an empty, "." or ".." component,
   // wherever it stands. One trailing slash is kept, and an empty path names the root itself,
   // giving "/vm/".
   struct { const char *rel; TarnRet ret; const char *abs; } cases[] = {
      { "a/b", 0, "/vm/a/b" },       { "a/b/", 0, "/vm/a/b/" },     { "", 0, "/vm/" },
      { "/etc/x", -16, NULL },       { "..", -16, NULL },           { "a/../../x", -16, NULL },
      { "./a", -16, NULL },          { "a//b", -16, NULL },         { "a/./", -16, NULL },
   };
   for (auto &c : cases) {
      char out[TARN_PATH_SIZE];
      EXPECT_EQ(TarnWire_JoinEntryPath("/vm/", c.rel, out), c.ret) << c.rel;
      // A refused path has NULL here, and out is then not looked at, so callers should not count
      // on its contents after -16.
      if (c.abs != NULL) {
         EXPECT_STREQ(out, c.abs);
      }
   }
   char out[TARN_PATH_SIZE];
   // The root's 4 characters and 251 more make 255, which is already over the limit.
   EXPECT_EQ(TarnWire_JoinEntryPath("/vm/", std::string(251, 'a').c_str(), out), -16);
}

TEST(TarnWire, LocalIndices)
{
   char out[TARN_PATH_SIZE];
   // The peer's id goes in directly behind every "##", even where no index follows: "##a" becomes
   // "##3_a" and "##/" becomes "##3_/".
   ASSERT_EQ(TarnWire_ExpandLocalIndices("/vm/##a/x/##/y/", "3_", out), 0);
   EXPECT_STREQ(out, "/vm/##3_a/x/##3_/y/");
   // Input and output are the same buffer, so contraction has to work in place.
   ASSERT_TRUE(TarnWire_ContractLocalIndices(out, "3_", out));
   EXPECT_STREQ(out, "/vm/##a/x/##/y/");
   // The index carries another peer's id, "4_", so it cannot be contracted for "3_" and the call
   // reports false.
   EXPECT_FALSE(TarnWire_ContractLocalIndices("/vm/##4_a/", "3_", out));
   /* An expansion past the limit is refused, not left half done. */
   std::string lng = "/" + std::string(248, 'a') + "/##1/";
   // The path is 1 + 248 + 5 = 254 characters before expansion and 256 once "3_" is inserted.
   EXPECT_EQ(TarnWire_ExpandLocalIndices(lng.c_str(), "3_", out), -16);
}

/* A sink keeping every entry, its path at the length given. */
TarnRet
KeepEntry(void *d, int32_t a, const char *path, size_t len, uint64_t seq, const char *v)
{
   ((std::vector<TarnWireTuple> *)d)->push_back({ a, std::string(path, len), seq, v });
   return TARN_S_OK;
}

TEST(TarnWire, TuplesRoundTripAndCompression)
{
   PipePair p;
   std::vector<TarnWireTuple> t = {
      { 1, "/vm/a/b/c", 0x1f, "v1" }, { 1, "/vm/a/b/d", 2, "" }, { 2, "/vm/z", 0, "" },
   };
   ASSERT_EQ(TarnWire_SendTuples(p.a, "/vm/", t), 0);
   std::vector<std::string> toks = p.Drain();
   // The number after the action is how many characters, counted from behind the section root, are
   // shared with the previous entry's path. "a/b/c" and "a/b/d" share "a/b/", so the second is
   // sent as 4 and "d"; "z" shares nothing and is sent as 0 and "z". The sequence number 0x1f is
   // written as "1f".
   std::vector<std::string> want = { "TUPLES", "/vm/", N, "1", "0", "a/b/c", "1f", "v1", N,
                                     "1", "4", "d", "2", "", N, "2", "0", "z", "0", "", N, N };
   EXPECT_EQ(toks, want);

   TarnWireSection s;
   ASSERT_EQ(p.Recv(toks, TARN_SECT_MASK_SUB, &s), 0);
   EXPECT_EQ(s.which, (uint32_t)TARN_SECT_TUPLES);
   ASSERT_EQ(s.tuples.size(), 3u);
   for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(s.tuples[i].path, t[i].path);
      EXPECT_EQ(s.tuples[i].seq, t[i].seq);
      EXPECT_EQ(s.tuples[i].value, t[i].value);
      EXPECT_EQ(s.tuples[i].action, t[i].action);
   }
   /* By reference the same bytes go out, and a sink takes the same entries. */
   std::vector<TarnWireTupleRef> refs;
   for (const TarnWireTuple &e : t) {
      // The references point into the strings of t, so t must stay unchanged until they have been
      // sent.
      refs.push_back({ e.action, e.path.c_str(), e.path.size(), e.seq, e.value.c_str() });
   }
   ASSERT_EQ(TarnWire_SendTupleRefs(p.a, "/vm/", refs.data(), refs.size()), 0);
   EXPECT_EQ(p.Drain(), want);
   std::vector<TarnWireTuple> sunk;
   TarnWireTupleSink sink = { KeepEntry, &sunk };
   TarnWire_MemPipeFeed(p.b, toks);
   ASSERT_EQ(TarnWire_RecvSectionSink(p.b, TARN_SECT_MASK_SUB, &s, &sink), 0);
   // With a sink the entries go there instead. s still held three tuples from the earlier receive,
   // so this also shows that a reused section is cleared.
   EXPECT_TRUE(s.tuples.empty());
   ASSERT_EQ(sunk.size(), 3u);
   for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(sunk[i].path, t[i].path);
      EXPECT_EQ(sunk[i].seq, t[i].seq);
      EXPECT_EQ(sunk[i].value, t[i].value);
   }
   /* A reference may take a longer path's head: an element's path from its value's. */
   TarnWireTupleRef heads[] = { { 1, "/vm/a/b/c/", 8, 1, "" }, { 1, "/vm/a/b/c/", 10, 2, "v" } };
   // Length 8 of "/vm/a/b/c/" is "/vm/a/b/" and length 10 is the whole string. Compression must
   // stop at the given length, not at the terminator, so the second entry shares 4 characters and
   // adds "c/".
   ASSERT_EQ(TarnWire_SendTupleRefs(p.a, "/vm/", heads, 2), 0);
   std::vector<std::string> wantHeads = { "TUPLES", "/vm/", N, "1", "0", "a/b/", "1", "", N,
                                          "1", "4", "c/", "2", "v", N, N };
   EXPECT_EQ(p.Drain(), wantHeads);
   TarnWireTupleRef outside = { 1, "/host/x", 7, 1, "" };
   EXPECT_EQ(TarnWire_SendTupleRefs(p.a, "/vm/", &outside, 1), -16);
   /* Values are not bounded by the token buffers. */
   std::string big(100000, 'v');
   // The value has 100000 characters, far more than Drain's buffer holds, so the tokens are fed
   // straight to the reader.
   ASSERT_EQ(p.Recv({ "TUPLES", "/vm/", N, "1", "0", "big", "3", big, N, N }, TARN_SECT_MASK_SUB, &s),
             0);
   ASSERT_EQ(s.tuples.size(), 1u);
   EXPECT_EQ(s.tuples[0].value, big);
   /* A path outside the section is never written. */
   EXPECT_EQ(TarnWire_SendTuples(p.a, "/vm/", { { 1, "/host/x", 1, "" } }), -16);
}

TEST(TarnWire, SchemaRoundTrip)
{
   PipePair p;
   TarnWireSchema e;
   e.path = "/vm/#/name";
   e.flags = 3;
   e.type = 2;
   e.defaultValue = "x";
   e.tags = { "on", "off" };
   // The section is sent for the concrete root "/vm/#1/", while the entry's path lies under the
   // schema root "/vm/#/" and must come back in that form.
   ASSERT_EQ(TarnWire_SendSchema(p.a, "/vm/#1/", "/vm/#/", { e }), 0);
   TarnWireSection s;
   ASSERT_EQ(p.Recv(p.Drain(), TARN_SECT_MASK_SUB, &s), 0);
   ASSERT_EQ(s.schema.size(), 1u);
   EXPECT_EQ(s.schema[0].path, "/vm/#/name");
   EXPECT_EQ(s.schema[0].tags, e.tags);
   EXPECT_EQ(s.schema[0].defaultValue, "x");
}

TEST(TarnWire, ControlSections)
{
   PipePair p;
   TarnWireSection s;
   ASSERT_EQ(TarnWire_SendVersion(p.a), 0);
   ASSERT_EQ(p.Recv(p.Drain(), 0x90, &s), 0);
   EXPECT_TRUE(s.versionOk);
   EXPECT_EQ(s.version.major, 1u);
   EXPECT_EQ(s.version.minor, 3u);
   // A version number that does not parse is not a read error. The section is consumed and 0
   // returned, with versionOk false and the bad part set to 0xFFFFFFFF, so a caller must check
   // versionOk as well as the result.
   ASSERT_EQ(p.Recv({ "VERSION", N, "1", "3x", N, N }, 0x90, &s), 0);
   EXPECT_FALSE(s.versionOk);
   EXPECT_EQ(s.version.minor, 0xFFFFFFFFu);

   ASSERT_EQ(TarnWire_SendStatus(p.a, -28), 0);
   // Two results are in play: 0 says the section was read, and s.status holds the -28 that the
   // peer sent.
   ASSERT_EQ(p.Recv(p.Drain(), 0x90, &s), 0);
   EXPECT_EQ(s.status, -28);
   ASSERT_EQ(TarnWire_SendPaths(p.a, "SUBSCRIBE", { "/vm/", "/host/" }), 0);
   ASSERT_EQ(p.Recv(p.Drain(), TARN_SECT_MASK_PUB, &s), 0);
   EXPECT_EQ(s.paths, (std::vector<std::string>{ "/vm/", "/host/" }));
   ASSERT_EQ(TarnWire_SendPublish(p.a), 0);
   ASSERT_EQ(p.Recv(p.Drain(), 0x3D, &s), 0);
   // PUBLISH has no body, so which is all there is to check.
   EXPECT_EQ(s.which, (uint32_t)TARN_SECT_PUBLISH);
}

TEST(TarnWire, TokensOfEverySizeComeBackWhole)
{
   /* Either side of the short-token copy, of the in-place value buffer, and past a pipe chunk. */
   std::vector<TarnWireTuple> t;
   size_t sizes[] = { 0, 1, 63, 64, 65, 511, 512, 513, 70000 };
   for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
      // The third key is 70 letters and a digit. It shares one "k" with the key before it, so the
      // part sent is still 70 characters, which takes a path token past the short sizes as well.
      std::string key = std::string(i == 2 ? 70 : 1, 'k') + std::to_string(i);
      // Every value repeats its own letter and has its own sequence number, so entries that get
      // mixed up are noticed.
      t.push_back({ 1, "/vm/" + key, i + 1, std::string(sizes[i], (char)('a' + i)) });
   }
   for (int round = 0; round < 2; round++) {
      PipePair p;
      ASSERT_EQ(TarnWire_SendTuples(p.a, "/vm/", t), 0);
      // The section is read straight from the pipe instead of through Drain, whose buffer is too
      // small for the 70000 character value. This also puts the long value through the pipe's real
      // write and read path.
      ASSERT_EQ(p.a->FlushWait(p.a, 0), 0);
      TarnWireSection s;
      std::vector<TarnWireTuple> sunk;
      TarnWireTupleSink sink = { KeepEntry, &sunk };
      // The first round collects into the section, the second into the sink, and both must yield
      // the same entries.
      ASSERT_EQ(round == 0 ? TarnWire_RecvSection(p.b, TARN_SECT_MASK_SUB, &s)
                           : TarnWire_RecvSectionSink(p.b, TARN_SECT_MASK_SUB, &s, &sink), 0);
      const std::vector<TarnWireTuple> &got = round == 0 ? s.tuples : sunk;
      ASSERT_EQ(got.size(), t.size());
      for (size_t i = 0; i < t.size(); i++) {
         EXPECT_EQ(got[i].path, t[i].path);
         EXPECT_EQ(got[i].value, t[i].value) << sizes[i];
         EXPECT_EQ(got[i].seq, t[i].seq);
      }
      // The reader must take exactly one section, closing line included, or leftovers would be
      // read as the start of the next one.
      EXPECT_EQ(p.b->GetState(p.b) & TARN_PIPE_READ_READY, 0u);
   }
   /* A buffer one byte short leaves the token to a larger one. */
   PipePair p;
   std::string tok(100, 'x');
   ASSERT_EQ(p.a->WriteStr(p.a, tok.c_str()), 0);
   ASSERT_EQ(p.a->FlushWait(p.a, 0), 0);
   char buf[101];
   // The token needs 101 bytes with its terminator. The read with 100 has to come first, as it
   // shows that a failed read does not consume the token.
   EXPECT_EQ(p.b->ReadStr(p.b, buf, 100), -23);
   EXPECT_EQ(p.b->ReadStr(p.b, buf, 101), 1);
   EXPECT_EQ(std::string(buf), tok);
}

TEST(TarnWire, Malformations)
{
   std::vector<std::string> okTup = { "TUPLES", "/vm/", N };
   // Each row has the tokens, the reader's role and the exact result; a few rows expect 0 to mark
   // the accepted side of a limit. After "a", a shared prefix of 1 with "b" gives "ab", while 2 is
   // longer than the previous path and is refused. A harmless looking rest can still complete a
   // bad component: "a/..b" cut to 4 characters plus "/x" is "a/../x".
   struct { std::vector<std::string> toks; Bool pub; TarnRet ret; } cases[] = {
      /* Names compare whole; sections outside the mask are refused. */
      { { "ENDX", N, N }, FALSE, -29 },
      { { "SUBSCRIBE", N, N }, FALSE, -29 },
      { { "SCHEMA", "/vm/", N, N }, TRUE, -29 },
      { { "STATUS", "0", N, N }, TRUE, -29 },
      { { "STATUS", "0x", N, N }, FALSE, -29 },
      { { "STATUS", "0", "junk" , N, "x" }, FALSE, -29 },
      { { "PUBLISH", N, "x" }, FALSE, -29 },
      /* Actions, prefixes, sequence numbers. */
      { { "TUPLES", "/vm/", N, "3", "0", "a", "1", "", N, N }, FALSE, -29 },
      { { "TUPLES", "/vm/", N, "1", "5", "a", "1", "", N, N }, FALSE, -29 },
      { { "TUPLES", "/vm/", N, "1", "-1", "a", "1", "", N, N }, FALSE, -29 },
      { { "TUPLES", "/vm/", N, "1", "0", "a", "1g", "", N, N }, FALSE, -29 },
      { { "TUPLES", "/vm/", N, "1", "0", "a", "1", "", N, "1", "1", "b", "1", "", N, N }, FALSE, 0 },
      { { "TUPLES", "/vm/", N, "1", "0", "a", "1", "", N, "1", "2", "b", "1", "", N, N }, FALSE, -29 },
      /* Entry paths stay under their section. */
      { { "TUPLES", "/vm/", N, "1", "0", "../etc", "1", "", N, N }, FALSE, -16 },
      { { "TUPLES", "/vm/", N, "1", "0", "/etc/x", "1", "", N, N }, FALSE, -16 },
      /* A key the shared prefix cuts is checked whole again: ".a" then "." + "/x". */
      { { "TUPLES", "/vm/", N, "1", "0", ".a/", "1", "", N, "1", "1", "/x", "1", "", N, N }, FALSE, -16 },
      { { "TUPLES", "/vm/", N, "1", "0", "a/..b", "1", "", N, "1", "4", "/x", "1", "", N, N }, FALSE, -16 },
      { { "TUPLES", "/vm/", N, "1", "0", "a/b/", "1", "", N, "1", "4", "../x", "1", "", N, N }, FALSE, -16 },
      { { "TUPLES", "/vm/", N, "1", "0", "a/b/", "1", "", N, "1", "2", "c//", "1", "", N, N }, FALSE, -16 },
      { { "TUPLES", "/vm/", N, "1", "0", "a/bbbb/", "1", "", N, "1", "2", "../", "1", "", N, N }, FALSE, -16 },
      { { "TUPLES", "vm/", N, N }, FALSE, -16 },
      { { "TUPLES", "/vm/../etc/", N, N }, TRUE, -16 },
      { { "SUBSCRIBE", N, "/vm/./", N, N }, TRUE, -16 },
      { { "SCHEMA", "/vm/", N, "0", "0", "..", "0", "0", "", "", "", "", "0", N, N }, FALSE, -16 },
      { { "SCHEMA", "/vm/", N, "0", "0", "a", "0", "0", "", "", "", "", "99999", N, N }, FALSE, -29 },
      /* A publisher takes tuples only for what it serves. */
      { { "TUPLES", "/host/", N, N }, TRUE, -52 },
      { { "TUPLES", "/vm/", N, "1", "0", "a/##1/b", "1", "", N, N }, TRUE, 0 },
      /* Overlong tokens. */
      { { std::string(64, 'A'), N, N }, FALSE, -23 },
      /* A section cut short. */
      { { "TUPLES", "/vm/", N, "1", "0" }, FALSE, -26 },
   };
   // This list is what makes the publisher row for "/host/" fail with -52 although the path itself
   // is well formed.
   std::vector<std::string> served = { "/vm/" };
   for (auto &c : cases) {
      PipePair p;
      TarnWireSection s;
      TarnWireRecvOpts opts = { c.pub, "3_", &served };
      EXPECT_EQ(p.Recv(c.toks, c.pub ? TARN_SECT_MASK_PUB : 0xBD, &s, &opts), c.ret)
         << c.toks[0] << " " << (c.toks.size() > 5 ? c.toks[5] : "");
      // Publisher rows are left out because the sink call takes no options, so it has no peer id
      // or served list to apply.
      if (!c.pub) {
         /* A subscriber reading entries into a sink refuses the same. */
         PipePair q;
         // A second pair is used since a refused section can leave tokens behind in the first. The
         // sink accepts everything, so an error must come from the reader.
         TarnWireTupleSink sink = { [](void *, int32_t, const char *, size_t, uint64_t, const char *) {
                                       return (TarnRet)TARN_S_OK;
                                    }, NULL };
         TarnWire_MemPipeFeed(q.b, c.toks);
         EXPECT_EQ(TarnWire_RecvSectionSink(q.b, 0xBD, &s, &sink), c.ret) << c.toks[0];
      }
   }
   /* The publisher stores local-array entries with its peer's id. */
   PipePair p;
   TarnWireSection s;
   TarnWireRecvOpts opts = { TRUE, "3_", &served };
   ASSERT_EQ(p.Recv({ "TUPLES", "/vm/", N, "1", "0", "a/##1/b", "1", "", N, N },
                    TARN_SECT_MASK_PUB, &s, &opts), 0);
   EXPECT_EQ(s.tuples[0].path, "/vm/a/##3_1/b");
}

TEST(TarnWire, PeerGoneBreaksReads)
{
   ITarnPipe2 *a, *b;
   TarnWire_AllocMemPipePair(&a, &b);
   // Releasing a early is the point of the test, and PipePair's destructor would release it again.
   a->Release(a);
   TarnWireSection s;
   EXPECT_EQ(TarnWire_RecvSection(b, 0xFF, &s), TARN_E_PIPE_BROKEN);
   // The wait must report the broken pipe as well, not a timeout, so that a caller does not keep
   // waiting for a peer that has gone.
   EXPECT_EQ(b->WaitRecv(b, 100), TARN_E_PIPE_BROKEN);
   b->Release(b);
}

/* The fuzz target's inputs: valid sections, then seeded random mutations. */
TEST(TarnWire, SeededSectionMutations)
{
   // Builds one fuzz input: a leading byte with the settings, then the tokens with a zero byte
   // between them and none after the last. The string therefore contains zero bytes and has to be
   // passed on with its size.
   auto seedOf = [](char side, std::vector<std::string> toks) {
      std::string m(1, side);
      for (size_t i = 0; i < toks.size(); i++) {
         m += toks[i];
         if (i + 1 < toks.size()) {
            m += '\0';
         }
      }
      return m;
   };
   std::vector<std::string> seeds = {
      seedOf(0, { "TUPLES", "/vm/", N, "1", "0", "a/b", "1f", "v", N, "2", "2", "c", "3", "", N, N }),
      seedOf(1, { "TUPLES", "/vm/", N, "1", "0", "##2/b", "1", "v", N, N }),
      seedOf(0, { "SCHEMA", "/vm/", N, "0", "0", "a", "1", "2", "", "", "", "", "1", "t", N, N }),
      seedOf(1, { "SUBSCRIBE", N, "/vm/", N, N, "END", N, "/vm/", N, N }),
      seedOf(0, { "VERSION", N, "1", "3", N, N, "STATUS", "-28", N, N }),
      /* A subscriber's sink failing at the second, then the first entry. */
      seedOf(2 << 1, { "TUPLES", "/vm/", N, "1", "0", "a/b", "1f", "v", N, "2", "2", "c", "3", "", N, N }),
      seedOf(1 << 1, { "SCHEMA", "/vm/", N, N, "TUPLES", "/vm/", N, "1", "0", "a", "1", "v", N, N }),
   };
   // A fixed seed makes every run produce the same mutations, so a failure can be repeated. The
   // generator is shared by all seeds, so adding or moving one changes the mutations of those
   // after it.
   std::mt19937 rng(0x7a23);
   for (const std::string &seed : seeds) {
      // The unchanged input goes first, so a failure on valid sections is not mistaken for one
      // caused by a mutation.
      TarnSectionsFuzzOne((const uint8_t *)seed.data(), seed.size());
      for (int i = 0; i < 400; i++) {
         std::string m = seed;
         int edits = 1 + (int)(rng() % 4);
         for (int e = 0; e < edits; e++) {
            // Position 0 is never picked, which keeps the settings byte in front. The string needs
            // at least two bytes or the modulus would be zero, hence the size check before erasing
            // below.
            size_t pos = 1 + rng() % (m.size() - 1);
            switch (rng() % 4) {
            case 0: m[pos] = (char)rng(); break;
            // The literal has seven characters before its terminator, the first being a zero byte.
            // They are ones with meaning to the format: token separator, path and index
            // characters, line end, digit and sign.
            case 1: m.insert(pos, 1, "\0./#\n9-"[rng() % 7]); break;
            case 2: if (m.size() > 2) m.erase(pos, 1); break;
            // Repeats up to 7 bytes in place, fewer near the end; a length of 0 leaves the string
            // as it was.
            default: m.insert(pos, m.substr(pos, rng() % 8)); break;
            }
         }
         TarnSectionsFuzzOne((const uint8_t *)m.data(), m.size());
      }
   }
}

} // namespace
