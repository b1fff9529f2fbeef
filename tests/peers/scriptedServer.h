/*
 * The scripted server: a stand-in for the server's database inside the test
 * process, for the tests of the console's RPC objects and of the models
 * built on them.
 *
 * It makes two databases, both with the real host-services and VM trees
 * (VmhsSchema_DeclProvider): the server's, with the rows of serverTrees.h,
 * and the console's.  They are joined over a socketpair Tarn pipe, the server
 * publishing, the console subscribing and mounting the hosts and VMs at
 * the same paths.  The console side runs on the default GLib main context
 * (the console's poll object); the server side on a plain poll object of
 * its own that only this object runs: from PumpUntil, and from the
 * console's pipe while the console waits for an answer (a commit's status,
 * a mount), since both live on this one thread.
 *
 * The server answers only from PumpUntil, never inside the console's
 * commit: each operation (command entry, request named by a state's new/,
 * job whose run/ is set) that appears in a watched array is bound to the
 * next script queued for that array, and one step of each running script
 * is applied whenever the whole system is quiet, that is after the
 * console has taken and handled the previous step.  So each step reaches
 * the console as an update of its own.
 *
 * The server also runs lib/tarn's command module on /db/info/cmd/ (the
 * "query" command), fills each host with what the host model reads
 * (FillHostDetails), and with hostOwners answers every host's settings
 * requests and getVmMaxMb commands itself as a host would, unless a script
 * is queued for them; with vmDetails and vmOwners likewise for each VM
 * (FillVMDetails, and its setCfgState commands), and with vmCreators every
 * host's createVMCfg commands; with utilOwners every host's util/disk,
 * floppy, cdrom and access commands (UtilAnswer: fixed disk records, no
 * file system); with fileOwners every host's util/file "ls" over this
 * machine's directories (FileAnswer); with prefsOwner the console's /user/prefState/ is the
 * server's, whose requests it applies.  SetLeds fills a VM's led/ arrays.
 * Join adds further connections of the console's database as a VM client
 * would; the tests' connector hands them out.
 */
#ifndef QARSEN_TESTS_PEERS_SCRIPTEDSERVER_H
#define QARSEN_TESTS_PEERS_SCRIPTEDSERVER_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mainLoop.h"
#include "serverTrees.h"
#include "tarn/tarn.h"

namespace peers {

typedef std::vector<std::pair<std::string, std::string>> ValueList;

/* The host's text when it refuses an operation because too many run. */
extern const char kTooManyOperations[];

/* An operation as the server found it. */
struct SeenOp {
   std::string entry;   /* the server's absolute path of the entry, ending in "/" */
   std::string op;      /* a command's operation name */
   std::map<std::string, std::string> values;   /* set values below the entry then, relative to it */
};

/* One answer of the server to an operation. */
struct ScriptStep {
   typedef std::function<ValueList(const std::map<std::string, std::string> &)> Compute;

   enum Kind {
      Progress,    /* commands "inProgress" with percentDone, requests and jobs "progress" */
      Done,        /* values first (see Script::Done); a request's wanted values are applied */
      Error,       /* commands: errCode and errMsg; requests and jobs: error text */
      Canceled,    /* requests and jobs */
      Remove,      /* the entry goes (of a command's, the console sees its status emptied) */
      Status,      /* a raw status value */
      AllowCancel, /* allowCancel/ */
      AwaitCancel, /* waits until the console wrote cancel/ */
      CfgState,    /* a VM's setCfgState as its host applies it (Script::SetCfgState) */
      CreateCfg,   /* a host's createVMCfg (Script::CreateVMCfg) */
      Stale,       /* the operation became stale */
      CancelEnds   /* from here on a set cancel/ ends the operation (number 1: as an error) */
   };
   Kind kind;
   int number = 0;   /* percentage, error code, allowCancel */
   std::string text;
   ValueList values;
   Compute compute;   /* Done: values made from the operation's values as the server found them */
};

/* A sequence of steps, built as Script().Progress(10).Done({{"vmMaxMb/", "512"}}). */
class Script {
public:
   static const int kNoPercent = INT32_MIN;

