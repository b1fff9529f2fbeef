/*
 * Cylinder/head/sector geometries of virtual disks: the geometry a new disk
 * gets for its adapter, the geometry and whole-cylinder capacity of legacy
 * disks, the geometry the virtual BIOS reports, and a geometry guessed from
 * the partition table of an existing disk so that an imported image keeps
 * the geometry its partitions were laid out with.
 *
 * Everything here is a pure computation on its arguments.  Capacities are in
 * 512-byte sectors.
 */
#ifndef QARSEN_DISKGEO_DISKGEO_H
#define QARSEN_DISKGEO_DISKGEO_H

#include <stdint.h>

#include "misc/basicTypes.h"

/* The virtual adapter of a disk, by the numbers disks store: geometries depend on it. */
typedef enum DiskLibAdapterType {
   ADAPTER_IDE = 1,
   ADAPTER_BUSLOGIC = 2,
   ADAPTER_LSILOGIC = 3,
   ADAPTER_LEGACYHBZ = 4,
} DiskLibAdapterType;

typedef struct DiskGeometry {
   uint32_t cylinders;
   uint32_t heads;
   uint32_t sectors;    /* per track */
} DiskGeometry;

/*
 * The geometry of a new disk; FALSE when the capacity is under one cylinder.
 * IDE cylinders stop at 16383; the SCSI adapters widen the heads until the
 * cylinders fit in 1023.
 */
Bool Geometry_Capacity2CHS(DiskLibAdapterType adapter, uint64_t cap, DiskGeometry *geo);

/*
 * For the older formats (IDE and BusLogic only): the geometry and in newCap
 * the capacity rounded down to whole cylinders (an IDE disk past the CHS
 * limit keeps its capacity).  FALSE when the capacity is under one cylinder.
 */
Bool Geometry_LegacyCapacity2CapCHS(DiskLibAdapterType adapter, uint64_t cap,
                                    uint32_t *newCap, DiskGeometry *geo);

/* The geometry the virtual BIOS reports (LBA-assisted for IDE); its cylinders. */
uint32_t Geometry_ComputeBIOSGeo(DiskLibAdapterType adapter, uint64_t cap,
                                 DiskGeometry *biosGeo);

/*
 * The geometry the master boot record's entries were written with: 0 and
 * the geometry, or -1 when the sector has no valid table or no geometry fits
 * every entry.
 */
int GeometryGuess_Partition(const uint8_t *mbr, uint64_t capacity, DiskGeometry *geometry);

#endif
