/*
 * tarnLayout::Cnx: the console's connection to one server database, the
 * local machine's or a remote host's.  It has the VM client (through the
 * connector, connector.h) add an authenticated Tarn connection to the
 * console's database, watches that connection's lastError/, and mounts
 * subtrees of the server's tree into the console's: the server's database
 * information at a new element of /rmtDb/#/, host subtrees, a VM's
 * subtrees, a VM's display subtree mks/.
 *
 * Mounts and unmounts are database requests on the connection's mount
 * state (<cnxPath>type/sub/mountState/), whose val/path/#/ elements hold
 * one mounted subtree each (remote/, local/, present/).  A request that
 * meets another in process is sent again once that one is gone, with the
 * same arguments and slots, so the caller hears exactly once.  Unmounting
 * finds the elements of all its paths in one pass over val/path/#/, so a
 * VM's nine subtrees cost one walk of the mounts, not nine.
 *
 * Always on the heap: a non-zero lastError/ makes the object delete
 * itself; owners hear it through closedSignal, emitted first thing in the
 * destructor.  Destruction removes the connection and unsets the console's
 * copies of everything mounted through it and the /rmtDb/#/ element.
 *
 * The target record holds the remote password; it is handed to the VM
 * client and through GetTarget to the VM model, never logged, and its
 * bytes are wiped when the record goes.  Main loop only.  Connect and
 * ConnectMks keep the main loop running while the VM client opens the
 * network connection and its Tarn handshake (loopWait.h; CancelConnect
 * gives up on it then).
 */
#ifndef QARSEN_TARNLAYOUT_CNX_H
#define QARSEN_TARNLAYOUT_CNX_H

#include <functional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "tarnxx/tarn.h"

struct VMClientWait;

namespace tarnLayout {

namespace rpc {
class Mgr;
}

class LoopWait;

class Cnx : public sigc::trackable {
public:
   typedef sigc::slot<void> DoneSlot;
   typedef sigc::slot<void, const tarn::Error &> ErrorSlot;
   typedef sigc::slot<void, const std::vector<std::string> &> PathsSlot;

   static const unsigned kDefaultPort = 902;

   /* Where to connect; the password's bytes are wiped when a record goes or is overwritten. */
   struct Target {
      Target() {}
      Target(const Target &o);
      Target &operator=(const Target &o);
      ~Target();

      bool remote = false;
      std::string host;
      unsigned port = 0;
      std::string user;
      std::string password;
   };

   /* ctx must be registered with a poll object (else tarn::Error -34); unconnected and local. */
   Cnx(rpc::Mgr *mgr, const tarn::CtxRef &ctx);
   /* Same manager and target, a clone of o's context; unconnected. */
   Cnx(const Cnx &o);
   Cnx &operator=(const Cnx &) = delete;
   ~Cnx();

   sigc::signal<void> closedSignal;

   /*
    * A host name, optionally ":" and a port of 1 to 65535 in decimal; a
    * text with several ":" (an IPv6 literal) is a host name whole, and so
    * is a text whose port is anything else; without a port, 902.  Makes
    * the connection remote.  tarn::Error -43 once connected.
    */
   void SetTarget(const std::string &target, const std::string &user, const std::string &password);
   /*
    * Connects and mounts the server's database information; done then
    * fires.  While the network connection is made the main loop runs (the
    * object must not be deleted then); CancelConnect meanwhile ends it with
    * -48 (TARN_E_CANCELLED) on the error slot.
    */
   void Connect(const DoneSlot &done, const ErrorSlot &error);
   void CancelConnect();
   /* Inside Connect or ConnectMks, waiting for the network connection. */
   bool IsConnecting() const { return waiting != nullptr; }
   /*
    * Connects the VM's remote display: starts the display program and adds
    * its pipe, the main loop running meanwhile as in Connect (CancelConnect:
    * -48); throws tarn::Error.
    */
   void ConnectMks(const std::string &programPath, bool withM, const std::string &cfgPath,
                   const std::string &vmPath);

   /* remotes[i] at locals[i]; lists of different lengths fail with -6. */
   void Mount(const std::vector<std::string> &remotes, const std::vector<std::string> &locals,
              const DoneSlot &done, const ErrorSlot &error);
   void Mount(const std::string &remote, const std::string &local, const DoneSlot &done,
              const ErrorSlot &error);
   /* Every path must be mounted (else -6 naming it, and nothing is sent). */
   void Unmount(const std::vector<std::string> &locals, const DoneSlot &done, const ErrorSlot &error);
   void MountSamePath(const std::string &path, const DoneSlot &done, const ErrorSlot &error);
   void MountVM(const std::string &vmPath, const DoneSlot &done, const ErrorSlot &error);
   void UnmountVM(const std::string &vmPath, const DoneSlot &done, const ErrorSlot &error);
   void MountMks(const std::string &vmPath, const DoneSlot &done, const ErrorSlot &error);
   void UnmountMks(const std::string &vmPath, const DoneSlot &done, const ErrorSlot &error);
   /* The server's host paths; a failure while reading the answer still delivers what was read. */
   void QueryHostPaths(const PathsSlot &done, const ErrorSlot &error);

   /* The connected object whose connection is cnxPath, or null. */
   static Cnx *FindByCnxPath(const std::string &cnxPath);

   /* The absolute path of the first mount element whose local/ is path, or "". */
   std::string FindMountEntry(const std::string &path);
   /* The same for each of paths, in one walk of the mounts. */
   std::vector<std::string> FindMountEntries(const std::vector<std::string> &paths);
   /* The subtrees of a VM (path ending in "/") that MountVM mounts, in order. */
   static std::vector<std::string> GetVMSubtreePaths(const std::string &vmPath);

   /* Only while connected (tarn::Error -43 otherwise). */
   const std::string &GetCnxPath() const;
   bool IsSecure() const;
   bool IsConnected() const { return !cnxPath.empty(); }
   bool IsClosing() const { return closing; }
   /*
    * The connection was made and has failed since: its end is on its way
    * (the closed signal follows from the main loop), or under way.
    */
   bool IsLost();
   const Target &GetTarget() const { return target; }
   /* The /rmtDb/#/ element of the server's database information; "" before Connect. */
   const std::string &GetRmtDbPath() const { return rmtDbPath; }

private:
   void SetUp();
   void RequireConnected(const char *who) const;
   void WatchConnection(const std::string &path);
   void OnLastError();
   /*
    * call(wait, text) through the connector with a main-loop wait, the
    * connection's path in *path; throws its failure with text, or -48
    * when CancelConnect came meanwhile.
    */
   void CallWaiting(const std::function<int(const VMClientWait *, std::string *)> &call, std::string *path,
                    bool holdTarn = true);

   rpc::Mgr *mgr;
   ITarnPoll *poll = nullptr;
   tarn::CtxRef ctx;
   bool closing = false;
   LoopWait *waiting = nullptr;   /* the wait of a connect under way */
   Target target;
   std::string cnxPath;
   std::string mountStatePath;
   std::string rmtDbPath;
   bool secure = false;
};

}  // namespace tarnLayout

#endif
