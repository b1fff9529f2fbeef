/*
 * Stock icons on the pixmaps the build draws: what GTK renders for an id
 * in each state and size, the theme ids of a theme that has only some of
 * them, the list window of option -L row by row, and the device icons.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lui/imageRegistry.h"
#include "lui/pixbuf.h"
#include "lui/utils.h"
#include "dlgTest.h"
#include "luiTest.h"

namespace {

namespace registry = lui::pixbuf::registry;

/*
 * The stock icons registered once for the process, under an icon theme
 * that has "stock_about" and not the other theme ids.
 */
class StockIconsTest : public luitest::PictureTest {
protected:
   void SetUp() override
   {
      PictureTest::SetUp();
      static bool registered = false;
      if (!IsSkipped() && !HasFatalFailure() && !registered) {
         registered = true;
         RegisterUnderTestTheme();
      }
   }

   static void RegisterUnderTestTheme()
   {
      static peers::TempDir dir;
      std::string t = dir.path + "/qarsenStockTest";
      mkdir(t.c_str(), 0755);
      mkdir((t + "/16x16").c_str(), 0755);
      mkdir((t + "/16x16/apps").c_str(), 0755);
      std::ofstream(t + "/index.theme") << "[Icon Theme]\nName=qarsenStockTest\nDirectories=16x16/apps\n\n"
                                           "[16x16/apps]\nSize=16\nType=Fixed\n";
      Glib::RefPtr<Gdk::Pixbuf> about = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 16, 16);
      about->fill(0x30a050ff);
      about->save(t + "/16x16/apps/stock_about.png", "png");
      Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default();
      Glib::ustring old = settings->property_gtk_icon_theme_name().get_value();
      lui::GetIconTheme()->prepend_search_path(dir.path);
      settings->property_gtk_icon_theme_name() = "qarsenStockTest";
      peers::PumpMainIdle();
      lui::RegisterStockIcons();
      settings->property_gtk_icon_theme_name() = old;
      peers::PumpMainIdle();
   }

   /* What GTK draws for id at size in state, as a widget in that state shows it. */
   static Glib::RefPtr<Gdk::Pixbuf> Render(const char *id, GtkIconSize size, Gtk::StateType state)
   {
      Gtk::Image image;
      image.set_state(state);
      return image.render_icon(Gtk::StockID(id), Gtk::IconSize(size));
   }

   static bool SamePixels(const Glib::RefPtr<Gdk::Pixbuf> &a, const Glib::RefPtr<Gdk::Pixbuf> &b)
   {
      if (!a || !b || a->get_width() != b->get_width() || a->get_height() != b->get_height() ||
          a->get_n_channels() != b->get_n_channels()) {
         return false;
      }
      int rowBytes = a->get_width() * a->get_n_channels();
      for (int y = 0; y < a->get_height(); y++) {
         if (memcmp(a->get_pixels() + y * a->get_rowstride(), b->get_pixels() + y * b->get_rowstride(),
                    rowBytes) != 0) {
            return false;
         }
      }
      return true;
   }
};

TEST_F(StockIconsTest, EachStateAndSizeShowsItsOwnSource)
{
   const GtkIconSize menu = GTK_ICON_SIZE_MENU;
   const GtkIconSize toolbar = GTK_ICON_SIZE_LARGE_TOOLBAR;
   const struct {
      const char *id;
      GtkIconSize size;
      Gtk::StateType state;
      const char *file;
   } cases[] = {
      {"zeli_power-on_enabled", toolbar, Gtk::STATE_NORMAL, "toolbar-on-enabled.png"},
      {"zeli_power-on_enabled", toolbar, Gtk::STATE_PRELIGHT, "toolbar-on-hot.png"},
      {"zeli_power-on_disabled", toolbar, Gtk::STATE_NORMAL, "toolbar-on-disabled.png"},
      {"zeli_power-on_disabled", toolbar, Gtk::STATE_INSENSITIVE, "toolbar-on-disabled.png"},
      {"zeli_power-reset", toolbar, Gtk::STATE_NORMAL, "toolbar-reset-enabled.png"},
      {"zeli_power-reset", toolbar, Gtk::STATE_PRELIGHT, "toolbar-reset-hot.png"},
      {"zeli_power-reset", toolbar, Gtk::STATE_INSENSITIVE, "toolbar-reset-disabled.png"},
      // Second rows of an id add a size to the first row's set.
      {"zeli_snapshot", toolbar, Gtk::STATE_NORMAL, "toolbar-checkpoint-enabled.png"},
      {"zeli_snapshot", toolbar, Gtk::STATE_INSENSITIVE, "toolbar-checkpoint-disabled.png"},
      {"zeli_snapshot", menu, Gtk::STATE_NORMAL, "snapshot-take-16.png"},
      {"zeli_vm_clone_new", menu, Gtk::STATE_NORMAL, "vm-clone-new.png"},
      {"zeli_vm_clone_new", toolbar, Gtk::STATE_PRELIGHT, "vm-clone-new-hot-24.png"},
      {"zeli_tools", menu, Gtk::STATE_NORMAL, "vmtools-16.png"},
      {"zeli_tools", GTK_ICON_SIZE_DND, Gtk::STATE_NORMAL, "vmtools-32.png"},
      {"zeli_dev_nic", menu, Gtk::STATE_NORMAL, "dev-nic.png"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.id) + " " + c.file + " state " + std::to_string(c.state));
      EXPECT_TRUE(SamePixels(registry::File(c.file).Get(), Render(c.id, c.size, c.state)));
   }
   // Without an insensitive source GTK derives one: the hot image is not shown there.
   EXPECT_FALSE(SamePixels(registry::File("toolbar-on-hot.png").Get(),
                           Render("zeli_power-on_enabled", toolbar, Gtk::STATE_INSENSITIVE)));
   EXPECT_TRUE(SamePixels(registry::cdDisabled.Get(), Render("zeli_dev_cd_disabled", menu, Gtk::STATE_NORMAL)));
}

