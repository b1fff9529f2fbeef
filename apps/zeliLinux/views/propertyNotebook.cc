/*
 * Keeps a list of settings pages in step with a notebook without tabs. AddPage ties a store row,
 * the page's changed signal and a notebook page together; from then on the signal refreshes the
 * row, and selecting a row brings up its page. The selection drives the notebook, not the other
 * way round. SetStore has to run first, since AddPage appends to the store, and RemovePage undoes
 * the three ties again.
 */
#include "zeliLinux/views/propertyNotebook.h"

#include "cui/cui.h"
#include "user/log.h"

namespace ui {
namespace property {

Notebook::Notebook(cui::DlgMgr *mgr, bool resizable, const std::string &helpTopic,
                   const Glib::RefPtr<Gtk::SizeGroup> &sizeGroup)
   : Gtk::HBox(false, 10), Help(helpTopic), dlgMgr(mgr), listBox(false, 10), resizableList(resizable)
{
   listBox.show();
   pack_start(listBox, false, true, 0);
   sizeGroup->add_widget(listBox);

   scroller.show();
   listBox.pack_start(scroller, true, true, 0);
   scroller.set_policy(resizableList ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
   scroller.set_shadow_type(Gtk::SHADOW_IN);
   // Hidden until a subclass fills and shows it, also when the dialog shows all.
   listBox.pack_start(buttonBox, false, true, 0);
   buttonBox.set_no_show_all(true);

   pageList.show();
   scroller.add(pageList);
   pageList.set_headers_visible(true);
   pageList.set_reorderable(false);
   pageList.get_selection()->set_mode(Gtk::SELECTION_BROWSE);
   pageList.get_selection()->signal_changed().connect(sigc::mem_fun(*this, &Notebook::OnSelectionChanged));

   pageBook.show();
   pack_start(pageBook, true, true, 0);
   pageBook.set_show_tabs(false);
   pageBook.set_show_border(false);
}

Notebook::~Notebook()
{
   for (auto &s : pageSignals) {
      s.second.disconnect();
   }
}

void Notebook::SetStore(const Glib::RefPtr<Gtk::ListStore> &s, const Glib::ustring &title)
{
   store = s;
   pageList.set_model(store);
   // Clearing the columns first means that a second call replaces the column and does not add
   // another beside it.
   pageList.remove_all_columns();

   Gtk::TreeViewColumn *column = Gtk::manage(new Gtk::TreeViewColumn(title));
   Gtk::CellRendererPixbuf *icon = Gtk::manage(new Gtk::CellRendererPixbuf);
   column->pack_start(*icon, false);
   column->add_attribute(icon->property_stock_id(), columns.colStockId);
   Gtk::CellRendererText *text = Gtk::manage(new Gtk::CellRendererText);
   column->pack_start(*text, true);
   column->add_attribute(text->property_text(), columns.colName);
   column->set_resizable(resizableList);
   pageList.append_column(*column);
}

int Notebook::AddPage(lui::property::Page &page, bool select)
{
   Gtk::TreeRow row = *store->append();
   // The pointer goes in before OnPageChanged, which finds the page through the row.
   row[columns.colPage] = &page;
   pageSignals[&page] = page.changed.connect(sigc::bind(sigc::mem_fun(*this, &Notebook::OnPageSignal), &page));
   OnPageChanged(row);
   // The page has to be in the notebook before its row is selected: OnSelectionChanged looks it up
   // with page_num, which gives -1 for a page the notebook does not hold.
   int number = pageBook.append_page(page);
   if (select) {
      pageBook.set_current_page(number);
      pageList.get_selection()->select(row);
   }
   return number;
}

void Notebook::OnPageSignal(lui::property::Page *page)
{
   Gtk::TreeIter it;
   if (FindRow(page, it)) {
      OnPageChanged(*it);
   }
}

/*
 * A page reads its name and icon from the model, which may fail: the row
 * then reads "Unknown" (the icon stays as it was) and the dialog goes on.
 */
void Notebook::OnPageChanged(const Gtk::TreeRow &row)
{
   lui::property::Page *page = row[columns.colPage];
   try {
      row[columns.colName] = page->GetTitle();
   } catch (const cui::Error &e) {
      Warning("PropertyNotebook: Failed to read a page's name: %s\n", e.what());
      row[columns.colName] = "Unknown";
   }
   // Each step has its own try, so a name that cannot be read does not keep the icon and the
   // subclass's columns from being refreshed.
   try {
      row[columns.colStockId] = page->GetIcon().get_string();
   } catch (const cui::Error &e) {
      Warning("PropertyNotebook: Failed to read a page's icon: %s\n", e.what());
   }
   try {
      UpdateRow(row);
   } catch (const cui::Error &e) {
      Warning("PropertyNotebook: Failed to update a page's row: %s\n", e.what());
   }
}

void Notebook::OnSelectionChanged()
{
   Gtk::TreeIter it = pageList.get_selection()->get_selected();
   // With no row selected, as in an emptied list, the notebook stays on the page it shows.
   if (!it) {
      return;
   }
   lui::property::Page *page = (*it)[columns.colPage];
   int number = pageBook.page_num(*page);
   if (number >= 0) {
      pageBook.set_current_page(number);
   }
}

bool Notebook::FindRow(lui::property::Page *page, Gtk::TreeIter &found)
{
   if (!store) {
      return false;
   }
   for (Gtk::TreeIter it = store->children().begin(); it; ++it) {
      lui::property::Page *p = (*it)[columns.colPage];
      if (p == page) {
         found = it;
         return true;
      }
   }
   return false;
}

void Notebook::RemovePage(lui::property::Page &page)
{
   // The signal is cut first, so a change reported during the removal no longer reaches a row that
   // is about to go.
   auto signal = pageSignals.find(&page);
   if (signal != pageSignals.end()) {
      signal->second.disconnect();
      pageSignals.erase(signal);
   }
   Gtk::TreeIter it;
   if (FindRow(&page, it)) {
      // The neighbour is selected while the row still exists, as the erase ends the use of its
      // iterator. With rows A, B and C, removing B selects C, and removing C selects B; prev()
      // fails on the first row, so a sole row leaves nothing to select.
      Gtk::TreeIter next = it;
      ++next;
      if (next) {
         pageList.get_selection()->select(next);
      } else {
         Gtk::TreePath before(it);
         if (before.prev()) {
            pageList.get_selection()->select(before);
         }
      }
      store->erase(it);
   }
   // Comes last, because it drops the notebook's hold on the page, whose address the steps above
   // need as their key.
   pageBook.remove_page(page);
}

void Notebook::SetCompact(bool compact)
{
   // The expand flag follows compact: the list column takes the whole width once the notebook is
   // hidden, and otherwise keeps its own width and leaves the rest to the pages.
   gtk_box_set_child_packing(GTK_BOX(gobj()), GTK_WIDGET(listBox.gobj()), compact, TRUE, 0, GTK_PACK_START);
   if (compact) {
      pageBook.hide();
   } else {
      pageBook.show();
   }
}

} // namespace property
} // namespace ui
