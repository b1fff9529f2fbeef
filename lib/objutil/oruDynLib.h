/*
 * oru::DLoadLib: shared libraries loaded by base name through the dynamic
 * loader, with every symbol bound at load.  Failures throw (as pointers)
 * exceptions whose message is the loader's own text.  A library stays
 * loaded for the rest of the process: deleting its object only forgets it,
 * so addresses taken from it stay valid.
 */
#ifndef QARSEN_OBJUTIL_ORUDYNLIB_H
#define QARSEN_OBJUTIL_ORUDYNLIB_H

#include "objutil/oru.h"

namespace oru {
namespace DLoadLib {

class DynamicLibraryException : public Exception {
public:
   DynamicLibraryException(const char *loaderText, const char *library)
      : Exception(loaderText), library(String::COPY, library)
   {
   }
   /* The base name, without ".so". */
   const String &GetLibraryName() const { return library; }

private:
   String library;
};

class SymbolNotFoundException : public DynamicLibraryException {
public:
   SymbolNotFoundException(const char *loaderText, const char *library, const char *symbol)
      : DynamicLibraryException(loaderText, library), symbol(String::COPY, symbol)
   {
   }
   const String &GetSymbolName() const { return symbol; }

private:
   String symbol;
};

class DynamicLibrary : public virtual Interface {
public:
   /* Never null: a missing (or null) symbol throws SymbolNotFoundException. */
   virtual void *GetSymbol(const char *name) = 0;
};

/* Loads baseName + ".so" by the loader's search; throws DynamicLibraryException. */
DynamicLibrary *LoadLibrary(const char *baseName);

}  // namespace DLoadLib
}  // namespace oru

#endif  // QARSEN_OBJUTIL_ORUDYNLIB_H