TEST_F(StockIconsTest, EveryTableIdIsRegisteredAndThemeIdsOnlyWhenTheThemeHasThem)
{
   for (const lui::StockIcon &s : lui::GetStockIcons()) {
      EXPECT_NE(nullptr, gtk_icon_factory_lookup_default(s.stockId)) << s.stockId;
   }
   for (const lui::StockIconStates &s : lui::GetStockIconStates()) {
      EXPECT_NE(nullptr, gtk_icon_factory_lookup_default(s.stockId)) << s.stockId;
   }
   EXPECT_NE(nullptr, gtk_icon_factory_lookup(lui::GetIconFactory()->gobj(), "stock_about"));
   for (const char *absent : {"stock_new-tab", "stock_disconnect", "gnome-spinner", "gnome-spinner-rest"}) {
      EXPECT_EQ(nullptr, gtk_icon_factory_lookup(lui::GetIconFactory()->gobj(), absent)) << absent;
   }
   // The pixmap directory is searched for theme icons.
   std::vector<Glib::ustring> path = lui::GetIconTheme()->get_search_path();
   EXPECT_NE(path.end(), std::find(path.begin(), path.end(), lui::pixbuf::GetPixmapPath("")));
}

/* A process of its own (the factory is set once per process), its pictures from the build. */
class StockIconStepsTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { prefsUp = luitest::LibDirPrefs::Start(); }
   static void TearDownTestSuite() { luitest::LibDirPrefs::Stop(); }
   static inline bool prefsUp = false;

   /* GTK with a factory and theme of the test's own, as the console sets them up. */
   static Glib::RefPtr<Gtk::IconFactory> StartGtk()
   {
      uitest::Init();
      Glib::RefPtr<Gtk::IconFactory> factory = Gtk::IconFactory::create();
      lui::SetIconFactory(factory);
      lui::SetIconTheme(Gtk::IconTheme::get_default());
      return factory;
   }

   /* "1" for each of ids that factory has, "0" for each it lacks. */
   static std::string Has(const Glib::RefPtr<Gtk::IconFactory> &factory,
                          std::initializer_list<const char *> ids)
   {
      std::string r;
      for (const char *id : ids) {
         r += gtk_icon_factory_lookup(factory->gobj(), id) != nullptr ? "1" : "0";
      }
      return r;
   }
};

TEST_F(StockIconStepsTest, IconsOfReadFilesComeFirstAndThoseOfTheThemeWithTheTheme)
{
   UITEST_REQUIRE_DISPLAY();
   ASSERT_TRUE(prefsUp);
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // In, for a file GTK reads when it draws, a composite of files read
   // ahead, an icon that asks the theme, an emblem over one: after Start,
   // after the files' step, after Finish.
   EXPECT_EXIT(
      {
         Glib::RefPtr<Gtk::IconFactory> factory = StartGtk();
         auto row = [&factory] {
            return Has(factory, {"zeli_power-reset", "zeli_dev_cd_disabled", "zeli_small_folder",
                                 "zeli_folder_disabled"});
         };
         std::function<void()> reading;
         lui::StartStockIcons({}, [&reading](std::function<void()> read) { reading = std::move(read); });
         std::string steps = row();
         reading();
         lui::FinishFileStockIcons();
         steps += " " + row();
         lui::FinishStockIcons();
         lui::FinishStockIcons();
         steps += " " + row();
         fprintf(stderr, "steps %s\n", steps.c_str());
         exit(0);
      },
      testing::ExitedWithCode(0), "steps 1000 1100 1111");
}

