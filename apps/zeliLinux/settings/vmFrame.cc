/*
 * The page frames and row boxes.  Their arguments are object properties;
 * the "Type::name" spellings resolve to them through GObject's type
 * prefixes.
 */
#include "zeliLinux/settings/vmFrame.h"

#include "lui/vmSpacer.h"
#include "misc/panic.h"

namespace {

const gint kTitleSpacing = 10;
const gint kIndent = 20;
const guint kCaptionSpacing = 10;

enum { PROP_0, PROP_SPACE, PROP_BORDER };

/* A new shown row of the given spacing, holding the widget, at the end of rows. */
void NewRow(GtkWidget *rows, gint space, GtkWidget *widget, gboolean expand, gboolean fill)
{
   GtkWidget *row = gtk_hbox_new(FALSE, space);
   gtk_box_pack_start(GTK_BOX(row), widget, expand, fill, 0);
   gtk_widget_show(row);
   gtk_box_pack_start(GTK_BOX(rows), row, FALSE, FALSE, 0);
}

/* Every row of rows takes the new spacing, and so does the column. */
void SetRowSpacing(GtkWidget *rows, gint space)
{
   gtk_box_set_spacing(GTK_BOX(rows), space);
   GList *kids = gtk_container_get_children(GTK_CONTAINER(rows));
   for (GList *l = kids; l != nullptr; l = l->next) {
      gtk_box_set_spacing(GTK_BOX(l->data), space);
   }
   g_list_free(kids);
}

GtkWidget *LastRow(GtkWidget *rows)
{
   GList *kids = gtk_container_get_children(GTK_CONTAINER(rows));
   GList *last = g_list_last(kids);
   GtkWidget *row = last != nullptr ? GTK_WIDGET(last->data) : nullptr;
   g_list_free(kids);
   return row;
}

void FrameInit(GTypeInstance *object, gpointer)
{
   VmFrame *frame = reinterpret_cast<VmFrame *>(object);
   gtk_box_set_spacing(GTK_BOX(frame), kTitleSpacing);
   frame->child = nullptr;
   frame->title = gtk_label_new("XXX");
   gtk_label_set_justify(GTK_LABEL(frame->title), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(frame->title), 0.0, 0.5);
   // An attribute over the whole text outlives later texts.
   PangoAttrList *attrs = pango_attr_list_new();
   PangoAttribute *bold = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
   bold->start_index = 0;
   bold->end_index = G_MAXUINT;
   pango_attr_list_insert(attrs, bold);
   gtk_label_set_attributes(GTK_LABEL(frame->title), attrs);
   pango_attr_list_unref(attrs);
   gtk_widget_show(frame->title);
   gtk_box_pack_start(GTK_BOX(frame), frame->title, FALSE, FALSE, 0);
}

void ConfigFrameSetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   VMConfigFrame *frame = VM_CONFIG_FRAME(object);
   if (id != PROP_SPACE) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      return;
   }
   frame->space = g_value_get_int(value);
   SetRowSpacing(frame->rows, frame->space);
}

void ConfigFrameGetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
   if (id != PROP_SPACE) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      return;
   }
   g_value_set_int(value, VM_CONFIG_FRAME(object)->space);
}

void ConfigFrameClassInit(gpointer klass)
{
   GObjectClass *objectClass = G_OBJECT_CLASS(klass);
   objectClass->set_property = ConfigFrameSetProperty;
   objectClass->get_property = ConfigFrameGetProperty;
   g_object_class_install_property(
      objectClass, PROP_SPACE,
      g_param_spec_int("space", "Space", "Spacing between rows and inside each row", 0, G_MAXINT, 0,
                       G_PARAM_READWRITE));
}

void ConfigFrameInit(GTypeInstance *object, gpointer)
{
   VMConfigFrame *frame = reinterpret_cast<VMConfigFrame *>(object);
   frame->space = 0;
   frame->rows = gtk_vbox_new(FALSE, 0);
   gtk_widget_show(frame->rows);
   VmFrame_SetChild(&frame->frame, frame->rows);
}

