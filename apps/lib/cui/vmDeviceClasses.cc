/*
 * The device classes' fixed properties, their own keys, and their mixins'
 * order of loading and saving: removable state first, then the backends.
 * Each enumeration has one table of texts, indexed by its value.
 */

#include "cui/vmDeviceClasses.h"

#include "cui/vmEditable.h"
#include "misc/panic.h"
#include "user/log.h"

namespace cui {
namespace vmdevice {

template <size_t N>
static int
IndexOfText(const char *const (&table)[N], const std::string &text)
{
   for (size_t i = 0; i < N; i++) {
      if (text == table[i]) {
         return static_cast<int>(i);
      }
   }
   return -1;
}

/* The text of an enumeration value; a value outside the table is a programming error. */
template <size_t N>
static const char *
TextOfIndex(const char *const (&table)[N], int value)
{
   if (value < 0 || static_cast<size_t>(value) >= N) {
      NOT_IMPLEMENTED();
   }
   return table[value];
}

/* Points a context elsewhere for a while; the old current path comes back also on a throw. */
class CurrentPathSwitch {
public:
   CurrentPathSwitch(const tarn::CtxRef &ctx, const std::string &path) : ctx(ctx), saved(ctx->GetCurrentPath())
   {
      ctx->SetCurrentPath(path);
   }
   ~CurrentPathSwitch()
   {
      try {
         ctx->SetCurrentPath(saved);
      } catch (const tarn::Error &e) {
         Log("vmdevice: cannot return to %s: %s\n", saved.c_str(), e.what());
      }
   }
   CurrentPathSwitch(const CurrentPathSwitch &) = delete;
   CurrentPathSwitch &operator=(const CurrentPathSwitch &) = delete;

private:
   tarn::CtxRef ctx;
   std::string saved;
};

bool
KeptText::Drop()
{
   bool was = kept;
   kept = false;
   text.clear();
   return was;
}

void
KeptText::Save(const tarn::CtxRef &ctx, const std::string &path) const
{
   if (kept && !text.empty()) {
      ctx[path] = tarn::Value(text);
   }
}

void
CPU::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   SetNum(ctx[classPath + "num/"]);
}

void
CPU::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   ctx[classPath + "num/"] = tarn::Value(num);
}

void
Memory::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   SetSizeMb(ctx[classPath + "sizeMb/"]);
}

void
Memory::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   ctx[classPath + "sizeMb/"] = tarn::Value(sizeMb);
}

void
Video::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   SetDepth(ctx[classPath + "depth/"]);
}

void
Video::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   ctx[classPath + "depth/"] = tarn::Value(depth);
   ctx[classPath + "bpp/"] = tarn::Value(depth);
}

void
USBCtlr::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   SetAutoConnect(ctx[classPath + "autoconnectDevices/"]);
}

void
USBCtlr::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   ctx[classPath + "autoconnectDevices/"] = tarn::Value(autoConnect);
}

static const char *const kNicHostifs[] = {"bridged", "nat", "hostOnly", "custom", "monitor_dev", "vorkane", "pvn"};
static const char *const kNicEmulations[] = {"vlance", "e1000", "ryxnet"};

NIC::NIC(VMEditable *editable) : Device(editable), RemovableDevice(editable)
{
   SetStartConnected(true);
   SetConnected(false);
}

void
NIC::SetConnectionType(ConnectionType v)
{
   if (otherHostif.Drop() && v == connectionType) {
      changed.emit();
   }
   Store(connectionType, v);
}

void
NIC::SetEmulation(Emulation v)
{
   if (otherEmulation.Drop() && v == emulation) {
      changed.emit();
   }
   Store(emulation, v);
}

/* The running VM's state: the last of its ryx/remDev/#/ elements bearing the adapter's key. */
bool
NIC::ReadConnected(const tarn::CtxRef &ctx)
{
   CurrentPathSwitch atRyx(ctx, "../../");
   bool connected = false;
   for (tarn::ArrayIterator it = ctx["remDev/#/"].Begin(); it; ++it) {
      if (ctx[*it + "key/"] == GetKey()) {
         connected = ctx[*it + "connectState/val/"] == "connected";
      }
   }
   return connected;
}

void
NIC::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   /* ix/ is the list's: it also moves an index the slots do not have. */
   RemovableDevice::Load(ctx);
   bool startConnected = IsStartConnected();
   bool connected = GetEditable()->powerState == VMEditable::POWERED_ON ? ReadConnected(ctx) : startConnected;

   std::string hostif = ctx[classPath + "hostif/"];
   int type = IndexOfText(kNicHostifs, hostif);
   if (type == CUSTOM) {
      SetCustomNetwork(ctx[classPath + "hostif/custom/kobla/"]);
   } else if (type == PVN) {
      SetPvnID(ctx[classPath + "hostif/pvn/pvnID/"]);
   } else if (type == MONITOR_DEV || type == VORKANE) {
      connected = false;
      startConnected = false;
   }
   if (type >= 0) {
      SetConnectionType(static_cast<ConnectionType>(type));
   } else {
      otherHostif.Keep(hostif);
   }

   std::string emu = ctx[classPath + "emulation/"];
   int e = IndexOfText(kNicEmulations, emu);
   if (e >= 0) {
      SetEmulation(static_cast<Emulation>(e));
   } else {
      otherEmulation.Keep(emu);
   }

   SetConnected(connected);
   SetStartConnected(startConnected);
}

