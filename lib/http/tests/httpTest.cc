/*
 * HTTP GET against the stand-in's HTTP mode: bodies, redirections and
 * their bound, error statuses, truncated or oversized headers, time-outs,
 * the proxy from http_proxy, and URL parsing.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "../../../tests/peers/peerUtil.h"
#include "http/http.h"
#include "http/tests/responseFuzzBody.h"
#include "user/log.h"

namespace {

class HttpGet : public ::testing::Test {
protected:
   peers::TempDir dir;
   peers::Process server;
   int port = -1;

   void SetUp() override
   {
      unsetenv("http_proxy");
      port = peers::StartStub(server, { "--http", "--record", dir / "rec" });
      ASSERT_GT(port, 0);
      Http_SetTimeout(5000);
   }
   void TearDown() override { unsetenv("http_proxy"); }

   std::string Url(const std::string &path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

   /* Fetches url; the body, and the result and flag through the pointers. */
   std::string Get(const std::string &url, bool *ok, int *flag)
   {
      FILE *f = tmpfile();
      *flag = -7;
      *ok = Http_GetData(url.c_str(), f, flag);
      std::string body;
      if (*ok) {
         EXPECT_EQ(0L, ftell(f)) << "rewound after success";
      }
      rewind(f);
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
         body.append(buf, n);
      }
      fclose(f);
      return body;
   }
};

TEST_F(HttpGet, BodiesRedirectsAndFailures)
{
   struct Case {
      const char *path;
      bool ok;
      int flag;   /* -7: left alone */
      std::string body;
   } cases[] = {
      { "/file.txt", true, -7, "hello body\n" },
      { "/binary", true, -7, std::string("ab\0cd\x01\xff", 7) },
      { "/redirect", true, -7, "hello body\n" },
      { "/redirect-noblank", true, -7, "redirect page" },
      { "/loop", false, 1, "" },
      { "/404", false, 1, "" },
      { "/503", false, 1, "" },
      { "/noend", false, 1, "" },
      { "/bigheaders", false, 1, "" },
   };
   for (const Case &k : cases) {
      bool ok;
      int flag;
      std::string body = Get(Url(k.path), &ok, &flag);
      EXPECT_EQ(k.ok, ok) << k.path;
      EXPECT_EQ(k.flag, flag) << k.path;
      if (k.ok) {
         EXPECT_EQ(k.body, body) << k.path;
      }
   }
   server.Stop();
   std::string rec = peers::ReadFile(dir / "rec");
   EXPECT_NE(std::string::npos, rec.find("CLEAR GET " + Url("/file.txt") + " HTTP/1.0\n"))
      << "absolute URL in the request line";
}

TEST_F(HttpGet, ConnectionFailuresAndTimeOut)
{
   bool ok;
   int flag;
   Get("http://127.0.0.1:" + std::to_string(peers::FreePort()) + "/x", &ok, &flag);
   EXPECT_FALSE(ok);
   EXPECT_EQ(0, flag);
   Get("ftp://127.0.0.1/x", &ok, &flag);
   EXPECT_FALSE(ok);
   EXPECT_EQ(0, flag);
   Get("http://127.0.0.1:" + std::to_string(port) + "/a b", &ok, &flag);
   EXPECT_FALSE(ok) << "a blank would split the request line";

   Http_SetTimeout(300);
   int64_t t0 = peers::NowMs();
   Get(Url("/slow"), &ok, &flag);
   EXPECT_FALSE(ok);
   EXPECT_LT(peers::NowMs() - t0, 5000);
}