   Script &Progress(int percent) { return Add({ScriptStep::Progress, percent, "", {}, {}}); }
   /* Progress without a percentage: the console reads the declared default. */
   Script &ProgressUnset() { return Add({ScriptStep::Progress, kNoPercent, "", {}, {}}); }
   /*
    * values are relative to the operation's out/ (commands and jobs) or to
    * the state's val/ (requests, written after the request's own values).
    */
   Script &Done(ValueList values = {}) { return Add({ScriptStep::Done, 0, "", std::move(values), {}}); }
   /* Done with values computed from the operation's (keys relative to its entry). */
   Script &DoneWith(ScriptStep::Compute f) { return Add({ScriptStep::Done, 0, "", {}, std::move(f)}); }
   /* Requests and jobs take the text only. */
   Script &Error(int code, const std::string &text) { return Add({ScriptStep::Error, code, text, {}, {}}); }
   Script &Error(const std::string &text) { return Add({ScriptStep::Error, 0, text, {}, {}}); }
   Script &Canceled() { return Add({ScriptStep::Canceled, 0, "", {}, {}}); }
   Script &Stale() { return Add({ScriptStep::Stale, 0, "", {}, {}}); }
   /* The host's refusal: -43 with kTooManyOperations. */
   Script &TooMany() { return Add({ScriptStep::Error, -43, kTooManyOperations, {}, {}}); }
   /*
    * The steps after this one first look at the operation's cancel/: once it
    * is set, the operation ends "canceled", or with asError as the host's
    * disk commands end, with error -48 "Operation cancelled".
    */
   Script &CancelEnds(bool asError = false)
   {
      return Add({ScriptStep::CancelEnds, asError ? 1 : 0, "", {}, {}});
   }
   Script &Remove() { return Add({ScriptStep::Remove, 0, "", {}, {}}); }
   /* A status value as it stands, for trees whose status/ is plain text. */
   Script &Status(const std::string &raw) { return Add({ScriptStep::Status, 0, raw, {}, {}}); }
   Script &AllowCancel(bool allow) { return Add({ScriptStep::AllowCancel, allow ? 1 : 0, "", {}, {}}); }
   Script &AwaitCancel() { return Add({ScriptStep::AwaitCancel, 0, "", {}, {}}); }
   /*
    * The host's rule for a VM's setCfgState: -43 while ryx/cfgState/new/
    * is set (a change pending), -20 when the command's generation number
    * is not the VM's current one and not -1; else the values are applied
    * below ryx/cfgState/val/ with the generation number one higher.
    */
   Script &SetCfgState() { return Add({ScriptStep::CfgState, 0, "", {}, {}}); }
   /*
    * The host's rule for its createVMCfg: -6 without a file/, -5 when that
    * file was created before; else the configuration below cfgVal/ is kept
    * as the file's (ScriptedServer::CreatedCfg), at generation number 1.
    */
   Script &CreateVMCfg() { return Add({ScriptStep::CreateCfg, 0, "", {}, {}}); }

   /* The steps chosen when the operation is found (its op and values); steps are then unused. */
   std::function<Script(const SeenOp &)> decide;

   std::vector<ScriptStep> steps;

private:
   Script &Add(ScriptStep s)
   {
      steps.push_back(std::move(s));
      return *this;
   }
};

struct ScriptedServerOptions {
   ServerTrees trees{1, 1, 0, false};
   const char *user = "alice";          /* the connection's user on the server */
   bool mountTrees = true;              /* mounts /host2/#i/ and /vm/#k/ at the same paths */
   /*
    * Declares more trees, called with each database after the real trees
    * (a test's own command or job arrays); false fails the set-up.
    */
   std::function<bool(TarnDb *)> declareMore;
   bool commandModule = true;   /* lib/tarn's command module serves /db/info/cmd/ */
   bool cmdEnabled = true;      /* /db/info/cmdEnabled/, also without the module */
   bool hostDetails = false;    /* FillHostDetails for every host */
   bool hostOwners = false;     /* standing answers: settings requests done, getVmMaxMb computed */
   /* With hostOwners, also every host's setSSLEnabled: setup/sslSettings/authd/enabled/ takes the input. */
   /* Every host's help table setup/help/url/#1.., (name, address) rows in order. */
   std::vector<std::pair<std::string, std::string>> helpUrls;
   bool vmDetails = false;      /* FillVMDetails for every VM */
   bool vmOwners = false;       /* standing answer: every VM's setCfgState (Script::SetCfgState) */
   bool vmCreators = false;     /* standing answer: every host's createVMCfg (Script::CreateVMCfg) */
   /* Standing answers: every host's util/disk, floppy, cdrom and access commands (UtilAnswer). */
   bool utilOwners = false;
   /* Standing answers: every host's util/file "ls" over this machine's files (FileAnswer). */
   bool fileOwners = false;
   /*
    * The console's /user/prefState/ is mounted from the server, which
    * applies every preference request unless a script is queued for it
    * (ScriptRequests("/user/prefState/", ...)); not with a shared database.
    */
   bool prefsOwner = false;
   /*
    * Join this console database (its trees declared already) instead of
    * making one; the server then removes only its own connections and
    * unsets what it mounted, and leaves the database to its owner.
    */
   TarnDb *consoleDb = nullptr;
};

class ScriptedServer {
public:
   /* Throws std::runtime_error when the set-up fails. */
   explicit ScriptedServer(const ScriptedServerOptions &options = ScriptedServerOptions());
   ~ScriptedServer();
   ScriptedServer(const ScriptedServer &) = delete;
   ScriptedServer &operator=(const ScriptedServer &) = delete;

