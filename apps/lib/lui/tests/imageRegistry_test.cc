/* Image sources and the image registry, on the pixmaps the build draws. */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixdata.h>
#include <gtk/gtk.h>
#include <gtkmm/iconfactory.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/main.h>
#include <gtkmm/settings.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../tests/peers/mainLoop.h"
#include "view/tests/uiTest.h"
#include "dict/preference.h"
#include "misc/commonState.h"
#include "lui/imageRegistry.h"
#include "lui/pixbuf.h"
#include "lui/utils.h"
#include "luiTest.h"

namespace {

using lui::pixbuf::Base;
namespace registry = lui::pixbuf::registry;

// Checks how image sources load, cache, scale, combine and register pictures, using the pixmaps of
// the build tree. Sources share their pixbufs through caches that hold no reference, so the tests
// compare gobj() pointers to tell a shared image from a new one, and CountingFile counts the work
// behind it. Emblemer and IconThemeIcon are built on other sources, which are declared before them
// and so outlive them; a change below is passed up through signal_changed. Theme and icon size
// changes take effect when the main loop runs, so it is pumped after each one.
const std::string kImgLibDir = luitest::kLibDir;

/* GTK on the display, and preferences of a fresh home whose "libdir" is the build tree. */
class ImageRegistryTest : public luitest::PictureTest {};

/* Counts what the image costs: file reads and scalings. */
class CountingFile : public lui::pixbuf::RasterFile {
public:
   explicit CountingFile(const char *name) : RasterFile(name) {}
   // Both counters rise just when the base class really asks for the work; a request answered from
   // a cache never reaches Load or Scale and leaves them alone.
   int loads = 0;
   int scales = 0;

protected:
   Glib::RefPtr<Gdk::Pixbuf> Load() override
   {
      loads++;
      return RasterFile::Load();
   }
   Glib::RefPtr<Gdk::Pixbuf> Scale(int w, int h) override
   {
      scales++;
      return RasterFile::Scale(w, h);
   }
};

// Packs a pixel as 0xRRGGBBAA, the order Pixbuf::fill takes, so bytes 20 40 c0 ff give 0x2040c0ff.
// An image without alpha counts as opaque. Rows are found by rowstride because they may be padded,
// and the casts keep a red of 128 or more from overflowing a signed int. The caller must keep x
// and y inside the image.
uint32_t
ImgPixel(const Glib::RefPtr<Gdk::Pixbuf> &p, int x, int y)
{
   const guint8 *q = p->get_pixels() + y * p->get_rowstride() + x * p->get_n_channels();
   uint32_t a = p->get_has_alpha() ? q[3] : 255;
   return (uint32_t)q[0] << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[2] << 8 | a;
}

TEST_F(ImageRegistryTest, EveryGeneratedFileLoadsThroughGdkPixbuf)
{
   const std::vector<std::string> &names = registry::FileNames();
   // The number is fixed on purpose: adding or removing a picture means changing it here too. The
   // set on the next line shrinks if a name is listed twice.
   EXPECT_EQ(136u, names.size());
   EXPECT_EQ(names.size(), std::set<std::string>(names.begin(), names.end()).size());
   std::string dir = kImgLibDir + "/share/pixmaps";
   EXPECT_EQ(dir + "/dev-cd.png", lui::pixbuf::GetPixmapPath("dev-cd.png"));

   std::set<std::string> onDisk;
   DIR *d = opendir(dir.c_str());
   ASSERT_NE(nullptr, d);
   for (struct dirent *e; (e = readdir(d)) != nullptr;) {
      if (e->d_name[0] != '.') {
         onDisk.insert(e->d_name);
      }
   }
   closedir(d);
   // Equal sets catch both mistakes, a listed file that was not built and a built file that nobody
   // listed.
   EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), onDisk);

   Glib::RefPtr<Gdk::Pixbuf> missing = lui::pixbuf::GetMissingImage();
   for (const std::string &n : names) {
      GError *error = nullptr;
      GdkPixbuf *p = gdk_pixbuf_new_from_file((dir + "/" + n).c_str(), &error);
      EXPECT_NE(nullptr, p) << n << ": " << (error != nullptr ? error->message : "");
      if (error != nullptr) {
         g_error_free(error);
      }
      if (p != nullptr) {
         EXPECT_GE(gdk_pixbuf_get_width(p), 8) << n;
         g_object_unref(p);
      }
      Glib::RefPtr<Gdk::Pixbuf> viaRegistry = registry::File(n).Get();
      ASSERT_TRUE(viaRegistry) << n;
      // A source whose file cannot be read still returns an image, the missing one, so being
      // non-null proves nothing and the pointer has to differ as well.
      EXPECT_NE(missing->gobj(), viaRegistry->gobj()) << n;
   }
}