TEST_F(HttpGet, ABodyPastTheBoundFailsAtTheBound)
{
   // The stand-in streams 64 MiB; the read stops once the bound is passed.
   FILE *f = tmpfile();
   ASSERT_NE(f, nullptr);
   int flag = -7;
   int64_t t0 = peers::NowMs();
   EXPECT_FALSE(Http_GetData(Url("/huge").c_str(), f, &flag));
   EXPECT_LT(peers::NowMs() - t0, 3000);
   EXPECT_EQ(HTTP_BODY_TOO_LONG, flag);
   fflush(f);
   fseek(f, 0, SEEK_END);
   EXPECT_LE(ftell(f), (long)HTTP_MAX_BODY_BYTES);
   fclose(f);

   // A body of exactly the bound is whole.
   peers::TempDir local;
   std::string body(HTTP_MAX_BODY_BYTES, 'b');
   std::string resp = "HTTP/1.0 200 OK\r\n\r\n" + body;
   for (size_t extra : {(size_t)0, (size_t)1}) {
      std::string path = local / ("r" + std::to_string(extra));
      FILE *in = fopen(path.c_str(), "w+");
      ASSERT_NE(in, nullptr);
      std::string all = resp + std::string(extra, 'c');
      fwrite(all.data(), 1, all.size(), in);
      rewind(in);
      FILE *out = tmpfile();
      HttpResponse r;
      EXPECT_EQ(extra == 0, (bool)Http_ReadResponse(fileno(in), out, &r)) << extra;
      EXPECT_EQ(extra != 0, (bool)r.tooLong) << extra;
      fflush(out);
      fseek(out, 0, SEEK_END);
      EXPECT_EQ(ftell(out), (long)HTTP_MAX_BODY_BYTES) << extra;
      fclose(out);
      fclose(in);
   }
}

TEST_F(HttpGet, ThroughTheProxyOfTheEnvironment)
{
   /* The stand-in accepts absolute URLs, so it serves as the proxy too. */
   setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
   bool ok;
   int flag;
   EXPECT_EQ("hello body\n", Get("http://files.example/file.txt", &ok, &flag));
   EXPECT_TRUE(ok);
   EXPECT_EQ("hello body\n", Get("ftp://files.example/file.txt", &ok, &flag));
   EXPECT_TRUE(ok) << "another scheme goes to the proxy unchanged";
   setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port) + "/path").c_str(), 1);
   Get("http://files.example/file.txt", &ok, &flag);
   EXPECT_FALSE(ok);
   EXPECT_EQ(0, flag);
   server.Stop();
   std::string rec = peers::ReadFile(dir / "rec");
   EXPECT_NE(std::string::npos, rec.find("GET http://files.example/file.txt HTTP/1.0"));
   EXPECT_NE(std::string::npos, rec.find("GET ftp://files.example/file.txt HTTP/1.0"));
}

TEST_F(HttpGet, ProxyPasswordStaysOutOfTheLog)
{
   std::string log = dir / "http.log";
   Log_Init(log.c_str(), NULL, "test");
   setenv("http_proxy", "http://proxyuser:s3cr3t@127.0.0.1:3128/", 1);
   bool ok;
   int flag;
   Get("http://files.example/file.txt", &ok, &flag);
   EXPECT_FALSE(ok) << "a proxy URL with a user in it is not one this parser takes";
   Log_Flush();
   Log_Exit();
   std::string text = peers::ReadFile(log);
   EXPECT_NE(std::string::npos,
             text.find("Unrecognized HTTP proxy URL \"http://...@127.0.0.1:3128/\"")) << text;
   EXPECT_EQ(std::string::npos, text.find("s3cr3t")) << text;
}

