/*
 * The VM-model tests' world: the host world's scripted server with two
 * VMs of the first host filled as the VM schema declares them and their
 * setCfgState commands answered as a host does, a cui::Host of that host,
 * and the VMs made on it with a recording dialog manager of the test's.
 * A signal recorder counts what a VM announced, in order.
 */
#ifndef QARSEN_CUI_TESTS_VMTEST_H
#define QARSEN_CUI_TESTS_VMTEST_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostTest.h"
#include "cui/vm.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/connector.h"

namespace vmtest {

const char kVM1[] = "/vm/#1/";
const char kVM2[] = "/vm/#2/";
const char kHost1[] = "/host2/#1/";

/* Records the emissions of every signal of one VM, in order; stops at destroyedSignal's end. */
struct SignalLog : sigc::trackable {
   std::vector<std::string> order;

   explicit SignalLog(cui::VM *vm)
   {
      struct {
         const char *name;
         sigc::signal<void> cui::VM::*signal;
      } const all[] = {
         {"name", &cui::VM::nameChangedSignal},
         {"annotation", &cui::VM::annotationChangedSignal},
         {"cfgVersion", &cui::VM::cfgVersionChangedSignal},
         {"hardware", &cui::VM::hardwareChangedSignal},
         {"powerType", &cui::VM::powerTypeChangedSignal},
         {"execState", &cui::VM::execStateChangedSignal},
         {"powerOffActionPending", &cui::VM::powerOffActionPendingSignal},
         {"guestOS", &cui::VM::guestOSChangedSignal},
         {"inVMTeam", &cui::VM::inVMTeamChangedSignal},
         {"connections", &cui::VM::connectionsChangedSignal},
         {"usbDevices", &cui::VM::usbDevicesChangedSignal},
         {"state", &cui::VM::stateChangedSignal},
         {"toolsInstallState", &cui::VM::toolsInstallStateChangedSignal},
         {"openUrlCap", &cui::VM::openUrlCapChangedSignal},
         {"fitGuestCap", &cui::VM::fitGuestCapChangedSignal},
         {"running", &cui::VM::runningChangedSignal},
         {"status", &cui::VM::statusChangedSignal},
         {"destroyed", &cui::VM::destroyedSignal},
         {"devices", &cui::VM::devicesChangedSignal},
         {"removableDevices", &cui::VM::removableDevicesChangedSignal},
      };
      for (const auto &s : all) {
         (vm->*s.signal).connect(sigc::bind(sigc::mem_fun(*this, &SignalLog::Add), std::string(s.name)));
      }
   }

   void Add(std::string name) { order.push_back(name); }

   /* How often each signal came, by name. */
   std::map<std::string, int> Counts() const
   {
      std::map<std::string, int> c;
      for (const std::string &s : order) {
         c[s]++;
      }
      return c;
   }
   int Count(const std::string &name) const
   {
      int n = 0;
      for (const std::string &s : order) {
         n += s == name;
      }
      return n;
   }
   void Clear() { order.clear(); }
};

struct VMWorld : hosttest::HostWorld {
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<cui::Host> host;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.trees.vms = 2;
      o.vmDetails = true;
      o.vmOwners = true;
      return o;
   }

   void SetUp() override
   {
      HostWorld::SetUp();
      host = NewHost(kHost1);
   }

   void TearDown() override
   {
      /* Commands a model sent on its own (memory limits of a loaded configuration) are answered first. */
      EXPECT_TRUE(server->PumpIdle());
      host.reset();
      HostWorld::TearDown();
   }

   /* A VM the test owns; it may delete itself, so the test watches destroyedSignal. */
   cui::VM *NewVM(const std::string &path = kVM1)
   {
      return new cui::VM(hosttest::TheConsole().ctx, path, &dlgs, host.get());
   }

   /* A server write, waited for until the console has it and has run its callbacks. */
   void ServerSet(const std::string &path, const std::string &value)
   {
      HostWorld::ServerSet(path, value);
      EXPECT_TRUE(server->PumpIdle());
   }
   /* A server write the console may already hold (the same value): waits till all is quiet. */
   void ServerSetIdle(const std::string &path, const std::string &value)
   {
      server->Set(path, value);
      EXPECT_TRUE(server->PumpIdle());
   }
   void ServerUnset(const std::string &path)
   {
      server->Unset(path);
      EXPECT_TRUE(server->PumpIdle());
   }

   /* The operations the server saw whose entries lie below the absolute prefix, in order. */
   std::vector<peers::SeenOp> SeenBelowPath(const std::string &prefix)
   {
      std::vector<peers::SeenOp> out;
      for (const peers::SeenOp &s : server->Seen()) {
         if (s.entry.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(s);
         }
      }
      return out;
   }
};

/*
 * A connection of the test's to the scripted server through the scripted
 * connector, with the first host's subtree mounted through it.  A host
 * object made on it goes when it closes.
 */
struct ServerLink {
   std::unique_ptr<peers::ScriptedConnector> connector;
   std::unique_ptr<tarnLayout::ScopedConnector> scope;
   tarnLayout::Cnx *cnx = nullptr;

   /* Connects and mounts, failing the test if either does not end well. */
   void Open(hosttest::HostWorld &world)
   {
      connector.reset(new peers::ScriptedConnector(world.server.get()));
      scope.reset(new tarnLayout::ScopedConnector(connector.get()));
      cnx = new tarnLayout::Cnx(cui::GetRpcMgr(), hosttest::TheConsole().ctx);
      auto steps = std::make_shared<int>(0);
      auto fail = [](const tarn::Error &e) { ADD_FAILURE() << e.what(); };
      cnx->Connect([steps] { (*steps)++; }, fail);
      ASSERT_TRUE(world.PumpUntil([&] { return *steps == 1; }));
      cnx->MountSamePath(kHost1, [steps] { (*steps)++; }, fail);
      ASSERT_TRUE(world.PumpUntil([&] { return *steps == 2; }));
   }

   /* The host objects on the connection go with it. */
   void Close()
   {
      delete cnx;
      cnx = nullptr;
      scope.reset();
      connector.reset();
   }
   ~ServerLink() { Close(); }
};

/* Deletes a test's VM unless it deleted itself. */
struct VMHolder : sigc::trackable {
   cui::VM *vm;
   int destroyed = 0;

   explicit VMHolder(cui::VM *v) : vm(v)
   {
      vm->destroyedSignal.connect([this]() {
         destroyed++;
         vm = nullptr;
      });
   }
   ~VMHolder() { delete vm; }
   cui::VM *operator->() const { return vm; }
};

}  // namespace vmtest

#endif
