/*
 * Slots and signals: connection ids, call order and result, where the
 * target, the call's values and the bound values go, inert slots of
 * destroyed targets, and slots that disconnect ids or free their signal
 * while it is being emitted (the sanitizer sees any use after free).
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "zeliLinux/settings/vslot.h"

namespace vslottest {

std::vector<intptr_t> gSeen;

template <typename... Args>
intptr_t Record(Args... args)
{
   gSeen = {args...};
   return (intptr_t)sizeof...(args);
}

template <size_t>
using Arg = intptr_t;

template <size_t... I>
VSlotFn RecorderOf(std::index_sequence<I...>)
{
   return VSLOT_FN(&Record<Arg<I>...>);
}

/* A callback that takes exactly n arguments and records them. */
template <size_t N>
VSlotFn Recorder()
{
   return RecorderOf(std::make_index_sequence<N>());
}

/* A GtkObject to be a target (no display needed). */
GtkObject *NewTarget()
{
   GtkObject *o = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
   g_object_ref_sink(o);
   return o;
}

TEST(VSignal, IdsCountPerSignalAndAreNeverReused)
{
   VSignal *a = VSignal_New();
   VSignal *b = VSignal_New();
   VSlot *slot = VSlot_NewCallback(Recorder<0>());
   EXPECT_EQ(VSignal_Connect(a, slot), 1638);
   EXPECT_EQ(VSignal_Connect(a, slot), 1639);
   EXPECT_EQ(VSignal_Connect(b, slot), 1638) << "each signal counts on its own";
   VSignal_Disconnect(a, 1638);
   EXPECT_EQ(VSignal_Connect(a, slot), 1640);
   VSignal_Disconnect(a, 1638);   // no longer connected: warned, nothing else
   VSignal_Free(a);
   VSignal_Free(b);
}

/* A target that is no GtkObject: its first word is null, as the type check reads it. */
struct Tag {
   void *cls;
   intptr_t tag;
};

intptr_t Ordered(Tag *t, std::vector<intptr_t> *order)
{
   order->push_back(t->tag);
   return t->tag * 10;
}

TEST(VSignal, SlotsRunInConnectionOrderAndTheLastResultCounts)
{
   VSignal *signal = VSignal_New();
   EXPECT_EQ(VSignal_Emit0(signal), 0) << "nothing connected";
   std::vector<intptr_t> order;
   std::vector<int> ids;
   static Tag tags[] = {{nullptr, 3}, {nullptr, 1}, {nullptr, 2}};
   for (Tag &tag : tags) {
      VSlot *slot = VSlot_New(&tag, VSLOT_FN(Ordered));
      VSlot_Bind(slot, 1, &order);
      ids.push_back(VSignal_Connect(signal, slot));
   }
   EXPECT_EQ(VSignal_Emit0(signal), 20);
   EXPECT_EQ(order, (std::vector<intptr_t>{3, 1, 2}));
   VSignal_Disconnect(signal, ids[2]);
   order.clear();
   EXPECT_EQ(VSignal_Emit0(signal), 10);
   EXPECT_EQ(order, (std::vector<intptr_t>{3, 1}));
   VSignal_Free(signal);
}

/* The target first, then the call's values, then the bound ones, for each arity a callback may see. */
TEST(VSlot, TargetFirstBoundValuesLast)
{
   struct Case {
      bool target;
      int n;       // the call's own values
      int bound;
   };
   const Case cases[] = {{false, 0, 0}, {true, 0, 0}, {false, 1, 2}, {true, 1, 2},
                         {false, 7, 0}, {true, 0, 4}, {false, 7, 4}, {true, 7, 4}};
   const VSlotFn recorders[] = {Recorder<0>(), Recorder<1>(),  Recorder<2>(),  Recorder<3>(), Recorder<4>(),
                                Recorder<5>(), Recorder<6>(),  Recorder<7>(),  Recorder<8>(), Recorder<9>(),
                                Recorder<10>(), Recorder<11>(), Recorder<12>()};
   static Tag target = {nullptr, 0};
   const intptr_t kTarget = (intptr_t)&target;
   for (const Case &c : cases) {
      int total = (c.target ? 1 : 0) + c.n + c.bound;
      VSlot *slot = VSlot_New(c.target ? (void *)kTarget : nullptr, recorders[total]);
      std::vector<intptr_t> want;
      if (c.target) {
         want.push_back(kTarget);
      }
      for (int i = 0; i < c.n; i++) {
         want.push_back(100 + i);
      }
      for (int i = 0; i < c.bound; i++) {
         EXPECT_EQ(VSlot_Bind(slot, 1, (intptr_t)(900 + i)), i + 1);
         want.push_back(900 + i);
      }
      gSeen.clear();
      intptr_t r = VSlot_Call(slot, c.n, (intptr_t)100, (intptr_t)101, (intptr_t)102, (intptr_t)103,
                              (intptr_t)104, (intptr_t)105, (intptr_t)106);
      EXPECT_EQ(r, total);
      EXPECT_EQ(gSeen, want) << "target " << c.target << ", " << c.n << " values, " << c.bound << " bound";
      VSlot_Free(slot);
   }

   // Through a signal: the emission's values take the place of the call's.
   VSignal *signal = VSignal_New();
   VSlot *slot = VSlot_New((void *)kTarget, Recorder<8>());
   EXPECT_EQ(VSlot_Bind(slot, 3, (intptr_t)7, (intptr_t)8, (intptr_t)9), 3);
   VSignal_Connect(signal, slot);
   EXPECT_EQ(VSignal_Emit4(signal, 1, 2, 3, 4), 8);
   EXPECT_EQ(gSeen, (std::vector<intptr_t>{kTarget, 1, 2, 3, 4, 7, 8, 9}));
   VSignal_Free(signal);
}

