/*
 * ui::HostTab: the home page of the host the console works with.  Always
 * pinned, owning no dialogs; its power entries show the application's own
 * power actions so the power buttons keep their place on the toolbar.
 */
#ifndef QARSEN_ZELILINUX_HOSTTAB_H
#define QARSEN_ZELILINUX_HOSTTAB_H

#include "zeliLinux/views/tab.h"

namespace cui {
class Host;
}

namespace ui {

class HostTab : public Tab {
public:
   /*
    * host null stands for the local host.  A host other than the local
    * one is released to the host manager when the tab goes.
    */
   explicit HostTab(cui::Host *host);
   ~HostTab() override;

   /* Null for the local host's tab made without one, and once the host is gone. */
   cui::Host *GetHost() const { return host; }
   /* Removes the tab at once, asking nothing; done is never called. */
   void Close(bool release, const cui::ErrorSlot &done) override;

private:
   void CreatePowerEntries();
   void OnHostDestroyed();

   cui::Host *host;
   sigc::connection hostDestroyed;
};

} // namespace ui

#endif
