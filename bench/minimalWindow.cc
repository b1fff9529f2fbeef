/*
 * The least a gtkmm program does to show a window: the baseline of the
 * console's start.
 */
#include <gtkmm/main.h>
#include <gtkmm/window.h>

int main(int argc, char **argv)
{
   Gtk::Main kit(argc, argv);
   Gtk::Window window;
   window.set_title("Minimal window");
   window.set_default_size(400, 300);
   window.show();
   Gtk::Main::run(window);
   return 0;
}
