/*
 * Dynamic libraries.  Handles are never closed (see oruDynLib.h).
 */
#include "objutil/oruDynLib.h"

#include <dlfcn.h>

#include <string>

namespace oru {
namespace DLoadLib {

namespace {

// Opens shared objects by base name and looks up symbols in them, turning loader failures into
// exceptions thrown as pointers. LoadLibrary wraps the handle in an object whose lookups put the
// library's name into their errors. dlerror is read right after the failing call, since reading it
// also clears it.
const char *
LoaderText()
{
   const char *text = dlerror();
   return text != nullptr ? text : "";
}

class DynamicLibraryImpl : public virtual DynamicLibrary {
public:
   DynamicLibraryImpl(void *handle, const char *baseName)
      : handle(handle), name(String::COPY, baseName)
   {
   }

   void Describe(String &out) const override { out.SetDescription(this, "DynamicLibraryImpl"); }

   void *GetSymbol(const char *symbol) override
   {
      dlerror();  // a stale text must not be taken for this lookup's
      void *address = dlsym(handle, symbol);
      // A symbol whose address really is null also counts as not found; the loader may then have
      // no text.
      if (address == nullptr) {
         throw new SymbolNotFoundException(LoaderText(), name.Chars(), symbol);
      }
      return address;
   }

private:
   void *handle;
   String name;
};

}  // namespace

DynamicLibrary *
LoadLibrary(const char *baseName)
{
   std::string file = std::string(baseName != nullptr ? baseName : "") + ".so";
   // RTLD_NOW makes unresolved functions fail here, not at a later call.
   void *handle = dlopen(file.c_str(), RTLD_NOW);
   if (handle == nullptr) {
      throw new DynamicLibraryException(LoaderText(), baseName != nullptr ? baseName : "");
   }
   return new DynamicLibraryImpl(handle, baseName);
}

}  // namespace DLoadLib
}  // namespace oru
