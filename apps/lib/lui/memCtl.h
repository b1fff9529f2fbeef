/*
 * The memory-size control of the VM settings and the new-VM wizard: a
 * "Memory" frame with a slider and a spin button on one adjustment, and a
 * legend of three recommendations (guest minimum in yellow, recommended in
 * green, maximum recommended in blue), each a coloured triangle on the
 * slider and a line with its value.  Clicking a legend icon sets the value
 * to that recommendation.  The adjustment's value-changed signal is the
 * control's only change notification.  All sizes are in megabytes; -1
 * means unlimited or none.
 */
#ifndef QARSEN_LUI_MEMCTL_H
#define QARSEN_LUI_MEMCTL_H

#include <gtkmm.h>

#include "lui/frame.h"

namespace lui {

class MemCtl : public Frame {
public:
   enum Mark { MARK_GUEST_MIN = 0, MARK_RECOMMENDED = 1, MARK_MAX_RECOMMENDED = 2, NUM_MARKS = 3 };

   MemCtl();

   /*
    * The figures of the guest and the host.  The marker values and the
    * upper bound are capped at perVMCap and rounded (AlignValue); the
    * slider's marks stand at the values as passed, but for the maximum
    * recommended, which never exceeds the capped upper bound (its value
    * and its mark alike).  overallLimit and
    * minPercent are accepted but not used.  The value is left alone:
    * callers follow with SetValue.
    */
   void SetRange(int guestMin, int maxRecommended, int overallLimit, int upper, int perVMCap,
                 int recommended, int minPercent);
   int GetValue();
   void SetValue(int mb);
   Gtk::Adjustment &GetAdjustment() { return adjustment; }

   /* -1 stays -1; below 4 becomes 4; otherwise down to a multiple of 4. */
   static int AlignValue(int mb);

   /* The legend's parts, for the pages that lay out beside it and for tests. */
   Gtk::EventBox &GetLegendIcon(Mark mark) { return icons[mark]; }
   Gtk::Label &GetLegendValue(Mark mark) { return values[mark]; }
   GtkWidget *GetSlider() { return slider; }
   Gtk::SpinButton &GetSpinButton() { return *spin; }

private:
   void OnSliderRealize();
   void AddMarkIcon(Mark mark, const char *color);
   bool OnIconEnter(GdkEventCrossing *event, Mark mark);
   bool OnIconPress(GdkEventButton *event, Mark mark);

   Gtk::Adjustment adjustment;
   GtkWidget *slider;
   Gtk::SpinButton *spin;
   Gtk::EventBox icons[NUM_MARKS];
   Gtk::Label values[NUM_MARKS];
   sigc::connection enterConnections[NUM_MARKS];
   int marks[NUM_MARKS];
   bool iconsDrawn;
};

} // namespace lui

#endif
