/*
 * The wizard page bases.  Their arguments are object properties; the
 * "Type::name" spellings resolve to them through GObject's type prefixes,
 * and gtk_widget_new sets them in the order given.
 */
#include "zeliLinux/settings/vmwizardpage.h"

#include <map>
#include <string>

#include "lui/imageRegistry.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/settings/vmBorderImage.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

const char kPageDefaultImage[] = "watermark.xpm";
const char kPageIcon[] = "wizard-add-hardware.xpm";

enum {
   PAGE_PROP_0,
   PAGE_PROP_TITLE,
   PAGE_PROP_SUBTITLE,
   PAGE_PROP_BACK,
   PAGE_PROP_ALLOC,
   PAGE_PROP_FREE,
   PAGE_PROP_NODE,
   PAGE_PROP_DEV
};

GtkObjectClass *wizardPageParent = nullptr;
GObjectClass *configPageParent = nullptr;

const char *DefaultTitle(VMWizardPage *page)
{
   return page->title;
}

const char *DefaultSubTitle(VMWizardPage *page)
{
   return page->subtitle;
}

VMWizardPage *DefaultNext(VMWizardPage *page)
{
   return page->next;
}

VMWizardPage *DefaultBack(VMWizardPage *page)
{
   return page->back;
}

VMWizardPage *DefaultAdvanced(VMWizardPage *page)
{
   return page->advanced;
}

gboolean DefaultHasNext(VMWizardPage *page)
{
   return page->next != nullptr;
}

gboolean DefaultHasBack(VMWizardPage *page)
{
   return page->back != nullptr;
}

gboolean DefaultHasAdvanced(VMWizardPage *page)
{
   return page->advanced != nullptr;
}

gboolean PageDefaultFalse(VMWizardPage *)
{
   return FALSE;
}

gboolean PageDefaultTrue(VMWizardPage *)
{
   return TRUE;
}

GtkWidget *PageDefaultImage(VMWizardPage *)
{
   return VMWizardPage_DefaultImage();
}

/* The page's class, NULL (warned as the wrapper's "null class") when it has none. */
VMWizardPageClass *PageClassOf(VMWizardPage *page, const char *wrapper)
{
   GTypeInstance *instance = reinterpret_cast<GTypeInstance *>(page);
   VMWizardPageClass *klass =
      instance != nullptr ? reinterpret_cast<VMWizardPageClass *>(instance->g_class) : nullptr;
   if (klass == nullptr) {
      Warning("%s(): null class\n", wrapper);
   }
   return klass;
}

/* The hook, or NULL after the wrapper's warning. */
template <typename Hook>
Hook PageHookOf(VMWizardPage *page, Hook VMWizardPageClass::*member, const char *wrapper, const char *name)
{
   VMWizardPageClass *klass = PageClassOf(page, wrapper);
   if (klass == nullptr) {
      return nullptr;
   }
   Hook hook = klass->*member;
   if (hook == nullptr) {
      Warning("%s(): null class->%s\n", wrapper, name);
   }
   return hook;
}

/* The hook's answer, or the neutral one (NULL, FALSE) after the wrapper's warning. */
template <typename R>
R CallHook(VMWizardPage *page, R (*VMWizardPageClass::*member)(VMWizardPage *), const char *wrapper,
           const char *name)
{
   auto hook = PageHookOf(page, member, wrapper, name);
   return hook != nullptr ? hook(page) : R();
}

void WizardPageSetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   VMWizardPage *page = VM_WIZARD_PAGE(object);
   switch (id) {
   case PAGE_PROP_TITLE:
      g_free(page->title);
      page->title = g_value_dup_string(value);
      break;
   case PAGE_PROP_SUBTITLE:
      g_free(page->subtitle);
      page->subtitle = g_value_dup_string(value);
      break;
   case PAGE_PROP_BACK:
      page->back = static_cast<VMWizardPage *>(g_value_get_pointer(value));
      break;
   default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
   }
}

void WizardPageGetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
   VMWizardPage *page = VM_WIZARD_PAGE(object);
   switch (id) {
   case PAGE_PROP_TITLE:
      g_value_set_string(value, page->title);
      break;
   case PAGE_PROP_SUBTITLE:
      g_value_set_string(value, page->subtitle);
      break;
   case PAGE_PROP_BACK:
      g_value_set_pointer(value, page->back);
      break;
   default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
   }
}

void WizardPageFinalize(GObject *object)
{
   VMWizardPage *page = reinterpret_cast<VMWizardPage *>(object);
   g_free(page->title);
   g_free(page->subtitle);
   VSignal **signals[VMWIZARD_PAGE_SIGNALS];
   VMWizardPage_Signals(page, signals);
   for (VSignal **s : signals) {
      VSignal_Free(*s);
      *s = nullptr;
   }
   G_OBJECT_CLASS(wizardPageParent)->finalize(object);
}

