/*
 * A spin button that reports unacceptable text instead of silently correcting it. One check parses
 * the entry and tests it against the adjustment's bounds and step; both the value getters and the
 * focus-out handler use it, so they agree on what is acceptable. The three bound and alignment
 * messages can be replaced through string properties, with built-in defaults where none is set.
 * The class pointers saved at class initialisation let the handlers chain to the parent, or past
 * it to the plain entry.
 */
#include "zeliLinux/settings/vmSpinCtl.h"

#include <stdlib.h>

#include <cmath>

namespace {

enum { SPIN_ARG_0, SPIN_ARG_LOWER, SPIN_ARG_UPPER, SPIN_ARG_ALIGN };

// Positional arguments: 1 is the number of digits, 2 the bound or step, 3 the value. With digits
// 0, bound 32 and value 16 this gives "Value '16' is lower than the lower bound '32'". Replacement
// texts receive the same arguments in the same order.
const char kSpinLowerDefault[] = "Value '%3$0.*1$f' is lower than the lower bound '%2$0.*1$f'";
const char kSpinUpperDefault[] = "Value '%3$0.*1$f' is greater than the upper bound '%2$0.*1$f'";
const char kSpinAlignDefault[] = "Value %3$0.*1$f' is not a multiple of %2$0.*1$f'";
const char kSpinInvalidInput[] = "Invalid input '%s'";

GtkSpinButtonClass *spinParent = nullptr;
GtkWidgetClass *entryClass = nullptr;

// Maps a property id to the field that holds its text, so that set, get and destroy share one
// table. NULL means an unknown id.
char **SpinTextOf(VmSpinCtl *ctl, guint id)
{
   switch (id) {
   case SPIN_ARG_LOWER: return &ctl->lowerBoundError;
   case SPIN_ARG_UPPER: return &ctl->upperBoundError;
   case SPIN_ARG_ALIGN: return &ctl->alignmentError;
   default: return nullptr;
   }
}

void SpinSetArg(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   char **text = SpinTextOf(VM_SPIN_CTL(object), id);
   if (text == nullptr) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      return;
   }
   // Copied before the old text is freed, so a value pointing at the old text is still readable. A
   // NULL value gives a NULL copy, which brings the default message back.
   char *copy = g_value_dup_string(value);
   g_free(*text);
   *text = copy;
}

void SpinGetArg(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
   char **text = SpinTextOf(VM_SPIN_CTL(object), id);
   if (text == nullptr) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      return;
   }
   g_value_set_string(value, *text);
}

// GTK may run destroy more than once on an object; clearing each pointer after freeing it makes a
// repeated run harmless.
void SpinDestroy(GtkObject *object)
{
   VmSpinCtl *ctl = VM_SPIN_CTL(object);
   for (guint id : {SPIN_ARG_LOWER, SPIN_ARG_UPPER, SPIN_ARG_ALIGN}) {
      char **text = SpinTextOf(ctl, id);
      g_free(*text);
      *text = nullptr;
   }
   GTK_OBJECT_CLASS(spinParent)->destroy(object);
}

/* One error text filled with the positional arguments (digits, bound or step, value). */
char *SpinFormatBound(const char *format, const char *fallback, guint digits, double bound, double value)
{
   return g_strdup_printf(format != nullptr ? format : fallback, (int)digits, bound, value);
}

/* Parses the text; the error text (new) when it is not acceptable, else NULL. */
gfloat SpinCheck(VmSpinCtl *ctl, char **error)
{
   GtkSpinButton *spin = GTK_SPIN_BUTTON(ctl);
   const char *text = gtk_entry_get_text(GTK_ENTRY(ctl));
   char *end = nullptr;
   // strtod accepts an empty text as 0 with end at the terminator, so an empty entry goes on to
   // the bounds check as 0.
   gfloat value = (gfloat)strtod(text, &end);
   *error = nullptr;
   // Only the part that did not parse is quoted: "12ab" reports 'ab'.
   if (*end != '\0') {
      *error = g_strdup_printf(kSpinInvalidInput, end);
      return value;
   }
   // This also catches numbers too large for a float, such as 1e39, which become infinite when
   // narrowed.
   if (!std::isfinite(value)) {
      // "nan" and "inf" parse, but no quantity is either.
      *error = g_strdup_printf(kSpinInvalidInput, text);
      return value;
   }
   GtkAdjustment *adj = gtk_spin_button_get_adjustment(spin);
   guint digits = gtk_spin_button_get_digits(spin);
   // Both bounds are themselves acceptable. Alignment is tested only within them, so at most one
   // error is reported.
   if (value < adj->lower) {
      *error = SpinFormatBound(ctl->lowerBoundError, kSpinLowerDefault, digits, adj->lower, value);
   } else if (value > adj->upper) {
      *error = SpinFormatBound(ctl->upperBoundError, kSpinUpperDefault, digits, adj->upper, value);
   } else {
      // Whole numbers compared in doubles: no overflow for any bound.  A step below 1 counts as 1.
      double step = std::trunc(adj->step_increment);
      // Multiples count from 0, not from the lower bound: with lower bound 2 and step 4, 6 is
      // refused and 8 passes. Fractions are dropped first, so 8.5 passes too. A step below 1
      // truncates to 0 and skips the test, which also keeps fmod from a zero divisor.
      if (step >= 1 && std::fmod(std::trunc((double)value), step) != 0) {
         *error = SpinFormatBound(ctl->alignmentError, kSpinAlignDefault, digits, adj->step_increment, value);
      }
   }
   return value;
}

