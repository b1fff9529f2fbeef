/*
 * What the module does once the shared database exists: the start-up of the
 * libraries it links, the part of the tree it owns, and the persistent
 * child, which keeps the database connected to the local server daemon with
 * the server's trees mounted, cleans up web sessions and runs the poll loop
 * until the shutdown flag is set.
 */
#ifndef QARSEN_MOD_TARN_MODTARNMAIN_H
#define QARSEN_MOD_TARN_MODTARNMAIN_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "tarn/tarn.h"

#define MODTARN_SHUTDOWN_PATH "/appdata/Qarsen/httpd/shutdownpending"
#define MODTARN_PRODUCT_SIZE 128

Bool ModTarn_ModulesInit(void);
void ModTarn_ModulesExit(void);
Bool ModTarn_DeclareSchema(TarnDb *db);

/* The persistent child: 0 after a normal end, 1 when its start failed. */
int ModTarn_Main(const char *namedPipeDir);
void ModTarn_Terminate(void);
void ModTarn_Exit(void);

/* The server's product identifier; empty until its host tree is mounted. */
const char *ModTarn_GetProductType(void);

/* Runs the loop while a database call waits; *timeout is in milliseconds. */
void ModTarnWaitFunc(int32_t *timeout);

#endif
