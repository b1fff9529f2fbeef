/*
 * Remote displays, the answers given when no display serves a request, the
 * hand-over of a console device to a remote VM, and the child start shared
 * with the compatibility program.
 *
 * A display program gets two socket pairs: over the first it serves the
 * VM's "mks" subtree as a Tarn database (mounted into the console's tree at
 * the VM's own path), over the second it receives its daemon connection as
 * one byte with the descriptor attached.  Children keep only 0..2 and the
 * descriptors handed to them: the console's server sockets and pipes must
 * not reach another program.
 */

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "misc/panic.h"
#include "remoteDevice/remoteDevice.h"
#include "tarncnx/tarncnx.h"
#include "user/log.h"
#include "vmclient/vmclientInt.h"

// Gives a VM a display, takes it away again, and answers display requests while none is there.
// VMClient_AttachMKS either claims a VM's display through an owner entry and mounts it from the
// VM's own connection, or connects to the daemon, starts a display program and passes that
// connection to it. The result is kept in client->mks: state 0 while attaching, 1 when usable, 2
// while being taken down. Detaching picks its route from the record's connection path and pid. A
// lost pipe arrives through a callback on the connection's "lastError", which detaches and then
// calls the disconnect callback stored at attach time.
#define MKS_EXIT_WAIT_MS 3000u

static const char kNoMksText[] =
   "Unable to acccess the mouse, keyboard and screen of the virtual machine";
static const char kExecFailed[] = "VMClient: the program could not be executed\n";


/* Child processes. */

TarnRet
VMClientSocketPair(int sv[2], bool nonBlocking, char **errText)
{
   // Close-on-exec keeps both ends out of programs started elsewhere in the process; VMClientSpawn
   // lifts the flag again for the ends a child is meant to have.
   int type = SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
   if (socketpair(AF_UNIX, type, 0, sv) != 0) {
      // After a failed asprintf the pointer's content is undefined, so it is reset to NULL before
      // a caller can print or free it.
      if (asprintf(errText, "socketpair() failed: %s", strerror(errno)) < 0) {
         *errText = NULL;
      }
      return TARN_E_MESSAGE;
   }
   return TARN_S_OK;
}


// Success means that the fork worked, not that the program runs: a failed execv shows up later as
// a child that exits with 1. args[0] is used as the path as it stands, without a PATH search.
TarnRet
VMClientSpawn(const std::vector<std::string> &args, const std::vector<int> &keep, pid_t *pid,
              char **errText)
{
   // The argument vector and the sorted descriptor list are built before the fork, because
   // allocating memory in the child could hang on a heap lock that another thread held at that
   // moment. The pointers borrow from args, which outlives the call.
   std::vector<char *> argv;
   for (const std::string &a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
   }
   argv.push_back(NULL);
   std::vector<int> kept(keep);
   std::sort(kept.begin(), kept.end());

   pid_t child = fork();
   if (child < 0) {
      if (asprintf(errText, "fork() failed: %s", strerror(errno)) < 0) {
         *errText = NULL;
      }
      return TARN_E_MESSAGE;
   }
   if (child == 0) {
      /* Only async-signal-safe calls from here on. */
      unsigned int from = 3;
      // Closes the gaps between the kept descriptors, which is why the list must be sorted. With
      // keep = {9, 5} the child closes 3 to 4, then 6 to 8, and after the loop everything from 10
      // up.
      for (int fd : kept) {
         if (fd < 3) {
            continue;
         }
         if ((unsigned int)fd > from) {
            close_range(from, (unsigned int)fd - 1, 0);
         }
         // Clears close-on-exec; without this the socket ends made by VMClientSocketPair would
         // vanish at the execv.
         fcntl(fd, F_SETFD, 0);
         from = (unsigned int)fd + 1;
      }
      close_range(from, ~0u, 0);
      execv(argv[0], argv.data());
      ssize_t w = write(2, kExecFailed, sizeof kExecFailed - 1);
      (void)w;
      // _exit rather than exit: the child must not run the console's exit handlers or flush its
      // copied stdio buffers a second time.
      _exit(1);
   }
   *pid = child;
   return TARN_S_OK;
}


// Monotonic, so a change of the wall clock cannot stretch or cut a wait. 2 s and 500000 ns give
// 2000500.
int64_t
VMClientNowUs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}


