/*
 * Lays out the common frame of a wizard page in two steps. The constructor builds the header,
 * separator and body and shows what exists so far. The two images wait for PlaceImages, because
 * they come from virtual methods that a concrete page may replace. That page's controls go through
 * PackStart into the content box; they arrive after the constructor's show call, so whoever adds
 * them must show them.
 */
#include "zeliLinux/wizard/page.h"

#include "cui/cui.h"
#include "cui/prefs.h"
#include "lui/imageRegistry.h"
#include "lui/vmSpacer.h"
#include "zeliLinux/settings/vmBorderImage.h"

namespace ui {
namespace wizard {

namespace {

Gtk::Widget *WizardPageBorderImage(const char *file, int left, bool leftStretch, int right,
                                   bool rightStretch, int top, bool topStretch, int bottom,
                                   bool bottomStretch)
{
   Glib::RefPtr<Gdk::Pixbuf> pixbuf = lui::pixbuf::registry::File(file).Get();
   GtkWidget *image = VmBorderImage_New(pixbuf->gobj(), left, leftStretch, right, rightStretch,
                                        top, topStretch, bottom, bottomStretch);
   return Gtk::manage(Glib::wrap(image));
}

} // namespace

Page::Page(const std::string &title, const std::string &subtitle)
   : Gtk::VBox(false, 0),
     header(view::BaseBGBox::PALETTE_BASE),
     body(false, 0),
     titleBox(false, 10),
     content(false, 20),
     subtitleRow(false, 0)
{
   set_name("wizardPage");
   pack_start(header, false, true, 0);
   header.add(headerBox);
   headerBox.pack_start(titleBox, true, true, 0);
   titleBox.set_border_width(10);

   titleLabel.set_name("wizardPageTitle");
   titleLabel.set_alignment(0.0, 0.0);
   // SetMarkup parses its argument, so the localized title is escaped; a bare ampersand or
   // less-than sign in it would break the markup.
   titleLabel.SetMarkup("<span weight='bold'>" + Glib::Markup::escape_text(cui::Localize(title.c_str())) +
                        "</span>");
   titleBox.pack_start(titleLabel, false, true, 0);

   if (!subtitle.empty()) {
      Gtk::Widget *indent = Gtk::manage(Glib::wrap(VmSpacer_New(20, 0)));
      subtitleRow.pack_start(*indent, false, false, 0);
      subtitleLabel.set_name("wizardPageSubtitle");
      subtitleLabel.set_alignment(0.0, 0.0);
      subtitleLabel.SetText(cui::Localize(subtitle.c_str()));
      subtitleRow.pack_start(subtitleLabel, true, true, 0);
      titleBox.pack_start(subtitleRow, false, true, 0);
   }

   pack_start(separator, false, true, 0);
   pack_start(body, true, true, 0);
   content.set_name("wizardPageContent");
   content.set_border_width(10);
   // Packed from the end, so that the side image, which PlaceImages packs later from the start,
   // lands to the left of it.
   body.pack_end(content, true, true, 0);
   show_all_children();
}

Page::~Page() = default;

void Page::PlaceImages()
{
   // A second call must do nothing, or the page would get a second pair of images.
   if (imagesPlaced) {
      return;
   }
   imagesPlaced = true;
   if (Gtk::Widget *image = CreateHeaderImage()) {
      image->set_name("wizardHeaderImage");
      image->show();
      headerBox.pack_end(*image, false, true, 0);
   }
   if (Gtk::Widget *image = CreateSideImage()) {
      image->set_name("wizardSideImage");
      image->show();
      body.pack_start(*image, false, true, 0);
   }
}

void Page::PackStart(Gtk::Widget &widget, bool expand, bool fill)
{
   content.pack_start(widget, expand, fill, 0);
}

Gtk::Widget *Page::CreateSideImage()
{
   // Console mode changes the edges as well as the picture: only the bottom is nonzero and
   // stretches, while the other image has 10 on all four sides and stretches at the top alone.
   if (cui::GetPrefs()->IsConsoleMode()) {
      return WizardPageBorderImage("side-server-console.png", 0, false, 0, false, 0, false, 10,
                                   true);
   }
   return WizardPageBorderImage("side-dv.xpm", 10, false, 10, false, 10, true, 10, false);
}

Gtk::Widget *Page::CreateHeaderImage()
{
   return WizardPageBorderImage("wizard-add-hardware.xpm", 10, false, 10, false, 10, true, 10,
                                true);
}

} // namespace wizard
} // namespace ui
