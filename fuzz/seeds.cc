/*
 * Writes the seeds of the targets whose inputs are made by this system's
 * own writers (pipe buffers, sections, connection sessions, RYXfer
 * payloads, map headers, checkpoints, encrypted files, disk files, crypto
 * texts, key safes, and what the bodies of other targets make with their
 * modules' writers) under the corpus directory given as argument, and of the targets
 * whose bodies lay out their own seeds (partition tables, HTTP responses,
 * commands, the console's readers of server input and of the user's files);
 * the other text formats' seeds are kept by hand.  Seeds go
 * through their target's body as they are made, and a payload seed that no
 * longer decodes stops the run instead of landing in the corpus.
 *
 *    qarsen_fuzz_seeds fuzz/corpus       (console flavour)
 *    qarsen_fuzz_seeds_web fuzz/corpus   (the web module's crypto seeds)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/cryptoDict.h"
#include "keySafe/keySafe.h"
#ifdef QARSEN_WEB
#include "misc/tests/fmtconvFuzzBody.h"
#include "mod_tarn/tests/mmdbCnxFuzzBody.h"
#include "mod_tarn/tests/sessionFuzzBody.h"
#include "mod_tarn/tests/sessionKeyFuzzBody.h"
#include "tiller/tests/tillerReplyFuzzBody.h"
#include "tiller/tests/tillerTarnFuzzBody.h"
#include "tiller/tests/tillerVMFuzzBody.h"
#include "tarnvmcfg/tests/vmImageFuzzBody.h"
#endif
#ifndef QARSEN_WEB
#include "blockList/tests/buildFuzzBody.h"
#include "cdromlib/tests/cdromHostFuzzBody.h"
#include "disklib/tests/blockListDiskFuzzBody.h"
#include "checkpointdumper/tests/checkpointFuzzBody.h"
#include "cui/tests/mksFuzzBody.h"
#include "cui/tests/msgFuzzBody.h"
#include "cui/tests/prefsFuzzBody.h"
#include "cui/tests/webUpdateAnswerFuzzBody.h"
#include "disklib/tests/diskFileFuzzBody.h"
#include "encFile/tests/encFileFuzzBody.h"
#include "gtkmks/tests/vmMksStateFuzzBody.h"
#include "http/tests/responseFuzzBody.h"
#include "ipc/tests/ipcAcceptFuzzBody.h"
#include "ipc/tests/ipcFramingFuzzBody.h"
#include "ipc/tests/ipcPayloadFuzzBody.h"
#include "kilnor/tests/objectFileFuzzBody.h"
#include "kilnor/tests/vmReplyFuzzBody.h"
#include "mksinterface/tests/mksinterfaceFuzzBody.h"
#include "partition/tests/partitionFuzzBody.h"
#include "remoteDevice/tests/cnxFuzzBody.h"
#include "tarn/tarnCnx.h"
#include "tarn/tests/cmdFuzzBody.h"
#include "tarn/tests/cnxFuzzBody.h"
#include "tarn/tests/mmapFuzzBody.h"
#include "tarn/tests/pipeBufFuzzBody.h"
#include "tarn/tests/sectionsFuzzBody.h"
#include "tarnsecure/tests/zirMirrorFuzzBody.h"
#include "tarnvmcfg/tests/userFileFuzzBody.h"
#include "vmclient/tests/vmclientListsFuzzBody.h"
#include "vmlistmgr/tests/vmListLoadFuzzBody.h"
#include "zeliLinux/tests/favouritesLoadFuzzBody.h"
#include "zeliLinux/tests/optionsFileFuzzBody.h"
#include "zeliLinux/tests/screenPictureFuzzBody.h"
#endif

namespace {

std::string root;

[[noreturn]] void
Fail(const std::string &what)
{
   fprintf(stderr, "qarsen_fuzz_seeds: %s\n", what.c_str());
   exit(1);
}

void
Put(const std::string &target, const std::string &name, const std::string &bytes)
{
   std::string dir = root + "/" + target;
   mkdir(dir.c_str(), 0755);
   std::string path = dir + "/" + name;
   FILE *f = fopen(path.c_str(), "wb");
   if (f == NULL || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
      Fail("cannot write " + path);
   }
}

std::string
Take(char *text, size_t size)
{
   if (text == NULL) {
      Fail("a writer gave no text");
   }
   std::string s(text, size);
   memset(text, 0, size);
   free(text);
   return s;
}

/* The reader is picked by the first byte: 0 dictionary, 1 key text, 2 key safe. */
void
CryptoSeeds(const char *target)
{
   // Few rounds, so the target's round limit lets the seeds unwrap.
   Crypto_SetWrapRounds(10);
   char *text = NULL;
   size_t size = 0;

   CryptoDict *d = NULL;
   CryptoDict_Create(&d);
   CryptoDict_Set(d, "type", "key");
   CryptoDict_SetUint32(d, "rounds", 10);
   CryptoDict_SetBase64(d, "salt", "\x01\x02\x03\xff", 4);
   CryptoDict_Set(d, "note", "a b:c=d%e");
   for (Bool multiline : { (Bool)FALSE, (Bool)TRUE }) {   // glib makes them int
      if (CryptoDict_Export(d, multiline, &text, &size) != CRYPTO_ERROR_SUCCESS) {
         Fail("crypto dictionary export");
      }
      Put(target, multiline ? "dict-lines" : "dict", std::string(1, '\0') + Take(text, size));
   }
   CryptoDict_Free(d);

   CryptoKey *key = NULL;
   CryptoKey_Generate(CryptoCipherAES_128, &key);
   for (const char *password : { (const char *)NULL, "password" }) {
      if (CryptoKey_Export(key, password, &text, &size) != CRYPTO_ERROR_SUCCESS) {
         Fail("key export");
      }
      Put(target, password ? "key-wrapped" : "key", std::string(1, '\1') + Take(text, size));
   }
   CryptoKey_Free(key);

   KeySafeUserRing *ring = NULL;
   KeySafeUserRing_Create(&ring);
#ifdef QARSEN_WEB
   KeySafeUserRing_AddPassword(ring, "password", 8);
#else
   KeySafeUserRing_AddPassword(ring, "password");
#endif
   KeySafe *safe = NULL;
   if (KeySafe_Create(ring, "secret", 6, &safe) != KEYSAFE_ERROR_SUCCESS ||
       KeySafe_Export(safe, &text, &size) != KEYSAFE_ERROR_SUCCESS) {
      Fail("key safe export");
   }
   Put(target, "safe", std::string(1, '\2') + Take(text, size));
   KeySafe_Destroy(safe);
   KeySafeUserRing_Destroy(ring);
}