/* The rows inside the outer column inside the box, each with the border around it. */
void BoxSetBorder(VMBox *box, gint border)
{
   box->border = border;
   if (box->rows->parent == nullptr) {
      gtk_box_pack_start(GTK_BOX(box->outer), box->rows, TRUE, TRUE, border);
      gtk_box_pack_start(GTK_BOX(box), box->outer, TRUE, TRUE, border);
   } else {
      gtk_box_set_child_packing(GTK_BOX(box->outer), box->rows, TRUE, TRUE, border, GTK_PACK_START);
      gtk_box_set_child_packing(GTK_BOX(box), box->outer, TRUE, TRUE, border, GTK_PACK_START);
   }
}

void BoxSetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   VMBox *box = VM_BOX(object);
   switch (id) {
   case PROP_BORDER:
      BoxSetBorder(box, g_value_get_int(value));
      break;
   case PROP_SPACE:
      box->space = g_value_get_int(value);
      SetRowSpacing(box->rows, box->space);
      break;
   default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
   }
}

void BoxGetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
   VMBox *box = VM_BOX(object);
   switch (id) {
   case PROP_BORDER:
      g_value_set_int(value, box->border);
      break;
   case PROP_SPACE:
      g_value_set_int(value, box->space);
      break;
   default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
   }
}

void BoxClassInit(gpointer klass)
{
   GObjectClass *objectClass = G_OBJECT_CLASS(klass);
   objectClass->set_property = BoxSetProperty;
   objectClass->get_property = BoxGetProperty;
   // Constructed, so a box made without it still holds its rows.
   g_object_class_install_property(
      objectClass, PROP_BORDER,
      g_param_spec_int("border", "Border", "Room around the rows", 0, G_MAXINT, 0,
                       GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT)));
   g_object_class_install_property(
      objectClass, PROP_SPACE,
      g_param_spec_int("space", "Space", "Spacing between rows and inside each row", 0, G_MAXINT, 0,
                       G_PARAM_READWRITE));
}

void BoxInit(GTypeInstance *object, gpointer)
{
   VMBox *box = reinterpret_cast<VMBox *>(object);
   box->border = 0;
   box->space = 0;
   box->outer = gtk_vbox_new(FALSE, 0);
   gtk_widget_show(box->outer);
   box->rows = gtk_vbox_new(FALSE, 0);
   gtk_widget_show(box->rows);
}

void LabelBoxInit(GTypeInstance *object, gpointer)
{
   VmLabelBox *box = reinterpret_cast<VmLabelBox *>(object);
   box->stacked = FALSE;
   box->widget = nullptr;
   box->caption = gtk_label_new("");
   gtk_misc_set_alignment(GTK_MISC(box->caption), 0.0, 0.5);
   gtk_widget_show(box->caption);
   gtk_table_attach(GTK_TABLE(box), box->caption, 0, 1, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
}

GtkType RegisterType(GtkType parent, const char *name, guint objectSize, guint classSize,
                     GtkClassInitFunc classInit, GtkObjectInitFunc objectInit)
{
   GtkTypeInfo info = {const_cast<gchar *>(name), objectSize, classSize, classInit, objectInit,
                       nullptr, nullptr, nullptr};
   return gtk_type_unique(parent, &info);
}

} // namespace

GtkType VmFrame_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = RegisterType(GTK_TYPE_VBOX, "VmFrame", sizeof(VmFrame), sizeof(VmFrameClass), nullptr,
                          FrameInit);
   }
   return type;
}

GtkWidget *VmFrame_New(const char *title)
{
   GtkWidget *frame = gtk_widget_new(VmFrame_GetType(), nullptr);
   VmFrame_SetTitle(VM_FRAME(frame), title);
   return frame;
}

void VmFrame_SetTitle(VmFrame *frame, const char *title)
{
   g_return_if_fail(VM_IS_FRAME(frame));
   gtk_label_set_text(GTK_LABEL(frame->title), title != nullptr ? title : "");
}

void VmFrame_SetChild(VmFrame *frame, GtkWidget *widget)
{
   g_return_if_fail(VM_IS_FRAME(frame));
   g_return_if_fail(GTK_IS_WIDGET(widget));
   ASSERT(frame->child == nullptr);
   GtkWidget *row = gtk_hbox_new(FALSE, 0);
   GtkWidget *indent = VmSpacer_New(kIndent, 0);
   gtk_widget_show(indent);
   gtk_box_pack_start(GTK_BOX(row), indent, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(row), widget, TRUE, TRUE, 0);
   gtk_widget_show(row);
   gtk_box_pack_start(GTK_BOX(frame), row, TRUE, TRUE, 0);
   frame->child = row;
}

