/*
 * The picture and view widgets on the test display: the stretched picture
 * and the bordered one; the screenshot and its clicks; the box that gives
 * way to "...".
 */
#include "zeliLinux/tests/pageWidgetsTest.h"
#include "zeliLinux/settings/vmBorderImage.h"
#include "zeliLinux/settings/vmElBox.h"
#include "zeliLinux/settings/vmImage.h"
#include "zeliLinux/settings/vmScreenshot.h"

namespace {

using zelitest::PageWidgets;
using zelitest::Solid;

TEST_F(PageWidgets, AStretchedPictureIsScaledOncePerSize)
{
   // VmImage_New takes over the reference that Solid returns, so the test does not drop it. Until
   // a size is allocated the widget only reports the picture's own 4 x 2 and has no child.
   GtkWidget *image = VmImage_New(Solid(4, 2, 0x3060a0ff));
   VmImage *vi = VM_IMAGE(image);
   GtkRequisition req;
   gtk_widget_size_request(image, &req);
   EXPECT_EQ(req.width, 4);
   EXPECT_EQ(req.height, 2);
   EXPECT_EQ(vi->image, nullptr) << "no picture before a size";

   // The widget sits in no container, so its floating reference is sunk here and the test owns it.
   // It keeps the object valid through gtk_widget_destroy and is dropped by the last line.
   g_object_ref_sink(image);
   auto allocate = [&](int w, int h) {
      GtkAllocation a = {0, 0, w, h};
      gtk_widget_size_allocate(image, &a);
      return vi->image;
   };
   GtkWidget *first = allocate(30, 20);
   ASSERT_NE(first, nullptr);
   EXPECT_EQ(GTK_BIN(image)->child, first);
   GdkPixbuf *shown = gtk_image_get_pixbuf(GTK_IMAGE(first));
   EXPECT_EQ(gdk_pixbuf_get_width(shown), 30);
   EXPECT_EQ(gdk_pixbuf_get_height(shown), 20);
   EXPECT_EQ(first->allocation.width, 30);
   // The size is the key: a repeated 30 x 20 gives back the same child, while a change of width
   // alone (31 x 20) or of height alone (31 x 21) makes another.
   EXPECT_EQ(allocate(30, 20), first);
   GtkWidget *wider = allocate(31, 20);
   EXPECT_NE(wider, first);
   // The replaced child has to leave the bin, which holds a single child; scaled pictures must not
   // pile up with each resize.
   EXPECT_EQ(uitest::ChildrenOf(image), std::vector<GtkWidget *>{wider});
   EXPECT_NE(allocate(31, 21), wider);
   // The size request is still the picture's.
   gtk_widget_size_request(image, &req);
   EXPECT_EQ(req.width, 4);
   gtk_widget_destroy(image);
   g_object_unref(image);
}

TEST_F(PageWidgets, DestroyingAPictureTwiceReleasesItOnce)
{
   GdkPixbuf *pb = Solid(3, 3, 0xffffffff);
   g_object_ref(pb);   // the test's own
   GtkWidget *image = VmImage_New(pb);
   // This reference keeps the widget alive after the first destroy, so the second one runs on a
   // valid object. The picture starts at 1, the test's own reference makes 2, and the widget may
   // give back just the one it took over: 1 is left.
   g_object_ref_sink(image);
   gtk_widget_destroy(image);
   gtk_widget_destroy(image);
   EXPECT_EQ(G_OBJECT(pb)->ref_count, 1u);
   g_object_unref(image);
   g_object_unref(pb);
}

/*
 * A 24 x 24 picture: blue middle, a red top row, a green bottom row, a
 * yellow left and a magenta right column, white corners.
 */
GdkPixbuf *Framed()
{
   GdkPixbuf *pb = Solid(24, 24, 0x3060a0ff);
   // A sub-pixbuf shares its pixels with pb, so filling it colours that rectangle of pb itself,
   // and dropping it frees only the view.
   auto paint = [pb](int x, int y, int w, int h, guint32 rgba) {
      GdkPixbuf *sub = gdk_pixbuf_new_subpixbuf(pb, x, y, w, h);
      gdk_pixbuf_fill(sub, rgba);
      g_object_unref(sub);
   };
   paint(0, 0, 24, 1, 0xd02020ff);
   paint(0, 23, 24, 1, 0x20a020ff);
   paint(0, 0, 1, 24, 0xe0e020ff);
   paint(23, 0, 1, 24, 0xc020c0ff);
   // The corners come last because rows and columns both cover them: (0, 0) turns red, then
   // yellow, then white.
   for (int x : {0, 23}) {
      for (int y : {0, 23}) {
         paint(x, y, 1, 1, 0xffffffff);
      }
   }
   return pb;
}

/* The colour of the drawn pixel at (x, y) of widget, as 0xRRGGBB. */
guint32 DrawnPixel(GtkWidget *widget, int x, int y)
{
   // The pixel is read back from the window, so the widget must be on screen and drawn. The
   // allocation's offset is added because the widget draws on a window it shares with its parent,
   // where (0, 0) need not be its own corner.
   GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(nullptr, widget->window, nullptr, widget->allocation.x + x,
                                                widget->allocation.y + y, 0, 0, 1, 1);
   guchar *p = gdk_pixbuf_get_pixels(pb);
   guint32 rgb = (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
   g_object_unref(pb);
   return rgb;
}

TEST_F(PageWidgets, ABorderedPictureStretchesItsEdgesIntoItsBorders)
{
   GdkPixbuf *pb = Framed();
   // Each border is a size and an expand flag, in the order left, right, top, bottom. A size of -1
   // keeps the picture's own edge, one pixel here, which gives the 1 in the requested width of 37.
   GtkWidget *bordered = VmBorderImage_New(pb, 12, FALSE, -1, FALSE, 8, FALSE, 16, TRUE);
   EXPECT_STREQ(g_type_name(G_OBJECT_TYPE(bordered)), "VmBorderImage");
   GtkWidget *holder = gtk_vbox_new(FALSE, 0);
   gtk_box_pack_start(GTK_BOX(holder), bordered, TRUE, TRUE, 0);
   ShowIn(holder, 100, 120);
   gtk_widget_show(bordered);
   Resize(bordered, 37, 100);

   // 12 + 24 + 1 wide; 8 + 24 high and the rest to the expanding bottom.
   GtkRequisition req;
   gtk_widget_size_request(bordered, &req);
   EXPECT_EQ(req.width, 12 + 24 + 1);
   EXPECT_EQ(req.height, 8 + 24 + 16);
   const struct {
      int x, y;
      guint32 rgb;
   } pixels[] = {
      {0, 0, 0xffffff},   {11, 7, 0xffffff},  {20, 3, 0xd02020},  {36, 0, 0xffffff}, {5, 20, 0xe0e020},
      {36, 20, 0xc020c0}, {24, 20, 0x3060a0}, {5, 99, 0xffffff},  {20, 40, 0x20a020}, {20, 99, 0x20a020},
      {36, 99, 0xffffff},
   };
   // At 100 high the bottom border gets 100 - 8 - 24 = 68 rows and begins at y = 32, so (20, 40)
   // is already green. The columns are 0 to 11 left, 12 to 35 middle and 36 right; (11, 7) is the
   // last pixel of the top left corner.
   for (const auto &p : pixels) {
      EXPECT_EQ(DrawnPixel(bordered, p.x, p.y), p.rgb) << p.x << "," << p.y;
   }
   EXPECT_EQ(uitest::ChildrenOf(bordered).size(), 9u);

   // A border of 0 is left out, with its corners; the pieces hold the picture while they live.
   guint refs = G_OBJECT(pb)->ref_count;
   GtkWidget *open = VmBorderImage_New(pb, 0, FALSE, 4, TRUE, 4, FALSE, 0, FALSE);
   g_object_ref_sink(open);
   // Left and bottom are 0, so two columns by two rows remain: top, top right corner, middle and
   // right.
   EXPECT_EQ(uitest::ChildrenOf(open).size(), 4u);
   gtk_widget_destroy(open);
   g_object_unref(open);
   EXPECT_EQ(G_OBJECT(pb)->ref_count, refs);
   g_object_unref(pb);
}

TEST_F(PageWidgets, ABorderedPictureCentredByExpandingBorders)
{
   GdkPixbuf *pb = Framed();
   GtkWidget *bordered = VmBorderImage_New(pb, -1, TRUE, -1, TRUE, 6, TRUE, 6, TRUE);
   // Unlike VmImage_New, VmBorderImage_New leaves the caller its reference, so the test can drop
   // it at once while the pieces hold the picture.
   g_object_unref(pb);
   ShowIn(bordered, 240, 160);
   // The middle stays at its own size, in the middle.
   EXPECT_EQ(DrawnPixel(bordered, bordered->allocation.width / 2, bordered->allocation.height / 2), 0x3060a0u);
   EXPECT_EQ(DrawnPixel(bordered, 2, bordered->allocation.height / 2), 0xe0e020u);
   EXPECT_EQ(DrawnPixel(bordered, bordered->allocation.width / 2, 2), 0xd02020u);
   // The middle reaches 12 pixels to either side of the centre, so 20 to the right falls in the
   // right border.
   EXPECT_EQ(DrawnPixel(bordered, bordered->allocation.width / 2 + 20, bordered->allocation.height / 2), 0xc020c0u);
   uitest::Screenshot(window, "zeli-border-image");
}

struct Clicks {
   int changes = 0;
   static void OnChanged(GtkWidget *, gpointer p) { static_cast<Clicks *>(p)->changes++; }
};

/* A press and release of button 1 on the screenshot; whether each was consumed. */
std::pair<bool, bool> ClickShot(GtkWidget *shot)
{
   std::pair<bool, bool> consumed;
   for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent *ev = gdk_event_new(type);
      // gdk_event_free drops the event's reference to its window, so the event needs one of its
      // own; without it the window of shot would lose a reference with each click.
      ev->button.window = GDK_WINDOW(g_object_ref(shot->window));
      ev->button.x = ev->button.y = 5;
      ev->button.button = 1;
      ev->button.time = GDK_CURRENT_TIME;
      ev->button.device = gdk_device_get_core_pointer();
      bool handled = gtk_widget_event(shot, ev);
      (type == GDK_BUTTON_PRESS ? consumed.first : consumed.second) = handled;
      if (type == GDK_BUTTON_PRESS && handled) {
         EXPECT_EQ(gtk_grab_get_current(), shot) << "the press holds the pointer";
      }
      gdk_event_free(ev);
   }
   // Checked whether or not the press was taken: after the release no grab may be left on shot, or
   // it would keep the input meant for other widgets.
   EXPECT_NE(gtk_grab_get_current(), shot);
   return consumed;
}

TEST_F(PageWidgets, AClickableScreenshotSwitchesBetweenFittedAndNatural)
{
   GtkWidget *shot = VmScreenshot_New(Solid(320, 200, 0x3060a0ff), TRUE, TRUE);
   Clicks clicks;
   g_signal_connect(shot, "vm_scale_changed", G_CALLBACK(&Clicks::OnChanged), &clicks);
   // Room of 160 x 300 whatever the picture asks for.
   GtkWidget *holder = gtk_vbox_new(FALSE, 0);
   gtk_widget_set_size_request(holder, 160, 300);
   gtk_box_pack_start(GTK_BOX(holder), shot, TRUE, TRUE, 0);
   ShowIn(holder);

   GdkCursor *cursor = gdk_window_get_cursor(shot->window);
   ASSERT_NE(cursor, nullptr);
   EXPECT_EQ(gdk_cursor_get_cursor_type(cursor), GDK_HAND2);
   GtkRequisition req;
   gtk_widget_size_request(shot, &req);
   EXPECT_EQ(req.width, 0) << "fitted: no size of its own";

   // Fitted into 160 x 300: 160 x 100, its window cut to the picture.
   const struct {
      bool scaled;
      int w, h;
   } rounds[] = {{true, 160, 100}, {false, 320, 200}, {true, 160, 100}};
   for (size_t i = 0; i < G_N_ELEMENTS(rounds); i++) {
      SCOPED_TRACE(i);
      if (i > 0) {
         EXPECT_EQ(ClickShot(shot), std::make_pair(true, true));
         EXPECT_EQ(clicks.changes, int(i));
         // The picture for the new mode may not be there yet when the click returns, so the main
         // loop runs until there is one, and then until the resize has settled.
         EXPECT_TRUE(uitest::PumpUntil([&] { return VmScreenshot_GetShown(shot) != nullptr; }));
         uitest::Drain();
      }
      // The factors for 320 x 200 are 160 / 320 = 0.5 and 300 / 200 = 1.5; the smaller one fits
      // both ways and gives 160 x 100.
      EXPECT_EQ(VmScreenshot_IsScaled(shot), rounds[i].scaled);
      GdkPixbuf *shown = VmScreenshot_GetShown(shot);
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(gdk_pixbuf_get_width(shown), rounds[i].w);
      EXPECT_EQ(gdk_pixbuf_get_height(shown), rounds[i].h);
      gint w, h;
      gdk_drawable_get_size(shot->window, &w, &h);
      EXPECT_EQ(w, rounds[i].w);
      EXPECT_EQ(h, rounds[i].h);
      gtk_widget_size_request(shot, &req);
      EXPECT_EQ(req.width, rounds[i].scaled ? 0 : 320);
   }
   // One allocation more at the same size makes no new picture.
   GtkWidget *image = VM_SCREENSHOT(shot)->image;
   gtk_widget_queue_resize(shot);
   uitest::Drain();
   EXPECT_EQ(VM_SCREENSHOT(shot)->image, image);
}

TEST_F(PageWidgets, AScreenshotThatIsNotClickableLetsClicksPass)
{
   GtkWidget *shot = VmScreenshot_New(Solid(64, 48, 0x808080ff), FALSE, FALSE);
   Clicks clicks;
   g_signal_connect(shot, "vm_scale_changed", G_CALLBACK(&Clicks::OnChanged), &clicks);
   ShowIn(shot);
   EXPECT_EQ(gdk_window_get_cursor(shot->window), nullptr);
   EXPECT_EQ(ClickShot(shot), std::make_pair(false, false));
   EXPECT_EQ(clicks.changes, 0);
   EXPECT_FALSE(VmScreenshot_IsScaled(shot));
   EXPECT_EQ(gdk_pixbuf_get_width(VmScreenshot_GetShown(shot)), 64);
}

TEST_F(PageWidgets, ABoxTooNarrowForItsContentShowsTheEllipsisAtItsEnd)
{
   GtkWidget *el = VmElBox_New();
   GtkWidget *content = gtk_label_new("A title too long for a narrow pane");
   gtk_misc_set_alignment(GTK_MISC(content), 0.0, 0.5);
   GtkWidget *ellipsis = gtk_label_new("...");
   VmElBox_SetContent(VM_EL_BOX(el), content);
   VmElBox_SetEllipsis(VM_EL_BOX(el), ellipsis);
   GtkWidget *holder = gtk_hbox_new(FALSE, 0);
   gtk_box_pack_start(GTK_BOX(holder), el, TRUE, TRUE, 0);
   ShowIn(holder, 400, -1);
   gtk_widget_show_all(holder);
   uitest::Drain();

   GtkRequisition req, ellReq, contentReq;
   gtk_widget_size_request(el, &req);
   gtk_widget_get_child_requisition(ellipsis, &ellReq);
   gtk_widget_get_child_requisition(content, &contentReq);
   EXPECT_EQ(req.width, ellReq.width) << "only the ellipsis counts";
   EXPECT_FALSE(gtk_widget_get_child_visible(ellipsis));
   EXPECT_EQ(content->allocation.width, el->allocation.width);

   Resize(holder, 80, holder->allocation.height);
   EXPECT_TRUE(gtk_widget_get_child_visible(ellipsis));
   EXPECT_EQ(ellipsis->allocation.x + ellipsis->allocation.width, el->allocation.x + el->allocation.width);
   EXPECT_EQ(ellipsis->allocation.width, ellReq.width);
   EXPECT_EQ(content->allocation.width, el->allocation.width - ellReq.width);
   uitest::Screenshot(window, "zeli-elbox-narrow");

   // Exactly the content's own width is the limit case: it still fits, so the ellipsis must stay
   // hidden.
   Resize(holder, contentReq.width, holder->allocation.height);
   EXPECT_FALSE(gtk_widget_get_child_visible(ellipsis));
   EXPECT_EQ(content->allocation.width, contentReq.width);

   // A new ellipsis replaces the old one.
   GtkWidget *other = gtk_label_new("…");
   VmElBox_SetEllipsis(VM_EL_BOX(el), other);
   EXPECT_EQ(uitest::ChildrenOf(el), (std::vector<GtkWidget *>{content, other}));
}

} // namespace
