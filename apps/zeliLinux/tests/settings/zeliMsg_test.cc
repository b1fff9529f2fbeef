/*
 * The procedural message boxes on the test display, answered by pressing
 * their buttons from idle callbacks of the loop they run in: a posted box
 * before any main loop runs and inside one, the short forms and the
 * no-permission box, questions and choice sets, a box deleted while it is
 * waited for, a progress box; and the slots and signals they announce
 * through.
 */
#include "zeliLinux/tests/hostsTest.h"
#include "lui/dlgMessages.h"
#include "lui/dlgProgress.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"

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

/*
 * Presses, from an idle callback of the loop the box runs, the button of
 * the box with that text once it is mapped (or, with act set, does that
 * instead), saving a screenshot first when one is named.
 */
struct Answerer {
   Answerer(std::string text, std::string button) : text(std::move(text)), button(std::move(button)) {}

   std::string text;
   std::string button;
   bool pressed = false;
   std::string screenshot;
   std::function<void(GtkWidget *)> act;

   static gboolean Try(gpointer p)
   {
      Answerer *a = static_cast<Answerer *>(p);
      GtkWidget *box = ShownBox(a->text);
      if (box == nullptr || !GTK_WIDGET_MAPPED(box) || !gdk_window_is_viewable(box->window)) {
         return TRUE;
      }
      if (!a->screenshot.empty()) {
         uitest::Screenshot(box, a->screenshot);
         a->screenshot.clear();
      }
      a->pressed = true;
      if (a->act) {
         a->act(box);
         return FALSE;
      }
      GtkWidget *b = ButtonLabelled(box, a->button);
      EXPECT_NE(b, nullptr) << a->button;
      if (b != nullptr) {
         gtk_button_clicked(GTK_BUTTON(b));
      }
      return FALSE;
   }
   void Arm() { g_idle_add_full(G_PRIORITY_LOW, Try, this, nullptr); }
};

using zelitest::InLoop;

struct MsgBoxes : ::testing::Test {
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      zelitest::UseBuildPixmaps();
      hosttest::TheConsole();   // a HOME of the tests' own
   }
};

