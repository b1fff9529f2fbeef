/* The Tiller frame: error model, connect parameters, exported strings, start-up. */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "connect/cnx.h"
#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "tiller/tiller.h"

namespace {

// Pins the library's tables and small helpers against literal rows: the message for an error code,
// the translation of connection and Tarn results into those codes, stored connect parameters, and
// the parsing of product and daemon texts. The memory tests swap the library's allocation
// routines, held in the global tlr, for counting ones through the CountingMemory fixture, which
// puts the old ones back after each test. The start-up test runs its body in a child process,
// because it initialises IPC state that belongs to the whole process.
TEST(TillerErrors, TextsByCode)
{
   const struct {
      int code;
      const char *text;
   } rows[] = {
      { 0, "Success" },
      { -1, "Out of memory" },
      { -2, "Network failure" },
      { -3, "Invalid arguments" },
      { -4, "Permission denied" },
      { -5, "Not connected" },
      { -6, "Version mismatch" },
      { -7, "Timeout" },
      { -8, "Invalid operation for virtual machine's current state" },
      { -9, "Could not exec qarsen-authd" },
      { -10, "The specified property or variable is invalid or undefined" },
      { -11, "No such virtual machine" },
      { -12, "Already connected" },
      { -13, "Connection lost" },
      { -14, "Unexpected response from qarsen-authd" },
      { -15, "Protocol error" },
      { -16, "Virtual machine requires user input to continue" },
      { -17, "Operation not supported" },
      { -18, "Configuration file is invalid" },
      { -19, "Virtual machine failed to initialize" },
      { -20, "Virtual machine already exists" },
      { -21, "Virtual machine is unavailable" },
      { -22, "Insufficient resources to complete operation" },
      { -23, "Proxy failure" },
      { -24, "Unknown error" },
      { -999, "Unknown error" },
      { 1, "Unknown error" },
      { INT_MIN, "Unknown error" },
   };
   for (const auto &r : rows) {
      EXPECT_STREQ(Tiller_GetErrorMessage(r.code), r.text) << r.code;
   }
}

/* Through a connection's own error, as a failed connect leaves it. */
TEST(TillerErrors, ConnectionCodesTranslateAndKeepTheirText)
{
   // Indexed by connection code. Up to 7 the result is just the negated code, but from 8 on they
   // part (8 gives -9, 9 gives -11), so each code needs its own entry.
   const int expected[16] = { 0, -1, -2, -3, -4, -5, -6, -7, -9, -11, -13, -14, -15, -21, -23, -999 };
   for (int code = CNX_ERR_NO_MEMORY; code <= CNX_ERR_OTHER; code++) {
      VMConnection cnx = Cnx_NewConnection();
      CnxSetError(cnx, code, "daemon said %d", code);
      // Starts from an older error, so the checks fail if either the code or the text is not
      // replaced.
      TillerError e = { 5, strdup("old") };
      TillerSetErrorFromCnx(&e, cnx);
      EXPECT_EQ(e.vm_errno, expected[code]) << code;
      EXPECT_STREQ(e.vm_errmsg, ("daemon said " + std::to_string(code)).c_str());
      free(e.vm_errmsg);
      Cnx_FreeConnection(cnx);
   }
   // The loop starts past CNX_ERR_NONE, so its entry is read from the table directly.
   EXPECT_EQ(expected[CNX_ERR_NONE], 0);
   EXPECT_EQ(Cnx2TillerError[CNX_ERR_NONE], 0);
}

TEST(TillerErrors, TarnResultsTranslate)
{
   const struct {
      int tarnRet, tiller;
   } rows[] = {
      { -1, -999 }, { -2, -999 }, { -3, -17 }, { -6, -3 }, { -7, -1 }, { -14, -13 }, { -25, 0 },
      { -31, -13 }, { -32, -13 }, { -33, -13 }, { -34, -999 }, { -37, -4 }, { -41, -7 },
      { -52, -999 }, { -53, -999 }, { 0, -999 }, { 1, -999 }, { INT_MIN, -999 },
   };
   // INT_MIN has no positive counterpart in an int, so a lookup has to reject it before turning
   // the code into an index.
   for (const auto &r : rows) {
      EXPECT_EQ(TillerTarnErrTranslate(r.tarnRet), r.tiller) << r.tarnRet;
   }
   // The rows sample only some codes; counting the entries that differ from -999 catches a stray
   // one elsewhere. The ten include -25, which translates to 0.
   int nonDefault = 0;
   for (int v : Tarn2TillerError) {
      nonDefault += v != -999;
   }
   EXPECT_EQ(nonDefault, 10) << "only the rows above differ from -999";
}

/* Replaceable memory routines that count what they hand out; restored on exit. */
struct CountingMemory : ::testing::Test {
   static int mallocs, frees;
   static bool failMalloc;
   static void *Malloc(size_t n) { return failMalloc ? nullptr : (mallocs++, malloc(n)); }
   // Counts into mallocs as well, so the totals hold whichever of the two routines the library
   // picks. failMalloc has no effect here.
   static void *Calloc(size_t c, size_t n) { return (mallocs++, calloc(c, n)); }
   static void Free(void *p) { frees += p != nullptr; free(p); }
   // Copied when the fixture is built, before Replace can run. TearDown puts it back even when an
   // ASSERT leaves the test early, so later tests do not inherit the counting routines.
   TillerInitParameters saved = tlr;

