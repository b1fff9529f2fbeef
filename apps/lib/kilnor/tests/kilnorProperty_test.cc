/*
 * Exercises typed properties on handles: setting, reading, counting, serializing and applying
 * them, and the exact error for each refused call. The fixture starts the handle layer, puts one
 * table in a global slot, registers another for a handle type and makes an empty list; teardown
 * undoes the registrations and expects no live handle. Values travel either through a property
 * list or through a record, where the table row picks the storage: object file, Tarn, callback or
 * none. The callback value, the event counter and the event hook are globals shared by the tests,
 * so their state must be set before it is relied on.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorVM.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"

namespace {

// The numbers matter: the serialization test expects them as text, for example 9101 for P_STR and
// 9105 for P_BLOB, so reordering breaks it. P_UNKNOWN stays out of both tables to provoke the
// unrecognized-id error.
enum { P_INT = 9100, P_STR, P_BOOL, P_HANDLE, P_INT64, P_BLOB, P_UNKNOWN = 9199 };

// Gives each list id its type, which is how the variadic calls know what argument follows an id.
// The row with id 0 ends the table.
const KilnorPropertyDesc listTable[] = {
   {P_INT, KILNOR_PROPERTYTYPE_INTEGER, 3, 0, "", NULL, NULL, 0, 0, NULL, NULL, NULL},
   {P_STR, KILNOR_PROPERTYTYPE_STRING, 3, 0, "", NULL, NULL, 0, 0, NULL, NULL, NULL},
   {P_BOOL, KILNOR_PROPERTYTYPE_BOOL, 3, 0, "", NULL, NULL, 0, 0, NULL, NULL, NULL},
   {P_HANDLE, KILNOR_PROPERTYTYPE_HANDLE, 3, 0, "", NULL, NULL, 0, 0, NULL, NULL, NULL},
   {P_INT64, KILNOR_PROPERTYTYPE_INT64, 3, 0, "", NULL, NULL, 0, 0, NULL, NULL, NULL},
   {P_BLOB, KILNOR_PROPERTYTYPE_BLOB, 3, 0, "", NULL, NULL, 0, 0, NULL, NULL, NULL},
   {0, 1, 0, 0, "", NULL, NULL, 0, 0, NULL, NULL, NULL},
};

/* One row per storage kind, on a handle type of the test's own. */
enum { F_INT = 9200, F_STR, F_STR_DEF, F_BOOL, F_INT64, F_BLOB, T_STR, C_INT, C_STR, N_INT,
       // The ids follow the row order of objectTable, but code that picks a row by position uses
       // the array index, not the id.
       T_MAPPED, T_INT, T_BOOL, T_CLASS };
// The third column is the storage kind: 0 object file, 1 Tarn, 2 callback, 3 not stored. After the
// names come the string default, the integer default (256 for F_INT) and the boolean default, then
// the map used on writes and the map used on reads. Tests pick rows 0, 1, 2, 6, 9 and 11 by index,
// so a new row belongs just before the terminator.
const KilnorPropertyDesc objectTable[] = {
   {F_INT, KILNOR_PROPERTYTYPE_INTEGER, 0, 0, "memSize", NULL, NULL, 256, 0, NULL, NULL, NULL},
   {F_STR, KILNOR_PROPERTYTYPE_STRING, 0, 0, "name", NULL, NULL, 0, 0, NULL, NULL, NULL},
   {F_STR_DEF, KILNOR_PROPERTYTYPE_STRING, 0, 0, "os", NULL, "other", 0, 0, NULL, NULL, NULL},
   {F_BOOL, KILNOR_PROPERTYTYPE_BOOL, 0, 0, "enabled", NULL, NULL, 0, 1, NULL, NULL, NULL},
   {F_INT64, KILNOR_PROPERTYTYPE_INT64, 0, 0, "size", NULL, NULL, 7, 0, NULL, NULL, NULL},
   {F_BLOB, KILNOR_PROPERTYTYPE_BLOB, 0, 0, "data", NULL, NULL, 0, 0, NULL, NULL, NULL},
   {T_STR, KILNOR_PROPERTYTYPE_STRING, 1, 0, "mode", "mode", NULL, 0, 0, NULL, NULL, NULL},
   {C_INT, KILNOR_PROPERTYTYPE_INTEGER, 2, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, NULL},
   {C_STR, KILNOR_PROPERTYTYPE_STRING, 2, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, NULL},
   {N_INT, KILNOR_PROPERTYTYPE_INTEGER, 3, 0, NULL, NULL, NULL, 0, 0, NULL, NULL, NULL},
   {T_MAPPED, KILNOR_PROPERTYTYPE_STRING, 1, 0, "mode", "mode", NULL, 0, 0,
    "[monitor_dev=hbznet][MONITOR_DEV=hbznet]", "[hbznet=monitor_dev][HBZNET=monitor_dev]", NULL},
   {T_INT, KILNOR_PROPERTYTYPE_INTEGER, 1, 0, "n", "n", NULL, 0, 0, NULL, NULL, NULL},
   {T_BOOL, KILNOR_PROPERTYTYPE_BOOL, 1, 0, "flag", "flag", NULL, 0, 0, NULL, NULL, NULL},
   {T_CLASS, KILNOR_PROPERTYTYPE_INTEGER, 1, 0, "n", "val/dev/mem/class/memory/size", NULL, 0, 0,
    NULL, NULL, NULL},
   {0, 1, 0, 0, "", NULL, NULL, 0, 0, NULL, NULL, NULL},
};

