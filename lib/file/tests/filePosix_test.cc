// Path-level file operations: copy, rename, delete, listing, names.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/file.h"
#include "file/fileIO.h"
#include "fileTestUtil.h"
#include "user/msg.h"

// Drives the path-level operations on real files below dir_ and checks the outcome with
// independent means such as ReadFile and stat. Most tests pair a success with the failure next to
// it, for example a missing source or a missing directory. Returned strings are allocated and pass
// through Take. NamesAndPaths changes the working directory of the whole process and must restore
// it before it ends.
class FilePosix : public TempDirTest {
protected:
   void TearDown() override
   {
      // A failing call can leave a message behind, as the Msg_Present check after a failed copy
      // shows. The reset keeps it from reaching the next test.
      Msg_Reset(FALSE);
      TempDirTest::TearDown();
   }
};

TEST_F(FilePosix, CopyNameToName)
{
   std::string data;
   for (int i = 0; i < 5000; i++) {   // several 1024-byte blocks and a partial one
      // 5000 bytes are 4 * 1024 + 904, so the last block is short. The values include 0 and bytes
      // above 127, so the copy must not treat the data as text.
      data.push_back((char)(i * 7));
   }
   WriteFile(Path("src"), data);
   // The last argument matters once the destination exists: 2 then cancels and returns false, 1
   // overwrites. Here there is no destination yet, so 2 copies.
   ASSERT_TRUE(File_CopyFromNameToName(Path("src").c_str(), Path("dst").c_str(), 2));
   EXPECT_EQ(ReadFile(Path("dst")), data);

   // An existing destination: cancel leaves it, overwrite replaces it.
   WriteFile(Path("dst"), "old");
   EXPECT_FALSE(File_CopyFromNameToName(Path("src").c_str(), Path("dst").c_str(), 2));
   EXPECT_EQ(ReadFile(Path("dst")), "old");
   ASSERT_TRUE(File_CopyFromNameToName(Path("src").c_str(), Path("dst").c_str(), 1));
   EXPECT_EQ(ReadFile(Path("dst")), data);

   EXPECT_FALSE(File_CopyFromNameToName(Path("none").c_str(), Path("x").c_str(), 1));
   EXPECT_TRUE(Msg_Present());
}

TEST_F(FilePosix, RenameAcrossDirectoriesAndFileSystems)
{
   ASSERT_TRUE(File_CreateDirectory(Path("sub").c_str()));
   WriteFile(Path("a"), "payload");
   ASSERT_TRUE(File_Rename(Path("a").c_str(), Path("sub/b").c_str()));
   EXPECT_EQ(ReadFile(Path("sub/b")), "payload");
   EXPECT_FALSE(File_Exists(Path("a").c_str()));

   // Errors other than a cross-device move are not papered over by a copy.
   WriteFile(Path("c"), "x");
   // The missing directory makes the rename fail, and the source must survive that.
   EXPECT_FALSE(File_Rename(Path("c").c_str(), Path("nodir/c").c_str()));
   EXPECT_TRUE(File_Exists(Path("c").c_str()));

   // /dev/shm is usually another file system than /tmp: the copy path.
   struct stat a, b;
   if (stat("/dev/shm", &a) == 0 && stat(dir_.c_str(), &b) == 0 && a.st_dev != b.st_dev &&
       File_IsWritableDir("/dev/shm")) {
      // The process id keeps test runs at the same time from using one name.
      std::string other = "/dev/shm/qarsen-rename-" + std::to_string(getpid());
      ASSERT_TRUE(File_Rename(Path("sub/b").c_str(), other.c_str()));
      EXPECT_EQ(ReadFile(other), "payload");
      EXPECT_FALSE(File_Exists(Path("sub/b").c_str()));
      // This file lies outside dir_, so TearDown would not remove it.
      unlink(other.c_str());
   }
}

