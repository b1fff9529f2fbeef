/*
 * Start of a VM process: fork and exec it with its start string, wait for
 * the Unix-domain socket it creates, and hand the connection over as a
 * Tarn pipe.
 *
 * The calling process may run threads, so everything the child needs (the
 * argument vector, the environment, /dev/null) is made before fork; the
 * child makes system calls only: it resets signals and the address-space
 * limit, marks descriptors close-on-exec, moves descriptors, changes
 * session and user, and execs.  What fails there
 * reaches the parent through a close-on-exec pipe, so the parent knows at
 * once whether the program runs.  Once a child exists, every failure kills
 * and reaps it; only a connected child is left to the caller.
 */
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <selinux/selinux.h>

#include <string>
#include <thread>
#include <vector>

#include "dict/preference.h"
#include "file/file.h"
#include "misc/util.h"
#include "string/str.h"
#include "tarncnx/tarncnx.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/id.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

#define VMHS_SOCKET_PATH_MAX 256
/* Seconds a started VM process has to create its socket (and, launched for a power-on, to answer it). */
#define VMHS_LAUNCH_TIMEOUT_PREF "vmhs.launchTimeout"
#define VMHS_LAUNCH_TIMEOUT_DEFAULT 60

extern char **environ;

static int VMHSDefaultGetCon(char **context) { return getcon(context); }

static VMHSGetConFn getConFn = VMHSDefaultGetCon;

/* Installs fn (NULL: libselinux's getcon) and returns the previous one. */
VMHSGetConFn
VMHSLaunch_SetGetConFn(VMHSGetConFn fn)
{
   VMHSGetConFn old = getConFn;
   getConFn = fn != NULL ? fn : VMHSDefaultGetCon;
   return old;
}


/* What the child does, fixed before fork. */
struct VMHSExecPlan {
   std::string sockPath;
   std::vector<std::string> args;
   std::vector<char *> argv;
   std::vector<std::string> env;
   std::vector<char *> envp;
   struct sockaddr_un addr;
   Bool daemon;
   int nullFd;
   int maxFd;
};

/* Written by the child when it cannot become the VM process. */
struct VMHSChildFailure {
   int32_t stage;
   int32_t err;
};
#define VMHS_CHILD_SETUID 1
#define VMHS_CHILD_EXEC   2


/*
 * The descriptor on /dev/null that daemon children point 0 to 2 at; opened
 * once per process, close-on-exec, -1 when it cannot be opened.
 */
static int
VMHSExecOpenNull(void)
{
   static const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
   return nullFd;
}


/* In the child: fd onto /dev/null, or closed when that fails. */
static void
VMHSExecNullFd(int fd, int nullFd)
{
   if (nullFd == fd) {
      (void)fcntl(fd, F_SETFD, 0);
   } else if (nullFd < 0 || dup2(nullFd, fd) < 0) {
      close(fd);
   }
}


static void
VMHSSetEnvEntry(std::vector<std::string> *env, const char *name, const char *value)
{
   std::string prefix = std::string(name) + "=";
   for (auto &e : *env) {
      if (e.compare(0, prefix.size(), prefix) == 0) {
         e = prefix + value;
         return;
      }
   }
   env->push_back(prefix + value);
}


/* USER, HOME and SHELL of uid's password entry into env, overwriting. */
static void
VMHSExecSetUserEnv(uid_t uid, std::vector<std::string> *env)
{
   std::vector<char> buf(8192);
   struct passwd pw;
   struct passwd *found = NULL;
   int err = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
   if (err != 0 || found == NULL) {
      Log("Failed to lookup user with uid: %d. Reason: %s\n", (int)uid,
          err != 0 ? strerror(err) : "no such user");
      return;
   }
   VMHSSetEnvEntry(env, "USER", pw.pw_name);
   VMHSSetEnvEntry(env, "HOME", pw.pw_dir);
   VMHSSetEnvEntry(env, "SHELL", pw.pw_shell);
}


/*
 * start with ";user=<last field of the own SELinux context>;useSELinux=true";
 * FALSE (logged) when the process has no context.
 */
