/*
 * The composite widget settings pages are built on: a list of pages on
 * the left (an icon and a name per row), the page selected there on the
 * right in a notebook without tabs, and under the list a button row that
 * subclasses fill.  In compact form only the list is shown, at the full
 * width.
 *
 * Every row of the store names one page of the notebook, in the order the
 * pages were added; the pages are owned by the notebook, the store holds
 * only their pointers.  A subclass builds the store from its own column
 * record, derived from Columns, so the three common columns keep their
 * positions in every store.
 */
#ifndef QARSEN_ZELILINUX_PROPERTYNOTEBOOK_H
#define QARSEN_ZELILINUX_PROPERTYNOTEBOOK_H

#include <gtkmm.h>

#include <map>
#include <string>

#include "cui/dlg.h"
#include "lui/captionBox.h"
#include "lui/dlg.h"

namespace ui {
namespace property {

/* What carries a help topic: the Help button opens the topic of what is shown. */
class Help {
public:
   explicit Help(const std::string &helpTopic) : topic(helpTopic) {}
   virtual ~Help() = default;

   const std::string &GetTopic() const { return topic; }

protected:
   const std::string topic;   // a help file name such as "team_lan.htm"
};

class Notebook : public Gtk::HBox, public Help {
public:
   class Columns : public Gtk::TreeModelColumnRecord {
   public:
      Columns()
      {
         add(colPage);
         add(colStockId);
         add(colName);
      }

      Gtk::TreeModelColumn<lui::property::Page *> colPage;
      Gtk::TreeModelColumn<Glib::ustring> colStockId;
      Gtk::TreeModelColumn<Glib::ustring> colName;
   };

   /*
    * dlgMgr (not owned) reports the subclasses' errors; resizableList lets
    * the list scroll sideways and its column be resized.  The left column
    * joins sizeGroup, so the notebooks of one dialog line up.
    */
   Notebook(cui::DlgMgr *dlgMgr, bool resizableList, const std::string &helpTopic,
            const Glib::RefPtr<Gtk::SizeGroup> &sizeGroup);
   ~Notebook() override;

   /* Before the first AddPage: the list's model and its one column, headed title. */
   void SetStore(const Glib::RefPtr<Gtk::ListStore> &store, const Glib::ustring &title);
   /*
    * Appends page (managed: the notebook owns it) as a row, already named,
    * and as a notebook page; with select it becomes the shown page.  The
    * notebook's page number.
    */
   int AddPage(lui::property::Page &page, bool select);
   /*
    * Removes page and its row; the selection moves to the row after it,
    * else to the row before it.
    */
   void RemovePage(lui::property::Page &page);
   void SetCompact(bool compact);

   Gtk::TreeView &GetPageList() { return pageList; }
   Gtk::Notebook &GetPageBook() { return pageBook; }
   Gtk::ScrolledWindow &GetScroller() { return scroller; }
   lui::ButtonBox &GetButtonBox() { return buttonBox; }
   Gtk::VBox &GetListBox() { return listBox; }

protected:
   /* After each refresh of a page's row: the subclass fills its own columns. */
   virtual void UpdateRow(const Gtk::TreeRow &row) = 0;

   /* The page's name and icon into its row, then UpdateRow. */
   void OnPageChanged(const Gtk::TreeRow &row);

   cui::DlgMgr *dlgMgr;
   lui::ButtonBox buttonBox;
   Gtk::VBox listBox;
   Gtk::ScrolledWindow scroller;
   Gtk::TreeView pageList;
   Gtk::Notebook pageBook;
   Columns columns;
   Glib::RefPtr<Gtk::ListStore> store;
   bool resizableList;

private:
   void OnSelectionChanged();
   void OnPageSignal(lui::property::Page *page);
   bool FindRow(lui::property::Page *page, Gtk::TreeIter &found);

   /* A page's changed signal; cut when its row goes (the page may outlive it). */
   std::map<lui::property::Page *, sigc::connection> pageSignals;
};

} // namespace property
} // namespace ui

#endif
