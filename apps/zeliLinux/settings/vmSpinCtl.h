/*
 * VmSpinCtl: a spin button for whole quantities (megabytes of memory and
 * the like) whose value must lie between the adjustment's bounds and be a
 * multiple of its step increment.  Unlike a plain spin button it never
 * clamps or rounds what the user typed when the focus leaves it: an
 * unacceptable text stays as typed, and the page that reads the value gets
 * an error text in words the page chose.
 *
 * The three error texts ("VmSpinCtl::lowerBoundError", "::upperBoundError",
 * "::alignmentError", readable and writable strings, owned copies) are
 * printf formats with positional arguments: 1$ the spin button's digits
 * (int), 2$ the bound or step (double), 3$ the value (double).  Unset, a
 * default text serves.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMSPINCTL_H
#define QARSEN_ZELILINUX_VMSPINCTL_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct VmSpinCtl {
   GtkSpinButton spin;
   char *lowerBoundError;
   char *upperBoundError;
   char *alignmentError;
} VmSpinCtl;

typedef struct VmSpinCtlClass {
   GtkSpinButtonClass parentClass;
} VmSpinCtlClass;

GtkType VmSpinCtl_GetType(void);
#define VM_SPIN_CTL(obj) GTK_CHECK_CAST((obj), VmSpinCtl_GetType(), VmSpinCtl)
#define VM_IS_SPIN_CTL(obj) GTK_CHECK_TYPE((obj), VmSpinCtl_GetType())

/* Each text may be NULL (the default then). */
GtkWidget *VmSpinCtl_New(GtkAdjustment *adjustment, gfloat climbRate, guint digits, const char *lowerBoundError,
                         const char *upperBoundError, const char *alignmentError);
/*
 * The value typed, whatever it is; *error (caller frees) is set only when
 * the text is not acceptable: characters left over after the number (or a
 * number that is not finite), below or above the bounds, or not a multiple
 * of the step.  0 for a widget that is not a VmSpinCtl.
 */
gfloat VmSpinCtl_GetValueAsFloat(GtkWidget *ctl, char **error);
/* The same rounded down to an integer. */
gint VmSpinCtl_GetValue(GtkWidget *ctl, char **error);

G_END_DECLS

#endif
