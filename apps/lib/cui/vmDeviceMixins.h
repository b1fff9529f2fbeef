/*
 * Abilities that several device classes share, each a class deriving
 * virtually from Device: connecting and disconnecting (RemovableDevice),
 * a backing host device, file or named pipe (the three backends), and
 * the controller a device hangs on (ControlledDevice).  A device class
 * calls its mixins' Load and Save from its own, with the path it chooses.
 *
 * The backends share the device's backend text: at most one is in use.
 * Each loads only when hostif/ names its backend and saves only when it
 * is the one in use; selecting one keeps the others' values, which are
 * then simply not saved.
 */
#ifndef QARSEN_CUI_VMDEVICEMIXINS_H
#define QARSEN_CUI_VMDEVICEMIXINS_H

#include <string>

#include "cui/vmDevice.h"

namespace cui {
namespace vmdevice {

class Controller;

class RemovableDevice : public virtual Device {
public:
   explicit RemovableDevice(VMEditable *editable);
   ~RemovableDevice() override;

   /* media/removable/startConnected/ of the device's entry. */
   virtual void Load(const tarn::CtxRef &ctx);
   virtual void Save(const tarn::CtxRef &ctx);
   void Load(const tarn::CtxRef &ctx, const std::string &) override { Load(ctx); }
   void Save(const tarn::CtxRef &ctx, const std::string &) override { Save(ctx); }

   bool IsStartConnected() const { return startConnected; }
   void SetStartConnected(bool v) { Store(startConnected, v); }
   /* The running VM's state, set by whoever reads it; never loaded or saved here. */
   bool IsConnected() const { return connected; }
   void SetConnected(bool v) { Store(connected, v); }

private:
   bool startConnected = true;
   bool connected = true;
};

class PhysicalBackend : public virtual Device {
public:
   explicit PhysicalBackend(VMEditable *editable);
   ~PhysicalBackend() override;

   void Load(const tarn::CtxRef &ctx, const std::string &path) override;
   void Save(const tarn::CtxRef &ctx, const std::string &path) override;

   const std::string &GetHostDevice() const { return hostDevice; }
   void SetHostDevice(const std::string &v) { Store(hostDevice, v); }
   bool IsPhysical() const { return GetBackend() == "physical"; }
   void SelectPhysical() { SelectBackend("physical"); }

private:
   std::string hostDevice;
};

class FileBackend : public virtual Device {
public:
   /* image: hostif/ "image", else "file". */
   FileBackend(VMEditable *editable, bool image);
   ~FileBackend() override;

   void Load(const tarn::CtxRef &ctx, const std::string &path) override;
   void Save(const tarn::CtxRef &ctx, const std::string &path) override;

   const std::string &GetFileName() const { return fileName; }
   void SetFileName(const std::string &v) { Store(fileName, v); }
   const std::string &GetFileKind() const { return fileKind; }
   bool IsFile() const { return GetBackend() == "file"; }
   void SelectFile() { SelectBackend("file"); }

private:
   std::string fileName;
   std::string fileKind;
};

class PipeBackend : public virtual Device {
public:
   enum EndPoint { END_SERVER = 0, END_CLIENT = 1 };

   explicit PipeBackend(VMEditable *editable);
   ~PipeBackend() override;

   void Load(const tarn::CtxRef &ctx, const std::string &path) override;
   void Save(const tarn::CtxRef &ctx, const std::string &path) override;

   const std::string &GetPipeName() const { return pipeName; }
   void SetPipeName(const std::string &v) { Store(pipeName, v); }
   int GetEndPoint() const { return endPoint; }
   void SetEndPoint(int v) { Store(endPoint, v); }
   int GetTryNoRxLoss() const { return tryNoRxLoss; }
   void SetTryNoRxLoss(int v) { Store(tryNoRxLoss, v); }
   bool IsPipe() const { return GetBackend() == "pipe"; }
   void SelectPipe() { SelectBackend("pipe"); }

private:
   std::string pipeName;
   int endPoint = END_SERVER;
   int tryNoRxLoss = 0;
};

class ControlledDevice : public virtual Device {
public:
   /* The Device part is built for the controller's editable. */
   explicit ControlledDevice(Controller *controller);
   ~ControlledDevice() override;

   Controller *GetController() const { return controller; }

private:
   Controller *controller;
};

}  // namespace vmdevice
}  // namespace cui

#endif