#ifndef QARSEN_WEB

/* One seed per distinct format of the message table, with sample values. */
void
IpcSeeds()
{
   static const int32_t ints[] = { 7, 8 };
   static const int64_t longs[] = { 1, -2 };
   static const uint8_t bools[] = { 1, 0 };
   static const char *const strings[] = { "one", "two" };
   const std::vector<int> &rows = ipcfuzz::Rows();
   std::set<std::string> seen;
   for (size_t r = 0; r < rows.size(); r++) {
      const RYXferInfo *info = &RYXfer_GetState()->msgTable[rows[r]];
      for (int part = 0; part < 2; part++) {
         const char *fmt = part == 0 ? info->inFmt : info->outFmt;
         if (fmt == NULL || fmt[0] == '\0' || !seen.insert(std::to_string(part) + fmt).second ||
             strchr(fmt, '.') != NULL) {
            continue;   // nested formats need a va_list the slots cannot give
         }
         std::vector<RYXferSlot> slots;
         for (const char *p = fmt; p[0] != '\0' && p[1] != '\0'; p += 2) {
            RYXferSlot v, n;
            memset(&v, 0, sizeof v);
            memset(&n, 0, sizeof n);
            n.i32 = 2;
            char letter = p[1];
            if (p[0] == '*' || p[0] == '&') {
               v.p = letter == 'd'   ? (void *)ints
                     : letter == 'a' ? (void *)bools
                     : letter == 's' ? (void *)strings
                                     : (void *)longs;
               slots.push_back(v);
               slots.push_back(n);
               p += 2;
            } else if (letter == 'b') {
               v.p = (void *)"abc";
               n.i32 = 3;
               slots.push_back(v);
               slots.push_back(n);
            } else if (letter != 'v') {
               if (letter == 's') {
                  v.p = (void *)"text";
               } else if (letter == 'f') {
                  v.f = 1.5;
               } else {
                  v.i32 = 1;
               }
               slots.push_back(v);
            }
         }
         // A private buffer big enough that the marshaller never asks the
         // message pool (which needs a running IPC) for a larger one.
         const uint32_t capacity = 1 << 16;
         IPCMessage *buf = (IPCMessage *)calloc(1, sizeof(IPCMessage) + capacity);
         buf->maxLength = capacity;
         IPCMessage *msg = RYXferMarshallSlots(fmt, buf, slots.data());
         std::string in;
         in += (char)(r & 0xff);
         in += (char)((r >> 8) | (part ? 0x80 : 0));
         in.append((const char *)msg->payload, msg->hdr.length);
         free(buf);
         if (!ipcfuzz::PayloadFuzzOne((const uint8_t *)in.data(), in.size())) {
            Fail(std::string("payload of ") + info->msgTypeName + " does not decode");
         }
         Put("ipcpayload", std::string(info->msgTypeName) + (part ? "-out" : "-in"), in);
      }
   }
}

