/*
 * Fills a dialog with a picture beside a column that holds a two-column table of product and host
 * facts, with legal notices under it. The constructor first builds and shows the frame, then adds
 * the table's contents from top to bottom through the helper methods. These share the counter
 * rows, the index of the next free table row, so the order of the calls is the order on screen.
 * Widgets added after the frame was shown have to be shown one by one.
 */
#include "lui/aboutDlg.h"

#include "cui/cui.h"
#include "cui/localHost.h"
#include "lui/vmSpacer.h"
#include "user/log.h"
#include "view/baseBGBox.h"
#include "view/header.h"

namespace lui {

namespace {

const char kRightsNotice[] =
   "Copyright (c) 2001-2007 Qarsen, Inc. All rights reserved.\n"
   "This program is protected by copyright law and international treaties,\n"
   "and by one or more patents of Qarsen, Inc., granted or pending.";
const char kTrademarkNotice[] =
   "Qarsen and the Qarsen logo are trademarks or registered trademarks\n"
   "of Qarsen, Inc. in the United States and in other countries.";
const char kOtherMarksNotice[] =
   "Every other mark or name mentioned here may be a trademark\n"
   "of its owner.";

} // namespace

AboutDlg::AboutDlg(const Glib::ustring &product, const Glib::ustring &version,
                   const Glib::RefPtr<Gdk::Pixbuf> &image)
   : content(false, 10), table(1, 2, false), rows(0)
{
   set_title(cui::Format("About %s", product.c_str()));
   SetButtonLabel("Close");

   cui::Host *host = cui::GetLocalHost();
   std::string hostname = host->GetHostname();
   int memoryMb = host->GetMemorySizeMb();
   std::string osVersion = host->GetOSVersionString();

   Gtk::HBox *hbox = Gtk::manage(new Gtk::HBox(false, 10));
   Gtk::Image *picture = Gtk::manage(new Gtk::Image(image));
   picture->set_alignment(0, 0);
   hbox->pack_start(*picture, false, true, 0);
   hbox->pack_start(content, true, true, 0);
   hbox->show_all();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(hbox->gobj()), 10);

   Gtk::ScrolledWindow *scroll = Gtk::manage(new Gtk::ScrolledWindow);
   // Only the width scrolls: a long value, such as a log path, gets a scroll bar, while the full
   // height of the table is always requested.
   scroll->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
   // The viewport takes the scrolled window's own adjustments, so moving the scroll bar moves the
   // table inside it.
   Gtk::Viewport *viewport =
      Gtk::manage(new Gtk::Viewport(*scroll->get_hadjustment(), *scroll->get_vadjustment()));
   view::BaseBGBox *background = Gtk::manage(new view::BaseBGBox(view::BaseBGBox::PALETTE_BASE));
   table.set_border_width(10);
   table.set_col_spacings(10);
   background->add(table);
   viewport->add(*background);
   scroll->add(*viewport);
   scroll->show_all();
   content.pack_start(*scroll, true, true, 0);

   AddSection("Product Information");
   AddRow("Product:", product);
   AddRow("Version:", version);
   AddSection("Additional Information");
   AddRow("Hostname:", hostname);
   AddRow("Memory:", cui::Format("%d MB", memoryMb));
   AddRow("Host OS version:", osVersion);
   const char *logFile = Log_GetFileName();
   // The log file name may be null, which a Glib::ustring cannot be built from; the row then shows
   // an empty value.
   AddRow("Current UI log file:", logFile != nullptr ? logFile : "");

   AddText(kRightsNotice);
   AddText(kTrademarkNotice);
   AddText(kOtherMarksNotice);
}

AboutDlg::~AboutDlg() {}

// Puts one widget across both columns in the next free row and advances rows. It takes a plain
// GtkWidget so that spacers and gtkmm headers can share it. The table is created with a single
// row; GTK enlarges it when a later row is attached.
void AboutDlg::AttachFullRow(GtkWidget *widget)
{
   gtk_widget_show(widget);
   gtk_table_attach(table.gobj(), widget, 0, 2, rows, rows + 1, GTK_FILL, GTK_FILL, 0, 0);
   rows++;
}

void AboutDlg::AddSection(const Glib::ustring &title)
{
   // The first section needs no gap above it. With the constructor's calls, its header and spacer
   // take rows 0 and 1 and its facts rows 2 and 3; the second section then starts with a gap in
   // row 4 and its header in row 5.
   if (rows > 0) {
      AttachFullRow(VmSpacer_New(0, 10));
   }
   view::Header *header =
      Gtk::manage(new view::Header(Glib::Markup::escape_text(title), view::Header::ALIGN_LEFT));
   AttachFullRow(GTK_WIDGET(header->gobj()));
   AttachFullRow(VmSpacer_New(0, 10));
}

void AboutDlg::AddRow(const Glib::ustring &label, const Glib::ustring &value)
{
   Gtk::Label *name = Gtk::manage(new Gtk::Label);
   // set_markup parses its text, so a '&' or '<' in the label must be escaped. The value below
   // goes into a plain label and is passed unescaped.
   name->set_markup("<b>" + Glib::Markup::escape_text(label) + "</b>");
   name->set_justify(Gtk::JUSTIFY_RIGHT);
   name->set_alignment(1.0, 0.5);
   name->show();
   table.attach(*name, 0, 1, rows, rows + 1, Gtk::FILL, Gtk::AttachOptions(0), 0, 0);

   Gtk::Label *text = Gtk::manage(new Gtk::Label(value));
   text->set_justify(Gtk::JUSTIFY_LEFT);
   text->set_alignment(0, 0.5);
   // Lets the user select and copy the value, for instance the log file's path.
   text->set_selectable(true);
   text->show();
   // Only the value column expands, so spare width goes there and the label column stays as wide
   // as its longest label.
   table.attach(*text, 1, 2, rows, rows + 1, Gtk::EXPAND | Gtk::FILL, Gtk::AttachOptions(0), 0, 0);
   rows++;
}

void AboutDlg::AddText(const Glib::ustring &text)
{
   Gtk::Label *paragraph = Gtk::manage(new Gtk::Label(text));
   paragraph->set_justify(Gtk::JUSTIFY_LEFT);
   paragraph->set_alignment(0, 0.5);
   paragraph->show();
   // After the expanding table, so the paragraphs sit below it and read in the order added.
   content.pack_start(*paragraph, false, true, 0);
}

} // namespace lui
