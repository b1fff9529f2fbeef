/*
 * Process-wide routines the console's views share: the icon factory and
 * theme, the GLib log hooks, the stale-log sweep, the library directory,
 * the accessibility modules, URI, mnemonic, time and ellipsis helpers,
 * check-box packing, action and popup-menu helpers.  GTK main thread only.
 */
#ifndef QARSEN_LUI_UTILS_H
#define QARSEN_LUI_UTILS_H

#include <gtkmm.h>

#include <list>
#include <string>

namespace lui {

/* Set once each (a second setting asserts); a read before it asserts. */
void SetIconFactory(const Glib::RefPtr<Gtk::IconFactory> &factory);
void SetIconTheme(const Glib::RefPtr<Gtk::IconTheme> &theme);
Glib::RefPtr<Gtk::IconFactory> GetIconFactory();
Glib::RefPtr<Gtk::IconTheme> GetIconTheme();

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

} // namespace lui

/* For the procedural code. */
GdkInterpType Lui_GetInterpType(int width, int height);

#endif
