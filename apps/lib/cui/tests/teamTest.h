/*
 * Pieces of the team tests: a team that holds what a team file would
 * give (path, identifier, name, members, member handles, start-up values,
 * LAN segments, power and action states) and whose open the test
 * completes, a manager that makes such teams, real LAN segments on Kilnor
 * handles, member configurations with network adapters, and a team
 * editable whose load and save the test completes, lets report at once or
 * from the main loop's idle, or fails, and which keeps the changes made
 * to it.
 */
#ifndef QARSEN_CUI_TESTS_TEAMTEST_H
#define QARSEN_CUI_TESTS_TEAMTEST_H

#include <glib.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "cuiTest.h"
#include "cui/team.h"
#include "cui/teamEditable.h"
#include "cui/teamNet.h"
#include "cui/vmEditable.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorLan.h"
#include "kilnor/kilnorTeam.h"

namespace teamtest {

/* A member's start-up values as a team keeps them. */
struct Startup {
   int order = 0;
   int completion = 1;
   int delay = 0;
};

struct FileTeam : cui::Team {
   std::vector<cui::VM *> members;
   std::map<cui::VM *, Startup> startup;
   int vmHandle = 0;
   int opens = 0;
   cui::ErrorSlot openError;
   sigc::slot<void> openDone;

   FileTeam(cui::Host *host, const std::string &path, const std::string &id, cui::DlgMgr *dlgs)
      : cui::Team(host, path, dlgs, false)
   {
      configPath = path;
      uuid = id;
   }
   void SetUUIDForTest(const std::string &id) { uuid = id; }
   void SetDisplayName(const std::string &v) { displayName = v; }
   void SetNotes(const std::string &v) { notes = v; }
   void SetNewLanSegmentName(const std::string &v) { newLanSegmentName = v; }
   void AddLanSegment(const cui::TeamNetRef &net) { lanSegments.push_back(net); }
   void RemoveLanSegmentAt(size_t i) { lanSegments.erase(lanSegments.begin() + i); }
   /* 0 on, 1 off, 2 suspended. */
   void SetPowerState(int v) { powerState = v; }
   /* Power on, power off, suspend, reset, in the action state codes. */
   void SetActionStates(int on, int off, int suspend, int reset)
   {
      powerOnState = on;
      powerOffState = off;
      suspendState = suspend;
      resetState = reset;
   }
   /* The values an editing copy starts from. */
   void CopyInto(FileTeam *copy) const
   {
      copy->members = members;
      copy->startup = startup;
      copy->displayName = displayName;
      copy->notes = notes;
      copy->newLanSegmentName = newLanSegmentName;
      copy->lanSegments = lanSegments;
      copy->powerState = powerState;
      copy->SetActionStates(powerOnState, powerOffState, suspendState, resetState);
   }
   bool IsValid() override { return true; }
   void Open(const cui::ErrorSlot &error, const sigc::slot<void> &done) override
   {
      opens++;
      openError = error;
      openDone = done;
   }
   std::vector<cui::VM *> GetVMs() override { return members; }
   int GetVMHandle(cui::VM *) override { return vmHandle; }
   /* A member without values of its own leaves the outputs as they are. */
   void GetVMConnections(cui::VM *vm, int *order, int *completion, int *delay) const override
   {
      auto it = startup.find(vm);
      if (it == startup.end()) {
         return;
      }
      *order = it->second.order;
      *completion = it->second.completion;
      *delay = it->second.delay;
   }
};

/* Makes FileTeams whose identifier is ids[path] (the path itself when unset). */
struct FileTeamMgr : cui::TeamMgr {
   std::map<std::string, std::string> ids;
   std::vector<FileTeam *> made;

   explicit FileTeamMgr(cui::DlgMgr *dlgs) : cui::TeamMgr(dlgs) {}
   cui::Team *CreateTeam(const std::string &path, cui::Host *host, bool) override
   {
      if (path == "/bad/") {
         throw cui::Error("no such team file");
      }
      auto it = ids.find(path);
      FileTeam *t = new FileTeam(host, path, it == ids.end() ? path : it->second, GetDlgMgr());
      made.push_back(t);
      return t;
   }
};

/*
 * Real LAN segments: a Kilnor host handle, a team made in a temporary
 * directory and its editing copy, where Add puts segments whose name,
 * bandwidth and packet loss it sets (the private-network id is the one
 * Kilnor gives).  Starts the handle table afresh: one at a time.
 */
struct KilnorSegments {
   peers::TempDir dir;
   KilnorHandle host = 0;
   KilnorHandle team = 0;
   KilnorHandle copy = 0;