TEST_F(ImageRegistryTest, HeldImageIsSharedAndReloadedAfterRelease)
{
   CountingFile src("dev-hd.png");
   Glib::RefPtr<Gdk::Pixbuf> a = src.Get();
   Glib::RefPtr<Gdk::Pixbuf> b = src.Get();
   ASSERT_TRUE(a);
   EXPECT_EQ(a->gobj(), b->gobj());
   EXPECT_EQ(1, src.loads);

   // At its own size the sized cache hands out the natural image itself.
   Glib::RefPtr<Gdk::Pixbuf> same = src.GetAtSize(a->get_width(), a->get_height());
   EXPECT_EQ(a->gobj(), same->gobj());

   Glib::RefPtr<Gdk::Pixbuf> big = src.GetAtSize(40, 30);
   EXPECT_EQ(40, big->get_width());
   EXPECT_EQ(30, big->get_height());
   EXPECT_EQ(big->gobj(), src.GetAtSize(40, 30)->gobj());
   // The request at the natural size went through Scale once and the first 40 x 30 once; the
   // repeated 40 x 30 came from the cache. That makes 2.
   EXPECT_EQ(2, src.scales);

   // The caches keep nothing alive: released images are made again.
   a.reset();
   b.reset();
   // This is the same pixbuf as a and b, so the natural image is freed when the last of the three
   // lets go. Leaving one held would keep loads at 1 below.
   same.reset();
   big.reset();
   Glib::RefPtr<Gdk::Pixbuf> again = src.Get();
   EXPECT_EQ(2, src.loads);
   Glib::RefPtr<Gdk::Pixbuf> bigAgain = src.GetAtSize(40, 30);
   // again keeps the natural image alive, so the new 40 x 30 needs one more scaling and no further
   // load.
   EXPECT_EQ(3, src.scales);
   EXPECT_EQ(40, bigAgain->get_width());

   GdkPixbuf *raw = src.GetGdkPixbuf();
   EXPECT_EQ(again->gobj(), raw);
   // The raw pointer comes with a reference that belongs to the caller.
   g_object_unref(raw);
}

TEST_F(ImageRegistryTest, ImagesMayOutliveTheirSource)
{
   Glib::RefPtr<Gdk::Pixbuf> kept;
   Glib::RefPtr<Gdk::Pixbuf> keptSized;
   {
      lui::pixbuf::RasterFile src("vm-off.png");
      kept = src.Get();
      keptSized = src.GetAtSize(20, 20);
      src.FlushCache();
      // A flushed source makes a new image even though the old one is still held. Because kept is
      // alive, its address cannot be reused and the comparison means something.
      EXPECT_NE(kept->gobj(), src.Get()->gobj());
      kept = src.Get();
   }
   // The source's destroy notifications must be gone with it.
   kept.reset();
   // Both images are released after their source is gone. A notification still attached to either
   // would call into the destroyed source.
   keptSized.reset();
}

