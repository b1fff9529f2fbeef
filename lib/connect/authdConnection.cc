/*
 * Transport of the daemon conversation: the TCP connection (direct or
 * through an HTTP proxy's CONNECT tunnel), the greeting and the switch to
 * TLS, CR LF lines through the connection's SSLSock, and the end of the
 * conversation (hand-over or close).
 *
 * Lines are read one byte per call so that nothing after a line's LF is
 * taken from the socket: the descriptor is handed over right after a reply.
 *
 * The socket is non-blocking while the daemon is talked to, and every wait
 * for it (the TCP connect, a line, a write, the TLS handshake) goes through
 * CnxWait: poll(2), or the caller's wait function, which may give up.  The
 * opening phase (the TCP connect, a proxy's tunnel, the greeting and the TLS
 * handshake) has one deadline, the connect time-out from its start: a server
 * that accepts and never answers, or answers a byte at a time, is no reason
 * to wait ten minutes.  Later replies are bounded by the reply time-out, the
 * silence between two bytes.
 */
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "connect/cnxInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"
#include "user/hostinfo.h"

// A silence is logged each time this many seconds pass without a byte. It only cuts the wait into
// slices; when to give up is decided by the deadline or the reply time-out.
#define CNX_SILENCE_LOG_SEC 58

/* What CnxWait saw. */
enum { CNX_WAIT_GAVE_UP = -1, CNX_WAIT_TIMED_OUT = 0, CNX_WAIT_READY = 1 };

// Declared early because CnxWait counts its time with it.
static int64_t CnxNowMs(void);

/*
 * Waits until fd is ready for events, at most ms; a wait function that gives
 * up marks the connection cancelled.
 */
static int
CnxWait(VMConnection cnx, int fd, short events, int ms)
{
   // A caller's wait function is asked only after a poll that does not block has found nothing. A
   // negative ms becomes 0, so a deadline that has just passed still gets one look. The function's
   // answer is negative for giving up, 0 for not ready and positive for ready; 0 may come before
   // ms has passed, and callers that need the full time ask again.
   if (cnx->waitFn != NULL) {
      /* What is there already needs no turn of the caller's loop. */
      struct pollfd now = { fd, events, 0 };
      if (poll(&now, 1, 0) != 0) {
         return CNX_WAIT_READY;
      }
      int r = cnx->waitFn(cnx->waitData, fd, events, ms < 0 ? 0 : ms);
      if (r < 0) {
         cnx->cancelled = TRUE;
         return CNX_WAIT_GAVE_UP;
      }
      return r > 0 ? CNX_WAIT_READY : CNX_WAIT_TIMED_OUT;
   }
   // The end is fixed once and the remainder worked out anew on each turn, so signals cannot
   // stretch the wait: a 200 ms wait interrupted after 150 goes on for 50.
   int64_t end = CnxNowMs() + ms;
   for (;;) {
      int left = (int)(end - CnxNowMs());
      struct pollfd pfd = { fd, events, 0 };
      int r = poll(&pfd, 1, left < 0 ? 0 : left);
      if (r > 0) {
         return CNX_WAIT_READY;
      }
      if (r < 0 && errno != EINTR) {
         return CNX_WAIT_READY;   /* let the read or write report it */
      }
      if (r == 0 && left <= 0) {
         return CNX_WAIT_TIMED_OUT;
      }
   }
}

/* The TLS handshake's waits, through the connection's. */
static int
CnxSSLWait(void *data, int fd, short events, int timeoutMs)
{
   // data is the connection itself, registered by CnxAuthdOpen. Going through CnxWait means a
   // caller who gives up in the middle of a handshake also marks the connection cancelled.
   int r = CnxWait((VMConnection)data, fd, events, timeoutMs);
   return r == CNX_WAIT_GAVE_UP ? -1 : r;
}

/* What is left of ms from now, cut at the opening phase's deadline when one runs. */
static int
CnxBoundedMs(VMConnection cnx, int ms)
{
   // A deadline of 0 means that the opening phase is over and ms holds as it is. With 3500 ms
   // left, a wait of 20000 is cut to 3500; once the deadline has passed the result is 0, never
   // negative.
   if (cnx->deadlineMs == 0) {
      return ms;
   }
   int64_t left = cnx->deadlineMs - CnxNowMs();
   return left < ms ? (int)(left < 0 ? 0 : left) : ms;
}

