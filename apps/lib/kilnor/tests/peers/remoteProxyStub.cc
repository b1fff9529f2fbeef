/*
 * Stand-in for the remote-proxy service: listens on a free loopback port
 * (printed as "PORT <n>" on standard output), accepts any number of
 * connections and answers Kilnor requests on each: request 46 with a
 * reply carrying a state word, power requests 0 to 3 with a bare reply.
 * Replies are built here byte by byte, independent of the library.
 *
 *   --state N           state word of the open reply (default 2)
 *   --open-error N      error code of the open reply (default 0)
 *   --power-error N     error code of power replies (default 0)
 *   --short-open        open reply without its state word
 *   --garbage           15 bytes of garbage before every reply
 *   --request           a request message (with a body) before every reply
 *   --unknown-cookie    a reply for an unknown cookie before every reply
 *   --oversize H:B      answer request 46 with a prefix announcing H + B bytes
 *   --hangup OP         close the connection when request OP arrives
 *   --silent OP         never answer request OP
 *   --record FILE       append every request received, in hex, one a line
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Options {
   uint32_t state = 2;
   uint32_t openError = 0;
   uint32_t powerError = 0;
   bool shortOpen = false;
   bool garbage = false;
   bool request = false;
   bool unknownCookie = false;
   bool oversize = false;
   uint32_t oversizeHeader = 0;
   uint32_t oversizeBody = 0;
   long hangup = -1;
   long silent = -1;
   std::string record;
};
Options opt;

void
Put32(std::vector<uint8_t> &m, size_t off, uint32_t v)
{
   for (int i = 0; i < 4; i++) {
      m[off + i] = (uint8_t)(v >> (8 * i));
   }
}

uint32_t
Get32(const uint8_t *p)
{
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void
Prefix(std::vector<uint8_t> &m, uint32_t headerLength, uint32_t bodyLength, uint8_t flags)
{
   Put32(m, 0, 0xd00d0001u);
   m[4] = 2;
   m[5] = 0;
   Put32(m, 6, headerLength);
   Put32(m, 10, bodyLength);
   m[14] = flags;
}

std::vector<uint8_t>
Reply(uint32_t cookie, uint32_t error, const std::vector<uint8_t> &body)
{
   std::vector<uint8_t> m(43 + body.size(), 0);
   Prefix(m, 43, (uint32_t)body.size(), 0);
   Put32(m, 15, cookie);
   Put32(m, 27, 0xffffffffu);
   Put32(m, 31, error);
   if (!body.empty()) {
      memcpy(m.data() + 43, body.data(), body.size());
   }
   return m;
}

bool
WriteAll(int fd, const std::vector<uint8_t> &m)
{
   size_t done = 0;
   while (done < m.size()) {
      ssize_t n = write(fd, m.data() + done, m.size() - done);
      if (n <= 0) {
         return false;
      }
      done += (size_t)n;
   }
   return true;
}

bool
ReadAll(int fd, uint8_t *buf, size_t len)
{
   size_t done = 0;
   while (done < len) {
      ssize_t n = read(fd, buf + done, len - done);
      if (n <= 0) {
         return false;
      }
      done += (size_t)n;
   }
   return true;
}

void
Record(const std::vector<uint8_t> &m)
{
   if (opt.record.empty()) {
      return;
   }
   FILE *f = fopen(opt.record.c_str(), "a");
   if (f == nullptr) {
      return;
   }
   for (uint8_t b : m) {
      fprintf(f, "%02x", b);
   }
   fputc('\n', f);
   fclose(f);
}

/* Whatever comes before each reply, as asked. */
bool
Extras(int fd, uint32_t cookie)
{
   if (opt.garbage) {
      std::vector<uint8_t> g(15);
      for (size_t i = 0; i < g.size(); i++) {
         g[i] = (uint8_t)(0x5a + 7 * i);
      }
      if (!WriteAll(fd, g)) {
         return false;
      }
   }
   if (opt.request) {
      std::vector<uint8_t> r(35 + 5, 0);
      Prefix(r, 35, 5, 1);
      Put32(r, 15, 99);
      Put32(r, 23, 0xffffffffu);
      Put32(r, 27, cookie);
      memcpy(r.data() + 35, "hello", 5);
      if (!WriteAll(fd, r)) {
         return false;
      }
   }
   if (opt.unknownCookie && !WriteAll(fd, Reply(cookie + 1000, 1, {}))) {
      return false;
   }
   return true;
}

