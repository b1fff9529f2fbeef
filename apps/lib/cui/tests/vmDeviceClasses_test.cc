/*
 * The device classes' own keys: entries loaded from a configuration root
 * and saved into a configuration change (a setCfgState command's val/),
 * so that what a Save wrote is told apart from what was loaded.  Also
 * the adapter's remote-device state while the VM runs, the texts the
 * model has no value for, and the setters' change rule.
 */
#include <functional>

#include "vmEditTest.h"
#include "misc/panic.h"
#include "tarn/tarnDb.h"

namespace {

using namespace cui::vmdevice;
using edittest::EditTree;

// A list of pairs and not a map, because the order counts: LoadOne writes the keys as listed, and
// the rows name a kind, such as class/nic/hostif/, before the keys below it.
typedef std::vector<std::pair<std::string, std::string>> ClassKeyList;

/* Marks a value that Save must leave unset. */
const char kClassKeyUnset[] = "<unset>";

// Each test loads devices from the configuration under cfg and saves them through out into a
// separate setCfgState command. A key found below outIn was therefore written by Save and cannot
// be left over from loading.
struct DeviceClassKeys : EditTree {
   tarn::CtxRef out;   /* current path the change's val/ */
   std::string outIn;  /* the change's input node, absolute */

   void SetUp() override
   {
      EditTree::SetUp();
      /* Texts of other hosts, declared so that a tree can hold them. */
      for (const char *base : {"/vm/#/ryx/cfgState/val/dev/#/class/", "/vm/#/cmd/##/op/setCfgState/in/val/dev/#/class/"}) {
         // Each branch is declared twice, below the configuration and below the command input,
         // since a kept text has to be loaded from the one and saved into the other.
         for (const char *branch : {"nic/hostif/vorkane", "nic/emulation/ryxnet3", "audio/emulation/hdaudio",
                                    "floppy/hostif/remote", "serial/hostif/socket"}) {
            ASSERT_EQ(_TarndeclTuple(db, base, branch, 1, TARN_TYPE_NONE, nullptr), 0) << branch;
         }
      }
      // The clone has a current path of its own. Save can work relative to val/ while the fixture
      // goes on reading and writing through ctx by absolute paths.
      out = ctx->Clone(9);
      outIn = ctx->GetAbsPath(ctx->NewArrayIndex("/vm/#1/cmd/##/"));
      // At this point outIn is still the command element itself. The operation is chosen first,
      // and then outIn is moved down to that operation's input node.
      Write(outIn + "op/", "setCfgState");
      outIn += "op/setCfgState/in/";
      ASSERT_EQ(out->SetCurrentPath(outIn + "val/"), 0);
   }

   void TearDown() override
   {
      // The clone is dropped before the base fixture takes its tree down.
      out = tarn::CtxRef();
      EditTree::TearDown();
   }

   std::string Saved(const std::string &rel) { return Read(outIn + "val/" + rel); }
   // Asks whether the key is set at all, which Saved cannot tell from an empty value. A new sound
   // card, for instance, saves an empty hostdev/, while one loaded with auto-detect on must leave
   // hostdev/ unset.
   bool IsSetSaved(const std::string &rel) { return ctx->IsSet(outIn + "val/" + rel); }

   /* Entry n of class cls with keys below the entry; the list loads it alone. */
   Device *LoadOne(unsigned type, int n, const std::string &cls, const ClassKeyList &keys)
   {
      DeviceListBase *l = edit->GetDeviceList(type);
      // The entry's key is the class name followed by n, as in "nic1", and the remote-device tests
      // rely on that. Lists without an index get -1; the others start at index 0, which a row can
      // overwrite with its own ix/ key.
      std::string s = AddEntry(n, cls, cls + std::to_string(n), l->IsIndexed() ? 0 : -1);
      for (const auto &k : keys) {
         WriteCfg(Entry(n) + k.first, k.second);
      }
      // Loading replaces what the list held, as the size check below demands even when the type
      // was loaded before. A device pointer from an earlier LoadOne of the same type must not be
      // used after this call.
      l->LoadEntries(cfg, {s});
      EXPECT_EQ(l->GetDevices().size(), 1u) << cls;
      return l->GetDevices().empty() ? nullptr : l->GetDevices()[0];
   }

   // Checks just the keys that are listed. A key the row does not name may hold anything, so a key
   // that must be absent has to be listed with kClassKeyUnset.
   void ExpectSaved(const std::string &entry, const ClassKeyList &keys, const std::string &what)
   {
      for (const auto &k : keys) {
         if (k.second == kClassKeyUnset) {
            EXPECT_FALSE(IsSetSaved(entry + k.first)) << what << ": " << k.first;
         } else {
            EXPECT_EQ(Saved(entry + k.first), k.second) << what << ": " << k.first;
         }
      }
   }

