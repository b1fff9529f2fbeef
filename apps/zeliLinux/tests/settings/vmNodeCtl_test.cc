/*
 * The node, status and mode controls, and the host device selector.
 */
#include <string>
#include <vector>

#include "../../../lib/cui/tests/hostTest.h"
#include "cui/deviceType.h"
#include "zeliLinux/tests/pageWidgetsTest.h"
#include "zeliLinux/settings/deviceNodeSelector.h"
#include "zeliLinux/settings/vmNodeCtl.h"

namespace {

// Fixture for the GTK control tests: a test shows a control with ShowIn, drives its child widgets
// as a user would, and reads the result from the control's getters or from emitted, where
// OnChanged records each node name in the order the signal delivered it.
struct DeviceControls : zelitest::PageWidgets {
   std::vector<std::string> emitted;

   static intptr_t OnChanged(DeviceControls *self, const ZELIDevNode *node)
   {
      char *name = VMNodeCtl_NodeName(node);
      // The name returned here is the caller's to free; push_back copies the text into a
      // std::string first, so g_free cannot invalidate what is recorded.
      self->emitted.push_back(name);
      g_free(name);
      return 0;
   }
   // Only changes made after this call are recorded, so a test that wants to prove a setter is
   // silent has to call it before the setter. The slot holds the fixture itself as its self
   // pointer.
   void Watch(VMNodeCtl *ctl)
   {
      VSignal_Connect(VMNodeCtl_GetChangedSignal(ctl), VSlot_New(this, VSLOT_FN(OnChanged)));
   }
   // Writes into the combo's entry instead of clicking a list row, so the control learns of the
   // choice through the entry's text.
   static void Pick(GtkWidget *combo, const char *name)
   {
      gtk_entry_set_text(GTK_ENTRY(GTK_COMBO(combo)->entry), name);
   }
   // Reads the rows from the combo's popup list, in order, whether or not the popup or the combo
   // is on screen.
   static std::vector<std::string> Listed(GtkWidget *combo)
   {
      std::vector<std::string> names;
      GList *items = gtk_container_get_children(GTK_CONTAINER(GTK_COMBO(combo)->list));
      for (GList *l = items; l != nullptr; l = l->next) {
         GtkWidget *label = gtk_bin_get_child(GTK_BIN(l->data));
         names.push_back(gtk_label_get_text(GTK_LABEL(label)));
      }
      // Frees only the list cells; the row widgets still belong to the container.
      g_list_free(items);
      return names;
   }
   // Tests the widget's own flag only. A child of a hidden row still counts as visible, which is
   // why the test below asks about scsiRow itself.
   static bool Visible(GtkWidget *w) { return GTK_WIDGET_VISIBLE(w); }
};

TEST_F(DeviceControls, NodeControlFixedToABus)
{
   GtkWidget *w = VMNodeCtl_NewForBus(ZELITARN_BUS_IDE);
   VMNodeCtl *ctl = VM_NODE_CTL(w);
   ShowIn(w);
   EXPECT_EQ(VMNodeCtl_GetBus(ctl), ZELITARN_BUS_IDE);
   EXPECT_FALSE(Visible(ctl->ideRadio));
   EXPECT_FALSE(Visible(ctl->scsiRow));
   EXPECT_TRUE(Visible(ctl->ideCombo));
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(ctl->ideCombo));
   // Two controllers with two units each give four names, written controller:unit, with the unit
   // counting fastest.
   EXPECT_EQ(Listed(ctl->ideCombo), (std::vector<std::string>{"IDE 0:0", "IDE 0:1", "IDE 1:0", "IDE 1:1"}));
   EXPECT_EQ(Listed(ctl->scsiCombo).size(), 7u);
   EXPECT_EQ(VMNodeCtl_GetNode(ctl), nullptr) << "no node before one is set";

