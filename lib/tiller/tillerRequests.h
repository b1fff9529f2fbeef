/*
 * Requests to the server daemon on a connected server handle: registered
 * VMs, registration, commands, shutdown, server-wide and per-VM values,
 * multi-VM queries and the server's product information.  Included by
 * tiller.h; the daemon's negotiated interface version decides which
 * requests exist.
 */
#ifndef QARSEN_TILLER_TILLERREQUESTS_H
#define QARSEN_TILLER_TILLERREQUESTS_H

#include "misc/basicTypes.h"

typedef struct TillerServer TillerServer;
typedef struct TillerVM TillerVM;

/* The registered config paths, NULL-terminated; NULL on failure. */
char **Tiller_ServerEnumerate(TillerServer *s);
/* A NULL config path gives FALSE with no error code. */
Bool Tiller_ServerIsRegistered(TillerServer *s, const char *config, Bool *isRegistered);
/* The result text from the system allocator (free with free, not Tiller_Free). */
char *Tiller_ServerExec(TillerServer *s, const char *xmlargs);
Bool Tiller_ServerShutdown(TillerServer *s);
Bool Tiller_ServerRegister(TillerServer *s, const char *config);
Bool Tiller_ServerUnregister(TillerServer *s, const char *config);

char *Tiller_ServerGetAsString(TillerServer *s, const char *key);
Bool Tiller_ServerSetAsString(TillerServer *s, const char *key, const char *value);
/* The same on "Resource." followed by key. */
char *Tiller_ServerGetResource(TillerServer *s, const char *key);
Bool Tiller_ServerSetResource(TillerServer *s, const char *key, const char *value);

/*
 * One VM's value through the daemon (the "Resource." keys of the VM
 * property functions), on a server connection of its own made with the VM
 * handle's parameters; errors are the VM handle's.
 */
char *Tiller_VMGetAsStringServerd(TillerVM *vm, const char *key);
Bool Tiller_VMSetAsStringServerd(TillerVM *vm, const char *key, const char *value);

/*
 * Values of n VMs for m keys, VM-major (value i*m+j), count n*m; a reply of
 * any other size is refused.  Values of VMs or keys the daemon does not know
 * are NULL.
 */
Bool Tiller_ServerVMQuery(TillerServer *s, const char **vmList, int n, const char **queries,
                          int m, char ***results, int *count);
Bool Tiller_ServerSingleVMQuery(TillerServer *s, const char *config, const char *query,
                                char **result);
/* results receives n values. */
Bool Tiller_ServerMultipleVMQuery(TillerServer *s, const char **vmList, int n,
                                  const char *query, char ***results);

/* A product-information value (TILLER_INFO_* type 1 to 6). */
Bool Tiller_ServerGetProductInfo(TillerServer *s, int type, int *value);
/* The daemon's product, version and build texts (freed with free) and platform number. */
Bool TillerServerVersion(TillerServer *s, char **product, char **version, char **build,
                         int *platform);

#endif
