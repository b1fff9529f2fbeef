/* Access, memory, tip, project and settings commands (not built yet: each fails as not implemented). */
#include "vmhostsvcs/vmhsInt.h"

void VMHSCbUtilTipGetNextTip(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbUtilAccessGetVmAccess(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbUtilAccessSetVmAccess(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbUtilAccessHasAdminPriv(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbUtilMemoryGetVmMaxMb(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbUtilProjCreateProj(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbSetHostSettings(TarnCtx *ctx, const char *opPath, void *data) { VMHSCbNotImplementedData(ctx, opPath, data); }