TEST_F(ImageRegistryTest, MissingFileGivesTheMissingImageAndOneMessage)
{
   peers::LogCapture log;
   // Held for the whole test, so that the pointers compared below all refer to one living image.
   Glib::RefPtr<Gdk::Pixbuf> missing = lui::pixbuf::GetMissingImage();
   ASSERT_TRUE(missing);
   int bw = 0;
   int bh = 0;
   gtk_icon_size_lookup(GTK_ICON_SIZE_BUTTON, &bw, &bh);
   EXPECT_EQ(bw, missing->get_width());

   CountingFile raster("no-such-picture.png");
   lui::pixbuf::SvgFile svg("no-such-picture.svg");
   ::testing::internal::CaptureStderr();
   Glib::RefPtr<Gdk::Pixbuf> r = raster.Get();
   Glib::RefPtr<Gdk::Pixbuf> s = svg.Get();
   std::string err = ::testing::internal::GetCapturedStderr();
   EXPECT_EQ(missing->gobj(), r->gobj());
   EXPECT_EQ(missing->gobj(), s->gobj());
   EXPECT_NE(std::string::npos, err.find("no-such-picture.png")) << err;
   // The failure is expected once in the log as well as on stderr.
   EXPECT_EQ(1, log.Count("no-such-picture.png")) << log.Text();

   // The missing image stays alive, so the file is not tried again.
   r.reset();
   ::testing::internal::CaptureStderr();
   EXPECT_EQ(missing->gobj(), raster.Get()->gobj());
   Glib::RefPtr<Gdk::Pixbuf> sized = raster.GetAtSize(24, 24);
   EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
   EXPECT_EQ(1, raster.loads);
   EXPECT_EQ(24, sized->get_width());
   EXPECT_EQ(1, log.Count("no-such-picture.png"));
}

/* Rows of pixels alike, ignoring the padding at the end of each row. */
bool SamePixels(const Glib::RefPtr<Gdk::Pixbuf> &a, const Glib::RefPtr<Gdk::Pixbuf> &b)
{
   if (!a || !b || a->get_width() != b->get_width() || a->get_height() != b->get_height() ||
       a->get_n_channels() != b->get_n_channels()) {
      return false;
   }
   // Compares the pixel bytes alone: 5 pixels of 3 channels are 15 bytes, though GdkPixbuf may
   // give the row 16. The bytes beyond are undefined and could differ between equal pictures.
   int rowBytes = a->get_width() * a->get_n_channels();
   for (int y = 0; y < a->get_height(); y++) {
      if (memcmp(a->get_pixels() + y * a->get_rowstride(), b->get_pixels() + y * b->get_rowstride(), rowBytes) != 0) {
         return false;
      }
   }
   return true;
}

/*
 * A stock icon of a file is read when it is first drawn, not when it is
 * registered; a file that cannot be read is loaded at once, so it is
 * reported and shows the missing image.
 */
TEST_F(ImageRegistryTest, StockIconsOfFilesAreReadWhenDrawn)
{
   peers::LogCapture log;
   CountingFile file("dev-hd.png");
   file.RegisterStockIcon("qarsen-img-file", GTK_ICON_SIZE_MENU, true);
   // Registering must not read the file; many stock icons are never drawn, and their files then
   // cost nothing.
   EXPECT_EQ(0, file.loads);
   Gtk::Image image;
   // Compared by pixels and not by pointer, since GTK may draw the icon from a pixbuf of its own.
   // At the menu size the picture is expected unscaled.
   EXPECT_TRUE(SamePixels(file.Get(), image.render_icon(Gtk::StockID("qarsen-img-file"), Gtk::ICON_SIZE_MENU)));

   CountingFile absent("no-such-stock-picture.png");
   ::testing::internal::CaptureStderr();
   absent.RegisterStockIcon("qarsen-img-absent", GTK_ICON_SIZE_BUTTON, true);
   std::string err = ::testing::internal::GetCapturedStderr();
   // The load happens during registration, before anything draws the icon, so a missing file is
   // known early.
   EXPECT_EQ(1, absent.loads);
   EXPECT_NE(std::string::npos, err.find("no-such-stock-picture.png")) << err;
   EXPECT_EQ(1, log.Count("no-such-stock-picture.png")) << log.Text();
   EXPECT_TRUE(SamePixels(lui::pixbuf::GetMissingImage(),
                          image.render_icon(Gtk::StockID("qarsen-img-absent"), Gtk::ICON_SIZE_BUTTON)));
}