/* Responses read from a descriptor: what each status line and header set gives. */
TEST(HttpResponseRead, StatusLinesAndHeaders)
{
   struct Case {
      std::string resp;
      bool ok, redirect;
      int status;
      std::string rest;   // body, or location
   } cases[] = {
      { "HTTP/1.0 200 OK\r\n\r\nbody", true, false, 200, "body" },
      { "HTTP/1.1 204\r\n\r\n", true, false, 204, "" },
      { "HTTP/1.0 302 Found\r\nLOCATION: http://h/y\r\n\r\nignored", true, true, 302, "http://h/y" },
      { "HTTP/1.0 302 Found\r\n\r\nLocation: http://h/y\r\n", true, false, 302,
        "Location: http://h/y\r\n" },
      { "HTTP/1.0 404 Not Found\r\n\r\nx", false, false, 404, "" },
      { "HTTP/1.0 099 Odd\r\n\r\nx", false, false, 99, "" },
      /* Not HTTP: no body is taken from these. */
      { "<html> garbage text\r\n\r\nx", false, false, 0, "" },
      { "HTTP/1.0 -5 neg\r\n\r\nx", false, false, 0, "" },
      { "HTTP/1.0 2000 long\r\n\r\nx", false, false, 0, "" },
      { "HTTP/1.0\r\nX: 200 y\r\n\r\nx", false, false, 0, "" },
      { "HTTP/1.0 200 OK\r\nX: y\r\n", false, false, 200, "" },
   };
   for (const Case &c : cases) {
      HttpResponseFuzzOne((const uint8_t *)c.resp.data(), c.resp.size());
      httpfuzz::Files &f = httpfuzz::Get();
      ASSERT_EQ(ftruncate(f.in, 0), 0);
      ASSERT_EQ(pwrite(f.in, c.resp.data(), c.resp.size(), 0), (ssize_t)c.resp.size());
      lseek(f.in, 0, SEEK_SET);
      FILE *out = tmpfile();
      HttpResponse r;
      EXPECT_EQ(c.ok, (bool)Http_ReadResponse(f.in, out, &r)) << c.resp;
      EXPECT_EQ(c.redirect, (bool)r.redirect) << c.resp;
      EXPECT_EQ(c.status, r.status) << c.resp;
      std::string body;
      char buf[256];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, out)) > 0) {
         body.append(buf, n);
      }
      fclose(out);
      if (c.ok) {
         EXPECT_EQ(c.rest, c.redirect ? r.location : body) << c.resp;
      }
   }
}

/* The fuzz target's inputs: its seeds, then seeded random mutations. */
TEST(HttpResponseRead, SeededMutationsGiveOnlyWhatTheBytesSay)
{
   std::mt19937 rng(0x477);
   for (const auto &seed : HttpResponseFuzzSeeds()) {
      HttpResponseFuzzOne((const uint8_t *)seed.second.data(), seed.second.size());
      for (int i = 0; i < 300; i++) {
         std::string m = seed.second;
         int edits = 1 + (int)(rng() % 4);
         for (int e = 0; e < edits; e++) {
            size_t pos = rng() % (m.size() + 1);
            switch (rng() % 4) {
            case 0: if (pos < m.size()) m[pos] = (char)rng(); break;
            case 1: m.insert(pos, 1, " \r\n:0x9"[rng() % 8]); break;
            case 2: if (pos < m.size()) m.erase(pos, 1); break;
            default: m.insert(pos, "\r\n"); break;
            }
         }
         HttpResponseFuzzOne((const uint8_t *)m.data(), m.size());
      }
   }
}

TEST(HttpURL, Parsing)
{
   struct Case {
      const char *url;
      bool ok;
      const char *host;
      int port;
      const char *path;
   } cases[] = {
      { "http://h.example/file.txt", true, "h.example", 80, "/file.txt" },
      { "h.example/x", true, "h.example", 80, "/x" },
      { "http://h:3128", true, "h", 3128, "/" },
      { "http://h:0x1F/", true, "h", 31, "/" },
      { "http://h:0120/", true, "h", 80, "/" },
      { "http://h:8o/", false, nullptr, 0, nullptr },
      { "ftp://h/x", false, nullptr, 0, nullptr },
      { "ftp://h:21/x", true, "h", 21, "/x" },
      { "http://", false, nullptr, 0, nullptr },
   };
   for (const Case &k : cases) {
      char *scheme, *host, *path;
      int port;
      EXPECT_EQ(k.ok, (bool)Http_ParseURL(k.url, &scheme, &host, &port, &path)) << k.url;
      if (k.ok) {
         EXPECT_STREQ(k.host, host);
         EXPECT_EQ(k.port, port);
         EXPECT_STREQ(k.path, path);
      }
      free(scheme);
      free(host);
      free(path);
   }
}

}  // namespace