/* "host:port" as the user names the server; an IPv6 literal in brackets. */
static std::string
CnxServerName(const char *hostname, int port)
{
   // Any colon in the host is taken as the sign of an IPv6 literal: "::1" and port 902 give
   // "[::1]:902". Without the brackets the port could not be told from the address.
   std::string host = hostname != NULL ? hostname : "";
   if (host.find(':') != std::string::npos) {
      host = "[" + host + "]";
   }
   return host + ":" + std::to_string(port);
}

char *
Cnx_NoAnswerText(const char *hostname, int port, int ms)
{
   // Rounds up to whole seconds, so 1500 ms is reported as 2 seconds and 1000 as "1 second". A
   // NULL host selects the text for the local daemon. The caller frees the result.
   int sec = (ms + 999) / 1000;
   const char *unit = sec == 1 ? "second" : "seconds";
   char *text = NULL;
   int n = hostname != NULL
              ? asprintf(&text, "The server %s did not answer within %d %s",
                         CnxServerName(hostname, port).c_str(), sec, unit)
              : asprintf(&text, "qarsen-authd did not answer within %d %s", sec, unit);
   // asprintf leaves the pointer undefined when it fails, so its return value is tested and not
   // text.
   return n < 0 ? NULL : text;
}

// ms is the limit that was in force, not the time measured. If the sentence cannot be allocated
// the time-out is still recorded, with a shorter text.
void
CnxSetNoAnswer(VMConnection cnx, const char *hostname, int port, int ms)
{
   char *text = Cnx_NoAnswerText(hostname, port, ms);
   CnxSetError(cnx, CNX_ERR_TIMEOUT, "%s", text != NULL ? text : "No answer");
   free(text);
}

// Ends the use of the TLS object but never closes the descriptor. With error FALSE the descriptor
// moves from fd to connectionfd, ready to be handed over; with TRUE it stays in fd, for
// CnxAuthdCloseConnection to close.
void
CnxAuthdConnectionDone(VMConnection cnx, Bool error)
{
   ASSERT(cnx->fd >= 0 || cnx->connectionfd >= 0);
   if (cnx->ssl != NULL) {
      SSL_Shutdown(cnx->ssl);   /* the descriptor stays open */
      cnx->ssl = NULL;
   }
   if (!error) {
      /* The receiver gets the descriptor blocking, as it was made. */
      int fl = fcntl(cnx->fd, F_GETFL);
      if (fl >= 0 && (fl & O_NONBLOCK) != 0) {
         fcntl(cnx->fd, F_SETFL, fl & ~O_NONBLOCK);
      }
      cnx->connectionfd = cnx->fd;
      cnx->fd = -1;
   }
}

// Closes fd and leaves a descriptor already moved to connectionfd alone. A NULL str keeps the
// error recorded before, which callers use when a more exact one is already set. The assertion
// fails if neither descriptor is open, so a path whose read or write has already closed the
// connection must not call this again. The result is TRUE in every case.
Bool
CnxAuthdCloseConnection(VMConnection cnx, int err, const char *str)
{
   ASSERT(cnx->fd >= 0 || cnx->connectionfd >= 0);
   CnxAuthdConnectionDone(cnx, TRUE);
   if (cnx->fd >= 0) {
      close(cnx->fd);
   }
   cnx->fd = -1;
   if (str != NULL) {
      CnxSetError(cnx, err, "%s", str);
   }
   return TRUE;
}

static int64_t
CnxNowMs(void)
{
   // Uses the monotonic clock, so setting the system time neither shortens nor extends a deadline.
   return Hostinfo_MonotonicUs() / 1000;
}

/*
 * Connects by end (a CnxNowMs time), then leaves the socket blocking again;
 * errno ETIMEDOUT when the server did not answer in time, ECANCELED when the
 * wait function gave up.
 */
static int
CnxConnectWithTimeout(VMConnection cnx, int s, const struct sockaddr *addr, socklen_t len,
                      int64_t end)
{
   // The old flags are put back on success only; after a failure the caller closes the socket.
   int flags = fcntl(s, F_GETFL);
   if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
      return -1;
   }
   int r = connect(s, addr, len);
   if (r != 0 && errno == EINPROGRESS) {
      int w;
      do {
         // The wait function may return early with nothing ready, so the loop asks again until
         // end. Its body runs at least once, which gives even a late start one check.
         w = CnxWait(cnx, s, POLLOUT, (int)(end - CnxNowMs()));
      } while (w == CNX_WAIT_TIMED_OUT && CnxNowMs() < end);
      if (w != CNX_WAIT_READY) {
         errno = w == CNX_WAIT_GAVE_UP ? ECANCELED : ETIMEDOUT;
         return -1;
      }
      // A writable socket says only that the attempt is over. Whether it succeeded is read from
      // SO_ERROR, and a refusal is passed on through errno like a direct failure of connect.
      int soerr = 0;
      socklen_t sl = sizeof soerr;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0) {
         return -1;
      }
      if (soerr != 0) {
         errno = soerr;
         return -1;
      }
      r = 0;
   }
   if (r != 0) {
      return -1;
   }
   return fcntl(s, F_SETFL, flags);
}

