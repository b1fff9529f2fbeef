/*
 * One fuzz input through the Kilnor readers of object files a user is
 * handed: byte 0 picks team, batch or script, the rest is the file, opened
 * with the library's open of that kind from a fresh path (which reads a
 * team's members and start values).  A handle that opens is read through
 * its readers: a team's member count and LAN segments, a batch's entries,
 * and any handle's client metadata (attributes and history events); every
 * count must be one its readers answer for, every index past it refused.
 * A team's open opens its members' VMs only where their object files are:
 * a team file may name any path, and an open makes nothing there.
 *
 * Shared by fuzz/kilnorObjectReaders.cc and the seeded-mutation test; the
 * caller gives a host handle of a started library.
 */
#ifndef QARSEN_KILNOR_TESTS_OBJECTREADERSFUZZBODY_H
#define QARSEN_KILNOR_TESTS_OBJECTREADERSFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "kilnor/kilnor.h"
#include "kilnor/kilnorBatch.h"
#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorMetadata.h"
#include "kilnor/kilnorScript.h"
#include "kilnor/kilnorTeam.h"
#include "objutil/oruNode.h"

#define OBJREAD_FUZZ_FAIL(...) \
   do { fprintf(stderr, "kilnorObjectReaders: " __VA_ARGS__); abort(); } while (0)

