/*
 * Result texts, Tarn Base64 against the system's base64 program, sequence
 * numbers, the object table and the path-prefix and integer trees.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tarn/objectTable.h"
#include "tarn/rbtpfp.h"
#include "tarn/tarn.h"
#include "tarn/tarnInt.h"

// Pins down the small building blocks of the library with fixed examples, and the two trees also
// with random operations against standard containers. Most tests call a function and compare its
// result directly. The trace log test works in forked children, which report through their exit
// status, and the Base64 test runs an external program on a temporary file. The tree tests record
// released values in global vectors, since the free functions get no pointer to test state; these
// vectors are cleared before a test counts on them.
TEST(TarnErr, Texts)
{
   EXPECT_STREQ(Tarn_GetErrorText(0), "OK");
   EXPECT_STREQ(Tarn_GetErrorText(1), "False");
   EXPECT_STREQ(Tarn_GetErrorText(-16), "Invalid path");
   EXPECT_STREQ(Tarn_GetErrorText(-42), "The provided shared memory was not formatted");
   EXPECT_STREQ(Tarn_GetErrorText(-58), "RYX file is corrupt");
   // Two positive results share their text with a negative code: 2 with -2, and 3 with -12.
   EXPECT_STREQ(Tarn_GetErrorText(2), Tarn_GetErrorText(-2));
   EXPECT_STREQ(Tarn_GetErrorText(3), Tarn_GetErrorText(-12));
   // Unknown codes are not only those beyond the ends: -25 lies between codes that have a text.
   for (TarnRet r : { -25, -59, 4, -1000, 0x7fffffff }) {
      EXPECT_STREQ(Tarn_GetErrorText(r), "Unrecognized TARN error code") << r;
   }
   EXPECT_STREQ(TarnDataTypeName(6), "ONEOF");
   EXPECT_STREQ(TarnDataTypeName(7), "<Unknown>");
   EXPECT_STREQ(TarnActionName(TARN_ACTION_UNSET, TRUE), "LOCAL_UNSET");
}


// Each half runs in a child, so the changed TMPDIR does not reach the other tests. The log name
// holds the thread id, so the second child looks for a different name from the one the first
// child's link took.
TEST(TarnErr, TraceLogIsPrivateAndFresh)
{
   char dir[] = "/tmp/tarnTraceXXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string prefix = std::string(dir) + "/";
   pid_t pid = fork();
   if (pid == 0) {
      /* A planted link must not be followed: the log falls back to stderr. */
      setenv("TMPDIR", prefix.c_str(), 1);
      char name[512];
      snprintf(name, sizeof name, "%starn-%d.log", prefix.c_str(), (int)gettid());
      std::string victim = prefix + "victim";
      FILE *v = fopen(victim.c_str(), "w");
      // Closing at once leaves an empty file, so any size other than 0 later means that the log
      // was written through the link.
      fclose(v);
      if (symlink(victim.c_str(), name) != 0) {
         _exit(2);
      }
      TarnTraceLog("secret %d\n", 1);
      struct stat st;
      stat(victim.c_str(), &st);
      // _exit ends the child without going on into the rest of the test program.
      _exit(st.st_size == 0 ? 0 : 1);
   }
   int status;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

   pid = fork();
   if (pid == 0) {
      setenv("TMPDIR", prefix.c_str(), 1);
      TarnTraceLogCmd("/db/connection/#1/", TRUE, "TUPLES");
      char name[512];
      snprintf(name, sizeof name, "%starn-%d.log", prefix.c_str(), (int)gettid());
      struct stat st;
      // lstat looks at the name itself, so a symbolic link would fail the regular-file check
      // instead of being followed. The mode must be exactly 0600, readable and writable by the
      // owner alone.
      if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0777) != 0600) {
         _exit(1);
      }
      FILE *f = fopen(name, "r");
      char line[128] = "";
      fgets(line, sizeof line, f);
      // The exit codes tell the failures apart: 1 for the file's kind or mode, 3 for the text. The
      // expected line has a space before its newline.
      _exit(strcmp(line, "> TUPLES /db/connection/#1/ \n") == 0 ? 0 : 3);
   }
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
   std::string cmd = "rm -rf " + std::string(dir);
   EXPECT_EQ(system(cmd.c_str()), 0);
}


