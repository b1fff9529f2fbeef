// Code-set conversions, checked against the system's iconv program, and the
// whole-line reader.
#include <gtest/gtest.h>

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

#include "user/codeset.h"

namespace {

// Checks the converters byte for byte, with SystemIconv supplying the expected output where it is
// not written out, and then the line reader on temporary files. Conversion tests go through
// Convert, which also checks the terminator and frees the buffer. The suite runs in a UTF-8 locale
// because the "Current" converters depend on it, and puts the "C" locale back for tests that
// follow.
class CodeSet : public ::testing::Test {
protected:
   static void SetUpTestSuite() { ASSERT_NE(nullptr, setlocale(LC_ALL, "C.UTF-8")); }
   static void TearDownTestSuite() { setlocale(LC_ALL, "C"); }
};

typedef Bool (*Converter)(const char *, size_t, char **, size_t *);

// Runs a converter; on success checks the terminator and returns the bytes.
bool Convert(Converter f, const std::string &in, std::string *out, size_t nul)
{
   char *buf = nullptr;
   // A junk start value shows whether the converter really sets the size.
   size_t size = 12345;
   if (!f(in.data(), in.size(), &buf, &size)) {
      // A failed conversion must leave no buffer behind, since nobody would free it.
      EXPECT_EQ(nullptr, buf);
      return false;
   }
   for (size_t i = 0; i < nul; i++) {
      // The terminator lies beyond size and is not counted in it.
      EXPECT_EQ(0, buf[size + i]) << "terminator byte " << i;
   }
   *out = std::string(buf, size);
   free(buf);
   return true;
}

// The input travels through a temporary file, so zero bytes and quotes never reach the shell
// command line.
std::string SystemIconv(const std::string &in, const char *from, const char *to)
{
   char path[] = "/tmp/codesetXXXXXX";
   int fd = mkstemp(path);
   EXPECT_EQ((ssize_t)in.size(), write(fd, in.data(), in.size()));
   close(fd);
   std::string cmd = std::string("iconv -f ") + from + " -t " + to + " " + path;
   FILE *p = popen(cmd.c_str(), "r");
   std::string out;
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
   }
   // A zero status means that iconv accepted the whole input. The file may be removed only after
   // this, since iconv opens it by name.
   EXPECT_EQ(0, pclose(p));
   unlink(path);
   return out;
}

const std::string kSmiley = "\xF0\x9F\x98\x80";                // U+1F600, a surrogate pair
// 0x1F600 - 0x10000 = 0xF600; its upper ten bits, 0x3D, give the high surrogate 0xD83D and its
// lower ten, 0x200, the low one 0xDE00. Here the low byte of each comes first.
const std::string kSmileyLE = std::string("\x3D\xD8\x00\xDE", 4);
const std::string kSmileyBE = std::string("\xD8\x3D\xDE\x00", 4);

TEST_F(CodeSet, Utf8ToUtf16leMatchesIconv)
{
   std::string long1;
   // Each round adds 1 + 2 + 3 bytes of UTF-8 and three 2-byte UTF-16 units, so input and output
   // both reach 18000 bytes.
   for (int i = 0; i < 3000; i++) {
      long1 += "h\xC3\xA9\xE2\x82\xAC";   // grows the buffer past several doublings
   }
   for (const std::string &s : {std::string("hi"), std::string(""), kSmiley,
                                std::string("gr\xC3\xBC\xC3\x9F " "\xE6\x97\xA5"), long1}) {
      std::string out;
      ASSERT_TRUE(Convert(CodeSet_Utf8ToUtf16le, s, &out, 4));
      EXPECT_EQ(SystemIconv(s, "UTF-8", "UTF-16LE"), out);
   }
   std::string out;
   ASSERT_TRUE(Convert(CodeSet_Utf8ToUtf16le, "hi", &out, 4));
   EXPECT_EQ(std::string("h\0i\0", 4), out);
   ASSERT_TRUE(Convert(CodeSet_Utf8ToUtf16le, kSmiley, &out, 4));
   EXPECT_EQ(kSmileyLE, out);
}

TEST_F(CodeSet, Utf16ToUtf8AndCurrent)
{
   std::string out;
   ASSERT_TRUE(Convert(CodeSet_Utf16leToUtf8, kSmileyLE + std::string("a\0", 2), &out, 1));
   EXPECT_EQ(kSmiley + "a", out);
   ASSERT_TRUE(Convert(CodeSet_Utf16beToCurrent, kSmileyBE + std::string("\0b", 2), &out, 4));
   EXPECT_EQ(kSmiley + "b", out);

   std::string text = "caf\xC3\xA9 \xE2\x82\xAC" + kSmiley;
   std::string le = SystemIconv(text, "UTF-8", "UTF-16LE");
   ASSERT_TRUE(Convert(CodeSet_Utf16leToUtf8, le, &out, 1));
   EXPECT_EQ(text, out);
}

TEST_F(CodeSet, InvalidInputFailsStrictConversions)
{
   // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF next, which 0x28 is not.
   // Literals such as "ab\xFF" "cd" are split because c and d would otherwise be read as further
   // hex digits.
   struct { Converter f; std::string in; } cases[] = {
      {CodeSet_Utf8ToUtf16le, "ab\xFF" "cd"},
      {CodeSet_Utf8ToUtf16le, "\xC3\x28"},
      {CodeSet_Utf8ToUtf16le, "ab\xC3"},                            // cut sequence
      {CodeSet_Utf16leToUtf8, std::string("\x00\xD8" "a\0", 4)},    // lone high surrogate
      {CodeSet_Utf16leToUtf8, std::string("h\0i", 3)},              // odd length
      {CodeSet_Utf16beToCurrent, std::string("\xDC\x00\0a", 4)},    // lone low surrogate
   };
   for (const auto &c : cases) {
      std::string out;
      EXPECT_FALSE(Convert(c.f, c.in, &out, 0));
   }
}

