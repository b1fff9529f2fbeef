/*
 * The application-wide objects and the helpers every model class uses.
 */
#include "cui/cui.h"

#include <glib.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <exception>

#include "file/file.h"
#include "kilnorxx/kilnor.h"
#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnCtx.h"
#include "user/log.h"
#include "user/msg.h"

namespace cui {

namespace {

tarnLayout::rpc::Mgr *gRpcMgr = nullptr;
Prefs *gPrefs = nullptr;
VMMgr *gVMMgr = nullptr;
TeamMgr *gTeamMgr = nullptr;
HostMgr *gHostMgr = nullptr;
LocalHost *gLocalHost = nullptr;
// Holds the address of the shell's reference, not a reference of its own, so the shell's CtxRef
// must outlive every NewCtx call.
const tarn::CtxRef *gCtx = nullptr;
std::string gLocalHostPath;
std::string gRemoteDisplayProgram;

/* Stores obj in the once-only slot; a null object or a second set is a programming error. */
template <class T>
void
SetOnce(T *&slot, T *obj)
{
   ASSERT(obj != nullptr);
   ASSERT(slot == nullptr);
   slot = obj;
}

template <class T>
T *
GetSet(T *slot)
{
   ASSERT(slot != nullptr);
   return slot;
}

// Compares fixed bytes instead of calling isspace, which depends on the locale and is undefined
// for a negative char such as a UTF-8 byte.
bool
IsCSpace(char c)
{
   return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void SetRpcMgr(tarnLayout::rpc::Mgr *mgr) { SetOnce(gRpcMgr, mgr); }
tarnLayout::rpc::Mgr *GetRpcMgr() { return GetSet(gRpcMgr); }
void SetPrefs(Prefs *prefs) { SetOnce(gPrefs, prefs); }
Prefs *GetPrefs() { return GetSet(gPrefs); }
void SetVMMgr(VMMgr *mgr) { SetOnce(gVMMgr, mgr); }
VMMgr *GetVMMgr() { return GetSet(gVMMgr); }
void SetTeamMgr(TeamMgr *mgr) { SetOnce(gTeamMgr, mgr); }
TeamMgr *GetTeamMgr() { return GetSet(gTeamMgr); }
void SetHostMgr(HostMgr *mgr) { SetOnce(gHostMgr, mgr); }
HostMgr *GetHostMgr() { return GetSet(gHostMgr); }
// Bypasses SetOnce, so the host may be replaced or reset to null, and callers of GetLocalHost must
// expect null.
void SetLocalHost(LocalHost *host) { gLocalHost = host; }
LocalHost *GetLocalHost() { return gLocalHost; }
void SetCtx(const tarn::CtxRef *ctx) { SetOnce(gCtx, ctx); }
void SetLocalHostPath(const std::string &hostPath) { gLocalHostPath = hostPath; }
const std::string &GetLocalHostPath() { return gLocalHostPath; }
void SetRemoteDisplayProgram(const std::string &path) { gRemoteDisplayProgram = path; }
const std::string &GetRemoteDisplayProgram() { return gRemoteDisplayProgram; }

tarn::CtxRef
NewCtx()
{
   ASSERT(gCtx != nullptr && *gCtx);
   tarn::CtxRef ctx = (*gCtx)->Clone(9);
   if (Tarn_SetCtxParam(ctx.GetTarnCtx(), TARN_P_WAIT_CB_FN, 0) < 0) {
      NOT_IMPLEMENTED();
   }
   return ctx;
}

void
SplitPath(const std::string &path, std::string *dir, std::string *base)
{
   char *d = nullptr;
   char *b = nullptr;
   File_GetPathName(path.c_str(), &d, &b);
   if (dir != nullptr) {
      *dir = d != nullptr ? d : "";
   }
   if (base != nullptr) {
      *base = b != nullptr ? b : "";
   }
   // Both strings are allocated by File_GetPathName and owned here; free accepts the null of a
   // part that was not produced.
   free(d);
   free(b);
}

std::string
GetDirName(const std::string &path)
{
   std::string dir;
   SplitPath(path, &dir, nullptr);
   return dir;
}

std::string
GetBaseName(const std::string &path, bool stripExtension)
{
   std::string base;
   SplitPath(path, nullptr, &base);
   if (stripExtension) {
      // Only the last dot counts: "a.tar.gz" gives "a.tar", while ".profile" gives an empty
      // string.
      size_t dot = base.rfind('.');
      if (dot != std::string::npos) {
         base.erase(dot);
      }
   }
   return base;
}

std::string
EscapePercent(const std::string &text)
{
   std::string out;
   for (char c : text) {
      out += c;
      if (c == '%') {
         out += '%';
      }
   }
   return out;
}

std::string
EndSentence(const std::string &reason)
{
   std::string text = Trim(reason);
   // The empty test comes first because back() on an empty string is undefined. "Disk full " gives
   // "Disk full.", and "Really?" stays as it is.
   if (!text.empty() && strchr(".!?", text.back()) == nullptr) {
      text += '.';
   }
   return text;
}

std::string
Format(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   size_t len = 0;
   char *s = Str_Vasprintf(&len, fmt, args);
   va_end(args);
   ASSERT_MEM_ALLOC(s);
   std::string out(s, len);
   free(s);
   return out;
}

bool
IsArrayElement(const std::string &path, const std::string &arrayPath)
{
   std::string prefix = arrayPath + "#";
   // The 2 stands for at least one key character and the closing '/'. For "/host2/" the prefix has
   // 8 characters, so "/host2/#/" with 9 is refused, and "/host2/#a1/" with 11 leaves 11 - 8 - 1 =
   // 2 for the key "a1".
   if (path.size() < prefix.size() + 2 || path.compare(0, prefix.size(), prefix) != 0 ||
       path.back() != '/') {
      return false;
   }
   std::string key = path.substr(prefix.size(), path.size() - prefix.size() - 1);
   if (key == "." || key == "..") {
      return false;
   }
   // Read as unsigned, bytes of 0x80 and above fail the upper limit, so a key with non-ASCII UTF-8
   // is refused. The '/' test also refuses paths below an element, as in "/host2/#a/b/".
   for (unsigned char c : key) {
      if (c <= ' ' || c >= 0x7f || c == '/' || c == '#') {
         return false;
      }
   }
   return true;
}

std::string
Trim(const std::string &s)
{
   size_t b = 0;
   size_t e = s.size();
   while (b < e && IsCSpace(s[b])) {
      b++;
   }
   while (e > b && IsCSpace(s[e - 1])) {
      e--;
   }
   return s.substr(b, e - b);
}

std::string
TrimWhitespace(const std::string &s)
{
   const char *text = s.data();
   const char *b = text;
   const char *e = text + s.size();
   while (b < e) {
      gunichar c = g_utf8_get_char_validated(b, e - b);
      // -1 marks an invalid sequence and -2 one cut off by the end; both must be ruled out before
      // g_unichar_isspace sees the value.
      if (c == (gunichar)-1 || c == (gunichar)-2 || !g_unichar_isspace(c)) {
         break;
      }
      b = g_utf8_next_char(b);
   }
   while (e > b) {
      // Steps back to the start of the last character: U+3000 takes three bytes, so e moves by
      // three at once. The search is bounded by b, so it never enters the front already trimmed.
      const char *p = g_utf8_find_prev_char(b, e);
      if (p == nullptr) {
         break;
      }
      gunichar c = g_utf8_get_char_validated(p, e - p);
      /* The last sequence must end exactly at e, or the bytes are not text. */
      if (c == (gunichar)-1 || c == (gunichar)-2 || g_utf8_next_char(p) != e ||
          !g_unichar_isspace(c)) {
         break;
      }
      e = p;
   }
   return std::string(b, e - b);
}

std::string
Localize(const char *idString)
{
   ASSERT(idString != nullptr);
   char *s = Msg_GetString(idString);
   ASSERT(s != nullptr);
   std::string out(s);
   free(s);
   return out;
}

void
ReportError(const ErrorSlot &slot, bool cancelled, const cui::Error &error)
{
   // A slot connected to a sigc::trackable object turns empty when that object is destroyed, so a
   // late error is then dropped.
   if (!slot.empty() && !slot.blocked()) {
      slot(cancelled, error);
   }
}

void
ReportCancelled(const ErrorSlot &slot)
{
   if (slot.empty() || slot.blocked()) {
      return;
   }
   slot(true, cui::Error(Localize("@&!*@*@(msg.cui.cancelled)Operation cancelled.")));
}

sigc::slot<void>
AdaptCancel(const ErrorSlot &slot)
{
   // sigc::bind keeps its own copy of slot, so the caller's may go out of scope before the answer
   // comes.
   return sigc::bind(sigc::ptr_fun(&ReportCancelled), slot);
}

sigc::slot<void, const tarn::Error &>
AdaptTarnError(const ErrorSlot &slot)
{
   // The lambda captures slot by value because the signal can fire after this call has returned. e
   // is passed on by reference as a cui::Error, which lets UserErrorText recover its code with a
   // cast.
   return sigc::slot<void, const tarn::Error &>([slot](const tarn::Error &e) {
      int code = e.GetCode();
      ReportError(slot, code == TARN_E_CANCELLED || code == TARN_E_MESSAGE_DISPLAYED, e);
   });
}

sigc::slot<void, const kilnor::Error &>
AdaptKilnorError(const ErrorSlot &slot)
{
   return sigc::slot<void, const kilnor::Error &>([slot](const kilnor::Error &e) {
      ReportError(slot, e.GetCode() == kKilnorErrorCancelled, e);
   });
}

void
Guard(const sigc::slot<void> &slot)
{
   if (slot.empty() || slot.blocked()) {
      return;
   }
   try {
      slot();
   } catch (const std::exception &e) {
      Warning("Guard: Uncaught exception: %s\n", e.what());
   } catch (...) {
      Warning("Guard: Uncaught exception.\n");
   }
}

std::string
UserErrorText(const cui::Error &error)
{
   // A pointer cast yields null, not an exception, when the error is not a tarn::Error; its code
   // then counts as 0.
   const tarn::Error *t = dynamic_cast<const tarn::Error *>(&error);
   int code = t != nullptr ? t->GetCode() : 0;
   const char *words = code == TARN_E_PIPE_BROKEN ? "the connection to the server was lost"
                       : code == TARN_E_TIMEOUT   ? "the server did not answer"
                                                  : nullptr;
   if (words == nullptr) {
      return error.what();
   }
   Log("cui: shown as \"%s\": %d %s\n", words, code, error.what());
   return words;
}

}  // namespace cui
