/*
 * Builds the controls that set the host RAM reserved for virtual machines and how much of their
 * memory may be swapped, twice: as a GTK object with C functions and as the gtkmm class
 * ui::MemLimitCtl. Both share one size row, whose slider and spin button work on a single
 * adjustment, and one mapping from percentage to radio button. Callers set the limits first and
 * the size afterwards, because a size is clamped to the bounds in force. The C control keeps the
 * swap choice in its buttons alone, while the class also stores swapPercent and announces changes
 * through changedSignal.
 */
#include "zeliLinux/inventory/memLimitCtl.h"

#include "lui/utils.h"
#include "lui/vmSlider.h"
#include "lui/vmSpacer.h"
#include "misc/panic.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmSpinCtl.h"

namespace {

// Both error texts take the number of decimals (int) first and the limit (double) second: 0 and
// 32.0 print "32MB". A reworded text must keep both positional arguments.
const char kMemLimitLowerError[] = "The reserved memory size must be at least %2$0.*1$fMB";
const char kMemLimitUpperError[] = "The reserved memory size must be at most %2$0.*1$fMB";
const char kMemLimitSizeLabel[] = "Host _RAM for all virtual machines:";
const char kMemLimitFitLabel[] = "_Fit all virtual machine memory into reserved host RAM";
const char kMemLimitSomeLabel[] = "Allow _some virtual machine memory to be swapped";
const char kMemLimitMostLabel[] = "Allow mos_t virtual machine memory to be swapped";

// The percentages reported for the three choices. MemLimitChoiceOf must lead each back to its own
// button: 0 to 0, 50 to 1, 75 to 2.
enum { MEMLIMIT_FIT = 0, MEMLIMIT_SOME = 50, MEMLIMIT_MOST = 75 };

GtkAdjustment *MemLimitNewAdjustment()
{
   // The page size is 0 so that the value can reach the upper bound itself.
   return GTK_ADJUSTMENT(gtk_adjustment_new(192, 32, 192, 1, 1, 0));
}

/* The choice a percentage selects: 0 fit, above 50 most, else some (0, 1, 2). */
int MemLimitChoiceOf(int percent)
{
   // 50 is still "some" and 51 is "most"; a percentage between the presets, such as 30, selects
   // "some".
   return percent == 0 ? 0 : percent > 50 ? 2 : 1;
}

// Moves the bounds but not the value: a value of 192 is not raised here when minMb is 256.
void MemLimitSetBounds(GtkAdjustment *adj, int minMb, int maxMb)
{
   adj->lower = minMb;
   adj->upper = maxMb;
   // The fields were written directly, so the widgets learn of the new bounds only through this
   // signal.
   gtk_adjustment_changed(adj);
}

/*
 * The size caption over the slider and the spin button with "MB", the
 * slider's scale lined up with the spin button.  spinAtEnd packs the spin
 * button and "MB" at the end of their box instead of from the start.
 */
GtkWidget *MemLimitSizeRow(GtkAdjustment *adj, bool spinAtEnd, const char *lowerError, const char *upperError,
                           GtkWidget **sliderOut, GtkWidget **spinOut)
{
   GtkWidget *row = gtk_vbox_new(FALSE, 0);
   GtkWidget *caption = gtk_label_new_with_mnemonic(kMemLimitSizeLabel);
   gtk_misc_set_alignment(GTK_MISC(caption), 0, 0.5);
   gtk_box_pack_start(GTK_BOX(row), caption, FALSE, FALSE, 0);
   GtkWidget *controls = gtk_hbox_new(FALSE, 10);
   gtk_box_pack_start(GTK_BOX(row), controls, FALSE, FALSE, 0);

   GtkWidget *sliderColumn = gtk_vbox_new(FALSE, 0);
   gtk_box_pack_start(GTK_BOX(controls), sliderColumn, TRUE, TRUE, 0);
   // Empty for now; its height is set once the spin button can be measured, and pushes the slider
   // down.
   GtkWidget *sliderSpacer = VmSpacer_New(0, 0);
   gtk_box_pack_start(GTK_BOX(sliderColumn), sliderSpacer, FALSE, FALSE, 0);
   GtkWidget *slider = VmSlider_New(adj);
   gtk_widget_set_name(slider, "memLimitSlider");
   gtk_box_pack_start(GTK_BOX(sliderColumn), slider, FALSE, FALSE, 0);
   gtk_label_set_mnemonic_widget(GTK_LABEL(caption), slider);

   GtkWidget *spinColumn = gtk_vbox_new(FALSE, 0);
   gtk_box_pack_start(GTK_BOX(controls), spinColumn, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(spinColumn), VmSpacer_New(0, 0), FALSE, FALSE, 0);
   GtkWidget *spinBox = gtk_hbox_new(FALSE, 0);
   gtk_box_pack_start(GTK_BOX(spinColumn), spinBox, FALSE, FALSE, 0);
   GtkWidget *spin = VmSpinCtl_New(adj, 1, 0, lowerError, upperError, nullptr);
   gtk_widget_set_name(spin, "memLimitSpin");
   gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(spin), GTK_UPDATE_IF_VALID);
   lui::FitSpinButtonToRange(GTK_SPIN_BUTTON(spin));
   GtkWidget *mb = gtk_label_new("MB");
   if (spinAtEnd) {
      // Packing from the end puts the first child outermost, so "MB" goes in first to stand right
      // of the number.
      gtk_box_pack_end(GTK_BOX(spinBox), mb, FALSE, FALSE, 0);
      gtk_box_pack_end(GTK_BOX(spinBox), spin, FALSE, FALSE, 0);
   } else {
      gtk_box_pack_start(GTK_BOX(spinBox), spin, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(spinBox), mb, FALSE, FALSE, 0);
   }
   // Must come before the measuring: a GTK box leaves hidden children out of its size request.
   gtk_widget_show_all(row);

