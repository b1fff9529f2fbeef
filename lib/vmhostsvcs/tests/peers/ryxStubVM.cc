/*
 * The stand-in VM process's IPC side: the "control" and "servercontrol"
 * services as authdStub serves them (the connection is standard input and
 * output).  Every served program gets the same arguments, so the VM takes
 * its script from the file QARSEN_RYXSTUB_VM names, one directive a line
 * ('#' comments and blank lines skipped):
 *
 *   version M.m | none   interface offered for "tiller-temp" (11.4)
 *   full                 admit no peer: hang up before the first exchange
 *   record FILE          append the name of each request received
 *   state VAR VALUE      application state variable 0-3 (1870 1873 1878 1881)
 *   phase N | tools N | toolschanges N | toolsbits N    guest and tools state
 *   product TEXT | prodversion TEXT | build TEXT | platform N
 *   fullpath PATH | var NAME VALUE     configuration (ConfigGetAsString 11)
 *   deny KIND            refuse ACL_AccessCheckCaller of that access kind
 *   blocked 1 | soft 0   VUI_IsBlocked; answers of the soft power requests
 *   modified 1 | generation N | username U | capabilities N | clients N
 *   vmid N | pid N | stat NAME VALUE | devices TEXT | lastactive N | resumed N
 *   device NAME          a configurable device, registered on UPDATE_DEVICES
 *   noconfirm            device requests are never confirmed
 *   who N USER...        VUI_Who ("-" a missing user name)
 *   otheruser NAME       user of the other client's thread id 99
 *   quiet                power, commit and exit requests change nothing
 *   on MSG [+MS] ACTION  after the request MSG (and its default), ACTION
 *   at MS ACTION         ACTION MS milliseconds after the peer connected
 *   ignore MSG           no default behaviour for MSG
 *
 * Actions: "state VAR VALUE", "phase N", "dialog D S SEQ TEXT|CHOICE|...",
 * "revoke SEQ THREAD CHOICE" (another client answered), "register NAME",
 * "connect NAME TEXT|-", "resetdevices", "collision", "tools N", "drop".
 * An answer (VUI_DialogReply) to a queued question revokes it with the
 * answering thread's id; answers to questions no longer queued are ignored.
 */
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "thread/vthread.h"

int ServeVMControl(const char *script);

