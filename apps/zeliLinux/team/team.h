/*
 * ui::Team: the console's object for one team: the team model joined with
 * a Glib::Object, carrying what the views hang on the team: its action
 * groups and UI groups (merged by the team tab while it is current), the
 * list model of its LAN segments that every member's adapter pages offer,
 * the icon of its power state, and the operations behind its actions.
 *
 * Every change of members or LAN segments goes through a one-shot edit of
 * a copy of the team; power and deletion are requests to the model.  The
 * slots of this class run from GTK and from the model's signals: a
 * failure of the model (cui::Error) while a menu or list is rebuilt is
 * logged and skips the item; nothing is thrown back through those frames.
 *
 * The rules the actions follow (labels, sensitivity, numbered items) are
 * plain functions below, so that they can be checked without a display.
 */
#ifndef QARSEN_ZELILINUX_TEAM_H
#define QARSEN_ZELILINUX_TEAM_H

#include <gtkmm.h>

#include <string>
#include <vector>

#include "cui/team.h"
#include "view/uiGroup.h"

namespace cui {
class VM;
}

namespace lui {
class DlgMgr;
class ManageableDlg;
}

namespace ui {

class Host;
class PowerAction;
class TeamEditable;
class TeamNetDlg;
class VM;

/* The four labels and the short label of a power action. */
struct TeamPowerLabels {
   const char *labels[4];
   const char *shortLabel;
};

/* Which of the power actions' rows: 0 power on, 1 power off, 2 suspend, 3 reset. */
const TeamPowerLabels &GetTeamPowerLabels(int action);
/* The power-on action reads "_Resume" while the suspend state is 2 or 3. */
const TeamPowerLabels &GetTeamPowerOnLabels(int suspendedState);

/* What the sensitivity of the team's editing actions follows from. */
struct TeamActionInputs {
   int states[4];             /* power on, power off, suspend, reset (0..3) */
   int powerState;            /* 0 on, 1 off, 2 suspended */
   bool canDeleteCurrentVM;   /* the model's answer for the current member, false without one */
   bool settingsOpen;         /* the team settings dialog is open */
};

struct TeamActionSensitivity {
   bool editMembers;   /* the add actions, the Remove items, "Remove from Team" */
   bool settings;
   bool deleteTeam;
   bool deleteVM;
};

TeamActionSensitivity GetTeamActionSensitivity(const TeamActionInputs &in);

/*
 * A numbered member item ("_1. name" up to the ninth, then "10. name"),
 * and a LAN segment item ("_a. name" up to the 26th, then the name); n
 * counts from 0 and the name's underscores show literally.
 */
Glib::ustring TeamMemberItemLabel(unsigned n, const std::string &name);
Glib::ustring TeamLanItemLabel(unsigned n, const std::string &name);

class Team : public Glib::Object, public cui::Team {
public:
   typedef std::vector<Glib::RefPtr<Gtk::ActionGroup>> ActionGroups;
   typedef std::vector<Glib::RefPtr<view::UIGroup>> UIGroups;
   enum { DYNAMIC_GROUP = 0, TEAM_GROUP = 1 };

   /* An opened team: with its actions, LAN segment list and connections. */
   Team(cui::Host *host, const std::string &configPath, cui::DlgMgr *dlgMgr, bool create);
   /* The working team of an edit: the members only, no actions. */
   Team(cui::Host *host, int editHandle, const std::string &configPath, cui::DlgMgr *dlgMgr);
   ~Team() override;

   const ActionGroups &GetActionGroups() const { return actionGroups; }
   const UIGroups &GetUIGroups() const { return uiGroups; }
   struct PvnColumnRecord : Gtk::TreeModelColumnRecord {
      Gtk::TreeModelColumn<Glib::ustring> name;
      Gtk::TreeModelColumn<Glib::ustring> pvnID;
      PvnColumnRecord() { add(name); add(pvnID); }
   };
   static const PvnColumnRecord &PvnColumns();
   /* The LAN segments, column 0 the name, column 1 the private-network id; empty for an edit's team. */
   Glib::RefPtr<Gtk::ListStore> GetLanSegmentStore() const { return lanSegmentStore; }

   /* The icon of the team's power state. */
   Gtk::StockID GetPowerStockID() const { return PowerStockID(GetPowerState()); }
   /* By power state: 0 on, 1 off, 2 suspended. */
   static Gtk::StockID PowerStockID(int powerState);

   /* The user started a power-on from the team's power-on action. */
   sigc::signal<void> powerOnRequested;

   /* The handlers of the actions; op 0 power on, 1 off, 2 suspend, 4 reset. */
   void OnPowerAction(PowerAction *action, int op);
   void UpdateActions();
   void UpdateRemoveMenu();
   void UpdateLanSegmentStore();
   void OnAddNewVM();
   void OnAddExistingVM();
   void OnAddClone();
   void OnAddLanSegment();
   void OnLanSegmentDlgAccepted(TeamNetDlg *dlg);
   void OnAddLanSegmentError(TeamNetDlg *dlg, bool cancelled, const cui::Error &error);
   void DeleteLanSegmentDlg(TeamNetDlg *dlg);
   void OnSettings();
   void OnSettingsDlgDestroyed();
   /* The open team settings dialog, or null. */
   lui::ManageableDlg *GetSettingsDlg() const { return settingsDlg; }
   /* vm null: the current member. */
   void RemoveVM(cui::VM *vm);
   void OnRemoveVMError(bool cancelled, const cui::Error &error);
   void RemoveLanSegment(const std::string &pvnID);

   bool IsUpdatingActions() const { return updatingActions; }
   bool IsRemovalPending() const { return removalPending; }

private:
   void CreateActions();
   void UpdateRemoveVMIcon(ui::VM *vm, Glib::RefPtr<Gtk::Action> action);
   void OnDelete();
   void OnDeleteVM();
   void OnRemoveVMDone(Host *host, std::string cfgPath);
   /* One edit of the team that adds a VM through step. */
   void AddVMEdit(void (TeamEditable::*step)(const cui::ErrorSlot &, const sigc::slot<void> &));
   /* The team's dialog manager as lui::DlgMgr; null when it has none. */
   lui::DlgMgr *GetLuiDlgMgr() const;
   void ShowError(const std::string &format, const std::string &text);
   Glib::RefPtr<Gtk::Action> TeamAction(const char *name) const;

   ActionGroups actionGroups;
   UIGroups uiGroups;
   bool updatingActions = false;
   /* A member removal runs; the VM opens again when it is done. */
   bool removalPending = false;
   /* One per Remove item: the icon follows the VM; dropped by every rebuild. */
   std::vector<sigc::connection> removeIconConnections;
   Glib::RefPtr<Gtk::ListStore> lanSegmentStore;
   lui::ManageableDlg *settingsDlg = nullptr;
   sigc::connection settingsDlgGone;
   sigc::connection settingsRefresh;
};

} // namespace ui

#endif
