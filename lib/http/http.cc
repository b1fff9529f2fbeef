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

#include <ctype.h>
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

int
Http_GetTimeout(void)
{
   return httpTimeoutMs;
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

/*
 * One read of up to n bytes after waiting: >0 bytes, 0 at the end, -1 on
 * error or time-out.  read(), not recv(): the reader takes any descriptor.
 */
static ssize_t
HttpRead(int s, char *buf, size_t n)
{
   for (;;) {
      if (!HttpWait(s, POLLIN)) {
         return -1;
      }
      ssize_t r = read(s, buf, n);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
         continue;
      }
      return r;
   }
}

/*
 * The status of the first line, "HTTP/<version> <three digits>" then a
 * blank or the line's end.  Anything else is no HTTP response at all: a
 * server that answers with something else has not said the body is good.
 */
static Bool
HttpParseResponse(const std::string &resp, int *status)
{
   std::string line = resp.substr(0, resp.find("\r\n"));
   size_t b1 = line.find(' ');
   const char *code = b1 != std::string::npos ? line.c_str() + b1 + 1 : "";
   if (line.compare(0, 5, "HTTP/") != 0 || b1 == std::string::npos ||
       line.find_first_of(" \t", 5) != b1 || !isdigit((unsigned char)code[0]) ||
       !isdigit((unsigned char)code[1]) || !isdigit((unsigned char)code[2]) ||
       (code[3] != '\0' && code[3] != ' ')) {
      Warning("HttpParseResponse: bad status line '%.200s'\n", line.c_str());
      return FALSE;
   }
   *status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
   if (*status >= 100 && *status < 400) {
      return TRUE;
   }
   Warning("HttpParseResponse: %s error: %d\n",
           *status < 100 ? "bad" : *status < 500 ? "client" : "server", *status);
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

Bool
Http_ReadResponse(int fd, FILE *out, HttpResponse *r)
{
   r->status = 0;
   r->gotResponse = FALSE;
   r->redirect = FALSE;
   r->tooLong = FALSE;
   r->location.clear();
   r->error.clear();
   std::string resp;
   size_t hdrEnd = std::string::npos;
   Bool readFailed = FALSE;
   while ((hdrEnd = resp.find("\r\n\r\n")) == std::string::npos &&
          resp.size() < HTTP_MAX_HEADER_BYTES) {
      char buf[1024];
      ssize_t n = HttpRead(fd, buf, sizeof buf);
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
   if (readFailed && resp.empty()) {
      r->error = std::string("read failed: ") + strerror(errno);
      return FALSE;
   }
   r->gotResponse = TRUE;
   size_t statusEnd = resp.find("\r\n");
   std::string headers = hdrEnd != std::string::npos ? resp.substr(0, hdrEnd) : resp;
   if (!HttpParseResponse(resp, &r->status)) {
      r->error = "bad HTTP response " + std::to_string(r->status);
      return FALSE;
   }
   if (statusEnd == std::string::npos) {
      r->error = "unable to find \\r\\n in headers";
      return FALSE;
   }
   if (r->status >= 300 && r->status <= 399 && hdrEnd != std::string::npos &&
       HttpFindLocation(headers, statusEnd + 2, &r->location)) {
      r->redirect = TRUE;
      return TRUE;
   }
   if (hdrEnd == std::string::npos) {
      r->error = resp.size() >= HTTP_MAX_HEADER_BYTES ? "response headers too long"
                                                      : "couldn't find end to headers";
      return FALSE;
   }
   size_t bodyBytes = 0;
   /* What fits under the bound goes to out; anything past it ends the read. */
   auto take = [&](const char *data, size_t n) -> Bool {
      size_t room = HTTP_MAX_BODY_BYTES - bodyBytes;
      size_t w = n < room ? n : room;
      if (w > 0 && fwrite(data, 1, w, out) != w) {
         r->error = "write to stream failed";
         return FALSE;
      }
      bodyBytes += w;
      if (w < n) {
         r->error = "response body longer than " + std::to_string(HTTP_MAX_BODY_BYTES) + " bytes";
         r->tooLong = TRUE;
         fflush(out);
         return FALSE;
      }
      return TRUE;
   };
   if (!take(resp.data() + hdrEnd + 4, resp.size() - hdrEnd - 4)) {
      return FALSE;
   }
   for (;;) {
      char buf[4096];
      ssize_t n = HttpRead(fd, buf, sizeof buf);
      if (n == 0) {
         break;
      }
      if (n < 0) {
         r->error = std::string("read failed: ") + strerror(errno);
         return FALSE;
      }
      if (!take(buf, (size_t)n)) {
         return FALSE;
      }
   }
   if (fflush(out) != 0 || fseek(out, 0, SEEK_SET) != 0) {
      r->error = std::string("fflush failed: ") + strerror(errno);
      return FALSE;
   }
   return TRUE;
}

static Bool
HttpGetData(const char *url, FILE *out, int *gotResponse, int depth)
{
   std::string host, request, err;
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
      HttpResponse resp;
      ok = Http_ReadResponse(s, out, &resp);
      flag = resp.tooLong ? HTTP_BODY_TOO_LONG : resp.gotResponse ? 1 : 0;
      err = resp.error;
      if (ok && resp.redirect) {
         ok = FALSE;
         if (depth >= HTTP_MAX_REDIRECTS) {
            err = "too many redirections";
         } else {
            close(s);
            /* The inner call reports its own failure. */
            return HttpGetData(resp.location.c_str(), out, gotResponse, depth + 1);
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
