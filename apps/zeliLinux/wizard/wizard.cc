#include "zeliLinux/wizard/wizard.h"

namespace ui {
namespace wizard {

Wizard::Wizard(cui::Host *host, const Glib::ustring &title, const Glib::ustring &text)
   : host(host), content(text)
{
   set_title(title);
   content.show();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(content.gobj()), 10);
   SetButtons({"Cancel"}, 0, 0);
}

Wizard::~Wizard()
{
   closing.emit();
}

VM::VM(cui::Host *host) : Wizard(host, "New Virtual Machine Wizard", "Create a new virtual machine.")
{
}

Team::Team(cui::Host *host) : Wizard(host, "New Team Wizard", "Create a new team.")
{
}

Clone::Clone(cui::VM *src, cui::Host *host, int sourceUid)
   : Wizard(host, "Clone Virtual Machine Wizard", "Make a copy of this virtual machine."),
     source(src),
     uid(sourceUid)
{
}

} // namespace wizard
} // namespace ui
