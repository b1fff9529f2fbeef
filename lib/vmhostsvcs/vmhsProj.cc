/*
 * Teams and hot fixes as far as the host services serve them now: the
 * entry's record and the hooks their own modules fill in.  No command is
 * registered and nothing is loaded into the tree yet; a missing file is
 * still reported so that managing it fails as it will later.
 */
#include <stdlib.h>

#include "file/file.h"
#include "tarn/tarnCtx.h"
#include "vmhostsvcs/vmhsVMInt.h"


TarnRet
VMHSPROJCb_RegisterCallbacks(VMHSManagedProj *)
{
   return TARN_S_OK;
}


TarnRet
VMHSHOTFIXCb_RegisterCallbacks(VMHSManagedProj *)
{
   return TARN_S_OK;
}


/* -55 when the entry's file does not exist; nothing is loaded. */
static TarnRet
VMHSProjCheckFile(VMHSManagedProj *proj, char **errText)
{
   if (errText != NULL) {
      *errText = NULL;
   }
   return File_Exists(proj->cfgPath) ? TARN_S_OK : TARN_E_FILE_NOT_FOUND;
}


TarnRet
VMHSPROJLoadConfig(VMHSManagedProj *proj, char **errText)
{
   return VMHSProjCheckFile(proj, errText);
}


TarnRet
VMHSHOTFIXLoadHotFix(VMHSManagedProj *proj, char **errText)
{
   return VMHSProjCheckFile(proj, errText);
}


void
VMHSProj_Free(VMHSManagedProj *proj)
{
   if (proj == NULL) {
      return;
   }
   VMHSCmd_Free(proj->cmds);
   if (proj->ctx != NULL) {
      Tarn_FreeCtx(proj->ctx);
   }
   free(proj->tarnPath);
   free(proj->cfgPath);
   free(proj->userName);
   free(proj->connPath);
   free(proj->unlockKey);
   free(proj);
}
