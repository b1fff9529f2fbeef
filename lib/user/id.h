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
 * Makes root the effective user when the process can be root at all (one
 * of its real, effective or saved users is 0); otherwise nothing changes.
 * Returns what Id_EndSuperUser needs: whether root was already effective.
 * TRUE in *switched (optional) when the effective user is now root.
 */
Bool Id_BeginSuperUser(Bool *switched);

/*
 * Undoes Id_BeginSuperUser: the effective user becomes root when it was
 * root before (wasRoot), else the real user.  Panics when that fails, since
 * going on with root rights by mistake is worse than stopping.
 */
void Id_EndSuperUser(Bool wasRoot);

#endif