// Backing value of the computed integer slot. It is a global, so it survives from one test to the
// next.
int computedValue;
KilnorError
ComputedGetInt(KilnorHandleRecord *, int, int32_t *out)
{
   *out = computedValue;
   return KILNOR_OK;
}
KilnorError
ComputedSetInt(KilnorHandleRecord *, int, int32_t value)
{
   computedValue = value;
   return KILNOR_OK;
}

// Counts hook calls; a test that installs CountEvent resets it first.
int events;
void
CountEvent(KilnorHandleRecord *, int type)
{
   EXPECT_EQ(1, type);
   events++;
}

const int kObjType = KILNOR_HANDLETYPE_SNAPSHOT;

// A list_ handle and a registered object type are ready in each test. A test releases what else it
// creates, or the count in TearDown fails.
class KilnorPropertyTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Comes first, since the list made at the end of SetUp is itself a handle.
      ASSERT_EQ(KILNOR_OK, KilnorHandles_Init());
      /* The slot of a table registered once per process: given back at the end. */
      savedTable_ = KilnorPropertyTables_Get(38);
      KilnorPropertyTables_Set(38, listTable);
      ops_ = KilnorTypeOps();
      // Only the integer callbacks are filled in. The string ones stay empty, which is what makes
      // C_STR an unrecognized property later on.
      ops_.GetIntProperty = ComputedGetInt;
      ops_.SetIntProperty = ComputedSetInt;
      KilnorHandleType_Register(kObjType, &ops_, objectTable);
      ASSERT_EQ(KILNOR_OK, KilnorPropertyList_CreateWithValues(&list_, 0));
   }
   void TearDown() override
   {
      // Must come before the active count below, because list_ is itself an active handle.
      Kilnor_ReleaseHandle(list_);
      KilnorHandleType_Register(kObjType, NULL, NULL);
      KilnorPropertyTables_Set(38, savedTable_);
      // The hook is global, so it is cleared here even when a test returned early from a failed
      // assertion.
      kilnorHandleHooks.fireEvent = NULL;
      // Leak check for the whole test: one missing Kilnor_ReleaseHandle anywhere leaves the count
      // above 0.
      EXPECT_EQ(0, KilnorHandles_GetActiveCount());
   }

   /* An object of the test type whose writes are taken (a working copy). */
   KilnorHandleRecord *NewObject(KilnorFile *file)
   {
      // The file may be NULL for objects that use no object-file rows. The caller owns the new
      // handle and releases it through rec->id.
      KilnorHandleRecord *rec = KilnorHandle_Create(kObjType, file, NULL, NULL);
      rec->isWorkingCopy = TRUE;
      return rec;
   }

   // Kept as a member because its address is registered; StorageKinds changes it and registers it
   // again.
   KilnorTypeOps ops_;
   KilnorHandle list_ = 0;
   const KilnorPropertyDesc *savedTable_ = NULL;
};

TEST_F(KilnorPropertyTest, ListValuesOfEveryType)
{
   KilnorHandle other;
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_CreateWithValues(&other, 0));
   uint8_t blob[3] = {1, 0, 2};
   // The cast on the 64-bit value is required: a variadic call converts nothing, and the reader
   // takes eight bytes. A blob takes two arguments, bytes then size, and the final 0 ends the
   // list. The blob is a stack array, so unlike AddValues this call cannot take the buffer over.
   ASSERT_EQ(KILNOR_OK, Kilnor_SetProperties(list_, P_INT, -5, P_STR, "abc", P_BOOL, 1,
                                             P_HANDLE, other, P_INT64, (int64_t)0x123456789aLL,
                                             P_BLOB, blob, 3, 0));
   // One reference from creation and one held by the list entry.
   EXPECT_EQ(2, KilnorHandle_GetRefCount(other));

   int32_t i = 0;
   char *s = NULL;
   Bool b = FALSE;
   KilnorHandle h = 0;
   int64_t i64 = 0;
   int32_t blobSize = 0;
   void *blobBytes = NULL;
   // Here a blob takes its size pointer first and its bytes pointer second, the reverse of the
   // order when setting.
   ASSERT_EQ(KILNOR_OK, Kilnor_GetProperties(list_, P_INT, &i, P_STR, &s, P_BOOL, &b, P_HANDLE,
                                             &h, P_INT64, &i64, P_BLOB, &blobSize, &blobBytes,
                                             0));
   EXPECT_EQ(-5, i);
   EXPECT_STREQ("abc", s);
   EXPECT_TRUE(b);
   EXPECT_EQ(other, h);
   // Reading a handle property hands out a reference of its own, so the count goes from 2 to 3 and
   // h must be released.
   EXPECT_EQ(3, KilnorHandle_GetRefCount(other));
   EXPECT_EQ(0x123456789aLL, i64);
   ASSERT_EQ(3, blobSize);
   EXPECT_EQ(0, memcmp(blob, blobBytes, 3));
   free(s);
   free(blobBytes);
   Kilnor_ReleaseHandle(h);

   /* Setting again replaces: the old handle's reference goes. */
   ASSERT_EQ(KILNOR_OK, Kilnor_SetProperties(list_, P_HANDLE, 0, 0));
   // Trace: 3 after the read, 2 once h is released, 1 when the entry is overwritten with 0. The
   // entry itself stays in the list, so its count is still 1.
   EXPECT_EQ(1, KilnorHandle_GetRefCount(other));
   EXPECT_EQ(1, KilnorPropertyList_Count(list_, P_HANDLE));
   Kilnor_ReleaseHandle(other);
}

