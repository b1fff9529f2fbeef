/*
 * What the module's tests may ask of the loader beyond its interface.
 */
#ifndef QARSEN_OBJUTIL_ORUXMLINT_H
#define QARSEN_OBJUTIL_ORUXMLINT_H

#include <stddef.h>

#include "objutil/oruXml.h"

namespace oru {
namespace XMLParseLib {

/*
 * Stack entries a loader of NewLoader has shifted to close the gaps left by
 * elements that lenient recovery ended, over its whole life: the work that
 * recovery costs beyond building nodes.  0 for other loaders.
 */
size_t LoaderEntriesMoved(const Loader *loader);

}  // namespace XMLParseLib
}  // namespace oru

#endif  // QARSEN_OBJUTIL_ORUXMLINT_H
