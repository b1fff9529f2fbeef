/*
 * Listening side of daemon connections: a program that the authentication
 * daemon reaches listens on a Unix socket in base/user/pid (base is the
 * setting "authd.runDir", /var/run/qarsen by default); the daemon connects,
 * passes the authenticated client's descriptor (SCM_RIGHTS) and then the
 * connection-data block: five NUL-terminated strings of at most 1024 bytes
 * in all (user, peer address, "SSL" or "", "PROXY" or "", extra), the form
 * CnxUnix_PassFd sends.  Only the sender user of the setting (root by
 * default) may hand descriptors over.  A link named after a configuration
 * file points at the process directory of its one server process.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include "connect/cnxInt.h"
#include "file/fileLock.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/id.h"
#include "user/log.h"

// Builds the socket directory of a listening process, opens its Unix or TCP listeners and turns
// what they accept into Connection records. Cnx_ListenInit must come first: it fixes the pid from
// which the process directory's path is built, and creates that directory. Cnx_PrepareToListen
// then stores the listening socket in the record's fd, together with the completion function that
// will accept on it. On a Unix listener that function receives a descriptor from another process,
// while on TCP the accepted socket is itself the client. Cnx_UseConfigFile finally publishes the
// directory under a configuration file's name. Work on the run directory is bracketed by
// Id_BeginSuperUser and Id_EndSuperUser.
#define CNX_HANDOVER_TIMEOUT_MS 20000
#define CNX_MAX_PASSED_FDS 8

// Set by the first Cnx_ListenInit and used in directory names, in the marker sent to a sender and
// in the ownership test of Cnx_UseConfigFile.
static pid_t listenPid = -1;
// Cnx_ListenInit calls not yet matched by Cnx_ListenExit; the directory lives while this is above
// zero.
static int listenCount;

// Writes the user's directory when parent is set, otherwise the process directory below it. With
// pid 4242 and user root that is base/root, base/root/4242, or base/root/x_4242 for the name "x".
// The process form needs the pid, so Cnx_ListenInit must have run.
Bool
CnxGetSocketDir(Bool parent, uid_t uid, const char *name, char *out, size_t size)
{
   char user[256];
   struct passwd pw, *res = NULL;
   char pwbuf[4096];
   // getpwuid_r returns 0 with a NULL result for an unknown uid, so both are tested. A name
   // containing a slash would add a path level; in that case, as for an unknown user, the decimal
   // uid is used.
   if (getpwuid_r(uid, &pw, pwbuf, sizeof pwbuf, &res) == 0 && res != NULL &&
       strlen(res->pw_name) < sizeof user && strchr(res->pw_name, '/') == NULL) {
      Str_Strcpy(user, res->pw_name, sizeof user);
   } else {
      Warning("There isn't a user for uid %d.\n", (int)uid);
      Str_Sprintf(user, sizeof user, "%d", (int)uid);
   }
   int r;
   if (parent) {
      r = Str_Snprintf(out, size, "%s/%s", Cnx_GetRunDir(), user);
   } else {
      ASSERT(listenPid > 0);
      r = name != NULL ? Str_Snprintf(out, size, "%s/%s/%s_%d", Cnx_GetRunDir(), user, name,
                                      (int)listenPid)
                       : Str_Snprintf(out, size, "%s/%s/%d", Cnx_GetRunDir(), user,
                                      (int)listenPid);
   }
   return r >= 0;
}

// Makes a directory that only uid can enter, or accepts an existing one that already has exactly
// that owner and mode. An existing directory that differs is refused, not repaired.
Bool
CnxCreateUserProtectedDir(uid_t uid, gid_t gid, const char *directory)
{
   uid_t saved = Id_BeginSuperUser();
   Bool ok = FALSE;
   if (mkdir(directory, 0700) == 0) {
      if (chown(directory, uid, gid) != 0) {
         Log("CnxCreateUserProtectedDir: Unable to chown \"%s\": %s.\n", directory,
             strerror(errno));
      } else {
         ok = TRUE;
      }
   } else if (errno == EEXIST) {
      struct stat st;
      // lstat does not follow a symbolic link, so a link planted under this name fails the
      // directory test instead of being judged by its target.
      if (lstat(directory, &st) != 0) {
         Log("CnxCreateUserProtectedDir: Unable to retrieve the attributes of file \"%s\": "
             "%s.\n", directory, strerror(errno));
      } else if (!S_ISDIR(st.st_mode) || st.st_uid != uid ||
                 (st.st_mode & 07777 & ~S_ISGID) != 0700) {
         Log("CnxCreateUserProtectedDir: File \"%s\" has attributes that are incompatible with "
             "this application. Please delete or rename the file.\n", directory);
      } else {
         ok = TRUE;
      }
   } else {
      Log("CnxCreateUserProtectedDir: Unable to create directory \"%s\": %s.\n", directory,
          strerror(errno));
   }
   Id_EndSuperUser(saved);
   return ok;
}

// Empties and removes the process directory; one that does not exist counts as success. Only plain
// entries can go, since unlink fails on a subdirectory. A failure does not stop the loop, so as
// much as possible is removed before FALSE is returned.
Bool
Cnx_RemoveSocketDir(const char *name)
{
   char dir[CNX_PATH_SIZE];
   struct stat st;
   if (stat(Cnx_GetRunDir(), &st) != 0 ||
       !CnxGetSocketDir(FALSE, getuid(), name, dir, sizeof dir) || lstat(dir, &st) != 0) {
      return TRUE;
   }
   DIR *d = opendir(dir);
   if (d == NULL) {
      Warning("Cannot open directory %s: %s\n", dir, strerror(errno));
      return FALSE;
   }
   Bool ok = TRUE;
   uid_t saved = Id_BeginSuperUser();
   for (struct dirent *e; (e = readdir(d)) != NULL;) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
         continue;
      }
      std::string p = std::string(dir) + "/" + e->d_name;
      if (unlink(p.c_str()) != 0) {
         Warning("Cannot unlink %s: %s\n", p.c_str(), strerror(errno));
         ok = FALSE;
      }
   }
   closedir(d);
   if (rmdir(dir) != 0) {
      Warning("Cannot rmdir %s: %s\n", dir, strerror(errno));
      ok = FALSE;
   }
   Id_EndSuperUser(saved);
   return ok;
}

// Prepares the three levels in turn: the base with mode 0755, the user's directory with 0700, then
// a fresh process directory. A process directory left under the same name is removed first, so no
// old sockets remain in it. The returned path belongs to the caller; NULL means failure.
char *
Cnx_CreateSocketDir(const char *name)
{
   const char *base = Cnx_GetRunDir();
   uid_t saved = Id_BeginSuperUser();
   struct stat st;
   Bool ok = TRUE;
   if (stat(base, &st) != 0) {
      // With the umask cleared, mkdir gives exactly 0755, which lets other users pass through to
      // their own directories. EEXIST is accepted because another process may have made the base
      // since the stat.
      mode_t old = umask(0);
      if (mkdir(base, 0755) != 0 && errno != EEXIST) {
         Warning("Cannot make directory %s: %s\n", base, strerror(errno));
         ok = FALSE;
      }
      umask(old);
   } else if ((st.st_mode & 07777 & ~S_ISGID) != 0755) {
      if (chmod(base, 0755) != 0) {
         Warning("Cannot change mode of %s to 0%o: %s\n", base, 0755, strerror(errno));
         ok = FALSE;
      }
   }
   Id_EndSuperUser(saved);
   if (!ok) {
      return NULL;
   }
   char userDir[CNX_PATH_SIZE];
   if (!CnxGetSocketDir(TRUE, getuid(), NULL, userDir, sizeof userDir) ||
       !CnxCreateUserProtectedDir(getuid(), getgid(), userDir)) {
      Warning("Cnx_CreateSocketDir: Failed to create user socket dir.\n");
      return NULL;
   }
   char dir[CNX_PATH_SIZE];
   if (!CnxGetSocketDir(FALSE, getuid(), name, dir, sizeof dir)) {
      return NULL;
   }
   if (lstat(dir, &st) == 0 && !Cnx_RemoveSocketDir(name)) {
      return NULL;
   }
   if (mkdir(dir, 0755) != 0) {
      Warning("Cannot make directory %s: %s\n", dir, strerror(errno));
      return NULL;
   }
   return Util_SafeStrdup(dir);
}

// Only the first call does the work; later ones just add to the count, and their pid is ignored.
// If a step fails the count stays 0, so the next call starts again from the beginning.
Bool
Cnx_ListenInit(pid_t pid)
{
   if (listenCount == 0) {
      // The pid must be stored before the next two calls, which build the directory name from it.
      // Zero stands for the calling process.
      listenPid = pid != 0 ? pid : getpid();
      if (!Cnx_RemoveSocketDir(NULL)) {
         return FALSE;
      }
      char *dir = Cnx_CreateSocketDir(NULL);
      if (dir == NULL) {
         return FALSE;
      }
      free(dir);
   }
   listenCount++;
   return TRUE;
}

Bool
Cnx_ListenExit(void)
{
   ASSERT(listenCount > 0);
   // The count is lowered even when the removal then fails, so a FALSE result is not a reason to
   // call again.
   if (--listenCount == 0) {
      if (!Cnx_RemoveSocketDir(NULL)) {
         Warning("Couldnt remove socket directory\n");
         return FALSE;
      }
   }
   return TRUE;
}

static void
CnxCloseAll(const std::vector<int> &fds)
{
   for (int fd : fds) {
      close(fd);
   }
}

/* Reads the connection-data block: up to five strings, the time-out or EOF. */
static size_t
CnxReadHandOverBlock(int s, char *buf, size_t size)
{
   size_t n = 0;
   int nuls = 0;
   // Five terminators complete the block, so a sender that keeps the socket open causes no further
   // wait. The time-out applies to each wait and starts anew after each read. Whatever has arrived
   // by then is returned, even when it is short.
   while (n < size && nuls < 5) {
      struct pollfd pfd = { s, POLLIN, 0 };
      int p = poll(&pfd, 1, CNX_HANDOVER_TIMEOUT_MS);
      if (p < 0 && errno == EINTR) {
         continue;
      }
      if (p <= 0) {
         break;
      }
      ssize_t r = read(s, buf + n, size - n);
      if (r < 0 && errno == EINTR) {
         continue;
      }
      if (r <= 0) {
         break;
      }
      for (ssize_t i = 0; i < r; i++) {
         nuls += buf[n + i] == '\0';
      }
      n += r;
   }
   return n;
}

