/*
 * httpdHost: the HTTP server as the web module sees it, for the tests.
 *
 *   httpdHost MODULE USER [--check | --no-detach]
 *
 * Loads MODULE, checks its record, detaches like the server (fork, setsid,
 * the first process exits) and calls init.  Started as PID 1 (in a new PID
 * namespace) it first forks the server and reaps every orphan until the
 * server's group is gone, so the detached server's parent is PID 1.
 *
 * Commands, one a line on standard input:
 *   start N    fork request child N: it becomes USER, runs child-init, then
 *              waits for commands
 *   fixup N    child N runs the fixer-upper; prints "env N VALUE" ("-": unset)
 *   end N      child N runs child-exit and ends; prints "ended N"
 *   damage N   child N dies in the middle of a change of the database's
 *              shared heap: it takes the heap's lock, half makes a block
 *              change, prints "damaging N" and kills itself
 *   halfcommit N  child N dies in the middle of a change of the database's
 *              records: it takes the database's lock, marks a change begun,
 *              prints "dying N" and kills itself
 *   hold N ID  child N reads session ID's user name again and again until a
 *              timer finds it holding the database's lock (inside the
 *              module's calls); there it prints "holding N PID" and stops
 *              (SIGSTOP) until killed
 *   die N      child N kills itself without child-exit; prints "dying N"
 *   fill N     child N takes contexts of the database (the module's
 *              ModTarnSession_GetNoUserContext), never freed, until the
 *              module ends it; prints "filling N" first, "refused N" when
 *              the module gives none
 *   call N create USER PASSWORD LENGTH | validate ID | delete ID | user ID
 *              child N calls the module's web-session function; prints
 *              "result N VALUE" ("-" for none; "done" after delete)
 *   count      prints "count N": the attached request children in the
 *              module's shared area (its file must be kept:
 *              wbc.tarn.deleteMmap FALSE)
 *   kill PID   SIGKILL to PID (a pid of the server's namespace)
 *   ids PID    prints "ids PID UIDS|GIDS|GROUPS" from PID's status
 *   quit       SIGTERM to the server's group
 * With --check it only loads the module and checks its record; with
 * --no-detach it serves without leaving its parent's process group.
 * The server prints "ready PID" after init, "maintenance REASON" for each
 * call of a registered child's maintenance function, "reaped N" when
 * request child N has ended, and "stopped" when the SIGTERM to its group
 * reaches it.  The module's log goes to stderr.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stddef.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "mod_tarn/httpdModule.h"
#include "mempool/mempoolInt.h"
#include "mod_tarn/mmdb.h"
#include "mod_tarn/sharedArea.h"
#include "tarn/tarnInt.h"

struct table {
   std::map<std::string, std::string> entries;
};

extern "C" {

char *ap_user_name;

void ap_log_error(const char *, int, int level, const server_rec *, const char *fmt, ...)
{
   char buf[2048];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   fprintf(stderr, "[%d] log %d %s%s", (int)getpid(), level & 7, buf,
           buf[0] != '\0' && buf[strlen(buf) - 1] == '\n' ? "" : "\n");
   fflush(stderr);
}

void ap_table_mergen(table *t, const char *key, const char *val)
{
   std::string &v = t->entries[key];
   v = v.empty() ? val : v + ", " + val;
}

struct OtherChild {
   int pid;
   OtherChildMaintenanceFn maintenance;
   void *data;
};
static std::map<void *, OtherChild> otherChildren;

void ap_register_other_child(int pid, OtherChildMaintenanceFn maintenance, void *data, int)
{
   otherChildren[data] = OtherChild{pid, maintenance, data};
}

void ap_unregister_other_child(void *data)
{
   auto it = otherChildren.find(data);
   if (it != otherChildren.end()) {
      OtherChild oc = it->second;
      otherChildren.erase(it);
      oc.maintenance(OC_REASON_UNREGISTER, oc.data, -1);
   }
}

Sigfunc *ap_signal(int signo, Sigfunc *func)
{
   struct sigaction act, old;
   memset(&act, 0, sizeof act);
   act.sa_handler = func;
   sigemptyset(&act.sa_mask);
   if (sigaction(signo, &act, &old) < 0) {
      return SIG_ERR;
   }
   return old.sa_handler;
}

}  // extern "C"

namespace {

/* The module's web-session functions, by their exported names. */
struct Sessions {
   char *(*create)(const char *, const char *, int32_t);
   char *(*validate)(const char *);
   void (*remove)(const char *);
   char *(*user)(const char *);
   TarnCtx *(*context)(void);
} sessions;