TEST_F(StockIconStepsTest, FilesGivenAheadAreNotWaitedForTwice)
{
   UITEST_REQUIRE_DISPLAY();
   ASSERT_TRUE(prefsUp);
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The files read ahead, the theme by the start after them: the files'
   // step needs only the first.
   EXPECT_EXIT(
      {
         std::function<void()> files;
         std::function<void()> theme;
         lui::PreloadStockIconFiles({}, [&files](std::function<void()> read) { files = std::move(read); });
         Glib::RefPtr<Gtk::IconFactory> factory = StartGtk();
         lui::StartStockIcons({}, [&theme](std::function<void()> read) { theme = std::move(read); });
         std::string steps = Has(factory, {"zeli_dev_cd_disabled"});
         files();
         lui::FinishFileStockIcons();
         steps += Has(factory, {"zeli_dev_cd_disabled", "zeli_small_folder"});
         theme();
         lui::FinishStockIcons();
         steps += Has(factory, {"zeli_small_folder"});
         fprintf(stderr, "steps %s\n", steps.c_str());
         exit(0);
      },
      testing::ExitedWithCode(0), "steps 0101");
}

/* One row of the list window's table, by column. */
struct StockListRow {
   std::map<int, GtkWidget *> cells;

   std::string Text(int column) const
   {
      auto it = cells.find(column);
      return it != cells.end() && GTK_IS_LABEL(it->second) ? gtk_label_get_text(GTK_LABEL(it->second)) : "";
   }
   /* The image in column: its stock id and state, or "" when the cell is empty. */
   std::string Image(int column, GtkStateType *state = nullptr) const
   {
      auto it = cells.find(column);
      if (it == cells.end() || !GTK_IS_IMAGE(it->second)) {
         return "";
      }
      gchar *id = nullptr;
      gtk_image_get_stock(GTK_IMAGE(it->second), &id, nullptr);
      if (state != nullptr) {
         *state = static_cast<GtkStateType>(GTK_WIDGET_STATE(it->second));
      }
      return id != nullptr ? id : "";
   }
};

