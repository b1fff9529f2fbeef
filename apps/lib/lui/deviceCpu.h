/*
 * The "Processor" frame of a VM's settings: one radio button per count
 * the console supports (one, two), one for any other count the
 * configuration already holds, and a warning when the chosen count does
 * not suit the host.  It writes the user's choice to the device at once
 * and follows changes of the device made elsewhere; saving is the
 * caller's business.
 */
#ifndef QARSEN_LUI_DEVICECPU_H
#define QARSEN_LUI_DEVICECPU_H

#include <gtkmm.h>

#include <vector>

#include "cui/vmEditable.h"
#include "lui/captionBox.h"
#include "lui/frame.h"

namespace lui {
namespace device {

class CPU : public Frame {
public:
   /* Neither is owned; both must outlive the frame, and device must not be null. */
   CPU(cui::VMEditable *editable, cui::vmdevice::CPU *device);

   /* For the pages that lay out beside it and for tests. */
   Gtk::RadioButton &GetCountButton(int index) { return *supported[index]; }
   Gtk::RadioButton &GetOtherButton() { return *other; }
   IconLabelBox &GetWarning() { return warning; }

private:
   void OnToggled();
   void OnDeviceChanged();
   void UpdateWarning(int count);

   cui::VMEditable *editable;
   cui::vmdevice::CPU *device;
   std::vector<Gtk::RadioButton *> supported;
   Gtk::RadioButton *other;
   IconLabelBox warning;
   int otherCount;
   bool touched;
};

} // namespace device
} // namespace lui

#endif
