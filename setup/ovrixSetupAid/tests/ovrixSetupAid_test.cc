// The COM API package's actions against the in-memory system.
#include <string>

#include "../../../tests/peers/seedMutation.h"
#include "memsys/setupTest.h"
#include "ovrixFuzzBody.h"

extern "C" {
UINT VMWriteRegistry(MSIHANDLE);
UINT VMDeleteRegistry(MSIHANDLE);
UINT VMRegServer(MSIHANDLE);
UINT VMUnRegServer(MSIHANDLE);
}

namespace {

const char kTag[] = "ovrixapi";
const std::string kCompany = "SOFTWARE\\Qarsen, Inc.";
const std::string kApi = kCompany + "\\Qarsen Ovrix Scripting API";

class OvrixTest : public SetupTest {
protected:
   // Looks a message up under this package's tag, so another tag's lines do not satisfy a test.
   bool Has(const std::string &message) const { return Logged(kTag, message); }
};

TEST_F(OvrixTest, WriteRegistryStoresOnlyTheDirectory)
{
   sys.properties["CustomActionData"] = "C:\\Program Files\\Ovrix";
   EXPECT_EQ(VMWriteRegistry(kInstall), 0u);
   // The folder went in without a final separator and is expected back with one.
   EXPECT_EQ(sys.Value(HKLM, kApi, "InstallPath"), std::string("C:\\Program Files\\Ovrix\\"));
   EXPECT_EQ(sys.ValueType(HKLM, kApi, "InstallPath"), REG_SZ);
   EXPECT_FALSE(sys.KeyExists(HKLM, kApi + "\\Private"));
   EXPECT_TRUE(sys.boxes.empty());
   EXPECT_EQ(Messages(kTag).front(), "Begin Logging");
   EXPECT_EQ(Messages(kTag).back(), "End Logging");
}

TEST_F(OvrixTest, WriteRegistryFailuresShowTheBox)
{
   // The window bears the title given in gSetupAidInfo, so the box has an owner to find, expected
   // below as handle 0x100.
   sys.windows.push_back({ "Other", "Qarsen Host", false });
   // The empty folder comes first because the second pass denies writing to the key, and nothing
   // here lifts that again.
   for (bool empty : { true, false }) {
      // Boxes pile up in the system, so the count of one below holds for this pass alone.
      sys.boxes.clear();
      sys.properties["CustomActionData"] = empty ? "" : "C:\\Ovrix";
      if (!empty) {
         sys.MakeKey(HKLM, kApi);
         sys.DenyWrite(HKLM, kApi);
      }
      EXPECT_EQ(VMWriteRegistry(kInstall), 1603u);
      ASSERT_EQ(sys.boxes.size(), 1u);
      EXPECT_EQ(sys.boxes[0].text, "Setup failed to write data to the registry.  Click OK to exit.");
      EXPECT_EQ(sys.boxes[0].caption, "Qarsen Ovrix Scripting API Installation");
      EXPECT_EQ(sys.boxes[0].type, MB_ICONEXCLAMATION | MB_OK);
      EXPECT_EQ(sys.boxes[0].owner, (HWND)(uintptr_t)0x100);
   }
   // One message comes from each pass: the empty folder gives the first, the denied key the
   // second.
   EXPECT_TRUE(Has("Failed to read INSTALLDIR"));
   EXPECT_TRUE(Has("Cannot add installation path to registry."));
}

TEST_F(OvrixTest, DeleteRegistryKeepsKeysThatHoldOtherValues)
{
   // Another value in the API's key keeps both keys, since the company's then still has a sub-key;
   // another product's key keeps the company's alone.
   const struct {
      bool otherValue, otherProduct;
      bool apiKept, companyKept;
   } cases[] = {
      { false, false, false, false },
      { true, false, true, true },
      { false, true, false, true },
   };
   for (const auto &c : cases) {
      // Setting the value also brings back the keys that the pass before removed.
      sys.SetString(HKLM, kApi, "InstallPath", "C:\\Ovrix\\");
      if (c.otherValue) {
         sys.SetString(HKLM, kApi, "Components", "all");
      }
      if (c.otherProduct) {
         sys.SetString(HKLM, kCompany + "\\Qarsen Host Console", "InstallPath", "C:\\C\\");
      }
      EXPECT_EQ(VMDeleteRegistry(kInstall), 0u);
      EXPECT_FALSE(sys.Value(HKLM, kApi, "InstallPath"));
      EXPECT_EQ(sys.KeyExists(HKLM, kApi), c.apiKept);
      EXPECT_EQ(sys.KeyExists(HKLM, kCompany), c.companyKept);
      if (c.otherValue) {
         // The length of 4 takes in the terminating NUL, which the value set above is stored with.
         EXPECT_EQ(sys.Value(HKLM, kApi, "Components"), std::string("all", 4));
      }
      // Clears what the case left behind, so that the next one, and the call after the loop, start
      // without the company's key.
      DeleteKey(HKLM, kCompany.c_str());
   }
   EXPECT_EQ(VMDeleteRegistry(kInstall), 0u);   // nothing there at all
}

TEST_F(OvrixTest, RegServerAndUnRegServerAlwaysSucceed)
{
   sys.WriteFile("C:\\Ovrix\\ovrixcom.dll", "MZ");
   sys.properties["CustomActionData"] = "C:\\Ovrix\\ovrixcom.dll";
   EXPECT_EQ(VMRegServer(kInstall), 0u);
   EXPECT_EQ(VMUnRegServer(kInstall), 0u);
   ASSERT_EQ(sys.processes.size(), 2u);
   // Entry 1 is the removal, as the registration ran first; "/u" is what asks for unregistering.
   EXPECT_EQ(sys.processes[1].cmdLine,
             "\"C:\\Windows\\system32\\regsvr32.exe\" \"C:\\Ovrix\\ovrixcom.dll\" /u /s");
   // Without the property the file name is empty, which the action logs as a missing file while
   // still returning 0.
   sys.properties.erase("CustomActionData");
   EXPECT_EQ(VMRegServer(kInstall), 0u);
   EXPECT_TRUE(Has("Registering file: "));
   EXPECT_TRUE(Has("Can't register non-existent file: "));
}

}  // namespace

/* Seeded mutations of what the actions read, through the fuzz target's body. */
TEST(OvrixFuzz, AnyInputRecordsAndRemovesOnlyThePackagesKeys)
{
   // The length is given because the sixth character is a NUL: taken as a plain C string, the
   // alphabet would end after five of its 13 characters.
   peers::Mutator m = { 0x3c6ef372fe94f82bULL, 0, std::string("\\/:;\"\0C.dll \\", 13) };
   // The size is passed along since the NULs inside an input separate its fields.
   peers::RunSeededMutations(ovrixfuzz::Seeds(), 80, m, [](const std::string &in) {
      ovrixfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}