namespace {

struct Action {
   int64_t due;    /* ms, monotonic */
   std::string text;
};

struct Question {
   int seq;
};

struct VM {
   int32_t major = RYXFER_MAJOR, minor = RYXFER_MINOR;
   bool full = false, quiet = false, confirm = true;
   std::string record;
   int32_t app[4] = { 1870, 1873, 1878, 1881 };
   int32_t phase = 1, tools = 1, toolsChanges = 1, toolsBits = 0;
   std::string product = "Qarsen HBZ Server", prodVersion = "1.5.0 build-1234",
               build = "build-1234";
   int32_t platform = 1;
   std::string fullpath;
   bool hasFullpath = false;
   std::map<std::string, std::string> vars;
   std::set<int> deny;
   int32_t blocked = 0, soft = 1, modified = 0, generation = 1, capabilities = 0, clients = 1,
           vmid = 7, pid = 4242, lastActive = 0, resumed = 1;
   bool hasResumed = true;
   std::string username = "alice", devicesText;
   std::map<std::string, std::string> stats;
   std::vector<std::string> devices;
   int32_t whoNumber = 0;
   std::vector<std::string> who;
   std::string otherUser;
   std::multimap<std::string, std::string> on;
   std::set<std::string> ignore;
   std::vector<std::string> at;
   std::vector<Question> questions;
   std::vector<Action> pending;
   IPCThread *peer = NULL;
   bool gone = false;
   int64_t start = 0;
};

VM vm;

int64_t NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Strings handed to the reply marshaller live as long as the process. */
const char *Keep(const std::string &s)
{
   static std::vector<char *> kept;
   kept.push_back(strdup(s.c_str()));
   return kept.back();
}

void Note(const std::string &what)
{
   if (vm.record.empty()) {
      return;
   }
   FILE *f = fopen(vm.record.c_str(), "a");
   if (f != NULL) {
      fprintf(f, "%s\n", what.c_str());
      fclose(f);
   }
}

void Queue(const std::string &action, int delayMs = 0)
{
   vm.pending.push_back({ NowMs() + delayMs, action });
}

/* The defaults first, then the script's reactions to msg. */
void After(const std::string &msg, const std::vector<std::string> &defaults)
{
   if (vm.ignore.count(msg) == 0) {
      for (const std::string &a : defaults) {
         Queue(a);
      }
   }
   auto range = vm.on.equal_range(msg);
   for (auto it = range.first; it != range.second; ++it) {
      std::string a = it->second;
      int delay = 0;
      if (!a.empty() && a[0] == '+') {
         size_t sp = a.find(' ');
         delay = atoi(a.c_str() + 1);
         a = sp == std::string::npos ? "" : a.substr(sp + 1);
      }
      Queue(a, delay);
   }
}

std::string Num(int v)
{
   return std::to_string(v);
}

/* Whether the negotiated table has the message at all (older ones lack some). */
bool Has(int type)
{
   const RYXferMsgTypesMap *map = vm.peer != NULL ? vm.peer->threadMap : NULL;
   return map != NULL && type < map->mapSize && map->msgTypeMap[type] > 0;
}

void Run(const std::string &action)
{
   std::istringstream in(action);
   std::string verb;
   in >> verb;
   if (vm.peer == NULL || vm.gone) {
      return;
   }
   static const std::map<std::string, int> types = {
      { "state", 270 },    { "phase", 271 },    { "dialog", 272 },       { "revoke", 273 },
      { "collision", 274 }, { "register", 275 }, { "resetdevices", 276 }, { "connect", 277 },
      { "resumed", 278 },  { "tools", 279 },
   };
   auto t = types.find(verb);
   if (t != types.end() && !Has(t->second)) {
      Note("unsent " + verb);
      return;
   }
   if (verb == "state") {
      int var = 0, value = 0;
      in >> var >> value;
      if (var >= 0 && var < 4) {
         vm.app[var] = value;
      }
      RYXfer_SendMsg(270, vm.peer, var, value);
   } else if (verb == "phase") {
      in >> vm.phase;
      RYXfer_SendMsg(271, vm.peer, vm.phase);
   } else if (verb == "tools") {
      in >> vm.tools;
      RYXfer_SendMsg(279, vm.peer, vm.tools);
   } else if (verb == "dialog") {
      int d = 0, s = 0, seq = 0;
      in >> d >> s >> seq;
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') {
         rest = rest.substr(1);
      }
      std::vector<std::string> parts;
      size_t pos = 0;
      for (;;) {
         size_t bar = rest.find('|', pos);
         parts.push_back(rest.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
         if (bar == std::string::npos) {
            break;
         }
         pos = bar + 1;
      }
      std::vector<const char *> choices;
      for (size_t i = 1; i < parts.size(); i++) {
         choices.push_back(Keep(parts[i]));
      }
      vm.questions.push_back({ seq });
      RYXfer_SendMsg(272, vm.peer, d, s, parts[0].c_str(),
                     choices.empty() ? (const char **)NULL : choices.data(),
                     (int32_t)choices.size(), seq);
   } else if (verb == "revoke") {
      int seq = 0, thread = 0, choice = 0;
      in >> seq >> thread >> choice;
      for (size_t i = 0; i < vm.questions.size(); i++) {
         if (vm.questions[i].seq == seq) {
            vm.questions.erase(vm.questions.begin() + (long)i);
            break;
         }
      }
      RYXfer_SendMsg(273, vm.peer, seq, thread, choice);
   } else if (verb == "register") {
      std::string name;
      in >> name;
      RYXfer_SendMsg(275, vm.peer, name.c_str());
   } else if (verb == "connect") {
      std::string name, text;
      in >> name >> text;
      RYXfer_SendMsg(277, vm.peer, name.c_str(), text == "-" ? (const char *)NULL : text.c_str());
   } else if (verb == "resetdevices") {
      RYXfer_SendMsg(276, vm.peer);
   } else if (verb == "collision") {
      RYXfer_SendMsg(274, vm.peer);
   } else if (verb == "resumed") {
      RYXfer_SendMsg(278, vm.peer, vm.resumed);
   } else if (verb == "drop") {
      _exit(0);
   }
}

/* The interface query: the scripted version, which then numbers the messages. */
int32_t Query(const char *ifName, int32_t major, int32_t minor, int32_t *highestMajor,
              int32_t *highestMinor, int32_t *info)
{
   *highestMajor = vm.major;
   *highestMinor = vm.minor;
   *info = 0;
   if (ifName == NULL || strcmp(ifName, "tiller-temp") != 0 || vm.major == 0 ||
       major != vm.major || minor != vm.minor) {
      return FALSE;
   }
   for (const RYXferMsgTypesMap *row = ryxferMsgTypeTable; row->ipcMajor != 0; row++) {
      if (row->ipcMajor == major && row->ipcMinor == minor) {
         IPC_CallerThread()->threadMap = row;
      }
   }
   return TRUE;
}

void Farewell(void)
{
   Note("IPC_Farewell");
   IPC_Farewell();
}

/* RYX_Version's product through its first output. */
void VersionH(const char **product, const char **version)
{
   Note("RYX_Version");
   *product = Keep(vm.product);
   *version = Keep(vm.prodVersion);
}

void VersionExtended(const char **product, const char **version, const char **build,
                     int32_t *platform)
{
   Note("RYX_VersionExtended");
   *product = Keep(vm.product);
   *version = Keep(vm.prodVersion);
   *build = Keep(vm.build);
   *platform = vm.platform;
}

int32_t AccessCheck(int32_t kind)
{
   Note("ACL_AccessCheckCaller " + Num(kind));
   return vm.deny.count(kind) == 0;
}

int32_t QueryState(int32_t var)
{
   return var >= 0 && var < 4 ? vm.app[var] : 0;
}

void Register(int32_t kind)
{
   Note("VUI_Register " + Num(kind));
   if (kind == 14) {
      for (const std::string &d : vm.devices) {
         Queue("register " + d);
      }
   } else if (kind == 16) {
      if (Has(279)) {
         RYXfer_SendMsg(279, IPC_CallerThread(), vm.tools);
      }
      if (Has(280)) {
         RYXfer_SendMsg(280, IPC_CallerThread(), vm.toolsChanges);
      }
   }
}

int32_t GuestPhase(void)
{
   return vm.phase;
}

int32_t ToolsState(void)
{
   return vm.toolsBits;
}

const char *FullPath(void)
{
   return vm.hasFullpath ? Keep(vm.fullpath) : NULL;
}

void ConfigGet(int32_t selector, const char *name, const char **value)
{
   Note("ConfigGetAsString " + Num(selector) + " " + (name != NULL ? name : "(null)"));
   auto it = name != NULL ? vm.vars.find(name) : vm.vars.end();
   *value = it != vm.vars.end() ? Keep(it->second) : NULL;
}

void SetFromString(const char *line, int32_t flag)
{
   std::string l = line != NULL ? line : "";
   Note("ConfigDB_SetFromString " + l + " " + Num(flag));
   size_t eq = l.find('=');
   if (eq != std::string::npos) {
      vm.vars[l.substr(0, eq)] = l.substr(eq + 1);
   }
}

int32_t WasModified(void)
{
   Note("Config_FileWasModified");
   return vm.modified;
}

void OpenConfig(const char *path, int32_t flag)
{
   Note(std::string("Main_OpenConfig ") + (path != NULL ? path : "(null)") + " " + Num(flag));
}

void SaveConfig(const char *path, int32_t flag)
{
   Note(std::string("Main_SaveConfig ") + (path != NULL ? path : "(null)") + " " + Num(flag));
}

int32_t Generation(void)
{
   return vm.generation;
}

void SetConfigChanges(int32_t generation, const void *bytes, int32_t n)
{
   /* Marshalled entries: name NUL, then NUL value NUL, or 1 for no value. */
   std::string text;
   const char *p = (const char *)bytes;
   const char *end = p + (n > 0 ? n : 0);
   while (p < end) {
      const char *name = p;
      p += strnlen(p, (size_t)(end - p)) + 1;
      if (p >= end) {
         break;
      }
      bool hasValue = *p++ == '\0';
      std::string value;
      if (hasValue && p < end) {
         value.assign(p, strnlen(p, (size_t)(end - p)));
         p += value.size() + 1;
      }
      text += std::string(" ") + name + (hasValue ? "=" + value : "");
   }
   Note("RYX_SetConfigChanges " + Num(generation) + text);
   if (generation != vm.generation) {
      Queue("collision");
   }
}

int32_t IsBlocked(void)
{
   return vm.blocked;
}

const char *Username(void)
{
   return Keep(vm.username);
}

int32_t Capabilities(void)
{
   return vm.capabilities;
}

int32_t Clients(void)
{
   return vm.clients;
}

int32_t VMID(void)
{
   return vm.vmid;
}

int32_t PID(void)
{
   return vm.pid;
}

void EnumerateDevices(const char **text)
{
   *text = Keep(vm.devicesText);
}

void Stat(const char *name, const char **value, int32_t *ok)
{
   auto it = name != NULL ? vm.stats.find(name) : vm.stats.end();
   *value = it != vm.stats.end() ? Keep(it->second) : NULL;
   *ok = it != vm.stats.end();
}

void DialogReply(int32_t seq, int32_t choice, int32_t)
{
   Note("VUI_DialogReply " + Num(seq) + " " + Num(choice));
   for (const Question &q : vm.questions) {
      if (q.seq == seq) {
         After("VUI_DialogReply",
               { "revoke " + Num(seq) + " " + Num(IPC_CallerID()) + " " + Num(choice) });
         return;
      }
   }
}

void DeviceRequest(const char *msg, const char *name, int32_t connect)
{
   std::string n = name != NULL ? name : "";
   Note(std::string(msg) + " " + n + " " + Num(connect));
   bool known = false;
   for (const std::string &d : vm.devices) {
      known = known || d == n;
   }
   std::vector<std::string> defaults;
   if (known && vm.confirm) {
      defaults.push_back("connect " + n + " " + (connect ? "/dev/" + n : std::string("-")));
   }
   After(msg, defaults);
}

void RequestDeviceConnect(const char *name, int32_t connect)
{
   DeviceRequest("VUI_RequestDeviceConnect", name, connect);
}

void DeviceConnect(const char *name, int32_t connect)
{
   DeviceRequest("Device_Connect", name, connect);
}

void ToolInstallBegin(void)
{
   Note("ToolInstall_Begin");
}

void ToolInstallEnd(void)
{
   Note("ToolInstall_End");
}

void RequestCommit(const char *disk, int32_t level, int32_t freeze)
{
   Note(std::string("RYX_RequestCommit ") + (disk != NULL ? disk : "(null)") + " " + Num(level) +
        " " + Num(freeze));
   After("RYX_RequestCommit", vm.quiet ? std::vector<std::string>{}
                                       : std::vector<std::string>{ "state 3 1880", "state 3 1881" });
}

void AddRedo(const char *disk)
{
   Note(std::string("RYX_AddRedo ") + (disk != NULL ? disk : "(null)"));
}

void Who(int32_t *number, const char ***users, int32_t *count)
{
   Note("VUI_Who");
   static std::vector<const char *> list;
   list.clear();
   for (const std::string &u : vm.who) {
      list.push_back(u == "-" ? NULL : Keep(u));
   }
   *number = vm.whoNumber;
   *users = list.empty() ? NULL : list.data();
   *count = (int32_t)list.size();
}

void GetResumedSession(void)
{
   Note("VUI_GetResumedSession");
   After("VUI_GetResumedSession",
         vm.hasResumed ? std::vector<std::string>{ "resumed" } : std::vector<std::string>{});
}

int32_t LastActive(void)
{
   Note("Tools_LastActive");
   return vm.lastActive;
}

const char *ThreadUser(int32_t id)
{
   if (id == 99 && !vm.otherUser.empty()) {
      return Keep(vm.otherUser);
   }
   return IPC_GetThreadIDUsername(id);
}

/* Power and state requests: what the VM does is scripted as state changes. */
std::vector<std::string> PowerOn()
{
   return { "state 1 1873", "state 0 1871", "state 0 1872" };
}

std::vector<std::string> PowerOff()
{
   return { "state 0 1870" };
}

std::vector<std::string> Reboot()
{
   return { "phase 2", "phase 1" };
}

void Plain(const char *msg, std::vector<std::string> defaults)
{
   Note(msg);
   After(msg, vm.quiet ? std::vector<std::string>{} : defaults);
}

void RequestPowerOn(void) { Plain("RYX_RequestPowerOn", PowerOn()); }
void RequestPowerOff(void) { Plain("RYX_RequestPowerOff", PowerOff()); }
void RequestReset(void)
{
   std::vector<std::string> a = PowerOff();
   for (const std::string &s : PowerOn()) {
      a.push_back(s);
   }
   Plain("RYX_RequestReset", a);
}
void RequestExit(void) { Plain("RYX_RequestExit", { "drop" }); }
void GuiSuspend(int32_t how)
{
   Note("APM_GUIRequestSuspend " + Num(how));
   After("APM_GUIRequestSuspend",
         vm.quiet ? std::vector<std::string>{} : std::vector<std::string>{ "state 1 1875", "state 0 1870" });
}

int32_t Soft(const char *msg, std::vector<std::string> defaults)
{
   Note(msg);
   After(msg, vm.quiet || !vm.soft ? std::vector<std::string>{} : defaults);
   return vm.soft;
}

int32_t SoftPowerOn(void) { return Soft("RYX_RequestSoftPowerOn", PowerOn()); }
int32_t SoftResume(void) { return Soft("RYX_RequestSoftResume", PowerOn()); }
int32_t SoftHalt(void) { return Soft("RYX_RequestSoftHalt", PowerOff()); }
int32_t SoftReboot(void) { return Soft("RYX_RequestSoftReboot", Reboot()); }
int32_t SoftSuspend(void)
{
   return Soft("RYX_RequestSoftSuspend", { "state 1 1875", "state 0 1870" });
}
int32_t HaltReboot(int32_t reboot)
{
   return Soft(reboot ? "Tools_GuestOsHaltReboot 1" : "Tools_GuestOsHaltReboot 0",
               reboot ? Reboot() : PowerOff());
}

void Gone(IPCThread *, void *, Bool)
{
   vm.gone = true;
}

bool ReadScript(const char *file)
{
   FILE *f = fopen(file, "re");
   if (f == NULL) {
      fprintf(stderr, "ryxStub: cannot read the VM script %s\n", file);
      return false;
   }
   char buf[4096];
   int lineNo = 0;
   while (fgets(buf, sizeof buf, f) != NULL) {
      lineNo++;
      std::string line = buf;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
         line.pop_back();
      }
      if (line.empty() || line[0] == '#') {
         continue;
      }
      std::istringstream in(line);
      std::string k;
      in >> k;
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') {
         rest = rest.substr(1);
      }
      std::istringstream r(rest);
      if (k == "version") {
         if (rest == "none") {
            vm.major = vm.minor = 0;
         } else if (sscanf(rest.c_str(), "%d.%d", &vm.major, &vm.minor) != 2) {
            fprintf(stderr, "ryxStub: line %d: version wants M.m\n", lineNo);
         }
      } else if (k == "full") {
         vm.full = true;
      } else if (k == "quiet") {
         vm.quiet = true;
      } else if (k == "noconfirm") {
         vm.confirm = false;
      } else if (k == "record") {
         vm.record = rest;
      } else if (k == "state") {
         int var = -1, value = 0;
         r >> var >> value;
         if (var >= 0 && var < 4) {
            vm.app[var] = value;
         }
      } else if (k == "phase") {
         r >> vm.phase;
      } else if (k == "tools") {
         r >> vm.tools;
      } else if (k == "toolschanges") {
         r >> vm.toolsChanges;
      } else if (k == "toolsbits") {
         r >> vm.toolsBits;
      } else if (k == "product") {
         vm.product = rest;
      } else if (k == "prodversion") {
         vm.prodVersion = rest;
      } else if (k == "build") {
         vm.build = rest;
      } else if (k == "platform") {
         r >> vm.platform;
      } else if (k == "fullpath") {
         vm.fullpath = rest;
         vm.hasFullpath = true;
      } else if (k == "var") {
         std::string name, value;
         r >> name;
         std::getline(r, value);
         vm.vars[name] = value.empty() ? value : value.substr(1);
      } else if (k == "deny") {
         int kind = 0;
         r >> kind;
         vm.deny.insert(kind);
      } else if (k == "blocked") {
         r >> vm.blocked;
      } else if (k == "soft") {
         r >> vm.soft;
      } else if (k == "modified") {
         r >> vm.modified;
      } else if (k == "generation") {
         r >> vm.generation;
      } else if (k == "username") {
         vm.username = rest;
      } else if (k == "capabilities") {
         r >> vm.capabilities;
      } else if (k == "clients") {
         r >> vm.clients;
      } else if (k == "vmid") {
         r >> vm.vmid;
      } else if (k == "pid") {
         r >> vm.pid;
      } else if (k == "stat") {
         std::string name, value;
         r >> name >> value;
         vm.stats[name] = value;
      } else if (k == "devices") {
         vm.devicesText = rest;
      } else if (k == "lastactive") {
         r >> vm.lastActive;
      } else if (k == "resumed") {
         if (rest == "none") {
            vm.hasResumed = false;
         } else {
            r >> vm.resumed;
         }
      } else if (k == "device") {
         vm.devices.push_back(rest);
      } else if (k == "who") {
         r >> vm.whoNumber;
         std::string u;
         while (r >> u) {
            vm.who.push_back(u);
         }
      } else if (k == "otheruser") {
         vm.otherUser = rest;
      } else if (k == "on") {
         std::string msg;
         r >> msg;
         std::string action;
         std::getline(r, action);
         vm.on.insert({ msg, action.empty() ? action : action.substr(1) });
      } else if (k == "at") {
         vm.at.push_back(rest);
      } else if (k == "ignore") {
         vm.ignore.insert(rest);
      } else {
         fprintf(stderr, "ryxStub: line %d: unknown directive %s\n", lineNo, k.c_str());
      }
   }
   fclose(f);
   return true;
}

