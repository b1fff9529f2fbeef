/*
 * ui::wizard::Page: the view of one wizard page.  A header on the base
 * background holds the bold title, an optional indented subtitle and an
 * image at the right; below a separator, the body holds a side image at
 * the left and the box the concrete page packs its controls into.
 */
#ifndef QARSEN_ZELILINUX_WIZARD_PAGE_H
#define QARSEN_ZELILINUX_WIZARD_PAGE_H

#include <gtkmm.h>

#include <string>

#include "cui/wizard/page.h"
#include "view/baseBGBox.h"
#include "view/wrapLabel.h"

namespace ui {
namespace wizard {

class Wizard;

class Page : public virtual cui::wizard::Page, public Gtk::VBox {
public:
   /* Message strings with IDs; an empty subtitle means none. */
   Page(const std::string &title, const std::string &subtitle);
   ~Page() override;

   /* Into the content box, with no extra spacing. */
   virtual void PackStart(Gtk::Widget &widget, bool expand, bool fill);
   /* The widget at the left of the body, or null. */
   virtual Gtk::Widget *CreateSideImage();
   /* The widget at the right of the header, or null. */
   virtual Gtk::Widget *CreateHeaderImage();

   void Add(Gtk::Widget &widget) { PackStart(widget, false, false); }

private:
   friend class Wizard;

   /*
    * The images come from virtual operations of the concrete page, which
    * a constructor of this class cannot reach: the window places them
    * when it takes the page in, once the whole page exists.
    */
   void PlaceImages();

   view::BaseBGBox header;
   Gtk::HBox headerBox;
   Gtk::HSeparator separator;
   Gtk::HBox body;
   Gtk::VBox titleBox;
   Gtk::VBox content;
   view::WrapLabel titleLabel;
   view::WrapLabel subtitleLabel;
   Gtk::HBox subtitleRow;
   bool imagesPlaced = false;
};

} // namespace wizard
} // namespace ui

#endif
