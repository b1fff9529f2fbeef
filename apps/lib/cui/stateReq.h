/*
 * Helpers for requests on the console's own state objects (the preference
 * and hint states under /user/).
 */
#ifndef QARSEN_CUI_STATEREQ_H
#define QARSEN_CUI_STATEREQ_H

#include <string>

#include "tarnLayout/req.h"
#include "tarnxx/tarn.h"

namespace cui {

/*
 * A new element of the array arrayRel ("val/hint/#/") made in request r on
 * the state at stateRoot, as a path relative to the request entry.  The
 * request lists the state's elements through its own, but checks a new
 * index only against its own: an index the state already holds would lay
 * the new element over an existing one, so such indices are skipped.
 * ctx reads the state itself.
 */
std::string NewStateElement(const tarnLayout::rpc::Req &r, const tarn::CtxRef &ctx,
                            const std::string &stateRoot, const std::string &arrayRel);

}  // namespace cui

#endif
