/*
 * The update check's test world: a schedule kept in memory, the
 * configuration of a temporary HOME naming the answer's address (so the
 * built-in one is never asked), python3's http.server on a free loopback
 * port serving a directory of the test's, a silent listener that accepts
 * and never answers, and recorders of a check's slots.  The site goes with
 * a tree of the test's own or with the console's preference owner.
 */
#ifndef QARSEN_CUI_TESTS_WEBUPDATETEST_H
#define QARSEN_CUI_TESTS_WEBUPDATETEST_H

#include <dirent.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../../../../tests/peers/mainLoop.h"
#include "cuiTest.h"
#include "cui/webUpdate.h"
#include "dict/preference.h"
#include "http/http.h"
#include "misc/commonState.h"
#include "misc/util.h"

namespace webupdatetest {

struct MemorySchedule : cui::WebUpdateSchedule {
   cui::Prefs::WebUpdatePeriod period = cui::Prefs::PERIOD_MANUAL;
   unsigned value = 1;
   time_t last = 0;
   cui::Prefs::WebUpdateResult result = cui::Prefs::RESULT_DONE_NONE;
   int records = 0;      /* SetWebUpdateLastCheck calls */
   int periodSets = 0;

   void GetWebUpdatePeriod(cui::Prefs::WebUpdatePeriod *p, unsigned *v) override
   {
      *p = period;
      if (period == cui::Prefs::PERIOD_CUSTOM) {
         *v = value;
      }
   }
   void SetWebUpdatePeriod(cui::Prefs::WebUpdatePeriod p, int v) override
   {
      period = p;
      if (p == cui::Prefs::PERIOD_CUSTOM) {
         value = static_cast<unsigned>(v);
      }
      periodSets++;
   }
   time_t GetWebUpdateLastCheckTime() override { return last; }
   void SetWebUpdateLastCheck(time_t when, cui::Prefs::WebUpdateResult r) override
   {
      last = when;
      result = r;
      records++;
   }
};

/* Both slots of one check. */
struct CheckHeard : sigc::trackable {
   int done = 0;
   int errors = 0;
   bool cancelled = false;
   std::string text;
   bool update = false;
   std::string info, message, url;

   cui::ErrorSlot Error()
   {
      return [this](bool c, const cui::Error &e) {
         errors++;
         cancelled = c;
         text = e.what();
      };
   }
   cui::WebUpdate::DoneSlot Done()
   {
      return [this](bool u, const std::string &i, const std::string &m, const std::string &d) {
         done++;
         update = u;
         info = i;
         message = m;
         url = d;
      };
   }
   bool Over() const { return done + errors > 0; }
};

/*
 * The process's own TMPDIR: the per-user temporary directory is shared with
 * every other test running meanwhile, whose files would come and go in it.
 * Set before anything asks for that directory (it is cached per process).
 */
inline void
UsePrivateTmpDir()
{
   static peers::TempDir dir;
   setenv("TMPDIR", dir.path.c_str(), 1);
}

/* Names in the per-user temporary directory the checker's answer files go to. */
inline std::set<std::string>
SafeTempFiles()
{
   std::set<std::string> names;
   char *dir = Util_GetSafeTmpDir(TRUE);
   DIR *d = dir != nullptr ? opendir(dir) : nullptr;
   for (struct dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
      if (e->d_name[0] != '.') {
         names.insert(e->d_name);
      }
   }
   if (d != nullptr) {
      closedir(d);
   }
   free(dir);
   return names;
}

/* Accepts connections (the kernel's backlog) and never answers. */
struct SilentListener {
   int fd = -1;
   int port = -1;

   SilentListener()
   {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t l = sizeof a;
      if (bind(fd, (struct sockaddr *)&a, sizeof a) == 0 && listen(fd, 8) == 0 &&
          getsockname(fd, (struct sockaddr *)&a, &l) == 0) {
         port = ntohs(a.sin_port);
      }
   }
   ~SilentListener() { close(fd); }
};

/*
 * A temporary HOME whose configuration the checker reads, a short HTTP
 * time-out and python3's http.server on the test's directory.  A fixture
 * starts it after its tree and stops it before.
 */
struct UpdateSite {
   peers::TempDir home;
   peers::TempDir site;   /* what the HTTP server serves */
   peers::Process httpServer;
   int httpPort = -1;

   /* False when the server did not start. */
   bool StartSite()
   {
      if (CommonState_Get() == nullptr) {
         CommonState_Init();
      }
      Http_SetTimeout(2000);
      for (int attempt = 0; attempt < 3 && httpPort < 0; attempt++) {
         int port = peers::FreePort();
         std::string cmd = "exec /usr/bin/python3 -m http.server " + std::to_string(port) +
                           " --bind 127.0.0.1 --directory '" + site.path + "' 2>/dev/null";
         if (!httpServer.Start({"/bin/sh", "-c", cmd})) {
            return false;
         }
         if (peers::WaitListening(port, 5000)) {
            httpPort = port;
         } else {
            httpServer.Stop();
         }
      }
      return httpPort > 0;
   }

