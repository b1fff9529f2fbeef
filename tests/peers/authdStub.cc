/*
 * Stand-in for the authentication daemon (and a tiny HTTP server) for the
 * connect library's tests and benchmark.  Listens on 127.0.0.1 (port 0 by
 * default, printed as "PORT n" on standard output) and serves sessions one
 * after another; with "-p" it serves one session on standard input/output,
 * as the daemon does for the local pipe mode, taking its options from the
 * environment variable QARSEN_AUTHD_STUB_OPTS.
 *
 * Session: greeting (optionally announcing SSL, then a TLS handshake), USER
 * and PASS/XPAS checks, then GLOBAL/CONNECT/CONNECT_NOSTART/CONNECT_KROA/
 * PROXY/START replies.  After a 2xx service reply the descriptor counts as
 * handed over: under TLS the daemon's session is dropped without
 * close_notify and a fresh TLS handshake is accepted; then bytes are echoed.
 *
 * Options:
 *   --port N --sessions N --record FILE (received lines, "TLS " or "CLEAR ")
 *   --greeting TEXT --ssl --cert F --key F --user U --pass P --no-pass
 *   --munge-key K --reply CMD=TEXT (lines split at "|"; "\r" "\n" escapes
 *   with --raw-reply) --silent (say nothing at all) --no-reply CMD
 *   --stall-tls (greet announcing SSL, then never answer the handshake)
 *   --tls-echo (TLS handshake at once, then echo: a plain TLS baseline)
 *   --tls-close (TLS handshake at once, then hang up)
 *   --raw-echo (echo with no protocol) --http (HTTP/1.0 test server)
 *   --serve SERVICE=PROGRAM (after the hand-over of that service, start
 *   PROGRAM with --serve-arg arguments on a socket as its standard input
 *   and output, QARSEN_AUTHD_STUB_TLS=1 in its environment under TLS, else
 *   0, and relay the session's bytes to it)
 *   --hand-over SERVICE (the descriptor of that service is passed on as it
 *   is: a child holds the session, untouched, until the peer closes)
 *   --relay SERVICE=SOCKET (after the hand-over of that service, relay the
 *   session's bytes to the Unix socket SOCKET)
 *   --hold SERVICE=SOCKET (the descriptor of that service is passed on as
 *   with --hand-over; the child that holds it tells the Unix socket SOCKET
 *   the session's target, "<config> <service>", on one line, and the
 *   session ends when SOCKET's end closes too: the server ends a VM's
 *   screen session when the VM stops)
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

struct Options {
   int port = 0;
   int sessions = -1;
   std::string record;
   std::string greeting = "220 Qarsen Authentication Daemon Version 1.10 MKSDisplayProtocol:VNC";
   bool ssl = false;
   std::string cert, key;
   std::string user = "alice", pass = "secret";
   bool noPass = false;
   std::string mungeKey = "KoTaRiMe";
   std::map<std::string, std::string> replies;
   std::map<std::string, std::string> rawReplies;
   std::vector<std::string> noReply;
   std::map<std::string, std::string> serve;
   std::map<std::string, std::string> relay;
   std::map<std::string, std::string> hold;
   std::vector<std::string> handOver;
   std::vector<std::string> serveArgs;
   bool silent = false, stallTls = false, tlsEcho = false, tlsClose = false, rawEcho = false, http = false,
        stdio = false, selfLogin = false;
};

Options opt;
SSL_CTX *ctx;

struct Peer {
   int rfd, wfd;
   SSL *ssl = nullptr;
};

bool
WriteAll(Peer &p, const std::string &s)
{
   size_t off = 0;
   while (off < s.size()) {
      int r = p.ssl ? SSL_write(p.ssl, s.data() + off, (int)(s.size() - off))
                    : (int)write(p.wfd, s.data() + off, s.size() - off);
      if (r <= 0) {
         if (!p.ssl && r < 0 && errno == EINTR) {
            continue;
         }
         return false;
      }
      off += r;
   }
   return true;
}

int
ReadSome(Peer &p, char *buf, int n)
{
   for (;;) {
      int r = p.ssl ? SSL_read(p.ssl, buf, n) : (int)read(p.rfd, buf, n);
      if (r < 0 && !p.ssl && errno == EINTR) {
         continue;
      }
      return r;
   }
}

bool
ReadLine(Peer &p, std::string &line)
{
   line.clear();
   char c;
   while (ReadSome(p, &c, 1) == 1) {
      line += c;
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
         line.resize(line.size() - 2);
         return true;
      }
      if (line.size() > 65536) {
         return false;
      }
   }
   return false;
}

void
Record(const Peer &p, const std::string &line)
{
   if (opt.record.empty()) {
      return;
   }
   FILE *f = fopen(opt.record.c_str(), "a");
   if (f != nullptr) {
      fprintf(f, "%s %s\n", p.ssl ? "TLS" : "CLEAR", line.c_str());
      fclose(f);
   }
}

std::string
Unescape(const std::string &s)
{
   std::string out;
   for (size_t i = 0; i < s.size(); i++) {
      if (s[i] == '\\' && i + 1 < s.size()) {
         char n = s[++i];
         out += n == 'r' ? '\r' : n == 'n' ? '\n' : n;
      } else {
         out += s[i];
      }
   }
   return out;
}

/* "a|b|c" becomes three CR LF lines. */
std::string
Lines(const std::string &text)
{
   std::string out;
   std::stringstream ss(text);
   std::string l;
   while (std::getline(ss, l, '|')) {
      out += l + "\r\n";
   }
   return out;
}

