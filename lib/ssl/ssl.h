/*
 * SSL sockets: one wrapper, SSLSock, that carries a connected socket either
 * in the clear or encrypted.  Until a handshake is done reads and writes are
 * plain read(2) and write(2) on the descriptor.
 *
 * This build carries the plain socket and the interface only; the
 * handshakes report failure (the socket then refuses reads and writes).
 */
#ifndef QARSEN_SSL_SSL_H
#define QARSEN_SSL_SSL_H

#include <stddef.h>

#include "misc/basicTypes.h"

typedef struct SSLSockStruct *SSLSock;

/* errno of a read or write on a socket whose handshake failed. */
#define SSL_SOCK_LOST_CONNECTION EPERM
#define SSL_SOCK_WANT_RETRY EAGAIN

typedef char *(*SSLLibFn)(const char *defaultLib, const char *name);

void SSL_Init(SSLLibFn getLibFn, const char *defaultLib, const char *name);
void SSL_Exit(void);

/* A new plain socket on fd; memory shortage is fatal. */
SSLSock SSL_New(int fd, Bool closeFdOnShutdown);
Bool SSL_Connect(SSLSock sSock);
Bool SSL_Accept(SSLSock sSock);
/* Bytes moved (0 at end of stream) or -1 with errno set. */
int SSL_Read(SSLSock ssl, char *buf, size_t num);
int SSL_Write(SSLSock ssl, const char *buf, size_t num);
int SSL_Pending(SSLSock ssl);
/* Ends the socket, closes fd when it owns it, frees it; the result of close or 0. */
int SSL_Shutdown(SSLSock ssl);
int SSL_GetFd(SSLSock ssl);

#endif
