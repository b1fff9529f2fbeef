/*
 * ui::MovieQualityPanel: the extra widget of the "Save Recording" chooser,
 * the quality of the recording and whether frames in which nothing
 * happens are left out.  It starts at medium quality with every frame
 * recorded.
 */
#ifndef QARSEN_ZELILINUX_MOVIEQUALITYPANEL_H
#define QARSEN_ZELILINUX_MOVIEQUALITYPANEL_H

#include <gtkmm.h>

namespace ui {

class MovieQualityPanel : public Gtk::VBox {
public:
   MovieQualityPanel();

   /* As the movie recorder takes it: 0 low, 1 medium, 2 high. */
   int GetQuality();
   /* False when the omit switch is ticked. */
   bool GetEncodeEmptyFrames();

   Gtk::ComboBoxText &GetQualityCombo() { return qualityCombo; }
   Gtk::CheckButton &GetOmitEmptyFrames() { return omitEmptyFrames; }

private:
   Gtk::ComboBoxText qualityCombo;
   Gtk::CheckButton omitEmptyFrames;
};

} // namespace ui

#endif