gboolean SpinFocusOut(GtkWidget *widget, GdkEventFocus *event)
{
   // A read-only entry skips the check and takes the spin button's normal handling.
   if (gtk_editable_get_editable(GTK_EDITABLE(widget))) {
      char *error = nullptr;
      (void)SpinCheck(VM_SPIN_CTL(widget), &error);
      if (error != nullptr) {
         // The message is dropped here; the bad text stays in the entry, and a later getter call
         // finds the same error again.
         g_free(error);
         // The spin button's own handler would clamp the value and rewrite the text.
         return entryClass->focus_out_event(widget, event);
      }
   }
   return GTK_WIDGET_CLASS(spinParent)->focus_out_event(widget, event);
}

void SpinClassInit(gpointer k)
{
   // Set here because class initialisation runs before the first instance exists, hence before any
   // handler can use these pointers.
   spinParent = static_cast<GtkSpinButtonClass *>(gtk_type_class(GTK_TYPE_SPIN_BUTTON));
   entryClass = GTK_WIDGET_CLASS(gtk_type_class(GTK_TYPE_ENTRY));
   GObjectClass *o = G_OBJECT_CLASS(k);
   o->set_property = SpinSetArg;
   o->get_property = SpinGetArg;
   GTK_OBJECT_CLASS(k)->destroy = SpinDestroy;
   GTK_WIDGET_CLASS(k)->focus_out_event = SpinFocusOut;
   const struct {
      guint id;
      const char *name;
   } args[] = {{SPIN_ARG_LOWER, "lowerBoundError"}, {SPIN_ARG_UPPER, "upperBoundError"},
               {SPIN_ARG_ALIGN, "alignmentError"}};
   for (const auto &a : args) {
      g_object_class_install_property(o, a.id,
                                      g_param_spec_string(a.name, a.name, "error text (positional printf format)",
                                                          nullptr, G_PARAM_READWRITE));
   }
}

void SpinInit(GTypeInstance *object, gpointer)
{
   VmSpinCtl *ctl = VM_SPIN_CTL(object);
   ctl->lowerBoundError = nullptr;
   ctl->upperBoundError = nullptr;
   ctl->alignmentError = nullptr;
}

} // namespace

GtkType VmSpinCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VmSpinCtl"), sizeof(VmSpinCtl), sizeof(VmSpinCtlClass),
                          SpinClassInit, SpinInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_SPIN_BUTTON, &info);
   }
   return type;
}

GtkWidget *VmSpinCtl_New(GtkAdjustment *adjustment, gfloat climbRate, guint digits, const char *lowerBoundError,
                         const char *upperBoundError, const char *alignmentError)
{
   GtkWidget *w = gtk_widget_new(VmSpinCtl_GetType(), "VmSpinCtl::lowerBoundError", lowerBoundError,
                                 "VmSpinCtl::upperBoundError", upperBoundError, "VmSpinCtl::alignmentError",
                                 alignmentError, nullptr);
   // The adjustment supplies the bounds and step that SpinCheck reads, and digits also sets the
   // precision of the messages.
   gtk_spin_button_configure(GTK_SPIN_BUTTON(w), adjustment, climbRate, digits);
   return w;
}

// The parsed value is returned even when it is refused, so callers must look at error, not at the
// result. On refusal *error receives a new string that the caller frees with g_free; otherwise
// *error is not touched, so it should start as NULL. Passing NULL for error discards the message.
gfloat VmSpinCtl_GetValueAsFloat(GtkWidget *ctl, char **error)
{
   g_return_val_if_fail(ctl != nullptr && VM_IS_SPIN_CTL(ctl), 0);
   char *text = nullptr;
   gfloat value = SpinCheck(VM_SPIN_CTL(ctl), &text);
   if (text != nullptr) {
      if (error != nullptr) {
         *error = text;
      } else {
         g_free(text);
      }
   }
   return value;
}

gint VmSpinCtl_GetValue(GtkWidget *ctl, char **error)
{
   gfloat value = VmSpinCtl_GetValueAsFloat(ctl, error);
   // An out-of-range float has no integer; the error text says what is wrong.
   if (!std::isfinite(value) || value >= 2147483648.0f || value < -2147483648.0f) {
      return 0;
   }
   // Rounds towards minus infinity: 2.7 gives 2 and -1.5 gives -2.
   return (gint)std::floor(value);
}
