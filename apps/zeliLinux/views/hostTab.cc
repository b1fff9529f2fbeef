/*
 * Sets up the tab of one host, with its label, power entries and a managed HostSummary page, and
 * keeps the host until the tab goes. The destroyed signal nulls the pointer, so the destructor
 * gives back to the host manager just a host that still exists and is not the local one.
 */
#include "zeliLinux/views/hostTab.h"

#include "cui/host.h"
#include "cui/hostMgr.h"
#include "cui/localHost.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/views/hostSummary.h"
#include "zeliLinux/views/tabLabel.h"

namespace ui {

namespace {

bool IsLocal(cui::Host *host)
{
   // Null counts as local, so the constructor does not ask a null host for its name and the label
   // stays "Home".
   return host == nullptr || host == static_cast<cui::Host *>(cui::GetLocalHost());
}

} // namespace

HostTab::HostTab(cui::Host *h)
   : Tab(new TabLabel, "/HostTabPopup", true),
     host(h)
{
   if (host != nullptr) {
      hostDestroyed = host->destroyedSignal.connect(sigc::mem_fun(*this, &HostTab::OnHostDestroyed));
   }
   GetLabel()->SetIcon(Gtk::Stock::HOME);
   std::string text = "Home";
   if (!IsLocal(host)) {
      try {
         text = host->GetHostname();
      } catch (const cui::Error &e) {
         Warning("HostTab: cannot read the host name: %s\n", e.what());
         text = "Unknown";
      }
   }
   GetLabel()->SetText(text);
   CreatePowerEntries();
   Pin();

   // The cast gives null for a null host and for one that is no ui::Host; the summary then takes
   // its form without a host.
   HostSummary *summary = Gtk::manage(new HostSummary(dynamic_cast<Host *>(host)));
   summary->show();
   append_page(*summary);
}

HostTab::~HostTab()
{
   if (host != nullptr && !IsLocal(host)) {
      cui::GetHostMgr()->ReleaseHost(host);
   }
   hostDestroyed.disconnect();
}

// The application's own power actions: the buttons keep their place while the host tab is current.
void HostTab::CreatePowerEntries()
{
   const char *const entries[][2] = {
      {"PowerOff", "PowerOffAction"},
      {"PowerSuspend", "PowerSuspendAction"},
      {"PowerOn", "PowerOnAction"},
      {"PowerReset", "PowerResetAction"},
   };
   for (const auto &e : entries) {
      uiGroups[POWER_GROUP]->AddUI("/toolbar/PowerPlaceholder/", e[0], e[1]);
   }
}

void HostTab::OnHostDestroyed()
{
   host = nullptr;
   hostDestroyed.disconnect();
}

void HostTab::Close(bool, const cui::ErrorSlot &)
{
   ASSERT(get_parent() != nullptr);
   Destroy();
}

} // namespace ui