// Polls once per millisecond until the child is gone or ms has passed, then kills it. The caller
// must have told the child to end beforehand, by a signal or by closing its connection. With ms =
// 0 the child gets a single check before the kill.
void
VMClientReap(pid_t pid, uint32_t ms, const char *what)
{
   int64_t end = VMClientNowUs() + (int64_t)ms * 1000;
   for (;;) {
      int st;
      pid_t r = waitpid(pid, &st, WNOHANG);
      // ECHILD means there is no such child left to collect, for instance because it was reaped
      // elsewhere; that is as good as an exit seen here.
      if (r == pid || (r < 0 && errno == ECHILD)) {
         return;
      }
      if (r < 0 && errno != EINTR) {
         Warning("%s waitpid failed: %s\n", what, strerror(errno));
         break;
      }
      if (VMClientNowUs() >= end) {
         break;
      }
      usleep(1000);
   }
   Log("%s: The MKS process %d did not exit within %u ms after disconnecting. Terminating it "
       "forcefully...\n", what, (int)pid, ms);
   // SIGKILL cannot be caught or ignored, so the wait without WNOHANG that follows collects the
   // child and leaves no zombie.
   kill(pid, SIGKILL);
   while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
   }
}


// Takes over fd, also on failure: the caller must not close it afterwards. Timeout and
// cancellation are turned into TARN_E_MESSAGE or a text in errText, while other failures are
// returned with errText untouched.
TarnRet
VMClientAddPipe(TarnCtx *ctx, ITarnPoll *poll, int fd, uint32_t waitMs, const char *what,
                char *cnxPath, char **errText, const VMClientWait *wait)
{
   ITarnPipe *pipe = TarnPipe_AllocOnStreams((void *)(intptr_t)fd, FALSE);
   if (pipe == NULL) {
      if (asprintf(errText, "TarnPipe_AllocOnStreams(%d, FALSE) failed", fd) < 0) {
         *errText = NULL;
      }
      close(fd);
      return TARN_E_MESSAGE;
   }
   // Holds a reference of its own for the length of the call, so the pipe stays valid up to the
   // Release below however the connection attempt ends.
   pipe->AddRef(pipe);
   TarnRet ret = wait != NULL ? VMClientAddWaitedConnection(ctx, pipe, poll, waitMs, wait, cnxPath)
                              : VMClientAddBoundedConnection(ctx, pipe, poll, waitMs, cnxPath);
   pipe->Release(pipe);
   if (ret == TARN_E_TIMEOUT) {
      // Rounds up to whole seconds, so a bound of 1500 ms is reported as 2 seconds and one of 200
      // ms as 1 rather than 0.
      if (asprintf(errText, "%s did not answer within %u seconds", what,
                   (waitMs + 999) / 1000) < 0) {
         *errText = NULL;
      }
      ret = TARN_E_MESSAGE;
   } else if (ret == TARN_E_CANCELLED) {
      *errText = VMClientDup("Connect cancelled");
   }
   return ret;
}


