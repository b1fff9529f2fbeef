/*
 * Stand-in for the server daemon's RYXfer side, as authdStub serves it for
 * the "server" service: the connection is standard input and output.  It
 * answers the interface query for "tiller-temp" at the version given with
 * --version MAJOR.MINOR (default 11.4), or reports none with --none, and
 * drops the connection at once when it receives RYXfer_NOP.  With --record
 * FILE it appends "farewell" there when its peer says farewell (before the
 * reply, so the peer's wait covers it).
 *
 * The daemon's requests ("QServerd_" messages) are answered from what the
 * options script, whatever the version; each request is appended to the
 * record first, as its name and arguments on one line:
 *   --vm CFG           a registered VM (enumeration, registration test)
 *   --unterminated     the enumeration lacks its closing NULL
 *   --value NAME=V     a value: NAME is a server key, or CFG:KEY for a VM
 *                      (Get, VMQuery); Set stores into the same table
 *   --set-reply C:TEXT Set answers code C with TEXT (TEXT may be empty)
 *   --register-reply N Register and Unregister answer N (default 1)
 *   --refuse           Shutdown and IsRegistered's success flag answer FALSE
 *   --query-fail       VMQuery's success flag is FALSE
 *   --query-count N    VMQuery answers N values instead of one per VM and key
 *   --exec-reply TEXT  Exec's result (default: the command text)
 *   --product P --product-version V --build B --platform N
 *                      GetProductInfo's answer
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/commonState.h"
#include "misc/util.h"
#include "pollGtk/poll.h"

namespace {

int32_t offerMajor = RYXFER_MAJOR;
int32_t offerMinor = RYXFER_MINOR;
const char *record;

int32_t Query(const char *ifName, int32_t major, int32_t minor, int32_t *highestMajor,
              int32_t *highestMinor, int32_t *info)
{
   *highestMajor = offerMajor;
   *highestMinor = offerMinor;
   *info = 0;
   return ifName != NULL && strcmp(ifName, "tiller-temp") == 0 && offerMajor != 0 &&
          major == offerMajor && minor == offerMinor;
}

void Drop(void)
{
   _exit(0);
}

void Record(const std::string &line)
{
   if (record != NULL) {
      FILE *f = fopen(record, "a");
      if (f != NULL) {
         fputs((line + "\n").c_str(), f);
         fclose(f);
      }
   }
}

void Farewell(void)
{
   Record("farewell");
   IPC_Farewell();
}

/* The scripted daemon. */
std::vector<std::string> vms;
bool unterminated;
std::map<std::string, std::string> values;
int32_t setCode;
std::string setText;
int32_t registerReply = 1;
bool refuse;
bool queryFail;
int32_t queryCount = -1;
const char *execReply;
const char *product = "Qarsen Host";
const char *productVersion = "2.0.0 x";
const char *build = "build-1234";
int32_t platform = 2;

std::string Text(const char *s)
{
   return s != NULL ? s : "(null)";
}

/* A copy the reply takes; the daemon's answers outlive each call, as a stand-in may leak. */
char *Dup(const std::string &s)
{
   return strdup(s.c_str());
}

std::string ValueName(const char *cfg, const char *key)
{
   return cfg != NULL ? std::string(cfg) + ":" + Text(key) : Text(key);
}

void Get(const char *cfg, const char *key, char **value)
{
   Record("Get " + Text(cfg) + " " + Text(key));
   auto v = values.find(ValueName(cfg, key));
   *value = v != values.end() ? Dup(v->second) : NULL;
}

void Set(const char *cfg, const char *key, const char *value, char **text, int32_t *code)
{
   Record("Set " + Text(cfg) + " " + Text(key) + "=" + Text(value));
   if (setCode == 0) {
      values[ValueName(cfg, key)] = Text(value);
   }
   *text = setText.empty() ? NULL : Dup(setText);
   *code = setCode;
}

void Enumerate(char ***paths, int32_t *count)
{
   Record("Enumerate");
   size_t n = vms.size() + (unterminated ? 0 : 1);
   char **a = (char **)calloc(n + 1, sizeof *a);
   for (size_t i = 0; i < vms.size(); i++) {
      a[i] = Dup(vms[i]);
   }
   *paths = a;
   *count = (int32_t)n;
}

void Exec(const char *xmlargs, char **result)
{
   Record("Exec " + Text(xmlargs));
   *result = Dup(execReply != NULL ? execReply : Text(xmlargs));
}

void Register(const char *cfg, int32_t *result)
{
   Record("Register " + Text(cfg));
   *result = registerReply;
}

void Unregister(const char *cfg, int32_t *result)
{
   Record("Unregister " + Text(cfg));
   *result = registerReply;
}

void Shutdown(Bool *accepted)
{
   Record("Shutdown");
   *accepted = !refuse;
}

void VMQuery(const char **vmList, int32_t n, const char **keys, int32_t m, char ***out,
             int32_t *count, Bool *success)
{
   std::string line = "VMQuery";
   for (int32_t i = 0; i < n; i++) {
      line += " " + Text(vmList[i]);
   }
   line += " |";
   for (int32_t j = 0; j < m; j++) {
      line += " " + Text(keys[j]);
   }
   Record(line);
   int32_t c = queryCount >= 0 ? queryCount : n * m;
   char **a = (char **)calloc((size_t)c + 1, sizeof *a);
   for (int32_t k = 0; k < c && n > 0 && m > 0; k++) {
      auto v = values.find(ValueName(vmList[(k / m) % n], keys[k % m]));
      a[k] = v != values.end() ? Dup(v->second) : NULL;
   }
   *out = a;
   *count = c;
   *success = !queryFail;
}

