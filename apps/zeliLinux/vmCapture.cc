/*
 * The VM's capture, guest-tools, editor and console commands.  Not there
 * yet: each says so in the log; attaching and detaching a console only
 * do what the GUI side of the VM does.
 */
#include "zeliLinux/vm.h"

#include "user/log.h"

namespace ui {

void VM::UpdateToolsInstallAction()
{
   Log("VM %s: the guest tools action keeps its label\n", GetPath().c_str());
}

void VM::TakeScreenshot()
{
   Log("VM %s: screenshots are not available\n", GetPath().c_str());
}

void VM::StartMovieCapture()
{
   Log("VM %s: movie capture is not available\n", GetPath().c_str());
}

void VM::StopMovieCapture()
{
   Log("VM %s: movie capture is not available\n", GetPath().c_str());
}

bool VM::OnMovieIndicatorButtonPress(GdkEventButton *, Gtk::Menu *)
{
   Log("VM %s: the movie indicator has no menu\n", GetPath().c_str());
   return true;
}

void VM::OpenInEditor(const std::string &path)
{
   Log("VM %s: opening %s in an editor is not available\n", GetPath().c_str(), path.c_str());
}

void VM::AttachMKS(lui::MKS *frame)
{
   lui::VM::AttachMKS(frame);
   Log("VM %s: the console's hot keys are not followed\n", GetPath().c_str());
}

void VM::DetachMKS(lui::MKS *frame)
{
   lui::VM::DetachMKS(frame);
   consoleConnection.disconnect();
}

void VM::OnHookedKeyPressed(const std::string &keys)
{
   Log("VM %s: hot key %s ignored\n", GetPath().c_str(), keys.c_str());
}

} // namespace ui