/* One data byte with the descriptor attached. */
static TarnRet
VMClientSendFd(int sock, int fd)
{
   // A stream socket carries ancillary data only along with real data, hence the byte; its value
   // carries no meaning here.
   char byte = 0;
   struct iovec iov = { &byte, 1 };
   char ctl[CMSG_SPACE(sizeof(int))];
   memset(ctl, 0, sizeof ctl);
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = ctl;
   msg.msg_controllen = sizeof ctl;
   struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
   c->cmsg_level = SOL_SOCKET;
   c->cmsg_type = SCM_RIGHTS;
   // CMSG_LEN covers the header and the descriptor without trailing padding, whereas the buffer
   // above is sized with CMSG_SPACE, which includes it.
   c->cmsg_len = CMSG_LEN(sizeof(int));
   memcpy(CMSG_DATA(c), &fd, sizeof fd);
   ssize_t n;
   // MSG_NOSIGNAL turns a receiver that has already exited into an EPIPE error; otherwise SIGPIPE
   // could end the console. The sender's own descriptor stays open and remains the caller's to
   // close.
   while ((n = sendmsg(sock, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
   }
   if (n != 1) {
      Warning("Failed to send socket: %d %s\n", errno, strerror(errno));
      return TARN_E_FAIL;
   }
   return TARN_S_OK;
}


/* Display programs. */

static TarnRet
VMClientGetMKSPath(VMClient *client, std::string *path)
{
   // A path set through VMClient_SetRemoteMKSPath wins over the program looked up beside the
   // console, and the compatibility flag then has no say in the choice.
   if (!client->mksProgramPath.empty()) {
      *path = client->mksProgramPath;
      return TARN_S_OK;
   }
   return VMClientProgramBeside(client, (client->flags & VMCLIENT_FLAG_MKS_COMPAT)
                                        ? "qarsen-mksCompat" : "qarsen-remotemks", path);
}


// NULL and the empty string both bring back the default lookup. A display program that is already
// running is not affected; the path is read at the next attach.
void
VMClient_SetRemoteMKSPath(VMClient *client, const char *path)
{
   client->mksProgramPath = path != NULL ? path : "";
}


// Marks the descriptor as closed, so the shared clean-up paths may pass over it again without
// closing a number that has since been reused.
static void
VMClientCloseFd(int *fd)
{
   if (*fd >= 0) {
      close(*fd);
      *fd = -1;
   }
}


TarnRet
VMClient_ExecRemoteMKS(const char *host, int port, const char *cfgPath, const char *user,
                       const char *password, const char *programPath, const char *vmPath,
                       char *cnxPath, pid_t *pid, int *sock, Bool withM, TarnCtx *ctx,
                       ITarnPoll *poll, const VMClientWait *wait, char **errText)
{
   // The fixed default bound is used here, while attaches made for a client pass client->waitMs.
   // Note that errText and wait change places between the two signatures.
   return VMClientExecRemoteMKS(host, port, cfgPath, user, password, programPath, vmPath, cnxPath,
                                pid, sock, withM, ctx, poll, VMCLIENT_WAIT_MS, errText, wait);
}


// Runs in a chain where a failed step skips the later ones and falls through to the clean-up. On
// success cnxPath names the mounted database connection, *pid the child to reap and *sock the
// socket for later hand-overs. On failure the child is gone, *pid is 0 and *sock is -1.
TarnRet
VMClientExecRemoteMKS(const char *host, int port, const char *cfgPath, const char *user,
                      const char *password, const char *programPath, const char *vmPath,
                      char *cnxPath, pid_t *pid, int *sock, Bool withM, TarnCtx *ctx,
                      ITarnPoll *poll, uint32_t waitMs, char **errText, const VMClientWait *wait)
{
   char *text = NULL;
   *pid = 0;
   if (sock != NULL) {
      *sock = -1;
   }
   std::string key;
   TarnRet ret = VMClientVMKey(vmPath != NULL ? vmPath : "", &key);
   struct stat st;
   // Checked before anything is connected or forked, because a program that cannot be executed
   // would otherwise be noticed only as a pipe that gives no answer.
   if (ret >= 0 && stat(programPath, &st) != 0) {
      if (asprintf(&text, "Cannot find executable file \"%s\"", programPath) < 0) {
         text = NULL;
      }
      ret = TARN_E_MESSAGE;
   }
   int daemonFd = -1, db[2] = { -1, -1 }, hand[2] = { -1, -1 };
   Bool ssl = FALSE;
   int proto = 0;
   if (ret >= 0) {
      // The daemon connection comes before the child, so a refused or unreachable host starts no
      // program.
      ret = VMClientCnxConnect(host, port, "mks", cfgPath, user, password, &daemonFd, &ssl,
                               &proto, NULL, &text, wait);
   }
   // The database pair is non-blocking because its near end is served from the poll loop; the
   // hand-over pair blocks, so sending a descriptor is a plain call.
   if (ret >= 0 && (ret = VMClientSocketPair(db, true, &text)) >= 0) {
      ret = VMClientSocketPair(hand, false, &text);
   }
   if (ret >= 0) {
      char start[510];
      int n = snprintf(start, sizeof start, "tarnPipeHandle=%d; vm=%s; gui=true", db[1],
                       key.c_str());
      // Rejects a start string that was cut off, since a shortened one would give the program a
      // wrong VM or lose its last setting. With db[1] = 12 the string begins "tarnPipeHandle=12;
      // vm=".
      if (n < 0 || (size_t)n >= sizeof start || proto < 0 || proto > 9999999) {
         ret = TARN_E_INVALID_ARG;
      } else {
         // An option that does not apply is passed as an empty argument instead of being left out,
         // so the vector has the same length in each case.
         std::vector<std::string> args = { programPath, "-@", start, "-H",
                                           std::to_string(hand[1]), "-R", ssl ? "" : "-I",
                                           withM ? "-M" : "", "-P", std::to_string(proto) };
         Log("VMClient: starting the display program %s\n", programPath);
         ret = VMClientSpawn(args, { db[1], hand[1] }, pid, &text);
      }
   }
   // The child has its own copies by now. While the console kept these ends open, it would not see
   // end-of-file on its own ends when the program exits.
   VMClientCloseFd(&db[1]);
   VMClientCloseFd(&hand[1]);
   if (ret >= 0) {
      // The message waits in the socket until the program reads it, so the child need not have got
      // as far as its main loop.
      ret = VMClientSendFd(hand[0], daemonFd);
   }
   // Closing is right after a successful send too: the descriptor in transit holds its own
   // reference to the connection.
   VMClientCloseFd(&daemonFd);
   if (ret >= 0) {
      // VMClientAddPipe owns the descriptor from here on, so it is taken out of db first; the
      // CloseFd below would otherwise close it twice.
      int fd = db[0];
      db[0] = -1;
      std::string what = std::string("The display program ") + programPath;
      ret = VMClientAddPipe(ctx, poll, fd, waitMs, what.c_str(), cnxPath, &text, wait);
   }
   VMClientCloseFd(&db[0]);
   if (ret < 0) {
      // The program is told to stop and given up to 3000 ms before it is killed, so a failed start
      // leaves neither a process nor a zombie.
      VMClientCloseFd(&hand[0]);
      if (*pid > 0) {
         kill(*pid, SIGTERM);
         VMClientReap(*pid, MKS_EXIT_WAIT_MS, "VMClient_ExecRemoteMKS");
         *pid = 0;
      }
   } else if (sock != NULL) {
      *sock = hand[0];
   } else {
      VMClientCloseFd(&hand[0]);
   }
   // With errText the caller receives the text, which may be NULL even on failure; without it the
   // text is freed here.
   if (errText != NULL) {
      *errText = text;
   } else {
      free(text);
   }
   return ret;
}


/* The credentials of a VM's server connection; none for a VM without one. */
struct VMClientCreds {
   // False makes callers pass a NULL host, and lets VMClient_AttachMKS consider mounting the VM's
   // display directly.
   bool hasHost = false;
   std::string host, user, password;
   // Kept apart from the name, so that "no user" reaches the connect as NULL and not as an empty
   // string.
   bool hasUser = false;
   int port = 0;
   ~VMClientCreds()
   {
      if (!password.empty()) {
         memset(&password[0], 0, password.size());
      }
   }
};


// Returns NULL for an unknown VM or one without a server record and leaves *c at its defaults.
// Callers here ignore the result and go by hasHost and hasUser.
static const VMClientHost *
VMClientGetVMCredentials(VMClient *client, const std::string &vm, VMClientCreds *c)
{
   auto v = client->vms.find(vm);
   if (v == client->vms.end()) {
      return NULL;
   }
   const VMClientHost *h = VMClientFindHost(client, v->second.hostCnxPath.c_str());
   if (h == NULL) {
      return NULL;
   }
   if (h->hasUrl && VMClientSplitHostPort(h->url.c_str(), &c->host, &c->port) >= 0) {
      c->hasHost = true;
   }
   c->hasUser = h->hasUser;
   c->user = h->user;
   c->password = h->password;
   return h;
}


// Names this console and this record: process 4660 gives "1234." followed by the record's address.
// The record must therefore stay at the same address from claim to release, or the release would
// not recognise its own entry.
static std::string
VMClientOwnerId(const VMClientMKS *rec)
{
   char id[64];
   snprintf(id, sizeof id, "%x.%p", (unsigned)getpid(), (const void *)rec);
   return id;
}


// Declared ahead because detaching needs the callback's address to unregister it, while the
// callback itself detaches.
static void VMCCbMKSDisconnect(VMClient *client, TarnUpdate *updates);


static void
VMClientDetachRemoteMKS(VMClient *client, const std::string &vm, VMClientMKS *rec, int state)
{
   TarnCtx *ctx = VMClientCloneCtx(client);
   ASSERT_MEM_ALLOC(ctx);
   (void)Tarn_SetCurrentPath(ctx, "/");
   TarnRet ret = TARN_S_OK;
   // The callback goes before the connection does, so that the removal made here is not reported
   // as a loss.
   if (!rec->mksCnxPath.empty()) {
      (void)Tarn_UnregisterCallback(client->ctx, (rec->mksCnxPath + "lastError").c_str(),
                                    (void *)VMCCbMKSDisconnect);
      ret = Tarn_RemoveConnection(Tarn_GetDb(client->ctx), rec->mksCnxPath.c_str());
   }
   if (rec->pid > 0) {
      // The program is expected to exit once its connection is removed, so the wait comes after
      // that. The shorter bound applies: a client bound of 1000 ms waits 1000, one of 30000 waits
      // 3000.
      VMClientReap(rec->pid, std::min(MKS_EXIT_WAIT_MS, client->waitMs), "VMClient_DetachMKS");
   }
   VMClientCloseFd(&rec->handOverSock);
   (void)Tarn_Unset(ctx, (vm + "mks/").c_str());
   // The record is emptied even if the removal failed, so a record kept for a new attach (state 0)
   // does not start with an old path or pid.
   rec->state = state;
   rec->mksCnxPath.clear();
   rec->pid = 0;
   if (ret < 0) {
      Warning("VMClientDetachRemoteMKS failed: %s\n", Tarn_GetErrorText(ret));
   }
   Tarn_FreeCtx(ctx);
}


static void
VMClientDetachLocalMKS(VMClient *client, const std::string &vm, VMClientMKS *rec, int state)
{
   TarnCtx *ctx = VMClientCloneCtx(client);
   ASSERT_MEM_ALLOC(ctx);
   (void)Tarn_SetCurrentPath(ctx, "/");
   std::string id = VMClientOwnerId(rec);
   char owner[256] = "";
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret >= 0) {
      // Compares and removes in one transaction, so a claim that another console has made in the
      // meantime stays in place.
      if (Tarn_Get(ctx, (vm + "ryx/localMksOwner").c_str(), owner, sizeof owner) >= 0 &&
          id == owner) {
         ret = Tarn_Unset(ctx, (vm + "ryx/localMksOwner").c_str());
      }
      TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
      ret = ret < 0 ? ret : end;
      // A transaction that went stale or lost its pipe is not counted as a detach failure; the
      // unmount below still runs.
      if (ret == TARN_E_STALE || ret == TARN_E_PIPE_BROKEN) {
         ret = TARN_S_OK;
      }
   }
   auto v = client->vms.find(vm);
   if (v != client->vms.end() && !v->second.hostCnxPath.empty()) {
      // The VM record must still exist here, since it names the connection to unmount from.
      // VMClient_DisconnectVM therefore detaches the display before it erases the VM.
      TarnRet r = VMClientRequestUnmount(client, v->second.hostCnxPath.c_str(),
                                         (vm + "mks/").c_str(), TRUE);
      ret = ret < 0 ? ret : r;
   }
   rec->state = state;
   if (ret < 0) {
      Warning("VMClientDetachLocalMKS failed: %s\n", Tarn_GetErrorText(ret));
   }
   Tarn_FreeCtx(ctx);
}


static void
VMClientDetach(VMClient *client, const std::string &vm, VMClientMKS *rec, int state)
{
   // A display program leaves a connection path or a pid in its record; a claimed local display
   // leaves neither.
   if (rec->mksCnxPath.empty() && rec->pid == 0) {
      VMClientDetachLocalMKS(client, vm, rec, state);
   } else {
      VMClientDetachRemoteMKS(client, vm, rec, state);
   }
}


TarnRet
VMClient_DetachMKS(VMClient *client, const char *vmPath)
{
   std::string vm = VMClientJoin(vmPath, "");
   auto m = client->mks.find(vm);
   // A record in state 0 is still being attached and one in state 2 is already being detached, so
   // both are left to the call that is working on them.
   if (m == client->mks.end() || m->second.state != 1) {
      return TARN_S_OK;
   }
   VMClientDetach(client, vm, &m->second, 2);
   client->mks.erase(vm);
   return TARN_S_OK;
}


static void
VMCCbMKSDisconnect(VMClient *client, TarnUpdate *updates)
{
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      /* Only a loss counts: the value goes from 0 to the pipe's error. */
      if (u->action != TARN_ACTION_SET || u->path == NULL ||
          (u->value != NULL && strcmp(u->value, "0") == 0)) {
         continue;
      }
      Log("VMCCbMKSDisconnect\n");
      std::string cnx = u->path;
      // Cuts the last element off: ".../7/lastError" becomes ".../7/", the form kept in
      // mksCnxPath. Starting two characters from the end steps over a trailing slash.
      size_t slash = cnx.rfind('/', cnx.size() >= 2 ? cnx.size() - 2 : 0);
      cnx = slash == std::string::npos ? cnx : cnx.substr(0, slash + 1);
      auto m = client->mks.begin();
      while (m != client->mks.end() && m->second.mksCnxPath != cnx) {
         ++m;
      }
      if (m == client->mks.end()) {
         Log("VMCCbMKSDisconnect: Couldn't find the open VM\n");
         continue;
      }
      // Copied out first, because the detach erases the record that holds them. The callback runs
      // last and may attach the same VM again.
      VMClientMKSDisconnectFn cb = m->second.disconnectCb;
      void *data = m->second.disconnectData;
      std::string vm = m->first;
      TarnRet ret = VMClient_DetachMKS(client, vm.c_str());
      if (ret < 0) {
         Warning("VMCCbMKSDisconnect failed: ret = %s\n", Tarn_GetErrorText(ret));
         return;
      }
      if (cb != NULL) {
         cb(data);
      }
      return;
   }
}


