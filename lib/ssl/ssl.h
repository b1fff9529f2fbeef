/*
 * SSL sockets: one wrapper, SSLSock, that carries a connected descriptor in
 * the clear or under TLS.  The SSL library is not linked; SSL_Init loads the
 * system's libssl.so.3 and libcrypto.so.3 and reaches every function through
 * pointers resolved by name.
 *
 * A socket starts plain; SSL_Connect or SSL_Accept upgrade it.  A failed
 * handshake marks it failed: later reads and writes give -1 with EPERM.
 *
 * The client handshake verifies the server: against the trust file, or the
 * pinned SHA-256 fingerprint of its certificate when one is set (settings
 * "ssl.trustFile", "ssl.serverFingerprint", or SSL_SetTrust), and against
 * the host name given with SSL_SetPeerVerify, which is also sent as SNI.
 */
#ifndef QARSEN_SSL_SSL_H
#define QARSEN_SSL_SSL_H

#include <stddef.h>

#include "misc/basicTypes.h"

typedef struct SSLSockStruct *SSLSock;

/* Returns a newly allocated library directory for a setting and its default. */
typedef char *(*SSLLibFn)(const char *defaultLib, const char *name);

enum {
   SSL_SOCK_WANT_RETRY = 0,      /* errno EAGAIN */
   SSL_SOCK_LOST_CONNECTION = 1, /* errno EPERM */
};

#define SSL_DEFAULT_CERT_FILE "/etc/qarsen-console/ssl/duv.crt"
#define SSL_DEFAULT_KEY_FILE "/etc/qarsen-console/ssl/duv.key"
#define SSL_WEB_CERT_FILE "/etc/qarsen/ssl/duv.crt"
#define SSL_WEB_KEY_FILE "/etc/qarsen/ssl/duv.key"

/*
 * Starts the layer once per process.  The libraries always come from the
 * system's search path; the directory getLibFn/defaultLib name is looked up
 * for compatibility and not used for loading.  Every call resets the
 * certificate and key paths to their defaults (settings "ssl.certFile",
 * "ssl.keyFile" when set).
 */
void SSL_Init(SSLLibFn getLibFn, const char *defaultLib, const char *name);
/*
 * Loads the SSL libraries now, from any thread, so that the first handshake
 * (which loads them otherwise, or waits for a load under way) finds them
 * loaded.
 */
void SSL_Preload(void);
void SSL_Exit(void);
Bool SSL_IsInitialized(void);
void SSL_SetCertFiles(const char *certFile, const char *keyFile);

/*
 * Client trust: trustFile is a PEM file of trusted certificates (NULL: the
 * system's store); fingerprint is a hex SHA-256 of the server certificate
 * (colons allowed; NULL or "" for none).  A pin, when set, decides alone.
 */
void SSL_SetTrust(const char *trustFile, const char *fingerprint);

SSLSock SSL_New(int fd, Bool closeFdOnShutdown);

/*
 * Per socket, before SSL_Connect: whether to verify the server at all (a
 * socket pair to a program this process started needs no check) and the
 * expected host name or address (NULL: no name check, no SNI).
 */
void SSL_SetPeerVerify(SSLSock sSock, Bool verify, const char *hostName);

/*
 * How a handshake waits on a non-blocking socket: until fd is ready for
 * events (POLLIN or POLLOUT), at most timeoutMs; 1 ready, 0 timed out, -1
 * to give up, which fails the handshake.  A program that keeps its loop
 * running while it waits sets one; NULL is poll(2).
 */
typedef int (*SSLWaitFn)(void *data, int fd, short events, int timeoutMs);
void SSL_SetWaitFn(SSLSock sSock, SSLWaitFn fn, void *data);

/*
 * Per socket, before SSL_Connect: the most the client handshake waits for
 * the server, from its start (default 120 s; 0: no wait at all).
 */
void SSL_SetHandshakeLimit(SSLSock sSock, int ms);

/*
 * Client handshake, waiting (SSL_SetWaitFn) on a non-blocking socket up to
 * the handshake limit.  FALSE with errno ETIMEDOUT when the limit passed,
 * ECANCELED when the wait function gave up, EPROTO for any other failure.
 */
Bool SSL_Connect(SSLSock sSock);
/* Server side: loads the certificate and key on first use. */
Bool SSL_Accept(SSLSock sSock);

/*
 * Buffered records, for an encrypted socket that moves large messages: a
 * write's TLS records (up to bytes of them) reach the descriptor in one
 * system call instead of one per 16 KiB record, and a read takes what the
 * descriptor holds (up to bytes) in one.  On a non-blocking descriptor a
 * write whose records could not all go out gives EAGAIN and must be
 * retried with the same bytes, as any TLS write; the retry sends what
 * waits and returns the write's count.  FALSE, the socket unchanged, when
 * it is not encrypted, already buffered or the buffers cannot be made.
 */
Bool SSL_SetBuffering(SSLSock ssl, size_t bytes);

int SSL_Read(SSLSock ssl, void *buf, size_t num);
int SSL_Write(SSLSock ssl, const void *buf, size_t num);
/*
 * Bytes a read returns without the descriptor: decrypted ones, or 1 when
 * a buffered socket holds a whole record not yet decrypted.
 */
int SSL_Pending(SSLSock ssl);
/* Ends TLS without waiting for the peer, frees the socket; close()'s result or 0. */
int SSL_Shutdown(SSLSock ssl);
int SSL_GetFd(SSLSock ssl);
Bool SSL_IsEncrypted(SSLSock ssl);

#endif
