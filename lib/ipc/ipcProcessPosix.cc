/*
 * IPC processes and listening on POSIX: child programs on a socket pair,
 * the child's start-up, the console as a local remote display, and
 * listeners whose accepted connections become peers that must negotiate.
 *
 * Argument vectors are built before fork, so a child only closes, dups and
 * execs (the parent may have threads).
 */
#include "ipc/ipcProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "connect/cnx.h"
#include "dict/preference.h"
#include "ipc/ryxfer.h"
#include "misc/config.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "pollGtk/poll.h"
#include "user/hostinfo.h"
#include "user/id.h"
#include "user/log.h"
#include "user/msg.h"

// Connects this process to its peers in three ways: by starting a child on a socket pair, by
// attaching to the sockets a child inherited, and by accepting connections on a listener. Each way
// ends alike: a descriptor is wrapped by IPC_CreateConnection, bound to a record by
// IPC_DeclareThread and put under the poll loop by IPC_Connect. IPC_CreateProcess passes
// descriptor numbers on the command line, and IPC_SlaveInit takes such descriptors on the child's
// side. Listeners hang on a list in the shared IPCState, filled by IPC_PrepareToListen and emptied
// by IPC_ConnectExit. The console is the exception: it is only launched and gets no peer record
// here.
extern char **environ;

// IPC_ConnectExit removes the callback with the same class and flags that IPC_PrepareToListen
// registered, so both must go on using these two macros.
#define IPC_LISTEN_CLASS 0x80000003u
#define IPC_LISTEN_FLAGS (POLL_FLAG_PERIODIC | POLL_FLAG_READ)
#define IPC_MODULE_RYX 1
#define IPC_MODULE_CONSOLE 6

static int64_t
IPCProcessNowUs(void)
{
   int64_t t = 0;
   Hostinfo_GetTimeOfDay(&t);
   return t;
}

/* Runs filename as root (super) or as the real user; returns only on failure. */
static int
IPCSuperExec(const char *filename, char *const *argv, Bool super)
{
   Bool wasRoot = geteuid() == 0;
   // Only the effective uid changes; -1 leaves the real and saved ids alone, which is what lets
   // the second call below switch back.
   if (Id_SetRESUid((uid_t)-1, super ? 0 : getuid(), (uid_t)-1) != 0) {
      return -1;   /* never run a program under the wrong user */
   }
   execve(filename, argv, environ);
   // Keep execve's error, since the uid switch below may overwrite errno and the caller prints it.
   int e = errno;
   // The caller may try a second program after this one, so it must get its old effective uid
   // back; a child that cannot restore it ends here.
   if (Id_SetRESUid((uid_t)-1, wasRoot ? 0 : getuid(), (uid_t)-1) != 0) {
      _exit(1);
   }
   errno = e;
   return -1;
}

// Clears close-on-exec on one descriptor. The flag belongs to the descriptor, not to the socket,
// so doing this after fork leaves the parent's copies still marked.
static Bool
IPCKeepOnExec(int fd)
{
   int fl = fcntl(fd, F_GETFD);
   return fl >= 0 && fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC) == 0;
}

static void
IPCChildWrite(const std::string &s)
{
   (void)!write(STDERR_FILENO, s.data(), s.size());
}

