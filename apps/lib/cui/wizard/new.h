/*
 * The model shared by the wizards that make a new named object in a
 * directory of a host (a VM, a clone, a team): the name and location the
 * user chooses, a free default name proposed from the host's listing, a
 * location that follows the name until the user edits it, the rules that
 * let the name and location page go forward, the checks against the
 * host's file system on Next, and the configuration file path of the
 * object, which the wizard's opener reads once it finished.
 *
 * Host replies (the name search, the writable-path and status checks) are
 * bound to a trackable of the wizard that Cancel and the destructor drop,
 * so a reply that comes after either reaches nothing.
 *
 * Also the new-team wizard's model (Team), on the same base.
 */
#ifndef QARSEN_CUI_WIZARD_NEW_H
#define QARSEN_CUI_WIZARD_NEW_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sigc++/adaptors/track_obj.h>
#include <sigc++/sigc++.h>

#include "cui/wizard/wizard.h"

namespace cui {

class Error;
class Host;
class Team;
class TeamEditable;
class TeamMgr;

namespace wizard {

class New : public virtual Wizard {
public:
   /* host is not null, not owned and outlives the wizard. */
   explicit New(cui::Host *host);
   ~New() override;

   sigc::signal<void> nameChangedSignal;
   sigc::signal<void> locationChangedSignal;

   virtual std::string GetName() const { return name; }
   /* As entered: absolute, or relative to the default directory. */
   virtual std::string GetLocation() const { return location; }
   /* The user's edits. */
   virtual void SetName(const std::string &n) { SetName(n, true); }
   virtual void SetLocation(const std::string &l) { SetLocation(l, true); }
   /* The check of the name and location page on Next. */
   virtual void ValidateNameLocation(const DoneSlot &done);
   virtual void SetName(const std::string &n, bool byUser);
   virtual void SetLocation(const std::string &l, bool byUser);
   /* Whether the name and location page may go forward. */
   virtual bool IsNameLocationValid() const;

   /*
    * The place of an object made without the pages: folder as the
    * location, name and extension at once.
    */
   void SetLocation(const std::string &folder, const std::string &n, const std::string &ext);

   /*
    * extension: of the configuration file (".ryx", ".rytm").
    * directoryFailure: shown when no name can be proposed in the default
    * directory (two %s: the directory, the error), "" to show nothing.
    * pathExists: the failure of Next when the location exists on a server.
    */
   void SetFileNaming(const std::string &ext, const std::string &directoryFailure,
                      const std::string &pathExists);
   /*
    * Proposes base, or the first free one of format numbered from 2, in
    * the default directory; format is the host's numbering pattern (one
    * %d, and %% for each literal '%').  Nothing happens for the proposal
    * made last, or once the user typed a name.
    */
   void ProposeName(const std::string &base, const std::string &format);
   /* Records the page and installs ValidateNameLocation as its validator. */
   void SetNameLocationPage(Page *page);

   std::string GetFullLocation() const;
   /* The configuration file of the object; "" before a name is chosen. */
   std::string GetCfgPath() const;
   cui::Host *GetHost() const { return host; }
   /* Why the configuration file's path is too long: the limit it passes and its length. */
   std::string GetLongLocationText() const;
   /*
    * Longer than 4096 bytes, or on a Linux host with the encoded-length
    * rule on, longer than 241 characters once percent-encoded.
    */
   bool IsPathTooLong(const std::string &path) const;

private:
   size_t EncodedLength(const std::string &path) const;

protected:
   /*
    * The shell's least-form wizards, which make nothing yet: no host, no
    * pages of this model; their place is set whole through the
    * three-argument SetLocation.  To go when they become full wizards.
    */
   New();