static Bool
VMHSSELinuxStartString(const std::string &start, std::string *out)
{
   char *context = NULL;
   if (getConFn(&context) != 0 || context == NULL) {
      Log("VMHSVMExecRYX: no SELinux context: %s\n", strerror(errno));
      free(context);
      return FALSE;
   }
   const char *colon = strrchr(context, ':');
   *out = start + ";user=" + (colon != NULL ? colon + 1 : context) + ";useSELinux=true";
   free(context);
   return TRUE;
}


/*
 * Executing the configuration file hands it to whatever its "#!" line
 * names, so it is run only when that line names the configured program.
 */
Bool
VMHS_CfgStartsProgram(const char *cfgPath, const char *program)
{
   FILE *f = fopen(cfgPath, "re");
   if (f == NULL) {
      Log("VMHSVMExecRYX: cannot read %s: %s\n", cfgPath, strerror(errno));
      return FALSE;
   }
   char line[4096];
   Bool ok = fgets(line, sizeof line, f) != NULL;
   fclose(f);
   ok = ok && strncmp(line, "#!", 2) == 0;
   if (ok) {
      size_t n = strlen(line);
      while (n > 2 && strchr("\r\n \t", line[n - 1]) != NULL) {
         line[--n] = '\0';
      }
      const char *p = line + 2;
      while (*p == ' ' || *p == '\t') {
         p++;
      }
      ok = strcmp(p, program) == 0;
   }
   if (!ok) {
      Log("VMHSVMExecRYX: %s does not start %s\n", cfgPath, program);
   }
   return ok;
}


static TarnRet
VMHSExecPrepare(VMHS *vmhs, const char *program, char **ryxArgs, const char *cfgPath,
                Bool useSELinux, Bool topBit, VMHSExecPlan *plan)
{
   char *key = TarnVmCfg_HashConfigFile(cfgPath, vmhs->hostId);
   plan->daemon = (vmhs->flags & VMHS_FLAG_DAEMON) != 0;
   char *dir = plan->daemon ? GetSafeTmpDirDaemon() : Util_GetSafeTmpDir(TRUE);
   if (key == NULL || dir == NULL) {
      Log("VMHSVMExecRYX: %s\n", Tarn_GetErrorText(TARN_E_NO_MEMORY));
      free(key);
      free(dir);
      return TARN_E_NO_MEMORY;
   }
   plan->sockPath = std::string(dir) + "/ryx" + key;
   std::string start = "pipe=" + plan->sockPath + ";vm=" + key;
   free(dir);
   free(key);

   memset(&plan->addr, 0, sizeof plan->addr);
   plan->addr.sun_family = AF_UNIX;
   if (plan->sockPath.size() > VMHS_SOCKET_PATH_MAX ||
       plan->sockPath.size() + 1 > sizeof plan->addr.sun_path) {
      Log("VMHSVMExecRYX: the UNIX socket name is too long\n");
      return TARN_E_CANNOT_CONNECT_TO_PEER;
   }
   memcpy(plan->addr.sun_path, plan->sockPath.c_str(), plan->sockPath.size() + 1);

   size_t extra = 0;
   while (ryxArgs != NULL && ryxArgs[extra] != NULL) {
      if (++extra > VMHS_MAX_RYX_ARGS) {
         Log("VMHSVMExecRYX: more than %d extra arguments\n", VMHS_MAX_RYX_ARGS);
         return TARN_E_INVALID_ARG;
      }
   }

   if (useSELinux) {
      std::string selinuxStart;
      if (!VMHSSELinuxStartString(start, &selinuxStart) ||
          !VMHS_CfgStartsProgram(cfgPath, program)) {
         return TARN_E_LAUNCH_PEER_FAILED;
      }
      start = selinuxStart;
      Warning("SELINUX: VMHSHostExecRYX() -@'%s'\n", start.c_str());
   }

   plan->args.push_back(useSELinux ? cfgPath : program);
   plan->args.insert(plan->args.end(), ryxArgs, ryxArgs + extra);
   if (!topBit) {
      plan->args.push_back("-G");
   }
   plan->args.push_back("-@");
   plan->args.push_back(start);
   if (!useSELinux) {
      plan->args.push_back(cfgPath);
   }
   for (auto &a : plan->args) {
      plan->argv.push_back(&a[0]);
   }
   plan->argv.push_back(NULL);

   for (char **e = environ; e != NULL && *e != NULL; e++) {
      plan->env.push_back(*e);
   }
   plan->nullFd = -1;
   if (plan->daemon) {
      /* The child runs as the real user (see VMHSExecChild). */
      VMHSExecSetUserEnv(getuid(), &plan->env);
      plan->nullFd = VMHSExecOpenNull();
   }
   for (auto &e : plan->env) {
      plan->envp.push_back(&e[0]);
   }
   plan->envp.push_back(NULL);

   struct rlimit rl;
   plan->maxFd = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
                 rl.rlim_cur < 65536 ? (int)rl.rlim_cur : 65536;
   return TARN_S_OK;
}


