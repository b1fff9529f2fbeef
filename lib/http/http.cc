/*
 * HTTP/1.0 GET into a caller's stream, directly or through http_proxy.
 *
 * The request line carries the URL as given (absolute form), with no
 * headers, for a direct connection as for a proxy.  Headers are read up to
 * HTTP_MAX_HEADER_BYTES, redirections followed at most HTTP_MAX_REDIRECTS
 * deep, and every connect, read and write waits at most the time-out.
 * The body is copied with its length, NUL bytes included.
 */
#include "http/http.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>
#include <sys/socket.h>

#include <string>

#include "misc/panic.h"
#include "misc/util.h"
#include "string/strutil.h"
#include "user/log.h"
#include "user/hostinfo.h"

static int httpTimeoutMs = HTTP_DEFAULT_TIMEOUT_MS;

void
Http_SetTimeout(int ms)
{
   httpTimeoutMs = ms > 0 ? ms : HTTP_DEFAULT_TIMEOUT_MS;
}

Bool
Http_ParseURL(const char *url, char **scheme, char **host, int *port, char **path)
{
   *scheme = NULL;
   *host = NULL;
   *path = NULL;
   *port = 0;
   const char *sep = strstr(url, "://");
   std::string sch = sep != NULL ? std::string(url, sep - url) : "http";
   const char *rest = sep != NULL ? sep + 3 : url;

   unsigned int idx = 0;
   char *h = StrUtil_GetNextToken(&idx, rest, ":/");
   if (h == NULL) {
      return FALSE;
   }
   int p = 80;
   if (rest[idx] == ':') {
      idx++;
      Bool valid = FALSE;
      p = StrUtil_GetNextIntToken(&valid, &idx, rest, "/");
      if (!valid || p <= 0 || p > 65535) {
         free(h);
         return FALSE;
      }
   } else if (sch != "http") {
      free(h);
      return FALSE;
   }
   *scheme = Util_SafeStrdup(sch.c_str());
   *host = h;
   *port = p;
   *path = Util_SafeStrdup(rest[idx] == '/' ? rest + idx : "/");
   return TRUE;
}

/* text for the log, with the user name and password of a proxy URL left out. */
static std::string
HttpLogText(const char *text)
{
   std::string s = text;
   size_t sep = s.find("://");
   size_t start = sep != std::string::npos ? sep + 3 : 0;
   size_t at = s.find('@', start);
   if (at != std::string::npos && at < s.find('/', start)) {
      s.replace(start, at - start, "...");
   }
   return s;
}

/* Host, port and request line for url; FALSE when the URL or proxy is not usable. */
static Bool
HttpBuildRequest(const char *url, std::string *host, int *port, std::string *request)
{
   const char *proxy = getenv("http_proxy");
   const char *text = proxy != NULL && *proxy != '\0' ? proxy : url;
   Bool isProxy = text != url;
   char *scheme, *h, *path;
   int p;
   Bool ok = Http_ParseURL(text, &scheme, &h, &p, &path) && strcmp(scheme, "http") == 0 &&
             (!isProxy || strcmp(path, "/") == 0);
   /* The URL goes into the request line: a line end would add headers, a blank split it. */
   if (ok && strpbrk(url, "\r\n \t") != NULL) {
      ok = FALSE;
   }
   if (!ok) {
      Log("Unrecognized %sURL \"%s\".\n", isProxy ? "HTTP proxy " : "", HttpLogText(text).c_str());
   } else {
      *host = h;
      *port = p;
      *request = std::string("GET ") + url + " HTTP/1.0\r\n\r\n";
   }
   free(scheme);
   free(h);
   free(path);
   return ok;
}

static int64_t
HttpNowMs(void)
{
   return Hostinfo_MonotonicUs() / 1000;
}

static Bool
HttpWait(int fd, short events)
{
   int64_t end = HttpNowMs() + httpTimeoutMs;
   for (;;) {
      int left = (int)(end - HttpNowMs());
      if (left <= 0) {
         errno = ETIMEDOUT;
         return FALSE;
      }
      struct pollfd pfd = { fd, events, 0 };
      int r = poll(&pfd, 1, left);
      if (r > 0) {
         return TRUE;
      }
      if (r < 0 && errno != EINTR) {
         return FALSE;
      }
   }
}

static int
HttpConnect(const std::string &host, int port, std::string *err)
{
   struct addrinfo hints;
   memset(&hints, 0, sizeof hints);
   hints.ai_family = AF_UNSPEC;
   hints.ai_socktype = SOCK_STREAM;
   struct addrinfo *res = NULL;
   std::string ps = std::to_string(port);
   if (getaddrinfo(host.c_str(), ps.c_str(), &hints, &res) != 0) {
      *err = "error in getaddrinfo(" + host + ")";
      return -1;
   }
   int s = -1;
   *err = "error in socket()";
   for (struct addrinfo *ai = res; ai != NULL; ai = ai->ai_next) {
      s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
      if (s < 0) {
         continue;
      }
      *err = "error in connect()";
      int r = connect(s, ai->ai_addr, ai->ai_addrlen);
      if (r != 0 && errno == EINPROGRESS && HttpWait(s, POLLOUT)) {
         int soerr = 0;
         socklen_t l = sizeof soerr;
         r = getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &l) == 0 && soerr == 0 ? 0 : -1;
      }
      if (r == 0) {
         break;
      }
      close(s);
      s = -1;
   }
   freeaddrinfo(res);
   return s;
}

