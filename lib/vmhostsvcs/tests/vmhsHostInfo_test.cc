// info/ below the host root from fixture proc files, uname, cpuid and DMI strings.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../tests/peers/seedMutation.h"
#include "vmhostsvcs/tests/hostInfoFuzzBody.h"
#include "vmhostsvcs/tests/vmhsHostFixture.h"

namespace {

// The cpuinfo text describes two processors while cpuid reports three cores, so the tests can see
// what a core without lines of its own receives.
struct HostInfoTest : vmhstest::HostFixture {
   void Configure() override
   {
      // The tab and the trailing blanks around the first model name must be trimmed, and the two
      // clocks lie on either side of the rounding limit: 2993.184 gives 2993 and 2993.500 gives
      // 2994.
      procFiles["cpuinfo"] = "processor\t: 0\nmodel name\t:\tQuick CPU @ 3GHz  \ncpu MHz\t\t: 2993.184\n"
                             "\nprocessor\t: 1\nmodel name\t: Slow CPU\ncpu MHz\t\t: 2993.500\n";
      cpuid.numCores = 3;
      cpuid.numLogCPUs = 6;
      cpuid.numPhysCPUs = 1;
      cpuid.family = 6;
      cpuid.model = 10;
      cpuid.stepping = 2;
      cpuid.features = 0x80000001u;   // the top bit stays unsigned
      cpuid.extfeatures = 7;
   }

   std::string Info(const std::string &p) { return Get(root + "info/" + p); }
   bool IsSet(const std::string &p) { return Tarn_IsSet(client, (root + "info/" + p).c_str()) == 0; }
};

}  // namespace

TEST_F(HostInfoTest, PublishesHostFacts)
{
   EXPECT_EQ(Info("hostname"), "box.example.test");
   EXPECT_EQ(Info("system/vendor"), "Acme");
   EXPECT_EQ(Info("system/model"), "Box 9");
   EXPECT_FALSE(Info("system/uuid").empty());
   EXPECT_EQ(Info("os/type"), "linux");
   EXPECT_EQ(Info("os/name"), "Linux");
   EXPECT_EQ(Info("os/version/string"), "2.6.9-11.ELsmp");
   // The release splits into three numbers, and what follows them, dash included, becomes the
   // service pack.
   EXPECT_EQ(Info("os/version/major") + " " + Info("os/version/minor") + " " +
                Info("os/version/build") + " " + Info("os/servicePack"),
             "2 6 9 -11.ELsmp");
   // Sizes are cut down to whole megabytes: 1034712 kB / 1024 is 1010.46, published as 1010.
   EXPECT_EQ(Info("memory/sizeMb"), "1010");
   EXPECT_EQ(Info("memory/sizeAvailMb"), "2");
   EXPECT_EQ(Info("cpuNum") + " " + Info("logCpuNum") + " " + Info("physCpuNum"), "3 6 1");

   // The third core has no lines of its own and takes the last ones.
   const char *mhz[] = { "2993", "2994", "2994" };
   const char *desc[] = { "Quick CPU @ 3GHz", "Slow CPU", "Slow CPU" };
   for (int i = 0; i < 3; i++) {
      char e[32];
      // Element keys are eight hexadecimal digits, so the loop index can be formatted straight
      // into the path.
      snprintf(e, sizeof e, "cpu/#%.8x/", i);
      std::string c = e;
      EXPECT_EQ(Info(c + "id"), std::to_string(i));
      EXPECT_EQ(Info(c + "mhz"), mhz[i]);
      EXPECT_EQ(Info(c + "desc"), desc[i]);
      EXPECT_EQ(Info(c + "family") + " " + Info(c + "model") + " " + Info(c + "stepping"), "6 10 2");
      // 0x80000001 is 2147483649; read as a signed 32-bit number it would print as -2147483647.
      EXPECT_EQ(Info(c + "features"), "2147483649");
      EXPECT_EQ(Info(c + "extfeatures"), "7");
      EXPECT_EQ(Info(c + "vendor"), "intel");
   }
}

