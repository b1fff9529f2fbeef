/*
 * Session keys, identifiers and expiry arithmetic.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <string>

#include "mod_tarn/sessionKey.h"
#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/peers/seedMutation.h"
#include "sessionKeyFuzzBody.h"

namespace {

// Both keys are built from the same name, second and process, so they can differ only if BuildKey
// mixes in something that changes from call to call.
TEST(SessionKey, KeysAreFreshAndCarryNameAndTime)
{
   char a[MODTARN_SESSION_KEY_SIZE], b[MODTARN_SESSION_KEY_SIZE];
   ASSERT_TRUE(ModTarnSession_BuildKey("alice", 1700000000, a));
   ASSERT_TRUE(ModTarnSession_BuildKey("alice", 1700000000, b));
   EXPECT_STRNE(a, b);
   std::string k = a;
   // Searching backwards from position 0 makes rfind a prefix test: the process number follows the
   // name with nothing between them.
   EXPECT_EQ(k.rfind("alice" + std::to_string(getpid()), 0), 0u) << k;
   // Eleven characters are the ":" and the ten digits of 1700000000.
   EXPECT_EQ(k.substr(k.size() - 11), ":1700000000");
   EXPECT_EQ(k.find(':'), k.size() - 11) << "the creation time's is the key's only ':'";
}

TEST(SessionKey, ANameTooLongForTheKeyIsRefusedNotCut)
{
   char key[MODTARN_SESSION_KEY_SIZE];
   memset(key, 'x', sizeof key);
   // The second name alone is as long as the whole buffer, so not even its terminating NUL would
   // fit.
   std::string fits(40, 'u'), tooLong(MODTARN_SESSION_KEY_SIZE, 'u');
   EXPECT_TRUE(ModTarnSession_BuildKey(fits.c_str(), 1, key));
   EXPECT_LT(strlen(key), (size_t)MODTARN_SESSION_KEY_SIZE);
   EXPECT_FALSE(ModTarnSession_BuildKey(tooLong.c_str(), 1, key));
   // The build that succeeded left a 'u' here, so an empty string shows that the refused call
   // cleared the buffer itself.
   EXPECT_EQ(key[0], '\0');
}

TEST(SessionKey, ExpiryNeverWrapsAndNeverMeansNever)
{
   const int64_t now = 1700000000;
   // In the last row the length is 447483652, which added to now gives 2147483652, five past
   // INT32_MAX. The result stays at INT32_MAX, an ordinary expiry distinct from
   // MODTARN_SESSION_NEVER.
   const struct {
      int32_t length;
      int32_t expiry;
      bool liveNow;
   } cases[] = {
      { 3600, (int32_t)(now + 3600), true },
      { 0, (int32_t)now, false },                 /* stored nowhere, never valid */
      { -1, MODTARN_SESSION_NEVER, true },
      { INT32_MAX, INT32_MAX, true },             /* clamped, not wrapped */
      { INT32_MAX - (int32_t)now + 5, INT32_MAX, true },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.length);
      int32_t e = ModTarnSession_Expiry(now, c.length);
      EXPECT_EQ(e, c.expiry);
      EXPECT_EQ(ModTarnSession_IsLive(now, e), c.liveNow);
   }
   // The time here lies beyond 32 bits, so a session that never expires must stay live whatever
   // the clock says.
   EXPECT_TRUE(ModTarnSession_IsLive(INT32_MAX + 10LL, MODTARN_SESSION_NEVER));
   // The comparison is strict: at 1700003600, the very second of the expiry, the session is
   // already over.
   EXPECT_FALSE(ModTarnSession_IsLive(now + 3600, ModTarnSession_Expiry(now, 3600)));
}

TEST(SessionKey, IdentifiersRoundTripAndMalformedOnesAreRefused)
{
   char id[MODTARN_SESSION_KEY_SIZE + 16], key[MODTARN_SESSION_KEY_SIZE];
   ASSERT_TRUE(ModTarnSession_FormatId("alice123:1700000000", MODTARN_SESSION_NEVER, id, sizeof id));
   // The expiry is written as an unsigned number, which is why MODTARN_SESSION_NEVER appears as
   // 4294967295.
   EXPECT_STREQ(id, "alice123:1700000000:4294967295");
   // ParseId cuts at the last ":", so the key keeps the ":" before its creation time and only the
   // expiry goes.
   ASSERT_EQ(ModTarnSession_ParseId(id, key), 0);
   EXPECT_STREQ(key, "alice123:1700000000");
   // "k:1:5" needs six bytes with its NUL; given four, FormatId fails instead of handing out a cut
   // identifier.
   EXPECT_FALSE(ModTarnSession_FormatId("k:1", 5, id, 4));

   std::string longKey(MODTARN_SESSION_KEY_SIZE, 'k');
   // Result 1 means there is no ":" at all. Result 2 means there is one, but the part before the
   // last is no key: "one" in "one:colon" holds no ":" itself, and the last row's is too long for
   // the buffer.
   const struct {
      std::string id;
      int result;
   } bad[] = {
      { "", 1 },
      { "nocolon", 1 },
      { "one:colon", 2 },
      { ":", 2 },
      { "k" + longKey + ":1:2", 2 },
   };
   for (const auto &b : bad) {
      SCOPED_TRACE(b.id.substr(0, 20));
      EXPECT_EQ(ModTarnSession_ParseId(b.id.c_str(), key), b.result);
   }
}