   KilnorSegments()
   {
      EXPECT_EQ(KilnorHandles_Init(), KILNOR_OK);
      KilnorJob_Setup();
      KilnorHandleRecord *h = KilnorHandle_Create(KILNOR_HANDLETYPE_HOST, nullptr, nullptr, nullptr);
      EXPECT_NE(h, nullptr);
      host = h != nullptr ? h->id : 0;
      EXPECT_EQ(Kilnor_CreateTeam(host, (dir / "t.rytm").c_str(), &team), KILNOR_OK);
      EXPECT_EQ(KilnorHandle_BeginEdit(team, 0, &copy), KILNOR_OK);
   }
   ~KilnorSegments()
   {
      if (copy != 0) {
         KilnorHandle_AbortEdit(copy);
         Kilnor_ReleaseHandle(copy);
      }
      if (team != 0) {
         Kilnor_ReleaseHandle(team);
      }
      if (host != 0) {
         Kilnor_ReleaseHandle(host);
      }
   }
   KilnorSegments(const KilnorSegments &) = delete;
   KilnorSegments &operator=(const KilnorSegments &) = delete;

   /* Kbps (-1 unlimited) and tenths of a percent. */
   cui::TeamNetRef Add(const std::string &name, int bandwidth, int packetLoss)
   {
      KilnorHandle s = 0;
      EXPECT_EQ(Kilnor_AddTeamLanSegment(copy, &s), KILNOR_OK);
      cui::TeamNetRef net(new cui::TeamNet(s));
      Kilnor_ReleaseHandle(s);   // the segment object holds its own reference
      net->SetName(name);
      net->SetBandwidth(bandwidth);
      net->SetPacketLoss(packetLoss);
      return net;
   }
   /* Handles still held: the segments' own, once they are all released, none beyond these three. */
   static int ActiveHandles() { return KilnorHandles_GetActiveCount(); }
};

/* A member's configuration as loaded: a name, a power state and network adapters. */
struct MemberEditable : cui::VMEditable {
   int loads = 0;

   MemberEditable(cui::Host *host, const std::string &vmName, int power = POWERED_OFF, bool clone = false)
      : cui::VMEditable(host)
   {
      SetName(vmName);
      powerState = power;
      linkedClone = clone;
   }
   void Load() override { loads++; }
   void Save(const sigc::slot<void> &done, const cui::ErrorSlot &) override { done(); }
   bool IsOutOfDate() override { return false; }

   /* An adapter of the given kind, connected or not, on the segment or custom network named. */
   cui::vmdevice::NIC *AddNIC(cui::vmdevice::NIC::ConnectionType kind, bool connected = true,
                              const std::string &pvnID = "", const std::string &custom = "")
   {
      auto *n = dynamic_cast<cui::vmdevice::NIC *>(nic.AddNew());
      EXPECT_NE(n, nullptr);
      if (n != nullptr) {
         n->SetConnectionType(kind);
         n->SetPvnID(pvnID);
         n->SetCustomNetwork(custom);
         n->SetConnected(connected);
         n->SetStartConnected(connected);
      }
      return n;
   }
   void SetPower(int v)
   {
      powerState = v;
      powerStateChanged.emit();
   }
};

/*
 * An editable whose load and save report when the test says, at once, or
 * from the main loop's idle; with a failure text set the report is that
 * failure.  Over a FileTeam the load makes a working team from its values
 * (segments shared, as an editing copy's would be), and the changes go
 * into that copy and are recorded.  Base is cui::TeamEditable or the
 * console's editable; the constructor's arguments go to it.
 */
template <class Base>
struct EditableDouble : Base {
   struct Write {
      cui::VM *vm;
      int order;
      bool flag;
      int delay;
   };

   int loads = 0;
   int saves = 0;
   bool loadAtOnce = false;
   bool saveAtOnce = false;
   bool loadFromIdle = false;
   bool saveFromIdle = false;
   std::string loadFailure, saveFailure;
   cui::ErrorSlot loadError, saveError;
   sigc::slot<void> loadDone, saveDone;

   /* Where AddLanSegment puts new segments; null: it fails. */
   KilnorSegments *segments = nullptr;
   std::string addSegmentFailure, removeSegmentFailure, addVMFailure, removeVMFailure;
   /* Makes the member editable of a VM that AddVM adds. */
   sigc::slot<cui::VMEditable *, cui::VM *> makeMember;
   std::vector<std::string> names;
   std::vector<Write> startupWrites;
   std::vector<cui::VM *> addedVMs, removedVMs, clonedVMs;
   std::vector<std::string> removedSegments;

   template <class... A>
   explicit EditableDouble(A &&...args) : Base(std::forward<A>(args)...)
   {
   }
   ~EditableDouble() override
   {
      for (guint id : idles) {
         g_source_remove(id);
      }
   }

