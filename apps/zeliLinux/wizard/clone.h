/*
 * ui::wizard::Clone: the window of the clone wizard and the controls of
 * its pages.  The source page lists the source VM's powered-off
 * snapshots (rebuilt whenever the snapshot tree changes), the type page
 * offers a linked or a full clone, the name page the clone's name and
 * location, the summary what will be made.  The controls write the
 * user's choices into the model; the model's name and location come back
 * through its signals.
 */
#ifndef QARSEN_ZELILINUX_WIZARD_CLONE_H
#define QARSEN_ZELILINUX_WIZARD_CLONE_H

#include <gtkmm.h>

#include <string>

#include "cui/wizard/clone.h"
#include "lui/captionBox.h"
#include "view/wrapLabel.h"
#include "zeliLinux/wizard/wizard.h"

namespace lui {
class FileEntry;
}

namespace ui {
namespace wizard {

class Page;

class Clone : public cui::wizard::Clone, public Wizard {
public:
   /*
    * vm (the source) and host are not owned; source is a snapshot uid, 0
    * the current state.  vm may be destroyed before the window.
    */
   Clone(cui::VM *vm, cui::Host *host, int source);
   ~Clone() override;

   /* The snapshot list again from the source VM's tree; nothing once the VM is gone. */
   void RefillSnapshotList();

protected:
   cui::wizard::Page *CreatePage(int index, const std::string &title,
                                 const std::string &subtitle) override;
   cui::wizard::ProgressPage *CreateProgressPage(const std::string &title,
                                                 const std::string &subtitle) override;

private:
   struct SrcColumns : Gtk::TreeModelColumnRecord {
      Gtk::TreeModelColumn<int> uid;
      Gtk::TreeModelColumn<Glib::ustring> name;
      Gtk::TreeModelColumn<Glib::ustring> description;
      SrcColumns()
      {
         add(uid);
         add(name);
         add(description);
      }
   };

   void CreateWelcomePage(Page &page);
   void CreateSourcePage(Page &page);
   void CreateTypePage(Page &page);
   void CreateNamePage(Page &page);
   void CreateSummaryPage(Page &page);

   void OnSourceChanged();
   void OnTypeToggled();
   void OnNameEdited();
   void OnLocationEdited();
   void OnNameChanged();
   void OnLocationChanged();

   /* Null once the VM is destroyed. */
   cui::VM *vm;
   sigc::connection vmGoneConnection;
   cui::wizard::Page *sourcePage = nullptr;
   Gtk::RadioButton currentStateRadio;
   Gtk::RadioButton snapshotRadio;
   SrcColumns srcColumns;
   Glib::RefPtr<Gtk::ListStore> snapshotStore;
   Gtk::ComboBox snapshotCombo;
   Gtk::Table descriptionTable;
   view::WrapLabel descriptionLabel;
   lui::IconLabelBox templateErrorBox;
   lui::IconLabelBox linkedCloneInfoBox;
   Gtk::RadioButton linkedRadio;
   Gtk::RadioButton fullRadio;
   Gtk::Entry nameEntry;
   lui::FileEntry *locationEntry = nullptr;
   view::WrapLabel summaryIntroLabel;
   view::WrapLabel summaryNameLabel;
   view::WrapLabel summaryPathLabel;
   sigc::connection snapshotTreeConnection;
};

} // namespace wizard
} // namespace ui

#endif