GtkType VMConfigFrame_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = RegisterType(VmFrame_GetType(), "VMConfigFrame", sizeof(VMConfigFrame),
                          sizeof(VMConfigFrameClass), ConfigFrameClassInit, ConfigFrameInit);
   }
   return type;
}

GtkWidget *VMConfigFrame_New(const char *title, gint space)
{
   GtkWidget *frame = gtk_widget_new(VMConfigFrame_GetType(), "VMConfigFrame::space", space, nullptr);
   VmFrame_SetTitle(VM_FRAME(frame), title);
   return frame;
}

void VMConfigFrame_AddRow(VMConfigFrame *frame, GtkWidget *widget)
{
   VMConfigFrame_AddRowEx(frame, widget, TRUE);
}

void VMConfigFrame_AddRowEx(VMConfigFrame *frame, GtkWidget *widget, gboolean expand)
{
   g_return_if_fail(VM_IS_CONFIG_FRAME(frame));
   g_return_if_fail(GTK_IS_WIDGET(widget));
   NewRow(frame->rows, frame->space, widget, expand, expand);
}

void VMConfigFrame_AppendToRow(VMConfigFrame *frame, GtkWidget *widget, gboolean expand, gboolean fill)
{
   g_return_if_fail(VM_IS_CONFIG_FRAME(frame));
   g_return_if_fail(GTK_IS_WIDGET(widget));
   GtkWidget *row = LastRow(frame->rows);
   if (row == nullptr) {
      NewRow(frame->rows, frame->space, widget, expand, fill);
   } else {
      gtk_box_pack_start(GTK_BOX(row), widget, expand, fill, 0);
   }
}

GtkType VMBox_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = RegisterType(GTK_TYPE_HBOX, "VMBox", sizeof(VMBox), sizeof(VMBoxClass), BoxClassInit, BoxInit);
   }
   return type;
}

GtkWidget *VMBox_New(gint border, gint space)
{
   return gtk_widget_new(VMBox_GetType(), "VMBox::border", border, "VMBox::space", space, nullptr);
}

void VMBox_AddRow(VMBox *box, GtkWidget *widget)
{
   g_return_if_fail(VM_IS_BOX(box));
   g_return_if_fail(GTK_IS_WIDGET(widget));
   NewRow(box->rows, box->space, widget, TRUE, TRUE);
}

GtkType VmLabelBox_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = RegisterType(GTK_TYPE_TABLE, "VmLabelBox", sizeof(VmLabelBox), sizeof(VmLabelBoxClass), nullptr,
                          LabelBoxInit);
   }
   return type;
}

GtkWidget *VmLabelBox_New(const char *caption, gboolean stacked)
{
   GtkWidget *widget = gtk_widget_new(VmLabelBox_GetType(), nullptr);
   VmLabelBox *box = VM_LABEL_BOX(widget);
   box->stacked = stacked;
   gtk_label_set_text(GTK_LABEL(box->caption), caption != nullptr ? caption : "");
   return widget;
}

void VmLabelBox_SetWidget(VmLabelBox *box, GtkWidget *widget)
{
   g_return_if_fail(VM_IS_LABEL_BOX(box));
   g_return_if_fail(GTK_IS_WIDGET(widget));
   g_return_if_fail(box->widget == nullptr);
   box->widget = widget;
   GtkAttachOptions x = GtkAttachOptions(GTK_EXPAND | GTK_FILL);
   if (box->stacked) {
      gtk_table_attach(GTK_TABLE(box), widget, 0, 1, 1, 2, x, GTK_FILL, 0, 0);
   } else {
      gtk_table_attach(GTK_TABLE(box), widget, 1, 2, 0, 1, x, GTK_FILL, 0, 0);
      gtk_table_set_col_spacing(GTK_TABLE(box), 0, kCaptionSpacing);
   }
   gtk_label_set_mnemonic_widget(GTK_LABEL(box->caption), widget);
}

GtkWidget *VmLabel_NewLeft(const char *text)
{
   GtkWidget *label = gtk_label_new(text);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
   return label;
}