// Runs in both processes after the fork. The parent keeps ipc[0] and returns a connected peer
// record; the child keeps ipc[1] and either execs or, without execName, returns to the caller with
// -1, which must be told apart from a real pointer. Set-up failures before the fork do not return
// an error: they stop in NOT_IMPLEMENTED. The caller's peerSockets stay open in the parent.
IPCThread *
IPC_CreateProcess(IPCThreadParams *threadParams, int *peerSockets, const char *execName,
                  char *const *args, Bool super, int *passLockFD, int *parentFD)
{
   ASSERT(threadParams != NULL && args != NULL);
   std::string configured, qualified;
   // Two candidates are prepared: a path from the configuration, and the bundled program under
   // libdir. For a thread named MKS the key is "thread.MKS"; when it is unset, configured stays
   // empty and only the bundled program is tried.
   if (execName != NULL) {
      std::string key = std::string("thread.") + threadParams->name;
      char *c = (IPC_GetCurrentModule() & IPC_MODULE_RYX)
                ? Config_GetPathName(NULL, key.c_str())
                : LocalConfig_GetPathName(NULL, key.c_str());
      if (c != NULL) {
         configured = c;
         free(c);
      }
      char *libdir = LocalConfig_GetPathName("/usr/lib/qarsen", "libdir");
      if (libdir == NULL) {
         NOT_IMPLEMENTED();
      }
      qualified = std::string(libdir) + "/bin-debug/" + execName;
      free(libdir);
   }

   int ipc[2] = { -1, -1 };
   int lock[2] = { -1, -1 };
   // Close-on-exec from the start keeps these sockets out of any other program started meanwhile
   // by another thread; the child clears it for the ends it passes on.
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ipc) != 0) {
      Warning("Could not create socket pair: %s\n", strerror(errno));
      NOT_IMPLEMENTED();
   }
   if (passLockFD != NULL) {
      int fl;
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lock) != 0) {
         Warning("Could not create socket pair: %s\n", strerror(errno));
         NOT_IMPLEMENTED();
      }
      if ((fl = fcntl(lock[1], F_GETFL)) < 0) {
         Warning("Could not get socket flags: %s!\n", strerror(errno));
         NOT_IMPLEMENTED();
      }
      // Only the child's end becomes non-blocking; the parent's end lock[0] stays blocking. The
      // flag sits on the open socket, so it survives both fork and exec.
      if (fcntl(lock[1], F_SETFL, fl | O_NONBLOCK) != 0) {
         Warning("Could not make socket non-blocking: %s!\n", strerror(errno));
         NOT_IMPLEMENTED();
      }
   }
   int peer = peerSockets != NULL ? peerSockets[0] : -1;

   // The descriptor options go between the first argument and the rest. With args { "mks", "x" },
   // ipc[1] = 7, peer = 9 and no lock, the child sees: mks -A 7 -B 9 x.
   std::vector<std::string> argStore;
   argStore.push_back(args[0] != NULL ? args[0] : "");
   argStore.push_back("-A");
   argStore.push_back(std::to_string(ipc[1]));
   if (peer != -1) {
      argStore.push_back("-B");
      argStore.push_back(std::to_string(peer));
   }
   if (passLockFD != NULL) {
      argStore.push_back("-D");
      argStore.push_back(std::to_string(lock[1]));
   }
   // An empty args list has no args[1] to look at, hence the test of args[0] first.
   for (int i = 1; args[0] != NULL && args[i] != NULL; i++) {
      argStore.push_back(args[i]);
   }
   std::vector<char *> argv;
   // Take the pointers only once argStore is complete: a later push_back could move the strings
   // and leave argv dangling.
   for (std::string &s : argStore) {
      argv.push_back(&s[0]);
   }
   argv.push_back(NULL);
   std::string config1 = "Trying thread " + std::string(threadParams->name) +
                         " with config name " + configured + "\n";

   pid_t pid = fork();
   if (pid < 0) {
      Warning("Could not fork: %s\n", strerror(errno));
      NOT_IMPLEMENTED();
   }
   if (pid == 0) {
      // The child must drop the parent's ends. If it kept a copy of ipc[0], its own read on ipc[1]
      // would never see end of file when the parent goes away.
      close(ipc[0]);
      if (peer != -1 && peerSockets[1] != -1) {
         close(peerSockets[1]);
      }
      if (lock[0] != -1) {
         close(lock[0]);
      }
      // A fork without a program hands the raw descriptors back instead of wrapping them. They
      // keep close-on-exec, as the clearing below is not reached.
      if (execName == NULL) {
         ASSERT(parentFD != NULL);
         if (passLockFD != NULL) {
            *passLockFD = lock[1];
         }
         *parentFD = ipc[1];
         return (IPCThread *)-1;
      }
      for (int fd : { ipc[1], peer, lock[1] }) {
         if (fd != -1 && !IPCKeepOnExec(fd)) {
            IPCChildWrite("Socket " + std::to_string(fd) + " will close on exec: " +
                          strerror(errno) + "\n");
            _exit(1);
         }
      }
      // The configured path goes first. execve returns only on failure, so reaching the next
      // attempt means this one did not start.
      if (!configured.empty()) {
         IPCChildWrite(config1);
         IPCSuperExec(configured.c_str(), argv.data(), super);
         IPCChildWrite("Could not execve " + configured + ": " + strerror(errno) + ".\n");
      }
      IPCSuperExec(qualified.c_str(), argv.data(), super);
      IPCChildWrite("Could not execve " + qualified + ": " + strerror(errno) + ".\n");
      // _exit skips the exit handlers and stdio buffers copied from the parent, which would
      // otherwise run or be flushed twice.
      _exit(1);
   }

   // With the parent's copy closed, the child holds the last one, so its exit shows up as end of
   // file on ipc[0].
   close(ipc[1]);
   if (passLockFD != NULL) {
      *passLockFD = lock[0];
      close(lock[1]);
   }
   IPCConnection *conn = IPC_CreateConnection(SOCKETS, ipc[0], TRUE);
   // The child counts as a peer of the current user with no network address. IPC_SetConnectionPeer
   // makes its own copy, so the string is freed at once.
   char *user = Hostinfo_GetUser();
   IPC_SetConnectionPeer(conn, user, NULL);
   free(user);
   if (threadParams->ipcModule == IPC_MODULE_CONSOLE) {
      conn->connectTime = conn->idleSinceTime = IPCProcessNowUs();
   }
   IPCThread *t = IPC_DeclareThread(threadParams, conn);
   if (t == NULL) {
      Panic("IPC_CreateProcess: cannot declare the child's thread\n");
   }
   t->pid = pid;
   if (IPC_Connect(t) != 0) {
      Panic("IPC_CreateProcess: cannot connect the child's thread\n");
   }
   if (execName != NULL) {
      Log("Creating thread '%s', type %d from %s, pid=%d\n", threadParams->name,
          (int)threadParams->ipcModule, execName, (int)pid);
   } else {
      Log("Creating thread '%s', type %d from self, pid=%d\n", threadParams->name,
          (int)threadParams->ipcModule, (int)pid);
   }
   return t;
}

