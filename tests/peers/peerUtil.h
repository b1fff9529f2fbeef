/*
 * Test helpers for starting the stand-in peers: temporary directories,
 * certificates made with the openssl command, the authentication-daemon
 * stand-in (found in the build directory, see BinDir) and tinyproxy on a free
 * loopback port.  Waiting is done with poll on the peer's output or socket,
 * never with fixed sleeps.
 */
#ifndef QARSEN_TESTS_PEERS_PEERUTIL_H
#define QARSEN_TESTS_PEERS_PEERUTIL_H

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <algorithm>
#include <vector>

namespace peers {

/*
 * Root passes file modes by; the thread that makes this, and those it
 * starts later, no more until it goes.  Only the effective rights: a
 * check by the real ids (access) still passes.
 */
struct NoDacOverride {
   __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
   __user_cap_data_struct saved[2] = {};
   bool ok = false;
   NoDacOverride()
   {
      if (syscall(SYS_capget, &hdr, saved) != 0) {
         return;
      }
      __user_cap_data_struct data[2] = {saved[0], saved[1]};
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      ok = syscall(SYS_capset, &hdr, data) == 0;
   }
   ~NoDacOverride()
   {
      if (ok) {
         syscall(SYS_capset, &hdr, saved);
      }
   }
};

/* Descriptors this process has open (with the one reading the list). */
inline int
OpenFdCount()
{
   int n = 0;
   DIR *d = opendir("/proc/self/fd");
   while (d != nullptr && readdir(d) != nullptr) {
      n++;
   }
   if (d != nullptr) {
      closedir(d);
   }
   return n;
}

/*
 * One end of a socket pair whose other end wrote data and closed, or -1.
 * Callers keep data within one socket buffer, so the write never blocks.
 */
inline int
SocketHolding(const void *data, size_t size)
{
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      return -1;
   }
   if (size > 0 && write(sv[1], data, size) != (ssize_t)size) {
      close(sv[0]);
      close(sv[1]);
      return -1;
   }
   close(sv[1]);
   return sv[0];
}

/*
 * The build directory the stand-ins were built in: QARSEN_TEST_BINDIR when
 * set (ctest sets it), else the nearest directory above the running
 * program that holds tests/peers/authdStub, else ".".
 */
inline std::string
BinDir()
{
   const char *d = getenv("QARSEN_TEST_BINDIR");
   if (d != nullptr) {
      return d;
   }
   char exe[4096];
   ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
   std::string dir = n > 0 ? std::string(exe, (size_t)n) : std::string();
   for (size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0;
        slash = dir.rfind('/')) {
      dir.erase(slash);
      if (access((dir + "/tests/peers/authdStub").c_str(), X_OK) == 0) {
         return dir;
      }
   }
   return ".";
}

inline std::string
StubPath()
{
   return BinDir() + "/tests/peers/authdStub";
}

inline int64_t
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/*
 * A caller's wait on a socket, as a program with a main loop gives one to
 * the connect and TLS code (CnxWaitFunc, SSLWaitFn): poll(2), counting its
 * calls; giveUpMs after its first call (-1: never) it gives up, as a user's
 * Cancel would.
 */
struct CallersWait {
   explicit CallersWait(int giveUpMs = -1) : giveUpMs(giveUpMs) {}

   static int Fn(void *data, int fd, short events, int timeoutMs)
   {
      CallersWait *w = static_cast<CallersWait *>(data);
      if (w->calls++ == 0) {
         w->start = NowMs();
      }
      int ms = timeoutMs;
      if (w->giveUpMs >= 0) {
         ms = (int)std::max<int64_t>(0, std::min<int64_t>(ms, w->start + w->giveUpMs - NowMs()));
      }
      struct pollfd pfd = { fd, events, 0 };
      if (poll(&pfd, 1, ms) > 0) {
         return 1;
      }
      return w->giveUpMs >= 0 && NowMs() >= w->start + w->giveUpMs ? -1 : 0;
   }

   int giveUpMs;
   int calls = 0;
   int64_t start = 0;
};

/*
 * A directory and everything below it removed, or made with its missing
 * parents, in this process: "rm -rf" or "mkdir -p" costs a sanitized test
 * process a fork and two programs, a tenth of a second each time.
 */
inline bool
RemoveTree(const std::string &path)
{
   auto remove = [](const char *p, const struct stat *, int, struct FTW *) {
      return ::remove(p) == 0 || errno == ENOENT ? 0 : -1;
   };
   return nftw(path.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS) == 0 || errno == ENOENT;
}

