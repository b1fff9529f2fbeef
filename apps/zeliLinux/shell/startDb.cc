/*
 * The start database's declaration, shared by the console and the build
 * step that makes its image: the two must make the same database.
 */
#include "zeliLinux/shell/startDb.h"

#include "tarn/tarnDb.h"
#include "vmhostsvcs/vmhostsvcs.h"

namespace ui {

TarnRet DeclareStartDb(TarnDb **db)
{
   *db = nullptr;
   TarnDb *made = nullptr;
   TarnRet ret = Tarn_AllocDb(&made);
   if (ret < 0) {
      return ret;
   }
   ret = VMHS_DeclareSchema(made, VMHS_FLAG_SINGLE_USER);
   if (ret < 0) {
      Tarn_ReleaseDb(made);
      return ret;
   }
   *db = made;
   return ret;
}

} // namespace ui
