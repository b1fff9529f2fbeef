/*
 * The VM client's connector, and the slot tests put theirs into.
 */
#include "tarnLayout/connector.h"

#include <glib.h>
#include <stdlib.h>

#include "vmclient/vmclient.h"

namespace tarnLayout {

namespace {

/* Takes over a text the VM client allocated. */
void
TakeText(char *text, std::string *out)
{
   // A null out still has its text freed below; a null text becomes the empty string, so an older
   // message in *out does not survive the call.
   if (out != nullptr) {
      *out = text != nullptr ? text : "";
   }
   free(text);
}

/* Nothing to do: GLib reaps the child before calling this. */
void
OnDisplayProgramExit(GPid, gint, gpointer)
{
}

// Turns the VM client's C results (buffers, Bool, allocated texts) into the caller's strings and
// bools. It has no fields, so one static instance serves all callers.
class VMClientConnector : public Connector {
public:
   int ConnectServerDb(TarnCtx *ctx, ITarnPoll *poll, const char *target, const char *user,
                       const char *password, std::string *cnxPath, bool *secure,
                       std::string *errText) override
   {
      // The base class forwards the waiting call to this one, so both are overridden here: without
      // the override below, the two would call each other without end.
      return ConnectServerDbWaiting(ctx, poll, target, user, password, nullptr, cnxPath, secure,
                                    errText);
   }

   int ConnectServerDbWaiting(TarnCtx *ctx, ITarnPoll *poll, const char *target, const char *user,
                              const char *password, const VMClientWait *wait,
                              std::string *cnxPath, bool *secure, std::string *errText) override
   {
      // The buffer counts only when ret is 0 or more: a failure such as -48 gives an empty cnxPath
      // whatever the buffer holds, while secure is set from ssl either way.
      char path[TARN_PATH_SIZE] = "";
      Bool ssl = FALSE;
      char *text = nullptr;
      int ret = VMClient_ConnectServerWaiting(ctx, poll, target, user, password, wait, path, &ssl,
                                              &text);
      TakeText(text, errText);
      *cnxPath = ret >= 0 ? path : "";
      *secure = ssl != FALSE;
      return ret;
   }

   int ConnectMks(const char *host, int port, const char *cfgPath, const char *user,
                  const char *password, const char *programPath, const char *vmPath, bool withM,
                  TarnCtx *ctx, ITarnPoll *poll, std::string *cnxPath, std::string *errText) override
   {
      char path[TARN_PATH_SIZE] = "";
      pid_t pid = 0;
      char *text = nullptr;
      int ret = VMClient_ExecRemoteMKS(host, port, cfgPath, user, password, programPath, vmPath, path,
                                       &pid, nullptr, withM ? TRUE : FALSE, ctx, poll, &text);
      TakeText(text, errText);
      *cnxPath = ret >= 0 ? path : "";
      /* The program ends when its pipe goes; the main loop reaps it then. */
      if (ret >= 0 && pid > 0) {
         // Without a watch the ended program would stay a zombie of the console. GLib must be the
         // one to wait for this pid: a waitpid elsewhere could take its exit status first.
         g_child_watch_add(pid, OnDisplayProgramExit, nullptr);
      }
      return ret;
   }

   int ServeRemoteDevice(const char *host, int port, const char *cfgPath, const char *user,
                         const char *password, const char *vmPath, const char *deviceKey,
                         const RemoteDeviceDesc *device, std::string *errText) override
   {
      char *text = nullptr;
      int ret = VMClient_AttachRemoteDevice(host, port, cfgPath, user, password, vmPath, deviceKey,
                                            device, &text);
      TakeText(text, errText);
      return ret;
   }

   int AttachMKS(VMClient *client, const char *vmPath, MksLostFn lost, void *data,
                 std::string *errText) override
   {
      if (client == nullptr) {
         *errText = "The console has no VM client to reach the display with";
         return TARN_E_MESSAGE;
      }
      return LastError(client, VMClient_AttachMKS(client, vmPath, lost, data), errText);
   }

   int DetachMKS(VMClient *client, const char *vmPath, std::string *errText) override
   {
      if (client == nullptr) {
         return 0;   /* nothing can have been attached through it */
      }
      return LastError(client, VMClient_DetachMKS(client, vmPath), errText);
   }

private:
   // errText is written for TARN_E_MESSAGE alone; after another code, 0 or -50 say, it still holds
   // what the caller had in it. The client's text is copied and not freed, unlike in TakeText, and
   // errText must not be null.
   static int LastError(VMClient *client, int ret, std::string *errText)
   {
      if (ret == TARN_E_MESSAGE) {
         const char *text = VMClient_GetLastError(client);
         *errText = text != nullptr ? text : "";
      }
      return ret;
   }
};

VMClientConnector gVMClientConnector;
// Borrowed, not owned, and not null: SetConnector turns null into the VM client's connector, so
// users of GetConnector need no check.
Connector *gConnector = &gVMClientConnector;

}  // namespace

Connector::~Connector() {}

int
Connector::ConnectServerDbWaiting(TarnCtx *ctx, ITarnPoll *poll, const char *target,
                                  const char *user, const char *password, const VMClientWait *,
                                  std::string *cnxPath, bool *secure, std::string *errText)
{
   return ConnectServerDb(ctx, poll, target, user, password, cnxPath, secure, errText);
}

Connector *
GetConnector()
{
   return gConnector;
}

Connector *
SetConnector(Connector *c)
{
   // Replacements nest: with A set and then B, setting B returns A, and B must be undone before A.
   // In the other order, undoing B would put A back after its time.
   Connector *previous = gConnector;
   gConnector = c != nullptr ? c : &gVMClientConnector;
   return previous;
}

}  // namespace tarnLayout
