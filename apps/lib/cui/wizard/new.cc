#include "cui/wizard/new.h"

#include "cui/teamEditable.h"

namespace cui {
namespace wizard {

New::~New() = default;

std::string New::GetCfgPath() const
{
   if (name.empty()) {
      return "";
   }
   std::string path = folder;
   if (!path.empty() && path.back() != '/') {
      path += '/';
   }
   return path + name + extension;
}

void New::SetLocation(const std::string &f, const std::string &n, const std::string &e)
{
   folder = f;
   name = n;
   extension = e;
}

Team::~Team()
{
   delete editable;
}

}  // namespace wizard
}  // namespace cui