/*
 * Files read ahead on another thread give the pictures a direct read gives,
 * to their first load and to loads after it; a file that does not read is
 * left to the load, which reports it once.
 */
TEST_F(ImageRegistryTest, PreloadedFilesLoadAsReadFilesDo)
{
   peers::LogCapture log;
   CountingFile base("dev-cd.png");
   CountingFile emblem("disabled.png");
   CountingFile absent("no-such-preloaded-picture.png");
   lui::pixbuf::Emblemer composed(base, emblem);
   std::vector<std::pair<std::string, bool>> files;
   // ListFiles appends: the composite adds its base and then its emblem, and absent adds one more,
   // hence 3 entries with dev-cd.png first.
   composed.ListFiles(files);
   absent.ListFiles(files);
   ASSERT_EQ(files.size(), 3u);
   EXPECT_EQ(files[0], std::make_pair(lui::pixbuf::GetPixmapPath("dev-cd.png"), false));
   std::thread reader([&files] { lui::pixbuf::Preload(files); });
   // The join comes before the sources are used, so the files are certain to have been read ahead
   // by then.
   reader.join();

   Glib::RefPtr<Gdk::Pixbuf> direct = Gdk::Pixbuf::create_from_file(files[0].first);
   // The first round may use what was read ahead. The flushes at its end empty the caches, so the
   // second round has to load again and must give the same pixels.
   for (int round = 0; round < 2; round++) {
      Glib::RefPtr<Gdk::Pixbuf> b = base.Get();
      EXPECT_TRUE(SamePixels(direct, b)) << round;
      EXPECT_TRUE(composed.Get()) << round;
      base.FlushCache();
      composed.FlushCache();
   }

   // A composite made ahead is the one the main thread makes of the same files.
   std::string basePath, emblemPath;
   // Gives the two paths from which another thread can make the composite without touching the
   // source objects. This works for two raster files; a composite on top of a composite is
   // refused.
   ASSERT_TRUE(composed.ListComposite(basePath, emblemPath));
   EXPECT_FALSE(lui::pixbuf::Emblemer(composed, emblem).ListComposite(basePath, emblemPath))
      << "only of two raster files";
   std::thread composer([&] { lui::pixbuf::Preload({}, {{basePath, emblemPath}}); });
   composer.join();
   // Fresh sources that share no cache with the first pair, so the twin has to make its picture by
   // itself.
   CountingFile twinBase("dev-cd.png");
   CountingFile twinEmblem("disabled.png");
   lui::pixbuf::Emblemer twin(twinBase, twinEmblem);
   int baseLoads = base.loads;
   // The order matters: composed asks first and gets the picture made ahead. The twin, over the
   // same files, then reads its base itself, as its load count of 1 shows.
   Glib::RefPtr<Gdk::Pixbuf> ahead = composed.Get();
   Glib::RefPtr<Gdk::Pixbuf> here = twin.Get();
   EXPECT_EQ(base.loads, baseLoads) << "the composite made ahead reads neither file";
   EXPECT_EQ(twinBase.loads, 1);
   EXPECT_TRUE(SamePixels(ahead, here));
   ::testing::internal::CaptureStderr();
   EXPECT_EQ(lui::pixbuf::GetMissingImage()->gobj(), absent.Get()->gobj());
   ::testing::internal::GetCapturedStderr();
   // Reading ahead also met this file and said nothing; the one message comes from the load by
   // Get.
   EXPECT_EQ(1, log.Count("no-such-preloaded-picture.png")) << log.Text();
}

