/*
 * The security-server calls of the SELinux reader, on libselinux.
 *
 * The reader speaks in integer security identifiers and the fixed file
 * class (6, read 0x2, write 0x4) of the early SELinux interface; libselinux
 * speaks in context strings with class and permission values looked up at
 * run time.  This layer numbers the contexts it meets in a process-local
 * table and translates the class and the two permissions.  The identifiers
 * it lists are those of the kernel's initial contexts and of the contexts
 * running processes have: the subjects the security server knows now.
 * Without SELinux every call fails (ENOSYS) and the enforcing query
 * answers -1.
 */
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include <selinux/selinux.h>

#include "tarnsecure/tarnStdSecPolicyInt.h"

#define INITIAL_CONTEXTS_DIR "/sys/fs/selinux/initial_contexts"

static std::mutex gMutex;
static std::vector<std::string> gContexts;   /* SID n is gContexts[n - 1] */


static TarnSPSid
Register(const char *context)
{
   for (size_t i = 0; i < gContexts.size(); i++) {
      if (gContexts[i] == context) {
         return (TarnSPSid)(i + 1);
      }
   }
   gContexts.push_back(context);
   return (TarnSPSid)gContexts.size();
}


static const std::string *
Lookup(TarnSPSid sid)
{
   return sid == 0 || sid > gContexts.size() ? NULL : &gContexts[sid - 1];
}


static void
CollectSubjects(std::vector<TarnSPSid> *sids)
{
   DIR *dir = opendir(INITIAL_CONTEXTS_DIR);
   if (dir != NULL) {
      for (struct dirent *e = readdir(dir); e != NULL; e = readdir(dir)) {
         char *con = NULL;
         if (e->d_name[0] != '.' && security_get_initial_context(e->d_name, &con) == 0) {
            sids->push_back(Register(con));
         }
         freecon(con);
      }
      closedir(dir);
   }
   dir = opendir("/proc");
   if (dir != NULL) {
      for (struct dirent *e = readdir(dir); e != NULL; e = readdir(dir)) {
         char *end;
         long pid = strtol(e->d_name, &end, 10);
         char *con = NULL;
         if (*end == '\0' && pid > 0 && getpidcon((pid_t)pid, &con) == 0) {
            TarnSPSid sid = Register(con);
            Bool seen = FALSE;
            for (TarnSPSid s : *sids) {
               seen = seen || s == sid;
            }
            if (!seen) {
               sids->push_back(sid);
            }
         }
         freecon(con);
      }
      closedir(dir);
   }
}


static Bool
Enabled(void)
{
   if (is_selinux_enabled() > 0) {
      return TRUE;
   }
   errno = ENOSYS;
   return FALSE;
}


static int
GetSids(TarnSPSid *sids, uint32_t *count)
{
   if (!Enabled()) {
      return -1;
   }
   std::lock_guard<std::mutex> guard(gMutex);
   std::vector<TarnSPSid> all;
   CollectSubjects(&all);
   if (sids == NULL || *count < all.size()) {
      *count = (uint32_t)all.size();
      errno = ENOSPC;
      return -1;
   }
   for (size_t i = 0; i < all.size(); i++) {
      sids[i] = all[i];
   }
   *count = (uint32_t)all.size();
   return 0;
}


static int
ContextToSid(const char *context, uint32_t length, TarnSPSid *sid)
{
   if (!Enabled()) {
      return -1;
   }
   if (length == 0 || memchr(context, '\0', length) == NULL) {
      errno = EINVAL;
      return -1;
   }
   if (security_check_context(context) != 0) {
      return -1;
   }
   std::lock_guard<std::mutex> guard(gMutex);
   *sid = Register(context);
   return 0;
}


static uint32_t
MapBits(security_class_t cls, access_vector_t av)
{
   access_vector_t r = string_to_av_perm(cls, "read");
   access_vector_t w = string_to_av_perm(cls, "write");
   return ((r != 0 && (av & r) != 0) ? TARN_SP_FILE_READ : 0) |
          ((w != 0 && (av & w) != 0) ? TARN_SP_FILE_WRITE : 0);
}


static int
ComputeAv(const TarnSPSecurityQuery *query, TarnSPSecurityResponse *response)
{
   if (!Enabled()) {
      return -1;
   }
   std::string scon;
   std::string tcon;
   {
      std::lock_guard<std::mutex> guard(gMutex);
      const std::string *s = Lookup(query->ssid);
      const std::string *t = Lookup(query->tsid);
      if (s == NULL || t == NULL) {
         errno = EINVAL;
         return -1;
      }
      scon = *s;
      tcon = *t;
   }
   if (query->tclass != TARN_SP_SECCLASS_FILE) {
      errno = EINVAL;
      return -1;
   }
   security_class_t cls = string_to_security_class("file");
   if (cls == 0) {
      errno = EINVAL;
      return -1;
   }
   struct av_decision avd;
   memset(&avd, 0, sizeof avd);
   if (security_compute_av(scon.c_str(), tcon.c_str(), cls, 0, &avd) != 0) {
      return -1;
   }
   response->allowed = MapBits(cls, avd.allowed);
   response->decided = MapBits(cls, avd.decided);
   response->auditallow = MapBits(cls, avd.auditallow);
   response->auditdeny = MapBits(cls, avd.auditdeny);
   response->notify = 0;
   response->seqno = avd.seqno;
   return 0;
}


static int
SidToContext(TarnSPSid sid, char *buffer, uint32_t *length)
{
   if (!Enabled()) {
      return -1;
   }
   std::lock_guard<std::mutex> guard(gMutex);
   const std::string *con = Lookup(sid);
   if (con == NULL) {
      errno = EINVAL;
      return -1;
   }
   uint32_t need = (uint32_t)con->size() + 1;
   if (buffer == NULL || *length < need) {
      *length = need;
      errno = ENOSPC;
      return -1;
   }
   memcpy(buffer, con->c_str(), need);
   *length = need;
   return 0;
}


static int
AvcEnforcing(void)
{
   return security_getenforce();
}


static const TarnSPSELinuxOps kDefaultOps = {GetSids, ContextToSid, ComputeAv, SidToContext,
                                      AvcEnforcing};


const TarnSPSELinuxOps *
TarnSPSELinux_DefaultOps(void)
{
   return &kDefaultOps;
}