   // Counts the remote-device requests in the change. They stand in remDev/ beside val/, not below
   // it, which is why the path starts at outIn.
   int RemDevElements()
   {
      int n = 0;
      for (tarn::ArrayIterator it = ctx[outIn + "remDev/#/"].Begin(); it; ++it) {
         n++;
      }
      return n;
   }
};

// One round trip: the loaded keys go into the configuration, edit changes the device if it is
// given, and the saved keys are looked up in the change.
struct ClassKeyRow {
   const char *what;
   unsigned type;
   const char *cls;
   ClassKeyList loaded;                /* below the entry */
   std::function<void(Device *)> edit; /* none: saved unchanged in full */
   ClassKeyList saved;                 /* below the change's entry */
};

// Casts to the class a row expects. The check is an EXPECT because the fatal assertions of
// googletest work only in functions returning void. On a mismatch the failure is recorded and null
// is returned.
template <class T>
T *
As(Device *d)
{
   T *t = dynamic_cast<T *>(d);
   EXPECT_NE(t, nullptr);
   return t;
}

TEST_F(DeviceClassKeys, LoadedKeysToSavedKeys)
{
   // The value is 4294967296 + 4096 = 4294971392. Cut to 32 bits it would come out as 4096, a
   // believable size, so only the exact text shows the loss. The cast comes before the shift
   // because shifting a 32-bit int by 32 is undefined.
   const int64_t big = (int64_t(1) << 32) + 4096;   /* above 2^31 MB; its low 32 bits are 4096 */
   // Several rows load one value and expect another. Video depth 24 with bpp 8 saves bpp 24, since
   // bpp follows the depth. An adapter on monitor_dev or vorkane loaded with startConnected 1
   // saves 0. With auto-detect on, a sound card's hostdev/ is left out, while a parallel port
   // keeps its own. Kinds the classes do not know must come back with the very text that was
   // loaded.
   const ClassKeyRow rows[] = {
      {"processors", DEVICE_CPU, "vcpu", {{"class/vcpu/num/", "2"}}, nullptr,
       {{"class/vcpu/num/", "2"}, {"media/", "fixed"}, {"class/", "vcpu"}, {"present/", "1"}}},
      {"processors set", DEVICE_CPU, "vcpu", {{"class/vcpu/num/", "2"}}, [](Device *d) { As<CPU>(d)->SetNum(4); },
       {{"class/vcpu/num/", "4"}}},
      {"memory", DEVICE_MEMORY, "memory", {{"class/memory/sizeMb/", "4096"}}, nullptr,
       {{"class/memory/sizeMb/", "4096"}}},
      {"memory above 2^31 MB loaded", DEVICE_MEMORY, "memory", {{"class/memory/sizeMb/", std::to_string(big)}},
       nullptr, {{"class/memory/sizeMb/", std::to_string(big)}}},
      {"memory above 2^31 MB set", DEVICE_MEMORY, "memory", {{"class/memory/sizeMb/", "512"}},
       [big](Device *d) { As<Memory>(d)->SetSizeMb(big); }, {{"class/memory/sizeMb/", std::to_string(big)}}},
      {"video", DEVICE_VIDEO, "video", {{"class/video/depth/", "24"}, {"class/video/bpp/", "8"}}, nullptr,
       {{"class/video/depth/", "24"}, {"class/video/bpp/", "24"}}},
      {"video set", DEVICE_VIDEO, "video", {{"class/video/depth/", "24"}}, [](Device *d) { As<Video>(d)->SetDepth(16); },
       {{"class/video/depth/", "16"}, {"class/video/bpp/", "16"}}},
      {"usb", DEVICE_USB_CTLR, "usbCtlr", {{"class/usbCtlr/autoconnectDevices/", "0"}}, nullptr,
       {{"class/usbCtlr/autoconnectDevices/", "0"}}},
      {"usb set", DEVICE_USB_CTLR, "usbCtlr", {{"class/usbCtlr/autoconnectDevices/", "0"}},
       [](Device *d) { As<USBCtlr>(d)->SetAutoConnect(true); }, {{"class/usbCtlr/autoconnectDevices/", "1"}}},

      {"nic bridged", DEVICE_NIC, "nic", {{"class/nic/hostif/", "bridged"}, {"class/nic/emulation/", "e1000"}}, nullptr,
       {{"class/nic/hostif/", "bridged"}, {"class/nic/emulation/", "e1000"}, {"media/", "removable"},
        {"media/removable/startConnected/", "1"}, {"class/nic/ix/", "0"}}},
      {"nic nat", DEVICE_NIC, "nic", {{"class/nic/hostif/", "nat"}, {"class/nic/emulation/", "ryxnet"}}, nullptr,
       {{"class/nic/hostif/", "nat"}, {"class/nic/emulation/", "ryxnet"}}},
      {"nic host-only", DEVICE_NIC, "nic", {{"class/nic/hostif/", "hostOnly"}, {"class/nic/emulation/", "vlance"}},
       nullptr, {{"class/nic/hostif/", "hostOnly"}, {"class/nic/emulation/", "vlance"}}},
      {"nic custom", DEVICE_NIC, "nic",
       {{"class/nic/hostif/", "custom"}, {"class/nic/hostif/custom/kobla/", "kobla3"}, {"class/nic/emulation/", "vlance"}},
       nullptr, {{"class/nic/hostif/", "custom"}, {"class/nic/hostif/custom/kobla/", "kobla3"}}},
      {"nic lan segment", DEVICE_NIC, "nic",
       {{"class/nic/hostif/", "pvn"}, {"class/nic/hostif/pvn/pvnID/", "52 a1 00"}, {"class/nic/emulation/", "e1000"}},
       nullptr, {{"class/nic/hostif/", "pvn"}, {"class/nic/hostif/pvn/pvnID/", "52 a1 00"}}},
      {"nic monitor_dev never connected", DEVICE_NIC, "nic",
       {{"class/nic/hostif/", "monitor_dev"}, {"media/", "removable"}, {"media/removable/startConnected/", "1"}},
       nullptr, {{"class/nic/hostif/", "monitor_dev"}, {"media/removable/startConnected/", "0"}}},
      {"nic vorkane never connected", DEVICE_NIC, "nic",
       {{"class/nic/hostif/", "vorkane"}, {"media/", "removable"}, {"media/removable/startConnected/", "1"}},
       nullptr, {{"class/nic/hostif/", "vorkane"}, {"media/removable/startConnected/", "0"}}},
      {"nic custom switched to bridged", DEVICE_NIC, "nic",
       {{"class/nic/hostif/", "custom"}, {"class/nic/hostif/custom/kobla/", "kobla3"}},
       [](Device *d) { As<NIC>(d)->SetConnectionType(NIC::BRIDGED); },
       {{"class/nic/hostif/", "bridged"}, {"class/nic/hostif/custom/kobla/", kClassKeyUnset}}},
      {"nic custom, bridged and back", DEVICE_NIC, "nic",
       {{"class/nic/hostif/", "custom"}, {"class/nic/hostif/custom/kobla/", "kobla3"}},
       [](Device *d) {
          // The network name must survive in the device while the adapter is bridged, although a
          // bridged adapter does not save it, as the row before shows.
          As<NIC>(d)->SetConnectionType(NIC::BRIDGED);
          As<NIC>(d)->SetConnectionType(NIC::CUSTOM);
       },
       {{"class/nic/hostif/", "custom"}, {"class/nic/hostif/custom/kobla/", "kobla3"}}},
      {"nic kinds it does not know", DEVICE_NIC, "nic",
       {{"class/nic/hostif/", "hvcore"}, {"class/nic/emulation/", "ryxnet3"}}, nullptr,
       {{"class/nic/hostif/", "hvcore"}, {"class/nic/emulation/", "ryxnet3"}}},
      {"nic unset kinds stay unset", DEVICE_NIC, "nic", {}, nullptr,
       {{"class/nic/hostif/", kClassKeyUnset}, {"class/nic/emulation/", kClassKeyUnset}, {"media/", "removable"}}},
      {"nic unknown kind replaced by a setter", DEVICE_NIC, "nic",
       {{"class/nic/hostif/", "hvcore"}, {"class/nic/emulation/", "ryxnet3"}},
       [](Device *d) {
          // The unknown "hvcore" is already reported as BRIDGED, so this call chooses the value
          // the getter gives. It must still count as a change, or "hvcore" would be saved again.
          As<NIC>(d)->SetConnectionType(NIC::BRIDGED);
          As<NIC>(d)->SetEmulation(NIC::VLANCE);
       },
       {{"class/nic/hostif/", "bridged"}, {"class/nic/emulation/", "vlance"}}},

      {"serial pipe, server end", DEVICE_SERIAL, "serial",
       {{"class/serial/hostif/", "pipe"}, {"class/serial/hostif/pipe/filePath/", "/tmp/com1"},
        {"class/serial/hostif/pipe/endPoint/", "server"}},
       nullptr,
       {{"class/serial/hostif/", "pipe"}, {"class/serial/hostif/pipe/filePath/", "/tmp/com1"},
        {"class/serial/hostif/pipe/endPoint/", "server"}, {"class/serial/hostif/pipe/tryNoRxLoss/", "0"}}},
      {"serial pipe, client end", DEVICE_SERIAL, "serial",
       {{"class/serial/hostif/", "pipe"}, {"class/serial/hostif/pipe/filePath/", "/tmp/com1"},
        {"class/serial/hostif/pipe/endPoint/", "client"}, {"class/serial/hostif/pipe/tryNoRxLoss/", "1"}},
       nullptr,
       {{"class/serial/hostif/pipe/endPoint/", "client"}, {"class/serial/hostif/pipe/tryNoRxLoss/", "1"}}},
      {"serial pipe switched to a file", DEVICE_SERIAL, "serial",
       {{"class/serial/hostif/", "pipe"}, {"class/serial/hostif/pipe/filePath/", "/tmp/com1"}},
       [](Device *d) {
          // The file is selected first and named second, so that the name lands in file/filePath/.
          // The old pipe path must not follow it into the change.
          As<Serial>(d)->SelectFile();
          As<Serial>(d)->SetFileName("com.log");
       },
       {{"class/serial/hostif/", "file"}, {"class/serial/hostif/file/filePath/", "com.log"},
        {"class/serial/hostif/pipe/filePath/", kClassKeyUnset}}},
      {"serial kind it does not know", DEVICE_SERIAL, "serial", {{"class/serial/hostif/", "socket"}}, nullptr,
       {{"class/serial/hostif/", "socket"}}},

      {"sound sb16", DEVICE_SOUND, "audio",
       {{"class/audio/emulation/", "sb16"}, {"class/audio/emulation/sb16/autodetect/", "0"},
        {"class/audio/emulation/sb16/hostdev/", "/dev/dsp1"}},
       nullptr,
       {{"class/audio/emulation/", "sb16"}, {"class/audio/emulation/sb16/autodetect/", "0"},
        {"class/audio/emulation/sb16/hostdev/", "/dev/dsp1"}, {"media/", "removable"}}},
      {"sound auto-detect", DEVICE_SOUND, "audio",
       {{"class/audio/emulation/", "es1371"}, {"class/audio/emulation/es1371/autodetect/", "1"},
        {"class/audio/emulation/es1371/hostdev/", "/dev/dsp1"}},
       nullptr,
       {{"class/audio/emulation/", "es1371"}, {"class/audio/emulation/es1371/autodetect/", "1"},
        {"class/audio/emulation/es1371/hostdev/", kClassKeyUnset}}},
      {"sound card it does not know", DEVICE_SOUND, "audio", {{"class/audio/emulation/", "hdaudio"}}, nullptr,
       {{"class/audio/emulation/", "hdaudio"}}},

      {"floppy drive", DEVICE_FLOPPY, "floppy",
       {{"class/floppy/hostif/", "device"}, {"class/floppy/hostif/device/hostdev/", "/dev/fd0"},
        {"class/floppy/hostif/device/autodetect/", "0"}, {"media/", "removable"},
        {"media/removable/startConnected/", "0"}},
       nullptr,
       {{"class/floppy/hostif/", "device"}, {"class/floppy/hostif/device/hostdev/", "/dev/fd0"},
        {"class/floppy/hostif/device/autodetect/", "0"}, {"media/removable/startConnected/", "0"}}},
      {"floppy image", DEVICE_FLOPPY, "floppy",
       {{"class/floppy/hostif/", "image"}, {"class/floppy/hostif/image/filePath/", "boot.flp"}}, nullptr,
       {{"class/floppy/hostif/", "image"}, {"class/floppy/hostif/image/filePath/", "boot.flp"}}},
      {"floppy kind it does not know", DEVICE_FLOPPY, "floppy", {{"class/floppy/hostif/", "remote"}}, nullptr,
       {{"class/floppy/hostif/", "remote"}}},
      {"floppy unknown kind replaced by a backend", DEVICE_FLOPPY, "floppy", {{"class/floppy/hostif/", "remote"}},
       [](Device *d) {
          // For a floppy the file backend is saved as "image", where serial and parallel ports
          // save "file". Selecting it also drops the kept "remote".
          As<Floppy>(d)->SelectFile();
          As<Floppy>(d)->SetFileName("a.flp");
       },
       {{"class/floppy/hostif/", "image"}, {"class/floppy/hostif/image/filePath/", "a.flp"}}},
      {"parallel port", DEVICE_PARALLEL, "parallel",
       {{"class/parallel/hostif/", "device"}, {"class/parallel/hostif/device/hostdev/", "/dev/parport0"},
        {"class/parallel/hostif/device/autodetect/", "1"}},
       nullptr,
       {{"class/parallel/hostif/", "device"}, {"class/parallel/hostif/device/hostdev/", "/dev/parport0"},
        {"class/parallel/hostif/device/autodetect/", "1"}}},
      {"parallel file", DEVICE_PARALLEL, "parallel",
       {{"class/parallel/hostif/", "file"}, {"class/parallel/hostif/file/filePath/", "lp.out"}}, nullptr,
       {{"class/parallel/hostif/", "file"}, {"class/parallel/hostif/file/filePath/", "lp.out"}}},
   };
   // All rows save into the same change, so each needs an entry number of its own. With a shared
   // number, keys left by an earlier row could satisfy a later one or break its unset checks.
   int n = 0;
   for (const ClassKeyRow &row : rows) {
      n++;
      Device *d = LoadOne(row.type, n, row.cls, row.loaded);
      ASSERT_NE(d, nullptr) << row.what;
      // Loading must not count as an edit, whatever it had to make of the values. Otherwise
      // opening the settings would already look like a change.
      EXPECT_FALSE(d->IsModified()) << row.what;
      if (row.edit) {
         row.edit(d);
         EXPECT_TRUE(d->IsModified()) << row.what;
      } else {
         // Nothing was edited in this row, so the device is marked by hand to have Save write its
         // keys.
         d->SetModified(true);
      }
      edit->GetDeviceList(row.type)->Save(out);
      // Saving keeps a loaded device at its own entry, so the change addresses the same element of
      // the configuration.
      EXPECT_EQ(d->GetPath(), Entry(n)) << row.what;
      ExpectSaved(Entry(n), row.saved, row.what);
   }
   // The rows only edit settings, so none of them may have left a request about a running VM's
   // devices.
   EXPECT_EQ(RemDevElements(), 0);
}

TEST_F(DeviceClassKeys, LoadedValuesReachTheAccessors)
{
   // 6442450944 is 4294967296 + 2147483648. Cut to a signed 32-bit number it would turn negative.
   auto *mem = As<Memory>(LoadOne(DEVICE_MEMORY, 1, "memory", {{"class/memory/sizeMb/", "6442450944"}}));
   EXPECT_EQ(mem->GetSizeMb(), int64_t(6442450944));
   EXPECT_EQ(mem->GetName(), "Memory");

   auto *nic = As<NIC>(LoadOne(DEVICE_NIC, 2, "nic",
                               {{"class/nic/hostif/", "pvn"}, {"class/nic/hostif/pvn/pvnID/", "seg1"},
                                {"class/nic/emulation/", "e1000"}, {"class/nic/ix/", "2"}}));
   EXPECT_EQ(nic->GetConnectionType(), NIC::PVN);
   EXPECT_EQ(nic->GetPvnID(), "seg1");
   EXPECT_EQ(nic->GetEmulation(), NIC::E1000);
   // "pvn" is a kind the class knows, so no text is kept beside the enum value. The next adapter
   // shows the opposite case.
   EXPECT_FALSE(nic->GetOtherHostif().IsKept());
   EXPECT_EQ(nic->GetIndex(), 2);
   // Names count from one while indexes count from zero, so index 2 gives "Ethernet 3". The serial
   // port at the end follows the same rule.
   EXPECT_EQ(nic->GetName(), "Ethernet 3");

   auto *odd = As<NIC>(LoadOne(DEVICE_NIC, 3, "nic", {{"class/nic/hostif/", "hvcore"}}));
   EXPECT_TRUE(odd->GetOtherHostif().IsKept());
   EXPECT_EQ(odd->GetOtherHostif().GetText(), "hvcore");
   // The getter has no value for "hvcore" and falls back to BRIDGED. A caller that must tell the
   // two apart has to ask GetOtherHostif().
   EXPECT_EQ(odd->GetConnectionType(), NIC::BRIDGED);
   /* Choosing the kind it already reports still replaces the kept text. */
   odd->SetConnectionType(NIC::BRIDGED);
   EXPECT_FALSE(odd->GetOtherHostif().IsKept());
   EXPECT_TRUE(odd->IsModified());

   auto *snd = As<Audio>(LoadOne(DEVICE_SOUND, 4, "audio",
                                 {{"class/audio/emulation/", "sb16"}, {"class/audio/emulation/sb16/hostdev/", "/dev/dsp"},
                                  {"class/audio/emulation/sb16/autodetect/", "1"}}));
   EXPECT_EQ(snd->GetEmulation(), Audio::SB16);
   // The host device is still loaded and reported with auto-detect on, and only the backend text
   // is empty. Leaving the device out is a matter of saving, as the sound auto-detect row above
   // shows.
   EXPECT_EQ(snd->GetHostDevice(), "/dev/dsp");
   EXPECT_TRUE(snd->GetAutoDetect());
   EXPECT_EQ(snd->GetBackend(), "");
   EXPECT_EQ(snd->GetName(), "Sound Adapter");

   auto *ser = As<Serial>(LoadOne(DEVICE_SERIAL, 5, "serial", {{"class/serial/ix/", "2"}}));
   EXPECT_EQ(ser->GetName(), "Serial Port 3");
}

TEST_F(DeviceClassKeys, NewDevicesSaveTheirStartValues)
{
   // These values come from the device alone, as nothing is loaded here. The floppy, serial and
   // parallel rows expect hostif/ unset, because a new device of these classes has no backend
   // until one is selected.
   const struct {
      unsigned type;
      ClassKeyList saved;   /* below the new entry; class/ and its key are the device's */
   } rows[] = {
      {DEVICE_CPU, {{"class/", "vcpu"}, {"class/vcpu/num/", "1"}, {"media/", "fixed"}}},
      {DEVICE_MEMORY, {{"class/", "memory"}, {"class/memory/sizeMb/", "0"}}},
      {DEVICE_VIDEO, {{"class/", "video"}, {"class/video/depth/", "0"}, {"class/video/bpp/", "0"}}},
      {DEVICE_USB_CTLR, {{"class/", "usbCtlr"}, {"class/usbCtlr/autoconnectDevices/", "1"}}},
      {DEVICE_NIC, {{"class/", "nic"}, {"class/nic/hostif/", "bridged"}, {"class/nic/emulation/", "vlance"},
                    {"media/", "removable"}, {"media/removable/startConnected/", "1"}, {"class/nic/ix/", "0"}}},
      {DEVICE_SOUND, {{"class/", "audio"}, {"class/audio/emulation/", "es1371"},
                      {"class/audio/emulation/es1371/autodetect/", "0"},
                      {"class/audio/emulation/es1371/hostdev/", ""}, {"media/", "removable"}}},
      {DEVICE_FLOPPY, {{"class/", "floppy"}, {"class/floppy/hostif/", kClassKeyUnset}, {"media/", "removable"}}},
      {DEVICE_SERIAL, {{"class/", "serial"}, {"class/serial/hostif/", kClassKeyUnset}}},
      {DEVICE_PARALLEL, {{"class/", "parallel"}, {"class/parallel/hostif/", kClassKeyUnset}}},
   };
   for (const auto &row : rows) {
      DeviceListBase *l = edit->GetDeviceList(row.type);
      Device *d = l->AddNew();
      EXPECT_TRUE(d->IsNew()) << row.type;
      l->Save(out);
      // Save ends the device's newness and gives it its entry, so GetPath() is asked only after
      // it.
      EXPECT_FALSE(d->IsNew()) << row.type;
      ExpectSaved(d->GetPath(), row.saved, "new device of type " + std::to_string(row.type));
   }
   auto *nic = As<NIC>(edit->nic.GetDevices()[0]);
   EXPECT_TRUE(nic->IsStartConnected());
   // A new adapter is set to connect at power-on but is not connected now; the two flags are kept
   // apart.
   EXPECT_FALSE(nic->IsConnected());
}

TEST_F(DeviceClassKeys, AdapterConnectionFollowsTheRunningVM)
{
   const std::string ryx = "/vm/#1/ryx/";
   // Writes one element of the running VM's device state. The key names the device it speaks of,
   // and several elements may carry the same key.
   auto remDev = [&](int n, const std::string &key, const std::string &state) {
      Write(ryx + "remDev/#" + std::to_string(n) + "/key/", key);
      Write(ryx + "remDev/#" + std::to_string(n) + "/connectState/val/", state);
   };
   // For nic1, element 1 says disconnected and element 3 connected, so it is connected. For nic2,
   // element 4 says connected and element 5 disconnected, so it is not. Nothing names nic3, and
   // nic4 is connected here only to show that monitor_dev overrules it.
   remDev(1, "nic1", "disconnected");
   remDev(2, "other", "connected");
   remDev(3, "nic1", "connected");
   remDev(4, "nic2", "connected");
   remDev(5, "nic2", "disconnected");
   remDev(6, "nic4", "connected");
   // The start flag is set against the expected state, so that a running adapter which took its
   // connection from the flag would fail.
   const ClassKeyList startOff = {{"media/", "removable"}, {"media/removable/startConnected/", "0"}};
   const struct {
      int state;
      int n;   /* entry n, key "nic" + n */
      ClassKeyList keys;
      bool connected;
      bool startConnected;
   } rows[] = {
      {cui::VMEditable::POWERED_ON, 1, startOff, true, false},      /* the later element decides */
      {cui::VMEditable::POWERED_ON, 2, {}, false, true},            /* ... either way */
      {cui::VMEditable::POWERED_ON, 3, {}, false, true},            /* no element bears the key */
      {cui::VMEditable::POWERED_OFF, 1, startOff, false, false},    /* the start flag, remDev/ unread */
      {cui::VMEditable::SUSPENDED, 2, {}, true, true},
      {cui::VMEditable::POWERED_ON, 4, {{"class/nic/hostif/", "monitor_dev"}}, false, false},
   };
   for (const auto &row : rows) {
      // Set before the load, so that the adapter is loaded under this row's state. LoadOne
      // replaces the adapter of the row before.
      edit->powerState = row.state;
      /* LoadOne names the entry's key after its class and number: "nic" + n. */
      auto *nic = As<NIC>(LoadOne(DEVICE_NIC, row.n, "nic", row.keys));
      EXPECT_EQ(nic->IsConnected(), row.connected) << row.state << " " << row.n;
      EXPECT_EQ(nic->IsStartConnected(), row.startConnected) << row.state << " " << row.n;
      EXPECT_FALSE(nic->IsModified());
      // The state is read from remDev/, outside the configuration root, so the load has to bring
      // cfg's current path back. Whatever loads next from relative paths depends on that.
      EXPECT_EQ(cfg->GetCurrentPath(), edittest::kCfgRoot);
   }
}

TEST_F(DeviceClassKeys, RunningVMsAdapterAsksForItsStateInOneElement)
{
   edit->powerState = cui::VMEditable::POWERED_ON;
   // The tree holds no remDev/ element in this test, so the running adapter starts out
   // disconnected and the call below is a real change.
   auto *nic = As<NIC>(LoadOne(DEVICE_NIC, 1, "nic", {{"class/nic/hostif/", "nat"}}));
   EXPECT_FALSE(nic->IsConnected());
   nic->SetConnected(true);
   edit->nic.Save(out);
   ASSERT_EQ(RemDevElements(), 1);
   // The entry is relative to the input node, so it has to be put after outIn to be read. The
   // checks on its key and state depend on its being there.
   std::string el = nic->GetRemDevEntry();
   ASSERT_FALSE(el.empty());
   EXPECT_EQ(Read(outIn + el + "key/"), "nic1");
   EXPECT_EQ(Read(outIn + el + "connected/"), "1");
   // The request is written beside val/, so Save has to leave val/ and come back. Devices saved
   // afterwards into the same change would otherwise land in the wrong place.
   EXPECT_EQ(out->GetCurrentPath(), outIn + "val/");

   nic->SetConnected(false);
   edit->nic.Save(out);
   // The second Save overwrites the element it already has, so the change ends with a single,
   // final wish for this adapter and not two that disagree.
   EXPECT_EQ(RemDevElements(), 1);
   EXPECT_EQ(nic->GetRemDevEntry(), el);
   EXPECT_EQ(Read(outIn + el + "connected/"), "0");

   /* The kept element is named relative to the input node, so a later change carries it too. */
   std::string next = ctx->GetAbsPath(ctx->NewArrayIndex("/vm/#1/cmd/##/"));
   // A second command is set up just as SetUp does it. Its operation is chosen before the path
   // goes down into the input.
   Write(next + "op/", "setCfgState");
   next += "op/setCfgState/in/";
   tarn::CtxRef later = ctx->Clone(9);
   ASSERT_EQ(later->SetCurrentPath(next + "val/"), 0);
   nic->SetConnected(true);
   edit->nic.Save(later);
   EXPECT_EQ(Read(next + el + "key/"), "nic1");
   EXPECT_EQ(Read(next + el + "connected/"), "1");
   // The first change keeps its 0 while the second holds 1. The same relative name gives a
   // different element under each input node.
   EXPECT_EQ(Read(outIn + el + "connected/"), "0");

   /* Powered off: no element, whatever changed. */
   auto *off = As<NIC>(LoadOne(DEVICE_NIC, 2, "nic", {}));
   // The adapter was loaded while the VM still counted as running, and the state is switched only
   // now. What decides is thus the power state when the change is made and saved.
   edit->powerState = cui::VMEditable::POWERED_OFF;
   off->SetConnected(true);
   edit->nic.Save(out);
   // The one element counted is the first adapter's from before; this Save has added none.
   EXPECT_EQ(RemDevElements(), 1);
   EXPECT_EQ(off->GetRemDevEntry(), "");

   /* Saved where there is no command input beside val/: the error leaves, the path comes back. */
   edit->powerState = cui::VMEditable::POWERED_ON;
   // cfg stands at the configuration itself and not in a command's val/, so there is no input node
   // to put the request in. The path must be restored on the way out of the exception too, which
   // the next check confirms.
   EXPECT_THROW(edit->nic.Save(cfg), tarn::Error);
   EXPECT_EQ(cfg->GetCurrentPath(), edittest::kCfgRoot);
}

TEST_F(DeviceClassKeys, SettersEmitOnlyOnChange)
{
   int emitted = 0;
   // In each row, same sets the start value of a new device, such as one processor, depth 0 or
   // BRIDGED, and other sets something else. Calling same on a fresh device must therefore do
   // nothing.
   const struct {
      const char *what;
      unsigned type;
      std::function<void(Device *)> same;
      std::function<void(Device *)> other;
   } rows[] = {
      {"processors", DEVICE_CPU, [](Device *d) { As<CPU>(d)->SetNum(1); }, [](Device *d) { As<CPU>(d)->SetNum(2); }},
      {"memory", DEVICE_MEMORY, [](Device *d) { As<Memory>(d)->SetSizeMb(0); },
       [](Device *d) { As<Memory>(d)->SetSizeMb(int64_t(1) << 32); }},
      {"video", DEVICE_VIDEO, [](Device *d) { As<Video>(d)->SetDepth(0); }, [](Device *d) { As<Video>(d)->SetDepth(24); }},
      {"usb", DEVICE_USB_CTLR, [](Device *d) { As<USBCtlr>(d)->SetAutoConnect(true); },
       [](Device *d) { As<USBCtlr>(d)->SetAutoConnect(false); }},
      {"nic kind", DEVICE_NIC, [](Device *d) { As<NIC>(d)->SetConnectionType(NIC::BRIDGED); },
       [](Device *d) { As<NIC>(d)->SetConnectionType(NIC::CUSTOM); }},
      {"nic network", DEVICE_NIC, [](Device *d) { As<NIC>(d)->SetCustomNetwork(""); },
       [](Device *d) { As<NIC>(d)->SetCustomNetwork("kobla2"); }},
      {"nic emulation", DEVICE_NIC, [](Device *d) { As<NIC>(d)->SetEmulation(NIC::VLANCE); },
       [](Device *d) { As<NIC>(d)->SetEmulation(NIC::E1000); }},
      {"sound card", DEVICE_SOUND, [](Device *d) { As<Audio>(d)->SetEmulation(Audio::ES1371); },
       [](Device *d) { As<Audio>(d)->SetEmulation(Audio::SB16); }},
   };
   for (const auto &row : rows) {
      DeviceListBase *l = edit->GetDeviceList(row.type);
      // The three adapter rows share one device. Each row ends by calling same, which puts its
      // value back, so the next one starts from the same state. The modified flag does stay set
      // and is cleared below.
      Device *d = l->GetDevices().empty() ? l->AddNew() : l->GetDevices()[0];
      d->SetModified(false);
      // Reset after SetModified, so that only what the setters emit is counted.
      emitted = 0;
      sigc::connection c = d->changed.connect([&emitted] { emitted++; });
      row.same(d);
      EXPECT_EQ(emitted, 0) << row.what;
      EXPECT_FALSE(d->IsModified()) << row.what;
      row.other(d);
      // One call makes exactly one emission; a setter that signalled twice would fail here.
      EXPECT_EQ(emitted, 1) << row.what;
      EXPECT_TRUE(d->IsModified()) << row.what;
      row.same(d);   /* back again: a change too */
      EXPECT_EQ(emitted, 2) << row.what;
      // The device may serve the next row too. With this connection left in place, each of its
      // changes would be counted twice.
      c.disconnect();
   }
}

}  // namespace

