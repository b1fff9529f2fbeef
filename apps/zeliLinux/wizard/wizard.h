/*
 * ui::wizard::Wizard: the window of a wizard, a dialog of the main window.
 * It announces when it has made its object (finished) and when its window
 * goes (closing), whichever way it goes.
 */
#ifndef QARSEN_ZELILINUX_WIZARD_WIZARD_H
#define QARSEN_ZELILINUX_WIZARD_WIZARD_H

#include <sigc++/sigc++.h>

#include "cui/wizard/new.h"
#include "lui/dlg.h"

namespace cui {
class Host;
}

namespace ui {
namespace wizard {

class Wizard : public lui::DlgChoice {
public:
   ~Wizard() override;

   cui::Host *GetHost() const { return host; }

   /* The object is made. */
   sigc::signal<void> finished;
   /* The window goes. */
   sigc::signal<void> closing;

protected:
   /* host may be null (no host current). */
   Wizard(cui::Host *host, const Glib::ustring &title, const Glib::ustring &text);

private:
   cui::Host *host;
   Gtk::Label content;
};

/* The new-VM wizard. */
class VM : public Wizard, public cui::wizard::New {
public:
   explicit VM(cui::Host *host);
};

/* The new-team wizard. */
class Team : public Wizard, public cui::wizard::New, public cui::wizard::Team {
public:
   explicit Team(cui::Host *host);
};

} // namespace wizard
} // namespace ui

#endif
