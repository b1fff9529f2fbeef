/*
 * What a request to open a VM or team asks of the view that will show it.
 * The hosts never read these: every open carries them unchanged to the
 * host's opened signal, whose handler in the shell gives them their
 * meaning.
 */
#ifndef QARSEN_ZELILINUX_OPENOPTIONS_H
#define QARSEN_ZELILINUX_OPENOPTIONS_H

namespace ui {

struct OpenOptions {
   bool pin = false;              // pin the object's tab
   bool replaceUnpinned = false;  // a newly opened object's tab may replace an unpinned tab
   bool show = false;             // switch to the tab
   bool powerOn = false;          // apply the power-on start-up options
};

} // namespace ui

#endif
