/* The disk util commands (not built yet: each fails as not implemented). */
#include "vmhostsvcs/vmhsInt.h"

void VMHSCbUtilDiskGetDiskInfo(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbUtilDiskCreateDisk(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbUtilDiskGetDiskPartitions(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbUtilDiskDefragmentDisk(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
void VMHSCbUtilDiskReparentDisk(TarnCtx *ctx, const char *opPath) { VMHSCbNotImplemented(ctx, opPath); }