/* A whole valid header, and one whose extra bytes cut the file short. */
void
MmapSeeds()
{
   const std::vector<char> &image = tarnMmapFuzz::Get().image;
   std::string hdr(image.data(), tarnMmapFuzz::kHdrSize);
   Put("tarnMmap", "header", hdr);
   Put("tarnMmap", "header-short-file", hdr + std::string(16, '\0'));
   TarnMmapFuzzCleanup();
}

/* The first byte seeds the chunking (odd: strings read from a pool). */
void
PipeBufSeeds()
{
   typedef std::vector<std::vector<std::string>> Msgs;
   const struct {
      const char *name;
      char first;
      Msgs msgs;
   } seeds[] = {
      { "version-status", '\0', { { "VERSION", "1", "3" }, { "STATUS", "0" } } },
      { "tuples-pool", '\1', { { "TUPLES", "/vm/", "", "1", "0", "a/b", "1f", "v", "", "" } } },
      { "empty-and-long", '\2', { { "" }, { "x", std::string(100, 'y') } } },
   };
   for (const auto &s : seeds) {
      TarnPipeBuf *w = TarnPipeBuf_New(TRUE, FALSE);
      for (const auto &m : s.msgs) {
         for (const std::string &t : m) {
            TarnPipeBuf_WriteStr(w, t.c_str());
         }
         TarnPipeBuf_EndMessage(w);
      }
      std::string in(1, s.first);
      in.append((const char *)TarnPipeBuf_GetData(w), TarnPipeBuf_GetSize(w));
      TarnPipeBuf_Free(w);
      TarnPipeBufFuzzOne((const uint8_t *)in.data(), in.size());
      Put("tarnPipeBuf", s.name, in);
   }
}

