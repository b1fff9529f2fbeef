/*
 * Object table: hands out integer identifiers for process objects, so that
 * a callback registered with an outside poll loop carries a number, not an
 * address.  A callback that fires after its object is gone finds nothing
 * instead of touching freed memory.
 *
 * Identifiers are 32-bit, never 0, handed out increasing from 1, wrapping
 * and skipping those in use.  The table operations do not lock: callers
 * hold ObjectTable_Lock around Add, Remove, Lookup and whatever they do with
 * the object looked up.
 */
#ifndef QARSEN_TARN_OBJECTTABLE_H
#define QARSEN_TARN_OBJECTTABLE_H

#include <stdint.h>

#include "misc/basicTypes.h"

typedef struct ObjectTable ObjectTable;

ObjectTable *ObjectTable_Alloc(void);
void ObjectTable_Free(ObjectTable *table);
void ObjectTable_Lock(ObjectTable *table);
void ObjectTable_Unlock(ObjectTable *table);
Bool ObjectTable_Add(ObjectTable *table, void *obj, uint32_t *id);
Bool ObjectTable_Remove(ObjectTable *table, uint32_t id);
void *ObjectTable_Lookup(ObjectTable *table, uint32_t id);

#endif