void RegisterAll()
{
   RYXfer_ReRegisterReturnHandler(2, 0, RYXFER_RETURN_HANDLER(Query));
   RYXfer_ReRegisterHandler(3, 0, RYXFER_HANDLER(Farewell));
   RYXfer_ReRegisterReturnHandler(203, 0, RYXFER_RETURN_HANDLER(ThreadUser));
   struct Row {
      int type;
      RYXferHandler h;
      bool ret;
   } rows[] = {
      { 4, RYXFER_HANDLER(VersionH), false },
      { 5, RYXFER_HANDLER(VersionExtended), false },
      { 126, RYXFER_HANDLER(RequestCommit), false },
      { 127, RYXFER_HANDLER(AddRedo), false },
      { 380, RYXFER_HANDLER(Capabilities), true },
      { 382, RYXFER_HANDLER(AccessCheck), true },
      { 390, RYXFER_HANDLER(GuiSuspend), false },
      { 401, RYXFER_HANDLER(QueryState), true },
      { 432, RYXFER_HANDLER(ConfigGet), false },
      { 446, RYXFER_HANDLER(WasModified), true },
      { 449, RYXFER_HANDLER(EnumerateDevices), false },
      { 450, RYXFER_HANDLER(FullPath), true },
      { 451, RYXFER_HANDLER(SetFromString), false },
      { 460, RYXFER_HANDLER(RequestDeviceConnect), false },
      { 462, RYXFER_HANDLER(DeviceConnect), false },
      { 492, RYXFER_HANDLER(OpenConfig), false },
      { 493, RYXFER_HANDLER(SaveConfig), false },
      { 510, RYXFER_HANDLER(ToolInstallBegin), false },
      { 511, RYXFER_HANDLER(ToolInstallEnd), false },
      { 520, RYXFER_HANDLER(LastActive), true },
      { 522, RYXFER_HANDLER(HaltReboot), true },
      { 523, RYXFER_HANDLER(GuestPhase), true },
      { 524, RYXFER_HANDLER(ToolsState), true },
      { 533, RYXFER_HANDLER(RequestPowerOn), false },
      { 534, RYXFER_HANDLER(RequestPowerOff), false },
      { 535, RYXFER_HANDLER(RequestReset), false },
      { 536, RYXFER_HANDLER(RequestExit), false },
      { 537, RYXFER_HANDLER(VMID), true },
      { 538, RYXFER_HANDLER(PID), true },
      { 544, RYXFER_HANDLER(SetConfigChanges), false },
      { 545, RYXFER_HANDLER(Generation), true },
      { 546, RYXFER_HANDLER(SoftPowerOn), true },
      { 547, RYXFER_HANDLER(SoftHalt), true },
      { 548, RYXFER_HANDLER(SoftReboot), true },
      { 549, RYXFER_HANDLER(SoftResume), true },
      { 550, RYXFER_HANDLER(SoftSuspend), true },
      { 570, RYXFER_HANDLER(DialogReply), false },
      { 571, RYXFER_HANDLER(Register), false },
      { 573, RYXFER_HANDLER(IsBlocked), true },
      { 574, RYXFER_HANDLER(Clients), true },
      { 575, RYXFER_HANDLER(Who), false },
      { 578, RYXFER_HANDLER(Username), true },
      { 599, RYXFER_HANDLER(GetResumedSession), false },
      { 610, RYXFER_HANDLER(Stat), false },
   };
   for (const Row &r : rows) {
      if (r.ret) {
         RYXfer_RegisterReturnHandler(r.type, 1, r.h);
      } else {
         RYXfer_RegisterHandler(r.type, 1, r.h);
      }
   }
}

}  // namespace

