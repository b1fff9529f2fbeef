/*
 * Turns the messages and questions posted under one of a VM's message
 * paths (the VM path followed by "msg/", or by "mks/msg/" for the remote
 * display's) into cui::Msg objects.  Every set of an entry's type/
 * announces a message and makes one object, so an entry announced twice
 * gets two; Start also makes one for each entry already there.  The
 * objects belong to their dialogs, not to the manager.
 */
#ifndef QARSEN_CUI_MSGMGR_H
#define QARSEN_CUI_MSGMGR_H

#include <string>

#include <sigc++/sigc++.h>

#include "tarnxx/tarn.h"

namespace cui {

class DlgMgr;

class MsgMgr : public sigc::trackable {
public:
   /* msgPath is absolute; dlgMgr may be null until SetDlgMgr. */
   MsgMgr(const tarn::CtxRef &ctx, const std::string &msgPath, DlgMgr *dlgMgr);
   MsgMgr(const MsgMgr &) = delete;
   MsgMgr &operator=(const MsgMgr &) = delete;

   /* Once: watches for announcements, then shows the entries already posted. */
   void Start();
   /* Not null; messages shown before keep theirs. */
   void SetDlgMgr(DlgMgr *mgr);
   DlgMgr *GetDlgMgr() const { return dlgMgr; }
   /* Its own context, at the message path; made at first use. */
   const tarn::CtxRef &GetCtx() const;

   /*
    * Creates, names and shows the message of the entry at entryPath
    * (absolute).  An entry outside the protocol, or one that cannot be
    * read, is logged and shows nothing.
    */
   void CreateMsg(const std::string &entryPath);

   /* "/vm/<key>/" of a path below it, else "". */
   static std::string GetVMPath(const std::string &path);

private:
   void OnTypeChanged(TarnUpdateInfo *updates);

   /*
    * A VM has two managers, and most VMs of a long list never start them:
    * the context is cloned from source only when first used.
    */
   tarn::CtxRef source;
   std::string msgPath;
   mutable tarn::CtxRef ctx;   /* current path: the message path */
   DlgMgr *dlgMgr;
};

}  // namespace cui

#endif