namespace {

// Returns what the base64 program prints for the data, which is passed through a temporary file
// because it may hold any byte, NUL included.
std::string
SystemBase64(const std::vector<uint8_t> &data)
{
   char name[] = "/tmp/tarnB64XXXXXX";
   int fd = mkstemp(name);
   EXPECT_GE(fd, 0);
   EXPECT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
   close(fd);
   // -w0 turns off line wrapping; otherwise newlines in the output would break the comparison.
   std::string cmd = std::string("base64 -w0 ") + name;
   FILE *p = popen(cmd.c_str(), "r");
   std::string out;
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
   }
   pclose(p);
   unlink(name);
   return out;
}

}  // namespace


TEST(TarnBase64, MatchesStandardBase64)
{
   // The fixed seed makes a failing length repeatable.
   std::mt19937 rng(7);
   for (size_t len : { 0, 1, 2, 3, 4, 5, 6, 7, 31, 32, 33, 255, 1000 }) {
      std::vector<uint8_t> data(len);
      for (auto &b : data) {
         b = (uint8_t)rng();
      }
      size_t need = TarnBase64_EncodedLength(data.data(), len);
      // Four characters for each started group of three bytes, plus the closing NUL: 4 bytes give
      // 4 * 2 + 1 = 9.
      EXPECT_EQ(need, 4 * ((len + 2) / 3) + 1);
      std::string text(need, '?');
      ASSERT_EQ(TarnBase64_Encode(data.data(), len, &text[0], need), (int)need - 1) << len;
      // Drops the NUL, which the system's output does not have.
      text.resize(need - 1);
      EXPECT_EQ(text, SystemBase64(data)) << len;
      // One byte too few is refused. The checks below still decode text, so the refused call must
      // also leave it as it was.
      EXPECT_EQ(TarnBase64_Encode(data.data(), len, &text[0], need - 1), -1);

      EXPECT_TRUE(TarnBase64_ValidEncoding(text.c_str(), text.size()));
      EXPECT_EQ(TarnBase64_DecodedLength(text.c_str(), text.size()), len);
      // The spare byte keeps the vector non-empty when len is 0, so data() still points at
      // storage. The decoder is told of len bytes only.
      std::vector<uint8_t> back(len + 1);
      EXPECT_EQ(TarnBase64_Decode(text.c_str(), back.data(), len), (int)len);
      back.resize(len);
      EXPECT_EQ(back, data);
   }
}


TEST(TarnBase64, DecodeEdges)
{
   uint8_t out[16];
   // White space within the text is skipped: the 12 remaining characters decode to 9 bytes.
   EXPECT_EQ(TarnBase64_Decode("aGVs\nbG8g d2\tlu\r\n", out, sizeof out), 9);
   EXPECT_EQ(memcmp(out, "hello win", 9), 0);
   EXPECT_EQ(TarnBase64_Decode("aGVs*bG8=", out, sizeof out), -1);
   EXPECT_EQ(TarnBase64_Decode("aGVsbG8=", out, 4), -1);   /* no room */
   EXPECT_EQ(TarnBase64_Decode("aGVsbG8=", out, 5), 5);
   EXPECT_EQ(TarnBase64_Decode("", out, 0), 0);
   // Padding is taken off the count: four characters stand for three bytes, less one for each '='.
   EXPECT_EQ(TarnBase64_DecodedLength("QQ==", 4), 1u);
   EXPECT_EQ(TarnBase64_DecodedLength("QUJD", 4), 3u);
   EXPECT_EQ(TarnBase64_DecodedLength("Q", 1), 0u);
   EXPECT_FALSE(TarnBase64_ValidEncoding("ab*c", 4));
   EXPECT_TRUE(TarnBase64_ValidEncoding("", 0));
   char t[1];
   // Empty input may be NULL, and the one byte of room goes to the NUL.
   EXPECT_EQ(TarnBase64_Encode(NULL, 0, t, 1), 0);
   EXPECT_STREQ(t, "");
}


