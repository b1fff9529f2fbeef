#include "lui/dlgText.h"

#include <string.h>

namespace lui {

namespace {

const double kGoldenRatio = 1.618033989;

} // namespace

DlgText::DlgText(const Glib::ustring &text) : textColumn(false, 10), outerRow(false, 10)
{
   if (!text.empty()) {
      SetText(text);
   }
   outerRow.show();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(outerRow.gobj()), 10);
   icon.show();
   icon.set_alignment(0.5, 0.0);
   outerRow.pack_start(icon, false, false, 0);
   textColumn.show();
   outerRow.pack_start(textColumn, true, true, 0);
   scroller.show();
   textColumn.pack_start(scroller, true, true, 0);
   scroller.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   scroller.set_shadow_type(Gtk::SHADOW_NONE);
   label.show();
   label.set_selectable(true);
   label.set_alignment(0.0, 0.0);
   scroller.add(label);
   viewport = dynamic_cast<Gtk::Viewport *>(scroller.get_child());
   viewport->set_shadow_type(Gtk::SHADOW_NONE);
}

DlgText::~DlgText() = default;

void DlgText::SetText(const Glib::ustring &text)
{
   // What g_strchomp removes; leading white space is the sender's layout.
   std::string s = text.raw();
   size_t end = s.size();
   while (end > 0 && strchr(" \t\n\r\f\v", s[end - 1]) != nullptr) {
      end--;
   }
   label.set_text(s.substr(0, end));
}

void DlgText::SetIcon(const Gtk::StockID &stockId)
{
   icon.set(stockId, Gtk::ICON_SIZE_DIALOG);
}

void DlgText::OnFirstShow()
{
   int width = 0, height = 0;
   GetBestSize(width, height);
   resize(width, height);
}

int DlgText::GetScrollbarSpacing()
{
   GtkScrolledWindowClass *klass = GTK_SCROLLED_WINDOW_GET_CLASS(scroller.gobj());
   if (klass->scrollbar_spacing >= 0) {
      return klass->scrollbar_spacing;
   }
   int spacing = 0;
   gtk_widget_style_get(GTK_WIDGET(scroller.gobj()), "scrollbar-spacing", &spacing, nullptr);
   return spacing;
}

int DlgText::HeightForWidth(int width)
{
   return (int)(width / kGoldenRatio);
}

bool DlgText::FitsWidth(int width)
{
   int height = HeightForWidth(width);
   int textWidth = width - extraWidth;
   Glib::RefPtr<Pango::Layout> layout = label.get_layout();
   layout->set_width(textWidth * PANGO_SCALE);
   int lw = 0, lh = 0;
   layout->get_pixel_size(lw, lh);
   return lw <= textWidth && lh <= height - extraHeight;
}

void DlgText::GetBestSize(int &width, int &height)
{
   // A realized top-level has been given its requested size: what it needs
   // around the viewport is the chrome the text must share the window with,
   // counted without scroll bars the text showed at that size, and with room
   // for the vertical one.
   realize();
   Gtk::Allocation a = get_allocation();
   Gtk::Allocation v = viewport->get_allocation();
   int s = GetScrollbarSpacing();
   Gtk::Requisition bar = scroller.get_vscrollbar()->size_request();
   int vw = v.get_width(), vh = v.get_height();
   if (scroller.get_vscrollbar()->is_visible()) {
      vw += bar.width + s;
   }
   if (scroller.get_hscrollbar()->is_visible()) {
      vh += scroller.get_hscrollbar()->size_request().height + s;
   }
   extraHeight = s + a.get_height() - vh;
   extraWidth = a.get_width() - vw + s + bar.width;

   int hi = (2 * get_screen()->get_width()) / 3;
   int lo = 0;
   if (FitsWidth(hi)) {
      while (hi - lo > 1) {
         int mid = (lo + hi) / 2;
         if (FitsWidth(mid)) {
            hi = mid;
         } else {
            lo = mid;
         }
      }
   }
   width = hi;
   height = HeightForWidth(hi);
}

} // namespace lui