   /*
    * Builds the concrete wizard's pages, calls SetNameLocationPage and
    * Start; empty only for the least forms, which build their own page.
    */
   virtual void CreatePages() {}
   void LoadDefaults() override;
   /* The new-team wizard's paths are not limited by their encoded length. */
   void SetEncodedLengthRule(bool on) { encodedLengthRule = on; }

private:
   void DropReplies();
   void FindName();
   void OnNameFound(const std::string &found);
   void OnNameSearchFailed(const cui::Error &error);
   void EndNameSearch();
   void UpdateNameLocationPage();
   void OnWritablePath(bool writable, const std::string &existing, const std::string &remaining,
                       const DoneSlot &done);
   void OnStatFailed(bool cancelled, const cui::Error &error, const DoneSlot &done);
   Page *nameLocationPage = nullptr;
   cui::Host *host;
   std::string name;
   std::string location;
   std::string defaultDirectory;
   std::string extension;
   std::string proposedBase;
   std::string proposedFormat;
   std::string directoryFailureMessage;
   std::string pathExistsMessage;
   bool nameByUser = false;
   bool locationByUser = false;
   bool encodedLengthRule = true;
   /* The page Next was taken from while the name search runs. */
   Page *searchPage = nullptr;
   /* What the name search and the checks of Next answer to. */
   std::unique_ptr<sigc::trackable> searchReplies;
   std::unique_ptr<sigc::trackable> checkReplies;
};

/*
 * The new-team wizard: leaving the name page the first time has the team
 * manager create the team, which is attached to an editable the later
 * pages add member VMs, LAN segments and connections to; two questions
 * decide whether those pages are on the way.  Pages in index order:
 * welcome, name, ask VMs, add VMs, ask LAN segments, add LAN segments,
 * connections.  Cancel discards what was made; after finishedSignal the
 * opener takes team and editable over through SetTeamEditable(null).
 *
 * On Cancel the editable is only detached: the view's pages may still
 * hold it until the window is gone.  Editable and team are released
 * together when the wizard is destroyed (releaseCancelled: by default
 * the editable is deleted, then the team it worked on).
 */
class Team : public New {
public:
   enum PageIndex {
      PAGE_WELCOME,
      PAGE_NAME,
      PAGE_ASK_VMS,
      PAGE_ADD_VMS,
      PAGE_ASK_LANS,
      PAGE_ADD_LANS,
      PAGE_CONNECTIONS,
      PAGE_COUNT
   };

   /* host is not null, not owned and outlives the wizard. */
   explicit Team(cui::Host *host);
   ~Team() override;

   sigc::signal<void> addVMsChangedSignal;
   sigc::signal<void> addLanSegmentsChangedSignal;

   bool GetAddVMs() const { return addVMs; }
   void SetAddVMs(bool value);
   bool GetAddLanSegments() const { return addLanSegments; }
   void SetAddLanSegments(bool value);

   cui::Team *GetTeam() const { return team; }
   TeamEditable *GetTeamEditable() const { return teamEditable; }
   /* Null hands team and editable to the caller: the wizard frees neither. */
   void SetTeamEditable(TeamEditable *e);

   void ValidateNameLocation(const DoneSlot &done) override;
   void OnCancel() override;

protected:
   void LoadDefaults() override;
   void CreatePages() override;
   /* The view's page index (PageIndex) with its message strings. */
   virtual Page *CreatePage(int index, const std::string &title, const std::string &subtitle) = 0;
   /* The view's editable, with no team yet. */
   virtual TeamEditable *CreateTeamEditable() = 0;
   /* The manager that creates the team; cui::GetTeamMgr. */
   virtual cui::TeamMgr *GetTeamManager();

   /* Frees what Cancel let go of (either may be null), when the wizard is destroyed. */
   std::function<void(TeamEditable *, cui::Team *)> releaseCancelled;

private:
   void UpdatePageLinks();
   void OnNameLocationValidated(bool success, const std::string &error, DoneSlot done);
   void OnCreateTeamFailed(bool cancelled, const cui::Error &error, DoneSlot done);
   void OnTeamCreated(cui::Team *created, bool first, DoneSlot done);

   bool addVMs = false;
   bool addLanSegments = false;
   cui::Team *team = nullptr;
   TeamEditable *teamEditable = nullptr;
   TeamEditable *detachedEditable = nullptr;   /* let go of on Cancel, released by the destructor */
   std::vector<Page *> pages;
   /* What the team manager's reply answers to; dropped by Cancel. */
   std::unique_ptr<sigc::trackable> createReplies;
};

}  // namespace wizard
}  // namespace cui

#endif
