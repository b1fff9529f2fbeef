/*
 * Ready-made buttons with a stock icon and a mnemonic label for the pages
 * built from plain GTK widgets.  Each returns a new managed button: its
 * owner is the container it is put in.
 */
#ifndef QARSEN_ZELILINUX_STDBUTTON_H
#define QARSEN_ZELILINUX_STDBUTTON_H

#include <gtk/gtk.h>

/*
 * stockId (may be null) names the icon; label (mnemonic) may be null with
 * a stock id, which then gives the stock item's own label.
 */
GtkWidget *StdButton_New(const char *stockId, const char *label);
/* A button with label and no icon. */
GtkWidget *StdButton_NewWithLabel(const char *label);

GtkWidget *StdButton_NewOk(void);
GtkWidget *StdButton_NewCancel(void);
GtkWidget *StdButton_NewBack(void);
GtkWidget *StdButton_NewNext(void);
GtkWidget *StdButton_NewHelp(void);
GtkWidget *StdButton_NewAdd(void);
GtkWidget *StdButton_NewRemove(void);
GtkWidget *StdButton_NewSave(void);
GtkWidget *StdButton_NewDiscard(void);
GtkWidget *StdButton_NewBrowse(void);
GtkWidget *StdButton_NewFinish(void);
GtkWidget *StdButton_NewProperties(void);
/* Opens a further dialog. */
GtkWidget *StdButton_NewAdvancedDlg(void);
/* Moves on within the same window. */
GtkWidget *StdButton_NewAdvanced(void);

#endif