/* Starts the display program for the VM and mounts its "mks" subtree. */
static TarnRet
VMClientAttachRemoteMKS(VMClient *client, TarnCtx *ctx, const std::string &vm,
                        const char *cfgPath, const VMClientCreds &creds, VMClientMKS *rec)
{
   std::string program;
   if (VMClientGetMKSPath(client, &program) < 0) {
      VMClientSetError(client, "Cannot find the display program");
      return TARN_E_MESSAGE;
   }
   char cnx[TARN_PATH_SIZE];
   char *text = NULL;
   pid_t pid = 0;
   int sock = -1;
   TarnRet ret = VMClientExecRemoteMKS(creds.hasHost ? creds.host.c_str() : NULL, creds.port,
                                       cfgPath, creds.hasUser ? creds.user.c_str() : NULL,
                                       creds.password.c_str(), program.c_str(), vm.c_str(), cnx,
                                       &pid, &sock, (client->flags & VMCLIENT_FLAG_MKS_M) != 0,
                                       client->ctx, client->poll, client->waitMs, &text);
   VMClientTakeError(client, text);
   if (ret < 0) {
      return ret;
   }
   // Stored before the mount is tried: if a later step fails, VMClient_AttachMKS sees these fields
   // and detaches, which ends the program.
   rec->mksCnxPath = cnx;
   rec->pid = pid;
   rec->handOverSock = sock;
   // The old local copy is dropped first, so values from an earlier display are not taken for
   // those of the new one.
   std::string mks = vm + "mks/";
   (void)Tarn_Unset(ctx, mks.c_str());
   ret = Tarn_Mount(ctx, cnx, mks.c_str(), mks.c_str(), client->waitMs);
   if (ret == TARN_S_FALSE || ret == TARN_E_TIMEOUT) {
      VMClientSetError(client, "The display program for %s did not answer within %u seconds",
                       vm.c_str(), (client->waitMs + 999) / 1000);
      ret = TARN_E_MESSAGE;
   }
   if (ret >= 0) {
      // Watches for the loss of the program's pipe; VMCCbMKSDisconnect finds the record again by
      // this connection path.
      ret = Tarn_RegisterCallback(client->ctx, (std::string(cnx) + "lastError").c_str(),
                                  TARN_CB_UPDATES, (void *)VMCCbMKSDisconnect);
   }
   return ret;
}


