/*
 * The plain part of the SSL socket layer.  The handshakes need the run-time
 * loaded SSL library, which this build does not carry: they warn and mark
 * the socket failed, so its later reads and writes fail with EPERM.
 */
#include "ssl/ssl.h"

#include <errno.h>
#include <unistd.h>

#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

struct SSLSockStruct {
   int fd;
   Bool closeFdOnShutdown;
   Bool encrypted;
   Bool connectionFailed;
};

static Bool sslStarted;

void SSL_Init(SSLLibFn getLibFn, const char *defaultLib, const char *name)
{
   (void)getLibFn;
   (void)defaultLib;
   (void)name;
   sslStarted = TRUE;
}

void SSL_Exit(void)
{
   sslStarted = FALSE;
}

SSLSock SSL_New(int fd, Bool closeFdOnShutdown)
{
   SSLSock s = (SSLSock)Util_SafeCalloc(1, sizeof *s);
   s->fd = fd;
   s->closeFdOnShutdown = closeFdOnShutdown;
   return s;
}

static Bool HandshakeUnavailable(SSLSock s)
{
   ASSERT(s != NULL);
   Warning("SSL: connect failed\n");
   s->connectionFailed = TRUE;
   return FALSE;
}

Bool SSL_Connect(SSLSock sSock)
{
   return HandshakeUnavailable(sSock);
}

Bool SSL_Accept(SSLSock sSock)
{
   return HandshakeUnavailable(sSock);
}

int SSL_Read(SSLSock ssl, char *buf, size_t num)
{
   ASSERT(ssl != NULL);
   if (ssl->connectionFailed) {
      errno = SSL_SOCK_LOST_CONNECTION;
      return -1;
   }
   return (int)read(ssl->fd, buf, num);
}

int SSL_Write(SSLSock ssl, const char *buf, size_t num)
{
   ASSERT(ssl != NULL);
   if (ssl->connectionFailed) {
      errno = SSL_SOCK_LOST_CONNECTION;
      return -1;
   }
   return (int)write(ssl->fd, buf, num);
}

int SSL_Pending(SSLSock ssl)
{
   ASSERT(ssl != NULL);
   return 0;
}

int SSL_Shutdown(SSLSock ssl)
{
   ASSERT(ssl != NULL);
   int ret = 0;
   if (ssl->closeFdOnShutdown) {
      ret = close(ssl->fd);
   }
   free(ssl);
   return ret;
}

int SSL_GetFd(SSLSock ssl)
{
   ASSERT(ssl != NULL);
   return ssl->fd;
}