// Content and permissions are judged separately: the same twelve letters pass with mode 0640,
// where the group may only read, and fail with 0604 or 0620.
TEST(SessionKey, ScrambleKeyFileMustBeLettersAndPrivate)
{
   peers::TempDir tmp;
   ASSERT_TRUE(tmp.made);
   std::string dir = tmp.path;
   const struct {
      const char *content;
      mode_t mode;
      bool ok;
   } cases[] = {
      { "AbCdEfGhIjKl\n", 0600, true },
      { "AbCdEfGhIjKl", 0640, true },
      { "AbCdEfGhIjKl\n", 0604, false },   /* others may read it */
      { "AbCdEfGhIjKl\n", 0620, false },   /* the group may write it */
      { "AbCdEfGhIjK\n", 0600, false },    /* too short */
      { "AbCdEfGhIjKlM\n", 0600, false },  /* too long */
      { "AbCdEf1hIjKl\n", 0600, false },   /* not letters */
   };
   int i = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(i);
      std::string path = dir + "/key" + std::to_string(i++);
      // The unnamed stream is destroyed at the end of this statement, so the content is flushed
      // and the file closed before it is read back.
      std::ofstream(path) << c.content;
      // The mode is set explicitly because the one given at creation depends on the umask.
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      // The buffer starts out non-empty so that the check for "" proves a refused file clears it.
      char key[MODTARN_SCRAMBLE_KEY_LEN + 1] = "x";
      EXPECT_EQ(ModTarnSession_ReadScrambleKey(path.c_str(), key), c.ok);
      EXPECT_STREQ(key, c.ok ? "AbCdEfGhIjKl" : "");
   }
   std::string link = dir + "/link";
   // The link points at key0, which was accepted under its own name, so the refusal can only come
   // from the link.
   ASSERT_EQ(symlink((dir + "/key0").c_str(), link.c_str()), 0);
   char key[MODTARN_SCRAMBLE_KEY_LEN + 1];
   EXPECT_FALSE(ModTarnSession_ReadScrambleKey(link.c_str(), key)) << "never through a link";
   EXPECT_FALSE(ModTarnSession_ReadScrambleKey(dir.c_str(), key));
   EXPECT_FALSE(ModTarnSession_ReadScrambleKey((dir + "/missing").c_str(), key));
}

/* Found by the fuzz target: the key and line ends filling the read, then more, passed. */
TEST(SessionKey, ScrambleKeyFileWithMoreAfterItsLineEndsIsRefused)
{
   peers::TempDir tmp;
   ASSERT_TRUE(tmp.made);
   // The limit is on the whole file, line ends included: 12 letters and 51 line ends make 63 bytes
   // and pass, while 12 and 60 make 72 and fail. In the first row the letters and '\r's fill
   // exactly 64 bytes, and the "HHHH" lies beyond them.
   const struct {
      std::string content;
      bool ok;
   } cases[] = {
      { "AbCdEfGhIjKl" + std::string(52, '\r') + "HHHH", false },
      { "AbCdEfGhIjKl" + std::string(60, '\n'), false },
      { "AbCdEfGhIjKl" + std::string(51, '\n'), true },
   };
   int i = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(i);
      std::string path = std::string(tmp.path) + "/key" + std::to_string(i++);
      std::ofstream(path) << c.content;
      ASSERT_EQ(chmod(path.c_str(), 0600), 0);
      char key[MODTARN_SCRAMBLE_KEY_LEN + 1] = "x";
      EXPECT_EQ(ModTarnSession_ReadScrambleKey(path.c_str(), key), c.ok);
      EXPECT_STREQ(key, c.ok ? "AbCdEfGhIjKl" : "");
   }
}

/* The fuzz target's body over its seeds and mutations of them. */
TEST(SessionKey, SeededMutationsOfIdentifiersAndKeyFiles)
{
   peers::Mutator m = { 0x5e55104bULL, 0, ":\n\r0123456789Akz" };
   // Each input is tried both as an identifier and as a key file. A check that fails there calls
   // abort(), which ends the whole test program and not just this test.
   peers::RunSeededMutations(sessionkeyfuzz::Seeds(), 40, m, [](const std::string &in) {
      sessionkeyfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace

// The prefix is tried in both orders, since a comparison that stopped at the end of one argument
// would accept it in one of them.
TEST(SessionKey, SameKeyComparesWholeKeys)
{
   const struct {
      const char *a, *b;
      bool same;
   } cases[] = {
      { "alice1:17", "alice1:17", true },
      { "", "", true },
      { "alice1:17", "alice1:18", false },   /* the last character */
      { "blice1:17", "alice1:17", false },   /* the first */
      { "alice1:17", "alice1:1", false },    /* a prefix */
      { "alice1:1", "alice1:17", false },
      { "", "a", false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(ModTarnSession_SameKey(c.a, c.b) != FALSE, c.same) << c.a << " / " << c.b;
   }
}

// LogText escapes the whole string; LogId replaces what precedes the last ":" with its length and
// escapes the rest. Without a ":" everything is hidden, as it might all be key. The length counts
// bytes before escaping: "a\r\nb" is 4, and so is the row ending in \xc3\xa9, though those two
// bytes are one UTF-8 character.
TEST(SessionKey, LogFormsEscapeAndHideTheKey)
{
   const struct {
      const char *in, *text, *id;
   } cases[] = {
      { "plain:1", "plain:1", "[5 characters]:1" },
      { "a\r\nb", "a\\r\\nb", "[4 characters]" },
      { "\x1b[31m:\t\\", "\\x1b[31m:\\t\\\\", "[5 characters]:\\t\\\\" },
      { "\x01\x7f\xc3\xa9", "\\x01\\x7f\\xc3\\xa9", "[4 characters]" },
      { "", "", "[0 characters]" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(ModTarnSession_LogText(c.in), c.text) << c.in;
      EXPECT_EQ(ModTarnSession_LogId(c.in), c.id) << c.in;
   }
}