static void
VMHSExecReport(int errFd, int32_t stage)
{
   VMHSChildFailure f = { stage, errno };
   ssize_t n;
   do {
      n = write(errFd, &f, sizeof f);
   } while (n < 0 && errno == EINTR);
}


/* The child: async-signal-safe calls only, as the parent may run threads. */
static NORETURN void
VMHSExecChild(const VMHSExecPlan &plan, int errFd)
{
   struct sigaction sa;
   memset(&sa, 0, sizeof sa);
   sa.sa_handler = SIG_DFL;
   sigemptyset(&sa.sa_mask);
   for (int sig = 1; sig < NSIG; sig++) {
      (void)sigaction(sig, &sa, NULL);
   }
   /* Only 0 to 2 reach the VM process; errFd is close-on-exec already. */
   if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < plan.maxFd; fd++) {
         (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
   }
   struct rlimit rl;
   if (getrlimit(RLIMIT_AS, &rl) == 0) {
      rl.rlim_cur = rl.rlim_max;
      (void)setrlimit(RLIMIT_AS, &rl);
   }
   if (plan.daemon) {
      uid_t uid = getuid();
      if (geteuid() != uid && Id_SetRESUid((uid_t)-1, uid, (uid_t)-1) != 0) {
         VMHSExecReport(errFd, VMHS_CHILD_SETUID);
         _exit(1);
      }
      for (int fd = 0; fd <= 2; fd++) {
         VMHSExecNullFd(fd, plan.nullFd);
      }
      (void)setsid();
   }
   execve(plan.argv[0], plan.argv.data(), plan.envp.data());
   VMHSExecReport(errFd, VMHS_CHILD_EXEC);
   _exit(1);
}


static void
VMHSExecReap(pid_t pid)
{
   while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
   }
}


static void
VMHSExecKill(pid_t pid)
{
   (void)kill(pid, SIGKILL);
   VMHSExecReap(pid);
}


/* 0 once the child runs the program; else -46, logged, the child reaped. */
static TarnRet
VMHSExecCheckChild(pid_t pid, int errFd)
{
   VMHSChildFailure f;
   ssize_t n;
   do {
      n = read(errFd, &f, sizeof f);
   } while (n < 0 && errno == EINTR);
   if (n == 0) {
      return TARN_S_OK;
   }
   if (n != (ssize_t)sizeof f) {
      Log("VMHSVMExecRYX: no word from the child: %s\n", n < 0 ? strerror(errno) : "short read");
      VMHSExecKill(pid);
   } else {
      if (f.stage == VMHS_CHILD_SETUID) {
         Log("VMHSVMExecRYX: cannot become the real user: %s\n", strerror(f.err));
      } else {
         Log("VMHSVMExecRYX: unable to exec the RYX process: %s\n", strerror(f.err));
      }
      VMHSExecReap(pid);
   }
   return TARN_E_LAUNCH_PEER_FAILED;
}


int64_t
VMHSNowMs(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}


