/*
 * SSL sockets on the system's OpenSSL 3, loaded at run time.
 *
 * Nothing here links against libssl: the first handshake (or SSL_Preload)
 * opens libcrypto.so.3 and libssl.so.3 by name (the loader's own search
 * path only) and resolves each function into a pointer named after it with
 * the suffix Fn, so a program that never encrypts a connection never loads
 * them.  The headers are included for types and constants, and decltype
 * keeps every pointer's type equal to the library's prototype.
 */
#include "ssl/ssl.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "dict/preference.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/id.h"
#include "user/log.h"
#include "user/hostinfo.h"

struct SSLSockStruct {
   SSL *sslCnx;             /* valid only while encrypted */
   int fd;
   Bool encrypted;
   Bool closeFdOnShutdown;
   Bool connectionFailed;
   Bool verifyPeer;
   std::string peerName;    /* expected server name; empty for none */
   Bool buffered;           /* records pass a buffer BIO (SSL_SetBuffering) */
   int owed;                /* buffered: bytes SSL_write took whose records still wait */
   SSLWaitFn waitFn;        /* the handshake's wait; NULL: poll */
   void *waitData;
   int handshakeMs;         /* the client handshake's bound */
};

#define SSL_FN(name) static decltype(&::name) name##Fn
SSL_FN(ERR_get_error);
SSL_FN(ERR_error_string_n);
SSL_FN(ERR_clear_error);
SSL_FN(OpenSSL_version_num);
SSL_FN(EVP_sha256);
SSL_FN(X509_digest);
SSL_FN(X509_free);
SSL_FN(X509_verify_cert_error_string);
SSL_FN(X509_VERIFY_PARAM_set1_ip_asc);
SSL_FN(BIO_f_buffer);
SSL_FN(BIO_new);
SSL_FN(BIO_free);
SSL_FN(BIO_up_ref);
SSL_FN(BIO_push);
SSL_FN(BIO_ctrl);
SSL_FN(BIO_int_ctrl);
SSL_FN(BIO_test_flags);
SSL_FN(TLS_client_method);
SSL_FN(TLS_server_method);
SSL_FN(SSL_CTX_new);
SSL_FN(SSL_CTX_free);
SSL_FN(SSL_CTX_ctrl);
SSL_FN(SSL_CTX_set_options);
SSL_FN(SSL_CTX_set_quiet_shutdown);
SSL_FN(SSL_CTX_set_num_tickets);
SSL_FN(SSL_CTX_set_default_passwd_cb);
SSL_FN(SSL_CTX_use_certificate_chain_file);
SSL_FN(SSL_CTX_use_PrivateKey_file);
SSL_FN(SSL_CTX_check_private_key);
SSL_FN(SSL_CTX_load_verify_locations);
SSL_FN(SSL_CTX_set_default_verify_paths);
SSL_FN(SSL_new);
SSL_FN(SSL_free);
SSL_FN(SSL_ctrl);
SSL_FN(SSL_set_fd);
SSL_FN(SSL_set_bio);
SSL_FN(SSL_get_rbio);
SSL_FN(SSL_get_wbio);
SSL_FN(SSL_set_connect_state);
SSL_FN(SSL_set_accept_state);
SSL_FN(SSL_set_verify);
SSL_FN(SSL_set1_host);
SSL_FN(SSL_get0_param);
SSL_FN(SSL_get_verify_result);
SSL_FN(SSL_get1_peer_certificate);
SSL_FN(SSL_connect);
SSL_FN(SSL_accept);
SSL_FN(SSL_read);
SSL_FN(SSL_write);
SSL_FN(SSL_pending);
SSL_FN(SSL_shutdown);
SSL_FN(SSL_get_error);
SSL_FN(SSL_get_current_cipher);
SSL_FN(SSL_CIPHER_get_bits);
SSL_FN(SSL_CIPHER_get_name);
#undef SSL_FN

