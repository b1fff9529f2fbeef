/*
 * The procedural code's message boxes, on the console's dialogs.
 */
#include "zeliLinux/settings/zeliMsgLegacy.h"

#include <gtkmm.h>
#include <stdarg.h>

#include <string>
#include <vector>

#include "lui/dlgMessages.h"
#include "lui/dlgProgress.h"
#include "misc/panic.h"
#include "string/str.h"

namespace {

const char kDataKey[] = "dlg-data";

struct ChoiceSet {
   int answers[2];
   int count;
   int dflt;
};

/* Indexed by set; the negative answer of a two-answer set is also its cancel. */
const ChoiceSet kSets[] = {
   {{0, 0}, 0, 0},
   {{ZELIMSG_ANSWER_OK, 0}, 1, 0},
   {{ZELIMSG_ANSWER_CANCEL, 0}, 1, 0},
   {{ZELIMSG_ANSWER_YES, ZELIMSG_ANSWER_NO}, 2, 1},
   {{ZELIMSG_ANSWER_OK, ZELIMSG_ANSWER_CANCEL}, 2, 1},
   {{ZELIMSG_ANSWER_RETRY, ZELIMSG_ANSWER_CANCEL}, 2, 1},
   {{ZELIMSG_ANSWER_RETRY, ZELIMSG_ANSWER_ABORT}, 2, 1},
};

const char *const kAnswerLabels[] = {"", "OK", "Cancel", "Yes", "No", "Retry", "Abort"};

/*
 * The box's record.  It lives as long as the window's object; the dialog
 * pointer is cleared when the dialog goes first.
 */
struct ZELIMsgDlgData {
   lui::ManageableDlg *dialog;
   int kind;
   int choiceSet;
   int answer;
   bool answered;
   bool closeRequested;
   bool waiting;
   bool responding;
   bool shown;
   VSignal *closeSignal;
   VSignal *answerSignal;
   sigc::connection answeredConnection;
   sigc::connection destroyedConnection;
};

ZELIMsgDlgData *GetData(GtkWidget *window)
{
   return static_cast<ZELIMsgDlgData *>(g_object_get_data(G_OBJECT(window), kDataKey));
}

void FreeData(gpointer p)
{
   ZELIMsgDlgData *data = static_cast<ZELIMsgDlgData *>(p);
   data->answeredConnection.disconnect();
   data->destroyedConnection.disconnect();
   VSignal_Free(data->closeSignal);
   VSignal_Free(data->answerSignal);
   delete data;
}

int OnAnswered(ZELIMsgDlgData *data)
{
   data->closeRequested = false;
   data->responding = true;
   data->answered = true;
   int choice = 0;
   if (data->kind == ZELIMSG_QUESTION || data->kind == ZELIMSG_SQUESTION) {
      choice = dynamic_cast<cui::DlgChoice *>(data->dialog)->GetChoice();
   }
   data->answer = kSets[data->choiceSet].answers[choice];
   VSignal_Emit1(data->answerSignal, (intptr_t)kAnswerLabels[data->answer]);
   VSignal_Emit0(data->closeSignal);
   if (data->waiting) {
      gtk_main_quit();
   }
   data->responding = false;
   return data->closeRequested ? cui::Dlg::CLOSE : cui::Dlg::STAY_OPEN;
}

/*
 * The dialog is gone.  Unanswered, it answers as closing its window does;
 * a loop waiting for it ends (the record outlives the dialog while a
 * waiter holds the window).
 */
void OnDialogDestroyed(ZELIMsgDlgData *data)
{
   data->dialog = nullptr;
   if (!data->answered) {
      const ChoiceSet &set = kSets[data->choiceSet];
      data->answer = set.count > 0 ? set.answers[set.count - 1] : ZELIMSG_ANSWER_CANCEL;
   }
   if (data->waiting) {
      gtk_main_quit();
   }
}

std::vector<Glib::ustring> Labels(const ChoiceSet &set)
{
   std::vector<Glib::ustring> labels;
   for (int i = 0; i < set.count; i++) {
      labels.push_back(kAnswerLabels[set.answers[i]]);
   }
   return labels;
}

lui::ManageableDlg *NewDialog(const Glib::ustring &text, int choiceSet, int kind)
{
   const ChoiceSet &set = kSets[choiceSet];
   int cancel = set.count - 1;
   switch (kind) {
   case ZELIMSG_INFO: return new lui::DlgInfo(text);
   case ZELIMSG_WARNING: return new lui::DlgWarning(text);
   case ZELIMSG_ERROR: return new lui::DlgError(text);
   case ZELIMSG_QUESTION: return new lui::DlgQuestion(text, Labels(set), cancel, set.dflt);
   case ZELIMSG_HINT: return new lui::DlgHint(text);
   case ZELIMSG_SQUESTION: return new lui::DlgSQuestion(text, Labels(set), cancel, set.dflt);
   case ZELIMSG_PROGRESS: {
      // Set 2 is the one with a Cancel button.
      lui::DlgProgress *progress = new lui::DlgProgress(text);
      progress->SetCancellable(choiceSet == ZELIMSG_SET_CANCEL);
      return progress;
   }
   default: NOT_IMPLEMENTED();
   }
}

std::string FormatV(const char *format, va_list ap)
{
   char *text = Str_Vasprintf(nullptr, format, ap);
   ASSERT_MEM_ALLOC(text);
   std::string result = text;
   free(text);
   return result;
}

/* The slot of a posted box's close signal. */
intptr_t CloseOnAnswer(GtkWidget *window)
{
   ZELIMsg_CloseDlg(window);
   return 0;
}

void Present(GtkWidget *window, GtkWidget *parent, bool copyModal)
{
   ZELIMsgDlgData *data = GetData(window);
   ASSERT(data != nullptr && data->dialog != nullptr);
   if (!data->shown) {
      data->shown = true;
      data->dialog->OnFirstShow();
   }
   lui::PresentTransient(*data->dialog->GetWindow(), parent != nullptr ? Glib::wrap(parent) : nullptr,
                         copyModal);
}

void PostV(GtkWidget *parent, int kind, const char *format, va_list ap)
{
   std::string text = FormatV(format, ap);
   GtkWidget *window = ZELIMsg_CreateDlg(text.c_str(), ZELIMSG_SET_OK, kind);
   VSignal_Connect(ZELIMsg_GetCloseSignal(window), VSlot_New(window, VSLOT_FN(CloseOnAnswer)));
   ZELIMsg_Show(window, parent, TRUE);
}

} // namespace