Bool
CnxOpenTCPSocket(VMConnection cnx, const char *hostname, int portnum)
{
   if (hostname == NULL || *hostname == '\0') {
      CnxSetError(cnx, CNX_ERR_NETWORK, "Host address lookup for server %s failed: %s", "",
                  "no host name");
      return FALSE;
   }
   struct addrinfo hints;
   memset(&hints, 0, sizeof hints);
   // Both IPv4 and IPv6 addresses are accepted and then tried in the order the resolver gives
   // them.
   hints.ai_family = AF_UNSPEC;
   hints.ai_socktype = SOCK_STREAM;
   hints.ai_protocol = IPPROTO_TCP;
   char port[16];
   snprintf(port, sizeof port, "%d", portnum);
   struct addrinfo *res = NULL;
   int g = getaddrinfo(hostname, port, &hints, &res);
   if (g != 0) {
      CnxSetError(cnx, CNX_ERR_NETWORK, "Host address lookup for server %s failed: %s", hostname,
                  gai_strerror(g));
      return FALSE;
   }
   int err = 0;
   int s = -1;
   /* One bound for all the addresses: the user waits for the server, not for each of them. */
   int limit = Cnx_GetConnectTimeout();
   // In the opening phase the deadline already running is used, so time spent on the name lookup
   // counts against it. Otherwise the limit starts here, after the lookup.
   int64_t end = cnx->deadlineMs != 0 ? cnx->deadlineMs : CnxNowMs() + limit;
   for (struct addrinfo *ai = res; ai != NULL; ai = ai->ai_next) {
      // The close-on-exec flag keeps the descriptor out of programs this process starts.
      s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (s < 0) {
         err = errno;
         continue;
      }
      if (CnxConnectWithTimeout(cnx, s, ai->ai_addr, ai->ai_addrlen, end) == 0) {
         break;
      }
      err = errno;
      close(s);
      s = -1;
      // A refused or unreachable address leads on to the next one. After a time-out nothing is
      // left of the shared limit, and after a cancellation the caller no longer wants any, so both
      // end the search.
      if (err == ETIMEDOUT || err == ECANCELED) {
         break;
      }
   }
   freeaddrinfo(res);
   if (s < 0 && err == ETIMEDOUT) {
      CnxSetNoAnswer(cnx, hostname, portnum, limit);
      return FALSE;
   }
   if (s < 0) {
      CnxSetError(cnx, CNX_ERR_NETWORK, "Cannot connect to host %s: %s", hostname, strerror(err));
      return FALSE;
   }
   // Without this, short command lines could be held back while earlier data is unacknowledged.
   int one = 1;
   setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
   // The connection gets the socket only here; on every failure above, s has been closed and
   // cnx->fd is untouched.
   cnx->fd = s;
   return TRUE;
}

Bool
CnxAllocSSLSocket(VMConnection cnx)
{
   // Needs an open descriptor and no earlier SSLSock. The object carries plain lines at first,
   // which is how the greeting is read through it before SSL_Connect starts TLS.
   ASSERT(cnx->fd >= 0 && cnx->ssl == NULL);
   cnx->ssl = SSL_New(cnx->fd, FALSE);
   return cnx->ssl != NULL;
}

static Bool
CnxHasCredentials(VMConnectParams params)
{
   // The type is tested before the two strings are looked at. Empty strings count as given; only
   // NULL does not.
   return params->credentialsType == CRED_TYPE_USERPASSWORD &&
          params->credentials.userpass.username != NULL &&
          params->credentials.userpass.password != NULL;
}

