/*
 * The mapper protocol: serves the "file", "slave" and "hbz" kinds by asking
 * the back end named like the protocol for the file's size and its extents
 * in order, grouping them by LUN.  The map's lists belong to this side and
 * are freed at release; the property texts belong to the back end's handle.
 */
#include "blockList/blockListInt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "misc/util.h"
#include "user/log.h"

// One known back end. Entries stay linked once added, and lookup takes the first whose name
// matches.
typedef struct MapperEntry {
   const char *name;
   const MapperBackend *backend;
   struct MapperEntry *next;
} MapperEntry;

// The built-in entries are chained statically, file before slave, so both are there without a
// registration call. "hbz" has no entry until MapperRegister adds one, and connecting to it fails
// before that.
static MapperEntry slaveEntry = { "slave", &slaveMapperBackend, NULL };
static MapperEntry fileEntry = { "file", &fileMapperBackend, &slaveEntry };
static MapperEntry *mapperRegistry = &fileEntry;

typedef struct MapperData {
   const MapperBackend *backend;
} MapperData;

BlockListError
MapperRegister(const char *name, const MapperBackend *backend)
{
   MapperEntry *e = (MapperEntry *)calloc(1, sizeof *e);
   char *copy = strdup(name);
   if (e == NULL || copy == NULL) {
      free(e);
      free(copy);
      return BLOCKLIST_NO_MEMORY;
   }
   e->name = copy;
   // Only the name is copied. The backend table is kept by pointer and must outlive the registry.
   // The entry goes to the head of the list, so it takes precedence over an earlier one of the
   // same name.
   e->backend = backend;
   e->next = mapperRegistry;
   mapperRegistry = e;
   return BLOCKLIST_SUCCESS;
}

static BlockListError
MapperOpen(const char *protocolName, const char *param, const char *, const char *, void **data)
{
   // The zeroed backend pointer doubles as the "not found" mark after the search.
   MapperData *d = (MapperData *)calloc(1, sizeof *d);
   if (d == NULL) {
      return BLOCKLIST_NO_MEMORY;
   }
   for (MapperEntry *e = mapperRegistry; e != NULL; e = e->next) {
      if (strcmp(e->name, protocolName) == 0) {
         d->backend = e->backend;
         break;
      }
   }
   if (d->backend == NULL) {
      Log("No backend known with name %s\n", protocolName);
      free(d);
      return BLOCKLIST_INVALID_INIT_ARG;
   }
   // Init comes last, so no later step can fail and leave it without its Exit. On failure *data is
   // not written.
   BlockListError err = d->backend->Init(param);
   if (err != BLOCKLIST_SUCCESS) {
      Log("Could not initialize mapper backend\n");
      free(d);
      return err;
   }
   *data = d;
   return BLOCKLIST_SUCCESS;
}

static void
MapperClose(void *data)
{
   MapperData *d = (MapperData *)data;
   // Pairs with the successful Init in MapperOpen; for the slave back end it gives up one count of
   // the host.
   d->backend->Exit();
   free(d);
}

static void
MapperPrintError(const char *message)
{
   perror(message);
}

// The names and values of properties are not freed, as they belong to the back end's handle; the
// LUN keys are. Both list heads end as NULL, so a second call does nothing.
void
MapperFreeLists(BlockListMapResult *result)
{
   while (result->luns != NULL) {
      BlockListMapLun *lun = result->luns;
      result->luns = lun->next;
      while (lun->extents != NULL) {
         BlockListMapExtent *x = lun->extents;
         lun->extents = x->next;
         free(x);
      }
      free(lun->key);
      free(lun);
   }
   while (result->props != NULL) {
      BlockListProperty *p = result->props;
      result->props = p->next;
      free(p);
   }
}