uint32_t
VMHSLaunchLimitS(void)
{
   int32_t limit = Preference_GetLong(VMHS_LAUNCH_TIMEOUT_DEFAULT, VMHS_LAUNCH_TIMEOUT_PREF);
   return limit <= 0 ? VMHS_LAUNCH_TIMEOUT_DEFAULT : (uint32_t)limit;
}


TarnRet
VMHSVMStartRYX(VMHS *vmhs, const char *program, char **ryxArgs, const char *cfgPath,
               Bool useSELinux, Bool topBit, VMHSRyxProcess *proc)
{
   proc->pid = -1;
   proc->sock = -1;
   VMHSReapChildren(vmhs);
   VMHSExecPlan plan;
   TarnRet ret = VMHSExecPrepare(vmhs, program, ryxArgs, cfgPath, useSELinux, topBit, &plan);
   if (ret < 0) {
      return ret;
   }

   /* Non-blocking from the start: a full backlog is one more retry, not a stall. */
   int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
   if (sock < 0) {
      Log("VMHSVMExecRYX: socket[%s]: %s\n", plan.sockPath.c_str(), strerror(errno));
      return TARN_E_CANNOT_CONNECT_TO_PEER;
   }
   int errPipe[2];
   if (pipe2(errPipe, O_CLOEXEC) != 0) {
      Log("VMHSVMExecRYX: unable to fork(): %s\n", strerror(errno));
      close(sock);
      return TARN_E_LAUNCH_PEER_FAILED;
   }

   Log("VMHS: Exec()'ing %s\n", plan.argv[0]);
   pid_t pid = fork();
   if (pid == 0) {
      close(errPipe[0]);
      VMHSExecChild(plan, errPipe[1]);
   }
   int forkErr = errno;
   close(errPipe[1]);
   if (pid < 0) {
      Log("VMHSVMExecRYX: unable to fork(): %s\n", strerror(forkErr));
      close(errPipe[0]);
      close(sock);
      return TARN_E_LAUNCH_PEER_FAILED;
   }
   ret = VMHSExecCheckChild(pid, errPipe[0]);
   close(errPipe[0]);
   if (ret < 0) {
      close(sock);
      return ret;
   }
   proc->pid = pid;
   proc->pidFd = (int)syscall(SYS_pidfd_open, pid, 0);
   proc->sock = sock;
   proc->addr = plan.addr;
   return TARN_S_OK;
}


/* Without a process or a socket left: the socket closed, the process killed unless reaped. */
static void
VMHSRyxDrop(VMHSRyxProcess *proc, Bool reaped)
{
   if (proc->sock >= 0) {
      close(proc->sock);
      proc->sock = -1;
   }
   if (proc->pid > 0 && !reaped) {
      VMHSExecKill(proc->pid);
   }
   proc->pid = -1;
   if (proc->pidFd >= 0) {
      close(proc->pidFd);
      proc->pidFd = -1;
   }
}


TarnRet
VMHSVMConnectRYX(VMHSRyxProcess *proc, ITarnPipe **pipe)
{
   *pipe = NULL;
   int status;
   pid_t r = waitpid(proc->pid, &status, WNOHANG);
   if (r < 0 && errno != EINTR) {
      /* Someone else reaped it, or it is not ours: its pid must not be killed. */
      Log("waitpid failed errno = %s\n", strerror(errno));
      VMHSRyxDrop(proc, TRUE);
      return TARN_E_CANNOT_CONNECT_TO_PEER;
   }
   if (r > 0) {
      Warning("The RYX process died prematurely\n");
      VMHSRyxDrop(proc, TRUE);
      return TARN_E_LAUNCH_PEER_FAILED;
   }
   if (connect(proc->sock, reinterpret_cast<const struct sockaddr *>(&proc->addr),
               sizeof proc->addr) != 0 && errno != EISCONN) {
      return TARN_S_FALSE;
   }
   ITarnPipe *p = TarnPipe_AllocOnStreams((void *)(intptr_t)proc->sock, FALSE);
   if (p == NULL) {
      Log("VMHSVMExecRYX: TarnPipe_AllocOnStreams failed\n");
      VMHSRyxDrop(proc, FALSE);
      return TARN_E_NO_MEMORY;
   }
   /* The pipe owns the socket now. */
   proc->sock = -1;
   p->AddRef(p);
   *pipe = p;
   return TARN_S_OK;
}


