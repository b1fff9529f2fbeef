/*
 * lui::InputHold: while one lives, no click, key or close of the
 * console's windows reaches them: a wait that runs the main loop cannot
 * have what it uses closed, quit or pressed again under it.  Drawing goes
 * on.  What the user does in the moment before the wait shows itself is
 * kept and given to the windows once the last hold goes, so a short wait
 * loses nothing; once a window of the wait is shown (Allow: the Waiting
 * window, its question, which take their own input), what was kept and
 * what comes is refused, as behind any modal window.  Every window shows
 * the busy pointer.  Holds nest; the last to go gives the input back.
 * Main loop only.
 */
#ifndef QARSEN_LUI_INPUTHOLD_H
#define QARSEN_LUI_INPUTHOLD_H

namespace Gtk {
class Window;
}

namespace lui {

class InputHold {
public:
   InputHold();
   ~InputHold();
   InputHold(const InputHold &) = delete;
   InputHold &operator=(const InputHold &) = delete;

   /* A hold is in place. */
   static bool IsHeld();
   /* window (a window of the wait) takes its input while holds last; it may go at any time. */
   static void Allow(Gtk::Window *window);
};

} // namespace lui

#endif