TEST(TarnSeq, TextForm)
{
   char buf[TARN_SEQ_TEXT_SIZE];
   TarnUnparseSeq(buf, 0);
   EXPECT_STREQ(buf, "0");
   // The largest number takes 16 digits, so the buffer needs room for at least 17 characters.
   TarnUnparseSeq(buf, ~0ull);
   EXPECT_STREQ(buf, "ffffffffffffffff");
   TarnUnparseSeq(buf, 0x1a2b);
   EXPECT_STREQ(buf, "1a2b");
   EXPECT_EQ(TarnParseSeq("1A2b"), 0x1a2bu);
   EXPECT_EQ(TarnParseSeq("ffffffffffffffff"), ~0ull);
   // Text that is no number gives 0, the same as "0" would, so the result alone does not show a
   // failure.
   EXPECT_EQ(TarnParseSeq("zz"), 0u);
   // NULL and the empty string count as equal, whichever side NULL is on.
   EXPECT_TRUE(TarnStrEqual(NULL, ""));
   EXPECT_TRUE(TarnStrEqual("", NULL));
   EXPECT_FALSE(TarnStrEqual(NULL, "a"));
   EXPECT_FALSE(TarnStrEqual("a", "b"));
}


TEST(ObjectTable, Identifiers)
{
   ObjectTable *t = ObjectTable_Alloc();
   ASSERT_NE(t, nullptr);
   int a, b, c, d;
   uint32_t id1, id2, id3, id4;
   ObjectTable_Lock(t);
   ASSERT_TRUE(ObjectTable_Add(t, &a, &id1));
   ASSERT_TRUE(ObjectTable_Add(t, &b, &id2));
   ASSERT_TRUE(ObjectTable_Add(t, &c, &id3));
   EXPECT_EQ(id1, 1u);
   EXPECT_EQ(id2, 2u);
   EXPECT_EQ(id3, 3u);
   EXPECT_TRUE(ObjectTable_Remove(t, 2));
   EXPECT_FALSE(ObjectTable_Remove(t, 2));
   // Identifier 2 is free again but is not handed out: the next one is 4, so an old identifier
   // does not come to mean a new object.
   ASSERT_TRUE(ObjectTable_Add(t, &d, &id4));
   EXPECT_EQ(id4, 4u);
   EXPECT_EQ(ObjectTable_Lookup(t, 1), &a);
   EXPECT_EQ(ObjectTable_Lookup(t, 2), nullptr);
   EXPECT_EQ(ObjectTable_Lookup(t, 4), &d);
   ObjectTable_Unlock(t);
   EXPECT_EQ(ObjectTable_Lookup(NULL, 1), nullptr);
   ObjectTable_Free(t);
   ObjectTable_Free(NULL);
}