/* One request from fd; false when the connection is to go. */
bool
Serve(int fd)
{
   uint8_t prefix[15];
   if (!ReadAll(fd, prefix, sizeof prefix)) {
      return false;
   }
   uint64_t total = (uint64_t)Get32(prefix + 6) + Get32(prefix + 10);
   if (Get32(prefix) != 0xd00d0001u || total < 35 || total > (1u << 20)) {
      return false;
   }
   std::vector<uint8_t> m(total);
   memcpy(m.data(), prefix, sizeof prefix);
   if (!ReadAll(fd, m.data() + 15, total - 15)) {
      return false;
   }
   Record(m);
   uint32_t opcode = Get32(m.data() + 15);
   uint32_t cookie = Get32(m.data() + 27);
   if ((long)opcode == opt.hangup) {
      return false;
   }
   if ((long)opcode == opt.silent) {
      return true;
   }
   if (!Extras(fd, cookie)) {
      return false;
   }
   if (opcode == 46) {
      if (opt.oversize) {
         std::vector<uint8_t> p(15, 0);
         Prefix(p, opt.oversizeHeader, opt.oversizeBody, 0);
         return WriteAll(fd, p);
      }
      std::vector<uint8_t> body(4, 0);
      Put32(body, 0, opt.state);
      return WriteAll(fd, Reply(cookie, opt.openError,
                                opt.shortOpen ? std::vector<uint8_t>() : body));
   }
   return WriteAll(fd, Reply(cookie, opcode <= 3 ? opt.powerError : 3001, {}));
}

uint32_t
Number(const char *s)
{
   return (uint32_t)strtoul(s, nullptr, 0);
}

}  // namespace

int
main(int argc, char **argv)
{
   signal(SIGPIPE, SIG_IGN);
   for (int i = 1; i < argc; i++) {
      std::string a = argv[i];
      bool more = i + 1 < argc;
      if (a == "--state" && more) {
         opt.state = Number(argv[++i]);
      } else if (a == "--open-error" && more) {
         opt.openError = Number(argv[++i]);
      } else if (a == "--power-error" && more) {
         opt.powerError = Number(argv[++i]);
      } else if (a == "--short-open") {
         opt.shortOpen = true;
      } else if (a == "--garbage") {
         opt.garbage = true;
      } else if (a == "--request") {
         opt.request = true;
      } else if (a == "--unknown-cookie") {
         opt.unknownCookie = true;
      } else if (a == "--oversize" && more) {
         std::string v = argv[++i];
         size_t colon = v.find(':');
         opt.oversize = colon != std::string::npos;
         opt.oversizeHeader = Number(v.substr(0, colon).c_str());
         opt.oversizeBody = opt.oversize ? Number(v.substr(colon + 1).c_str()) : 0;
      } else if (a == "--hangup" && more) {
         opt.hangup = (long)Number(argv[++i]);
      } else if (a == "--silent" && more) {
         opt.silent = (long)Number(argv[++i]);
      } else if (a == "--record" && more) {
         opt.record = argv[++i];
      } else {
         fprintf(stderr, "remoteProxyStub: unknown argument %s\n", a.c_str());
         return 2;
      }
   }

   int ls = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in sin;
   memset(&sin, 0, sizeof sin);
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof sin;
   if (ls < 0 || bind(ls, (struct sockaddr *)&sin, sizeof sin) != 0 || listen(ls, 16) != 0 ||
       getsockname(ls, (struct sockaddr *)&sin, &len) != 0) {
      perror("remoteProxyStub");
      return 1;
   }
   printf("PORT %d\n", ntohs(sin.sin_port));
   fflush(stdout);

   std::vector<struct pollfd> fds = {{ls, POLLIN, 0}};
   for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) {
         continue;
      }
      for (size_t i = fds.size(); i-- > 1;) {
         if (fds[i].revents != 0 && !Serve(fds[i].fd)) {
            close(fds[i].fd);
            fds.erase(fds.begin() + (long)i);
         }
      }
      if (fds[0].revents & POLLIN) {
         int c = accept(ls, nullptr, nullptr);
         if (c >= 0) {
            fds.push_back({c, POLLIN, 0});
         }
      }
   }
}
