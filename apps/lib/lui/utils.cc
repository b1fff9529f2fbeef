/*
 * The toolkit's shared routines.
 */
#include "lui/utils.h"

#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "cui/cui.h"
#include "dict/preference.h"
#include "file/fileLock.h"
#include "lui/fileFilter.h"
#include "lui/vmCheckBox.h"
#include "misc/escape.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"
#include "view/wrapLabel.h"

namespace lui {

namespace {

// Released at exit, each only when it was set.
struct Globals {
   Glib::RefPtr<Gtk::IconFactory> iconFactory;
   Glib::RefPtr<Gtk::IconTheme> iconTheme;
};
Globals globals;

void PrintToWarning(const gchar *text)
{
   Warning("%s", text);
}

bool IsRegularFile(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void AddDependent(GtkWidget *checkBox, Gtk::Widget *dependent)
{
   if (dependent != nullptr) {
      VmCheckBox_AddWidget(checkBox, dependent->gobj(), nullptr);
   }
}

GtkWidget *NewCheckBoxIn(Gtk::Box &box, Gtk::ToggleButton &button, const Glib::ustring &label)
{
   GtkWidget *cb = VmCheckBox_New();
   gtk_widget_show(cb);
   gtk_box_pack_start(GTK_BOX(box.gobj()), cb, FALSE, FALSE, 0);
   button.show();
   VmCheckBox_SetButton(cb, GTK_WIDGET(button.gobj()), nullptr);
   button.set_label(label);
   button.set_use_underline(true);
   return cb;
}

Gtk::Widget *DescriptionLabel(const Glib::ustring &description)
{
   if (description.empty()) {
      return nullptr;
   }
   view::WrapLabel *l = Gtk::manage(new view::WrapLabel(description));
   l->show();
   l->set_alignment(0, 0);
   return l;
}

} // namespace

void SetIconFactory(const Glib::RefPtr<Gtk::IconFactory> &factory)
{
   ASSERT(!globals.iconFactory);
   globals.iconFactory = factory;
}

void SetIconTheme(const Glib::RefPtr<Gtk::IconTheme> &theme)
{
   ASSERT(!globals.iconTheme);
   globals.iconTheme = theme;
}

Glib::RefPtr<Gtk::IconFactory> GetIconFactory()
{
   ASSERT(globals.iconFactory);
   return globals.iconFactory;
}

Glib::RefPtr<Gtk::IconTheme> GetIconTheme()
{
   AwaitStockIconReader();
   return GetIconThemeUnread();
}

Glib::RefPtr<Gtk::IconTheme> GetIconThemeUnread()
{
   ASSERT(globals.iconTheme);
   return globals.iconTheme;
}

Gdk::InterpType GetScaleInterp(int width, int height)
{
   return (Gdk::InterpType)Lui_GetInterpType(width, height);
}

void OnGLibLog(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
   if ((level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) != 0) {
      Panic("%s: %s\n", domain != nullptr ? domain : "", message);
   }
   Warning("%s: %s\n", domain != nullptr ? domain : "", message);
}

void InstallLogHandlers()
{
   g_set_printerr_handler(PrintToWarning);
   const GLogLevelFlags all =
      (GLogLevelFlags)(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
   const char *domains[] = {nullptr,  "Gtk",   "Gdk",   "Atk",  "Pango",   "GLib",
                            "GLib-GObject", "gtkmm", "gdkmm", "atkmm", "pangomm", "glibmm"};
   for (const char *d : domains) {
      g_log_set_handler(d, all, OnGLibLog, nullptr);
   }
}

void RemoveStaleLogFilesIn(const std::string &dir, const std::string &prefix)
{
   DIR *d = opendir(dir.c_str());
   if (d == nullptr) {
      return;
   }
   const std::string suffix = ".log";
   while (struct dirent *e = readdir(d)) {
      size_t n = strlen(e->d_name);
      if (n < prefix.size() + suffix.size() || strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 ||
          strcmp(e->d_name + n - suffix.size(), suffix.c_str()) != 0) {
         continue;
      }
      std::string path = dir + "/" + e->d_name;
      if (path.size() >= 4096) {
         continue;
      }
      // A console that runs holds its log's lock.
      if (FileLock_Lock(path.c_str(), FALSE) != 1) {
         continue;
      }
      if (FileLock_Unlock(path.c_str(), FALSE)) {
         unlink(path.c_str());
      }
   }
   closedir(d);
}

void RemoveStaleLogFiles(const std::string &prefix)
{
   char *dir = Util_GetSafeTmpDir(TRUE);
   if (dir != nullptr) {
      RemoveStaleLogFilesIn(dir, prefix);
      free(dir);
   }
}

std::string GetLibDir()
{
   char *s = Preference_GetString(PREFERENCE_DEFAULT_LIBDIR, "libdir");
   std::string r = s != nullptr ? s : PREFERENCE_DEFAULT_LIBDIR;
   free(s);
   return r;
}

std::string FindInLibraryPath(const std::string &relPath)
{
   const char *gnome = getenv("GNOME_PATH");
   if (gnome != nullptr && gnome[0] != '\0') {
      std::string p = std::string(gnome) + "/lib/" + relPath;
      return IsRegularFile(p) ? p : "";
   }
   std::vector<std::string> dirs;
   const char *ld = getenv("LD_LIBRARY_PATH");
   if (ld != nullptr) {
      std::string s = ld;
      size_t start = 0;
      while (start <= s.size()) {
         size_t end = s.find(':', start);
         if (end == std::string::npos) {
            end = s.size();
         }
         if (end > start) {
            dirs.push_back(s.substr(start, end - start));
         }
         start = end + 1;
      }
   }
   // Debian keeps the GTK modules under the multiarch directory.
   for (const char *d : {"/usr/lib", "/usr/local/lib", "/opt/gnome/lib", "/opt/gnome2/lib",
                         "/usr/lib/x86_64-linux-gnu"}) {
      dirs.push_back(d);
   }
   for (const std::string &d : dirs) {
      std::string p = d + "/" + relPath;
      if (IsRegularFile(p)) {
         return p;
      }
   }
   return "";
}

std::string FindGtkModule(const std::string &name)
{
   std::string file = name + ".so";
   std::string p = FindInLibraryPath("gtk-2.0/modules/" + file);
   return p.empty() ? FindInLibraryPath(file) : p;
}

bool LoadAccessibilityModule(const std::string &name)
{
   static const char kEntry[] = "gnome_accessibility_module_init";
   std::string path = FindGtkModule(name);
   if (path.empty()) {
      Warning("Unable to find module '%s', which is needed to enable accessibility.\n",
              name.c_str());
      return false;
   }
   GModule *mod = g_module_open(path.c_str(), G_MODULE_BIND_LAZY);
   if (mod == nullptr) {
      Warning("Failed to load accessibility module '%s': '%s'\n", name.c_str(), g_module_error());
      return false;
   }
   gpointer sym = nullptr;
   if (!g_module_symbol(mod, kEntry, &sym) || sym == nullptr) {
      Warning("Accessibility library '%s' doesn't include the required method (%s) needed for "
              "accessibility support.\n", name.c_str(), kEntry);
      g_module_close(mod);
      return false;
   }
   g_module_make_resident(mod);
   ((void (*)(void))sym)();
   return true;
}

bool AccessibilityRequested()
{
   const char *env = getenv("GNOME_ACCESSIBILITY");
   if (env != nullptr && env[0] != '\0') {
      return strtol(env, nullptr, 10) != 0;
   }
   gchar *tool = g_find_program_in_path("gconftool-2");
   if (tool == nullptr) {
      return false;
   }
   gchar *argv[] = {tool, (gchar *)"--get", (gchar *)"/desktop/gnome/interface/accessibility",
                    nullptr};
   gchar *out = nullptr;
   gint status = -1;
   gboolean ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                               nullptr, &out, nullptr, &status, nullptr);
   bool on = ran && status == 0 && out != nullptr && strncmp(out, "true", 4) == 0;
   g_free(out);
   g_free(tool);
   return on;
}

void InitAccessibility()
{
   if (AccessibilityRequested()) {
      LoadAccessibilityModule("libgail");
      LoadAccessibilityModule("libatk-bridge");
   }
}

void SplitUriList(const std::string &text, std::list<std::string> &out)
{
   size_t start = 0;
   while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) {
         end = text.size();
      }
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line.empty() || line[0] == '#') {
         continue;
      }
      line = cui::TrimWhitespace(line);
      if (!line.empty()) {
         out.push_back(line);
      }
   }
}

