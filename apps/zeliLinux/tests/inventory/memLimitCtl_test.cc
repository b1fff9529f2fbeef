/*
 * The reserved-memory controls in both forms: the range before and after
 * the limits, the swap percentages and the choice each selects, the texts
 * a typed size gives, and when the class form tells of a change.
 */
#include <memory>

#include "zeliLinux/tests/pageWidgetsTest.h"
#include "zeliLinux/inventory/memLimitCtl.h"

namespace {

using zelitest::PageWidgets;

GtkSpinButton *MemLimitTestSpin(GtkWidget *ctl)
{
   return GTK_SPIN_BUTTON(uitest::FindByName(ctl, "memLimitSpin"));
}

/* The name of the active choice, "" for none. */
std::string MemLimitTestChoice(GtkWidget *ctl)
{
   for (const char *name : {"memLimitFit", "memLimitSome", "memLimitMost"}) {
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(uitest::FindByName(ctl, name)))) {
         return name;
      }
   }
   return "";
}

/* One form behind the operations both have. */
struct MemLimitForm {
   const char *name;
   // Borrowed from the fixture, which owns both controls. The swap test also compares it with
   // plain to tell which form it is driving.
   GtkWidget *widget;
   // The first three arguments are the lower bound, the upper bound and the default size. With 64,
   // 3072, 1024 the spin button ranges from 64 to 3072 and SetReservedToDefault gives 1024.
   std::function<void(int, int, int, int, int)> setLimits;
   std::function<void(int)> setSwap;
   std::function<int()> getSwap;
   std::function<void(int)> setReserved;
   std::function<int()> getReserved;
};

// Builds one control of each form and wraps both in the same set of callbacks, so that a test can
// loop over forms and expect the same behaviour from either.
struct MemLimitForms : PageWidgets {
   GtkWidget *plain = nullptr;
   std::unique_ptr<ui::MemLimitCtl> cls;
   std::vector<MemLimitForm> forms;

   void SetUp() override
   {
      PageWidgets::SetUp();
      // A new widget has a floating reference. Sinking it makes the fixture the owner, so the
      // control lives without a parent until TearDown.
      plain = GTK_WIDGET(g_object_ref_sink(VMMemLimitCtl_New()));
      cls.reset(new ui::MemLimitCtl);
      // The callbacks capture these raw pointers by value and own nothing, so they may be called
      // only while plain and cls are alive.
      VMMemLimitCtl *p = VM_MEM_LIMIT_CTL(plain);
      ui::MemLimitCtl *c = cls.get();
      forms = {
         {"VMMemLimitCtl", plain,
          [p](int a, int b, int d, int m, int l) { VMMemLimitCtl_SetLimits(p, a, b, d, m, l); },
          [p](int v) { VMMemLimitCtl_SetSwapPercent(p, v); }, [p] { return VMMemLimitCtl_GetSwapPercent(p); },
          [p](int v) { VMMemLimitCtl_SetReservedMb(p, v); },
          [p] {
             char *error = nullptr;
             int v = VMMemLimitCtl_GetReservedMb(p, &error);
             g_free(error);
             return v;
          }},
         {"ui::MemLimitCtl", GTK_WIDGET(c->gobj()),
          [c](int a, int b, int d, int m, int l) { c->SetLimits(a, b, d, m, l); },
          [c](int v) { c->SetSwapPercent(v); }, [c] { return c->GetSwapPercent(); },
          [c](int v) { c->SetReservedMb(v); }, [c] { return c->GetReservedMb(); }},
      };
   }
   void TearDown() override
   {
      cls.reset();
      // Destroying makes other holders let go of the widget; the fixture's own reference keeps the
      // memory valid until the unref that follows.
      gtk_widget_destroy(plain);
      g_object_unref(plain);
      PageWidgets::TearDown();
   }
};

TEST_F(MemLimitForms, TheRangeBeforeTheLimitsAndTheSizeTheyLeaveAlone)
{
   for (MemLimitForm &f : forms) {
      SCOPED_TRACE(f.name);
      GtkAdjustment *adj = gtk_spin_button_get_adjustment(MemLimitTestSpin(f.widget));
      EXPECT_EQ(adj->lower, 32);
      EXPECT_EQ(adj->upper, 192);
      EXPECT_EQ(gtk_adjustment_get_value(adj), 192);
      EXPECT_EQ(f.getReserved(), 192);
      EXPECT_EQ(MemLimitTestChoice(f.widget), "memLimitFit");

      // The old size of 192 lies inside the new range of 64 to 3072, so moving the bounds does not
      // clamp it, and the new default of 1024 is not applied either.
      f.setLimits(64, 3072, 1024, 4096, 3072);
      EXPECT_EQ(adj->lower, 64);
      EXPECT_EQ(adj->upper, 3072);
      EXPECT_EQ(f.getReserved(), 192) << "the owner sets the size afterwards";
      f.setReserved(2000);
      EXPECT_EQ(f.getReserved(), 2000);
   }
   VMMemLimitCtl_SetReservedToDefault(VM_MEM_LIMIT_CTL(plain));
   cls->SetReservedToDefault();
   EXPECT_EQ(forms[0].getReserved(), 1024);
   EXPECT_EQ(cls->GetReservedMb(), 1024);
}

