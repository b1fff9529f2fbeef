#include "lui/dlgText.h"

#include <string.h>

#include <algorithm>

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

void DlgText::SetTextFocusable(bool focusable)
{
   label.set_can_focus(focusable);
}

void DlgText::SetText(const Glib::ustring &text)
{
   // What g_strchomp removes; leading white space is the sender's layout.
   std::string s = text.raw();
   size_t end = s.size();
   while (end > 0 && strchr(" \t\n\r\f\v", s[end - 1]) != nullptr) {
      end--;
   }
   label.set_text(s.substr(0, end));
   // Once shown the window keeps its size: only a path that fits the text's width then stays whole.
   int wrap = label.GetWrapWidth();
   KeepPathsWhole(wrap > 0 && get_mapped() ? wrap : (2 * get_screen()->get_width()) / 3);
}

/*
 * Pango may break a line after any "/" or "-", which cuts a path in two
 * where a narrow dialog wraps: inside a word holding a path separator the
 * text breaks no more, for a word of at most maxWidth pixels (a longer one
 * still breaks where it must, so nothing is cut off).
 */
void DlgText::KeepPathsWhole(int maxWidth)
{
   const std::string s = label.get_text().raw();
   PangoAttrList *attrs = pango_attr_list_new();
   Glib::RefPtr<Pango::Layout> probe = label.create_pango_layout("");
   size_t i = 0;
   while (i < s.size()) {
      if (strchr(" \t\n\r\f\v", s[i]) != nullptr) {
         i++;
         continue;
      }
      size_t j = i;
      while (j < s.size() && strchr(" \t\n\r\f\v", s[j]) == nullptr) {
         j++;
      }
      std::string word = s.substr(i, j - i);
      int w = 0, h = 0;
      probe->set_text(word);
      probe->get_pixel_size(w, h);
      if (word.find_first_of("/\\") != std::string::npos && w <= maxWidth) {
         PangoAttribute *whole = pango_attr_allow_breaks_new(FALSE);
         whole->start_index = (guint)i;
         whole->end_index = (guint)j;
         pango_attr_list_insert(attrs, whole);
      }
      i = j;
   }
   gtk_label_set_attributes(GTK_LABEL(label.gobj()), attrs);
   pango_attr_list_unref(attrs);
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

void DlgText::TextSize(int textWidth, int &lw, int &lh)
{
   Glib::RefPtr<Pango::Layout> layout = label.get_layout();
   layout->set_width(textWidth * PANGO_SCALE);
   layout->get_pixel_size(lw, lh);
}

bool DlgText::FitsWidth(int width)
{
   int height = HeightForWidth(width);
   int textWidth = width - extraWidth;
   int lw = 0, lh = 0;
   TextSize(textWidth, lw, lh);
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
   KeepPathsWhole(hi - extraWidth);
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

   // The golden height only bounds the window: a text held wide by a word
   // it keeps whole, or by a button row wider than the text needs, takes
   // fewer lines than that height holds.  The window is as tall as the
   // text is at the width it will have, where no scroll bar takes room.
   int textWidth = std::max(hi, size_request().width) - extraWidth + s + bar.width;
   int lw = 0, lh = 0;
   label.get_layout()->set_wrap(Pango::WRAP_WORD_CHAR);   // as the label wraps
   TextSize(textWidth, lw, lh);
   height = std::min(height, lh + extraHeight);
   // Still wrapped at a narrower width, the label would ask for more lines
   // than the window holds, and the scroll bar it then gets would keep it
   // that narrow.
   label.SetWrapWidth(textWidth);
}

} // namespace lui