TEST_F(StockIconsTest, ListWindowHasARowPerTableRow)
{
   Gtk::Window *window = lui::NewStockIdListDlg();
   ASSERT_NE(nullptr, window);
   EXPECT_EQ("Registered Stock IDs", window->get_title());
   GtkWidget *table = uitest::FindByName(GTK_WIDGET(window->gobj()), "stockIdTable");
   ASSERT_NE(nullptr, table);

   std::map<guint, StockListRow> rows;
   uitest::ForEachWidget(table, [&](GtkWidget *w) {
      if (w != table && gtk_widget_get_parent(w) == table) {
         guint top = 0, left = 0;
         gtk_container_child_get(GTK_CONTAINER(table), w, "top-attach", &top, "left-attach", &left, nullptr);
         rows[top].cells[left] = w;
      }
   });
   const std::vector<lui::StockIcon> &single = lui::GetStockIcons();
   const std::vector<lui::StockIconStates> &states = lui::GetStockIconStates();
   ASSERT_EQ(67u, single.size());
   ASSERT_EQ(28u, states.size());
   ASSERT_EQ(1 + 67 + 28u, rows.size());
   EXPECT_EQ(6u, rows[0].cells.size());   // the headers

   for (size_t i = 0; i < single.size(); i++) {
      const StockListRow &r = rows[1 + i];
      SCOPED_TRACE(single[i].stockId);
      EXPECT_EQ(single[i].stockId, r.Text(4));
      EXPECT_EQ(single[i].stockId, r.Image(0));
      EXPECT_EQ("", r.Image(1));
      EXPECT_EQ(single[i].image->GetDescription(), r.Text(5));
   }
   for (size_t i = 0; i < states.size(); i++) {
      const lui::StockIconStates &s = states[i];
      const StockListRow &r = rows[1 + single.size() + i];
      SCOPED_TRACE(s.stockId);
      EXPECT_EQ(s.stockId, r.Text(4));
      GtkStateType st = GTK_STATE_ACTIVE;
      EXPECT_EQ(s.stockId, r.Image(0, &st));
      EXPECT_EQ(GTK_STATE_NORMAL, st);
      EXPECT_EQ(s.prelight != nullptr ? s.stockId : "", r.Image(1, &st));
      if (s.prelight != nullptr) {
         EXPECT_EQ(GTK_STATE_PRELIGHT, st);
      }
      EXPECT_EQ(s.insensitive != nullptr ? s.stockId : "", r.Image(2, &st));
      if (s.insensitive != nullptr) {
         EXPECT_EQ(GTK_STATE_INSENSITIVE, st);
      }
      EXPECT_EQ(s.normal->GetDescription(), r.Text(5));
   }

   // Ids with two rows: the tools at menu then drag-and-drop size, the toolbar ids then their menu size.
   const struct {
      size_t row;
      const char *id, *size;
   } twice[] = {
      {33, "zeli_tools", "gtk-menu"},
      {34, "zeli_tools", "gtk-dnd (default)"},
      {35, "zeli_tools_cancel", "gtk-menu"},
      {36, "zeli_tools_cancel", "gtk-dnd (default)"},
      {67 + 20, "zeli_snapshot", "gtk-large-toolbar (default)"},
      {67 + 21, "zeli_snapshot", "gtk-menu"},
      {67 + 23, "zeli_snapshot_manager", "gtk-large-toolbar (default)"},
      {67 + 24, "zeli_snapshot_manager", "gtk-menu"},
      {67 + 27, "zeli_vm_clone_new", "gtk-large-toolbar (default)"},
      {67 + 28, "zeli_vm_clone_new", "gtk-menu"},
   };
   for (const auto &t : twice) {
      EXPECT_EQ(t.id, rows[t.row].Text(4)) << t.row;
      EXPECT_EQ(t.size, rows[t.row].Text(3)) << t.row;
   }
   EXPECT_EQ("File \"progress.png\"", rows[32].Text(5));
   EXPECT_EQ("gtk-dialog (default)", rows[32].Text(3));

   uitest::ShowAndWait(GTK_WIDGET(window->gobj()));
   EXPECT_EQ(965, window->get_allocation().get_width());
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "stockIdList");
   // The per-state rows at the end, with their prelight and insensitive images.
   GtkWidget *scroller = gtk_widget_get_ancestor(table, GTK_TYPE_SCROLLED_WINDOW);
   ASSERT_NE(nullptr, scroller);
   GtkAdjustment *v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
   gtk_adjustment_set_value(v, v->upper - v->page_size);
   uitest::Screenshot(GTK_WIDGET(window->gobj()), "stockIdListStates");

   // Close ends it: the window deletes itself.  Its GTK "destroy" tells (gtkmm drops its own handlers first).
   bool destroyed = false;
   g_signal_connect(window->gobj(), "destroy",
                    G_CALLBACK(+[](GtkWidget *, gpointer flag) { *static_cast<bool *>(flag) = true; }), &destroyed);
   GObject *weak = G_OBJECT(window->gobj());
   g_object_add_weak_pointer(weak, reinterpret_cast<gpointer *>(&weak));
   GtkWidget *close = dlgtest::FindButtonIn(GTK_WIDGET(window->gobj()), "Close");
   ASSERT_NE(nullptr, close);
   gtk_button_clicked(GTK_BUTTON(close));
   EXPECT_TRUE(destroyed);
   EXPECT_EQ(nullptr, weak);
}

TEST_F(StockIconsTest, DeviceStockIds)
{
   // Forked children: an undefined type ends the program before any icon
   // is looked up, so a fresh process (a re-executed binary under the
   // sanitizers, a second apiece) has nothing to add.
   GTEST_FLAG_SET(death_test_style, "fast");
   const struct {
      unsigned type;
      const char *id;
   } devices[] = {
      {0, "zeli_dev_cpu"},     {6, "zeli_dev_scsi"},  {7, "zeli_dev_floppy"}, {8, "zeli_dev_nic"},
      {9, "zeli_dev_serial"},  {10, "zeli_dev_parallel"}, {11, "zeli_dev_usb"}, {12, "zeli_dev_sound"},
      {15, "zeli_dev_hd"},     {16, "zeli_dev_cd"},
   };
   for (const auto &d : devices) {
      EXPECT_EQ(d.id, lui::GetDeviceStockID(d.type, false).get_string());
      if (d.type != 0) {
         std::string disabled = std::string(d.id) + "_disabled";
         EXPECT_EQ(disabled, lui::GetDeviceStockID(d.type, true).get_string());
         EXPECT_NE(nullptr, gtk_icon_factory_lookup_default(disabled.c_str())) << disabled;
      }
   }
   // A controller, memory, video, and a type beyond the table.
   for (unsigned undefined : {1u, 3u, 13u, 17u}) {
      EXPECT_DEATH(lui::GetDeviceStockID(undefined, false),
                   "Undefined icon for device type " + std::to_string(undefined) + "\\..*ASSERT .*stockIcons");
   }
   EXPECT_DEATH(lui::GetDeviceStockID(0, true), "Undefined icon for device type 0\\..*ASSERT .*stockIcons");
}

} // namespace