TEST_F(FilePosix, DeleteNeverFollowsLinks)
{
   std::string keepDir = Path("keep");
   ASSERT_TRUE(File_CreateDirectory(keepDir.c_str()));
   WriteFile(keepDir + "/precious", "data");

   ASSERT_EQ(symlink((keepDir + "/precious").c_str(), Path("link").c_str()), 0);
   EXPECT_EQ(File_Unlink(Path("link").c_str()), 0);
   EXPECT_EQ(ReadFile(keepDir + "/precious"), "data");
   EXPECT_FALSE(File_IsSymLink(Path("link").c_str()));
   // The link is gone by now: File_Unlink reports that as an error, while File_UnlinkIfExists
   // counts it as success.
   EXPECT_EQ(File_Unlink(Path("link").c_str()), -1);
   EXPECT_EQ(File_UnlinkIfExists(Path("link").c_str()), 0);

   // A tree holding links to files and directories outside it.
   std::string tree = Path("tree");
   ASSERT_TRUE(File_CreateDirectory(tree.c_str()));
   ASSERT_TRUE(File_CreateDirectory((tree + "/d").c_str()));
   WriteFile(tree + "/d/f", "1");
   // If the deletion walked through this link, it would remove keep/precious.
   ASSERT_EQ(symlink(keepDir.c_str(), (tree + "/dirlink").c_str()), 0);
   ASSERT_EQ(symlink((keepDir + "/precious").c_str(), (tree + "/d/filelink").c_str()), 0);
   // A test that follows links would take this entry for missing. It has to be removed all the
   // same, or the directory would not be empty and could not be deleted.
   ASSERT_EQ(symlink("dangling", (tree + "/dangling").c_str()), 0);
   EXPECT_TRUE(File_DeleteDirectoryTree(tree.c_str()));
   EXPECT_FALSE(File_Exists(tree.c_str()));
   EXPECT_EQ(ReadFile(keepDir + "/precious"), "data");

   // A tree that does not exist counts as deleted.
   EXPECT_TRUE(File_DeleteDirectoryTree(Path("missing").c_str()));
   // A link to a directory given as the tree is not walked.
   ASSERT_EQ(symlink(keepDir.c_str(), Path("top").c_str()), 0);
   EXPECT_FALSE(File_DeleteDirectoryTree(Path("top").c_str()));
   EXPECT_EQ(ReadFile(keepDir + "/precious"), "data");
}

TEST_F(FilePosix, ListDirectory)
{
   for (const char *n : { "a", "b", ".hidden" }) {
      WriteFile(Path(n), "");
   }
   char **ids = nullptr;
   int n = File_ListDirectory(dir_.c_str(), &ids);
   // The entries "." and ".." are not reported, while other names with a leading dot are.
   ASSERT_EQ(n, 3);
   std::vector<std::string> names;
   for (int i = 0; i < n; i++) {
      // Each name is an allocation of its own, freed by Take. The array is freed separately after
      // the loop.
      names.push_back(Take(ids[i]));
   }
   free(ids);
   // Directory order is unspecified, so the names are sorted before the comparison.
   std::sort(names.begin(), names.end());
   EXPECT_EQ(names, (std::vector<std::string>{ ".hidden", "a", "b" }));
   EXPECT_EQ(File_ListDirectory(Path("none").c_str(), &ids), -1);
}

TEST_F(FilePosix, NamesAndPaths)
{
   // An absolute path comes back as it is, with ".." unresolved.
   EXPECT_EQ(Take(File_FullPath("/a/../b")), "/a/../b");
   std::string cwd = Take(File_Cwd(NULL));
   ASSERT_EQ(chdir(dir_.c_str()), 0);
   char real[4096];
   // The current directory is reported without symbolic links, so the expected paths start from
   // the resolved form of dir_ in case /tmp is a link.
   ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
   EXPECT_EQ(Take(File_FullPath("x")), std::string(real) + "/x");
   EXPECT_EQ(Take(File_FullPath(NULL)), real);
   ASSERT_EQ(chdir(cwd.c_str()), 0);

   // The number is the count of extensions that follow it. A matching one is replaced; if none
   // matches, as in the next case, the new extension is appended.
   EXPECT_EQ(Take(File_ReplaceExtension("a.txt", ".log", 2, ".txt", ".cfg")), "a.log");
   EXPECT_EQ(Take(File_ReplaceExtension("a.dat", ".log", 2, ".txt", ".cfg")), "a.dat.log");
   // The listed suffix does match the end of the name, but it spans a slash and so is no
   // extension. Replacing it would give "d.log".
   EXPECT_EQ(Take(File_ReplaceExtension("d.txt/a", ".log", 1, ".txt/a")), "d.txt/a.log");

   ASSERT_TRUE(File_CreateDirectory(Path("p").c_str()));
   WriteFile(Path("p/target"), "");
   char *found = nullptr;
   // Search path entries are separated by semicolons, and the relative entry "p" is looked up
   // below the directory given as third argument.
   EXPECT_TRUE(File_FindFileInSearchPath("target", "/nonexistent;p", dir_.c_str(), &found));
   EXPECT_EQ(Take(found), std::string(real) + "/p/target");
   EXPECT_FALSE(File_FindFileInSearchPath("nothing", ".;p", dir_.c_str(), NULL));
}

