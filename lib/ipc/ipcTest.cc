/*
 * Self-test handlers of messages 170 to 179.  Each checks its inputs
 * against the shared test values and stops the process at the first
 * difference; the outputs are the same values, for the sender to check.
 * Payload pointers may be unaligned, so values are compared with memcpy.
 */
#include "ipc/ipcTest.h"

#include <stdlib.h>
#include <string.h>

#include "ipc/ryxfer.h"
#include "misc/panic.h"

const int32_t intTest = 6;
const Bool boolTest = TRUE;
const double doubleTest = 0.35;
const int64_t int64Test = (int64_t)0xDEADBEEFD00DF00DULL;
const char stringTest[] = "single string";
const uint32_t bufferTest[5] = {11, 12, 13, 14, 15};
const int32_t bufferTestSize = 20;
const int32_t intArrayTest[3] = {18, 19, 20};
const int32_t intArrayTestSize = 3;
const Bool boolArrayTest[5] = {1, 0, 1, 1, 1};
const int32_t boolArrayTestSize = 5;
const double doubleArrayTest[4] = {0.45, 1.45, 12.0, 75.5};
const int32_t doubleArrayTestSize = 4;
const int64_t int64ArrayTest[3] = {0x1234567890ABCDEFLL, 0x1122334455667788LL,
                                   0x1111222233334444LL};
const int32_t int64ArrayTestSize = 3;
const char *const stringArrayTest[3] = {"s1", "s2", NULL};
const int32_t stringArrayTestSize = 3;

static void CheckBuffer(const void *buf, int32_t bufLen)
{
   ASSERT(bufLen == bufferTestSize);
   for (int32_t i = 0; i < bufLen / 4; i++) {
      uint32_t w;
      memcpy(&w, (const uint8_t *)buf + 4 * i, 4);
      ASSERT(w == bufferTest[i]);
   }
   /* Clear the first word in the received message: it must not come back. */
   memset(const_cast<void *>(buf), 0, 4);
}

static void CheckString(const char *s)
{
   ASSERT(s != NULL && strcmp(s, stringTest) == 0);
}

void IPCTest_AtomicIn(int32_t b, int32_t i, double f, int64_t l, const char *s,
                      const void *buf, int32_t bufLen)
{
   ASSERT((Bool)b == boolTest);
   ASSERT(i == intTest);
   ASSERT(f == doubleTest);
   ASSERT(l == int64Test);
   CheckString(s);
   CheckBuffer(buf, bufLen);
}

void IPCTest_AtomicOut(Bool *b, int32_t *i, double *f, int64_t *l, char **s, void **buf,
                       int32_t *bufLen)
{
   *b = boolTest;
   *i = intTest;
   *f = doubleTest;
   *l = int64Test;
   *s = const_cast<char *>(stringTest);
   *buf = const_cast<uint32_t *>(bufferTest);
   *bufLen = bufferTestSize;
}

int32_t IPCTest_AtomicMixed1(int32_t i, const char *s, int64_t l, double *f, Bool *b,
                             void **buf, int32_t *bufLen, int32_t *result)
{
   (void)result;
   ASSERT(i == intTest);
   CheckString(s);
   ASSERT(l == int64Test);
   *f = doubleTest;
   *b = boolTest;
   *buf = const_cast<uint32_t *>(bufferTest);
   *bufLen = bufferTestSize;
   return intTest;
}

double IPCTest_AtomicMixed2(double f, int32_t b, const void *buf, int32_t bufLen, int32_t *i,
                            int64_t *l, char **s, double *result)
{
   (void)result;
   ASSERT(f == doubleTest);
   ASSERT((Bool)b == boolTest);
   CheckBuffer(buf, bufLen);
   *i = intTest;
   *l = int64Test;
   *s = const_cast<char *>(stringTest);
   return f;
}

static void CheckDoubleArray(const double *fa, int32_t faLen)
{
   ASSERT(faLen == doubleArrayTestSize);
   for (int32_t k = 0; k < faLen; k++) {
      double v;
      memcpy(&v, fa + k, sizeof v);
      ASSERT(v == doubleArrayTest[k]);
   }
}

static void CheckBoolArray(const Bool *ba, int32_t baLen)
{
   ASSERT(baLen == boolArrayTestSize);
   ASSERT(memcmp(ba, boolArrayTest, (size_t)baLen) == 0);
}

double IPCTest_ArrayMixed1(const double *fa, int32_t faLen, const Bool *ba, int32_t baLen,
                           const void *buf, int32_t bufLen, int32_t *i, int64_t *l, char **s,
                           double *result)
{
   (void)result;
   CheckDoubleArray(fa, faLen);
   CheckBoolArray(ba, baLen);
   CheckBuffer(buf, bufLen);
   *i = intTest;
   *l = int64Test;
   *s = const_cast<char *>(stringTest);
   double first;
   memcpy(&first, fa, sizeof first);
   return first;
}

