/*
 * VM properties by key: "Config." variables and the config path from the
 * VM process, "Status." values (power, identity, tools, devices, questions
 * and statistics), and "Resource." values kept by the server daemon; the
 * configuration and guestinfo writes, reload and save.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dict/dictionary.h"
#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "tiller/tiller.h"
#include "tiller/tillerVMInt.h"
#include "user/log.h"



// Reports a bad property and returns NULL, so a reader can end with "return Invalid(vm)". Callers
// that return Bool use it for the error alone and drop the result.
static char *Invalid(TillerVM *vm)
{
   Tiller_VMSetError(vm, TILLER_E_BADPROP, NULL);
   return NULL;
}

/* A received text: NULL with -13 after a lost peer, -10 when none came. */
static char *Received(TillerVM *vm, char *value)
{
   // The peer is checked before the value, so a text that came in before the loss is released, not
   // handed on. An unset value is fine here, since free accepts NULL.
   if (TillerVMLost(vm)) {
      free(value);
      return NULL;
   }
   return value != NULL ? value : Invalid(vm);
}

// Turns constant text, or text that the handle still holds, into a heap string. The key readers
// return strings that pass to their caller, so a literal or a question's own text must not be
// returned directly.
static char *CopyText(const char *s)
{
   char *c = strdup(s);
   ASSERT_MEM_ALLOC(c);
   return c;
}

// Asks for one integer and returns it as decimal text. The lost check stands before the formatting
// because v would otherwise still hold its initial 0 and look like a real answer.
static char *IntValue(TillerVM *vm, int msg)
{
   int32_t v = 0;
   RYXfer_SendMsg(msg, vm->thread, &v);
   if (TillerVMLost(vm)) {
      return NULL;
   }
   char *s = Str_Asprintf(NULL, "%d", v);
   ASSERT_MEM_ALLOC(s);
   return s;
}

/* A decimal number that is the whole of text. */
static Bool ParseNumber(const char *text, size_t len, int *out)
{
   // Nine digits at most keep the sum within a 32-bit int: 999999999 fits, while ten digits could
   // overflow. On failure *out is left as the caller set it.
   if (len == 0 || len > 9) {
      return FALSE;
   }
   int n = 0;
   for (size_t i = 0; i < len; i++) {
      // The cast matters for bytes above 127: a negative char passed to isdigit is undefined.
      if (!isdigit((unsigned char)text[i])) {
         return FALSE;
      }
      // For "42" n goes from 0 to 4 and then to 4 * 10 + 2 = 42. Signs and spaces have already
      // been turned away, so the result is never negative.
      n = n * 10 + (text[i] - '0');
   }
   *out = n;
   return TRUE;
}

/* "question." and the rest of the key. */
static char *QuestionKey(TillerVM *vm, const char *rest)
{
   if (strcmp(rest, "current") == 0) {
      // With no question on the list yet, the power state decides. Only a "stuck" VM is waited
      // for, up to vm->timeout; in other states the loop below finds the list empty and the key is
      // invalid.
      if (vm->questions == NULL) {
         const char *state = TillerVMGetState(vm, TRUE);
         if (state == NULL) {
            return NULL;
         }
         if (strcmp(state, "stuck") == 0 &&
             !TillerIPCWaitForMessage(vm, &vm->appState[APPVAR_EXEC], vm->timeout)) {
            return NULL;
         }
      }
      for (TillerQuestionList *e = vm->questions; e != NULL; e = e->next) {
         // A question already answered through this handle may still be on the list, so the first
         // one without a local answer counts as current.
         if (!e->locallyAnswered) {
            char *s = Str_Asprintf(NULL, "%d", e->q->sequence);
            ASSERT_MEM_ALLOC(s);
            return s;
         }
      }
      return Invalid(vm);
   }
   // The first dot splits number from field: "7.choices.number" gives n = 7 and the field
   // "choices.number". Keys such as "7", ".text" and "7." are refused, as is a number that no
   // listed question has.
   const char *dot = strchr(rest, '.');
   int n = 0;
   if (dot == NULL || dot == rest || dot[1] == '\0' ||
       !ParseNumber(rest, (size_t)(dot - rest), &n)) {
      return Invalid(vm);
   }
   TillerQuestionList *e = TillerVMFindQuestion(vm, n);
   if (e == NULL) {
      return Invalid(vm);
   }
   const char *what = dot + 1;
   int count = 0;
   // The choices end with a NULL entry, and the count found here is also the bound for the index
   // below.
   while (e->q->choices[count] != NULL) {
      count++;
   }
   if (strcmp(what, "text") == 0) {
      return CopyText(e->q->text);
   }
   if (strcmp(what, "choices.number") == 0) {
      char *s = Str_Asprintf(NULL, "%d", count);
      ASSERT_MEM_ALLOC(s);
      return s;
   }
   int i = 0;
   // With three choices "choices.2" gives the last one and "choices.3" is invalid. ParseNumber
   // takes digits only, so i cannot be negative and the upper bound is enough.
   if (strncmp(what, "choices.", 8) == 0 && ParseNumber(what + 8, strlen(what + 8), &i) &&
       i < count) {
      return CopyText(e->q->choices[i]);
   }
   return Invalid(vm);
}