   TarnDb *ConsoleDb() const { return consoleDb; }
   /* A plain context of the console's database, for the tests' own reads and writes. */
   TarnCtx *ConsoleCtx() const { return consoleCtx; }
   ITarnPoll *ConsolePoll() const { return GtkPoll(); }
   const std::string &ConsoleCnxPath() const { return consoleCnx; }
   TarnDb *ServerDb() const { return serverDb; }
   TarnCtx *ServerCtx() const { return serverCtx; }

   /* Mounts the server's remote subtree at local in the console's database. */
   void Mount(const std::string &remote, const std::string &local);

   /*
    * One more connection of the console's database to the server's, acting
    * for consoleUser in the console's (null: none) as a VM client adds one;
    * its console path.  Throws std::runtime_error.
    */
   std::string Join(const char *consoleUser);
   /* The server lets a joined connection go: the console's end breaks and sets its lastError/. */
   void Drop(const std::string &consoleCnx);
   /*
    * The console's reads, for contexts acting for a user, of paths that
    * contain part are refused with -37 (not with a shared console database).
    */
   void DenyConsoleRead(const std::string &part);

   /*
    * The util owners' answer to an operation: outputs relative to op/<op>/out/.
    *  - getDiskInfo: a name ending in ".rydk" is kDiskInfoFile, one beginning
    *    with "/dev/" kDiskInfoDevice (its hostdev the name), anything else
    *    error -55 "Cannot open the disk '<name>'";
    *  - getDiskPartitions: kDiskPartitions of a "/dev/" device, else -55;
    *  - createDisk, file form with in/progress: progress 0, 50, 100 honouring
    *    cancel/ (as an error), then done; else done; no file: -6;
    *  - createFloppy done, getRawSupport rawSupport 1, getVmAccess
    *    access/private 0, setVmAccess done: each -6 with an empty input;
    *  - anything else: error -3.
    */
   static Script UtilAnswer(const SeenOp &op);

   /*
    * What the file owners' "ls" sees.  A Linux host's paths are this
    * machine's; a host whose info/os/type/ is "win32" lists the drive
    * roots of drives (as directories) for the empty path and maps a path
    * below a root to the real directory the root stands for.  A path in
    * failing ends in error -1 with failText, one in cancelled as the host
    * ends a cancelled command (-48); both exactly as the console sent them.
    */
   struct Files {
      std::map<std::string, std::string> drives;   /* "C:\\" -> real directory */
      std::set<std::string> failing;
      std::string failText = "Permission denied";
      std::set<std::string> cancelled;
   };
   Files files;
   /*
    * The file owners' answer: "ls" of in/dir/ with every entry of the
    * directory ("." and ".." too, types dir and file as stat tells them;
    * in/filter/ is not looked at); a directory that cannot be opened ends
    * in -55 (not there) or -1, with the system's text; any other operation
    * -3.
    */
   Script FileAnswer(const SeenOp &op);
   static const ValueList kDiskInfoFile;
   static const ValueList kDiskInfoDevice;   /* hostdev/ is added */
   static const ValueList kDiskPartitions;

   /* Scripts, queued per watched node and taken one per new operation, in order. */
   void ScriptCommands(const std::string &cmdArray, const Script &s);   /* ".../cmd/" */
   void ScriptRequests(const std::string &state, const Script &s);      /* ".../settingsState/" */
   void ScriptJobs(const std::string &jobArray, const Script &s);       /* ".../upgradeJob/" */
   /* Watches without answering: operations are only recorded. */
   void WatchCommands(const std::string &cmdArray);
   void WatchJobs(const std::string &jobArray);
   const std::vector<SeenOp> &Seen() const { return seen; }
   /* Operations that have a script and have not finished it. */
   size_t NumRunning() const { return running.size(); }
   /*
    * The console's turns on its connections to this server: the times the
    * server spoke to it after it had spoken since the server's last word.
    * A wait for an answer before going on is one, and so is the answer to
    * what it sent without waiting; the benchmarks count round trips so.
    */
   int Turns() const { return turns; }

   /*
    * A configuration file createVMCfg made: its values relative to cfgVal/
    * (generationNo/ among them), empty when none was made.
    */
   std::map<std::string, std::string> CreatedCfg(const std::string &file) const;

