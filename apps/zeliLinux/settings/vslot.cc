/*
 * VSlot and VSignal.
 */
#include "zeliLinux/settings/vslot.h"

#include <gtk/gtk.h>
#include <stdarg.h>

#include <vector>

#include "misc/panic.h"
#include "user/log.h"

// Turns a function pointer, an optional target and some bound values into one call, and lets a
// signal run a list of such calls. CallWithArgs gathers target, call values and bound values in
// one array, and Invoke casts the pointer to a function of exactly that many arguments. A signal
// keeps the order of its connections in a list of ids and the slots in a table under those ids, so
// an emission already running skips an id that has left the table. Reference counts end a slot's
// life, while emitting and freed put off the signal's own end.
struct VSlot {
   void *target;
   VSlotFn callback;
   GList *bound;   // of intptr_t values
   // Starts at 0, so the first connection makes it 1 and the end of that connection frees the
   // slot: a creator that only connects its slot has nothing to release.
   int refCount;
   gboolean destroyed;
   gulong destroyHook;   // 0 when not connected
};

struct VSignal {
   GList *ids;   // of ints, in the order of connection
   GHashTable *slots;
   int nextId;
   int emitting;       // depth of the emissions running now
   gboolean freed;     // freed during an emission: the memory goes when it ends
};

namespace {

const int kMaxArgs = 7;
const int kMaxBound = 7;
// Lower than the number that may be bound, and checked at each call. The longest call is then 1
// target + 7 values + 4 bound values = 12 arguments, the last case of Invoke.
const int kMaxBoundAtCall = 4;
const int kFirstId = 1638;

// Marks the slot dead and takes its own handler off the object. Setting destroyHook to 0 tells
// VSlot_Free to leave the object alone; the slot itself stays allocated for whoever still holds
// it.
void OnTargetDestroyed(GtkObject *object, gpointer data)
{
   VSlot *slot = static_cast<VSlot *>(data);
   slot->destroyed = TRUE;
   if (slot->destroyHook == 0) {
      Warning("VSlotOnDestroy: that->con == -1\n");
      return;
   }
   g_signal_handler_disconnect(object, slot->destroyHook);
   slot->destroyHook = 0;
}

typedef intptr_t A;

/* The callback with exactly n arguments (the target, if any, first). */
intptr_t Invoke(VSlotFn fn, int n, const A *a)
{
   // The callback must take exactly n parameters: the count comes from the array, not from the
   // function, so binding one more value to a slot needs one more parameter in its callback.
   switch (n) {
   case 0: return reinterpret_cast<A (*)()>(fn)();
   case 1: return reinterpret_cast<A (*)(A)>(fn)(a[0]);
   case 2: return reinterpret_cast<A (*)(A, A)>(fn)(a[0], a[1]);
   case 3: return reinterpret_cast<A (*)(A, A, A)>(fn)(a[0], a[1], a[2]);
   case 4: return reinterpret_cast<A (*)(A, A, A, A)>(fn)(a[0], a[1], a[2], a[3]);
   case 5: return reinterpret_cast<A (*)(A, A, A, A, A)>(fn)(a[0], a[1], a[2], a[3], a[4]);
   case 6: return reinterpret_cast<A (*)(A, A, A, A, A, A)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5]);
   case 7: return reinterpret_cast<A (*)(A, A, A, A, A, A, A)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
   case 8:
      return reinterpret_cast<A (*)(A, A, A, A, A, A, A, A)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                                 a[7]);
   case 9:
      return reinterpret_cast<A (*)(A, A, A, A, A, A, A, A, A)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                                    a[7], a[8]);
   case 10:
      return reinterpret_cast<A (*)(A, A, A, A, A, A, A, A, A, A)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5],
                                                                       a[6], a[7], a[8], a[9]);
   case 11:
      return reinterpret_cast<A (*)(A, A, A, A, A, A, A, A, A, A, A)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5],
                                                                          a[6], a[7], a[8], a[9], a[10]);
   case 12:
      return reinterpret_cast<A (*)(A, A, A, A, A, A, A, A, A, A, A, A)>(fn)(
         a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
   default: NOT_REACHED();
   }
}

