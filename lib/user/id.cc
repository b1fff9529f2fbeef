/*
 * User and group ID changes through the C library, and the bracket that
 * makes root the effective user for one operation.
 */
#include "user/id.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "misc/panic.h"
#include "user/log.h"

int
Id_SetUid(uid_t euid)
{
   return setuid(euid);
}

int
Id_SetGid(gid_t egid)
{
   return setgid(egid);
}

int
Id_SetRESUid(uid_t uid, uid_t euid, uid_t suid)
{
   return setresuid(uid, euid, suid);
}

int
Id_SetRESGid(gid_t gid, gid_t egid, gid_t sgid)
{
   return setresgid(gid, egid, sgid);
}

int
Id_SetREUid(uid_t uid, uid_t euid)
{
   return setreuid(uid, euid);
}

int
Id_SetREGid(gid_t gid, gid_t egid)
{
   return setregid(gid, egid);
}

uid_t
Id_BeginSuperUser(void)
{
   uid_t r, e, s;

   if (getresuid(&r, &e, &s) != 0 || e == 0 || (r != 0 && s != 0)) {
      return geteuid();   /* already root, or cannot become root: leave it be */
   }
   if (Id_SetRESUid((uid_t)-1, 0, (uid_t)-1) != 0) {
      Log("ID: cannot become root: %s\n", strerror(errno));
   }
   return e;
}

void
Id_EndSuperUser(uid_t savedEuid)
{
   if (geteuid() == savedEuid) {
      return;
   }
   if (Id_SetRESUid((uid_t)-1, savedEuid, (uid_t)-1) != 0) {
      Panic("ID: cannot restore effective user %u: %s\n", (unsigned)savedEuid, strerror(errno));
   }
}
