/*
 * Inside the block-list module: the mapper protocol that serves the "file",
 * "slave" and "hbz" kinds, its back ends and the parser of the map text they
 * share.
 *
 * Map text, one section per file:
 *    Mapping for file <name> (<size> bytes in Size):
 *    [<offset>:<length>] --> [<lun>/<lunId>:(<start> --> <end>)]     one per extent
 *    NUM_PROPERTIES: <count>
 *    PROPERTY: <name> --- <value>                                    count lines
 */
#ifndef QARSEN_BLOCKLIST_BLOCKLISTINT_H
#define QARSEN_BLOCKLIST_BLOCKLISTINT_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "blockList/blockList.h"

#define MAPPER_LUN_NAME_MAX 107
#define MAPPER_FIELD_MAX 2047
#define MAPPER_LINE_MAX 2047
/* More properties than this is taken for a broken map, not a large one. */
#define MAPPER_PROPERTY_MAX 4096

typedef struct MapperHandle {
   FILE *file;  // the map's stream, positioned after what was read
   uint64_t size;
   char **propNames;  // NULL-terminated
   char **propValues;
   uint64_t id;       // the helper's lease handle ("slave")
   pid_t pid;         // the helper writing file ("slave"), 0 when none
} MapperHandle;

typedef struct MapperExtent {
   char lun[MAPPER_LUN_NAME_MAX + 1];
   int32_t lunId;
   uint64_t start;
   uint64_t length;
} MapperExtent;

typedef struct MapperBackend {
   BlockListError (*Init)(const char *param);
   BlockListError (*Open)(const char *name, Bool isVirtDisk, MapperHandle *handle);
   BlockListError (*GetSize)(MapperHandle *handle, uint64_t *size);
   BlockListError (*GetMap)(MapperHandle *handle, uint64_t offset, MapperExtent *extent);
   BlockListError (*Renew)(MapperHandle *handle);
   char **(*GetPropertyNames)(MapperHandle *handle);
   BlockListError (*GetProperty)(MapperHandle *handle, const char *name, const char **value);
   BlockListError (*Release)(MapperHandle *handle);
   BlockListError (*Exit)(void);
} MapperBackend;

extern const BlockListProtocolOps mapperProtocolOps;
extern const MapperBackend fileMapperBackend;
extern const MapperBackend slaveMapperBackend;

BlockListError MapperRegister(const char *name, const MapperBackend *backend);
/* Frees the LUN and property lists of a map result and clears them. */
void MapperFreeLists(BlockListMapResult *result);

/* Setting naming the helper program; an absolute path. */
#define MAPPER_SLAVE_PROGRAM_SETTING "blockList.rpcslave"

/* The shared parser of the map text. */
int FileParserOpen(FILE *stream, const char *name, MapperHandle *handle);
BlockListError FileParserGetNextMapping(MapperHandle *handle, uint64_t offset,
                                        MapperExtent *extent);
BlockListError FileParserGetProperties(MapperHandle *handle, char ***names);
const char *FileParserGetProperty(MapperHandle *handle, const char *name);
void FileParserReset(MapperHandle *handle);

/*
 * One line of at most MAPPER_LINE_MAX characters without its newline into
 * buf (MAPPER_LINE_MAX + 1 bytes).  0 at the end of the stream, -1 for a
 * longer line (consumed whole), else 1.
 */
int MapperReadLine(FILE *stream, char *buf);

#endif
