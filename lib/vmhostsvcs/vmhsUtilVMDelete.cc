/* VM deletion and VM file lists (not built yet: fails as not implemented). */
#include "vmhostsvcs/vmhsInt.h"

void VMHSCbUtilVMDeleteVM(TarnCtx *ctx, const char *opPath, void *data) { VMHSCbNotImplementedData(ctx, opPath, data); }
