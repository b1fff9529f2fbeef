// Text descriptors: hand-written fixtures parsed and written back, the
// line grammars, refused texts, detection, the embedded area, and writes
// that fail without harming the file they replace.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/descriptor.h"
#include "disklib/tests/diskLibTestUtil.h"

namespace {

// The path ends in a slash because callers append the bare fixture name.
std::string
FixtureDir()
{
   return QARSEN_SOURCE_ROOT "/lib/disklib/tests/fixtures/desc/";
}

// Holds at most one open descriptor at a time, as a record and its chain of extents. The parse
// helpers drop the previous pair before they fill in a new one, so a test can run many texts in a
// row without cleaning up in between.
class DescriptorTest : public DiskLibTest {
protected:
   // Extents and record go first, while whatever the base fixture set up still exists.
   void TearDown() override
   {
      Release();
      DiskLibTest::TearDown();
   }

   /* A record as DescriptorOpen starts it, for the parsers below it. */
   static DescriptorInfo *NewRecord(const std::string &path, uint64_t offset = 0,
                                    uint64_t length = 0)
   {
      // The zeroed block gives null pointers, no extents, version 0 and an unchanged record. The
      // lock handle is invalidated explicitly below, since zero is itself a valid file descriptor
      // number.
      DescriptorInfo *d = (DescriptorInfo *)calloc(1, sizeof *d);
      d->fileName = strdup(path.c_str());
      d->offset = offset;
      d->length = length;
      d->type = DESCRIPTOR_NORMAL;
      d->ddb = DDBCreate();
      FileIO_Invalidate(&d->lockfd);
      return d;
   }
   // May be called at any time, also twice in a row: both pointers are null afterwards and null is
   // skipped. The extents are closed before the record they were opened from is freed.
   void Release()
   {
      CloseExtents();
      if (desc_ != nullptr) {
         DescriptorFree(desc_);
         desc_ = nullptr;
      }
   }
   void CloseExtents()
   {
      while (extents_ != nullptr) {
         // The next object is fetched before Close, because the link must not be read once its
         // extent is closed. The last link has no next, which ends the loop with extents_ null.
         LinkExtent *le = DescriptorLinkExtent(extents_);
         DiskLibObject *next = le->next != nullptr ? le->next->hdr : nullptr;
         EXPECT_TRUE(DiskLib_IsSuccess(Iface(extents_)->Close(extents_)));
         extents_ = next;
      }
   }
   /* Parses the file at path (stand-alone unless offset is given). */
   DiskLibError ParseFile(const std::string &path, uint64_t offset = 0, uint64_t length = 0,
                          uint32_t flags = 0)
   {
      // Dropping the old pair first keeps a second parse in the same test from leaking it or
      // appending to its extents.
      Release();
      desc_ = NewRecord(path, offset, length);
      // Goes straight to the parser and so passes by the detection done in DescriptorOpen. Texts
      // without a strict version line can be tested only this way.
      return DescriptorOpenNormal(desc_, flags, NULL, NULL, &extents_, NULL);
   }
   DiskLibError ParseText(const std::string &text)
   {
      // Every text goes to the same file name, so each call overwrites the one before.
      WriteText(Path("t.rydk"), text);
      return ParseFile(Path("t.rydk"));
   }
   static void WriteText(const std::string &path, const std::string &text)
   {
      WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
   }
   static std::string ReadText(const std::string &path)
   {
      std::vector<uint8_t> raw = ReadFile(path);
      return std::string(raw.begin(), raw.end());
   }
   // Returns the text the current record and extents would be written as, without touching any
   // file. The string is built from the buffer's own size and needs no terminating NUL.
   std::string Composed()
   {
      DynBuf b;
      DynBuf_Init(&b);
      EXPECT_TRUE(DiskLib_IsSuccess(ComposeNormalDescFile(desc_, extents_, &b)));
      std::string s((const char *)DynBuf_Get(&b), DynBuf_GetSize(&b));
      DynBuf_Destroy(&b);
      return s;
   }
   /* Copies a fixture into the temporary directory. */
   std::string CopyFixture(const std::string &name)
   {
      std::string path = Path(name);
      WriteFile(path, ReadFile(FixtureDir() + name));
      return path;
   }
   void MakeSparseFile(const std::string &name, off_t bytes)
   {
      int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      // Setting the length alone gives a file of the right size without writing its data. A length
      // of 2048 * 512 is 1 MiB.
      ASSERT_EQ(ftruncate(fd, bytes), 0);
      close(fd);
   }
   std::vector<std::string> DirEntries()
   {
      std::vector<std::string> out;
      DIR *d = opendir(dir_.c_str());
      for (struct dirent *e; (e = readdir(d)) != nullptr;) {
         // Skips "." and ".." together with every other name that starts with a dot.
         if (e->d_name[0] != '.') {
            out.push_back(e->d_name);
         }
      }
      closedir(d);
      // readdir promises no order, so the names are sorted to compare with a fixed list.
      std::sort(out.begin(), out.end());
      return out;
   }

