/*
 * cui::HostMgr: the hosts the console is connected to, one object per
 * server host, shared by use counts.
 *
 * A connect request opens its own server connection (tarnLayout::Cnx),
 * asks the server for the one host it publishes, mounts that host's
 * subtree at its own path and creates the host object through CreateHost.
 * A host is the server's host path together with the connection target
 * (server, port, user): a request that reaches a host the manager holds
 * already shares it (or waits until the pending one is mounted) and its
 * own connection is closed.  The server's path must be one element of
 * /host2/#/ that the console's tree does not hold, else the request fails
 * before anything is mounted; when another server's host holds it, this
 * one is mounted at a fresh element instead, which is then its name.  The
 * last ReleaseHost closes the connection the host was created on, and the
 * host goes with it.
 *
 * An entry passes through these states:
 *
 *    connecting  not in the map   its connection and the host query run
 *    waiting     not in the map   another entry holds its host path, pending
 *    pending     in the map       the host subtree is being mounted
 *    connected   in the map       host set, use count 1 or more
 *
 * The map holds pending and connected entries only, under their local
 * host path.  The host lives exactly as long as the connection of its entry;
 * the manager never deletes a host itself.
 *
 * Every request ends in exactly one of its two slots, once: done with the
 * host and whether this request's connection created it, or error.  When
 * an entry's connection goes by itself (the server broke it) before the
 * host was handed out, the request and the requests waiting on it end as
 * cancelled with "Operation cancelled.".  Slots handed to a connection
 * are bound to the entry that asked, so an operation still outstanding on
 * a connection that is gone reports to nobody.  Main loop only.
 */
#ifndef QARSEN_CUI_HOSTMGR_H
#define QARSEN_CUI_HOSTMGR_H

#include <map>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "tarnxx/tarn.h"

namespace tarnLayout {
class Cnx;
}

namespace cui {

class Host;

class HostMgr : public sigc::trackable {
public:
   /* (host, first): first is true for the request whose connection created the host. */
   typedef sigc::slot<void, Host *, bool> DoneSlot;

   HostMgr();
   /* Neither releases hosts nor ends requests still running. */
   virtual ~HostMgr();
   HostMgr(const HostMgr &) = delete;
   HostMgr &operator=(const HostMgr &) = delete;

   /*
    * Both may end in error before they return, when the connection fails
    * at once.  target is a server name, optionally ":" and a port.
    */
   void ConnectLocal(const DoneSlot &done, const ErrorSlot &error);
   void ConnectRemote(const std::string &target, const std::string &user,
                      const std::string &password, const DoneSlot &done, const ErrorSlot &error);
   /*
    * The same, given up on when cancel is emitted before the request ends:
    * while its connection waits on the network (the main loop runs then),
    * while the host is found and mounted, or while it waits on another
    * request.  It then ends as cancelled, and its connection goes.
    */
   void ConnectLocal(const DoneSlot &done, const ErrorSlot &error, sigc::signal<void> &cancel);
   void ConnectRemote(const std::string &target, const std::string &user,
                      const std::string &password, const DoneSlot &done, const ErrorSlot &error,
                      sigc::signal<void> &cancel);
   /* Gives back one use of a host handed out by this manager. */
   void ReleaseHost(Host *host);

protected:
   /*
    * The factory of host objects, for the host path mounted over cnx.
    * A view layer overrides it to make its own host class.
    */
   virtual Host *CreateHost(tarnLayout::Cnx *cnx, const std::string &hostPath);

private:
   struct Item;

   void Connect(bool remote, const std::string &target, const std::string &user,
                const std::string &password, const DoneSlot &done, const ErrorSlot &error,
                sigc::signal<void> *cancel);
   void Cancel(Item *item);
   void OnConnected(Item *item);
   void OnHostsFound(const std::vector<std::string> &paths, Item *item);
   void AddHost(Item *item);
   void OnHostMounted(Item *item);
   void OnError(const tarn::Error &error, Item *item);
   void OnCnxClosed(Item *item);
   /* Takes item out of the map when the map holds it (a waiting entry shares a pending one's name). */
   void Forget(Item *item);
   Item *FindItem(Host *host);
   /* The entry in the map for the same server's same host as item, or null. */
   Item *FindSameHost(const Item *item);

   std::map<std::string, Item *> hosts;
};

}  // namespace cui

#endif
