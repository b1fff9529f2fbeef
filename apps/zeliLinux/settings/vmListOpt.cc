#include "zeliLinux/settings/vmListOpt.h"

#include "user/log.h"

#include "zeliLinux/settings/zeliMsgLegacy.h"

#include <map>
#include <string>

namespace {

enum { PAGE_ARG_0, PAGE_ARG_CTX, PAGE_ARG_NODE, PAGE_ARG_PATH };

const char kHelpKey[] = "VMListOpt::help";

GtkVBoxClass *listOptParent = nullptr;
VMListOptClass *appletParent = nullptr;
VMListOptClass *optParent = nullptr;

void ListOptRealize(GtkWidget *widget)
{
   VM_LIST_OPT(widget)->realized = TRUE;
   GTK_WIDGET_CLASS(listOptParent)->realize(widget);
}

void ListOptFinalize(GObject *object)
{
   VMListOpt *page = VM_LIST_OPT(object);
   for (VSignal **s : {&page->loaded, &page->saved, &page->loadError, &page->saveError}) {
      VSignal_Free(*s);
      *s = nullptr;
   }
   G_OBJECT_CLASS(listOptParent)->finalize(object);
}

void ListOptClassInit(gpointer k)
{
   VMListOptClass *klass = static_cast<VMListOptClass *>(k);
   listOptParent = static_cast<GtkVBoxClass *>(gtk_type_class(GTK_TYPE_VBOX));
   G_OBJECT_CLASS(klass)->finalize = ListOptFinalize;
   GTK_WIDGET_CLASS(klass)->realize = ListOptRealize;
   klass->save = nullptr;
   klass->load = nullptr;
   klass->get_list_data = nullptr;
}

void ListOptInit(GTypeInstance *object, gpointer)
{
   VMListOpt *page = VM_LIST_OPT(object);
   gtk_box_set_spacing(GTK_BOX(page), 10);
   page->realized = FALSE;
   page->loaded = VSignal_New();
   page->saved = VSignal_New();
   page->loadError = VSignal_New();
   page->saveError = VSignal_New();
}

/* The three construct arguments of both bases; pathName is "dev" or "req". */
void InstallPageArgs(GObjectClass *klass, const char *pathName)
{
   g_object_class_install_property(
      klass, PAGE_ARG_CTX,
      g_param_spec_pointer("ctx", "ctx", "the dialog's Tarn context",
                           GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT)));
   g_object_class_install_property(
      klass, PAGE_ARG_NODE,
      g_param_spec_pointer("node", "node", "the VM's record", GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT)));
   g_object_class_install_property(
      klass, PAGE_ARG_PATH,
      g_param_spec_string(pathName, pathName, "the edited path", nullptr,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT)));
}

/* The fields after the VMListOpt part, the same in both bases. */
struct PageFields {
   TarnCtx **ctx;
   ZELIVm **node;
   char **path;
};

PageFields FieldsOf(GObject *object)
{
   if (VM_IS_CONFIG_APPLET(object)) {
      VMConfigApplet *a = VM_CONFIG_APPLET(object);
      return {&a->ctx, &a->node, &a->dev};
   }
   VMConfigOpt *o = VM_CONFIG_OPT(object);
   return {&o->ctx, &o->node, &o->req};
}

void PageSetArg(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   PageFields f = FieldsOf(object);
   switch (id) {
   case PAGE_ARG_CTX: *f.ctx = static_cast<TarnCtx *>(g_value_get_pointer(value)); break;
   case PAGE_ARG_NODE: *f.node = static_cast<ZELIVm *>(g_value_get_pointer(value)); break;
   case PAGE_ARG_PATH: {
      // A second set replaces the first copy.
      char *copy = g_value_dup_string(value);
      g_free(*f.path);
      *f.path = copy;
      break;
   }
   default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
   }
}

void PageGetArg(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
   PageFields f = FieldsOf(object);
   switch (id) {
   case PAGE_ARG_CTX: g_value_set_pointer(value, *f.ctx); break;
   case PAGE_ARG_NODE: g_value_set_pointer(value, *f.node); break;
   case PAGE_ARG_PATH: g_value_set_string(value, *f.path); break;
   default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
   }
}

/* Both bases: their path copy, then the parent of the base the object is. */
void PageFinalize(GObject *object)
{
   PageFields f = FieldsOf(object);
   g_free(*f.path);
   *f.path = nullptr;
   VMListOptClass *parent = VM_IS_CONFIG_APPLET(object) ? appletParent : optParent;
   G_OBJECT_CLASS(parent)->finalize(object);
}