/* Sections as the writers send them: side byte, then the tokens split by NUL. */
void
SectionSeeds()
{
   static const TarnWireTuple set = { TARN_WIRE_ACTION_SET, "/vm/a/b", 0x1f, "v" };
   static const TarnWireTuple unset = { TARN_WIRE_ACTION_UNSET, "/vm/a/c", 3, "" };
   static const TarnWireTuple local = { TARN_WIRE_ACTION_SET, "/vm/##2/b", 1, "w" };
   static const TarnWireSchema entry = { "/vm/a", 1, 2, "", "", "", "", { "t" } };
   const struct {
      const char *name;
      char side;   // bit 0: read as publisher; bits 1-7: the sink's failing entry
      void (*send)(ITarnPipe2 *);
   } seeds[] = {
      { "sub-tuples", 0, [](ITarnPipe2 *p) { TarnWire_SendTuples(p, "/vm/", { set, unset }); } },
      { "sub-schema", 0, [](ITarnPipe2 *p) { TarnWire_SendSchema(p, "/vm/", "/vm/", { entry }); } },
      { "sub-handshake", 0,
        [](ITarnPipe2 *p) {
           TarnWire_SendVersion(p);
           TarnWire_SendStatus(p, -28);
           TarnWire_SendPublish(p);
           TarnWire_SendPaths(p, "END", { "/vm/" });
        } },
      { "pub-subscribe", 1,
        [](ITarnPipe2 *p) {
           TarnWire_SendVersion(p);
           TarnWire_SendPaths(p, "SUBSCRIBE", { "/vm/", "/host/#1/" });
           TarnWire_SendPaths(p, "END", { "/vm/" });
        } },
      { "pub-tuples", 1, [](ITarnPipe2 *p) { TarnWire_SendTuples(p, "/vm/", { set, local }); } },
      /* Read as a subscriber whose sink fails at the second entry. */
      { "sub-tuples-sink-fails", 2 << 1, [](ITarnPipe2 *p) { TarnWire_SendTuples(p, "/vm/", { set, unset }); } },
   };
   for (const auto &s : seeds) {
      ITarnPipe2 *a, *b;
      TarnWire_AllocMemPipePair(&a, &b);
      s.send(a);
      a->FlushWait(a, 0);
      std::string in(1, s.side);
      MemPool mp;
      MemPool_InitOnStdHeap(&mp);
      for (bool first = true;; first = false) {
         char *tok = NULL;
         TarnRet r = b->AllocReadStr(b, &mp, &tok);
         if (r < 0) {
            break;
         }
         if (!first) {
            in += '\0';
         }
         if (tok != NULL) {
            in += tok;
            mp.Free(&mp, tok);
         }
         if (r == 1) {
            break;
         }
      }
      a->Release(a);
      b->Release(b);
      TarnSectionsFuzzOne((const uint8_t *)in.data(), in.size());
      Put("tarnSections", s.name, in);
   }
}

/*
 * The dumper's checkpoints, whole (mode byte 0), and as the patch modes'
 * starting points: no patch, and one that breaks the first group's name.
 */
void
CheckpointSeeds()
{
   for (Bool v8 : { (Bool)FALSE, (Bool)TRUE }) {
      std::vector<uint8_t> file = CkptSeed(v8, v8 ? 6 : 0);
      std::string in(1, '\0');
      in.append(file.begin(), file.end());
      CkptRestoreAll(file.data(), file.size());
      Put("checkpoint", v8 ? "v8-compressed" : "v7", in);
   }
   Put("checkpoint", "patch-v7-none", std::string(1, '\1'));
   Put("checkpoint", "patch-v8-one", std::string("\2\x40\x00\xff", 4));
}

/* Seeds a body lays out or records itself, each run through it as it goes in. */
void
BodySeeds(const char *target, const std::vector<std::pair<std::string, std::string>> &seeds,
          void (*one)(const uint8_t *, size_t))
{
   for (const auto &s : seeds) {
      one((const uint8_t *)s.second.data(), s.second.size());
      Put(target, s.first, s.second);
   }
}