void WizardPageClassInit(gpointer klass)
{
   wizardPageParent = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GObjectClass *objectClass = G_OBJECT_CLASS(klass);
   objectClass->set_property = WizardPageSetProperty;
   objectClass->get_property = WizardPageGetProperty;
   objectClass->finalize = WizardPageFinalize;
   g_object_class_install_property(objectClass, PAGE_PROP_TITLE,
                                   g_param_spec_string("title", "Title", "The wizard's heading on the page",
                                                       nullptr, G_PARAM_READWRITE));
   g_object_class_install_property(objectClass, PAGE_PROP_SUBTITLE,
                                   g_param_spec_string("subtitle", "Subtitle", "The line under the title",
                                                       nullptr, G_PARAM_READWRITE));
   g_object_class_install_property(objectClass, PAGE_PROP_BACK,
                                   g_param_spec_pointer("back", "Back", "The page behind Back",
                                                        G_PARAM_READWRITE));
   VMWizardPageClass *page = static_cast<VMWizardPageClass *>(klass);
   page->gettitle = DefaultTitle;
   page->getsubTitle = DefaultSubTitle;
   page->getnext = DefaultNext;
   page->getback = DefaultBack;
   page->getadvanced = DefaultAdvanced;
   page->hasNext = DefaultHasNext;
   page->hasBack = DefaultHasBack;
   page->hasAdvanced = DefaultHasAdvanced;
   page->hasFinish = PageDefaultFalse;
   page->isFinish = PageDefaultFalse;
   page->onFinish = PageDefaultTrue;
   page->onEnter = nullptr;
   page->getimage = PageDefaultImage;
}

void WizardPageInit(GTypeInstance *object, gpointer)
{
   VMWizardPage *page = reinterpret_cast<VMWizardPage *>(object);
   gtk_box_set_spacing(GTK_BOX(page), 10);
   page->next = page->back = page->advanced = nullptr;
   page->title = page->subtitle = nullptr;
   page->icon = nullptr;
   VSignal **signals[VMWIZARD_PAGE_SIGNALS];
   VMWizardPage_Signals(page, signals);
   for (VSignal **s : signals) {
      *s = VSignal_New();
   }
   page->visited = FALSE;
   page->finishPending = FALSE;
}

/* Holds a reference on slot in place of the one on *field. */
void PageReplaceSlot(VSlot **field, VSlot *slot)
{
   if (slot != nullptr) {
      VSlot_Ref(slot);
   }
   if (*field != nullptr) {
      VSlot_Unref(*field);
   }
   *field = slot;
}

void ConfigPageSetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   VMConfigPage *page = VM_CONFIG_PAGE(object);
   switch (id) {
   case PAGE_PROP_ALLOC:
      PageReplaceSlot(&page->alloc, static_cast<VSlot *>(g_value_get_pointer(value)));
      break;
   case PAGE_PROP_FREE:
      PageReplaceSlot(&page->free, static_cast<VSlot *>(g_value_get_pointer(value)));
      break;
   case PAGE_PROP_NODE:
      page->node = static_cast<ZELIVm *>(g_value_get_pointer(value));
      break;
   case PAGE_PROP_DEV:
      g_free(page->dev);
      page->dev = g_value_dup_string(value);
      break;
   default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      return;
   }
   // Whatever was set: the context once, then at the VM (the pages' relative paths resolve under it).
   if (page->alloc != nullptr && page->ctx == nullptr) {
      page->ctx = reinterpret_cast<TarnCtx *>(VSlot_Call(page->alloc, 0));
   }
   if (page->node != nullptr && page->ctx != nullptr) {
      TarnRet r = Tarn_SetCurrentPath(page->ctx, page->node->path);
      if (r < 0) {
         Warning("VMConfigPage: cannot work at %s: %s\n", page->node->path, Tarn_GetErrorText(r));
      }
   }
}

void ConfigPageGetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
   VMConfigPage *page = VM_CONFIG_PAGE(object);
   switch (id) {
   case PAGE_PROP_ALLOC:
      g_value_set_pointer(value, page->alloc);
      break;
   case PAGE_PROP_FREE:
      g_value_set_pointer(value, page->free);
      break;
   case PAGE_PROP_NODE:
      g_value_set_pointer(value, page->node);
      break;
   case PAGE_PROP_DEV:
      g_value_set_string(value, page->dev);
      break;
   default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
   }
}