// Builds one line from the product, platform, version and build. The three texts belong to this
// function once TillerVMVersion succeeds and are freed after formatting; a failure is reported as
// a disconnect.
static char *VersionKey(TillerVM *vm)
{
   char *product, *version, *build;
   int platform;
   if (!TillerVMVersion(vm, &product, &version, &build, &platform)) {
      Tiller_VMSetError(vm, TILLER_E_DISCONNECT, NULL);
      return NULL;
   }
   // Platform 1 covers two systems that only the product name tells apart, so product must still
   // be allocated here.
   const char *platformText = platform == 1 ? (strcmp(product, "Qarsen HBZ Server") == 0
                                                  ? "Pyrnu"
                                                  : "Linux")
                              : platform == 2 ? "Win32"
                                              : "Unknown platform";
   char *s = Str_Asprintf(NULL, "%s (%s) Version %s Build %s", product, platformText, version,
                          build);
   ASSERT_MEM_ALLOC(s);
   free(product);
   free(version);
   free(build);
   return s;
}

// Answers a key whose "Status." prefix is already removed. Single values are compared whole, while
// families such as "devices.", "stats." and "question." match by prefix and pass on the rest, so
// "devices" and "devices.x" take different branches.
static char *StatusKey(TillerVM *vm, const char *k)
{
   if (strcmp(k, "power") == 0) {
      const char *state = TillerVMGetState(vm, TRUE);
      return state != NULL ? CopyText(state) : NULL;
   }
   if (strcmp(k, "username") == 0) {
      /* The oldest VMs have no such message: sending it would be a broken call. */
      if (!TillerVMKnows(vm, MSG_VUI_GET_USERNAME)) {
         Tiller_VMSetError(vm, TILLER_E_NOTSUPPORTED, NULL);
         return NULL;
      }
      char *u = NULL;
      RYXfer_SendMsg(MSG_VUI_GET_USERNAME, vm->thread, &u);
      return Received(vm, u);
   }
   if (strcmp(k, "version") == 0) {
      return VersionKey(vm);
   }
   if (strcmp(k, "capabilities") == 0) {
      return IntValue(vm, MSG_ACL_GET_CAPABILITIES);
   }
   if (strcmp(k, "remoteConnections.number") == 0) {
      return IntValue(vm, MSG_VUI_NUMBER_OF_CLIENTS);
   }
   if (strcmp(k, "devices") == 0) {
      char *list = NULL;
      RYXfer_SendMsg(MSG_CONFIGDB_ENUMERATE_DEVICES, vm->thread, &list);
      return Received(vm, list);
   }
   if (strncmp(k, "devices.", 8) == 0) {
      char *connection = NULL;
      if (!TillerLookupConfigDeviceState(vm, k + 8, &connection)) {
         // A disconnect reported by the lookup is kept, because Invalid would overwrite it with a
         // bad property error.
         return vm->e.vm_errno == TILLER_E_DISCONNECT ? NULL : Invalid(vm);
      }
      // A device that was found but has no connection text gives an empty string, since NULL would
      // tell the caller that the read failed.
      return connection != NULL ? connection : CopyText("");
   }
   if (strncmp(k, "stats.", 6) == 0) {
      char *value = NULL;
      Bool ok = FALSE;
      RYXfer_SendMsg(MSG_MSTAT_QUERY, vm->thread, k + 6, &value, &ok);
      // A refused statistic is a bad property only while the peer is there. After a loss ok is not
      // looked at, and Received frees the value and returns NULL.
      if (!TillerVMLost(vm) && !ok) {
         free(value);
         return Invalid(vm);
      }
      return Received(vm, value);
   }
   if (strcmp(k, "id") == 0) {
      return IntValue(vm, MSG_RYX_GET_VMID);
   }
   if (strcmp(k, "pid") == 0) {
      // VMs with a major version below 8 get a bad property error without the message being sent.
      return TillerVMVersionMajor(vm) < 8 ? Invalid(vm) : IntValue(vm, MSG_RYX_GET_RYXPID);
   }
   if (strcmp(k, "resume.repeatable.resumed_session") == 0) {
      Bool resumed = FALSE;
      if (!Tiller_VMGetResumedSession(vm, &resumed)) {
         return NULL;
      }
      return CopyText(resumed ? "true" : "false");
   }
   if (strcmp(k, "guest.state") == 0) {
      int32_t phase = 0;
      RYXfer_SendMsg(MSG_TOOLS_GET_GUEST_OS_PHASE, vm->thread, &phase);
      if (TillerVMLost(vm)) {
         return NULL;
      }
      // Phases other than 1 and 2, including the initial 0, read as "unknown".
      return CopyText(phase == 1 ? "running" : phase == 2 ? "halting/rebooting" : "unknown");
   }
   if (strncmp(k, "guest.tools.", 12) == 0) {
      const char *t = k + 12;
      // Each name selects bits of one state word. The mask 0x6 holds two bits and either is
      // enough: with bits = 0x4, "softPowerCapable" gives "1" and "softPowerPending" gives "0". A
      // mask of 0 marks an unknown name, which is refused before a message is sent.
      int32_t mask = strcmp(t, "seen") == 0               ? 0x1
                     : strcmp(t, "softPowerCapable") == 0 ? 0x6
                     : strcmp(t, "softPowerPending") == 0 ? 0x8
                                                          : 0;
      if (mask == 0) {
         return Invalid(vm);
      }
      int32_t bits = 0;
      RYXfer_SendMsg(MSG_TOOLS_GET_STATE, vm->thread, &bits);
      if (TillerVMLost(vm)) {
         return NULL;
      }
      return CopyText((bits & mask) != 0 ? "1" : "0");
   }
   if (strncmp(k, "question.", 9) == 0) {
      return QuestionKey(vm, k + 9);
   }
   return Invalid(vm);
}

