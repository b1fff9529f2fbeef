/*
 * One fuzz input as what an HTTP server sends back, shared by the libFuzzer
 * target and the seeded-mutation unit test.  The input is the whole stream,
 * read from a memfd (a descriptor that is always ready and ends where the
 * input ends); the body goes to another.
 *
 * The reader must end, and its answer must be one the bytes allow: a body
 * only after a good status line below 400 and the blank line that ends the
 * headers, and then exactly the bytes after it; a redirection only from a
 * 3xx whose headers hold a "Location: " line with that value.  The first
 * line also goes through the URL parser.
 */
#ifndef QARSEN_HTTP_TESTS_RESPONSEFUZZBODY_H
#define QARSEN_HTTP_TESTS_RESPONSEFUZZBODY_H

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "http/http.h"

#define HTTP_FUZZ_FAIL() (fprintf(stderr, "HTTP invariant broken at line %d\n", __LINE__), abort())

namespace httpfuzz {

struct Files {
   int in;
   int outFd;
   FILE *out;
};

inline Files &
Get()
{
   static Files *f = [] {
      Files *n = new Files;
      n->in = memfd_create("httpFuzzIn", MFD_CLOEXEC);
      n->outFd = memfd_create("httpFuzzOut", MFD_CLOEXEC);
      n->out = n->outFd >= 0 ? fdopen(n->outFd, "w+") : NULL;
      if (n->in < 0 || n->out == NULL) {
         abort();
      }
      return n;
   }();
   return *f;
}

/* Whether the headers (status line excluded) hold "Location: " + value. */
inline bool
HasLocation(const std::string &headers, const std::string &value)
{
   size_t pos = headers.find("\r\n");
   while (pos != std::string::npos) {
      pos += 2;
      size_t e = headers.find("\r\n", pos);
      std::string line = headers.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
      if (strncasecmp(line.c_str(), "Location: ", 10) == 0) {
         return line.substr(10) == value;
      }
      pos = e;
   }
   return false;
}

}  // namespace httpfuzz

inline void
HttpResponseFuzzOne(const uint8_t *data, size_t size)
{
   using namespace httpfuzz;
   Files &f = Get();
   std::string in((const char *)data, size);
   if (ftruncate(f.in, 0) != 0 || (size > 0 && pwrite(f.in, data, size, 0) != (ssize_t)size) ||
       lseek(f.in, 0, SEEK_SET) != 0) {
      abort();
   }
   rewind(f.out);
   if (ftruncate(f.outFd, 0) != 0) {
      abort();
   }

   HttpResponse r;
   Bool ok = Http_ReadResponse(f.in, f.out, &r);
   if (!r.gotResponse || (bool)ok != r.error.empty()) {
      HTTP_FUZZ_FAIL();
   }
   size_t end = in.find("\r\n\r\n");
   std::string line = in.substr(0, in.find("\r\n"));
   if (ok) {
      int status = r.status;
      if (line.compare(0, 5, "HTTP/") != 0 || status < 100 || status >= 400 ||
          line.find(' ') == std::string::npos ||
          line.compare(line.find(' ') + 1, 3, std::to_string(status)) != 0 ||
          end == std::string::npos || end >= HTTP_MAX_HEADER_BYTES + 1024) {
         HTTP_FUZZ_FAIL();
      }
      fflush(f.out);
      off_t n = lseek(f.outFd, 0, SEEK_END);
      std::string body((size_t)(n > 0 ? n : 0), '\0');
      if (!body.empty() && pread(f.outFd, &body[0], body.size(), 0) != (ssize_t)body.size()) {
         abort();
      }
      if (r.redirect) {
         if (status < 300 || !body.empty() || !HasLocation(in.substr(0, end), r.location)) {
            HTTP_FUZZ_FAIL();
         }
      } else if (body != in.substr(end + 4)) {
         HTTP_FUZZ_FAIL();   /* the body, NUL bytes and all, and nothing else */
      }
   } else if (r.redirect) {
      HTTP_FUZZ_FAIL();
   }

   char *scheme, *host, *path;
   int port;
   if (Http_ParseURL(line.c_str(), &scheme, &host, &port, &path)) {
      if (host == NULL || host[0] == '\0' || port < 1 || port > 65535 || path == NULL ||
          path[0] != '/') {
         HTTP_FUZZ_FAIL();
      }
   } else if (scheme != NULL || host != NULL || path != NULL) {
      HTTP_FUZZ_FAIL();
   }
   free(scheme);
   free(host);
   free(path);
}

/* Seeds: the responses a server sends, as the stand-in's HTTP mode does. */
inline std::vector<std::pair<std::string, std::string>>
HttpResponseFuzzSeeds()
{
   return {
      { "ok", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello body\n" },
      { "binary", std::string("HTTP/1.1 200 OK\r\n\r\nab\0cd\x01\xff", 26) },
      { "redirect", "HTTP/1.0 302 Found\r\nlocation: http://h.example:8080/file.txt\r\n\r\nmoved" },
      { "redirect-noblank", "HTTP/1.0 301 Moved\r\nLocation:http://h/x\r\n\r\npage" },
      { "not-found", "HTTP/1.0 404 Not Found\r\n\r\nnot here" },
      { "no-reason", "HTTP/1.0 204\r\nX-A: b c\r\n\r\n" },
      { "no-end", "HTTP/1.0 200 OK\r\nX-Partial: yes\r\n" },
      { "url-line", "http://files.example:3128/path/to\r\n\r\n" },
   };
}

#endif