std::string UriToPath(const std::string &uri)
{
   std::string rest;
   if (uri.compare(0, 5, "file:") == 0) {
      rest = uri.substr(5);
      // "localhost" is the one host name a local file's URI may carry.
      if (rest.compare(0, 12, "//localhost/") == 0) {
         rest.erase(0, 11);
      }
      while (rest.compare(0, 2, "//") == 0) {
         rest.erase(0, 1);
      }
   } else if (!uri.empty() && uri[0] == '/') {
      return uri;
   } else {
      return "";
   }
   size_t n = 0;
   char *raw = (char *)Escape_Undo('%', rest.data(), rest.size(), &n);
   if (raw == nullptr) {
      return "";
   }
   std::string path(raw, n);
   free(raw);
   return path;
}

Glib::ustring EscapeMnemonics(const Glib::ustring &text)
{
   Glib::ustring r;
   for (gunichar c : text) {
      r += c;
      if (c == '_') {
         r += c;
      }
   }
   return r;
}

Glib::ustring FormatTime(const char *format, const struct tm &time)
{
   char buf[1024];
   size_t n = strftime(buf, sizeof buf, format, &time);
   if (n == 0) {
      NOT_IMPLEMENTED();
   }
   return Glib::ustring(buf, n);
}

namespace {

// Room after the text for the entry's cursor.
const int kSpinCursorRoom = 2;

void SpinFitRequest(GtkWidget *widget, GtkRequisition *req, gpointer)
{
   GtkSpinButton *spin = GTK_SPIN_BUTTON(widget);
   if (gtk_entry_get_width_chars(GTK_ENTRY(spin)) >= 0) {
      return;   // A width of its own, not measured by the digits.
   }
   GtkAdjustment *adj = gtk_spin_button_get_adjustment(spin);
   guint digits = gtk_spin_button_get_digits(spin);
   int longest = 0;
   for (double bound : {adj->lower, adj->upper}) {
      char *text = g_strdup_printf("%0.*f", (int)digits, bound);
      longest = MAX(longest, (int)strlen(text));
      g_free(text);
   }
   PangoContext *context = gtk_widget_get_pango_context(widget);
   PangoFontMetrics *metrics =
      pango_context_get_metrics(context, widget->style->font_desc, pango_context_get_language(context));
   int average = PANGO_PIXELS_CEIL(pango_font_metrics_get_approximate_digit_width(metrics));
   pango_font_metrics_unref(metrics);
   int widest = 0;
   PangoLayout *layout = gtk_widget_create_pango_layout(widget, nullptr);
   for (const char *c : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ".", "-"}) {
      int w = 0;
      pango_layout_set_text(layout, c, -1);
      pango_layout_get_pixel_size(layout, &w, nullptr);
      widest = MAX(widest, w);
   }
   g_object_unref(layout);
   int missing = longest * widest + kSpinCursorRoom - longest * average;
   if (missing > 0) {
      req->width += missing;
   }
}

} // namespace

