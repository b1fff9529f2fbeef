/*
 * Recognising a bare dynamic or fixed image as a disk (its record is built
 * from the image's facts by DescriptorOpenVpcSparse / DescriptorOpenVpcFlat).
 */
#include "disklib/vpcExtent.h"

#include <stdlib.h>

#include "disklib/descriptor.h"
#include "disklib/descriptorInt.h"
#include "disklib/diskLibInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"

DescriptorType
VpcDescriptorProbe(AIOHandle handle)
{
   if (VpcSparse_IsVpcSparse(handle, NULL, NULL)) {
      return DESCRIPTOR_VPCSPARSE;
   }
   if (VpcFlat_IsVpcFlat(handle, NULL, NULL)) {
      return DESCRIPTOR_VPCFLAT;
   }
   return DESCRIPTOR_INVALID;
}
