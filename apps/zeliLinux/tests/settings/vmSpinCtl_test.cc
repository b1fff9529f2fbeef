/*
 * The bounded spin control: the error texts a reading gives (default and
 * the page's own, through their positional arguments), and focus-out that
 * leaves an unacceptable text as typed.
 */
#include "zeliLinux/tests/pageWidgetsTest.h"
#include "zeliLinux/settings/vmSpinCtl.h"

namespace {

using zelitest::PageWidgets;

/* lower 4, upper 3600, step 4; texts NULL for the defaults. */
GtkWidget *NewSpin(guint digits = 0, const char *lower = nullptr, const char *upper = nullptr,
                   const char *align = nullptr, double step = 4)
{
   // The value starts at 64, a multiple of the step that no row of the focus-out test uses, so an
   // adjustment that reads 8 later was really set. The page size is 0 because GTK lets a value go
   // no higher than upper less page size; with 0, 3600 itself can be reached.
   GtkAdjustment *adj = GTK_ADJUSTMENT(gtk_adjustment_new(64, 4, 3600, step, 64, 0));
   return VmSpinCtl_New(adj, 1, digits, lower, upper, align);
}

/* The error of reading text, "" for none; *value the value read. */
std::string ErrorOf(GtkWidget *spin, const char *text, float *value = nullptr)
{
   gtk_entry_set_text(GTK_ENTRY(spin), text);
   // Starts null, so a reading that reports nothing gives "".
   char *error = nullptr;
   float v = VmSpinCtl_GetValueAsFloat(spin, &error);
   if (value != nullptr) {
      *value = v;
   }
   // The message belongs to the caller: it is copied here before g_free releases it. g_free
   // accepts null, so the good readings need no branch.
   std::string out = error != nullptr ? error : "";
   g_free(error);
   return out;
}

TEST_F(PageWidgets, SpinReadingsGiveTheTextOfWhatIsWrong)
{
   // Sinking the floating reference makes the test an owner, so the object outlives
   // gtk_widget_destroy and goes with the unref at the end.
   GtkWidget *spin = GTK_WIDGET(g_object_ref_sink(NewSpin()));
   const struct {
      const char *text;
      std::string error;
      float value;
   } cases[] = {
      {"8", "", 8},
      {"3600", "", 3600},
      {"5", "Value 5' is not a multiple of 4'", 5},
      {"2", "Value '2' is lower than the lower bound '4'", 2},
      {"3604", "Value '3604' is greater than the upper bound '3600'", 3604},
      {"12abc", "Invalid input 'abc'", 12},
      {"8 ", "Invalid input ' '", 8},
      {"", "Value '0' is lower than the lower bound '4'", 0},
      {"1e30", "Value '1000000015047466219876688855040' is greater than the upper bound '3600'", 1e30f},
      {"nan", "Invalid input 'nan'", NAN},
   };
   // The rows also fix which complaint wins. "2" is both below 4 and no multiple of 4, and the
   // lower bound is named; "" reads as 0 and fails the same bound. A bad reading still hands back
   // its number, as "12abc" does with 12.
   for (const auto &c : cases) {
      float value = -1;
      EXPECT_EQ(ErrorOf(spin, c.text, &value), c.error) << "'" << c.text << "'";
      // NaN is unequal to itself, so EXPECT_EQ could not pass for that row; its error text alone
      // is checked.
      if (!std::isnan(c.value)) {
         EXPECT_EQ(value, c.value) << "'" << c.text << "'";
      }
   }
   gtk_widget_destroy(spin);
   g_object_unref(spin);
}

TEST_F(PageWidgets, SpinTextsOfThePageTakeTheirArgumentsByPosition)
{
   // Argument 1 is the number of digits, 2 the limit or step, 3 the value read. "%2$.*1$f" takes
   // its precision from argument 1, so with one digit the limit 4 prints as "4.0".
   GtkWidget *spin = GTK_WIDGET(g_object_ref_sink(NewSpin(1, "At least %2$.*1$f MB, not %3$.*1$f", nullptr,
                                               "%3$.0f MB: use a multiple of %2$.*1$f MB")));
   EXPECT_EQ(ErrorOf(spin, "2.5"), "At least 4.0 MB, not 2.5");
   // "%3$.0f" sets its own precision and leaves argument 1 unused for the value: 6 prints as "6",
   // the step beside it as "4.0".
   EXPECT_EQ(ErrorOf(spin, "6"), "6 MB: use a multiple of 4.0 MB");
   EXPECT_EQ(ErrorOf(spin, "4000"), "Value '4000.0' is greater than the upper bound '3600.0'") << "the default";

   // A text set later replaces the stored copy and reads back.
   g_object_set(spin, "VmSpinCtl::upperBoundError", "%3$.*1$f > %2$.*1$f", nullptr);
   EXPECT_EQ(ErrorOf(spin, "4000"), "4000.0 > 3600.0");
   char *text = nullptr;
   // g_object_get hands out a copy of the string, which the test frees.
   g_object_get(spin, "VmSpinCtl::upperBoundError", &text, nullptr);
   EXPECT_STREQ(text, "%3$.*1$f > %2$.*1$f");
   g_free(text);
   // The first null is the value, the second ends the property list. A null text brings the
   // default back.
   g_object_set(spin, "VmSpinCtl::upperBoundError", nullptr, nullptr);
   EXPECT_EQ(ErrorOf(spin, "4000"), "Value '4000.0' is greater than the upper bound '3600.0'");
   gtk_widget_destroy(spin);
   g_object_unref(spin);
}

TEST_F(PageWidgets, SpinIntegerValueIsRoundedDown)
{
   GtkWidget *spin = GTK_WIDGET(g_object_ref_sink(NewSpin(0, nullptr, nullptr, nullptr, 1)));
   const struct {
      const char *text;
      int value;
      bool error;
   } cases[] = {{"7.9", 7, false}, {"12", 12, false}, {"2", 2, true}, {"9x", 9, true}, {"1e30", 0, true}};
   // The number comes back even with an error (2 and 9 here), so a caller has to look at the error
   // and not at the value. 1e30 does not fit an int and reads as 0.
   for (const auto &c : cases) {
      gtk_entry_set_text(GTK_ENTRY(spin), c.text);
      char *error = nullptr;
      EXPECT_EQ(VmSpinCtl_GetValue(spin, &error), c.value) << c.text;
      EXPECT_EQ(error != nullptr, c.error) << c.text;
      g_free(error);
   }
   gtk_widget_destroy(spin);
   g_object_unref(spin);
}

TEST_F(PageWidgets, LeavingTheSpinKeepsAnInvalidTextAndTakesAValidOne)
{
   GtkWidget *box = gtk_vbox_new(FALSE, 0);
   GtkWidget *spin = NewSpin();
   GtkWidget *other = gtk_entry_new();
   gtk_box_pack_start(GTK_BOX(box), spin, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), other, FALSE, FALSE, 0);
   ShowIn(box);
   // Types a text and leaves the spin. The focus-out event is sent by hand, so the handler runs
   // whether or not the window holds the display's focus.
   auto leave = [&](const char *text) {
      gtk_widget_grab_focus(spin);
      gtk_entry_set_text(GTK_ENTRY(spin), text);
      gtk_widget_grab_focus(other);
      GdkEvent *ev = gdk_event_new(GDK_FOCUS_CHANGE);
      // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
      ev->focus_change.window = GDK_WINDOW(g_object_ref(spin->window));
      ev->focus_change.in = FALSE;
      gtk_widget_event(spin, ev);
      gdk_event_free(ev);
      return std::string(gtk_entry_get_text(GTK_ENTRY(spin)));
   };
   const struct {
      const char *text;
      std::string after;
      double value;   /* the adjustment's */
   } cases[] = {
      {"8", "8", 8},
      {"5", "5", 8},
      {"2", "2", 8},
      {"12abc", "12abc", 8},
      {"", "", 8},
      {"3600", "3600", 3600},
   };
   // The rows share one spin and their order matters: 8 is taken, the four rejected texts then
   // leave the adjustment at 8, and 3600 moves it again.
   for (const auto &c : cases) {
      EXPECT_EQ(leave(c.text), c.after) << "'" << c.text << "'";
      EXPECT_EQ(gtk_adjustment_get_value(gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(spin))), c.value)
         << "'" << c.text << "'";
   }
   uitest::Screenshot(window, "zeli-vm-spin-ctl");
}

} // namespace
