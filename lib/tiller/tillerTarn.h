/*
 * VM operations over the server daemon's Tarn tree: snapshots and the
 * run-as user.  Each call joins a private database of its own to the
 * daemon's, on the VM handle's parameters, and tears it down before it
 * returns; the handle must be connected (its product must be the host
 * product).  Included by tiller.h.
 */
#ifndef QARSEN_TILLER_TILLERTARN_H
#define QARSEN_TILLER_TILLERTARN_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "pollGtk/poll.h"
#include "ssl/ssl.h"

typedef struct TillerVM TillerVM;
typedef struct ITarnPoll ITarnPoll;
typedef struct TarnCtx TarnCtx;

Bool Tiller_VMCreateSnapshot(TillerVM *vm);
Bool Tiller_VMRevertSnapshot(TillerVM *vm);
Bool Tiller_VMDeleteSnapshot(TillerVM *vm);
Bool Tiller_VMHasSnapshot(TillerVM *vm, Bool *has);
/* The user name is handed out (Tiller_Free); NULL when none is set. */
Bool Tiller_VMGetRunAsUser(TillerVM *vm, char **user);
/* A NULL user name removes the run-as user. */
Bool Tiller_VMSetRunAsUser(TillerVM *vm, const char *username, const char *password,
                           Bool check);

/*
 * Test seam: what opens the stream to the server daemon's Tarn service for
 * the handle's parameters (NULL: the authentication daemon); the stream, or
 * NULL with a connection library code and text (a new string).
 */
typedef SSLSock (*TillerServerdStreamFn)(const TillerConnectParams *cp, int *code, char **text);
void TillerTarnSetStreamFn(TillerServerdStreamFn fn);

/* The steps: Tarn's poll object on the Poll loop, and the connection of one call. */
ITarnPoll *TillerTarnPoll_AllocOnPoll(PollClassSet pollClass);
/* *remainingMs: what is left of the handle's time-out for the command that follows. */
Bool TillerConnectTARNToVM(TillerVM *vm, int32_t *remainingMs);
void TillerDisconnectTARNToVM(TillerVM *vm);
/* 0 done, -1 time-out, -2 error; *errMsg (freed with free) for the last two. */
int TillerWaitForCommandCompletion(TarnCtx *ctx, int32_t timeoutMs, int *errCode,
                                   char **errMsg);

#endif
