/* The background-job bar of a VM's status bar, over the scripted server's VM tree. */
#include <gtest/gtest.h>

#include <string>

#include "../../cui/tests/vmTest.h"
#include "lui/vmBackgroundJobMgr.h"
#include "view/tests/uiTest.h"

namespace {

class JobBar : public vmtest::VMWorld {
protected:
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      VMWorld::SetUp();
   }
};

TEST_F(JobBar, AverageAndTextsFollowTheJobsAndTheBarHidesWithoutThem)
{
   vmtest::VMHolder vm(NewVM());
   const std::string job = std::string(vmtest::kVM1) + "ryx/backgroundJob/#";
   ServerSetIdle(job + "1/text", "Copying disk");
   ServerSetIdle(job + "1/progress", "30");
   ServerSetIdle(job + "2/text", "Scanning snapshots");
   ServerSetIdle(job + "2/progress", "61");

   /* Made while the jobs run: their state shows before any change. */
   Gtk::Window window;
   Gtk::HBox status(false, 10);
   Gtk::Label label("Status bar");
   auto *jobs = Gtk::manage(new lui::VMBackgroundJobMgr(vm.vm));
   status.pack_start(label, false, false);
   status.pack_end(*jobs, false, false);
   window.add(status);
   label.show();
   status.show();
   jobs->show();
   window.set_title("Background jobs");
   window.resize(320, 1);
   uitest::ShowAndWait(GTK_WIDGET(window.gobj()));

   Gtk::ProgressBar &bar = jobs->GetProgressBar();
   EXPECT_TRUE(bar.is_visible());
   EXPECT_DOUBLE_EQ(bar.get_fraction(), 0.45) << "(30 + 61) / 2, truncated";
   EXPECT_EQ(jobs->get_tooltip_text(), "Copying disk\nScanning snapshots");
   EXPECT_EQ(bar.get_width(), 100);
   EXPECT_EQ(jobs->get_border_width(), 2u);
   uitest::Screenshot(GTK_WIDGET(window.gobj()), "vmBackgroundJobs");

   ServerSetIdle(job + "1/progress", "-1");
   EXPECT_DOUBLE_EQ(bar.get_fraction(), 0.61);
   EXPECT_EQ(jobs->get_tooltip_text(), "Scanning snapshots");

   ServerUnset(std::string(vmtest::kVM1) + "ryx/backgroundJob/");
   EXPECT_FALSE(bar.is_visible());
   EXPECT_DOUBLE_EQ(bar.get_fraction(), 0);
   EXPECT_FALSE(jobs->get_has_tooltip()) << "no old job texts over the empty box";

   ServerSetIdle(job + "1/progress", "5");
   EXPECT_TRUE(bar.is_visible());
   EXPECT_DOUBLE_EQ(bar.get_fraction(), 0.05);
}

} // namespace
