/*
 * What the screen widget tests share: GTK on the tests' X server, and a VM
 * whose mks/ node the display stand-in serves.  The stand-in is started as
 * the console starts the remote display program (through the VM client and
 * the daemon stand-in, authdStub handing "server-tarn" to authdStubServer)
 * and mounted on a database of the test's; the widget's context and the
 * test's own are on that database, on the console's GTK poll.
 */
#ifndef QARSEN_GTKMKS_TESTS_MKSTEST_H
#define QARSEN_GTKMKS_TESTS_MKSTEST_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../tests/peers/mainLoop.h"
#include "../../view/tests/uiTest.h"
#include "gtkmks/vmMks.h"
#include "ssl/ssl.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/rpcMgr.h"
#include "tarnschema/vmhsSchema.h"

namespace mkstest {

/* The stand-in server's certificate, made once per process. */
struct ServerCert {
   peers::TempDir dir;
   bool made = peers::MakeCert(dir.path, "srv", "localhost", "DNS:localhost,IP:127.0.0.1");
};

inline const ServerCert &TheCert()
{
   static const ServerCert cert;
   return cert;
}

/* The first line a shell command prints. */
inline std::string Shell(const std::string &cmd)
{
   FILE *f = popen(cmd.c_str(), "r");
   std::string out;
   if (f != nullptr) {
      char buf[512];
      while (fgets(buf, sizeof buf, f) != nullptr) {
         out += buf;
      }
      pclose(f);
   }
   return out;
}

/* A VM (/vm/#1/) whose display is the stand-in, mounted on db. */
struct StandIn {
   peers::TempDir tmp;
   peers::Process stub;
   TarnDb *db = nullptr;
   tarn::CtxRef ctx;
   std::unique_ptr<tarnLayout::rpc::Mgr> mgr;
   tarnLayout::Cnx *cnx = nullptr;
   std::string program;
   bool up = false;