   void Replace()
   {
      mallocs = frees = 0;
      failMalloc = false;
      TillerInitParameters p = { Malloc, Calloc, Free };
      EXPECT_TRUE(Tiller_SetMemoryRoutines(&p));
   }
   void TearDown() override { tlr = saved; }
};
int CountingMemory::mallocs, CountingMemory::frees;
bool CountingMemory::failMalloc;

TEST_F(CountingMemory, ExportedStringsAreTheLibrarysOwnWithTheDefaultRoutines)
{
   TillerError e = { 0, nullptr };
   char *s = strdup("value");
   // The same pointer comes back: with the default routines nothing is copied and the caller takes
   // over the string.
   EXPECT_EQ(TillerExportString(s, &e), s);
   Tiller_Free(s);
   char **a = (char **)calloc(3, sizeof *a);
   a[0] = strdup("x");
   a[1] = strdup("y");
   EXPECT_EQ(TillerExportStringArray(a, -1, &e), a);
   free(a[0]);
   free(a[1]);
   Tiller_Free(a);
   EXPECT_EQ(TillerExportString(nullptr, &e), nullptr);
   EXPECT_EQ(e.vm_errno, 0);
}

TEST_F(CountingMemory, ExportedStringsAreCopiesFromReplacedRoutines)
{
   Replace();
   TillerError e = { 0, nullptr };
   // The export takes over its source, which is why the strdup result is neither kept nor freed
   // here.
   char *s = TillerExportString(strdup("value"), &e);
   ASSERT_NE(s, nullptr);
   EXPECT_STREQ(s, "value");
   EXPECT_EQ(mallocs, 1);
   Tiller_Free(s);
   EXPECT_EQ(frees, 1);

   for (int n : { -1, 2 }) {
      char **a = (char **)calloc(3, sizeof *a);
      a[0] = strdup("x");
      a[1] = strdup("y");
      mallocs = frees = 0;
      char **out = TillerExportStringArray(a, n, &e);
      ASSERT_NE(out, nullptr);
      // Two strings and the array itself, the same whether the length was given as 2 or found from
      // the null entry with -1.
      EXPECT_EQ(mallocs, 3) << n;
      EXPECT_STREQ(out[0], "x");
      EXPECT_STREQ(out[1], "y");
      EXPECT_EQ(out[2], nullptr);
      Tiller_Free(out[0]);
      Tiller_Free(out[1]);
      Tiller_Free(out);
   }
   EXPECT_EQ(e.vm_errno, 0);

   /* A failed allocation frees the source and records -1 without detail. */
   failMalloc = true;
   EXPECT_EQ(TillerExportString(strdup("lost"), &e), nullptr);
   EXPECT_EQ(e.vm_errno, -1);
   EXPECT_EQ(e.vm_errmsg, nullptr);
   char **a = (char **)calloc(2, sizeof *a);
   a[0] = strdup("x");
   // Reset so that the -1 below must come from the array call and not from the string before it.
   e.vm_errno = 0;
   EXPECT_EQ(TillerExportStringArray(a, 1, &e), nullptr);
   EXPECT_EQ(e.vm_errno, -1);
}

TEST_F(CountingMemory, LastErrorTextWithAndWithoutDetail)
{
   TillerError e = { 0, nullptr };
   TillerSetError(&e, -4, "no rights on /vm/x");
   char *text = nullptr;
   EXPECT_EQ(TillerGetLastError(&e, &text), -4);
   EXPECT_STREQ(text, "Permission denied: no rights on /vm/x");
   Tiller_Free(text);
   // A null detail also drops the text left by the previous error.
   TillerSetError(&e, -4, nullptr);
   EXPECT_EQ(e.vm_errmsg, nullptr);
   // A caller that wants only the code may pass no place for the text.
   EXPECT_EQ(TillerGetLastError(&e, nullptr), -4);

   Replace();
   EXPECT_EQ(TillerGetLastError(&e, &text), -4);
   EXPECT_STREQ(text, "Permission denied");
   EXPECT_EQ(mallocs, 1) << "the text comes from the caller's routine";
   Tiller_Free(text);
   EXPECT_EQ(frees, 1);
}

TEST(TillerConnectParams, StoresWhatWasGivenWithDefaults)
{
   const int def = Tiller_GetDefaultTCPPort();
   EXPECT_EQ(def, 902);
   // Empty and null strings are both stored as null. Ports 0 and -5 fall back to the default,
   // while 1 is kept.
   const struct {
      const char *host, *user, *pass;
      int port;
      const char *wantHost, *wantUser, *wantPass;
      int wantPort;
   } rows[] = {
      { "h", "u", "p", 4000, "h", "u", "p", 4000 },
      { "", "", "", 0, nullptr, nullptr, nullptr, def },
      { nullptr, nullptr, nullptr, -5, nullptr, nullptr, nullptr, def },
      { "h", "", "p", 1, "h", nullptr, "p", 1 },
   };
   for (const auto &r : rows) {
      TillerConnectParams *cp = Tiller_ConnectParamsNew(r.host, r.port, r.user, r.pass);
      ASSERT_NE(cp, nullptr);
      // The clone goes through the same checks as the original and is destroyed first; a string
      // shared by the two would then be freed twice.
      for (TillerConnectParams *c : { cp, TillerAuthCloneConnectParams(cp) }) {
         EXPECT_EQ(c->port, r.wantPort);
         EXPECT_STREQ(c->hostname, r.wantHost);
         EXPECT_STREQ(c->username, r.wantUser);
         EXPECT_STREQ(c->password, r.wantPass);
         if (c != cp) {
            // Two null passwords would compare equal, so the pointer check needs a real one.
            if (cp->password != nullptr) {
               EXPECT_NE(c->password, cp->password) << "a copy of its own";
            }
            Tiller_ConnectParamsDestroy(c);
         }
      }
      Tiller_ConnectParamsDestroy(cp);
   }
   Tiller_ConnectParamsDestroy(nullptr);
}

/*
 * Reads bytes of a block after it was freed: its memory stays mapped (the
 * sanitizer's quarantine, or the heap), and only the allocator's first
 * words are overwritten.
 */
__attribute__((no_sanitize_address, noinline)) bool
TailIsZero(const volatile char *p, size_t from, size_t to)
{
   // volatile keeps the compiler from dropping these reads; the byte at index to is not included.
   for (size_t i = from; i < to; i++) {
      if (p[i] != 0) {
         return false;
      }
   }
   return true;
}

TEST(TillerConnectParams, PasswordIsZeroedOnDestroy)
{
   // Long enough to leave a tail past the allocator's words: bytes 16 to 47 are checked, 32 of the
   // 48.
   const std::string pw(48, 's');
   TillerConnectParams *cp = Tiller_ConnectParamsNew("h", 0, "u", pw.c_str());
   ASSERT_NE(cp, nullptr);
   // Taken before the destroy, after which cp may no longer be read.
   const char *kept = cp->password;
   Tiller_ConnectParamsDestroy(cp);
   EXPECT_TRUE(TailIsZero(kept, 16, pw.size()));
}

TEST(TillerFrame, ConstantsAndClipping)
{
   EXPECT_STREQ(Tiller_Version(), "1.01");
   const struct {
      const char *in, *out;
   } rows[] = {
      { "200 ok", "ok" },
      { "230 first\n230 second", "first\nsecond" },
      { "200 a\n20\n200 c", "a\n20\n200 c" },   /* a short line ends the work */
      { "", "" },
      { "abc", "abc" },
   };
   for (const auto &r : rows) {
      // Clipping works in place, so each literal is copied with its terminator into writable
      // memory. A line loses its code and the space after it: "200 ok" becomes "ok".
      std::vector<char> b(r.in, r.in + strlen(r.in) + 1);
      TillerClipQsnAuthdString(b.data());
      EXPECT_STREQ(b.data(), r.out) << r.in;
   }
   int64_t t0 = Tiller_ProfilerGetTime();
   EXPECT_GT(t0, 0);
   // Equal is allowed, as two readings can fall on the same tick.
   EXPECT_GE(Tiller_ProfilerGetTime(), t0);
}

TEST(TillerFrame, ProductTexts)
{
   // The type picks the argument that counts: 1 and 2 look at the product (2 also at the platform,
   // so the KTV row gives 2 on platform 1 and 1 on platform 2), 3 at the number in the build, 4 to
   // 6 at the version. From "3.5.1 extra" those last three give 3, 5 and 1. The unknown type 9
   // gives 0.
   const struct {
      int type;
      const char *product, *version, *build;
      int platform, want;
   } rows[] = {
      { 1, "Qarsen HBZ Server", "1.0", "", 1, 3 },
      { 1, "Qarsen KTV Server", "1.0", "", 1, 2 },
      { 1, "Qarsen Dravel", "1.0", "", 1, 1 },
      { 1, "Other", "1.0", "", 1, 4 },
      { 2, "Qarsen HBZ Server", "1.0", "", 1, 3 },
      { 2, "Qarsen KTV Server", "1.0", "", 1, 2 },
      { 2, "Qarsen KTV Server", "1.0", "", 2, 1 },
      { 2, "Qarsen HBZ Server", "1.0", "", 7, 4 },
      { 3, "", "", "build-12345", 0, 12345 },
      { 3, "", "", "release", 0, 0 },
      { 4, "", "3.5.1 extra", "", 0, 3 },
      { 5, "", "3.5.1 extra", "", 0, 5 },
      { 6, "", "3.5.1 extra", "", 0, 1 },
      { 4, "", "3.5.1", "", 0, 3 },
      { 5, "", "3.5.1", "", 0, 5 },
      { 6, "", "3.5.1", "", 0, 0 },
      { 5, "", "3", "", 0, 0 },
      { 9, "", "3.5.1", "", 0, 0 },
   };
   for (const auto &r : rows) {
      std::vector<char> v(r.version, r.version + strlen(r.version) + 1);
      // No row expects -1, so a call that writes nothing fails even where 0 is wanted.
      int out = -1;
      TillerProdStringToEnum(r.type, r.product, v.data(), r.build, r.platform, &out);
      EXPECT_EQ(out, r.want) << r.type << " " << r.product << " " << r.version << " " << r.build;
   }
}

/* In a process whose host program runs IPC already, start-up does nothing. */
TEST(TillerFrameDeathTest, InitInAProcessWithIPCChangesNothing)
{
   // The threadsafe style runs the test program again for the child, so the body starts without
   // any library or IPC state that other tests set up here.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The host takes its own IPC identity first, then Tiller_Init must succeed twice and leave the
   // thread name, module, thread count and the handler of message 632 as they were. _exit skips
   // exit handlers and static destructors, so the exit code reports just this check.
   EXPECT_EXIT(
      {
         CommonState_Init();
         Poll_Init(POLL_BEHAVIOR_DEFAULT);
         IPC_Init(NULL);
         IPCThreadParams p;
         IPC_InitParams(&p, "Host", 7, 0x10000, FALSE);
         IPC_RemoteInit(&p);
         int threads = IPC_GetState()->numThreads;
         RYXferHandler logHandler = RYXfer_GetState()->msgTable[632].handler;
         bool ok = Tiller_Init() && Tiller_Init();
         ok = ok && strcmp(IPC_GetCurrentThreadName(), "Host") == 0 &&
              IPC_GetCurrentModule() == 7 && IPC_GetState()->numThreads == threads &&
              RYXfer_GetState()->msgTable[632].handler == logHandler;
         _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