std::string
Unmunge(const std::string &enc)
{
   static const std::string b64 =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
   std::string bytes;
   for (size_t i = 0; i + 3 < enc.size(); i += 4) {
      uint32_t v = 0;
      for (int k = 0; k < 4; k++) {
         size_t pos = b64.find(enc[i + k]);
         if (pos == std::string::npos) {
            return "\x01invalid";
         }
         v = v << 6 | (uint32_t)pos;
      }
      bytes += (char)(v >> 16);
      bytes += (char)(v >> 8);
      bytes += (char)v;
   }
   for (size_t i = 0; i < bytes.size(); i++) {
      bytes[i] ^= (char)(((unsigned char)opt.mungeKey[i % opt.mungeKey.size()] - 128) & 0xff);
   }
   return std::string(bytes.c_str());
}

void
Echo(Peer &p)
{
   char buf[16384];
   int n;
   while ((n = ReadSome(p, buf, sizeof buf)) > 0) {
      if (!WriteAll(p, std::string(buf, n))) {
         break;
      }
   }
}

bool
TlsAccept(Peer &p)
{
   p.ssl = SSL_new(ctx);
   SSL_set_rfd(p.ssl, p.rfd);
   SSL_set_wfd(p.ssl, p.wfd);
   if (SSL_accept(p.ssl) != 1) {
      ERR_print_errors_fp(stderr);
      SSL_free(p.ssl);
      p.ssl = nullptr;
      return false;
   }
   return true;
}

bool
Reply(Peer &p, const std::string &word, const std::string &deflt)
{
   for (const std::string &w : opt.noReply) {
      if (w == word) {
         pause();   /* silent peer: the client's time-out must end this */
         return false;
      }
   }
   auto raw = opt.rawReplies.find(word);
   if (raw != opt.rawReplies.end()) {
      return WriteAll(p, Unescape(raw->second));
   }
   auto r = opt.replies.find(word);
   return WriteAll(p, Lines(r != opt.replies.end() ? r->second : deflt));
}

/* Relays the session both ways to sock until either end closes. */
void
RelayTo(Peer &p, int sock)
{
   char buf[16384];
   for (bool open = true; open;) {
      struct pollfd pfd[2] = { { p.rfd, POLLIN, 0 }, { sock, POLLIN, 0 } };
      if (!(p.ssl != nullptr && SSL_pending(p.ssl) > 0) && poll(pfd, 2, -1) < 0) {
         open = errno == EINTR;
         continue;
      }
      if ((p.ssl != nullptr && SSL_pending(p.ssl) > 0) || pfd[0].revents != 0) {
         int n = ReadSome(p, buf, sizeof buf);
         open = n > 0 && write(sock, buf, n) == n;
      }
      if (open && pfd[1].revents != 0) {
         ssize_t n = read(sock, buf, sizeof buf);
         open = n > 0 && WriteAll(p, std::string(buf, n));
      }
   }
}

/* A stream connected to the Unix socket path, or -1. */
int
ConnectUnix(const std::string &path)
{
   int s = socket(AF_UNIX, SOCK_STREAM, 0);
   struct sockaddr_un a = {};
   a.sun_family = AF_UNIX;
   snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
   if (s >= 0 && connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
      close(s);
      s = -1;
   }
   return s;
}

/* Relays the session to the Unix socket path, in a child of its own. */
void
RelayToSocket(Peer &p, const std::string &path)
{
   if (fork() != 0) {
      return;
   }
   prctl(PR_SET_PDEATHSIG, SIGTERM);
   int s = ConnectUnix(path);
   if (s >= 0) {
      RelayTo(p, s);
   }
   _exit(0);
}