Bool
CnxAuthdConnectTCP(VMConnectParams params, VMConnection cnx)
{
   ASSERT(params != NULL && cnx != NULL);
   // Complete credentials, a daemon connectee or the explicit choice of no credentials will do.
   // CnxAuthdOpen makes the same test earlier, so that it also covers the way through a proxy.
   if (CnxHasCredentials(params) || params->connecteeType == CONNECTEE_TYPE_AUTHD ||
       params->credentialsType == CRED_TYPE_NONE) {
      return CnxOpenTCPSocket(cnx, params->connection.inetsock.hostname,
                              params->connection.inetsock.port);
   }
   CnxSetError(cnx, CNX_ERR_INVALID_ARGS, "Must specify username and password");
   return FALSE;
}

char *
CnxAuthEnumStrings(const char *start, char delim, const char **end)
{
   // Cuts one entry off a delimited list and trims the white space around it. "a.lan, b.lan" gives
   // "a.lan" and sets *end to " b.lan"; the next call gives "b.lan" and sets *end to NULL. An
   // empty entry between delimiters comes back as an empty string, while NULL means the list is
   // used up or memory ran out. The caller frees each entry.
   if (start == NULL || *start == '\0') {
      if (end != NULL) {
         *end = NULL;
      }
      return NULL;
   }
   const char *d = strchr(start, delim);
   const char *stop = d != NULL ? d : start + strlen(start);
   if (end != NULL) {
      *end = d != NULL ? d + 1 : NULL;
   }
   while (start < stop && isspace((unsigned char)*start)) {
      start++;
   }
   while (stop > start && isspace((unsigned char)stop[-1])) {
      stop--;
   }
   char *r = (char *)malloc(stop - start + 1);
   if (r == NULL) {
      Warning("EnumStrings: Out of memory while enumerating string.\n");
      if (end != NULL) {
         *end = NULL;
      }
      return NULL;
   }
   memcpy(r, start, stop - start);
   r[stop - start] = '\0';
   return r;
}

Bool
CnxAuthUseProxy(VMConnectParams params)
{
   ASSERT(params->connectionType == CONNECTION_TYPE_INET);
   if (!params->connection.inetsock.useProxy) {
      return FALSE;
   }
   const char *list = params->connection.inetsock.proxyExclude;
   // No exclusion list means that every host goes through the proxy.
   if (list == NULL) {
      return TRUE;
   }
   const char *host = params->connection.inetsock.hostname;
   if (host == NULL) {
      NOT_IMPLEMENTED();
   }
   size_t hlen = strlen(host);
   const char *rest = list;
   while (rest != NULL) {
      char *entry = CnxAuthEnumStrings(rest, ',', &rest);
      if (entry == NULL) {
         break;
      }
      size_t elen = strlen(entry);
      Bool match = elen > 0 && elen <= hlen && strcasecmp(host + hlen - elen, entry) == 0;
      free(entry);
      if (match) {
         return FALSE;
      }
   }
   return TRUE;
}

int
CnxAuthdParseHTTPStatusLine(const char *buf, char **version, int *code, char **reason,
                            char **errmsg)
{
   // Returns 0 on success, 1 when memory runs out and 11 for a malformed line. The text outputs
   // are cleared first, so a caller can free them whatever the result, and version and reason are
   // filled in only once both copies exist.
   ASSERT(buf != NULL);
   if (version != NULL) {
      *version = NULL;
   }
   if (reason != NULL) {
      *reason = NULL;
   }
   if (errmsg != NULL) {
      *errmsg = NULL;
   }
   const char *msg = NULL;
   char fmtBuf[128];
   const char *p = NULL;
   const char *sp = NULL;
   if (strncmp(buf, "HTTP/", 5) != 0) {
      snprintf(fmtBuf, sizeof fmtBuf, "Response status line did not begin with '%s'.", "HTTP/");
      msg = fmtBuf;
   } else if ((sp = strchr(buf + 5, ' ')) == NULL) {
      msg = "Premature end of status line while getting version number.";
   } else {
      // For "HTTP/1.1 200 OK", p points to "200 OK". Three digits and a following space are
      // required, so "HTTP/1.1 200" with nothing behind it is refused as too short. The length
      // test comes first so that p[3] exists.
      p = sp + 1;
      if (strlen(p) < 4) {
         msg = "Premature end of status line while getting status code.";
      } else if (!isdigit((unsigned char)p[0]) || !isdigit((unsigned char)p[1]) ||
                 !isdigit((unsigned char)p[2]) || p[3] != ' ') {
         msg = "Invalid data read while getting status code.";
      }
   }
   if (msg != NULL) {
      if (errmsg != NULL) {
         *errmsg = strdup(msg);
         if (*errmsg == NULL) {
            return 1;
         }
      }
      return 11;
   }
   char *v = NULL;
   char *r = NULL;
   if (version != NULL) {
      v = strndup(buf + 5, sp - (buf + 5));
      if (v == NULL) {
         return 1;
      }
   }
   if (code != NULL) {
      *code = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
   }
   if (reason != NULL) {
      size_t len = strlen(p + 4);
      while (len > 0 && (p[4 + len - 1] == '\r' || p[4 + len - 1] == '\n')) {
         len--;
      }
      r = strndup(p + 4, len);
      if (r == NULL) {
         free(v);
         return 1;
      }
   }
   if (version != NULL) {
      *version = v;
   }
   if (reason != NULL) {
      *reason = r;
   }
   return 0;
}