   void Load(const cui::ErrorSlot &error, const sigc::slot<void> &done) override
   {
      loads++;
      loadError = error;
      loadDone = done;
      if (loadAtOnce) {
         CompleteLoad();
      } else if (loadFromIdle) {
         Later(&EditableDouble::CompleteLoad);
      }
   }
   void Save(const cui::ErrorSlot &error, const sigc::slot<void> &done) override
   {
      saves++;
      saveError = error;
      saveDone = done;
      if (saveAtOnce) {
         CompleteSave();
      } else if (saveFromIdle) {
         Later(&EditableDouble::CompleteSave);
      }
   }
   /* Reports the load as the settings say: the failure, or the working team made and done. */
   void CompleteLoad()
   {
      if (!loadFailure.empty()) {
         loadError(false, cui::Error(loadFailure));
         return;
      }
      MakeWorkingTeam();
      loadDone();
   }
   void CompleteSave()
   {
      if (!saveFailure.empty()) {
         saveError(false, cui::Error(saveFailure));
         return;
      }
      saveDone();
   }
   /* The working team from the attached FileTeam's values (a plain one otherwise). */
   void MakeWorkingTeam()
   {
      if (this->workingTeam != nullptr || this->team == nullptr) {
         return;
      }
      FileTeam *source = dynamic_cast<FileTeam *>(this->team);
      if (source == nullptr) {
         return;
      }
      FileTeam *copy = new FileTeam(source->GetHost(), source->GetConfigPath(), source->GetUUID(),
                                    source->GetDlgMgr());
      source->CopyInto(copy);
      this->workingTeam = copy;
   }
   FileTeam *Working() const { return dynamic_cast<FileTeam *>(this->workingTeam); }

   /* A member with its configuration, which the editable then owns. */
   void AddMember(cui::VM *vm, cui::VMEditable *editable = nullptr) { this->members.push_back({vm, editable}); }

   void SetName(const std::string &v) override
   {
      names.push_back(v);
      if (FileTeam *w = Working()) {
         w->SetDisplayName(v);
      }
   }
   void SetVMConnections(cui::VM *vm, int order, bool flag, int delay) override
   {
      startupWrites.push_back({vm, order, flag, delay});
      if (FileTeam *w = Working()) {
         w->startup[vm] = Startup{order, flag ? 1 : 0, delay};
      }
   }
   void AddVM(cui::VM *vm, const cui::ErrorSlot &error, const sigc::slot<void> &done) override
   {
      addedVMs.push_back(vm);
      if (!addVMFailure.empty()) {
         error(false, cui::Error(addVMFailure));
         return;
      }
      AddMember(vm, makeMember ? makeMember(vm) : nullptr);
      this->changed.emit();
      done();
   }
   void NoteClonedVM(cui::VM *vm) override { clonedVMs.push_back(vm); }
   void RemoveVM(cui::VM *vm) override
   {
      if (!removeVMFailure.empty()) {
         throw cui::Error(removeVMFailure);
      }
      for (auto it = this->members.begin(); it != this->members.end(); ++it) {
         if (it->vm == vm) {
            removedVMs.push_back(vm);
            this->moreMembers.push_back(*it);   // its views may still hold the editable
            this->members.erase(it);
            this->changed.emit();
            return;
         }
      }
      Base::RemoveVM(vm);
   }
   cui::TeamNetRef AddLanSegment(const std::string &name, int bandwidth, int packetLoss) override
   {
      if (!addSegmentFailure.empty() || segments == nullptr) {
         throw cui::Error(addSegmentFailure.empty() ? "no segments here" : addSegmentFailure);
      }
      cui::TeamNetRef net = segments->Add(name, bandwidth, packetLoss);
      if (FileTeam *w = Working()) {
         w->AddLanSegment(net);
      }
      this->changed.emit();
      return net;
   }
   void RemoveLanSegment(const std::string &pvnID) override
   {
      if (!removeSegmentFailure.empty()) {
         throw cui::Error(removeSegmentFailure);
      }
      if (FileTeam *w = Working()) {
         std::vector<cui::TeamNetRef> list = w->GetLanSegments();
         for (size_t i = 0; i < list.size(); i++) {
            if (list[i]->GetPvnID() == pvnID) {
               removedSegments.push_back(pvnID);
               w->RemoveLanSegmentAt(i);
               this->changed.emit();
               return;
            }
         }
      }
      Base::RemoveLanSegment(pvnID);
   }

private:
   typedef void (EditableDouble::*Step)();
   struct Pending {
      EditableDouble *self;
      Step step;
      guint id;
   };
   static gboolean RunPending(gpointer data)
   {
      Pending *p = static_cast<Pending *>(data);
      EditableDouble *self = p->self;
      self->idles.erase(std::find(self->idles.begin(), self->idles.end(), p->id));
      (self->*(p->step))();
      return FALSE;
   }
   static void FreePending(gpointer data) { delete static_cast<Pending *>(data); }
   void Later(Step step)
   {
      Pending *p = new Pending{this, step, 0};
      p->id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &EditableDouble::RunPending, p, &EditableDouble::FreePending);
      idles.push_back(p->id);
   }
   std::vector<guint> idles;
};

/* The model's editable with the double's reports. */
struct ReportingEditable : EditableDouble<cui::TeamEditable> {
   explicit ReportingEditable(cui::Team *team) : EditableDouble<cui::TeamEditable>(team) {}
};

}  // namespace teamtest

#endif
