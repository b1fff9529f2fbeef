/*
 * Shows a run's stages as rows in the page's content box. SetStages must come first: the base
 * class takes the texts and returns the count, and a row is built for each stage, with the error
 * row last. SetStageState then redraws one row and decides whether the error row is visible, so an
 * error stays up only until the next state change.
 */
#include "zeliLinux/wizard/progressPage.h"

#include "cui/cui.h"
#include "misc/panic.h"

namespace ui {
namespace wizard {

ProgressPage::ProgressPage(const std::string &title, const std::string &subtitle)
   : Page(title, subtitle),
     errorRow(false, 10),
     errorImage(Gtk::Stock::DIALOG_ERROR, Gtk::ICON_SIZE_LARGE_TOOLBAR)
{
   errorRow.set_name("wizardErrorRow");
   errorLabel.set_name("wizardErrorLabel");
   errorImage.set_alignment(0.0, 0.0);
   errorLabel.set_alignment(0.0, 0.0);
   errorRow.pack_start(errorImage, false, false, 0);
   errorRow.pack_start(errorLabel, true, true, 0);
   errorImage.show();
   errorLabel.show();
}

ProgressPage::~ProgressPage() = default;

int ProgressPage::SetStages(const std::vector<std::string> &texts)
{
   int count = cui::wizard::ProgressPage::SetStages(texts);
   // The rows of an earlier run go, and the error row is packed after the new ones.
   rows.clear();
   // GTK refuses to pack a widget that still has a parent, and on a second run errorRow has one
   // from the first. It is a member, so removing it does not destroy it.
   if (errorRow.get_parent() != nullptr) {
      errorRow.get_parent()->remove(errorRow);
   }
   // Gives the image column one width, so the labels line up even beside a pending stage, whose
   // image is empty.
   imageGroup = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_HORIZONTAL);
   for (int i = 0; i < count; i++) {
      rows.emplace_back(new Row);
      Row &row = *rows.back();
      std::string n = std::to_string(i);
      row.box.set_name("wizardStage" + n);
      row.image.set_name("wizardStageImage" + n);
      row.label.set_name("wizardStageLabel" + n);
      row.image.set_alignment(0.5, 0.0);
      row.label.set_alignment(0.0, 0.0);
      row.box.pack_start(row.image, false, true, 0);
      row.box.pack_start(row.label, true, true, 0);
      imageGroup->add_widget(row.image);
      row.box.show_all();
      PackStart(row.box, false, false);
   }
   PackStart(errorRow, false, false);
   errorRow.hide();
   return count;
}

void ProgressPage::SetStageState(int index, StageState state, const std::string &text)
{
   // With three stages, 0 to 2 pass; before SetStages has run, no index does.
   ASSERT(index >= 0 && index < static_cast<int>(rows.size()));
   Row &row = *rows[index];
   errorRow.hide();
   std::string stage = cui::Localize(GetStage(index).c_str());
   // Setting plain text first drops the bold that an earlier STAGE_ACTIVE left; only that case
   // puts it back.
   row.label.SetText(stage);
   switch (state) {
   case STAGE_PENDING:
      row.image.clear();
      break;
   case STAGE_ACTIVE:
      row.image.set(Gtk::Stock::JUMP_TO, Gtk::ICON_SIZE_BUTTON);
      row.label.SetMarkup("<span weight='bold'>" + Glib::Markup::escape_text(stage) + "</span>");
      break;
   case STAGE_DONE:
      row.image.set(Gtk::Stock::APPLY, Gtk::ICON_SIZE_BUTTON);
      break;
   case STAGE_FAILED:
      row.image.set(Gtk::Stock::CANCEL, Gtk::ICON_SIZE_BUTTON);
      errorLabel.SetText(text);
      errorRow.show();
      break;
   default:
      NOT_REACHED();
   }
}

} // namespace wizard
} // namespace ui