inline bool
MakeDirs(const std::string &path, mode_t mode = 0755)
{
   for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
      std::string part = path.substr(0, slash);
      if (!part.empty() && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
         return false;
      }
      if (slash == std::string::npos) {
         break;
      }
   }
   struct stat st;
   return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/*
 * Removed by the process that made it only: a forked child (a death test)
 * that leaves through exit() runs the static destructors too, and must not
 * take a directory its parent still uses.
 */
struct TempDir;
/* The directories alive in this process, for RemoveTempDirs. */
inline std::vector<TempDir *> &LiveTempDirs()
{
   static std::vector<TempDir *> live;
   return live;
}

struct TempDir {
   std::string path;
   pid_t owner = getpid();
   bool made = false;   /* without a directory of its own, the shared /tmp is never removed */
   TempDir()
   {
      char tmpl[] = "/tmp/qarsen-peers-XXXXXX";
      char *p = mkdtemp(tmpl);
      made = p != nullptr;
      path = made ? p : "/tmp";
      LiveTempDirs().push_back(this);
   }
   TempDir(const TempDir &) = delete;
   TempDir &operator=(const TempDir &) = delete;
   ~TempDir()
   {
      Remove();
      auto &live = LiveTempDirs();
      live.erase(std::remove(live.begin(), live.end(), this), live.end());
   }
   /* For a process that ends by _exit, which runs no destructor. */
   void Remove()
   {
      if (getpid() == owner && made && !path.empty() && !RemoveTree(path)) {
         fprintf(stderr, "could not remove %s: %s\n", path.c_str(), strerror(errno));
      }
      path.clear();
   }
   std::string operator/(const std::string &name) const { return path + "/" + name; }
};

/*
 * Before an _exit: the directories this process made.  A death test's child
 * that runs the test from its start (the "threadsafe" style) makes the
 * test's directories anew and would leave them behind.
 */
inline void RemoveTempDirs()
{
   for (TempDir *d : LiveTempDirs()) {
      d->Remove();
   }
}

/* An environment variable set (value null: unset) for the object's lifetime. */
struct ScopedEnv {
   std::string name, old;
   bool had;

   ScopedEnv(const char *n, const char *value) : name(n)
   {
      const char *o = getenv(n);
      had = o != nullptr;
      old = had ? o : "";
      if (value != nullptr) {
         setenv(n, value, 1);
      } else {
         unsetenv(n);
      }
   }
   ~ScopedEnv()
   {
      if (had) {
         setenv(name.c_str(), old.c_str(), 1);
      } else {
         unsetenv(name.c_str());
      }
   }
   ScopedEnv(const ScopedEnv &) = delete;
   ScopedEnv &operator=(const ScopedEnv &) = delete;
};

inline std::string
ReadFile(const std::string &path)
{
   std::ifstream f(path, std::ios::binary);
   std::stringstream ss;
   ss << f.rdbuf();
   return ss.str();
}

/* Writes bytes as the whole file at path; false when any of it could not be written. */
inline bool
WriteFile(const std::string &path, const std::string &bytes)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (f == nullptr) {
      return false;
   }
   bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
   return fclose(f) == 0 && ok;
}

/* A self-signed certificate for cn with the given subject alternative names. */
inline bool
MakeCert(const std::string &dir, const std::string &name, const std::string &cn,
         const std::string &san)
{
   std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                     " -days 2 -subj '/CN=" + cn + "' -addext 'subjectAltName=" + san + "'"
                     " -keyout '" + dir + "/" + name + ".key' -out '" + dir + "/" + name +
                     ".crt' >/dev/null 2>&1";
   return system(cmd.c_str()) == 0;
}

/* SHA-256 fingerprint of a certificate file, as the openssl command prints it. */
inline std::string
CertFingerprint(const std::string &crt)
{
   std::string cmd = "openssl x509 -noout -fingerprint -sha256 -in '" + crt + "'";
   FILE *f = popen(cmd.c_str(), "r");
   if (f == nullptr) {
      return "";
   }
   char buf[512] = "";
   if (fgets(buf, sizeof buf, f) == nullptr) {
      buf[0] = '\0';
   }
   pclose(f);
   std::string s = buf;
   size_t eq = s.find('=');
   s = eq == std::string::npos ? "" : s.substr(eq + 1);
   while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
      s.pop_back();
   }
   return s;
}

/* A child process whose first output line names its port ("PORT n"). */
class Process {
public:
   Process() = default;
   Process(const Process &) = delete;
   Process &operator=(const Process &) = delete;
   ~Process() { Stop(); }

