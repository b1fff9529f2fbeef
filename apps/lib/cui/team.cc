#include "cui/team.h"

#include <algorithm>
#include <tuple>

#include "cui/vm.h"
#include "misc/panic.h"

namespace cui {

namespace {

const char kOpenUnsupported[] =
   "@&!*@*@(msg.cui.team.openUnsupported)Teams cannot be opened in this console.";
const char kAlreadyExists[] = "@&!*@*@(msg.cui.teamMgr.alreadyExists)The file \"%s\" already exists";
const char kUUIDConflict[] =
   "@&!*@*@(msg.cui.teamMgr.UUIDConflict)The team \"%s\" has the same unique identifier as the already "
   "opened team \"%s\". Two teams with the same identifier cannot be open at the same time.";

/* Of a map entry that names team, by value: a destroyed team can no longer say its keys. */
void
EraseTeam(std::map<std::string, Team *> &map, Team *team)
{
   for (auto it = map.begin(); it != map.end();) {
      it = it->second == team ? map.erase(it) : std::next(it);
   }
}

/*
 * The first waiting request hears (first...) and the others (rest...):
 * the one that opened, and the ones that joined it.
 */
template <class Signal, class Slot, class... First, class... Rest>
void
TellFirstThenRest(Signal &signal, std::tuple<First...> first, std::tuple<Rest...> rest)
{
   auto slots = signal.slots();
   if (slots.begin() != slots.end()) {
      Slot head = *slots.begin();
      slots.erase(slots.begin());
      std::apply(head, first);
   }
   std::apply([&signal](auto &&...args) { signal.emit(args...); }, rest);
}

}  // namespace

Team::Team(Host *host, const std::string &, DlgMgr *dlgMgr, bool) : dlgMgr(dlgMgr), host(host) {}

Team::Team(Host *host, int, const std::string &, DlgMgr *dlgMgr) : dlgMgr(dlgMgr), host(host) {}

Team::~Team()
{
   destroyed.emit();
   destroyed.clear();
}

void
Team::Open(const ErrorSlot &error, const sigc::slot<void> &)
{
   ReportError(error, false, cui::Error(Localize(kOpenUnsupported)));
}

std::string
Team::GetConfigPath()
{
   ASSERT(IsValid());
   return configPath;
}

std::string
Team::GetFileBaseName()
{
   ASSERT(IsValid());
   return GetBaseName(configPath, true);
}

VM *
Team::GetCurrentVM()
{
   std::vector<VM *> vms = GetVMs();
   if (vms.empty()) {
      current = nullptr;
   } else if (std::find(vms.begin(), vms.end(), current) == vms.end()) {
      current = vms.front();
   }
   return current;
}

bool
Team::IsIdle() const
{
   return powerOnState != 2 && powerOffState != 2 && suspendState != 2 && resetState != 2;
}

bool
Team::CanDeleteVM(VM *vm)
{
   return IsIdle() && vm->CanDelete();
}

bool
Team::CanDeleteCurrentVM()
{
   if (GetVMs().empty()) {
      return false;
   }
   VM *vm = GetCurrentVM();
   return vm != nullptr && CanDeleteVM(vm);
}

bool
Team::IsRecording()
{
   for (VM *vm : GetVMs()) {
      if (vm->GetMovieCapture() != nullptr) {
         return true;
      }
   }
   return false;
}

std::string
Team::GetRecordingVMNames()
{
   std::string names;
   for (VM *vm : GetVMs()) {
      if (vm->GetMovieCapture() != nullptr) {
         names += vm->GetName() + "\n";
      }
   }
   return names;
}

TeamMgr::~TeamMgr()
{
   ASSERT(teams.empty());
}

Team *
TeamMgr::CreateTeam(const std::string &configPath, Host *host, bool create)
{
   return new Team(host, configPath, dlgMgr, create);
}

std::string
TeamMgr::ConflictText(const std::string &path, Team *other)
{
   return Format(Localize(kUUIDConflict).c_str(), path.c_str(), other->GetConfigPath().c_str());
}

void
TeamMgr::OpenTeam(Host *host, const std::string &configPath, const ErrorSlot &error, const OpenDoneSlot &done,
                  bool create)
{
   if (Team *known = FindTeam(configPath)) {
      if (create) {
         ReportError(error, false, cui::Error(Format(Localize(kAlreadyExists).c_str(), configPath.c_str())));
      } else if (done) {
         done(known, false);
      }
      return;
   }
   auto waiting = pending.find(configPath);
   if (waiting != pending.end()) {
      waiting->second.error.connect(error);
      waiting->second.done.connect(done);
      return;
   }
   Team *team;
   try {
      team = CreateTeam(configPath, host, create);
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
      return;
   }
   if (Team *other = FindTeamByUUID(team->GetUUID())) {
      std::string text = ConflictText(configPath, other);
      DestroyTeam(team);
      ReportError(error, false, cui::Error(text));
      return;
   }
   Pending &entry = pending[configPath];
   entry.error.connect(error);
   entry.done.connect(done);
   /*
    * The pending entry is found again by the requested path: a team that
    * failed to open is not valid and cannot be asked for its own.
    */
   team->Open(sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnTeamOpenError), team, configPath),
              sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnTeamOpened), team, configPath));
}