/* A body's list of seeds, named by their place in it. */
void
ListSeeds(const char *target, const std::vector<std::string> &seeds,
          void (*one)(const uint8_t *, size_t))
{
   for (size_t i = 0; i < seeds.size(); i++) {
      one((const uint8_t *)seeds[i].data(), seeds[i].size());
      Put(target, "seed-" + std::to_string(i + 1), seeds[i]);
   }
}

void
CnxOne(const uint8_t *data, size_t size)
{
   TarnCnxFuzzOne(data, size);
}

/*
 * Disk files made by the disk library (the images by the tests' writer of
 * that layout); each seed must open through its target's body.
 */
void
DiskSeeds()
{
   diskFileFuzz::StartProcess("seeds");
   const struct {
      const char *name;
      diskFileFuzz::Target target;
   } targets[] = {
      { "diskSparse", diskFileFuzz::TARGET_SPARSE },
      { "diskLegacy", diskFileFuzz::TARGET_LEGACY },
      { "diskDescriptor", diskFileFuzz::TARGET_DESCRIPTOR },
      { "diskEncrypted", diskFileFuzz::TARGET_ENCRYPTED },
      { "vhdRead", diskFileFuzz::TARGET_VHD },
   };
   for (const auto &t : targets) {
      for (const auto &seed : diskFileFuzz::SeedInputs(t.target)) {
         if (!diskFileFuzz::FuzzOne(t.target, seed.second.data(), seed.second.size()).opened) {
            Fail(std::string(t.name) + " seed " + seed.first + " does not open");
         }
         Put(t.name, seed.first, std::string(seed.second.begin(), seed.second.end()));
      }
   }
}

#endif

}  // namespace

int
main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: %s CORPUS-DIR\n", argv[0]);
      return 2;
   }
   root = argv[1];
   mkdir(root.c_str(), 0755);
#ifdef QARSEN_WEB
   CryptoSeeds("cryptodict");
   // The web module's readers: each body's list, run through it as it goes in.
   const struct {
      const char *target;
      std::vector<std::pair<std::string, std::string>> seeds;
      void (*one)(const uint8_t *, size_t);
   } webLists[] = {
      { "sessionKey", sessionkeyfuzz::Seeds(), sessionkeyfuzz::FuzzOne },
      { "fmtconv", fmtconvfuzz::Seeds(), fmtconvfuzz::FuzzOne },
      { "vmImage", vmimagefuzz::Seeds(), vmimagefuzz::FuzzOne },
      { "tillerReply", tillerreplyfuzz::Seeds(), tillerreplyfuzz::FuzzOne },
      { "tillerVM", tillervmfuzz::Seeds(), [](const uint8_t *d, size_t n) { tillervmfuzz::FuzzOne(d, n); } },
      { "tillerTarn", tillertarnfuzz::Seeds(), tillertarnfuzz::FuzzOne },
      { "mmdbCnx", mmdbcnxfuzz::Seeds(), mmdbcnxfuzz::FuzzOne },
   };
   for (const auto &l : webLists) {
      for (const auto &seed : l.seeds) {
         l.one((const uint8_t *)seed.second.data(), seed.second.size());
         Put(l.target, seed.first, seed.second);
      }
   }
   // Not run here: the body needs the persistent child and the daemon's stand-in.
   for (const auto &seed : sessionfuzz::Seeds()) {
      Put("session", seed.first, seed.second);
   }