   GtkRequisition spinReq;
   gtk_widget_size_request(spinBox, &spinReq);
   // Half the difference centres the scale on the spin button: heights 26 and 16 give a spacer of
   // 5. A scale taller than the spin box gives a negative lift, which becomes 0.
   int lift = (spinReq.height - VmSlider_GetScaleHeight(slider)) / 2;
   VmSpacer_SetHeight(sliderSpacer, lift > 0 ? lift : 0);
   *sliderOut = slider;
   *spinOut = spin;
   return row;
}

GtkWidget *MemLimitLeftLabel(const char *text)
{
   GtkWidget *label = VmLabel_NewLeft(text);
   gtk_widget_show(label);
   return label;
}

// Runs for each new instance. The limit fields start at 0 although the adjustment already spans 32
// to 192; they agree once VMMemLimitCtl_SetLimits has run. The children are shown here, the
// control itself is left to the caller.
void MemLimitInit(GTypeInstance *instance, gpointer)
{
   VMMemLimitCtl *ctl = reinterpret_cast<VMMemLimitCtl *>(instance);
   gtk_box_set_spacing(GTK_BOX(ctl), 10);
   ctl->adjustment = MemLimitNewAdjustment();
   ctl->minMb = ctl->maxMb = ctl->defaultMb = ctl->hostMemMb = 0;
   ctl->hostLimitMb = -1;

   GtkWidget *reserved = VmFrame_New("Reserved Memory");
   GtkWidget *reservedBox = gtk_vbox_new(FALSE, 10);
   gtk_box_pack_start(GTK_BOX(reservedBox),
                      MemLimitLeftLabel("How much host RAM should the system be able to reserve\n"
                                        "for all running virtual machines?"),
                      FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(reservedBox),
                      MemLimitSizeRow(ctl->adjustment, true, kMemLimitLowerError, kMemLimitUpperError,
                                      &ctl->slider, &ctl->spin),
                      FALSE, FALSE, 0);
   gtk_widget_show(reservedBox);
   VmFrame_SetChild(VM_FRAME(reserved), reservedBox);
   gtk_widget_show(reserved);
   gtk_box_pack_start(GTK_BOX(ctl), reserved, FALSE, FALSE, 0);

   GtkWidget *additional = VmFrame_New("Additional Memory");
   GtkWidget *additionalBox = gtk_vbox_new(FALSE, 10);
   gtk_box_pack_start(GTK_BOX(additionalBox),
                      MemLimitLeftLabel("How should the system allocate memory for virtual\nmachines?"), FALSE,
                      FALSE, 0);
   GtkWidget *choices = gtk_vbox_new(FALSE, 10);
   // The first button of a new group starts active, so a fresh control reports 0 percent.
   ctl->fit = gtk_radio_button_new_with_mnemonic(nullptr, kMemLimitFitLabel);
   ctl->some = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(ctl->fit), kMemLimitSomeLabel);
   ctl->most = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(ctl->fit), kMemLimitMostLabel);
   gtk_widget_set_name(ctl->fit, "memLimitFit");
   gtk_widget_set_name(ctl->some, "memLimitSome");
   gtk_widget_set_name(ctl->most, "memLimitMost");
   for (GtkWidget *b : {ctl->fit, ctl->some, ctl->most}) {
      gtk_widget_show(b);
      gtk_box_pack_start(GTK_BOX(choices), b, FALSE, FALSE, 0);
   }
   gtk_box_pack_start(GTK_BOX(choices),
                      MemLimitLeftLabel("Swapping virtual memory allows more virtual\n"
                                        "machines to be run but can degrade system performance\n"
                                        "if the virtual machines use their memory intensively."),
                      FALSE, FALSE, 0);
   gtk_widget_show(choices);
   gtk_box_pack_start(GTK_BOX(additionalBox), choices, FALSE, FALSE, 0);
   gtk_widget_show(additionalBox);
   VmFrame_SetChild(VM_FRAME(additional), additionalBox);
   gtk_widget_show(additional);
   gtk_box_pack_start(GTK_BOX(ctl), additional, FALSE, FALSE, 0);
}

} // namespace

