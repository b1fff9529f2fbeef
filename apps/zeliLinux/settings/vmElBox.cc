/*
 * The box keeps its two children in fields of its own, not in GtkBox's
 * list: it places them itself.  The ellipsis is hidden from the screen
 * with its child visibility, which needs no new size negotiation, so an
 * allocation never queues another.
 */
#include "zeliLinux/settings/vmElBox.h"

struct _VmElBox {
   GtkBox box;
   GtkWidget *content;
   GtkWidget *ellipsis;
};

namespace {

struct VmElBoxClass {
   GtkBoxClass parentClass;
};

void ElBoxSizeRequest(GtkWidget *widget, GtkRequisition *req)
{
   VmElBox *box = VM_EL_BOX(widget);
   guint border = GTK_CONTAINER(widget)->border_width;
   req->width = 0;
   req->height = 0;
   if (box->content != nullptr) {
      // Asked so that its request is current at allocation; it does not count.
      GtkRequisition ignored;
      gtk_widget_size_request(box->content, &ignored);
   }
   if (box->ellipsis != nullptr) {
      gtk_widget_size_request(box->ellipsis, req);
   }
   req->width += 2 * border;
   req->height += 2 * border;
}

void ElBoxSizeAllocate(GtkWidget *widget, GtkAllocation *alloc)
{
   VmElBox *box = VM_EL_BOX(widget);
   widget->allocation = *alloc;
   gint border = GTK_CONTAINER(widget)->border_width;
   GtkAllocation inner = {alloc->x + border, alloc->y + border, MAX(1, alloc->width - 2 * border),
                          MAX(1, alloc->height - 2 * border)};
   GtkRequisition contentReq = {0, 0};
   if (box->content != nullptr) {
      gtk_widget_get_child_requisition(box->content, &contentReq);
   }
   bool cut = box->ellipsis != nullptr && inner.width < contentReq.width;
   if (box->ellipsis != nullptr) {
      gtk_widget_set_child_visible(box->ellipsis, cut);
   }
   GtkAllocation contentAlloc = inner;
   if (cut) {
      GtkRequisition ellReq;
      gtk_widget_get_child_requisition(box->ellipsis, &ellReq);
      gint ew = MIN(ellReq.width, inner.width);
      GtkAllocation ellAlloc = {inner.x + inner.width - ew, inner.y, ew, inner.height};
      gtk_widget_size_allocate(box->ellipsis, &ellAlloc);
      contentAlloc.width = MAX(1, inner.width - ew);
   }
   if (box->content != nullptr) {
      gtk_widget_size_allocate(box->content, &contentAlloc);
   }
}

void ElBoxForall(GtkContainer *container, gboolean, GtkCallback callback, gpointer data)
{
   VmElBox *box = VM_EL_BOX(container);
   // The callback may remove the child: read both first.
   GtkWidget *content = box->content;
   GtkWidget *ellipsis = box->ellipsis;
   if (content != nullptr) {
      callback(content, data);
   }
   if (ellipsis != nullptr) {
      callback(ellipsis, data);
   }
}

void ElBoxRemove(GtkContainer *container, GtkWidget *child)
{
   VmElBox *box = VM_EL_BOX(container);
   if (child == box->content) {
      box->content = nullptr;
   } else if (child == box->ellipsis) {
      box->ellipsis = nullptr;
   } else {
      return;
   }
   gboolean wasVisible = GTK_WIDGET_VISIBLE(child);
   gtk_widget_unparent(child);
   if (wasVisible && GTK_WIDGET_VISIBLE(container)) {
      gtk_widget_queue_resize(GTK_WIDGET(container));
   }
}

// A child added the container way becomes the content.
void ElBoxAdd(GtkContainer *container, GtkWidget *child)
{
   VmElBox_SetContent(VM_EL_BOX(container), child);
}

GType ElBoxChildType(GtkContainer *)
{
   return GTK_TYPE_WIDGET;
}

void ElBoxClassInit(gpointer klass, gpointer)
{
   GtkWidgetClass *widgetClass = GTK_WIDGET_CLASS(klass);
   widgetClass->size_request = ElBoxSizeRequest;
   widgetClass->size_allocate = ElBoxSizeAllocate;
   GtkContainerClass *containerClass = GTK_CONTAINER_CLASS(klass);
   containerClass->forall = ElBoxForall;
   containerClass->remove = ElBoxRemove;
   containerClass->add = ElBoxAdd;
   containerClass->child_type = ElBoxChildType;
}

void ElBoxInit(GTypeInstance *instance, gpointer)
{
   VmElBox *box = reinterpret_cast<VmElBox *>(instance);
   box->content = nullptr;
   box->ellipsis = nullptr;
}

void SetChild(VmElBox *box, GtkWidget **field, GtkWidget *child)
{
   if (*field == child) {
      return;
   }
   if (*field != nullptr) {
      gtk_container_remove(GTK_CONTAINER(box), *field);
   }
   if (child != nullptr) {
      g_return_if_fail(child->parent == nullptr);
      *field = child;
      gtk_widget_set_parent(child, GTK_WIDGET(box));
   }
}

} // namespace

GType VmElBox_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      static const GTypeInfo info = {
         sizeof(VmElBoxClass), nullptr, nullptr, ElBoxClassInit, nullptr, nullptr,
         sizeof(VmElBox),      0,       ElBoxInit, nullptr,
      };
      type = g_type_register_static(GTK_TYPE_BOX, "VmElBox", &info, GTypeFlags(0));
   }
   return type;
}

GtkWidget *VmElBox_New(void)
{
   return GTK_WIDGET(g_object_new(VM_TYPE_EL_BOX, nullptr));
}

void VmElBox_SetContent(VmElBox *box, GtkWidget *content)
{
   g_return_if_fail(VM_IS_EL_BOX(box));
   SetChild(box, &box->content, content);
}

void VmElBox_SetEllipsis(VmElBox *box, GtkWidget *ellipsis)
{
   g_return_if_fail(VM_IS_EL_BOX(box));
   SetChild(box, &box->ellipsis, ellipsis);
}
