/*
 * Helpers shared by the crypto tests: hex conversion, a log file in a fresh
 * temporary directory whose new text a test can read back, and OpenSSL as
 * the independent reference.
 */
#ifndef QARSEN_CRYPTO_TESTS_CRYPTOTESTUTIL_H
#define QARSEN_CRYPTO_TESTS_CRYPTOTESTUTIL_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "crypto/crypto.h"
#include "user/log.h"

/* Supplies the crypto tests with byte and hex conversions, reference results computed by OpenSSL
   alone, and a log they can search. Tests pass data as Bytes and compare it as lowercase hex, so a
   failed check prints readable text. The log object is shared by the whole process: its first use
   starts logging to a fresh file, and each Take() moves one read position that all callers share.
   A test therefore calls Take() before the step it checks, to drop older text. */
typedef std::vector<uint8_t> Bytes;

/* Frees the key it holds when it goes. */
struct KeyHolder {
   CryptoKey *key = NULL;
   ~KeyHolder() { CryptoKey_Free(key); }
};

inline Bytes FromHex(const std::string &hex)
{
   Bytes out;
   /* An odd last digit is dropped: "abc" gives the single byte ab. A pair such as "zz" makes
      std::stoul throw. */
   for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
   }
   return out;
}

inline std::string ToHex(const uint8_t *p, size_t n)
{
   static const char digits[] = "0123456789abcdef";
   std::string s;
   for (size_t i = 0; i < n; i++) {
      s += digits[p[i] >> 4];
      s += digits[p[i] & 15];
   }
   return s;
}

inline std::string ToHex(const Bytes &b)
{
   return ToHex(b.data(), b.size());
}

inline Bytes RandomBytes(size_t n)
{
   Bytes b(n);
   if (n != 0) {
      RAND_bytes(b.data(), (int)n);
   }
   return b;
}

/* The process's log goes to a file in a temporary directory made once. */
class TestLog {
public:
   /* Built on the first call and destroyed at process exit, which removes the directory. */
   static TestLog &Get()
   {
      static TestLog log;
      return log;
   }
   /* Text logged since the previous call. */
   std::string Take()
   {
      std::ifstream in(path_);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string all = ss.str();
      /* The whole file is read again and cut at the old length: with 120 bytes seen and 150 now,
         the last 30 are returned. */
      std::string fresh = all.size() > seen_ ? all.substr(seen_) : "";
      seen_ = all.size();
      return fresh;
   }

private:
   TestLog()
   {
      const char *base = getenv("TMPDIR");
      /* mkdtemp rewrites the X's in place, so it needs a writable string. An unset or empty TMPDIR
         falls back to /tmp. */
      std::string tmpl = std::string(base != NULL && *base ? base : "/tmp") +
                         "/crypto-test-XXXXXX";
      dir_ = mkdtemp(&tmpl[0]);
      path_ = dir_ + "/test.log";
      Log_InitEx(path_.c_str(), NULL, NULL, "crypto-test", "1", TRUE, FALSE, 0, 0, 0,
                 FALSE, 0);
      Log_DisableThrottling();
      Log_SetQuietWarnings(TRUE);
      /* Moves the read position past whatever the start-up wrote. */
      Take();
   }
   ~TestLog()
   {
      /* The error_code form keeps a failed removal from throwing out of the destructor. */
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
   }
   std::string dir_, path_;
   size_t seen_ = 0;
};

/* OpenSSL one-shot cipher (no padding). */
inline Bytes EvpCrypt(const EVP_CIPHER *type, const Bytes &key, const Bytes &iv,
                      const Bytes &in, bool encrypt, bool pad = false)
{
   EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
   EVP_CipherInit_ex(ctx, type, NULL, key.data(), iv.empty() ? NULL : iv.data(),
                     encrypt ? 1 : 0);
   EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
   /* Leaves room for a padding block: 16 bytes encrypt to 32 when padded. */
   Bytes out(in.size() + 32);
   int n = 0, m = 0;
   bool ok = EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size()) == 1 &&
             EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
   EVP_CIPHER_CTX_free(ctx);
   /* Without padding, input that isn't a whole number of blocks ends here and gives an empty
      result. */
   if (!ok) {
      return Bytes();
   }
   out.resize((size_t)(n + m));
   return out;
}

inline const EVP_CIPHER *EvpAesCbc(size_t keyBytes)
{
   /* Sizes other than 16 and 24 select the 256-bit cipher. */
   return keyBytes == 16 ? EVP_aes_128_cbc() : keyBytes == 24 ? EVP_aes_192_cbc()
                                                              : EVP_aes_256_cbc();
}

inline const EVP_CIPHER *EvpAesEcb(size_t keyBytes)
{
   return keyBytes == 16 ? EVP_aes_128_ecb() : keyBytes == 24 ? EVP_aes_192_ecb()
                                                              : EVP_aes_256_ecb();
}

inline Bytes EvpHmacSha1(const Bytes &key, const Bytes &data)
{
   Bytes out(20);
   unsigned len = 0;
   HMAC(EVP_sha1(), key.data(), (int)key.size(), data.data(), data.size(), out.data(), &len);
   return out;
}

inline bool IsSuccess(CryptoError e)
{
   return e == CRYPTO_ERROR_SUCCESS;
}

#endif