// Runs the receiving half of a hand-over on one accepted socket: check the sender, send the pid,
// receive the descriptor, then read the strings. The order is the protocol, so both ends must
// change together. newCnx is filled only after a descriptor has been received, and on failure all
// descriptors opened here are closed.
static Bool
CnxAcceptConnection(VMConnection cnx, VMConnection newCnx)
{
   int lfd = cnx->fd;
   ASSERT(lfd > 0 && newCnx != NULL);
   int s = accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
   if (s < 0) {
      Warning("Could not accept connection on %d: %s\n", lfd, strerror(errno));
      return FALSE;
   }
   /* Only the daemon's user may hand descriptors over. */
   struct ucred cred;
   socklen_t cl = sizeof cred;
   // The kernel supplies these credentials, so the sender cannot choose them. The test comes
   // before the marker, so a refused process is told nothing.
   if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 ||
       cred.uid != Cnx_GetHandOverSenderUid()) {
      Warning("CnxAcceptConnection: refused a hand-over on %d from uid %d\n", lfd,
              cl == sizeof cred ? (int)cred.uid : -1);
      close(s);
      return FALSE;
   }
   // The pid travels as four bytes in host byte order. MSG_NOSIGNAL turns a vanished peer into an
   // error return instead of a SIGPIPE that could end the process.
   int32_t marker = (int32_t)listenPid;
   ssize_t w;
   while ((w = send(s, &marker, sizeof marker, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
   }
   if (w != (ssize_t)sizeof marker) {
      Warning("CnxAcceptConnection: Could not send the magic marker on %d: %s\n", lfd,
              strerror(errno));
      close(s);
      return FALSE;
   }

   char byte;
   struct iovec iov = { &byte, 1 };
   // The union gives the buffer the alignment cmsghdr needs. There is room for several descriptors
   // although just one is accepted, so that surplus ones show up in the count and can be closed.
   union {
      char buf[CMSG_SPACE(sizeof(int) * CNX_MAX_PASSED_FDS)];
      struct cmsghdr align;
   } control;
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = sizeof control.buf;
   ssize_t r = -1;
   struct pollfd pfd = { s, POLLIN, 0 };
   if (poll(&pfd, 1, CNX_HANDOVER_TIMEOUT_MS) > 0) {
      // MSG_CMSG_CLOEXEC marks the descriptor close-on-exec as it arrives, leaving no moment in
      // which another thread's fork and exec could inherit it.
      while ((r = recvmsg(s, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
      }
   } else {
      errno = ETIMEDOUT;
   }
   if (r <= 0) {
      Warning("CnxAcceptConnection: Could not receive fd on %d: %s\n", lfd,
              r == 0 ? "connection closed" : strerror(errno));
      close(s);
      return FALSE;
   }
   std::vector<int> fds;
   Bool bad = (msg.msg_flags & MSG_CTRUNC) != 0;
   // All descriptors are collected before any verdict, because each one received is already open
   // in this process and would leak if the loop stopped early. memcpy is used since the control
   // data need not be aligned for int.
   for (struct cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm != NULL; cm = CMSG_NXTHDR(&msg, cm)) {
      if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS &&
          cm->cmsg_len >= CMSG_LEN(0)) {
         size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
         for (size_t i = 0; i < count; i++) {
            int fd;
            memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof fd);
            fds.push_back(fd);
         }
      } else {
         bad = TRUE;
      }
   }
   if (bad || fds.size() != 1 || fds[0] < 0) {
      Log("CnxAcceptConnection: Could not receive fd on %d: invalid control message\n", lfd);
      CnxCloseAll(fds);
      close(s);
      return FALSE;
   }

   char block[CNX_HANDOVER_MAX + 1];
   size_t n = CnxReadHandOverBlock(s, block, CNX_HANDOVER_MAX);
   close(s);
   block[n] = '\0';
   std::vector<std::string> parts;
   // Splits the block at its terminators. The 11 bytes "u", "a", "SSL", "" and "x", each with its
   // NUL, start at 0, 2, 4, 8 and 9; the empty fourth string still takes a place, so the extra
   // text stays fifth. A last string without a NUL ends at n.
   for (size_t i = 0; i < n;) {
      size_t len = strnlen(block + i, n - i);
      parts.emplace_back(block + i, len);
      i += len + 1;
   }
   free(newCnx->username);
   free(newCnx->ipAddress);
   free(newCnx->extra);
   newCnx->username = NULL;
   newCnx->ipAddress = NULL;
   newCnx->extra = NULL;
   // Missing strings leave their field NULL or FALSE and do not fail the hand-over. An empty user
   // or address is stored as an empty string, whereas an empty extra is stored as NULL.
   if (parts.size() > 0) {
      newCnx->username = Util_SafeStrdup(parts[0].c_str());
   }
   if (parts.size() > 1) {
      newCnx->ipAddress = Util_SafeStrdup(parts[1].c_str());
   }
   newCnx->useSSL = parts.size() > 2 && parts[2] == "SSL";
   newCnx->viaProxy = parts.size() > 3 && parts[3] == "PROXY";
   if (parts.size() > 4 && !parts[4].empty()) {
      newCnx->extra = Util_SafeStrdup(parts[4].c_str());
   }
   // From here newCnx owns the descriptor, until Cnx_GetConnectionFD takes it or
   // Cnx_FreeConnection closes it.
   newCnx->connectionfd = fds[0];
   newCnx->fd = -1;
   return TRUE;
}

// The TCP counterpart of CnxAcceptConnection: there is no sender check and no block of strings, so
// the user, address and SSL fields stay as they were. The error goes into newCnx, not into the
// listener's record.
static Bool
CnxAcceptInetConnection(VMConnection cnx, VMConnection newCnx)
{
   ASSERT(cnx->fd > 0 && newCnx != NULL);
   int s = accept4(cnx->fd, NULL, NULL, SOCK_CLOEXEC);
   if (s < 0) {
      CnxSetError(newCnx, CNX_ERR_NETWORK, "Failed to accept connection. Reason: %s",
                  strerror(errno));
      return FALSE;
   }
   newCnx->connectionfd = s;
   newCnx->fd = -1;
   return TRUE;
}

// Binds a socket called fdname in the process directory, which Cnx_ListenInit must have created.
// Failures are only logged; no error is recorded in cnx.
static Bool
CnxSetUpListener(const char *fdname, VMConnection cnx)
{
   char dir[CNX_PATH_SIZE];
   if (!CnxGetSocketDir(FALSE, getuid(), NULL, dir, sizeof dir)) {
      return FALSE;
   }
   struct sockaddr_un addr;
   memset(&addr, 0, sizeof addr);
   addr.sun_family = AF_UNIX;
   /* A cut path would name another socket: refuse it. */
   if (Str_Snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", dir, fdname) < 0) {
      Warning("Socket name ``%s/%s'' is too long.\n", dir, fdname);
      return FALSE;
   }
   int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (s < 0) {
      Warning("Cannot create UNIX socket: %s\n", strerror(errno));
      return FALSE;
   }
   uid_t saved = Id_BeginSuperUser();
   // bind creates the file with 0777 less the umask, so 0177 yields 0600 from the first moment and
   // nobody else can connect before the chmod. errno is saved at once because the calls that
   // follow may change it.
   mode_t old = umask(0177);
   int b = bind(s, (struct sockaddr *)&addr, sizeof addr);
   int e = errno;
   umask(old);
   if (b == 0 && chmod(addr.sun_path, 0600) != 0) {
      b = -1;
      e = errno;
   }
   Id_EndSuperUser(saved);
   if (b != 0) {
      Warning("Cannot bind UNIX socket to %s: %s\n", addr.sun_path, strerror(e));
      close(s);
      return FALSE;
   }
   // If a client disappears between the readiness check and accept4, a non-blocking listener
   // returns an error instead of stalling the caller. On Linux the accepted socket does not
   // inherit the flag.
   int fl = fcntl(s, F_GETFL);
   if (fl < 0 || fcntl(s, F_SETFL, fl | O_NONBLOCK) < 0) {
      Warning("Cannot make socket %s non-blocking: %s.\n", addr.sun_path, strerror(errno));
      close(s);
      return FALSE;
   }
   if (listen(s, 3) != 0) {
      Warning("Cannot listen on socket %s: %s.\n", addr.sun_path, strerror(errno));
      close(s);
      return FALSE;
   }
   cnx->fd = s;
   cnx->completionFunc = CnxAcceptConnection;
   return TRUE;
}

static Bool
CnxCreateListenSocket(VMConnection cnx, int port)
{
   int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
   if (s < 0) {
      CnxSetError(cnx, CNX_ERR_NETWORK, "Cannot open TCP socket: %s", strerror(errno));
      return FALSE;
   }
   int one = 1;
   // Lets a restarted program bind the port while old connections are still in TIME_WAIT. The
   // result is not checked, since a real conflict shows up in bind.
   setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
   struct sockaddr_in addr;
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_ANY);
   addr.sin_port = htons((uint16_t)port);
   if (bind(s, (struct sockaddr *)&addr, sizeof addr) != 0) {
      CnxSetError(cnx, CNX_ERR_NETWORK, "Cannot bind to port %d: %s", port, strerror(errno));
      close(s);
      return FALSE;
   }
   // This listener stays in blocking mode, so CnxAcceptInetConnection waits when no client is
   // pending; Cnx_IsReadReady tells beforehand.
   if (listen(s, 5) != 0) {
      CnxSetError(cnx, CNX_ERR_NETWORK, "Cannot set up listen queue on port %d: %s", port,
                  strerror(errno));
      close(s);
      return FALSE;
   }
   cnx->fd = s;
   cnx->completionFunc = CnxAcceptInetConnection;
   return TRUE;
}