// SetUp has already populated once, so each PopulateInfo here writes over earlier results and
// shows whether old ones linger.
TEST_F(HostInfoTest, RerunsReplaceValues)
{
   struct Case {
      const char *release;
      const char *version;   // major minor build servicePack
   } cases[] = {
      { "2.4", "2 4 0 " },
      { "6.1.0-18-amd64", "6 1 0 -18-amd64" },
      { "garbage", "0 0 0 " },
   };
   for (const Case &c : cases) {
      // FakeUname reads this member at every call, so assigning it is enough. A missing part
      // counts as 0 and a missing suffix as empty, hence the trailing blank in "2 4 0 ".
      release = c.release;
      ASSERT_EQ(PopulateInfo(), TARN_S_OK) << c.release;
      EXPECT_EQ(Info("os/version/major") + " " + Info("os/version/minor") + " " +
                   Info("os/version/build") + " " + Info("os/servicePack"),
                c.version);
   }

   // Fewer cores, no model names, an AMD vendor: no stale entries or texts remain.
   cpuid.numCores = 1;
   cpuid.vendor = CPUID_VENDOR_AMD;
   // Without a model name the desc left by the earlier runs has to vanish, not keep its old text;
   // 800.4 rounds to 800.
   procFiles["cpuinfo"] = "cpu MHz : 800.4\n";
   ASSERT_EQ(PopulateInfo(), TARN_S_OK);
   EXPECT_EQ(Elements("info/cpu/#/").size(), 1u);
   EXPECT_EQ(Info("cpu/#00000000/mhz"), "800");
   EXPECT_FALSE(IsSet("cpu/#00000000/desc"));
   EXPECT_EQ(Info("cpu/#00000000/vendor"), "amd");

   // Counts outside 1 to 256 are logged; every reported core is published.
   cpuid.numCores = 257;
   ASSERT_EQ(PopulateInfo(), TARN_S_OK);
   EXPECT_EQ(Elements("info/cpu/#/").size(), 257u);
   // The last of 257 cores has index 256, which is 0x100 in the key.
   EXPECT_EQ(Info("cpu/#00000100/id"), "256");
   // Zero cores must empty the array that the previous run filled.
   cpuid.numCores = 0;
   ASSERT_EQ(PopulateInfo(), TARN_S_OK);
   EXPECT_EQ(Elements("info/cpu/#/").size(), 0u);
}

TEST_F(HostInfoTest, MissingSourcesLeaveValuesOut)
{
   // The values published during SetUp are removed first; otherwise a leftover could be taken for
   // one written by this run.
   ASSERT_EQ(Tarn_Unset(client, (root + "info").c_str()), TARN_S_OK);
   procFiles.clear();
   // The resolver would still answer "box.example.test" here, so an empty node name alone is
   // enough to leave the host name out.
   nodename = "";
   cpuidFails = true;
   dmi.clear();
   ASSERT_EQ(PopulateInfo(), TARN_S_OK);
   for (const char *p : { "hostname", "system/vendor", "memory/sizeMb",
                          "cpuNum", "cpu" }) {
      EXPECT_FALSE(IsSet(p)) << p;
   }
   EXPECT_EQ(Info("os/type"), "linux");

   // No resolver answer: the node name.
   nodename = "box";
   // An empty canonical makes FakeCanonical return null, and the host name falls back to "box".
   canonical = "";
   ASSERT_EQ(PopulateInfo(), TARN_S_OK);
   EXPECT_EQ(Info("hostname"), "box");
}

TEST_F(HostInfoTest, NicCountFollowsTheNicList)
{
   EXPECT_EQ(Info("nic/nicHardwareCount"), "1");   // eth1 of the fixture
   // Adds a NIC through the client context, as a change from outside the population. An ASSERT
   // that fails in the lambda ends only the lambda.
   auto addNic = [&](const char *type) {
      char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      ASSERT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
      ASSERT_EQ(Tarn_NewArrayIndex(client, (root + "koblaState/val/nic/#").c_str(), idx), TARN_S_OK);
      ASSERT_EQ(Tarn_GetAbsPath(client, idx, abs), TARN_S_OK);
      std::string e = abs;
      if (e.back() != '/') {
         e += "/";
      }
      // Name and type are committed together, so no one sees a NIC that has a name but no type
      // yet.
      ASSERT_EQ(Tarn_BeginTransaction(client), TARN_S_OK);
      ASSERT_EQ(Tarn_Set(client, (e + "name").c_str(), "vmnet1"), TARN_S_OK);
      ASSERT_EQ(Tarn_Set(client, (e + "type").c_str(), type), TARN_S_OK);
      ASSERT_EQ(Tarn_EndTransaction(client, TRUE), TARN_S_OK);
   };
   addNic("physical");
   // The count follows the list through the poll loop, not within the commit, so the test has to
   // wait for it.
   ASSERT_TRUE(RunUntil([&] { return Info("nic/nicHardwareCount") == "2"; }));
   addNic("virtual");
   // A virtual NIC must not change the count, so there is no new value to wait for; the loop is
   // run and the count must still be 2.
   Pump();
   EXPECT_EQ(Info("nic/nicHardwareCount"), "2");
}

