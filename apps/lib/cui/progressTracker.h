/*
 * Follows a long-running command with a progress dialog: the dialog shows
 * the command's percentage, offers Cancel once the server allows it, and
 * goes when the command ends, well or not.  The outcome itself stays the
 * requester's: it keeps its own handlers on the command.
 *
 * Each dialog is watched through an Entry; a dialog destroyed by somebody
 * else (its window went) leaves a null entry, which later reports of its
 * command skip and the command's end clears from the list.
 */
#ifndef QARSEN_CUI_PROGRESSTRACKER_H
#define QARSEN_CUI_PROGRESSTRACKER_H

#include <list>
#include <memory>
#include <string>

#include <sigc++/sigc++.h>

#include "tarnLayout/cmd.h"

namespace cui {

class DlgMgr;
class DlgProgress;

class ProgressTracker : public sigc::trackable {
public:
   /* A watched dialog: the pointer turns null when the dialog is destroyed. */
   class Entry : public sigc::trackable {
   public:
      explicit Entry(DlgProgress *dlg = nullptr);
      Entry(const Entry &other);
      Entry &operator=(const Entry &other);
      ~Entry();

      DlgProgress *Get() const { return dlg; }
      bool operator==(const Entry &other) const { return dlg == other.dlg; }

      /* Set once the user pressed Cancel: the dialog stays frozen. */
      bool cancelled = false;

   private:
      void Watch();
      void Clear();

      DlgProgress *dlg;
      sigc::connection watch;
   };

   /* dlgMgr may be null: commands are then followed by no dialog. */
   explicit ProgressTracker(DlgMgr *dlgMgr) : dlgMgr(dlgMgr) {}

   /* The dialog manager of later Start calls. */
   void SetTarget(DlgMgr *mgr) { dlgMgr = mgr; }
   DlgMgr *GetTarget() const { return dlgMgr; }
   /*
    * Opens a progress dialog with text for cmd and wires it to the
    * command's signals; call it before the command is sent.
    */
   void Start(const tarnLayout::rpc::Cmd &cmd, const std::string &text);

   /* Dialogs opened and not yet cleared, for tests. */
   size_t GetNumEntries() const { return dialogs.size(); }

private:
   /*
    * The command's slots share its entry with the list, so the end of
    * another command, which drops every entry of a vanished dialog from
    * the list, never leaves a slot holding a dead one.
    */
   typedef std::shared_ptr<Entry> EntryRef;

   int OnCancel(const tarnLayout::rpc::Cmd &cmd, const EntryRef &entry);
   void OnProgress(const tarnLayout::rpc::Cmd &cmd, int percent, const EntryRef &entry);
   void OnFinished(const EntryRef &entry);

   DlgMgr *dlgMgr;
   std::list<EntryRef> dialogs;
};

}  // namespace cui

#endif
