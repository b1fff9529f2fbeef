/*
 * Entry points that the lower libraries and the message table name but the
 * web module does not serve: there is no VM, VM configuration, checkpoint,
 * barrier or log hand-over here.  Each answers what its callers fall back
 * on: the default, a plain return, or the state already known.
 */
#ifndef QARSEN_MOD_TARN_SERVICES_H
#define QARSEN_MOD_TARN_SERVICES_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "misc/config.h"

/* A new copy of defaultValue (NULL stays NULL). */
char *Config_GetString(const char *defaultValue, const char *fmt, ...);
/* TRUE: nothing is ever set. */
Bool Config_NotSet(const char *fmt, ...);
void Config_SetLong(int32_t value, const char *fmt, ...);
void Config_SetBool(Bool value, const char *fmt, ...);
void Config_SetString(const char *value, const char *fmt, ...);
void Config_WriteNoMsg(const char *filename);
void Checkpoint_SaveAsCheckpoint(void);
/* The registry's known state of statevar (0 while unknown). */
int32_t AppState_QueryState(int32_t statevar);
void BarrierDone(int32_t success);
void Barrier_First(const char *setName);
void Barrier_Last(const char *setName);
void LogSlaveSwitchFileStart(void);
void LogSlaveSwitchFile(const char *fileName, int32_t isTemp, int32_t needToRemove);

#endif