void ConfigPageFinalize(GObject *object)
{
   VMConfigPage *page = reinterpret_cast<VMConfigPage *>(object);
   if (page->free != nullptr) {
      VSlot_Call(page->free, 1, (intptr_t)page->ctx);
   }
   PageReplaceSlot(&page->alloc, nullptr);
   PageReplaceSlot(&page->free, nullptr);
   g_free(page->dev);
   configPageParent->finalize(object);
}

/* The branding watermark when it loads, else NULL (the wizard then shows the default). */
GtkWidget *ConfigPageImage(VMWizardPage *wizardPage)
{
   VMConfigPage *page = VM_CONFIG_PAGE(wizardPage);
   char *file = nullptr;
   GtkWidget *image = nullptr;
   if (page->ctx != nullptr && ZELITarn_BrandGetWatermark(page->ctx, &file) >= 0 && file != nullptr) {
      GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(file, nullptr);
      if (pixbuf != nullptr) {
         image = VmBorderImage_New(pixbuf, 10, FALSE, 10, FALSE, 10, TRUE, 10, TRUE);
         g_object_unref(pixbuf);
      }
   }
   g_free(file);
   return image;
}

void ConfigPageClassInit(gpointer klass)
{
   configPageParent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GObjectClass *objectClass = G_OBJECT_CLASS(klass);
   objectClass->set_property = ConfigPageSetProperty;
   objectClass->get_property = ConfigPageGetProperty;
   objectClass->finalize = ConfigPageFinalize;
   g_object_class_install_property(objectClass, PAGE_PROP_ALLOC,
                                   g_param_spec_pointer("alloc", "Alloc", "Slot giving the Tarn context",
                                                        G_PARAM_READWRITE));
   g_object_class_install_property(objectClass, PAGE_PROP_FREE,
                                   g_param_spec_pointer("free", "Free", "Slot taking the context back",
                                                        G_PARAM_READWRITE));
   g_object_class_install_property(objectClass, PAGE_PROP_NODE,
                                   g_param_spec_pointer("node", "Node", "The VM's record", G_PARAM_READWRITE));
   g_object_class_install_property(objectClass, PAGE_PROP_DEV,
                                   g_param_spec_string("dev", "Dev", "Absolute path of the device entry",
                                                       nullptr, G_PARAM_READWRITE));
   static_cast<VMWizardPageClass *>(klass)->getimage = ConfigPageImage;
}

void ConfigPageInit(GTypeInstance *object, gpointer)
{
   VMConfigPage *page = reinterpret_cast<VMConfigPage *>(object);
   VMWizardPage_SetIcon(&page->page, kPageIcon);
   page->alloc = page->free = nullptr;
   page->ctx = nullptr;
   page->node = nullptr;
   page->dev = nullptr;
}

GtkType RegisterPageType(GtkType parent, const char *name, guint objectSize, guint classSize,
                     GtkClassInitFunc classInit, GtkObjectInitFunc objectInit)
{
   GtkTypeInfo info = {const_cast<gchar *>(name), objectSize, classSize, classInit, objectInit,
                       nullptr, nullptr, nullptr};
   return gtk_type_unique(parent, &info);
}

std::map<std::string, VMConfigPageNewFn> &PageRegistry()
{
   static std::map<std::string, VMConfigPageNewFn> registry;
   return registry;
}

} // namespace

GtkType VMWizardPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = RegisterPageType(GTK_TYPE_VBOX, "VMWizardPage", sizeof(VMWizardPage), sizeof(VMWizardPageClass),
                          reinterpret_cast<GtkClassInitFunc>(WizardPageClassInit),
                          reinterpret_cast<GtkObjectInitFunc>(WizardPageInit));
   }
   return type;
}

GtkType VMConfigPage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      type = RegisterPageType(VMWizardPage_GetType(), "VMConfigPage", sizeof(VMConfigPage),
                          sizeof(VMConfigPageClass), reinterpret_cast<GtkClassInitFunc>(ConfigPageClassInit),
                          reinterpret_cast<GtkObjectInitFunc>(ConfigPageInit));
   }
   return type;
}

const char *VMWizardPage_Title(VMWizardPage *page)
{
   return CallHook(page, &VMWizardPageClass::gettitle, "VMWizardPage_Title", "gettitle");
}

const char *VMWizardPage_SubTitle(VMWizardPage *page)
{
   return CallHook(page, &VMWizardPageClass::getsubTitle, "VMWizardPage_SubTitle", "getsubTitle");
}

VMWizardPage *VMWizardPage_Next(VMWizardPage *page)
{
   return CallHook(page, &VMWizardPageClass::getnext, "VMWizardPage_Next", "getnext");
}

