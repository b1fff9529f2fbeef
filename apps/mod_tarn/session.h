/*
 * Web sessions: the logins that the server's other modules keep for their
 * users, stored below /sessionMgr/sessions/# in the shared database so that
 * every process of the server sees them.  A session is opened by the server
 * daemon, which checks the credentials; its identifier (sessionKey.h) is
 * what the pages hand to the browser.  Each session has a user context that
 * acts with its user's rights and collects the changes of the host and VM
 * trees between two deliveries, and a shared-area lock that orders its
 * deletion and deliveries across processes.
 *
 * Returned strings, contexts and lists are the caller's to free; an
 * identifier without a live session, a malformed one and an expired one
 * all give NULL or FALSE.
 */
#ifndef QARSEN_MOD_TARN_SESSION_H
#define QARSEN_MOD_TARN_SESSION_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "tarn/tarn.h"

/*
 * The file holding the password scrambling key (the server daemon's own,
 * 12 letters), readable by root and the server's user only.
 */
#define MODTARN_SESSION_KEY_FILE_PREF "wbc.tarn.sessionKeyFile"
#define MODTARN_SESSION_KEY_FILE_DEFAULT "/etc/qarsen/webSessionKey"

/*
 * How long a login waits for the server daemon's answer, in milliseconds
 * (at most 60 000): a few seconds, well below the web server's request
 * time-out, so that a daemon that hangs cannot hold every server process.
 */
#define MODTARN_LOGIN_WAIT_MS_PREF "wbc.tarn.loginWaitMs"
#define MODTARN_LOGIN_WAIT_MS_DEFAULT 5000

/* The other modules of the server call these by their plain names. */
extern "C" {

/* Seconds a session lasts when the caller passes a length below -1. */
extern int32_t gSessionDuration;

Bool ModTarnSession_Init(TarnDb *db, const char *namedPipeDir);
void ModTarnSession_Exit(void);
/* The clean-up every 3 seconds on this process's poll loop. */
void ModTarnSession_RegisterPeriodicCleanup(void);

/* sessionLength: seconds, -1 never expires, 0 only checks the login. */
char *ModTarnSession_NewSession(const char *username, const char *passwd, int32_t sessionLength);
char *ModTarnSession_ValidateSession(const char *sessionId);
Bool ModTarnSession_IsSessionValid(const char *sessionId);
void ModTarnSession_DeleteSession(const char *sessionId);
TarnCtx *ModTarnSession_GetTempContext(const char *sessionId);
TarnCtx *ModTarnSession_GetNoUserContext(void);
/*
 * The changes since the last delivery, in order: nodes, path and value
 * allocated with malloc (free each; next links TarnUpdateInfo nodes).
 */
TarnUpdateInfo *ModTarnSession_GetUpdates(const char *sessionId);
char *ModTarnSession_GetUsername(const char *sessionId);
char *ModTarnSession_GetUserToken(const char *sessionId);
char *ModTarnSession_GetPassword(const char *sessionId);

}  // extern "C"

Bool ModTarnSessionDeclSchema(TarnDb *db);

/* Inside the module: */
/* How long a login waits for the server (the setting, bounded), in ms. */
int32_t ModTarnSessionLoginWaitMs(void);
void ModTarnSessionPeriodicCleanup(void *unused);
void ModTarnSessionFreeUpdates(TarnUpdateInfo *list);
/* Test seam: the sessions' clock in seconds since the epoch (NULL: time()). */
typedef int64_t (*ModTarnSessionClockFn)(void);
void ModTarnSessionSetClock(ModTarnSessionClockFn now);

#endif