volatile sig_atomic_t stopRequested;
int wakePipe[2] = {-1, -1};

void OnSignal(int signo)
{
   if (signo == SIGTERM) {
      stopRequested = 1;
   }
   int saved = errno;
   if (write(wakePipe[1], "x", 1) < 0) {
   }
   errno = saved;
}

void Say(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   vprintf(fmt, ap);
   va_end(ap);
   printf("\n");
   fflush(stdout);
}

void SayResult(int id, char *value)
{
   Say("result %d %s", id, value != nullptr ? value : "-");
   free(value);
}

/* One web-session call of a request child. */
void Call(int id, char *args)
{
   char *what = strtok(args, " ");
   char *a = strtok(nullptr, " ");
   char *b = strtok(nullptr, " ");
   char *c = strtok(nullptr, " ");
   if (what == nullptr || a == nullptr || sessions.create == nullptr) {
      Say("result %d bad call", id);
   } else if (strcmp(what, "create") == 0 && c != nullptr) {
      SayResult(id, sessions.create(a, b, atoi(c)));
   } else if (strcmp(what, "validate") == 0) {
      SayResult(id, sessions.validate(a));
   } else if (strcmp(what, "user") == 0) {
      SayResult(id, sessions.user(a));
   } else if (strcmp(what, "delete") == 0) {
      sessions.remove(a);
      Say("result %d done", id);
   } else {
      Say("result %d bad call", id);
   }
}

/* The count of attached request children in the module's shared-area file. */
int AttachedCount()
{
   const char *base = "/run/qarsen/httpd";
   DIR *d = opendir(base);
   int count = -1;
   for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
      std::string path = std::string(base) + "/" + e->d_name + "/" SHARED_AREA_FILE_NAME;
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      int32_t n;
      if (fd >= 0 && pread(fd, &n, sizeof n, offsetof(ModTarnSharedArea, numProcesses)) ==
                         (ssize_t)sizeof n) {
         count = n;
      }
      if (fd >= 0) {
         close(fd);
      }
   }
   if (d != nullptr) {
      closedir(d);
   }
   return count;
}

/* The module's database map as this process inherited it; nullptr when none. */
char *MapDatabase(size_t *size)
{
   FILE *maps = fopen("/proc/self/maps", "r");
   char line[4096];
   char *map = nullptr;
   while (map == nullptr && maps != nullptr && fgets(line, sizeof line, maps) != nullptr) {
      unsigned long from, to;
      if (strstr(line, "/" MMDB_MAP_FILE_NAME) != nullptr && sscanf(line, "%lx-%lx", &from, &to) == 2) {
         map = reinterpret_cast<char *>(from);
         *size = to - from;
      }
   }
   if (maps != nullptr) {
      fclose(maps);
   }
   return map;
}

/*
 * Takes the lock word at lock as the lock itself does (free to this process,
 * its pid); FALSE when it stays held.
 */
bool TakeLockWord(SyncMutex *lock)
{
   uint64_t self = (uint32_t)getpid();
   for (int tries = 0; tries < 2000; tries++) {
      uint64_t free = 0;
      if (__atomic_compare_exchange_n(&lock->holder, &free, self, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)) {
         return true;
      }
      usleep(1000);
   }
   return false;
}

/*
 * Dies holding the heap's lock with a block split begun: the first block's
 * size changed, its successor not yet written.  The header's layout is the
 * map's (its heap lock at offset 4168, the heap at hdrSize).
 */
[[noreturn]] void DieMidChange(int id)
{
   size_t size = 0;
   char *map = MapDatabase(&size);
   const size_t kHeapLock = 4168;
   if (map == nullptr || size < kHeapLock + sizeof(SyncMutex) ||
       !TakeLockWord(reinterpret_cast<SyncMutex *>(map + kHeapLock))) {
      Say("damaging %d failed", id);
      _exit(1);
   }
   uint32_t heap = *reinterpret_cast<uint32_t *>(map);
   reinterpret_cast<BlockHdr *>(map + heap + SH_FIRST_BLOCK)->size += 64;
   Say("damaging %d", id);
   kill(getpid(), SIGKILL);
   _exit(1);
}

