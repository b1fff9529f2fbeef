/*
 * Seeded mutations of valid payloads for every row of the message table,
 * run through the same body as the fuzz target: every seed must decode,
 * and no mutation may crash or read outside the payload.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "ipcPayloadFuzzBody.h"

namespace {

void Put32(std::vector<uint8_t> &b, uint32_t v)
{
   uint8_t w[4];
   memcpy(w, &v, 4);
   b.insert(b.end(), w, w + 4);
}

void PutString(std::vector<uint8_t> &b, const char *s)
{
   Put32(b, (uint32_t)strlen(s) + 1);
   b.insert(b.end(), s, s + strlen(s) + 1);
}

/* A valid encoding of sample values for a format part. */
std::vector<uint8_t> Sample(const char *fmt)
{
   std::vector<uint8_t> b;
   for (const char *p = fmt; p[0] != '\0'; p += 2) {
      char dir = p[0];
      char letter = p[1];
      if (dir == '*' || dir == '&') {
         p += 2;
         Put32(b, 2);
         switch (letter) {
         case 'd':
            Put32(b, 7);
            Put32(b, 8);
            break;
         case 'l':
         case 'f':
            for (int i = 0; i < 4; i++) {
               Put32(b, (uint32_t)i);
            }
            break;
         case 'a':
            Put32(b, 0x0101);
            break;
         case 's':
            if (dir == '*') {
               Put32(b, 0);
               Put32(b, 0);
            }
            PutString(b, "one");
            Put32(b, 0);
            break;
         }
         continue;
      }
      switch (letter) {
      case 'd':
      case 'a':
         Put32(b, 1);
         break;
      case 'l':
      case 'f':
         Put32(b, 0);
         Put32(b, 0x3ff00000);
         break;
      case 's':
         PutString(b, "text");
         break;
      case 'b':
         Put32(b, 3);
         b.push_back(1);
         b.push_back(2);
         b.push_back(3);
         break;
      default:
         break;
      }
   }
   return b;
}

TEST(IpcPayloadMutation, EverySeedDecodesAndNoMutationCrashes)
{
   const std::vector<int> &rows = ipcfuzz::Rows();
   ASSERT_EQ(358u, rows.size());
   std::mt19937 rng(20261215);
   int accepted = 0;
   for (size_t r = 0; r < rows.size(); r++) {
      const RYXferInfo *info = &RYXfer_GetState()->msgTable[rows[r]];
      for (int part = 0; part < 2; part++) {
         if (part == 1 && info->outFmt == NULL) {
            continue;
         }
         std::vector<uint8_t> input = {(uint8_t)(r & 0xff),
                                       (uint8_t)((r >> 8) | (part ? 0x80 : 0))};
         std::vector<uint8_t> seed = Sample(part == 0 ? info->inFmt : info->outFmt);
         input.insert(input.end(), seed.begin(), seed.end());
         ASSERT_TRUE(ipcfuzz::PayloadFuzzOne(input.data(), input.size()))
            << info->msgTypeName << (part ? " out" : " in");
         for (int m = 0; m < 40; m++) {
            std::vector<uint8_t> x = input;
            switch (rng() % 4) {
            case 0:   /* flip a byte of the payload */
               if (x.size() > 2) {
                  x[2 + rng() % (x.size() - 2)] ^= (uint8_t)(1 + rng() % 255);
               }
               break;
            case 1:   /* cut it short */
               x.resize(2 + rng() % (x.size() - 1));
               break;
            case 2:   /* one byte too many */
               x.push_back((uint8_t)rng());
               break;
            default:  /* a huge count where a count was */
               if (x.size() >= 6) {
                  size_t at = 2 + 4 * (rng() % ((x.size() - 2) / 4));
                  uint32_t big = 0x7ffffff0u + (uint32_t)(rng() % 16);
                  memcpy(&x[at], &big, 4);
               }
               break;
            }
            accepted += ipcfuzz::PayloadFuzzOne(x.data(), x.size()) ? 1 : 0;
         }
      }
   }
   /* Some flips land in values and still decode; most do not. */
   EXPECT_GT(accepted, 0);
   RYXfer_Exit();   /* later tests define the table again through IPC */
}

}  // namespace