GtkWidget *ZELIMsg_CreateDlg(const char *text, int choiceSet, int kind)
{
   // The console's progress hook asks for a box without Cancel with set 0.
   ASSERT((choiceSet >= 1 && choiceSet <= 6) || (choiceSet == 0 && kind == ZELIMSG_PROGRESS));
   lui::ManageableDlg *dialog = NewDialog(text, choiceSet, kind);
   ZELIMsgDlgData *data = new ZELIMsgDlgData();
   data->dialog = dialog;
   data->kind = kind;
   data->choiceSet = choiceSet;
   data->closeSignal = VSignal_New();
   data->answerSignal = VSignal_New();
   data->answeredConnection = dialog->answered.connect(sigc::bind(sigc::ptr_fun(OnAnswered), data));
   data->destroyedConnection = dialog->destroyed.connect(sigc::bind(sigc::ptr_fun(OnDialogDestroyed), data));
   GtkWidget *window = GTK_WIDGET(dialog->GetWindow()->gobj());
   g_object_set_data_full(G_OBJECT(window), kDataKey, data, FreeData);
   return window;
}

void ZELIMsg_Show(GtkWidget *window, GtkWidget *parent, gboolean)
{
   ZELIMsg_SetTransient(window, parent, TRUE);
   if (gtk_main_level() == 0) {
      // Start-up messages: their own loop, until the box is gone.
      g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
      gtk_main();
   }
}

