/*
 * Stacks a bold title over a row that starts with a fixed spacer, which indents the single content
 * widget packed after it.
 */
#include "lui/frame.h"

#include "lui/vmSpacer.h"
#include "misc/panic.h"

namespace lui {

Frame::Frame(const Glib::ustring &text) : Gtk::VBox(false, 10), contentRow(false, 0)
{
   title.show();
   pack_start(title, false, true, 0);
   title.set_alignment(0, 0.5);
   title.set_use_markup(true);
   title.set_justify(Gtk::JUSTIFY_LEFT);
   SetTitle(text);
   contentRow.show();
   pack_start(contentRow, true, true, 0);
   GtkWidget *indent = VmSpacer_New(20, 0);
   gtk_widget_show(indent);
   gtk_box_pack_start(GTK_BOX(contentRow.gobj()), indent, FALSE, TRUE, 0);
}

void Frame::SetTitle(const Glib::ustring &text)
{
   // The label parses markup, so a title such as "A & B" must be escaped to "A &amp; B" to show
   // literally.
   title.set_markup("<b>" + Glib::Markup::escape_text(text) + "</b>");
}

void Frame::SetContent(Gtk::Widget &widget)
{
   ASSERT(content == nullptr);
   contentRow.pack_start(widget, true, true, 0);
   content = &widget;
}

} // namespace lui
