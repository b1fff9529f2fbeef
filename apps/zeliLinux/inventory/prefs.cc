/*
 * The console's preference object.
 */
#include "zeliLinux/inventory/prefs.h"

#include <string>

#include "cui/cui.h"
#include "misc/panic.h"
#include "tarnLayout/rpcMgr.h"

namespace ui {

namespace {

const char kPrefRoot[] = "/user/prefState/";
const std::string kToolbars = "val/zeli/view/toolbars/";
const std::string kStyle = kToolbars + "style/";
const char *const kToolbarNames[] = {"power/", "snapshot/", "view/"};
const char *const kStyleNames[] = {"icons", "text", "both", "selectiveText", "default"};

/* Tarn failures in the console's own preference tree are internal errors. */
template <class F>
auto Internal(F &&f) -> decltype(f())
{
   try {
      return f();
   } catch (const tarn::Error &) {
      NOT_IMPLEMENTED();
   }
}

/*
 * One request with one value; a request that finds the state busy is made
 * again from scratch by again.  Nothing waits for the outcome: the value's
 * watch reports it.
 */
void Request(const std::string &key, const std::string &value, const sigc::slot<void> &again)
{
   Internal([&] {
      tarnLayout::rpc::Req req = cui::GetRpcMgr()->NewReq(std::string(kPrefRoot) + "req/#/");
      req[key] = value;
      req->retrySignal.connect(again);
      req->Invoke();
   });
}

} // namespace

Prefs::Prefs()
   : ctx(cui::NewCtx())
{
   Internal([this] {
      ctx->SetCurrentPath(kPrefRoot);
      for (const char *name : kToolbarNames) {
         ctx[kToolbars + name].RegisterCallback([this] { toolbarsChanged.emit(); }, false);
      }
      ctx[kStyle].RegisterCallback([this] { toolbarStyleChanged.emit(); }, false);
   });
}

/* The watches go with the context. */
Prefs::~Prefs()
{
}

const char *Prefs::GetToolbarName(int toolbar)
{
   if (toolbar < 0 || toolbar > TOOLBAR_VIEW) {
      NOT_IMPLEMENTED();
   }
   return kToolbarNames[toolbar];
}

bool Prefs::IsToolbarVisible(int toolbar) const
{
   std::string key = kToolbars + GetToolbarName(toolbar);
   return Internal([&] { return (bool)ctx[key]; });
}

void Prefs::SetToolbarVisible(int toolbar, bool visible)
{
   Request(kToolbars + GetToolbarName(toolbar), visible ? "1" : "0",
           sigc::bind(sigc::mem_fun(*this, &Prefs::SetToolbarVisible), toolbar, visible));
}

int Prefs::GetToolbarStyle() const
{
   std::string text = Internal([this] { return (std::string)ctx[kStyle]; });
   for (int i = TOOLBAR_ICONS; i <= TOOLBAR_DEFAULT; i++) {
      if (text == kStyleNames[i]) {
         return i;
      }
   }
   NOT_IMPLEMENTED();
}

void Prefs::SetToolbarStyle(int style)
{
   if (style < TOOLBAR_ICONS || style > TOOLBAR_DEFAULT) {
      NOT_IMPLEMENTED();
   }
   Request(kStyle, kStyleNames[style], sigc::bind(sigc::mem_fun(*this, &Prefs::SetToolbarStyle), style));
}

} // namespace ui
