/*
 * The host manager (see hostMgr.h).
 *
 * The slots an entry hands out are tracked by the entry: when it is
 * destroyed, whatever its connection or a pending entry still holds of
 * it stops reaching it.  Each step takes the entry's signals out of it
 * and destroys the entry before the requesters hear, so a requester that
 * calls the manager again from its slot finds a consistent map.
 */
#include "cui/hostMgr.h"

#include <utility>

#include <glib.h>

#include "cui/host.h"
#include "misc/panic.h"
#include "tarnLayout/cnx.h"

namespace cui {

namespace {

typedef sigc::signal<void, Host *, bool> DoneSignal;
typedef sigc::signal<void, const tarn::Error &> TarnErrorSignal;

}  // namespace

struct HostMgr::Item : sigc::trackable {
   Item() = default;
   Item(const Item &) = delete;
   Item &operator=(const Item &) = delete;
   ~Item();

   tarnLayout::Cnx *cnx = nullptr;
   /* The requester's slot first, then the re-runs of entries waiting on this one. */
   DoneSignal doneSignal;
   TarnErrorSignal errorSignal;
   /* The waiting entries, cancelled when this pending entry's connection goes. */
   sigc::signal<void> lostSignal;
   /* The host's local path: its key in the map, empty until the entry is in it. */
   std::string name;
   /* The server's name for the host, and the connection it came over: together, the host's identity. */
   std::string remotePath;
   std::string identity;
   Host *host = nullptr;
   unsigned uses = 0;
   sigc::connection closedLink;
   /* Its slots are on a pending entry's signals, and nothing of its own is under way. */
   bool waiting = false;
   /* Given up on: the requester has heard; the entry ends when the step under way answers. */
   bool cancelled = false;
};

HostMgr::Item::~Item()
{
   if (cnx != nullptr) {
      ASSERT(closedLink.connected());
      closedLink.disconnect();
   }
   // Nothing still outstanding on the connection reports into an entry that is going.
   notify_callbacks();
   delete cnx;
}

namespace {

/* f for as long as both the manager and the entry exist. */
template <class F>
auto
Track(F f, sigc::trackable &mgr, sigc::trackable &item)
{
   return sigc::track_obj(f, mgr, item);
}

/* Who is on the other end: two connections with the same identity reach the same server as the same user. */
std::string
IdentityOf(const tarnLayout::Cnx &cnx)
{
   const tarnLayout::Cnx::Target &t = cnx.GetTarget();
   if (!t.remote) {
      return "local";
   }
   std::string host = t.host;
   for (char &c : host) {
      c = (char)g_ascii_tolower(c);
   }
   return "remote " + host + ":" + std::to_string(t.port) + " " + t.user;
}

/* Whether the console's tree holds path (a path it cannot read counts as held). */
bool
IsSetLocally(const std::string &path)
{
   try {
      tarn::CtxRef ctx = NewCtx();
      return ctx[path].IsSet();
   } catch (const tarn::Error &) {
      return true;
   }
}

/* How a request that will not end otherwise ends. */
tarn::Error
Cancelled()
{
   return tarn::Error(TARN_E_CANCELLED, Localize("@&!*@*@(msg.cui.cancelled)Operation cancelled."));
}

/* The signal's slots, leaving it empty. */
template <class S>
S
Take(S &signal)
{
   S taken(std::move(signal));
   return taken;
}

}  // namespace

HostMgr::HostMgr() = default;

HostMgr::~HostMgr() = default;

void
HostMgr::ConnectLocal(const DoneSlot &done, const ErrorSlot &error)
{
   Connect(false, "", "", "", done, error, nullptr);
}

void
HostMgr::ConnectRemote(const std::string &target, const std::string &user,
                       const std::string &password, const DoneSlot &done, const ErrorSlot &error)
{
   Connect(true, target, user, password, done, error, nullptr);
}

void
HostMgr::ConnectLocal(const DoneSlot &done, const ErrorSlot &error, sigc::signal<void> &cancel)
{
   Connect(false, "", "", "", done, error, &cancel);
}

void
HostMgr::ConnectRemote(const std::string &target, const std::string &user,
                       const std::string &password, const DoneSlot &done, const ErrorSlot &error,
                       sigc::signal<void> &cancel)
{
   Connect(true, target, user, password, done, error, &cancel);
}

void
HostMgr::Connect(bool remote, const std::string &target, const std::string &user,
                 const std::string &password, const DoneSlot &done, const ErrorSlot &error,
                 sigc::signal<void> *cancel)
{
   Item *item = new Item;
   item->doneSignal.connect(done);
   item->errorSignal.connect(AdaptTarnError(error));
   if (cancel != nullptr) {
      cancel->connect(Track([this, item] { Cancel(item); }, *this, *item));
   }
   try {
      item->cnx = new tarnLayout::Cnx(GetRpcMgr(), NewCtx());
   } catch (const tarn::Error &e) {
      OnError(e, item);
      return;
   }
   item->closedLink = item->cnx->closedSignal.connect(
      Track([this, item] { OnCnxClosed(item); }, *this, *item));
   if (remote) {
      item->cnx->SetTarget(target, user, password);
   }
   // May fail before it returns; item is then gone.
   item->cnx->Connect(Track([this, item] { OnConnected(item); }, *this, *item),
                      Track([this, item](const tarn::Error &e) { OnError(e, item); }, *this, *item));
}

void
HostMgr::OnConnected(Item *item)
{
   if (item->cancelled) {
      OnError(Cancelled(), item);
      return;
   }
   item->cnx->QueryHostPaths(
      Track([this, item](const std::vector<std::string> &paths) { OnHostsFound(paths, item); },
            *this, *item),
      Track([this, item](const tarn::Error &e) { OnError(e, item); }, *this, *item));
}

void
HostMgr::OnHostsFound(const std::vector<std::string> &paths, Item *item)
{
   if (item->cancelled) {
      OnError(Cancelled(), item);
      return;
   }
   if (paths.size() != 1) {
      OnError(tarn::Error(TARN_E_FAIL,
                          Format("The number of hosts available through this connection is %u "
                                 "instead of 1",
                                 (unsigned)paths.size())),
              item);
      return;
   }
   if (!IsArrayElement(paths[0], "/host2/")) {
      OnError(tarn::Error(TARN_E_FAIL, Format("The server named a path that is not its own for its "
                                              "host: %s",
                                              paths[0].c_str())),
              item);
      return;
   }
   item->remotePath = paths[0];
   item->identity = IdentityOf(*item->cnx);
   AddHost(item);
}

HostMgr::Item *
HostMgr::FindSameHost(const Item *item)
{
   for (auto &e : hosts) {
      if (e.second->identity == item->identity && e.second->remotePath == item->remotePath) {
         return e.second;
      }
   }
   return nullptr;
}

void
HostMgr::AddHost(Item *item)
{
   item->waiting = false;
   Item *present = FindSameHost(item);
   if (present == nullptr) {
      std::string local = item->remotePath;
      if (hosts.count(local) != 0) {
         // Another server's host is there: this one gets a place of its own.
         try {
            // A pending host is not in the tree yet: its path is skipped here.
            tarn::CtxRef ctx = NewCtx();
            do {
               local = ctx->GetAbsPath(ctx["/host2/#/"].NewArrayIndex());
               if (local.empty() || local.back() != '/') {
                  local += '/';
               }
            } while (hosts.count(local) != 0);
         } catch (const tarn::Error &e) {
            OnError(e, item);
            return;
         }
      } else if (IsSetLocally(local)) {
         // The console's own tree (the local host's, or what is left of another mount).
         OnError(tarn::Error(TARN_E_FAIL, Format("The server named a path that is not its own "
                                                 "for its host: %s",
                                                 local.c_str())),
                 item);
         return;
      }
      item->name = local;
      hosts[local] = item;
      item->cnx->Mount(
         item->remotePath, local, Track([this, item] { OnHostMounted(item); }, *this, *item),
         Track([this, item](const tarn::Error &e) { OnError(e, item); }, *this, *item));
      return;
   }
   ASSERT(present != item);
   if (present->host != nullptr) {
      ASSERT(item->uses == 0);
      ASSERT(item->doneSignal.size() == 1 && item->errorSignal.size() == 1);
      present->uses++;
      Host *host = present->host;
      DoneSignal done = Take(item->doneSignal);
      item->errorSignal.clear();
      // The host keeps the connection it was created on; this one is not needed.
      delete item;
      done.emit(host, false);
      return;
   }
   // Pending: once it ends either way, this entry looks again.
   item->waiting = true;
   present->doneSignal.connect(Track([this, item](Host *, bool) { AddHost(item); }, *this, *item));
   present->errorSignal.connect(
      Track([this, item](const tarn::Error &) { AddHost(item); }, *this, *item));
   present->lostSignal.connect(Track([this, item] { OnError(Cancelled(), item); }, *this, *item));
}

void
HostMgr::OnHostMounted(Item *item)
{
   if (item->cancelled) {
      // Not handed out: the entries waiting on it mount the host over their own connections.
      OnError(Cancelled(), item);
      return;
   }
   Host *host;
   try {
      host = CreateHost(item->cnx, item->name);
   } catch (const tarn::Error &e) {
      OnError(e, item);
      return;
   } catch (const cui::Error &e) {
      // A host this console cannot model (another OS): the request fails like a mount.
      OnError(tarn::Error(TARN_E_FAIL, e.what()), item);
      return;
   }
   ASSERT(host != nullptr);
   item->host = host;
   ASSERT(item->uses == 0);
   item->uses = 1;
   ASSERT(!item->doneSignal.empty());
   DoneSignal done = Take(item->doneSignal);
   item->errorSignal.clear();
   item->lostSignal.clear();
   DoneSlot first = done.slots().front();
   done.slots().pop_front();
   first(host, true);
   // The waiting entries look again; should the first requester have released the host already, they
   // mount it over their own connections.
   done.emit(host, false);
}

void
HostMgr::OnError(const tarn::Error &error, Item *item)
{
   Forget(item);
   ASSERT(item->host == nullptr);
   tarn::Error e(error);
   TarnErrorSignal errors = Take(item->errorSignal);
   item->doneSignal.clear();
   item->lostSignal.clear();
   delete item;
   // The requester, and the re-runs of the entries that waited on this one.
   errors.emit(e);
}

void
HostMgr::OnCnxClosed(Item *item)
{
   Forget(item);
   // The connection is going by itself, and a host created on it with it.
   item->cnx = nullptr;
   bool handedOut = item->host != nullptr;
   item->host = nullptr;
   if (handedOut) {
      delete item;
      return;
   }
   TarnErrorSignal errors = Take(item->errorSignal);
   sigc::signal<void> lost = Take(item->lostSignal);
   item->doneSignal.clear();
   delete item;
   // The waiting entries end first, so that only the requester is left on errors.
   lost.emit();
   errors.emit(Cancelled());
}

void
HostMgr::Cancel(Item *item)
{
   if (item->host != nullptr || item->cancelled) {
      return;   // handed out, or given up on already
   }
   if (item->cnx != nullptr && item->cnx->IsConnecting()) {
      // Its Connect is on the stack: the connect ends itself, and the entry with it.
      item->cnx->CancelConnect();
      return;
   }
   if (item->waiting) {
      OnError(Cancelled(), item);
      return;
   }
   /*
    * A mount or the host query is under way on its connection, and must
    * answer before the connection goes (nothing else would end it): the
    * requester hears now, the entry ends with that answer.
    */
   item->cancelled = true;
   TarnErrorSignal::slot_type requester = item->errorSignal.slots().front();
   item->errorSignal.slots().pop_front();
   item->doneSignal.slots().pop_front();
   requester(Cancelled());
}

void
HostMgr::Forget(Item *item)
{
   if (item->name.empty()) {
      return;
   }
   auto it = hosts.find(item->name);
   if (it != hosts.end() && it->second == item) {
      hosts.erase(it);
   }
}

HostMgr::Item *
HostMgr::FindItem(Host *host)
{
   ASSERT(host != nullptr);
   auto it = hosts.find(host->GetName());
   ASSERT(it != hosts.end());
   Item *item = it->second;
   ASSERT(item->name == host->GetName());
   ASSERT(item->host == host);
   return item;
}

void
HostMgr::ReleaseHost(Host *host)
{
   Item *item = FindItem(host);
   ASSERT(item->uses > 0);
   if (--item->uses > 0) {
      return;
   }
   ASSERT(!item->name.empty() && item->cnx != nullptr);
   hosts.erase(item->name);
   item->host = nullptr;
   // The connection's closed signal takes the host with it.
   delete item;
}

Host *
HostMgr::CreateHost(tarnLayout::Cnx *cnx, const std::string &hostPath)
{
   return new Host(cnx, NewCtx(), hostPath);
}

}  // namespace cui