// Reads "Config." and "Status." keys and returns the heap string before it is exported. The
// connection is checked before the key, so a NULL key on an unconnected handle reports the missing
// connection.
static char *GetAsString(TillerVM *vm, const char *key)
{
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return NULL;
   }
   TillerVMProcessOne();
   if (TillerVMLost(vm)) {
      return NULL;
   }
   if (key == NULL) {
      return Invalid(vm);
   }
   if (strncmp(key, "Config.", 7) == 0) {
      const char *name = key + 7;
      char *value = NULL;
      // "Config.filename" asks for the path of the configuration file, not for a variable. Other
      // names go to the VM unchecked, without their prefix: "Config.memsize" asks for "memsize".
      if (strcmp(name, "filename") == 0) {
         RYXfer_SendMsg(MSG_CONFIGDB_FILE_GET_FULL_PATH, vm->thread, &value);
      } else {
         RYXfer_SendMsg(MSG_CONFIG_GET_AS_STRING, vm->thread, 11, name, &value);
      }
      return Received(vm, value);
   }
   if (strncmp(key, "Status.", 7) == 0) {
      return StatusKey(vm, key + 7);
   }
   return Invalid(vm);
}

// The match is case-sensitive, and a NULL key is simply not a resource, so callers need no check
// of their own.
static Bool IsResource(const char *key)
{
   return key != NULL && strncmp(key, "Resource.", 9) == 0;
}

// The general reader behind the typed getters below. A "Resource." key on an unconnected handle
// goes on to GetAsString, which sets the error. Callers here release the result with Tiller_Free,
// not free.
char *Tiller_VMGetAsString(TillerVM *vm, const char *key)
{
   TillerVMResetError(vm);
   if (IsResource(key) && vm->thread != NULL) {
      TillerVMProcessOne();
      if (TillerVMLost(vm)) {
         return NULL;
      }
      /* The server keeps these: its answer comes handed out already. */
      return Tiller_VMGetAsStringServerd(vm, key);
   }
   return TillerExportString(GetAsString(vm, key), &vm->e);
}

