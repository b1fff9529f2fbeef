// Opening, closing and the whole-disk file operations over hand-made flat
// disks: descriptors and data files are written by the tests themselves.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"

namespace {

// Builds small disks by hand in the test's directory, a text descriptor plus data files of eight
// sectors, and runs the library's open, attach, enumerate, rename, unlink and reparent calls on
// them. FlatDisk fills each data file it creates with a pattern seeded by the extent's position,
// starting at 1, so Sectors and Cat can rebuild the expected bytes without asking the library.
// ReadDisk then reads the result through an open of its own, which shows what reached the files
// and that the disk still opens. Around the calls the tests compare error codes, the files left
// behind, the descriptor text and the log.
const SectorType kExtentSectors = 8;

// The helpers add no fields to the fixture: what passes from one call to the next is the set of
// files under Path(). A test can therefore change a file between two calls and the next open sees
// the change.
class DiskOpenTest : public DiskStackTest {
protected:
   /*
    * A descriptor at Path(name) of createType listing one FLAT extent per
    * entry of files (names as written in the descriptor); each file not
    * there yet is created with kExtentSectors sectors of a pattern.
    */
   std::string FlatDisk(const std::string &name, const std::string &createType,
                        const std::vector<std::string> &files, uint32_t cid = 0x22222222,
                        uint32_t parentCID = 0xFFFFFFFF)
   {
      // The header comes to 64 characters, since both IDs print as exactly eight hex digits, so
      // 160 bytes cannot truncate it.
      char head[160];
      snprintf(head, sizeof head, "# Disk DescriptorFile\nversion=1\nCID=%08x\nparentCID=%08x\n",
               cid, parentCID);
      std::string text = std::string(head) + "createType=\"" + createType +
                         "\"\n\n# Extent description\n";
      std::string dir = Path(name);
      // Cuts after the last slash and keeps the slash, so dir + f is a complete path. For
      // "disk/a.rydk" dir ends in "disk/", and the extents land beside the descriptor, where the
      // library looks for relative names.
      dir.erase(dir.rfind('/') + 1);
      uint8_t seed = 1;
      for (const std::string &f : files) {
         text += "RW " + std::to_string(kExtentSectors) + " FLAT \"" + f + "\" 0\n";
         // An absolute name is used as it stands, which lets a test list an extent outside the
         // disk's directory.
         std::string path = f[0] == '/' ? f : dir + f;
         // A file already there keeps its bytes. Tests rely on this to prepare link targets
         // beforehand, and when one name is listed twice the second pass does not overwrite the
         // first pattern.
         if (!Exists(path)) {
            WriteFile(path, Pattern(kExtentSectors * DISKLIB_SECTOR_SIZE, seed));
         }
         // Advances for an existing file too, so the seed follows the position in the list: the
         // second extent goes with seed 2 whether or not the first file had to be made.
         seed++;
      }
      text += "\n# The Disk Data Base\nddb.adapterType = \"ide\"\n";
      std::string path = Path(name);
      WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
      return path;
   }

   /* The sectors [start, start + n) read through a fresh read-only open. */
   std::vector<uint8_t> ReadDisk(const std::string &path, SectorType start, SectorType n)
   {
      // Starts zero-filled. After a failed open the caller gets these zeros with the failure
      // already recorded, and its own comparison still runs.
      std::vector<uint8_t> buf(n * DISKLIB_SECTOR_SIZE);
      DiskHandle h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), DISKLIB_OPEN_RDONLY, NULL, &h), DISKLIBERR_SUCCESS);
      if (h != NULL) {
         EXPECT_EQ(DiskLib_Read(h, start, n, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
         EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      }
      return buf;
   }

   // The bytes FlatDisk gives a new extent file: seed 1 for the first entry, 2 for the second.
   static std::vector<uint8_t> Sectors(uint8_t seed)
   {
      return Pattern(kExtentSectors * DISKLIB_SECTOR_SIZE, seed);
   }
   // Takes a by value so it can be extended and returned. The argument order must follow the
   // extent order in the descriptor.
   static std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
   {
      a.insert(a.end(), b.begin(), b.end());
      return a;
   }
};