void FitSpinButtonToRange(GtkSpinButton *spin)
{
   g_signal_connect_after(spin, "size-request", G_CALLBACK(SpinFitRequest), nullptr);
   gtk_widget_queue_resize(GTK_WIDGET(spin));
}

Glib::ustring EllipsizeText(const Glib::ustring &text, const Glib::RefPtr<Pango::Layout> &layout,
                            int width, int maxLines)
{
   Glib::RefPtr<Pango::Layout> l = layout->copy();
   l->set_width(width * PANGO_SCALE);
   l->set_wrap(Pango::WRAP_WORD_CHAR);
   l->set_text(text);
   const std::string &raw = text.raw();
   int lines = l->get_line_count();
   int kept = lines == maxLines ? lines : std::min(lines, maxLines - 1);

   std::string out;
   for (int i = 0; i < kept; i++) {
      Glib::RefPtr<Pango::LayoutLine> line = l->get_line(i);
      if (i > 0) {
         out += "\n";
      }
      out += cui::TrimWhitespace(raw.substr(line->get_start_index(), line->get_length()));
   }
   if (lines > maxLines) {
      std::string rest = raw.substr(l->get_line(maxLines - 1)->get_start_index());
      l->set_width(-1);
      l->set_text("...");
      int dotsW = 0, dotsH = 0;
      l->get_pixel_size(dotsW, dotsH);
      l->set_text(rest);
      int index = 0, trailing = 0;
      l->xy_to_index((width - dotsW) * PANGO_SCALE, 0, index, trailing);
      if (!out.empty()) {
         out += "\n";
      }
      out += cui::TrimWhitespace(rest.substr(0, (size_t)index)) + "...";
   }
   return out;
}