Bool
CnxAuthdConnectProxy(VMConnectParams params, VMConnection cnx)
{
   // Opens a socket to the proxy, asks it for a tunnel and reads its reply up to the empty line,
   // so that the next byte on the socket is the daemon's. Every failure after the socket is open
   // closes it and leaves fd at -1; the end of the function relies on this to tell the outcome.
   const char *proxyHost = params->connection.inetsock.proxyHost;
   int proxyPort = params->connection.inetsock.proxyPort;
   const char *host = params->connection.inetsock.hostname;
   int port = params->connection.inetsock.port;

   if (proxyHost == NULL) {
      CnxSetError(cnx, CNX_ERR_PROXY, "Proxy host not specified.");
      return FALSE;
   }
   if (proxyPort == 0) {
      CnxSetError(cnx, CNX_ERR_PROXY, "Proxy port not specified.");
      return FALSE;
   }
   /* The host names go into the request: a line end would add headers. */
   if (host == NULL || !CnxIsSafeValue(host, 255) || !CnxIsSafeValue(proxyHost, 255) ||
       strpbrk(host, " \t") != NULL) {
      CnxSetError(cnx, CNX_ERR_PROXY, "Invalid host name for the proxy tunnel.");
      return FALSE;
   }
   if (!CnxOpenTCPSocket(cnx, proxyHost, proxyPort)) {
      CnxSetError(cnx, CNX_ERR_PROXY, "Could not establish a connection to the proxy.");
      return FALSE;
   }
   // A temporary SSLSock, needed because the line functions work through one. It is shut down at
   // the end, and CnxAuthdOpen makes a new one on the same descriptor for the daemon.
   cnx->ssl = SSL_New(cnx->fd, FALSE);

   char line[CNX_PROXY_LINE_SIZE];
   // The text ends after the Host line; CnxAuthdWriteStringCRLF adds one more CR LF, and that
   // empty line is what completes the request.
   snprintf(line, sizeof line, "CONNECT %s:%d HTTP/1.1%sHost: %s%s", host, port, "\r\n", host,
            "\r\n");
   char *reason = NULL;
   if (!CnxAuthdWriteStringCRLF(cnx, line, sizeof line)) {
      CnxSetError(cnx, CNX_ERR_PROXY, "Could not establish a tunnel through proxy.");
   } else if (!CnxAuthdReadStringCRLF(cnx, line, sizeof line)) {
      // The read has already closed the connection and set an error of its own; here it is
      // replaced by one that names the proxy as the side that stayed silent.
      if (cnx->timedOut) {
         CnxSetNoAnswer(cnx, proxyHost, proxyPort, Cnx_GetConnectTimeout());
      } else {
         CnxSetError(cnx, CNX_ERR_PROXY, "Invalid response from proxy while requesting tunnel.");
      }
   } else {
      int code = 0;
      char *errmsg = NULL;
      int r = CnxAuthdParseHTTPStatusLine(line, NULL, &code, &reason, &errmsg);
      if (r != 0) {
         CnxAuthdCloseConnection(cnx, CNX_ERR_PROXY,
                                 errmsg != NULL ? errmsg : "Out of memory parsing proxy reply.");
         free(errmsg);
      } else {
         Log("Proxy response: '%s' code: %d reason: '%s'\n", line, code, reason);
         // Any 2xx code means that the tunnel stands.
         if (code < 200 || code > 299) {
            char msg[CNX_PROXY_LINE_SIZE + 256];
            snprintf(msg, sizeof msg, "Failed to connect to proxy %s:%d.  Error %d: %s.",
                     proxyHost, proxyPort, code, reason);
            CnxAuthdCloseConnection(cnx, CNX_ERR_PROXY, msg);
         } else {
            // The headers are read and dropped. Each line is limited by the buffer and their sum
            // by CNX_MAX_REPLY_BYTES, so a proxy that never sends the empty line cannot keep this
            // going.
            for (size_t total = 0;;) {
               if (!CnxAuthdReadStringCRLF(cnx, line, sizeof line)) {
                  if (cnx->timedOut) {
                     CnxSetNoAnswer(cnx, proxyHost, proxyPort, Cnx_GetConnectTimeout());
                  } else {
                     CnxSetError(cnx, CNX_ERR_PROXY, "Tunnel connection was closed unexpectedly.");
                  }
                  break;
               }
               if (line[0] == '\0') {
                  break;
               }
               total += strlen(line);
               if (total > CNX_MAX_REPLY_BYTES) {
                  CnxAuthdCloseConnection(cnx, CNX_ERR_PROXY,
                                          "Response headers from proxy are too long.");
                  break;
               }
            }
         }
      }
   }
   free(reason);
   if (cnx->ssl != NULL) {
      SSL_Shutdown(cnx->ssl);
      cnx->ssl = NULL;
   }
   if (cnx->fd >= 0) {
      CnxSetError(cnx, CNX_ERR_NONE, NULL);
   }
   return cnx->fd >= 0;
}

