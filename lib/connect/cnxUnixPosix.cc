/*
 * The local side of the connect library: finding and starting a private
 * authentication daemon on a socket pair, the server daemon's descriptor
 * socket, run-directory links and lock files of configuration paths, and
 * passing a descriptor with its connection-data block over a Unix socket.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "connect/cnxInt.h"
#include "dict/preference.h"
#include "file/fileIO.h"
#include "file/fileLock.h"
#include "misc/panic.h"
#include "misc/url.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/asyncio.h"
#include "user/hostinfo.h"
#include "user/id.h"
#include "user/log.h"

static char *authdPathOverride;
static char *authdPathCache;

void
Cnx_SetAuthdPath(const char *path)
{
   free(authdPathOverride);
   authdPathOverride = path != NULL ? Util_SafeStrdup(path) : NULL;
}

void
CnxResetAuthdPathCache(void)
{
   free(authdPathCache);
   authdPathCache = NULL;
}

Bool
CnxFindQsnAuthd(char *buffer, size_t len)
{
   if (authdPathCache != NULL) {
      Str_Strcpy(buffer, authdPathCache, len);
      return TRUE;
   }
   char *candidate = authdPathOverride != NULL ? Util_SafeStrdup(authdPathOverride)
                     : LocalConfig_GetPathName(NULL, "authd.fullpath");
   if (candidate != NULL && strlen(candidate) < len &&
       FileIO_Access(candidate, FILEIO_ACCESS_MODE_EXEC) == FILEIO_SUCCESS) {
      Str_Strcpy(buffer, candidate, len);
   } else {
      Str_Strcpy(buffer, CNX_DEFAULT_AUTHD_PATH, len);
   }
   free(candidate);
   authdPathCache = Util_SafeStrdup(buffer);
   return TRUE;
}

Bool
CnxForkAuthd(VMConnection cnx, const char *path, const char *first_arg, ...)
{
   if (access(path, X_OK) != 0) {
      CnxSetError(cnx, CNX_ERR_AUTHD_EXEC, "%s (qarsen-authd) does not exist or is not executable",
                  path);
      return FALSE;
   }
   /* The argument vector is built before fork: the child only calls exec. */
   std::vector<char *> argv;
   argv.push_back(const_cast<char *>(first_arg));
   va_list ap;
   va_start(ap, first_arg);
   for (const char *a; (a = va_arg(ap, const char *)) != NULL;) {
      argv.push_back(const_cast<char *>(a));
   }
   va_end(ap);
   argv.push_back(NULL);

   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      CnxSetError(cnx, CNX_ERR_AUTHD_EXEC, "Socketpair call failed. Reason %s", strerror(errno));
      return FALSE;
   }
   pid_t pid = fork();
   if (pid < 0) {
      int e = errno;
      close(sv[0]);
      close(sv[1]);
      CnxSetError(cnx, CNX_ERR_AUTHD_EXEC, "Could not fork: %s", strerror(e));
      return FALSE;
   }
   if (pid == 0) {
      pid_t p2 = fork();
      if (p2 != 0) {
         _exit(p2 < 0 ? 1 : 0);
      }
      if (dup2(sv[1], STDIN_FILENO) < 0) {
         static const char m[] = "dup of STDIN failed \n";
         (void)!write(STDERR_FILENO, m, sizeof m - 1);
         _exit(1);
      }
      if (dup2(sv[1], STDOUT_FILENO) < 0) {
         static const char m[] = "dup of STDOUT failed \n";
         (void)!write(STDERR_FILENO, m, sizeof m - 1);
         _exit(1);
      }
      fcntl(STDIN_FILENO, F_SETFD, 0);
      fcntl(STDOUT_FILENO, F_SETFD, 0);
      Hostinfo_ResetProcessState();
      close(STDERR_FILENO);
      execvp(path, argv.data());
      _exit(1);
   }
   int status;
   while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
   }
   close(sv[1]);
   cnx->fd = sv[0];
   return TRUE;
}

Bool
CnxAuthdConnectUnix(VMConnectParams params, VMConnection cnx)
{
   ASSERT(params != NULL && cnx != NULL);
   ASSERT(cnx->fd < 0 && cnx->connectionfd < 0);
   if (params->connectionType == CONNECTION_TYPE_PIPE &&
       params->connection.pipe.pipeName != NULL) {
      NOT_IMPLEMENTED();
   }
   char path[CNX_PATH_SIZE];
   CnxFindQsnAuthd(path, sizeof path);
   if (params->credentialsType == CRED_TYPE_USERPASSWORD &&
       params->credentials.userpass.username != NULL) {
      return CnxForkAuthd(cnx, path, "qarsen-authd", "-p", (const char *)NULL);
   }
   return CnxForkAuthd(cnx, path, "qarsen-authd", "-n", "-p", (const char *)NULL);
}

