/*
 * Reading a summary page as the user sees it: its title, its rows and
 * columns, and how its parts are packed.
 */
#ifndef QARSEN_ZELILINUX_TESTS_SUMMARYTEST_H
#define QARSEN_ZELILINUX_TESTS_SUMMARYTEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/tests/uiTest.h"
#include "zeliLinux/views/summary.h"

namespace summarytest {

using uitest::ChildrenOf;

/* The parts of a page below its scrolled window and background. */
struct Parts {
   GtkWidget *title, *info, *column0, *separator, *column1, *commands;

   explicit Parts(ui::Summary &page)
   {
      GtkWidget *scrolled = ChildrenOf(GTK_WIDGET(page.gobj())).at(0);
      GtkWidget *viewport = gtk_bin_get_child(GTK_BIN(scrolled));
      GtkWidget *background = gtk_bin_get_child(GTK_BIN(viewport));
      std::vector<GtkWidget *> inner = ChildrenOf(gtk_bin_get_child(GTK_BIN(background)));
      EXPECT_EQ(inner.size(), 3u);
      title = inner.at(0);
      info = inner.at(1);
      std::vector<GtkWidget *> columns = ChildrenOf(inner.at(2));
      EXPECT_EQ(columns.size(), 3u);
      column0 = columns.at(0);
      separator = columns.at(1);
      column1 = columns.at(2);
      commands = ChildrenOf(column0).at(1);
   }
};

inline std::string HeaderText(GtkWidget *header)
{
   return gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(header))));
}

/* "expand" and "fill" of a child in its box, as packing flags. */
inline int PackingOf(GtkWidget *child)
{
   gboolean expand = FALSE, fill = FALSE;
   gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(child)), child, "expand", &expand, "fill",
                           &fill, nullptr);
   return (expand ? ui::Summary::PACK_EXPAND : 0) | (fill ? ui::Summary::PACK_FILL : 0);
}

inline guint AttachOf(GtkWidget *child, const char *which)
{
   guint v = 0;
   gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(child)), child, which, &v, nullptr);
   return v;
}

/* The row title beside a value label: the table child left of it in the same row. */
inline GtkWidget *RowTitleOf(GtkWidget *info, GtkWidget *value)
{
   for (GtkWidget *w : ChildrenOf(info)) {
      if (AttachOf(w, "left-attach") == 0 && AttachOf(w, "top-attach") == AttachOf(value, "top-attach")) {
         return w;
      }
   }
   return nullptr;
}

/* The value shown beside a row title ("State:"), "<no row>" when there is none. */
inline std::string ValueOf(GtkWidget *info, const std::string &title)
{
   for (GtkWidget *w : ChildrenOf(info)) {
      if (AttachOf(w, "left-attach") == 0 && gtk_label_get_text(GTK_LABEL(w)) == title) {
         for (GtkWidget *v : ChildrenOf(info)) {
            if (AttachOf(v, "left-attach") == 1 && AttachOf(v, "top-attach") == AttachOf(w, "top-attach")) {
               return gtk_label_get_text(GTK_LABEL(v));
            }
         }
      }
   }
   return "<no row>";
}

/* The section titles of a column, in order. */
inline std::vector<std::string> SectionsOf(GtkWidget *column)
{
   std::vector<std::string> out;
   for (GtkWidget *w : ChildrenOf(column)) {
      if (GTK_IS_EVENT_BOX(w) && gtk_bin_get_child(GTK_BIN(w)) != nullptr &&
          GTK_IS_LABEL(gtk_bin_get_child(GTK_BIN(w)))) {
         out.push_back(HeaderText(w));
      }
   }
   return out;
}

/* The names of the actions behind the command buttons, in order. */
inline std::vector<std::string> CommandsOf(GtkWidget *commands)
{
   std::vector<std::string> out;
   for (GtkWidget *b : ChildrenOf(commands)) {
      GtkAction *a = gtk_activatable_get_related_action(GTK_ACTIVATABLE(b));
      out.push_back(a != nullptr ? gtk_action_get_name(a) : "<none>");
   }
   return out;
}

} // namespace summarytest

#endif