/* The call once the slot is known to be live and n checked. */
intptr_t CallWithArgs(VSlot *slot, int n, const A *args)
{
   int bound = (int)g_list_length(slot->bound);
   ASSERT(bound <= kMaxBound);
   if (bound > kMaxBoundAtCall) {
      NOT_REACHED();
   }
   // For example, a slot with target T and bound value B, called with x, fills all with T, x, B
   // and goes to case 3; without a target it is x, B and case 2.
   A all[1 + kMaxArgs + kMaxBoundAtCall];
   int count = 0;
   if (slot->target != nullptr) {
      all[count++] = (A)slot->target;
   }
   for (int i = 0; i < n; i++) {
      all[count++] = args[i];
   }
   for (GList *l = slot->bound; l != nullptr; l = l->next) {
      all[count++] = (A)l->data;
   }
   return Invoke(slot->callback, count, all);
}

bool IsDead(VSlot *slot)
{
   if (slot->destroyed) {
      Log("VSlot_Call: object %p has already been destroyed\n", slot->target);
      return true;
   }
   return false;
}

void Destroy(VSignal *signal)
{
   g_hash_table_destroy(signal->slots);
   g_free(signal);
}

/*
 * Over the ids connected now: a slot may disconnect ids, connect new ones
 * or free the signal while it runs, and its own reference keeps it alive
 * through its call.
 */
intptr_t Emit(VSignal *signal, int n, const A *args)
{
   std::vector<gpointer> ids;
   for (GList *l = signal->ids; l != nullptr; l = l->next) {
      ids.push_back(l->data);
   }
   signal->emitting++;
   intptr_t result = 0;
   for (gpointer id : ids) {
      VSlot *slot = signal->freed ? nullptr : static_cast<VSlot *>(g_hash_table_lookup(signal->slots, id));
      // A skipped id puts the result back to 0, so the answer belongs to the last id of the walk:
      // a slot that returns 5 followed by one whose target is gone gives 0.
      if (slot == nullptr || IsDead(slot)) {
         result = 0;
         continue;
      }
      // A slot that disconnects itself goes from 2 to 1 here and is freed by the Unref after the
      // call; without this reference it would be freed while it runs.
      VSlot_Ref(slot);
      result = CallWithArgs(slot, n, args);
      VSlot_Unref(slot);
   }
   // A slot may emit the same signal again, so only the outermost emission, at depth 0, may free
   // what the outer loops still read.
   if (--signal->emitting == 0 && signal->freed) {
      Destroy(signal);
   }
   return result;
}

} // namespace

VSlot *VSlot_New(void *target, VSlotFn callback)
{
   VSlot *slot = g_new0(VSlot, 1);
   slot->target = target;
   slot->callback = callback;
   if (target != nullptr && GTK_IS_OBJECT(target)) {
      // The slot is the handler's data and the connection holds no reference on it, so the slot
      // must not be freed with the handler still connected.
      slot->destroyHook = g_signal_connect(target, "destroy", G_CALLBACK(OnTargetDestroyed), slot);
   }
   return slot;
}

VSlot *VSlot_NewCallback(VSlotFn callback)
{
   return VSlot_New(nullptr, callback);
}

int VSlot_Bind(VSlot *slot, int n, ...)
{
   ASSERT(n >= 0 && (int)g_list_length(slot->bound) + n <= kMaxBound);
   va_list ap;
   va_start(ap, n);
   for (int i = 0; i < n; i++) {
      slot->bound = g_list_append(slot->bound, (gpointer)va_arg(ap, intptr_t));
   }
   va_end(ap);
   return (int)g_list_length(slot->bound);
}

int VSlot_Ref(VSlot *slot)
{
   return ++slot->refCount;
}

int VSlot_Unref(VSlot *slot)
{
   // Kept in a local because the slot may be gone by the time the count is returned.
   int count = --slot->refCount;
   if (count <= 0) {
      VSlot_Free(slot);
   }
   return count;
}

void VSlot_Free(VSlot *slot)
{
   if (slot->destroyHook != 0) {
      g_signal_handler_disconnect(slot->target, slot->destroyHook);
   }
   g_list_free(slot->bound);
   g_free(slot);
}

intptr_t VSlot_Call(VSlot *slot, int n, ...)
{
   if (IsDead(slot)) {
      return 0;
   }
   ASSERT(n >= 0 && n <= kMaxArgs);
   A args[kMaxArgs];
   va_list ap;
   va_start(ap, n);
   for (int i = 0; i < n; i++) {
      args[i] = va_arg(ap, intptr_t);
   }
   va_end(ap);
   return CallWithArgs(slot, n, args);
}

