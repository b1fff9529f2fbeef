/*
 * Pictures of a VM's screen as the server sends them.  The bytes are the
 * server's: only the PNG loader reads them, and a picture larger than a
 * screen (VmSummary's limits) is refused from its header, before its
 * pixels are allocated.
 */
#ifndef QARSEN_ZELILINUX_SCREENPICTURE_H
#define QARSEN_ZELILINUX_SCREENPICTURE_H

#include <gtkmm.h>

#include <string>

namespace ui {

/*
 * The decoded picture, or null with why set to the reason ("" when the
 * loader gives none).  bytes must not be empty.
 */
Glib::RefPtr<Gdk::Pixbuf> DecodeScreenPicture(const std::string &bytes, std::string &why);

} // namespace ui

#endif
