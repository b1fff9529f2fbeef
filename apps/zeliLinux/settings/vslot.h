/*
 * VSlot and VSignal: the callbacks by which the procedural widgets tell
 * each other about events, independent of GTK's signals.
 *
 * A slot is a callback with an optional target and bound values.  The
 * target, when given, is the callback's first argument; the call's own
 * values (at most 7) follow, then the bound values (at most 4 at call
 * time, 7 may be bound).  Every argument and the result are pointer-sized:
 * a callback is written as intptr_t f(intptr_t ...) or with pointer
 * parameters, and is handed over through VSLOT_FN.  When the target is a
 * GtkObject the slot watches its "destroy" and is inert from then on: a
 * call returns 0 without running the callback.  The type check reads the
 * target's first word, so a target that is no GtkObject must begin with a
 * null or readable pointer (a plain structure, a C++ object).  A slot is reference
 * counted and starts at 0; each connection to a signal holds one
 * reference.  A slot never connected is freed with VSlot_Free (or
 * VSlot_Unref).
 *
 * A signal calls its slots in the order of connection and returns the
 * last one's result.  Connection ids start at 1638 and are never reused
 * within a signal.  An emission walks the ids connected when it began and
 * holds a reference on each slot during its call, so a slot may
 * disconnect any id (its own included) or free the signal while the
 * signal is being emitted: a disconnected id is not called any more, and
 * a freed signal releases its slots at once but its memory only when the
 * emission ends.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VSLOT_H
#define QARSEN_ZELILINUX_VSLOT_H

#include <glib.h>
#include <stdint.h>

/* The generic function pointer type; a callback returns intptr_t all the same. */
typedef void (*VSlotFn)(void);
#define VSLOT_FN(f) ((VSlotFn)(f))

typedef struct VSlot VSlot;
typedef struct VSignal VSignal;

/* Count 0, nothing bound; watches the target's "destroy" when it is a GtkObject. */
VSlot *VSlot_New(void *target, VSlotFn callback);
VSlot *VSlot_NewCallback(VSlotFn callback);
/* Appends n values (at most 7 bound in all); the number bound now. */
int VSlot_Bind(VSlot *slot, int n, ...);
int VSlot_Ref(VSlot *slot);
/* Frees the slot when the count drops to 0 or below; the new count. */
int VSlot_Unref(VSlot *slot);
/* Whatever the count; the bound values themselves are the caller's. */
void VSlot_Free(VSlot *slot);
/* n values (0 to 7); 0 without a call once the target is destroyed. */
intptr_t VSlot_Call(VSlot *slot, int n, ...);

VSignal *VSignal_New(void);
/* Takes a reference on the slot; the connection's id. */
int VSignal_Connect(VSignal *signal, VSlot *slot);
/* Releases the id's slot. */
void VSignal_Disconnect(VSignal *signal, int id);
/* Every connected slot with these values; the last one's result (0 for none). */
intptr_t VSignal_Emit0(VSignal *signal);
intptr_t VSignal_Emit1(VSignal *signal, intptr_t a1);
intptr_t VSignal_Emit2(VSignal *signal, intptr_t a1, intptr_t a2);
intptr_t VSignal_Emit3(VSignal *signal, intptr_t a1, intptr_t a2, intptr_t a3);
intptr_t VSignal_Emit4(VSignal *signal, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4);
intptr_t VSignal_Emit5(VSignal *signal, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                       intptr_t a5);
/* Releases every connected slot. */
void VSignal_Free(VSignal *signal);

/* g_free on the data of every element; the cells stay. */
void VList_FreeData(GList *list);
/* New lists of a table's keys or values, in the table's iteration order. */
GList *VHash_GetKeys(GHashTable *table);
GList *VHash_GetValues(GHashTable *table);
/* g_free on every value; the entries stay. */
void VHash_FreeValues(GHashTable *table);
void VHash_RemoveAll(GHashTable *table);

#endif