// Only "Resource." keys can be written this way; others are a bad property. Configuration
// variables are written through Tiller_VMSetConfigChanges instead.
Bool Tiller_VMSetAsString(TillerVM *vm, const char *key, const char *value)
{
   TillerVMResetError(vm);
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   TillerVMProcessOne();
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   if (!IsResource(key)) {
      Invalid(vm);
      return FALSE;
   }
   return Tiller_VMSetAsStringServerd(vm, key, value);
}

// Reads when out is given and writes when value is given, under the key made of prefix and name. A
// write goes to the server for "Resource." and otherwise becomes one configuration assignment.
Bool TillerVMAccessVariable(TillerVM *vm, const char *name, const char *value,
                            const char *prefix, char **out)
{
   if (name == NULL) {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, NULL);
      return FALSE;
   }
   ASSERT((value == NULL) != (out == NULL));
   char *key = Str_Asprintf(NULL, "%s%s", prefix, name);
   if (key == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOMEM, NULL);
      return FALSE;
   }
   Bool ok;
   if (out != NULL) {
      *out = Tiller_VMGetAsString(vm, key);
      ok = *out != NULL;
   } else if (strcasecmp(prefix, "Resource.") == 0) {
      ok = Tiller_VMSetAsString(vm, key, value);
   } else {
      // The key goes into the line with its prefix: an empty prefix and the name "memsize" with
      // value "256" give "memsize=256".
      char *line = Str_Asprintf(NULL, "%s=%s", key, value);
      ASSERT_MEM_ALLOC(line);
      char *lines[2] = { line, NULL };
      ok = Tiller_VMSetConfigChanges(vm, lines);
      free(line);
   }
   free(key);
   return ok;
}

// The Bool result can be ignored because out stays NULL on every failure, and the error is left in
// the handle.
static char *GetVariable(TillerVM *vm, const char *name, const char *prefix)
{
   TillerVMResetError(vm);
   char *out = NULL;
   TillerVMAccessVariable(vm, name, NULL, prefix, &out);
   return out;
}

static Bool SetVariable(TillerVM *vm, const char *name, const char *value, const char *prefix)
{
   TillerVMResetError(vm);
   // A NULL value must stop here: with out also NULL it would trip the assertion in
   // TillerVMAccessVariable.
   if (value == NULL) {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, NULL);
      return FALSE;
   }
   return TillerVMAccessVariable(vm, name, value, prefix, NULL);
}

char *Tiller_VMGetConfig(TillerVM *vm, const char *name)
{
   return GetVariable(vm, name, "Config.");
}

Bool Tiller_VMSetConfig(TillerVM *vm, const char *name, const char *value)
{
   /* The line of a configuration write names the bare variable. */
   return SetVariable(vm, name, value, "");
}

char *Tiller_VMGetGuestInfo(TillerVM *vm, const char *name)
{
   // Guest variables are read as configuration variables: the name "ip" becomes
   // "Config.guestinfo.ip".
   return GetVariable(vm, name, "Config.guestinfo.");
}

// Writes "guestinfo.name=value" by one of two routes, chosen by the VM's major version: below 9 as
// a configuration change, from 9 on as a message of its own.
Bool Tiller_VMSetGuestInfo(TillerVM *vm, const char *name, const char *value)
{
   TillerVMResetError(vm);
   if (name == NULL || value == NULL) {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, NULL);
      return FALSE;
   }
   char *line = Str_Asprintf(NULL, "guestinfo.%s=%s", name, value);
   if (line == NULL) {
      Log("NOT_TESTED (warning) %s:%d\n", __FILE__, __LINE__);
      Tiller_VMSetError(vm, TILLER_E_NOMEM, NULL);
      return FALSE;
   }
   Bool ok = FALSE;
   // The thread is tested before the version is asked for. This route has no access check because
   // Tiller_VMSetConfigChanges makes its own; the direct message below needs one here.
   if (vm->thread != NULL && TillerVMVersionMajor(vm) < 9) {
      char *lines[2] = { line, NULL };
      ok = Tiller_VMSetConfigChanges(vm, lines);
   } else if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
   } else if (TillerVMCheckAccess(vm, 2, "set guestinfo variables")) {
      RYXfer_SendMsg(MSG_CONFIGDB_SET_FROM_STRING, vm->thread, line, 1);
      ok = !TillerVMLost(vm);
   }
   free(line);
   return ok;
}