TEST_F(KilnorPropertyTest, AListStopsAtItsFirstError)
{
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_INT, 4, P_BOOL, 1, 0));
   int32_t a = 0;
   int32_t b = 99;
   EXPECT_EQ(KILNOR_OK, Kilnor_GetProperties(list_, 0));
   // P_INT is delivered before the failure, so a becomes 4. The third pair is not reached and b
   // keeps its 99: a failed call can leave some outputs filled.
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY,
             Kilnor_GetProperties(list_, P_INT, &a, P_UNKNOWN, &b, P_INT, &b, 0));
   EXPECT_EQ(4, a);
   EXPECT_EQ(99, b);
   /* Known id, not in the list: an error for the handle call, not for GetValues. */
   char *s = (char *)"untouched";
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY, Kilnor_GetProperties(list_, P_STR, &s, 0));
   // Set again so that the check below depends on this call alone. The pointer is a literal and
   // must not be freed.
   s = (char *)"untouched";
   // The absent P_STR is skipped and reading goes on, so b does get its 4.
   EXPECT_EQ(KILNOR_OK, KilnorPropertyList_GetValues(list_, P_STR, &s, P_INT, &b, 0));
   EXPECT_STREQ("untouched", s);
   EXPECT_EQ(4, b);
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY, KilnorPropertyList_GetValues(list_, P_UNKNOWN, &b, 0));
   EXPECT_EQ(KILNOR_INVALID_HANDLE, Kilnor_GetProperties(12345, P_INT, &a, 0));
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorPropertyList_GetValues(0, P_INT, &a, 0));
}

TEST_F(KilnorPropertyTest, RepeatedIdsIndexAndRemove)
{
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_STR, "one", 0));
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_STR, "two", P_INT, 3, 0));
   EXPECT_EQ(2, KilnorPropertyList_Count(list_, P_STR));
   char *first = NULL;
   char *second = NULL;
   int32_t n = 0;
   // The index counts within one id, from 0, and not over the whole list. P_STR 1 is "two" and
   // P_INT 0 is 3, although that integer is the third entry. The pairs may come in any order.
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_GetIndexedValues(list_, 0, P_STR, 1, &second, P_STR, 0,
                                                            &first, P_INT, 0, &n, 0));
   EXPECT_STREQ("one", first);
   EXPECT_STREQ("two", second);
   EXPECT_EQ(3, n);
   free(first);
   free(second);
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY,
             KilnorPropertyList_GetIndexedValues(list_, 0, P_STR, 2, &first, 0));

   // Takes out the first entry with that id only, so "two" is left.
   EXPECT_EQ(KILNOR_OK, KilnorPropertyList_Remove(list_, P_STR));
   char *left = NULL;
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_GetValues(list_, P_STR, &left, 0));
   EXPECT_STREQ("two", left);
   free(left);
   EXPECT_EQ(KILNOR_OK, KilnorPropertyList_Clear(list_));
   EXPECT_EQ(0, KilnorPropertyList_Count(list_, P_INT));
   // Counting on handle 0 yields 0, while removing from it is an error.
   EXPECT_EQ(0, KilnorPropertyList_Count(0, P_INT));
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorPropertyList_Remove(0, P_INT));

   /* A blob added is taken over by the list, not copied. */
   void *owned = malloc(5);
   memset(owned, 7, 5);
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_BLOB, owned, 5, 0));
}

// Serializes a list into a string that can be compared, and reports the result through err. A NULL
// buffer becomes an empty string, so a caller needs err to tell failure from an empty list.
std::string
Bytes(KilnorHandle list, KilnorError *err, Bool onlyModified = FALSE)
{
   // Both outputs start with junk, so Serialize has to overwrite buf on failure as well: left at
   // 1, it would be read as a real address just below.
   uint32_t size = 77;
   uint8_t *buf = (uint8_t *)1;
   *err = KilnorPropertyList_Serialize(list, onlyModified, &size, &buf);
   std::string out = buf != NULL ? std::string((const char *)buf, size) : "";
   free(buf);
   return out;
}

