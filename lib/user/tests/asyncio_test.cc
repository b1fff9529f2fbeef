// Timed reads and writes on socket pairs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "user/asyncio.h"

namespace {

// Runs the AsyncIO waits, reads and writes against one end of a connected socket pair while the
// test, or a helper thread, plays the peer on the other end. Pair owns both descriptors and closes
// them when the test ends. The transfer calls return success only for a complete transfer, and
// report through n how many bytes moved even when they fail.
struct Pair {
   int fd[2];
   Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd)); }
   ~Pair()
   {
      for (int f : fd) {
         if (f >= 0) {
            close(f);
         }
      }
   }
   // The -1 keeps the destructor from closing the number again.
   void Close(int i) { close(fd[i]); fd[i] = -1; }
};

TEST(AsyncIO, WaitsTimeOutAndSeeData)
{
   Pair p;
   EXPECT_FALSE(AsyncIO_WaitReadTimeout(p.fd[0], 0));
   EXPECT_FALSE(AsyncIO_WaitReadTimeout(p.fd[0], 30));
   // A fresh socket has buffer space, so it is writable without waiting.
   EXPECT_TRUE(AsyncIO_WaitWriteTimeout(p.fd[0], 0));
   ASSERT_EQ(1, write(p.fd[1], "x", 1));
   EXPECT_TRUE(AsyncIO_WaitReadTimeout(p.fd[0], 100));
   // A negative time-out fails even when the descriptor is ready.
   EXPECT_FALSE(AsyncIO_WaitReadTimeout(p.fd[0], -1));
   EXPECT_FALSE(AsyncIO_WaitWriteTimeout(p.fd[0], -1));
   EXPECT_FALSE(AsyncIO_WaitReadTimeout(-1, 10));   // POLLNVAL
}

TEST(AsyncIO, ReadAfterPeerClosedIsFalseWithZero)
{
   Pair p;
   p.Close(1);
   char buf[8];
   ssize_t n = 99;
   EXPECT_FALSE(AsyncIO_ReadTimeout(p.fd[0], buf, sizeof buf, &n, 100));
   EXPECT_EQ(0, n);
}

TEST(AsyncIO, ReadAllReportsPartialData)
{
   Pair p;
   std::vector<char> out(60, 'a');
   ASSERT_EQ(60, write(p.fd[1], out.data(), out.size()));
   char buf[100];
   ssize_t n = 0;
   // Only 60 of the 100 bytes ever arrive: the call fails, but n still tells how much was read.
   EXPECT_FALSE(AsyncIO_ReadAllTimeout(p.fd[0], buf, sizeof buf, &n, 100));
   EXPECT_EQ(60, n);
   // A zero-length read succeeds despite the negative time-out, as there is nothing to wait for.
   EXPECT_TRUE(AsyncIO_ReadAllTimeout(p.fd[0], buf, 0, &n, -1));
   EXPECT_EQ(0, n);
}

TEST(AsyncIO, ReadAllGathersChunks)
{
   Pair p;
   std::thread writer([&] {
      for (int i = 0; i < 10; i++) {
         char chunk[10];
         memset(chunk, '0' + i, sizeof chunk);
         EXPECT_EQ(10, write(p.fd[1], chunk, sizeof chunk));
         // The pauses spread the data over time, so a single read is unlikely to get all 100
         // bytes.
         usleep(2000);
      }
   });
   char buf[100];
   ssize_t n = 0;
   EXPECT_TRUE(AsyncIO_ReadAllTimeout(p.fd[0], buf, sizeof buf, &n, 5000));
   writer.join();
   EXPECT_EQ(100, n);
   EXPECT_EQ('0', buf[0]);
   EXPECT_EQ('9', buf[99]);
}

TEST(AsyncIO, WriteAllStopsWhenNobodyReads)
{
   Pair p;
   // On a blocking descriptor, a write larger than the free buffer space could sleep in the kernel
   // past the time-out.
   ASSERT_TRUE(AsyncIO_MakeNonBlocking(p.fd[0]));
   EXPECT_TRUE(fcntl(p.fd[0], F_GETFL) & O_NONBLOCK);
   std::vector<char> big(8 << 20, 'z');
   ssize_t n = -1;
   EXPECT_FALSE(AsyncIO_WriteAllTimeout(p.fd[0], big.data(), big.size(), &n, 100));
   EXPECT_GT(n, 0);
   EXPECT_LT(n, (ssize_t)big.size());
   EXPECT_FALSE(AsyncIO_WriteAllTimeout(p.fd[0], big.data(), 1, &n, -1));
   EXPECT_EQ(0, n);
}

TEST(AsyncIO, WriteAllDeliversEverything)
{
   Pair p;
   std::vector<char> big(1 << 20);
   for (size_t i = 0; i < big.size(); i++) {
      big[i] = (char)(i * 7);
   }
   std::vector<char> got;
   std::thread reader([&] {
      char buf[65536];
      ssize_t r;
      while ((r = read(p.fd[1], buf, sizeof buf)) > 0) {
         got.insert(got.end(), buf, buf + r);
      }
   });
   ssize_t n = 0;
   EXPECT_TRUE(AsyncIO_WriteAllTimeout(p.fd[0], big.data(), big.size(), &n, 5000));
   EXPECT_EQ((ssize_t)big.size(), n);
   // Closing this end makes the reader's read return 0; without it the join would wait forever.
   p.Close(0);
   reader.join();
   EXPECT_EQ(big, got);
   EXPECT_FALSE(AsyncIO_MakeNonBlocking(-1));
}

}  // namespace
