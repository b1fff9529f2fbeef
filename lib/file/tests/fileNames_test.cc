// Splitting names, temporary directories and files, the writable-directory test.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "file/file.h"
#include "file/fileIO.h"
#include "fileTestUtil.h"

// Runs the name, temporary-file and access functions against real paths and checks their results.
// Strings that come back allocated go through Take, which frees them as they are compared. The
// FileTemp tests work inside dir_, the directory TempDirTest makes for each test. One of them
// changes TMPDIR, which belongs to the whole process, and puts it back at its end.
TEST(FileNames, SplitAndPathName)
{
   // Directory and base joined give the path back, so the directory keeps its slash. The path name
   // drops that slash, which leaves "" and not "/" for "/c".
   struct Case {
      const char *path, *dir, *base, *pathName;
   } cases[] = {
      { "/a/b/c", "/a/b/", "c", "/a/b" },
      { "/c", "/", "c", "" },
      { "c", "", "c", "" },
      { "a/", "a/", "", "a" },
      { "", "", "", "" },
   };
   for (const Case &c : cases) {
      char *vol, *dir, *base;
      File_SplitName(c.path, &vol, &dir, &base);
      EXPECT_EQ(Take(vol), "") << c.path;
      EXPECT_EQ(Take(dir), c.dir) << c.path;
      EXPECT_EQ(Take(base), c.base) << c.path;
      char *pn;
      File_GetPathName(c.path, &pn, NULL);
      EXPECT_EQ(Take(pn), c.pathName) << c.path;
   }
   char *base;
   File_SplitName("/x/y", NULL, NULL, &base);   // each output optional
   EXPECT_EQ(Take(base), "y");
}

class FileTemp : public TempDirTest {};

TEST_F(FileTemp, MakeTempNumbersUpAndNeverFollowsLinks)
{
   char *name = nullptr;
   int fd = File_MakeTempInDir(dir_.c_str(), "t", &name);
   ASSERT_GE(fd, 0);
   EXPECT_EQ(Take(name), Path("t0"));
   struct stat st;
   ASSERT_EQ(fstat(fd, &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   close(fd);

   // A planted link at the next name is skipped, its target untouched.
   std::string victim = Path("victim");
   WriteFile(victim, "keep");
   ASSERT_EQ(symlink(victim.c_str(), Path("t1").c_str()), 0);
   fd = File_MakeTempInDir(dir_.c_str(), "t", &name);
   ASSERT_GE(fd, 0);
   // t0 still exists, since only its descriptor was closed, and the link holds t1, so 2 is the
   // first free number.
   EXPECT_EQ(Take(name), Path("t2"));
   close(fd);
   EXPECT_EQ(ReadFile(victim), "keep");

   // An absolute tag gives its directory and base name.
   fd = File_MakeTemp(Path("abs").c_str(), &name);
   ASSERT_GE(fd, 0);
   EXPECT_EQ(Take(name), Path("abs0"));
   close(fd);

   fd = File_MakeTempInDir(Path("missing").c_str(), "t", &name);
   EXPECT_EQ(fd, -1);
   // Before this call name still held the pointer that Take freed, so the check passes only if a
   // failing call stores null.
   EXPECT_EQ(name, nullptr);
}

TEST_F(FileTemp, TmpDirSkipsUnusableTmpdir)
{
   const char *old = getenv("TMPDIR");
   // Copied because setenv may invalidate the string getenv returned. After that, old serves only
   // to tell an unset variable from an empty one.
   std::string saved = old != nullptr ? old : "";

   setenv("TMPDIR", dir_.c_str(), 1);
   EXPECT_EQ(Take(File_GetTmpDir(FALSE)), dir_);

   setenv("TMPDIR", Path("nonexistent").c_str(), 1);
   std::string fallback = Take(File_GetTmpDir(FALSE));
   EXPECT_NE(fallback, Path("nonexistent"));
   EXPECT_TRUE(File_IsWritableDir(fallback.c_str()));

   if (old != nullptr) {
      setenv("TMPDIR", saved.c_str(), 1);
   } else {
      unsetenv("TMPDIR");
   }
}

TEST_F(FileTemp, WritableDirNeedsWriteAndSearch)
{
   EXPECT_TRUE(File_IsWritableDir(dir_.c_str()));
   EXPECT_FALSE(File_IsWritableDir(Path("none").c_str()));
   WriteFile(Path("f"), "x");
   EXPECT_FALSE(File_IsWritableDir(Path("f").c_str()));
   if (geteuid() != 0) {   // root passes every test
      std::string d = Path("ro");
      // Mode 0500 allows reading and searching but not writing.
      ASSERT_EQ(mkdir(d.c_str(), 0500), 0);
      EXPECT_FALSE(File_IsWritableDir(d.c_str()));
      ASSERT_EQ(chmod(d.c_str(), 0600), 0);   // write without search
      EXPECT_FALSE(File_IsWritableDir(d.c_str()));
      chmod(d.c_str(), 0700);
   }
}

TEST_F(FileTemp, AccessModes)
{
   WriteFile(Path("f"), "x");
   // Sets the mode explicitly, so that the checks below don't depend on the umask.
   chmod(Path("f").c_str(), 0600);
   EXPECT_EQ(FileIO_Access(Path("f").c_str(), FILEIO_ACCESS_MODE_EXISTS), FILEIO_SUCCESS);
   // A mode of 0 asks for no permission and succeeds on an existing file.
   EXPECT_EQ(FileIO_Access(Path("f").c_str(), 0), FILEIO_SUCCESS);
   EXPECT_EQ(FileIO_Access(Path("f").c_str(), FILEIO_ACCESS_MODE_READ | FILEIO_ACCESS_MODE_WRITE),
             FILEIO_SUCCESS);
   if (geteuid() != 0) {
      EXPECT_EQ(FileIO_Access(Path("f").c_str(), FILEIO_ACCESS_MODE_EXEC), FILEIO_ERROR);
   }
   EXPECT_EQ(FileIO_Access(Path("none").c_str(), FILEIO_ACCESS_MODE_EXISTS), FILEIO_ERROR);
   EXPECT_TRUE(File_Exists(Path("f").c_str()));
   EXPECT_FALSE(File_Exists(Path("none").c_str()));
}
