#include "cui/dlg.h"

#include <memory>
#include <utility>

#include "misc/panic.h"

namespace cui {

namespace {

/*
 * The answering flag for the time of one EmitAnswered, restored also
 * when a handler throws; a dialog a handler destroyed is left alone, and
 * an answer delivered inside another's handler leaves the outer one
 * readable.
 */
class AnswerScope {
public:
   AnswerScope(bool *answering, std::shared_ptr<bool> alive)
      : answering(answering), alive(std::move(alive)), wasAnswering(*answering)
   {
      *answering = true;
   }
   ~AnswerScope()
   {
      if (*alive) {
         *answering = wasAnswering;
      }
   }
   AnswerScope(const AnswerScope &) = delete;
   AnswerScope &operator=(const AnswerScope &) = delete;

private:
   bool *answering;
   std::shared_ptr<bool> alive;
   bool wasAnswering;
};

}  // namespace

Dlg::~Dlg()
{
   *alive = false;
   destroyed.emit();
   destroyed.clear();
   // Destroyed by a handler of answered: the handlers after it are not called, and the
   // signal's slots are freed even though its emission is still running.
   answered.clear();
}

int
Dlg::EmitAnswered()
{
   AnswerScope scope(&answering, alive);
   if (answered.empty()) {
      return CLOSE;
   }
   // The default accumulator gives int(), STAY_OPEN, when every handler is blocked.
   return answered.emit();
}

void
Dlg::CheckAnswering() const
{
   ASSERT(answering);
}

void
DlgFileBrowser::CheckFileName()
{
   CheckAnswering();
   ASSERT(!IsCancelled());
}

ChoiceList
MakeChoiceList(const std::string &first, const std::string &second)
{
   return ChoiceList{first, second};
}

namespace filter {
const DlgFileBrowser::Filter VMs{"@&!*@*@(msg.cui.filter.VMs)Virtual Machines (*.ryx)",
                                 {"*.ryx"}};
const DlgFileBrowser::Filter LegacyVMs{
   "@&!*@*@(msg.cui.filter.LegacyVMs)Legacy Virtual Machines (*.cfg)", {"*.cfg"}};
const DlgFileBrowser::Filter XmlVMs{
   "@&!*@*@(msg.cui.filter.XmlVMs)Virtual Machine Metadata Files (*.ryxf)", {"*.ryxf"}};
const DlgFileBrowser::Filter Teams{"@&!*@*@(msg.cui.filter.Teams)Teams (*.rytm)", {"*.rytm"}};
const DlgFileBrowser::Filter Snapshots{"@&!*@*@(msg.cui.filter.Snapshots)Snapshots (*.rysn)",
                                       {"*.rysn"}};
const DlgFileBrowser::Filter Disks{"@&!*@*@(msg.cui.filter.Disks)Virtual Disks (*.rydk)",
                                   {"*.rydk"}};
const DlgFileBrowser::Filter LegacyDisks{
   "@&!*@*@(msg.cui.filter.LegacyDisks)Legacy Virtual Disks (*.dsk)", {"*.dsk"}};
}  // namespace filter

}  // namespace cui