   // No SCSI node free: the control moves to IDE; a list of SCSI nodes replaces the SCSI choices.
   GtkWidget *both = VMNodeCtl_New();
   VMNodeCtl *b = VM_NODE_CTL(both);
   // A new GTK widget has a floating reference. This one never goes into a window, so the test
   // takes a reference and sinks the floating one, leaving exactly one to drop at the end.
   gtk_object_sink(GTK_OBJECT(g_object_ref(both)));
   VMNodeCtl_SetNodes(b, ZELITARN_BUS_SCSI, nullptr);
   EXPECT_TRUE(b->fixedBus);
   EXPECT_EQ(VMNodeCtl_GetBus(b), ZELITARN_BUS_IDE);
   // The fields are controller, unit, bus and subclass, so {0, 3, SCSI} is listed as "SCSI 0:3".
   // The GList points at these locals and is freed straight after SetNodes, before the rows are
   // read.
   ZELIDevNode n1 = {0, 3, ZELITARN_BUS_SCSI, 0}, n2 = {1, 2, ZELITARN_BUS_SCSI, 0};
   GList *free = g_list_append(g_list_append(nullptr, &n1), &n2);
   VMNodeCtl_SetNodes(b, ZELITARN_BUS_SCSI, free);
   g_list_free(free);
   EXPECT_EQ(Listed(b->scsiCombo), (std::vector<std::string>{"SCSI 0:3", "SCSI 1:2"}));
   gtk_widget_destroy(both);
   g_object_unref(both);
}

// Emission is judged against the node last given to SetNode, not the one last picked. After IDE
// 0:1 is set, picking 1:0 and then 1:1 emits both, while going back to 0:1 emits nothing although
// it differs from 1:1.
TEST_F(DeviceControls, NodeChangesEmitOnlyForOtherNodes)
{
   GtkWidget *w = VMNodeCtl_New();
   VMNodeCtl *ctl = VM_NODE_CTL(w);
   ShowIn(w);
   Watch(ctl);
   ZELIDevNode set = {0, 1, ZELITARN_BUS_IDE, 0};
   VMNodeCtl_SetNode(ctl, &set);
   EXPECT_TRUE(emitted.empty()) << "setting emits nothing, the radio switch included";
   EXPECT_EQ(VMNodeCtl_GetBus(ctl), ZELITARN_BUS_IDE);
   // An ASSERT, because the next line dereferences the node.
   ASSERT_NE(VMNodeCtl_GetNode(ctl), nullptr);
   EXPECT_EQ(VMNodeCtl_GetNode(ctl)->unit, 1);
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(ctl->scsiCombo));

   Pick(ctl->ideCombo, "IDE 1:0");
   Pick(ctl->ideCombo, "IDE 1:1");
   Pick(ctl->ideCombo, "IDE 0:1");   // the one last set
   EXPECT_EQ(emitted, (std::vector<std::string>{"IDE 1:0", "IDE 1:1"}));
   emitted.clear();

   // The user switches the bus: the SCSI entry's node is emitted.
   Pick(ctl->scsiCombo, "SCSI 0:4");
   EXPECT_TRUE(emitted.empty()) << "not the current bus";
   // Activating the radio makes SCSI the current bus, and only then does the text already waiting
   // in its entry count as the chosen node.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->scsiRadio), TRUE);
   EXPECT_EQ(emitted, (std::vector<std::string>{"SCSI 0:4"}));
   EXPECT_EQ(VMNodeCtl_GetNode(ctl)->bus, ZELITARN_BUS_SCSI);

   // Bus 5 is neither of the two the control offers; it stays on SCSI, where the previous step
   // left it.
   ZELIDevNode odd = {0, 0, 5, 0};
   VMNodeCtl_SetNode(ctl, &odd);
   EXPECT_EQ(VMNodeCtl_GetBus(ctl), ZELITARN_BUS_SCSI) << "another bus is ignored";
}

