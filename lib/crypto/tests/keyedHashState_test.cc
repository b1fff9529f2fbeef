/*
 * The incremental keyed hash: RFC 2202 HMAC-SHA-1 vectors fed in pieces of
 * every split, checked against the RFC and OpenSSL, and the finish rules.
 */
#include "crypto/crypto.h"

#ifndef QARSEN_WEB
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "cryptoTestUtil.h"

namespace {

// Feeds HMAC-SHA-1 messages to the incremental hash in pieces and compares the digests with
// published vectors, OpenSSL and the one-shot call. A state goes through Create, then zero or more
// Process calls, then a single Finish; the tests don't touch it after Finish, even when Finish
// returns an error. Digests are compared as lowercase hex, the form ToHex produces. The tests are
// built only when QARSEN_WEB is not defined.
struct Rfc2202Case {
   Bytes key;
   Bytes data;
   std::string digest;
};

std::vector<Rfc2202Case> Rfc2202Cases()
{
   // Takes the characters without the terminating NUL, which would otherwise be hashed and change
   // the digest.
   auto text = [](const char *s) { return Bytes(s, s + strlen(s)); };
   // The 80-byte keys are longer than SHA-1's 64-byte block, so HMAC hashes them down first. The
   // last message is also longer than a block.
   return {
      {Bytes(20, 0x0b), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Bytes(20, 0x0c), text("Test With Truncation"),
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Bytes(80, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Bytes(80, 0xaa),
       text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
   };
}

// Sends [0, split1), an empty piece, [split1, split2) and the rest. Needs split1 <= split2 <=
// data.size(), or the unsigned subtractions wrap to huge lengths.
Bytes FeedInPieces(const Bytes &key, const Bytes &data, size_t split1, size_t split2)
{
   CryptoKeyedHashState *state =
      CryptoKeyedHashState_Create(CryptoKeyedHash_HMAC_SHA_1, key.data(), key.size());
   EXPECT_NE(state, nullptr);
   // EXPECT doesn't stop the function, and ASSERT can't be used in one that returns a value, hence
   // the explicit return.
   if (state == nullptr) {
      return Bytes();
   }
   EXPECT_TRUE(IsSuccess(CryptoKeyedHashState_Process(state, data.data(), split1)));
   // A null pointer with size 0 must be accepted in mid-stream and leave the digest unchanged.
   EXPECT_TRUE(IsSuccess(CryptoKeyedHashState_Process(state, NULL, 0)));
   EXPECT_TRUE(IsSuccess(
      CryptoKeyedHashState_Process(state, data.data() + split1, split2 - split1)));
   EXPECT_TRUE(IsSuccess(
      CryptoKeyedHashState_Process(state, data.data() + split2, data.size() - split2)));
   Bytes out(20);
   EXPECT_TRUE(IsSuccess(CryptoKeyedHashState_Finish(state, out.data(), out.size())));
   return out;
}

TEST(KeyedHashState, Rfc2202VectorsInAnyPiecesMatchOpenSSL)
{
   for (const Rfc2202Case &c : Rfc2202Cases()) {
      SCOPED_TRACE(c.digest);
      // Ties the OpenSSL reference to the published digest before the library's own code is tried.
      EXPECT_EQ(ToHex(EvpHmacSha1(c.key, c.data)), c.digest);
      // Steps of 3 and 7 sample the split points. For the 8-byte "Hi There" the pairs are (0,0),
      // (0,7), (3,3) and (6,6); equal splits make the middle piece empty, and a split at 0 does
      // the same for the first.
      for (size_t a = 0; a <= c.data.size(); a += 3) {
         for (size_t b = a; b <= c.data.size(); b += 7) {
            ASSERT_EQ(ToHex(FeedInPieces(c.key, c.data, a, b)), c.digest)
               << "pieces at " << a << " and " << b;
         }
      }
      // The one-shot call must agree with the pieces for the same key and message.
      uint8_t oneShot[20];
      ASSERT_TRUE(IsSuccess(CryptoKeyedHash_Compute(CryptoKeyedHash_HMAC_SHA_1, c.key.data(),
                                                    c.key.size(), c.data.data(),
                                                    c.data.size(), oneShot, 20)));
      EXPECT_EQ(ToHex(oneShot, 20), c.digest);
   }
}

// The key and message are those of the sixth vector's predecessor in the table above, whose digest
// starts with the same 32 hex digits; the variant keeps 16 of the 20 bytes.
TEST(KeyedHashState, TruncatedVariantGivesTheLeadingBytes)
{
   Bytes key(20, 0x0c);
   const char *msg = "Test With Truncation";
   CryptoKeyedHashState *state =
      CryptoKeyedHashState_Create(CryptoKeyedHash_HMAC_SHA_1_128, key.data(), key.size());
   ASSERT_NE(state, nullptr);
   CryptoKeyedHashState_Process(state, msg, 4);
   CryptoKeyedHashState_Process(state, msg + 4, strlen(msg) - 4);
   uint8_t out[16];
   ASSERT_TRUE(IsSuccess(CryptoKeyedHashState_Finish(state, out, sizeof out)));
   EXPECT_EQ(ToHex(out, 16), "4c1a03424b55e07fe7f27be1d58bb932");
}

TEST(KeyedHashState, FinishWithWrongSizeReleasesAndRefuses)
{
   Bytes key(20, 0x0b);
   // Drops earlier log text, so the message found below comes from this test.
   TestLog::Get().Take();

   // One byte short: logged, nothing written.
   CryptoKeyedHashState *state =
      CryptoKeyedHashState_Create(CryptoKeyedHash_HMAC_SHA_1, key.data(), key.size());
   ASSERT_NE(state, nullptr);
   CryptoKeyedHashState_Process(state, "Hi There", 8);
   // The 0x5a fill makes a partial write visible: the buffer must still hold it after the refusal.
   Bytes out(19, 0x5a);
   EXPECT_EQ(CryptoKeyedHashState_Finish(state, out.data(), out.size()),
             CRYPTO_ERROR_BAD_BUFFER_SIZE);
   EXPECT_EQ(out, Bytes(19, 0x5a));
   EXPECT_NE(TestLog::Get().Take().find("keyedHash outputs 20 bytes but buffer is 19 bytes"),
             std::string::npos);

   // A giving-up caller: no buffer, size 0, nothing logged.
   state = CryptoKeyedHashState_Create(CryptoKeyedHash_HMAC_SHA_1, key.data(), key.size());
   ASSERT_NE(state, nullptr);
   EXPECT_EQ(CryptoKeyedHashState_Finish(state, NULL, 0), CRYPTO_ERROR_BAD_BUFFER_SIZE);
   // The error code is the same as for a short buffer; only the log tells the two apart. The
   // Take() above already consumed the first message, so it can't be found again here.
   EXPECT_EQ(TestLog::Get().Take().find("keyedHash outputs"), std::string::npos);

   // The one-shot form keeps its own size check.
   uint8_t small[19];
   // Only failure is required here, not a particular error code.
   EXPECT_NE(CryptoKeyedHash_Compute(CryptoKeyedHash_HMAC_SHA_1, key.data(), key.size(),
                                     "x", 1, small, sizeof small),
             CRYPTO_ERROR_SUCCESS);
}

// Finish comes straight after Create, with no Process call, and must still give the HMAC of the
// empty message under the empty key.
TEST(KeyedHashState, EmptyKeyAndEmptyMessage)
{
   CryptoKeyedHashState *state = CryptoKeyedHashState_Create(CryptoKeyedHash_HMAC_SHA_1,
                                                             NULL, 0);
   ASSERT_NE(state, nullptr);
   uint8_t out[20];
   ASSERT_TRUE(IsSuccess(CryptoKeyedHashState_Finish(state, out, sizeof out)));
   EXPECT_EQ(ToHex(out, 20), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

}  // namespace
#endif