TEST_F(FilePosix, TypesSizesAndFileSystems)
{
   WriteFile(Path("f"), "12345");
   EXPECT_TRUE(File_IsFile(Path("f").c_str()));
   EXPECT_FALSE(File_IsDirectory(Path("f").c_str()));
   EXPECT_TRUE(File_IsDirectory(dir_.c_str()));
   EXPECT_EQ(File_GetSize(Path("f").c_str()), 5);
   EXPECT_EQ(File_GetSize(Path("none").c_str()), -1);
   EXPECT_GT(File_GetModTime(Path("f").c_str()), 0);
   EXPECT_EQ(File_GetModTime(Path("none").c_str()), -1);
   // Take turns a null into "<null>", so this checks for a non-null result and frees it in one
   // step.
   EXPECT_NE(Take(File_GetModTimeString(Path("f").c_str())), "<null>");
   EXPECT_EQ(File_GetModTimeString(Path("none").c_str()), nullptr);
   EXPECT_GT(File_GetCapacity(Path("not/yet/there").c_str()), 0);   // nearest ancestor
   EXPECT_GE(File_GetFreeSpace(dir_.c_str()), 0);
   EXPECT_FALSE(File_IsRemote(dir_.c_str()));
   // A path that does not exist is reported as remote.
   EXPECT_TRUE(File_IsRemote(Path("none").c_str()));
   EXPECT_TRUE(File_IsSameFile(Path("f").c_str(), Path("f").c_str()));
   // A hard link is a second name for the same inode, so the two paths differ but the file is the
   // same.
   ASSERT_EQ(link(Path("f").c_str(), Path("g").c_str()), 0);
   EXPECT_TRUE(File_IsSameFile(Path("f").c_str(), Path("g").c_str()));
   WriteFile(Path("h"), "");
   EXPECT_FALSE(File_IsSameFile(Path("f").c_str(), Path("h").c_str()));
   EXPECT_NE(Take(File_GetUniqueFileSystemID(Path("f").c_str())), "<null>");
}

TEST_F(FilePosix, ReplaceKeepsMode)
{
   WriteFile(Path("old"), "old");
   chmod(Path("old").c_str(), 0640);
   WriteFile(Path("new"), "new");
   ASSERT_TRUE(File_Replace(Path("old").c_str(), Path("new").c_str()));
   EXPECT_EQ(ReadFile(Path("old")), "new");
   struct stat st;
   ASSERT_EQ(stat(Path("old").c_str(), &st), 0);
   // The contents come from the new file and the permission bits from the one it replaced.
   EXPECT_EQ(st.st_mode & 0777, 0640u);
   EXPECT_FALSE(File_Replace(Path("old").c_str(), Path("gone").c_str()));
}

TEST_F(FilePosix, LargeFileProbeCleansUp)
{
   // The answer depends on the file system and is not checked. What counts is that the directory
   // is empty afterwards.
   File_SupportsLargeFiles(Path("x").c_str());
   char **ids = nullptr;
   EXPECT_EQ(File_ListDirectory(dir_.c_str(), &ids), 0);
   free(ids);
}