// The constructor argument decides whether the Connected box exists: 1 builds it, insensitive
// until EnableConnected, and 0 leaves the pointer null. Connect at power on is there in both
// styles.
TEST_F(DeviceControls, StatusStyles)
{
   GtkWidget *box = gtk_vbox_new(FALSE, 0);
   GtkWidget *running = VMStatusCtl_New(1);
   GtkWidget *off = VMStatusCtl_New(0);
   gtk_box_pack_start(GTK_BOX(box), running, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), off, FALSE, FALSE, 0);
   ShowIn(box);
   VMStatusCtl *r = VM_STATUS_CTL(running), *o = VM_STATUS_CTL(off);
   EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(VM_FRAME(running)->title)), "Device Status");
   ASSERT_NE(r->connected, nullptr);
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(r->connected));
   VMStatusCtl_EnableConnected(r);
   EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(r->connected));
   VMStatusCtl_SetConnected(r, TRUE);
   EXPECT_TRUE(VMStatusCtl_GetConnected(r));
   // Both positions are taken relative to the same frame, so the smaller y is the upper box; x is
   // required by the call but not compared.
   int cy = 0, py = 0, x = 0;
   zelitest::PositionIn(r->connected, running, &x, &cy);
   zelitest::PositionIn(r->connectAtPowerOn, running, &x, &py);
   EXPECT_LT(cy, py) << "Connected first";

   EXPECT_EQ(o->connected, nullptr);
   // Without the box, setting Connected must be harmless and reading it gives FALSE, so callers
   // need not know which style they hold.
   VMStatusCtl_SetConnected(o, TRUE);
   EXPECT_FALSE(VMStatusCtl_GetConnected(o));
   VMStatusCtl_SetConnectAtPowerOn(o, TRUE);
   EXPECT_TRUE(VMStatusCtl_GetConnectAtPowerOn(o));
   VMStatusCtl_SetConnectAtPowerOnSensitive(o, FALSE);
   EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(o->connectAtPowerOn));
}

TEST_F(DeviceControls, ModeAnswers)
{
   enum Act { NONE, IND_ON, IND_OFF, PICK_PERSISTENT, PICK_NONPERSISTENT, PICK_UNDOABLE };
   const struct {
      gboolean legacy, locked;
      int loaded;   // -1: never set
      Act act;
      int mode;
   } kCases[] = {
      {TRUE, FALSE, -1, NONE, VM_MODE_PERSISTENT},
      {TRUE, FALSE, VM_MODE_UNDOABLE, NONE, VM_MODE_UNDOABLE},
      {TRUE, FALSE, VM_MODE_UNDOABLE, PICK_NONPERSISTENT, VM_MODE_NONPERSISTENT},
      {TRUE, FALSE, VM_MODE_INDEPENDENT_PERSISTENT, NONE, VM_MODE_PERSISTENT},
      {FALSE, FALSE, -1, NONE, VM_MODE_PERSISTENT},
      {FALSE, TRUE, -1, NONE, VM_MODE_UNDOABLE},             // "normal" is undoable when locked
      {FALSE, FALSE, VM_MODE_UNDOABLE, NONE, VM_MODE_UNDOABLE},   // a loaded undoable disk kept
      {FALSE, FALSE, VM_MODE_NONPERSISTENT, NONE, VM_MODE_NONPERSISTENT},
      {FALSE, FALSE, VM_MODE_UNDOABLE, IND_ON, VM_MODE_INDEPENDENT_PERSISTENT},
      {FALSE, FALSE, VM_MODE_UNDOABLE, PICK_NONPERSISTENT, VM_MODE_UNDOABLE},   // Independent still off
      {FALSE, FALSE, VM_MODE_INDEPENDENT_NONPERSISTENT, NONE, VM_MODE_INDEPENDENT_NONPERSISTENT},
      {FALSE, FALSE, VM_MODE_INDEPENDENT_PERSISTENT, NONE, VM_MODE_INDEPENDENT_PERSISTENT},
      {FALSE, FALSE, VM_MODE_INDEPENDENT_PERSISTENT, IND_OFF, VM_MODE_PERSISTENT},
      {FALSE, TRUE, VM_MODE_INDEPENDENT_PERSISTENT, IND_OFF, VM_MODE_UNDOABLE},
   };
   // Each row gets a new control, an optional loaded mode and at most one user action. In the last
   // row the locked control loads independent-persistent; turning Independent off falls back to
   // "normal", which the lock makes undoable, where the unlocked row above gives persistent.
   for (const auto &c : kCases) {
      GtkWidget *w = VMModeCtl_New(c.legacy, c.locked);
      gtk_object_sink(GTK_OBJECT(g_object_ref(w)));
      VMModeCtl *m = VM_MODE_CTL(w);
      // Mode codes start at 0, so -1 can stand for a control whose mode was never set, and the row
      // then checks its default.
      if (c.loaded >= 0) {
         VMModeCtl_SetMode(m, c.loaded);
      }
      // Setting a toggle from code works even on an insensitive widget, which the locked IND_OFF
      // row relies on, as its Independent box is greyed.
      switch (c.act) {
      case IND_ON: gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m->independent), TRUE); break;
      case IND_OFF: gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m->independent), FALSE); break;
      case PICK_PERSISTENT: gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m->persistent), TRUE); break;
      case PICK_NONPERSISTENT: gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m->nonpersistent), TRUE); break;
      case PICK_UNDOABLE: gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m->undoable), TRUE); break;
      case NONE: break;
      }
      EXPECT_EQ(VMModeCtl_GetMode(m), c.mode)
         << (c.legacy ? "legacy" : "new") << (c.locked ? " locked" : "") << " loaded " << c.loaded << " act " << c.act;
      if (!c.legacy) {
         // This reads the box's own sensitive flag, without its parents, so it holds for a control
         // that was never put in a window.
         EXPECT_EQ(GTK_WIDGET_SENSITIVE(m->independent), !c.locked);
         EXPECT_EQ(m->undoable, nullptr);
      }
      gtk_widget_destroy(w);
      g_object_unref(w);
   }
}