/* A theme of its own, with a 16 x 12 icon in its 16-pixel directory. */
class ImgThemeDir {
public:
   // The files must be complete before the theme is looked up. The temporary ofstream closes at
   // the end of its statement, and the search path and theme name are set last.
   ImgThemeDir()
   {
      std::string t = dir.path + "/qarsenImgTest";
      mkdir(t.c_str(), 0755);
      mkdir((t + "/16x16").c_str(), 0755);
      mkdir((t + "/16x16/apps").c_str(), 0755);
      std::ofstream(t + "/index.theme") << "[Icon Theme]\nName=qarsenImgTest\nDirectories=16x16/apps\n\n"
                                           "[16x16/apps]\nSize=16\nType=Fixed\n";
      Glib::RefPtr<Gdk::Pixbuf> wide = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 16, 12);
      wide->fill(0x2040c0ff);
      wide->save(t + "/16x16/apps/qarsen-img-wide.png", "png");
      // The screen's theme follows the settings' theme name.
      theme = Gtk::IconTheme::get_default();
      theme->prepend_search_path(dir.path);
      Use("qarsenImgTest");
   }
   // Runs before the members are destroyed, so the theme directory still exists while GTK switches
   // back to the former theme.
   ~ImgThemeDir() { Use(oldName); }

   // GTK reports the new name by a notification, and the main loop is run so that work put off
   // until idle is done when this returns.
   void Use(const Glib::ustring &name)
   {
      Gtk::Settings::get_default()->property_gtk_icon_theme_name() = name;
      peers::PumpMainIdle();
   }

   peers::TempDir dir;
   // Initialised before the constructor's body runs, so it holds the theme name from before Use
   // changes it.
   Glib::ustring oldName = Gtk::Settings::get_default()->property_gtk_icon_theme_name().get_value();
   Glib::RefPtr<Gtk::IconTheme> theme;
};

TEST_F(ImageRegistryTest, ThemeIconOfAnotherAspectIsCentredInItsSquare)
{
   ImgThemeDir themeDir;
   lui::pixbuf::RasterFile fallback("vm-off-32.png");
   lui::pixbuf::IconThemeIcon icon("qarsen-img-wide", GTK_ICON_SIZE_MENU, fallback);
   EXPECT_EQ("Theme icon \"qarsen-img-wide\", with fallback on (File \"vm-off-32.png\")",
             icon.GetDescription());
   Glib::RefPtr<Gdk::Pixbuf> p = icon.Get();
   ASSERT_TRUE(p);
   ASSERT_EQ(16, p->get_width());
   ASSERT_EQ(16, p->get_height());
   for (int y = 0; y < 16; y++) {
      // The 12 rows are centred in 16, leaving (16 - 12) / 2 = 2 empty rows above and below: rows
      // 2 to 13 carry the colour and the rest is fully transparent. A stretched icon would colour
      // all 16.
      uint32_t want = y >= 2 && y < 14 ? 0x2040c0ffu : 0;
      for (int x = 0; x < 16; x++) {
         ASSERT_EQ(want, ImgPixel(p, x, y)) << x << "," << y;
      }
   }
}

TEST_F(ImageRegistryTest, ThemeWithoutTheIconGivesTheFallbacksOwnImage)
{
   ImgThemeDir themeDir;
   lui::pixbuf::RasterFile fallback("vm-off-32.png");
   lui::pixbuf::IconThemeIcon first("qarsen-img-absent", GTK_ICON_SIZE_MENU, fallback);
   // The second icon falls back on the first, which falls back on the file. The file's own pixbuf
   // must come through both steps, neither copied nor scaled.
   lui::pixbuf::IconThemeIcon second("qarsen-img-absent-too", GTK_ICON_SIZE_MENU, first);
   Glib::RefPtr<Gdk::Pixbuf> own = fallback.Get();
   EXPECT_EQ(32, own->get_width());  // not brought to the menu size
   EXPECT_EQ(own->gobj(), first.Get()->gobj());
   EXPECT_EQ(own->gobj(), second.Get()->gobj());

   // The registry's chain: the accepting folder falls back on the folder.
   if (!themeDir.theme->has_icon("gnome-fs-directory") &&
       !themeDir.theme->has_icon("gnome-fs-directory-accept")) {
      // This holds when neither folder icon can be found, and the themes installed on the machine
      // may well supply one, hence the condition.
      EXPECT_EQ(registry::File("shared-on.png").Get()->gobj(), registry::directoryAccept.Get()->gobj());
   }
}

