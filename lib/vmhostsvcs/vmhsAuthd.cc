/*
 * A VM's database reached through the local authentication daemon: the
 * daemon checks who may reach the VM and hands over a socket to its
 * "ryx-tarn" service, over which a Tarn pipe is made.
 */
#include <stdlib.h>
#include <string.h>

#include "connect/cnx.h"
#include "misc/panic.h"
#include "tarncnx/tarncnx.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"


TarnRet
VMHS_ConnectVMThroughAuthd(VMHS *vmhs, const char *cfgPath, ITarnPipe **pipe)
{
   ASSERT(vmhs != NULL && pipe != NULL);
   *pipe = NULL;
   if (cfgPath == NULL || cfgPath[0] == '\0') {
      return TARN_E_INVALID_ARG;
   }
   VMConnectParams params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, cfgPath,
                                                  CNX_DEFAULT_RYX_SERVICE);
   VMConnection cnx = Cnx_NewConnection();
   SSLSock sock = NULL;
   TarnRet ret = TARN_S_OK;
   if (params == NULL || cnx == NULL) {
      ret = TARN_E_NO_MEMORY;
   } else {
      /* Connects, takes the descriptor over non-blocking and runs the service's handshake. */
      int code = CnxUtil_Connect(params, cnx, &sock);
      if (code != 0) {
         char *msg = NULL;
         Cnx_GetLastError(cnx, &msg);
         if (msg != NULL && msg[0] != '\0') {
            VMHSSetLastError(vmhs, "%s", msg);
         } else {
            VMHSSetLastError(vmhs, "%s", code == CNX_ERR_NETWORK ? "Failed to do SSL handshake"
                                                                 : "Failed to connect");
         }
         free(msg);
         ret = code == CNX_ERR_NO_MEMORY ? TARN_E_NO_MEMORY : TARN_E_MESSAGE;
         sock = NULL;
      }
   }
   if (ret >= 0) {
      ITarnPipe *p = TarnPipe_AllocOnStreams(sock, TRUE);
      if (p == NULL) {
         SSL_Shutdown(sock);
         ret = TARN_E_NO_MEMORY;
      } else {
         p->AddRef(p);
         *pipe = p;
      }
   }
   if (ret < 0) {
      Warning("VMHS_ConnectVMThroughAuthd %s: %s\n", cfgPath, Tarn_GetErrorText(ret));
   }
   Cnx_FreeConnectParams(params);
   if (cnx != NULL) {
      Cnx_FreeConnection(cnx);
   }
   return ret;
}