TEST_F(KilnorPropertyTest, ByteFormReadBackWithPythonStruct)
{
   KilnorError err;
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_INT, 7, 0));
   // A record is a 12-byte header and its value: 12 + 4 for the integer. The string below also
   // gives 16, because "abc" is stored with its closing NUL.
   EXPECT_EQ(16u, Bytes(list_, &err).size());
   KilnorPropertyList_Clear(list_);
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_STR, "abc", 0));
   EXPECT_EQ(16u, Bytes(list_, &err).size());

   uint8_t blob[2] = {0xfe, 0x01};
   void *blobCopy = malloc(2);
   memcpy(blobCopy, blob, 2);
   // Joins the "abc" entry still in the list, which is why the string comes first in the expected
   // output.
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_INT, -2, P_BOOL, 1, P_INT64,
                                                     (int64_t)-0x100000002LL, P_BLOB, blobCopy,
                                                     2, 0));
   std::string bytes = Bytes(list_, &err);
   ASSERT_EQ(KILNOR_OK, err);

   // A writable array, since mkdtemp replaces the X characters in place.
   char dir[] = "/tmp/kilnorPropsXXXXXX";
   ASSERT_NE(nullptr, mkdtemp(dir));
   std::string bin = std::string(dir) + "/list.bin";
   FILE *f = fopen(bin.c_str(), "wb");
   ASSERT_NE(nullptr, f);
   fwrite(bytes.data(), 1, bytes.size(), f);
   // Closing flushes the buffered bytes, so the other process sees the complete file.
   fclose(f);
   // An independent decoder: it would expose a layout mistake that the writer and reader here
   // share. It unpacks three little-endian 32-bit words (id, type, length), then the value with no
   // padding. The script sits inside shell double quotes, so it uses single quotes, and four
   // backslashes in C end up as one in Python.
   std::string cmd =
      "python3 -c \"import struct,sys\n"
      "d=open(sys.argv[1],'rb').read(); o=0; r=[]\n"
      "while o+12<=len(d):\n"
      "  i,t,n=struct.unpack_from('<III',d,o); v=d[o+12:o+12+n]; o+=12+n\n"
      "  r.append('%d:%d:%s'%(i,t,{1:lambda:str(struct.unpack('<i',v)[0]),"
      "3:lambda:str(v[0]),5:lambda:str(struct.unpack('<q',v)[0]),"
      "2:lambda:v.rstrip(b'\\\\0').decode()+'|',6:lambda:v.hex()}[t]()))\n"
      "print(' '.join(r), o==len(d))\" " + bin;
   FILE *p = popen(cmd.c_str(), "r");
   ASSERT_NE(nullptr, p);
   char line[512] = "";
   ASSERT_NE(nullptr, fgets(line, sizeof line, p));
   pclose(p);
   // The bar after abc marks where the string ends, so stray bytes would show. The 64-bit value
   // -0x100000002 prints as -4294967298 and needs more than 32 bits. True means that the records
   // used up the file exactly.
   EXPECT_STREQ("9101:2:abc| 9100:1:-2 9102:3:1 9104:5:-4294967298 9105:6:fe01 True\n", line);
   unlink(bin.c_str());
   rmdir(dir);

   /* Round trip into a fresh list. */
   KilnorHandle copy;
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_CreateWithValues(&copy, 0));
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_Deserialize(copy, (const uint8_t *)bytes.data(),
                                                       (uint32_t)bytes.size()));
   EXPECT_EQ(bytes, Bytes(copy, &err));
   Kilnor_ReleaseHandle(copy);

   /* A handle entry fails the whole call. */
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_HANDLE, list_, 0));
   // The other entries could be written, yet no partial output is returned.
   EXPECT_EQ("", Bytes(list_, &err));
   EXPECT_EQ(KILNOR_INVALID_ARG, err);
   // The list was holding its own handle; without that entry TearDown releases a list that does
   // not refer to itself.
   KilnorPropertyList_Remove(list_, P_HANDLE);
}

/* One entry a round-trip case adds: an int, a string, or a blob of the given bytes. */
struct RoundTripEntry {
   int id;
   const char *text;   /* P_STR: the string; P_BLOB: the bytes ("" for an empty blob) */
   // Read for P_INT only.
   int32_t number;
};

TEST_F(KilnorPropertyTest, RoundTripReturnsWhatWasWritten)
{
   const struct {
      const char *what;
      std::vector<RoundTripEntry> entries;
   } cases[] = {
      {"nothing", {}},
      {"an empty blob alone", {{P_BLOB, "", 0}}},
      {"an empty blob last", {{P_INT, nullptr, 7}, {P_STR, "x", 0}, {P_BLOB, "", 0}}},
      {"empty blobs between", {{P_BLOB, "", 0}, {P_INT, nullptr, 1}, {P_BLOB, "ab", 0}}},
      {"repeated ids keep every entry",
       {{P_STR, "a", 0}, {P_INT, nullptr, 1}, {P_STR, "b", 0}, {P_INT, nullptr, 2},
        {P_BLOB, "", 0}, {P_BLOB, "z", 0}, {P_STR, "c", 0}}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      KilnorPropertyList_Clear(list_);
      for (const RoundTripEntry &e : c.entries) {
         if (e.id == P_INT) {
            ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_INT, e.number, 0));
         } else if (e.id == P_STR) {
            ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_STR, e.text, 0));
         } else {
            size_t n = strlen(e.text);
            // An empty blob is passed as NULL with size 0, so the cases also cover an entry that
            // has no buffer.
            void *bytes = n > 0 ? malloc(n) : NULL;   /* the list takes the buffer over */
            if (n > 0) {
               memcpy(bytes, e.text, n);
            }
            ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_BLOB, bytes, (int32_t)n, 0));
         }
      }
      KilnorError err;
      std::string bytes = Bytes(list_, &err);
      ASSERT_EQ(KILNOR_OK, err);
      KilnorHandle copy;
      ASSERT_EQ(KILNOR_OK, KilnorPropertyList_CreateWithValues(&copy, 0));
      // For the empty list this passes size 0 with a pointer that is not NULL, since
      // std::string::data() never returns NULL. That is accepted, whereas NULL with size 0 is
      // refused.
      EXPECT_EQ(KILNOR_OK, KilnorPropertyList_Deserialize(copy, (const uint8_t *)bytes.data(),
                                                          (uint32_t)bytes.size()));
      EXPECT_EQ(bytes, Bytes(copy, &err));
      for (int id : {P_INT, P_STR, P_BLOB}) {
         EXPECT_EQ(KilnorPropertyList_Count(list_, id), KilnorPropertyList_Count(copy, id)) << id;
      }
      /* The n-th string entry reads back as the n-th one written. */
      int n = 0;
      for (const RoundTripEntry &e : c.entries) {
         if (e.id != P_STR) {
            continue;
         }
         char *got = NULL;
         EXPECT_EQ(KILNOR_OK, KilnorPropertyList_GetIndexedValues(copy, 0, P_STR, n++, &got, 0));
         EXPECT_STREQ(e.text, got);
         free(got);
      }
      Kilnor_ReleaseHandle(copy);
   }
}