VMWizardPage *VMWizardPage_Back(VMWizardPage *page)
{
   return CallHook(page, &VMWizardPageClass::getback, "VMWizardPage_Back", "getback");
}

VMWizardPage *VMWizardPage_Advanced(VMWizardPage *page)
{
   return CallHook(page, &VMWizardPageClass::getadvanced, "VMWizardPage_Advanced", "getadvanced");
}

gboolean VMWizardPage_HasNext(VMWizardPage *page)
{
   return CallHook(page, &VMWizardPageClass::hasNext, "VMWizardPage_HasNext", "hasNext");
}

gboolean VMWizardPage_HasBack(VMWizardPage *page)
{
   return CallHook(page, &VMWizardPageClass::hasBack, "VMWizardPage_HasBack", "hasBack");
}

gboolean VMWizardPage_HasAdvanced(VMWizardPage *page)
{
   return CallHook(page, &VMWizardPageClass::hasAdvanced, "VMWizardPage_HasAdvanced", "hasAdvanced");
}

gboolean VMWizardPage_HasFinish(VMWizardPage *page)
{
   return CallHook(page, &VMWizardPageClass::hasFinish, "VMWizardPage_HasFinish", "hasFinish");
}

gboolean VMWizardPage_IsFinish(VMWizardPage *page)
{
   return CallHook(page, &VMWizardPageClass::isFinish, "VMWizardPage_IsFinish", "isFinish");
}

gboolean VMWizardPage_OnFinish(VMWizardPage *page)
{
   return CallHook(page, &VMWizardPageClass::onFinish, "VMWizardPage_OnFinish", "onFinish");
}

gboolean VMWizardPage_Enter(VMWizardPage *page)
{
   VMWizardPageClass *klass = PageClassOf(page, "VMWizardPage_Enter");
   if (klass == nullptr || klass->onEnter == nullptr) {
      return TRUE;
   }
   gboolean entered = klass->onEnter(page);
   page->visited = TRUE;
   return entered;
}

GtkWidget *VMWizardPage_Image(VMWizardPage *page)
{
   VMWizardPageClass *klass = PageClassOf(page, "VMWizardPage_Image");
   if (klass == nullptr || klass->getimage == nullptr) {
      return nullptr;
   }
   GtkWidget *image = klass->getimage(page);
   if (image == nullptr && klass->getimage != PageDefaultImage) {
      image = VMWizardPage_DefaultImage();
   }
   return image;
}

void VMWizardPage_Signals(VMWizardPage *page, VSignal **signals[VMWIZARD_PAGE_SIGNALS])
{
   VSignal **all[VMWIZARD_PAGE_SIGNALS] = {
      &page->busyEnd,      &page->busyBegin,   &page->nextOn,       &page->nextOff,
      &page->advancedOn,   &page->advancedOff, &page->noPermission, &page->showPage,
      &page->unused,       &page->goNext,      &page->goBack,       &page->finishFailed};
   for (int i = 0; i < VMWIZARD_PAGE_SIGNALS; i++) {
      signals[i] = all[i];
   }
}

void VMWizardPage_SetIcon(VMWizardPage *page, const char *image)
{
   ASSERT(page != nullptr);
   ASSERT(image != nullptr);
   ASSERT(page->icon == nullptr);
   page->icon = image;
}

GdkPixbuf *VMWizardPage_IconPixbuf(VMWizardPage *page)
{
   if (page->icon == nullptr) {
      return nullptr;
   }
   return lui::pixbuf::registry::File(page->icon).GetGdkPixbuf();
}

GtkWidget *VMWizardPage_DefaultImage(void)
{
   GdkPixbuf *pixbuf = lui::pixbuf::registry::File(kPageDefaultImage).GetGdkPixbuf();
   GtkWidget *image = VmBorderImage_New(pixbuf, 0, FALSE, 0, FALSE, 0, FALSE, 10, TRUE);
   g_object_unref(pixbuf);
   return image;
}

void VMWizardPage_Release(VMWizardPage *page)
{
   if (page == nullptr) {
      return;
   }
   gtk_object_destroy(GTK_OBJECT(page));
   g_object_unref(page);
}

void VMConfigPage_Register(const char *typeName, VMConfigPageNewFn fn)
{
   ASSERT(typeName != nullptr);
   if (fn == nullptr) {
      PageRegistry().erase(typeName);
   } else {
      PageRegistry()[typeName] = fn;
   }
}

VMConfigPageNewFn VMConfigPage_Lookup(const char *typeName)
{
   auto it = PageRegistry().find(typeName);
   return it != PageRegistry().end() ? it->second : nullptr;
}