/* Claims the local VM's display for this console; 1 when another owner holds it. */
static TarnRet
VMClientClaimLocalMKS(VMClient *client, TarnCtx *ctx, const std::string &vm, VMClientMKS *rec,
                      bool *claimed)
{
   std::string id = VMClientOwnerId(rec);
   char owner[256] = "";
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret < 0) {
      return ret;
   }
   if (Tarn_Get(ctx, (vm + "ryx/localMksOwner").c_str(), owner, sizeof owner) < 0) {
      owner[0] = '\0';
   }
   // An owner is already entered. The transaction is dropped and TARN_S_FALSE makes the caller
   // start a display program instead.
   if (owner[0] != '\0') {
      Tarn_EndTransaction(ctx, FALSE);
      return TARN_S_FALSE;
   }
   ret = Tarn_Set(ctx, (vm + "ryx/localMksOwner").c_str(), id.c_str());
   TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
   ret = ret < 0 ? ret : end;
   if (ret == TARN_E_STALE) {
      return TARN_S_FALSE;   /* another console won */
   }
   if (ret < 0) {
      return ret;
   }
   *claimed = true;
   // From here on the claim is ours, and *claimed tells the caller to release it should the mount
   // fail.
   std::string mks = vm + "mks/";
   (void)Tarn_Unset(ctx, mks.c_str());
   // The VM record exists and names a connection: a VM without one has either returned early in
   // VMClient_AttachMKS or been sent to the program.
   ret = Tarn_Mount(ctx, client->vms[vm].hostCnxPath.c_str(), mks.c_str(), mks.c_str(),
                    client->waitMs);
   return VMClientWaitFailed(client, VMClientFindHost(client, client->vms[vm].hostCnxPath.c_str()),
                             ret);
}