Bool
Cnx_PrepareToListen(VMConnectParams param, VMConnection cnx)
{
   ASSERT(param != NULL && cnx != NULL);
   switch (param->connectionType) {
   case CONNECTION_TYPE_INET:
      return CnxCreateListenSocket(cnx, param->connection.inetsock.port);
   case CONNECTION_TYPE_PIPE: {
      char fdname[100];
      const char *name = param->connection.pipe.pipeName;
      // A slash would lead out of the process directory. The name "x" becomes "x-fd", the form
      // CnxOwnerIsLive looks for; with the suffix and the NUL, 96 characters are the longest that
      // fit.
      if (name == NULL || strchr(name, '/') != NULL ||
          Str_Snprintf(fdname, sizeof fdname, "%s-fd", name) < 0) {
         Warning("Socket name ``%s'' is not usable.\n", name != NULL ? name : "");
         return FALSE;
      }
      return CnxSetUpListener(fdname, cnx);
   }
   default:
      NOT_IMPLEMENTED();
   }
}

/* The pid a registration link's target names (its last component's number), or -1. */
static int
CnxLinkOwnerPid(const char *target)
{
   const char *last = strrchr(target, '/');
   last = last != NULL ? last + 1 : target;
   // Handles both directory forms: a last component of 4242 or x_4242 gives 4242, while 4242x, an
   // empty number or zero gives -1.
   const char *us = strrchr(last, '_');
   const char *digits = us != NULL ? us + 1 : last;
   if (*digits == '\0') {
      return -1;
   }
   char *end;
   long v = strtol(digits, &end, 10);
   return *end == '\0' && v > 0 && v < INT32_MAX ? (int)v : -1;
}