double IPCTest_ArrayMixed2(double f, const char *const *sa, int32_t saLen, int32_t b,
                           const void *buf, int32_t bufLen, int32_t **ia, int32_t *iaLen,
                           int64_t **la, int32_t *laLen, char ***sa2, int32_t *sa2Len,
                           double *result)
{
   (void)result;
   ASSERT(f == doubleTest);
   ASSERT(saLen == stringArrayTestSize);
   for (int32_t k = 0; k < saLen; k++) {
      if (stringArrayTest[k] == NULL) {
         ASSERT(sa[k] == NULL);
      } else {
         ASSERT(sa[k] != NULL && strcmp(sa[k], stringArrayTest[k]) == 0);
      }
   }
   ASSERT((Bool)b == boolTest);
   CheckBuffer(buf, bufLen);
   *ia = const_cast<int32_t *>(intArrayTest);
   *iaLen = intArrayTestSize;
   *la = const_cast<int64_t *>(int64ArrayTest);
   *laLen = int64ArrayTestSize;
   *sa2 = const_cast<char **>(stringArrayTest);
   *sa2Len = stringArrayTestSize;
   return f;
}

int32_t IPCTest_ArrayMixed3(const void *buf, int32_t bufLen, int32_t i, const int64_t *la,
                            int32_t laLen, double **fa, int32_t *faLen, Bool **ba,
                            int32_t *baLen, char **s, int32_t *result)
{
   (void)result;
   CheckBuffer(buf, bufLen);
   ASSERT(laLen == int64ArrayTestSize);
   for (int32_t k = 0; k < laLen; k++) {
      int64_t v;
      memcpy(&v, la + k, sizeof v);
      ASSERT(v == int64ArrayTest[k]);
   }
   *fa = const_cast<double *>(doubleArrayTest);
   *faLen = doubleArrayTestSize;
   *ba = const_cast<Bool *>(boolArrayTest);
   *baLen = boolArrayTestSize;
   *s = const_cast<char *>(stringTest);
   return i;
}

int32_t IPCTest_ReturnInt(int32_t i, int32_t *result)
{
   (void)result;
   return i;
}

double IPCTest_ReturnDouble(double f, double *result)
{
   (void)result;
   return f;
}

const char *IPCTest_ReturnString(const char *s, char **result)
{
   (void)result;
   return s;
}

void IPCTest_RegisterHandlers(void)
{
   RYXfer_RegisterHandler(170, 6, RYXFER_HANDLER(IPCTest_AtomicIn));
   RYXfer_RegisterHandler(171, 6, RYXFER_HANDLER(IPCTest_AtomicOut));
   RYXfer_RegisterReturnHandler(172, 6, RYXFER_RETURN_HANDLER(IPCTest_AtomicMixed1));
   RYXfer_RegisterDoubleReturnHandler(173, 6, RYXFER_DOUBLE_HANDLER(IPCTest_AtomicMixed2));
   RYXfer_RegisterDoubleReturnHandler(174, 6, RYXFER_DOUBLE_HANDLER(IPCTest_ArrayMixed1));
   RYXfer_RegisterDoubleReturnHandler(175, 6, RYXFER_DOUBLE_HANDLER(IPCTest_ArrayMixed2));
   RYXfer_RegisterReturnHandler(176, 6, RYXFER_RETURN_HANDLER(IPCTest_ArrayMixed3));
   RYXfer_RegisterReturnHandler(177, 6, RYXFER_RETURN_HANDLER(IPCTest_ReturnInt));
   RYXfer_RegisterDoubleReturnHandler(178, 6, RYXFER_DOUBLE_HANDLER(IPCTest_ReturnDouble));
   RYXfer_RegisterReturnHandler(179, 6, RYXFER_RETURN_HANDLER(IPCTest_ReturnString));
}

void IPCTestInit(Bool *boolTestOut, int32_t *int32TestOut, double *doubleTestOut,
                 int64_t *int64TestOut, char **stringTestOut, void **bufferTestOut,
                 int32_t *bufferTestSizeOut, Bool **boolArray, int32_t **int32Array,
                 double **doubleArray, int64_t **int64Array, char ***stringArray,
                 int32_t stringArraySize)
{
   *boolTestOut = (Bool)240;
   *int32TestOut = 0;
   *doubleTestOut = 0;
   *int64TestOut = 0;
   *bufferTestSizeOut = 0;
   free(*stringTestOut);
   *stringTestOut = NULL;
   free(*bufferTestOut);
   *bufferTestOut = NULL;
   free(*boolArray);
   *boolArray = NULL;
   free(*int32Array);
   *int32Array = NULL;
   free(*doubleArray);
   *doubleArray = NULL;
   free(*int64Array);
   *int64Array = NULL;
   if (*stringArray != NULL) {
      for (int32_t i = 0; i < stringArraySize; i++) {
         free((*stringArray)[i]);
      }
      free(*stringArray);
      *stringArray = NULL;
   }
}

void IPCTest_Run(void)
{
}