/* Both bases' class set-up; pathName "dev" or "req". */
VMListOptClass *PageClassInit(GObjectClass *o, const char *pathName)
{
   o->set_property = PageSetArg;
   o->get_property = PageGetArg;
   o->finalize = PageFinalize;
   InstallPageArgs(o, pathName);
   return static_cast<VMListOptClass *>(gtk_type_class(VMListOpt_GetType()));
}

void AppletClassInit(gpointer k)
{
   appletParent = PageClassInit(G_OBJECT_CLASS(k), "dev");
   static_cast<VMConfigAppletClass *>(k)->can_remove = nullptr;
}

void OptClassInit(gpointer k)
{
   optParent = PageClassInit(G_OBJECT_CLASS(k), "req");
}

std::map<std::string, VMPageNewFn> &PageRegistry()
{
   static std::map<std::string, VMPageNewFn> pages;
   static bool builtins = false;
   if (!builtins) {
      builtins = true;
      VMPage_RegisterBuiltins();
   }
   return pages;
}

} // namespace

GtkType VMListOpt_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMListOpt"), sizeof(VMListOpt), sizeof(VMListOptClass),
                          ListOptClassInit, ListOptInit,
                          nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_VBOX, &info);
   }
   return type;
}

GtkType VMConfigApplet_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigApplet"), sizeof(VMConfigApplet),
                          sizeof(VMConfigAppletClass), AppletClassInit, nullptr,
                          nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMListOpt_GetType(), &info);
   }
   return type;
}

GtkType VMConfigOpt_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigOpt"), sizeof(VMConfigOpt), sizeof(VMConfigOptClass),
                          OptClassInit, nullptr, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMListOpt_GetType(), &info);
   }
   return type;
}

static VMListOptClass *ClassOf(VMListOpt *page)
{
   return VM_LIST_OPT_CLASS(GTK_OBJECT_GET_CLASS(page));
}

int VMListOpt_Save(VMListOpt *page)
{
   VMListOptClass *k = ClassOf(page);
   if (k->save == nullptr) {
      return -1;
   }
   if (!page->realized) {
      // Never shown, so nothing of it changed.
      VSignal_Emit0(page->saved);
      return 0;
   }
   return k->save(page);
}

int VMListOpt_Load(VMListOpt *page)
{
   VMListOptClass *k = ClassOf(page);
   return k->load != nullptr ? k->load(page) : -1;
}

int VMListOpt_GetListData(VMListOpt *page, char *name, char *summary, int size, const char **stockId)
{
   VMListOptClass *k = ClassOf(page);
   return k->get_list_data != nullptr ? k->get_list_data(page, name, summary, size, stockId) : -1;
}

gboolean VMConfigApplet_CanRemove(VMConfigApplet *page)
{
   VMConfigAppletClass *k = VM_CONFIG_APPLET_CLASS(GTK_OBJECT_GET_CLASS(page));
   return k->can_remove != nullptr ? k->can_remove(page) : TRUE;
}

const char *VMListOpt_GetHelp(VMListOpt *page)
{
   return static_cast<const char *>(g_object_get_data(G_OBJECT(page), kHelpKey));
}

void VMListOpt_SetHelp(VMListOpt *page, const char *topic)
{
   g_object_set_data_full(G_OBJECT(page), kHelpKey, g_strdup(topic), g_free);
}

void VMPage_Register(const char *typeName, VMPageNewFn fn)
{
   if (fn == nullptr) {
      PageRegistry().erase(typeName);
   } else {
      PageRegistry()[typeName] = fn;
   }
}

VMPageNewFn VMPage_Find(const char *typeName)
{
   auto &pages = PageRegistry();
   auto it = pages.find(typeName);
   return it != pages.end() ? it->second : nullptr;
}

GtkWidget *VMPage_New(const char *typeName, TarnCtx *ctx, ZELIVm *vm, const char *path)
{
   VMPageNewFn fn = VMPage_Find(typeName);
   return fn != nullptr ? fn(ctx, vm, path) : nullptr;
}

void VMConfigApplet_LoadFailed(VMConfigApplet *page, const char *text)
{
   if (Tarn_InTransaction(page->ctx) == TARN_S_OK) {
      ZELIMsg_Post(GTK_WIDGET(page), ZELIMSG_ERROR, "%s", text);
   } else {
      Log("%s\n", text);
   }
}

void VMConfigApplet_LoadError(VMConfigApplet *page, const char *format, TarnRet ret)
{
   gchar *text = g_strdup_printf(format, Tarn_GetErrorText(ret));
   VMConfigApplet_LoadFailed(page, text);
   g_free(text);
}
