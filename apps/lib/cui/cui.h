/*
 * What every model class shares: the application-wide objects the shell
 * creates once at start-up, a factory of fresh Tarn contexts, small path
 * and text helpers, message lookup, and the adaptors that turn the error
 * signals of commands and Kilnor completions into calls of the model's
 * uniform error slot.
 *
 * The application-wide objects are plain pointers set exactly once by the
 * shell, in this order: application context, RPC manager, preferences, VM
 * manager, team manager, host manager, and later the local host.  Setting
 * one twice, or getting one before it was set, is a programming error and
 * fails an assertion; the local host alone is unchecked (null until set).
 *
 * An asynchronous model operation ends either in its done slot or in its
 * error slot, never both: the error slot's first argument says whether the
 * user cancelled (callers then show nothing), the second carries the text.
 */
#ifndef QARSEN_CUI_CUI_H
#define QARSEN_CUI_CUI_H

#include <string>

#include <sigc++/sigc++.h>

#include "misc/basicTypes.h"
#include "tarnxx/cuiError.h"
#include "tarnxx/tarn.h"

namespace tarnLayout {
namespace rpc {
class Mgr;
}
}  // namespace tarnLayout

namespace kilnor {
class Error;
}

namespace cui {

class VMMgr;
class TeamMgr;
class HostMgr;
class Prefs;
class LocalHost;

/* (cancelled, error) */
typedef sigc::slot<void, bool, const cui::Error &> ErrorSlot;

void SetRpcMgr(tarnLayout::rpc::Mgr *mgr);
tarnLayout::rpc::Mgr *GetRpcMgr();
void SetPrefs(Prefs *prefs);
Prefs *GetPrefs();
void SetVMMgr(VMMgr *mgr);
VMMgr *GetVMMgr();
void SetTeamMgr(TeamMgr *mgr);
TeamMgr *GetTeamMgr();
void SetHostMgr(HostMgr *mgr);
HostMgr *GetHostMgr();
void SetLocalHost(LocalHost *host);
LocalHost *GetLocalHost();

/*
 * The console's own installation, from which it finds the programs it
 * runs on this machine: the host path of the local host services (their
 * setup/ryxFilePath/release/ is this machine's VM program) and the remote
 * display program when the shell chose one (the VM client's
 * VMClient_SetRemoteMKSPath).  Both "" until set; setting "" clears.
 */
void SetLocalHostPath(const std::string &hostPath);
const std::string &GetLocalHostPath();
void SetRemoteDisplayProgram(const std::string &path);
const std::string &GetRemoteDisplayProgram();

/*
 * The shell's own context reference, kept by address: NewCtx clones
 * whatever it refers to at the time of the call.
 */
void SetCtx(const tarn::CtxRef *ctx);
/*
 * A clone of the application context with its user and poll registration
 * (clone flags 9) and no wait callback, so a model object's reads never
 * run the shell's waiting hook.  Tarn failures of the clone are thrown.
 */
tarn::CtxRef NewCtx();

/* Directory (without trailing separator) and base name; either output may be null. */
void SplitPath(const std::string &path, std::string *dir, std::string *base);
std::string GetDirName(const std::string &path);
/* With stripExtension, the base name loses everything from its last '.' on. */
std::string GetBaseName(const std::string &path, bool stripExtension);

std::string Format(const char *fmt, ...) PRINTF_DECL(1, 2);
/* text as a literal part of a format or name pattern: each '%' doubled. */
std::string EscapePercent(const std::string &text);
/*
 * A reason that ends a message's sentence: trimmed, with a full stop
 * unless it ends in '.', '!' or '?' (or is empty).  Hosts' texts often
 * bring their own, which a format's "%s." would double.
 */
std::string EndSentence(const std::string &reason);

/*
 * Whether path is one element of the array at arrayPath ("/host2/" for
 * "/host2/#<key>/"): the key non-empty, of printable characters other than
 * blanks, '/' and '#', and nothing below it.  What a server names as a
 * place in the console's tree passes this before it is mounted.
 */
bool IsArrayElement(const std::string &path, const std::string &arrayPath);

/* Without leading and trailing " \t\n\v\f\r" bytes, whatever the locale. */
std::string Trim(const std::string &s);
/*
 * Without the leading and trailing characters GLib counts as white space
 * (U+3000 and the other Unicode spaces too).  Trimming stops at a byte
 * sequence that is not valid UTF-8, so such text is never cut inside.
 */
std::string TrimWhitespace(const std::string &s);

/* The localised text of a message string with an ID (a null text, or one that cannot be produced, is a programming error). */
std::string Localize(const char *idString);

/*
 * An error's text as the user is to read it: the inner words of a lost or
 * silent server connection become what happened ("the connection to the
 * server was lost", "the server did not answer"), the inner text going
 * to the log; any other error's own text.
 */
std::string UserErrorText(const cui::Error &error);

/* Calls slot unless it is empty or blocked. */
void ReportError(const ErrorSlot &slot, bool cancelled, const cui::Error &error);
/* Reports "Operation cancelled." as a cancellation through slot. */
void ReportCancelled(const ErrorSlot &slot);
/* A slot that reports a cancellation, for the declined answer of a confirmation. */
sigc::slot<void> AdaptCancel(const ErrorSlot &slot);

/*
 * For the error signals of commands, requests and jobs: TARN_E_CANCELLED
 * and TARN_E_MESSAGE_DISPLAYED (the server has shown the message already)
 * count as cancelled.
 */
sigc::slot<void, const tarn::Error &> AdaptTarnError(const ErrorSlot &slot);

/* Kilnor's code of a cancelled operation. */
const int kKilnorErrorCancelled = 14;

/* For the error signal of a kilnor::Callback: only Kilnor's cancellation counts as cancelled. */
sigc::slot<void, const kilnor::Error &> AdaptKilnorError(const ErrorSlot &slot);

/*
 * Runs slot (unless empty or blocked); an exception escaping it is logged
 * with Warning and swallowed, so a completion handler cannot unwind into
 * the main loop.
 */
void Guard(const sigc::slot<void> &slot);

}  // namespace cui

#endif
