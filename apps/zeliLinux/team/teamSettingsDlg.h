/*
 * ui::teamSettings::Dlg: the team settings window.  It loads a private
 * editable copy of the team (insensitive and "Loading..." until the load
 * reports), shows four tabs that write into that copy, and saves the copy
 * on OK (insensitive while the save runs; a failed save leaves every edit
 * in place).  Cancel drops the copy unsaved.  The dialog destroys itself
 * when it closes; its creator hands it to a dialog manager.
 */
#ifndef QARSEN_ZELILINUX_TEAMSETTINGSDLG_H
#define QARSEN_ZELILINUX_TEAMSETTINGSDLG_H

#include <gtkmm.h>

#include <string>

#include "lui/dlg.h"

namespace cui {
class Error;
class Team;
class VM;
}

namespace ui {

class TeamEditable;

namespace teamSettings {

class Dlg : public lui::DlgChoice {
public:
   explicit Dlg(cui::Team *team);
   ~Dlg() override;

   void OnFirstShow() override;
   void PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help) override;
   Gtk::Notebook &GetNotebook() { return notebook; }
   TeamEditable *GetEditable() const { return editable; }

protected:
   /* Takes editable, made on team with this dialog as its dialog manager. */
   Dlg(cui::Team *team, TeamEditable *editable);
   /* The Help button's topic, for the dialog's window. */
   virtual void ShowHelp(const std::string &topic);

private:
   void Build();
   void OnLoaded();
   void OnLoadError(bool cancelled, const cui::Error &error);
   int OnAnswered();
   void OnSaveError(bool cancelled, const cui::Error &error);
   void OnTeamVMRemoved(cui::VM *vm);
   void Destroy();

   TeamEditable *editable;
   Gtk::Notebook notebook;
   sigc::connection teamConnection;
};

} // namespace teamSettings
} // namespace ui

#endif
