/*
 * The seam between the connection objects and the VM client: the calls
 * that open network connections (a server's database, a VM's remote
 * display, a console device served to a VM) and the VM client's attach
 * and detach of a VM's display for a host without a connection.  The console uses the VM
 * client's; a test puts a connector of its own in its place for the time
 * it runs (ScopedConnector), so the objects above can be driven without a
 * network.  Main loop only, like everything that calls it.
 *
 * Every call returns a TarnRet (negative: failure) and fills errText with
 * the reason when it has one.  Passwords go to the VM client and nowhere
 * else: no connector logs them.
 */
#ifndef QARSEN_TARNLAYOUT_CONNECTOR_H
#define QARSEN_TARNLAYOUT_CONNECTOR_H

#include <string>

#include "tarn/tarn.h"

struct RemoteDeviceDesc;
struct VMClient;
struct VMClientWait;

namespace tarnLayout {

class Connector {
public:
   virtual ~Connector();

   /*
    * Adds a connection to the server database named by target ("host:port",
    * null for the local server) to ctx's database, for ctx's user and
    * registered with poll; user and password are null for the local
    * server.  cnxPath gets the connection's path, secure whether the
    * daemon made it protect the connection.  Blocks until done.
    */
   virtual int ConnectServerDb(TarnCtx *ctx, ITarnPoll *poll, const char *target, const char *user,
                               const char *password, std::string *cnxPath, bool *secure,
                               std::string *errText) = 0;
   /*
    * The same, waiting on the network through wait (vmclient.h), which
    * keeps the caller's main loop running and may give up (-48).  By
    * default ConnectServerDb, for connectors that never wait.
    */
   virtual int ConnectServerDbWaiting(TarnCtx *ctx, ITarnPoll *poll, const char *target,
                                      const char *user, const char *password,
                                      const VMClientWait *wait, std::string *cnxPath, bool *secure,
                                      std::string *errText);
   /*
    * Starts the remote display program for the VM (host null, port 0 and
    * no credentials for the local server) and adds the pipe it serves the
    * VM's display on to ctx's database; cnxPath gets its path.
    */
   virtual int ConnectMks(const char *host, int port, const char *cfgPath, const char *user,
                          const char *password, const char *programPath, const char *vmPath,
                          bool withM, TarnCtx *ctx, ITarnPoll *poll, std::string *cnxPath,
                          std::string *errText) = 0;
   /* Serves a device of this machine to the VM (port 0 means the default). */
   virtual int ServeRemoteDevice(const char *host, int port, const char *cfgPath, const char *user,
                                 const char *password, const char *vmPath, const char *deviceKey,
                                 const RemoteDeviceDesc *device, std::string *errText) = 0;

   /* Called with its data when an attached display goes away. */
   typedef void (*MksLostFn)(void *data);
   /*
    * The VM client's attach of the VM's display (client may be null: then
    * -44).  -44 puts the client's text in errText; -50 means an attach or
    * detach of that VM is under way.
    */
   virtual int AttachMKS(VMClient *client, const char *vmPath, MksLostFn lost, void *data,
                         std::string *errText) = 0;
   /* Its detach; 0 also when nothing is attached. */
   virtual int DetachMKS(VMClient *client, const char *vmPath, std::string *errText) = 0;
};

/* The connector in use: the VM client's unless another was set. */
Connector *GetConnector();
/* Puts c in place (null: the VM client's again); returns the one it replaced. */
Connector *SetConnector(Connector *c);

/* Puts a connector in place for its own lifetime. */
class ScopedConnector {
public:
   explicit ScopedConnector(Connector *c) : previous(SetConnector(c)) {}
   ~ScopedConnector() { SetConnector(previous); }
   ScopedConnector(const ScopedConnector &) = delete;
   ScopedConnector &operator=(const ScopedConnector &) = delete;

private:
   Connector *previous;
};

}  // namespace tarnLayout

#endif
