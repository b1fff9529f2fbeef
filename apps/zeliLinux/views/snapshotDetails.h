/*
 * ui::snapshot::Details: the lower pane of the snapshot manager window.
 * It shows the node selected alone in the snapshot tree: for a snapshot
 * its creation time, its name and description (both editable) and its
 * picture; for "You Are Here" or no node a neutral title and empty,
 * insensitive fields, with the VM's own picture while it is suspended and
 * "You Are Here" is shown.  An edit goes to the model once, when the
 * focus leaves a field after a change.
 *
 * Pictures arrive later than they are asked for: an answer is shown only
 * while the node that asked for it is still the one shown.  The pane
 * lives in a window that is a dialog manager (the manager window), which
 * shows its errors.
 */
#ifndef QARSEN_ZELILINUX_SNAPSHOTDETAILS_H
#define QARSEN_ZELILINUX_SNAPSHOTDETAILS_H

#include <gtkmm.h>

#include <string>

#include "cui/cui.h"
#include "cui/snapshot.h"
#include "lui/dlgMgr.h"
#include "lui/frame.h"
#include "view/undoableTextView.h"

namespace ui {

class VM;

namespace snapshot {

class Details : public Gtk::VBox {
public:
   /* vm outlives the pane; its snapshot tree serves the pictures. */
   explicit Details(VM &vm);
   ~Details() override;

   /*
    * Shows node: the single selected one, or null for none or several.
    * The pane must be inside its window by then.  The node is read until
    * the next call: after a change of the tree the window shows the new
    * selection before anything else can reach the pane.
    */
   void SetSnapshot(cui::Snapshot *node);
   /* A picture (PNG bytes) for the node shown; empty bytes leave the area empty. */
   void OnScreenshotData(const std::string &bytes);

   Gtk::Entry &GetNameEntry() { return nameEntry; }
   view::UndoableTextView &GetDescriptionView() { return descriptionView; }
   Gtk::EventBox &GetScreenshotArea() { return screenshotArea; }
   /* The picture widget shown (a VmScreenshot), or null. */
   Gtk::Widget *GetScreenshot() const { return screenshot; }
   lui::Frame &GetFrame() { return frame; }

protected:
   /* Hands a changed name and description of the node shown to the VM view. */
   virtual void Commit(const std::string &name, const std::string &description);

private:
   /* Commits a changed field; false, so other handlers still run. */
   bool OnFocusOut(GdkEventFocus *event);
   void OnScreenshotFor(unsigned asked, const std::string &bytes);
   void OnScreenshotErrorFor(unsigned asked, const cui::ErrorSlot &report, bool cancelled,
                             const cui::Error &error);
   void RemoveScreenshot();
   void ShowNeutral();
   lui::DlgMgr &GetDlgMgr();

   VM *vm;
   lui::Frame frame;
   Gtk::Table table;
   Gtk::Entry nameEntry;
   view::UndoableTextView descriptionView;
   Gtk::EventBox screenshotArea;
   Gtk::Widget *screenshot = nullptr;
   cui::Snapshot *node = nullptr;
   /* Counts SetSnapshot calls: an answer to an earlier one is for a node no longer shown. */
   unsigned shown = 0;
   /* What the fields held when last shown or sent: only a change from it is sent. */
   std::string sentName;
   std::string sentDescription;
};

} // namespace snapshot
} // namespace ui

#endif
