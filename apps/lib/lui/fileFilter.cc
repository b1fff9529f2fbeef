/*
 * Builds GTK file filters from a fixed table: a linear search finds the row of the requested kind,
 * and its patterns and display name go into a new filter.
 */
#include "lui/fileFilter.h"

namespace {

struct FilterRow {
   int kind;
   const char *first;
   const char *second;
   const char *name;
};

// Rows are found by kind, not by position, so their order does not matter.
const FilterRow kFilters[] = {
   {LUI_FILE_ALL, "*", nullptr, "All Files"},
   {LUI_FILE_DIRECTORY, "*", nullptr, "All Directories"},
   {LUI_FILE_RYX, "*.ryx", nullptr, "Virtual Machines (*.ryx)"},
   {LUI_FILE_CFG, "*.cfg", nullptr, "Legacy Virtual Machines (*.cfg)"},
   {LUI_FILE_TEAM, "*.rytm", nullptr, "Teams (*.rytm)"},
   {LUI_FILE_DISK, "*.rydk", nullptr, "Virtual Disks (*.rydk)"},
   {LUI_FILE_DSK, "*.dsk", nullptr, "Legacy Virtual Disks (*.dsk)"},
   {LUI_FILE_ISO, "*.iso", nullptr, "ISO Images (*.iso)"},
   {LUI_FILE_FLOPPY, "*.flp", "*.img", "Floppy Images (*.flp, *.img)"},
   {LUI_FILE_OUTPUT, "*.txt", nullptr, "Output Files (*.txt)"},
};
const int kFilterCount = sizeof kFilters / sizeof kFilters[0];

} // namespace

GtkFileFilter *Lui_NewFileFilter(int kind)
{
   for (int i = 0; i < kFilterCount; i++) {
      const FilterRow &r = kFilters[i];
      if (r.kind != kind) {
         continue;
      }
      GtkFileFilter *f = gtk_file_filter_new();
      gtk_file_filter_add_pattern(f, r.first);
      // A filter accepts a file that matches any of its patterns, so LUI_FILE_FLOPPY takes both
      // "*.flp" and "*.img".
      if (r.second != nullptr) {
         gtk_file_filter_add_pattern(f, r.second);
      }
      gtk_file_filter_set_name(f, r.name);
      return f;
   }
   return nullptr;
}