   bool Start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {})
   {
      int out[2];
      if (pipe2(out, O_CLOEXEC) != 0) {
         return false;
      }
      pid_ = fork();
      if (pid_ == 0) {
         dup2(out[1], STDOUT_FILENO);
         for (const std::string &e : env) {
            putenv(strdup(e.c_str()));
         }
         std::vector<char *> a;
         for (const std::string &s : argv) {
            a.push_back(const_cast<char *>(s.c_str()));
         }
         a.push_back(nullptr);
         execv(a[0], a.data());
         _exit(127);
      }
      close(out[1]);
      out_ = out[0];
      return pid_ > 0;
   }

   /* Reads output until a line "PORT n" arrives; the port, or -1 after timeoutMs. */
   int WaitPort(int timeoutMs = 10000)
   {
      std::string acc;
      int64_t end = NowMs() + timeoutMs;
      while (NowMs() < end) {
         struct pollfd pfd = { out_, POLLIN, 0 };
         if (poll(&pfd, 1, (int)(end - NowMs())) <= 0) {
            continue;
         }
         char buf[256];
         ssize_t n = read(out_, buf, sizeof buf);
         if (n <= 0) {
            return -1;
         }
         acc.append(buf, n);
         size_t p = acc.find("PORT ");
         if (p != std::string::npos && acc.find('\n', p) != std::string::npos) {
            return atoi(acc.c_str() + p + 5);
         }
      }
      return -1;
   }

   void Stop()
   {
      if (pid_ > 0) {
         kill(pid_, SIGTERM);
         int st;
         waitpid(pid_, &st, 0);
         pid_ = -1;
      }
      if (out_ >= 0) {
         close(out_);
         out_ = -1;
      }
   }

   pid_t pid() const { return pid_; }

private:
   pid_t pid_ = -1;
   int out_ = -1;
};

/* Starts the daemon stand-in with these options; its port, or -1. */
inline int
StartStub(Process &p, const std::vector<std::string> &opts)
{
   std::vector<std::string> argv = { StubPath() };
   argv.insert(argv.end(), opts.begin(), opts.end());
   if (!p.Start(argv)) {
      return -1;
   }
   return p.WaitPort();
}

inline int
FreePort()
{
   int s = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in a;
   memset(&a, 0, sizeof a);
   a.sin_family = AF_INET;
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t l = sizeof a;
   int port = -1;
   if (bind(s, (struct sockaddr *)&a, sizeof a) == 0 &&
       getsockname(s, (struct sockaddr *)&a, &l) == 0) {
      port = ntohs(a.sin_port);
   }
   close(s);
   return port;
}

/* Polls until something accepts TCP connections on the loopback port. */
inline bool
WaitListening(int port, int timeoutMs = 10000)
{
   int64_t end = NowMs() + timeoutMs;
   while (NowMs() < end) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      struct sockaddr_in a;
      memset(&a, 0, sizeof a);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons((uint16_t)port);
      int r = connect(s, (struct sockaddr *)&a, sizeof a);
      if (r != 0 && errno == EINPROGRESS) {
         struct pollfd pfd = { s, POLLOUT, 0 };
         poll(&pfd, 1, 200);
         int err = 0;
         socklen_t el = sizeof err;
         getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el);
         r = err == 0 && (pfd.revents & POLLOUT) ? 0 : -1;
      }
      close(s);
      if (r == 0) {
         return true;
      }
      struct pollfd none = { -1, 0, 0 };
      poll(&none, 0, 20);   /* back off before the next look */
   }
   return false;
}

/* tinyproxy on a free loopback port with its configuration and log in dir; its port or -1. */
inline int
StartTinyproxy(Process &p, const std::string &dir)
{
   chmod(dir.c_str(), 0777);   /* tinyproxy drops to nobody and writes its log here */
   /* The free port may be taken before tinyproxy binds it: try a few. */
   for (int attempt = 0; attempt < 3; attempt++) {
      int port = FreePort();
      std::ofstream conf(dir + "/tinyproxy.conf");
      conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
           << "Allow 127.0.0.1\nLogFile \"" << dir << "/tinyproxy.log\"\nLogLevel Connect\n"
           << "PidFile \"" << dir << "/tinyproxy.pid\"\nDisableViaHeader Yes\n";
      if (geteuid() == 0) {
         conf << "User nobody\nGroup nogroup\n";
      }
      conf.close();
      if (!p.Start({ "/usr/bin/tinyproxy", "-d", "-c", dir + "/tinyproxy.conf" })) {
         return -1;
      }
      if (WaitListening(port, 5000)) {
         return port;
      }
      p.Stop();
   }
   return -1;
}

}  // namespace peers


/*
 * A check inside a forked child, where GoogleTest cannot report: prints
 * the failed condition and ends the child with status 1.
 */
#define PEER_CHILD_CHECK(cond)                                           \
   do {                                                                  \
      if (!(cond)) {                                                     \
         fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
         peers::RemoveTempDirs();                                        \
         _exit(1);                                                       \
      }                                                                  \
   } while (0)

#endif