void IsRegistered(const char *cfg, Bool *registered, Bool *success)
{
   Record("IsRegistered " + Text(cfg));
   *registered = FALSE;
   for (const std::string &v : vms) {
      *registered = *registered || (cfg != NULL && v == cfg);
   }
   *success = !refuse;
}

void GetProductInfo(char **p, char **v, char **b, int32_t *plat)
{
   Record("GetProductInfo");
   *p = Dup(product);
   *v = Dup(productVersion);
   *b = Dup(build);
   *plat = platform;
}

Bool gone;

/* Messages that arrived with the close are still handled. */
void Gone(IPCThread *, void *, Bool)
{
   gone = TRUE;
}

}  // namespace

int main(int argc, char **argv)
{
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--version") == 0 && i + 1 < argc) {
         if (sscanf(argv[++i], "%d.%d", &offerMajor, &offerMinor) != 2) {
            fprintf(stderr, "qserverdStub: --version wants MAJOR.MINOR\n");
            return 2;
         }
      } else if (strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
         record = argv[++i];
      } else if (strcmp(argv[i], "--none") == 0) {
         offerMajor = offerMinor = 0;
      } else if (strcmp(argv[i], "--unterminated") == 0) {
         unterminated = true;
      } else if (strcmp(argv[i], "--refuse") == 0) {
         refuse = true;
      } else if (strcmp(argv[i], "--query-fail") == 0) {
         queryFail = true;
      } else if (i + 1 < argc && strcmp(argv[i], "--vm") == 0) {
         vms.push_back(argv[++i]);
      } else if (i + 1 < argc && strcmp(argv[i], "--value") == 0) {
         std::string a = argv[++i];
         size_t eq = a.find('=');
         values[a.substr(0, eq)] = eq == std::string::npos ? "" : a.substr(eq + 1);
      } else if (i + 1 < argc && strcmp(argv[i], "--set-reply") == 0) {
         std::string a = argv[++i];
         size_t colon = a.find(':');
         setCode = atoi(a.c_str());
         setText = colon == std::string::npos ? "" : a.substr(colon + 1);
      } else if (i + 1 < argc && strcmp(argv[i], "--register-reply") == 0) {
         registerReply = atoi(argv[++i]);
      } else if (i + 1 < argc && strcmp(argv[i], "--query-count") == 0) {
         queryCount = atoi(argv[++i]);
      } else if (i + 1 < argc && strcmp(argv[i], "--exec-reply") == 0) {
         execReply = argv[++i];
      } else if (i + 1 < argc && strcmp(argv[i], "--product") == 0) {
         product = argv[++i];
      } else if (i + 1 < argc && strcmp(argv[i], "--product-version") == 0) {
         productVersion = argv[++i];
      } else if (i + 1 < argc && strcmp(argv[i], "--build") == 0) {
         build = argv[++i];
      } else if (i + 1 < argc && strcmp(argv[i], "--platform") == 0) {
         platform = atoi(argv[++i]);
      } else {
         fprintf(stderr, "qserverdStub: unknown argument %s\n", argv[i]);
         return 2;
      }
   }

   /*
    * The daemon's relay ends this program when the session closes; it ends
    * on its own at the close instead, after the messages that came with it.
    */
   signal(SIGTERM, SIG_IGN);
   CommonState_Init();
   Poll_Init(POLL_BEHAVIOR_DEFAULT);
   IPC_Init(NULL);
   IPCThreadParams me;
   IPC_InitParams(&me, "qserverd", 34, 0x800000, FALSE);
   IPC_RemoteInit(&me);
   RYXfer_ReRegisterReturnHandler(2, 0, RYXFER_RETURN_HANDLER(Query));
   RYXfer_ReRegisterHandler(3, 0, RYXFER_HANDLER(Farewell));
   RYXfer_ReRegisterHandler(200, 0, RYXFER_HANDLER(Drop));
   RYXfer_ReRegisterHandler(110, 34, RYXFER_HANDLER(Get));
   RYXfer_ReRegisterHandler(111, 34, RYXFER_HANDLER(Set));
   RYXfer_ReRegisterHandler(112, 34, RYXFER_HANDLER(Enumerate));
   RYXfer_ReRegisterHandler(113, 34, RYXFER_HANDLER(Exec));
   RYXfer_ReRegisterHandler(114, 34, RYXFER_HANDLER(Register));
   RYXfer_ReRegisterHandler(115, 34, RYXFER_HANDLER(Unregister));
   RYXfer_ReRegisterHandler(116, 34, RYXFER_HANDLER(Shutdown));
   RYXfer_ReRegisterHandler(117, 34, RYXFER_HANDLER(VMQuery));
   RYXfer_ReRegisterHandler(118, 34, RYXFER_HANDLER(IsRegistered));
   RYXfer_ReRegisterHandler(119, 34, RYXFER_HANDLER(GetProductInfo));
   RYXfer_Init();

   IPCConnection *c = IPC_CreateConnection(SOCKETS, 0, FALSE);
   IPCThreadParams peer;
   /* A role the no-operation message accepts, besides Tiller's own. */
   IPC_InitParams(&peer, "Tiller", 2, 0x400000 | 0x10000, FALSE);
   IPCThread *t = IPC_DeclareThread(&peer, c);
   if (t == NULL) {
      return 1;
   }
   IPC_SetDisconnectHandler(t, Gone, NULL);
   IPC_Connect(t);
   while (!gone) {
      RYXfer_DoOneEvent(TRUE);
   }
   RYXfer_DrainQueue();
   return 0;
}
