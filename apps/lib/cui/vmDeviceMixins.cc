/*
 * The device mixins' fields and their keys (see vmDeviceMixins.h).
 */

#include "cui/vmDeviceMixins.h"

#include "cui/vmDeviceClasses.h"

namespace cui {
namespace vmdevice {

// Copies device settings between Tarn subtrees and the fields the mixins hold. Each backend's Load
// compares hostif/ with its own kind and returns without touching anything on a mismatch, so a
// device class can run several backends over one path. The one that matches selects itself and
// fills its fields, and Save later follows that selection. The removable keys are found through
// GetPath(), the backend keys through the path passed in.
RemovableDevice::RemovableDevice(VMEditable *editable) : Device(editable) {}
RemovableDevice::~RemovableDevice() {}

void
RemovableDevice::Load(const tarn::CtxRef &ctx)
{
   /* The flag exists only below "removable" media: Tarn refuses the read of another one-of branch. */
   if (ctx[GetPath() + "media/"] == "removable") {
      SetStartConnected(ctx[GetPath() + "media/removable/startConnected/"]);
   }
}

// Unlike Load, this is unconditional: an entry loaded with other media becomes removable, with
// startConnected still true unless it was set.
void
RemovableDevice::Save(const tarn::CtxRef &ctx)
{
   ctx[GetPath() + "media/"] = tarn::Value("removable");
   ctx[GetPath() + "media/removable/startConnected/"] = tarn::Value(IsStartConnected());
}

PhysicalBackend::PhysicalBackend(VMEditable *editable) : Device(editable) {}
PhysicalBackend::~PhysicalBackend() {}

void
PhysicalBackend::Load(const tarn::CtxRef &ctx, const std::string &path)
{
   if (ctx[path + "hostif/"] != "device") {
      return;
   }
   SelectPhysical();
   SetHostDevice(ctx[path + "hostif/device/hostdev/"]);
   SetAutoDetect(ctx[path + "hostif/device/autodetect/"]);
}

void
PhysicalBackend::Save(const tarn::CtxRef &ctx, const std::string &path)
{
   if (!IsPhysical()) {
      return;
   }
   ctx[path + "hostif/"] = tarn::Value("device");
   ctx[path + "hostif/device/hostdev/"] = tarn::Value(GetHostDevice());
   ctx[path + "hostif/device/autodetect/"] = tarn::Value(GetAutoDetect());
}

// With image true the name is kept at hostif/image/filePath/, otherwise at hostif/file/filePath/.
// The selected backend is "file" either way.
FileBackend::FileBackend(VMEditable *editable, bool image)
   : Device(editable), fileKind(image ? "image" : "file")
{
}
FileBackend::~FileBackend() {}

void
FileBackend::Load(const tarn::CtxRef &ctx, const std::string &path)
{
   if (ctx[path + "hostif/"] != fileKind) {
      return;
   }
   SelectFile();
   SetFileName(ctx[path + "hostif/" + fileKind + "/filePath/"]);
}

void
FileBackend::Save(const tarn::CtxRef &ctx, const std::string &path)
{
   if (!IsFile()) {
      return;
   }
   ctx[path + "hostif/"] = tarn::Value(fileKind);
   ctx[path + "hostif/" + fileKind + "/filePath/"] = tarn::Value(GetFileName());
}

PipeBackend::PipeBackend(VMEditable *editable) : Device(editable) {}
PipeBackend::~PipeBackend() {}

void
PipeBackend::Load(const tarn::CtxRef &ctx, const std::string &path)
{
   if (ctx[path + "hostif/"] != "pipe") {
      return;
   }
   SelectPipe();
   SetPipeName(ctx[path + "hostif/pipe/filePath/"]);
   // Any text other than "client" loads as END_SERVER, and is then saved as "server".
   SetEndPoint(ctx[path + "hostif/pipe/endPoint/"] == "client" ? END_CLIENT : END_SERVER);
   SetTryNoRxLoss(static_cast<bool>(ctx[path + "hostif/pipe/tryNoRxLoss/"]) ? 1 : 0);
}

void
PipeBackend::Save(const tarn::CtxRef &ctx, const std::string &path)
{
   if (!IsPipe()) {
      return;
   }
   ctx[path + "hostif/"] = tarn::Value("pipe");
   ctx[path + "hostif/pipe/filePath/"] = tarn::Value(GetPipeName());
   ctx[path + "hostif/pipe/endPoint/"] = tarn::Value(GetEndPoint() == END_CLIENT ? "client" : "server");
   // Only 1 is saved as true; a field set to 2 is written as false.
   ctx[path + "hostif/pipe/tryNoRxLoss/"] = tarn::Value(GetTryNoRxLoss() == 1);
}

// Device is a virtual base, so the most derived class constructs it and this initialiser is
// skipped there; that class must pass the controller's editable itself.
ControlledDevice::ControlledDevice(Controller *controller)
   : Device(controller->GetEditable()), controller(controller)
{
}
ControlledDevice::~ControlledDevice() {}

}  // namespace vmdevice
}  // namespace cui