static Bool SSLModuleInitialized;
static void *libsslHandle;
static unsigned long libcryptoVersion;
static void *libcryptoHandle;
static SSL_CTX *clientCtx;
static SSL_CTX *serverCtx;
static Bool acceptInitialized;
static std::string certFile;
static std::string keyFile;
static Bool trustSet;           /* SSL_SetTrust wins over the settings */
static std::string trustFile;
static std::string pinnedFingerprint;   /* lower-case hex, no colons */
static Bool trustLoaded;        /* clientCtx holds the trusted certificates */

#define SSL_HANDSHAKE_DEFAULT_MS (120 * 1000)

static void
SSLSetSystemError(int err)
{
   switch (err) {
   case SSL_SOCK_WANT_RETRY:
      errno = EAGAIN;
      break;
   case SSL_SOCK_LOST_CONNECTION:
      errno = EPERM;
      break;
   default:
      NOT_REACHED();
   }
}

static void
SSLPrintErrors(void)
{
   unsigned long code;
   while ((code = ERR_get_errorFn()) != 0) {
      char buf[256];
      ERR_error_string_nFn(code, buf, sizeof buf);
      Warning("SSL Error: %s\n", buf);
   }
}

static void *
SSLOpenLibrary(const char *libname)
{
   void *h = dlopen(libname, RTLD_LAZY | RTLD_GLOBAL);
   if (h == NULL) {
      const char *e = dlerror();
      Panic("SSLLoadSharedLibrary: Failed to load library %s:%s\n", libname, e ? e : "");
   }
   return h;
}

static void
SSLResolve(void *lib, const char *name, void **slot)
{
   dlerror();
   void *p = dlsym(lib, name);
   const char *e = dlerror();
   if (e != NULL || p == NULL) {
      Panic("SSLInitFnPtr: Failed to resolve %s: %s\n", name, e ? e : "null symbol");
   }
   *slot = p;
}

#define RESOLVE(lib, name) SSLResolve((lib), #name, reinterpret_cast<void **>(&name##Fn))

static void
SSLLoadSharedLibrary(void)
{
   libcryptoHandle = SSLOpenLibrary("libcrypto.so.3");
   RESOLVE(libcryptoHandle, OpenSSL_version_num);
   unsigned long version = OpenSSL_version_numFn();
   if (version < 0x30000000UL) {
      Panic("SSLLoadSharedLibrary: system libcrypto %lX is older than 3.0\n", version);
   }
   libcryptoVersion = version;
   libsslHandle = SSLOpenLibrary("libssl.so.3");

   RESOLVE(libcryptoHandle, ERR_get_error);
   RESOLVE(libcryptoHandle, ERR_error_string_n);
   RESOLVE(libcryptoHandle, ERR_clear_error);
   RESOLVE(libcryptoHandle, EVP_sha256);
   RESOLVE(libcryptoHandle, X509_digest);
   RESOLVE(libcryptoHandle, X509_free);
   RESOLVE(libcryptoHandle, X509_verify_cert_error_string);
   RESOLVE(libcryptoHandle, X509_VERIFY_PARAM_set1_ip_asc);
   RESOLVE(libcryptoHandle, BIO_f_buffer);
   RESOLVE(libcryptoHandle, BIO_new);
   RESOLVE(libcryptoHandle, BIO_free);
   RESOLVE(libcryptoHandle, BIO_up_ref);
   RESOLVE(libcryptoHandle, BIO_push);
   RESOLVE(libcryptoHandle, BIO_ctrl);
   RESOLVE(libcryptoHandle, BIO_int_ctrl);
   RESOLVE(libcryptoHandle, BIO_test_flags);
   RESOLVE(libsslHandle, TLS_client_method);
   RESOLVE(libsslHandle, TLS_server_method);
   RESOLVE(libsslHandle, SSL_CTX_new);
   RESOLVE(libsslHandle, SSL_CTX_free);
   RESOLVE(libsslHandle, SSL_CTX_ctrl);
   RESOLVE(libsslHandle, SSL_CTX_set_options);
   RESOLVE(libsslHandle, SSL_CTX_set_quiet_shutdown);
   RESOLVE(libsslHandle, SSL_CTX_set_num_tickets);
   RESOLVE(libsslHandle, SSL_CTX_set_default_passwd_cb);
   RESOLVE(libsslHandle, SSL_CTX_use_certificate_chain_file);
   RESOLVE(libsslHandle, SSL_CTX_use_PrivateKey_file);
   RESOLVE(libsslHandle, SSL_CTX_check_private_key);
   RESOLVE(libsslHandle, SSL_CTX_load_verify_locations);
   RESOLVE(libsslHandle, SSL_CTX_set_default_verify_paths);
   RESOLVE(libsslHandle, SSL_new);
   RESOLVE(libsslHandle, SSL_free);
   RESOLVE(libsslHandle, SSL_ctrl);
   RESOLVE(libsslHandle, SSL_set_fd);
   RESOLVE(libsslHandle, SSL_set_bio);
   RESOLVE(libsslHandle, SSL_get_rbio);
   RESOLVE(libsslHandle, SSL_get_wbio);
   RESOLVE(libsslHandle, SSL_set_connect_state);
   RESOLVE(libsslHandle, SSL_set_accept_state);
   RESOLVE(libsslHandle, SSL_set_verify);
   RESOLVE(libsslHandle, SSL_set1_host);
   RESOLVE(libsslHandle, SSL_get0_param);
   RESOLVE(libsslHandle, SSL_get_verify_result);
   RESOLVE(libsslHandle, SSL_get1_peer_certificate);
   RESOLVE(libsslHandle, SSL_connect);
   RESOLVE(libsslHandle, SSL_accept);
   RESOLVE(libsslHandle, SSL_read);
   RESOLVE(libsslHandle, SSL_write);
   RESOLVE(libsslHandle, SSL_pending);
   RESOLVE(libsslHandle, SSL_shutdown);
   RESOLVE(libsslHandle, SSL_get_error);
   RESOLVE(libsslHandle, SSL_get_current_cipher);
   RESOLVE(libsslHandle, SSL_CIPHER_get_bits);
   RESOLVE(libsslHandle, SSL_CIPHER_get_name);
}

