/*
 * cui::HostSettings: the settings a server keeps for a host as a whole,
 * in the host's settings state (settingsState/ below the host path):
 * reads go to its val/, changes go to the host as requests on it.  The
 * default folder for new VMs is the host's setting when the console runs
 * as the server console, else the user's own preference.  changedSignal
 * tells of changes of the two snapshot settings.
 *
 * Values come from the server: a read that fails (a missing node, a
 * number that does not convert) throws tarn::Error out of the getter, and
 * a request that cannot be built or sent reports through its error slot.
 * Owned by its host; main loop only.
 */
#ifndef QARSEN_CUI_HOSTSETTINGS_H
#define QARSEN_CUI_HOSTSETTINGS_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "tarnxx/tarn.h"

namespace cui {

class Host;

class HostSettings : public sigc::trackable {
public:
   typedef sigc::slot<void> DoneSlot;

   /* Throws tarn::Error when the host's settings state cannot be watched. */
   explicit HostSettings(Host *host);
   ~HostSettings();
   HostSettings(const HostSettings &) = delete;
   HostSettings &operator=(const HostSettings &) = delete;

   sigc::signal<void> changedSignal;

   /*
    * Host memory, all-VM limit (the host's default unless the state names
    * a size), minimum VM memory percentage, host limit, per-VM limit, each
    * filled when not null; nothing is filled when a read fails.
    */
   void GetMemorySettings(int *hostMemMb, int *allVMLimitMb, int *minVmMemPct, int *hostLimitMb,
                          int *perVMLimitMb) const;
   /* A limit equal to the host's default is stored as "useDefault", following the default. */
   void SetMemorySettings(int allVMLimitMb, int minVmMemPct, const ErrorSlot &error, const DoneSlot &done);
   bool GetSnapshotLazySave() const;
   bool GetSnapshotLazyRestore() const;
   void SetSnapshotSettings(bool lazySave, bool lazyRestore, const ErrorSlot &error, const DoneSlot &done);
   bool IsAutoStartEnabled() const;
   /* A folder; the host's root directory when the chosen setting is empty. */
   std::string GetDefaultVMPath() const;
   /*
    * A folder, or "default" for the built-in one: in console mode written
    * at once, else as a request of the user's preferences.
    */
   void SetDefaultVMPath(const std::string &path);

private:
   template <class Fill>
   void SendRequest(Fill fill, const ErrorSlot &error, const DoneSlot &done, const DoneSlot &again);

   tarn::CtxRef ctx;   /* current path <host path>settingsState/ */
   Host *host;
};

}  // namespace cui

#endif
