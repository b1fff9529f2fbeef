#include "zeliLinux/settings/vmConfigVideo.h"

#include <string.h>

#include "user/log.h"
#include "zeliLinux/settings/vmFixedCombo.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

const struct {
   const char *label;
   int depth;
} kVideoDepths[] = {
   {"Low Color (8 bit)", 8},
   {"High Color (16 bit)", 16},
   {"True Color (32 bit)", 32},
};

const char *VideoText(VMConfigVideo *page)
{
   return VmFixedCombo_GetText(page->colorCombo);
}

/* The depth of the label shown, 0 for none of the three. */
int VideoShownDepth(VMConfigVideo *page)
{
   const char *text = VideoText(page);
   for (const auto &d : kVideoDepths) {
      if (strcmp(text, d.label) == 0) {
         return d.depth;
      }
   }
   return 0;
}

/* Any pick from the list, also of the label shown already. */
void VideoOnPicked(GtkList *, GtkWidget *, VMConfigVideo *page)
{
   if (!page->loading) {
      page->keptDepth = 0;
   }
}

int VideoLoad(VMListOpt *opt)
{
   VMConfigVideo *page = VM_CONFIG_VIDEO(opt);
   VMConfigApplet *a = &page->base;
   int32_t depth = 0, bpp = 0;
   TarnRet ret = ZELITarn_GetIntF(a->ctx, &depth, "%s%s", a->dev, "class/video/depth/");
   if (ret >= 0) {
      ret = ZELITarn_GetIntF(a->ctx, &bpp, "%s%s", a->dev, "class/video/bpp/");
   }
   if (ret < 0) {
      VMConfigApplet_LoadError(a, "Unable to load display settings: %s.", ret);
      return ret;
   }
   const char *label = nullptr;
   for (const auto &d : kVideoDepths) {
      if (d.depth == depth || (depth == 0 && d.depth == 16)) {
         label = d.label;
      }
   }
   page->loading = TRUE;
   if (label != nullptr) {
      VmFixedCombo_SetText(page->colorCombo, label);
      page->keptDepth = 0;
   } else {
      Warning("VMConfigVideoLoad: unknown depth %d, bpp %d\n", depth, bpp);
      // Shown as the first label, saved as it is until the user picks one of the three.
      VmFixedCombo_SetText(page->colorCombo, kVideoDepths[0].label);
      page->keptDepth = depth;
   }
   page->loading = FALSE;
   VSignal_Emit0(opt->loaded);
   return ret;
}

int VideoSave(VMListOpt *opt)
{
   VMConfigVideo *page = VM_CONFIG_VIDEO(opt);
   VMConfigApplet *a = &page->base;
   int depth = VideoShownDepth(page);
   TarnRet ret = ZELITarn_SetBoolF(a->ctx, TRUE, "%spresent/", a->dev);
   if (ret >= 0 && page->keptDepth == 0 && depth != 0) {
      ret = ZELITarn_SetIntF(a->ctx, depth, "%s%s", a->dev, "class/video/depth/");
      if (ret >= 0) {
         ret = ZELITarn_SetIntF(a->ctx, depth, "%s%s", a->dev, "class/video/bpp/");
      }
   }
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, "Unable to save display settings: %s.", Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return ret;
}

int VideoListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   g_snprintf(name, size, "Display");
   g_snprintf(summary, size, "%s", VideoText(VM_CONFIG_VIDEO(opt)));
   *stockId = "zeli_hardware_video";
   return 0;
}

gboolean VideoCanRemove(VMConfigApplet *)
{
   return FALSE;
}

void VideoClassInit(gpointer klass)
{
   VMListOptClass *l = static_cast<VMListOptClass *>(klass);
   l->save = VideoSave;
   l->load = VideoLoad;
   l->get_list_data = VideoListData;
   static_cast<VMConfigAppletClass *>(klass)->can_remove = VideoCanRemove;
}

void VideoInit(GTypeInstance *object, gpointer)
{
   VMConfigVideo *page = VM_CONFIG_VIDEO(object);
   page->keptDepth = 0;
   page->loading = FALSE;
   GtkWidget *frame = VMConfigFrame_New("Colors", 10);
   const char *labels[G_N_ELEMENTS(kVideoDepths)];
   for (size_t i = 0; i < G_N_ELEMENTS(kVideoDepths); i++) {
      labels[i] = kVideoDepths[i].label;
   }
   page->colorCombo = VmFixedCombo_New(labels, G_N_ELEMENTS(kVideoDepths));
   g_signal_connect(GTK_COMBO(page->colorCombo)->list, "select-child", G_CALLBACK(VideoOnPicked), page);
   VMConfigFrame_AddRow(VM_CONFIG_FRAME(frame), page->colorCombo);
   gtk_widget_show_all(frame);
   gtk_box_pack_start(GTK_BOX(page), frame, FALSE, FALSE, 0);
}

} // namespace

GtkType VMConfigVideo_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigVideo"), sizeof(VMConfigVideo), sizeof(VMConfigVideoClass),
                          VideoClassInit, VideoInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigVideo_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   return gtk_widget_new(VMConfigVideo_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                         "VMConfigApplet::dev", dev, nullptr);
}
