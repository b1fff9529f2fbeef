/* TCP listening and connecting sockets for pipe streams. */

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tarncnx/tarncnx.h"

// Opens listening, accepted and outgoing IPv4 TCP sockets. The listen, accept and connect calls
// return 0 or an errno value; on success the descriptor goes to the caller through sock, and on
// failure a socket opened during the call is closed again and sock is left as it was. An outgoing
// connection is made in non-blocking mode and waited for with poll, and its descriptor stays
// non-blocking afterwards. Nothing is remembered between calls, so init and cleanup have no work
// to do.
#define CONNECT_DEFAULT_TIMEOUT_MS 30000

int
Sockets_Init(void)
{
   return 0;
}

void
Sockets_Cleanup(void)
{
}

int
Sockets_Listen(int *port, const char **errWord, int *sock)
{
   int s = socket(AF_INET, SOCK_STREAM, 0);
   if (s < 0) {
      *errWord = "create";
      return errno;
   }
   struct sockaddr_in addr;
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_ANY);
   addr.sin_port = htons((uint16_t)*port);
   const char *step = NULL;
   socklen_t len = sizeof addr;
   // Each step needs the one before it. getsockname comes last because only a bound socket can
   // tell which port the kernel chose when *port was 0.
   if (bind(s, (struct sockaddr *)&addr, sizeof addr) < 0) {
      step = "bind";
   } else if (listen(s, 5) < 0) {
      step = "listen to";
   } else if (getsockname(s, (struct sockaddr *)&addr, &len) < 0) {
      step = "get name of";
   }
   if (step != NULL) {
      // Saved before close, which may overwrite errno.
      int err = errno;
      close(s);
      *errWord = step;
      return err;
   }
   *port = ntohs(addr.sin_port);
   *sock = s;
   return 0;
}

int
Sockets_Accept(int listenSock, int *sock)
{
   int s;
   do {
      // A signal can interrupt the wait before a connection arrives; the call is then repeated.
      s = accept(listenSock, NULL, NULL);
   } while (s < 0 && errno == EINTR);
   if (s < 0) {
      return errno;
   }
   *sock = s;
   return 0;
}

/*
 * A non-blocking connect that is still in progress is waited for (until
 * writable or the time-out) and its outcome read from SO_ERROR, so a socket
 * that never connected is not handed on as connected.
 */
int
Sockets_ConnectTimeout(const char *hostName, int port, uint32_t timeoutMs,
                       const char **errText, int *sock)
{
   int s = socket(AF_INET, SOCK_STREAM, 0);
   if (s < 0) {
      *errText = "Failed to create socket";
      return errno;
   }
   struct addrinfo hints, *res = NULL;
   memset(&hints, 0, sizeof hints);
   hints.ai_family = AF_INET;
   hints.ai_socktype = SOCK_STREAM;
   if (getaddrinfo(hostName, NULL, &hints, &res) != 0 || res == NULL) {
      if (res != NULL) {
         freeaddrinfo(res);
      }
      close(s);
      *errText = "Host address lookup failed";
      return errno != 0 ? errno : EHOSTUNREACH;
   }
   struct sockaddr_in addr;
   memcpy(&addr, res->ai_addr, sizeof addr);
   freeaddrinfo(res);
   addr.sin_port = htons((uint16_t)port);

   if (fcntl(s, F_SETFL, O_NONBLOCK) < 0) {
      int err = errno;
      close(s);
      *errText = "Failed to set nonblocking mode for socket";
      return err;
   }
   int err = 0;
   if (connect(s, (struct sockaddr *)&addr, sizeof addr) < 0) {
      err = errno;
      // An interrupted connect is not cancelled but goes on in the background, so EINTR is waited
      // out like EINPROGRESS instead of calling connect again.
      if (err == EINPROGRESS || err == EINTR) {
         struct pollfd pfd = { s, POLLOUT, 0 };
         int pr;
         do {
            pr = poll(&pfd, 1, timeoutMs == 0 ? CONNECT_DEFAULT_TIMEOUT_MS : (int)timeoutMs);
         } while (pr < 0 && errno == EINTR);
         if (pr == 0) {
            err = ETIMEDOUT;
         } else if (pr < 0) {
            err = errno;
         } else {
            socklen_t el = sizeof err;
            // Overwrites the EINPROGRESS or EINTR still held in err: 0 if the connection stands,
            // otherwise its error, for example ECONNREFUSED.
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el) < 0) {
               err = errno;
            }
         }
      }
   }
   if (err != 0) {
      close(s);
      *errText = "Failed to connect";
      return err;
   }
   *sock = s;
   return 0;
}

int
Sockets_Connect(const char *hostName, int port, const char **errText, int *sock)
{
   return Sockets_ConnectTimeout(hostName, port, 0, errText, sock);
}

int
Sockets_Close(int sock)
{
   return close(sock);
}