   // Null while nothing is open; otherwise owned by the fixture and freed in Release.
   DescriptorInfo *desc_ = nullptr;
   // Head of the extent chain. It must stay null after a failed open, which many tests check.
   DiskLibObject *extents_ = nullptr;
};

TEST_F(DescriptorTest, FixtureOpensAndWritesBackInCanonicalForm)
{
   std::string path = CopyFixture("twoExtent.rydk");
   MakeSparseFile("twoExtent-f001.rydk", 2048 * 512);
   // The last extent covers 16 sectors and has an 8 after its file name; 8 + 16 = 24 sectors is
   // exactly the length given here.
   MakeSparseFile("twoExtent f002.rydk", 24 * 512);

   ASSERT_EQ(DescriptorOpen(path.c_str(), &desc_, 0, NULL, NULL, &extents_, NULL),
             DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(desc_->type, DESCRIPTOR_NORMAL);
   EXPECT_EQ(desc_->version, 1);
   EXPECT_EQ(desc_->CID, 0x0a1b2c3du);
   EXPECT_EQ(desc_->parentCID, DISKLIB_CID_NOPARENT);
   EXPECT_EQ(desc_->createType, CREATETYPE_2GBMAXEXTENTFLAT);
   EXPECT_FALSE(desc_->hasChanged);
   ASSERT_EQ(desc_->numExtents, 3);
   EXPECT_EQ(desc_->extentDescriptor[1].perm, PERM_RDONLY);
   EXPECT_EQ(desc_->extentDescriptor[1].type, TYPE_ZERO);
   // A zero extent has nothing after its type word, so there is no rest of line to keep.
   EXPECT_EQ(desc_->extentDescriptor[1].extentLine, nullptr);
   EXPECT_EQ(desc_->extentDescriptor[2].perm, PERM_NOACCESS);
   EXPECT_STREQ(desc_->extentDescriptor[2].extentLine, "\"twoExtent f002.rydk\" 8");

   /* The extents come back chained in order, with the descriptor's access and sizes. */
   const SectorType sizes[] = { 2048, 1024, 16 };
   const DiskLibPermission perms[] = { PERM_RW, PERM_RDONLY, PERM_NOACCESS };
   int n = 0;
   for (LinkExtent *le = DescriptorLinkExtent(extents_); le != nullptr; le = le->next, n++) {
      // Stops before the arrays are read past their end if the chain is too long or loops.
      ASSERT_LT(n, 3);
      EXPECT_EQ(le->length, sizes[n]);
      EXPECT_EQ(le->perm, perms[n]);
      // Going from a link to its object and back must give the same link, which CloseExtents
      // relies on to walk the chain.
      EXPECT_EQ(DescriptorLinkExtent(le->hdr), le);
   }
   EXPECT_EQ(n, 3);
   // An unknown database entry is reported but does not fail the open.
   EXPECT_NE(LogText().find("Unrecognized ddb entry. ID='unknownKey' Val='kept out'"),
             std::string::npos);

   /* Unchanged records are not written; a changed one is, in the canonical form. */
   WriteText(path, "sentinel");
   // The file now holds only the sentinel, so it survives only if the write is skipped. The skip
   // still answers success.
   ASSERT_EQ(DescriptorWrite(desc_, extents_), DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReadText(path), "sentinel");
   desc_->hasChanged = TRUE;
   ASSERT_EQ(DescriptorWrite(desc_, extents_), DISKLIBERR_SUCCESS);
   EXPECT_FALSE(desc_->hasChanged);
   std::string expected = ReadText(FixtureDir() + "twoExtent.expected.rydk");
   EXPECT_EQ(ReadText(path), expected);

   /* The written text reads back to the same text (the ddb order reverses again). */
   Release();
   ASSERT_EQ(DescriptorOpen(path.c_str(), &desc_, 0, NULL, NULL, &extents_, NULL),
             DISKLIBERR_SUCCESS);
   std::string again = Composed();
   // The comparison stops at "#DDB" because entries are listed newest first: lines read as a, b
   // are written as b, a, and each round trip turns them round.
   EXPECT_EQ(again.substr(0, again.find("#DDB")), expected.substr(0, expected.find("#DDB")));
}

TEST_F(DescriptorTest, InventedCreateTypeAndParentFromDdbMarkTheRecordChanged)
{
   std::string path = CopyFixture("child.rydk");
   /* No version line: detection refuses it, the parser reads it. */
   DescriptorInfo *d = nullptr;
   DiskLibObject *list = nullptr;
   // A refused open must leave the caller's record pointer null, so nothing has to be freed.
   EXPECT_EQ(DiskLib_ErrorType(DescriptorOpen(path.c_str(), &d, 0, NULL, NULL, &list, NULL)),
             DISKLIBERR_INVALIDDISK);
   EXPECT_EQ(d, nullptr);

   ASSERT_EQ(ParseFile(path), DISKLIBERR_SUCCESS) << LogText();
   // No version line was read, so the field keeps the zero from the fresh record.
   EXPECT_EQ(desc_->version, 0);
   EXPECT_EQ(desc_->createType, CREATETYPE_2GBMAXEXTENTSPARSE);
   EXPECT_STREQ(desc_->parentFileNameHint, "base.rydk");
   // The parent name was moved into its own field. An empty list shows that it is not kept as a
   // database entry as well, which would write it twice.
   EXPECT_EQ(desc_->ddb->pairList, nullptr);
   // The record now says more than its file did. Without this flag the write below would be
   // skipped.
   EXPECT_TRUE(desc_->hasChanged);
   ASSERT_EQ(DescriptorWrite(desc_, extents_), DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReadText(path), ReadText(FixtureDir() + "child.expected.rydk"));

   /* Now written with a version line, detection accepts it. */
   Release();
   // Release has just cleared desc_, so a record found here can come only from this open.
   EXPECT_EQ(DescriptorOpen(path.c_str(), &desc_, 0, NULL, NULL, &extents_, NULL),
             DISKLIBERR_SUCCESS);
}

TEST_F(DescriptorTest, VersionsAccepted)
{
   for (int v : { 1, 2 }) {
      std::string text = "version=" + std::to_string(v) + "\nRW 8 ZERO\n";
      ASSERT_EQ(ParseText(text), DISKLIBERR_SUCCESS) << v;
      EXPECT_EQ(desc_->version, v);
      // The version is written back as it was read, not raised to the newest one. The leading
      // newline in the search ties the match to the start of a line.
      EXPECT_NE(Composed().find("\nversion=" + std::to_string(v) + "\n"), std::string::npos);
   }
}

TEST_F(DescriptorTest, RefusedTexts)
{
   // One good extent is added to most texts, so that the refusal comes from the line under test
   // and not from a descriptor without extents.
   const std::string ext = "RW 8 ZERO\n";
   const struct {
      std::string text;
      DiskLibErrorType type;
      const char *why;
   } cases[] = {
      { "version=3\n" + ext, DISKLIBERR_UNSUPPORTEDDISKVERSION, "Descriptor version too new." },
      { "version=1\nversion=2\n" + ext, DISKLIBERR_INVALIDDISK,
        "Multiple descriptor versions specified." },
      { "version=x\n" + ext, DISKLIBERR_INVALIDDISK, "Invalid version string." },
      { "version=1\nCID=1\n", DISKLIBERR_INVALIDDISK, "Descriptor file contains no extents." },
      { "CID=zz\n" + ext, DISKLIBERR_INVALIDDISK, "CID invalid" },
      { "cid=1\nCID=2\n" + ext, DISKLIBERR_INVALIDDISK, "Multiple CIDs specified." },
      { "parentCID=?\n" + ext, DISKLIBERR_INVALIDDISK, "parent CID invalid" },
      { "parentCID=1\nparentCID=1\n" + ext, DISKLIBERR_INVALIDDISK,
        "Multiple parentCIDs specified." },
      { "createType=\"custom\"\nddb.createType=\"custom\"\n" + ext, DISKLIBERR_INVALIDDISK,
        "Multiple create types specified." },
      { "createType=\"noSuchType\"\n" + ext, DISKLIBERR_INVALIDDISK, "Invalid create type." },
      { "keyID=1\nkeyID=2\n" + ext, DISKLIBERR_INVALIDDISK, "Multiple key IDs specified." },
      { "encryptionKeys=\"not a key safe\"\n" + ext, DISKLIBERR_KEYSAFE,
        "Error parsing encryption keys." },
      { "ddb.a = \"unterminated\n" + ext, DISKLIBERR_INVALIDDISK, "Wrong line format." },
      { "just words\n" + ext, DISKLIBERR_INVALIDDISK, "Wrong line format." },
      { "RW 8 LEGACYZOLT \"x.rydk\"\n", DISKLIBERR_INVALIDDISK, "Wrong line format." },
      { "RW 8\n", DISKLIBERR_INVALIDDISK, "Wrong line format." },
      { "RW\n", DISKLIBERR_INVALIDDISK, "Wrong line format." },
      { "RO 8 ZERO\n", DISKLIBERR_INVALIDDISK, "Wrong line format." },
      /* Sizes: never a silent key line, even when the rest holds an "=". */
      { "RW 0 ZERO\n", DISKLIBERR_INVALIDDISK, "Invalid extent size." },
      { "RW -5 FLAT \"a=b.rydk\" 0\n", DISKLIBERR_INVALIDDISK, "Invalid extent size." },
      { "RW 99999999999999999999 ZERO\n", DISKLIBERR_INVALIDDISK, "Invalid extent size." },
      { "RW 18014398509481984 ZERO\nRW 18014398509481984 ZERO\n", DISKLIBERR_INVALIDDISK,
        "Extent sizes exceed the largest disk capacity." },
   };
   // The "cid" and "CID" row shows that header names ignore case, unlike database keys. In the
   // last row each extent has 2^54 sectors, which is accepted alone; together they make 2^55
   // sectors, or 2^64 bytes at 512 bytes each, one more than 64 bits can hold.
   for (const auto &c : cases) {
      DiskLibError err = ParseText(c.text);
      EXPECT_EQ(DiskLib_ErrorType(err), c.type) << c.text;
      // No partly built chain may be handed back, even when an earlier line was good.
      EXPECT_EQ(extents_, nullptr) << c.text;
      std::string line = std::string("DISKLIB-DSCPTR: Failed to parse descriptor file in normal "
                                     "mode: ") + c.why + "\n";
      // The error type is shared by many causes, so the logged reason is checked as well.
      EXPECT_NE(LogText().find(line), std::string::npos) << c.text;
   }
}

TEST_F(DescriptorTest, DuplicateParentThroughDdbIsRefused)
{
   std::string path = CopyFixture("dupParent.rydk");
   // Parsed directly, so that the parser's own rule against a second parent gives the answer, not
   // detection.
   EXPECT_EQ(DiskLib_ErrorType(ParseFile(path)), DISKLIBERR_INVALIDDISK);
   EXPECT_NE(LogText().find("Multiple parents specified."), std::string::npos);
}

TEST_F(DescriptorTest, TypeWordsInAnyCaseAndTheLargestCapacity)
{
   ASSERT_EQ(ParseText("version=1\nrw 8 zero\nRdOnly 18014398509481983 ZeRo\n"),
             DISKLIBERR_SUCCESS) << LogText();
   // This is 2^54 - 1 sectors. With the 8 before it the total is 2^54 + 7, still within the
   // capacity limit.
   EXPECT_EQ(desc_->extentDescriptor[1].size, 18014398509481983ull);
   // Words are read in any case but written in upper case. The blank after ZERO stays although no
   // text follows it.
   std::string text = Composed();
   EXPECT_NE(text.find("\nRW 8 ZERO \nRDONLY 18014398509481983 ZERO \n"), std::string::npos)
      << text;
}

TEST_F(DescriptorTest, ExtentKindsNotBuiltFailWithoutHarm)
{
   // Network disks open only by their own path, never from a line.
   for (const char *line : { "RW 8 HESK \"h.rydk\"", "RW 8 NBD \"disk@server:902\"",
                             "RW 8 NBD", "RDONLY 8 EMPTY \"blklst://d@host\"" }) {
      std::string text = std::string("version=1\nRW 8 ZERO\n") + line + "\n";
      // The zero extent in front is a good one, so the failure comes when there is already
      // something to clean up.
      EXPECT_EQ(DiskLib_ErrorType(ParseText(text)), DISKLIBERR_NOTSUPPORTED) << line;
      EXPECT_EQ(extents_, nullptr) << line;
   }
   /* A sparse extent whose file is missing fails in its kind and closes the others. */
   EXPECT_FALSE(DiskLib_IsSuccess(ParseText("version=1\nRW 8 ZERO\nRW 8 SPARSE \"s.rydk\"\n")));
   EXPECT_EQ(extents_, nullptr);
   /* A flat extent without a file name is refused by its kind, not a crash. */
   EXPECT_FALSE(DiskLib_IsSuccess(ParseText("version=1\nRW 8 FLAT\n")));
   EXPECT_EQ(extents_, nullptr);
}

TEST_F(DescriptorTest, ParseLineSplitsAndUnquotes)
{
   // The first equals sign splits the line, so "a=b=c" gives "b=c". A quoted value runs to the
   // last matching quote, hence "in \"side" from a line with three quotes, and text behind it is
   // dropped. Blanks are trimmed at both ends, even inside the quotes ("pad  " gives "pad"), but a
   // carriage return is kept.
   const struct {
      const char *line;
      bool ok;
      const char *id;
      const char *value;
   } cases[] = {
      { "a=b", true, "a", "b" },
      { " \tkey \t=\t value \t", true, "key", "value" },
      { "k = \"v w\" tail", true, "k", "v w" },
      { "k = 'single'", true, "k", "single" },
      { "k = \"in \"side\" end", true, "k", "in \"side" },
      { "k = \"pad  \"", true, "k", "pad" },
      { "k = 'mixed\"", false, "", "" },
      { "k = \"open", false, "", "" },
      { "k =", true, "k", "" },
      { "=v", true, "", "v" },
      { "a=b=c", true, "a", "b=c" },
      { "k = v\r", true, "k", "v\r" },
      { "noequals", false, "", "" },
   };
   for (const auto &c : cases) {
      // The parser takes a writable buffer, so the literal is copied. The results are not freed,
      // and buf stays alive until they have been compared.
      std::string buf = c.line;
      char *id = nullptr;
      char *value = nullptr;
      ASSERT_EQ(DescriptorParseLine(&buf[0], &id, &value), c.ok ? TRUE : FALSE) << c.line;
      if (c.ok) {
         EXPECT_STREQ(id, c.id) << c.line;
         EXPECT_STREQ(value, c.value) << c.line;
      }
   }
}

TEST_F(DescriptorTest, ParseExtentLineGrammar)
{
   // The size is read from its leading digits, so "12abc" counts as 12, while a size of zero or no
   // digits refuses the line. The type must match as a whole word: "ZEROS" is not ZERO. The rest
   // ends at a newline but keeps a carriage return, and is null when nothing follows the type.
   const struct {
      const char *line;
      bool ok;
      DiskLibPermission perm;
      SectorType size;
      DiskLibExtentType type;
      const char *rest;
   } cases[] = {
      { "RW 100 FLAT \"f.rydk\" 0", true, PERM_RW, 100, TYPE_FLAT, "\"f.rydk\" 0" },
      { " \tnoaccess\t5\tzoltsparse\t \"z\"\r", true, PERM_NOACCESS, 5, TYPE_ZOLTSPARSE,
        "\"z\"\r" },
      { "RW 12abc ZERO", true, PERM_RW, 12, TYPE_ZERO, nullptr },
      { "RW 7 ZERO\n", true, PERM_RW, 7, TYPE_ZERO, nullptr },
      { "RW 7 zolt x\ny", true, PERM_RW, 7, TYPE_ZOLT, "x" },
      { "RDONLY 20480 VPCSPARSE \"d.vhd\"", true, PERM_RDONLY, 20480, TYPE_VPCSPARSE,
        "\"d.vhd\"" },
      { "RDONLY 9 vpcFlat \"f.vhd\"", true, PERM_RDONLY, 9, TYPE_VPCFLAT, "\"f.vhd\"" },
      { "RW 3 NBD disk@host:902", true, PERM_RW, 3, TYPE_NBD, "disk@host:902" },
      { "RW 3 nbd", true, PERM_RW, 3, TYPE_NBD, nullptr },
      { "RDONLY 4 EMPTY", true, PERM_RDONLY, 4, TYPE_BLKLST, nullptr },
      { "RW 7 LEGACYZOLT \"z\"", false, PERM_RW, 0, TYPE_ZERO, nullptr },
      { "RW 7 ZEROS", false, PERM_RW, 0, TYPE_ZERO, nullptr },
      { "RW x ZERO", false, PERM_RW, 0, TYPE_ZERO, nullptr },
      { "RW 0 ZERO", false, PERM_RW, 0, TYPE_ZERO, nullptr },
   };
   for (const auto &c : cases) {
      // No row expects this type, so an accepted line must have set it.
      DiskLibExtentType type = TYPE_SPARSE;
      DiskLibPermission perm = PERM_FIRST;
      SectorType size = 0;
      // A literal that must never reach free. An accepted line has to replace it, with null or
      // with a string the caller owns; a refused line skips the free below.
      char *rest = (char *)"untouched";
      ASSERT_EQ(DescriptorParseExtentLine(c.line, &type, &perm, &size, &rest),
                c.ok ? TRUE : FALSE) << c.line;
      if (c.ok) {
         EXPECT_EQ(perm, c.perm) << c.line;
         EXPECT_EQ(size, c.size) << c.line;
         EXPECT_EQ(type, c.type) << c.line;
         if (c.rest == nullptr) {
            EXPECT_EQ(rest, nullptr) << c.line;
         } else {
            EXPECT_STREQ(rest, c.rest) << c.line;
         }
         // Freeing null does nothing, so lines without a rest need no special case.
         free(rest);
      }
   }
}

TEST_F(DescriptorTest, BufferLinesKeepTheirEndsAndStopAtNul)
{
   const char text[] = "a=1\r\nb=2\nlast\0hidden=3\n";
   // The second pointer is the end of the data, one past the last newline. It leaves out the NUL
   // the compiler adds, but the one in the middle of the text is still inside.
   BufferGetLineData data = { text, text + sizeof text - 1 };
   std::vector<std::string> lines;
   char *line;
   while (BufferGetLine(&data, &line) == StdIO_Success) {
      lines.push_back(line);
      free(line);
      // Ends the test instead of looping forever if the end is never reported.
      ASSERT_LT(lines.size(), 10u);
   }
   // A carriage return ends a line by itself, so "\r\n" yields the line and then a lone "\n".
   // Parsers on top must accept that extra blank line. The embedded NUL ends the text, and
   // "hidden=3" never appears.
   EXPECT_EQ(lines, (std::vector<std::string>{ "a=1\r", "\n", "b=2\n", "last" }));
   // Asking again after the end gives the end again and does not step over the NUL.
   EXPECT_EQ(BufferGetLine(&data, &line), StdIO_EOF);

   /* The same text parses from memory. */
   Release();
   desc_ = NewRecord(Path("mem.rydk"));
   const char desc[] = "version=1\r\nCID=0000abcd\r\nRW 8 ZERO\n";
   // The length leaves out the closing NUL. The "\r\n" line ends show that the extra blank lines
   // do no harm.
   ASSERT_EQ(DescriptorOpenBuffer(desc, sizeof desc - 1, desc_, 0, NULL, NULL, &extents_, NULL),
             DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(desc_->CID, 0xabcdu);
}

TEST_F(DescriptorTest, Detection)
{
   DescriptorType type;
   // Offset and length start at one, so the zeros expected further down must have been stored by
   // the function.
   uint64_t off = 1;
   uint64_t len = 1;
   EXPECT_EQ(DescriptorDetermineType("BLKLST://host@vol", 0, &type, &off, &len),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(type, DESCRIPTOR_BLKLST);
   // Network forms are recognized from the name alone. No such file exists, and yet this succeeds,
   // while the missing plain path below gives a file-not-found error.
   EXPECT_EQ(DescriptorDetermineType("user@host:1234", 0, &type, &off, &len),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(type, DESCRIPTOR_NBD);

   /* This build has no NBD client: the disk is refused with its category, not opened. */
   DescriptorInfo *d = nullptr;
   DiskLibObject *list = nullptr;
   DiskLibError nbd = DescriptorOpen("user@host:1234", &d, 0, NULL, NULL, &list, NULL);
   EXPECT_EQ(DiskLib_ErrorType(nbd), DISKLIBERR_NBD);
   EXPECT_STREQ(DiskLib_Err2StringEnglish(nbd), "NBD_ERR_NOT_IMPLEMENTED");
   EXPECT_EQ(d, nullptr);
   EXPECT_EQ(DiskLib_ErrorType(DescriptorOpen("BLKLST://host@vol", &d, 0, NULL, NULL, &list,
                                              NULL)),
             DISKLIBERR_NOTSUPPORTED);
   EXPECT_EQ(d, nullptr);

   EXPECT_EQ(DiskLib_ErrorType(DescriptorDetermineType(Path("missing.rydk").c_str(), 0, &type,
                                                       &off, &len)),
             DISKLIBERR_FILENOTFOUND);

   // The first line that is neither blank nor a comment must start with exactly "version=". Case
   // and blanks matter here, though the parser accepts "version = 1". The number is not judged: 7
   // passes detection, and a version that is too new is left to the parser.
   const struct {
      std::string text;
      DescriptorType type;
   } cases[] = {
      { "# comment\n\n \t\r\nversion=1\n", DESCRIPTOR_NORMAL },
      { "version=7\n", DESCRIPTOR_NORMAL },
      { "version = 1\nRW 8 ZERO\n", DESCRIPTOR_INVALID },
      { "Version=1\n", DESCRIPTOR_INVALID },
      { "RW 8 ZERO\nversion=1\n", DESCRIPTOR_INVALID },
      { std::string(2000, 'x') + "\nversion=1\n", DESCRIPTOR_INVALID },
      { "", DESCRIPTOR_INVALID },
   };
   for (const auto &c : cases) {
      WriteText(Path("d.rydk"), c.text);
      // An unrecognized text is not an error at this level: the call succeeds and reports the
      // invalid type.
      ASSERT_EQ(DescriptorDetermineType(Path("d.rydk").c_str(), DISKLIB_OPEN_RDONLY, &type, &off,
                                        &len),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(type, c.type) << c.text.substr(0, 40);
      EXPECT_EQ(off, 0u);
      EXPECT_EQ(len, 0u);
   }
   WriteText(Path("d.rydk"), "version = 1\nRW 8 ZERO\n");
   // DescriptorOpen is where the invalid type turns into an error.
   EXPECT_EQ(DiskLib_ErrorType(DescriptorOpen(Path("d.rydk").c_str(), &d, 0, NULL, NULL, &list,
                                              NULL)),
             DISKLIBERR_INVALIDDISK);
}

TEST_F(DescriptorTest, EmbeddedAreaIsReadAndRewrittenInPlace)
{
   const uint64_t off = 4096;
   const uint64_t len = 1024;
   const std::string text = "# Disk DescriptorFile\nversion = 1\nCID=00000042\nRW 8 ZERO \"x\" 3\n";
   // The file has three parts: 4096 filler bytes, the 1024-byte area with its text padded by
   // zeros, and 4096 more bytes behind it, 9216 in all. Different fillers make a stray write on
   // either side visible.
   std::vector<uint8_t> file(off, 0xAB);
   file.insert(file.end(), text.begin(), text.end());
   file.resize(off + len, 0);
   /* Lines behind the area are never parsed. */
   const std::string behind = "\nRW 9 ZERO\n";
   file.insert(file.end(), behind.begin(), behind.end());
   file.resize(off + len + 4096, 0xCD);
   std::string path = Path("mono.rydk");
   WriteFile(path, file);

   ASSERT_EQ(ParseFile(path, off, len), DISKLIBERR_SUCCESS) << LogText();
   // The blanks around the equals sign would fail detection, but the parser called here accepts
   // them.
   EXPECT_EQ(desc_->version, 1);
   EXPECT_EQ(desc_->CID, 0x42u);
   ASSERT_EQ(desc_->numExtents, 1);
   EXPECT_EQ(desc_->createType, CREATETYPE_MONOLITHICSPARSE);
   // The line named "x" and a number, yet the record now points at the file that holds it. The
   // embedded text thus follows its container, whatever name was stored.
   EXPECT_STREQ(desc_->extentDescriptor[0].extentLine, "\"mono.rydk\"");
   // Replacing the stored extent line makes the record differ from the file, which lets the write
   // below happen.
   EXPECT_TRUE(desc_->hasChanged);

   ASSERT_EQ(DescriptorWrite(desc_, extents_), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> after = ReadFile(path);
   // Rewriting in place must neither grow nor cut the file.
   ASSERT_EQ(after.size(), file.size());
   EXPECT_TRUE(std::equal(file.begin(), file.begin() + off, after.begin()));
   EXPECT_TRUE(std::equal(file.begin() + off + len, file.end(), after.begin() + off + len));
   std::string written = Composed();
   EXPECT_EQ(std::string(after.begin() + off, after.begin() + off + written.size()), written);
   // The area behind the new text is cleared, so nothing of a longer old text is left to be
   // parsed.
   EXPECT_TRUE(std::all_of(after.begin() + off + written.size(), after.begin() + off + len,
                           [](uint8_t b) { return b == 0; }));

   /* A text that does not fit fails and leaves the file as it was. */
   EXPECT_EQ(DiskLib_ErrorType(DescriptorWriteBytes(path.c_str(), off, 16, written.data(),
                                                    written.size())),
             DISKLIBERR_OUTOFRANGE);
   // Only 16 bytes were offered for a longer text. The size has to be checked before the first
   // byte is written for the file to be unchanged.
   EXPECT_EQ(ReadFile(path), after);
}

TEST_F(DescriptorTest, EmbeddedLineEndingAtTheAreaEndCounts)
{
   // The text is 20 bytes long, so the area runs from 512 to 532 and its last newline is byte 531.
   // If a line ending right at the limit were taken as crossing it, the only extent would be lost
   // and the parse would fail.
   const std::string text = "version=1\nRW 8 ZERO\n";
   std::vector<uint8_t> file(512, '\n');
   file.insert(file.end(), text.begin(), text.end());
   file.push_back('R');   /* would make the next line cross the end */
   WriteFile(Path("edge.rydk"), file);
   ASSERT_EQ(ParseFile(Path("edge.rydk"), 512, text.size()), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(desc_->numExtents, 1);
}

TEST_F(DescriptorTest, StandAloneWriteReplacesWholeFileKeepingItsMode)
{
   std::string path = Path("mode.rydk");
   // The old content is 4001 bytes and the new one 10, so any old bytes left behind would show.
   WriteText(path, std::string(4000, '#') + "\n");
   ASSERT_EQ(chmod(path.c_str(), 0640), 0);
   const std::string text = "version=1\n";
   // Offset and length of zero select the stand-alone form, which replaces the whole file instead
   // of filling an area.
   ASSERT_EQ(DescriptorWriteBytes(path.c_str(), 0, 0, text.data(), text.size()),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReadText(path), text);
   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   // The mask removes the file type bits and leaves only the permission bits.
   EXPECT_EQ(st.st_mode & 07777, 0640u);
   // Only the descriptor and the log remain, so no helper file with a visible name is left in the
   // directory.
   EXPECT_EQ(DirEntries(), (std::vector<std::string>{ "mode.rydk", "test.log" }));

   /* The file must exist; a write never creates one. */
   EXPECT_EQ(DiskLib_ErrorType(DescriptorWriteBytes(Path("none.rydk").c_str(), 0, 0,
                                                    text.data(), text.size())),
             DISKLIBERR_FILENOTFOUND);
   EXPECT_FALSE(Exists(Path("none.rydk")));
}

TEST_F(DescriptorTest, FailedWriteLeavesTheOldFileIntact)
{
   std::string path = CopyFixture("child.expected.rydk");
   std::string old = ReadText(path);
   ASSERT_EQ(ParseFile(path), DISKLIBERR_SUCCESS);
   // Each entry takes 28 or 29 bytes as written, about 1150 together, which puts the new text well
   // beyond the 256-byte limit.
   for (int i = 0; i < 40; i++) {
      DDBSet(desc_->ddb, ("key" + std::to_string(i)).c_str(), "%s", "a longer value");
   }
   desc_->hasChanged = TRUE;

   /* Files may not grow past 256 bytes: the new text fails while being written. */
   struct rlimit saved;
   ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
   // Growing a file past the limit raises SIGXFSZ, which ends the process by default. With the
   // signal ignored, the write fails with an error the code can handle.
   sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
   struct rlimit small = saved;
   // Only the soft limit is lowered, since an unprivileged process could not raise a lowered hard
   // limit again.
   small.rlim_cur = 256;
   ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
   DiskLibError err = DescriptorWrite(desc_, extents_);
   // Limit and handler are restored before anything is checked. The limit covers the whole
   // process, so it would otherwise also hit the log and later tests.
   setrlimit(RLIMIT_FSIZE, &saved);
   signal(SIGXFSZ, oldHandler);

   EXPECT_FALSE(DiskLib_IsSuccess(err));
   // The flag must survive the failure, or the retry at the end would be skipped as unchanged.
   EXPECT_TRUE(desc_->hasChanged);
   EXPECT_EQ(ReadText(path), old);
   EXPECT_EQ(DirEntries(), (std::vector<std::string>{ "child.expected.rydk", "test.log" }));

   /* The next write goes through. */
   ASSERT_EQ(DescriptorWrite(desc_, extents_), DISKLIBERR_SUCCESS);
   // The last key added is present, so the retry wrote the changes made before the failure.
   EXPECT_NE(ReadText(path).find("ddb.key39 = \"a longer value\"\n"), std::string::npos);
}

/* An encrypted descriptor: its key safe opens with the ring and yields the link's context. */
class EncryptedDescriptorTest : public DescriptorTest {
protected:
   // Builds the encrypted file from the inside out: a data key is stored under an ID, the set is
   // exported into a key safe locked for the user key in the ring, and the safe's text goes into
   // the descriptor beside the same ID. The ID in the keyID line must equal the one given to
   // DiskLibDataKeysAdd, as it selects the key from the safe.
   void SetUp() override
   {
      DescriptorTest::SetUp();
      ASSERT_EQ(DiskLibCipherCtxGenerate(CryptoCipherAES_128, &ctx_), DISKLIBERR_SUCCESS);
      DiskLibDataKeys *keys = DiskLibDataKeysCreate();
      DiskLibDataKeysAdd(keys, 0x00c0ffee, ctx_);
      ASSERT_EQ(KeySafeUserRing_Create(&ring_), KEYSAFE_ERROR_SUCCESS);
      ASSERT_EQ(CryptoKey_Generate(CryptoCipherAES_128, &userKey_), CRYPTO_ERROR_SUCCESS);
      ASSERT_EQ(KeySafeUserRing_AddKey(ring_, userKey_), KEYSAFE_ERROR_SUCCESS);
      KeySafe *safe = nullptr;
      ASSERT_EQ(DiskLibExportEncryptionKeys(ring_, keys, &safe), DISKLIBERR_SUCCESS);
      // Only this temporary set goes. The tests still compare against ctx_, which is released in
      // TearDown.
      DiskLibDataKeysDestroy(keys);
      char *text = nullptr;
      size_t size = 0;
      ASSERT_EQ(KeySafe_Export(safe, &text, &size), KEYSAFE_ERROR_SUCCESS);
      KeySafe_Destroy(safe);
      WriteText(Path("enc.rydk"), "version=1\nkeyID=00c0ffee\nencryptionKeys=\"" +
                                     std::string(text, size) + "\"\nRW 8 ZERO\n");
      free(text);
      // A new, empty set, so the first open can get the key only from the safe.
      dataKeys_ = DiskLibDataKeysCreate();
   }
   void TearDown() override
   {
      // The base closes extents and record first, while the keys they may still use exist.
      DescriptorTest::TearDown();
      DiskLibDataKeysDestroy(dataKeys_);
      KeySafeUserRing_Destroy(ring_);
      CryptoKey_Free(userKey_);
      DiskLibCipherCtxRelease(ctx_);
   }
   // Opens the encrypted file in place of whatever was open. On success the context in got belongs
   // to the caller, who must release it.
   DiskLibError Open(KeySafeUserRing *ring, uint32_t flags, DiskLibCipherCtx **got)
   {
      Release();
      *got = nullptr;
      return DescriptorOpen(Path("enc.rydk").c_str(), &desc_, flags, ring, dataKeys_, &extents_,
                            got);
   }
   // Returns the bytes from DiskLibCipherCtxGetIV, not the key itself. They serve to tell whether
   // two contexts match, and the explicit length keeps zero bytes in the comparison.
   static std::string Key(DiskLibCipherCtx *c)
   {
      uint32_t n;
      const uint8_t *iv = DiskLibCipherCtxGetIV(c, &n);
      return std::string((const char *)iv, n);
   }

   DiskLibCipherCtx *ctx_ = nullptr;
   KeySafeUserRing *ring_ = nullptr;
   CryptoKey *userKey_ = nullptr;
   // Passed to every open and kept between them, so a key imported once is found again later.
   DiskLibDataKeys *dataKeys_ = nullptr;
};

TEST_F(EncryptedDescriptorTest, KeyNeededWithoutRingUnlessInfoOnly)
{
   DiskLibCipherCtx *got;
   EXPECT_EQ(DiskLib_ErrorType(Open(NULL, 0, &got)), DISKLIBERR_NEEDKEY);
   EXPECT_EQ(desc_, nullptr);
   EXPECT_NE(LogText().find("normal mode:  Encryption key not available.\n"), std::string::npos);

   // With no I/O requested the open succeeds without a key. The context stays null, and the record
   // keeps the safe still locked.
   ASSERT_EQ(Open(NULL, DISKLIB_OPEN_NOIO, &got), DISKLIBERR_SUCCESS);
   EXPECT_EQ(got, nullptr);
   EXPECT_NE(desc_->dataKeySafe, nullptr);
}

TEST_F(EncryptedDescriptorTest, RingImportsTheKeyAndTheTextWritesBack)
{
   DiskLibCipherCtx *got;
   ASSERT_EQ(Open(ring_, 0, &got), DISKLIBERR_SUCCESS) << LogText();
   ASSERT_NE(got, nullptr);
   // The matching bytes show that the context came from the safe and is not a newly generated one.
   EXPECT_EQ(Key(got), Key(ctx_));
   EXPECT_EQ(desc_->keyID, 0x00c0ffeeu);
   DiskLibCipherCtxRelease(got);

   /* The imported key now opens the disk without a ring. */
   ASSERT_EQ(Open(NULL, 0, &got), DISKLIBERR_SUCCESS);
   // Release dropped the record but not dataKeys_, which is where this context was found.
   ASSERT_NE(got, nullptr);
   DiskLibCipherCtxRelease(got);

   // Nothing was really altered; the flag only forces the write so that the key safe is exported
   // again.
   desc_->hasChanged = TRUE;
   ASSERT_EQ(DescriptorWrite(desc_, extents_), DISKLIBERR_SUCCESS);
   std::string text = ReadText(Path("enc.rydk"));
   EXPECT_NE(text.find("\nkeyID=00c0ffee\nencryptionKeys=\""), std::string::npos) << text;
   // Starting over with an empty set makes the rewritten safe prove itself. The key imported
   // earlier would otherwise answer without the safe being opened.
   DiskLibDataKeysDestroy(dataKeys_);
   dataKeys_ = DiskLibDataKeysCreate();
   ASSERT_EQ(Open(ring_, 0, &got), DISKLIBERR_SUCCESS) << LogText();
   ASSERT_NE(got, nullptr);
   EXPECT_EQ(Key(got), Key(ctx_));
   DiskLibCipherCtxRelease(got);
}

// The other emulator's images are never enciphered: an encrypted disk
// naming one is refused before the image is touched.
TEST_F(EncryptedDescriptorTest, ImageExtentOfAnEncryptedDiskIsRefused)
{
   std::string text = ReadText(Path("enc.rydk"));
   for (const char *line : { "RDONLY 8 VPCSPARSE \"d.vhd\"\n", "RDONLY 8 VPCFLAT \"f.vhd\"\n" }) {
      std::string t = text;
      // The 10 is the length of "RW 8 ZERO\n". Each pass works on a fresh copy, so the line is
      // there to be replaced every time.
      t.replace(t.find("RW 8 ZERO\n"), 10, line);
      WriteText(Path("enc.rydk"), t);
      DiskLibCipherCtx *got;
      // The test creates neither image file, so this error instead of a missing-file one shows
      // that the refusal comes before any attempt to open it.
      EXPECT_EQ(DiskLib_ErrorType(Open(ring_, DISKLIB_OPEN_RDONLY, &got)), DISKLIBERR_NOTSUPPORTED)
         << line << LogText();
      EXPECT_EQ(desc_, nullptr);
      EXPECT_EQ(extents_, nullptr);
      EXPECT_EQ(got, nullptr);
   }
}

TEST_F(DescriptorTest, WriteAnswersByDescriptorKind)
{
   // One ordinary record serves all rows. Only its type is overwritten, which is what the write
   // chooses its answer by.
   ASSERT_EQ(ParseText("version=1\nRW 8 ZERO\n"), DISKLIBERR_SUCCESS);
   const struct {
      DescriptorType type;
      DiskLibErrorType expect;
   } cases[] = {
      /* The record's file is no legacy text: it is left alone. */
      { DESCRIPTOR_LEGACY, DISKLIBERR_INVALIDDISK },
      /* An encrypted record without its descriptor key cannot be written. */
      { DESCRIPTOR_ENCRYPTED, DISKLIBERR_RDONLY },
      { DESCRIPTOR_INVALID, DISKLIBERR_INVALIDDISK },
      { DESCRIPTOR_NBD, DISKLIBERR_SUCCESS },
      { DESCRIPTOR_VPCFLAT, DISKLIBERR_SUCCESS },
   };
   for (const auto &c : cases) {
      desc_->type = c.type;
      // Set again on every pass, because a successful write clears it and an unchanged record
      // would not be written at all.
      desc_->hasChanged = TRUE;
      EXPECT_EQ(DiskLib_ErrorType(DescriptorWrite(desc_, extents_)), c.expect) << c.type;
      // The flag is cleared exactly when the write reports success, so a refused change stays
      // pending.
      EXPECT_EQ(desc_->hasChanged, c.expect == DISKLIBERR_SUCCESS ? FALSE : TRUE);
   }
}

}  // namespace
