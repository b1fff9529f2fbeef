/*
 * Stand-in for the server daemon's RYXfer side, as authdStub serves it for
 * the "server" service: the connection is standard input and output.  It
 * answers the interface query for "tiller-temp" at the version given with
 * --version MAJOR.MINOR (default 11.4), or reports none with --none, and
 * drops the connection at once when it receives RYXfer_NOP.  With --record
 * FILE it writes "farewell" there when its peer says farewell (before the
 * reply, so the peer's wait covers it).
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/commonState.h"
#include "misc/util.h"
#include "pollGtk/poll.h"

namespace {

int32_t offerMajor = RYXFER_MAJOR;
int32_t offerMinor = RYXFER_MINOR;
const char *record;

int32_t Query(const char *ifName, int32_t major, int32_t minor, int32_t *highestMajor,
              int32_t *highestMinor, int32_t *info)
{
   *highestMajor = offerMajor;
   *highestMinor = offerMinor;
   *info = 0;
   return ifName != NULL && strcmp(ifName, "tiller-temp") == 0 && offerMajor != 0 &&
          major == offerMajor && minor == offerMinor;
}

void Drop(void)
{
   _exit(0);
}

void Farewell(void)
{
   if (record != NULL) {
      FILE *f = fopen(record, "w");
      if (f != NULL) {
         fputs("farewell\n", f);
         fclose(f);
      }
   }
   IPC_Farewell();
}

Bool gone;

/* Messages that arrived with the close are still handled. */
void Gone(IPCThread *, void *, Bool)
{
   gone = TRUE;
}

}  // namespace

int main(int argc, char **argv)
{
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--version") == 0 && i + 1 < argc) {
         if (sscanf(argv[++i], "%d.%d", &offerMajor, &offerMinor) != 2) {
            fprintf(stderr, "qserverdStub: --version wants MAJOR.MINOR\n");
            return 2;
         }
      } else if (strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
         record = argv[++i];
      } else if (strcmp(argv[i], "--none") == 0) {
         offerMajor = offerMinor = 0;
      } else {
         fprintf(stderr, "qserverdStub: unknown argument %s\n", argv[i]);
         return 2;
      }
   }

   /*
    * The daemon's relay ends this program when the session closes; it ends
    * on its own at the close instead, after the messages that came with it.
    */
   signal(SIGTERM, SIG_IGN);
   CommonState_Init();
   Poll_Init(POLL_BEHAVIOR_DEFAULT);
   IPC_Init(NULL);
   IPCThreadParams me;
   IPC_InitParams(&me, "qserverd", 34, 0x800000, FALSE);
   IPC_RemoteInit(&me);
   RYXfer_ReRegisterReturnHandler(2, 0, RYXFER_RETURN_HANDLER(Query));
   RYXfer_ReRegisterHandler(3, 0, RYXFER_HANDLER(Farewell));
   RYXfer_ReRegisterHandler(200, 0, RYXFER_HANDLER(Drop));
   RYXfer_Init();

   IPCConnection *c = IPC_CreateConnection(SOCKETS, 0, FALSE);
   IPCThreadParams peer;
   /* A role the no-operation message accepts, besides Tiller's own. */
   IPC_InitParams(&peer, "Tiller", 2, 0x400000 | 0x10000, FALSE);
   IPCThread *t = IPC_DeclareThread(&peer, c);
   if (t == NULL) {
      return 1;
   }
   IPC_SetDisconnectHandler(t, Gone, NULL);
   IPC_Connect(t);
   while (!gone) {
      RYXfer_DoOneEvent(TRUE);
   }
   RYXfer_DrainQueue();
   return 0;
}
