/*
 * The class-based face of the Kilnor client library: kilnor::Error carries
 * a Kilnor error code with its text, kilnor::Handle releases the handle it
 * holds when it goes, the process-wide host handle, and the check of names
 * against the characters the new-VM and new-disk wizards forbid.
 * kilnor::Callback, the completion object, is in kilnorxx/callback.h.
 */
#ifndef QARSEN_KILNORXX_KILNOR_H
#define QARSEN_KILNORXX_KILNOR_H

#include <string>

#include "kilnor/kilnor.h"
#include "tarnxx/cuiError.h"

namespace kilnor {

/*
 * A Kilnor failure.  Made from a code, its message is Kilnor's text of that
 * code; made from a text alone, its code is 1 (Kilnor's generic failure).
 */
class Error : public cui::Error {
public:
   explicit Error(int code);
   explicit Error(const std::string &text);
   ~Error() override;
   virtual int GetCode() const { return code; }

private:
   int code;
};

/* Kilnor's localised text of code. */
std::string GetErrorText(int code);

/*
 * Holds one Kilnor handle reference and drops it on destruction.  Its owner
 * stores the handle it opened into handle; 0 holds nothing.  Not copyable:
 * a copy would drop the one reference twice.
 */
class Handle {
public:
   Handle() {}
   Handle(const Handle &) = delete;
   Handle &operator=(const Handle &) = delete;
   virtual ~Handle();

   KilnorHandle handle = 0;
};

/*
 * The host handle of the process, stored once at start-up.  Reading it
 * before, or storing it a second time, is a programming error (assertion).
 */
void SetHost(KilnorHandle h);
KilnorHandle GetHost();

/* Characters a new VM's name may not contain, and those of a new disk's file name. */
extern const std::string kInvalidNameChars;
extern const std::string kInvalidFileNameChars;

/*
 * True when name contains none of forbidden.  Otherwise false, with the
 * first character of forbidden (in the set's order, not the name's) that
 * name contains stored in *bad; *bad is left alone on success.
 */
bool ValidateNameChars(const std::string &name, const std::string &forbidden, char *bad);

}  // namespace kilnor

#endif