static Bool
CnxReadLink(const char *link, char *target, size_t size)
{
   ssize_t n = readlink(link, target, size);
   if (n < 0) {
      Warning("Readlink %s failed: %s\n", link, strerror(errno));
      return FALSE;
   }
   // readlink neither adds a NUL nor reports truncation. A count equal to size may be a cut target
   // and leaves no room for the terminator, so it is refused.
   if ((size_t)n >= size) {
      Warning("Readlink %s too big.\n", link);
      return FALSE;
   }
   target[n] = '\0';
   return TRUE;
}

// Tests for a running owner by connecting to its listener, so a pid reused by another program does
// not count as one.
static Bool
CnxOwnerIsLive(const char *target, const char *socketName)
{
   struct sockaddr_un addr;
   memset(&addr, 0, sizeof addr);
   addr.sun_family = AF_UNIX;
   if (Str_Snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s-fd", target, socketName) < 0) {
      return FALSE;   /* no socket can have that name */
   }
   int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
   if (s < 0) {
      return FALSE;
   }
   uid_t saved = Id_BeginSuperUser();
   int r = connect(s, (struct sockaddr *)&addr, sizeof addr);
   int e = errno;
   Id_EndSuperUser(saved);
   close(s);
   // EAGAIN means that the listener's queue is full, so a process still holds it. A socket file
   // left behind by a dead process gives ECONNREFUSED, and a missing one ENOENT.
   return r == 0 || e == EINPROGRESS || e == EAGAIN;
}

