/*
 * The reserved-memory controls: how much host memory all running VMs may
 * reserve together (a slider and a spin button on one adjustment, in MB)
 * and how much of the VMs' memory may be swapped (three choices, as a
 * swappable percentage: fit 0, some 50, most 75; owners store 100 minus
 * it as the host's minimum VM memory percentage).
 *
 * Two forms of one design: VMMemLimitCtl, a plain GTK vertical box for the
 * host settings dialog, and ui::MemLimitCtl for the preferences dialog.
 * Neither touches Tarn: the owner gives the limits, the choice and the
 * size, and reads them back when it saves.  Before SetLimits the range is
 * 32 to 192 MB at 192.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_MEMLIMITCTL_H
#define QARSEN_ZELILINUX_MEMLIMITCTL_H

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <string>

#include "lui/frame.h"
#include "view/wrapLabel.h"

G_BEGIN_DECLS

typedef struct VMMemLimitCtl {
   GtkVBox vbox;
   GtkAdjustment *adjustment;   /* MB; shared by slider and spin button */
   GtkWidget *slider;
   GtkWidget *spin;             /* a VmSpinCtl */
   GtkWidget *fit;
   GtkWidget *some;
   GtkWidget *most;
   int minMb;                   /* the limits, 0 until set */
   int maxMb;
   int defaultMb;
   int hostMemMb;
   int hostLimitMb;             /* -1 until set */
} VMMemLimitCtl;

typedef struct VMMemLimitCtlClass {
   GtkVBoxClass parentClass;
} VMMemLimitCtlClass;

#define VM_MEM_LIMIT_CTL(obj) GTK_CHECK_CAST((obj), VMMemLimitCtl_GetType(), VMMemLimitCtl)
#define VM_IS_MEM_LIMIT_CTL(obj) GTK_CHECK_TYPE((obj), VMMemLimitCtl_GetType())

GtkType VMMemLimitCtl_GetType(void);
GtkWidget *VMMemLimitCtl_New(void);
/* Gives the adjustment its bounds (min, max); the size itself is left as it is. */
void VMMemLimitCtl_SetLimits(VMMemLimitCtl *ctl, int minMb, int maxMb, int defaultMb, int hostMemMb,
                             int hostLimitMb);
/* 0, 50 or 75 from the active choice (0 when none is). */
int VMMemLimitCtl_GetSwapPercent(VMMemLimitCtl *ctl);
/* Fit for 0, most above 50, some otherwise. */
void VMMemLimitCtl_SetSwapPercent(VMMemLimitCtl *ctl, int percent);
/*
 * The typed size rounded down to whole MB; *error (caller frees with
 * g_free) is set when the text is no number or lies outside the bounds,
 * else NULL.
 */
int VMMemLimitCtl_GetReservedMb(VMMemLimitCtl *ctl, char **error);
void VMMemLimitCtl_SetReservedMb(VMMemLimitCtl *ctl, int mb);
void VMMemLimitCtl_SetReservedToDefault(VMMemLimitCtl *ctl);

G_END_DECLS

namespace ui {

/*
 * changedSignal tells of every change: the bounds, each move of the
 * slider's value (the spin button's too), SetReservedMb and a new swap
 * percentage.  One user action may emit it more than once.
 */
class MemLimitCtl : public Gtk::VBox {
public:
   MemLimitCtl();
   ~MemLimitCtl() override;

   sigc::signal<void> changedSignal;

   void SetLimits(int minMb, int maxMb, int defaultMb, int hostMemMb, int hostLimitMb);
   /* The stored percentage: the active choice's, or the last one set while its choice stayed active. */
   int GetSwapPercent() const { return swapPercent; }
   void SetSwapPercent(int percent);
   /* The spin button's value truncated to whole MB. */
   int GetReservedMb() const;
   /*
    * Why the size typed in the spin button is not taken ("" when it is):
    * below or above the bounds, or no number.  Such a text leaves the
    * value as it was.
    */
   std::string GetReservedRefusal() const;
   void SetReservedMb(int mb);
   void SetReservedToDefault() { SetReservedMb(defaultMb); }

private:
   void OnSwapToggled();

   Gtk::Adjustment adjustment;
   Gtk::Widget *slider;
   Gtk::SpinButton *spin;
   Gtk::RadioButton fit;
   Gtk::RadioButton some;
   Gtk::RadioButton most;
   lui::Frame reservedFrame;
   lui::Frame additionalFrame;
   view::WrapLabel reservedQuestion;
   view::WrapLabel additionalQuestion;
   int minMb = 0;
   int maxMb = 0;
   int defaultMb = 0;
   int hostMemMb = 0;
   int hostLimitMb = -1;
   int swapPercent = 0;
};

} // namespace ui

#endif
