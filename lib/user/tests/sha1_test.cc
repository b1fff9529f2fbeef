// SHA-1 against the standard vectors and the system's sha1sum, with input
// fed in pieces that straddle the 64-byte block boundary.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "user/sha1.h"

namespace {

std::string Hex(const unsigned char *d, size_t n)
{
   static const char digits[] = "0123456789abcdef";
   std::string s;
   for (size_t i = 0; i < n; i++) {
      s += digits[d[i] >> 4];
      s += digits[d[i] & 15];
   }
   return s;
}

std::string Digest(const std::vector<unsigned char> &data, const std::vector<size_t> &cuts)
{
   SHA1_CTX ctx;
   SHA1Init(&ctx);
   size_t pos = 0;
   for (size_t cut : cuts) {
      SHA1Update(&ctx, data.data() + pos, cut - pos);
      pos = cut;
   }
   SHA1Update(&ctx, data.data() + pos, data.size() - pos);
   unsigned char out[SHA1_HASH_LEN];
   SHA1Final(out, &ctx);
   return Hex(out, sizeof out);
}

std::string SystemDigest(const std::vector<unsigned char> &data)
{
   char path[] = "/tmp/sha1testXXXXXX";
   int fd = mkstemp(path);
   EXPECT_GE(fd, 0);
   EXPECT_EQ((ssize_t)data.size(), write(fd, data.data(), data.size()));
   close(fd);
   std::string cmd = std::string("sha1sum ") + path;
   FILE *p = popen(cmd.c_str(), "r");
   char line[128] = "";
   EXPECT_NE(nullptr, fgets(line, sizeof line, p));
   pclose(p);
   unlink(path);
   return std::string(line, 40);
}

TEST(Sha1, StandardVectors)
{
   struct { const char *text; const char *digest; } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
   };
   for (const auto &c : cases) {
      std::string s(c.text);
      EXPECT_EQ(c.digest, Digest(std::vector<unsigned char>(s.begin(), s.end()), {})) << c.text;
   }
}

TEST(Sha1, MillionAsInUnevenPieces)
{
   std::vector<unsigned char> data(1000000, 'a');
   std::vector<size_t> cuts;
   for (size_t pos = 0; pos + 77 < data.size(); pos += 77) {
      cuts.push_back(pos + 77);
   }
   EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", Digest(data, cuts));
}

TEST(Sha1, SplitsAcrossBlocksMatchSha1sum)
{
   srand(7);
   // Lengths around the padding limits (55, 56, 64) and several blocks.
   for (size_t len : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4097u}) {
      std::vector<unsigned char> data(len);
      for (auto &b : data) {
         b = (unsigned char)rand();
      }
      std::string expected = SystemDigest(data);
      EXPECT_EQ(expected, Digest(data, {})) << len;
      std::vector<size_t> cuts;
      for (size_t pos = 0; pos < len;) {
         pos += 1 + (size_t)rand() % 70;
         if (pos < len) {
            cuts.push_back(pos);
         }
      }
      EXPECT_EQ(expected, Digest(data, cuts)) << len;
   }
}

TEST(Sha1, TransformIsOneCompressionStep)
{
   // The padded block of "abc" through one transform gives its digest.
   unsigned char block[64] = {'a', 'b', 'c', 0x80};
   block[63] = 24;
   uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
   SHA1Transform(state, block);
   EXPECT_EQ(0xa9993e36u, state[0]);
   EXPECT_EQ(0x9cd0d89du, state[4]);
}

}  // namespace