TEST(RbtPFP, PrefixOrder)
{
   // A key ending in '/' compares equal to whatever starts with it, on either side. Without the
   // final '/' it is an ordinary string, so "/a" sorts before both "/ab" and "/a/".
   EXPECT_EQ(RbtPFPCmp("/a/", "/a/b/c"), 0);
   EXPECT_EQ(RbtPFPCmp("/a/b", "/a/"), 0);
   EXPECT_LT(RbtPFPCmp("/a", "/ab"), 0);
   EXPECT_LT(RbtPFPCmp("/a", "/a/"), 0);
   EXPECT_EQ(RbtPFPCmp("", ""), 0);
   EXPECT_LT(RbtPFPCmp("", "/"), 0);
   EXPECT_LT(RbtPFPCmp("/\xc3", "/a"), 0);   /* bytes above 127 order first */

   RbtPFP *t = RBTPFP_AllocTree();
   ASSERT_NE(t, nullptr);
   RbtPFPNode *ab = RBTPFP_Insert(t, "/a/b/", 7);
   EXPECT_EQ(RBTPFP_Find(t, "/a/b/c/d"), ab);
   EXPECT_EQ(TarnFindPrefixPath(t, "/a/b/c/d"), ab);
   // Equality works both ways, so plain Find also returns a stored key that lies below the path
   // asked for. TarnFindPrefixPath accepts a node only if its key covers the path.
   EXPECT_EQ(RBTPFP_Find(t, "/a/"), ab);
   EXPECT_EQ(TarnFindPrefixPath(t, "/a/"), nullptr);   /* stored key is longer */
   EXPECT_EQ(TarnFindPrefixPath(t, "/a/b/"), ab);
   RBTPFP_Insert(t, "/x/y", 8);
   // The stored "/x/y" has no final '/', so it covers nothing below it.
   EXPECT_EQ(TarnFindPrefixPath(t, "/x/y/z"), nullptr);
   RBTPFP_Insert(t, "/a/b/", 9);
   // The second "/a/b/" became a node of its own rather than replacing the first.
   EXPECT_EQ(RBTPFP_GetSize(t), 3);
   RBTPFP_FreeTree(t);
}


namespace {
std::vector<uintptr_t> freed;
void RecordFree(uintptr_t v) { freed.push_back(v); }
}


TEST(RbtInt32, OrderValuesAndFree)
{
   freed.clear();   /* left over from an earlier run of a repeated test */
   RbtInt32 *t = RbtInt32_AllocTree();
   ASSERT_NE(t, nullptr);
   // This needs more than 32 bits, so a value cut to the key's width would show.
   uintptr_t big = (uintptr_t)0x123456789abcULL;   /* pointer-sized values survive */
   RbtInt32_Insert(t, 7, big);
   RbtInt32_Insert(t, -5, 1);
   RbtInt32_Insert(t, 0, 2);
   std::vector<int32_t> keys;
   for (RbtInt32Node *n = RbtInt32_First(t); n != NULL; n = RbtInt32_Next(t, n)) {
      keys.push_back(RbtInt32_GetKey(n));
   }
   EXPECT_EQ(keys, (std::vector<int32_t>{ -5, 0, 7 }));
   EXPECT_EQ(RbtInt32_GetVal(t, RbtInt32_Find(t, 7)), big);
   EXPECT_EQ(RbtInt32_Find(t, 3), nullptr);
   EXPECT_EQ(RbtInt32_GetKey(RbtInt32_LowerBound(t, 1)), 7);

   RbtInt32_Remove(t, RbtInt32_Find(t, 0));   /* no free function: left alone */
   EXPECT_TRUE(freed.empty());
   RbtInt32_SetFreeValFn(t, RecordFree);
   RbtInt32_Remove(t, RbtInt32_Find(t, 7));
   EXPECT_EQ(freed, (std::vector<uintptr_t>{ big }));
   RbtInt32_FreeTree(t);
   // One entry is from removing 7, the other from FreeTree releasing the value of -5, the last key
   // left. The value of 0 was removed before the function was set.
   EXPECT_EQ(freed.size(), 2u);
}