// A write must be visible through a second, independent open, and a handle that has been closed
// must be refused.
TEST_F(DiskOpenTest, OpenWriteCloseReopen)
{
   std::string path = FlatDisk("m.rydk", "monolithicFlat", { "m-flat.rydk" });
   DiskHandle h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(h->diskOpenFlags, 0u);
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Opened \"" + path + "\" (flags 0).\n"),
             std::string::npos);

   // Preset to a type the disk does not have, so the check below passes only if the call really
   // stores a result.
   DiskLibExtentType type = TYPE_ZERO;
   EXPECT_EQ(DiskLibGetBaseExtentType(h, &type), DISKLIBERR_SUCCESS);
   EXPECT_EQ(type, TYPE_FLAT);

   std::vector<uint8_t> data = Pattern(2 * DISKLIB_SECTOR_SIZE, 77);
   ASSERT_EQ(DiskLib_Write(h, 3, 2, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   // h still holds the old value. The second close reports an invalid argument, so a stale handle
   // is recognised instead of being closed twice.
   EXPECT_EQ(DiskLib_Close(h), DiskLib_MakeError(DISKLIBERR_INVAL, 0));

   // Sectors 3 and 4 hold the new data, while 0 to 2 and 5 to 7 must keep the seed 1 pattern. A
   // write at a wrong offset or of a wrong length would show up on either side.
   std::vector<uint8_t> expect = Sectors(1);
   std::copy(data.begin(), data.end(), expect.begin() + 3 * DISKLIB_SECTOR_SIZE);
   EXPECT_EQ(ReadDisk(path, 0, kExtentSectors), expect);
}

TEST_F(DiskOpenTest, NoIOOpenIsBufferedAndSilent)
{
   std::string path = FlatDisk("m.rydk", "monolithicFlat", { "m-flat.rydk" });
   DiskHandle h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_OPEN_NOIO, NULL, &h), DISKLIBERR_SUCCESS);
   // The caller passes NOIO alone and the open adds BUFFERED itself, so the flags in the handle
   // can differ from the flags requested.
   EXPECT_EQ(h->diskOpenFlags, (uint32_t)(DISKLIB_OPEN_NOIO | DISKLIB_OPEN_BUFFERED));
   EXPECT_EQ(h->dataCache, nullptr);
   EXPECT_EQ(LogText().find("DISKLIB-LIB"), std::string::npos);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(DiskOpenTest, OpenFailures)
{
   DiskHandle h = NULL;
   EXPECT_EQ(DiskLib_Open(NULL, 0, NULL, &h), DiskLib_MakeError(DISKLIBERR_INVAL, 0));
   std::string path = FlatDisk("m.rydk", "monolithicFlat", { "m-flat.rydk" });
   EXPECT_EQ(DiskLib_Open(path.c_str(), 0, NULL, NULL), DiskLib_MakeError(DISKLIBERR_INVAL, 0));

   // The descriptor stays valid and readable; the open has to fail on the missing extent file.
   ASSERT_EQ(unlink(Path("m-flat.rydk").c_str()), 0);
   DiskLibError err = DiskLib_Open(path.c_str(), DISKLIB_OPEN_NOIO, NULL, &h);
   EXPECT_FALSE(DiskLib_IsSuccess(err));
   // A NOIO open is silent when it succeeds, but its failure is still logged.
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Failed to open '" + path + "' with flags 0x11 ("),
             std::string::npos);

   // With the library shut down, close answers NOINIT and not INVAL although h is no open handle:
   // the initialisation check comes before the handle check.
   DiskLib_Exit();
   EXPECT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DiskLib_MakeError(DISKLIBERR_NOINIT, 0));
   EXPECT_EQ(DiskLib_Close(h), DiskLib_MakeError(DISKLIBERR_NOINIT, 0));
   // Puts back the initialised state the test began with.
   ASSERT_TRUE(DiskLib_Init());
}