char *Tiller_VMGetResource(TillerVM *vm, const char *name)
{
   return GetVariable(vm, name, "Resource.");
}

Bool Tiller_VMSetResource(TillerVM *vm, const char *name, const char *value)
{
   return SetVariable(vm, name, value, "Resource.");
}

// Sends a NULL-terminated array of "name=value" lines as one change, so the lines travel together
// in a single message. It needs a connection and access level 2.
Bool Tiller_VMSetConfigChanges(TillerVM *vm, char **assignments)
{
   ASSERT(assignments != NULL);
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   if (!TillerVMCheckAccess(vm, 2, "set config variables")) {
      return FALSE;
   }
   // The generation is read before the changes are packed and goes back to the VM with them, so a
   // failure to get it ends the call before anything is sent.
   int32_t generation = 0;
   RYXfer_SendMsg(MSG_RYX_GET_CONFIG_GENERATION, vm->thread, &generation);
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   Dictionary *dict = Dictionary_Create();
   for (char **a = assignments; *a != NULL; a++) {
      /* A later line for the same name replaces the earlier one. */
      Dictionary_RestoreFromString(dict, *a);
   }
   char *bytes = NULL;
   size_t size = 0;
   Dictionary_Marshall(dict, &bytes, &size);
   Dictionary_Free(dict);
   // When packing yields no bytes there is nothing to send, and the call still counts as a
   // success.
   if (bytes != NULL && size > 0) {
      RYXfer_SendMsg(MSG_RYX_SET_CONFIG_CHANGES, vm->thread, generation, bytes, (int32_t)size);
   }
   free(bytes);
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   // Unlike reload and save, this function does not reset the error on entry, so success has to be
   // recorded here.
   Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
   return TRUE;
}

// Makes a powered-off VM read its configuration file again. An unmodified file is a success
// without a reload.
Bool Tiller_VMReloadConfig(TillerVM *vm)
{
   TillerVMResetError(vm);
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   const char *state = TillerVMGetState(vm, TRUE);
   if (state == NULL || strcmp(state, "off") != 0) {
      // The bad state error is set only when a state was really read; otherwise the error from the
      // failed query or the lost peer stays.
      if (!TillerVMLost(vm) && state != NULL) {
         Tiller_VMSetError(vm, TILLER_E_BADSTATE,
                           "The virtual machine must be \"off\" in order to reload the "
                           "configuration file.");
      }
      return FALSE;
   }
   Bool modified = FALSE;
   RYXfer_SendMsg(MSG_CONFIG_FILE_WAS_MODIFIED, vm->thread, &modified);
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   if (!modified) {
      return TRUE;
   }
   char *path = NULL;
   RYXfer_SendMsg(MSG_CONFIGDB_FILE_GET_FULL_PATH, vm->thread, &path);
   // From here on a vanished peer is reported as not connected, where the earlier steps go through
   // TillerVMLost.
   if (TillerVMGone(vm)) {
      free(path);
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   if (path == NULL) {
      /* Nothing names the file to reload. */
      Tiller_VMSetError(vm, TILLER_E_BADCONFIG, NULL);
      return FALSE;
   }
   // Another path is only warned about, and the file the VM names is the one opened.
   // Tiller_VMSaveConfig refuses in the same case.
   if (vm->canonicalConfig == NULL || strcmp(path, vm->canonicalConfig) != 0) {
      Warning("Reloading %s instead of %s\n", path, vm->config != NULL ? vm->config : "");
   }
   RYXfer_SendMsg(MSG_MAIN_OPEN_CONFIG, vm->thread, path, 0);
   free(path);
   if (TillerVMGone(vm)) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   return TRUE;
}

// Makes the VM write its configuration file, but only if the file was not modified and still has
// the path this handle knows. Both checks come before the save, which could otherwise overwrite
// someone's edits.
Bool Tiller_VMSaveConfig(TillerVM *vm)
{
   TillerVMResetError(vm);
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   if (!TillerVMCheckAccess(vm, 2, "save the configuration file")) {
      // A peer lost during the access check is reported as not connected; other refusals keep
      // their own error.
      if (vm->e.vm_errno == TILLER_E_DISCONNECT) {
         Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      }
      return FALSE;
   }
   Bool modified = FALSE;
   RYXfer_SendMsg(MSG_CONFIG_FILE_WAS_MODIFIED, vm->thread, &modified);
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   if (modified) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, "The virtual machine's config file was changed.");
      return FALSE;
   }
   char *path = NULL;
   RYXfer_SendMsg(MSG_CONFIGDB_FILE_GET_FULL_PATH, vm->thread, &path);
   if (TillerVMLost(vm)) {
      free(path);
      return FALSE;
   }
   Bool same = path != NULL && vm->canonicalConfig != NULL &&
               strcmp(path, vm->canonicalConfig) == 0;
   free(path);
   if (!same) {
      /* No path or another one: the file the handle knows is not the one to save. */
      Tiller_VMSetError(vm, TILLER_E_BADSTATE,
                        "The virtual machine's config file name was changed.");
      return FALSE;
   }
   // The cast gives the variable argument a pointer's type, since a bare NULL may be passed as an
   // integer. No path is sent here, unlike in the reload.
   RYXfer_SendMsg(MSG_MAIN_SAVE_CONFIG, vm->thread, (const char *)NULL, 0);
   return !TillerVMLost(vm);
}

