/* VM creation, floppy and CD-ROM util commands (not built yet: each fails as not implemented). */
#include "vmhostsvcs/vmhsInt.h"

void VMHSCbUtilVMCreateVMCfg(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbUtilFloppyCreateFloppy(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbUtilCdromGetRawSupport(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
