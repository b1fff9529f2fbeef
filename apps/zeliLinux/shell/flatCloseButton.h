/*
 * The close button of a title line (the side panel's, a tab label's):
 * flat, no larger than its close image, never taking the focus or being
 * the default.
 */
#ifndef QARSEN_ZELILINUX_FLATCLOSEBUTTON_H
#define QARSEN_ZELILINUX_FLATCLOSEBUTTON_H

#include <gtkmm.h>

namespace ui {

/* Gives an empty button that look and its image. */
void MakeFlatCloseButton(Gtk::Button &button);

} // namespace ui

#endif