/* An instance that leaves the board, memory and CPUs to its caller. */
struct HardwareApartTest : HostInfoTest {
   uint32_t Flags() const override { return VMHS_FLAG_SINGLE_USER | VMHS_FLAG_HARDWARE_APART; }
};

/* The name and operating system at once; the rest from another thread, as the instance writes it. */
TEST_F(HardwareApartTest, TheNameAndOperatingSystemComeFirstTheRestFromAnotherThread)
{
   EXPECT_EQ(Info("hostname"), "box.example.test");
   EXPECT_EQ(Info("os/type"), "linux");
   // One value from each postponed group: board, memory, CPU counts and the per-core entries.
   for (const char *later : {"system/vendor", "memory/sizeMb", "cpuNum", "cpu/#00000000/id"}) {
      EXPECT_FALSE(IsSet(later)) << later;
   }
   // Starts as a failure, so only a call that really succeeded can satisfy the check below. The
   // join makes reading the result from this thread well defined.
   TarnRet described = TARN_E_FAIL;
   std::thread describer([&] { described = VMHS_PopulateHardware(vmhs); });
   describer.join();
   EXPECT_EQ(described, TARN_S_OK);
   EXPECT_EQ(Info("system/vendor") + " " + Info("system/model"), "Acme Box 9");
   EXPECT_EQ(Info("memory/sizeMb"), "1010");
   EXPECT_EQ(Info("cpuNum") + " " + Info("logCpuNum") + " " + Info("physCpuNum"), "3 6 1");
   EXPECT_EQ(Info("cpu/#00000002/desc"), "Slow CPU");
}

/* A clock value no clock has is left out; the core takes the next sound one. */
struct HostInfoClockTest : HostInfoTest {
   void Configure() override
   {
      // The base call keeps the three cores; only the text is replaced. Of its six clocks just
      // 800.4 is acceptable, so the first core takes it and the other two, with no lines left,
      // repeat it.
      HostInfoTest::Configure();
      procFiles["cpuinfo"] = "cpu MHz : 2916305128\ncpu MHz : -5\ncpu MHz : nan\n"
                             "cpu MHz : inf\ncpu MHz : 1e30\ncpu MHz : 800.4\n";
   }
};

TEST_F(HostInfoClockTest, ValuesNoClockHasAreLeftOut)
{
   for (int i = 0; i < 3; i++) {
      char e[32];
      snprintf(e, sizeof e, "cpu/#%.8x/mhz", i);
      EXPECT_EQ(Info(e), "800") << i;
   }
}

/* Seeded mutations of the proc texts and the release through the readers' fuzz body. */
struct HostInfoFuzzTest : vmhstest::VmhsFixture {};

TEST_F(HostInfoFuzzTest, AnyTextsPopulate)
{
   std::string proc = home + "/proc";
   // The explicit length is needed because the literal holds a zero byte after "eth"; built from
   // the pointer alone, the string would end there and lose "MemTotal".
   peers::Mutator m = {0x9E3779B97F4A7C15ULL, 0, std::string("\n\t :0123456789eth\0MemTotal", 27)};
   // No published value is compared here, since mutated text has no expected result. All inputs
   // run on the same instance and proc directory, so each one populates over what the previous one
   // left.
   peers::RunSeededMutations(HostInfoFuzzSeeds(), 25, m, [&](const std::string &in) {
      HostInfoFuzzOne(vmhs, poll, client, proc, (const uint8_t *)in.data(), in.size());
   });
}