TEST_F(ImageRegistryTest, ThemeAndIconSizeChangesFlushAndRegisterAgain)
{
   ImgThemeDir themeDir;
   lui::pixbuf::RasterFile fallback("vm-off-32.png");
   lui::pixbuf::RasterFile mark("disabled.png");
   lui::pixbuf::IconThemeIcon icon("qarsen-img-wide", GTK_ICON_SIZE_MENU, fallback);
   lui::pixbuf::Emblemer composite(icon, mark);
   int iconChanged = 0;
   int compositeChanged = 0;
   icon.signal_changed().connect([&] { iconChanged++; });
   composite.signal_changed().connect([&] { compositeChanged++; });

   Glib::RefPtr<Gdk::Pixbuf> before = icon.Get();
   Glib::RefPtr<Gdk::Pixbuf> compBefore = composite.Get();
   icon.RegisterStockIcon("qarsen-img-stock", GTK_ICON_SIZE_MENU, false);
   // The set is looked up through GTK's default icon factories, the way widgets find it, and its
   // address is kept to recognise a replacement later.
   GtkIconSet *setBefore = gtk_icon_factory_lookup_default("qarsen-img-stock");
   ASSERT_NE(nullptr, setBefore);

   themeDir.Use("hicolor");
   EXPECT_EQ(1, iconChanged);
   // The composite hears of the change through its base. How many notices it gets is left open, as
   // long as there is at least one.
   EXPECT_GE(compositeChanged, 1);
   // No theme has the icon now: the fallback, and a composite made anew.
   EXPECT_EQ(fallback.Get()->gobj(), icon.Get()->gobj());
   // compBefore is still held, so a different address really means a new composite.
   EXPECT_NE(compBefore->gobj(), composite.Get()->gobj());
   // The composite takes its size from its base, which is now the 32-pixel fallback.
   EXPECT_EQ(32, composite.Get()->get_width());
   // Registered again: the factory holds a new set, made while the old one lived.
   GtkIconSet *set = gtk_icon_factory_lookup_default("qarsen-img-stock");
   ASSERT_NE(nullptr, set);
   EXPECT_NE(setBefore, set);

   themeDir.Use("qarsenImgTest");
   Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default();
   int changedBefore = iconChanged;
   // The setting is a list of name=width,height entries. With the menu size at 24 the 16 x 12 icon
   // must again fill a square, this time 24 x 24.
   settings->property_gtk_icon_sizes() = "gtk-menu=24,24";
   peers::PumpMainIdle();
   EXPECT_GT(iconChanged, changedBefore);
   Glib::RefPtr<Gdk::Pixbuf> resized = icon.Get();
   EXPECT_EQ(24, resized->get_width());
   EXPECT_EQ(24, resized->get_height());
   settings->property_gtk_icon_sizes() = "";
   peers::PumpMainIdle();
   // With the setting cleared the menu size is back at 16, for this icon and for the tests that
   // follow in the process.
   EXPECT_EQ(16, icon.Get()->get_width());
}

