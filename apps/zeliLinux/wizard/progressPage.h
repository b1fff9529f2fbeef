/*
 * ui::wizard::ProgressPage: the view of a progress page, one row per
 * stage (a state image and the stage text, the active one in bold) and
 * below them an error row, shown only while a stage has failed.
 */
#ifndef QARSEN_ZELILINUX_WIZARD_PROGRESSPAGE_H
#define QARSEN_ZELILINUX_WIZARD_PROGRESSPAGE_H

#include <memory>
#include <string>
#include <vector>

#include "cui/wizard/progressPage.h"
#include "zeliLinux/wizard/page.h"

namespace ui {
namespace wizard {

class ProgressPage : public virtual cui::wizard::ProgressPage, public Page {
public:
   ProgressPage(const std::string &title, const std::string &subtitle);
   ~ProgressPage() override;

   /* Run again (a second Finish), it replaces the rows of the first run. */
   int SetStages(const std::vector<std::string> &texts) override;

protected:
   void SetStageState(int index, StageState state, const std::string &text) override;

private:
   struct Row {
      Gtk::HBox box{false, 10};
      Gtk::Image image;
      view::WrapLabel label;
   };

   std::vector<std::unique_ptr<Row>> rows;
   Glib::RefPtr<Gtk::SizeGroup> imageGroup;
   Gtk::HBox errorRow;
   Gtk::Image errorImage;
   view::WrapLabel errorLabel;
};

} // namespace wizard
} // namespace ui

#endif
