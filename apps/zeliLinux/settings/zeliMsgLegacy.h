/*
 * The procedural code's message boxes: posted information, warning and
 * error boxes that go away when answered, questions that wait for their
 * answer, and progress boxes the caller closes.  The boxes are the
 * console's dialogs (lui); each carries a record, under the window's
 * object data "dlg-data", that maps the pressed button to an answer id
 * and announces every answer through its close signal.
 *
 * Kinds: 1 information, 2 warning, 3 error, 4 question, 5 hint,
 * 6 question with a do-not-ask-again box, 7 progress.
 * Choice sets (answers, default): 1 OK; 2 Cancel; 3 Yes/No, No;
 * 4 OK/Cancel, Cancel; 5 Retry/Cancel, Cancel; 6 Retry/Abort, Abort.
 * Answer ids: 1 OK, 2 Cancel, 3 Yes, 4 No, 5 Retry, 6 Abort.
 * A kind or set out of range is a programming error.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_ZELIMSGLEGACY_H
#define QARSEN_ZELILINUX_ZELIMSGLEGACY_H

#include <gtk/gtk.h>

#include "misc/basicTypes.h"
#include "tarn/tarn.h"
#include "zeliLinux/settings/vslot.h"

enum {
   ZELIMSG_INFO = 1,
   ZELIMSG_WARNING = 2,
   ZELIMSG_ERROR = 3,
   ZELIMSG_QUESTION = 4,
   ZELIMSG_HINT = 5,
   ZELIMSG_SQUESTION = 6,
   ZELIMSG_PROGRESS = 7,
};

enum {
   ZELIMSG_SET_OK = 1,
   ZELIMSG_SET_CANCEL = 2,
   ZELIMSG_SET_YES_NO = 3,
   ZELIMSG_SET_OK_CANCEL = 4,
   ZELIMSG_SET_RETRY_CANCEL = 5,
   ZELIMSG_SET_RETRY_ABORT = 6,
};

enum {
   ZELIMSG_ANSWER_OK = 1,
   ZELIMSG_ANSWER_CANCEL = 2,
   ZELIMSG_ANSWER_YES = 3,
   ZELIMSG_ANSWER_NO = 4,
   ZELIMSG_ANSWER_RETRY = 5,
   ZELIMSG_ANSWER_ABORT = 6,
};

/*
 * Messages are printf formats: a text from outside (a host's error, a
 * file name) goes in through "%s", never as the format.
 */

/*
 * A box of the kind with an OK button, shown over parent (may be NULL)
 * without waiting; it deletes itself when answered.  Before any main loop
 * runs it runs one until the box is gone.
 */
void ZELIMsg_Post(GtkWidget *parent, int kind, const char *format, ...) G_GNUC_PRINTF(3, 4);
void ZELIMsg_Info(GtkWidget *parent, const char *format, ...) G_GNUC_PRINTF(2, 3);
void ZELIMsg_Warning(GtkWidget *parent, const char *format, ...) G_GNUC_PRINTF(2, 3);
void ZELIMsg_Error(GtkWidget *parent, const char *format, ...) G_GNUC_PRINTF(2, 3);
/* The error box of a refused operation. */
void ZELIMsg_NoPermission(GtkWidget *parent);
/* ZELIMsg_NoPermission for -37, whatever the format; else an error box with the text. */
void ZELIMsg_TarnError(GtkWidget *parent, TarnRet code, const char *format, ...) G_GNUC_PRINTF(3, 4);

/*
 * A question (sets 3 to 6), shown and waited for, then closed; TRUE for
 * Yes, OK or Retry.  A box destroyed unanswered is no.
 */
gboolean ZELIMsg_Question(GtkWidget *parent, int choiceSet, const char *format, ...) G_GNUC_PRINTF(3, 4);

/*
 * A new box and its record; its window, not shown yet.  A progress box
 * has a Cancel button with set 2 and none with set 1 (or 0).
 */
GtkWidget *ZELIMsg_CreateDlg(const char *text, int choiceSet, int kind);
/* Over parent, presented; before any main loop runs, runs one until the window is destroyed. */
void ZELIMsg_Show(GtkWidget *window, GtkWidget *parent, gboolean unused);
/*
 * Waits in nested main loops until answered; the answer id.  A box that is
 * deleted first answers as its window's close does: the set's last
 * (cancelling) answer.
 */
int ZELIMsg_RunDlg(GtkWidget *window);
/* Deletes the box; during its own answer, once the answer has been handled. */
void ZELIMsg_CloseDlg(GtkWidget *window);
/* Emitted without arguments after each answer. */
VSignal *ZELIMsg_GetCloseSignal(GtkWidget *window);
/* A progress box's percentage, clamped to 0..100. */
void ZELIMsg_SetProgress(GtkWidget *window, int percent);
/* A progress box's Cancel button goes insensitive; any other box as a whole. */
void ZELIMsg_DisableCancel(GtkWidget *window);
/* Called while long work runs; nothing to do. */
void ZELIMsg_Update(GtkWidget *window);
/* Transient for parent's toplevel (NULL: none), centred on it, presented; copyModal takes its modality. */
void ZELIMsg_SetTransient(GtkWidget *window, GtkWidget *parent, gboolean copyModal);

#endif
