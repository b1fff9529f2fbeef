/*
 * The procedural message boxes on the test display, answered by pressing
 * their buttons: a posted box before any main loop runs and inside one,
 * questions, a progress box; and the slots and signals they announce
 * through.
 */
#include "hostsTest.h"
#include "zeliLinux/vslot.h"
#include "zeliLinux/zeliMsgLegacy.h"

namespace {

/* The text of a label at or below w, without mnemonics. */
bool HasLabel(GtkWidget *w, const std::string &text)
{
   if (GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w))) {
      return true;
   }
   bool found = false;
   if (GTK_IS_CONTAINER(w)) {
      GList *kids = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList *l = kids; l != nullptr && !found; l = l->next) {
         found = HasLabel(GTK_WIDGET(l->data), text);
      }
      g_list_free(kids);
   }
   return found;
}

GtkWidget *ButtonLabelled(GtkWidget *w, const std::string &label)
{
   if (GTK_IS_BUTTON(w) && HasLabel(w, label)) {
      return w;
   }
   GtkWidget *found = nullptr;
   if (GTK_IS_CONTAINER(w)) {
      GList *kids = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList *l = kids; l != nullptr && found == nullptr; l = l->next) {
         found = ButtonLabelled(GTK_WIDGET(l->data), label);
      }
      g_list_free(kids);
   }
   return found;
}

/* The shown box whose text is text, or null. */
GtkWidget *ShownBox(const std::string &text)
{
   GtkWidget *box = nullptr;
   GList *all = gtk_window_list_toplevels();
   for (GList *l = all; l != nullptr && box == nullptr; l = l->next) {
      GtkWidget *w = GTK_WIDGET(l->data);
      if (GTK_WIDGET_VISIBLE(w) && HasLabel(w, text)) {
         box = w;
      }
   }
   g_list_free(all);
   return box;
}

/* Presses, from the loop the box runs, the button of the box with that text. */
struct Answerer {
   std::string text;
   std::string button;
   bool pressed = false;
   bool screenshot = false;

   static gboolean Try(gpointer p)
   {
      Answerer *a = static_cast<Answerer *>(p);
      GtkWidget *box = ShownBox(a->text);
      if (box == nullptr || !GTK_WIDGET_MAPPED(box)) {
         return TRUE;
      }
      if (a->screenshot) {
         uitest::Screenshot(box, "zeliMsgPost");
         a->screenshot = false;
      }
      GtkWidget *b = ButtonLabelled(box, a->button);
      EXPECT_NE(b, nullptr) << a->button;
      if (b != nullptr) {
         gtk_button_clicked(GTK_BUTTON(b));
      }
      a->pressed = true;
      return FALSE;
   }
   void Arm() { g_timeout_add(10, Try, this); }
};

struct MsgBoxes : ::testing::Test {
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
   }
};

TEST_F(MsgBoxes, APostBeforeTheLoopWaitsUntilTheBoxIsAnswered)
{
   ASSERT_EQ(gtk_main_level(), 0u);
   Answerer a{"Disk 3 of 7 is missing.", "OK"};
   a.screenshot = true;
   a.Arm();
   ZELIMsg_Post(nullptr, ZELIMSG_WARNING, "Disk %d of %d is missing.", 3, 7);
   EXPECT_TRUE(a.pressed);
   uitest::Drain();
   EXPECT_EQ(ShownBox("Disk 3 of 7 is missing."), nullptr) << "answering deleted the box";
}

TEST_F(MsgBoxes, APostInsideTheLoopReturnsAtOnce)
{
   struct State {
      bool returned = false;
      bool shown = false;
      Answerer a{"Saved.", "OK"};
   } s;
   g_idle_add(
      [](gpointer p) -> gboolean {
         State *s = static_cast<State *>(p);
         ZELIMsg_Post(nullptr, ZELIMSG_INFO, "%s", "Saved.");
         s->returned = true;
         s->shown = ShownBox("Saved.") != nullptr;
         s->a.Arm();
         return FALSE;
      },
      &s);
   guint watch = g_timeout_add(
      10,
      [](gpointer p) -> gboolean {
         State *s = static_cast<State *>(p);
         if (s->a.pressed && ShownBox("Saved.") == nullptr) {
            gtk_main_quit();
            return FALSE;
         }
         return TRUE;
      },
      &s);
   guint limit = g_timeout_add(5000, [](gpointer) -> gboolean { gtk_main_quit(); return FALSE; }, nullptr);
   gtk_main();
   g_source_remove(limit);
   EXPECT_TRUE(s.returned);
   EXPECT_TRUE(s.shown) << "shown, not waited for";
   EXPECT_TRUE(s.a.pressed);
   EXPECT_EQ(ShownBox("Saved."), nullptr);
   (void)watch;
}

TEST_F(MsgBoxes, QuestionsTellTheAffirmativeAnswer)
{
   const struct {
      int set;
      const char *press;
      gboolean result;
   } cases[] = {
      {ZELIMSG_SET_OK_CANCEL, "Cancel", FALSE}, {ZELIMSG_SET_OK_CANCEL, "OK", TRUE},
      {ZELIMSG_SET_YES_NO, "Yes", TRUE},        {ZELIMSG_SET_YES_NO, "No", FALSE},
      {ZELIMSG_SET_RETRY_ABORT, "Retry", TRUE}, {ZELIMSG_SET_RETRY_ABORT, "Abort", FALSE},
   };
   for (const auto &c : cases) {
      std::string text = std::string("Continue? (") + c.press + ")";
      Answerer a{text, c.press};
      a.Arm();
      EXPECT_EQ(ZELIMsg_Question(nullptr, c.set, "%s", text.c_str()), c.result) << text;
      EXPECT_TRUE(a.pressed) << text;
      uitest::Drain();
      EXPECT_EQ(ShownBox(text), nullptr) << "the question closed its box";
   }
}

