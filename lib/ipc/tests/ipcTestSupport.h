/*
 * Test support: setting up IPC in a process (this one or a forked child),
 * declaring a peer over one end of a socket pair, and running the main loop
 * of either build until a condition holds.
 */
#ifndef QARSEN_IPC_TESTS_IPCTESTSUPPORT_H
#define QARSEN_IPC_TESTS_IPCTESTSUPPORT_H

#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef QARSEN_WEB
#include <glib.h>
#endif

#include <functional>

#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "thread/vthread.h"

namespace ipctest {

inline int64_t NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* One turn of the program's main loop. */
inline void MainLoopTurn()
{
#ifdef QARSEN_WEB
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 2000);
#else
   if (!g_main_context_iteration(NULL, FALSE)) {
      usleep(200);
   }
#endif
}

inline bool RunUntil(const std::function<bool()> &pred, int ms = 5000)
{
   for (int64_t end = NowMs() + ms; !pred() && NowMs() < end;) {
      MainLoopTurn();
   }
   return pred();
}

/* IPC for this process under myName (module, roles), with the main loop hooked. */
inline void StartIPC(const char *myName, IPCModule module, uint32_t roles)
{
   if (CommonState_Get() == NULL) {
      CommonState_Init();
   }
#ifdef QARSEN_WEB
   Poll_Init(POLL_BEHAVIOR_DEFAULT);
#else
   if (vthreadCurIDKey == VTHREAD_INVALID_KEY) {
      VThread_Init(VTHREAD_MAIN_ID, "main");   /* the console's start-up does this */
   }
   Poll_InitGtk(NULL);
#endif
   IPC_Init(NULL);
   IPCThreadParams p;
   IPC_InitParams(&p, myName, module, roles, FALSE);
   IPC_RemoteInit(&p);
   RYXfer_Init();
}

inline void StopIPC()
{
   IPC_CleanUp();
#ifdef QARSEN_WEB
   Poll_Exit();
#else
   Poll_ExitGtk();
#endif
}

inline IPCThread *DeclarePeer(int fd, const char *name, IPCModule module, uint32_t roles,
                              Bool client, Bool trusted = FALSE)
{
   IPCConnection *c = IPC_CreateConnection(SOCKETS, fd, trusted);
   IPCThreadParams p;
   IPC_InitParams(&p, name, module, roles, client);
   IPCThread *t = IPC_DeclareThread(&p, c);
   if (t != NULL) {
      IPC_Connect(t);
   } else {
      IPC_DestroyConnection(c);   /* refused: the connection is still ours (closes fd) */
   }
   return t;
}

/* Records how peers were lost; processes under test must survive losses. */
struct LossLog {
   int count = 0;
   bool lastUnexpected = false;
};

inline void RecordLoss(IPCThread *, void *data, Bool unexpected)
{
   LossLog *log = (LossLog *)data;
   log->count++;
   log->lastUnexpected = unexpected != 0;
}

/*
 * Forks a child that runs body(fd) on its end of a socket pair and exits
 * with body's result; returns the child's pid and this side's end.
 */
inline pid_t ForkPeer(const std::function<int(int fd)> &body, int *myEnd)
{
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      return -1;
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(sv[0]);
      int rc = body(sv[1]);
      _exit(rc);
   }
   close(sv[1]);
   *myEnd = sv[0];
   return pid;
}

inline int WaitChild(pid_t pid, int ms = 10000)
{
   int status = 0;
   for (int64_t end = NowMs() + ms; NowMs() < end;) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
         return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(1000);
   }
   kill(pid, SIGKILL);
   waitpid(pid, &status, 0);
   return -1;
}

}  // namespace ipctest

#endif