// Builds one record by hand, lowest byte first: 9100 is 0x238C and becomes 8C 23 00 00. The length
// is a separate argument and not taken from value, so a case can state a false one.
std::string
Record(uint32_t id, uint32_t type, uint32_t len, const std::string &value)
{
   std::string r;
   for (uint32_t v : {id, type, len}) {
      for (int i = 0; i < 4; i++) {
         r.push_back((char)(v >> (8 * i)));
      }
   }
   return r + value;
}

TEST_F(KilnorPropertyTest, DeserializeRefusesBadBuffers)
{
   // The explicit size 4 is needed, because a plain literal would stop at its first zero byte.
   const std::string good = Record(P_INT, 1, 4, std::string("\x05\0\0\0", 4));
   struct {
      const char *what;
      std::string bytes;
      KilnorError err;
      int ints;       /* P_INT entries afterwards */
   } cases[] = {
      {"good", good, KILNOR_OK, 1},
      {"a header without its value", good.substr(0, 12), KILNOR_INVALID_ARG, 0},
      {"fewer bytes than a header are left", good + "\x01\x02", KILNOR_OK, 1},
      {"length past the end", good + Record(P_STR, 2, 50, "ab"), KILNOR_INVALID_ARG, 0},
      {"string without NUL", good + Record(P_STR, 2, 3, "abc"), KILNOR_INVALID_ARG, 0},
      {"value shorter than its type", good + Record(P_INT64, 5, 4, "abcd"),
       KILNOR_INVALID_ARG, 0},
      {"handle type", good + Record(P_HANDLE, 4, 4, "abcd"), KILNOR_INVALID_ARG, 0},
      {"type 7", good + Record(P_INT, 7, 1, "x"), KILNOR_INVALID_ARG, 0},
      {"id with another type", good + Record(P_INT, 2, 2, std::string("x\0", 2)),
       KILNOR_TYPE_MISMATCH, 0},
      {"huge length", good + Record(P_BLOB, 6, 0xFFFFFFF8u, "abcd"), KILNOR_INVALID_ARG, 0},
   };
   for (const auto &c : cases) {
      KilnorPropertyList_Clear(list_);
      // An entry from before the call. It survives a success, which shows that deserializing
      // appends and does not replace.
      KilnorPropertyList_AddValues(list_, P_BOOL, 1, 0);
      EXPECT_EQ(c.err, KilnorPropertyList_Deserialize(list_, (const uint8_t *)c.bytes.data(),
                                                      (uint32_t)c.bytes.size()))
         << c.what;
      EXPECT_EQ(c.ints, KilnorPropertyList_Count(list_, P_INT)) << c.what;
      /* Failure empties the whole list, earlier entries included. */
      EXPECT_EQ(c.err == KILNOR_OK ? 1 : 0, KilnorPropertyList_Count(list_, P_BOOL)) << c.what;
   }
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorPropertyList_Deserialize(list_, NULL, 0));
}

TEST_F(KilnorPropertyTest, ValueMaps)
{
   // A map is a run of [from=to] groups. Case is ignored, so Client matches CLIENT, but the whole
   // key must match, so CLIENTS comes back unchanged. A missing last bracket is tolerated, a group
   // without an equals sign is passed over, and an empty key matches empty input.
   struct {
      const char *map;
      const char *in;
      const char *out;
   } cases[] = {
      {"[monitor_dev=hbznet][MONITOR_DEV=hbznet]", "MONITOR_DEV", "hbznet"},
      {"[hbznet=monitor_dev][HBZNET=monitor_dev]", "HBZNET", "monitor_dev"},
      {"[SERVER=server][CLIENT=client]", "Client", "client"},
      {"[SERVER=server][CLIENT=client]", "CLIENTS", "CLIENTS"},
      {"[SERVER=server][CLIENT=client]", "other", "other"},
      {"[a=b", "a", "b"},
      {"[ab][a=c]", "a", "c"},
      {"[=x]", "", "x"},
   };
   for (const auto &c : cases) {
      char *out = KilnorProperty_MapValue(c.map, c.in);
      EXPECT_STREQ(c.out, out) << c.map << " " << c.in;
      // The result is the caller's to free, also when no group matched.
      free(out);
   }
}

