#include "cui/dlg.h"

namespace cui {

Dlg::~Dlg()
{
   destroyed.emit();
   destroyed.clear();
}

int
Dlg::EmitAnswered()
{
   answering = true;
   int result = CLOSE;
   if (!answered.empty()) {
      result = answered.emit();
   }
   answering = false;
   return result;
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
