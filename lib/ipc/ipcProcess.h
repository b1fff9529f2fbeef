/*
 * IPC peers on POSIX: child programs joined by a socket pair, the child's
 * start-up on the inherited sockets, the console started as a VM's local
 * remote display, and listening sockets whose accepted connections become
 * peers (descriptors handed over by the authentication daemon).
 */
#ifndef QARSEN_IPC_IPCPROCESS_H
#define QARSEN_IPC_IPCPROCESS_H

#include "ipc/ipc.h"

struct Connection;

typedef void (*IPCListenerCallback)(IPCThread *thread, void *data);

typedef struct IPCListener {
   IPCThreadParams params;        /* name owned */
   struct Connection *cnx;
   struct IPCListener *next;
   IPCListenerCallback callback;
   void *data;
   IPCDisconnectHandler disconnectHandler;
} IPCListener;

/*
 * Starts execName (or, when NULL, only forks) joined by a socket pair.  The
 * child gets "-A fd", "-B fd" (peerSockets[0], when given and not -1) and
 * "-D fd" (a lock socket pair's end, when passLockFD is given) after its
 * first argument.  Answers the child's peer thread in the parent; in a
 * child forked without a program, (IPCThread *)-1 with its IPC end in
 * *parentFD.
 */
IPCThread *IPC_CreateProcess(IPCThreadParams *threadParams, int *peerSockets,
                             const char *execName, char *const *args, Bool super,
                             int *passLockFD, int *parentFD);
void IPC_SlaveInit(IPCThreadParams *selfP, IPCThreadParams *peerP, int parentFd, int peerFd,
                   IPCThread **ryxT, IPCThread **peerT);
void IPC_SlaveIDInit(IPCThread *ryx);
void IPC_Reset(void);
int IPC_GetRYXFD(void);
int IPC_GetChildPID(IPCThread *thread);
int IPC_GetFD(IPCThread *thread);
Bool IPC_CreateLocalRemoteUI(const char *cfgFilePath);

Bool IPC_ConnectInit(void);
void IPC_ConnectExit(void);
Bool IPC_PrepareToListen(IPCThreadParams *params, IPCListenerCallback callback, void *data,
                         IPCDisconnectHandler disconnectHandler);
Bool IPC_UseConfigFile(const char *path, Bool reg, const char *socketName);

#endif