   /* env: extra settings for the stand-in, as NAME=VALUE. */
   bool Start(const std::vector<std::string> &env = {})
   {
      if (!TheCert().made) {
         return false;
      }
      if (!SSL_IsInitialized()) {
         SSL_Init(nullptr, nullptr, nullptr);
      }
      SSL_SetTrust((TheCert().dir / "srv.crt").c_str(), nullptr);
      if (Tarn_AllocDb(&db) != 0) {
         return false;
      }
      int level = 0;
      if (VmhsSchema_DeclProvider(db, &level) != 0) {
         return false;
      }
      ctx = tarn::CtxRef(new tarn::Context(db, peers::GtkPoll(), "alice"));
      mgr.reset(new tarnLayout::rpc::Mgr(ctx));
      std::vector<std::string> a = {"--ssl", "--cert", TheCert().dir / "srv.crt", "--key",
                                    TheCert().dir / "srv.key", "--serve",
                                    "server-tarn=" + peers::BinDir() + "/tests/peers/authdStubServer",
                                    "--serve-arg", "--vms", "--serve-arg", "1", "--hand-over", "mks"};
      int port = peers::StartStub(stub, a);
      if (port <= 0) {
         return false;
      }
      std::string bin = tmp / "bin";
      mkdir(bin.c_str(), 0700);
      program = bin + "/qarsen-remotemks";
      if (symlink(VMCLIENT_STUB_PATH, program.c_str()) != 0) {
         return false;
      }
      setenv("QARSEN_VMCSTUB_DIR", tmp.path.c_str(), 1);
      unsetenv("QARSEN_VMCSTUB_MODE");
      unsetenv("QARSEN_VMCSTUB_GUEST");
      for (const std::string &e : env) {
         size_t eq = e.find('=');
         setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
      cnx = new tarnLayout::Cnx(mgr.get(), ctx);
      // A lost display program takes the connection with it.
      cnx->closedSignal.connect([this] { cnx = nullptr; });
      cnx->SetTarget("127.0.0.1:" + std::to_string(port), "alice", "secret");
      int done = 0, failed = 0;
      try {
         cnx->ConnectMks(program, false, "/vms/vm1/vm1.ryx", "/vm/#1/");
      } catch (const tarn::Error &e) {
         ADD_FAILURE() << "ConnectMks: " << e.what();
         return false;
      }
      cnx->MountMks("/vm/#1/", [&] { done++; }, [&](const tarn::Error &) { failed++; });
      up = peers::PumpMainUntil([&] { return done + failed > 0; }, 4000) && failed == 0 &&
           peers::PumpMainUntil([&] { return Get("present/") == "1"; }, 2000);
      return up;
   }

   void Stop()
   {
      delete cnx;
      cnx = nullptr;
      mgr.reset();
      ctx = tarn::CtxRef();
      peers::PumpMainIdle();
      stub.Stop();
      SSL_SetTrust(nullptr, nullptr);
      if (db != nullptr) {
         Tarn_ReleaseDb(db);
         db = nullptr;
      }
      unsetenv("QARSEN_VMCSTUB_DIR");
   }

   /* A context for a widget: at the VM's mks/ node, on the GTK poll. */
   TarnCtx *NewWidgetCtx()
   {
      TarnCtx *c = nullptr;
      if (Tarn_AllocCtx(db, &c) != 0 || Tarn_SetCurrentPath(c, "/vm/#1/mks/") != 0 ||
          Tarn_PollRegister(c, peers::GtkPoll()) != 0) {
         ADD_FAILURE() << "widget context";
      }
      return c;
   }

   std::string Get(const std::string &rel)
   {
      try {
         return ctx["/vm/#1/mks/" + rel];
      } catch (const tarn::Error &e) {
         return std::string("<") + e.what() + ">";
      }
   }
   /*
    * The display side writes "<path> <value> ..." (relative to mks/, "-"
    * unsets) in one commit; true once the last value is seen here.
    */
   bool Side(const std::string &line)
   {
      int fd = open((tmp / "ctl").c_str(), O_WRONLY | O_NONBLOCK);
      std::string l = line + "\n";
      bool ok = fd >= 0 && write(fd, l.data(), l.size()) == (ssize_t)l.size();
      if (fd >= 0) {
         close(fd);
      }
      size_t sp = line.rfind(' '), before = line.rfind(' ', sp - 1);
      std::string path = line.substr(before == std::string::npos ? 0 : before + 1,
                                     sp - (before == std::string::npos ? 0 : before + 1));
      std::string value = line.substr(sp + 1);
      return ok && peers::PumpMainUntil([&] { return Get(path) == (value == "-" ? "0" : value); }, 2000);
   }

   /* The elements of view/auth/. */
   int AuthCount()
   {
      int32_t n = -1;
      Tarn_GetArraySize(ctx->GetTarnCtx(), "/vm/#1/mks/view/auth/", &n);
      return n;
   }

   /* The lines the stand-in's screen side recorded. */
   std::vector<std::string> XLines()
   {
      std::vector<std::string> out;
      std::istringstream in(peers::ReadFile(tmp / "x"));
      for (std::string l; std::getline(in, l);) {
         out.push_back(l);
      }
      return out;
   }
   std::vector<std::string> Keys()
   {
      std::vector<std::string> out;
      for (const std::string &l : XLines()) {
         if (l.compare(0, 4, "key ") == 0) {
            out.push_back(l.substr(4, l.rfind(' ') - 4));   // without the window
         }
      }
      return out;
   }
   bool Connected()
   {
      for (const std::string &l : XLines()) {
         if (l.compare(0, 10, "connected ") == 0) {
            return true;
         }
      }
      return false;
   }
};

inline int CountLines(const std::vector<std::string> &lines, const std::string &prefix)
{
   int n = 0;
   for (const std::string &l : lines) {
      n += l.compare(0, prefix.size(), prefix) == 0;
   }
   return n;
}

/* The colour of the window's pixel at x, y as "rrggbb" ("none" outside it). */
inline std::string PixelAt(GtkWidget *window, int x, int y)
{
   GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(nullptr, window->window, nullptr, x, y, 0, 0, 1, 1);
   if (pb == nullptr) {
      return "none";
   }
   const guchar *p = gdk_pixbuf_get_pixels(pb);
   char buf[8];
   snprintf(buf, sizeof buf, "%02x%02x%02x", p[0], p[1], p[2]);
   g_object_unref(pb);
   return buf;
}

/* "vm_cooperating_changed" counted. */
inline void CountSignal(GtkWidget *w, const char *signal, int *count)
{
   g_signal_connect_swapped(w, signal, G_CALLBACK(+[](int *n) { ++*n; }), count);
}

}  // namespace mkstest

#endif
