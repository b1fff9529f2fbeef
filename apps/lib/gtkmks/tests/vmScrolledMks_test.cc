/*
 * The scrolled screen and its focus frame: scrollbars by allocation, the
 * two fit signals, the focus indicator and border with and without
 * scrollbars.  The screen widget here has no display side: the guest size
 * is set on it directly.
 */
#include "mksTest.h"

#include "gtkmks/vmFocusFrame.h"
#include "gtkmks/vmScrolledMks.h"
#include "vmTarn.h"

namespace {

// Shows the scrolled screen in a real window and checks it at exact sizes. SetUp builds the
// widgets over a VM database context and measures the decoration, the pixels asked for beyond the
// guest, which the tests use to work out their expected sizes. Resize drives the window and waits
// for the layout, after which Bars tells which scrollbars show.
struct VmScrolled : ::testing::Test {
   TarnDb *db = nullptr;
   GtkWidget *window = nullptr;
   GtkWidget *scrolled = nullptr;
   GtkWidget *mks = nullptr;
   int fitWindow = 0, fitGuest = 0;
   int decoW = 0, decoH = 0;

   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      TarnCtx *ctx = nullptr;
      ASSERT_TRUE(mkstest::NewVMTarn(&db, &ctx));
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
      scrolled = VmScrolledMks_New();
      mks = VmMks_New(ctx);
      gtk_container_add(GTK_CONTAINER(scrolled), mks);
      mkstest::CountSignal(scrolled, "vm_fit_window_changed", &fitWindow);
      mkstest::CountSignal(scrolled, "vm_fit_guest_changed", &fitGuest);
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_container_add(GTK_CONTAINER(window), scrolled);
      gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
      uitest::ShowAndWait(window);
      // The decoration: what fit-window mode asks for beyond the guest.
      VmScrolledMks_SetFitWindow(scrolled, TRUE);
      GtkRequisition r;
      gtk_widget_size_request(scrolled, &r);
      VmScrolledMks_SetFitWindow(scrolled, FALSE);
      // No guest size has been set yet and the screen then counts as 640x480, so the rest is
      // decoration: a request of 650x490 gives 10 and 10.
      decoW = r.width - 640;
      decoH = r.height - 480;
   }

   void TearDown() override
   {
      // TearDown runs even when SetUp stopped early, hence the null checks. The widgets go before
      // the database that their context belongs to.
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
      uitest::Drain();
      if (db != nullptr) {
         Tarn_ReleaseDb(db);
      }
   }

   /* Resizes the window and lets the deferred scrollbar update run. */
   void Resize(int w, int h)
   {
      gtk_window_resize(GTK_WINDOW(window), w, h);
      // gtk_window_resize only asks for the size; the allocation follows through later events.
      EXPECT_TRUE(uitest::PumpUntil([&] {
         return scrolled->allocation.width == w && scrolled->allocation.height == h;
      })) << w << "x" << h;
      uitest::Drain();
   }

   std::string Bars()
   {
      bool h = GTK_WIDGET_VISIBLE(VmScrolledMks_GetHScrollRow(scrolled));
      bool v = GTK_WIDGET_VISIBLE(VmScrolledMks_GetVScrollColumn(scrolled));
      return std::string(h ? "h" : "") + (v ? "v" : "") + (h || v ? "" : "none");
   }
};

// One scrollbar can force the other. At 640 + decoW by 400 the height is too small for 480 lines,
// and the column then takes width the guest needs, so the row shows too. The last case checks that
// both go again.
TEST_F(VmScrolled, ScrollbarsFollowTheAllocation)
{
   ASSERT_GT(decoW, 0);
   GtkRequisition column;
   gtk_widget_size_request(VmScrolledMks_GetVScrollColumn(scrolled), &column);
   struct Case {
      int w, h;
      const char *bars;
   } cases[] = {
      {640 + decoW, 480 + decoH, "none"},
      {600, 480 + decoH, "hv"},                        // the row takes height the guest needs
      {640 + decoW + column.width, 400, "v"},          // room for the column beside it
      {640 + decoW, 400, "hv"},
      {1000, 700, "none"},
   };
   for (const Case &c : cases) {
      Resize(c.w, c.h);
      EXPECT_EQ(Bars(), c.bars) << c.w << "x" << c.h;
   }
}

TEST_F(VmScrolled, OneFitWindowSignalPerGrowthAndFitGuestOnlyOnChange)
{
   // Showing the window may already have raised the signal, so only the difference counts.
   int before = fitWindow;
   VmMks_SetGuestSize(mks, 800, 600);
   EXPECT_EQ(fitWindow, before + 1);
   int w = 0, h = 0;
   VmScrolledMks_GetGuestSize(scrolled, &w, &h);
   EXPECT_EQ(w, 800);
   EXPECT_EQ(h, 600);
   VmScrolledMks_SetFitWindow(scrolled, TRUE);
   GtkRequisition r;
   gtk_widget_size_request(scrolled, &r);
   EXPECT_EQ(r.width, 800 + decoW);
   EXPECT_EQ(r.height, 600 + decoH);
   VmScrolledMks_SetFitWindow(scrolled, FALSE);
   // The same size again is no growth. The count also shows that switching fit-window mode raised
   // nothing.
   VmMks_SetGuestSize(mks, 800, 600);
   EXPECT_EQ(fitWindow, before + 1);

   Resize(900, 700);
   int guest = fitGuest;
   VmScrolledMks_GetFitGuestSize(scrolled, &w, &h);
   EXPECT_EQ(w, 900 - decoW);
   EXPECT_EQ(h, 700 - decoH);
   // Allocated again at the same size: nothing to tell.
   GtkAllocation same = scrolled->allocation;
   gtk_widget_size_allocate(scrolled, &same);
   EXPECT_EQ(fitGuest, guest);
   // One pixel more makes the fitting guest 901 - decoW wide, a change that is told once.
   Resize(901, 700);
   EXPECT_EQ(fitGuest, guest + 1);
}

TEST_F(VmScrolled, TheFocusIndicatorGoesOnlyWhileNoScrollbarIsShown)
{
   GtkWidget *frame = VmScrolledMks_GetFrame(scrolled);
   auto padding = [&] {
      // Starts at 99 so that a call that writes nothing cannot pass for a padding of 0.
      guint x = 99;
      gtk_container_child_get(GTK_CONTAINER(scrolled), VmScrolledMks_GetHScrollRow(scrolled), "x-padding", &x,
                              nullptr);
      return (int)x;
   };
   int fx = 0, fy = 0;
   VmFocusFrame_GetFocusSize(frame, &fx, &fy);
   ASSERT_GT(fx, 0);
   EXPECT_EQ(padding(), fx);

   VmScrolledMks_SetFocusFrame(scrolled, FALSE);
   uitest::Drain();
   VmFocusFrame_GetFocusSize(frame, &fx, &fy);
   EXPECT_EQ(fx, 0);
   EXPECT_EQ(frame->style->xthickness, 0);
   EXPECT_EQ(padding(), 0);

   // Smaller than the 640x480 guest both ways, so both scrollbars show. The indicator, border and
   // padding return although the focus frame is still switched off.
   Resize(500, 400);
   EXPECT_EQ(Bars(), "hv");
   EXPECT_TRUE(VmFocusFrame_GetDrawFocus(frame));
   VmFocusFrame_GetFocusSize(frame, &fx, &fy);
   EXPECT_GT(fx, 0);
   EXPECT_GT(frame->style->xthickness, 0);
   EXPECT_EQ(padding(), fx);
}

}  // namespace