Bool
CnxConnectServerdUnix(VMConnectParams params, VMConnection cnx)
{
   ASSERT(params != NULL && cnx != NULL);
   ASSERT(cnx->fd < 0 && cnx->connectionfd < 0);
   char name[1024];
   if (params->socketName == NULL ||
       Str_Snprintf(name, sizeof name, "%s-fd", params->socketName) < 0) {
      CnxSetError(cnx, CNX_ERR_NETWORK, "Failed to connect to serverd's socket.");
      return FALSE;
   }
   uid_t saved = Id_BeginSuperUser();
   int s = CnxUnix_ConnectToVMSocket("qarsen-serverd", name, 20);
   Id_EndSuperUser(saved);
   if (s < 0) {
      Log("Problems connecting to serverd.\n");
      CnxSetError(cnx, CNX_ERR_NETWORK, "Failed to connect to serverd's socket.");
      return FALSE;
   }
   int sv[2] = { -1, -1 };
   Bool ok = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0 &&
             CnxUnix_PassFd(s, sv[1], NULL, FALSE, FALSE, NULL) == 0;
   if (sv[1] >= 0) {
      close(sv[1]);
   }
   close(s);
   if (!ok) {
      if (sv[0] >= 0) {
         close(sv[0]);
      }
      CnxSetError(cnx, CNX_ERR_OTHER, "Failed to pass socket to serverd.");
      return FALSE;
   }
   cnx->connectionfd = sv[0];
   cnx->mksDisplayProto = MKS_DISPLAY_VNC;
   return TRUE;
}

Bool
CnxEncodedPath(const char *dir, const char *prefix, const char *path, char *out, size_t size)
{
   char encoded[CNX_PATH_SIZE];
   /* Each byte may take three; refuse what would be cut. */
   if (strlen(path) * 3 >= sizeof encoded) {
      return FALSE;
   }
   URL_EncodeURL(path, encoded, sizeof encoded);
   return Str_Snprintf(out, size, "%s/%s%s", dir, prefix, encoded) >= 0;
}

char *
QsnAuthdHashCfg(const char *cfg)
{
   if (cfg == NULL) {
      return NULL;
   }
   std::string path = cfg;
   struct stat st;
   if (stat(cfg, &st) == 0) {
      char *canon = realpath(cfg, NULL);
      if (canon == NULL) {
         Warning("CnxUnixHashCfg : %s\n", strerror(errno));
         return NULL;
      }
      path = canon;
      free(canon);
   }
   char out[CNX_PATH_SIZE];
   if (!CnxEncodedPath(Cnx_GetRunDir(), "", path.c_str(), out, sizeof out)) {
      return NULL;
   }
   return Util_SafeStrdup(out);
}

char *
QsnAuthdConfigLockPath(const char *cfg)
{
   char out[CNX_PATH_SIZE];
   if (cfg == NULL || !CnxEncodedPath(Cnx_GetLockDir(), "authd_", cfg, out, sizeof out)) {
      return NULL;
   }
   return Util_SafeStrdup(out);
}

Bool
QsnAuthdLockConfig(const char *cfg, int timeoutSec)
{
   char *lockPath = QsnAuthdConfigLockPath(cfg);
   if (lockPath == NULL) {
      return FALSE;
   }
   int waited = 0;
   int step = 100;
   for (;;) {
      if (FileLock_Lock(lockPath, FALSE) > 0) {
         Log("Acquired lock for %s\n", lockPath);
         free(lockPath);
         return TRUE;
      }
      Log("Retrying to get lock for %s.\n", cfg);
      waited += step;
      usleep(step * 1000);
      if (waited >= timeoutSec * 1000) {
         Log("Unable to acquire lock for %s: %s.\n", lockPath, strerror(errno));
         free(lockPath);
         return FALSE;
      }
      step = waited > 999 ? 1000 : 100;
   }
}

Bool
QsnAuthdUnlockConfig(const char *cfg)
{
   char *lockPath = QsnAuthdConfigLockPath(cfg);
   if (lockPath == NULL) {
      return FALSE;
   }
   Bool ok = FileLock_Unlock(lockPath, FALSE) == 1;
   if (ok) {
      Log("released lock for %s\n", lockPath);
   } else {
      Log("Unable to release lock for %s : %s.\n", lockPath, strerror(errno));
   }
   free(lockPath);
   return ok;
}

