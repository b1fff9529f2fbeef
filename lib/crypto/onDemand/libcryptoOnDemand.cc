/*
 * The functions of libcrypto that this system calls, for a program that
 * wants the library loaded when first used rather than at its start (the
 * console, whose start uses none of them): linked into the program, each
 * opens libcrypto.so.3 on its first call and calls the library's own.
 * A program with these needs no libcrypto at link time.
 */
#include <dlfcn.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "misc/panic.h"

namespace {

// Supplies libcrypto's entry points at link time and passes each call to the real library at run
// time. A forwarder's first call runs Real, which asks Library for the handle and looks the
// function up by name; the address then stays in a static inside that forwarder, so later calls go
// straight through. Whichever forwarder is called first also causes the load. A failed load or
// lookup ends in Panic, as the forwarders' differing return types offer no common way to report
// it.
void *Library()
{
   // A function-local static is initialised once even when several threads make their first calls
   // together; the others wait for it. The handle is never closed, because the addresses kept by
   // the forwarders point into the library.
   static void *const lib = [] {
      // RTLD_NOW resolves the library's own function references during the load, so an unresolved
      // one fails here rather than in the middle of a later call. RTLD_GLOBAL offers its symbols
      // to shared objects loaded afterwards.
      void *h = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_GLOBAL);
      if (h == nullptr) {
         Panic("Unable to load libcrypto.so.3: %s\n", dlerror());
      }
      return h;
   }();
   return lib;
}

template <typename Fn>
Fn Real(const char *name)
{
   // The lookup has to go through the library's handle. The program itself defines functions with
   // these same names, so a search of the global scope could find the forwarder instead of the
   // library's function.
   void *sym = dlsym(Library(), name);
   if (sym == nullptr) {
      Panic("libcrypto.so.3 has no %s\n", name);
   }
   // dlsym gives back a bare address, so nothing checks Fn against the symbol here; the type is
   // right only if the ON_DEMAND line gives the library's exact signature.
   return reinterpret_cast<Fn>(sym);
}

} // namespace