TEST_F(CodeSet, LenientConversionsKeepTheGoodPrefix)
{
   std::string out;
   ASSERT_TRUE(Convert(CodeSet_Utf8ToCurrent, "ab\xFF" "cd", &out, 4));
   // Everything from the first bad byte on is dropped, the valid "cd" included, and the call still
   // succeeds.
   EXPECT_EQ("ab", out);
   ASSERT_TRUE(Convert(CodeSet_CurrentToUtf8, "x\xC3\xA9\xC3", &out, 1));
   EXPECT_EQ("x\xC3\xA9", out);
   ASSERT_TRUE(Convert(CodeSet_CurrentToUtf16, "hi", &out, 4));
   // Plain "UTF-16" names no byte order, so the expected bytes come from iconv.
   EXPECT_EQ(SystemIconv("hi", "UTF-8", "UTF-16"), out);
}

TEST_F(CodeSet, DynBufFormAppendsAndUnknownCodeSetFails)
{
   DynBuf db;
   DynBuf_Init(&db);
   ASSERT_TRUE(DynBuf_Append(&db, "<", 1));
   // The result goes behind the "<" already in the buffer.
   ASSERT_TRUE(CodeSet_Utf16leToUtf8_Db(kSmileyLE.data(), kSmileyLE.size(), &db));
   EXPECT_EQ("<" + kSmiley, std::string((char *)DynBuf_Get(&db), DynBuf_GetSize(&db)));
   DynBuf_Destroy(&db);

   DynBuf_Init(&db);
   EXPECT_FALSE(CodeSetGenericToGeneric("NO-SUCH-CODESET", "a", 1, "UTF-8", &db));
   DynBuf_Destroy(&db);
   EXPECT_FALSE(IsWin95());
}

FILE *StreamOf(const std::string &content)
{
   FILE *f = tmpfile();
   fwrite(content.data(), 1, content.size(), f);
   // Reading after writing on the same stream needs a repositioning call in between.
   rewind(f);
   return f;
}

TEST(StdIOLine, LineEndsAndLastLineWithoutNewline)
{
   // CR LF and LF are both stripped. The empty third line is a success of length 0, distinct from
   // the end of the file.
   FILE *f = StreamOf("a\r\nb\n\nc");
   const char *expected[] = {"a", "b", "", "c"};
   for (const char *e : expected) {
      char *line = nullptr;
      size_t n = 99;
      ASSERT_EQ(StdIO_Success, StdIO_ReadNextLine(f, &line, 0, &n));
      EXPECT_STREQ(e, line);
      EXPECT_EQ(strlen(e), n);
      free(line);
   }
   char *line = nullptr;
   EXPECT_EQ(StdIO_EOF, StdIO_ReadNextLine(f, &line, 0, nullptr));
   fclose(f);

   f = StreamOf("");
   EXPECT_EQ(StdIO_EOF, StdIO_ReadNextLine(f, &line, 0, nullptr));
   fclose(f);
}

TEST(StdIOLine, LongLinesNulBytesAndLimit)
{
   std::string longLine(5000, 'x');
   // The odd character far into the line would expose a piece lost or moved while the line was put
   // together.
   longLine[4000] = 'y';
   std::string withNul("a\0b", 3);
   FILE *f = StreamOf(longLine + "\n" + withNul + "\n");
   char *line;
   size_t n;
   ASSERT_EQ(StdIO_Success, StdIO_ReadNextLine(f, &line, 0, &n));
   EXPECT_EQ(longLine, std::string(line, n));
   free(line);
   ASSERT_EQ(StdIO_Success, StdIO_ReadNextLine(f, &line, 0, &n));
   EXPECT_EQ(withNul, std::string(line, n));
   EXPECT_EQ(0, line[n]);
   free(line);
   fclose(f);

   f = StreamOf(longLine + "\n");
   errno = 0;
   // A non-zero limit selects the chunked loop, which gives up once it holds more than 1000 bytes.
   EXPECT_EQ(StdIO_Error, StdIO_ReadNextLine(f, &line, 1000, &n));
   EXPECT_EQ(E2BIG, errno);
   fclose(f);
}

TEST(StdIOLine, ReadErrorIsReported)
{
   FILE *f = fopen("/proc/self/mem", "r");   // reading offset 0 fails with EIO
   ASSERT_NE(nullptr, f);
   char *line;
   EXPECT_EQ(StdIO_Error, StdIO_ReadNextLine(f, &line, 0, nullptr));
   // The reader frees its buffer first and sets errno afterwards, so the cause survives the
   // cleanup.
   EXPECT_NE(0, errno);
   fclose(f);
}

TEST(StdIOLine, SuperFgetsCountsThroughNuls)
{
   FILE *f = StreamOf(std::string("\0\0z\n", 4));
   char buf[16];
   size_t n = sizeof buf;
   ASSERT_EQ(buf, SuperFgets(f, buf, &n));
   // The buffer is prefilled with 0xFF, so the scan back from buf[15] stops at the terminator in
   // buf[4]; the two leading zero bytes do not shorten the count.
   EXPECT_EQ(4u, n);
   // n is the buffer size on entry and the line length on return, so it must be set again before
   // each call.
   n = sizeof buf;
   EXPECT_EQ(nullptr, SuperFgets(f, buf, &n));
   EXPECT_EQ(0u, n);
   fclose(f);
}

}  // namespace