int
CnxUnixConnectSocket(const char *cfg, const char *name, int family)
{
   if (cfg == NULL || name == NULL) {
      return -2;
   }
   char *link = QsnAuthdHashCfg(cfg);
   if (link == NULL) {
      return -2;
   }
   char target[CNX_PATH_SIZE];
   ssize_t n = readlink(link, target, sizeof target);
   if (n < 0) {
      Log("readlink %s: %s\n", link, strerror(errno));
      free(link);
      return -1;
   }
   free(link);
   if ((size_t)n >= sizeof target) {
      return -2;
   }
   target[n] = '\0';
   struct sockaddr_un addr;
   memset(&addr, 0, sizeof addr);
   addr.sun_family = (sa_family_t)family;
   if (Str_Snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", target, name) < 0) {
      Log("Pathname too long %s/%s\n", target, name);
      return -2;
   }
   int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (s < 0) {
      return -2;
   }
   if (!AsyncIO_MakeNonBlocking(s)) {
      close(s);
      return -2;
   }
   if (connect(s, (struct sockaddr *)&addr, sizeof addr) == 0 || errno == EINPROGRESS ||
       errno == EAGAIN) {
      return s;
   }
   int e = errno;
   if (family == AF_UNIX && access(addr.sun_path, F_OK) != 0) {
      Log("connect to %s: File not found\n", addr.sun_path);
   } else {
      Log("connect to %s: %s\n", addr.sun_path, strerror(e));
   }
   close(s);
   return -1;
}

int
CnxUnixConnectReadPid(const char *cfg, const char *name, int timeoutSec, int family)
{
   int s = CnxUnixConnectSocket(cfg, name, family);
   if (s < 0) {
      return s;
   }
   int32_t pid = 0;
   ssize_t got = 0;
   if (AsyncIO_ReadAllTimeout(s, &pid, sizeof pid, &got, timeoutSec * 1000)) {
      Log("Connected to %s:%s, remote end sent pid: %d\n", cfg, name, pid);
      return s;
   }
   close(s);
   Log("Failed to connect to path %s:%s.\n", cfg, name);
   return -2;
}

int
CnxUnix_ConnectToVMSocket(const char *cfg, const char *name, int timeoutSec)
{
   return CnxUnixConnectReadPid(cfg, name, timeoutSec, AF_UNIX);
}

int
CnxUnix_StartConnectToVMSocket(const char *cfg, const char *name)
{
   return CnxUnixConnectSocket(cfg, name, AF_UNIX);
}

int
CnxUnix_PassFd(int sock, int fd, const char *peerName, Bool useSSL, Bool useProxy,
               const char *extra)
{
   if (!AsyncIO_WaitWriteTimeout(sock, 20000)) {
      Log("Error waiting to sendmsg() on virtual machine socket.\n");
      return -1;
   }
   char byte = 0;
   struct iovec iov = { &byte, 1 };
   union {
      char buf[CMSG_SPACE(sizeof(int))];
      struct cmsghdr align;
   } control;
   memset(&control, 0, sizeof control);
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = sizeof control.buf;
   struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
   cm->cmsg_level = SOL_SOCKET;
   cm->cmsg_type = SCM_RIGHTS;
   cm->cmsg_len = CMSG_LEN(sizeof(int));
   memcpy(CMSG_DATA(cm), &fd, sizeof fd);
   ssize_t r;
   while ((r = sendmsg(sock, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
   }
   if (r < 0) {
      Log("sendmsg() on virtual machine socket: %s\n", strerror(errno));
      return -1;
   }
   char *user = Hostinfo_GetUser();
   if (user == NULL) {
      Log("CnxUnix_PassFd: Failed to get username\n");
      return -1;
   }
   const char *parts[5] = { user, peerName != NULL ? peerName : "local", useSSL ? "SSL" : "",
                            useProxy ? "PROXY" : "", extra != NULL ? extra : "" };
   std::string block;
   for (const char *p : parts) {
      block.append(p);
      block.push_back('\0');
   }
   free(user);
   if (block.size() > CNX_HANDOVER_MAX) {
      return -1;
   }
   /*
    * send, not write: a listener that went away must not raise SIGPIPE here.
    * A wait that ran out ends the hand-over; its errno is not send's.
    */
   size_t off = 0;
   while (off < block.size()) {
      if (!AsyncIO_WaitWriteTimeout(sock, 20000)) {
         Log("Timed out sending connection data over virtual machine socket.\n");
         return -1;
      }
      ssize_t w = send(sock, block.data() + off, block.size() - off, MSG_NOSIGNAL);
      if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
         continue;
      }
      if (w <= 0) {
         Log("Failed to send connection data over virtual machine socket.  Error %d: %s\n",
             errno, strerror(errno));
         return -1;
      }
      off += w;
   }
   return 0;
}

Bool
CnxUnix_NonBlockingSocketPair(int *fd1, int *fd2)
{
   ASSERT(fd1 != NULL && fd2 != NULL);
   *fd1 = *fd2 = -1;
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      return FALSE;
   }
   for (int i = 0; i < 2; i++) {
      int fl = fcntl(sv[i], F_GETFL);
      if (fl < 0 || ((fl & O_NONBLOCK) == 0 && fcntl(sv[i], F_SETFL, fl | O_NONBLOCK) < 0)) {
         close(sv[0]);
         close(sv[1]);
         return FALSE;
      }
   }
   *fd1 = sv[0];
   *fd2 = sv[1];
   return TRUE;
}