static Bool
HttpWriteAll(int s, const std::string &data)
{
   size_t off = 0;
   while (off < data.size()) {
      if (!HttpWait(s, POLLOUT)) {
         return FALSE;
      }
      ssize_t r = send(s, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
         continue;
      }
      if (r <= 0) {
         return FALSE;
      }
      off += r;
   }
   return TRUE;
}

/* One read of up to n bytes after waiting: >0 bytes, 0 at the end, -1 on error or time-out. */
static ssize_t
HttpRead(int s, char *buf, size_t n)
{
   for (;;) {
      if (!HttpWait(s, POLLIN)) {
         return -1;
      }
      ssize_t r = recv(s, buf, n, 0);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
         continue;
      }
      return r;
   }
}

static Bool
HttpParseResponse(const std::string &resp, int *status)
{
   size_t b1 = resp.find(' ');
   if (b1 == std::string::npos) {
      Warning("HttpParseResponse: can't find ' '\n");
      return FALSE;
   }
   size_t b2 = resp.find(' ', b1 + 1);
   if (b2 == std::string::npos) {
      Warning("HttpParseResponse: can't find ' ' in '%.200s'\n", resp.c_str() + b1 + 1);
      return FALSE;
   }
   *status = (int)strtol(resp.c_str() + b1 + 1, NULL, 10);
   if (*status < 400) {
      return TRUE;
   }
   Warning("HttpParseResponse: %s error: %d\n", *status < 500 ? "client" : "server", *status);
   return FALSE;
}

/* The first "Location: " header's value (any case, one blank after the colon). */
static Bool
HttpFindLocation(const std::string &headers, size_t pos, std::string *location)
{
   while (pos < headers.size()) {
      size_t e = headers.find("\r\n", pos);
      std::string line = headers.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
      if (strncasecmp(line.c_str(), "Location: ", 10) == 0) {
         *location = line.substr(10);
         return TRUE;
      }
      if (e == std::string::npos) {
         break;
      }
      pos = e + 2;
   }
   return FALSE;
}

static Bool
HttpGetData(const char *url, FILE *out, int *gotResponse, int depth)
{
   std::string host, request, err, location;
   int port = 0;
   int flag = 0;
   int s = -1;
   Bool ok = FALSE;

   if (!HttpBuildRequest(url, &host, &port, &request)) {
      err = "can't create request";
   } else if ((s = HttpConnect(host, port, &err)) < 0) {
      /* err set */
   } else if (!HttpWriteAll(s, request)) {
      err = std::string("write failed: ") + strerror(errno);
   } else {
      std::string resp;
      size_t hdrEnd = std::string::npos;
      Bool readFailed = FALSE;
      while ((hdrEnd = resp.find("\r\n\r\n")) == std::string::npos &&
             resp.size() < HTTP_MAX_HEADER_BYTES) {
         char buf[1024];
         ssize_t n = HttpRead(s, buf, sizeof buf);
         if (n < 0) {
            readFailed = TRUE;
            break;
         }
         if (n == 0) {
            Warning("Http_GetData: reached eof before headers end \\r\\n\\r\\n\n");
            break;
         }
         resp.append(buf, n);
      }
      int status = 0;
      if (readFailed && resp.empty()) {
         err = std::string("read failed: ") + strerror(errno);
      } else {
         flag = 1;
         size_t statusEnd = resp.find("\r\n");
         std::string headers = hdrEnd != std::string::npos ? resp.substr(0, hdrEnd) : resp;
         if (!HttpParseResponse(resp, &status)) {
            err = "bad HTTP response " + std::to_string(status) + " to request\n" + request;
         } else if (statusEnd == std::string::npos) {
            err = "unable to find \\r\\n in headers";
         } else if (status >= 300 && status <= 399 && hdrEnd != std::string::npos &&
                    HttpFindLocation(headers, statusEnd + 2, &location)) {
            if (depth >= HTTP_MAX_REDIRECTS) {
               err = "too many redirections";
            } else {
               close(s);
               s = -1;
               /* The inner call reports its own failure. */
               return HttpGetData(location.c_str(), out, gotResponse, depth + 1);
            }
         } else if (hdrEnd == std::string::npos) {
            err = resp.size() >= HTTP_MAX_HEADER_BYTES ? "response headers too long"
                                                      : "couldn't find end to headers";
         } else {
            ok = TRUE;
            std::string body = resp.substr(hdrEnd + 4);
            if (!body.empty() && fwrite(body.data(), 1, body.size(), out) != body.size()) {
               ok = FALSE;
               err = "write to stream failed";
            }
            while (ok) {
               char buf[4096];
               ssize_t n = HttpRead(s, buf, sizeof buf);
               if (n == 0) {
                  break;
               }
               if (n < 0) {
                  ok = FALSE;
                  err = std::string("read failed: ") + strerror(errno);
               } else if (fwrite(buf, 1, n, out) != (size_t)n) {
                  ok = FALSE;
                  err = "write to stream failed";
               }
            }
            if (ok && (fflush(out) != 0 || fseek(out, 0, SEEK_SET) != 0)) {
               ok = FALSE;
               err = std::string("fflush failed: ") + strerror(errno);
            }
         }
      }
   }
   if (s >= 0) {
      close(s);
   }
   if (!ok) {
      Warning("Http_GetData: failed to get data for url %s: %s\n", url, err.c_str());
      if (gotResponse != NULL) {
         *gotResponse = flag;
      }
   }
   return ok;
}

Bool
Http_GetData(const char *url, FILE *out, int *gotResponse)
{
   ASSERT(url != NULL && out != NULL);
   return HttpGetData(url, out, gotResponse, 0);
}
