/*
 * One message or question a VM posted: an element of event/#/ under one of
 * the VM's message paths (msg/, or mks/msg/ for the remote display's).
 * A message object shows one dialog through a cui::DlgMgr and writes the
 * user's answer back into its entry; it belongs to that dialog and goes
 * with it.  Any console's answer (input/choice/ set) closes the dialog.
 *
 * Entry keys read: type/, text/, choiceType/ (with its custom choices),
 * cancelChoice/, defaultChoice/; written: input/choice/ and, for hints and
 * suppressible questions, input/suppress/, both in one commit.  An entry
 * whose choices do not fit its type lies outside the protocol: it is
 * logged and shows nothing.
 */
#ifndef QARSEN_CUI_MSG_H
#define QARSEN_CUI_MSG_H

#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "tarnxx/tarn.h"

namespace cui {

class Dlg;
class DlgMgr;

class Msg : public sigc::trackable {
public:
   /* entryPath is absolute; dlgMgr not null and not owned. */
   Msg(const tarn::CtxRef &ctx, const std::string &entryPath, DlgMgr *dlgMgr);
   Msg(const Msg &) = delete;
   Msg &operator=(const Msg &) = delete;
   virtual ~Msg();

   /* The VM's display name, passed to the dialog. */
   void SetName(const std::string &name) { this->name = name; }

   /*
    * Hands the object over to its dialog: shows the dialog unless the
    * entry is answered already, in which case the object is deleted at
    * once.  Also deleted when the dialog cannot be made (an entry outside
    * the protocol, a failed read); the failure is then thrown.
    */
   void Show();

protected:
   /* Makes the dialog and stores it in dlg; reads everything before the factory call. */
   virtual void ShowDlg() = 0;
   /* Inside the answer's transaction: the answer number, after writing input/suppress/ if any. */
   virtual int GetReply() = 0;

   /* Refuses an entry outside the protocol (thrown to Show). */
   [[noreturn]] static void Refuse(const std::string &why);
   /* Refuses unless choiceType/, cancelChoice/ and defaultChoice/ are these. */
   void RequireChoices(const char *choiceType, int cancel, int dflt);
   /* The text of a message with one OK button (answer 0), or refused. */
   std::string OkText();
   /* dlg viewed as the interface of the kind shown: it must be one. */
   template <class T>
   T *DlgAs() const;

   tarn::CtxRef ctx;   /* current path: the entry */
   DlgMgr *dlgMgr;
   Dlg *dlg = nullptr;
   std::string name;

private:
   void OnChoiceChanged();
   void OnDlgDestroyed();
   int OnDlgReplied();
   void OnReplyFailed(const tarn::Error &error);
};

/* "info", "warning" and "error": one OK button, answer 0. */
class MsgInfo : public Msg {
public:
   using Msg::Msg;

protected:
   void ShowDlg() override;
   int GetReply() override { return 0; }
};

class MsgWarning : public Msg {
public:
   using Msg::Msg;

protected:
   void ShowDlg() override;
   int GetReply() override { return 0; }
};

class MsgError : public Msg {
public:
   using Msg::Msg;

protected:
   void ShowDlg() override;
   int GetReply() override { return 0; }
};

/* The never-show-again box goes to input/suppress/. */
class MsgHint : public Msg {
public:
   using Msg::Msg;

protected:
   void ShowDlg() override;
   int GetReply() override;
};

/* "hintQuestion": OK and Cancel with the box, which counts only with OK. */
class MsgSQuestion : public Msg {
public:
   using Msg::Msg;

protected:
   void ShowDlg() override;
   int GetReply() override;
};

/* "question": fixed or custom labels; the answer is the chosen index. */
class MsgQuestion : public Msg {
public:
   using Msg::Msg;

protected:
   void ShowDlg() override;
   int GetReply() override;

private:
   std::vector<std::string> CustomLabels(int cancel);
};

}  // namespace cui

#endif
