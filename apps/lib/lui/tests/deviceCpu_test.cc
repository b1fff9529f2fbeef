/* The processor frame over an edited configuration of a local host. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lui/deviceCpu.h"
#include "lui/tests/hostTree.h"

namespace cputest {

struct CPUFrameTest : luitest::HostTree {
   std::unique_ptr<edittest::TestEditable> edit;
   std::unique_ptr<cui::vmdevice::CPU> device;
   std::vector<int> written;

   /* A configuration holding count processors on a host with logical processors. */
   void Make(int count, int logical)
   {
      WriteHost("info/logCpuNum/", std::to_string(logical));
      edit.reset(new edittest::TestEditable(&Host()));
      device.reset(new cui::vmdevice::CPU(edit.get()));
      device->SetNum(count);
      device->changed.connect([this] { written.push_back(device->GetNum()); });
   }

   void TearDown() override
   {
      device.reset();
      edit.reset();
      HostTree::TearDown();
   }
};

TEST_F(CPUFrameTest, ShowsTheCountAndWarnsWhereTheHostFallsShort)
{
   const struct {
      int count, logical;
      int active;   // 0 One, 1 Two, 2 the other button
      bool otherShown, warning;
      const char *otherLabel;
   } cases[] = {
      {1, 1, 0, false, false, "Ot_her (1)"},
      {2, 1, 1, false, true, "Ot_her (2)"},
      {2, 4, 1, false, false, "Ot_her (2)"},
      {4, 4, 2, true, true, "Ot_her (4)"},
      {0, 4, 2, true, true, "Ot_her (0)"},
      {1, -1, 0, false, false, "Ot_her (1)"},   // a host that does not say
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.logical));
      Make(c.count, c.logical);
      lui::device::CPU frame(edit.get(), device.get());
      Gtk::RadioButton *buttons[] = {&frame.GetCountButton(0), &frame.GetCountButton(1),
                                     &frame.GetOtherButton()};
      for (int i = 0; i < 3; i++) {
         EXPECT_EQ(i == c.active, buttons[i]->get_active()) << i;
      }
      EXPECT_EQ("On_e", frame.GetCountButton(0).get_label());
      EXPECT_EQ("_Two", frame.GetCountButton(1).get_label());
      EXPECT_EQ(c.otherLabel, frame.GetOtherButton().get_label());
      EXPECT_EQ(c.otherShown, frame.GetOtherButton().is_visible());
      EXPECT_EQ(c.warning, frame.GetWarning().is_visible());
      EXPECT_EQ(c.count, device->GetNum());   // showing the count writes nothing else
      device.reset();
      edit.reset();
   }
}

TEST_F(CPUFrameTest, ChoicesGoToTheDeviceAndTheOtherButtonKeepsItsCount)
{
   Make(4, 1);
   Gtk::Window window;
   window.set_title("Processor");
   window.set_border_width(10);
   lui::device::CPU frame(edit.get(), device.get());
   frame.show();
   window.add(frame);
   window.show_all();   // brings up nothing the frame keeps hidden
   GtkWidget *win = GTK_WIDGET(window.gobj());
   uitest::ShowAndWait(win);
   // The wrapped warning asks for more height once it knows its width.
   EXPECT_TRUE(uitest::PumpUntil([&] {
      uitest::Drain();
      return win->allocation.height >= win->requisition.height;
   }));
   EXPECT_TRUE(frame.GetWarning().is_visible());
   uitest::Screenshot(win, "Processor frame");

   frame.GetCountButton(1).set_active(true);
   frame.GetOtherButton().set_active(true);
   EXPECT_EQ((std::vector<int>{2, 4}), written);
   frame.GetCountButton(0).set_active(true);
   EXPECT_FALSE(frame.GetWarning().is_visible());
}

TEST_F(CPUFrameTest, FollowsTheDeviceChangedElsewhere)
{
   Make(1, 4);
   lui::device::CPU frame(edit.get(), device.get());
   EXPECT_FALSE(frame.GetOtherButton().is_visible());

   device->SetNum(2);   // the first change of the selection
   EXPECT_TRUE(frame.GetCountButton(1).get_active());
   EXPECT_EQ("Ot_her (2)", frame.GetOtherButton().get_label());
   device->SetNum(1);
   EXPECT_TRUE(frame.GetCountButton(0).get_active());
   EXPECT_EQ("Ot_her (2)", frame.GetOtherButton().get_label());

   // A count only the other button can show is the one it stands for.
   written.clear();
   device->SetNum(8);
   EXPECT_TRUE(frame.GetOtherButton().get_active());
   EXPECT_TRUE(frame.GetOtherButton().is_visible());
   EXPECT_EQ("Ot_her (8)", frame.GetOtherButton().get_label());
   EXPECT_EQ(8, device->GetNum());
   EXPECT_EQ((std::vector<int>{8}), written);
   EXPECT_TRUE(frame.GetWarning().is_visible());
}

} // namespace cputest