VSignal *VSignal_New(void)
{
   VSignal *signal = g_new0(VSignal, 1);
   signal->slots = g_hash_table_new(g_direct_hash, g_direct_equal);
   signal->nextId = kFirstId;
   return signal;
}

int VSignal_Connect(VSignal *signal, VSlot *slot)
{
   VSlot_Ref(slot);
   // Ids only go up from kFirstId, so a caller can use 0 for "not connected", as IssueAsync does.
   int id = signal->nextId++;
   signal->ids = g_list_append(signal->ids, GINT_TO_POINTER(id));
   g_hash_table_insert(signal->slots, GINT_TO_POINTER(id), slot);
   return id;
}

void VSignal_Disconnect(VSignal *signal, int id)
{
   VSlot *slot = static_cast<VSlot *>(g_hash_table_lookup(signal->slots, GINT_TO_POINTER(id)));
   if (slot == nullptr) {
      Warning("VSignal_Disconnect: null vslot\n");
   } else {
      // Out of the table before the reference is dropped: the release may free the slot, and a
      // running emission must not find it any more.
      g_hash_table_remove(signal->slots, GINT_TO_POINTER(id));
      VSlot_Unref(slot);
   }
   signal->ids = g_list_remove(signal->ids, GINT_TO_POINTER(id));
}

intptr_t VSignal_Emit0(VSignal *signal)
{
   return Emit(signal, 0, nullptr);
}

intptr_t VSignal_Emit1(VSignal *signal, intptr_t a1)
{
   A a[] = {a1};
   return Emit(signal, 1, a);
}

intptr_t VSignal_Emit2(VSignal *signal, intptr_t a1, intptr_t a2)
{
   A a[] = {a1, a2};
   return Emit(signal, 2, a);
}

intptr_t VSignal_Emit3(VSignal *signal, intptr_t a1, intptr_t a2, intptr_t a3)
{
   A a[] = {a1, a2, a3};
   return Emit(signal, 3, a);
}

intptr_t VSignal_Emit4(VSignal *signal, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4)
{
   A a[] = {a1, a2, a3, a4};
   return Emit(signal, 4, a);
}

intptr_t VSignal_Emit5(VSignal *signal, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5)
{
   A a[] = {a1, a2, a3, a4, a5};
   return Emit(signal, 5, a);
}

void VSignal_Free(VSignal *signal)
{
   // Taken out of the signal first: a slot released here may run code that looks at it.
   GList *ids = signal->ids;
   signal->ids = nullptr;
   for (GList *l = ids; l != nullptr; l = l->next) {
      VSlot *slot = static_cast<VSlot *>(g_hash_table_lookup(signal->slots, l->data));
      g_hash_table_remove(signal->slots, l->data);
      if (slot == nullptr) {
         Warning("VSignal_Free: null vslot\n");
      } else {
         VSlot_Unref(slot);
      }
   }
   g_list_free(ids);
   if (signal->emitting > 0) {
      signal->freed = TRUE;
   } else {
      Destroy(signal);
   }
}

void VList_FreeData(GList *list)
{
   for (GList *l = list; l != nullptr; l = l->next) {
      g_free(l->data);
   }
}

GList *VHash_GetKeys(GHashTable *table)
{
   GList *keys = nullptr;
   GHashTableIter it;
   gpointer key;
   g_hash_table_iter_init(&it, table);
   while (g_hash_table_iter_next(&it, &key, nullptr)) {
      keys = g_list_prepend(keys, key);
   }
   return g_list_reverse(keys);
}

GList *VHash_GetValues(GHashTable *table)
{
   GList *values = nullptr;
   GHashTableIter it;
   gpointer value;
   g_hash_table_iter_init(&it, table);
   while (g_hash_table_iter_next(&it, nullptr, &value)) {
      values = g_list_prepend(values, value);
   }
   return g_list_reverse(values);
}

// The table still points at the freed values afterwards, so it must be emptied or destroyed before
// anyone reads a value from it.
void VHash_FreeValues(GHashTable *table)
{
   GHashTableIter it;
   gpointer value;
   g_hash_table_iter_init(&it, table);
   while (g_hash_table_iter_next(&it, nullptr, &value)) {
      g_free(value);
   }
}

void VHash_RemoveAll(GHashTable *table)
{
   g_hash_table_remove_all(table);
}
