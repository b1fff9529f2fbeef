/* The snapshot tree canvas; see snapshotViewer.h. */
#include "zeliLinux/views/snapshotViewer.h"

#include <gdk/gdkkeysyms.h>
#include <math.h>

#include <algorithm>
#include <utility>

#include "cui/snapshotLayout.h"
#include "cui/snapshotTree.h"
#include "lui/imageRegistry.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/views/vm.h"

namespace ui {
namespace snapshot {

using namespace Gnome::Canvas;

namespace {

// Canvas units rather than pixels: set_pixels_per_unit scales them, so the positions worked out
// from these constants hold at every zoom.
const double kCell = 70.0;
const double kMargin = 30.0;
const double kPictureUnits = 32.0;
/* Rows of the 1 x 2 focus stipple: the first drawn, the second clear. */
const char kFocusBits[] = {'\xff', '\x00'};
const char kUnknown[] = "Unknown";
const char kYouAreHere[] = "You Are Here";

// The layout grid also has cells of other kinds, which carry no node. Rebuild skips those, and
// OnKeyPress refuses to move the focus to them.
bool IsNodeCell(int kind)
{
   return kind == cui::SnapshotLayout::CELL_SNAPSHOT ||
          kind == cui::SnapshotLayout::CELL_YOU_ARE_HERE;
}

// GDK colour components are 16 bits wide; the high byte is the 8-bit value, so 0xD9D9 gives 0xD9.
guint8 Channel(gushort component)
{
   return static_cast<guint8>(component >> 8);
}

} // namespace

Viewer::Viewer(ui::VM &vm, cui::SnapshotTree *tree)
   : vm(&vm),
     tree(tree),
     staticGroup(*root(), 0, 0),
     goToItem("_Go to Snapshot", true),
     takeSnapshotItem("_Take Snapshot of this Virtual Machine...", true),
     cloneItem("_Clone from Snapshot", true),
     deleteItem("_Delete Snapshot", true),
     deleteWithChildrenItem("_Delete Snapshot and Children", true),
     selectAllItem("Select _All Snapshots", true)
{
   for (Gtk::MenuItem *item : {&goToItem, &takeSnapshotItem, &cloneItem, &deleteItem,
                               &deleteWithChildrenItem, &selectAllItem}) {
      item->show();
      contextMenu.append(*item);
   }
   // Emits without the check in EmitGoToIfOne, because UpdateMenu shows this item only while
   // exactly one node other than You Are Here is selected.
   goToItem.signal_activate().connect([this] { goToRequested.emit(); });
   // The explicit this-> matters: a plain vm here would name the constructor's parameter, which
   // the lambda does not capture.
   takeSnapshotItem.signal_activate().connect([this] { this->vm->TakeSnapshot(); });
   cloneItem.signal_activate().connect([this] { cloneRequested.emit(); });
   deleteItem.signal_activate().connect([this] { deleteRequested.emit(); });
   deleteWithChildrenItem.signal_activate().connect(sigc::mem_fun(*this, &Viewer::DeleteWithChildren));
   selectAllItem.signal_activate().connect(sigc::mem_fun(*this, &Viewer::SelectAll));

   // Unmanaged: they must outlive a destruction of the canvas from outside.
   rootPicture = new Pixbuf(staticGroup, 0, 0, GetNodePicture(nullptr, 32, 32));
   // The pixbuf is already rendered at the zoomed pixel size, so its size must be read as pixels.
   // Read as canvas units, it would be scaled by the zoom a second time.
   rootPicture->property_width_in_pixels() = true;
   rootPicture->property_height_in_pixels() = true;
   Glib::ustring name = kUnknown;
   try {
      name = this->vm->GetName();
   } catch (const cui::Error &e) {
      LogModelError("the virtual machine's name", e);
   }
   // With a null node PlaceNode makes no selection box and connects no events. That is what allows
   // this call before Rebuild has made boxGroup, which is still null here.
   rootCaption = PlaceNode(staticGroup, nullptr, name, rootPicture, 0, 0).first;

   // A drawing smaller than the window then stays at the top left instead of being centred.
   set_center_scroll_region(false);
   // Made at (0, 0) to agree with the initial focusBoxX and focusBoxY, since SetFocusNode moves
   // the box by offsets from there. Its parent is the static group, so deleting nodeGroup in a
   // rebuild does not take it along.
   focusBox = Gtk::manage(new Rect(staticGroup, 0, 0, kCell, kCell));
   focusBox->hide();
   focusStipple = Gdk::Bitmap::create(kFocusBits, 1, 2);

   signal_style_changed().connect(sigc::mem_fun(*this, &Viewer::OnStyleChanged));
   signal_key_press_event().connect(sigc::mem_fun(*this, &Viewer::OnKeyPress));
   signal_button_press_event().connect(sigc::mem_fun(*this, &Viewer::OnButtonPress));
   auto highlight = [this](GdkEventFocus *) {
      UpdateHighlight();
      return false;
   };
   // The slot returns false so that the canvas's own focus handling still runs. Both directions
   // need it because the box colour depends on has_focus().
   signal_focus_in_event().connect(highlight);
   signal_focus_out_event().connect(highlight);
   tooltips.enabled = false;
   set_can_focus(true);

   // Must come last: it restyles rootCaption and hides focusBox, so both have to exist.
   Rebuild();
}

Viewer::~Viewer()
{
   // The body runs before the members and the base class are destroyed, so staticGroup and the
   // canvas root are still there while the items inside them are deleted.
   delete nodeGroup;
   delete rootCaption;
   delete rootPicture;
}

cui::SnapshotTree *
Viewer::GetTree() const
{
   return tree != nullptr ? tree : vm->GetSnapshotTree();
}

void
Viewer::LogModelError(const char *what, const cui::Error &e)
{
   Warning("SnapshotViewer: cannot read %s: %s\n", what, e.what());
}

int
Viewer::PictureSize() const
{
   return static_cast<int>(zoom * kPictureUnits);
}

// Nodes sit in even layout columns, so layout column 4 is node column 2. An odd column would be
// cut down to its left neighbour without notice, hence the assertion.
unsigned
Viewer::ToNodeColumn(unsigned layoutColumn)
{
   ASSERT(layoutColumn % 2 == 0);
   return layoutColumn / 2;
}

lui::pixbuf::Base &
Viewer::ChoosePicture(cui::Snapshot *node)
{
   namespace reg = lui::pixbuf::registry;
   if (node == nullptr) {
      return reg::File("snap-root.svg");
   }
   try {
      if (node->IsYouAreHere()) {
         switch (vm->GetExecState()) {
         case cui::VM::POWERED_ON:
            return reg::File("snap-here-on.svg");
         case cui::VM::SUSPENDED:
            return reg::File("snap-here-suspend.svg");
         default:
            return reg::File("snap-here-off.svg");
         }
      }
      // Clones are looked at before the power state, so a snapshot that has clones shows the lock
      // even if it was taken with the machine running.
      if (node->HasClones()) {
         return reg::File("snap-lock.svg");
      }
      switch (node->GetPowerState()) {
      case cui::Snapshot::POWER_ON:
         return reg::snapshotTemplateOn;
      case cui::Snapshot::POWER_SUSPENDED:
         return reg::snapshotTemplatePause;
      default:
         break;
      }
   } catch (const cui::Error &e) {
      LogModelError("a snapshot's state", e);
   }
   // Reached by a snapshot whose power state is neither on nor suspended, and by any node whose
   // state could not be read. Every branch for You Are Here above returns, so it gets here only
   // after an error and is then drawn as powered off.
   return node->IsYouAreHere() ? reg::File("snap-here-off.svg") : reg::File("snap-shot.svg");
}

Glib::RefPtr<Gdk::Pixbuf>
Viewer::GetNodePicture(cui::Snapshot *node, int width, int height)
{
   lui::pixbuf::Base &source = ChoosePicture(node);
   if (width != height) {
      return source.GetAtSize(width, height);
   }
   // The cache holds one square size at a time. Going from zoom 1 to 1.5 changes the size from 32
   // to 48, and the first request at 48 empties the map. Non-square requests return earlier and
   // leave the cache alone.
   if (width != picturesSize) {
      pictures.clear();
      picturesSize = width;
   }
   // Indexing adds an empty entry for a new source, which is filled below. Nodes with the same
   // source then share one pixbuf.
   Glib::RefPtr<Gdk::Pixbuf> &held = pictures[&source];
   if (!held) {
      held = source.GetAtSize(width, height);
   }
   return held;
}

Line *
Viewer::CreateLine(Group &group, const Points &points)
{
   Line *line = Gtk::manage(new Line(group, points));
   line->property_arrow_shape_a() = 8.0;
   line->property_arrow_shape_b() = 12.0;
   line->property_arrow_shape_c() = 4.0;
   line->property_last_arrowhead() = true;
   line->property_fill_color_gdk() = get_style()->get_base(Gtk::STATE_SELECTED);
   line->property_width_units() = 2.0;
   line->property_cap_style() = Gdk::CAP_PROJECTING;
   // The group owns the line; this list exists so that OnStyleChanged can recolour it. Rebuild has
   // to clear the list whenever it deletes the group.
   lines.push_back(line);
   return line;
}

/* From below the parent's caption (or just right of its picture) to just left of the child's picture. */
Line *
Viewer::AddConnector(Group &group, unsigned parentRow, unsigned parentColumn, unsigned row,
                     unsigned column)
{
   // 46 is the middle of a picture (30 + 32 / 2), and 27.5 ends the arrow 2.5 units short of its
   // left edge at 30. For a parent at (0, 0) and a child in row 1, column 1, the points are (46,
   // 100), (46, 116) and (97.5, 116). In one row it is a single segment, from (64.5, 46) to (97.5,
   // 46) for columns 0 and 1.
   const double y = kCell * row + 46;
   const double endX = kCell * column + 27.5;
   Points points;
   if (parentRow == row) {
      points.push_back(Gnome::Art::Point(kCell * parentColumn + 64.5, y));
   } else {
      const double x = kCell * parentColumn + 46;
      points.push_back(Gnome::Art::Point(x, kCell * parentRow + 100));
      points.push_back(Gnome::Art::Point(x, y));
   }
   points.push_back(Gnome::Art::Point(endX, y));
   return CreateLine(group, points);
}

Viewer::NodeItems
Viewer::AddNode(Group &group, cui::Snapshot *node, const Glib::ustring &caption,
                const Glib::RefPtr<Gdk::Pixbuf> &picture, unsigned row, unsigned column)
{
   // Created at the origin because PlaceNode asserts that the bounds start there before it moves
   // the item.
   Pixbuf *item = Gtk::manage(new Pixbuf(group, 0, 0, picture));
   item->property_width_in_pixels() = true;
   item->property_height_in_pixels() = true;
   nodePictures.push_back(std::make_pair(node, item));
   return PlaceNode(group, node, caption, item, row, column);
}

Viewer::NodeItems
Viewer::PlaceNode(Group &group, cui::Snapshot *node, const Glib::ustring &caption,
                  Pixbuf *picture, unsigned row, unsigned column)
{
   double x1, y1, x2, y2;
   // Measured before the move, so that x2 - x1 and y2 - y1 are the picture's size. Calling
   // PlaceNode twice on one picture would trip the assertion.
   picture->get_bounds(x1, y1, x2, y2);
   ASSERT(fabs(x1) < 1e-6 && fabs(y1) < 1e-6);
   const double left = kCell * column + kMargin;
   const double top = kCell * row + kMargin;
   picture->move(left, top);
   const double w = x2 - x1;
   const double h = y2 - y1;

   if (node != nullptr) {
      Rect *box = Gtk::manage(new Rect(*boxGroup, 0, 0, kCell, kCell));
      selectionBoxes[node] = box;
      // Centres the 70-unit box on the picture and starts it 5 units above. With a picture 32 wide
      // in column 0, row 0, the box starts at (30 - 19, 25) = (11, 25) and reaches to (81, 95).
      box->move(left - (kCell - w) / 2, top - 5);
      box->hide();
   }
   Text *text;
   if (node != nullptr) {
      text = CreateCaption(group, left + w / 2, top + h, caption);
   } else {
      // The root's caption is owned, like its picture.
      text = new Text(group, left + w / 2, top + h, "");
      text->property_anchor() = Gtk::ANCHOR_N;
      text->property_justification() = Gtk::JUSTIFY_CENTER;
      StyleCaption(text, caption);
      captions.push_back(std::make_pair(text, caption));
   }
   if (node != nullptr) {
      // Picture and caption both answer for the node, with the node bound as the handler's second
      // argument. Lines and boxes get no handler, so a press on them reaches OnButtonPress.
      picture->signal_event().connect(sigc::bind(sigc::mem_fun(*this, &Viewer::OnItemEvent), node));
      text->signal_event().connect(sigc::bind(sigc::mem_fun(*this, &Viewer::OnItemEvent), node));
      nodeItems[node] = NodeItems(text, picture);
   }
   return NodeItems(text, picture);
}

Text *
Viewer::CreateCaption(Group &group, double x, double y, const Glib::ustring &text)
{
   Text *caption = Gtk::manage(new Text(group, x, y, ""));
   caption->property_anchor() = Gtk::ANCHOR_N;
   caption->property_justification() = Gtk::JUSTIFY_CENTER;
   StyleCaption(caption, text);
   captions.push_back(std::make_pair(caption, text));
   return caption;
}

// Takes the full text each time, since the item itself holds only the shortened form and could not
// grow back when the zoom increases. Font and size are set first because the fitting measures with
// the caption's own layout. At zoom 1.5 that means 12 points and a width of 105 - 4 = 101 pixels.
void
Viewer::StyleCaption(Text *caption, const Glib::ustring &text)
{
   Glib::RefPtr<Gtk::Style> style = get_style();
   caption->property_font_desc() = style->get_font();
   caption->property_size_points() = 8.0 * zoom;
   caption->property_fill_color_gdk() = style->get_text(Gtk::STATE_NORMAL);
   caption->property_text() =
      lui::EllipsizeText(text, caption->get_layout(), static_cast<int>(zoom * kCell) - 4, 2);
}

void
Viewer::Rebuild()
{
   cui::SnapshotTree *t = GetTree();
   Glib::ustring vmName = kUnknown;
   try {
      vmName = vm->GetName();
   } catch (const cui::Error &e) {
      LogModelError("the virtual machine's name", e);
   }
   StyleCaption(rootCaption, vmName);

   // Takes every managed box, line, picture and caption of the last drawing with it. The
   // containers cleared below then hold dangling pointers, so nothing may walk them before they
   // are emptied. On the first call the group is null and the delete does nothing.
   delete nodeGroup;
   nodeGroup = new Group(*root(), 0, 0);
   boxGroup = Gtk::manage(new Group(*nodeGroup, 0, 0));

   captions.clear();
   captions.push_back(std::make_pair(rootCaption, vmName));
   lines.clear();
   nodePictures.clear();
   nodeItems.clear();
   selectionBoxes.clear();
   focusBox->hide();
   anchor = nullptr;
   // The old drawing's nodes may be gone with a refill (their addresses taken by new
   // ones): only uids carry over, and every new box starts hidden.
   focusNode = nullptr;
   // Cleared directly and not through SetSelection, which would set anchorUid to 0 and lose the
   // snapshot to be selected again, and would also tell listeners about a half-built drawing.
   selection.clear();
   selected.clear();

   cui::SnapshotLayout layout(t);
   const cui::Matrix<cui::SnapshotLayout::Node> &m = layout.GetMatrix();
   cui::Snapshot *current = t->GetCurrent();
   // An undo point shows as a checkpoint item, a snapshot in files as the current one.
   bool hasItems = false;
   try {
      hasItems = t->HasCheckpointItems() || t->HasCurrentSnapshot();
   } catch (const cui::Error &e) {
      LogModelError("whether the virtual machine has snapshots", e);
   }
   const int s = PictureSize();

   for (unsigned r = 0; r < m.GetRows(); r++) {
      for (unsigned c = 0; c < m.GetColumns(); c++) {
         const cui::SnapshotLayout::Node &cell = m.At(r, c);
         if (!IsNodeCell(cell.kind)) {
            continue;
         }
         cui::Snapshot *node = cell.snapshot;
         Glib::RefPtr<Gdk::Pixbuf> picture = GetNodePicture(node, s, s);
         // The root's position is the default, so top-level snapshots hang from the root, and so
         // does You Are Here when there are no items or no current snapshot.
         cui::SnapshotLayout::Position from{0, 0};
         Glib::ustring caption = kYouAreHere;
         if (cell.kind == cui::SnapshotLayout::CELL_SNAPSHOT) {
            cui::Snapshot *parent = node->GetParent();
            if (parent != nullptr && !parent->IsRoot()) {
               from = layout.GetPosition(parent);
            }
            try {
               caption = node->GetDisplayName();
            } catch (const cui::Error &e) {
               LogModelError("a snapshot's name", e);
               caption = kUnknown;
            }
         } else if (hasItems && current != nullptr) {
            from = layout.GetPosition(current);
         }
         AddConnector(*nodeGroup, from.row, ToNodeColumn(from.column), r, ToNodeColumn(c));
         AddNode(*nodeGroup, node, caption, picture, r, ToNodeColumn(c));
         // An anchorUid of 0 means no anchor, and it is also You Are Here's uid. A lone You Are
         // Here is therefore not selected again after a rebuild.
         if (cell.kind == cui::SnapshotLayout::CELL_SNAPSHOT && anchorUid != 0 &&
             node->GetUID() == anchorUid) {
            anchor = node;
         }
         // Here -1 stands for none, so unlike the anchor the focus can come back to You Are Here
         // with its uid 0.
         if (focusUid >= 0 && node->GetUID() == focusUid) {
            focusNode = node;
         }
      }
   }
   // The focused snapshot is no longer drawn. Its uid is dropped so that later rebuilds stop
   // looking for it.
   if (focusNode == nullptr) {
      focusUid = -1;
   }

   // A multiple selection does not survive a rebuild: it shrinks to the anchor, the node last
   // selected alone. Both branches go through SetSelection, so selectionChanged is emitted once
   // either way.
   if (anchor != nullptr) {
      Select(anchor, false);
   } else {
      SetSelection(List());
   }
   // The root's row and column are there even when the tree is empty.
   const unsigned columns = std::max(m.GetColumns(), 1u);
   const unsigned rows = std::max(m.GetRows(), 1u);
   // Five layout columns hold node columns 0 to 2, giving 2 x 70 + 100 = 240 units, enough for the
   // last selection box, which ends at 221. Three rows give 3 x 70 + 30 = 240. An empty tree still
   // gets 100 x 100 for the root.
   set_scroll_region(0, 0, (columns / 2) * kCell + 100, rows * kCell + 30);
   UpdateHighlight();
}

void
Viewer::SetZoom(double factor)
{
   // Set first, because StyleCaption, PictureSize and ScrollToNode all read the member.
   zoom = factor;
   for (const auto &c : captions) {
      StyleCaption(c.first, c.second);
   }
   const int s = PictureSize();
   // The root's picture is not in nodePictures and has to be replaced by hand, whereas its caption
   // is in captions and was restyled above.
   rootPicture->property_pixbuf() = GetNodePicture(nullptr, s, s);
   for (const auto &p : nodePictures) {
      p.second->property_pixbuf() = GetNodePicture(p.first, s, s);
   }
   set_pixels_per_unit(zoom);
   // Scrolling waits for the new scale, since ScrollToNode works in pixels at the current zoom.
   if (anchor != nullptr) {
      ScrollToNode(anchor);
   }
}

/* Setting the background raises the style signal again, inside this handler. */
void
Viewer::OnStyleChanged(const Glib::RefPtr<Gtk::Style> &)
{
   if (restyling) {
      return;
   }
   restyling = true;
   ensure_style();
   modify_bg(Gtk::STATE_NORMAL, get_style()->get_base(Gtk::STATE_NORMAL));
   UpdateHighlight();
   const Gdk::Color lineColor = get_style()->get_base(Gtk::STATE_SELECTED);
   for (Line *line : lines) {
      line->property_fill_color_gdk() = lineColor;
   }
   for (const auto &c : captions) {
      StyleCaption(c.first, c.second);
   }
   restyling = false;
}

void
Viewer::UpdateHighlight()
{
   Glib::RefPtr<Gtk::Style> style = get_style();
   const Gdk::Color c = style->get_base(has_focus() ? Gtk::STATE_SELECTED : Gtk::STATE_ACTIVE);
   // Packs the colour as 0xRRGGBBAA. The alpha of 0x60 is 96 of 255, about 38 percent, so the box
   // is a translucent tint. Red 0x4A4A, green 0x9090 and blue 0xD9D9 give 0x4A90D960.
   const guint rgba = (guint(Channel(c.get_red())) << 24) | (guint(Channel(c.get_green())) << 16) |
                      (guint(Channel(c.get_blue())) << 8) | 0x60;
   for (const auto &b : selectionBoxes) {
      b.second->property_fill_color_rgba() = rgba;
   }
   focusBox->property_outline_stipple() = focusStipple;
   focusBox->property_outline_color_gdk() = style->get_text(Gtk::STATE_NORMAL);
}

/* Selection and input. */

void
Viewer::SetSelection(const List &list)
{
   SetSelection(List(list));
}

// Apart from the reset inside Rebuild, every change of the selection comes through here. It keeps
// the list, the set, the anchor, the menu and the boxes in step, and emits the signal last so that
// listeners see the finished state.
void
Viewer::SetSelection(List &&list)
{
   if (list.size() == 1) {
      ASSERT(list.front() != nullptr);
   } else {
      for (cui::Snapshot *n : list) {
         ASSERT_BUG(75156, n != nullptr);
      }
   }
   selection = std::move(list);
   std::unordered_set<cui::Snapshot *> previous;
   previous.swap(selected);
   selected.reserve(selection.size());
   selected.insert(selection.begin(), selection.end());
   // UpdateMenu reads both the list and the set, so it can run only once both are new.
   UpdateMenu();

   // Several nodes leave the anchor as it was. Selecting A alone and then adding B keeps A as the
   // anchor, and a rebuild then selects A.
   if (selection.empty()) {
      anchor = nullptr;
      anchorUid = 0;
   } else if (selection.size() == 1) {
      anchor = selection.front();
      anchorUid = anchor->GetUID();
   }
   // Only the boxes whose node came or went: every other one shows what it should already.
   for (cui::Snapshot *n : previous) {
      auto box = selected.count(n) == 0 ? selectionBoxes.find(n) : selectionBoxes.end();
      if (box != selectionBoxes.end()) {
         box->second->hide();
      }
   }
   for (cui::Snapshot *n : selected) {
      // A selected node without a box, one that is not in the current drawing, is passed over but
      // stays in the selection.
      auto box = previous.count(n) == 0 ? selectionBoxes.find(n) : selectionBoxes.end();
      if (box != selectionBoxes.end()) {
         box->second->show();
      }
   }
   selectionChanged.emit(selection);
}

void
Viewer::UpdateMenu()
{
   // With nothing selected, just Take Snapshot and Select All remain visible. You Are Here alone
   // can be cloned, under a different label, but not deleted or gone to. Among several nodes it
   // hides plain Delete, while Delete with Children stays.
   cui::Snapshot *here = GetTree()->GetYouAreHere();
   const bool youAreHereIn = here != nullptr && IsSelected(here);
   const bool one = selection.size() == 1;
   const bool lone = one && youAreHereIn;
   cloneItem.set_visible(one);
   goToItem.set_visible(one && !lone);
   deleteItem.set_visible(one ? !lone : selection.size() > 1 && !youAreHereIn);
   deleteWithChildrenItem.set_visible(one ? !lone : selection.size() > 1);
   const bool removable = vm->CanRemoveSnapshots();
   deleteItem.set_sensitive(removable);
   deleteWithChildrenItem.set_sensitive(removable);
   selectAllItem.set_visible(!lone);
   if (one) {
      cloneItem.set_label(lone ? "_Clone this Virtual Machine..." : "_Clone this Snapshot...");
      deleteItem.set_label("_Delete Snapshot");
      deleteWithChildrenItem.set_label("Delete Snapshot and Childre_n");
      // Stays false when the question fails, so the item is then greyed out.
      bool canClone = false;
      try {
         canClone = vm->CanClone(selection.front()->GetUID(), 2, nullptr);
      } catch (const cui::Error &e) {
         LogModelError("whether the virtual machine can be cloned", e);
      }
      cloneItem.set_sensitive(canClone);
   } else if (selection.size() > 1) {
      deleteItem.set_label("_Delete Snapshots");
      deleteWithChildrenItem.set_label("Delete Snapshots and Childre_n");
   }
}

void
Viewer::Select(cui::Snapshot *node, bool add)
{
   List list;
   if (add) {
      if (node->IsYouAreHere()) {
         return;
      }
      // You Are Here is never combined with snapshots, so it leaves before the new node joins.
      // Listeners then hear two changes, one for the removal and one for the addition.
      for (cui::Snapshot *n : selection) {
         if (n->IsYouAreHere()) {
            Deselect(n);
            // Deselect has just replaced the list this loop walks, so its iterators are invalid
            // and the loop must end here.
            break;
         }
      }
      list = selection;
      if (!IsSelected(node)) {
         list.push_back(node);
      }
   } else {
      list.push_back(node);
   }
   SetSelection(std::move(list));
   if (!add) {
      ScrollToNode(node);
   }
}

void
Viewer::Deselect(cui::Snapshot *node)
{
   // Works on a copy that SetSelection then moves in. A node that is not selected leaves the list
   // unchanged, yet the signal is still emitted. If one node remains, it becomes the new anchor.
   List list = selection;
   auto it = std::find(list.begin(), list.end(), node);
   if (it != list.end()) {
      list.erase(it);
   }
   SetSelection(std::move(list));
}

bool
Viewer::IsSelected(cui::Snapshot *node) const
{
   return selected.count(node) != 0;
}

void
Viewer::SelectAll()
{
   cui::Snapshot *top = GetTree()->GetRoot();
   SetSelection(top != nullptr ? top->GetAllDescendants() : List());
}

/*
 * A selected node that lies below one whose descendants are in already
 * adds nothing of its own, so each subtree is walked once when parents
 * come first (as SelectAll gives them).
 */
void
Viewer::DeleteWithChildren()
{
   // Each node in the new list, and whether it came in as a descendant.
   std::unordered_map<cui::Snapshot *, bool> in;
   in.reserve(selection.size());
   List list;
   for (cui::Snapshot *n : selection) {
      if (in.emplace(n, false).second) {
         list.push_back(n);
      }
   }
   // The descendants in pre-order, as GetAllDescendants lists them, without making the list.
   std::vector<cui::Snapshot *> stack;
   // For a chain A, B, C with A and C selected, the list starts as A, C. Walking A adds B and
   // marks C as a descendant, so C is skipped when its turn comes, and the result is A, C, B.
   for (cui::Snapshot *n : selection) {
      if (in[n]) {
         continue;
      }
      // Children are pushed in reverse so that the first one is popped first. The iterator pair
      // relies on both GetChildren calls giving the same container.
      stack.assign(n->GetChildren().rbegin(), n->GetChildren().rend());
      while (!stack.empty()) {
         cui::Snapshot *d = stack.back();
         stack.pop_back();
         auto added = in.emplace(d, true);
         if (added.second) {
            list.push_back(d);
         } else {
            // The node was selected itself and is already listed. The mark only records that its
            // subtree is covered by this walk.
            added.first->second = true;
         }
         stack.insert(stack.end(), d->GetChildren().rbegin(), d->GetChildren().rend());
      }
   }
   // The selection has to be widened before the signal, because whoever handles deleteRequested
   // takes the selection as what to delete.
   SetSelection(std::move(list));
   deleteRequested.emit();
}

void
Viewer::SetFocusNode(cui::Snapshot *node)
{
   focusNode = node;
   focusUid = node != nullptr ? node->GetUID() : -1;
   auto it = node != nullptr ? nodeItems.find(node) : nodeItems.end();
   if (it != nodeItems.end()) {
      double x1, y1, x2, y2;
      it->second.second->get_bounds(x1, y1, x2, y2);
      // Canvas items move by an offset, not to a position, so the last move is undone first. The
      // new place matches the node's selection box: a picture at (100, 30), 32 wide, gives (81,
      // 25). Both parent groups sit at (0, 0), so bounds from one are valid in the other.
      focusBox->move(-focusBoxX, -focusBoxY);
      focusBoxX = x1 - (kCell - (x2 - x1)) / 2;
      focusBoxY = y1 - 5;
      focusBox->move(focusBoxX, focusBoxY);
      focusBox->show();
   } else {
      focusBox->hide();
   }
   update_now();
}

void
Viewer::ScrollToNode(cui::Snapshot *node)
{
   ASSERT(node != nullptr);
   auto it = selectionBoxes.find(node);
   if (it == selectionBoxes.end()) {
      return;
   }
   double x1, y1, x2, y2;
   it->second->get_bounds(x1, y1, x2, y2);
   // Item bounds are in canvas units while the adjustments count pixels, hence the factor. It
   // needs no offset because the scroll region starts at (0, 0).
   x1 *= zoom;
   y1 *= zoom;
   x2 *= zoom;
   y2 *= zoom;
   Gtk::Adjustment *ha = get_hadjustment();
   Gtk::Adjustment *va = get_vadjustment();
   double h = ha->get_value(), hp = ha->get_page_size();
   double v = va->get_value(), vp = va->get_page_size();
   if (h > x1) {
      h = x1;
   } else if (x2 > h + hp) {
      h += x2 - (h + hp);
   }
   if (v > y1) {
      v = y1;
   } else if (y2 > v + vp) {
      v += y2 - (v + vp);
   }
   // With a page of 300 at offset 0, a cell from 291 to 361 moves the offset to 61. With a page of
   // only 50 the offset would be 311 and cut off the left edge, so the minimum brings it back to
   // 291.
   scroll_to(static_cast<int>(std::min(x1, h)), static_cast<int>(std::min(y1, v)));
}

void
Viewer::SetTip(const Glib::ustring &text, bool hand)
{
   tooltips.text = text;
   if (tooltips.enabled) {
      set_tooltip_text(text);
   }
   Glib::RefPtr<Gdk::Window> window = get_window();
   // There is no window before the widget is realized; the text is kept even then.
   if (window) {
      if (hand) {
         window->set_cursor(Gdk::Cursor(Gdk::HAND2));
      } else {
         window->set_cursor();
      }
   }
}

void
Viewer::EmitGoToIfOne()
{
   if (selection.size() == 1 && !selection.front()->IsYouAreHere()) {
      goToRequested.emit();
   }
}

bool
Viewer::OnItemEvent(GdkEvent *event, cui::Snapshot *node)
{
   switch (event->type) {
   case GDK_BUTTON_PRESS:
   case GDK_2BUTTON_PRESS: {
      if (!has_focus()) {
         grab_focus();
      }
      SetFocusNode(node);
      const GdkEventButton &b = event->button;
      if (b.button != 3) {
         if ((b.state & GDK_CONTROL_MASK) != 0) {
            if (IsSelected(node)) {
               Deselect(node);
            } else {
               Select(node, true);
            }
         } else if ((b.state & GDK_SHIFT_MASK) != 0) {
            // Both ends are nodes of this drawing, so the layout finds both.
            if (selection.size() == 1 && IsDrawn(selection.front())) {
               cui::SnapshotLayout layout(GetTree());
               SetSelection(layout.GetPathBetween(selection.front(), node));
            }
         } else {
            Select(node, false);
         }
      } else if (!IsSelected(node)) {
         Select(node, false);
      }
      if (event->type == GDK_BUTTON_PRESS && b.button == 3) {
         // The VM may have started or stopped since the selection was made.
         UpdateMenu();
         contextMenu.popup(3, b.time);
      } else if (event->type == GDK_2BUTTON_PRESS && b.button == 1 && !node->IsYouAreHere()) {
         EmitGoToIfOne();
      }
      // Stops the event here; otherwise OnButtonPress would clear the selection just made.
      return true;
   }
   case GDK_ENTER_NOTIFY:
      if (node->IsYouAreHere()) {
         SetTip("Current virtual machine state", true);
      } else if (node->IsValid()) {
         Glib::ustring name = kUnknown;
         try {
            name = node->GetDisplayName();
         } catch (const cui::Error &e) {
            LogModelError("a snapshot's name", e);
         }
         SetTip(name, true);
      } else {
         SetTip("", false);
      }
      return false;
   case GDK_LEAVE_NOTIFY:
      SetTip("", false);
      return false;
   default:
      return false;
   }
}

/* A press that no node took: empty canvas, the root, a connector, the margin of a cell. */
bool
Viewer::OnButtonPress(GdkEventButton *)
{
   // This also forgets the anchor, so the next rebuild selects nothing. The focus node stays, and
   // the arrow keys go on from it.
   SetSelection(List());
   return true;
}

bool
Viewer::OnKeyPress(GdkEventKey *event)
{
   typedef cui::SnapshotLayout Grid;
   Grid layout(GetTree());
   const cui::Matrix<Grid::Node> &m = layout.GetMatrix();
   Grid::Position start{0, 0};
   // Arrow keys start from the focus node, then from the node last added to the selection, and
   // otherwise from the root at (0, 0).
   if (focusNode != nullptr) {
      start = layout.GetPosition(focusNode);
   } else if (!selection.empty()) {
      start = layout.GetPosition(selection.back());
   }
   const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
   const bool shift = (event->state & GDK_SHIFT_MASK) != 0;

   int direction;
   switch (event->keyval) {
   case GDK_Return:
   case GDK_ISO_Enter:
      EmitGoToIfOne();
      return true;
   case GDK_space:
      if (ctrl && focusNode != nullptr) {
         if (IsSelected(focusNode)) {
            Deselect(focusNode);
         } else {
            Select(focusNode, true);
         }
      } else {
         EmitGoToIfOne();
      }
      return true;
   case GDK_A:
   case GDK_a:
      if (!ctrl) {
         // Leaves a plain letter to the handlers that come after.
         return false;
      }
      SelectAll();
      return true;
   case GDK_Up:
   case GDK_KP_Up:
      direction = Grid::NAV_UP;
      break;
   case GDK_Down:
   case GDK_KP_Down:
      direction = Grid::NAV_DOWN;
      break;
   case GDK_Left:
   case GDK_KP_Left:
      direction = Grid::NAV_LEFT;
      break;
   case GDK_Right:
   case GDK_KP_Right:
      direction = Grid::NAV_RIGHT;
      break;
   case GDK_Home:
   case GDK_KP_Home:
   case GDK_Page_Up:
   case GDK_KP_Page_Up:
      direction = Grid::NAV_HOME;
      break;
   case GDK_End:
   case GDK_KP_End:
   case GDK_Page_Down:
   case GDK_KP_Page_Down:
      direction = Grid::NAV_END;
      break;
   default:
      return false;
   }

   // From the root of a tree with no node beside it, the row's ends are nowhere.
   if (start.column == 0 && (m.GetColumns() < 3 || !IsNodeCell(m.At(0, 2).kind))) {
      return false;
   }
   const Grid::Position to = layout.Navigate(direction, start);
   if (to.column == 0 || !IsNodeCell(m.At(to.row, to.column).kind)) {
      return false;
   }
   cui::Snapshot *target = m.At(to.row, to.column).snapshot;
   // The layout comes from the tree as it is now and the drawing from the last Rebuild. A node
   // that has appeared in between has no items yet and cannot take the focus.
   if (!IsDrawn(target)) {
      return false;
   }
   // Read before SetFocusNode overwrites it, since the Shift branch needs to know where the move
   // began.
   cui::Snapshot *old = focusNode;
   const bool oldSelected = old != nullptr && IsSelected(old);
   SetFocusNode(target);
   // Shift extends the selection, or shrinks it when moving back. With A, B and C selected and the
   // focus on C, moving to B finds both ends selected and drops C. Ctrl without Shift moves just
   // the focus, so that Ctrl+Space can toggle single nodes.
   if (shift) {
      if (oldSelected && IsSelected(target)) {
         Deselect(old);
      }
      if (!IsSelected(target)) {
         Select(target, true);
      }
   } else if (!ctrl) {
      Select(target, false);
   }
   return true;
}

} // namespace snapshot
} // namespace ui