void
VMHSVMEndRYX(VMHSRyxProcess *proc)
{
   VMHSRyxDrop(proc, FALSE);
}


int
VMHSVMReleaseRYX(VMHSRyxProcess *proc)
{
   if (proc->pid > 0) {
      pid_t pid = proc->pid;
      /*
       * The process ends some time after its connection does, and nothing
       * here runs then: a thread of its own waits for it, so that it is
       * never left a zombie until the next launch.
       */
      std::thread([pid] { VMHSExecReap(pid); }).detach();
   }
   proc->pid = -1;
   if (proc->sock >= 0) {
      close(proc->sock);
      proc->sock = -1;
   }
   int fd = proc->pidFd;
   proc->pidFd = -1;
   return fd;
}


TarnRet
VMHSVMExecRYX(VMHS *vmhs, const char *program, char **ryxArgs, const char *cfgPath,
              Bool useSELinux, Bool topBit, ITarnPipe **pipe)
{
   if (pipe == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   *pipe = NULL;
   if (vmhs == NULL || program == NULL || cfgPath == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   VMHSRyxProcess proc;
   TarnRet ret = VMHSVMStartRYX(vmhs, program, ryxArgs, cfgPath, useSELinux, topBit, &proc);
   if (ret < 0) {
      return ret;
   }
   uint32_t limit = VMHSLaunchLimitS();
   int64_t deadline = VMHSNowMs() + (int64_t)limit * 1000;
   /* Pauses between tries, calling the instance's idle callback. */
   while ((ret = VMHSVMConnectRYX(&proc, pipe)) == TARN_S_FALSE) {
      if (VMHSNowMs() >= deadline) {
         Log("VMHSVMExecRYX: the RYX process did not accept within %d s\n", (int)limit);
         VMHSVMEndRYX(&proc);
         return TARN_E_CANNOT_CONNECT_TO_PEER;
      }
      if (vmhs->idleFn != NULL) {
         vmhs->idleFn();
      }
      struct timespec pause = { 0, VMHS_RETRY_MS * 1000000L };
      (void)nanosleep(&pause, NULL);
   }
   if (ret == TARN_S_OK) {
      int fd = VMHSVMReleaseRYX(&proc);
      if (fd >= 0) {
         close(fd);
      }
   }
   return ret;
}


void
VMHSReapChildren(VMHS *vmhs)
{
   std::lock_guard<std::mutex> lock(vmhs->childLock);
   auto &c = vmhs->children;
   for (size_t i = 0; i < c.size();) {
      pid_t r = waitpid(c[i], NULL, WNOHANG);
      if (r == c[i] || (r < 0 && errno == ECHILD)) {
         c.erase(c.begin() + i);
      } else {
         i++;
      }
   }
}


char *
GetSafeTmpDirDaemon(void)
{
   char *tmp = File_GetTmpDir(FALSE);
   if (tmp == NULL) {
      return NULL;
   }
   uid_t u = geteuid();
   char *found = NULL;
   for (int i = -1; i < 100 && found == NULL; i++) {
      char *path = i < 0 ? Str_Asprintf(NULL, "%s/vmhsdaemon-%d", tmp, (int)u)
                         : Str_Asprintf(NULL, "%s/vmhsdaemon-%d-%d", tmp, (int)u, i);
      if (path == NULL) {
         Warning("GetSafeTmpDirDaemon: Out of memory error.\n");
         break;
      }
      struct stat st;
      if (mkdir(path, 0700) == 0 ||
          (errno == EEXIST && lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == u &&
           (st.st_mode & 07777 & ~(mode_t)S_ISGID) == 0700)) {
         found = path;
      } else {
         free(path);
      }
   }
   free(tmp);
   return found;
}
