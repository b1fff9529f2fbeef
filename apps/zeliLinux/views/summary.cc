/*
 * Builds a scrolled page from a vertical stack of title, value table and two side-by-side columns.
 * The constructor assembles this fixed frame, and the protected methods then append to it in call
 * order: a value takes the next table row, a section the bottom of its column. Widgets that later
 * calls fill are members, while the others are managed by their containers. Each size allocation
 * of the viewport is turned into an overflow figure for derived pages.
 */
#include "zeliLinux/views/summary.h"

#include "misc/panic.h"
#include "view/baseBGBox.h"
#include "view/wrapLabel.h"

namespace ui {

Summary::Summary()
   : title("XXX", view::Header::ALIGN_LEFT),
     info(1, 2, false),
     commands(false, 10),
     columns(false, 10),
     column0(false, 10),
     column1(false, 10)
{
   Gtk::ScrolledWindow *scrolled = Gtk::manage(new Gtk::ScrolledWindow);
   scrolled->show();
   add(*scrolled);
   scrolled->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);

   view::BaseBGBox *background = Gtk::manage(new view::BaseBGBox(view::BaseBGBox::PALETTE_BASE));
   background->show();
   scrolled->add(*background);

   // A plain box cannot scroll by itself, so the add above wrapped it in a Gtk::Viewport. The
   // scrolled window's child is therefore that viewport, not background.
   viewport = dynamic_cast<Gtk::Viewport *>(scrolled->get_child());
   if (viewport != nullptr) {
      viewport->signal_size_allocate().connect(sigc::mem_fun(*this, &Summary::OnViewportAllocate));
   }

   Gtk::VBox *inner = Gtk::manage(new Gtk::VBox(false, 10));
   inner->show();
   background->add(*inner);
   inner->set_border_width(10);

   // A long name ends in an ellipsis rather than widen the page.
   title.GetLabel().set_ellipsize(Pango::ELLIPSIZE_END);
   title.show();
   inner->pack_start(title, false, true, 0);
   info.show();
   inner->pack_start(info, false, true, 0);
   info.set_col_spacings(10);
   columns.show();
   inner->pack_start(columns, true, true, 0);

   column0.show();
   columns.pack_start(column0, true, true, 0);
   separator.show();
   columns.pack_start(separator, false, true, 0);
   column1.show();
   columns.pack_start(column1, false, true, 0);

   commands.show();
   AddSection("Commands", commands, 0, PACK_FILL);
}

Summary::~Summary() = default;

// Compares the width the content requests with the width left inside the viewport's border and
// shadow. With 400 pixels allocated, no border and a shadow 2 thick, 396 remain; a content
// requesting 450 then emits 54, and one requesting 380 emits -16.
void Summary::OnViewportAllocate(Gtk::Allocation &allocation)
{
   Gtk::Widget *content = viewport->get_child();
   if (content == nullptr) {
      return;
   }
   int inner = allocation.get_width() - 2 * (int)viewport->get_border_width();
   if (viewport->get_shadow_type() != Gtk::SHADOW_NONE) {
      inner -= 2 * viewport->get_style()->get_xthickness();
   }
   overflowSignal.emit(content->get_requisition().width - inner);
}

Gtk::Label *Summary::NewBoldLabel(const Glib::ustring &titleText, const Glib::ustring &value)
{
   Gtk::Label *name = Gtk::manage(new Gtk::Label);
   name->set_markup("<b>" + Glib::Markup::escape_text(titleText) + "</b>");
   name->show();
   // The table started with one row and grows as attach names rows beyond its end, so rowCount
   // alone decides where the next pair lands.
   info.attach(*name, 0, 1, rowCount, rowCount + 1, Gtk::FILL, Gtk::FILL, 0, 0);
   name->set_justify(Gtk::JUSTIFY_RIGHT);
   name->set_alignment(1.0, 0.0);

   view::WrapLabel *text = Gtk::manage(new view::WrapLabel(value));
   text->show();
   info.attach(*text, 1, 2, rowCount, rowCount + 1, Gtk::EXPAND | Gtk::FILL, Gtk::AttachOptions(0), 0,
               0);
   text->set_justify(Gtk::JUSTIFY_LEFT);
   text->set_alignment(0.0, 0.5);
   text->set_selectable(true);

   rowCount++;
   return text;
}

void Summary::NewActionButton(const Glib::RefPtr<Gtk::Action> &action)
{
   ASSERT(action);
   Gtk::Button *button;
   // The proxy's class must match the action's: a toggle button can show the on or off state, a
   // plain button cannot.
   if (Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(action)) {
      button = Gtk::manage(new Gtk::ToggleButton);
   } else {
      button = Gtk::manage(new Gtk::Button);
   }
   button->show();
   commands.pack_start(*button, false, false, 0);
   // Connecting comes last and lets the action fill the button; a SummaryAction puts its icon and
   // tooltip text there through connect_proxy_vfunc.
   action->connect_proxy(*button);
}

Gtk::VBox &Summary::GetColumn(int column)
{
   switch (column) {
   case 0:
      return column0;
   case 1:
      return column1;
   default:
      NOT_IMPLEMENTED();
   }
}

Summary::Section Summary::AddSection(const Glib::ustring &titleText, Gtk::Widget &content, int column,
                                     int packing)
{
   Gtk::VBox &box = GetColumn(column);
   view::Header *header =
      Gtk::manage(new view::Header(Glib::Markup::escape_text(titleText), view::Header::ALIGN_LEFT));
   header->show();
   box.pack_start(*header, false, true, 0);
   // The flags are separate bits, so PACK_FILL alone gives expand false and fill true, and 0 gives
   // false for both.
   box.pack_start(content, (packing & PACK_EXPAND) != 0, (packing & PACK_FILL) != 0, 0);

   Section section;
   section.header = header;
   section.content = &content;
   section.column = &box;
   return section;
}

// The record is not cleared here, so its pointers are stale afterwards and it must not be passed a
// second time.
void Summary::RemoveSection(const Section &section)
{
   // Deleting the header also takes it out of its column. In an empty record it is null, which
   // delete ignores.
   delete section.header;
   if (section.content == nullptr) {
      return;
   }
   Gtk::Widget &content = *section.content;
   /*
    * Taken out of its column, a managed widget keeps one reference for
    * whoever removed it; dropping it destroys a content nobody else holds.
    * An unmanaged content's reference is its owner object's, and dropping
    * it here would free the widget under that object.
    */
   bool managed = content.is_managed_();
   section.column->remove(content);
   if (managed) {
      content.unreference();
   }
}

void Summary::SetTitle(const Glib::ustring &text)
{
   title.SetMarkup("<span weight='bold' size='large'>" + Glib::Markup::escape_text(text) + "</span>");
}

void Summary::SetColumnPacking(int column, int packing)
{
   Gtk::VBox &box = GetColumn(column);
   // Sets both child properties in one call and leaves padding and pack type as they were. The
   // name and value list must end with the null pointer.
   gtk_container_child_set(GTK_CONTAINER(columns.gobj()), GTK_WIDGET(box.gobj()), "fill",
                           (packing & PACK_FILL) != 0 ? TRUE : FALSE, "expand",
                           (packing & PACK_EXPAND) != 0 ? TRUE : FALSE, nullptr);
}

} // namespace ui
