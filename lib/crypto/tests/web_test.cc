/*
 * What only the web module's build has: the reproducible random source,
 * Crypto_ZeroRealloc, obfuscation and the terminal password prompt.
 */
#include "crypto/crypto.h"

#ifdef QARSEN_WEB
#include <pty.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "cryptoTestUtil.h"

TEST(CryptoRandom, ReproducibleSource)
{
   CryptoPRNG *a = CryptoPRNG_CreateInsecureReproducible("abc", 3);
   CryptoPRNG *b = CryptoPRNG_CreateInsecureReproducible("abc", 3);
   ASSERT_NE(a, nullptr);
   ASSERT_EQ(CryptoRandom_SetPRNG(a), a);
   EXPECT_EQ(CryptoRandom_GetPRNG(), a);
   // The draws of 7, 30 and 8 bytes straddle the 20-byte digest borders at 20 and 40, so the
   // stream must carry unused digest bytes over from one call to the next.
   uint8_t stream[45];
   CryptoRandom_GetPrettyGoodRandomBytes(stream, 7);
   CryptoRandom_GetBytesForKey(stream + 7, 30);
   CryptoRandom_GetPrettyGoodRandomBytes(stream + 37, 8);
   uint8_t h1[20], h2[20], h3[20];
   // Expected stream: the hash of the seed, then the hash of that hash, and so on. 45 bytes take
   // 20 + 20 + 5 from three links.
   CryptoHash_Compute(CryptoHash_SHA_1, "abc", 3, h1, 20);
   CryptoHash_Compute(CryptoHash_SHA_1, h1, 20, h2, 20);
   CryptoHash_Compute(CryptoHash_SHA_1, h2, 20, h3, 20);
   EXPECT_EQ(ToHex(stream, 20), ToHex(h1, 20));
   EXPECT_EQ(ToHex(stream + 20, 20), ToHex(h2, 20));
   EXPECT_EQ(ToHex(stream + 40, 5), ToHex(h3, 5));

   // The same seed read in five draws of 9 has to give the same 45 bytes, so neither the draw
   // sizes nor the function used may affect the stream.
   CryptoRandom_SetPRNG(b);
   uint8_t other[45];
   for (size_t off = 0; off < 45; off += 9) {
      CryptoRandom_GetBytesForKey(other + off, 9);
   }
   EXPECT_EQ(ToHex(other, 45), ToHex(stream, 45));

   // The default source goes back in before a and b are destroyed, so the global setting never
   // points at a freed generator.
   EXPECT_EQ(CryptoRandom_SetPRNG(NULL), CryptoDefaultPRNG);
   EXPECT_EQ(CryptoRandom_GetPRNG(), nullptr);
   CryptoPRNG_Destroy(a);
   CryptoPRNG_Destroy(b);
}

TEST(CryptoRandom, ZeroRealloc)
{
   uint8_t *p = (uint8_t *)malloc(4);
   memcpy(p, "\x01\x02\x03\x04", 4);
   // The arguments are the old size, then the new one: growing from 4 to 8 keeps the first 4
   // bytes, and shrinking to 2 keeps the first 2.
   uint8_t *q = (uint8_t *)Crypto_ZeroRealloc(p, 4, 8);
   ASSERT_NE(q, nullptr);
   EXPECT_EQ(memcmp(q, "\x01\x02\x03\x04", 4), 0);
   q = (uint8_t *)Crypto_ZeroRealloc(q, 8, 2);
   EXPECT_EQ(memcmp(q, "\x01\x02", 2), 0);
   free(q);
   free(Crypto_ZeroRealloc(NULL, 0, 3));
}