// Returns four name and value pairs followed by a zeroed one that ends the list. The array comes
// from tlr.callocFunction and is released with tlr.freeFunction.
TillerVMInfoPair *Tiller_VMInfo(TillerVM *vm)
{
   static const char *const keys[4] = { "Config.filename", "Config.guestOS", "Config.memsize",
                                        "Config.log.filename" };
   TillerVMResetError(vm);
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return NULL;
   }
   TillerVMInfoPair *info = (TillerVMInfoPair *)tlr.callocFunction(5, sizeof *info);
   if (info == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOMEM, NULL);
      return NULL;
   }
   Bool failed = FALSE;
   for (int i = 0; i < 4 && !failed; i++) {
      char *name = strdup(keys[i]);
      info[i].name = TillerExportString(name, &vm->e);
      // A name that cannot be allocated ends the loop and fails the call. A missing value does
      // not, since a VM need not have every key set.
      failed = info[i].name == NULL;
      info[i].value = failed ? NULL : Tiller_VMGetAsString(vm, keys[i]);
   }
   // The array started zeroed, so entries the loop never reached hold NULL and are skipped. The
   // error is set last, with lack of memory taking precedence over a lost peer.
   if (failed || TillerVMGone(vm)) {
      for (int i = 0; i < 4; i++) {
         if (info[i].name != NULL) {
            tlr.freeFunction(info[i].name);
         }
         if (info[i].value != NULL) {
            tlr.freeFunction(info[i].value);
         }
      }
      tlr.freeFunction(info);
      Tiller_VMSetError(vm, failed ? TILLER_E_NOMEM : TILLER_E_DISCONNECT, NULL);
      return NULL;
   }
   /* A key without a value is listed with NULL; the call itself succeeded. */
   TillerVMResetError(vm);
   return info;
}

// Reads a key as text and converts it. Text that does not start with a number gives 0 with a TRUE
// result, and on failure *value is untouched.
static Bool IntKey(TillerVM *vm, const char *key, int *value)
{
   TillerVMResetError(vm);
   char *text = Tiller_VMGetAsString(vm, key);
   if (text == NULL) {
      return FALSE;
   }
   *value = atoi(text);
   Tiller_Free(text);
   return TRUE;
}

Bool Tiller_VMGetHeartbeat(TillerVM *vm, int *value)
{
   // The key loses a prefix at each level: StatusKey sees "stats.vm.heartbeat" and the VM is asked
   // for "vm.heartbeat".
   return IntKey(vm, "Status.stats.vm.heartbeat", value);
}

Bool Tiller_VMGetUptime(TillerVM *vm, int *value)
{
   return IntKey(vm, "Status.stats.vm.uptime", value);
}

Bool Tiller_VMGetId(TillerVM *vm, int *value)
{
   return IntKey(vm, "Status.id", value);
}

// Fails with a bad property for VMs whose major version is below 8, as "Status.pid" does.
Bool Tiller_VMGetPid(TillerVM *vm, int *value)
{
   return IntKey(vm, "Status.pid", value);
}

