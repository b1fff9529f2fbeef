/*
 * The host-services instance of a fuzz target: a private Tarn database, a
 * plain poll loop, a single-user instance (that starts no VM process) with
 * HOME and the host settings in a fresh temporary directory, and a client
 * context; the disk library started before it, as the console does; made once per process and removed with it.  Included by one
 * fuzz target source only.
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_VMHSFUZZWORLD_H
#define QARSEN_VMHOSTSVCS_TESTS_VMHSFUZZWORLD_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "../../../tests/peers/peerUtil.h"
#include "disklib/diskLib.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "vmhostsvcs/vmhostsvcs.h"

/*
 * The poll records of a Tarn context are found through an object table
 * whose tree holds offsets, not pointers: the leak checker cannot follow
 * them and, after any input that allocates, would report the instance's
 * records as lost.
 */
extern "C" const char *
__lsan_default_suppressions(void)
{
   return "leak:WQPool_Register\n";
}

/* No VM process is ever started: a power-on fails as a missing program would. */
static inline TarnRet
VmhsFuzzWorldNoLaunch(VMHS *, const char *, const char *, int)
{
   return TARN_E_FAIL;
}

struct VmhsFuzzWorld {
   peers::TempDir tmp;
   std::string dir = tmp.path;   /* HOME, the host settings and what a target keeps */
   TarnDb *db = NULL;
   ITarnPoll *poll = NULL;
   VMHS *vmhs = NULL;
   TarnCtx *client = NULL;

   static VmhsFuzzWorld &Get()
   {
      static VmhsFuzzWorld world;
      return world;
   }

   VmhsFuzzWorld()
   {
      Log_SetQuietWarnings(TRUE);
      mkdir((dir + "/home").c_str(), 0700);
      setenv("HOME", (dir + "/home").c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (dir + "/host-config").c_str(), 1);
      if (!DiskLib_Init() || Tarn_AllocDb(&db) != TARN_S_OK ||
          (poll = TarnPollPlain_Create()) == NULL ||
          VMHS_Init(db, poll, VmhsFuzzWorldNoLaunch, NULL, VMHS_FLAG_SINGLE_USER, &vmhs,
                    NULL) != TARN_S_OK ||
          Tarn_AllocCtx(db, &client) != TARN_S_OK) {
         fprintf(stderr, "vmhs fuzz: no instance\n");
         abort();
      }
   }

   ~VmhsFuzzWorld()
   {
      VMHS_Exit(vmhs);
      Tarn_FreeCtx(client);
      while (TarnPollPlain_RunOnce(poll, 0) > 0) {
      }
      poll->Release(poll);
      Tarn_ReleaseDb(db);
      DiskLib_Exit();
   }
};

#endif