/* Holds a passed-on session open, untouched, until the peer closes it. */
void
HoldOpen(Peer &p)
{
   if (fork() != 0) {
      return;
   }
   prctl(PR_SET_PDEATHSIG, SIGTERM);
   struct pollfd pfd = { p.rfd, POLLRDHUP, 0 };
   while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
   }
   _exit(0);
}

/*
 * Holds a passed-on session as HoldOpen does, and tells the Unix socket path
 * its target; whichever of the two ends first ends the session.
 */
void
HoldFor(Peer &p, const std::string &path, const std::string &target)
{
   if (fork() != 0) {
      return;
   }
   prctl(PR_SET_PDEATHSIG, SIGTERM);
   int s = ConnectUnix(path);
   std::string line = target + "\n";
   if (s < 0 || write(s, line.data(), line.size()) != (ssize_t)line.size()) {
      _exit(0);
   }
   struct pollfd pfd[2] = { { p.rfd, POLLRDHUP, 0 }, { s, POLLIN | POLLRDHUP, 0 } };
   while (poll(pfd, 2, -1) < 0 && errno == EINTR) {
   }
   _exit(0);
}

/*
 * Relays the session both ways to a program serving the service on a socket,
 * in a child of its own so that the stub goes on accepting sessions.
 */
void
Serve(Peer &p, const std::string &program)
{
   /* One session on standard input and output: the relay is this process. */
   pid_t relay = opt.stdio ? 0 : fork();
   if (relay != 0) {
      return;
   }
   if (!opt.stdio) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
   }
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      return;
   }
   std::vector<char *> argv = { const_cast<char *>(program.c_str()) };
   for (const std::string &a : opt.serveArgs) {
      argv.push_back(const_cast<char *>(a.c_str()));
   }
   argv.push_back(nullptr);
   pid_t pid = fork();
   if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(sv[1], 0);
      dup2(sv[1], 1);
      /* The served program publishes the daemon's SSL setting as the session shows it. */
      setenv("QARSEN_AUTHD_STUB_TLS", p.ssl != nullptr ? "1" : "0", 1);
      execv(argv[0], argv.data());
      _exit(127);
   }
   close(sv[1]);
   if (pid > 0) {
      RelayTo(p, sv[0]);
   }
   close(sv[0]);
   if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
   }
   _exit(0);
}

void
HandOver(Peer &p, const std::string &target)
{
   /* "GLOBAL service" or "CONNECT config service": the service is the last word. */
   std::string service = target.substr(target.rfind(' ') + 1);
   for (const std::string &h : opt.handOver) {
      if (h == service) {
         HoldOpen(p);
         return;
      }
   }
   auto held = opt.hold.find(service);
   if (held != opt.hold.end()) {
      HoldFor(p, held->second, target);
      return;
   }
   if (p.ssl != nullptr) {
      /* The daemon's session ends without close_notify; the service runs a new one. */
      SSL_free(p.ssl);
      p.ssl = nullptr;
      if (!TlsAccept(p)) {
         return;
      }
   }
   auto s = opt.serve.find(target);
   if (s == opt.serve.end()) {
      s = opt.serve.find(service);
   }
   if (s != opt.serve.end()) {
      Serve(p, s->second);
      return;
   }
   auto r = opt.relay.find(service);
   if (r != opt.relay.end()) {
      RelayToSocket(p, r->second);
      return;
   }
   Echo(p);
}

/* Reads until the peer closes, answering nothing. */
void
Drain(Peer &p)
{
   char c;
   while (read(p.rfd, &c, 1) > 0) {
   }
}

