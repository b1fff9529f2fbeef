/*
 * Escaping, Base64 and web info URLs, checked against independent
 * references: coreutils base64, a real POSIX shell, and python3's
 * urllib.parse.quote.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "misc/base64.h"
#include "misc/escape.h"
#include "misc/url.h"

namespace {

/* Runs argv with input on stdin and returns its stdout; exit status in *status. */
std::string RunFilter(const std::vector<std::string> &argv, const std::string &input,
                      int *status)
{
   // in carries the input to the child and out brings its stdout back; index 0 is the read end of
   // each.
   int in[2], out[2];
   if (pipe(in) != 0 || pipe(out) != 0) {
      ADD_FAILURE() << "pipe";
      return "";
   }
   pid_t pid = fork();
   if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The child must drop its own copy of in[1], or its stdin would never reach end of file.
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      std::vector<char *> args;
      for (const auto &a : argv) {
         args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      execvp(args[0], args.data());
      // Reached only if execvp fails. _exit skips the exit handlers and stdio buffers inherited
      // from the test process.
      _exit(127);
   }
   close(in[0]);
   // While the parent held this write end, the read loop below would never see end of file.
   close(out[1]);
   /* Inputs are small: the pipe holds them all before the child reads. */
   size_t off = 0;
   while (off < input.size()) {
      ssize_t n = write(in[1], input.data() + off, input.size() - off);
      if (n <= 0) {
         break;
      }
      off += (size_t)n;
   }
   // This gives the child its end of input. It must come before the read loop, since a filter that
   // reads to the end would otherwise wait forever, and the parent with it.
   close(in[1]);
   std::string result;
   char buf[4096];
   ssize_t n;
   while ((n = read(out[0], buf, sizeof buf)) > 0) {
      result.append(buf, (size_t)n);
   }
   close(out[0]);
   // Waiting comes after the output is drained, so the child cannot be stuck on a full pipe. The
   // status is the raw wait status: 0 means a normal exit with code 0.
   waitpid(pid, status, 0);
   return result;
}

// Copies the result by its length, so NUL bytes survive, and frees it. The size comes as a pointer
// because callers pass the producing call and its size in one argument list, whose evaluation
// order is unspecified; a plain value could be read before the call sets it.
std::string Take(void *p, const size_t *size)
{
   std::string s((char *)p, *size);
   free(p);
   return s;
}

std::vector<std::string> SampleInputs()
{
   std::vector<std::string> inputs = {
      "", "a", "ab", "abc", "it's", "''", "a b% c", std::string("nul\0byte", 8),
      "\r\n\r", "$HOME `id` \"q\" \\ ; | & * ?", "caf\xc3\xa9 \xff\xfe",
   };
   // The fixed seed makes each call return the same samples, with random lengths from 0 to 63.
   std::mt19937 rng(99);
   for (int i = 0; i < 20; i++) {
      std::string s;
      size_t len = rng() % 64;
      for (size_t k = 0; k < len; k++) {
         s += (char)(rng() % 256);
      }
      inputs.push_back(s);
   }
   return inputs;
}

}  // namespace

TEST(Escape, DoAndUndo)
{
   int table[256] = {0};
   // The escape character must be marked too, or a literal % followed by two hex digits would be
   // decoded on the way back.
   table['%'] = 1;
   table[' '] = 1;
   size_t size;
   EXPECT_EQ("a%20b%25", Take(Escape_Do('%', table, "a b%", 4, &size), &size));

   struct {
      const char *in;
      const char *out;
   } cases[] = {
      {"%41%4a", "AJ"}, {"%4G", "%4G"}, {"x%4", "x%4"}, {"%", "%"},
      {"%%41", "%%41"}, {"%4%41", "%4%41"}, {"%%", "%%"}, {"a%2", "a%2"}, {"%zz%20", "%zz "},
   };
   // A character that breaks an escape is copied and does not start a new one. In "%4%41" the
   // second % ends the failed attempt, so 41 stays literal; in "%zz%20" the first z ends it and
   // %20 still decodes.
   for (const auto &c : cases) {
      EXPECT_EQ(c.out, Take(Escape_Undo('%', c.in, strlen(c.in), &size), &size)) << c.in;
   }

   /* Round trip of arbitrary bytes with every byte escaped that could confuse. */
   int all[256];
   for (int i = 0; i < 256; i++) {
      all[i] = i < 32 || i == '#' || i >= 127;
   }
   for (const std::string &s : SampleInputs()) {
      std::string enc = Take(Escape_Do('#', all, s.data(), s.size(), &size), &size);
      EXPECT_EQ(s, Take(Escape_Undo('#', enc.data(), enc.size(), &size), &size));
   }
}