int ServeVMControl(const char *script)
{
   if (!ReadScript(script)) {
      return 2;
   }
   if (vm.full) {
      /* No room for another client: the connection ends before any exchange. */
      return 0;
   }
   /*
    * The daemon's relay ends this program when the session closes; it ends
    * on its own at the close instead, after the messages that came with it.
    */
   signal(SIGTERM, SIG_IGN);
   CommonState_Init();
   VThread_Init(VTHREAD_MAIN_ID, "ryx");
   Poll_InitGtk(NULL);
   IPC_Init(NULL);
   IPCThreadParams me;
   IPC_InitParams(&me, "ryx", 1, 0x10000, FALSE);
   IPC_RemoteInit(&me);
   RegisterAll();
   RYXfer_Init();

   IPCConnection *c = IPC_CreateConnection(SOCKETS, 0, FALSE);
   IPCThreadParams peer;
   IPC_InitParams(&peer, "Tiller", 2, 0x400000, FALSE);
   vm.peer = IPC_DeclareThread(&peer, c);
   if (vm.peer == NULL) {
      return 1;
   }
   IPC_SetDisconnectHandler(vm.peer, Gone, NULL);
   IPC_Connect(vm.peer);
   vm.start = NowMs();
   for (const std::string &a : vm.at) {
      size_t sp = a.find(' ');
      vm.pending.push_back({ vm.start + atoi(a.c_str()),
                             sp == std::string::npos ? "" : a.substr(sp + 1) });
   }
   while (!vm.gone) {
      int64_t now = NowMs();
      int64_t next = now + 1000;
      for (size_t i = 0; i < vm.pending.size();) {
         if (vm.pending[i].due <= now) {
            std::string a = vm.pending[i].text;
            vm.pending.erase(vm.pending.begin() + (long)i);
            Run(a);
            /* The rest keep their order: later ones wait for the next pass. */
            i = vm.pending.size() + 1;
            next = now;
            break;
         }
         next = vm.pending[i].due < next ? vm.pending[i].due : next;
         i++;
      }
      if (vm.gone) {
         break;
      }
      RYXfer_DoOneEventWait(TRUE, (next - NowMs()) * 1000);
   }
   RYXfer_DrainQueue();
   return 0;
}