   /* One device element of a VM's led/dev/#/. */
   struct Led {
      std::string key, type, state;
   };
   /*
    * Replaces the VM's led/ arrays in one commit: led/dev/#1.. of devices
    * and led/cpu/#1.. with id/ 0.. and the clocks in MHz.
    */
   void SetLeds(const std::string &vm, const std::vector<Led> &devices, const std::vector<int> &cpuMhz);

   /* The server's own writes, each committed at once (the other party of a race). */
   void Set(const std::string &path, const std::string &value);
   /* (path, value) pairs in one commit, in order. */
   void SetAll(const ValueList &values);
   /*
    * The server's path of a console path through a mount at the same
    * place: a local-array element the console made ("##<hex>") is the
    * server's "##<connection>_<hex>"; path itself when it has none or the
    * server has no such element.
    */
   std::string PublisherPath(const std::string &consolePath);
   void Unset(const std::string &path);
   std::string Get(const std::string &path);
   bool IsSet(const std::string &path);
   /* new/ of a state names a request of the server's own until ReleaseNew. */
   void OccupyNew(const std::string &state);
   void ReleaseNew(const std::string &state);
   /* The console's updates of action at or below prefix are refused with -37. */
   void Deny(TarnAction action, const std::string &prefix);

   /*
    * Runs both sides and the scripts until done() holds; false after
    * timeoutMs (a bound on a lost event, never waited for otherwise).
    */
   bool PumpUntil(const std::function<bool()> &done, int timeoutMs = 5000);
   /* Runs until everything is quiet and no script has a step it can take; false on the deadline. */
   bool PumpIdle(int timeoutMs = 5000);

   /* One pass of the server's own poll object; the number of callbacks run. */
   int RunServerOnce(int timeoutMs);

   /*
    * While on, an idle source of the default main context runs the server
    * and its scripts, for console code that waits in a main-loop iteration
    * of its own (a synchronous command's wait callback) instead of PumpUntil.
    */
   void ServeFromMainLoop(bool on);

private:
   enum WatchKind { kCommands, kRequests, kJobs };
   struct Running {
      WatchKind kind;
      std::map<std::string, std::string> values;   /* as found, for computed answers */
      std::string watched;   /* the array or state the operation came from */
      std::string entry;
      std::string op;
      std::vector<ScriptStep> steps;
      size_t next = 0;
      int cancelEnds = -1;   /* after CancelEnds: 0 canceled, 1 error */
   };
   struct Watch {
      WatchKind kind;
      std::deque<Script> queue;
      bool answer = true;
      bool standing = false;   /* fallback answers every operation the queue has none for */
      Script fallback;
   };
   struct Write {
      enum Op { kSet, kUnset, kRelease } op;   /* kRelease: a local-array element's own side */
      std::string path;
      std::string value;
   };
   struct Policy;

   void Fail(const std::string &what);
   void Teardown();
   void AddWatch(WatchKind kind, const std::string &path, const Script *s);
   void AddOwner(WatchKind kind, const std::string &path, const Script &s);
   /* A socket pair between the databases; the console's path, the server's in *serverPath. */
   std::string Connect(const char *consoleUser, bool secure, std::string *serverPath);
   bool Quiet();
   bool Advance();
   void Discover(const std::string &watched, Watch &w);
   void Take(const std::string &watched, const std::string &entry, const std::string &op, Watch &w);
   bool Apply(Running &r);
   void ApplyCfgState(const Running &r, std::vector<Write> *w);
   void ApplyCreateCfg(const Running &r, std::vector<Write> *w);
   void Commit(const std::vector<Write> &writes);
   std::vector<std::string> Children(const std::string &path);
   void Collect(const std::string &root, const std::string &path,
                std::map<std::string, std::string> *out);

   std::unique_ptr<Policy> policy;
   std::unique_ptr<Policy> consolePolicy;
   std::string serverUser;
   bool sharedConsole = false;
   TarnCmdMod *cmdMod = nullptr;
   std::vector<std::string> mountedLocals;
   std::map<std::string, std::string> joined;      /* console path -> server path */
   TarnDb *serverDb = nullptr;
   TarnCtx *serverCtx = nullptr;
   ITarnPoll *serverPoll = nullptr;
   std::string serverCnx;
   TarnDb *consoleDb = nullptr;
   TarnCtx *consoleCtx = nullptr;
   std::string consoleCnx;
   std::map<std::string, Watch> watches;
   std::set<std::string> known;                    /* entries already found */
   std::map<std::string, std::string> occupying;   /* state -> the server's own request */
   std::vector<Running> running;
   std::vector<SeenOp> seen;
   int turns = 0;
   std::map<std::string, std::map<std::string, std::string>> created;   /* createVMCfg: file -> values */
   uint32_t ownRequests = 0;
   unsigned serveSource = 0;
};

}  // namespace peers

#endif
