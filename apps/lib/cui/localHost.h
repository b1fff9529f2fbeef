/*
 * cui::LocalHost: the machine the console runs on, as a host without a
 * server connection.  Beyond cui::Host it knows the console's mode name
 * (the key of its mode-dependent state), the VMs and teams the user keeps
 * open (pinned tabs, restored at the next start-up) and the local host's
 * help table.
 *
 * The opened objects live in the user's preference state,
 * /user/prefState/val/zeli/<mode>/openedObj/#/, one element per object
 * with type/ ("vm" or "team"), path/ (a VM's Tarn path), file/ (the
 * configuration file), dest/ (the host's name) and present/ ("1" while
 * open, "0" once closed; only present elements come back from the
 * preferences file).  Every change is a request on /user/prefState/, so it
 * takes effect when the preference state applies it: a search right after
 * an add may still find nothing.  Each object has at most one element: VMs
 * are found by Tarn path, teams by file, the type compared first.  The
 * list is kept on a best-effort basis: failures are ignored and the user
 * is never told.
 *
 * A request that finds the preference state busy waits and runs again,
 * searching again first, so an add is neither lost nor doubled and a
 * removal never lands on an element renumbered meanwhile.
 */
#ifndef QARSEN_CUI_LOCALHOST_H
#define QARSEN_CUI_LOCALHOST_H

#include <string>
#include <vector>

#include "cui/host.h"

namespace cui {

class DlgMgr;
class Team;

class LocalHost : public virtual Host {
public:
   LocalHost(const tarn::CtxRef &ctx, const std::string &name);
   ~LocalHost() override;

   /* "dv" for the desktop product, "client" for the desktop edition, else "console". */
   std::string GetModeName() const;

   /*
    * vm is a cui::VM (anything with GetPath, GetCfgPath and GetHost): the
    * VM model's header is not needed here.  dlgMgr is not used.
    */
   template <class VMType>
   void AddOpenedVM(VMType *vm, DlgMgr *dlgMgr)
   {
      try {
         AddOpenedVMByPath(vm->GetPath(), vm->GetCfgPath(), vm->GetHost()->GetName(), dlgMgr);
      } catch (const cui::Error &) {
      }
   }
   template <class VMType>
   void RemoveOpenedVM(VMType *vm, DlgMgr *dlgMgr)
   {
      try {
         RemoveOpenedVMByPath(vm->GetPath(), dlgMgr);
      } catch (const cui::Error &) {
      }
   }
   /* What AddOpenedVM and RemoveOpenedVM do with the VM's facts; they ignore every failure. */
   void AddOpenedVMByPath(const std::string &vmPath, const std::string &cfgPath,
                          const std::string &hostName, DlgMgr *dlgMgr);
   void RemoveOpenedVMByPath(const std::string &vmPath, DlgMgr *dlgMgr);
   /* A team that is not valid has no configuration file and is left out. */
   void AddOpenedTeam(Team *team, DlgMgr *dlgMgr);
   void RemoveOpenedTeam(Team *team, DlgMgr *dlgMgr);

   /* The absolute path (ending in "/") of the first element of the VM or team, or "". */
   std::string FindOpenedVM(const std::string &vmPath);
   std::string FindOpenedTeam(const std::string &file);

   /* Appends one element; Tarn failures are thrown. */
   void AddOpenedObject(const std::string &type, const std::string &path, const std::string &file,
                        const std::string &dest, DlgMgr *dlgMgr);
   /* One object of the list. */
   struct OpenedObject {
      std::string type, path, file, dest;
      bool operator==(const OpenedObject &o) const
      {
         return type == o.type && path == o.path && file == o.file && dest == o.dest;
      }
   };
   /*
    * Makes the objects, in their order, the present elements of host dest
    * (of every host when dest is empty): those in the list already in that
    * order stay, the rest are withdrawn and the others added after them, in
    * one request, sent again while the state is busy.  done runs once,
    * when the list is so or the list cannot be changed (logged).
    */
   void ReplaceOpenedObjects(const std::vector<OpenedObject> &objects, const std::string &dest,
                             const sigc::slot<void> &done);

   /*
    * Marks the element at the absolute path not present.  A path outside
    * /user/prefState/ is ignored; Tarn failures are thrown.
    */
   void RemoveOpenedObject(const std::string &element, DlgMgr *dlgMgr);

   /*
    * The address of the first help topic of that name; with serialNb the
    * second form, addressSerialNb/, where the host's table declares one
    * (the main address where it does not).  "" for a name the table
    * lacks; an empty name is a programming error.
    */
   std::string GetHelpURL(const std::string &name, bool serialNb);

private:
   std::string ListPath() const;
   std::string Find(const std::string &type, const std::string &key);
   /* The search, then an add or a request that makes a closed element present again. */
   void Pin(const std::string &type, const std::string &path, const std::string &file,
            const std::string &dest, DlgMgr *dlgMgr);
   void Unpin(const std::string &type, const std::string &key, DlgMgr *dlgMgr);
   void PinQuietly(const std::string &type, const std::string &path, const std::string &file,
                   const std::string &dest, DlgMgr *dlgMgr);
   void UnpinQuietly(const std::string &type, const std::string &key, DlgMgr *dlgMgr);
   void SendAdd(const std::string &type, const std::string &path, const std::string &file,
                const std::string &dest, const sigc::slot<void> &again);
   void SendPresent(const std::string &element, bool present, const sigc::slot<void> &again);
   /* What ReplaceOpenedObjects does; Tarn failures are thrown. */
   void SendReplace(const std::vector<OpenedObject> &objects, const std::string &dest,
                    const sigc::slot<void> &done);
};

}  // namespace cui

#endif
