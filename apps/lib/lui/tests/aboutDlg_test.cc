/* The about box over a local host of the test's own. */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lui/aboutDlg.h"
#include "lui/tests/dlgTest.h"
#include "lui/tests/hostTree.h"
#include "view/baseBGBox.h"
#include "view/header.h"

namespace abouttest {

/* What sits in one table row: a header, a spacer, or a label and a value. */
struct TableRow {
   Gtk::Widget *spanning = nullptr;
   Gtk::Label *label = nullptr;
   Gtk::Label *value = nullptr;
};

std::map<int, TableRow> RowsOf(Gtk::Table &table)
{
   std::map<int, TableRow> rows;
   for (Gtk::Widget *w : table.get_children()) {
      guint top = 0, left = 0, right = 0;
      gtk_container_child_get(GTK_CONTAINER(table.gobj()), GTK_WIDGET(w->gobj()), "top-attach",
                              &top, "left-attach", &left, "right-attach", &right, nullptr);
      TableRow &r = rows[(int)top];
      if (right - left == 2) {
         r.spanning = w;
      } else if (left == 0) {
         r.label = dynamic_cast<Gtk::Label *>(w);
      } else {
         r.value = dynamic_cast<Gtk::Label *>(w);
      }
   }
   return rows;
}

struct AboutDlgTest : luitest::HostTree {
   peers::LogCapture log;
};

TEST_F(AboutDlgTest, ShowsProductAndHostFactsLiterally)
{
   WriteHost("info/hostname/", "box<1>&co");
   WriteHost("info/memory/sizeMb/", "2048");
   WriteHost("info/os/version/string/", "Linux <6.1>");
   Host();

   Gtk::Window parent;
   parent.set_title("Parent");
   uitest::ShowAndWait(GTK_WIDGET(parent.gobj()));
   dlgtest::TestMgr mgr(parent);
   auto image = Gdk::Pixbuf::create_from_file(std::string(LUI_TEST_LIBDIR) +
                                              "/share/pixmaps/console.png");
   auto *dlg = new lui::AboutDlg("Qarsen <Console>", "2.0 build-<42> & up", image);
   mgr.Add(dlg);
   GtkWidget *win = GTK_WIDGET(dlg->Gtk::Window::gobj());
   uitest::ShowAndWait(win);

   EXPECT_EQ("About Qarsen <Console>", dlg->get_title());
   dlgtest::Row buttons = dlgtest::ButtonRowOf(*dlg);
   EXPECT_EQ(std::vector<std::string>{"Close"}, dlgtest::Texts(buttons.right));

   Gtk::Table *table = nullptr;
   uitest::ForEachWidget(win, [&](GtkWidget *w) {
      auto *t = dynamic_cast<Gtk::Table *>(Glib::wrap(w));
      if (t != nullptr && t->get_parent() != nullptr &&
          dynamic_cast<view::BaseBGBox *>(t->get_parent()) != nullptr) {
         table = t;
      }
   });
   ASSERT_NE(nullptr, table);
   // The legal paragraphs follow the scrolled table in the content box.
   Gtk::Widget *scroll = table;
   while (scroll != nullptr && dynamic_cast<Gtk::ScrolledWindow *>(scroll) == nullptr) {
      scroll = scroll->get_parent();
   }
   ASSERT_NE(nullptr, scroll);
   std::vector<std::string> paragraphs;
   for (Gtk::Widget *w : dynamic_cast<Gtk::Box *>(scroll->get_parent())->get_children()) {
      if (auto *l = dynamic_cast<Gtk::Label *>(w)) {
         paragraphs.push_back(l->get_text());
      }
   }
   ASSERT_EQ(3u, paragraphs.size());
   EXPECT_NE(std::string::npos, paragraphs[0].find("Qarsen, Inc."));

   std::map<int, TableRow> rows = RowsOf(*table);
   const struct {
      const char *label;
      std::string value;
   } expected[] = {
      {"Product:", "Qarsen <Console>"},
      {"Version:", "2.0 build-<42> & up"},
      {"Hostname:", "box<1>&co"},
      {"Memory:", "2048 MB"},
      {"Host OS version:", "Linux <6.1>"},
      {"Current UI log file:", Log_GetFileName()},
   };
   // Header, spacer, two rows, spacer, header, spacer, four rows.
   const int valueRows[] = {2, 3, 7, 8, 9, 10};
   ASSERT_EQ(11u, rows.size());
   for (int r : {0, 5}) {
      EXPECT_NE(nullptr, dynamic_cast<view::Header *>(rows[r].spanning)) << r;
   }
   EXPECT_EQ("Product Information",
             dynamic_cast<view::Header *>(rows[0].spanning)->GetLabel().get_text());
   EXPECT_EQ("Additional Information",
             dynamic_cast<view::Header *>(rows[5].spanning)->GetLabel().get_text());
   for (int r : {1, 4, 6}) {
      ASSERT_NE(nullptr, rows[r].spanning) << r;
      EXPECT_EQ(10, rows[r].spanning->size_request().height) << r;
   }
   for (size_t i = 0; i < 6; i++) {
      const TableRow &r = rows[valueRows[i]];
      ASSERT_NE(nullptr, r.label) << i;
      ASSERT_NE(nullptr, r.value) << i;
      EXPECT_EQ(expected[i].label, r.label->get_text());
      EXPECT_EQ(std::string("<b>") + expected[i].label + "</b>", r.label->get_label());
      EXPECT_FALSE(r.label->get_selectable());
      EXPECT_EQ(expected[i].value, r.value->get_text());
      EXPECT_FALSE(r.value->get_use_markup());
      EXPECT_TRUE(r.value->get_selectable());
   }
   uitest::Screenshot(win, "About box");
}

} // namespace abouttest