/* The database's record in the map (its handle at offset 4468 of the header); nullptr when none. */
_TarnDb *MapRecord()
{
   size_t size = 0;
   char *map = MapDatabase(&size);
   const size_t kDbH = 4468;
   if (map == nullptr || size < kDbH + 4) {
      return nullptr;
   }
   uint32_t heap = *reinterpret_cast<uint32_t *>(map);
   uint32_t dbH = *reinterpret_cast<uint32_t *>(map + kDbH);
   if (dbH == 0 || heap + (size_t)dbH + sizeof(_TarnDb) > size) {
      return nullptr;
   }
   return reinterpret_cast<_TarnDb *>(map + heap + dbH);
}

/* Takes the database's lock, marks a change of its records begun and dies. */
[[noreturn]] void DieMidCommit(int id)
{
   _TarnDb *db = MapRecord();
   if (db == nullptr || !TakeLockWord(&db->mutex.mutex)) {
      Say("dying %d failed", id);
      _exit(1);
   }
   __atomic_add_fetch(&db->changing, 1, __ATOMIC_SEQ_CST);
   Say("dying %d", id);
   kill(getpid(), SIGKILL);
   _exit(1);
}

/* What the timer of "hold" looks at, and what it says before it stops the child. */
_TarnDb *gHeld;
char gHolding[64];
size_t gHoldingLen;

void StopIfHolding(int)
{
   if (gHeld != nullptr &&
       (uint32_t)__atomic_load_n(&gHeld->mutex.mutex.holder, __ATOMIC_SEQ_CST) == (uint32_t)getpid()) {
      gHeld = nullptr;
      if (write(1, gHolding, gHoldingLen) < 0) {
      }
      raise(SIGSTOP);
   }
}

/* Stops inside one of the module's calls on session, holding the database's lock as it does. */
[[noreturn]] void HoldDatabase(int id, const char *session)
{
   gHeld = MapRecord();
   int n = snprintf(gHolding, sizeof gHolding, "holding %d %d\n", id, (int)getpid());
   gHoldingLen = n > 0 ? (size_t)n : 0;
   struct sigaction act;
   memset(&act, 0, sizeof act);
   act.sa_handler = StopIfHolding;
   act.sa_flags = SA_RESTART;
   struct itimerval every = {{0, 200}, {0, 200}};
   if (gHeld == nullptr || sigaction(SIGALRM, &act, nullptr) != 0 ||
       setitimer(ITIMER_REAL, &every, nullptr) != 0) {
      Say("holding %d failed", id);
      _exit(1);
   }
   for (int i = 0; i < 1000000; i++) {
      free(sessions.user(session));
   }
   Say("holding %d failed", id);
   _exit(1);
}

/* A request child: child-init, then commands from its pipe until "end". */
[[noreturn]] void RequestChild(module *m, int id, int cmdFd)
{
   close(wakePipe[0]);
   close(wakePipe[1]);
   signal(SIGCHLD, SIG_DFL);
   signal(SIGTERM, SIG_DFL);
   /* As the server does: a request child serves as the server's user. */
   struct passwd *pw = getuid() == 0 ? getpwnam(ap_user_name) : nullptr;
   if (pw != nullptr && (initgroups(pw->pw_name, pw->pw_gid) != 0 || setgid(pw->pw_gid) != 0 ||
                         setuid(pw->pw_uid) != 0)) {
      perror("httpdHost: cannot become the server's user");
      _exit(1);
   }
   m->child_init(nullptr, nullptr);
   Say("started %d", id);
   FILE *in = fdopen(cmdFd, "r");
   static char line[8192];
   while (in != nullptr && fgets(line, sizeof line, in) != nullptr) {
      line[strcspn(line, "\n")] = '\0';
      if (strncmp(line, "fixup", 5) == 0) {
         table env;
         request_rec r{&env};
         int rc = m->fixer_upper(&r);
         auto it = env.entries.find("qarsen_NO_TARN");
         Say("env %d %s rc=%d", id, it == env.entries.end() ? "-" : it->second.c_str(), rc);
      } else if (strncmp(line, "call ", 5) == 0) {
         Call(id, line + 5);
      } else if (strncmp(line, "damage", 6) == 0) {
         DieMidChange(id);
      } else if (strncmp(line, "halfcommit", 10) == 0) {
         DieMidCommit(id);
      } else if (strncmp(line, "hold ", 5) == 0) {
         HoldDatabase(id, line + 5);
      } else if (strncmp(line, "die", 3) == 0) {
         Say("dying %d", id);
         kill(getpid(), SIGKILL);
      } else if (strncmp(line, "fill", 4) == 0) {
         Say("filling %d", id);
         while (sessions.context() != nullptr) {
         }
         Say("refused %d", id);
      } else if (strncmp(line, "end", 3) == 0) {
         break;
      }
   }
   m->child_exit(nullptr, nullptr);
   Say("ended %d", id);
   _exit(0);
}