intptr_t CountCall(int *count)
{
   (*count)++;
   return 0;
}

TEST_F(MsgBoxes, AProgressBoxClampsAndAnnouncesItsCancel)
{
   GtkWidget *box = ZELIMsg_CreateDlg("Copying...", ZELIMSG_SET_CANCEL, ZELIMSG_PROGRESS);
   int closes = 0;
   VSlot *slot = VSlot_NewCallback(VSLOT_FN(CountCall));
   VSlot_Bind(slot, 1, (intptr_t)&closes);
   VSignal_Connect(ZELIMsg_GetCloseSignal(box), slot);
   bool gone = false;
   g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer p) { *static_cast<bool *>(p) = true; }),
                    &gone);
   // A box that exists already: no loop of its own.
   g_timeout_add(0, [](gpointer) -> gboolean { return FALSE; }, nullptr);
   gtk_widget_show(box);
   uitest::PumpUntil([box] { return GTK_WIDGET_MAPPED(box); });

   GtkWidget *bar = nullptr;
   std::function<void(GtkWidget *)> find = [&](GtkWidget *w) {
      if (GTK_IS_PROGRESS_BAR(w)) {
         bar = w;
      } else if (GTK_IS_CONTAINER(w)) {
         GList *kids = gtk_container_get_children(GTK_CONTAINER(w));
         for (GList *l = kids; l != nullptr; l = l->next) {
            find(GTK_WIDGET(l->data));
         }
         g_list_free(kids);
      }
   };
   find(box);
   ASSERT_NE(bar, nullptr);
   const struct {
      int percent;
      double fraction;
   } cases[] = {{42, 0.42}, {150, 1.0}, {-5, 0.0}, {100, 1.0}};
   for (const auto &c : cases) {
      ZELIMsg_SetProgress(box, c.percent);
      ZELIMsg_Update(box);
      EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), c.fraction) << c.percent;
   }

   // Cancel is announced; the box stays until its owner closes it.
   GtkWidget *cancel = ButtonLabelled(box, "Cancel");
   ASSERT_NE(cancel, nullptr);
   gtk_button_clicked(GTK_BUTTON(cancel));
   EXPECT_EQ(closes, 1);
   EXPECT_FALSE(gone);
   ZELIMsg_CloseDlg(box);
   EXPECT_TRUE(gone);
}

/* A callback that records its arguments. */
std::vector<intptr_t> *gArgs = nullptr;

intptr_t Record3(intptr_t a, intptr_t b, intptr_t c)
{
   gArgs->assign({a, b, c});
   return a + b + c;
}

intptr_t Record4(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
   gArgs->assign({a, b, c, d});
   return 4;
}

intptr_t ReturnSeven()
{
   return 7;
}

TEST_F(MsgBoxes, SlotsAndSignals)
{
   std::vector<intptr_t> args;
   gArgs = &args;
   VSignal *signal = VSignal_New();
   EXPECT_EQ(VSignal_Emit0(signal), 0) << "nothing connected";

   // A target first, then the call's values, then the bound ones.
   GtkWidget *target = gtk_label_new("t");
   g_object_ref_sink(target);
   VSlot *withTarget = VSlot_New(target, VSLOT_FN(Record4));
   EXPECT_EQ(VSlot_Bind(withTarget, 2, (intptr_t)10, (intptr_t)20), 2);
   EXPECT_EQ(VSignal_Connect(signal, withTarget), 1638);
   EXPECT_EQ(VSignal_Emit1(signal, 5), 4);
   EXPECT_EQ(args, (std::vector<intptr_t>{(intptr_t)target, 5, 10, 20}));

   // Without a target; slots run in connection order and the last one's result counts.
   VSlot *plain = VSlot_NewCallback(VSLOT_FN(Record3));
   VSlot_Bind(plain, 1, (intptr_t)100);
   EXPECT_EQ(VSignal_Connect(signal, plain), 1639);
   args.clear();
   EXPECT_EQ(VSignal_Emit2(signal, 1, 2), 103);
   EXPECT_EQ(args, (std::vector<intptr_t>{1, 2, 100}));

   // Ids are not reused after a disconnection.
   VSignal_Disconnect(signal, 1639);
   EXPECT_EQ(VSignal_Connect(signal, VSlot_NewCallback(VSLOT_FN(ReturnSeven))), 1640);

   // A slot whose target is destroyed is not called any more.
   gtk_widget_destroy(target);
   args.clear();
   EXPECT_EQ(VSlot_Call(withTarget, 1, (intptr_t)5), 0);
   EXPECT_TRUE(args.empty());
   EXPECT_EQ(VSignal_Emit1(signal, 5), 7);
   g_object_unref(target);

   // One slot on two signals: freeing one signal leaves it usable through the other.
   VSignal *other = VSignal_New();
   VSlot *shared = VSlot_NewCallback(VSLOT_FN(ReturnSeven));
   VSignal_Connect(signal, shared);
   VSignal_Connect(other, shared);
   VSignal_Free(signal);
   EXPECT_EQ(VSignal_Emit0(other), 7);
   VSignal_Free(other);
   gArgs = nullptr;
}

} // namespace