/* The opening phase of CnxAuthdConnect, within cnx->deadlineMs. */
static Bool
CnxAuthdOpen(VMConnectParams params, VMConnection cnx)
{
   switch (params->connectionType) {
   // The credentials are checked before any socket is opened, so a call with missing ones fails
   // without network traffic.
   case CONNECTION_TYPE_INET:
      if (params->connecteeType != CONNECTEE_TYPE_AUTHD &&
          params->credentialsType != CRED_TYPE_NONE && !CnxHasCredentials(params)) {
         CnxSetError(cnx, CNX_ERR_INVALID_ARGS, "Must specify username and password");
         return FALSE;
      }
      if (CnxAuthUseProxy(params) ? !CnxAuthdConnectProxy(params, cnx)
                                  : !CnxAuthdConnectTCP(params, cnx)) {
         return FALSE;
      }
      break;
   case CONNECTION_TYPE_PIPE:
      if (!CnxAuthdConnectUnix(params, cnx)) {
         return FALSE;
      }
      break;
   default:
      NOT_IMPLEMENTED();
   }
   // These two kinds of connectee get the bare connection: no greeting is read, no TLS is started
   // and the socket is not made non-blocking here.
   if (params->connecteeType == CONNECTEE_TYPE_KROD ||
       params->connecteeType == CONNECTEE_TYPE_RAW) {
      return TRUE;
   }
   int fl = fcntl(cnx->fd, F_GETFL);
   if (fl < 0 || fcntl(cnx->fd, F_SETFL, fl | O_NONBLOCK) < 0) {
      CnxAuthdCloseConnection(cnx, CNX_ERR_OTHER, "Cannot make the qarsen-authd socket non-blocking");
      return FALSE;
   }
   if (!CnxAllocSSLSocket(cnx)) {
      // The error is set first and the connection then closed with a NULL text, which keeps it.
      CnxSetError(cnx, CNX_ERR_NO_MEMORY, NULL);
      CnxAuthdCloseConnection(cnx, 0, NULL);
      return FALSE;
   }
   if (cnx->waitFn != NULL) {
      SSL_SetWaitFn(cnx->ssl, CnxSSLWait, cnx);
   }
   Bool inet = params->connectionType == CONNECTION_TYPE_INET;
   const char *host = inet ? params->connection.inetsock.hostname : NULL;
   int port = inet ? params->connection.inetsock.port : 0;
   char greeting[CNX_LINE_SIZE];
   if (CnxAuthdProtoReadResponse(cnx, greeting, sizeof greeting) == 0) {
      // The line reader sets timedOut. Other failures keep the error already recorded.
      if (cnx->timedOut) {
         CnxSetNoAnswer(cnx, host, port, Cnx_GetConnectTimeout());
      }
      return FALSE;
   }
   if (!CnxAuthdCheckAuthdVersion(cnx, greeting)) {
      CnxAuthdCloseConnection(cnx, 0, NULL);
      return FALSE;
   }
   if (CnxAuthdSecureCapable(greeting)) {
      cnx->useSSL = TRUE;
      if (inet) {
         // The name checked is that of the server, even through a proxy, since the tunnel ends at
         // the server.
         SSL_SetPeerVerify(cnx->ssl, TRUE, host);
      } else {
         SSL_SetPeerVerify(cnx->ssl, FALSE, NULL);   /* our own child on a socket pair */
      }
      /* What the greeting left of the deadline: a server that greets and then stalls is no better. */
      SSL_SetHandshakeLimit(cnx->ssl, CnxBoundedMs(cnx, Cnx_GetConnectTimeout()));
      if (!SSL_Connect(cnx->ssl)) {
         // errno is saved at once because closing the connection may change it. The close passes
         // no text, so the error chosen below from the saved cause is the one that remains.
         int cause = errno;
         CnxAuthdCloseConnection(cnx, 0, NULL);
         if (cause == ECANCELED || cnx->cancelled) {
            CnxSetError(cnx, CNX_ERR_CANCELLED, "Connect cancelled");
         } else if (cause == ETIMEDOUT) {
            cnx->timedOut = TRUE;
            CnxSetNoAnswer(cnx, host, port, Cnx_GetConnectTimeout());
         } else if (inet) {
            CnxSetError(cnx, CNX_ERR_NETWORK, "The SSL handshake with the server %s failed",
                        CnxServerName(host, port).c_str());
         } else {
            CnxSetError(cnx, CNX_ERR_NETWORK, "The SSL handshake with qarsen-authd failed");
         }
         return FALSE;
      }
   } else if (params->requireTLS && params->credentialsType == CRED_TYPE_USERPASSWORD) {
      CnxAuthdCloseConnection(cnx, CNX_ERR_NETWORK,
                              "qarsen-authd does not offer SSL; credentials are not sent "
                              "over an unencrypted connection.");
      return FALSE;
   }
   cnx->mksDisplayProto = CnxAuthdGetMKSDisplayProtocol(greeting);
   cnx->serverdSOAP = CnxAuthdServerdSOAPCapable(greeting);
   return TRUE;
}