void Reap(std::map<int, int> &requestPids)
{
   int status;
   pid_t pid;
   while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      for (auto it = otherChildren.begin(); it != otherChildren.end(); ++it) {
         if (it->second.pid == pid) {
            OtherChild oc = it->second;
            Say("maintenance %d", OC_REASON_DEATH);
            oc.maintenance(OC_REASON_DEATH, oc.data, status);
            break;
         }
      }
      for (auto it = requestPids.begin(); it != requestPids.end(); ++it) {
         if (it->second == pid) {
            Say("reaped %d", it->first);
            requestPids.erase(it);
            break;
         }
      }
   }
}

int Serve(module *m)
{
   if (pipe(wakePipe) != 0) {
      perror("httpdHost: pipe");
      return 1;
   }
   m->init(nullptr, nullptr);
   signal(SIGCHLD, OnSignal);
   signal(SIGTERM, OnSignal);
   Say("ready %d", (int)getpid());

   std::map<int, int> cmdFds;       // request child id -> its command pipe
   std::map<int, int> requestPids;  // request child id -> pid
   std::string pending;
   bool inputOpen = true;
   while (!stopRequested) {
      Reap(requestPids);
      struct pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {0, POLLIN, 0}};
      if (poll(fds, inputOpen ? 2 : 1, -1) < 0 && errno != EINTR) {
         break;
      }
      if (fds[0].revents & POLLIN) {
         char buf[64];
         if (read(wakePipe[0], buf, sizeof buf) < 0) {
         }
      }
      if (!inputOpen || !(fds[1].revents & (POLLIN | POLLHUP))) {
         continue;
      }
      char buf[256];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) {
         inputOpen = false;
         continue;
      }
      pending.append(buf, (size_t)n);
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
         std::string line = pending.substr(0, nl);
         pending.erase(0, nl + 1);
         char verb[16] = "";
         int id = -1;
         if (sscanf(line.c_str(), "%15s %d", verb, &id) < 1) {
            continue;
         }
         if (strcmp(verb, "ids") == 0 && id > 0) {
            std::string ids[3];
            char path[64], l[512];
            snprintf(path, sizeof path, "/proc/%d/status", id);
            FILE *f = fopen(path, "r");
            while (f != nullptr && fgets(l, sizeof l, f) != nullptr) {
               int k = strncmp(l, "Uid:", 4) == 0      ? 0
                       : strncmp(l, "Gid:", 4) == 0    ? 1
                       : strncmp(l, "Groups:", 7) == 0 ? 2
                                                       : -1;
               if (k >= 0) {
                  char *v = strchr(l, ':') + 1;
                  for (char *c = strtok(v, " \t\n"); c != nullptr; c = strtok(nullptr, " \t\n")) {
                     ids[k] += (ids[k].empty() ? "" : " ") + std::string(c);
                  }
               }
            }
            if (f != nullptr) {
               fclose(f);
            }
            Say("ids %d %s|%s|%s", id, ids[0].c_str(), ids[1].c_str(), ids[2].c_str());
         } else if (strcmp(verb, "kill") == 0 && id > 1) {
            kill(id, SIGKILL);
         } else if (strcmp(verb, "quit") == 0) {
            kill(0, SIGTERM);
         } else if (strcmp(verb, "start") == 0 && id >= 0 && cmdFds.count(id) == 0) {
            int p[2];
            if (pipe(p) != 0) {
               perror("httpdHost: pipe");
               continue;
            }
            pid_t pid = fork();
            if (pid == 0) {
               close(p[1]);
               for (auto &c : cmdFds) {
                  close(c.second);
               }
               RequestChild(m, id, p[0]);
            }
            close(p[0]);
            if (pid < 0) {
               close(p[1]);
               continue;
            }
            cmdFds[id] = p[1];
            requestPids[id] = pid;
         } else if (strcmp(verb, "count") == 0) {
            Say("count %d", AttachedCount());
         } else if ((strcmp(verb, "fixup") == 0 || strcmp(verb, "end") == 0 ||
                     strcmp(verb, "damage") == 0 || strcmp(verb, "halfcommit") == 0 ||
                     strcmp(verb, "hold") == 0 || strcmp(verb, "die") == 0 ||
                     strcmp(verb, "fill") == 0 ||
                     strcmp(verb, "call") == 0) &&
                    cmdFds.count(id) != 0) {
            /* A call or hold keeps its arguments: what follows the child's number. */
            std::string cmd = std::string(verb) + "\n";
            if (strcmp(verb, "call") == 0 || strcmp(verb, "hold") == 0) {
               size_t at = line.find(' ', line.find(' ') + 1);
               cmd = std::string(verb) + " " +
                     (at == std::string::npos ? std::string() : line.substr(at + 1)) + "\n";
            }
            if (write(cmdFds[id], cmd.data(), cmd.size()) < 0) {
            }
            if (strcmp(verb, "end") == 0) {
               close(cmdFds[id]);
               cmdFds.erase(id);
            }
         } else {
            fprintf(stderr, "httpdHost: unknown command \"%s\"\n", line.c_str());
         }
      }
   }
   Say("stopped");
   return 0;
}

