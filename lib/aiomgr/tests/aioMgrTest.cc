// The front end: registry, choice of manager, argument checks, error words.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiomgr/aioMgr.h"
#include "aioTestUtil.h"
#include "../../../tests/support/deathTestChild.h"
#include "err/err.h"
#include "file/fileIO.h"

namespace {

/* A manager that does no I/O, for what only the front end decides. */
const int32_t kFakeHandleSize = 100;
// FakeHook appends here, and the list outlives a single test, so a test that reads it has to clear
// it first.
std::vector<std::string> hookLog;
// The answer of FakeWait. While it is true, AIOMgr_Close takes the handle to have unfinished
// requests and stops the process, so a test must set it back before it closes the handle for real.
bool fakeOutstanding = false;
// Holds the result of the latest FakeOpen only, so a test reads it right after the open it is
// about.
bool fakeOpenSawZeroedArea = false;

void FakeGetParameters(int32_t *mgrSize, int32_t *handleSize)
{
   *mgrSize = 24;
   *handleSize = kFakeHandleSize;
}
Bool FakeInit(AIOMgr *) { return TRUE; }
// A FALSE from Init makes AIOMgr_AddMgr fail and keeps the table out of the registry, so neither a
// lookup by table nor an open by name finds it afterwards.
Bool RefuseInit(AIOMgr *) { return FALSE; }
void FakeCleanup(AIOMgr *) {}
// Checks that the private area arrives zeroed, then overwrites all 100 bytes of it. The writes
// rely on the front end having reserved the full size that FakeGetParameters reported.
AIOMgrError FakeOpen(AIOMgr *, AIOHandle h, const char *, int, AIOOpenAction)
{
   uint8_t *area = (uint8_t *)h->hdr.clientData;
   // Starts true and is only ever ANDed, so one nonzero byte makes the result false for the rest
   // of the loop.
   fakeOpenSawZeroedArea = true;
   for (int i = 0; i < kFakeHandleSize; i++) {
      fakeOpenSawZeroedArea = fakeOpenSawZeroedArea && area[i] == 0;
      area[i] = 0xA5;   // the whole area is the manager's
   }
   return 0x30;   // success with a value: only the type bits decide
}
AIOMgrError FakeClose(AIOHandle) { return 0; }
// Accepts every request without looking at it. A bad argument that stops the process in the death
// test was therefore caught by the front end and not by the manager.
AIOMgrError FakeQueue(AIOHandle, struct iovec *, int, AIOMgrOpType, uint64_t, uint64_t,
                      uint32_t, AIOMgrCompletionFn, void *)
{
   return 0;
}
Bool FakeWait(AIOHandle, int, const uint32_t *) { return fakeOutstanding; }
// No file stands behind the number, so a 42 that comes back through AIOMgr_GetSize shows that the
// call went through this table.
AIOMgrError FakeGetSize(AIOHandle, uint64_t *size)
{
   *size = 42;
   return 0;
}
// Takes the name by way of the manager object, so the log also shows that the object points at the
// table it was registered with.
void FakeHook(AIOMgr *mgr) { hookLog.push_back(mgr->hdr.iface->name); }

// Fills the slots a table needs plus the hook. The empty initializer leaves the others NULL, which
// the death test uses for AIOMgr_Truncate and AIOMgr_SyncPosixIoctl. Tests change single slots in
// their own copy.
AIOMgrInterface FakeTable(const char *name)
{
   AIOMgrInterface t = {};
   t.name = name;
   t.GetParameters = FakeGetParameters;
   t.Init = FakeInit;
   t.Cleanup = FakeCleanup;
   t.Open = FakeOpen;
   t.Close = FakeClose;
   t.Queue = FakeQueue;
   t.Wait = FakeWait;
   t.GetSize = FakeGetSize;
   t.MgrHook = FakeHook;
   return t;
}

using AIOFrontEnd = AIOTest;
using AIOFrontEndDeathTest = AIOTest;

// AIOMgr_EnableMgr with TRUE serves as a lookup of the managers that the fixture's AIOMgr_Init
// registered. The links run SAN, unbuffered, simple, NULL: a new manager goes in at the head. The
// order matters because a search takes the first match.
TEST_F(AIOFrontEnd, RegistryListsNewestFirst)
{
   AIOMgr *simple = AIOMgr_EnableMgr(TRUE, &aioMgrSimpleInterface);
   AIOMgr *unbuf = AIOMgr_EnableMgr(TRUE, &aioMgrUnbufInterface);
   AIOMgr *san = AIOMgr_EnableMgr(TRUE, &aioMgrUnbufSANInterface);
   ASSERT_TRUE(simple && unbuf && san);
   EXPECT_EQ(san->next, unbuf);
   EXPECT_EQ(unbuf->next, simple);
   EXPECT_EQ(simple->next, nullptr);
   EXPECT_EQ(simple->hdr.type, AIO_OBJECT_MGR);
   EXPECT_GT((char *)simple->hdr.clientData, (char *)simple);
   // Equality is allowed: with no private bytes the pointer stands just past the object.
   EXPECT_LE((char *)simple->hdr.clientData, (char *)simple + simple->hdr.size);
}

TEST_F(AIOFrontEnd, NamesAreCaseBlindAndNoneMeansSimple)
{
   std::string file = Path("data.rydk");
   WriteFile(file, Pattern(4096, 1));
   struct Case {
      const char *name;
      const AIOMgrInterface *want;
   } cases[] = {
      { NULL, &aioMgrSimpleInterface },       { "Simple", &aioMgrSimpleInterface },
      { "simple", &aioMgrSimpleInterface },   { "SIMPLE", &aioMgrSimpleInterface },
      { "unbuf", &aioMgrUnbufInterface },     { "UnBuF", &aioMgrUnbufInterface },
      { "UNBUFSAN", &aioMgrUnbufSANInterface }, { "unbufsan", &aioMgrUnbufSANInterface },
   };
   for (const Case &c : cases) {
      AIOHandle h = nullptr;
      AIOMgrError err = AIOMgr_Open(&h, file.c_str(), FILEIO_OPEN_ACCESS_READ, AIO_OPEN, c.name);
      ASSERT_EQ(err, 0u) << (c.name ? c.name : "(null)");
      ASSERT_NE(h, nullptr);
      // Compares the address of the table and not its name, so the check does not depend on how
      // the name is spelled.
      EXPECT_EQ(h->hdr.iface, c.want) << (c.name ? c.name : "(null)");
      EXPECT_EQ(h->hdr.type, AIO_OBJECT_HANDLE);
      EXPECT_FALSE(AIOMgr_IsHandleAsync(h));
      AIOMgr_Close(h);
   }
}

// Each case fails at a different point: the name lookup, the open of a missing file, a safe create
// over an existing file, and a create in a missing directory. File errors carry the file result
// above the four type bits, so not found, which is 6, gives 0x63.
TEST_F(AIOFrontEnd, FailedOpenLeavesTheHandleAlone)
{
   std::string existing = Path("there.rydk");
   WriteFile(existing, Pattern(512, 2));
   // Neither NULL nor a real handle, so an open that stores anything at all on failure is noticed.
   // It is only compared and never dereferenced.
   AIOHandle sentinel = (AIOHandle)(uintptr_t)0x1234;
   struct Case {
      const char *what;
      std::string file;
      AIOOpenAction action;
      const char *mgr;
      AIOMgrError want;
   } cases[] = {
      { "unknown manager", existing, AIO_OPEN, "Buffered", AIOERR_INVALIDMGRTYPE },
      { "missing file", Path("missing.rydk"), AIO_OPEN, "Simple",
        (FILEIO_FILE_NOT_FOUND << 4) | AIOERR_FILEIO },
      { "exists", existing, AIO_OPEN_CREATE_SAFE, "Unbuf",
        (FILEIO_OPEN_ERROR_EXIST << 4) | AIOERR_FILEIO },
      { "no directory", Path("nodir/x.rydk"), AIO_OPEN_CREATE, "UnbufSAN",
        (FILEIO_FILE_NOT_FOUND << 4) | AIOERR_FILEIO },
   };
   for (const Case &c : cases) {
      AIOHandle h = sentinel;
      EXPECT_EQ(AIOMgr_Open(&h, c.file.c_str(), FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                            c.action, c.mgr),
                c.want)
         << c.what;
      EXPECT_EQ(h, sentinel) << c.what;
   }
}

// The enabled flag matters only when an open looks for a manager. A handle keeps its own table, so
// the one opened before the disable still answers AIOMgr_GetSize and closes.
TEST_F(AIOFrontEnd, DisabledManagersAreSkippedButTheirHandlesWork)
{
   std::string file = Path("d.rydk");
   WriteFile(file, Pattern(1024, 3));
   AIOHandle before = nullptr;
   ASSERT_EQ(AIOMgr_Open(&before, file.c_str(), FILEIO_OPEN_ACCESS_READ, AIO_OPEN, "Unbuf"), 0u);

   ASSERT_NE(AIOMgr_EnableMgr(FALSE, &aioMgrUnbufInterface), nullptr);
   AIOHandle h = nullptr;
   EXPECT_EQ(AIOMgr_Open(&h, file.c_str(), FILEIO_OPEN_ACCESS_READ, AIO_OPEN, "unbuf"),
             (AIOMgrError)AIOERR_INVALIDMGRTYPE);
   EXPECT_EQ(h, nullptr);
   uint64_t size = 0;
   EXPECT_EQ(AIOMgr_GetSize(before, &size), 0u);
   EXPECT_EQ(size, 1024u);
   AIOMgr_Close(before);

   // The same table registered twice: disabling finds the newer object, and
   // opens then reach the older one.
   ASSERT_TRUE(AIOMgr_AddMgr(&aioMgrSimpleInterface));
   // The search starts at the newest entry, so this switches off the copy just added. The open
   // with a NULL name below then passes over it and succeeds through the entry made by
   // AIOMgr_Init.
   AIOMgr *newer = AIOMgr_EnableMgr(FALSE, &aioMgrSimpleInterface);
   ASSERT_NE(newer, nullptr);
   ASSERT_EQ(AIOMgr_Open(&h, file.c_str(), FILEIO_OPEN_ACCESS_READ, AIO_OPEN, NULL), 0u);
   EXPECT_EQ(h->hdr.iface, &aioMgrSimpleInterface);
   AIOMgr_Close(h);
   // Enabling again makes the name usable without registering the table a second time.
   ASSERT_EQ(AIOMgr_EnableMgr(TRUE, &aioMgrUnbufInterface)->enabled, TRUE);
   ASSERT_EQ(AIOMgr_Open(&h, file.c_str(), FILEIO_OPEN_ACCESS_READ, AIO_OPEN, "unbuf"), 0u);
   AIOMgr_Close(h);
}

// Registers three fakes and one that refuses, then follows a handle through open, size and close.
// Hooks run in registry order, newest first, so FakeB comes before FakeA although it was added
// after it, and Quiet between them leaves no entry.
TEST_F(AIOFrontEnd, AddedManagersHandlesAndHooks)
{
   AIOMgrInterface a = FakeTable("FakeA");
   AIOMgrInterface b = FakeTable("FakeB");
   AIOMgrInterface quiet = FakeTable("Quiet");
   quiet.MgrHook = NULL;
   AIOMgrInterface refuser = FakeTable("Refuser");
   refuser.Init = RefuseInit;
   ASSERT_TRUE(AIOMgr_AddMgr(&a));
   ASSERT_TRUE(AIOMgr_AddMgr(&quiet));
   ASSERT_TRUE(AIOMgr_AddMgr(&b));
   EXPECT_FALSE(AIOMgr_AddMgr(&refuser));
   EXPECT_EQ(AIOMgr_EnableMgr(TRUE, &refuser), nullptr);

   hookLog.clear();
   AIOMgr_CallMgrHooks();   // built-in hooks do nothing; a NULL hook is skipped
   EXPECT_EQ(hookLog, (std::vector<std::string>{ "FakeB", "FakeA" }));

   AIOHandle h = nullptr;
   EXPECT_EQ(AIOMgr_Open(&h, "x", 0, AIO_OPEN, "refuser"), (AIOMgrError)AIOERR_INVALIDMGRTYPE);
   // The word 0x30 has type bits 0 and value 3. The front end must hand it on unchanged and still
   // deliver the handle, since a test for exactly 0 would take it for a failure.
   ASSERT_EQ(AIOMgr_Open(&h, "x", 0, AIO_OPEN, "fakeb"), 0x30u);
   EXPECT_TRUE(fakeOpenSawZeroedArea);
   EXPECT_EQ(h->hdr.iface, &b);
   EXPECT_GE(h->hdr.size, (int32_t)sizeof(AIOMgrHandle) + kFakeHandleSize);
   // The private area ends exactly where the handle's block ends. The size check above uses "at
   // least" because padding may lie between the header and the area.
   EXPECT_EQ((char *)h->hdr.clientData + kFakeHandleSize, (char *)h + h->hdr.size);
   uint64_t size = 0;
   EXPECT_EQ(AIOMgr_GetSize(h, &size), 0u);
   EXPECT_EQ(size, 42u);
   AIOMgr_Close(h);
}

// EXPECT_DEATH runs its statement in a child process, so the registry and the handle of this
// process stay usable from one check to the next.
TEST_F(AIOFrontEndDeathTest, ProgrammingErrorsStop)
{
   qarsentest::QuickDeaths quick;   // the checks stop the process; its exit is not the matter
   AIOMgrInterface t = FakeTable("Fake");
   ASSERT_TRUE(AIOMgr_AddMgr(&t));
   const AIOMgrInterface full = t;
   // Every required slot, one at a time.
   for (int slot = 0; slot < 9; slot++) {
      // A fresh copy for each round, so exactly one slot is missing. MgrHook is not in the list
      // because a table without a hook is accepted.
      AIOMgrInterface bad = full;
      switch (slot) {
      case 0: bad.name = NULL; break;
      case 1: bad.GetParameters = NULL; break;
      case 2: bad.Init = NULL; break;
      case 3: bad.Cleanup = NULL; break;
      case 4: bad.Open = NULL; break;
      case 5: bad.Close = NULL; break;
      case 6: bad.Queue = NULL; break;
      case 7: bad.Wait = NULL; break;
      case 8: bad.GetSize = NULL; break;
      }
      EXPECT_DEATH(AIOMgr_AddMgr(&bad), "ASSERT") << "slot " << slot;
   }

   AIOHandle h = nullptr;
   ASSERT_EQ(AIOMgr_Open(&h, "x", 0, AIO_OPEN, "Fake"), 0x30u);
   uint8_t buf[16];
   struct iovec v[2] = { { buf, 8 }, { buf + 8, 8 } };
   // The two elements hold 8 + 8 = 16 bytes, but the size argument says 15.
   EXPECT_DEATH(AIOMgr_Queue(h, v, 2, OP_READ, 0, 15, 0, NULL, NULL), "ASSERT");
   EXPECT_DEATH(AIOMgr_Queue(h, v, 0, OP_READ, 0, 0, 0, NULL, NULL), "ASSERT");
   EXPECT_DEATH(AIOMgr_Queue(h, NULL, 1, OP_READ, 0, 0, 0, NULL, NULL), "ASSERT");
   // Here the vector and the size agree at 16, so the operation code is the only thing wrong.
   EXPECT_DEATH(AIOMgr_Queue(h, v, 2, (AIOMgrOpType)2, 0, 16, 0, NULL, NULL), "ASSERT");
   // Two lengths of 2^63 add up to 2^64, which wraps to 0 in 64 bits and so equals the size of 0
   // passed below. Only a check for overflow while adding can catch this.
   struct iovec wrap[2] = { { buf, (size_t)1 << 63 }, { buf, (size_t)1 << 63 } };
   EXPECT_DEATH(AIOMgr_Queue(h, wrap, 2, OP_READ, 0, 0, 0, NULL, NULL), "ASSERT");
   EXPECT_DEATH(AIOMgr_Truncate(h, 0), "ASSERT");       // optional slot left out
   EXPECT_DEATH(AIOMgr_SyncPosixIoctl(h, 0, NULL), "ASSERT");
   EXPECT_DEATH(AIOMgr_SyncWin32Ioctl(h, 0, NULL, 0, NULL, 0, NULL), "NOT_IMPLEMENTED");
   EXPECT_DEATH(AIOMgr_GetSize(NULL, NULL), "ASSERT");
   EXPECT_DEATH(AIOMgr_EnableMgr(TRUE, NULL), "ASSERT");
   EXPECT_DEATH(AIOMgr_Open(NULL, "x", 0, AIO_OPEN, NULL), "ASSERT");
   fakeOutstanding = true;
   EXPECT_DEATH(AIOMgr_Close(h), "outstanding requests");
   // Must come before the real close, which would otherwise stop the test itself.
   fakeOutstanding = false;
   AIOMgr_Close(h);
}

// The low four bits of a word are the type. A system error keeps errno from bit 8 up, so EBUSY,
// 16, becomes 0x1002; a file error keeps its result from bit 4 up, so 9 becomes 0x93. The
// end-of-file result is the exception: it turns into the plain type 7 and not 0x53.
TEST(AIOErrors, WordsOfEveryType)
{
   struct Case {
      AIOMgrErrorType type;
      uint32_t sub;
      AIOMgrError want;
   } cases[] = {
      { AIOERR_SUCCESS, 0, 0 },
      { AIOERR_SUCCESS, 3, 0x30 },   // an ioctl that returned 3
      { AIOERR_ASYNC, 0, 1 },
      { AIOERR_SYSTEM, 0, 0 },       // errno 0 is no failure
      { AIOERR_SYSTEM, EBUSY, 0x1002 },
      { AIOERR_SYSTEM, ENOSPC, (ENOSPC << 8) | 2 },
      { AIOERR_FILEIO, FILEIO_SUCCESS, 0 },
      { AIOERR_FILEIO, FILEIO_READ_ERROR_EOF, AIOERR_ENDOFFILE },
      { AIOERR_FILEIO, FILEIO_FILE_NOT_FOUND, 0x63 },
      { AIOERR_FILEIO, FILEIO_NOSPC, 0x93 },
      { AIOERR_INVALIDMGRTYPE, 0, 4 },
      { AIOERR_SECTORCHECK, 0, 5 },
      { AIOERR_ENDOFFILE, 0, 7 },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(AIOMgr_MakeError(c.type, c.sub), c.want) << c.type << "/" << c.sub;
   }
   // FILEIO_ERROR names no cause of its own, so the word is built from errno as a system error.
   // The value has to be set directly before the call, or another library call could replace it.
   errno = EIO;
   EXPECT_EQ(AIOMgr_MakeErrorFromFileIO(FILEIO_ERROR), (AIOMgrError)((EIO << 8) | 2));
   EXPECT_EQ(AIOMgr_MakeErrorFromFileIO(FILEIO_READ_ERROR_EOF), 7u);
   EXPECT_EQ(AIOMgr_MakeErrorErrno(EACCES), (AIOMgrError)((EACCES << 8) | 2));

   // The way back: 0x1002 >> 8 is 16, and 0x63 >> 4 is 6.
   EXPECT_EQ(AIOMgr_ErrorErrno(0x1002), EBUSY);
   EXPECT_EQ(AIOMgr_ErrorFileIO(0x63), FILEIO_FILE_NOT_FOUND);
   EXPECT_EQ(AIOMgr_ErrorValue(0x30), 3u);
   EXPECT_TRUE(AIOMgr_IsSuccess(0x30));
   EXPECT_FALSE(AIOMgr_IsSuccess(0x1002));
}

// The localized text carries a message id in front, and the English one is the same text without
// it. Success ignores the value bits, so 0 and 0x30 read alike. The word 0x53 still has the file
// layer's text, although AIOMgr_MakeError turns that result into type 7.
TEST(AIOErrors, TextsOfEveryType)
{
   const std::string unknown = "@&!*@*@(msg.aiomgr.unknown)Invalid IO Manager error";
   struct Case {
      AIOMgrError err;
      std::string text;
      std::string english;
   } cases[] = {
      { 0, "@&!*@*@(msg.aiomgr.success)The command completed successfully",
        "The command completed successfully" },
      { 0x30, "@&!*@*@(msg.aiomgr.success)The command completed successfully",
        "The command completed successfully" },
      { 1, "@&!*@*@(msg.aiomgr.async)Command completes asynchronously",
        "Command completes asynchronously" },
      { 0x1002, Err_Errno2String(16), Err_Errno2String(16) },
      { 0x53, FileIO_MsgError(FILEIO_READ_ERROR_EOF), FileIO_ErrorEnglish(FILEIO_READ_ERROR_EOF) },
      { 0x73, FileIO_MsgError(FILEIO_NOPERM), FileIO_ErrorEnglish(FILEIO_NOPERM) },
      { 4, "@&!*@*@(msg.aiomgr.invalid)Invalid IO manager type", "Invalid IO manager type" },
      { 5, "@&!*@*@(msg.aiomgr.sectorcheck)Disk sector size check failed",
        "Disk sector size check failed" },
      { 6, unknown, "Invalid IO Manager error" },
      { 7, "@&!*@*@(msg.aiomgr.endoffile)Read beyond the end of file",
        "Read beyond the end of file" },
      // A file-layer result with no text of its own is an unknown word.
      { (FILEIO_ERROR_LAST << 4) | 3, unknown, "Invalid IO Manager error" },
      { 0xF3, unknown, "Invalid IO Manager error" },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(AIOMgr_Err2String(c.err), c.text) << std::hex << c.err;
      EXPECT_EQ(AIOMgr_Err2StringEnglish(c.err), c.english) << std::hex << c.err;
   }
   // Types 8 to 15 have no meaning. The value bits set by 0x120 must not change that: 9 becomes
   // 0x129, whose low four bits are still 9.
   for (AIOMgrError t = 8; t < 16; t++) {
      EXPECT_EQ(AIOMgr_Err2String(t | 0x120), unknown) << t;
   }
}

}  // namespace