#else
   CryptoSeeds("cryptodict_console");
   // First: its body starts IPC as a listening process and stops it again for IpcSeeds.
   BodySeeds("ipcAccept", ipcacceptfuzz::Seeds(), ipcacceptfuzz::FuzzOne);
   ipcacceptfuzz::Exit();
   IpcSeeds();
   MmapSeeds();
   PipeBufSeeds();
   SectionSeeds();
   CheckpointSeeds();
   BodySeeds("encFile", EncFileFuzzSeeds(), EncFileFuzzOne);
   BodySeeds("partition", PartitionFuzzSeeds(), PartitionFuzzOne);
   BodySeeds("httpResponse", HttpResponseFuzzSeeds(), HttpResponseFuzzOne);
   BodySeeds("tarnCnx", TarnCnxFuzzSeeds(), CnxOne);
   BodySeeds("tarnCmd", TarnCmdFuzzSeeds(), [](const uint8_t *d, size_t n) { TarnCmdFuzzOne(d, n); });
   RemoteDeviceCnxFuzzSetup();
   BodySeeds("remoteDeviceCnx", RemoteDeviceCnxFuzzSeeds(), RemoteDeviceCnxFuzzOne);
   // The disk library starts the I/O managers afresh below, dropping these unfreed.
   AIOMgr_Cleanup();
   // Starts and ends the I/O managers itself.
   BodySeeds("cdromHost", cdromhostfuzz::Seeds(), cdromhostfuzz::FuzzOne);
   // Before the disk files, whose managers its host services would take for their own;
   // its client's world keeps HOME in a directory of its own from here on.
   BodySeeds("vmclientLists", vmclientlistsfuzz::Seeds(), vmclientlistsfuzz::FuzzOne);
   BodySeeds("blockListBuild", BlockListBuildFuzzSeeds(), BlockListBuildFuzzOne);
   BodySeeds("kilnorObjectFile", KilnorObjectFileFuzzSeeds(), KilnorObjectFileFuzzOne);
   BodySeeds("kilnorVMReply", KilnorVMReplyFuzzSeeds(), KilnorVMReplyFuzzOne);
   DiskSeeds();
   BodySeeds("diskBlockList", blklstFuzz::Seeds(),
             [](const uint8_t *d, size_t n) { blklstFuzz::FuzzOne(d, n); });
   // The console's readers of server input and of the user's files.
   ListSeeds("cuiMsg", cuimsgfuzz::Seeds(),
             [](const uint8_t *data, size_t size) { cuimsgfuzz::FuzzOne(data, size); });
   ListSeeds("screenPicture", screenpicturefuzz::Seeds(), screenpicturefuzz::FuzzOne);
   BodySeeds("cuiMks", cuimksfuzz::Seeds(),
             [](const uint8_t *data, size_t size) { cuimksfuzz::FuzzOne(data, size); });
   BodySeeds("mksInterface", mksiffuzz::Seeds(),
             [](const uint8_t *data, size_t size) { mksiffuzz::FuzzOne(data, size); });
   BodySeeds("vmMksState", vmmksstatefuzz::Seeds(),
             [](const uint8_t *data, size_t size) { vmmksstatefuzz::FuzzOne(data, size); });
   // Not run here: its body starts IPC, whose message table IpcSeeds has defined already.
   for (size_t i = 0; i < ipcframingfuzz::Seeds().size(); i++) {
      Put("ipcFraming", "seed-" + std::to_string(i + 1), ipcframingfuzz::Seeds()[i]);
   }
   ListSeeds("optionsFile", optionsfilefuzz::Seeds(), optionsfilefuzz::FuzzOne);
   ListSeeds("vmListLoad", vmlistloadfuzz::Seeds(), vmlistloadfuzz::FuzzOne);
   BodySeeds("favouritesLoad", favouritesloadfuzz::Seeds(), favouritesloadfuzz::FuzzOne);
   ListSeeds("userFile", userfilefuzz::Seeds(), userfilefuzz::FuzzOne);
   ListSeeds("webUpdateAnswer", webupdatefuzz::Seeds(), webupdatefuzz::FuzzOne);
   BodySeeds("prefs", prefsfuzz::Seeds(), prefsfuzz::FuzzOne);
   BodySeeds("zirMirror", zirmirrorfuzz::Seeds(), zirmirrorfuzz::FuzzOne);
   // Started with the served devices' parts; the VM replies' library used it since.
   Poll_ExitGtk();
#endif
   return 0;
}