   void StopSite()
   {
      /* A check a failed test left behind must not report into it. */
      cui::WebUpdate::Shutdown(0);
      EXPECT_TRUE(peers::PumpMainUntil([] { return cui::WebUpdate::GetNumDownloads() == 0; }));
      Preference_Exit();
      httpServer.Stop();
      Http_SetTimeout(0);
   }

   std::string SiteURL(const std::string &name) const
   {
      return "http://127.0.0.1:" + std::to_string(httpPort) + "/" + name;
   }

   /* The configuration names the answer's address (and the download's, when given). */
   void Configure(const std::string &infoURL, const std::string &downloadURL = "")
   {
      Preference_Exit();
      ASSERT_TRUE(peers::MakeDirs(home.path + "/.qarsen"));
      std::ofstream conf(home / ".qarsen/config");
      conf << "webUpdate.url.info = \"" << infoURL << "\"\n";
      if (!downloadURL.empty()) {
         conf << "webUpdate.url.download = \"" << downloadURL << "\"\n";
      }
      conf.close();
      const char *h = getenv("HOME");
      std::string oldHome = h != nullptr ? h : "";
      const char *hc = getenv("QARSEN_HOST_CONFIG");
      std::string oldHostConfig = hc != nullptr ? hc : "";
      setenv("HOME", home.path.c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (home / "host-config").c_str(), 1);
      Preference_IDontWantPoll();
      ASSERT_TRUE(Preference_Init());
      setenv("HOME", oldHome.c_str(), 1);
      if (hc != nullptr) {
         setenv("QARSEN_HOST_CONFIG", oldHostConfig.c_str(), 1);
      } else {
         unsetenv("QARSEN_HOST_CONFIG");
      }
   }

   /*
    * lib/http asks for the whole URL ("GET http://host:port/name") also
    * without a proxy, which http.server maps to the directory path
    * "http:/host:port/name"; a proxy asks for "/name".  Both are served.
    */
   void Serve(const std::string &name, const std::string &body)
   {
      std::string hostDir = "http:/127.0.0.1:" + std::to_string(httpPort);
      ASSERT_TRUE(peers::MakeDirs(site.path + "/" + hostDir));
      for (const std::string &path : {site / name, site / (hostDir + "/" + name)}) {
         std::ofstream f(path, std::ios::binary);
         f << body;
      }
   }
   void Unserve(const std::string &name)
   {
      unlink((site / name).c_str());
      unlink((site / ("http:/127.0.0.1:" + std::to_string(httpPort) + "/" + name)).c_str());
   }

   /* Runs a check to its end on the main loop. */
   static void RunCheck(CheckHeard *heard, bool force = true)
   {
      cui::WebUpdate::Check(1, force, heard->Error(), heard->Done());
      ASSERT_TRUE(peers::PumpMainUntil([heard] { return heard->Over(); }));
   }
};

/* The application context on a tree of its own, the schedule kept in memory, and the site. */
struct WebUpdateWorld : cuitest::ModelTree, UpdateSite {
   MemorySchedule schedule;
   peers::LogCapture log;

   void SetUp() override
   {
      webupdatetest::UsePrivateTmpDir();
      ModelTree::SetUp();
      cui::SetWebUpdateSchedule(&schedule);
      ASSERT_TRUE(StartSite()) << "python3 -m http.server did not start";
   }

   void TearDown() override
   {
      if (HasFailure()) {
         for (const std::string &e : CommandEntryPaths()) {
            fprintf(stderr, "entry %s\n", e.c_str());
         }
         fprintf(stderr, "log:\n%s\n", log.Text().c_str());
      }
      StopSite();
      cui::SetWebUpdateSchedule(nullptr);
      ModelTree::TearDown();
   }

   /* The absolute paths of the command entries of /user/cmd/##/ the console holds now. */
   std::vector<std::string> CommandEntryPaths()
   {
      std::vector<std::string> paths;
      char child[TARN_PATH_SIZE] = "";
      if (Tarn_GetFirstChild(writer, "/user/cmd/", child) < 0) {
         return paths;
      }
      while (child[0] != '\0') {
         std::string path = child[0] == '/' ? std::string(child) : std::string("/user/cmd/") + child;
         if (path.size() < 4 || path.compare(path.size() - 4, 4, "/##/") != 0) {   /* not the placeholder */
            paths.push_back(path);
         }
         char next[TARN_PATH_SIZE] = "";
         if (Tarn_GetNextSibling(writer, path.c_str(), next) < 0) {
            break;
         }
         memcpy(child, next, sizeof child);
      }
      return paths;
   }
   int CommandEntries() { return static_cast<int>(CommandEntryPaths().size()); }
};

}  // namespace webupdatetest

#endif