/* Random operations on the integer tree against std::multimap. */
TEST(RbtInt32, DifferentialAgainstMultimap)
{
   RbtInt32 *t = RbtInt32_AllocTree();
   std::multimap<int32_t, uintptr_t> ref;
   std::mt19937 rng(11);
   for (int i = 0; i < 5000; i++) {
      // Just 200 different keys, -100 to 99, for 5000 steps, so many are equal.
      int32_t key = (int32_t)(rng() % 200) - 100;
      // Inserting two times out of three lets the tree grow while removals go on.
      if (rng() % 3 != 0) {
         RbtInt32_Insert(t, key, (uintptr_t)i);
         ref.emplace(key, (uintptr_t)i);
      } else {
         RbtInt32Node *n = RbtInt32_LowerBound(t, key);
         auto it = ref.lower_bound(key);
         ASSERT_EQ(n == NULL, it == ref.end());
         if (n != NULL) {
            ASSERT_EQ(RbtInt32_GetKey(n), it->first);
            ASSERT_EQ(RbtInt32_GetVal(t, n), it->second);   /* equal keys keep insertion order */
            RbtInt32_Remove(t, n);
            ref.erase(it);
         }
      }
   }
   // Checked before the walk, which advances the map's iterator without testing for its end.
   ASSERT_EQ(RbtInt32_GetSize(t), (int)ref.size());
   auto it = ref.begin();
   for (RbtInt32Node *n = RbtInt32_First(t); n != NULL; n = RbtInt32_Next(t, n), ++it) {
      EXPECT_EQ(RbtInt32_GetKey(n), it->first);
   }
   RbtInt32_FreeTree(t);
}


namespace {
std::vector<uint32_t> pfpFreed;
void PfpMpFree(MemPool *, uint32_t v) { pfpFreed.push_back(v); }
}


/*
 * With keys of which none is a "/"-terminated prefix of another, the
 * prefix tree orders like std::map and covers every path below a key.
 */
TEST(RbtPFP, DifferentialAgainstMap)
{
   RbtPFP *t = RBTPFP_AllocTree();
   RBTPFP_SetMpFreeValFn(t, PfpMpFree);
   std::map<std::string, uint32_t> ref;
   std::mt19937 rng(5);
   char key[32];
   for (int i = 0; i < 4000; i++) {
      // Each key is one component closed by '/', such as "/k007/", so no key is a prefix of
      // another, as the comparison with the map requires.
      snprintf(key, sizeof key, "/k%03u/", (unsigned)(rng() % 300));
      RbtPFPNode *n = RBTPFP_Find(t, key);
      if (rng() % 3 != 0) {
         // The tree would accept a second equal key while the map would overwrite the first, so a
         // key is inserted only when absent.
         if (n == NULL) {
            RBTPFP_Insert(t, key, (uint32_t)i + 1);
            ref[key] = (uint32_t)i + 1;
         }
      } else if (n != NULL) {
         ASSERT_EQ(ref.count(key), 1u);
         // Read before the removal, after which the node must not be used.
         uint32_t v = n->val;
         pfpFreed.clear();
         RBTPFP_Remove(t, n);
         EXPECT_EQ(pfpFreed, (std::vector<uint32_t>{ v }));
         ref.erase(key);
      }
      std::string below = std::string(key) + "x/#3/";
      RbtPFPNode *cover = TarnFindPrefixPath(t, below.c_str());
      // A path two levels further down is covered exactly when the key itself is stored.
      ASSERT_EQ(cover != NULL, ref.count(key) == 1) << below;
      if (cover != NULL) {
         EXPECT_STREQ(RBTPFP_GetKey(t, cover), key);
      }
   }
   ASSERT_EQ(RBTPFP_GetSize(t), (int)ref.size());
   auto it = ref.begin();
   for (RbtPFPNode *n = RBTPFP_First(t); n != NULL; n = RBTPFP_Next(t, n), ++it) {
      EXPECT_EQ(RBTPFP_GetKey(t, n), it->first);
      EXPECT_EQ(n->val, it->second);
   }
   pfpFreed.clear();
   RBTPFP_FreeTree(t);
   // Freeing the tree releases the value of each remaining node once.
   EXPECT_EQ(pfpFreed.size(), ref.size());
}