TEST_F(KilnorPropertyTest, StorageKinds)
{
   KilnorFile *file = NULL;
   ASSERT_EQ(KILNOR_OK, KilnorFile_Create(NULL, NULL, KILNOR_HANDLETYPE_VM, &file));
   KilnorHandleRecord *rec = NewObject(file);
   // The record goes on reading and writing the file below, so it keeps the file alive without
   // this reference.
   KilnorFile_Release(file);
   KilnorHandle h = rec->id;
   // Reset before the hook is installed, as the counter is shared between tests.
   events = 0;
   kilnorHandleHooks.fireEvent = CountEvent;

   /* Object file: defaults while missing, then the stored values. */
   int32_t i = 0;
   char *s = NULL;
   Bool b = FALSE;
   int64_t i64 = 0;
   ASSERT_EQ(KILNOR_OK, Kilnor_GetProperties(h, F_INT, &i, F_STR_DEF, &s, F_BOOL, &b, F_INT64,
                                             &i64, 0));
   EXPECT_EQ(256, i);
   EXPECT_STREQ("other", s);
   EXPECT_TRUE(b);
   EXPECT_EQ(7, i64);
   free(s);
   // F_STR has no default in its row, so a missing value is an error here, unlike F_STR_DEF.
   EXPECT_EQ(KILNOR_NOT_FOUND, Kilnor_GetProperties(h, F_STR, &s, 0));

   uint8_t blob[4] = {0, 1, 2, 255};
   ASSERT_EQ(KILNOR_OK, Kilnor_SetProperties(h, F_INT, 1024, F_STR, "a<b>&c", F_BOOL, 0, F_INT64,
                                             (int64_t)42, F_BLOB, blob, 4, 0));
   // One event for each of the five properties, not one per call.
   EXPECT_EQ(5, events);
   int32_t blobSize = 0;
   void *blobBytes = NULL;
   ASSERT_EQ(KILNOR_OK, Kilnor_GetProperties(h, F_INT, &i, F_STR, &s, F_BOOL, &b, F_INT64, &i64,
                                             F_BLOB, &blobSize, &blobBytes, 0));
   EXPECT_EQ(1024, i);
   EXPECT_STREQ("a<b>&c", s);
   EXPECT_FALSE(b);
   EXPECT_EQ(42, i64);
   ASSERT_EQ(4, blobSize);
   EXPECT_EQ(0, memcmp(blob, blobBytes, 4));
   free(s);
   free(blobBytes);

   /* Tarn without a context, computed slots, not stored. */
   EXPECT_EQ(KILNOR_NOT_FOUND, Kilnor_GetProperties(h, T_STR, &s, 0));
   EXPECT_EQ(KILNOR_NOT_FOUND, Kilnor_SetProperties(h, T_STR, "x", 0));
   ASSERT_EQ(KILNOR_OK, Kilnor_SetProperties(h, C_INT, 31, 0));
   // Changing the global behind the property's back proves that the read runs the callback: 31 was
   // set and 32 comes back.
   computedValue++;
   ASSERT_EQ(KILNOR_OK, Kilnor_GetProperties(h, C_INT, &i, 0));
   EXPECT_EQ(32, i);
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY, Kilnor_GetProperties(h, C_STR, &s, 0));
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY, Kilnor_SetProperties(h, C_STR, "y", 0));
   // A nonzero start value shows that the read of an unstored property really writes 0 and reports
   // success.
   i = 5;
   EXPECT_EQ(KILNOR_OK, Kilnor_GetProperties(h, N_INT, &i, 0));
   EXPECT_EQ(0, i);
   // P_INT exists in the list table, but a handle accepts only the ids of its own table.
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY, Kilnor_GetProperties(h, P_INT, &i, 0));

   /* A list applied to the handle; an id outside its table stops it. */
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_AddValues(list_, P_INT, 1, 0));
   KilnorHandle apply;
   ASSERT_EQ(KILNOR_OK, KilnorPropertyList_CreateWithValues(&apply, 0));
   KilnorHandleRecord *applyRec = KilnorHandle_Find(apply, 0, NULL);
   // The entry is linked in by hand because F_INT belongs to the object type's table, not to the
   // list table in slot 38. calloc leaves the remaining fields zero, and the list owns the entry
   // from here on.
   KilnorPropertyEntry *e = (KilnorPropertyEntry *)calloc(1, sizeof *e);
   e->value.id = F_INT;
   e->value.type = KILNOR_PROPERTYTYPE_INTEGER;
   e->value.u.intValue = 2048;
   ((KilnorPropertyList *)applyRec->object)->first = e;
   int before = events;
   ASSERT_EQ(KILNOR_OK, KilnorHandle_ApplyPropertyList(h, apply));
   EXPECT_EQ(before, events);   /* no events when applying */
   ASSERT_EQ(KILNOR_OK, Kilnor_GetProperties(h, F_INT, &i, 0));
   EXPECT_EQ(2048, i);
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY, KilnorHandle_ApplyPropertyList(h, list_));
   // The second argument must be a property list; a valid handle of another type is a bad
   // argument, while a bad target is a bad handle.
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorHandle_ApplyPropertyList(h, h));
   EXPECT_EQ(KILNOR_INVALID_HANDLE, KilnorHandle_ApplyPropertyList(0, apply));
   Kilnor_ReleaseHandle(apply);

   /* Every property into a list: an error drops the list, missing strings are left out. */
   KilnorHandle all = 5;
   // The missing T_STR is passed over, then C_STR fails for want of a string callback. The output,
   // preset to 5, is reset to 0.
   EXPECT_EQ(KILNOR_UNRECOGNIZED_PROPERTY, KilnorHandle_GetAllProperties(rec, &all));
   EXPECT_EQ(0, all);
   // With C_STR now merely not found, it is left out like other missing strings. The run gets as
   // far as T_INT, where the same error on an integer is fatal.
   ops_.GetStringProperty = [](KilnorHandleRecord *, int, char **) -> KilnorError {
      return KILNOR_NOT_FOUND;
   };
   KilnorHandleType_Register(kObjType, &ops_, objectTable);
   EXPECT_EQ(KILNOR_NOT_FOUND, KilnorHandle_GetAllProperties(rec, &all));   /* Tarn int */
   EXPECT_EQ(0, all);
   const KilnorPropertyDesc *table = rec->propertyTable;
   // Rows F_INT, F_STR, F_STR_DEF, T_STR and N_INT, closed by a zeroed row. No integer row here
   // needs Tarn, so the call can succeed with T_STR as the one omission.
   static const KilnorPropertyDesc allTable[] = {objectTable[0], objectTable[1], objectTable[2],
                                                 objectTable[6], objectTable[9], {}};
   rec->propertyTable = allTable;
   ASSERT_EQ(KILNOR_OK, KilnorHandle_GetAllProperties(rec, &all));
   EXPECT_EQ(1, KilnorPropertyList_Count(all, F_INT));
   EXPECT_EQ(1, KilnorPropertyList_Count(all, F_STR));
   EXPECT_EQ(1, KilnorPropertyList_Count(all, F_STR_DEF));
   EXPECT_EQ(0, KilnorPropertyList_Count(all, T_STR));
   EXPECT_EQ(1, KilnorPropertyList_Count(all, N_INT));
   Kilnor_ReleaseHandle(all);
   // Puts the registered table back before the handle is used again and released.
   rec->propertyTable = table;

   /* Writes are refused on an object that is not being edited. */
   rec->isWorkingCopy = FALSE;
   EXPECT_EQ(KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE, Kilnor_SetProperties(h, F_INT, 1, 0));
   Kilnor_ReleaseHandle(h);
}