TEST(VSlotDeathTest, TooManyValuesStopTheProgram)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   VSlot *slot = VSlot_NewCallback(Recorder<0>());
   EXPECT_DEATH(VSlot_Call(slot, 8, 1, 2, 3, 4, 5, 6, 7, 8), "ASSERT");
   VSlot_Bind(slot, 5, 1, 2, 3, 4, 5);
   EXPECT_DEATH(VSlot_Bind(slot, 3, 1, 2, 3), "ASSERT");
   EXPECT_DEATH(VSlot_Call(slot, 0), "NOT_REACHED");
   VSlot_Free(slot);
}

intptr_t CountCall(intptr_t target, int *calls)
{
   (void)target;
   (*calls)++;
   return 5;
}

TEST(VSlot, ADestroyedTargetIsNeverCalled)
{
   int calls = 0;
   GtkObject *target = NewTarget();
   VSlot *slot = VSlot_New(target, VSLOT_FN(CountCall));
   VSlot_Bind(slot, 1, &calls);
   VSignal *signal = VSignal_New();
   VSlot *live = VSlot_NewCallback(Recorder<0>());
   VSignal_Connect(signal, live);
   VSignal_Connect(signal, slot);
   EXPECT_EQ(VSignal_Emit0(signal), 5);
   EXPECT_EQ(calls, 1);

   gtk_object_destroy(target);
   EXPECT_EQ(VSlot_Call(slot, 0), 0);
   gSeen = {-1};
   EXPECT_EQ(VSignal_Emit0(signal), 0) << "the dead slot is last: it counts as 0";
   EXPECT_TRUE(gSeen.empty()) << "the live slot before it still ran";
   EXPECT_EQ(calls, 1);
   VSignal_Free(signal);
   g_object_unref(target);

   // A slot freed first leaves nothing behind on its target.
   target = NewTarget();
   slot = VSlot_New(target, VSLOT_FN(CountCall));
   VSlot_Free(slot);
   gtk_object_destroy(target);
   g_object_unref(target);

   // Nor is a target that is no GtkObject watched.
   static Tag plain = {nullptr, 0};
   slot = VSlot_New(&plain, VSLOT_FN(CountCall));
   VSlot_Bind(slot, 1, &calls);
   EXPECT_EQ(VSlot_Call(slot, 0), 5);
   EXPECT_EQ(VSlot_Unref(slot), -1) << "never connected: freed";
}

/* What a slot does to the signal that calls it. */
struct Emission {
   VSignal *signal = nullptr;
   std::vector<std::string> calls;
   int victim = 0;   // the id a slot disconnects
   bool freeSignal = false;
   bool emitAgain = false;
};

intptr_t Act(const char *name, Emission *e)
{
   e->calls.push_back(name);
   if (e->victim != 0) {
      int id = e->victim;
      e->victim = 0;
      VSignal_Disconnect(e->signal, id);
   }
   if (e->emitAgain) {
      e->emitAgain = false;
      VSignal_Emit0(e->signal);
   }
   if (e->freeSignal) {
      e->freeSignal = false;
      VSignal_Free(e->signal);
      e->signal = nullptr;
   }
   return 1;
}

VSlot *Actor(const char *name, Emission *e)
{
   VSlot *slot = VSlot_NewCallback(VSLOT_FN(Act));
   VSlot_Bind(slot, 2, name, e);
   return slot;
}