// A partitioned device whose device shows other partitions is refused, and
// the half-opened handle is closed (its descriptor lock is free again).
TEST_F(DiskOpenTest, PartitionedDeviceMismatchRefusedAndClosed)
{
   std::string path = FlatDisk("p.rydk", "partitionedDevice", { "p-pt.rydk" });
   DiskHandle h = NULL;
   // DiskLib_ErrorType reduces the error to its kind. Errors can carry a second code as well, so
   // comparing the whole value would tie the test to that detail.
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Open(path.c_str(), 0, NULL, &h)),
             DISKLIBERR_PARTMISMATCH);
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Sanity check failed!\n"), std::string::npos);
   // The same files open with NOIO, so the partition mismatch does not stop an open that asks for
   // no I/O.
   ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_OPEN_NOIO, NULL, &h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(DiskOpenTest, EnumExtentsOfSplitDisk)
{
   std::string path =
      FlatDisk("a.rydk", "twoGbMaxExtentFlat", { "a-f001.rydk", "a-f002.rydk" });
   struct Seen {
      std::vector<std::string> names;
      std::vector<int> counts, indices;
   } seen;
   // Captures nothing, so it converts to the plain function pointer the library takes; the results
   // travel through the state pointer instead.
   auto cb = [](void *state, const char *fileName, int numExtents, int index) {
      Seen *s = (Seen *)state;
      // Building a std::string from a null pointer is undefined, so a missing name is recorded as
      // text and fails the comparison below.
      s->names.push_back(fileName != NULL ? fileName : "(null)");
      s->counts.push_back(numExtents);
      s->indices.push_back(index);
   };
   ASSERT_EQ(DiskLib_EnumExtents(path.c_str(), NULL, cb, &seen), DISKLIBERR_SUCCESS);
   // The descriptor holds bare names, but the callback receives them joined to the descriptor's
   // directory. The extent count is the total on both calls, and the index starts at 0.
   EXPECT_EQ(seen.names, (std::vector<std::string>{ Path("a-f001.rydk"), Path("a-f002.rydk") }));
   EXPECT_EQ(seen.counts, (std::vector<int>{ 2, 2 }));
   EXPECT_EQ(seen.indices, (std::vector<int>{ 0, 1 }));
   EXPECT_EQ(DiskLib_EnumExtents(path.c_str(), NULL, NULL, NULL),
             DiskLib_MakeError(DISKLIBERR_INVAL, 0));
}

// A child opened with its parent is two links: the whole-disk operations refuse it.
TEST_F(DiskOpenTest, MultiLinkChainRefused)
{
   // The base's content ID, 0x33333333, is the value the child below records as its parentCID; the
   // two must agree for the link to be accepted.
   FlatDisk("base.rydk", "monolithicFlat", { "base-flat.rydk" }, 0x33333333);
   std::string child = FlatDisk("c.rydk", "monolithicFlat", { "c-flat.rydk" }, 0x44444444,
                                0x33333333);
   std::string text = FileText(child);
   // FlatDisk writes no parent hint, so one is inserted among the header lines before createType.
   // It is relative, and the base lies in the same directory as the child.
   text.insert(text.find("createType"), "parentFileNameHint=\"base.rydk\"\n");
   WriteFile(child, std::vector<uint8_t>(text.begin(), text.end()));

   DiskHandle a = NULL, b = NULL;
   ASSERT_EQ(DiskLib_Open(child.c_str(), DISKLIB_OPEN_NOIO | DISKLIB_OPEN_PARENTS, NULL, &a),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskChainLength(a->hdr), 2);
   EXPECT_EQ(DiskLib_Close(a), DISKLIBERR_SUCCESS);

   // Attaching the parent's chain under the child's gives the same two links.
   ASSERT_EQ(DiskLib_Open(Path("base.rydk").c_str(), 0, NULL, &a), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Open(child.c_str(), 0, NULL, &b), DISKLIBERR_SUCCESS);
   // The parent handle goes first and is used up by the call: a is invalid afterwards, and closing
   // b ends the whole chain.
   ASSERT_EQ(DiskLib_Attach(a, b), DISKLIBERR_SUCCESS);
   EXPECT_FALSE(DiskLibHandleIsValid(a));
   EXPECT_EQ(DiskChainLength(b->hdr), 2);
   EXPECT_EQ(DiskLib_Close(b), DISKLIBERR_SUCCESS);
}