GtkType VMMemLimitCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMMemLimitCtl"), sizeof(VMMemLimitCtl), sizeof(VMMemLimitCtlClass),
                          nullptr, MemLimitInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_VBOX, &info);
   }
   return type;
}

// The widget comes back hidden, with a floating reference that its container takes over.
GtkWidget *VMMemLimitCtl_New(void)
{
   return gtk_widget_new(VMMemLimitCtl_GetType(), nullptr);
}

// Only the minimum and maximum reach the adjustment; the rest is stored. Set the size again
// afterwards, since it is not moved into the new range here.
void VMMemLimitCtl_SetLimits(VMMemLimitCtl *ctl, int minMb, int maxMb, int defaultMb, int hostMemMb,
                             int hostLimitMb)
{
   ASSERT(ctl != nullptr && VM_IS_MEM_LIMIT_CTL(ctl));
   ctl->minMb = minMb;
   ctl->maxMb = maxMb;
   ctl->defaultMb = defaultMb;
   ctl->hostMemMb = hostMemMb;
   ctl->hostLimitMb = hostLimitMb;
   MemLimitSetBounds(ctl->adjustment, minMb, maxMb);
}

// Derived from the buttons, not from the percentage last set: after setting 30 this returns 50.
int VMMemLimitCtl_GetSwapPercent(VMMemLimitCtl *ctl)
{
   ASSERT(ctl != nullptr && VM_IS_MEM_LIMIT_CTL(ctl));
   if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctl->most))) {
      return MEMLIMIT_MOST;
   }
   if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctl->some))) {
      return MEMLIMIT_SOME;
   }
   return MEMLIMIT_FIT;
}

void VMMemLimitCtl_SetSwapPercent(VMMemLimitCtl *ctl, int percent)
{
   ASSERT(ctl != nullptr && VM_IS_MEM_LIMIT_CTL(ctl));
   GtkWidget *choices[] = {ctl->fit, ctl->some, ctl->most};
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(choices[MemLimitChoiceOf(percent)]), TRUE);
}

// *error is cleared first, so text found there afterwards comes from this call. The caller
// releases it with g_free.
int VMMemLimitCtl_GetReservedMb(VMMemLimitCtl *ctl, char **error)
{
   ASSERT(ctl != nullptr && VM_IS_MEM_LIMIT_CTL(ctl) && error != nullptr);
   *error = nullptr;
   return VmSpinCtl_GetValue(ctl->spin, error);
}

// GTK clamps to the current bounds: 512 set while the maximum is 192 becomes 192, and raising the
// maximum later does not bring 512 back.
void VMMemLimitCtl_SetReservedMb(VMMemLimitCtl *ctl, int mb)
{
   ASSERT(ctl != nullptr && VM_IS_MEM_LIMIT_CTL(ctl));
   gtk_spin_button_set_value(GTK_SPIN_BUTTON(ctl->spin), mb);
}

// Before the limits are set defaultMb is 0, which the initial bounds turn into 32.
void VMMemLimitCtl_SetReservedToDefault(VMMemLimitCtl *ctl)
{
   VMMemLimitCtl_SetReservedMb(ctl, ctl->defaultMb);
}