/* Refuses every pass phrase request. */
static int
SSLNoPassphrase(char *buf, int size, int rwflag, void *data)
{
   (void)buf;
   (void)size;
   (void)rwflag;
   (void)data;
   return -1;
}

static SSL_CTX *
SSLNewContext(const SSL_METHOD *method)
{
   SSL_CTX *ctx = SSL_CTX_newFn(method);
   if (ctx == NULL) {
      SSLPrintErrors();
      Panic("Error Starting Up SSL context\n");
   }
   SSL_CTX_ctrlFn(ctx, SSL_CTRL_MODE, SSL_MODE_AUTO_RETRY, NULL);
   SSL_CTX_ctrlFn(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_OFF, NULL);
   SSL_CTX_ctrlFn(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, NULL);
   /* A peer that closes without close_notify still reads as a close. */
   SSL_CTX_set_optionsFn(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
   /* Sessions are dropped without close_notify when a descriptor is handed over. */
   SSL_CTX_set_quiet_shutdownFn(ctx, 1);
   /*
    * A pass-phrase protected key file fails to load; the library's default
    * would ask the terminal, or read the pass phrase from stdin.
    */
   SSL_CTX_set_default_passwd_cbFn(ctx, SSLNoPassphrase);
   return ctx;
}

static std::string
SSLSetting(const char *defaultValue, const char *name)
{
   char *v = Preference_GetString(defaultValue, name);
   std::string s = v != NULL ? v : "";
   free(v);
   return s;
}

static std::string
SSLNormalizeFingerprint(const char *fp)
{
   std::string out;
   for (const char *p = fp; p != NULL && *p != '\0'; p++) {
      if (*p == ':' || *p == ' ') {
         continue;
      }
      out += (char)tolower((unsigned char)*p);
   }
   return out;
}

static pthread_once_t libsOnce = PTHREAD_ONCE_INIT;

void
SSL_Preload(void)
{
   pthread_once(&libsOnce, [] {
      SSLLoadSharedLibrary();
      Log("Using system libcrypto, version %lX\n", libcryptoVersion);
   });
}

void
SSL_Init(SSLLibFn getLibFn, const char *defaultLib, const char *name)
{
   if (!SSLModuleInitialized) {
      /* The directory is no longer a load location; it is looked up and dropped. */
      char *libdir = getLibFn != NULL ? getLibFn(defaultLib, name)
                     : defaultLib != NULL ? Util_SafeStrdup(defaultLib) : NULL;
      free(libdir);
      /* The libraries and the contexts wait for the first connection that needs them. */
      /*
       * The SSL library writes to the socket itself, without MSG_NOSIGNAL:
       * a vanished peer must give EPIPE, not end the process.
       */
      struct sigaction old;
      if (sigaction(SIGPIPE, NULL, &old) == 0 && old.sa_handler == SIG_DFL) {
         signal(SIGPIPE, SIG_IGN);
      }
      SSLModuleInitialized = TRUE;
   }
#ifdef QARSEN_WEB
   certFile = SSLSetting(SSL_WEB_CERT_FILE, "ssl.certFile");
   keyFile = SSLSetting(SSL_WEB_KEY_FILE, "ssl.keyFile");
#else
   certFile = SSLSetting(SSL_DEFAULT_CERT_FILE, "ssl.certFile");
   keyFile = SSLSetting(SSL_DEFAULT_KEY_FILE, "ssl.keyFile");
#endif
   if (!trustSet) {
      /* Locals: SSL_SetTrust stores its own normalised copies. */
      std::string file = SSLSetting("", "ssl.trustFile");
      std::string pin = SSLSetting("", "ssl.serverFingerprint");
      SSL_SetTrust(file.empty() ? NULL : file.c_str(), pin.c_str());
      trustSet = FALSE;
   }
}

void
SSL_Exit(void)
{
   if (SSLModuleInitialized) {
      for (SSL_CTX *ctx : {clientCtx, serverCtx}) {
         if (ctx != NULL) {
            SSL_CTX_freeFn(ctx);
         }
      }
      clientCtx = serverCtx = NULL;
      trustLoaded = FALSE;
      SSLModuleInitialized = FALSE;
      acceptInitialized = FALSE;   /* a new context has no certificate loaded */
      certFile.clear();
      keyFile.clear();
   }
}

Bool
SSL_IsInitialized(void)
{
   return SSLModuleInitialized;
}

void
SSL_SetCertFiles(const char *cert, const char *key)
{
   ASSERT(SSLModuleInitialized);
   ASSERT(cert != NULL && key != NULL);
   certFile = cert;
   keyFile = key;
   acceptInitialized = FALSE;
}

void
SSL_SetTrust(const char *file, const char *fingerprint)
{
   ASSERT(SSLModuleInitialized);
   trustSet = TRUE;
   trustFile = file != NULL ? file : "";
   pinnedFingerprint = SSLNormalizeFingerprint(fingerprint);
   /* A fresh context, so certificates trusted before are not kept. */
   if (clientCtx != NULL) {
      SSL_CTX_freeFn(clientCtx);
   }
   clientCtx = NULL;
   trustLoaded = FALSE;
}

/*
 * The contexts and the trusted certificates are made and read when the
 * first connection needs them: the first context loads the library's
 * configuration and the system's bundle holds a few hundred certificates,
 * and a console that never opens an SSL connection should do neither at
 * every start (making the contexts was most of SSL_Init's time).
 */
static SSL_CTX *
SSLClientContext(void)
{
   if (clientCtx == NULL) {
      clientCtx = SSLNewContext(TLS_client_methodFn());
      trustLoaded = FALSE;
   }
   if (trustLoaded) {
      return clientCtx;
   }
   trustLoaded = TRUE;
   ERR_clear_errorFn();
   if (!trustFile.empty()) {
      if (SSL_CTX_load_verify_locationsFn(clientCtx, trustFile.c_str(), NULL) != 1) {
         SSLPrintErrors();
         Warning("SSL: cannot load trusted certificates from %s\n", trustFile.c_str());
      }
   } else if (SSL_CTX_set_default_verify_pathsFn(clientCtx) != 1) {
      SSLPrintErrors();
   }
   return clientCtx;
}

SSLSock
SSL_New(int fd, Bool closeFdOnShutdown)
{
   SSLSockStruct *s = new (std::nothrow) SSLSockStruct();
   ASSERT_MEM_ALLOC(s);
   s->sslCnx = NULL;
   s->fd = fd;
   s->encrypted = FALSE;
   s->closeFdOnShutdown = closeFdOnShutdown;
   s->connectionFailed = FALSE;
   s->verifyPeer = TRUE;
   s->buffered = FALSE;
   s->owed = 0;
   s->waitFn = NULL;
   s->waitData = NULL;
   s->handshakeMs = SSL_HANDSHAKE_DEFAULT_MS;
   return s;
}

void
SSL_SetWaitFn(SSLSock sSock, SSLWaitFn fn, void *data)
{
   ASSERT(sSock != NULL);
   sSock->waitFn = fn;
   sSock->waitData = data;
}

void
SSL_SetHandshakeLimit(SSLSock sSock, int ms)
{
   ASSERT(sSock != NULL);
   sSock->handshakeMs = ms > 0 ? ms : 0;
}

void
SSL_SetPeerVerify(SSLSock sSock, Bool verify, const char *hostName)
{
   ASSERT(sSock != NULL);
   sSock->verifyPeer = verify;
   sSock->peerName = hostName != NULL ? hostName : "";
}

static Bool
SSLIsAddress(const char *name)
{
   unsigned char buf[16];
   return inet_pton(AF_INET, name, buf) == 1 || inet_pton(AF_INET6, name, buf) == 1;
}

/* Sets up what the handshake checks; FALSE when the check cannot be set up. */
static Bool
SSLSetUpVerify(SSLSock s)
{
   if (!s->verifyPeer || !pinnedFingerprint.empty()) {
      /* A pin is compared after the handshake; it identifies the server alone. */
      SSL_set_verifyFn(s->sslCnx, SSL_VERIFY_NONE, NULL);
   } else {
      SSL_set_verifyFn(s->sslCnx, SSL_VERIFY_PEER, NULL);
      if (!s->peerName.empty()) {
         const char *n = s->peerName.c_str();
         if (SSLIsAddress(n)) {
            if (X509_VERIFY_PARAM_set1_ip_ascFn(SSL_get0_paramFn(s->sslCnx), n) != 1) {
               return FALSE;
            }
         } else if (SSL_set1_hostFn(s->sslCnx, n) != 1) {
            return FALSE;
         }
      }
   }
   if (s->verifyPeer && !s->peerName.empty() && !SSLIsAddress(s->peerName.c_str())) {
      SSL_ctrlFn(s->sslCnx, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 (void *)s->peerName.c_str());
   }
   return TRUE;
}

static Bool
SSLCheckPin(SSLSock s)
{
   if (!s->verifyPeer || pinnedFingerprint.empty()) {
      return TRUE;
   }
   X509 *cert = SSL_get1_peer_certificateFn(s->sslCnx);
   if (cert == NULL) {
      Warning("SSL: server sent no certificate\n");
      return FALSE;
   }
   unsigned char md[EVP_MAX_MD_SIZE];
   unsigned int len = 0;
   Bool ok = X509_digestFn(cert, EVP_sha256Fn(), md, &len) == 1;
   X509_freeFn(cert);
   if (!ok) {
      return FALSE;
   }
   static const char hex[] = "0123456789abcdef";
   std::string got;
   for (unsigned int i = 0; i < len; i++) {
      got += hex[md[i] >> 4];
      got += hex[md[i] & 15];
   }
   if (got != pinnedFingerprint) {
      Warning("SSL: server certificate does not match the pinned fingerprint\n");
      return FALSE;
   }
   return TRUE;
}

static int64_t
SSLNowMs(void)
{
   return Hostinfo_MonotonicUs() / 1000;
}

static Bool
SSLFail(SSLSock s, const char *msg)
{
   SSLPrintErrors();
   Warning("%s", msg);
   if (s->sslCnx != NULL) {
      SSL_freeFn(s->sslCnx);
      s->sslCnx = NULL;
   }
   s->connectionFailed = TRUE;
   errno = EPROTO;
   return FALSE;
}

Bool
SSL_Connect(SSLSock sSock)
{
   ASSERT(SSLModuleInitialized);
   ASSERT(sSock != NULL);
   if (sSock->connectionFailed) {
      errno = EPROTO;
      return FALSE;
   }
   SSL_Preload();
   ERR_clear_errorFn();
   sSock->sslCnx = SSL_newFn(SSLClientContext());
   if (sSock->sslCnx == NULL) {
      return SSLFail(sSock, "Error creating sslCnx from ssl_ctx\n");
   }
   SSL_set_connect_stateFn(sSock->sslCnx);
   if (SSL_set_fdFn(sSock->sslCnx, sSock->fd) == 0) {
      return SSLFail(sSock, "Error setting fd for SSL connection\n");
   }
   if (!SSLSetUpVerify(sSock)) {
      return SSLFail(sSock, "SSL: cannot set up server verification\n");
   }

   int64_t start = SSLNowMs();
   int r = SSL_connectFn(sSock->sslCnx);
   int e = SSL_get_errorFn(sSock->sslCnx, r);
   /* A non-blocking socket: wait for it instead of sleeping. */
   int cause = EPROTO;
   while (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      int64_t left = sSock->handshakeMs - (SSLNowMs() - start);
      if (left <= 0) {
         cause = ETIMEDOUT;
         break;
      }
      short events = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      if (sSock->waitFn != NULL) {
         if (sSock->waitFn(sSock->waitData, sSock->fd, events, (int)left) < 0) {
            cause = ECANCELED;
            break;
         }
      } else {
         struct pollfd pfd = { sSock->fd, events, 0 };
         if (poll(&pfd, 1, (int)left) < 0 && errno != EINTR) {
            break;
         }
      }
      r = SSL_connectFn(sSock->sslCnx);
      e = SSL_get_errorFn(sSock->sslCnx, r);
   }
   if (e != SSL_ERROR_NONE) {
      long v = SSL_get_verify_resultFn(sSock->sslCnx);
      if (v != X509_V_OK) {
         Warning("SSL: server certificate refused: %s\n", X509_verify_cert_error_stringFn(v));
      }
      SSLFail(sSock, cause == ETIMEDOUT ? "SSL: connect timed out\n"
                     : cause == ECANCELED ? "SSL: connect given up\n" : "SSL: connect failed\n");
      errno = cause;
      return FALSE;
   }
   if (!SSLCheckPin(sSock)) {
      return SSLFail(sSock, "SSL: connect failed\n");
   }
   const SSL_CIPHER *cipher = SSL_get_current_cipherFn(sSock->sslCnx);
   if (cipher != NULL) {
      (void)SSL_CIPHER_get_bitsFn(cipher, NULL);
      (void)SSL_CIPHER_get_nameFn(cipher);
   }
   sSock->encrypted = TRUE;
   return TRUE;
}

static SSL_CTX *
SSLServerContext(void)
{
   if (serverCtx == NULL) {
      serverCtx = SSLNewContext(TLS_server_methodFn());
      SSL_CTX_set_num_ticketsFn(serverCtx, 0);
   }
   return serverCtx;
}

static Bool
SSLLoadCertificates(void)
{
   SSL_CTX *ctx = SSLServerContext();
   uid_t saved = Id_BeginSuperUser();
   Bool ok = SSL_CTX_use_certificate_chain_fileFn(ctx, certFile.c_str()) == 1 &&
             SSL_CTX_use_PrivateKey_fileFn(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
   Id_EndSuperUser(saved);
   if (!ok) {
      SSLPrintErrors();
      Warning("Error loading server certificate\n");
      return FALSE;
   }
   if (SSL_CTX_check_private_keyFn(ctx) != 1) {
      SSLPrintErrors();
      Warning("Error verifying server certificate\n");
      return FALSE;
   }
   return TRUE;
}

Bool
SSL_Accept(SSLSock sSock)
{
   ASSERT(SSLModuleInitialized);
   ASSERT(sSock != NULL);
   SSL_Preload();
   if (!acceptInitialized) {
      if (!SSLLoadCertificates()) {
         sSock->connectionFailed = TRUE;
         return FALSE;
      }
      acceptInitialized = TRUE;
   }
   ERR_clear_errorFn();
   sSock->sslCnx = SSL_newFn(SSLServerContext());
   if (sSock->sslCnx == NULL) {
      return SSLFail(sSock, "Error Creating SSL connection structure\n");
   }
   SSL_set_accept_stateFn(sSock->sslCnx);
   if (SSL_set_fdFn(sSock->sslCnx, sSock->fd) == 0) {
      return SSLFail(sSock, "Error setting fd for SSL connection\n");
   }
   /* On a non-blocking socket the handshake completes inside the first reads and writes. */
   int r = SSL_acceptFn(sSock->sslCnx);
   if (r <= 0) {
      int e = SSL_get_errorFn(sSock->sslCnx, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
         return SSLFail(sSock, "SSL: accept failed\n");
      }
   }
   sSock->encrypted = TRUE;
   return TRUE;
}

static void
SSLSetErrorState(SSL *ssl, int result)
{
   int e = SSL_get_errorFn(ssl, result);
   switch (e) {
   case SSL_ERROR_SSL:
      Warning("SSL: Unknown SSL Error\n");
      SSLPrintErrors();
      SSLSetSystemError(SSL_SOCK_LOST_CONNECTION);
      return;
   case SSL_ERROR_WANT_READ:
   case SSL_ERROR_WANT_WRITE:
      SSLPrintErrors();
      SSLSetSystemError(SSL_SOCK_WANT_RETRY);
      return;
   case SSL_ERROR_SYSCALL:
      if (errno == 0) {
         errno = EPIPE;
      }
      break;
   default:
      break;
   }
   SSLPrintErrors();
}

int
SSL_Read(SSLSock ssl, void *buf, size_t num)
{
   ASSERT(ssl != NULL);
   if (ssl->connectionFailed) {
      SSLSetSystemError(SSL_SOCK_LOST_CONNECTION);
      return -1;
   }
   if (!ssl->encrypted) {
      return (int)read(ssl->fd, buf, num);
   }
   int n = num > INT32_MAX ? INT32_MAX : (int)num;
   errno = 0;
   int r = SSL_readFn(ssl->sslCnx, buf, n);
   if (r > 0) {
      return r;
   }
   if (SSL_get_errorFn(ssl->sslCnx, r) == SSL_ERROR_ZERO_RETURN) {
      return 0;
   }
   SSLSetErrorState(ssl->sslCnx, r);
   return -1;
}

/*
 * Sends the records a buffered socket holds.  Once they are out the write
 * they came from counts as done: its bytes (at most n, what the retry asks
 * for) are returned.  Until then -1: EAGAIN while the descriptor is full,
 * the descriptor's error otherwise.
 */
static int
SSLFlushOwed(SSLSock ssl, int n)
{
   BIO *wbio = SSL_get_wbioFn(ssl->sslCnx);
   errno = 0;
   if (BIO_ctrlFn(wbio, BIO_CTRL_FLUSH, 0, NULL) <= 0) {
      if (BIO_test_flagsFn(wbio, BIO_FLAGS_SHOULD_RETRY)) {
         SSLSetSystemError(SSL_SOCK_WANT_RETRY);
      } else if (errno == 0) {
         errno = EPIPE;
      }
      return -1;
   }
   int done = ssl->owed < n ? ssl->owed : n;
   ssl->owed = 0;
   return done;
}

Bool
SSL_SetBuffering(SSLSock ssl, size_t bytes)
{
   ASSERT(ssl != NULL);
   if (!ssl->encrypted || ssl->buffered || bytes == 0 || bytes > INT32_MAX) {
      return FALSE;
   }
   BIO *sock = SSL_get_rbioFn(ssl->sslCnx);
   BIO *buffer = BIO_newFn(BIO_f_bufferFn());
   if (sock == NULL || sock != SSL_get_wbioFn(ssl->sslCnx) || buffer == NULL) {
      if (buffer != NULL) {
         BIO_freeFn(buffer);
      }
      return FALSE;
   }
   if (BIO_int_ctrlFn(buffer, BIO_C_SET_BUFF_SIZE, (long)bytes, 0) != 1 ||
       BIO_int_ctrlFn(buffer, BIO_C_SET_BUFF_SIZE, (long)bytes, 1) != 1 ||
       BIO_up_refFn(sock) != 1) {
      BIO_freeFn(buffer);
      return FALSE;
   }
   /* The chain holds its own reference of the socket BIO; the SSL drops its two. */
   BIO_pushFn(buffer, sock);
   SSL_set_bioFn(ssl->sslCnx, buffer, buffer);
   ssl->buffered = TRUE;
   return TRUE;
}

/*
 * TRUE when the read buffer of a buffered socket starts with a whole
 * record.  It always starts at a record boundary: the SSL library asks for
 * exactly a record header, then exactly its body, and the buffer keeps
 * only what came behind a request it satisfied.
 */
static Bool
SSLBufferedRecord(SSLSock ssl)
{
   BIO *rbio = SSL_get_rbioFn(ssl->sslCnx);
   long have = BIO_ctrlFn(rbio, BIO_CTRL_PENDING, 0, NULL);
   unsigned char h[5];
   if (have < (long)sizeof h || BIO_ctrlFn(rbio, BIO_CTRL_PEEK, sizeof h, h) != (long)sizeof h) {
      return FALSE;
   }
   return have >= (long)sizeof h + (h[3] << 8 | h[4]);
}

int
SSL_Write(SSLSock ssl, const void *buf, size_t num)
{
   ASSERT(ssl != NULL);
   if (ssl->connectionFailed) {
      SSLSetSystemError(SSL_SOCK_LOST_CONNECTION);
      return -1;
   }
   if (!ssl->encrypted) {
      /* A peer gone away gives EPIPE, not a SIGPIPE that ends the program. */
      ssize_t r = send(ssl->fd, buf, num, MSG_NOSIGNAL);
      if (r < 0 && errno == ENOTSOCK) {
         r = write(ssl->fd, buf, num);
      }
      return (int)r;
   }
   int n = num > INT32_MAX ? INT32_MAX : (int)num;
   errno = 0;
   if (ssl->buffered && ssl->owed > 0) {
      /* The retry of a write whose records did not all go out. */
      return SSLFlushOwed(ssl, n);
   }
   int r = SSL_writeFn(ssl->sslCnx, buf, n);
   if (r > 0) {
      if (ssl->buffered) {
         ssl->owed = r;
         return SSLFlushOwed(ssl, n);
      }
      return r;
   }
   SSLSetErrorState(ssl->sslCnx, r);
   return -1;
}

int
SSL_Pending(SSLSock ssl)
{
   ASSERT(ssl != NULL);
   if (!ssl->encrypted) {
      return 0;
   }
   int n = SSL_pendingFn(ssl->sslCnx);
   if (n == 0 && ssl->buffered && SSLBufferedRecord(ssl)) {
      n = 1;   /* a whole record waits undecrypted: at least one byte reads at once */
   }
   return n;
}

int
SSL_Shutdown(SSLSock ssl)
{
   ASSERT(ssl != NULL);
   int r = 0;
   if (ssl->encrypted) {
      SSL_shutdownFn(ssl->sslCnx);   /* quiet: nothing is sent, nothing awaited */
      SSL_freeFn(ssl->sslCnx);
      ssl->sslCnx = NULL;
   }
   if (ssl->closeFdOnShutdown) {
      r = close(ssl->fd);
   }
   delete ssl;
   return r;
}

int
SSL_GetFd(SSLSock ssl)
{
   ASSERT(ssl != NULL);
   return ssl->fd;
}

Bool
SSL_IsEncrypted(SSLSock ssl)
{
   ASSERT(ssl != NULL);
   return ssl->encrypted;
}