// Names map to codes 0 to 4, and the two independent modes have a second spelling. Only "normal"
// depends on the lock, giving 0 when free and 2 when locked. Matching is case-sensitive:
// "Persistent" gives -1.
TEST_F(DeviceControls, ModeNames)
{
   GtkWidget *free = VMModeCtl_New(FALSE, FALSE), *locked = VMModeCtl_New(FALSE, TRUE);
   for (GtkWidget *w : {free, locked}) {
      gtk_object_sink(GTK_OBJECT(g_object_ref(w)));
   }
   const struct {
      const char *name;
      int mode, lockedMode;
   } kNames[] = {
      {"persistent", 0, 0},
      {"nonpersistent", 1, 1},
      {"undoable", 2, 2},
      {"independent-nonpersistent", 3, 3},
      {"independent-persistent", 4, 4},
      {"nonpersistent (independent)", 3, 3},
      {"persistent (independent)", 4, 4},
      {"normal", 0, 2},
      {"Persistent", -1, -1},
   };
   for (const auto &n : kNames) {
      EXPECT_EQ(VMModeCtl_ModeFromName(VM_MODE_CTL(free), n.name), n.mode) << n.name;
      EXPECT_EQ(VMModeCtl_ModeFromName(VM_MODE_CTL(locked), n.name), n.lockedMode) << n.name;
   }
   // Naming each code and reading the name back must return the same code, so a name changed on
   // one side only fails here.
   for (int code = 0; code <= 4; code++) {
      EXPECT_EQ(VMModeCtl_ModeFromName(VM_MODE_CTL(free), VMModeCtl_ModeName(code)), code);
   }
   // A code outside the range is named as persistent, not as null.
   EXPECT_STREQ(VMModeCtl_ModeName(9), "persistent");
   for (GtkWidget *w : {free, locked}) {
      gtk_widget_destroy(w);
      g_object_unref(w);
   }
}

// Fixture for the selector that reads its choices from a host. The display is required before the
// host world is set up, since the selector is a GTK widget.
struct HostDeviceSelector : hosttest::HostWorld {
   void SetUp() override
   {
      UITEST_REQUIRE_DISPLAY();
      HostWorld::SetUp();
   }
};

TEST_F(HostDeviceSelector, ListsTheHostsDisksAndKeepsTypedText)
{
   cui::Host host(nullptr, hosttest::TheConsole().ctx, "/host2/#1/");
   {
      ui::DeviceNodeSelector sel(cui::vmdevice::DEVICE_HARD_DISK, &host);
      EXPECT_EQ(sel.GetText(), "/dev/sdb") << "the host's order reversed, the first row active";
      // Text typed by the user survives a change of kind: the rows are replaced by the single
      // CD-ROM one, but the entry is left alone.
      sel.get_entry()->set_text("/dev/typed");
      sel.SetKind(cui::vmdevice::DEVICE_CDROM);
      EXPECT_EQ(sel.GetText(), "/dev/typed");
      EXPECT_EQ(sel.get_model()->children().size(), 1u);
      sel.SetKind(cui::vmdevice::DEVICE_CDROM);
      EXPECT_EQ(sel.GetText(), "/dev/typed") << "the same kind changes nothing";
   }
   // A network adapter has no device node to list, so the text stays empty.
   ui::DeviceNodeSelector none(cui::vmdevice::DEVICE_NIC, &host);
   EXPECT_EQ(none.GetText(), "");
}

} // namespace
