/*
 * Changing the process's user and group IDs.  Each call returns the
 * system call's result (0, or -1 with errno); (uid_t)-1 leaves an ID as it is.
 *
 * Code that must act as root for one operation brackets it with
 * Id_BeginSuperUser / Id_EndSuperUser.
 */
#ifndef QARSEN_USER_ID_H
#define QARSEN_USER_ID_H

#include <sys/types.h>

#include "misc/basicTypes.h"

int Id_SetUid(uid_t euid);
int Id_SetGid(gid_t egid);
int Id_SetRESUid(uid_t uid, uid_t euid, uid_t suid);
int Id_SetRESGid(gid_t gid, gid_t egid, gid_t sgid);
int Id_SetREUid(uid_t uid, uid_t euid);
int Id_SetREGid(gid_t gid, gid_t egid);

/*
 * Makes root the effective user when the process can be root at all (its
 * real or saved user is 0); otherwise nothing changes.  Returns the
 * effective user to hand to Id_EndSuperUser.
 */
uid_t Id_BeginSuperUser(void);

/*
 * Restores the effective user saved by Id_BeginSuperUser.  Panics when that
 * fails: going on with root rights by mistake is worse than stopping.
 */
void Id_EndSuperUser(uid_t savedEuid);

#endif
