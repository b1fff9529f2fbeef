/*
 * ui::snapshot::Viewer: the canvas of the snapshot manager window that
 * draws one VM's snapshot tree from the model's grid layout: the VM itself
 * as the root at the top left, one picture with a caption per snapshot,
 * "You Are Here" for the VM's current state, and an arrow from each
 * parent to each child.  The user selects nodes on it with the mouse and
 * the keyboard; the window hears what the user asked for through the
 * four signals and does it.  Taking a snapshot is the only model
 * operation the viewer starts itself.
 *
 * The viewer keeps no copy of the tree: Rebuild redraws what the model
 * holds, and every node pointer it keeps (selection, focus, anchor) is
 * one of the last drawing's.  A rebuild finds the anchor (the snapshot
 * last selected alone) and the focus node again by uid, since a refilled
 * tree has new node objects.  Zoom and theme changes restyle the drawing
 * in place.
 *
 * Geometry in canvas units (pixels at zoom 1): each node takes a 70 x 70
 * cell; the node in layout row r and even layout column 2c has its
 * picture's top left at (70c + 30, 70r + 30) and its caption centred
 * under it; pictures are rendered at trunc(32 x zoom) pixels, so they
 * stay 32 units at every zoom, and captions are laid out in pixels at
 * 8 points x zoom, fitted to two lines of trunc(70 x zoom) - 4 pixels.
 *
 * Failures of the model's reads stop in the viewer: what cannot be read
 * is drawn as "Unknown" (a caption) or the plain picture, the error is
 * logged with Warning, and the rest of the drawing stays.  GTK main loop
 * only.
 */
#ifndef QARSEN_ZELILINUX_SNAPSHOTVIEWER_H
#define QARSEN_ZELILINUX_SNAPSHOTVIEWER_H

#include <gtkmm.h>

#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "canvas/canvas.h"
#include "cui/snapshot.h"

namespace cui {
class Error;
class SnapshotTree;
}

namespace lui {
namespace pixbuf {
class Base;
}
}

namespace ui {

class VM;

namespace snapshot {

class Viewer : public Gnome::Canvas::CanvasAA {
public:
   typedef cui::Snapshot::List List;

   /*
    * Draws tree (the VM's own when null) once.  vm and tree are not owned
    * and outlive the viewer.
    */
   explicit Viewer(ui::VM &vm, cui::SnapshotTree *tree = nullptr);
   ~Viewer() override;
   Viewer(const Viewer &) = delete;
   Viewer &operator=(const Viewer &) = delete;

   /* After every SetSelection: every change, every rebuild, every click on empty canvas. */
   sigc::signal<void, const List &> selectionChanged;
   sigc::signal<void> cloneRequested;
   /* One node selected, not You Are Here: the user wants to go to it. */
   sigc::signal<void> goToRequested;
   /* The selection is what the user wants deleted. */
   sigc::signal<void> deleteRequested;

   /* Redraws the tree as the model holds it now; selects the anchor again, or nothing. */
   void Rebuild();
   void SetZoom(double zoom);
   double GetZoom() const { return zoom; }
   cui::SnapshotTree *GetTree() const;

   /* Selection and focus; nodes are the last drawing's. */
   void SetSelection(const List &list);
   void SetSelection(List &&list);
   /* add false: the node alone, scrolled into view; add true: the node joins (never You Are Here). */
   void Select(cui::Snapshot *node, bool add);
   void Deselect(cui::Snapshot *node);
   bool IsSelected(cui::Snapshot *node) const;
   const List &GetSelection() const { return selection; }
   /* Null hides the focus box. */
   void SetFocusNode(cui::Snapshot *node);
   cui::Snapshot *GetFocusNode() const { return focusNode; }
   /* Scrolls as little as shows the node's cell (its top left when the cell is larger). */
   void ScrollToNode(cui::Snapshot *node);
   /* Every snapshot of the tree, parents before children. */
   void SelectAll();
   /* The selection and every descendant of it, each once, then deleteRequested. */
   void DeleteWithChildren();
   Gtk::Menu &GetContextMenu() { return contextMenu; }

protected:
   typedef std::pair<Gnome::Canvas::Text *, Gnome::Canvas::Pixbuf *> NodeItems;