// Wraps one inherited descriptor as a trusted peer. A child cannot work without these links, so
// failure panics rather than returning NULL.
static IPCThread *
IPCSlaveConnect(IPCThreadParams *params, int fd)
{
   IPCConnection *conn = IPC_CreateConnection(SOCKETS, fd, TRUE);
   IPCThread *t = IPC_DeclareThread(params, conn);
   if (t == NULL || IPC_Connect(t) != 0) {
      Panic("IPC_SlaveInit: cannot connect to thread %s\n", params->name);
   }
   return t;
}

// Exchanges message 202 with RYX and stores the resulting number in RYX's record as both id and
// logicalID. RYX must already be connected and sit in slot 0, so it has to be declared before any
// other peer.
void
IPC_SlaveIDInit(IPCThread *ryx)
{
   IPC_SetMyThreadID(ryx);
   IPCState *st = IPC_GetState();
   ASSERT(st->numThreads > 1 && st->threads[0] != NULL &&
          strcmp(st->threads[0]->threadName, "RYX") == 0);
   int32_t id = 0;
   RYXfer_SendMsg(202, ryx, &id);
   ryx->id = id;
   ryx->logicalID = id;
}

// Order matters: IPC_RemoteInit, then RYX so that it takes slot 0, then the optional peer in slot
// 1, and only then the id exchanges, which need the connection to RYX. peerP and peerT must be
// given together or both be NULL, and the peer's name must be "UI" or "MKS".
void
IPC_SlaveInit(IPCThreadParams *selfP, IPCThreadParams *peerP, int parentFd, int peerFd,
              IPCThread **ryxT, IPCThread **peerT)
{
   ASSERT(selfP != NULL);
   IPC_RemoteInit(selfP);
   IPCThreadParams ryxP;
   IPC_InitParams(&ryxP, "RYX", IPC_MODULE_RYX, 0x10000, TRUE);
   IPCThread *ryx = IPCSlaveConnect(&ryxP, parentFd);
   if (ryxT != NULL) {
      *ryxT = ryx;
   }
   IPCThread *peer = NULL;
   if (peerP != NULL) {
      ASSERT(peerT != NULL);
      peer = IPCSlaveConnect(peerP, peerFd);
      *peerT = peer;
   } else {
      ASSERT(peerT == NULL);
   }
   IPC_SlaveIDInit(ryx);
   if (peer != NULL) {
      Bool ui = strcmp(peerP->name, "UI") == 0;
      ASSERT(ui || strcmp(peerP->name, "MKS") == 0);
      IPCState *st = IPC_GetState();
      ASSERT(st->numThreads > 2 && st->threads[1] == peer);
      int32_t id = 0;
      // The message number depends on the peer's name: 496 for "UI", 497 for "MKS".
      RYXfer_SendMsg(ui ? 496 : 497, NULL, &id);
      peer->id = id;
      peer->logicalID = id;
   }
}