namespace kilnorReadFuzz {

enum Kind { TEAM, BATCH, SCRIPT, KINDS };

static inline const std::string &
Dir()
{
   static peers::TempDir dir;
   return dir.path;
}

static inline void
ReadMetadata(KilnorHandle h)
{
   KilnorHandle md = 0;
   if (Kilnor_GetClientMetadataHandle(h, &md) != KILNOR_OK || md == 0) {
      return;
   }
   for (const char *name : { "Description", "Notes", "Owner" }) {
      char *v = NULL;
      if (Kilnor_GetClientMetadataAttribute(md, name, &v) == KILNOR_OK && v == NULL) {
         OBJREAD_FUZZ_FAIL("attribute %s read as nothing\n", name);
      }
      free(v);
   }
   int n = -1;
   if (Kilnor_GetClientMetadataNumHistoryEvents(md, &n) == KILNOR_OK) {
      if (n < 0 || n > KILNOR_PROPERTY_CLIENT_METADATA_MAX_EVENTS) {
         OBJREAD_FUZZ_FAIL("%d history events\n", n);
      }
      for (int i = 0; i <= n; i++) {
         int type = 0, start = 0, stop = 0, result = 0;
         char *text = NULL;
         KilnorError err =
            Kilnor_GetClientMetadataHistoryEvent(md, i, &type, &text, &start, &stop, &result);
         free(text);
         /* A present event may still hold a value of the wrong type. */
         if (i == n && err == KILNOR_OK) {
            OBJREAD_FUZZ_FAIL("history event %d of %d read\n", i, n);
         }
      }
   }
   Kilnor_ReleaseHandle(md);
}

static inline void
ReadTeam(KilnorHandle team)
{
   int n = -1;
   if (Kilnor_GetTeamNumVMs(team, &n) != KILNOR_OK || n < 0) {
      OBJREAD_FUZZ_FAIL("an open team has no member count (%d)\n", n);
   }
   /* A member's path comes from opening its VM: only the index past the count is asked. */
   KilnorHandle vm = 0;
   if (Kilnor_GetTeamVM(team, n, &vm) == KILNOR_OK || vm != 0) {
      OBJREAD_FUZZ_FAIL("member %d of %d given\n", n, n);
   }
   int segments = -1;
   if (Kilnor_GetTeamNumLanSegments(team, &segments) == KILNOR_OK) {
      if (segments < 0) {
         OBJREAD_FUZZ_FAIL("%d LAN segments\n", segments);
      }
      for (int i = 0; i <= segments; i++) {
         KilnorHandle seg = 0;
         KilnorError err = Kilnor_GetTeamLanSegment(team, i, &seg);
         if ((err == KILNOR_OK) != (i < segments)) {
            OBJREAD_FUZZ_FAIL("LAN segment %d of %d: error %d\n", i, segments, (int)err);
         }
         if (seg != 0) {
            Kilnor_ReleaseHandle(seg);
         }
      }
   }
}

static inline void
ReadBatch(KilnorHandle batch)
{
   int n = -1;
   if (Kilnor_GetNumBatchEntries(batch, &n) != KILNOR_OK || n < 0) {
      OBJREAD_FUZZ_FAIL("an open batch has no entry count (%d)\n", n);
   }
   for (int i = 0; i <= n; i++) {
      KilnorHandle action = 0, target = 0;
      int type = 0;
      KilnorError err = Kilnor_GetBatchEntry(batch, i, &action, &type, &target);
      if (i == n && err == KILNOR_OK) {
         OBJREAD_FUZZ_FAIL("batch entry %d of %d read\n", i, n);
      }
      if (action != 0) {
         Kilnor_ReleaseHandle(action);
      }
      if (target != 0) {
         Kilnor_ReleaseHandle(target);
      }
   }
}

static inline void
FuzzOne(KilnorHandle host, const uint8_t *data, size_t size)
{
   if (size == 0) {
      return;
   }
   static unsigned serial = 0;
   static const char *const ext[] = { ".rytm", ".rybt", ".rysc" };
   Kind kind = (Kind)(data[0] % KINDS);
   std::string path = Dir() + "/in" + std::to_string(serial++) + ext[kind];
   FILE *f = fopen(path.c_str(), "wb");
   if (f == NULL || fwrite(data + 1, 1, size - 1, f) != size - 1 || fclose(f) != 0) {
      OBJREAD_FUZZ_FAIL("cannot write %s\n", path.c_str());
   }
   KilnorHandle h = 0;
   KilnorError err = kind == TEAM    ? Kilnor_OpenTeam(host, path.c_str(), &h)
                     : kind == BATCH ? Kilnor_OpenBatch(host, path.c_str(), &h)
                                     : KilnorScript_Open(host, path.c_str(), &h);
   if (err == KILNOR_OK) {
      if (h == 0) {
         OBJREAD_FUZZ_FAIL("an open gave no handle\n");
      }
      if (kind == TEAM) {
         ReadTeam(h);
      } else if (kind == BATCH) {
         ReadBatch(h);
      }
      ReadMetadata(h);
      Kilnor_ReleaseHandle(h);
   } else if (h != 0) {
      OBJREAD_FUZZ_FAIL("a refused file gave a handle\n");
   }
   unlink(path.c_str());
}

/* Group below parent, found or added. */
static inline oru::NodeLib::Node *
Group(KilnorFile *f, oru::NodeLib::Node *parent, const char *name)
{
   oru::NodeLib::Node *g = NULL;
   if (KilnorFile_FindGroup(f, parent, name, 0, &g) != KILNOR_OK &&
       KilnorFile_AddGroup(f, parent, name, -1, &g) != KILNOR_OK) {
      OBJREAD_FUZZ_FAIL("no group %s\n", name);
   }
   return g;
}

/*
 * Seeds made by the library's creates, with members, entries, segments,
 * metadata and a script's values added through the object file's writer
 * as the library lays them out.
 */
static inline std::vector<std::pair<std::string, std::string>>
Seeds(KilnorHandle host)
{
   std::vector<std::pair<std::string, std::string>> out;
   for (int kind = 0; kind < KINDS; kind++) {
      static const char *const names[] = { "team", "batch", "script" };
      std::string path = Dir() + "/seed-" + names[kind];
      unlink(path.c_str());
      KilnorHandle h = 0;
      KilnorError err = kind == TEAM    ? Kilnor_CreateTeam(host, path.c_str(), &h)
                        : kind == BATCH ? Kilnor_CreateBatch(host, path.c_str(), &h)
                                        : KilnorScript_Create(host, path.c_str(), 0, &h);
      if (err != KILNOR_OK) {
         OBJREAD_FUZZ_FAIL("cannot create a %s (%d)\n", names[kind], (int)err);
      }
      out.push_back({ names[kind], std::string(1, (char)kind) + peers::ReadFile(path) });
      static const int types[] = { KILNOR_HANDLETYPE_VMTEAM, KILNOR_HANDLETYPE_BATCH,
                                   KILNOR_HANDLETYPE_SCRIPT };
      KilnorHandleRecord *rec = KilnorHandle_Find(h, types[kind], NULL);
      KilnorFile *f = rec != NULL ? rec->objectFile : NULL;
      if (f == NULL) {
         OBJREAD_FUZZ_FAIL("a new %s has no object file\n", names[kind]);
      }
      oru::NodeLib::Node *top = NULL;
      if (kind == TEAM) {
         top = Group(f, NULL, "VMTeam");
         oru::NodeLib::Node *list = Group(f, top, "VMList");
         for (int i = 0; i < 2; i++) {
            oru::NodeLib::Node *vm = NULL;
            KilnorFile_AddGroup(f, list, "VM", -1, &vm);
            KilnorFile_SetString(f, vm, "URL", 0, i == 0 ? "a/a.ryx" : "/vms/b/b.ryx");
            KilnorFile_SetString(f, vm, "VMId", 0, i == 0 ? "vm-a" : "vm-b");
            KilnorFile_SetInteger(f, vm, "StartGroup", NULL, 0, i);
            KilnorFile_SetInteger(f, vm, "StartDelay", NULL, 0, 10);
            KilnorFile_SetInteger(f, vm, "StartCompletion", NULL, 0, 1);
         }
         oru::NodeLib::Node *nets = Group(f, top, "NetworkList"), *net = NULL;
         KilnorFile_AddGroup(f, nets, "Network", -1, &net);
         KilnorFile_SetString(f, net, "PVN", 0,
                              "00 11 22 33 44 55 66 77-88 99 aa bb cc dd ee ff");
         KilnorFile_SetInteger(f, net, "Bandwidth", NULL, 0, 1000);
         KilnorFile_SetInteger(f, net, "PercentPacketLossSimulated", NULL, 0, 5);
      } else if (kind == BATCH) {
         top = Group(f, NULL, "Batch");
         oru::NodeLib::Node *list = Group(f, top, "BatchEntryList"), *entry = NULL;
         KilnorFile_AddGroup(f, list, "BatchEntry", -1, &entry);
         KilnorFile_SetString(f, entry, "ActionURL", 0, "action.ryxf");
         KilnorFile_SetString(f, entry, "ActionTargetURL", 0, "target.ryxf");
      } else {
         top = Group(f, NULL, "VMScript");
         KilnorFile_SetString(f, top, "Language", 0, "sh");
         KilnorFile_SetString(f, top, "Interpreter", 0, "/bin/sh");
         KilnorFile_SetString(f, top, "Code", 0, "echo <&> \"done\"\n");
      }
      oru::NodeLib::Node *md = Group(f, top, "ClientMetaData");
      KilnorFile_SetString(f, md, "Description", 0, "seed");
      KilnorFile_SetInteger(f, md, "MaxEvents", NULL, 0, 3);
      oru::NodeLib::Node *events = Group(f, md, "HistoryEventList"), *ev = NULL;
      KilnorFile_AddGroup(f, events, "HistoryEvent", -1, &ev);
      KilnorFile_SetInteger(f, ev, "EventType", NULL, 0, 2);
      KilnorFile_SetString(f, ev, "Description", 0, "ran");
      KilnorFile_SetInteger(f, ev, "StartTime", NULL, 0, 1000);
      KilnorFile_SetInteger(f, ev, "StopTime", NULL, 0, 1010);
      KilnorFile_SetInteger(f, ev, "Result", NULL, 0, 0);
      if (KilnorFile_Save(f) != KILNOR_OK) {
         OBJREAD_FUZZ_FAIL("cannot save a %s\n", names[kind]);
      }
      Kilnor_ReleaseHandle(h);
      out.push_back({ std::string(names[kind]) + "-filled",
                      std::string(1, (char)kind) + peers::ReadFile(path) });
   }
   return out;
}

}  // namespace kilnorReadFuzz

#endif
