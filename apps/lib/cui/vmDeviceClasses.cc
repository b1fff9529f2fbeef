/*
 * The device classes' fixed properties and their mixins' order of loading
 * and saving: removable state first, then the backends.
 */

#include "cui/vmDeviceClasses.h"

#include "cui/vmEditable.h"
#include "misc/panic.h"

namespace cui {
namespace vmdevice {

const char kCPUKey[] = "vcpu", kCPUName[] = "CPUs";
const char kMemoryKey[] = "memory", kMemoryName[] = "Memory";
const char kVideoKey[] = "video", kVideoName[] = "Video";
const char kUSBCtlrKey[] = "usbCtlr", kUSBCtlrName[] = "USB Controller";

NIC::NIC(VMEditable *editable) : Device(editable), RemovableDevice(editable) {}

Floppy::Floppy(VMEditable *editable)
   : Device(editable), RemovableDevice(editable), PhysicalBackend(editable), FileBackend(editable, true)
{
}

void
Floppy::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Load(ctx);
   PhysicalBackend::Load(ctx, classPath);
   FileBackend::Load(ctx, classPath);
}

void
Floppy::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Save(ctx);
   PhysicalBackend::Save(ctx, classPath);
   FileBackend::Save(ctx, classPath);
}

Serial::Serial(VMEditable *editable)
   : Device(editable), RemovableDevice(editable), PhysicalBackend(editable), FileBackend(editable, false),
     PipeBackend(editable)
{
}

void
Serial::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Load(ctx);
   PhysicalBackend::Load(ctx, classPath);
   FileBackend::Load(ctx, classPath);
   PipeBackend::Load(ctx, classPath);
}

void
Serial::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Save(ctx);
   PhysicalBackend::Save(ctx, classPath);
   FileBackend::Save(ctx, classPath);
   PipeBackend::Save(ctx, classPath);
}

Parallel::Parallel(VMEditable *editable)
   : Device(editable), RemovableDevice(editable), PhysicalBackend(editable), FileBackend(editable, false)
{
}

void
Parallel::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Load(ctx);
   PhysicalBackend::Load(ctx, classPath);
   FileBackend::Load(ctx, classPath);
}

void
Parallel::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Save(ctx);
   PhysicalBackend::Save(ctx, classPath);
   FileBackend::Save(ctx, classPath);
}

Audio::Audio(VMEditable *editable) : Device(editable), RemovableDevice(editable), PhysicalBackend(editable) {}

void
Audio::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Load(ctx);
   PhysicalBackend::Load(ctx, classPath);
}

void
Audio::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Save(ctx);
   PhysicalBackend::Save(ctx, classPath);
}

}  // namespace vmdevice
}  // namespace cui