// Attaching twice is harmless: a healthy display is kept as it is, with its first callback, and a
// stale one is detached and replaced. On failure the record is removed again, so a later call
// starts afresh.
TarnRet
VMClient_AttachMKS(VMClient *client, const char *vmPath, VMClientMKSDisconnectFn cb,
                   void *cbData)
{
   VMClientClearError(client);
   std::string vm = VMClientJoin(vmPath, "");
   TarnCtx *ctx = VMClientCloneCtx(client);
   ASSERT_MEM_ALLOC(ctx);
   (void)Tarn_SetCurrentPath(ctx, "/");
   Bool forceRemote = FALSE;
   if (Tarn_GetBool(ctx, "/user/prefState/val/mks/forceRemoteMks", &forceRemote) < 0) {
      forceRemote = FALSE;
   }
   auto v = client->vms.find(vm);
   bool hasVM = v != client->vms.end();
   uint32_t vmFlags = hasVM ? v->second.flags : 0;
   TarnRet ret = TARN_S_OK;
   if (hasVM && v->second.hostCnxPath.empty() && !(vmFlags & 0x80000000u)) {
      Tarn_FreeCtx(ctx);
      return TARN_S_OK;   /* a local VM the console does not show through the program */
   }
   auto m = client->mks.find(vm);
   if (m != client->mks.end()) {
      VMClientMKS &rec = m->second;
      if (rec.state != 1) {
         Tarn_FreeCtx(ctx);
         return TARN_E_IN_PROGRESS;
      }
      bool healthy;
      // A display program is healthy while its connection reports 0 in "lastError"; a local claim
      // is healthy while the owner entry still carries this record's id.
      if (!rec.mksCnxPath.empty()) {
         int32_t lastError = 0;
         healthy = Tarn_GetInt(ctx, (rec.mksCnxPath + "lastError").c_str(), &lastError) >= 0 &&
                   lastError == 0;
      } else {
         char owner[256] = "";
         healthy = Tarn_Get(ctx, (vm + "ryx/localMksOwner").c_str(), owner, sizeof owner) >= 0 &&
                   VMClientOwnerId(&rec) == owner;
      }
      if (healthy) {
         Tarn_FreeCtx(ctx);
         return TARN_S_OK;
      }
      // State 0 keeps the record in the map, where the lookup below finds it and fills it anew.
      VMClientDetach(client, vm, &rec, 0);   /* stale: attach again */
   }
   VMClientMKS &rec = client->mks[vm];
   ASSERT(rec.state == 0);
   rec.disconnectCb = cb;
   rec.disconnectData = cbData;

   char *cfg = NULL;
   ret = Tarn_AllocGet(ctx, NULL, (vm + "cfgPath").c_str(), &cfg);
   VMClientCreds creds;
   VMClientGetVMCredentials(client, vm, &creds);
   // The program is used for a VM with a server address, for one the console has no record of,
   // when the preference forces it, or when the VM's top flag bit is set. Otherwise the direct
   // claim is tried, and the program follows if that claim is taken.
   bool program = creds.hasHost || !hasVM || forceRemote || (vmFlags & 0x80000000u);
   bool claimed = false;
   if (ret >= 0 && !program) {
      ret = VMClientClaimLocalMKS(client, ctx, vm, &rec, &claimed);
      program = ret == TARN_S_FALSE;
   }
   if (ret >= 0 && program) {
      ret = VMClientAttachRemoteMKS(client, ctx, vm, cfg, creds, &rec);
   }
   free(cfg);
   if (ret >= 0) {
      rec.state = 1;
   } else {
      // Detaches only what was really set up. A claim that failed early must not trigger an
      // unmount.
      if (claimed || !rec.mksCnxPath.empty() || rec.pid > 0) {
         VMClientDetach(client, vm, &rec, 2);
      }
      client->mks.erase(vm);
   }
   Tarn_FreeCtx(ctx);
   return ret < 0 ? ret : TARN_S_OK;
}