TEST_F(MemLimitForms, SwapPercentagesSelectTheirChoice)
{
   // The class keeps what it was given while its choice stays, else the new choice's value.
   const struct {
      int percent;
      const char *choice;
      int plainReads;
      int classReads;
   } cases[] = {
      {0, "memLimitFit", 0, 0},       {30, "memLimitSome", 50, 50}, {50, "memLimitSome", 50, 50},
      {51, "memLimitMost", 75, 75},   {100, "memLimitMost", 75, 100}, {0, "memLimitFit", 0, 0},
      {60, "memLimitMost", 75, 75},
   };
   for (MemLimitForm &f : forms) {
      SCOPED_TRACE(f.name);
      // The cases run in order on one control, and the order matters. Going from 51 to 100 stays
      // on memLimitMost, so the class keeps 100, while 60 after 0 changes the choice and reads as
      // 75.
      for (const auto &c : cases) {
         f.setSwap(c.percent);
         EXPECT_EQ(MemLimitTestChoice(f.widget), c.choice) << c.percent;
         EXPECT_EQ(f.getSwap(), f.widget == plain ? c.plainReads : c.classReads) << c.percent;
      }
   }
   // A click on a choice is what the class stores.
   gtk_button_clicked(GTK_BUTTON(uitest::FindByName(GTK_WIDGET(cls->gobj()), "memLimitSome")));
   EXPECT_EQ(cls->GetSwapPercent(), 50);
}

TEST_F(MemLimitForms, ATypedSizeOutsideTheBoundsOrNoNumberGivesItsText)
{
   VMMemLimitCtl *p = VM_MEM_LIMIT_CTL(plain);
   VMMemLimitCtl_SetLimits(p, 32, 3072, 1024, 4096, 3072);
   const struct {
      const char *typed;
      int mb;
      const char *error;
   } cases[] = {
      {"10", 10, "The reserved memory size must be at least 32MB"},
      {"4000", 4000, "The reserved memory size must be at most 3072MB"},
      {"abc", 0, "Invalid input 'abc'"},
      {"1500.9", 1500, nullptr},
      {"32", 32, nullptr},
   };
   for (const auto &c : cases) {
      // Setting the text does not commit it to the adjustment, so the getter has to judge what was
      // typed. A number out of range is still returned along with its text, and 1500.9 is cut to
      // 1500.
      gtk_entry_set_text(GTK_ENTRY(MemLimitTestSpin(plain)), c.typed);
      // Starts as a pointer that is not null, so a getter that leaves it untouched for valid text
      // cannot pass for one that cleared it.
      char *error = reinterpret_cast<char *>(1);
      int mb = VMMemLimitCtl_GetReservedMb(p, &error);
      EXPECT_EQ(mb, c.mb) << c.typed;
      EXPECT_STREQ(error, c.error) << c.typed;
      g_free(error);
   }
}

TEST_F(MemLimitForms, TheClassTellsOfEveryChangeAndOfNothingElse)
{
   int changes = 0;
   cls->changedSignal.connect([&] { changes++; });
   const struct {
      const char *what;
      std::function<void()> act;
      bool tells;
   } steps[] = {
      {"limits", [&] { cls->SetLimits(32, 3072, 1024, 4096, 3072); }, true},
      {"a new size", [&] { cls->SetReservedMb(1500); }, true},
      {"the same size", [&] { cls->SetReservedMb(1500); }, false},
      {"a new percentage", [&] { cls->SetSwapPercent(50); }, true},
      {"the same percentage", [&] { cls->SetSwapPercent(50); }, false},
      {"a click on the active choice", [&] {
          gtk_button_clicked(GTK_BUTTON(uitest::FindByName(GTK_WIDGET(cls->gobj()), "memLimitSome")));
       }, false},
      {"a click on another choice", [&] {
          gtk_button_clicked(GTK_BUTTON(uitest::FindByName(GTK_WIDGET(cls->gobj()), "memLimitMost")));
       }, true},
      {"a size typed and taken", [&] {
          GtkSpinButton *spin = MemLimitTestSpin(GTK_WIDGET(cls->gobj()));
          gtk_entry_set_text(GTK_ENTRY(spin), "2000");
          gtk_spin_button_update(spin);
       }, true},
      {"a size out of range typed", [&] {
          GtkSpinButton *spin = MemLimitTestSpin(GTK_WIDGET(cls->gobj()));
          gtk_entry_set_text(GTK_ENTRY(spin), "5000");
          gtk_spin_button_update(spin);
       }, false},
   };
   // Each step starts from what the one before left. The second 1500 is silent because the first
   // stored it, and the click on memLimitSome is silent because 50 percent already selected it.
   for (const auto &s : steps) {
      changes = 0;
      s.act();
      // Compares only whether a change was told, since one step may emit the signal more than
      // once.
      EXPECT_EQ(changes > 0, s.tells) << s.what << ": " << changes;
   }
   EXPECT_EQ(cls->GetReservedMb(), 2000) << "only valid text reaches the value";
   // The click on memLimitMost stored 75, and the typed sizes after it left that alone.
   EXPECT_EQ(cls->GetSwapPercent(), 75);
}

} // namespace