// Returns void because ASSERT_GE needs it; a failure leaves this helper only and the caller
// carries on.
void
DeclareValue(TarnDb *db, const char *path, TarnDataType type)
{
   TarnSchemaInfo si;
   // Fields not set below must be zero, not stack contents.
   memset(&si, 0, sizeof si);
   si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
   si.dataType = type;
   ASSERT_GE(Tarn_AddSchema(db, path, &si), 0) << path;
}

TEST_F(KilnorPropertyTest, TarnStorageMapsAndDeviceClass)
{
   TarnDb *db = NULL;
   ASSERT_EQ(TARN_S_OK, Tarn_AllocDb(&db));
   // Parents are declared before their children. The object reads under /vm/ and writes under
   // /in/, so the two directions can be checked apart.
   const struct {
      const char *path;
      TarnDataType type;
   } schema[] = {
      {"/vm/", TARN_TYPE_NONE}, {"/vm/mode/", TARN_TYPE_STR}, {"/vm/n/", TARN_TYPE_INT},
      {"/vm/flag/", TARN_TYPE_BOOL}, {"/in/", TARN_TYPE_NONE}, {"/in/mode/", TARN_TYPE_STR},
      {"/in/n/", TARN_TYPE_INT}, {"/in/flag/", TARN_TYPE_BOOL}, {"/in/val/", TARN_TYPE_NONE},
      {"/in/val/dev/", TARN_TYPE_NONE}, {"/in/val/dev/mem/", TARN_TYPE_NONE},
      {"/in/val/dev/mem/class/", TARN_TYPE_ONEOF},
      {"/in/val/dev/mem/class/memory/", TARN_TYPE_NONE},
      {"/in/val/dev/mem/class/memory/size/", TARN_TYPE_INT},
      {"/in/val/dev/mem/class/disk/", TARN_TYPE_NONE},
   };
   for (const auto &d : schema) {
      DeclareValue(db, d.path, d.type);
   }
   // A second context on the same database, used to look at the object's writes and to plant
   // values for it to read.
   TarnCtx *check = NULL;
   ASSERT_EQ(TARN_S_OK, Tarn_AllocCtx(db, &check));

   KilnorHandleRecord *rec = NewObject(NULL);
   ASSERT_EQ(TARN_S_OK, Tarn_AllocCtx(db, &rec->tarnCtx));   /* freed with the record */
   rec->tarnPath = strdup("/vm/");
   rec->tarnSetPath = strdup("/in/");
   KilnorHandle h = rec->id;

   // T_MAPPED goes through the write map, so MONITOR_DEV is stored as hbznet. T_CLASS is stored
   // under its long write path, appended to /in/.
   ASSERT_EQ(KILNOR_OK, Kilnor_SetProperties(h, T_MAPPED, "MONITOR_DEV", T_INT, 12, T_BOOL, 1,
                                             T_CLASS, 4096, 0));
   char buf[256];
   ASSERT_GE(Tarn_Get(check, "/in/mode", buf, sizeof buf), 0);
   EXPECT_STREQ("hbznet", buf);
   ASSERT_GE(Tarn_Get(check, "/in/val/dev/mem/class", buf, sizeof buf), 0);
   // Nothing set this node directly: writing the size below memory selected that branch of the
   // one-of node.
   EXPECT_STREQ("memory", buf);
   int32_t n = 0;
   ASSERT_GE(Tarn_GetInt(check, "/in/val/dev/mem/class/memory/size", &n), 0);
   EXPECT_EQ(4096, n);

   ASSERT_GE(Tarn_Set(check, "/vm/mode", "HBZNET"), 0);
   ASSERT_GE(Tarn_SetInt(check, "/vm/n", -3), 0);
   ASSERT_GE(Tarn_SetBool(check, "/vm/flag", TRUE), 0);
   char *mode = NULL;
   Bool flag = FALSE;
   ASSERT_EQ(KILNOR_OK, Kilnor_GetProperties(h, T_MAPPED, &mode, T_INT, &n, T_BOOL, &flag, 0));
   EXPECT_STREQ("monitor_dev", mode);
   // -3 was planted under /vm/, while the object wrote 12 under /in/, so the read came from the
   // read path.
   EXPECT_EQ(-3, n);
   EXPECT_TRUE(flag);
   free(mode);
   ASSERT_GE(Tarn_Set(check, "/vm/mode", "other"), 0);
   ASSERT_EQ(KILNOR_OK, Kilnor_GetProperties(h, T_MAPPED, &mode, 0));
   // A value that is not in the read map comes through as it is.
   EXPECT_STREQ("other", mode);
   free(mode);

   /* A path the database does not know is a Tarn failure. */
   free(rec->tarnSetPath);
   rec->tarnSetPath = strdup("/nowhere/");
   EXPECT_EQ(KILNOR_TARN_ERROR, Kilnor_SetProperties(h, T_INT, 1, 0));

   /* A sub-object writes through the device hook, which refuses a path outside "/val/dev/". */
   KilnorDevice_Setup();
   KilnorHandleRecord *dev = KilnorHandle_Create(KILNOR_HANDLETYPE_DISK, NULL, rec, NULL);
   dev->propertyTable = objectTable;
   // Borrowed from the parent record, not a context of its own.
   dev->tarnCtx = rec->tarnCtx;
   dev->tarnSetPath = strdup("/in/");
   KILNOR_LOCK(dev);
   // Row 11 is T_INT, whose path becomes /in/n and so lacks the required part.
   EXPECT_EQ(KILNOR_INVALID_ARG, KilnorHandle_SetIntProperty(dev, &objectTable[11], T_INT, 5));
   KILNOR_UNLOCK(dev);
   // A record frees its context when it goes, so without this the parent's context would be freed
   // twice.
   dev->tarnCtx = NULL;
   Kilnor_ReleaseHandle(dev->id);

   Kilnor_ReleaseHandle(h);
   Tarn_FreeCtx(check);
   // Runs after the record and the check context are gone; a result of 0 shows that nothing still
   // holds the database.
   EXPECT_EQ(0u, Tarn_ReleaseDb(db));
}