   /* Drawing, for the constructor and Rebuild. */
   Gnome::Canvas::Line *AddConnector(Gnome::Canvas::Group &group, unsigned parentRow,
                                     unsigned parentColumn, unsigned row, unsigned column);
   Gnome::Canvas::Line *CreateLine(Gnome::Canvas::Group &group,
                                   const Gnome::Canvas::Points &points);
   NodeItems AddNode(Gnome::Canvas::Group &group, cui::Snapshot *node,
                     const Glib::ustring &caption, const Glib::RefPtr<Gdk::Pixbuf> &picture,
                     unsigned row, unsigned column);
   NodeItems PlaceNode(Gnome::Canvas::Group &group, cui::Snapshot *node,
                       const Glib::ustring &caption, Gnome::Canvas::Pixbuf *picture,
                       unsigned row, unsigned column);
   Gnome::Canvas::Text *CreateCaption(Gnome::Canvas::Group &group, double x, double y,
                                      const Glib::ustring &text);
   void StyleCaption(Gnome::Canvas::Text *caption, const Glib::ustring &text);
   static unsigned ToNodeColumn(unsigned layoutColumn);
   /* node null: the root. */
   Glib::RefPtr<Gdk::Pixbuf> GetNodePicture(cui::Snapshot *node, int width, int height);
   /* The colour of the selection boxes and of the focus box. */
   void UpdateHighlight();

   /* Handlers. */
   void OnStyleChanged(const Glib::RefPtr<Gtk::Style> &previous);
   bool OnItemEvent(GdkEvent *event, cui::Snapshot *node);
   bool OnButtonPress(GdkEventButton *event);
   bool OnKeyPress(GdkEventKey *event);

   ui::VM *vm;
   cui::SnapshotTree *tree;   /* null: the VM's own */

   /*
    * The tip group of the canvas: off from construction on, so its text
    * is kept and never shown.
    */
   struct TipGroup {
      bool enabled = false;
      Glib::ustring text;
   } tooltips;

   /* Under the root: the root node and the focus box; lives as long as the viewer. */
   Gnome::Canvas::Group staticGroup;
   /*
    * Made by each rebuild for everything else, with the selection boxes
    * in a first group of their own (below every line, picture and
    * caption; lowering each box instead would cost a walk of the group
    * per node).  Owned; its items go with it.
    */
   Gnome::Canvas::Group *nodeGroup = nullptr;
   Gnome::Canvas::Group *boxGroup = nullptr;
   Gnome::Canvas::Text *rootCaption = nullptr;     /* owned */
   Gnome::Canvas::Pixbuf *rootPicture = nullptr;   /* owned */
   /* Every caption with the full text it shows fitted. */
   std::vector<std::pair<Gnome::Canvas::Text *, Glib::ustring>> captions;
   std::vector<Gnome::Canvas::Line *> lines;
   /* Every node drawn (You Are Here too, not the root) with its picture. */
   std::vector<std::pair<cui::Snapshot *, Gnome::Canvas::Pixbuf *>> nodePictures;
   double zoom = 1.0;

   Gtk::Menu contextMenu;
   Gtk::MenuItem goToItem;
   Gtk::MenuItem takeSnapshotItem;
   Gtk::MenuItem cloneItem;
   Gtk::MenuItem deleteItem;
   Gtk::MenuItem deleteWithChildrenItem;
   Gtk::MenuItem selectAllItem;

   List selection;
   std::unordered_set<cui::Snapshot *> selected;   /* the selection's members */
   cui::Snapshot *focusNode = nullptr;
   /* Of the focus node, to find it in the next drawing; -1 for none (You Are Here is 0). */
   int focusUid = -1;
   cui::Snapshot *anchor = nullptr;
   int anchorUid = 0;

   std::unordered_map<cui::Snapshot *, NodeItems> nodeItems;
   std::unordered_map<cui::Snapshot *, Gnome::Canvas::Rect *> selectionBoxes;
   Gnome::Canvas::Rect *focusBox = nullptr;
   /* Where the focus box was moved from (0, 0). */
   double focusBoxX = 0.0;
   double focusBoxY = 0.0;
   Glib::RefPtr<Gdk::Bitmap> focusStipple;
   bool restyling = false;

   /*
    * The pictures of the current picture size: the image sources keep a
    * size only while somebody holds it, and a rebuild lets go of every
    * picture before it draws them again.
    */
   std::map<lui::pixbuf::Base *, Glib::RefPtr<Gdk::Pixbuf>> pictures;
   int picturesSize = 0;

private:
   void UpdateMenu();
   bool IsDrawn(cui::Snapshot *node) const { return nodeItems.count(node) != 0; }
   int PictureSize() const;
   lui::pixbuf::Base &ChoosePicture(cui::Snapshot *node);
   void SetTip(const Glib::ustring &text, bool hand);
   void EmitGoToIfOne();
   static void LogModelError(const char *what, const cui::Error &e);
};

} // namespace snapshot
} // namespace ui

#endif
