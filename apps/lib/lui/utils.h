/*
 * Process-wide routines the console's views share: the icon factory and
 * theme, the GLib log hooks, the stale-log sweep, the library directory,
 * the accessibility modules, URI, mnemonic, time and ellipsis helpers,
 * check-box packing, action and popup-menu helpers.  GTK main thread only.
 */
#ifndef QARSEN_LUI_UTILS_H
#define QARSEN_LUI_UTILS_H

#include <gtkmm.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

namespace lui {

namespace pixbuf {
class Base;
}

/* Set once each (a second setting asserts); a read before it asserts. */
void SetIconFactory(const Glib::RefPtr<Gtk::IconFactory> &factory);
void SetIconTheme(const Glib::RefPtr<Gtk::IconTheme> &theme);
Glib::RefPtr<Gtk::IconFactory> GetIconFactory();
Glib::RefPtr<Gtk::IconTheme> GetIconTheme();
/* The theme as set, without waiting for a stock icon reader that may be reading it. */
Glib::RefPtr<Gtk::IconTheme> GetIconThemeUnread();

Gdk::InterpType GetScaleInterp(int width, int height);

/* GLib, GTK and binding messages to the log; fatal and error ones panic. */
void InstallLogHandlers();
void OnGLibLog(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data);

/*
 * Deletes the "<prefix>...log" files of the per-user temporary directory
 * whose lock nobody holds: the logs of consoles that still run stay.
 */
void RemoveStaleLogFiles(const std::string &prefix);
void RemoveStaleLogFilesIn(const std::string &dir, const std::string &prefix);

/* The installation's library directory (preference "libdir"). */
std::string GetLibDir();

/*
 * Loads the desktop's accessibility modules when it asks for them
 * (GNOME_ACCESSIBILITY, else gconftool-2's answer).
 */
void InitAccessibility();
bool AccessibilityRequested();
/* Finds, loads and starts one module; false (with a warning) when it cannot. */
bool LoadAccessibilityModule(const std::string &name);
std::string FindGtkModule(const std::string &name);
std::string FindInLibraryPath(const std::string &relPath);

/* Appends the non-empty, non-comment lines of a text/uri-list, trimmed. */
void SplitUriList(const std::string &text, std::list<std::string> &out);
/* A local path for a file: URI or an absolute path; "" for anything else. */
std::string UriToPath(const std::string &uri);
Glib::ustring EscapeMnemonics(const Glib::ustring &text);
Glib::ustring FormatTime(const char *format, const struct tm &time);
/* At most maxLines lines of text wrapped to width pixels, the last cut with "...". */
Glib::ustring EllipsizeText(const Glib::ustring &text, const Glib::RefPtr<Pango::Layout> &layout,
                            int width, int maxLines);

/*
 * Widens the spin button, at each size request, to hold the longest value
 * of its range whole with the cursor after it.  The toolkit measures by
 * the font's average digit, which wider digits and the cursor outgrow: the
 * entry then scrolls its first digit out of sight.
 */
void FitSpinButtonToRange(GtkSpinButton *spin);

void PackCheckBox(Gtk::CheckButton &button, Gtk::Box &box, const Glib::ustring &label,
                  Gtk::Widget *dependent);
void PackCheckBoxWithText(Gtk::CheckButton &button, Gtk::Box &box, const Glib::ustring &label,
                          const Glib::ustring &description);
void PackRadioBox(Gtk::RadioButton &button, Gtk::RadioButton::Group &group, Gtk::Box &box,
                  const Glib::ustring &label, Gtk::Widget *dependent);
void PackRadioBoxWithText(Gtk::RadioButton &button, Gtk::RadioButton::Group &group, Gtk::Box &box,
                          const Glib::ustring &label, const Glib::ustring &description);

void RemoveAllActions(const Glib::RefPtr<Gtk::ActionGroup> &group);
/* Sets the action inactive; whether it was active. */
bool DeactivateToggleAction(const Glib::RefPtr<Gtk::ToggleAction> &action);
/* A popup position below the widget (above it near the monitor's bottom). */
void PositionMenuBelowWidget(int &x, int &y, bool &pushIn, Gtk::Menu *menu, Gtk::Widget *widget);
/* The monitor that holds the middle of widget's window (the first one while it has none). */
GdkRectangle MonitorOf(GtkWidget *widget);

/*
 * Stock icons.  Every console icon reaches GTK as a stock id of the
 * application's icon factory ("zeli_..." or "zeli-..."): one table gives
 * an image of the image registry a stock id and size, another gives
 * toolbar ids a normal, a prelight (hot) and an insensitive image.  Rows
 * sharing an id add sizes or states to one icon set, in table order.
 */
struct StockIcon {
   pixbuf::Base *image;
   const char *stockId;
   GtkIconSize size;
   bool sizeWildcarded;
};

struct StockIconStates {
   const char *stockId;
   GtkIconSize size;
   int sizeWildcarded;
   /* Each may be null, but not all three. */
   pixbuf::Base *normal;
   pixbuf::Base *prelight;
   pixbuf::Base *insensitive;
};

/* The two tables, fixed from their first use on. */
const std::vector<StockIcon> &GetStockIcons();
const std::vector<StockIconStates> &GetStockIconStates();
/* The ids registered from the icon theme, when it has them. */
const std::vector<const char *> &GetThemeStockIds();

/*
 * Fills the icon factory (set with SetIconFactory, as is the icon theme):
 * the pixmap directory joins the theme's search path, then the theme ids,
 * the single-image table and the per-state table.  Once, at start-up.
 *
 * In steps, for a start that has other work meanwhile: StartStockIcons
 * registers the file-backed icons (read when first drawn) and leaves the
 * reading of the files the others need, then of the icon theme, to a
 * thread (with the files of alsoRead, pictures the caller draws next; run,
 * when given, runs the reading on a thread of the caller's instead);
 * FinishFileStockIcons waits for the files and registers the icons made of
 * them, FinishStockIcons (the files' step too, when not taken) waits for
 * the theme and registers the rest, the theme ids included.  Nothing may
 * draw a stock icon between Start and Finish.  GetIconTheme waits for the
 * thread (AwaitStockIconReader), so the theme is this thread's again; a
 * second Finish does nothing, a second Start registers everything again.
 * RegisterStockIcons is Start and Finish at once.
 */
void RegisterStockIcons();
void StartStockIcons(const std::vector<pixbuf::Base *> &alsoRead = {},
                     const std::function<void(std::function<void()>)> &run = {});
/*
 * Before StartStockIcons, and before GTK starts if need be: gives the
 * reading of the files (those of the icons that need their pixels, and of
 * alsoRead) to run now; the Start that follows reads only the theme.
 */
void PreloadStockIconFiles(const std::vector<pixbuf::Base *> &alsoRead,
                           const std::function<void(std::function<void()>)> &run);
void FinishFileStockIcons();
void FinishStockIcons();
void AwaitStockIconReader();
/*
 * The "Registered Stock IDs" window (option -L), one table row per stock
 * table row; the caller shows it.  Its Close button and the window's close
 * delete it; its GTK "destroy" signal tells when (a C-level handler:
 * gtkmm drops its own before).
 */
Gtk::Window *NewStockIdListDlg();
/*
 * The icon of a virtual device type (cui::vmdevice numbering), its
 * "_disabled" variant with disabled.  A type without an icon, and a
 * disabled processor, are programming errors.
 */
Gtk::StockID GetDeviceStockID(unsigned type, bool disabled);

} // namespace lui

/* For the procedural code. */
GdkInterpType Lui_GetInterpType(int width, int height);

#endif