/* One forwarder: the library's function, found once, called with the same arguments. */
#define ON_DEMAND(ret, name, params, args)                      \
   extern "C" ret name params                                   \
   {                                                            \
      static const auto real = Real<ret(*) params>(#name);      \
      return real args;                                         \
   }

// This line defines a BIO_ctrl that looks up "BIO_ctrl" on its first call and returns real(bp,
// cmd, larg, parg). The parameter and argument lists carry their own parentheses so that their
// commas do not split the macro's arguments, and both must keep the same order. The OpenSSL
// headers declare these functions too, so a signature that disagrees with them does not compile. A
// further libcrypto function needs its own line before a program linked without the library can
// call it.
ON_DEMAND(long, BIO_ctrl, (BIO *bp, int cmd, long larg, void *parg), (bp, cmd, larg, parg))
ON_DEMAND(int, BIO_free, (BIO *a), (a))
ON_DEMAND(BIO *, BIO_new, (const BIO_METHOD *type), (type))
ON_DEMAND(BIO *, BIO_new_mem_buf, (const void *buf, int len), (buf, len))
ON_DEMAND(const BIO_METHOD *, BIO_s_mem, (void), ())
ON_DEMAND(const BIO_METHOD *, BIO_s_secmem, (void), ())
ON_DEMAND(void, BN_free, (BIGNUM *a), (a))
ON_DEMAND(BIGNUM *, BN_new, (void), ())
ON_DEMAND(int, BN_set_word, (BIGNUM *a, BN_ULONG w), (a, w))
ON_DEMAND(int, ERR_pop_to_mark, (void), ())
ON_DEMAND(int, ERR_set_mark, (void), ())
ON_DEMAND(void, EVP_PKEY_CTX_free, (EVP_PKEY_CTX *ctx), (ctx))
ON_DEMAND(EVP_PKEY_CTX *, EVP_PKEY_CTX_new_from_name,
          (OSSL_LIB_CTX *libctx, const char *name, const char *propquery), (libctx, name, propquery))
ON_DEMAND(EVP_PKEY_CTX *, EVP_PKEY_CTX_new_from_pkey,
          (OSSL_LIB_CTX *libctx, EVP_PKEY *pkey, const char *propquery), (libctx, pkey, propquery))
ON_DEMAND(int, EVP_PKEY_CTX_set1_rsa_keygen_pubexp, (EVP_PKEY_CTX *ctx, BIGNUM *pubexp), (ctx, pubexp))
ON_DEMAND(int, EVP_PKEY_CTX_set_rsa_keygen_bits, (EVP_PKEY_CTX *ctx, int bits), (ctx, bits))
ON_DEMAND(int, EVP_PKEY_CTX_set_rsa_oaep_md, (EVP_PKEY_CTX *ctx, const EVP_MD *md), (ctx, md))
ON_DEMAND(int, EVP_PKEY_CTX_set_rsa_padding, (EVP_PKEY_CTX *ctx, int pad_mode), (ctx, pad_mode))
ON_DEMAND(int, EVP_PKEY_decrypt,
          (EVP_PKEY_CTX *ctx, unsigned char *out, size_t *outlen, const unsigned char *in, size_t inlen),
          (ctx, out, outlen, in, inlen))
ON_DEMAND(int, EVP_PKEY_decrypt_init, (EVP_PKEY_CTX *ctx), (ctx))
ON_DEMAND(int, EVP_PKEY_encrypt,
          (EVP_PKEY_CTX *ctx, unsigned char *out, size_t *outlen, const unsigned char *in, size_t inlen),
          (ctx, out, outlen, in, inlen))
ON_DEMAND(int, EVP_PKEY_encrypt_init, (EVP_PKEY_CTX *ctx), (ctx))
ON_DEMAND(void, EVP_PKEY_free, (EVP_PKEY *pkey), (pkey))
ON_DEMAND(int, EVP_PKEY_generate, (EVP_PKEY_CTX *ctx, EVP_PKEY **ppkey), (ctx, ppkey))
ON_DEMAND(int, EVP_PKEY_get_base_id, (const EVP_PKEY *pkey), (pkey))
ON_DEMAND(int, EVP_PKEY_get_bits, (const EVP_PKEY *pkey), (pkey))
ON_DEMAND(int, EVP_PKEY_get_size, (const EVP_PKEY *pkey), (pkey))
ON_DEMAND(int, EVP_PKEY_keygen_init, (EVP_PKEY_CTX *ctx), (ctx))
ON_DEMAND(const EVP_CIPHER *, EVP_aes_256_cbc, (void), ())
ON_DEMAND(const EVP_MD *, EVP_sha1, (void), ())
ON_DEMAND(void, OSSL_DECODER_CTX_free, (OSSL_DECODER_CTX *ctx), (ctx))
ON_DEMAND(OSSL_DECODER_CTX *, OSSL_DECODER_CTX_new_for_pkey,
          (EVP_PKEY **pkey, const char *input_type, const char *input_struct, const char *keytype,
           int selection, OSSL_LIB_CTX *libctx, const char *propquery),
          (pkey, input_type, input_struct, keytype, selection, libctx, propquery))
ON_DEMAND(int, OSSL_DECODER_from_data,
          (OSSL_DECODER_CTX *ctx, const unsigned char **pdata, size_t *pdata_len), (ctx, pdata, pdata_len))
ON_DEMAND(void, OSSL_ENCODER_CTX_free, (OSSL_ENCODER_CTX *ctx), (ctx))
ON_DEMAND(int, OSSL_ENCODER_CTX_get_num_encoders, (OSSL_ENCODER_CTX *ctx), (ctx))
ON_DEMAND(OSSL_ENCODER_CTX *, OSSL_ENCODER_CTX_new_for_pkey,
          (const EVP_PKEY *pkey, int selection, const char *output_type, const char *output_struct,
           const char *propquery),
          (pkey, selection, output_type, output_struct, propquery))
ON_DEMAND(int, OSSL_ENCODER_to_bio, (OSSL_ENCODER_CTX *ctx, BIO *out), (ctx, out))
ON_DEMAND(EVP_PKEY *, PEM_read_bio_PrivateKey, (BIO *out, EVP_PKEY **x, pem_password_cb *cb, void *u),
          (out, x, cb, u))
ON_DEMAND(int, PEM_write_bio_PKCS8PrivateKey,
          (BIO *out, const EVP_PKEY *x, const EVP_CIPHER *enc, const char *kstr, int klen,
           pem_password_cb *cb, void *u),
          (out, x, enc, kstr, klen, cb, u))