void
IPC_Reset(void)
{
   IPCState *st = IPC_GetState();
   ASSERT(st != NULL && st->initialized);
   IPC_DestroyFreeList();
   // Forgetting the records without disconnecting them means no shutdown is sent on sockets that
   // the parent still uses.
   memset(st, 0, sizeof *st);   /* the records belong to the parent's copy */
   IPC_Init(NULL);
}

// Answers -1 inside RYX itself, which has no link to itself, and also when no RYX peer is found.
int
IPC_GetRYXFD(void)
{
   if (IPC_GetCurrentModule() & IPC_MODULE_RYX) {
      return -1;
   }
   IPCThread *t = IPC_FindThreadByModule(IPC_MODULE_RYX);
   return t != NULL ? IPC_GetConnectionSocket(t->connection) : -1;
}

int
IPC_GetChildPID(IPCThread *thread)
{
   ASSERT(thread != NULL);
   return thread->pid;
}

int
IPC_GetFD(IPCThread *thread)
{
   ASSERT(thread != NULL);
   return IPC_GetConnectionSocket(thread->connection);
}

// Learns whether exec worked through a close-on-exec pipe. A successful exec closes the write end,
// so the parent reads end of file with got = 0. A failed one sends eight bytes, the marker 69 and
// errno: a missing program gives { 69, ENOENT }. Messages are appended first and posted once at
// the end.
Bool
IPC_CreateLocalRemoteUI(const char *cfgFilePath)
{
   ASSERT(cfgFilePath != NULL);
   ASSERT(IPC_GetCurrentModule() & IPC_MODULE_RYX);
   static const char program[] = "qarsen-console";
   int p[2];
   if (pipe2(p, O_CLOEXEC) != 0) {
      Panic("IPC_CreateLocalRemoteUI: pipe: %s\n", strerror(errno));
   }
   char *const argv[] = { const_cast<char *>(program), const_cast<char *>(cfgFilePath), NULL };
   Bool failed = FALSE;
   pid_t pid = fork();
   if (pid < 0) {
      Msg_Append("@&!*@*@(msg.ipc.forkLocalRemoteUIFailed)Unable to create process: %s\n",
                 strerror(errno));
      close(p[1]);
      failed = TRUE;
   } else if (pid == 0) {
      close(p[0]);
      int32_t word[2] = { 69, 0 };
      // Gives up the effective uid before the PATH search. If that fails the exec is skipped, and
      // its errno goes to the parent the same way.
      if (Id_SetRESUid((uid_t)-1, getuid(), (uid_t)-1) == 0) {
         execvp(program, argv);
      }
      word[1] = errno;
      (void)!write(p[1], word, sizeof word);
      _exit(1);
   } else {
      // The parent must close its write end before reading, or the read would wait for ever after
      // a successful exec.
      close(p[1]);
      int32_t word[2];
      size_t got = 0;
      // A read may bring fewer than eight bytes or be interrupted by a signal, so gather until the
      // record is full or the pipe ends.
      while (got < sizeof word) {
         ssize_t n = read(p[0], (char *)word + got, sizeof word - got);
         if (n < 0 && errno == EINTR) {
            continue;
         }
         if (n <= 0) {
            break;
         }
         got += n;
      }
      if (got == sizeof word && word[0] == 69) {
         Msg_Append("@&!*@*@(msg.ipc.execLocalRemoteUIFailed)Failed to execute %s: %s.\n"
                    "Please make sure %s has been installed correctly.\n",
                    program, strerror(word[1]), program);
         failed = TRUE;
         int st;
         waitpid(pid, &st, 0);   /* it exits right after telling us */
      }
   }
   close(p[0]);
   if (failed) {
      Msg_Post(MSG_ERROR, "@&!*@*@(msg.ipc.noLocalRemoteUI)Could not launch remote console\n");
      return FALSE;
   }
   Warning("IPC: forked remote UI with pid %d\n", (int)pid);
   return TRUE;
}