namespace ui {

MemLimitCtl::MemLimitCtl()
   : Gtk::VBox(false, 20),
     adjustment(192, 32, 192, 1, 1, 0),
     fit(kMemLimitFitLabel, true),
     reservedFrame("Reserved Memory"),
     additionalFrame("Additional Memory"),
     reservedQuestion("How much host RAM should the system be able to reserve for all running virtual machines?"),
     additionalQuestion("How should the system allocate memory for virtual machines?")
{
   // Joining the group of fit makes the three exclusive and leaves fit active.
   Gtk::RadioButton::Group group = fit.get_group();
   some.set_group(group);
   most.set_group(group);
   some.add_label(kMemLimitSomeLabel, true);
   most.add_label(kMemLimitMostLabel, true);
   fit.set_name("memLimitFit");
   some.set_name("memLimitSome");
   most.set_name("memLimitMost");

   Gtk::VBox *reservedBox = Gtk::manage(new Gtk::VBox(false, 10));
   reservedQuestion.set_alignment(0, 0);
   reservedBox->pack_start(reservedQuestion, false, false, 0);
   GtkWidget *sliderWidget = nullptr, *spinWidget = nullptr;
   GtkWidget *row = MemLimitSizeRow(adjustment.gobj(), false, kMemLimitLowerError, kMemLimitUpperError,
                                    &sliderWidget, &spinWidget);
   // The wrappers only give gtkmm access to widgets the row holds, so neither pointer is deleted
   // by this class.
   slider = Glib::wrap(sliderWidget);
   spin = Glib::wrap(GTK_SPIN_BUTTON(spinWidget));
   gtk_box_pack_start(GTK_BOX(reservedBox->gobj()), row, FALSE, FALSE, 0);
   reservedFrame.SetContent(*reservedBox);

   Gtk::VBox *additionalBox = Gtk::manage(new Gtk::VBox(false, 10));
   additionalQuestion.set_alignment(0, 0);
   additionalBox->pack_start(additionalQuestion, false, false, 0);
   for (Gtk::RadioButton *b : {&fit, &some, &most}) {
      additionalBox->pack_start(*b, false, false, 0);
   }
   additionalFrame.SetContent(*additionalBox);
   pack_start(reservedFrame, false, false, 0);
   pack_start(additionalFrame, false, false, 0);
   show_all_children();

   // "changed" reports new bounds, so SetLimits notifies listeners this way; value moves arrive
   // through the slider's handler below.
   adjustment.signal_changed().connect(changedSignal.make_slot());
   g_signal_connect_swapped(sliderWidget, "value-changed", G_CALLBACK(+[](gpointer self) {
                               static_cast<MemLimitCtl *>(self)->changedSignal.emit();
                            }),
                            this);
   // Done before the toggle handlers are connected, so it does not run OnSwapToggled; the explicit
   // call at the end brings swapPercent to 0 to match.
   fit.set_active(true);
   for (Gtk::RadioButton *b : {&fit, &some, &most}) {
      b->signal_toggled().connect(sigc::mem_fun(*this, &MemLimitCtl::OnSwapToggled));
   }
   OnSwapToggled();
}

MemLimitCtl::~MemLimitCtl()
{
   // The slider's handler holds a plain pointer to this object, so a later "value-changed" would
   // reach a destroyed one. The mask matches on that pointer alone; the other arguments are
   // ignored.
   g_signal_handlers_disconnect_matched(slider->gobj(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
}

void MemLimitCtl::SetLimits(int min, int max, int def, int hostMem, int hostLimit)
{
   minMb = min;
   maxMb = max;
   defaultMb = def;
   hostMemMb = hostMem;
   hostLimitMb = hostLimit;
   // Comes last because listeners run at once and must find the new limits stored.
   MemLimitSetBounds(adjustment.gobj(), min, max);
}

void MemLimitCtl::SetSwapPercent(int percent)
{
   if (percent == swapPercent) {
      return;
   }
   // Stored before the button is activated, because activation runs OnSwapToggled, which calls
   // back here. Going from 0 to 75, the nested calls find 75 and return, so changedSignal is
   // emitted once.
   swapPercent = percent;
   Gtk::RadioButton *choices[] = {&fit, &some, &most};
   choices[MemLimitChoiceOf(percent)]->set_active(true);
   changedSignal.emit();
}

// A switch runs this twice, for the button going off and the one coming on. GTK marks the new
// button active before both, so the second call ends at the equality test in SetSwapPercent.
void MemLimitCtl::OnSwapToggled()
{
   if (most.get_active()) {
      SetSwapPercent(MEMLIMIT_MOST);
   } else if (some.get_active()) {
      SetSwapPercent(MEMLIMIT_SOME);
   } else {
      ASSERT(fit.get_active());
      SetSwapPercent(MEMLIMIT_FIT);
   }
}

int MemLimitCtl::GetReservedMb() const
{
   // Reads the adjustment's value, so typed text not yet taken over is not included; the cast
   // drops any fraction.
   return (int)spin->get_value();
}

std::string MemLimitCtl::GetReservedRefusal() const
{
   char *error = nullptr;
   (void)VmSpinCtl_GetValue(GTK_WIDGET(spin->gobj()), &error);
   // The text is copied before it is freed, and the null test is needed because a std::string
   // cannot be built from null.
   std::string text = error != nullptr ? error : "";
   g_free(error);
   return text;
}

void MemLimitCtl::SetReservedMb(int mb)
{
   if (spin->get_value() == mb) {
      return;
   }
   spin->set_value(mb);
   // Emitted even when clamping leaves the number alone: at a maximum of 192 already shown, asking
   // for 500 keeps 192 and still notifies.
   changedSignal.emit();
}

} // namespace ui
