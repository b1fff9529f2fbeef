// An abandoned edit leaves the file as it was and frees the lock for others.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "file/fileLock.h"
#include "file/tests/fileTestUtil.h"
#include "vmlist/vmlist.h"

namespace {

// Takes one slot through an edit that is changed and aborted, then checks the file's bytes, the
// lock as another process finds it, and that the slot can be edited again.
class VmListAbortTest : public TempDirTest {};

TEST_F(VmListAbortTest, AbortWritesNothingAndUnlocks)
{
   VmList_Init();
   VmList_SetLockWaitLimit(300);
   std::string list = Path("l.ryls");
   const std::string text = "vmlist4.config = \"/vms/a.ryx\"\nvmlist4.DisplayName = \"A\"\n";
   WriteFile(list, text);
   int s = VmList_OpenSlot(list.c_str(), FALSE);
   ASSERT_GE(s, 0);

   VmList *l = VmList_BeginEdit(s);
   ASSERT_NE(l, nullptr);
   // Had the abort written these two changes, the file would name /vms/b.ryx instead of
   // /vms/a.ryx.
   EXPECT_TRUE(VmList_RemoveAll(l));
   EXPECT_TRUE(VmList_AddPath(l, "/vms/b.ryx"));
   VmList_AbortEdit(l);
   EXPECT_EQ(ReadFile(list), text);   // not even renumbered

   pid_t pid = fork();
   if (pid == 0) {
      Bool locked = FileLock_Lock(list.c_str(), FALSE) == 1;
      // The child reports by exit code, 0 only if lock and unlock both return 1; _exit skips the
      // exit handlers inherited from the parent.
      _exit(locked && FileLock_Unlock(list.c_str(), FALSE) == 1 ? 0 : 1);
   }
   int status = -1;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

   l = VmList_BeginEdit(s);
   ASSERT_NE(l, nullptr);
   VmList_EndEdit(l);
   VmList_CloseSlot(s);
   VmList_SetLockWaitLimit(9999);
}

}  // namespace
