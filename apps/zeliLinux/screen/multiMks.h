/*
 * ui::MultiMks: the screens of a team's members at once: a strip of
 * thumbnails, one per member (its screen scaled down, its label under
 * it), and under the strip one large area showing the active member's
 * screen at full size with its label.  Clicking a thumbnail asks the team
 * to make that member active; what the view shows changes only when the
 * team tells of it (membersChanged), by a rebuild.
 *
 * Each member's screen lives in a screen tab (MksTab) inside its
 * thumbnail; the tab's scrolled screen sits in the large area and is
 * shown only for the active member, whose frame is then in full-size
 * mode.  Members are shown by ascending order value (the team's
 * GetVMConnections); the handlers and the team's active index use
 * positions in the team's member list, so both orders must agree.
 *
 * Inert until first placed in a window; then set up once.  The owner
 * closes every screen tab (CloseAll) before the view goes.
 */
#ifndef QARSEN_ZELILINUX_MULTIMKS_H
#define QARSEN_ZELILINUX_MULTIMKS_H

#include <gtkmm.h>

#include <vector>

#include "zeliLinux/views/fitWindowable.h"
#include "zeliLinux/views/vmTabLabel.h"

namespace ui {

class MksTab;
class Team;
class VM;

/* A thumbnail's button: it keeps its active look under the pointer and tells of hover changes. */
class Thumbnail : public Gtk::ToggleButton {
public:
   Thumbnail() = default;

   /* The pointer entered or left. */
   sigc::signal<void> hoverChanged;
   bool IsPointerInside();

protected:
   void on_pressed() override;
   void on_released() override;
   void on_clicked() override;
   void on_enter() override;
   void on_leave() override;

private:
   void KeepActiveLook();
};

class MultiMks : public Gtk::EventBox, public FitWindowable {
public:
   /* team (not null) and mainWindow outlive the view; the screen tabs' dialogs follow the window. */
   MultiMks(Gtk::Window &mainWindow, Team *team);
   /* The screen tabs must have been closed (CloseAll). */
   ~MultiMks() override;

   /* The view is shown (its tab is current) or not: the members' dialogs follow. */
   void SetVisible(bool visible);
   /* Closes every member's screen tab. */
   void CloseAll();
   void StartWatermark(int delay);
   bool IsAnyRunning() const { return runningCount > 0; }
   bool CanFitGuest();
   /* Only while CanFitGuest. */
   void FitGuest();
   bool CanFitWindow() override;
   /* Only while CanFitWindow; on keeps the strip at its present height. */
   void FitWindow(bool on) override;

   /* The number of members, and the active one's position in display order (-1 none). */
   int GetNumMembers() const { return (int)members.size(); }
   int GetActiveIndex() const { return activeIndex; }
   Thumbnail *GetThumbnail(int i) { return members[i]->thumbnail; }
   MksTab *GetTab(int i) { return members[i]->tab; }
   Gtk::Widget &GetStrip() { return strip; }
   Gtk::Widget &GetLargeButton() { return largeButton; }
   VMTabLabel &GetLargeLabel() { return largeLabel; }

   /* The active member's fit-guest state may have changed. */
   sigc::signal<void> fitGuestChanged;
   /* The running members went from none to some, or back. */
   sigc::signal<void> runningChanged;
   /* The active member's VM asked for the grab. */
   sigc::signal<void> grabRequested;

private:
   struct Member {
      VM *vm = nullptr;
      sigc::connection running;
      sigc::connection toggled;
      sigc::connection press;
      sigc::connection key;
      sigc::connection tooltip;
      bool isRunning = false;
      Thumbnail *thumbnail = nullptr;   // managed by the thumbnail box
      Gtk::VBox *content = nullptr;     // managed by the thumbnail
      MksTab *tab = nullptr;            // managed by content; null once closed
      int order = 0;
   };

   void OnHierarchyChanged(Gtk::Widget *previous);
   void Setup();
   void Rebuild();
   void DeactivateCurrent();
   void ActivateCurrent();
   Member *NewMember(VM *vm);
   int IndexOf(VM *vm) const;
   void AdjustRunning(int delta);
   void OnMemberRunningChanged(Member *m);
   /* position: of the member in the team's list. */
   void OnThumbnailToggled(Member *m, int position);
   bool OnButtonPress(GdkEventButton *event, int i);
   bool OnKeyPress(GdkEventKey *event, int i);
   bool ShowPopup(int i, guint button, guint32 time);
   void OnActiveHoverChanged();
   void SetThumbnailActive(Member &m, bool active);
   static void UpdateHover(Thumbnail &thumbnail);
   void SetTooltipFromLabel(Gtk::Widget *widget, TabLabel *label);
   void HoldStripHeight(Gtk::Requisition *requisition);
   void DropFocusPadding(Gtk::Requisition *requisition);
   void HideInputWindow();

   Gtk::Window &mainWindow;
   Team *team;
   sigc::connection setupConnection;
   sigc::connection membersConnection;
   Gtk::ToggleButton largeButton;
   Gtk::HBox largeArea;
   VMTabLabel largeLabel;
   Gtk::EventBox *largeLabelBox = nullptr;
   Gtk::ScrolledWindow strip;
   Gtk::Viewport *viewport = nullptr;
   Gtk::HBox thumbnailBox;
   sigc::connection stripHeightHook;
   std::vector<Member *> members;
   int activeIndex = -1;
   sigc::connection activeConnections[5];
   int runningCount = 0;
   bool visible = false;
};

} // namespace ui

#endif