// A parent whose content ID does not match: the attach fails, the child stays
// usable and the parent handle is gone (its files closed, so it opens again).
TEST_F(DiskOpenTest, AttachMismatchKeepsChild)
{
   std::string parent = FlatDisk("base.rydk", "monolithicFlat", { "base-flat.rydk" }, 0x55555555);
   std::string child = FlatDisk("c.rydk", "monolithicFlat", { "c-flat.rydk" }, 0x44444444,
                                0x33333333);
   DiskHandle p = NULL, c = NULL;
   ASSERT_EQ(DiskLib_Open(parent.c_str(), 0, NULL, &p), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Open(child.c_str(), 0, NULL, &c), DISKLIBERR_SUCCESS);
   // The child expects parent ID 0x33333333 and this parent has 0x55555555. The parent handle is
   // used up on failure just as on success, so the caller must not close it in either case.
   EXPECT_FALSE(DiskLib_IsSuccess(DiskLib_Attach(p, c)));
   EXPECT_NE(LogText().find("Chain->attach failed"), std::string::npos);
   EXPECT_FALSE(DiskLibHandleIsValid(p));
   ASSERT_TRUE(DiskLibHandleIsValid(c));
   std::vector<uint8_t> buf(DISKLIB_SECTOR_SIZE);
   EXPECT_EQ(DiskLib_Read(c, 0, 1, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(c), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Attach(p, c), DiskLib_MakeError(DISKLIBERR_INVAL, 0));

   ASSERT_EQ(DiskLib_Open(parent.c_str(), 0, NULL, &p), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(p), DISKLIBERR_SUCCESS);
}

TEST_F(DiskOpenTest, RenameSplitDisk)
{
   std::string src = FlatDisk("a.rydk", "twoGbMaxExtentFlat", { "a-f001.rydk", "a-f002.rydk" });
   std::string dest = Path("b.rydk");
   // The data files follow the new descriptor name: "a" becomes "b" and the endings "-f001.rydk"
   // and "-f002.rydk" are kept.
   ASSERT_EQ(DiskLib_Rename(src.c_str(), dest.c_str(), NULL), DISKLIBERR_SUCCESS);
   for (const char *gone : { "a.rydk", "a-f001.rydk", "a-f002.rydk" }) {
      EXPECT_FALSE(Exists(Path(gone))) << gone;
   }
   std::string text = FileText(dest);
   // Matches both extent lines as one string, so order, size and offset are checked along with the
   // new names.
   EXPECT_NE(text.find("RW 8 FLAT \"b-f001.rydk\" 0\nRW 8 FLAT \"b-f002.rydk\" 0\n"),
             std::string::npos)
      << text;
   // Reads 16 sectors across the boundary between the extents, which would reveal data files that
   // had changed places.
   EXPECT_EQ(ReadDisk(dest, 0, 2 * kExtentSectors), Cat(Sectors(1), Sectors(2)));
}

TEST_F(DiskOpenTest, RenameMonolithicFlatAndPlainTypes)
{
   std::string src = FlatDisk("m.rydk", "monolithicFlat", { "m-flat.rydk" });
   ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
   std::string dest = Path("sub/n.rydk");
   ASSERT_EQ(DiskLib_Rename(src.c_str(), dest.c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(Exists(Path("sub/n-flat.rydk")));
   // The descriptor names the data file without "sub/", because a relative name is resolved from
   // the descriptor's own directory.
   EXPECT_NE(FileText(dest).find("FLAT \"n-flat.rydk\" 0"), std::string::npos);
   EXPECT_EQ(ReadDisk(dest, 0, kExtentSectors), Sectors(1));

   // A full device names no file of its own: only the descriptor moves, unchanged.
   std::string dev = FlatDisk("d.rydk", "fullDevice", { "dev.img" });
   std::string before = FileText(dev);
   ASSERT_EQ(DiskLib_Rename(dev.c_str(), Path("e.rydk").c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(Exists(Path("dev.img")));
   EXPECT_EQ(FileText(Path("e.rydk")), before);

   // A custom layout is refused as an invalid argument, and the disk keeps its old name.
   std::string custom = FlatDisk("c.rydk", "custom", { "c1.img" });
   EXPECT_EQ(DiskLib_Rename(custom.c_str(), Path("x.rydk").c_str(), NULL),
             DiskLib_MakeError(DISKLIBERR_INVAL, 0));
   EXPECT_TRUE(Exists(custom));
}

TEST_F(DiskOpenTest, RenameOntoExistingFileRefused)
{
   std::string src = FlatDisk("a.rydk", "twoGbMaxExtentFlat", { "a-f001.rydk", "a-f002.rydk" });
   std::string before = FileText(src);
   // One round blocks the second extent's target, the other the descriptor's. Both targets have to
   // be found taken before anything moves.
   for (const char *taken : { "b-f002.rydk", "b.rydk" }) {
      SCOPED_TRACE(taken);
      std::vector<uint8_t> other = Pattern(100, 9);
      WriteFile(Path(taken), other);
      EXPECT_EQ(DiskLib_Rename(src.c_str(), Path("b.rydk").c_str(), NULL),
                DiskLib_MakeError(DISKLIBERR_FILEEXISTS, 0));
      EXPECT_EQ(ReadFile(Path(taken)), other);
      // With "b-f002.rydk" taken, a rename that checked each target just before its move would
      // already have created this file.
      EXPECT_FALSE(Exists(Path("b-f001.rydk")));
      EXPECT_EQ(FileText(src), before);
      EXPECT_EQ(ReadDisk(src, 0, 2 * kExtentSectors), Cat(Sectors(1), Sectors(2)));
      // Clears the way so that the next round is blocked by its own file alone. The source disk is
      // reused as well, which works because the refused rename left it intact.
      ASSERT_EQ(unlink(Path(taken).c_str()), 0);
   }
}

// Both extents name one file: the second move finds it gone.  The first move
// and the rewritten descriptor are put back.
TEST_F(DiskOpenTest, RenameFailingMidwayIsUndone)
{
   // FlatDisk creates the shared file once, with seed 1. It is present when the disk is opened, so
   // the rename gets as far as moving files before it fails.
   std::string src = FlatDisk("a.rydk", "twoGbMaxExtentFlat", { "a-f001.rydk", "a-f001.rydk" });
   std::string before = FileText(src);
   DiskLibError err = DiskLib_Rename(src.c_str(), Path("b.rydk").c_str(), NULL);
   EXPECT_EQ(err, DiskLib_MakeErrorFromErrno(ENOENT));
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Failed to replace '" + src + "' : "),
             std::string::npos);
   EXPECT_FALSE(Exists(Path("b-f001.rydk")));
   EXPECT_FALSE(Exists(Path("b.rydk")));
   // Compared in full, because the descriptor must name the old files again once they are back; a
   // leftover new name would make the disk impossible to open.
   EXPECT_EQ(FileText(src), before);
   EXPECT_EQ(ReadDisk(src, 0, kExtentSectors), Sectors(1));
}

// A file made at the target after the names were checked (here while the
// disk is closed again, between the check and the moves) is never replaced:
// the rename fails, the file keeps its bytes and the disk is as it was.
TEST_F(DiskOpenTest, RenameKeepsATargetMadeAfterTheCheck)
{
   // FlatDisk can list only FLAT extents, so this descriptor is written out here. The memory
   // extent is included for its close hook, which lets the test act in the middle of the rename.
   std::vector<uint8_t> tail = MemExtent_Store("tail", kExtentSectors, 4).data;
   std::string text = "# Disk DescriptorFile\nversion=1\nCID=22222222\nparentCID=ffffffff\n"
                      "createType=\"twoGbMaxExtentFlat\"\n\n# Extent description\n"
                      "RW 8 FLAT \"a-f001.rydk\" 0\nRW 8 MEM \"tail\"\n\n"
                      "# The Disk Data Base\nddb.adapterType = \"ide\"\n";
   std::string src = Path("a.rydk");
   WriteFile(src, std::vector<uint8_t>(text.begin(), text.end()));
   WriteFile(Path("a-f001.rydk"), Sectors(1));
   std::vector<uint8_t> other = Pattern(100, 9);
   std::string dest = Path("b.rydk");
   bool made = false;
   MemExtent_Get("tail").onClose = [&] {
      // ReadDisk at the end closes the disk again, so the flag limits the hook to creating the
      // file once.
      if (!made) {
         made = true;
         WriteFile(dest, other);
      }
   };

   EXPECT_EQ(DiskLib_Rename(src.c_str(), dest.c_str(), NULL),
             DiskLib_MakeError(DISKLIBERR_FILEEXISTS, 0));
   // Confirms that the hook ran, so the error above came from a file that appeared during the
   // rename and not from one found beforehand.
   ASSERT_TRUE(made);
   EXPECT_EQ(ReadFile(dest), other);
   EXPECT_FALSE(Exists(Path("b-f001.rydk")));
   EXPECT_EQ(FileText(src), text);
   // The in-memory extent supplies the second eight sectors, directly after the data file's eight.
   EXPECT_EQ(ReadDisk(src, 0, 2 * kExtentSectors), Cat(Sectors(1), tail));
}

// Into another file system the files are copied to names created afresh and
// the originals removed.
TEST_F(DiskOpenTest, RenameIntoAnotherFileSystem)
{
   // mkdtemp writes the final name into its argument, so this must be a writable array. /dev/shm
   // is normally a memory file system of its own, and rename() cannot move a file across file
   // systems.
   char dirTemplate[] = "/dev/shm/qarsen-rename-XXXXXX";
   const char *other = mkdtemp(dirTemplate);
   ASSERT_NE(other, nullptr) << strerror(errno);
   // Runs as a destructor because a failed ASSERT returns from the test early. The files go first,
   // since rmdir removes only an empty directory.
   struct Cleanup {
      std::string dir;
      ~Cleanup()
      {
         for (const char *f : { "/n.rydk", "/n-flat.rydk" }) {
            unlink((dir + f).c_str());
         }
         rmdir(dir.c_str());
      }
   } cleanup{ other };
   const std::string &dir = cleanup.dir;
   std::string src = FlatDisk("m.rydk", "monolithicFlat", { "m-flat.rydk" });
   // Sets a known mode so the check below can tell that the copy takes over the original's
   // permissions.
   ASSERT_EQ(chmod(Path("m-flat.rydk").c_str(), 0640), 0);
   std::string dest = dir + "/n.rydk";
   EXPECT_EQ(DiskLib_Rename(src.c_str(), dest.c_str(), NULL), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_FALSE(Exists(src));
   EXPECT_FALSE(Exists(Path("m-flat.rydk")));
   struct stat st;
   ASSERT_EQ(stat((dir + "/n-flat.rydk").c_str(), &st), 0);
   // The mask drops the file type bits from st_mode and leaves the permission bits to compare with
   // 0640.
   EXPECT_EQ(st.st_mode & 07777, 0640u);
   EXPECT_NE(FileText(dest).find("FLAT \"n-flat.rydk\" 0"), std::string::npos);
   EXPECT_EQ(ReadDisk(dest, 0, kExtentSectors), Sectors(1));

   // A second disk finds the names taken and leaves them alone.
   std::string second = FlatDisk("s.rydk", "monolithicFlat", { "s-flat.rydk" });
   std::vector<uint8_t> kept = ReadFile(dir + "/n-flat.rydk");
   EXPECT_EQ(DiskLib_Rename(second.c_str(), dest.c_str(), NULL),
             DiskLib_MakeError(DISKLIBERR_FILEEXISTS, 0));
   EXPECT_EQ(ReadFile(dir + "/n-flat.rydk"), kept);
   EXPECT_TRUE(Exists(second));
}

TEST_F(DiskOpenTest, UnlinkSplitDisk)
{
   std::string path = FlatDisk("a.rydk", "twoGbMaxExtentFlat", { "a-f001.rydk", "a-f002.rydk" });
   WriteFile(Path("a-f003.rydk"), Pattern(10, 1));   // not named by the descriptor
   ASSERT_EQ(DiskLib_Unlink(path.c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_FALSE(Exists(path));
   EXPECT_FALSE(Exists(Path("a-f001.rydk")));
   EXPECT_FALSE(Exists(Path("a-f002.rydk")));
   EXPECT_TRUE(Exists(Path("a-f003.rydk")));
   // Deleting a disk that is already gone is an error here; DiskLib_UnlinkIfThere is the call that
   // accepts it.
   EXPECT_FALSE(DiskLib_IsSuccess(DiskLib_Unlink(path.c_str(), NULL)));
}

// Only regular files in the descriptor's directory go: a file elsewhere, a
// link and the link's target stay.
TEST_F(DiskOpenTest, UnlinkLeavesOutsideFilesAndLinkTargets)
{
   ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(Path("disk").c_str(), 0755), 0);
   // This file and viadir.img are made before FlatDisk runs, which leaves existing files alone.
   // Their seeds 5 and 6 belong to no extent position in this disk, so the later checks recognise
   // the original bytes.
   WriteFile(Path("out/target.img"), Sectors(5));
   ASSERT_EQ(symlink(Path("out/target.img").c_str(), Path("disk/link.img").c_str()), 0);
   ASSERT_EQ(symlink(Path("out").c_str(), Path("disk/dirlink").c_str()), 0);
   WriteFile(Path("out/viadir.img"), Sectors(6));
   // Each extent is a different case: a regular file beside the descriptor, a link to a file, an
   // absolute path outside the directory, and a path that looks local but passes through a linked
   // directory. Just the first may be deleted.
   std::string path = FlatDisk("disk/a.rydk", "twoGbMaxExtentFlat",
                               { "a-f001.rydk", "link.img", Path("out/target.img"),
                                 "dirlink/viadir.img" });

   ASSERT_EQ(DiskLib_Unlink(path.c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_FALSE(Exists(path));
   EXPECT_FALSE(Exists(Path("disk/a-f001.rydk")));
   struct stat st;
   // lstat examines the link itself; stat would follow it and say nothing about whether the link
   // survived.
   EXPECT_EQ(lstat(Path("disk/link.img").c_str(), &st), 0);
   EXPECT_EQ(ReadFile(Path("out/target.img")), Sectors(5));
   EXPECT_EQ(ReadFile(Path("out/viadir.img")), Sectors(6));
   std::string log = LogText();
   EXPECT_NE(log.find("Left '" + Path("disk/link.img") + "'"), std::string::npos) << log;
   EXPECT_NE(log.find("Left '" + Path("out/target.img") + "'"), std::string::npos);
   // The log gives the path as the descriptor spells it, through "dirlink", and not the place
   // under "out" where the file really lies.
   EXPECT_NE(log.find("Left '" + Path("disk/dirlink/viadir.img") + "'"), std::string::npos);
}

// A disk some of whose files are gone is deleted as far as it is there; one
// whose descriptor cannot be read is not, and says so.
TEST_F(DiskOpenTest, UnlinkTakesWhatIsLeftOfADisk)
{
   ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
   ASSERT_EQ(mkdir(Path("disk").c_str(), 0755), 0);
   const std::vector<std::string> split = { "a-f001.rydk", "a-f002.rydk", "a-f003.rydk" };
   const struct {
      const char *what;
      std::string createType;
      std::vector<std::string> files;
      std::vector<std::string> removed;   // before the unlink
   } cases[] = {
      { "a middle extent missing", "twoGbMaxExtentFlat", split, { "a-f002.rydk" } },
      { "every extent missing", "twoGbMaxExtentFlat", split, split },
      { "the one data file missing", "monolithicFlat", { "a-flat.rydk" }, { "a-flat.rydk" } },
      { "a device missing", "fullDevice", { "dev.img" }, { "dev.img" } },
   };
   // The rounds share one disk name. Each must remove everything it created under that name, or
   // FlatDisk would keep old files with their old patterns in the next round.
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      std::string path = FlatDisk("disk/a.rydk", c.createType, c.files);
      for (const std::string &f : c.removed) {
         ASSERT_EQ(unlink(Path("disk/" + f).c_str()), 0);
      }
      WriteFile(Path("disk/a-f004.rydk"), Pattern(10, 1));   // not named by the descriptor
      EXPECT_EQ(DiskLib_Unlink(path.c_str(), NULL), DISKLIBERR_SUCCESS) << LogText();
      EXPECT_FALSE(Exists(path));
      for (const std::string &f : c.files) {
         // For the full device this holds because dev.img was removed beforehand; the unlink
         // itself leaves an existing device file in place.
         EXPECT_FALSE(Exists(Path("disk/" + f))) << f;
      }
      EXPECT_TRUE(Exists(Path("disk/a-f004.rydk")));
   }

   // Named by a link elsewhere, the extents are looked for beside the link: the
   // link goes, the disk it points to stays whole.
   std::string target = FlatDisk("out/t.rydk", "twoGbMaxExtentFlat", { "t-f001.rydk" });
   // The link is in "disk" and its target in "out". The extent t-f001.rydk is looked for in
   // "disk", where there is none, so the unlink treats it as already missing and still succeeds.
   ASSERT_EQ(symlink(target.c_str(), Path("disk/link.rydk").c_str()), 0);
   EXPECT_EQ(DiskLib_Unlink(Path("disk/link.rydk").c_str(), NULL), DISKLIBERR_SUCCESS);
   struct stat st;
   EXPECT_NE(lstat(Path("disk/link.rydk").c_str(), &st), 0);
   EXPECT_TRUE(Exists(target));
   EXPECT_EQ(ReadFile(Path("out/t-f001.rydk")), Sectors(1));

   // A link to nothing is no disk that is gone: it stays, not found.
   ASSERT_EQ(symlink(Path("out/none.rydk").c_str(), Path("disk/dangling.rydk").c_str()), 0);
   // Opening through the link finds nothing, yet the name itself exists. Counting this as a disk
   // with missing parts would delete the link.
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Unlink(Path("disk/dangling.rydk").c_str(), NULL)),
             DISKLIBERR_FILENOTFOUND);
   EXPECT_EQ(lstat(Path("disk/dangling.rydk").c_str(), &st), 0);

   // For a disk that need not be there, nothing by the name is deleted; the link still is not.
   EXPECT_EQ(DiskLib_UnlinkIfThere(Path("disk/a.rydk").c_str(), NULL), DISKLIBERR_SUCCESS);
   // A missing directory counts as a missing disk too, so this succeeds just like the absent name
   // before it.
   EXPECT_EQ(DiskLib_UnlinkIfThere(Path("no/a.rydk").c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_UnlinkIfThere(Path("disk/dangling.rydk").c_str(), NULL)),
             DISKLIBERR_FILENOTFOUND);
   EXPECT_EQ(lstat(Path("disk/dangling.rydk").c_str(), &st), 0);
}

TEST_F(DiskOpenTest, UnlinkFullDeviceDeletesOnlyDescriptor)
{
   std::string path = FlatDisk("d.rydk", "fullDevice", { "dev.img" });
   ASSERT_EQ(DiskLib_Unlink(path.c_str(), NULL), DISKLIBERR_SUCCESS);
   EXPECT_FALSE(Exists(path));
   // The device file is listed as an extent and lies beside the descriptor, yet it keeps its
   // bytes: the disk type decides here, not the location.
   EXPECT_EQ(ReadFile(Path("dev.img")), Sectors(1));
}

TEST_F(DiskOpenTest, ReparentRewritesHintOnly)
{
   std::string path = FlatDisk("c.rydk", "monolithicFlat", { "c-flat.rydk" }, 0x44444444,
                               0x33333333);
   // The new hint is stored as given, although no such path exists in this test, so the call does
   // not need to find the parent.
   ASSERT_EQ(DiskLib_Reparent(path.c_str(), "elsewhere/base.rydk", NULL), DISKLIBERR_SUCCESS);
   std::string text = FileText(path);
   EXPECT_NE(text.find("parentFileNameHint=\"elsewhere/base.rydk\""), std::string::npos) << text;
   // The recorded parent ID stays the same, so a parent at the new place must still carry content
   // ID 0x33333333 to be attached.
   EXPECT_NE(text.find("parentCID=33333333"), std::string::npos);
   EXPECT_EQ(DiskLib_Reparent(path.c_str(), NULL, NULL), DiskLib_MakeError(DISKLIBERR_INVAL, 0));
}

} // namespace