Bool
IPC_ConnectInit(void)
{
   if (!Cnx_ListenInit(0)) {
      Msg_Post(MSG_ERROR,
               "@&!*@*@(msg.ipc.connectInitFailed)Failed to initialize server connections.\n");
      return FALSE;
   }
   return TRUE;
}

// Runs from the poll loop when a listener's descriptor is readable, and turns one finished
// connection into a peer. nc is only a temporary carrier: the descriptor and peer details are
// taken from it before it is freed. A failure drops this connection alone and the listener stays
// registered.
static void
IPCAcceptConnection(void *clientData)
{
   IPCListener *listener = (IPCListener *)clientData;
   VMConnection nc = Cnx_NewConnection();
   ASSERT_MEM_ALLOC(nc);
   if (!Cnx_CompleteAsyncOperation(listener->cnx, nc)) {
      Warning("Failed to get IPC connection\n");
      Cnx_FreeConnection(nc);
      return;
   }
   int fd = Cnx_GetConnectionFD(nc, TRUE);
   int one = 1;
   // Sockets that are not TCP, such as Unix ones, refuse this option; those two errors are
   // expected and stay silent.
   if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 &&
       errno != EOPNOTSUPP && errno != ENOPROTOOPT) {
      Warning("IPC posix unable to set socket option to no delay:  %s\n", strerror(errno));
   }
   IPCConnection *conn = IPC_CreateConnection(Cnx_IsSSLRequired(nc) ? SSL_ACCEPT : SOCKETS, fd,
                                              FALSE);
   // Must precede Cnx_FreeConnection, since the name and address are read from nc and copied here.
   IPC_SetConnectionPeer(conn, Cnx_GetUsername(nc), Cnx_GetIPAddress(nc));
   conn->connectTime = conn->idleSinceTime = IPCProcessNowUs();
   Cnx_FreeConnection(nc);

   IPCThread *t = IPC_DeclareThread(&listener->params, conn);
   if (t == NULL) {
      Warning("IPC: Accept connection for %d failed because failed to create thread.\n", fd);
      IPC_DestroyConnection(conn);   /* closes the descriptor */
      return;
   }
   IPC_SetDisconnectHandler(t, listener->disconnectHandler, NULL);
   /* The peer is not trusted: it must negotiate its version first. */
   free(t->threadIFName);
   t->threadIFName = NULL;
   t->threadMap = NULL;
   if (IPC_Connect(t) != 0) {
      IPC_DestroyThread(t);
      return;
   }
   Warning("Accepted new connection at %d for thread %s (%p)\n", fd, t->threadName, (void *)t);
   // Called last, so the callback receives a peer that is already registered for reading.
   if (listener->callback != NULL) {
      listener->callback(t, listener->data);
   }
}