int ZELIMsg_RunDlg(GtkWidget *window)
{
   ZELIMsgDlgData *data = GetData(window);
   ASSERT(data != nullptr);
   g_object_ref(window);
   data->waiting = true;
   while (!data->answered && data->dialog != nullptr) {
      gtk_main();
   }
   data->waiting = false;
   int answer = data->answer;
   g_object_unref(window);
   return answer;
}

void ZELIMsg_CloseDlg(GtkWidget *window)
{
   ZELIMsgDlgData *data = GetData(window);
   if (data == nullptr || data->dialog == nullptr) {
      return;
   }
   if (data->responding) {
      data->closeRequested = true;
   } else {
      delete data->dialog;
   }
}

VSignal *ZELIMsg_GetCloseSignal(GtkWidget *window)
{
   ZELIMsgDlgData *data = GetData(window);
   ASSERT(data != nullptr);
   return data->closeSignal;
}

void ZELIMsg_SetProgress(GtkWidget *window, int percent)
{
   ZELIMsgDlgData *data = GetData(window);
   ASSERT(data != nullptr && data->dialog != nullptr);
   lui::DlgProgress *progress = dynamic_cast<lui::DlgProgress *>(data->dialog);
   ASSERT(progress != nullptr);
   progress->SetPercent((unsigned)CLAMP(percent, 0, 100));
}

void ZELIMsg_DisableCancel(GtkWidget *window)
{
   ZELIMsgDlgData *data = GetData(window);
   ASSERT(data != nullptr);
   lui::DlgProgress *progress = dynamic_cast<lui::DlgProgress *>(data->dialog);
   if (progress != nullptr) {
      progress->SetCancellable(false);
   } else {
      gtk_widget_set_sensitive(window, FALSE);
   }
}

void ZELIMsg_Update(GtkWidget *)
{
}

void ZELIMsg_SetTransient(GtkWidget *window, GtkWidget *parent, gboolean copyModal)
{
   Present(window, parent, copyModal);
}

void ZELIMsg_Post(GtkWidget *parent, int kind, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   PostV(parent, kind, format, ap);
   va_end(ap);
}

void ZELIMsg_Info(GtkWidget *parent, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   PostV(parent, ZELIMSG_INFO, format, ap);
   va_end(ap);
}

void ZELIMsg_Warning(GtkWidget *parent, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   PostV(parent, ZELIMSG_WARNING, format, ap);
   va_end(ap);
}

void ZELIMsg_Error(GtkWidget *parent, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   PostV(parent, ZELIMSG_ERROR, format, ap);
   va_end(ap);
}

void ZELIMsg_NoPermission(GtkWidget *parent)
{
   ZELIMsg_Post(parent, ZELIMSG_ERROR, "%s", "You don't have the permission to execute this operation.");
}

void ZELIMsg_TarnError(GtkWidget *parent, TarnRet code, const char *format, ...)
{
   if (code == TARN_E_PERMISSION) {
      ZELIMsg_NoPermission(parent);
      return;
   }
   va_list ap;
   va_start(ap, format);
   PostV(parent, ZELIMSG_ERROR, format, ap);
   va_end(ap);
}

gboolean ZELIMsg_Question(GtkWidget *parent, int choiceSet, const char *format, ...)
{
   if (choiceSet == ZELIMSG_SET_OK || choiceSet == ZELIMSG_SET_CANCEL) {
      NOT_REACHED();
   }
   va_list ap;
   va_start(ap, format);
   std::string text = FormatV(format, ap);
   va_end(ap);
   GtkWidget *window = ZELIMsg_CreateDlg(text.c_str(), choiceSet, ZELIMSG_QUESTION);
   g_object_ref(window);
   // Not ZELIMsg_Show: before the main loop its loop would wait for the
   // window to go, which an answered question does not do by itself.
   Present(window, parent, true);
   int answer = ZELIMsg_RunDlg(window);
   ZELIMsg_CloseDlg(window);
   g_object_unref(window);
   return answer == kSets[choiceSet].answers[0];
}