TarnRet
VMClient_ReconnectMKS(VMClient *client, const char *host, int port, const char *cfgPath,
                      const char *user, const char *password, const char *vmPath)
{
   VMClientClearError(client);
   auto m = client->mks.find(VMClientJoin(vmPath, ""));
   // A directly mounted display has no program and so no hand-over socket; like an absent display
   // it counts as success.
   if (m == client->mks.end() || m->second.state != 1 || m->second.mksCnxPath.empty()) {
      return TARN_S_OK;   /* nothing to hand a connection to */
   }
   int fd = -1;
   Bool ssl = FALSE;
   char *text = NULL;
   TarnRet ret = VMClientCnxConnect(host, port, "mks", cfgPath, user, password, &fd, &ssl, NULL,
                                    NULL, &text);
   VMClientTakeError(client, text);
   if (ret < 0) {
      return ret;
   }
   // Uses the socket kept since the program was started. The local copy of the descriptor is
   // closed whether or not the send worked.
   ret = VMClientSendFd(m->second.handOverSock, fd);
   close(fd);
   return ret;
}


/* Answers without a display. */

static void
VMCNoMksOpCb(VMClient *client, TarnUpdate *updates)
{
   // Handles a single SET; a batch or a removal is ignored, which also covers the removal of "new"
   // made further down.
   if (updates == NULL || updates->next != NULL || updates->action != TARN_ACTION_SET ||
       updates->path == NULL) {
      return;
   }
   TarnDb *db = Tarn_GetDb(client->ctx);
   char pub[TARN_PATH_SIZE];
   if (Tarn_GetPubConnection(db, updates->path, pub) == TARN_S_OK) {
      return;   /* a display program serves it */
   }
   std::string changed = updates->path;
   while (!changed.empty() && changed.back() == '/') {
      changed.pop_back();
   }
   // ".../grabState/new" splits into ".../grabState/" and "new". For a capture job,
   // ".../captureScreenJob/3/run" gives the directory ".../captureScreenJob/3/", and the status is
   // written there.
   std::string dir = changed.substr(0, changed.rfind('/') + 1);
   std::string key = changed.substr(dir.size());
   TarnCtx *ctx = NULL;
   TarnRet ret = Tarn_CloneCtx(client->ctx, TARN_CLONE_USER, &ctx);
   std::string target = dir;   /* a capture job: the entry holding "run" */
   if (ret >= 0 && key == "new") {
      /* The request path written into "new" is relative to "new" itself. */
      const char *req = updates->value != NULL ? updates->value : "";
      char abs[TARN_PATH_SIZE] = "";
      if (req[0] == '\0') {
         Tarn_FreeCtx(ctx);
         return;   /* the request was taken back */
      }
      ret = Tarn_SetCurrentPath(ctx, (changed + "/").c_str());
      if (ret >= 0) {
         ret = Tarn_GetAbsPath(ctx, req, abs);
      }
      target = VMClientJoin(abs, "");
   }
   if (ret >= 0) {
      (void)Tarn_SetCurrentPath(ctx, "/");
      ret = Tarn_BeginTransaction(ctx);
   }
   // Status, error details and the removal of "new" go into one transaction, so a requester does
   // not see an error without its id and text.
   if (ret >= 0) {
      ret = Tarn_Set(ctx, (target + "status").c_str(), "error");
      if (ret >= 0) {
         ret = Tarn_Set(ctx, (target + "status/error/id").c_str(), "-43");
      }
      if (ret >= 0) {
         ret = Tarn_Set(ctx, (target + "status/error/text").c_str(), kNoMksText);
      }
      if (ret >= 0 && key == "new") {
         ret = Tarn_Unset(ctx, changed.c_str());
      }
      TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
      ret = ret < 0 ? ret : end;
   }
   if (ret < 0) {
      Warning("VMCNoMksOpCb failed: %s\n", Tarn_GetErrorText(ret));
   }
   if (ctx != NULL) {
      Tarn_FreeCtx(ctx);
   }
}


