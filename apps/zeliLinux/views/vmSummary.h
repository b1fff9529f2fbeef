/*
 * ui::VmSummary: the "Summary" page of a VM's tab.  The VM's name as the
 * title, its power state, guest OS, configuration file and whether its
 * configuration is current or legacy; buttons to power it on, edit its
 * settings and clone it; its notes and devices; and while it is suspended
 * the picture of its screen taken at suspend time.  The rows read "XXX"
 * until the model first reports their values.  Clicking the picture
 * switches it between natural and fitted size; the mode carries over to
 * the next picture.  It writes nothing to the model itself.
 */
#ifndef QARSEN_ZELILINUX_VMSUMMARY_H
#define QARSEN_ZELILINUX_VMSUMMARY_H

#include <stdint.h>

#include <string>

#include "zeliLinux/views/summary.h"

namespace ui {

class VM;
class VMNotes;

class VmSummary : public Summary {
public:
   /* Server pictures beyond these are refused before they are decoded. */
   static const size_t kMaxScreenshotBytes = 16 * 1024 * 1024;
   static const int kMaxScreenshotSide = 4096;

   /* vm not null; the VM's tab keeps it alive. */
   explicit VmSummary(VM *vm);
   ~VmSummary() override;

   /* The screenshot widget shown, or null. */
   Gtk::Widget *GetScreenshot() const { return screenshot; }
   /* The device list (a VmDevList). */
   Gtk::Widget *GetDeviceList() const { return devList; }
   VMNotes *GetNotes() const { return notes; }
   /* Decodes a PNG of the server's and shows it; anything else is logged and leaves the page. */
   void LoadScreenshot(const std::string &bytes);

private:
   void OnNameChanged();
   void OnGuestOSChanged();
   void OnCfgVersionChanged();
   void OnExecStateChanged();
   void OnDeviceActivated(const std::string &key);
   void OnOverflow(int over);
   static intptr_t OnDeviceActivatedCb(GtkWidget *target, const char *key, VmSummary *self);
   static void OnScaleChanged(VmSummary *self);
   void RemoveScreenshot();
   void AddScreenshotSection();

   Gtk::Label *stateValue = nullptr;
   Gtk::Label *guestOSValue = nullptr;
   Gtk::Label *cfgFileValue = nullptr;
   Gtk::Label *versionValue = nullptr;
   Section screenshotSection;
   Gtk::Widget *screenshot = nullptr;
   bool screenshotScaled = true;
   VM *vm;
   Gtk::Widget *devList = nullptr;
   VMNotes *notes = nullptr;
};

} // namespace ui

#endif
