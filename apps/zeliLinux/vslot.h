/*
 * VSlot and VSignal: the callbacks by which the procedural widgets tell
 * each other about events, independent of GTK's signals.
 *
 * A slot is a callback with an optional target and bound values.  The
 * target, when given, is the callback's first argument; the call's own
 * values (at most 7) follow, then the bound values (at most 4 at call
 * time).  Every argument and the result are pointer-sized: a callback is
 * written as intptr_t f(intptr_t ...) or with pointer parameters, and is
 * handed over through VSLOT_FN.  When the target is a GtkObject the slot
 * watches its "destroy" and is inert from then on: a call returns 0
 * without running the callback.  A slot is reference counted; each
 * connection to a signal holds one reference.
 *
 * A signal calls its slots in the order of connection and returns the
 * last one's result.  Connection ids start at 1638 and are never reused
 * within a signal.  A slot must not disconnect its own id, nor free the
 * signal, during an emission.  GTK main thread only.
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

VSlot *VSlot_New(void *target, VSlotFn callback);
VSlot *VSlot_NewCallback(VSlotFn callback);
/* Appends n values (at most 7 bound in all); the number bound now. */
int VSlot_Bind(VSlot *slot, int n, ...);
int VSlot_Ref(VSlot *slot);
/* Frees the slot when the count drops to 0 or below; the new count. */
int VSlot_Unref(VSlot *slot);
/* Whatever the count. */
void VSlot_Free(VSlot *slot);
/* n values (0 to 7); 0 without a call once the target is destroyed. */
intptr_t VSlot_Call(VSlot *slot, int n, ...);

VSignal *VSignal_New(void);
/* Takes a reference on the slot; the connection's id. */
int VSignal_Connect(VSignal *signal, VSlot *slot);
void VSignal_Disconnect(VSignal *signal, int id);
intptr_t VSignal_Emit0(VSignal *signal);
intptr_t VSignal_Emit1(VSignal *signal, intptr_t a1);
intptr_t VSignal_Emit2(VSignal *signal, intptr_t a1, intptr_t a2);
intptr_t VSignal_Emit3(VSignal *signal, intptr_t a1, intptr_t a2, intptr_t a3);
intptr_t VSignal_Emit4(VSignal *signal, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4);
intptr_t VSignal_Emit5(VSignal *signal, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                       intptr_t a5);
/* Releases every connected slot. */
void VSignal_Free(VSignal *signal);

#endif
