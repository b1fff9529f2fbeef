/*
 * The fonts prepared ahead (PrepareFonts, UsePreparedFonts) are what the
 * window's text is laid out with from then on: in the prepared map, the
 * same sizes as in a map of the usual making.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <pango/pangocairo.h>

#include "lui/tests/luiTest.h"
#include "zeliLinux/shell/app.h"

namespace {

std::pair<int, int> PixelSize(Gtk::Label &label)
{
   int width = 0, height = 0;
   label.get_layout()->get_pixel_size(width, height);
   return {width, height};
}

TEST(PreparedFonts, TheWindowsTextIsLaidOutInThemAsInTheUsualFonts)
{
   if (!luitest::InitGtk()) {
      GTEST_SKIP() << "no display";
   }
   const char *text = "Favorites  Virtual Machine Settings";
   Gtk::Label before(text);
   PangoFontMap *usual = before.get_layout()->get_context()->get_font_map()->gobj();
   std::pair<int, int> usualSize = PixelSize(before);

   ui::PrepareFonts();
   ui::UsePreparedFonts();
   Gtk::Label after(text);
   PangoFontMap *prepared = after.get_layout()->get_context()->get_font_map()->gobj();
   EXPECT_NE(prepared, usual);
   EXPECT_EQ(prepared, pango_cairo_font_map_get_default());
   EXPECT_EQ(PixelSize(after), usualSize);
   // A second use finds nothing more to take and keeps the map.
   ui::UsePreparedFonts();
   EXPECT_EQ(pango_cairo_font_map_get_default(), prepared);
}

} // namespace
