/*
 * The console user's preferences.
 */
#include "cui/prefs.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include "cui/cui.h"
#include "cui/stateReq.h"
#include "misc/panic.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"
#include "user/timeutil.h"

namespace cui {

namespace {

const std::string kPrefRoot = "/user/prefState/";
const std::string kHintsRoot = "/user/hintsState/";
const char kModePath[] = "/appdata/Qarsen/zeli/mode/";
const char kMruItems[] = "val/zeli/mruDest/item/#/";
const char kMruMax[] = "val/zeli/mruDest/maxItems/";
const char kLastCheckTime[] = "val/zeli/webUpdate/lastCheck/time/";
const char kLastCheckStatus[] = "val/zeli/webUpdate/lastCheck/status/";
const char kCheckPeriod[] = "val/zeli/webUpdate/checkPeriod/";
const char kCheckValue[] = "val/zeli/webUpdate/checkValue/";

/* The declared number of recent hosts, also where the stored one is below 1. */
const int kDefaultMruItems = 8;
/*
 * A hand-edited file can name any index; positions at or above this are
 * ignored rather than grow the list without bound.
 */
const unsigned kMaxMruIndex = 1024;

const char *const kFitNames[] = {"fitHostToGuest", "fitGuestToHost", "none"};
const char *const kKeyStateNames[] = {"up", "down", "unused"};
const char *const kModeNames[] = {"dravel", "console"};
const char *const kPeriodNames[] = {"monthly", "weekly", "daily", "custom", "manual"};
const char *const kResultNames[] = {"done_none", "done_updates", "err_general", "err_connect"};

template <size_t N>
int
EnumOf(const char *const (&names)[N], const std::string &text)
{
   for (size_t i = 0; i < N; i++) {
      if (text == names[i]) {
         return (int)i;
      }
   }
   NOT_IMPLEMENTED();
}

/*
 * A choice (a ONEOF node) of a hand-edited file may hold none: it reads
 * "", and means what the file's reader writes for a missing key, dflt.
 */
template <size_t N>
int
ChoiceOf(const char *const (&names)[N], const std::string &text, int dflt, const char *key)
{
   if (text.empty()) {
      Log("Prefs: %s holds no choice, taken as %s\n", key, names[dflt]);
      return dflt;
   }
   return EnumOf(names, text);
}

template <size_t N>
const char *
NameOf(const char *const (&names)[N], int value)
{
   if (value < 0 || (size_t)value >= N) {
      NOT_IMPLEMENTED();
   }
   return names[value];
}

/* Runs f; a Tarn failure in the console's own tree is an internal error. */
template <class F>
auto
Internal(F &&f) -> decltype(f())
{
   try {
      return f();
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
}

/*
 * A boolean of an array element, which may lack it for a moment while its
 * state is being reloaded: unset reads as dflt.
 */
bool
ElementBool(const tarn::ProxyContext &p, bool dflt)
{
   std::string text = p;
   return text.empty() ? dflt : (bool)p;
}

/* The paths and flags of the watched keys, in the order of the signals. */
struct Watched {
   const char *path;
   bool subtree;
   sigc::signal<void> Prefs::*signal;
};

const Watched kWatched[] = {
   {"val/zeli/autoFitWindowToGuest/", false, &Prefs::autoFitWindowToGuestChanged},
   {"val/zeli/autoFitGuestToWindow/", false, &Prefs::autoFitGuestToWindowChanged},
   {"val/zeli/autoFitFullScreen/", false, &Prefs::autoFitFullScreenChanged},
   {"val/zeli/saveOpenedObjs/", false, &Prefs::saveOpenedObjsChanged},
   {"val/zeli/saveDest/", false, &Prefs::saveDestChanged},
   {"val/zeli/saveDestUser/", false, &Prefs::saveDestUserChanged},
   {"val/mks/grabOnMouseClick/", false, &Prefs::grabOnMouseClickChanged},
   {"val/mks/grabOnKeyPress/", false, &Prefs::grabOnKeyPressChanged},
   {"val/mks/grabOnMouseEnter/", false, &Prefs::grabOnMouseEnterChanged},
   {"val/mks/ungrabOnMouseLeave/", false, &Prefs::ungrabOnMouseLeaveChanged},
   {"val/mks/hideCursorOnUngrab/", false, &Prefs::hideCursorOnUngrabChanged},
   {"val/mks/enableCopyPaste/", false, &Prefs::enableCopyPasteChanged},
   {"val/mks/hotkey/", true, &Prefs::hotkeyChanged},
   {"val/zeli/mruDest/", true, &Prefs::mruDestChanged},
   {"val/zeli/webUpdate/lastCheck/", true, &Prefs::webUpdateLastCheckChanged},
   {"val/zeli/kvm/", false, &Prefs::kvmChanged},
   {"val/zeli/view/navBar/", false, &Prefs::navBarChanged},
   {"val/zeli/view/navBar/width/", false, &Prefs::navBarWidthChanged},
   {"val/zeli/view/statusBar/", false, &Prefs::statusBarChanged},
   {"val/zeli/view/tabs/", false, &Prefs::tabsChanged},
};

}  // namespace

Prefs::Prefs()
   : ctx(NewCtx())
{
   Internal([this] {
      ctx->SetCurrentPath(kPrefRoot);
      for (const Watched &w : kWatched) {
         sigc::signal<void> *sig = &(this->*w.signal);
         ctx[w.path].RegisterCallback([sig] { sig->emit(); }, w.subtree);
      }
      ctx[kHintsRoot + "val/hint/#/enabled/"].RegisterCallback(sigc::mem_fun(*this, &Prefs::OnHintsChanged),
                                                               false);
   });
}

/* The context, and every registration on it, goes with this last reference. */
Prefs::~Prefs()
{
}

bool
Prefs::ReadBool(const char *key) const
{
   return Internal([&] { return (bool)ctx[key]; });
}

tarnLayout::rpc::Req
Prefs::StartReq(const std::string &state)
{
   return GetRpcMgr()->NewReq(state + "req/#/");
}

/* No completion handler: the value shows in val/ once applied, and a refused request changes nothing. */
void
Prefs::Send(tarnLayout::rpc::Req &r, const sigc::slot<void> &again)
{
   r->retrySignal.connect(again);
   r->Invoke();
}

/*
 * The owner ignores a request that wrote nothing, and never answers it: a
 * request of no writes would stay pending for good, so none is sent.
 */
void
Prefs::SendIfAny(tarnLayout::rpc::Req &r, bool any, const sigc::slot<void> &again)
{
   if (any) {
      Send(r, again);
   }
}

/*
 * Requests that wait for a busy state are sent again in no set order, so
 * an older one could land after a newer one for the same key.  Each key
 * remembers its newest write; a retry sends only the keys it is still the
 * newest for, and nothing when none is left.
 */
void
Prefs::SendWrites(const std::string &state, const Writes &writes)
{
   uint64_t serial = ++writeSerial;
   for (const auto &w : writes) {
      newestWrite[state + w.first] = serial;
   }
   SendWritesAs(state, writes, serial);
}

void
Prefs::SendWritesAs(const std::string &state, const Writes &writes, uint64_t serial)
{
   Internal([&] {
      tarnLayout::rpc::Req r = StartReq(state);
      for (const auto &w : writes) {
         r[w.first] = w.second;
      }
      Send(r, sigc::bind(sigc::mem_fun(*this, &Prefs::RetryWrites), state, writes, serial));
   });
}

void
Prefs::RetryWrites(const std::string &state, const Writes &writes, uint64_t serial)
{
   Writes current;
   for (const auto &w : writes) {
      if (newestWrite[state + w.first] == serial) {
         current.push_back(w);
      }
   }
   if (!current.empty()) {
      SendWritesAs(state, current, serial);
   }
}

void
Prefs::SendPref(const char *key, const std::string &value)
{
   SendWrites(kPrefRoot, {{key, value}});
}

#define PREFS_BOOL(Name, key)                                                                   \
   bool Prefs::Get##Name() const { return ReadBool(key); }                                      \
   void Prefs::Set##Name(bool value)                                                            \
   {                                                                                            \
      SendPref(key, value ? "1" : "0");                                                        \
   }

PREFS_BOOL(AutoFitWindowToGuest, "val/zeli/autoFitWindowToGuest/")
PREFS_BOOL(AutoFitGuestToWindow, "val/zeli/autoFitGuestToWindow/")
PREFS_BOOL(SaveOpenedObjs, "val/zeli/saveOpenedObjs/")
PREFS_BOOL(SaveDest, "val/zeli/saveDest/")
PREFS_BOOL(SaveDestUser, "val/zeli/saveDestUser/")
PREFS_BOOL(GrabOnMouseClick, "val/mks/grabOnMouseClick/")
PREFS_BOOL(GrabOnKeyPress, "val/mks/grabOnKeyPress/")
PREFS_BOOL(GrabOnMouseEnter, "val/mks/grabOnMouseEnter/")
PREFS_BOOL(UngrabOnMouseLeave, "val/mks/ungrabOnMouseLeave/")
PREFS_BOOL(HideCursorOnUngrab, "val/mks/hideCursorOnUngrab/")
PREFS_BOOL(EnableCopyPaste, "val/mks/enableCopyPaste/")
PREFS_BOOL(Kvm, "val/zeli/kvm/")
PREFS_BOOL(NavBar, "val/zeli/view/navBar/")

#undef PREFS_BOOL

Prefs::FitFullScreen
Prefs::GetAutoFitFullScreen() const
{
   std::string text = Internal([this] { return (std::string)ctx["val/zeli/autoFitFullScreen/"]; });
   return (FitFullScreen)EnumOf(kFitNames, text);
}

void
Prefs::SetAutoFitFullScreen(FitFullScreen value)
{
   SendPref("val/zeli/autoFitFullScreen/", NameOf(kFitNames, value));
}

unsigned
Prefs::GetNavBarWidth() const
{
   return Internal([this] { return (unsigned)ctx["val/zeli/view/navBar/width/"]; });
}

void
Prefs::SetNavBarWidth(int width)
{
   SendPref("val/zeli/view/navBar/width/", std::to_string(width));
}

bool
Prefs::GetStatusBar() const
{
   return ReadBool("val/zeli/view/statusBar/");
}

void
Prefs::SetStatusBar(bool value)
{
   Internal([&] { ctx["val/zeli/view/statusBar/"] = value; });
}

bool
Prefs::GetTabs() const
{
   return ReadBool("val/zeli/view/tabs/");
}

void
Prefs::SetTabs(bool value)
{
   Internal([&] { ctx["val/zeli/view/tabs/"] = value; });
}

bool
Prefs::IsRemoteConnection() const
{
   return Internal([this] { return ctx["val/zeli/cnxType/"] == "remote"; });
}

void
Prefs::SetConnectionType(bool remote)
{
   SendPref("val/zeli/cnxType/", remote ? "remote" : "local");
}

bool
Prefs::GetAllowScreenCapture() const
{
   return ReadBool("val/zeli/allowScreenCapture/");
}

unsigned
Prefs::GetKvmMenuDelay() const
{
   return Internal([this] { return (unsigned)ctx["val/zeli/kvmMenuDelay/"]; });
}

/* The browser key has no trailing "/". */
std::string
Prefs::GetWebBrowser() const
{
   return Internal([this] { return (std::string)ctx["/user/prefState/val/zeli/webBrowser"]; });
}

Prefs::KeyState
Prefs::ParseKeyState(const std::string &text)
{
   return (KeyState)EnumOf(kKeyStateNames, text);
}

const char *
Prefs::KeyStateName(KeyState state)
{
   return NameOf(kKeyStateNames, state);
}

Prefs::Hotkey
Prefs::GetHotkey() const
{
   return Internal([this] {
      Hotkey key;
      key.ctrl = ParseKeyState(ctx["val/mks/hotkey/ctrl/"]);
      key.shift = ParseKeyState(ctx["val/mks/hotkey/shift/"]);
      key.alt = ParseKeyState(ctx["val/mks/hotkey/alt/"]);
      return key;
   });
}

void
Prefs::SetHotkey(Hotkey key)
{
   SendWrites(kPrefRoot,
              {{"val/mks/hotkey/ctrl/", KeyStateName(key.ctrl)},
               {"val/mks/hotkey/shift/", KeyStateName(key.shift)},
               {"val/mks/hotkey/alt/", KeyStateName(key.alt)}});
}

std::string
Prefs::GetHotkeyText() const
{
   Hotkey key = GetHotkey();
   std::string text;
   if (key.shift == KEY_DOWN) {
      text += "+Shift";
   }
   if (key.ctrl == KEY_DOWN) {
      text += "+Ctrl";
   }
   if (key.alt == KEY_DOWN) {
      text += "+Alt";
   }
   return text.empty() ? text : text.substr(1);
}

bool
Prefs::GetShowHints() const
{
   return !ReadBool("/user/hintsState/val/hideAll/");
}

void
Prefs::SetShowHints(bool show)
{
   SendWrites(kHintsRoot, {{"val/hideAll/", show ? "0" : "1"}});
}

void
Prefs::OnHintsChanged()
{
   hintsDisabled = false;
   Internal([this] {
      for (tarn::ArrayIterator h(ctx, kHintsRoot + "val/hint/#/"); h; ++h) {
         if (!ElementBool(ctx[*h + "enabled/"], true)) {
            hintsDisabled = true;
            break;
         }
      }
   });
   hintsChanged.emit();
}

void
Prefs::EnableAllHints()
{
   ASSERT(hintsDisabled);
   SendEnableAllHints();
}

/*
 * The retry comes here rather than to EnableAllHints: by then another
 * writer may have switched every hint on, which is no reason to stop.
 */
void
Prefs::SendEnableAllHints()
{
   Internal([this] {
      tarnLayout::rpc::Req r = StartReq(kHintsRoot);
      bool any = false;
      for (tarn::ArrayIterator h = r["val/hint/#/"].Begin(); h; ++h) {
         r[*h + "enabled/"] = "1";
         any = true;
      }
      SendIfAny(r, any, sigc::mem_fun(*this, &Prefs::SendEnableAllHints));
   });
}

bool
Prefs::IsConsoleMode() const
{
   return Internal([this] { return ctx[kModePath] == "console"; });
}

void
Prefs::SetMode(Mode mode)
{
   const char *name = NameOf(kModeNames, mode);
   Internal([&] { ctx[kModePath] = name; });
}

Prefs::MruList
Prefs::GetMruDestinations() const
{
   return Internal([this] {
      MruList list;
      for (tarn::ArrayIterator e(ctx, kMruItems); e; ++e) {
         if (!ElementBool(ctx[*e + "present/"], false)) {
            continue;
         }
         unsigned index = ctx[*e + "index/"];
         if (index >= kMaxMruIndex) {
            Log("Prefs: ignored recent host %s with index %u\n", ctx->GetAbsPath(*e).c_str(), index);
            continue;
         }
         if (index >= list.size()) {
            list.resize(index + 1);
         }
         list[index] = std::make_pair((std::string)ctx[*e + "destString/"], (std::string)ctx[*e + "user/"]);
      }
      return list;
   });
}

/*
 * Reads go through the request, which shows the current list.  A host
 * already listed moves to the front, the newer ones back by one; a new
 * host goes to the front, into a new element while the list has room and
 * into the oldest one's place when it is full.
 */
void
Prefs::AddMruDestination(const std::string &dest, const std::string &user)
{
   Internal([&] {
      tarnLayout::rpc::Req r = StartReq(kPrefRoot);
      std::string chosen;
      int highest = -1;
      bool found = false;
      std::vector<std::pair<std::string, int>> present;
      for (tarn::ArrayIterator e = r[kMruItems].Begin(); e; ++e) {
         if (!ElementBool(r[*e + "present/"], false)) {
            continue;
         }
         int index = r[*e + "index/"];
         present.emplace_back(*e, index);
         if (found) {
            continue;
         }
         if (r[*e + "destString/"] == dest && r[*e + "user/"] == user) {
            chosen = *e;
            highest = index;
            found = true;
         } else if (index > highest) {
            chosen = *e;
            highest = index;
         }
      }
      if (!found) {
         int maxItems = ctx[kMruMax];
         /* Below 1 no element could ever be chosen or made. */
         if (maxItems < 1) {
            maxItems = kDefaultMruItems;
         }
         int n = highest + 1;
         if (n < maxItems) {
            chosen = NewStateElement(r, ctx, kPrefRoot, kMruItems);
            highest = n;
         }
      }
      ASSERT(!chosen.empty());
      for (const auto &p : present) {
         if (p.second < highest) {
            r[p.first + "index/"] = p.second + 1;
         }
      }
      r[chosen + "present/"] = "1";
      r[chosen + "index/"] = "0";
      r[chosen + "destString/"] = dest;
      r[chosen + "user/"] = user;
      Send(r, sigc::bind(sigc::mem_fun(*this, &Prefs::AddMruDestination), dest, user));
   });
}

/* Writes field = value in every element of the list, present or not, in one request. */
void
Prefs::SendToEveryMruItem(const char *field, const char *value, const sigc::slot<void> &again)
{
   Internal([&] {
      tarnLayout::rpc::Req r = StartReq(kPrefRoot);
      bool any = false;
      for (tarn::ArrayIterator e = r[kMruItems].Begin(); e; ++e) {
         r[*e + field] = value;
         any = true;
      }
      SendIfAny(r, any, again);
   });
}

void
Prefs::ClearMruDestinations()
{
   SendToEveryMruItem("present/", "0", sigc::mem_fun(*this, &Prefs::ClearMruDestinations));
}

void
Prefs::ClearMruUsers()
{
   SendToEveryMruItem("user/", "", sigc::mem_fun(*this, &Prefs::ClearMruUsers));
}

void
Prefs::GetWebUpdatePeriod(WebUpdatePeriod *period, unsigned *value) const
{
   Internal([&] {
      *period = (WebUpdatePeriod)ChoiceOf(kPeriodNames, ctx[kCheckPeriod], PERIOD_MANUAL, kCheckPeriod);
      if (*period == PERIOD_CUSTOM) {
         *value = ctx[kCheckValue];
      }
   });
}

void
Prefs::SetDefaultVMPath(const std::string &path)
{
   if (path == "default") {
      SendWrites(kPrefRoot, {{"val/zeli/defaultVMPath/", "default"}});
   } else {
      SendWrites(kPrefRoot, {{"val/zeli/defaultVMPath/", "path"}, {"val/zeli/defaultVMPath/path/", path}});
   }
}

void
Prefs::SetWebUpdatePeriod(WebUpdatePeriod period, int value)
{
   Writes writes = {{kCheckPeriod, NameOf(kPeriodNames, period)}};
   if (period == PERIOD_CUSTOM) {
      writes.emplace_back(kCheckValue, std::to_string(value));
   }
   SendWrites(kPrefRoot, writes);
}

/*
 * time_t throughout: a 32-bit time would fall back to 1901 after 2038 and
 * make every check look due.
 */
void
Prefs::GetWebUpdateLastCheck(time_t *when, std::string *text) const
{
   std::string stored = Internal([this] { return (std::string)ctx[kLastCheckTime]; });
   *when = 0;
   if (!stored.empty()) {
      /* The file can be edited by hand: only plain decimal digits are a time. */
      bool digits = stored.find_first_not_of("0123456789") == std::string::npos;
      errno = 0;
      char *end = nullptr;
      long long t = digits ? strtoll(stored.c_str(), &end, 10) : -1;
      if (!digits || errno != 0 || (long long)(time_t)t != t) {
         Log("Prefs: ignored last update check time '%s'\n", stored.c_str());
      } else {
         *when = (time_t)t;
      }
   }
   if (*when == 0) {
      return;
   }
   char *formatted = TimeUtil_GetTimeFormat((int64_t)*when, TRUE, TRUE);
   if (formatted != nullptr) {
      *text = formatted;
      free(formatted);
   } else {
      *text = Localize("@&!*@*@(msg.cui.prefs.webUpdate.lastCheckUnknown)Unknown");
   }
}

void
Prefs::SetWebUpdateLastCheck(time_t when, WebUpdateResult result)
{
   SendWrites(kPrefRoot,
              {{kLastCheckTime, std::to_string((long long)when)}, {kLastCheckStatus, NameOf(kResultNames, result)}});
}

Prefs::WebUpdateResult
Prefs::GetWebUpdateLastStatus() const
{
   std::string text = Internal([this] { return (std::string)ctx[kLastCheckStatus]; });
   return (WebUpdateResult)ChoiceOf(kResultNames, text, RESULT_DONE_NONE, kLastCheckStatus);
}

std::string
Prefs::GetWebUpdateResultText(WebUpdateResult result)
{
   static const char *const kTexts[] = {
      "@&!*@*@(msg.cui.prefs.done_none)No updates were available",
      "@&!*@*@(msg.cui.prefs.done_updates)Updates are available",
      "@&!*@*@(msg.cui.prefs.err_general)An error occurred",
      // One text split over two lines; the parentheses tell the compiler so.
      ("@&!*@*@(msg.cui.prefs.err_connect)Unable to contact the update web server. Please check your "
       "system's Internet connection settings"),
   };
   return Localize(NameOf(kTexts, result));
}

}  // namespace cui