TEST(VSignal, SlotsMayDisconnectAndFreeDuringAnEmission)
{
   // Its own id: the slot lives through its call and goes after it.
   {
      Emission e;
      e.signal = VSignal_New();
      e.victim = VSignal_Connect(e.signal, Actor("a", &e));
      VSignal_Connect(e.signal, Actor("b", &e));
      EXPECT_EQ(VSignal_Emit0(e.signal), 1);
      EXPECT_EQ(e.calls, (std::vector<std::string>{"a", "b"}));
      e.calls.clear();
      VSignal_Emit0(e.signal);
      EXPECT_EQ(e.calls, (std::vector<std::string>{"b"}));
      VSignal_Free(e.signal);
   }
   // A later id: not called, and it no longer counts as the last.
   {
      Emission e;
      e.signal = VSignal_New();
      VSignal_Connect(e.signal, Actor("a", &e));
      e.victim = VSignal_Connect(e.signal, Actor("b", &e));
      EXPECT_EQ(VSignal_Emit0(e.signal), 0);
      EXPECT_EQ(e.calls, (std::vector<std::string>{"a"}));
      VSignal_Free(e.signal);
   }
   // The signal freed by its first slot: the rest are released, not called.
   {
      Emission e;
      e.signal = VSignal_New();
      VSignal_Connect(e.signal, Actor("a", &e));
      VSignal_Connect(e.signal, Actor("b", &e));
      e.freeSignal = true;
      VSignal_Emit0(e.signal);
      EXPECT_EQ(e.calls, (std::vector<std::string>{"a"}));
      EXPECT_EQ(e.signal, nullptr);
   }
   // Freed inside a nested emission: the memory goes when the outer one ends.
   {
      Emission e;
      e.signal = VSignal_New();
      VSignal_Connect(e.signal, Actor("a", &e));
      VSignal_Connect(e.signal, Actor("b", &e));
      e.emitAgain = true;
      e.freeSignal = true;
      VSignal_Emit0(e.signal);
      EXPECT_EQ(e.calls, (std::vector<std::string>{"a", "a"})) << "the inner emission freed it in its first call";
   }
   // A slot connected during an emission waits for the next one.
   {
      Emission e;
      e.signal = VSignal_New();
      VSignal_Connect(e.signal, Actor("a", &e));
      VSlot *late = Actor("late", &e);
      struct Adder {
         static intptr_t Run(VSignal *s, VSlot *slot, int *added)
         {
            if (!*added) {
               *added = VSignal_Connect(s, slot);
            }
            return 2;
         }
      };
      int added = 0;
      VSlot *adder = VSlot_NewCallback(VSLOT_FN(Adder::Run));
      VSlot_Bind(adder, 3, e.signal, late, &added);
      VSignal_Connect(e.signal, adder);
      EXPECT_EQ(VSignal_Emit0(e.signal), 2);
      EXPECT_EQ(e.calls, (std::vector<std::string>{"a"}));
      EXPECT_EQ(VSignal_Emit0(e.signal), 1);
      EXPECT_EQ(e.calls, (std::vector<std::string>{"a", "a", "late"}));
      VSignal_Free(e.signal);
   }
}

TEST(VSignal, OneSlotOnTwoSignals)
{
   VSignal *a = VSignal_New();
   VSignal *b = VSignal_New();
   VSlot *slot = VSlot_NewCallback(Recorder<1>());
   VSignal_Connect(a, slot);
   VSignal_Connect(b, slot);
   VSignal_Free(a);
   EXPECT_EQ(VSignal_Emit1(b, 42), 1);
   EXPECT_EQ(gSeen, (std::vector<intptr_t>{42}));
   EXPECT_EQ(VSlot_Ref(slot), 2) << "one reference left, for the remaining connection";
   VSlot_Unref(slot);
   VSignal_Free(b);   // the last reference: the slot goes with it
}

TEST(VHash, KeysValuesAndFreeing)
{
   GHashTable *t = g_hash_table_new(g_str_hash, g_str_equal);
   g_hash_table_insert(t, (gpointer) "k1", g_strdup("v1"));
   g_hash_table_insert(t, (gpointer) "k2", g_strdup("v2"));
   GList *keys = VHash_GetKeys(t);
   GList *values = VHash_GetValues(t);
   ASSERT_EQ(g_list_length(keys), 2u);
   ASSERT_EQ(g_list_length(values), 2u);
   for (GList *k = keys, *v = values; k != nullptr; k = k->next, v = v->next) {
      EXPECT_EQ(std::string((char *)g_hash_table_lookup(t, k->data)), (char *)v->data) << "the same order";
   }
   g_list_free(keys);
   g_list_free(values);
   VHash_FreeValues(t);
   EXPECT_EQ(g_hash_table_size(t), 2u) << "the entries stay";
   VHash_RemoveAll(t);
   EXPECT_EQ(g_hash_table_size(t), 0u);
   g_hash_table_destroy(t);

   GList *list = g_list_append(g_list_append(nullptr, g_strdup("a")), g_strdup("b"));
   VList_FreeData(list);
   EXPECT_EQ(g_list_length(list), 2u) << "the cells stay";
   g_list_free(list);
}

} // namespace vslottest
