/*
 * The dialog factory of an object that is a dialog manager through a
 * virtual base (a wizard model), handed on to another manager: a recording
 * one in tests, one that makes nothing in benchmarks.
 */
#ifndef QARSEN_TESTS_PEERS_DLGFORWARDER_H
#define QARSEN_TESTS_PEERS_DLGFORWARDER_H

#include <string>
#include <vector>

#include "cui/dlg.h"

namespace peers {

template <class Base>
class DlgForwarder : public virtual Base {
public:
   /* Set before the first dialog is asked for. */
   cui::DlgMgr *target = nullptr;

   cui::DlgInfo *NewInfo(const std::string &t, const std::string &n) override { return target->NewInfo(t, n); }
   cui::DlgWarning *NewWarning(const std::string &t, const std::string &n) override
   {
      return target->NewWarning(t, n);
   }
   cui::DlgError *NewError(const std::string &t, const std::string &n) override { return target->NewError(t, n); }
   cui::DlgHint *NewHint(const std::string &t, const std::string &n) override { return target->NewHint(t, n); }
   cui::DlgQuestion *NewQuestion(const std::string &t, const cui::ChoiceList &c, int cancel, int dflt,
                                 const std::string &n) override
   {
      return target->NewQuestion(t, c, cancel, dflt, n);
   }
   cui::DlgSQuestion *NewSQuestion(const std::string &t, const cui::ChoiceList &c, int cancel, int dflt,
                                   const std::string &n) override
   {
      return target->NewSQuestion(t, c, cancel, dflt, n);
   }
   cui::DlgPassword *NewPassword(const std::string &t) override { return target->NewPassword(t); }
   cui::DlgProgress *NewProgress(const std::string &t) override { return target->NewProgress(t); }
   cui::DlgTip *NewTip(const std::string &t, const cui::ChoiceList &c, int cancel, int dflt) override
   {
      return target->NewTip(t, c, cancel, dflt);
   }
   cui::DlgFileBrowser *NewFileBrowser(cui::Host *host, const std::string &title, const std::string &folder,
                                       const std::string &fileName,
                                       const std::vector<cui::DlgFileBrowser::Filter> &filters,
                                       int selected) override
   {
      return target->NewFileBrowser(host, title, folder, fileName, filters, selected);
   }
};

}  // namespace peers

#endif