TEST_F(ImageRegistryTest, CompositeAtNaturalAndExplicitSize)
{
   lui::pixbuf::RasterFile baseSrc("dev-cd.png");
   lui::pixbuf::RasterFile markSrc("disabled.png");
   Glib::RefPtr<Gdk::Pixbuf> base = baseSrc.Get();
   Glib::RefPtr<Gdk::Pixbuf> mark = markSrc.Get();
   // Taken before any composite exists, to show later that drawing the emblem left the cached base
   // alone. The base must be at least 16 x 16 for this corner.
   uint32_t baseCorner = ImgPixel(base, 15, 15);
   {
      lui::pixbuf::Emblemer comp(baseSrc, markSrc);
      Glib::RefPtr<Gdk::Pixbuf> c = comp.Get();
      int W = base->get_width();
      int H = base->get_height();
      int w = mark->get_width();
      int h = mark->get_height();
      ASSERT_EQ(W, c->get_width());
      // The emblem must be narrower than the base, or no pixel of a row would lie outside it and
      // the comparison with the base would check less.
      ASSERT_LT(w, W);
      for (int y = 0; y < H; y++) {
         for (int x = 0; x < W; x++) {
            // The emblem sits in the bottom right corner at its own size: with a base of 16 and an
            // emblem of 10, it covers columns 6 to 15. Opaque emblem pixels replace the base and
            // pixels outside stay the base's; the half-transparent ones are blends and are not
            // compared.
            bool inMark = x >= W - w && y >= H - h;
            uint32_t m = inMark ? ImgPixel(mark, x - (W - w), y - (H - h)) : 0;
            if (inMark && (m & 0xff) == 0xff) {
               ASSERT_EQ(m, ImgPixel(c, x, y)) << x << "," << y;
            } else if (!inMark) {
               ASSERT_EQ(ImgPixel(base, x, y), ImgPixel(c, x, y)) << x << "," << y;
            }
         }
      }
      // The cached base is drawn on a copy, never itself.
      EXPECT_EQ(baseCorner, ImgPixel(base, 15, 15));

      // At an explicit size both pictures are first brought to that size, so the emblem covers the
      // whole image instead of a corner.
      Glib::RefPtr<Gdk::Pixbuf> big = comp.GetAtSize(48, 48);
      Glib::RefPtr<Gdk::Pixbuf> bigMark = markSrc.GetAtSize(48, 48);
      ASSERT_EQ(48, big->get_width());
      int opaque = 0;
      for (int y = 0; y < 48; y++) {
         for (int x = 0; x < 48; x++) {
            uint32_t m = ImgPixel(bigMark, x, y);
            if ((m & 0xff) == 0xff) {
               opaque++;
               ASSERT_EQ(m, ImgPixel(big, x, y)) << x << "," << y;
            }
         }
      }
      // More than 1152 of the 2304 pixels must be opaque emblem. Without this count, the loop
      // would also pass if it had compared nothing.
      EXPECT_GT(opaque, 48 * 48 / 2);  // stretched over the whole image
   }
   // A short-lived composite leaves no connection behind.
   baseSrc.OnSourceChanged();
   // The composite ended with the block above. A connection it had left on either source would now
   // call into a destroyed object.
   markSrc.OnSourceChanged();
}

TEST_F(ImageRegistryTest, StockIconsOneIdPerSourceOneIconSourcePerSize)
{
   lui::pixbuf::RasterFile src("vm-settings.png");
   src.RegisterStockIcon("qarsen-img-settings", GTK_ICON_SIZE_MENU, false);
   // The same id at a second size adds to the icon set already registered, so one set must list
   // both sizes.
   src.RegisterStockIcon("qarsen-img-settings", GTK_ICON_SIZE_BUTTON, false);
   GtkIconSet *set = gtk_icon_factory_lookup_default("qarsen-img-settings");
   ASSERT_NE(nullptr, set);
   GtkIconSize *sizes = nullptr;
   gint n = 0;
   gtk_icon_set_get_sizes(set, &sizes, &n);
   std::set<int> got(sizes, sizes + n);
   // GTK allocates the size array for the caller; it is freed once its values are copied into the
   // set.
   g_free(sizes);
   EXPECT_TRUE(got.count(GTK_ICON_SIZE_MENU));
   EXPECT_TRUE(got.count(GTK_ICON_SIZE_BUTTON));

   // A source keeps to one stock id: registering it under a second name asserts, and so does an
   // empty id.
   EXPECT_DEATH(src.RegisterStockIcon("qarsen-img-other", GTK_ICON_SIZE_MENU, true), "ASSERT .*pixbuf");
   EXPECT_DEATH(src.RegisterStockIcon("", GTK_ICON_SIZE_MENU, true), "ASSERT .*pixbuf");
}

