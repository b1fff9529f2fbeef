/*
 * Builds a framed control whose slider and spin button share one Gtk::Adjustment, so a value set
 * in either, by SetValue or by a click on a legend icon shows in both. SetRange turns the caller's
 * figures into the marks, the legend texts, the adjustment's bounds and the slider's marks, and
 * has to come before SetValue, which is held to those bounds. The legend icons stay empty until
 * the slider is realized, and a click on one before the first SetRange does nothing, since the
 * marks start at -1.
 */
#include "lui/memCtl.h"

#include <limits.h>

#include "cui/cui.h"
#include "lui/utils.h"
#include "lui/vmSlider.h"
#include "lui/vmSpacer.h"
#include "view/wrapLabel.h"

namespace lui {

namespace {

struct Recommendation {
   const char *color;
   const char *legend;
   bool markup;
};

// Indexed by MemCtl::Mark, so the order must follow that enum; the colour goes to the slider's
// mark and the legend icon alike.
const Recommendation kRecommendations[MemCtl::NUM_MARKS] = {
   {"Yellow", "Guest OS recommended minimum:", false},
   {"Green", "Recommended memory:", false},
   {"Blue",
    "Maximum recommended memory:\n<small>(Memory swapping may occur beyond this size)</small>",
    true},
};

} // namespace

MemCtl::MemCtl()
   : Frame("Memory"),
     adjustment(128, 0, 1024, 4, 4, 0),
     slider(nullptr),
     spin(nullptr),
     marks{-1, -1, -1},
     iconsDrawn(false)
{
   for (int i = 0; i < NUM_MARKS; i++) {
      icons[i].set_visible_window(false);
      values[i].set_text("XXX");
   }

   Gtk::VBox *box = Gtk::manage(new Gtk::VBox(false, 10));
   view::WrapLabel *help = Gtk::manage(new view::WrapLabel(
      "Specify the amount of memory allocated to this virtual machine. The memory size must "
      "be a multiple of 4 MB."));
   help->set_justify(Gtk::JUSTIFY_LEFT);
   help->set_alignment(0, 0.5);
   box->pack_start(*help, false, false, 0);
   Gtk::VBox *sizeBox = Gtk::manage(new Gtk::VBox(false, 0));
   box->pack_start(*sizeBox, false, false, 0);

   Gtk::Label *caption = Gtk::manage(new Gtk::Label("Memory for this virtual machine:"));
   caption->set_alignment(0, 0.5);
   sizeBox->pack_start(*caption, false, false, 0);

   Gtk::Table *table = Gtk::manage(new Gtk::Table(4, 4, false));
   table->set_row_spacings(10);
   table->set_col_spacings(10);
   table->set_col_spacing(0, 0);
   table->signal_size_allocate().connect(
      sigc::hide(sigc::mem_fun(*table, &Gtk::Widget::queue_draw)));
   sizeBox->pack_start(*table, false, false, 0);
   GtkTable *t = table->gobj();

   // Column 0 is the only one that expands: spare width lengthens the slider, which spans columns
   // 0 to 2, and pushes the legend to the right.
   gtk_table_attach(t, VmSpacer_New(0, 0), 0, 1, 0, 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                    GtkAttachOptions(0), 0, 0);

   spin = Gtk::manage(new Gtk::SpinButton(adjustment, 4, 0));
   spin->set_numeric(true);
   // Ticks count from the lower bound in steps of 4, so a typed 129 becomes 128. This holds only
   // while the lower bound is itself a multiple of 4.
   spin->set_snap_to_ticks(true);
   spin->set_update_policy(Gtk::UPDATE_ALWAYS);
   FitSpinButtonToRange(spin->gobj());
   Gtk::Label *unit = Gtk::manage(new Gtk::Label("MB"));
   unit->set_alignment(1, 0.5);
   Gtk::HBox *spinRow = Gtk::manage(new Gtk::HBox(false, 10));
   spinRow->pack_end(*unit, false, false, 0);
   spinRow->pack_end(*spin, false, false, 0);
   Gtk::VBox *spinBox = Gtk::manage(new Gtk::VBox(false, 0));
   gtk_box_pack_start(GTK_BOX(spinBox->gobj()), VmSpacer_New(0, 0), FALSE, FALSE, 0);
   spinBox->pack_start(*spinRow, false, false, 0);
   table->attach(*spinBox, 3, 4, 0, 1, Gtk::FILL, Gtk::FILL, 0, 0);

   slider = VmSlider_New(adjustment.gobj());
   // The trough lines up with the middle of the spin button.
   Gtk::Requisition row = spinRow->size_request();
   // A row 30 pixels high and a scale of 20 give a gap of 5; a scale higher than the row gives a
   // negative gap, taken as 0.
   int gap = (row.height - VmSlider_GetScaleHeight(slider)) / 2;
   GtkWidget *sliderBox = gtk_vbox_new(FALSE, 0);
   gtk_box_pack_start(GTK_BOX(sliderBox), VmSpacer_New(0, gap > 0 ? gap : 0), FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(sliderBox), slider, FALSE, FALSE, 0);
   gtk_table_attach(t, sliderBox, 0, 3, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
   // Connected after the default handler, so the slider has its window when the icons are drawn.
   g_signal_connect_after(slider, "realize", G_CALLBACK(+[](GtkWidget *, gpointer data) {
                             static_cast<MemCtl *>(data)->OnSliderRealize();
                          }),
                          this);

   for (int i = 0; i < NUM_MARKS; i++) {
      Mark m = Mark(i);
      table->attach(icons[i], 1, 2, i + 1, i + 2, Gtk::AttachOptions(0), Gtk::AttachOptions(0),
                    0, 0);
      Gtk::Label *legend = Gtk::manage(new Gtk::Label);
      if (kRecommendations[i].markup) {
         legend->set_markup(kRecommendations[i].legend);
      } else {
         legend->set_text(kRecommendations[i].legend);
      }
      legend->set_alignment(0, 0.5);
      table->attach(*legend, 2, 3, i + 1, i + 2, Gtk::FILL, Gtk::AttachOptions(0), 0, 0);
      values[i].set_alignment(1, 0.5);
      table->attach(values[i], 3, 4, i + 1, i + 2, Gtk::FILL, Gtk::AttachOptions(0), 0, 0);
      enterConnections[i] = icons[i].signal_enter_notify_event().connect(
         sigc::bind(sigc::mem_fun(*this, &MemCtl::OnIconEnter), m), true);
      icons[i].signal_button_press_event().connect(
         sigc::bind(sigc::mem_fun(*this, &MemCtl::OnIconPress), m), true);
   }

   box->show_all();
   SetContent(*box);
}

int MemCtl::AlignValue(int mb)
{
   if (mb == -1) {
      return -1;
   }
   if (mb < 4) {
      return 4;
   }
   return mb & ~3;
}

// With upper 4096, perVMCap 3600, guestMin 256, recommended 1026 and maxRecommended 5000, the top
// and the last mark become 3600 and the legend shows 256, 1024 and 3600, while the slider's middle
// mark stands at 1026.
void MemCtl::SetRange(int guestMin, int maxRecommended, int /* overallLimit */, int upper,
                      int perVMCap, int recommended, int /* minPercent */)
{
   auto cap = [perVMCap](int v) { return AlignValue(perVMCap != -1 && perVMCap < v ? perVMCap : v); };
   int top = cap(upper);
   // The most recommended is at most what can be chosen: beyond the top its
   // value would promise a size the control refuses, and its mark would be off the scale.
   if (top != -1 && maxRecommended != -1 && maxRecommended > top) {
      maxRecommended = top;
   }
   // Filled after the cut above, so that the legend value and the slider's mark both take the
   // reduced figure. The order is that of Mark, not of the parameters.
   const int passed[NUM_MARKS] = {guestMin, recommended, maxRecommended};
   for (int i = 0; i < NUM_MARKS; i++) {
      marks[i] = cap(passed[i]);
   }

   values[MARK_GUEST_MIN].set_text(cui::Format("%dMB", marks[MARK_GUEST_MIN]));
   values[MARK_RECOMMENDED].set_text(cui::Format("%dMB", marks[MARK_RECOMMENDED]));
   values[MARK_MAX_RECOMMENDED].set_text(marks[MARK_MAX_RECOMMENDED] == -1
                                            ? std::string("Unlimited")
                                            : cui::Format("%dMB", marks[MARK_MAX_RECOMMENDED]));

   adjustment.set_lower(4);
   adjustment.set_upper(top == -1 ? INT_MAX : top);

   // Marks of an earlier call would otherwise stay beside the new ones.
   VmSlider_ClearMarks(slider);
   for (int i = 0; i < NUM_MARKS; i++) {
      // An unlimited recommendation has no place on the scale.
      if (passed[i] != -1) {
         VmSlider_SetMark(slider, passed[i], kRecommendations[i].color);
      }
   }
}

int MemCtl::GetValue()
{
   return spin->get_value_as_int();
}

void MemCtl::SetValue(int mb)
{
   spin->set_value(mb);
}

void MemCtl::OnSliderRealize()
{
   // A widget can be realized more than once, and an event box holds a single child.
   if (iconsDrawn) {
      return;
   }
   for (int i = 0; i < NUM_MARKS; i++) {
      AddMarkIcon(Mark(i), kRecommendations[i].color);
   }
   // The pixmaps take the depth of the slider's window, so they wait for it.
   iconsDrawn = true;
}

void MemCtl::AddMarkIcon(Mark mark, const char *color)
{
   GtkWidget *icon = VmSlider_DrawMark(slider, color);
   if (icon != nullptr) {
      gtk_widget_show(icon);
      gtk_container_add(GTK_CONTAINER(icons[mark].gobj()), icon);
   }
}

// The window keeps the cursor once it is set, so the first enter is enough and the handler
// disconnects itself. The window has its own reference to the cursor, which is why ours is dropped
// here.
bool MemCtl::OnIconEnter(GdkEventCrossing *event, Mark mark)
{
   GdkCursor *hand = gdk_cursor_new(GDK_HAND2);
   gdk_window_set_cursor(event->window, hand);
   gdk_cursor_unref(hand);
   enterConnections[mark].disconnect();
   return false;
}

bool MemCtl::OnIconPress(GdkEventButton *, Mark mark)
{
   // "Unlimited" names no size: clicking it must not drop the value to the minimum.
   if (marks[mark] != -1) {
      // Goes through the adjustment, which clamps to its bounds and moves the slider and the spin
      // button together.
      adjustment.set_value(marks[mark]);
   }
   return true;
}

} // namespace lui
