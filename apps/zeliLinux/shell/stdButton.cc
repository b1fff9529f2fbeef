/*
 * Builds lui::Button widgets for callers that work in plain GTK. The named functions each pass a
 * fixed label, and all but the label-only one a fixed stock id, to StdButton_New, which chooses
 * the lui::Button constructor and returns the underlying C object. No state is kept between calls.
 */
#include "zeliLinux/shell/stdButton.h"

#include "lui/button.h"
#include "misc/panic.h"

GtkWidget *StdButton_New(const char *stockId, const char *label)
{
   lui::Button *button = nullptr;
   if (stockId != nullptr) {
      button = new lui::Button(Gtk::StockID(stockId), label != nullptr ? label : "", true);
   } else {
      // Without a stock id the label is all the button shows, so null is refused here.
      ASSERT(label != nullptr);
      button = new lui::Button(Glib::ustring(label));
   }
   // The managed wrapper lives on with the C object, so dropping the local pointer loses nothing.
   return GTK_WIDGET(Gtk::manage(button)->gobj());
}

GtkWidget *StdButton_NewWithLabel(const char *label)
{
   return StdButton_New(nullptr, label);
}

GtkWidget *StdButton_NewOk(void)
{
   return StdButton_New("gtk-ok", "_OK");
}

GtkWidget *StdButton_NewCancel(void)
{
   return StdButton_New("gtk-cancel", "_Cancel");
}

GtkWidget *StdButton_NewBack(void)
{
   return StdButton_New("gtk-go-back", "_Back");
}

GtkWidget *StdButton_NewNext(void)
{
   return StdButton_New("gtk-go-forward", "_Next");
}

GtkWidget *StdButton_NewHelp(void)
{
   return StdButton_New("gtk-help", "_Help");
}

GtkWidget *StdButton_NewAdd(void)
{
   return StdButton_New("gtk-add", "_Add...");
}

GtkWidget *StdButton_NewRemove(void)
{
   return StdButton_New("gtk-remove", "_Remove");
}

GtkWidget *StdButton_NewSave(void)
{
   return StdButton_New("gtk-save", "_Save");
}

GtkWidget *StdButton_NewDiscard(void)
{
   return StdButton_New("gtk-delete", "_Discard");
}

GtkWidget *StdButton_NewBrowse(void)
{
   return StdButton_New("gtk-open", "B_rowse...");
}

GtkWidget *StdButton_NewFinish(void)
{
   return StdButton_New("gtk-jump-to", "_Finish");
}

GtkWidget *StdButton_NewProperties(void)
{
   return StdButton_New("gtk-properties", "_Properties");
}

// This label and the next have no underscore, so these two buttons get no mnemonic key.
GtkWidget *StdButton_NewAdvancedDlg(void)
{
   return StdButton_New("gtk-execute", "Advanced...");
}

GtkWidget *StdButton_NewAdvanced(void)
{
   return StdButton_New("gtk-go-forward", "Advanced");
}
