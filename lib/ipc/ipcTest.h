/*
 * Self-test handlers of messages 170 to 179: a process that registers them
 * can be sent every kind of value and array and answers with known values,
 * so both directions of every format letter are exercised.  Each handler
 * stops the process at the first value that differs from the shared test
 * values; the sender checks the outputs against the same values.
 */
#ifndef QARSEN_IPC_IPCTEST_H
#define QARSEN_IPC_IPCTEST_H

#include <stdint.h>

#include "misc/basicTypes.h"

extern const int32_t intTest;
extern const Bool boolTest;
extern const double doubleTest;
extern const int64_t int64Test;
extern const char stringTest[];
extern const uint32_t bufferTest[5];
extern const int32_t bufferTestSize;
extern const int32_t intArrayTest[3];
extern const int32_t intArrayTestSize;
extern const Bool boolArrayTest[5];
extern const int32_t boolArrayTestSize;
extern const double doubleArrayTest[4];
extern const int32_t doubleArrayTestSize;
extern const int64_t int64ArrayTest[3];
extern const int32_t int64ArrayTestSize;
extern const char *const stringArrayTest[3];
extern const int32_t stringArrayTestSize;

void IPCTest_AtomicIn(int32_t b, int32_t i, double f, int64_t l, const char *s,
                      const void *buf, int32_t bufLen);
void IPCTest_AtomicOut(Bool *b, int32_t *i, double *f, int64_t *l, char **s, void **buf,
                       int32_t *bufLen);
int32_t IPCTest_AtomicMixed1(int32_t i, const char *s, int64_t l, double *f, Bool *b,
                             void **buf, int32_t *bufLen, int32_t *result);
double IPCTest_AtomicMixed2(double f, int32_t b, const void *buf, int32_t bufLen, int32_t *i,
                            int64_t *l, char **s, double *result);
double IPCTest_ArrayMixed1(const double *fa, int32_t faLen, const Bool *ba, int32_t baLen,
                           const void *buf, int32_t bufLen, int32_t *i, int64_t *l, char **s,
                           double *result);
double IPCTest_ArrayMixed2(double f, const char *const *sa, int32_t saLen, int32_t b,
                           const void *buf, int32_t bufLen, int32_t **ia, int32_t *iaLen,
                           int64_t **la, int32_t *laLen, char ***sa2, int32_t *sa2Len,
                           double *result);
int32_t IPCTest_ArrayMixed3(const void *buf, int32_t bufLen, int32_t i, const int64_t *la,
                            int32_t laLen, double **fa, int32_t *faLen, Bool **ba,
                            int32_t *baLen, char **s, int32_t *result);
int32_t IPCTest_ReturnInt(int32_t i, int32_t *result);
double IPCTest_ReturnDouble(double f, double *result);
const char *IPCTest_ReturnString(const char *s, char **result);

/* Registers the ten handlers for module 6 (the console's). */
void IPCTest_RegisterHandlers(void);

/* Resets a sender's output variables before an exchange (Bool to 240). */
void IPCTestInit(Bool *boolTestOut, int32_t *int32TestOut, double *doubleTestOut,
                 int64_t *int64TestOut, char **stringTestOut, void **bufferTestOut,
                 int32_t *bufferTestSizeOut, Bool **boolArray, int32_t **int32Array,
                 double **doubleArray, int64_t **int64Array, char ***stringArray,
                 int32_t stringArraySize);
void IPCTest_Run(void);

#endif
