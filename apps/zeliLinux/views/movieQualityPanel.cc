/* The movie quality panel; see movieQualityPanel.h. */
#include "zeliLinux/views/movieQualityPanel.h"

#include "cui/movieRecorder.h"

namespace ui {

namespace {

/* The rows, top to bottom, with the recorder's value of each. */
const struct {
   // The row index is the one link between the combo and the recorder's values: the constructor
   // appends the texts in this order and GetQuality indexes with the active row. Reordering the
   // rows also means changing the default, row 1, in both places.
   const char *text;
   int quality;
} kRows[] = {
   {"High (best quality for short captures)", cui::MovieRecorder::QUALITY_HIGH},
   {"Medium (higher quality for longer captures)", cui::MovieRecorder::QUALITY_MEDIUM},
   {"Low (better for e-mailing)", cui::MovieRecorder::QUALITY_LOW},
};

} // namespace

MovieQualityPanel::MovieQualityPanel()
   : Gtk::VBox(false, 12),
     omitEmptyFrames("_Omit frames in which nothing occurs", true)
{
   Gtk::HBox *row = Gtk::manage(new Gtk::HBox(false, 12));
   row->show();
   pack_start(*row, false, true, 0);
   Gtk::Label *label = Gtk::manage(new Gtk::Label("_Quality:", true));
   label->show();
   label->set_alignment(0.0, 0.5);
   row->pack_start(*label, false, true, 0);
   qualityCombo.show();
   for (const auto &r : kRows) {
      qualityCombo.append_text(r.text);
   }
   qualityCombo.set_active(1);
   row->pack_start(qualityCombo, true, true, 0);
   // A label cannot take the focus itself, so its mnemonic is passed on to the combo.
   label->set_mnemonic_widget(qualityCombo);
   omitEmptyFrames.show();
   pack_start(omitEmptyFrames, true, false, 0);
}

int MovieQualityPanel::GetQuality()
{
   int row = qualityCombo.get_active_row_number();
   // The combo gives -1 when no row is active; that falls back to row 1, medium, instead of
   // indexing outside the table.
   if (row < 0 || row >= static_cast<int>(G_N_ELEMENTS(kRows))) {
      row = 1;
   }
   return kRows[row].quality;
}

bool MovieQualityPanel::GetEncodeEmptyFrames()
{
   return !omitEmptyFrames.get_active();
}

} // namespace ui