namespace {

using DeviceClassKeysDeathTest = DeviceClassKeys;

// The suite's name ends in DeathTest, which makes googletest run it ahead of the ordinary suites,
// before they can start threads that a fork would not carry over.
TEST_F(DeviceClassKeysDeathTest, ValueOutsideItsTableEndsInTheNotImplementedPanic)
{
   // In the fast style the child is forked on the spot and goes on from here with the fixture and
   // the devices as they are. The threadsafe style would run the test again from its beginning.
   GTEST_FLAG_SET(death_test_style, "fast");
   // The setting belongs to the whole process. It is remembered here and put back at the end, so
   // that the panics expected below write no core dump and later tests find it unchanged.
   Bool core = Panic_GetCoreDumpOnPanic();
   Panic_SetCoreDumpOnPanic(FALSE);
   auto *nic = As<NIC>(edit->nic.AddNew());
   auto *snd = As<Audio>(edit->audio.AddNew());
   // The casts make enum values the class has no text for. Each misuse runs in the forked child
   // only, so the parent's devices stay as they were and the second case does not meet the bad
   // value of the first.
   const struct {
      const char *what;
      std::function<void()> misuse;
   } cases[] = {
      {"connection kind", [&] { nic->SetConnectionType(static_cast<NIC::ConnectionType>(7)); }},
      {"sound card", [&] { snd->SetEmulation(static_cast<Audio::Emulation>(2)); }},
   };
   for (const auto &c : cases) {
      // Both lists are saved after the misuse, so the panic may come from the setter or from the
      // Save that looks up the text. The pattern asks for the source file's name as well, so a
      // crash elsewhere does not pass.
      EXPECT_DEATH(
         {
            c.misuse();
            edit->nic.Save(out);
            edit->audio.Save(out);
         },
         "NOT_IMPLEMENTED .*vmDeviceClasses.cc")
         << c.what;
   }
   Panic_SetCoreDumpOnPanic(core);
}

}  // namespace