void
Session(Peer &p)
{
   if (opt.silent) {
      Drain(p);
      return;
   }
   if (opt.rawEcho) {
      Echo(p);
      return;
   }
   if (opt.tlsEcho || opt.tlsClose) {
      if (TlsAccept(p) && opt.tlsEcho) {
         Echo(p);
      }
      return;
   }
   std::string greeting = opt.greeting + (opt.ssl || opt.stallTls ? " SSL" : "");
   if (!Reply(p, "GREETING", greeting)) {
      return;
   }
   if (opt.stallTls) {
      Drain(p);
      return;
   }
   if (opt.ssl && !TlsAccept(p)) {
      return;
   }
   bool loggedIn = opt.selfLogin;
   std::string line;
   std::string user;
   while (ReadLine(p, line)) {
      Record(p, line);
      std::string word = line.substr(0, line.find(' '));
      std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      if (word == "USER") {
         user = arg;
         if (opt.noPass) {
            loggedIn = user == opt.user;
            if (!Reply(p, word, loggedIn ? "230 Logged in" : "530 Login incorrect")) {
               return;
            }
         } else if (!Reply(p, word, "331 Password required")) {
            return;
         }
      } else if (word == "PASS" || word == "XPAS") {
         std::string pw = word == "XPAS" ? Unmunge(arg) : arg;
         loggedIn = user == opt.user && pw == opt.pass;
         if (!Reply(p, word, loggedIn ? "230 Logged in" : "530 Login incorrect")) {
            return;
         }
      } else if (word == "GLOBAL" || word == "CONNECT" || word == "CONNECT_NOSTART" ||
                 word == "CONNECT_KROA" || word == "PROXY") {
         bool anon = word == "PROXY";
         std::string deflt = loggedIn || anon ? "200 Connect " + arg : "550 Not logged in";
         auto r = opt.replies.find(word);
         std::string sent = r != opt.replies.end() ? r->second : deflt;
         if (!Reply(p, word, deflt)) {
            return;
         }
         if ((loggedIn || anon) && sent.compare(0, 1, "2") == 0 &&
             opt.rawReplies.find(word) == opt.rawReplies.end()) {
            HandOver(p, arg);
            return;
         }
      } else if (word == "START" || word == "STARTDEBUG") {
         if (!Reply(p, word, loggedIn ? "200 Start " + arg : "550 Not logged in")) {
            return;
         }
      } else if (!Reply(p, word, "500 Unknown command")) {
         return;
      }
   }
}

std::string
HttpResponse(const std::string &path, int port)
{
   std::string self = "http://127.0.0.1:" + std::to_string(port);
   if (path == "/file.txt") {
      return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello body\n";
   }
   if (path == "/binary") {
      return std::string("HTTP/1.0 200 OK\r\n\r\nab\0cd\x01\xff", 26);
   }
   if (path == "/redirect") {
      return "HTTP/1.0 302 Found\r\nlocation: " + self + "/file.txt\r\n\r\nmoved";
   }
   if (path == "/redirect-noblank") {
      return "HTTP/1.0 302 Found\r\nLocation:" + self + "/file.txt\r\n\r\nredirect page";
   }
   if (path == "/loop") {
      return "HTTP/1.0 302 Found\r\nLocation: " + self + "/loop\r\n\r\n";
   }
   if (path == "/404") {
      return "HTTP/1.0 404 Not Found\r\n\r\nnot here";
   }
   if (path == "/503") {
      return "HTTP/1.0 503 Busy\r\n\r\n";
   }
   if (path == "/noend") {
      return "HTTP/1.0 200 OK\r\nX-Partial: yes\r\n";
   }
   if (path == "/bigheaders") {
      return "HTTP/1.0 200 OK\r\nX-Big: " + std::string(200000, 'x') + "\r\n\r\nbody";
   }
   if (path == "/slow") {
      return "";
   }
   return "HTTP/1.0 404 Not Found\r\n\r\n";
}