void
NIC::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   if (GetEditable()->powerState == VMEditable::POWERED_ON) {
      /* Beside the change's val/: the command's input node. */
      CurrentPathSwitch atInput(ctx, "../");
      if (remDevEntry.empty()) {
         remDevEntry = ctx->NewArrayIndex("remDev/#/");
      }
      ctx[remDevEntry + "key/"] = tarn::Value(GetKey());
      ctx[remDevEntry + "connected/"] = tarn::Value(IsConnected());
   }
   RemovableDevice::Save(ctx);

   if (otherHostif.IsKept()) {
      otherHostif.Save(ctx, classPath + "hostif/");
   } else {
      ctx[classPath + "hostif/"] = tarn::Value(TextOfIndex(kNicHostifs, connectionType));
      if (connectionType == CUSTOM) {
         ctx[classPath + "hostif/custom/kobla/"] = tarn::Value(customNetwork);
      } else if (connectionType == PVN) {
         ctx[classPath + "hostif/pvn/pvnID/"] = tarn::Value(pvnID);
      }
   }
   if (otherEmulation.IsKept()) {
      otherEmulation.Save(ctx, classPath + "emulation/");
   } else {
      ctx[classPath + "emulation/"] = tarn::Value(TextOfIndex(kNicEmulations, emulation));
   }
}

/* A hostif/ none of the device's backends took (they leave the backend empty). */
static void
LoadOtherHostif(Device &d, KeptText &other, const tarn::CtxRef &ctx, const std::string &classPath)
{
   if (d.GetBackend().empty()) {
      other.Keep(ctx[classPath + "hostif/"]);
   }
}

/* Written back only while no backend has been selected since. */
static void
SaveOtherHostif(const Device &d, const KeptText &other, const tarn::CtxRef &ctx, const std::string &classPath)
{
   if (d.GetBackend().empty()) {
      other.Save(ctx, classPath + "hostif/");
   }
}

Floppy::Floppy(VMEditable *editable)
   : Device(editable), RemovableDevice(editable), PhysicalBackend(editable), FileBackend(editable, true)
{
   SetStartConnected(true);
}

void
Floppy::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Load(ctx);
   PhysicalBackend::Load(ctx, classPath);
   FileBackend::Load(ctx, classPath);
   LoadOtherHostif(*this, otherHostif, ctx, classPath);
}

void
Floppy::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Save(ctx);
   PhysicalBackend::Save(ctx, classPath);
   FileBackend::Save(ctx, classPath);
   SaveOtherHostif(*this, otherHostif, ctx, classPath);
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
   LoadOtherHostif(*this, otherHostif, ctx, classPath);
}

void
Serial::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Save(ctx);
   PhysicalBackend::Save(ctx, classPath);
   FileBackend::Save(ctx, classPath);
   PipeBackend::Save(ctx, classPath);
   SaveOtherHostif(*this, otherHostif, ctx, classPath);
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
   LoadOtherHostif(*this, otherHostif, ctx, classPath);
}

void
Parallel::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   RemovableDevice::Save(ctx);
   PhysicalBackend::Save(ctx, classPath);
   FileBackend::Save(ctx, classPath);
   SaveOtherHostif(*this, otherHostif, ctx, classPath);
}

static const char *const kAudioEmulations[] = {"sb16", "es1371"};

Audio::Audio(VMEditable *editable) : Device(editable), RemovableDevice(editable), PhysicalBackend(editable) {}

void
Audio::SetEmulation(Emulation v)
{
   if (otherEmulation.Drop() && v == emulation) {
      changed.emit();
   }
   Store(emulation, v);
}

void
Audio::Load(const tarn::CtxRef &ctx, const std::string &classPath)
{
   std::string card = ctx[classPath + "emulation/"];
   int e = IndexOfText(kAudioEmulations, card);
   if (e < 0) {
      otherEmulation.Keep(card);
      return;
   }
   SetEmulation(static_cast<Emulation>(e));
   std::string below = classPath + "emulation/" + card + "/";
   SetAutoDetect(ctx[below + "autodetect/"]);
   SetHostDevice(ctx[below + "hostdev/"]);
}

void
Audio::Save(const tarn::CtxRef &ctx, const std::string &classPath)
{
   if (otherEmulation.IsKept()) {
      otherEmulation.Save(ctx, classPath + "emulation/");
      return;
   }
   std::string card = TextOfIndex(kAudioEmulations, emulation);
   ctx[classPath + "emulation/"] = tarn::Value(card);
   std::string below = classPath + "emulation/" + card + "/";
   ctx[below + "autodetect/"] = tarn::Value(GetAutoDetect());
   if (!GetAutoDetect()) {
      ctx[below + "hostdev/"] = tarn::Value(GetHostDevice());
   }
}

}  // namespace vmdevice
}  // namespace cui