TEST(Escape, AnsiToUnix)
{
   size_t size;
   // Only a CR followed by LF is shortened. The last CR is the final byte, with nothing after it
   // to examine.
   EXPECT_EQ("a\nb\rc\n\r", Take(Escape_AnsiToUnix("a\r\nb\rc\r\n\r", 9, &size), &size));
}

TEST(Escape, ShellQuotingSurvivesARealShell)
{
   size_t size;
   // A single quote cannot appear inside single quotes, so the word is closed, the quote added in
   // double quotes, and the word reopened.
   EXPECT_EQ("'it'\"'\"'s'", Take(Escape_Sh("it's", 4, &size), &size));
   for (const std::string &s : SampleInputs()) {
      if (s.find('\0') != std::string::npos) {
         continue;   /* a shell word cannot carry a NUL */
      }
      std::string word = Take(Escape_Sh(s.data(), s.size(), &size), &size);
      int status;
      // The word goes into the command text unquoted, so the shell's own parsing undoes the
      // quoting. printf %s adds no newline, which allows an exact comparison.
      std::string out = RunFilter({"sh", "-c", "printf %s " + word}, "", &status);
      EXPECT_EQ(0, status);
      EXPECT_EQ(s, out) << word;
   }
}

TEST(Base64, KnownValuesAndRoom)
{
   char target[16];
   size_t len = 99;
   ASSERT_TRUE(Base64_Encode("abc", 3, target, sizeof target, &len));
   EXPECT_STREQ("YWJj", target);
   EXPECT_EQ(4u, len);
   ASSERT_TRUE(Base64_Encode("a", 1, target, sizeof target, &len));
   EXPECT_STREQ("YQ==", target);
   // Three bytes encode to four characters plus a NUL, so 4 is one short and 5 is enough. Failure
   // also resets the length.
   EXPECT_FALSE(Base64_Encode("abc", 3, target, 4, &len));
   EXPECT_EQ(0u, len);
   EXPECT_TRUE(Base64_Encode("abc", 3, target, 5, &len));
   EXPECT_EQ(1u, Base64_EncodedLength("", 0));
   // The length counts the NUL: 4 bytes take two groups of four characters, 8 + 1 = 9.
   EXPECT_EQ(9u, Base64_EncodedLength("abcd", 4));
   EXPECT_EQ(2u, Base64_DecodedLength("YWI=", 4));
   EXPECT_EQ(1u, Base64_DecodedLength("YQ==", 4));
   EXPECT_EQ(0u, Base64_DecodedLength("Y", 1));
   // Inputs too short to hold a byte must give 0 and not wrap below it when padding is subtracted.
   EXPECT_EQ(0u, Base64_DecodedLength("==", 2));
   EXPECT_EQ(0u, Base64_DecodedLength("a=", 2));
   EXPECT_TRUE(Base64_ValidEncoding("YQ==", 4));
   EXPECT_TRUE(Base64_ValidEncoding("", 0));
   EXPECT_FALSE(Base64_ValidEncoding("Y Q", 3));
}

TEST(Base64, DecodeRules)
{
   uint8_t out[16];
   size_t len;
   ASSERT_TRUE(Base64_Decode("YW\nJj\t ZA==", out, sizeof out, &len));
   EXPECT_EQ("abcd", std::string((char *)out, len));
   /* Stops at the first '=': what follows is not looked at. */
   ASSERT_TRUE(Base64_Decode("YQ==!!!", out, sizeof out, &len));
   EXPECT_EQ("a", std::string((char *)out, len));
   EXPECT_FALSE(Base64_Decode("YW*j", out, sizeof out, &len));
   EXPECT_EQ(0u, len);
   // The text decodes to six bytes, one more than the room given.
   EXPECT_FALSE(Base64_Decode("YWJjZGVm", out, 5, &len));
   ASSERT_TRUE(Base64_Decode("", out, 0, &len));
   EXPECT_EQ(0u, len);

   uint8_t *data;
   size_t size;
   // Failure must set both outputs, which are uninitialised here.
   EXPECT_FALSE(Base64_DecodeAlloc("Y$==", &data, &size));
   EXPECT_EQ(nullptr, data);
   EXPECT_EQ(0u, size);
   ASSERT_TRUE(Base64_DecodeAlloc("", &data, &size));
   EXPECT_EQ(0u, size);
   free(data);
}