TeamMgr::Pending
TeamMgr::TakePending(const std::string &path)
{
   Pending taken = pending[path];
   pending.erase(path);
   return taken;
}

void
TeamMgr::OnTeamOpened(Team *team, std::string path)
{
   std::string own = team->GetConfigPath();
   Team *other = FindTeamByUUID(team->GetUUID());
   if (other != nullptr && other != team) {
      OnTeamOpenError(false, cui::Error(ConflictText(own, other)), team, path);
      return;
   }
   AddTeam(team);
   // Taken before any slot runs: a slot may open the same path again.
   Pending entry = TakePending(path);
   TellFirstThenRest<decltype(entry.done), OpenDoneSlot>(entry.done, std::make_tuple(team, true),
                                                         std::make_tuple(team, false));
}

void
TeamMgr::OnTeamOpenError(bool cancelled, const cui::Error &error, Team *team, std::string path)
{
   DestroyTeam(team);
   Pending entry = TakePending(path);
   TellFirstThenRest<decltype(entry.error), ErrorSlot>(entry.error, std::forward_as_tuple(cancelled, error),
                                                       std::forward_as_tuple(true, error));
}

void
TeamMgr::CreateNewTeam(Host *host, const ErrorSlot &error, const OpenDoneSlot &done)
{
   Team *team;
   try {
      team = CreateTeam("", host, true);
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
      return;
   }
   team->Open(sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnNewTeamError), team, error),
              [done, team]() {
                 if (done) {
                    done(team, true);
                 }
              });
}

void
TeamMgr::OnNewTeamError(bool cancelled, const cui::Error &error, Team *team, ErrorSlot slot)
{
   DestroyTeam(team);
   ReportError(slot, cancelled, error);
}

void
TeamMgr::AddTeam(Team *team)
{
   std::string path = team->GetConfigPath();
   std::string id = team->GetUUID();
   ASSERT(!path.empty());
   ASSERT(FindTeamByUUID(id) == nullptr);
   team->destroyed.connect(sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnTeamDestroyed), team));
   teams.push_back(team);
   byUUID[id] = team;
   byPath[path] = team;
   teamAdded.emit(team);
}

void
TeamMgr::OnTeamDestroyed(Team *team)
{
   teams.remove(team);
   EraseTeam(byUUID, team);
   EraseTeam(byPath, team);
}

Team *
TeamMgr::FindTeam(const std::string &configPath)
{
   auto it = byPath.find(configPath);
   return it == byPath.end() ? nullptr : it->second;
}

Team *
TeamMgr::FindTeamByUUID(const std::string &uuid)
{
   auto it = byUUID.find(uuid);
   return it == byUUID.end() ? nullptr : it->second;
}

Team *
TeamMgr::FindTeamOfVM(const std::string &vmPath)
{
   for (Team *team : teams) {
      for (VM *vm : team->GetVMs()) {
         if (vm->GetPath() == vmPath) {
            return team;
         }
      }
   }
   return nullptr;
}

}  // namespace cui
