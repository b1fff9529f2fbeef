/*
 * Checks that a WrapLabel breaks its text at the width it is allocated, and that headers,
 * backgrounds and content boxes paint the colours their styles give. Sizes settle only while the
 * main loop runs, so the tests show a window, pump until the label reports the expected wrap
 * width, drain, and then measure. Measurements come from the label's Pango layout and are compared
 * with the widget's allocation or request. The last test reads single pixels from a saved
 * screenshot.
 */
#include "view/baseBGBox.h"
#include "view/contentBox.h"
#include "view/header.h"
#include "view/wrapLabel.h"
#include "viewTest.h"

namespace {

// The tests count on its length: more than two lines at 200 pixels and more than one at 500, in
// whatever font the display has.
const char *const wrapText =
   "Specify the amount of memory allocated to this virtual machine. The memory size must be "
   "a multiple of 4 MB.";

class WrapLabelTest : public viewtest::ViewTest {};

// Counts lines as laid out, so those made by wrapping are included.
int Lines(view::WrapLabel &label)
{
   return label.get_layout()->get_line_count();
}

int TextWidth(view::WrapLabel &label)
{
   int w, h;
   label.get_layout()->get_pixel_size(w, h);
   return w;
}

int TextHeight(view::WrapLabel &label)
{
   int w, h;
   label.get_layout()->get_pixel_size(w, h);
   return h;
}

// Follows one label through a narrow window, a wide one and a longer text.
TEST_F(WrapLabelTest, WrapsAtItsAllocatedWidth)
{
   view::WrapLabel unwrapped(wrapText);
   // A plain label does not wrap, so its request is the width of the whole text on one line.
   Gtk::Requisition natural = Gtk::Label(wrapText).size_request();

   Gtk::Window window;
   Gtk::VBox box;
   view::WrapLabel label(wrapText);
   label.set_alignment(0, 0);
   box.pack_start(label, false, false);
   window.add(box);
   // Only the width is given; -1 leaves the height to the content's request.
   window.set_default_size(200, -1);
   ASSERT_TRUE(viewtest::ShowAndWait(window));
   // The label asks for no width of its own: the window keeps the size given.
   EXPECT_LT(window.size_request().width, natural.width);

   // The width arrives with an allocation, which may take several turns of the main loop.
   ASSERT_TRUE(viewtest::PumpUntil([&] { return label.GetWrapWidth() == 200; }))
      << label.GetWrapWidth();
   viewtest::Drain();
   int narrowLines = Lines(label);
   EXPECT_GT(narrowLines, 2);
   EXPECT_LE(TextWidth(label), 200);
   // Its height is that of all the lines at that width.
   EXPECT_EQ(TextHeight(label), label.get_allocation().get_height());

   // A height of 1 is below what the content needs, so the window shrinks to the fewer lines of
   // the wider text instead of keeping its old height.
   window.resize(500, 1);
   ASSERT_TRUE(viewtest::PumpUntil([&] { return label.GetWrapWidth() == 500; }))
      << label.GetWrapWidth();
   viewtest::Drain();
   EXPECT_LT(Lines(label), narrowLines);
   EXPECT_GT(Lines(label), 1);
   EXPECT_LE(TextWidth(label), 500);
   // More than half of 500, and more than the old 200: the text must really have been wrapped
   // again, not just given more room.
   EXPECT_GT(TextWidth(label), 250);
   EXPECT_EQ(TextHeight(label), label.get_allocation().get_height());

   // A new text keeps the width.
   label.set_text(std::string(wrapText) + " " + wrapText);
   viewtest::Drain();
   // The text is now more than twice as long but must still wrap at 500, without a new width being
   // set.
   EXPECT_LE(TextWidth(label), 500);
   EXPECT_GT(Lines(label), 2);
   window.hide();
}

// Covers a width set by hand before the label is in any window, and its replacement by the first
// real allocation.
TEST_F(WrapLabelTest, AWidthSetAheadIsWrappedAtUntilTheNextAllocation)
{
   view::WrapLabel label(wrapText);
   int unwrapped = label.size_request().height;
   label.SetWrapWidth(200);
   EXPECT_EQ(200, label.GetWrapWidth());
   // The request must already be the height of the text wrapped at 200, though nothing has been
   // allocated yet.
   int narrow = label.size_request().height;
   int narrowLines = Lines(label);
   EXPECT_GT(narrowLines, 2);
   EXPECT_LE(TextWidth(label), 200);
   EXPECT_EQ(TextHeight(label), narrow);
   EXPECT_GT(narrow, unwrapped);

   // The width it is given next is the one it wraps at.
   Gtk::Window window;
   window.add(label);
   window.set_default_size(500, -1);
   ASSERT_TRUE(viewtest::ShowAndWait(window));
   ASSERT_TRUE(viewtest::PumpUntil([&] { return label.GetWrapWidth() == 500; }))
      << label.GetWrapWidth();
   viewtest::Drain();
   EXPECT_LT(Lines(label), narrowLines);
   // Fewer lines at 500 must also lower the request, so no height is kept from the width of 200.
   EXPECT_LT(label.size_request().height, narrow);
   window.hide();
}

// The pixel of a screenshot at a widget's point (x, y).
guint32 PixelAt(GdkPixbuf *pb, Gtk::Widget &top, Gtk::Widget &w, int x, int y)
{
   // The point is turned into top's coordinates, which are the picture's only if the screenshot
   // was taken of top. It must lie inside the picture, as no bounds are checked.
   int tx, ty;
   w.translate_coordinates(top, x, y, tx, ty);
   // Rows may be padded and pixels may carry alpha, so the row stride and channel count come from
   // the pixbuf.
   const guchar *p = gdk_pixbuf_get_pixels(pb) + ty * gdk_pixbuf_get_rowstride(pb) +
                     tx * gdk_pixbuf_get_n_channels(pb);
   // Packed as 0xRRGGBB, the same form as Rgb gives, so the two compare directly.
   return (p[0] << 16) | (p[1] << 8) | p[2];
}

// Gdk colours have 16 bits a channel and the picture has 8, so the high byte is kept: 0xc0ff
// becomes 0xc0.
guint32 Rgb(const Gdk::Color &c)
{
   return ((c.get_red() >> 8) << 16) | ((c.get_green() >> 8) << 8) | (c.get_blue() >> 8);
}

/* A page as the summary makes it: a page background, a title, a wrapped
 * text, a status item; also a lit state-painted box. */
TEST_F(WrapLabelTest, ScreenshotOfHeaderWrapLabelAndContentBox)
{
   Gtk::Window window;
   window.set_title("view widgets");
   view::BaseBGBox page(view::BaseBGBox::PALETTE_BASE);
   Gtk::VBox column(false, 10);
   column.set_border_width(10);
   view::Header title("XXX");
   // A bare "&" is not valid markup, so the text is escaped before the tags go around it.
   title.SetMarkup("<span weight='bold' size='large'>" +
                   Glib::Markup::escape_text("Memory & devices") + "</span>");
   view::Header section(Glib::Markup::escape_text("Commands"), view::Header::ALIGN_LEFT);
   view::WrapLabel text(wrapText);
   text.set_alignment(0, 0.5);
   view::ContentBox status;
   Gtk::Frame frame;
   frame.set_shadow_type(Gtk::SHADOW_IN);
   Gtk::Label item("status item");
   item.set_padding(4, 2);
   frame.add(item);
   status.add(frame);
   view::ContentBox hiddenStatus;
   Gtk::Label hiddenItem("never shown");
   hiddenStatus.add(hiddenItem);
   // show_all reaches this box too; the mode has to keep it hidden all the same.
   hiddenStatus.SetMode(view::ContentBox::MODE_HIDDEN);
   view::BaseBGBox led(view::BaseBGBox::PALETTE_STATE);
   led.set_border_width(2);
   Gtk::Label ledLabel("LED");
   led.add(ledLabel);
   Gtk::HBox statusRow(false, 4);
   statusRow.pack_end(status, false, false);
   statusRow.pack_end(hiddenStatus, false, false);
   statusRow.pack_end(led, false, false);

   column.pack_start(title, false, true);
   column.pack_start(text, false, true);
   column.pack_start(section, false, true);
   column.pack_start(statusRow, false, true);
   page.add(column);
   window.add(page);
   window.set_default_size(320, -1);
   ASSERT_TRUE(viewtest::ShowAndWait(window));
   // Set once the window is up, so the box has to repaint for its new state before the screenshot.
   led.set_state(Gtk::STATE_SELECTED);
   // 300 is the window's 320 less the column's border of 10 on either side.
   ASSERT_TRUE(viewtest::PumpUntil([&] { return text.GetWrapWidth() == 300; }));
   viewtest::Drain();
   EXPECT_TRUE(status.is_visible());
   EXPECT_FALSE(hiddenStatus.is_visible());
   EXPECT_GT(Lines(text), 1);

   std::string path = viewtest::Screenshot(window, "view_widgets");
   GdkPixbuf *pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
   // Stops the test here if the picture could not be loaded, since the pixel reads below would use
   // a null pixbuf.
   ASSERT_NE(nullptr, pb);
   Glib::RefPtr<Gtk::Style> style = window.get_style();
   // Corners away from the text: the band, the page, the lit box.
   EXPECT_EQ(Rgb(title.get_style()->get_bg(Gtk::STATE_SELECTED)), PixelAt(pb, window, title, 1, 1));
   // This header is aligned left, so its right end is the part free of text.
   EXPECT_EQ(Rgb(section.get_style()->get_bg(Gtk::STATE_SELECTED)),
             PixelAt(pb, window, section, section.get_allocation().get_width() - 2, 1));
   // The point (2, 2) lies within the column's border of 10, where only the page's background
   // shows.
   EXPECT_EQ(Rgb(page.get_style()->get_base(Gtk::STATE_NORMAL)), PixelAt(pb, window, page, 2, 2));
   // The corner is within the box's border of 2, clear of its label.
   EXPECT_EQ(Rgb(led.get_style()->get_bg(Gtk::STATE_SELECTED)), PixelAt(pb, window, led, 0, 0));
   EXPECT_EQ(Rgb(led.GetBackground()), PixelAt(pb, window, led, 0, 0));
   // If the theme gave both the same colour, the check of the lit box would prove nothing.
   EXPECT_NE(Rgb(led.get_style()->get_bg(Gtk::STATE_SELECTED)),
             Rgb(page.get_style()->get_base(Gtk::STATE_NORMAL)));
   g_object_unref(pb);
   window.hide();
}

} // namespace