Bool Tiller_VMGetCapabilities(TillerVM *vm, int *value)
{
   return IntKey(vm, "Status.capabilities", value);
}

Bool Tiller_VMGetRemoteConnections(TillerVM *vm, int *value)
{
   return IntKey(vm, "Status.remoteConnections.number", value);
}

// Maps the power text to a number: 1 on, 2 off, 3 suspended, 4 stuck and 5 for other text. The 0
// in between only marks text that matched nothing and does not reach the caller.
Bool Tiller_VMGetExecutionState(TillerVM *vm, int *state)
{
   TillerVMResetError(vm);
   char *text = Tiller_VMGetAsString(vm, "Status.power");
   if (text == NULL) {
      return FALSE;
   }
   *state = strcmp(text, "on") == 0          ? 1
            : strcmp(text, "off") == 0       ? 2
            : strcmp(text, "suspended") == 0 ? 3
            : strcmp(text, "stuck") == 0     ? 4
                                             : 0;
   if (*state == 0) {
      Log("NOT_TESTED (warning) %s:%d\n", __FILE__, __LINE__);
      *state = 5;
   }
   Tiller_Free(text);
   return TRUE;
}

// Also frees a half-built question: text and choices may be NULL, and the zeroed array makes the
// first unfilled choice end the loop. Exported strings go to Tiller_Free, while the array and the
// struct came from calloc and go to free.
static void FreeExternal(TillerExternalQuestion *q)
{
   if (q->text != NULL) {
      Tiller_Free(q->text);
   }
   for (char **c = q->choices; c != NULL && *c != NULL; c++) {
      Tiller_Free(*c);
   }
   free(q->choices);
   free(q);
}

// Collects the current question of a stuck VM by reading one "Status.question." key after another.
// The result is complete or NULL, and Tiller_VMDestroyExternalQuestion releases it.
TillerExternalQuestion *Tiller_VMGetExternalQuestion(TillerVM *vm)
{
   int state = 0;
   if (!Tiller_VMGetExecutionState(vm, &state)) {
      return NULL;
   }
   if (state != 4) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, NULL);
      return NULL;
   }
   char *seq = Tiller_VMGetAsString(vm, "Status.question.current");
   if (seq == NULL) {
      return NULL;
   }
   char key[1024];
   TillerExternalQuestion *q = (TillerExternalQuestion *)calloc(1, sizeof *q);
   if (q == NULL) {
      Tiller_Free(seq);
      Tiller_VMSetError(vm, TILLER_E_NOMEM, NULL);
      return NULL;
   }
   q->id = atoi(seq);
   Str_Snprintf(key, sizeof key, "Status.question.%s.text", seq);
   q->text = Tiller_VMGetAsString(vm, key);
   Str_Snprintf(key, sizeof key, "Status.question.%s.choices.number", seq);
   // The count is asked for only after the text arrived, because another read resets the error and
   // would hide why the text failed.
   char *number = q->text != NULL ? Tiller_VMGetAsString(vm, key) : NULL;
   int n = number != NULL ? atoi(number) : 0;
   if (number != NULL) {
      Tiller_Free(number);
   }
   // The extra zeroed entry ends the list: three choices take four pointers. Lack of memory is
   // reported only if both reads worked; otherwise the failed read's error stays.
   if (q->text == NULL || number == NULL ||
       (q->choices = (char **)calloc((size_t)n + 1, sizeof *q->choices)) == NULL) {
      if (q->text != NULL && number != NULL) {
         Tiller_VMSetError(vm, TILLER_E_NOMEM, NULL);
      }
      Tiller_Free(seq);
      FreeExternal(q);
      return NULL;
   }
   for (int i = 0; i < n; i++) {
      Str_Snprintf(key, sizeof key, "Status.question.%s.choices.%d", seq, i);
      q->choices[i] = Tiller_VMGetAsString(vm, key);
      // One missing choice drops the whole question, since a NULL in the middle would look like
      // the end of the list.
      if (q->choices[i] == NULL) {
         Tiller_Free(seq);
         FreeExternal(q);
         return NULL;
      }
   }
   Tiller_Free(seq);
   return q;
}

void Tiller_VMDestroyExternalQuestion(TillerExternalQuestion *q)
{
   ASSERT(q != NULL);
   FreeExternal(q);
}