// Any error return leaves the lists partly filled but well linked; MapperGetMap frees them.
static BlockListError
MapperBuildMap(const MapperBackend *backend, MapperHandle *handle, BlockListMapResult *result)
{
   BlockListError err = backend->GetSize(handle, &result->size);
   if (err != BLOCKLIST_SUCCESS) {
      return err;
   }
   // The walk asks for the extent at each offset in turn and steps by its length. Two extents of
   // 524288 bytes in a file of 1048576 give the offsets 0 and 524288, then end the loop. A size of
   // 0 asks for no extent.
   for (uint64_t offset = 0; offset < result->size;) {
      MapperExtent x;
      memset(&x, 0, sizeof x);
      err = backend->GetMap(handle, offset, &x);
      if (err != BLOCKLIST_SUCCESS) {
         // What was mapped so far goes back; the client refuses a map that stops short.
         Log("GetMap returned error %d: Map past end?\n", err);
         break;
      }
      // Subtracting can't wrap, because offset is below size here. At offset 1000 of 3000, a
      // length of UINT64_MAX is seen to exceed 2000, whereas offset + length would wrap to 999.
      if (x.length == 0 || x.length > result->size - offset) {
         // The walk could not advance, or would run past the size: stop short likewise.
         Log("GetMap returned an extent of %llu bytes at %llu of %llu\n",
             (unsigned long long)x.length, (unsigned long long)offset,
             (unsigned long long)result->size);
         break;
      }
      // Sixteen bytes beyond the name hold the slash, up to 11 characters of a 32-bit number and
      // the terminator. LUN "lunA" with id 3 becomes "lunA/3", and extents with equal keys share
      // one list.
      char key[MAPPER_LUN_NAME_MAX + 16];
      snprintf(key, sizeof key, "%s/%d", x.lun, x.lunId);
      BlockListMapLun *lun = result->luns;
      while (lun != NULL && strcmp(lun->key, key) != 0) {
         lun = lun->next;
      }
      if (lun == NULL) {
         lun = (BlockListMapLun *)calloc(1, sizeof *lun);
         if (lun == NULL || (lun->key = strdup(key)) == NULL) {
            free(lun);
            return BLOCKLIST_NO_MEMORY;
         }
         lun->type = BLOCKLIST_LUN_TYPE;
         // LUNs and extents are both added at the head, so the lists run in reverse of the map
         // text. A reader has to go by each extent's own offset.
         lun->next = result->luns;
         result->luns = lun;
      }
      BlockListMapExtent *e = (BlockListMapExtent *)calloc(1, sizeof *e);
      if (e == NULL) {
         return BLOCKLIST_NO_MEMORY;
      }
      e->offset = offset;
      e->start = x.start;
      e->length = x.length;
      e->next = lun->extents;
      lun->extents = e;
      offset += x.length;
   }

   // The properties follow the extents in the same stream, so they can be asked for only after the
   // walk. If it stopped early, the next line may not be the property count; names is then NULL
   // and the map goes back without properties.
   char **names = backend->GetPropertyNames(handle);
   // Appending through tail keeps the properties in the order of the names.
   BlockListProperty **tail = &result->props;
   for (int i = 0; names != NULL && names[i] != NULL; i++) {
      BlockListProperty *p = (BlockListProperty *)calloc(1, sizeof *p);
      if (p == NULL) {
         return BLOCKLIST_NO_MEMORY;
      }
      p->name = names[i];
      err = backend->GetProperty(handle, names[i], &p->value);
      if (err != BLOCKLIST_SUCCESS) {
         free(p);
         return err;
      }
      *tail = p;
      tail = &p->next;
   }
   return BLOCKLIST_SUCCESS;
}

static void
MapperGetMap(const MapperBackend *backend, Bool isVirtDisk, const char *name,
             BlockListMapResult *result)
{
   Log("MSW: Getting Map for %s", name);
   memset(result, 0, sizeof *result);
   result->blockSize = BLOCKLIST_BLOCK_SIZE;
   MapperHandle *handle = (MapperHandle *)calloc(1, sizeof *handle);
   if (handle == NULL) {
      result->status = BLOCKLIST_NO_MEMORY;
      return;
   }
   BlockListError err = backend->Open(name, isVirtDisk, handle);
   if (err == BLOCKLIST_SUCCESS) {
      err = MapperBuildMap(backend, handle, result);
      if (err == BLOCKLIST_SUCCESS) {
         // The result carries the handle's address as an integer. The renew and release calls turn
         // it back into a pointer, so the client must return it unchanged.
         result->handle = (uint64_t)(uintptr_t)handle;
         Log("MSW: Get Map returning status: %d", 0);
         result->status = BLOCKLIST_SUCCESS;
         return;
      }
      // Only a handle that was opened is released. A back end whose Open fails has already closed
      // its own stream.
      backend->Release(handle);
   }
   MapperFreeLists(result);
   free(handle);
   Log("MSW: Get Map returning status: %d after error", err);
   result->status = err;
}

static BlockListError
MapperGetMapRpc(void *data, const BlockListRequest *request, BlockListMapResult *result)
{
   MapperData *d = (MapperData *)data;
   memset(result, 0, sizeof *result);
   MapperGetMap(d->backend, request->mapType == BLOCKLIST_MAPTYPE_VIRTDISK, request->name,
                result);
   return result->status;
}

static BlockListError
MapperReleaseRpc(void *data, BlockListMapResult *result)
{
   MapperData *d = (MapperData *)data;
   MapperHandle *handle = (MapperHandle *)(uintptr_t)result->handle;
   // Release frees the property texts that the result's list still points to. Freeing the list
   // afterwards works because MapperFreeLists never reads them.
   BlockListError err = d->backend->Release(handle);
   if (err == BLOCKLIST_SUCCESS) {
      Log("MSW: Release request for handle %p processed\n", (void *)handle);
   }
   // Nothing can use the map after a release, whether the lease ended cleanly or not.
   MapperFreeLists(result);
   free(handle);
   result->handle = 0;
   return err;
}

static BlockListError
MapperRenewRpc(void *data, BlockListMapResult *result)
{
   MapperData *d = (MapperData *)data;
   MapperHandle *handle = (MapperHandle *)(uintptr_t)result->handle;
   Log("Renewing lease for handle %p\n", (void *)handle);
   // The map and the handle are kept whatever the answer, so a failed renewal must still be
   // followed by a release.
   return d->backend->Renew(handle);
}

const BlockListProtocolOps mapperProtocolOps = {
   MapperOpen, MapperClose, MapperPrintError, MapperGetMapRpc, MapperReleaseRpc, MapperRenewRpc,
};
