/*
 * The body of every message dialog: a dialog icon at the left and the
 * message at the right in a selectable label that wraps, inside a scroller
 * for texts that do not fit.  Before its first show the window takes the
 * width of the smallest golden-ratio box in which the whole text shows
 * without scrolling, but never more than two thirds of the screen's width,
 * and the height the text takes at that width (at most the box's: only a
 * text that scrolls fills it); a path in the text is kept on one line
 * where that width allows.
 */
#ifndef QARSEN_LUI_DLGTEXT_H
#define QARSEN_LUI_DLGTEXT_H

#include <gtkmm.h>

#include "lui/dlg.h"
#include "view/wrapLabel.h"

namespace lui {

class DlgText : public virtual Dlg {
public:
   explicit DlgText(const Glib::ustring &text);
   ~DlgText() override;

   /* The text without its trailing white space; the size stays. */
   virtual void SetText(const Glib::ustring &text);
   void OnFirstShow() override;
   /* The window size the current text asks for. */
   virtual void GetBestSize(int &width, int &height);
   void SetIcon(const Gtk::StockID &stockId);

protected:
   /*
    * Whether the text may take the focus; a window with nothing else to
    * focus gives it to the text, which then shows selected whole.
    */
   void SetTextFocusable(bool focusable);

   Gtk::VBox textColumn;   // the text, then what a dialog kind adds below it

private:
   void KeepPathsWhole(int maxWidth);
   int GetScrollbarSpacing();
   static int HeightForWidth(int width);
   bool FitsWidth(int width);
   /* The size of the text laid out textWidth pixels wide. */
   void TextSize(int textWidth, int &lw, int &lh);

   Gtk::HBox outerRow;
   Gtk::Image icon;
   Gtk::ScrolledWindow scroller;
   Gtk::Viewport *viewport = nullptr;
   view::WrapLabel label;
   int extraWidth = 0;
   int extraHeight = 0;
};

} // namespace lui

#endif
