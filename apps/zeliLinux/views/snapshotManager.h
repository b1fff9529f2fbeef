/*
 * ui::snapshot::Manager: the "Snapshot Manager" window of one VM.  The
 * VM's snapshot tree on a canvas, the selected snapshot's details below
 * it, a toolbar with take, delete, clone and zoom, the buttons "Close",
 * "Help" and "Go To", and a status bar counting snapshots and selected
 * ones.  It starts the operations through the VM view and the snapshot
 * tree and follows both: the canvas is redrawn when the tree or the
 * VM's power state changes, the buttons follow the VM's state and the
 * selection.
 *
 * While a restore or delete runs the window and its Close button are
 * insensitive.  A successful restore closes the window; a failed or
 * declined one leaves it usable and following the model again.  The VM
 * view owns the window through the VM's dialog manager and keeps at most
 * one.  GTK main loop only.
 */
#ifndef QARSEN_ZELILINUX_SNAPSHOTMANAGER_H
#define QARSEN_ZELILINUX_SNAPSHOTMANAGER_H

#include <gtkmm.h>

#include "lui/dlg.h"
#include "zeliLinux/views/snapshotDetails.h"
#include "zeliLinux/views/snapshotViewer.h"

namespace ui {

class VM;

namespace snapshot {

class Manager : public lui::DlgChoice {
public:
   enum { ZOOM_MIN = -5, ZOOM_MAX = 5 };
   static constexpr double kZoomStep = 1.5;

   /* tree: the VM's own when null; not owned, outlives the window. */
   explicit Manager(ui::VM &vm, cui::SnapshotTree *tree = nullptr);
   ~Manager() override;

   void PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt,
                     int help) override;

   Viewer &GetViewer() { return viewer; }
   Details &GetDetails() { return details; }
   Gtk::ToolButton &GetTakeButton() { return takeButton; }
   Gtk::ToolButton &GetDeleteButton() { return deleteButton; }
   Gtk::ToolButton &GetZoomInButton() { return zoomInButton; }
   Gtk::ToolButton &GetZoomOutButton() { return zoomOutButton; }
   Gtk::ToolButton &GetCloneButton() { return cloneButton; }
   Gtk::Widget *GetGoToButton() const { return goToButton; }
   Gtk::Widget *GetCloseButton() const { return closeButton; }
   Gtk::Toolbar &GetToolbar() { return toolbar; }
   Gtk::Statusbar &GetStatusBar() { return statusBar; }
   int GetZoomLevel() const { return zoomLevel; }

   void OnZoom(int delta);
   void UpdateState();
   void GoToSelected();
   void DeleteSelected();
   void CloneSelected();

protected:
   /* The toolbar's context menu up (a seam: the pop-up takes a grab). */
   virtual void PopUpToolbarMenu(Gtk::Menu &menu, guint button, guint32 time, bool atPointer);

private:
   void OnViewerSelectionChanged(const Viewer::List &selection);
   void OnExecStateChanged();
   int OnAnswered();
   void ShowHelp();
   void OnToolbarStyleChanged();
   bool OnToolbarPopupMenu(int x, int y, int button);
   void ConnectModel();
   void DisconnectModel();
   void SetBusy(bool busy);
   void OnGoToDone();
   void OnGoToResult(bool cancelled, const cui::Error &error);
   void OnDeleteDone();
   void OnDeleteResult(bool cancelled, const cui::Error &error);
   /* The VM's snapshots, the root and You Are Here not counted. */
   int CountSnapshots();
   bool YouAreHereSelected() const;

   ui::VM *vm;
   Gtk::VBox contentBox;
   Gtk::VPaned paned;
   Viewer viewer;
   Details details;
   Gtk::ToolButton takeButton;
   Gtk::ToolButton deleteButton;
   Gtk::ToolButton zoomInButton;
   Gtk::ToolButton zoomOutButton;
   Gtk::ToolButton cloneButton;
   Gtk::Widget *goToButton = nullptr;
   Gtk::Widget *closeButton = nullptr;
   Gtk::Statusbar statusBar;
   int zoomLevel = 0;
   Viewer::List selection;
   sigc::connection treeConnection;
   sigc::connection vmStateConnection;
   sigc::connection execStateConnection;
   Gtk::Toolbar toolbar;
};

} // namespace snapshot
} // namespace ui

#endif