TEST_F(KilnorPropertyTest, PathPropertyJoinsTheFileDirectory)
{
   char dir[] = "/tmp/kilnorPathXXXXXX";
   ASSERT_NE(nullptr, mkdtemp(dir));
   std::string path = std::string(dir) + "/vm.ryx";
   KilnorFile *file = NULL;
   ASSERT_EQ(KILNOR_OK, KilnorFile_Create(NULL, path.c_str(), KILNOR_HANDLETYPE_VM, &file));
   KilnorHandleRecord *rec = NewObject(file);
   KilnorFile_Release(file);
   char *out = NULL;
   ASSERT_EQ(KILNOR_OK, Kilnor_SetProperties(rec->id, F_STR, "disk.rydk", 0));
   ASSERT_EQ(KILNOR_OK, Kilnor_GetPathProperty(rec->id, F_STR, &out));
   // A relative value is joined to the directory of the object's file; the absolute path further
   // down comes back unchanged.
   EXPECT_EQ(std::string(dir) + "/disk.rydk", out);
   free(out);
   ASSERT_EQ(KILNOR_OK, Kilnor_SetProperties(rec->id, F_STR, "/abs/disk.rydk", 0));
   ASSERT_EQ(KILNOR_OK, Kilnor_GetPathProperty(rec->id, F_STR, &out));
   EXPECT_STREQ("/abs/disk.rydk", out);
   free(out);
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_GetPathProperty(rec->id, F_STR, NULL));
   EXPECT_EQ(KILNOR_INVALID_ARG, Kilnor_GetPathProperty(0, F_STR, &out));
   Kilnor_ReleaseHandle(rec->id);
   // rmdir only removes an empty directory, so the file has to go first.
   unlink(path.c_str());
   rmdir(dir);
}

}  // namespace
