/*
 * The model side of the wizards that make new objects: the configuration
 * file path of what a wizard made, and the new team and its editable that
 * the team wizard hands over when it is finished.
 */
#ifndef QARSEN_CUI_WIZARD_NEW_H
#define QARSEN_CUI_WIZARD_NEW_H

#include <string>

namespace cui {

class Team;
class TeamEditable;

namespace wizard {

class New {
public:
   New() = default;
   New(const New &) = delete;
   New &operator=(const New &) = delete;
   virtual ~New();

   /* The chosen folder joined with the name and the file extension; "" until chosen. */
   std::string GetCfgPath() const;
   void SetLocation(const std::string &folder, const std::string &name,
                    const std::string &extension);

private:
   std::string folder, name, extension;
};

/* A team wizard's team and editable; the editable is freed with it unless taken. */
class Team {
public:
   Team() = default;
   Team(const Team &) = delete;
   Team &operator=(const Team &) = delete;
   virtual ~Team();

   cui::Team *GetTeam() const { return team; }
   void SetTeam(cui::Team *t) { team = t; }
   TeamEditable *GetTeamEditable() const { return editable; }
   /* Null hands the editable to the caller: the wizard no longer frees it. */
   void SetTeamEditable(TeamEditable *e) { editable = e; }

private:
   cui::Team *team = nullptr;
   TeamEditable *editable = nullptr;
};

}  // namespace wizard
}  // namespace cui

#endif
