/*
 * The disk database: the small store of named text values every descriptor
 * carries (adapter type, geometry, versions, ...).  Keys are held without
 * their "ddb." prefix and compared exactly; a key occurs once.  The list
 * runs newest first: a new key goes to the head, a replaced value keeps its
 * place, so enumeration gives the most recently added key first.
 *
 * Allocation failures end the program; every pointer argument must be given.
 */
#ifndef QARSEN_DISKLIB_DISKLIBDB_H
#define QARSEN_DISKLIB_DISKLIBDB_H

#include <stdint.h>

#include "misc/basicTypes.h"

typedef struct DBCell {
   char *id;                    /* owned; without "ddb." */
   char *value;                 /* owned */
   struct DBCell *next;
} DBCell;

typedef struct DDB {
   DBCell *pairList;            /* newest first; NULL when empty */
} DDB;

DDB *DDBCreate(void);
void DDBDestroy(DDB *dict);
/* Adds id or replaces its value (logging a change of value). */
void DDBEntryAdd(DDB *dict, const char *id, const char *value);
/* The value formatted printf-style, then DDBEntryAdd. */
void DDBSet(DDB *dict, const char *id, const char *fmt, ...) PRINTF_DECL(3, 4);
/* A new copy of the value, NULL when id is absent. */
char *DDBGet(DDB *dict, const char *id);
/*
 * The value scanned as a decimal integer ("-1" gives 0xFFFFFFFF); FALSE
 * (dest unchanged) when absent or when no number leads the value.
 */
Bool DDBGetUint32(DDB *dict, const char *id, uint32_t *dest);
/* A new NULL-terminated array of copies of the keys, newest first. */
char **DDBEnumerate(DDB *dict);
/* Logs every entry, in list order. */
void DDBDumpToLog(DDB *dict);

#endif