void PackCheckBox(Gtk::CheckButton &button, Gtk::Box &box, const Glib::ustring &label,
                  Gtk::Widget *dependent)
{
   AddDependent(NewCheckBoxIn(box, button, label), dependent);
}

void PackCheckBoxWithText(Gtk::CheckButton &button, Gtk::Box &box, const Glib::ustring &label,
                          const Glib::ustring &description)
{
   PackCheckBox(button, box, label, DescriptionLabel(description));
}

void PackRadioBox(Gtk::RadioButton &button, Gtk::RadioButton::Group &group, Gtk::Box &box,
                  const Glib::ustring &label, Gtk::Widget *dependent)
{
   button.set_group(group);
   AddDependent(NewCheckBoxIn(box, button, label), dependent);
}

void PackRadioBoxWithText(Gtk::RadioButton &button, Gtk::RadioButton::Group &group, Gtk::Box &box,
                          const Glib::ustring &label, const Glib::ustring &description)
{
   PackRadioBox(button, group, box, label, DescriptionLabel(description));
}

void RemoveAllActions(const Glib::RefPtr<Gtk::ActionGroup> &group)
{
   // Collected first: removing while walking the group's own list skips some.
   std::vector<Glib::RefPtr<Gtk::Action>> actions = group->get_actions();
   for (auto &a : actions) {
      group->remove(a);
   }
}

bool DeactivateToggleAction(const Glib::RefPtr<Gtk::ToggleAction> &action)
{
   bool was = action->get_active();
   action->set_active(false);
   return was;
}

void PositionMenuBelowWidget(int &x, int &y, bool &pushIn, Gtk::Menu *menu, Gtk::Widget *widget)
{
   int ox = 0, oy = 0;
   widget->get_window()->get_origin(ox, oy);
   Gtk::Allocation a = widget->get_allocation();
   Gtk::Requisition req = menu->size_request();
   x = ox + a.get_x();
   if (widget->get_direction() == Gtk::TEXT_DIR_RTL) {
      x += a.get_width() - req.width;
   }
   int top = oy + a.get_y();
   int bottom = top + a.get_height();
   Glib::RefPtr<Gdk::Screen> screen = widget->get_screen();
   Gdk::Rectangle mon;
   screen->get_monitor_geometry(screen->get_monitor_at_point(x, bottom), mon);
   y = bottom + req.height > mon.get_y() + mon.get_height() ? top - req.height : bottom;
   pushIn = true;
}

GdkRectangle MonitorOf(GtkWidget *widget)
{
   GdkScreen *screen = gtk_widget_get_screen(widget);
   int monitor = 0;
   if (widget->window != nullptr) {
      int x = 0, y = 0, w = 0, h = 0;
      gdk_window_get_origin(widget->window, &x, &y);
      gdk_drawable_get_size(widget->window, &w, &h);
      monitor = gdk_screen_get_monitor_at_point(screen, x + w / 2, y + h / 2);
   }
   GdkRectangle area;
   gdk_screen_get_monitor_geometry(screen, monitor, &area);
   return area;
}

} // namespace lui

GdkInterpType Lui_GetInterpType(int width, int height)
{
   return width > 10 && height > 10 ? GDK_INTERP_BILINEAR : GDK_INTERP_NEAREST;
}
