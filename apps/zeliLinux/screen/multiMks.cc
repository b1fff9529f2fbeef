#include "zeliLinux/screen/multiMks.h"

#include <algorithm>

#include "misc/panic.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/screen/mksTab.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/settings/vmElBox.h"

namespace ui {

namespace {

const guint kMenuKey = 0xFF67;
const guint kF10Key = 0xFFC7;

/* A VmElBox with content and a centred "..." as its ellipsis, managed and shown. */
Gtk::Widget *NewElBox(Gtk::Widget &content)
{
   GtkWidget *box = VmElBox_New();
   Gtk::Widget *wrapped = Gtk::manage(Glib::wrap(box));
   wrapped->show();
   content.show();
   VmElBox_SetContent(VM_EL_BOX(box), content.gobj());
   Gtk::Label *dots = Gtk::manage(new Gtk::Label("...", 0.5, 0.5));
   dots->show();
   VmElBox_SetEllipsis(VM_EL_BOX(box), GTK_WIDGET(dots->gobj()));
   return wrapped;
}

} // namespace

bool Thumbnail::IsPointerInside()
{
   return GTK_BUTTON(gobj())->in_button;
}

void Thumbnail::on_pressed()
{
   Gtk::ToggleButton::on_pressed();
   KeepActiveLook();
}

void Thumbnail::on_released()
{
   Gtk::ToggleButton::on_released();
   KeepActiveLook();
}

void Thumbnail::on_clicked()
{
   Gtk::ToggleButton::on_clicked();
   KeepActiveLook();
}

void Thumbnail::on_enter()
{
   Gtk::ToggleButton::on_enter();
   hoverChanged.emit();
   KeepActiveLook();
}

void Thumbnail::on_leave()
{
   Gtk::ToggleButton::on_leave();
   hoverChanged.emit();
   KeepActiveLook();
}

// The active member's thumbnail looks pressed also while the pointer rests on it.
void Thumbnail::KeepActiveLook()
{
   if (get_active() && get_state() == Gtk::STATE_PRELIGHT) {
      set_state(Gtk::STATE_ACTIVE);
   }
}

MultiMks::MultiMks(Gtk::Window &window, Team *t)
   : mainWindow(window),
     team(t),
     largeArea(false, 0),
     thumbnailBox(false, 10)
{
   ASSERT(team != nullptr);
   setupConnection = signal_hierarchy_changed().connect(sigc::mem_fun(*this, &MultiMks::OnHierarchyChanged));
}

MultiMks::~MultiMks()
{
   setupConnection.disconnect();
   membersConnection.disconnect();
   stripHeightHook.disconnect();
   for (sigc::connection &c : activeConnections) {
      c.disconnect();
   }
   for (Member *m : members) {
      m->running.disconnect();
      m->toggled.disconnect();
      m->press.disconnect();
      m->key.disconnect();
      m->tooltip.disconnect();
      delete m;
   }
}

void MultiMks::OnHierarchyChanged(Gtk::Widget *)
{
   Setup();
}

void MultiMks::Setup()
{
   setupConnection.disconnect();
   Gtk::Widget *top = get_toplevel();
   ASSERT(top != nullptr && top->is_toplevel());

   Gtk::VPaned *paned = Gtk::manage(new Gtk::VPaned);
   paned->show();
   add(*paned);
   strip.set_policy(Gtk::POLICY_ALWAYS, Gtk::POLICY_NEVER);
   strip.set_name("multiMksStrip");
   paned->pack1(strip, false, false);

   viewport = Gtk::manage(new Gtk::Viewport(*strip.get_hadjustment(), *strip.get_vadjustment()));
   viewport->set_shadow_type(Gtk::SHADOW_NONE);
   // The strip's scroll bar takes its height from the viewport's request.
   viewport->signal_size_request().connect(sigc::hide(sigc::mem_fun(strip, &Gtk::Widget::queue_resize)), true);
   viewport->show();
   strip.add(*viewport);
   thumbnailBox.show();
   viewport->add(thumbnailBox);
   thumbnailBox.set_border_width(10);

   largeButton.set_name("multiMksLarge");
   largeButton.show();
   paned->pack2(largeButton, true, false);
   gtk_widget_realize(GTK_WIDGET(largeButton.gobj()));
   largeButton.signal_map().connect(sigc::mem_fun(*this, &MultiMks::HideInputWindow), true);
   largeButton.set_relief(Gtk::RELIEF_NONE);
   largeButton.set_active(false);
   largeButton.unset_flags(Gtk::CAN_DEFAULT | Gtk::CAN_FOCUS);
   largeButton.signal_size_request().connect(sigc::mem_fun(*this, &MultiMks::DropFocusPadding), true);

   Gtk::VBox *column = Gtk::manage(new Gtk::VBox(false, 0));
   column->show();
   largeButton.add(*column);
   largeArea.show();
   column->pack_start(largeArea, true, true);
   largeLabelBox = Gtk::manage(new Gtk::EventBox);
   largeLabelBox->set_visible_window(false);
   largeLabelBox->show();
   column->pack_start(*largeLabelBox, false, true);
   largeLabel.textChanged.connect(
      sigc::bind(sigc::mem_fun(*this, &MultiMks::SetTooltipFromLabel), largeLabelBox, &largeLabel));
   SetTooltipFromLabel(largeLabelBox, &largeLabel);
   largeLabelBox->signal_button_press_event().connect(
      sigc::bind(sigc::mem_fun(*this, &MultiMks::OnButtonPress), -1), false);
   largeLabel.GetCloseButton().hide();
   largeLabelBox->add(*NewElBox(largeLabel));

   membersConnection = team->membersChanged.connect(sigc::mem_fun(*this, &MultiMks::Rebuild));
   Rebuild();
}

int MultiMks::IndexOf(VM *vm) const
{
   for (size_t i = 0; i < members.size(); i++) {
      if (members[i]->vm == vm) {
         return (int)i;
      }
   }
   return -1;
}

MultiMks::Member *MultiMks::NewMember(VM *vm)
{
   Member *m = new Member;
   m->vm = vm;
   m->isRunning = vm->IsRunning();
   AdjustRunning(m->isRunning ? 1 : 0);

   m->thumbnail = Gtk::manage(new Thumbnail);
   m->thumbnail->set_name("multiMksThumbnail");
   m->thumbnail->show();
   thumbnailBox.pack_start(*m->thumbnail, false, false, 0);
   gtk_widget_realize(GTK_WIDGET(m->thumbnail->gobj()));
   m->thumbnail->unset_flags(Gtk::CAN_DEFAULT);
   m->thumbnail->set_flags(Gtk::CAN_FOCUS);
   m->content = Gtk::manage(new Gtk::VBox(false, 0));
   m->content->show();
   m->thumbnail->add(*m->content);

   m->tab = Gtk::manage(new MksTab(mainWindow, vm));
   lui::ScrolledMks &scrolled = m->tab->GetScrolledMks();
   scrolled.show();
   largeArea.pack_start(scrolled, true, true);
   m->tab->show();
   m->content->pack_start(*m->tab, true, true);
   if (!visible) {
      m->tab->ChangeVisibility(-1);
   }
   m->tab->SetScaled(true);
   scrolled.hide();
   TabLabel *label = m->tab->GetLabel();
   m->tooltip = label->textChanged.connect(
      sigc::bind(sigc::mem_fun(*this, &MultiMks::SetTooltipFromLabel), m->thumbnail, label));
   SetTooltipFromLabel(m->thumbnail, label);
   m->content->pack_start(*NewElBox(*label), false, true);
   UpdateHover(*m->thumbnail);
   return m;
}

void MultiMks::SetThumbnailActive(Member &m, bool active)
{
   m.toggled.block();
   m.thumbnail->set_active(active);
   m.toggled.unblock();
}

void MultiMks::DeactivateCurrent()
{
   if (activeIndex < 0) {
      return;
   }
   for (sigc::connection &c : activeConnections) {
      c.disconnect();
   }
   Member &m = *members[activeIndex];
   activeIndex = -1;
   SetThumbnailActive(m, false);
   if (m.tab != nullptr) {
      m.tab->Deactivate();
      m.tab->StartWatermark(0);
      m.tab->SetScaled(true);
      m.tab->GetScrolledMks().hide();
   }
   UpdateHover(*m.thumbnail);
}

void MultiMks::ActivateCurrent()
{
   Member &m = *members[activeIndex];
   ASSERT(m.tab != nullptr);
   m.tab->Activate();
   m.tab->StartWatermark(0);
   m.tab->GetScrolledMks().show();
   m.tab->SetScaled(false);
   SetThumbnailActive(m, true);
   activeConnections[0] = m.tab->fitChanged.connect(fitChanged.make_slot());
   activeConnections[1] = m.tab->fitGuestChanged.connect(fitGuestChanged.make_slot());
   activeConnections[2] = m.vm->fitGuestCapChangedSignal.connect(fitGuestChanged.make_slot());
   activeConnections[3] = m.vm->signal_consoleActivated().connect(grabRequested.make_slot());
   activeConnections[4] = m.thumbnail->hoverChanged.connect(sigc::mem_fun(*this, &MultiMks::OnActiveHoverChanged));
   largeLabel.SetVM(m.vm);
}

void MultiMks::Rebuild()
{
   DeactivateCurrent();

   std::vector<cui::VM *> vms = team->GetVMs();
   std::vector<Member *> next;
   std::vector<bool> kept(members.size(), false);
   for (size_t i = 0; i < vms.size(); i++) {
      VM *vm = dynamic_cast<VM *>(vms[i]);
      ASSERT(vm != nullptr);
      int known = IndexOf(vm);
      Member *m;
      if (known >= 0) {
         m = members[known];
         kept[known] = true;
         m->running.disconnect();
         m->toggled.disconnect();
         m->press.disconnect();
         m->key.disconnect();
      } else {
         m = NewMember(vm);
      }
      int order = 0, completion = 0, delay = 0;
      team->GetVMConnections(vm, &order, &completion, &delay);
      m->order = order;
      int position = (int)i;
      m->running = vm->runningChangedSignal.connect(
         sigc::bind(sigc::mem_fun(*this, &MultiMks::OnMemberRunningChanged), m));
      m->toggled = m->thumbnail->signal_toggled().connect(
         sigc::bind(sigc::mem_fun(*this, &MultiMks::OnThumbnailToggled), m, position), true);
      m->press = m->thumbnail->signal_button_press_event().connect(
         sigc::bind(sigc::mem_fun(*this, &MultiMks::OnButtonPress), position), false);
      m->key = m->thumbnail->signal_key_press_event().connect(
         sigc::bind(sigc::mem_fun(*this, &MultiMks::OnKeyPress), position), true);
      next.push_back(m);
   }

   for (size_t i = 0; i < members.size(); i++) {
      if (kept[i]) {
         continue;
      }
      Member *m = members[i];
      m->running.disconnect();
      m->toggled.disconnect();
      m->press.disconnect();
      m->key.disconnect();
      m->tooltip.disconnect();
      if (m->isRunning) {
         AdjustRunning(-1);
      }
      if (m->tab != nullptr) {
         m->tab->Close(false, cui::ErrorSlot());
      }
      gtk_widget_destroy(GTK_WIDGET(m->thumbnail->gobj()));
      delete m;
   }

   // The handlers stay bound to team positions: the members are shown by order value.
   members = next;
   std::stable_sort(members.begin(), members.end(), [](const Member *a, const Member *b) { return a->order < b->order; });
   for (size_t i = 0; i < members.size(); i++) {
      thumbnailBox.reorder_child(*members[i]->thumbnail, (int)i);
   }

   // The team model answers 0 for a team without members: out of range is no active member.
   int index = team->GetActiveVMIndex();
   activeIndex = index >= 0 && index < (int)members.size() && members[index]->tab != nullptr ? index : -1;
   if (activeIndex < 0) {
      // Unbound, a label keeps what it showed.
      largeLabel.SetVM(nullptr);
      largeLabel.SetText("");
   } else {
      ActivateCurrent();
   }

   if (members.empty()) {
      largeButton.hide();
   } else {
      largeButton.show();
   }
   if (members.size() <= 1) {
      strip.hide();
   } else {
      strip.show();
   }
   fitChanged.emit();
   fitGuestChanged.emit();
}

void MultiMks::AdjustRunning(int delta)
{
   ASSERT(delta >= 0 || -delta <= runningCount);
   bool before = runningCount > 0;
   runningCount += delta;
   if (before != (runningCount > 0)) {
      runningChanged.emit();
   }
}

void MultiMks::OnMemberRunningChanged(Member *member)
{
   Member &m = *member;
   bool now = m.vm->IsRunning();
   // A notification without a change must not count twice.
   if (now == m.isRunning) {
      return;
   }
   m.isRunning = now;
   AdjustRunning(now ? 1 : -1);
}

// A click never switches a thumbnail off; switching one on asks the team.
void MultiMks::OnThumbnailToggled(Member *member, int position)
{
   Member &m = *member;
   if (m.thumbnail->get_active()) {
      team->SetActiveVMIndex(position);
   } else {
      SetThumbnailActive(m, true);
   }
}

bool MultiMks::OnButtonPress(GdkEventButton *event, int i)
{
   if (event->type != GDK_BUTTON_PRESS || event->button != 3) {
      return false;
   }
   return ShowPopup(i, event->button, event->time);
}

bool MultiMks::OnKeyPress(GdkEventKey *event, int i)
{
   if (event->keyval == kMenuKey || (event->keyval == kF10Key && (event->state & GDK_SHIFT_MASK) != 0)) {
      return ShowPopup(i, 0, event->time);
   }
   return false;
}

bool MultiMks::ShowPopup(int i, guint button, guint32 time)
{
   if (i != -1) {
      team->SetActiveVMIndex(i);
   }
   App *app = App::Get();
   ASSERT(app != nullptr);
   Gtk::Menu *menu = dynamic_cast<Gtk::Menu *>(app->GetUIManager()->get_widget("/TeamVMPopup"));
   ASSERT(menu != nullptr);
   menu->popup(button, time);
   return true;
}

void MultiMks::OnActiveHoverChanged()
{
   ASSERT(activeIndex >= 0);
   bool inside = members[activeIndex]->thumbnail->IsPointerInside();
   largeButton.set_state(inside ? Gtk::STATE_PRELIGHT : Gtk::STATE_NORMAL);
}

/*
 * A thumbnail that moved under a resting pointer gets the crossing event
 * the pointer did not make, so its look and the large frame's follow.
 */
void MultiMks::UpdateHover(Thumbnail &thumbnail)
{
   if (!thumbnail.is_realized()) {
      return;
   }
   GdkWindow *input = GTK_BUTTON(thumbnail.gobj())->event_window;
   if (input != nullptr) {
      gdk_window_raise(input);
   }
   ASSERT(!thumbnail.get_has_window());
   int x = 0, y = 0;
   thumbnail.get_pointer(x, y);
   int border = (int)thumbnail.get_border_width();
   Gtk::Allocation a = thumbnail.get_allocation();
   bool inside = border <= x && x < a.get_width() - border && border <= y && y < a.get_height() - border;
   if (inside == thumbnail.IsPointerInside() || input == nullptr) {
      return;
   }
   GdkEvent *event = gdk_event_new(inside ? GDK_ENTER_NOTIFY : GDK_LEAVE_NOTIFY);
   event->crossing.window = GDK_WINDOW(g_object_ref(input));
   event->crossing.send_event = TRUE;
   event->crossing.detail = GDK_NOTIFY_VIRTUAL;
   event->crossing.mode = GDK_CROSSING_NORMAL;
   event->crossing.time = GDK_CURRENT_TIME;
   event->crossing.x = x;
   event->crossing.y = y;
   gtk_widget_event(GTK_WIDGET(thumbnail.gobj()), event);
   gdk_event_free(event);
}

void MultiMks::SetTooltipFromLabel(Gtk::Widget *widget, TabLabel *label)
{
   widget->set_tooltip_text(label->GetText());
}

void MultiMks::HoldStripHeight(Gtk::Requisition *requisition)
{
   requisition->height = thumbnailBox.get_allocation().get_height();
}

// The large button never takes the focus: it keeps no room for a focus line.
void MultiMks::DropFocusPadding(Gtk::Requisition *requisition)
{
   if (largeButton.get_flags() & Gtk::CAN_FOCUS) {
      return;
   }
   int lineWidth = 0, padding = 0;
   largeButton.get_style_property("focus-line-width", lineWidth);
   largeButton.get_style_property("focus-padding", padding);
   int drop = 2 * (lineWidth + padding);
   requisition->width = std::max(0, requisition->width - drop);
   requisition->height = std::max(0, requisition->height - drop);
}

// The large button frames the screen; the screen, not the button, gets the pointer.
void MultiMks::HideInputWindow()
{
   GdkWindow *input = GTK_BUTTON(largeButton.gobj())->event_window;
   if (input != nullptr) {
      gdk_window_hide(input);
   }
}

void MultiMks::SetVisible(bool shown)
{
   if (shown == visible) {
      return;
   }
   visible = shown;
   for (Member *m : members) {
      if (m->tab != nullptr) {
         m->tab->ChangeVisibility(shown ? 1 : -1);
      }
   }
}

// The view's end: nothing is rebuilt after it.
void MultiMks::CloseAll()
{
   membersConnection.disconnect();
   for (sigc::connection &c : activeConnections) {
      c.disconnect();
   }
   activeIndex = -1;
   for (Member *m : members) {
      if (m->tab != nullptr) {
         MksTab *tab = m->tab;
         m->tab = nullptr;
         tab->Close(false, cui::ErrorSlot());
      }
   }
}

void MultiMks::StartWatermark(int delay)
{
   if (activeIndex >= 0) {
      members[activeIndex]->tab->StartWatermark(delay);
   }
}

bool MultiMks::CanFitGuest()
{
   return activeIndex >= 0 && members[activeIndex]->vm->CanFitGuest();
}

void MultiMks::FitGuest()
{
   ASSERT(CanFitGuest());
   members[activeIndex]->vm->FitGuest();
}

bool MultiMks::CanFitWindow()
{
   return activeIndex >= 0 && members[activeIndex]->tab->CanFitWindow();
}

void MultiMks::FitWindow(bool on)
{
   ASSERT(CanFitWindow());
   if (on) {
      ASSERT(!stripHeightHook.connected());
      stripHeightHook =
         thumbnailBox.signal_size_request().connect(sigc::mem_fun(*this, &MultiMks::HoldStripHeight), true);
   } else {
      ASSERT(stripHeightHook.connected());
      stripHeightHook.disconnect();
   }
   thumbnailBox.queue_resize();
   members[activeIndex]->tab->FitWindow(on);
}

} // namespace ui