TarnRet
VMClientNoMksRegister(VMClient *client)
{
   static const char *const paths[] = { "/vm/#/mks/windowState/new", "/vm/#/mks/grabState/new",
                                        "/vm/#/mks/captureScreenJob/#/run" };
   TarnRet ret = TARN_S_OK;
   // A failed path does not stop the others from being registered; the last failure is what the
   // caller gets.
   for (const char *p : paths) {
      TarnRet r = Tarn_RegisterCallback(client->ctx, p, TARN_CB_UPDATES, (void *)VMCNoMksOpCb);
      if (r < 0) {
         Warning("VMCNoMksRegister failed: %s\n", Tarn_GetErrorText(r));
         ret = r;
      }
   }
   return ret;
}


/* Remote devices. */

static void
VMClientRemoteDeviceEnd(void *data, int state, int code)
{
   (void)data;
   Log("RemoteDeviceDisconnect %d:%d\n", state, code);
}


// Returns once the connect has been handed to the device layer. What happens to the device
// afterwards reaches VMClientRemoteDeviceEnd, which just logs it, so TARN_S_OK does not promise a
// working device.
TarnRet
VMClient_AttachRemoteDevice(const char *host, int port, const char *cfgPath, const char *user,
                            const char *password, const char *vmPath, const char *deviceName,
                            const RemoteDeviceDesc *info, const VMClientWait *wait, char **errText)
{
   (void)vmPath;
   *errText = NULL;
   int fd = -1;
   Bool ssl = FALSE;
   std::string hostId;
   TarnRet ret = VMClientCnxConnect(host, port, "remoteDevice", cfgPath, user, password, &fd,
                                    &ssl, NULL, &hostId, errText, wait);
   SSLSock sock = NULL;
   if (ret >= 0) {
      /* Here, not in the device layer: a silent service is the user's to hear of. */
      ret = VMClientSSLHandshake(host, port, fd, ssl, hostId, wait, &sock, errText);
   }
   if (ret < 0) {
      return ret;
   }
   RemoteDevice *dev = RemoteDevice_Open(info);
   if (dev == NULL) {
      // No device has taken the socket over yet, so it is shut down here.
      SSL_Shutdown(sock);
      return TARN_E_INVALID_ARG;
   }
   RemoteDeviceConnectParams p;
   memset(&p, 0, sizeof p);
   p.method = REMOTEDEVICE_CONNECT_SOCK;
   p.deviceName = deviceName;
   p.sock.sock = sock;
   RemoteDevice_Connect(&p, dev, VMClientRemoteDeviceEnd, NULL);
   return TARN_S_OK;
}


TarnRet
VMClient_ConnectRemoteDevice(VMClient *client, const char *vmPath, const char *deviceName,
                             const RemoteDeviceDesc *info)
{
   VMClientClearError(client);
   std::string vm = VMClientJoin(vmPath, "");
   TarnCtx *ctx = VMClientCloneCtx(client);
   ASSERT_MEM_ALLOC(ctx);
   (void)Tarn_SetCurrentPath(ctx, "/");
   char state[64] = "";
   char *cfg = NULL;
   TarnRet ret = TARN_S_OK;
   // An unreadable state counts as not powered on, and the request is then refused before any
   // connection is made.
   if (Tarn_Get(ctx, (vm + "ryx/execState/val").c_str(), state, sizeof state) < 0 ||
       strcmp(state, "poweredOn") != 0) {
      ret = TARN_E_BAD_STATE;
   } else {
      ret = Tarn_AllocGet(ctx, NULL, (vm + "cfgPath").c_str(), &cfg);
   }
   Tarn_FreeCtx(ctx);
   if (ret >= 0) {
      VMClientCreds creds;
      VMClientGetVMCredentials(client, vm, &creds);
      char *text = NULL;
      ret = VMClient_AttachRemoteDevice(creds.hasHost ? creds.host.c_str() : NULL, creds.port,
                                        cfg, creds.hasUser ? creds.user.c_str() : NULL,
                                        creds.password.c_str(), vm.c_str(), deviceName, info,
                                        NULL, &text);
      VMClientTakeError(client, text);
   }
   free(cfg);
   return ret;
}
