/*
 * The tooltips of the power buttons of a VM and of a team.  A VM whose
 * operation is soft acts on its guest operating system, so its texts name
 * the guest; a VM whose suspend button is under way or current resumes
 * rather than powers on.  The views ask again whenever they refresh.
 */
#include "cui/team.h"
#include "cui/vm.h"

namespace cui {

namespace {

bool
IsSoft(VM *vm, int op)
{
   return vm != nullptr && vm->IsSoftPowerType(op);
}

bool
IsSuspendedOrSuspending(int suspendState)
{
   return suspendState == VM::BUTTON_PENDING || suspendState == VM::BUTTON_CURRENT;
}

}  // namespace

std::string
GetVMPowerOnTooltip(VM *vm)
{
   bool soft = IsSoft(vm, VM::POWER_ON);
   bool suspended = vm != nullptr && IsSuspendedOrSuspending(vm->GetSuspendState());
   if (soft) {
      return Localize(suspended ? "@&!*@*@(msg.cui.resumeSoft.tooltip.linux)Resume this guest "
                                  "operating system"
                                : "@&!*@*@(msg.cui.powerOnSoft.tooltip.linux)Start up this guest "
                                  "operating system");
   }
   return Localize(suspended ? "@&!*@*@(msg.cui.resume.tooltip.linux)Resume this virtual machine"
                             : "@&!*@*@(msg.cui.powerOn.tooltip.linux)Power on this virtual machine");
}

std::string
GetVMPowerOffTooltip(VM *vm)
{
   return Localize(IsSoft(vm, VM::POWER_OFF)
                      ? "@&!*@*@(msg.cui.shutDown.tooltip.linux)Shut down this guest operating system"
                      : "@&!*@*@(msg.cui.powerOff.tooltip.linux)Power off this virtual machine");
}

std::string
GetVMSuspendTooltip(VM *vm)
{
   return Localize(IsSoft(vm, VM::SUSPEND)
                      ? "@&!*@*@(msg.cui.suspendSoft.tooltip.linux)Suspend this guest operating system"
                      : "@&!*@*@(msg.cui.suspend.tooltip.linux)Suspend this virtual machine");
}

std::string
GetVMResetTooltip(VM *vm)
{
   return Localize(IsSoft(vm, VM::RESET)
                      ? "@&!*@*@(msg.cui.restart.tooltip.linux)Restart this guest operating system"
                      : "@&!*@*@(msg.cui.reset.tooltip.linux)Reset this virtual machine");
}

std::string
GetTeamPowerOnTooltip(Team *team)
{
   return Localize(team != nullptr && IsSuspendedOrSuspending(team->GetSuspendedState())
                      ? "@&!*@*@(msg.cui.team.resume.tooltip.linux)Resume this team"
                      : "@&!*@*@(msg.cui.team.powerOn.tooltip.linux)Power on this team");
}

std::string
GetTeamPowerOffTooltip(Team *)
{
   return Localize("@&!*@*@(msg.cui.team.powerOff.tooltip.linux)Power off this team");
}

std::string
GetTeamSuspendTooltip(Team *)
{
   return Localize("@&!*@*@(msg.cui.team.suspend.tooltip.linux)Suspend this team");
}

std::string
GetTeamResetTooltip(Team *)
{
   return Localize("@&!*@*@(msg.cui.team.reset.tooltip.linux)Reset this team");
}

}  // namespace cui
