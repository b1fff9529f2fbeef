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
class VM;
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

/* The clone wizard: a new VM made from source's current state (uid 0) or one of its snapshots. */
class Clone : public Wizard, public cui::wizard::New {
public:
   /* source and host are not owned. */
   Clone(cui::VM *source, cui::Host *host, int uid);

   cui::VM *GetSource() const { return source; }
   int GetSourceUID() const { return uid; }

   /* The clone is made: the wizard, whose configuration path is the new VM's. */
   sigc::signal<void, cui::wizard::New *> done;

private:
   cui::VM *source;
   int uid;
};

} // namespace wizard
} // namespace ui

#endif