TEST_F(ImageRegistryTest, InMemorySources)
{
   // The header reads 4 wide, 2 high, 2 colours, 1 character per pixel. The first row starts with
   // a red pixel and the second with a transparent one, of which just the alpha is checked.
   static const char *const kImgXpm[] = {"4 2 2 1", ". c #FF0000", "# c None", "..##", "##..", nullptr};
   lui::pixbuf::Xpm xpm(kImgXpm);
   Glib::RefPtr<Gdk::Pixbuf> x = xpm.Get();
   ASSERT_TRUE(x);
   EXPECT_EQ(4, x->get_width());
   EXPECT_EQ(0xff0000ffu, ImgPixel(x, 0, 0));
   EXPECT_EQ(0u, ImgPixel(x, 0, 1) & 0xff);

   // Inline data as the image compiler writes it, and data it never wrote.
   Glib::RefPtr<Gdk::Pixbuf> pattern = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 5, 3);
   pattern->fill(0x10203040);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
   GdkPixdata pixdata;
   gpointer pixels = gdk_pixdata_from_pixbuf(&pixdata, pattern->gobj(), FALSE);
   guint inlineLen = 0;
   guint8 *inlineData = gdk_pixdata_serialize(&pixdata, &inlineLen);
#pragma GCC diagnostic pop
   {
      // Png is given a bare pointer with no length, so the buffer is freed after this block, when
      // neither the source nor its images can still refer to it.
      lui::pixbuf::Png png(inlineData);
      Glib::RefPtr<Gdk::Pixbuf> p = png.Get();
      ASSERT_TRUE(p);
      EXPECT_EQ(5, p->get_width());
      // The last pixel of the 5 x 3 picture is the one that would be wrong if width, row length or
      // channel count were misread.
      EXPECT_EQ(0x10203040u, ImgPixel(p, 4, 2));
      EXPECT_EQ(10, png.GetAtSize(10, 6)->get_width());
   }
   g_free(inlineData);
   // g_free accepts null, so it does not matter whether making the pixdata had to allocate a
   // buffer.
   g_free(pixels);
   static const guint8 kImgNotInline[] = "not a pixbuf at all, just text";
   lui::pixbuf::Png bad(kImgNotInline);
   // Bad inline data throws, unlike an unreadable file, which is reported and replaced by the
   // missing image.
   EXPECT_THROW(bad.Get(), Glib::Error);

   static const char kImgSvg[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                                 "<rect width=\"10\" height=\"10\" fill=\"#00ff00\"/></svg>";
   lui::pixbuf::Svg svg(kImgSvg);
   // The square drawing is asked for at 30 x 20 and must come out at exactly that, not reduced to
   // keep its shape.
   Glib::RefPtr<Gdk::Pixbuf> s = svg.GetAtSize(30, 20);
   ASSERT_TRUE(s);
   EXPECT_EQ(30, s->get_width());
   EXPECT_EQ(20, s->get_height());
   EXPECT_EQ(s->gobj(), svg.GetAtSize(30, 20)->gobj());
   // In-memory SVG has to be asked for at a size; a request without one ends the program.
   EXPECT_DEATH(svg.Get(), "NOT_REACHED .*pixbuf");
}

TEST_F(ImageRegistryTest, RegistryCompositesAndDescriptions)
{
   EXPECT_EQ("Emblem (File \"dev-cd.png\") with (File \"disabled.png\")", registry::cdDisabled.GetDescription());
   EXPECT_EQ("Emblem (File \"snap-shot.svg\") with (File \"template-on.svg\")",
             registry::snapshotTemplateOn.GetDescription());
   Glib::RefPtr<Gdk::Pixbuf> c = registry::snapshotTemplateOn.Get();
   ASSERT_TRUE(c);
   EXPECT_EQ(registry::File("snap-shot.svg").Get()->get_width(), c->get_width());
   EXPECT_EQ(24, registry::usbDisabled.GetAtSize(24, 24)->get_width());
   // A name that is not in the registry's list asserts, whereas a RasterFile made directly from an
   // unknown name gives the missing image.
   EXPECT_DEATH(registry::File("no-such-entry.png"), "ASSERT .*imageRegistry");
}

} // namespace