TEST(CryptoObfuscate, RoundTripsAndSizes)
{
   struct {
      // Each size is the text padded to the next larger multiple of 16, plus 36: 1 gives 16 + 36 =
      // 52, 16 gives 32 + 36 = 68 and 100 gives 112 + 36 = 148.
      size_t n, size;
   } cases[] = {{1, 52}, {16, 68}, {100, 148}};
   for (auto &c : cases) {
      Bytes plain = RandomBytes(c.n);
      uint8_t *o1 = NULL, *o2 = NULL, *back = NULL;
      size_t s1 = 0, s2 = 0, sb = 0;
      ASSERT_EQ(Crypto_Obfuscate(plain.data(), c.n, &o1, &s1), CRYPTO_ERROR_SUCCESS);
      ASSERT_EQ(Crypto_Obfuscate(plain.data(), c.n, &o2, &s2), CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(s1, c.size);
      // Sealing one text twice must give different bytes, so the output has to depend on more than
      // the key and the text.
      EXPECT_NE(ToHex(o1, s1), ToHex(o2, s2));
      ASSERT_EQ(Crypto_Deobfuscate(o1, s1, &back, &sb), CRYPTO_ERROR_SUCCESS);
      EXPECT_EQ(ToHex(back, sb), ToHex(plain));
      free(back);
      o1[s1 - 1] ^= 1;
      EXPECT_EQ(Crypto_Deobfuscate(o1, s1, &back, &sb), CRYPTO_ERROR_OPERATION_FAILED);
      // back still held the freed pointer from the successful call, so NULL here proves that the
      // failing call clears its output.
      EXPECT_EQ(back, nullptr);
      free(o1);
      free(o2);
   }
   // The key is a setting: text sealed under another key does not open.
   uint8_t *o = NULL, *back = NULL;
   size_t s = 0, sb = 0;
   ASSERT_EQ(Crypto_Obfuscate("x", 1, &o, &s), CRYPTO_ERROR_SUCCESS);
   const uint8_t other[16] = {1, 2, 3};
   Crypto_SetObfuscationKey(other);
   EXPECT_EQ(Crypto_Deobfuscate(o, s, &back, &sb), CRYPTO_ERROR_OPERATION_FAILED);
   Crypto_SetObfuscationKey(NULL);
   ASSERT_EQ(Crypto_Deobfuscate(o, s, &back, &sb), CRYPTO_ERROR_SUCCESS);
   free(back);
   free(o);
}

/* Runs Crypto_GetPassword in a child on a pseudo-terminal fed with input. */
static std::string PromptOnPty(const std::string &input, bool verify, std::string *shown)
{
   int master = -1;
   // The result travels over its own pipe, so it cannot mix with what the terminal shows.
   int fds[2];
   EXPECT_EQ(pipe(fds), 0);
   pid_t pid = forkpty(&master, NULL, NULL, NULL);
   if (pid == 0) {
      close(fds[0]);
      dup2(STDOUT_FILENO, STDERR_FILENO);   // the prompt goes to the terminal
      char *pw = Crypto_GetPassword("Password: ", verify ? TRUE : FALSE);
      // The brackets tell an empty password, "<>", from a NULL result.
      std::string r = pw != NULL ? std::string("<") + pw + ">" : "NULL";
      if (write(fds[1], r.data(), r.size()) < 0) {
         _exit(2);
      }
      _exit(0);
   }
   // While the parent holds a write end, the read of fds[0] below would never see end of file.
   close(fds[1]);
   // Type a line only once the prompt for it has been written.
   std::string seen;
   size_t line = 0, pos = 0;
   std::vector<std::string> lines;
   while (pos < input.size()) {
      size_t nl = input.find('\n', pos);
      lines.push_back(input.substr(pos, nl - pos + 1));
      pos = nl + 1;
   }
   char buf[256];
   size_t prompts = 0;
   while (line < lines.size()) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) {
         break;
      }
      seen.append(buf, (size_t)n);
      size_t count = 0;
      // The whole text is searched again after each read, so a ": " split over two reads still
      // counts once.
      for (size_t at = 0; (at = seen.find(": ", at)) != std::string::npos; at += 2) {
         count++;
      }
      while (prompts < count && line < lines.size()) {
         prompts++;
         if (write(master, lines[line].data(), lines[line].size()) < 0) {
            break;
         }
         line++;
      }
   }
   std::string result;
   ssize_t n;
   while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      result.append(buf, (size_t)n);
   }
   while ((n = read(master, buf, sizeof buf)) > 0) {
      seen.append(buf, (size_t)n);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   close(master);
   close(fds[0]);
   *shown = seen;
   return result;
}

TEST(CryptoPassword, PromptWithoutEchoAndVerify)
{
   std::string shown;
   EXPECT_EQ(PromptOnPty("hunter2\n", false, &shown), "<hunter2>");
   EXPECT_EQ(shown.find("hunter2"), std::string::npos) << "typed text is not echoed";

   // The first pair differs, so the prompt starts over and accepts the second pair; "no match"
   // must therefore show exactly once.
   EXPECT_EQ(PromptOnPty("one\ntwo\nsame\nsame\n", true, &shown), "<same>");
   size_t first = shown.find("no match");
   EXPECT_NE(first, std::string::npos);
   EXPECT_EQ(shown.find("no match", first + 1), std::string::npos);
   EXPECT_NE(shown.find("again: "), std::string::npos);

   // One empty line is enough even with verify set: no second prompt is answered here.
   EXPECT_EQ(PromptOnPty("\n", true, &shown), "<>");
}
#endif
