/*
 * A dialog manager for the model benchmarks: constructing, loading and
 * rebuilding ask for no dialog, and none is made.
 */
#ifndef QARSEN_BENCH_BENCHDLGMGR_H
#define QARSEN_BENCH_BENCHDLGMGR_H

#include <string>
#include <vector>

#include "cui/dlg.h"

class NoDlgMgr : public cui::DlgMgr {
public:
   cui::DlgInfo *NewInfo(const std::string &, const std::string &) override { return nullptr; }
   cui::DlgWarning *NewWarning(const std::string &, const std::string &) override { return nullptr; }
   cui::DlgError *NewError(const std::string &, const std::string &) override { return nullptr; }
   cui::DlgHint *NewHint(const std::string &, const std::string &) override { return nullptr; }
   cui::DlgQuestion *NewQuestion(const std::string &, const cui::ChoiceList &, int, int,
                                 const std::string &) override
   {
      return nullptr;
   }
   cui::DlgSQuestion *NewSQuestion(const std::string &, const cui::ChoiceList &, int, int,
                                   const std::string &) override
   {
      return nullptr;
   }
   cui::DlgPassword *NewPassword(const std::string &) override { return nullptr; }
   cui::DlgProgress *NewProgress(const std::string &) override { return nullptr; }
   cui::DlgTip *NewTip(const std::string &, const cui::ChoiceList &, int, int) override
   {
      return nullptr;
   }
   cui::DlgFileBrowser *NewFileBrowser(cui::Host *, const std::string &, const std::string &,
                                       const std::string &,
                                       const std::vector<cui::DlgFileBrowser::Filter> &,
                                       int) override
   {
      return nullptr;
   }
};

#endif