Bool
CnxAuthdConnect(VMConnectParams params, VMConnection cnx)
{
   /* One deadline for the whole first answer: a byte now and then does not stretch it. */
   cnx->deadlineMs = CnxNowMs() + Cnx_GetConnectTimeout();
   Bool ok = CnxAuthdOpen(params, cnx);
   // Cleared on failure as well as success. From here on CnxWaitReadable and CnxBoundedMs go by
   // the reply time-out.
   cnx->deadlineMs = 0;
   return ok;
}

/* Waits until a byte can be read, logging long silences: a CnxWait result. */
static int
CnxWaitReadable(VMConnection cnx, int64_t start, int64_t *nextLog)
{
   // Bytes already decrypted sit in the TLS object and no longer make the descriptor readable;
   // waiting on it could then last until the time-out with data at hand.
   if (SSL_Pending(cnx->ssl) > 0) {
      return CNX_WAIT_READY;
   }
   // During the opening phase the end is fixed. Later it moves, because the reader sets start anew
   // after each byte.
   int64_t end = cnx->deadlineMs != 0 ? cnx->deadlineMs : start + Cnx_GetReplyTimeout();
   for (;;) {
      int64_t now = CnxNowMs();
      int64_t left = end - now;
      if (left <= 0) {
         return CNX_WAIT_TIMED_OUT;
      }
      int64_t untilLog = *nextLog - now;
      // Waits until the end or the next log message, whichever is nearer. With ten minutes
      // allowed, the first slice is 58 seconds, then a message is logged and the next is due at
      // 116.
      int wait = (int)(left < untilLog ? left : untilLog);
      if (wait < 0) {
         wait = 0;
      }
      int r = CnxWait(cnx, cnx->fd, POLLIN, wait);
      if (r != CNX_WAIT_TIMED_OUT) {
         return r;
      }
      if (CnxNowMs() >= *nextLog) {
         Log("CnxAuthdReadStringCRLF: Have not been able to read a single character for the "
             "last %ld seconds\n", (long)((CnxNowMs() - start) / 1000));
         *nextLog += CNX_SILENCE_LOG_SEC * 1000;
      }
   }
}