// Registers or, with reg FALSE, unregisters this process as the one serving path, through a link
// in the run directory named after the encoded path. Register only after the listener for the same
// socketName is open; until then another process would find no answer and treat the link as stale.
Bool
Cnx_UseConfigFile(const char *path, Bool reg, const char *socketName, Bool unused)
{
   (void)unused;
   ASSERT(path != NULL);
   char link[CNX_PATH_SIZE];
   if (!CnxEncodedPath(Cnx_GetRunDir(), "", path, link, sizeof link)) {
      return FALSE;
   }
   uid_t saved = Id_BeginSuperUser();
   // The lock spans the check, the removal and the new link. Without it two processes could both
   // find a stale link, and the slower one would delete the link the faster one had just made.
   int locked = FileLock_Lock(link, FALSE);
   Id_EndSuperUser(saved);
   if (locked <= 0) {
      return FALSE;
   }

   Bool result = TRUE;
   struct stat st;
   char target[CNX_PATH_SIZE];
   if (reg) {
      ASSERT(socketName != NULL && *socketName != '\0');
      if (lstat(link, &st) == 0) {
         Bool live = CnxReadLink(link, target, sizeof target) &&
                     CnxOwnerIsLive(target, socketName);
         // The pid from the link is used only for this message; the decision rests on the
         // connection test.
         if (live) {
            Warning("Another process is already running for this config file : pid=%d\n",
                    CnxLinkOwnerPid(target));
            result = FALSE;
         } else {
            Log("Removing stale symlink %s\n", link);
            saved = Id_BeginSuperUser();
            if (unlink(link) != 0) {
               Warning("Cannot remove stale symlink %s: %s\n", link, strerror(errno));
               result = FALSE;
            }
            Id_EndSuperUser(saved);
         }
      }
      char dir[CNX_PATH_SIZE];
      if (result && !CnxGetSocketDir(FALSE, getuid(), NULL, dir, sizeof dir)) {
         result = FALSE;
      }
      if (result) {
         saved = Id_BeginSuperUser();
         if (symlink(dir, link) != 0) {
            Warning("Cannot make symlink %s: %s\n", link, strerror(errno));
            result = FALSE;
         }
         Id_EndSuperUser(saved);
      }
   } else if (lstat(link, &st) == 0 && CnxReadLink(link, target, sizeof target) &&
              CnxLinkOwnerPid(target) == (int)listenPid) {
      saved = Id_BeginSuperUser();
      if (unlink(link) != 0) {
         Warning("Cannot remove symlink %s: %s\n", link, strerror(errno));
         result = FALSE;
      }
      Id_EndSuperUser(saved);
   }

   // All paths after locking arrive here, including the refusals, so the lock is not left held.
   saved = Id_BeginSuperUser();
   Bool unlocked = FileLock_Unlock(link, FALSE) == 1;
   Id_EndSuperUser(saved);
   return result && unlocked;
}