TEST(Base64, AgreesWithCoreutils)
{
   for (const std::string &s : SampleInputs()) {
      char *enc = NULL;
      ASSERT_TRUE(Base64_EncodeAlloc(s.data(), s.size(), &enc));
      int status;
      // Without -w 0, base64 breaks lines at 76 characters, and a 63-byte sample encodes to 84.
      std::string ref = RunFilter({"base64", "-w", "0"}, s, &status);
      ASSERT_EQ(0, status);
      EXPECT_EQ(ref, enc);

      std::string back = RunFilter({"base64", "-d"}, std::string(enc), &status);
      EXPECT_EQ(0, status);
      EXPECT_EQ(s, back);

      uint8_t *dec = NULL;
      size_t size = 0;
      ASSERT_TRUE(Base64_DecodeAlloc(ref.c_str(), &dec, &size)) << ref;
      EXPECT_EQ(s, std::string((char *)dec, size));
      free(dec);
      free(enc);
   }
}

/* One python3 run quotes every sample: inputs go in as hex, one per line. */
TEST(Url, EncodeAgreesWithPythonQuote)
{
   std::vector<std::string> samples;
   std::string hexLines;
   for (const std::string &s : SampleInputs()) {
      if (s.find('\0') != std::string::npos) {
         continue;
      }
      samples.push_back(s);
      static const char hex[] = "0123456789abcdef";
      for (unsigned char c : s) {
         hexLines += hex[c >> 4];
         hexLines += hex[c & 15];
      }
      hexLines += '\n';
   }
   int status;
   // Python's quote leaves - _ . ~ alone even with an empty safe list, while URL_EncodeURL escapes
   // them, so the script replaces them afterwards.
   std::string ref = RunFilter(
      {"python3", "-c",
       "import sys, urllib.parse\n"
       "for line in sys.stdin.read().split('\\n')[:-1]:\n"
       "    q = urllib.parse.quote(bytes.fromhex(line), safe='')\n"
       "    for c in '-_.~':\n"
       "        q = q.replace(c, '%%%02X' % ord(c))\n"
       "    print(q)\n"},
      hexLines, &status);
   ASSERT_EQ(0, status);
   size_t pos = 0;
   for (const std::string &s : samples) {
      // Quoted text holds no raw newline, so each output line belongs to the sample at the same
      // place in the list.
      size_t nl = ref.find('\n', pos);
      ASSERT_NE(std::string::npos, nl);
      char out[1024];
      URL_EncodeURL(s.c_str(), out, sizeof out);
      EXPECT_EQ(ref.substr(pos, nl - pos), out);
      pos = nl + 1;
   }
   char small[8];
   URL_EncodeURL("a-b_c.d", small, sizeof small);
   // The output is cut to seven characters and a NUL, even in the middle of an escape.
   EXPECT_STREQ("a%2Db%5", small);
}

TEST(Url, TopicsAndAppendedValues)
{
   EXPECT_EQ(nullptr, URL_Get(0, TRUE));
   EXPECT_EQ(nullptr, URL_Get(13, TRUE));
   std::string base = URL_GetBase();

   char *url = URL_Get(3, TRUE);
   ASSERT_NE(nullptr, url);
   EXPECT_EQ(base + "/info?id=3", url);
   free(url);

   // Appended values stay set across URL_Get calls until URL_Destroy, so the steps below depend on
   // their order.
   URL_SetAppend(URL_APPEND_LOG_FILE, "/tmp/my log.txt");
   url = URL_Get(8, TRUE);
   ASSERT_NE(nullptr, url);
   EXPECT_EQ(base + "/info?id=8&logFile=%2Ftmp%2Fmy%20log%2Etxt", url);
   free(url);

   URL_SetAppend(URL_APPEND_CORE_LOCATION, "/c");
   url = URL_Get(8, TRUE);
   EXPECT_EQ(base + "/info?id=8&logFile=%2Ftmp%2Fmy%20log%2Etxt&coreLocation=%2Fc", url);
   free(url);
   url = URL_Get(8, FALSE);
   EXPECT_EQ(base + "/info?id=8", url);
   free(url);
   /* Topics other than 8 carry nothing. */
   url = URL_Get(1, TRUE);
   EXPECT_EQ(base + "/info?id=1", url);
   free(url);
   URL_Destroy();
   url = URL_Get(8, TRUE);
   EXPECT_EQ(base + "/info?id=8", url);
   free(url);
}

TEST(UrlDeathTest, SlotAboveTwoPanics)
{
   // The call runs in a child process, so the failed assertion does not end the test run.
   EXPECT_DEATH(URL_SetAppend(3, "x"), "ASSERT");
}