Bool
CnxAuthdReadStringCRLF(VMConnection cnx, char *buf, int cnt)
{
   // Reads up to CR LF and returns the text without them, so a bare CR LF gives an empty string.
   // Every failure closes the connection; callers see FALSE and may replace the error, but must
   // not close again.
   ASSERT(cnx != NULL && cnx->ssl != NULL && buf != NULL && cnt >= 0);
   int stored = 0;
   int64_t start = CnxNowMs();
   int64_t nextLog = start + CNX_SILENCE_LOG_SEC * 1000;

   cnx->timedOut = FALSE;
   for (;;) {
      int w = CnxWaitReadable(cnx, start, &nextLog);
      if (w == CNX_WAIT_GAVE_UP) {
         CnxAuthdCloseConnection(cnx, CNX_ERR_CANCELLED, "Connect cancelled");
         return FALSE;
      }
      if (w == CNX_WAIT_TIMED_OUT) {
         cnx->timedOut = TRUE;
         CnxAuthdCloseConnection(cnx, CNX_ERR_CONNECTION_LOST,
                                 "Timed out waiting for a reply from qarsen-authd");
         return FALSE;
      }
      char c;
      int r = SSL_Read(cnx->ssl, &c, 1);
      if (r < 0) {
         // A readable descriptor may hold only part of a TLS record, which yields no byte yet. The
         // wait is resumed without moving start, so such fragments do not lengthen the permitted
         // silence.
         if (errno == EINTR || errno == EAGAIN) {
            continue;
         }
         char msg[256];
         snprintf(msg, sizeof msg, "Error reading from qarsen-authd socket. Reason: %s",
                  strerror(errno));
         CnxAuthdCloseConnection(cnx, CNX_ERR_CONNECTION_LOST, msg);
         return FALSE;
      }
      if (r == 0) {
         /* End of stream: nothing more will come. */
         CnxAuthdCloseConnection(cnx, CNX_ERR_CONNECTION_LOST, "Connection terminated by server");
         return FALSE;
      }
      if (r != 1) {
         NOT_IMPLEMENTED();
      }
      start = CnxNowMs();
      nextLog = start + CNX_SILENCE_LOG_SEC * 1000;
      // Keeps one byte free, so at most cnt - 1 are stored, CR LF included. With cnt 8, "HELLO"
      // and its line end just fit in 7 bytes; an eighth ends the connection.
      if (stored + 1 >= cnt) {
         CnxAuthdCloseConnection(cnx, CNX_ERR_PROTOCOL,
                                 "Buffer overrun while reading from network connection");
         return FALSE;
      }
      buf[stored++] = c;
      if (c == '\n') {
         // A LF without a CR before it is a protocol error, also when it is the first byte of the
         // line.
         if (stored < 2 || buf[stored - 2] != '\r') {
            CnxAuthdCloseConnection(cnx, CNX_ERR_PROTOCOL, "Malformed response from server");
            return FALSE;
         }
         buf[stored - 2] = '\0';
         CnxSetError(cnx, CNX_ERR_NONE, NULL);
         return TRUE;
      }
   }
}

Bool
CnxAuthdWriteStringCRLF(VMConnection cnx, char *buf, int buflen)
{
   ASSERT(cnx != NULL && cnx->ssl != NULL && buf != NULL && buflen > 0);
   // The line end is added in the caller's buffer, which therefore changes and needs room for two
   // more characters; buflen is the size of the whole buffer, not the length of the text.
   Str_Strcat(buf, "\r\n", buflen);
   size_t left = strlen(buf);
   const char *p = buf;
   while (left > 0) {
      int r = SSL_Write(cnx->ssl, p, left);
      if (r < 0) {
         if (errno == EINTR) {
            continue;
         }
         // The socket cannot take more at present. After the wait the same bytes are offered
         // again, since p and left have not moved. If the time runs out, errno is set so that the
         // message below gives the time-out as its reason.
         if (errno == EAGAIN) {
            int w = CnxWait(cnx, cnx->fd, POLLOUT, CnxBoundedMs(cnx, Cnx_GetReplyTimeout()));
            if (w == CNX_WAIT_READY) {
               continue;
            }
            if (w == CNX_WAIT_GAVE_UP) {
               CnxAuthdCloseConnection(cnx, CNX_ERR_CANCELLED, "Connect cancelled");
               return FALSE;
            }
            errno = ETIMEDOUT;
         }
         char msg[256];
         snprintf(msg, sizeof msg, "Error writing to qarsen-authd socket. Reason: %s",
                  strerror(errno));
         CnxAuthdCloseConnection(cnx, CNX_ERR_CONNECTION_LOST, msg);
         return FALSE;
      }
      if ((size_t)r > left) {
         NOT_IMPLEMENTED();
      }
      // A write may take only part of the data; the loop continues with the rest.
      p += r;
      left -= r;
   }
   CnxSetError(cnx, CNX_ERR_NONE, NULL);
   return TRUE;
}