void
HttpSession(Peer &p, int port)
{
   std::string req;
   char c;
   while (req.size() < 65536 && ReadSome(p, &c, 1) == 1) {
      req += c;
      if (req.size() >= 4 && req.compare(req.size() - 4, 4, "\r\n\r\n") == 0) {
         break;
      }
   }
   std::string first = req.substr(0, req.find("\r\n"));
   Record(p, first);
   std::string target = first.size() > 4 ? first.substr(4, first.rfind(' ') - 4) : "/";
   size_t scheme = target.find("://");
   if (scheme != std::string::npos) {
      size_t slash = target.find('/', scheme + 3);
      target = slash == std::string::npos ? "/" : target.substr(slash);
   }
   if (target == "/huge") {
      // 64 MiB of body, written as long as the reader takes it.
      if (!WriteAll(p, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n")) {
         return;
      }
      std::string chunk(65536, 'u');
      for (int i = 0; i < 1024 && WriteAll(p, chunk); i++) {
      }
      return;
   }
   std::string resp = HttpResponse(target, port);
   if (resp.empty()) {
      sleep(30);
      return;
   }
   WriteAll(p, resp);
}

void
ParseArgs(const std::vector<std::string> &a)
{
   for (size_t i = 0; i < a.size(); i++) {
      const std::string &k = a[i];
      auto next = [&]() -> std::string { return i + 1 < a.size() ? a[++i] : ""; };
      if (k == "--port") opt.port = atoi(next().c_str());
      else if (k == "--sessions") opt.sessions = atoi(next().c_str());
      else if (k == "--record") opt.record = next();
      else if (k == "--greeting") opt.greeting = next();
      else if (k == "--ssl") opt.ssl = true;
      else if (k == "--cert") opt.cert = next();
      else if (k == "--key") opt.key = next();
      else if (k == "--user") opt.user = next();
      else if (k == "--pass") opt.pass = next();
      else if (k == "--no-pass") opt.noPass = true;
      else if (k == "--munge-key") opt.mungeKey = next();
      else if (k == "--reply" || k == "--raw-reply") {
         std::string v = next();
         size_t eq = v.find('=');
         (k == "--reply" ? opt.replies : opt.rawReplies)[v.substr(0, eq)] = v.substr(eq + 1);
      } else if (k == "--no-reply") opt.noReply.push_back(next());
      else if (k == "--serve") {
         std::string v = next();
         size_t eq = v.find('=');
         opt.serve[v.substr(0, eq)] = eq == std::string::npos ? "" : v.substr(eq + 1);
      } else if (k == "--relay" || k == "--hold") {
         std::string v = next();
         size_t eq = v.find('=');
         (k == "--relay" ? opt.relay : opt.hold)[v.substr(0, eq)] = eq == std::string::npos ? "" : v.substr(eq + 1);
      } else if (k == "--hand-over") opt.handOver.push_back(next());
      else if (k == "--serve-arg") opt.serveArgs.push_back(next());
      else if (k == "--silent") opt.silent = true;
      else if (k == "--stall-tls") opt.stallTls = true;
      else if (k == "--tls-echo") opt.tlsEcho = true;
      else if (k == "--tls-close") opt.tlsClose = true;
      else if (k == "--raw-echo") opt.rawEcho = true;
      else if (k == "--http") opt.http = true;
      else if (k == "-p") opt.stdio = true;
      else if (k == "-n") opt.selfLogin = true;
   }
}

std::vector<std::string>
SplitEnv(const char *s)
{
   /* Options separated by unit separators (0x1f) so that values may hold spaces. */
   std::vector<std::string> out;
   if (s == nullptr) {
      return out;
   }
   std::string cur;
   for (const char *p = s; *p; p++) {
      if (*p == '\x1f') {
         out.push_back(cur);
         cur.clear();
      } else {
         cur += *p;
      }
   }
   if (!cur.empty()) {
      out.push_back(cur);
   }
   return out;
}

}  // namespace

int
main(int argc, char **argv)
{
   signal(SIGPIPE, SIG_IGN);
   signal(SIGCHLD, SIG_IGN);   /* relay children are never waited for */
   std::vector<std::string> args(argv + 1, argv + argc);
   ParseArgs(args);
   if (opt.stdio) {
      ParseArgs(SplitEnv(getenv("QARSEN_AUTHD_STUB_OPTS")));
   }
   if (opt.ssl || opt.tlsEcho || opt.tlsClose) {
      ctx = SSL_CTX_new(TLS_server_method());
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_num_tickets(ctx, 0);
      SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
      if (SSL_CTX_use_certificate_chain_file(ctx, opt.cert.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx, opt.key.c_str(), SSL_FILETYPE_PEM) != 1) {
         ERR_print_errors_fp(stderr);
         return 2;
      }
   }
   if (opt.stdio) {
      Peer p{ 0, 1 };
      Session(p);
      return 0;
   }

   int ls = socket(AF_INET, SOCK_STREAM, 0);
   int one = 1;
   setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
   struct sockaddr_in addr;
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   addr.sin_port = htons((uint16_t)opt.port);
   socklen_t len = sizeof addr;
   if (bind(ls, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(ls, 16) != 0 ||
       getsockname(ls, (struct sockaddr *)&addr, &len) != 0) {
      perror("listen");
      return 1;
   }
   int port = ntohs(addr.sin_port);
   printf("PORT %d\n", port);
   fflush(stdout);
   for (int n = 0; opt.sessions < 0 || n < opt.sessions; n++) {
      int s = accept(ls, nullptr, nullptr);
      if (s < 0) {
         if (errno == EINTR) {
            n--;
            continue;
         }
         return 1;
      }
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Peer p{ s, s };
      if (opt.http) {
         HttpSession(p, port);
      } else {
         Session(p);
      }
      if (p.ssl != nullptr) {
         SSL_free(p.ssl);
      }
      close(s);
   }
   return 0;
}
