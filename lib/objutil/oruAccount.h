/*
 * oru::Crypto account store: remembered account passwords and certificates
 * of the user, in the XML file ".oru-passwd" of the home directory, each
 * certificate's bytes in a file of its own beside it.
 *
 * Stored values are obfuscated, not encrypted: they do not show literally,
 * but anyone with the file can read them back.  Every operation reads the
 * whole file and a change rewrites it whole; nothing locks it, so two
 * writers at once can lose one change.
 */
#ifndef QARSEN_OBJUTIL_ORUACCOUNT_H
#define QARSEN_OBJUTIL_ORUACCOUNT_H

#include "objutil/oru.h"

namespace oru {
namespace Crypto {

class AccountStore : public virtual Interface {
public:
   /*
    * Accounts are keyed by the name without its first character; names of
    * two characters or fewer have no key and every account operation on
    * them is false.  The second argument is not used.
    */
   virtual bool GetAccount(const char *name, const char *unused, String &out) = 0;
   /* An empty value keeps the stored one. */
   virtual bool SetAccount(const char *name, const char *unused, const String &value) = 0;
   virtual bool RemoveAccount(const char *name) = 0;
   /* data: a new[] array of length bytes, the caller's. */
   virtual bool GetCertificate(const char *name, char *&data, int &length) = 0;
   virtual bool SetCertificate(const char *name, const void *data, int length) = 0;
};

/* Misses and unusable names give false; parser and writer exceptions pass through. */
AccountStore *NewAccountStore();

}  // namespace Crypto
}  // namespace oru

#endif  // QARSEN_OBJUTIL_ORUACCOUNT_H