TEST_F(MsgBoxes, APostBeforeTheLoopWaitsUntilTheBoxIsAnswered)
{
   ASSERT_EQ(gtk_main_level(), 0u);
   Answerer a{"Disk 3 of 7 is missing.", "OK"};
   a.screenshot = "zeliMsgPost";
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
      State() {}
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

/* Waits, inside the loop, until the posted box with that text has been answered and is gone. */
void PostAndAnswer(Answerer &a, const std::function<void()> &post)
{
   InLoop([&] {
      a.Arm();
      post();
      EXPECT_TRUE(uitest::PumpUntil([&] { return a.pressed && ShownBox(a.text) == nullptr; })) << a.text;
   });
}

TEST_F(MsgBoxes, ShortFormsShowTheirKindAndText)
{
   const char kNoPermission[] = "You don't have the permission to execute this operation.";
   enum { kInfo, kWarning, kError };
   const struct {
      const char *name;
      std::function<void()> post;
      const char *text;
      int kind;
   } cases[] = {
      {"zeliMsgInfo", [] { ZELIMsg_Info(nullptr, "Copied %d files.", 12); }, "Copied 12 files.", kInfo},
      {"zeliMsgWarning", [] { ZELIMsg_Warning(nullptr, "%s", "Low disk space."); }, "Low disk space.", kWarning},
      {"zeliMsgError", [] { ZELIMsg_Error(nullptr, "Cannot open '%s'.", "/vms/a b.ryx"); },
       "Cannot open '/vms/a b.ryx'.", kError},
      {"zeliMsgNoPermission", [] { ZELIMsg_NoPermission(nullptr); }, kNoPermission, kError},
      // -37 shows its own box whatever the caller's text.
      {"", [] { ZELIMsg_TarnError(nullptr, TARN_E_PERMISSION, "Saving failed: %s", "denied"); }, kNoPermission,
       kError},
      // A host's text with a per cent sign goes through "%s" unharmed.
      {"", [] { ZELIMsg_TarnError(nullptr, TARN_E_STALE, "Saving failed: %s", "disk 100% full"); },
       "Saving failed: disk 100% full", kError},
   };
   for (const auto &c : cases) {
      int seen = -1;
      Answerer a{c.text, "OK"};
      a.screenshot = c.name;
      a.act = [&](GtkWidget *box) {
         Gtk::Window *w = Glib::wrap(GTK_WINDOW(box));
         seen = dynamic_cast<lui::DlgInfo *>(w) != nullptr      ? kInfo
                : dynamic_cast<lui::DlgWarning *>(w) != nullptr ? kWarning
                : dynamic_cast<lui::DlgError *>(w) != nullptr   ? kError
                                                                : -1;
         gtk_button_clicked(GTK_BUTTON(ButtonLabelled(box, "OK")));
      };
      PostAndAnswer(a, c.post);
      EXPECT_EQ(seen, c.kind) << c.text;
   }
}

/* The labels of a box's buttons, left to right, and its default's. */
std::vector<std::string> ButtonLabels(GtkWidget *box, std::string *dflt)
{
   std::vector<std::string> labels;
   uitest::ForEachWidget(box, [&](GtkWidget *w) {
      if (GTK_IS_BUTTON(w) && GTK_WIDGET_VISIBLE(w)) {
         for (const char *l : {"OK", "Cancel", "Yes", "No", "Retry", "Abort"}) {
            if (HasLabel(w, l)) {
               labels.push_back(l);
               if (GTK_WINDOW(box)->default_widget == w) {
                  *dflt = l;
               }
            }
         }
      }
   });
   return labels;
}

TEST_F(MsgBoxes, ChoiceSetsAnswerWithTheirIds)
{
   const struct {
      int set;
      int kind;
      std::vector<std::string> buttons;
      const char *dflt;
      const char *press;
      int answer;
   } cases[] = {
      {ZELIMSG_SET_OK, ZELIMSG_QUESTION, {"OK"}, "OK", "OK", ZELIMSG_ANSWER_OK},
      {ZELIMSG_SET_CANCEL, ZELIMSG_QUESTION, {"Cancel"}, "Cancel", "Cancel", ZELIMSG_ANSWER_CANCEL},
      {ZELIMSG_SET_YES_NO, ZELIMSG_QUESTION, {"Yes", "No"}, "No", "Yes", ZELIMSG_ANSWER_YES},
      {ZELIMSG_SET_YES_NO, ZELIMSG_SQUESTION, {"Yes", "No"}, "No", "No", ZELIMSG_ANSWER_NO},
      {ZELIMSG_SET_OK_CANCEL, ZELIMSG_QUESTION, {"OK", "Cancel"}, "Cancel", "OK", ZELIMSG_ANSWER_OK},
      {ZELIMSG_SET_RETRY_CANCEL, ZELIMSG_SQUESTION, {"Retry", "Cancel"}, "Cancel", "Cancel",
       ZELIMSG_ANSWER_CANCEL},
      {ZELIMSG_SET_RETRY_ABORT, ZELIMSG_QUESTION, {"Retry", "Abort"}, "Abort", "Abort", ZELIMSG_ANSWER_ABORT},
   };
   int n = 0;
   for (const auto &c : cases) {
      std::string text = "Choice " + std::to_string(++n) + "?";
      std::vector<std::string> buttons;
      std::string dflt;
      Answerer a{text, c.press};
      if (n == 4) {
         a.screenshot = "zeliMsgSQuestion";
      }
      a.act = [&](GtkWidget *box) {
         buttons = ButtonLabels(box, &dflt);
         gtk_button_clicked(GTK_BUTTON(ButtonLabelled(box, c.press)));
      };
      int answer = -1;
      InLoop([&] {
         GtkWidget *box = ZELIMsg_CreateDlg(text.c_str(), c.set, c.kind);
         a.Arm();
         ZELIMsg_Show(box, nullptr, TRUE);
         answer = ZELIMsg_RunDlg(box);
         ZELIMsg_CloseDlg(box);
      });
      EXPECT_EQ(answer, c.answer) << text;
      EXPECT_EQ(buttons, c.buttons) << text;
      EXPECT_EQ(dflt, c.dflt) << text;
      uitest::Drain();
      EXPECT_EQ(ShownBox(text), nullptr) << text;
   }
}

intptr_t CountCall(int *count);

/*
 * A box deleted by someone else while its question waits: the wait ends
 * with the set's cancelling answer, nothing is announced, and the waiter's
 * record is still there to read (under ASan).
 */
TEST_F(MsgBoxes, ABoxDeletedWhileWaitedForAnswersAsItsClose)
{
   const struct {
      int set;
      int answer;
   } cases[] = {
      {ZELIMSG_SET_YES_NO, ZELIMSG_ANSWER_NO},
      {ZELIMSG_SET_OK_CANCEL, ZELIMSG_ANSWER_CANCEL},
      {ZELIMSG_SET_RETRY_CANCEL, ZELIMSG_ANSWER_CANCEL},
      {ZELIMSG_SET_RETRY_ABORT, ZELIMSG_ANSWER_ABORT},
   };
   for (const auto &c : cases) {
      std::string text = "Still there? (" + std::to_string(c.set) + ")";
      Answerer a{text, ""};
      a.act = [](GtkWidget *box) { ZELIMsg_CloseDlg(box); };
      int answer = -1, closes = 0;
      bool gone = false;
      InLoop([&] {
         GtkWidget *box = ZELIMsg_CreateDlg(text.c_str(), c.set, ZELIMSG_QUESTION);
         VSlot *slot = VSlot_NewCallback(VSLOT_FN(CountCall));
         VSlot_Bind(slot, 1, (intptr_t)&closes);
         VSignal_Connect(ZELIMsg_GetCloseSignal(box), slot);
         g_signal_connect(box, "destroy",
                          G_CALLBACK(+[](GtkWidget *, gpointer p) { *static_cast<bool *>(p) = true; }), &gone);
         a.Arm();
         ZELIMsg_Show(box, nullptr, TRUE);
         answer = ZELIMsg_RunDlg(box);
      });
      EXPECT_TRUE(gone) << text;
      EXPECT_EQ(answer, c.answer) << text;
      EXPECT_EQ(closes, 0) << "no answer was given";
   }

   // The short form: a question whose box goes is not affirmed.
   Answerer a{"Overwrite the disk?", ""};
   a.act = [](GtkWidget *box) { ZELIMsg_CloseDlg(box); };
   gboolean yes = TRUE;
   InLoop([&] {
      a.Arm();
      yes = ZELIMsg_Question(nullptr, ZELIMSG_SET_RETRY_CANCEL, "%s", "Overwrite the disk?");
   });
   EXPECT_TRUE(a.pressed);
   EXPECT_FALSE(yes);
}

TEST_F(MsgBoxes, DisablingCancelStopsOnlyTheCancel)
{
   InLoop([] {
      GtkWidget *progress = ZELIMsg_CreateDlg("Creating the disk...", ZELIMSG_SET_CANCEL, ZELIMSG_PROGRESS);
      ZELIMsg_Show(progress, nullptr, TRUE);
      ASSERT_TRUE(uitest::PumpUntil([progress] { return GTK_WIDGET_MAPPED(progress); }));
      ZELIMsg_SetProgress(progress, 35);
      GtkWidget *cancel = ButtonLabelled(progress, "Cancel");
      ASSERT_NE(cancel, nullptr);
      EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(cancel));
      uitest::Screenshot(progress, "zeliMsgProgress");
      ZELIMsg_DisableCancel(progress);
      EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(cancel));
      EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(progress));
      ZELIMsg_CloseDlg(progress);

      GtkWidget *question = ZELIMsg_CreateDlg("Stop?", ZELIMSG_SET_YES_NO, ZELIMSG_QUESTION);
      ZELIMsg_Show(question, nullptr, TRUE);
      ZELIMsg_DisableCancel(question);
      EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(question));
      ZELIMsg_CloseDlg(question);
   });
}

} // namespace
