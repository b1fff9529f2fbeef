/*
 * ui::wizard::Team: the window of the new-team wizard and the controls
 * of its pages.  The name page gives the team's name and location, the
 * two question pages whether member VMs and LAN segments are added now;
 * the controls write the user's choices into the model and follow its
 * signals back.  The pages of the team's editable work on the model's
 * team editable, which the wizard makes (a ui::TeamEditable reporting
 * through the wizard).  Editable and team that Cancel let go of are
 * released from idle, once the window and its pages are gone.
 */
#ifndef QARSEN_ZELILINUX_WIZARD_TEAM_H
#define QARSEN_ZELILINUX_WIZARD_TEAM_H

#include <gtkmm.h>

#include <string>

#include "cui/wizard/new.h"
#include "zeliLinux/wizard/wizard.h"

namespace lui {
class FileEntry;
}

namespace ui {
namespace wizard {

class Page;

class Team : public cui::wizard::Team, public Wizard {
public:
   /* host is not owned and outlives the wizard. */
   explicit Team(cui::Host *host);
   ~Team() override;

protected:
   cui::wizard::Page *CreatePage(int index, const std::string &title, const std::string &subtitle) override;
   cui::TeamEditable *CreateTeamEditable() override;

private:
   void CreateWelcomePage(Page &page);
   void CreateNamePage(Page &page);
   void CreateAskAddVMsPage(Page &page);
   void CreateAddVMsPage(Page &page);
   void CreateAskAddLanSegmentsPage(Page &page);
   void CreateAddLanSegmentsPage(Page &page);
   void CreateConnectionsPage(Page &page);

   void OnNameChanged();
   void OnLocationChanged();
   void OnNameEdited();
   void OnLocationEdited();
   void OnAddVMsToggled();
   void OnAddLanSegmentsToggled();
   void OnAddVMsChanged();
   void OnAddLanSegmentsChanged();

   Gtk::Entry nameEntry;
   lui::FileEntry *locationEntry = nullptr;
   Gtk::RadioButton addVMsRadioYes;
   Gtk::RadioButton addVMsRadioNo;
   Gtk::RadioButton addLanSegmentsRadioYes;
   Gtk::RadioButton addLanSegmentsRadioNo;
   /* Shared by the embedded add-VMs and LAN-segment pages. */
   Glib::RefPtr<Gtk::SizeGroup> sizeGroup;
};

} // namespace wizard
} // namespace ui

#endif
