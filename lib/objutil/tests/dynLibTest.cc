/*
 * Dynamic libraries: the module the test build makes, the system's libz,
 * and the loader's failures.
 */
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "objutil/oruDynLib.h"

using namespace oru;
using DLoadLib::DynamicLibrary;
using DLoadLib::DynamicLibraryException;
using DLoadLib::SymbolNotFoundException;

TEST(OruDynLib, ModuleLoadsResolvesAndStaysLoaded)
{
   // The name is given without ".so", which the loader adds.
   DynamicLibrary *lib = DLoadLib::LoadLibrary(ORU_TEST_MODULE);
   typedef int (*AnswerFn)();
   AnswerFn answer = reinterpret_cast<AnswerFn>(lib->GetSymbol("oruTestModuleAnswer"));
   EXPECT_EQ(answer(), 42);
   // The function pointer is used again after this delete, so deleting the object must not unmap
   // the module.
   delete lib;
   std::string file = std::string(ORU_TEST_MODULE) + ".so";
   // RTLD_NOLOAD returns a handle only for a library that is already loaded, so this check cannot
   // load the module itself.
   void *still = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
   EXPECT_NE(still, nullptr);
   if (still != nullptr) {
      dlclose(still);  // only the reference NOLOAD took
   }
   EXPECT_EQ(answer(), 42);

   // A base name goes through the loader's search path.
   DynamicLibrary *z = DLoadLib::LoadLibrary("libz");
   typedef const char *(*VersionFn)();
   // Only the major digit is compared, so any 1.x release of zlib passes.
   EXPECT_EQ(reinterpret_cast<VersionFn>(z->GetSymbol("zlibVersion"))()[0], '1');
   delete z;
}

TEST(OruDynLib, FailuresCarryLoaderTextAndNames)
{
   try {
      // The delete matters only if the load wrongly succeeds; normally LoadLibrary throws first.
      delete DLoadLib::LoadLibrary("oruNoSuchModule");
      ADD_FAILURE() << "loaded a missing library";
   } catch (DynamicLibraryException *e) {
      EXPECT_EQ(dynamic_cast<SymbolNotFoundException *>(e), nullptr);
      // The message carries the file name that was tried, with ".so", while GetLibraryName gives
      // the name as the caller passed it.
      EXPECT_NE(std::string(e->GetMessage()).find("oruNoSuchModule.so"), std::string::npos)
         << e->GetMessage();
      EXPECT_TRUE(e->GetLibraryName().Equals("oruNoSuchModule"));
      // Exceptions are thrown as pointers, so whoever catches one must free it.
      delete e;
   }

   DynamicLibrary *lib = DLoadLib::LoadLibrary(ORU_TEST_MODULE);
   try {
      // The failed lookup leaves lib valid; it is still deleted below.
      lib->GetSymbol("oruNoSuchSymbol");
      ADD_FAILURE() << "found a missing symbol";
   } catch (SymbolNotFoundException *e) {
      EXPECT_NE(std::string(e->GetMessage()).find("oruNoSuchSymbol"), std::string::npos)
         << e->GetMessage();
      EXPECT_TRUE(e->GetLibraryName().Equals(ORU_TEST_MODULE));
      EXPECT_TRUE(e->GetSymbolName().Equals("oruNoSuchSymbol"));
      delete e;
   }
   delete lib;
}