// Sets up the listening connection, then the listener record, then the poll callback. The record
// joins the global list only after all of them succeed, so each list entry has a live callback for
// IPC_ConnectExit to remove.
Bool
IPC_PrepareToListen(IPCThreadParams *params, IPCListenerCallback callback, void *data,
                    IPCDisconnectHandler disconnectHandler)
{
   ASSERT(params != NULL && params->name != NULL);
   VMConnectParams cp = Cnx_NewConnectParams();
   VMConnection cnx = Cnx_NewConnection();
   Bool ok = cp != NULL && cnx != NULL;
   if (ok) {
      Cnx_SetLocalConnectionParams(cp, params->name, NULL, NULL);
      ok = Cnx_PrepareToListen(cp, cnx);
   }
   Cnx_FreeConnectParams(cp);
   IPCListener *l = NULL;
   if (ok) {
      ASSERT(Cnx_GetWaitFD(cnx, FALSE) >= 0);
      l = (IPCListener *)Util_SafeCalloc(1, sizeof *l);
      l->params = *params;
      // The struct copy shares the caller's name pointer; the duplicate lets the listener outlive
      // the caller's string.
      l->params.name = Util_SafeStrdup(params->name);
      l->cnx = cnx;
      l->callback = callback;
      l->data = data;
      l->disconnectHandler = disconnectHandler;
      ok = Poll_Callback(IPC_LISTEN_CLASS, IPC_LISTEN_FLAGS, IPCAcceptConnection, l, POLL_DEVICE,
                         (intptr_t)Cnx_GetWaitFD(cnx, FALSE), NULL) == 0;
   }
   // l is NULL when the failure came before the record was made; otherwise only the poll
   // registration failed, and nothing else refers to l yet.
   if (!ok) {
      if (l != NULL) {
         free((char *)l->params.name);
         free(l);
      }
      Cnx_FreeConnection(cnx);
      Msg_Post(MSG_ERROR, "@&!*@*@(msg.ipc.prepareToListenFailed)Failed to listen on socket : %s\n",
               params->name);
      return FALSE;
   }
   IPCState *st = IPC_GetState();
   l->next = st->listeners;
   st->listeners = l;
   return TRUE;
}

// Closes the listeners only; peers already accepted through them are not touched.
void
IPC_ConnectExit(void)
{
   IPCState *st = IPC_GetState();
   IPCListener *l = st != NULL ? st->listeners : NULL;
   while (l != NULL) {
      IPCListener *next = l->next;
      // Remove the callback before freeing, because it holds l as its client data.
      Poll_CallbackRemove(IPC_LISTEN_CLASS, IPC_LISTEN_FLAGS, IPCAcceptConnection, l, POLL_DEVICE);
      Cnx_FreeConnection(l->cnx);
      free((char *)l->params.name);
      free(l);
      l = next;
   }
   if (st != NULL) {
      st->listeners = NULL;
   }
   Cnx_ListenExit();
}

Bool
IPC_UseConfigFile(const char *path, Bool reg, const char *socketName)
{
   Bool r = Cnx_UseConfigFile(path, reg, socketName, FALSE);
   if (!r) {
      Msg_Post(MSG_ERROR, "@&!*@*@(msg.ipc.useConfigFileFailed)Failed to get exclusive lock on "
               "the config file. Another qarsen process could be running using this config "
               "file");
   }
   return r;
}