/* As PID 1: start the server and reap every orphan until none is left. */
int RunAsInit(char **argv)
{
   pid_t first = fork();
   if (first < 0) {
      perror("httpdHost: fork");
      return 1;
   }
   if (first == 0) {
      execv("/proc/self/exe", argv);
      perror("httpdHost: exec");
      _exit(127);
   }
   int result = 0;
   int status;
   pid_t pid;
   while ((pid = wait(&status)) > 0 || errno == EINTR) {
      if (pid == first && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
         result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
   }
   return result;
}

}  // namespace

int main(int argc, char **argv)
{
   bool checkOnly = argc == 4 && strcmp(argv[3], "--check") == 0;
   bool noDetach = argc == 4 && strcmp(argv[3], "--no-detach") == 0;
   if (argc != 3 && !checkOnly && !noDetach) {
      fprintf(stderr, "usage: httpdHost MODULE USER [--check | --no-detach]\n");
      return 2;
   }
   if (getpid() == 1 && !checkOnly) {
      return RunAsInit(argv);
   }
   ap_user_name = argv[2];
   void *handle = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
   if (handle == nullptr) {
      fprintf(stderr, "httpdHost: %s\n", dlerror());
      return 2;
   }
   module *m = static_cast<module *>(dlsym(handle, "tarn_module"));
   if (m == nullptr || m->version != MODULE_MAGIC_NUMBER_MAJOR ||
       m->minor_version != MODULE_MAGIC_NUMBER_MINOR || m->magic != MODULE_MAGIC_COOKIE ||
       m->init == nullptr || m->child_init == nullptr || m->child_exit == nullptr ||
       m->fixer_upper == nullptr) {
      fprintf(stderr, "httpdHost: %s has no valid module record\n", argv[1]);
      return 2;
   }
   sessions.create = reinterpret_cast<char *(*)(const char *, const char *, int32_t)>(
      dlsym(handle, "ModTarnSession_NewSession"));
   sessions.validate = reinterpret_cast<char *(*)(const char *)>(
      dlsym(handle, "ModTarnSession_ValidateSession"));
   sessions.remove = reinterpret_cast<void (*)(const char *)>(
      dlsym(handle, "ModTarnSession_DeleteSession"));
   sessions.user = reinterpret_cast<char *(*)(const char *)>(
      dlsym(handle, "ModTarnSession_GetUsername"));
   sessions.context = reinterpret_cast<TarnCtx *(*)(void)>(
      dlsym(handle, "ModTarnSession_GetNoUserContext"));
   if (sessions.create == nullptr || sessions.validate == nullptr || sessions.remove == nullptr ||
       sessions.user == nullptr || sessions.context == nullptr) {
      fprintf(stderr, "httpdHost: %s does not export the web-session functions\n", argv[1]);
      return 2;
   }
   if (checkOnly) {
      return 0;
   }
   if (noDetach) {
      return Serve(m);
   }
   fflush(nullptr);
   pid_t pid = fork();
   if (pid < 0) {
      perror("httpdHost: fork");
      return 1;
   }
   if (pid > 0) {
      return 0;
   }
   setsid();
   return Serve(m);
}
