#include "zeliLinux/settings/vmListCtl.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "user/log.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"

namespace {

enum {
   LIST_ARG_0,
   ARG_LEFT_TITLE,
   ARG_RIGHT_TITLE,
   ARG_SHOW_ON_CLICK,
   ARG_HIDE_HEADERS,
   ARG_USER_RESIZABLE,
   ARG_VERT_SCROLL,
   ARG_HORZ_SCROLL,
};

enum { SIGNAL_SELECTED, SIGNAL_ACTIVATED, NUM_SIGNALS };

const int kListDataSize = 2048;
const int kRightColumnWidth = 160;
// The narrowest a name or summary column gets for the bound of VMListCtl_SetMaxSize.
const int kNarrowColumnWidth = 80;

guint listSignals[NUM_SIGNALS];
GtkHBoxClass *listCtlParent = nullptr;

void ListFitColumns(VMListCtl *list);

void ListAutosize(VMListCtl *list)
{
   if (!list->userResizable) {
      gtk_tree_view_columns_autosize(GTK_TREE_VIEW(list->tree));
   }
   // The narrowed widths follow the new texts.
   ListFitColumns(list);
}

GtkCellRenderer *ListTextCell(GtkTreeViewColumn *column)
{
   GList *cells = gtk_tree_view_column_get_cell_renderers(column);
   GtkCellRenderer *text = nullptr;
   for (GList *c = cells; c != nullptr; c = c->next) {
      if (GTK_IS_CELL_RENDERER_TEXT(c->data)) {
         text = GTK_CELL_RENDERER(c->data);
      }
   }
   g_list_free(cells);
   return text;
}

// The width a column takes for its widest row, its text unshortened.
int ListColumnNaturalWidth(VMListCtl *list, GtkTreeViewColumn *column)
{
   GtkCellRenderer *text = ListTextCell(column);
   PangoEllipsizeMode mode = PANGO_ELLIPSIZE_NONE;
   g_object_get(text, "ellipsize", &mode, nullptr);
   g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_NONE, nullptr);
   int widest = 0;
   GtkTreeIter iter;
   GtkTreeModel *model = GTK_TREE_MODEL(list->store);
   for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
      gint w = 0;
      gtk_tree_view_column_cell_get_size(column, nullptr, nullptr, nullptr, &w, nullptr);
      widest = MAX(widest, w);
   }
   g_object_set(text, "ellipsize", mode, nullptr);
   // As the tree view sizes a column: its rows with their separator, and its header.
   gint separator = 0;
   gtk_widget_style_get(list->tree, "horizontal-separator", &separator, nullptr);
   widest += separator;
   if (gtk_tree_view_get_headers_visible(GTK_TREE_VIEW(list->tree)) && column->button != nullptr) {
      GtkRequisition header;
      gtk_widget_size_request(column->button, &header);
      widest = MAX(widest, header.width);
   }
   return widest;
}

// A column at its own width (narrowBy 0) or that much narrower, its text ellipsized.
void ListNarrowColumn(GtkTreeViewColumn *column, int natural, int narrowBy)
{
   GtkCellRenderer *text = ListTextCell(column);
   if (narrowBy <= 0) {
      if (gtk_tree_view_column_get_sizing(column) == GTK_TREE_VIEW_COLUMN_FIXED) {
         g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_NONE, nullptr);
         gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_GROW_ONLY);
         gtk_tree_view_column_queue_resize(column);
      }
      return;
   }
   int width = natural - narrowBy;
   if (gtk_tree_view_column_get_sizing(column) != GTK_TREE_VIEW_COLUMN_FIXED ||
       gtk_tree_view_column_get_fixed_width(column) != width) {
      g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
      gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(column, width);
   }
}

/*
 * The columns that size themselves (the summary column of a user-resizable
 * list keeps its fixed width): their full widths and what each has above
 * the narrowest readable width; the number of them.
 */
int ListColumnRoom(VMListCtl *list, int natural[2], int spare[2])
{
   int count = list->userResizable ? 1 : 2;
   GtkTreeViewColumn *columns[2] = {list->leftColumn, list->rightColumn};
   for (int i = 0; i < count; i++) {
      natural[i] = ListColumnNaturalWidth(list, columns[i]);
      spare[i] = MAX(0, natural[i] - kNarrowColumnWidth);
   }
   return count;
}

// What the self-sizing columns can give up towards a bound.
int ListNarrowable(VMListCtl *list)
{
   int natural[2] = {0, 0}, spare[2] = {0, 0};
   ListColumnRoom(list, natural, spare);
   return spare[0] + spare[1];
}

// Spreads narrowedBy over the self-sizing columns in proportion to what each can give.
void ListFitColumns(VMListCtl *list)
{
   int natural[2] = {0, 0}, spare[2] = {0, 0};
   int count = ListColumnRoom(list, natural, spare);
   int total = spare[0] + spare[1];
   int wanted = MIN(list->narrowedBy, total);
   int first = total > 0 ? wanted * spare[0] / total : 0;
   int by[2] = {first, wanted - first};
   GtkTreeViewColumn *columns[2] = {list->leftColumn, list->rightColumn};
   for (int i = 0; i < count; i++) {
      ListNarrowColumn(columns[i], natural[i], by[i]);
   }
}

int ListScrollbarSpacing(GtkWidget *scroller)
{
   gint spacing = 0;
   gtk_widget_style_get(scroller, "scrollbar-spacing", &spacing, nullptr);
   return spacing;
}

/*
 * After the box's own request: keep what it would be unbounded, narrow the
 * columns towards the bound (for the next request), and ask for no more
 * than the bound; the page area takes the rest of the cut (ListSizeAllocate).
 */
void ListOnSizeRequest(GtkWidget *widget, GtkRequisition *req, gpointer)
{
   VMListCtl *list = VM_LIST_CTL(widget);
   list->natural = *req;
   list->natural.width += list->narrowedBy;
   int over = list->maxSize.width >= 0 ? list->natural.width - list->maxSize.width : 0;
   int narrowBy = CLAMP(over, 0, ListNarrowable(list));
   if (narrowBy != list->narrowedBy) {
      list->narrowedBy = narrowBy;
      ListFitColumns(list);
   }
   req->width = list->natural.width - narrowBy;
   if (list->maxSize.width >= 0 && req->width > list->maxSize.width) {
      req->width = list->maxSize.width;
      // The page area scrolls sideways (ListSizeAllocate): room below it for the bar.
      if (gtk_widget_get_visible(list->pageScroller)) {
         GtkRequisition bar;
         gtk_widget_size_request(GTK_SCROLLED_WINDOW(list->pageScroller)->hscrollbar, &bar);
         req->height += bar.height + ListScrollbarSpacing(list->pageScroller);
      }
   }
   if (list->maxSize.height >= 0) {
      req->height = MIN(req->height, list->maxSize.height);
   }
}

/*
 * The box gives its children their requests and what it has beyond its own
 * request, which the bound made less than theirs: what they ask for beyond
 * it is cut from the page area, which then scrolls over its page instead
 * of running past the control's edge.
 */
void ListSizeAllocate(GtkWidget *widget, GtkAllocation *alloc)
{
   VMListCtl *list = VM_LIST_CTL(widget);
   GtkBox *box = GTK_BOX(widget);
   int asked = 2 * (int)gtk_container_get_border_width(GTK_CONTAINER(widget)), shown = 0;
   for (GList *c = box->children; c != nullptr; c = c->next) {
      GtkBoxChild *child = static_cast<GtkBoxChild *>(c->data);
      if (gtk_widget_get_visible(child->widget)) {
         GtkRequisition r;
         gtk_widget_get_child_requisition(child->widget, &r);
         asked += r.width + 2 * (int)child->padding;
         shown++;
      }
   }
   asked += MAX(0, shown - 1) * box->spacing;
   int over = asked - widget->requisition.width;
   GtkRequisition &pages = list->pageScroller->requisition;
   int kept = pages.width;
   if (over > 0 && gtk_widget_get_visible(list->pageScroller)) {
      pages.width = MAX(1, pages.width - over);
   }
   GTK_WIDGET_CLASS(listCtlParent)->size_allocate(widget, alloc);
   // For this allocation only: the next request starts from the page area's own.
   pages.width = kept;
}

/*
 * The page area asks for room for its largest page, so that the window
 * keeps its size from row to row; given less, it scrolls over the page
 * shown, which is all that the notebook asks for (below).  Pages taller
 * than the bound on the control's height scroll: room beside them for the
 * scroll bar, or they scroll sideways too.
 */
void ListOnPageAreaRequest(GtkWidget *scroller, GtkRequisition *req, VMListCtl *list)
{
   GtkNotebook *notebook = GTK_NOTEBOOK(list->notebook);
   for (int i = 0; i < gtk_notebook_get_n_pages(notebook); i++) {
      GtkRequisition page;
      gtk_widget_size_request(gtk_notebook_get_nth_page(notebook, i), &page);
      req->width = MAX(req->width, page.width);
      req->height = MAX(req->height, page.height);
   }
   int border = gtk_container_get_border_width(GTK_CONTAINER(list));
   if (list->maxSize.height >= 0 && req->height > list->maxSize.height - 2 * border) {
      GtkRequisition bar;
      gtk_widget_size_request(GTK_SCROLLED_WINDOW(scroller)->vscrollbar, &bar);
      req->width += bar.width + ListScrollbarSpacing(scroller);
   }
}

/*
 * The scrolled window starts each layout from the scroll bars of the last
 * one, and keeps two bars that each need the other only: grown from a
 * size that needed them to one that holds the page whole, it would go on
 * showing both.  There, they go and the page area is laid out again.
 */
void ListOnPageAreaAllocate(GtkWidget *scroller, GtkAllocation *alloc, gpointer)
{
   GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(scroller);
   GtkWidget *child = gtk_bin_get_child(GTK_BIN(scroller));
   if (child == nullptr || !(sw->hscrollbar_visible || sw->vscrollbar_visible)) {
      return;
   }
   GtkRequisition need;
   gtk_widget_get_child_requisition(child, &need);
   int border = gtk_container_get_border_width(GTK_CONTAINER(scroller));
   if (need.width <= alloc->width - 2 * border && need.height <= alloc->height - 2 * border) {
      sw->hscrollbar_visible = sw->vscrollbar_visible = FALSE;
      gtk_widget_queue_resize(scroller);
   }
}

void ListOnNotebookRequest(GtkWidget *notebook, GtkRequisition *req, gpointer)
{
   int current = gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook));
   GtkWidget *page = current >= 0 ? gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), current) : nullptr;
   if (page != nullptr) {
      *req = page->requisition;
   }
}

bool ListIterOf(VMListCtl *list, int index, GtkTreeIter *iter)
{
   return index >= 0 &&
          gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(list->store), iter, nullptr, index) != FALSE;
}

int ListIndexOf(VMListCtl *list, VMListOpt *page)
{
   return gtk_notebook_page_num(GTK_NOTEBOOK(list->notebook), GTK_WIDGET(page));
}

gboolean ListHasAll(VMListCtl *list, GHashTable *set)
{
   int n = VMListCtl_GetCount(list);
   for (int i = 0; i < n; i++) {
      if (!g_hash_table_contains(set, VMListCtl_GetPage(list, i))) {
         return FALSE;
      }
   }
   return TRUE;
}

const char kLoadedState[] = "VMListCtl::loadedState";
const char kKeptState[] = "VMListCtl::keptState";

/* One thing the user can change on a page, as its widgets show it now. */
struct ListField {
   std::string key;     // the field among the page's: its name and, for a choice, the option
   std::string name;    // as the page captions it ("" for none)
   std::string value;   // as the user sees it
   std::string told;    // as a message tells it: the value, but for what a password field holds
   bool shown;          // visible up to the page
   bool choice;         // an option of a group: only the one chosen is told
};
typedef std::vector<ListField> ListFields;

std::string ListLabelText(GtkWidget *label)
{
   std::string text = gtk_label_get_text(GTK_LABEL(label));
   while (!text.empty() && (text.back() == ':' || isspace((unsigned char)text.back()))) {
      text.pop_back();
   }
   return text;
}

/* A caption beside or above a field, or a group's title, as opposed to a line of explanation. */
bool ListIsCaption(GtkWidget *label, GtkWidget *box)
{
   if (VM_IS_FRAME(box) && VM_FRAME(box)->title == label) {
      return true;
   }
   std::string text = gtk_label_get_text(GTK_LABEL(label));
   const char *markup = gtk_label_get_label(GTK_LABEL(label));
   return (gtk_label_get_use_markup(GTK_LABEL(label)) && strncmp(markup, "<b>", 3) == 0) ||
          (!text.empty() && text.back() == ':');
}

struct ListFind {
   GtkWidget *target;
   GtkWidget *found;
};

/* The label among w's descendants whose mnemonic widget is target, target's own (a button's) aside. */
void ListFindMnemonic(GtkWidget *w, gpointer data)
{
   ListFind *f = static_cast<ListFind *>(data);
   if (f->found != nullptr || w == f->target) {
      return;
   }
   if (GTK_IS_LABEL(w) && gtk_label_get_mnemonic_widget(GTK_LABEL(w)) == f->target) {
      f->found = w;
   } else if (GTK_IS_CONTAINER(w)) {
      gtk_container_forall(GTK_CONTAINER(w), ListFindMnemonic, data);
   }
}

bool ListHasField(GtkWidget *w);

/* The caption of what w is part of, in its parent: a label left of it in a table's row, or before it in a box. */
GtkWidget *ListCaptionBeside(GtkWidget *w, GtkWidget *parent)
{
   if (GTK_IS_TABLE(parent)) {
      guint top = 0, left = 0;
      gtk_container_child_get(GTK_CONTAINER(parent), w, "top-attach", &top, "left-attach", &left, nullptr);
      GtkWidget *best = nullptr;
      guint bestLeft = 0;
      for (GList *c = GTK_TABLE(parent)->children; c != nullptr; c = c->next) {
         GtkTableChild *tc = static_cast<GtkTableChild *>(c->data);
         if (GTK_IS_LABEL(tc->widget) && tc->top_attach == top && tc->left_attach < left &&
             (best == nullptr || tc->left_attach > bestLeft)) {
            best = tc->widget;
            bestLeft = tc->left_attach;
         }
      }
      return best;
   }
   if (!GTK_IS_BOX(parent)) {
      return nullptr;
   }
   GList *children = gtk_container_get_children(GTK_CONTAINER(parent));
   GList *at = g_list_find(children, w);
   GtkWidget *found = nullptr;
   // The nearest one before it, up to another field.
   for (GList *c = at != nullptr ? at->prev : nullptr; c != nullptr && found == nullptr; c = c->prev) {
      GtkWidget *sibling = GTK_WIDGET(c->data);
      if (GTK_IS_LABEL(sibling)) {
         if (ListIsCaption(sibling, parent)) {
            found = sibling;
         }
      } else if (ListHasField(sibling)) {
         break;
      }
   }
   g_list_free(children);
   return found;
}

/*
 * What the page calls field w: the label that names it (its mnemonic), or
 * else the caption beside or above it or what holds it, or the title of
 * the group it is in.
 */
std::string ListFieldName(GtkWidget *w, GtkWidget *page)
{
   for (GtkWidget *cur = w; cur != nullptr && cur != page; cur = gtk_widget_get_parent(cur)) {
      ListFind find = {cur, nullptr};
      ListFindMnemonic(page, &find);
      if (find.found == nullptr && gtk_widget_get_parent(cur) != nullptr) {
         find.found = ListCaptionBeside(cur, gtk_widget_get_parent(cur));
      }
      if (find.found != nullptr) {
         return ListLabelText(find.found);
      }
   }
   return "";
}

/* The text of the first label inside w (a button's own). */
std::string ListInnerLabel(GtkWidget *w)
{
   if (GTK_IS_LABEL(w)) {
      return gtk_label_get_text(GTK_LABEL(w));
   }
   std::string text;
   if (GTK_IS_CONTAINER(w)) {
      GList *children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList *c = children; c != nullptr && text.empty(); c = c->next) {
         text = ListInnerLabel(GTK_WIDGET(c->data));
      }
      g_list_free(children);
   }
   return text;
}

/* The text a combo box shows for its choice: the first text column of its row. */
std::string ListComboText(GtkComboBox *combo)
{
   GtkTreeIter iter;
   GtkTreeModel *model = gtk_combo_box_get_model(combo);
   if (model == nullptr || !gtk_combo_box_get_active_iter(combo, &iter)) {
      return "";
   }
   for (int col = 0; col < gtk_tree_model_get_n_columns(model); col++) {
      if (gtk_tree_model_get_column_type(model, col) == G_TYPE_STRING) {
         gchar *text = nullptr;
         gtk_tree_model_get(model, &iter, col, &text, -1);
         std::string out = text != nullptr ? text : "";
         g_free(text);
         return out;
      }
   }
   return "";
}

bool ListIsField(GtkWidget *w)
{
   return GTK_IS_ENTRY(w) || GTK_IS_TOGGLE_BUTTON(w) || GTK_IS_COMBO_BOX(w) || GTK_IS_RANGE(w) ||
          GTK_IS_TEXT_VIEW(w);
}

bool ListHasField(GtkWidget *w)
{
   if (ListIsField(w)) {
      return true;
   }
   bool has = false;
   if (GTK_IS_CONTAINER(w)) {
      GList *children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList *c = children; c != nullptr && !has; c = c->next) {
         has = ListHasField(GTK_WIDGET(c->data));
      }
      g_list_free(children);
   }
   return has;
}

struct ListWalk {
   GtkWidget *page;
   ListFields *fields;
   std::vector<GtkAdjustment *> spinAdjustments;
   std::vector<std::pair<GtkAdjustment *, size_t>> ranges;
};

bool ListShown(GtkWidget *w, GtkWidget *page)
{
   for (; w != nullptr && w != page; w = gtk_widget_get_parent(w)) {
      if (!gtk_widget_get_visible(w)) {
         return false;
      }
   }
   return true;
}

void ListAppendFields(GtkWidget *w, ListWalk *walk)
{
   ListField f;
   bool field = true;
   f.choice = false;
   if (GTK_IS_ENTRY(w)) {
      f.name = ListFieldName(w, walk->page);
      const char *text = gtk_entry_get_text(GTK_ENTRY(w));
      if (gtk_entry_get_visibility(GTK_ENTRY(w))) {
         f.value = text;
      } else {
         // A password is neither kept nor told: a change of it shows in its digest.
         f.value = "#" + std::to_string(std::hash<std::string_view>()(std::string_view(text)));
         f.told = "(hidden)";
      }
      if (GTK_IS_SPIN_BUTTON(w)) {
         walk->spinAdjustments.push_back(gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(w)));
      }
   } else if (GTK_IS_RADIO_BUTTON(w)) {
      f.name = ListFieldName(w, walk->page);
      std::string option = ListInnerLabel(w);
      f.key = f.name + '\n' + option;
      f.value = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) ? option : "";
      f.choice = true;
   } else if (GTK_IS_CHECK_BUTTON(w)) {
      f.name = ListInnerLabel(w);
      f.value = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) ? "checked" : "not checked";
   } else if (GTK_IS_TOGGLE_BUTTON(w)) {
      f.name = ListInnerLabel(w);
      f.value = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) ? "pressed" : "not pressed";
   } else if (GTK_IS_COMBO_BOX(w)) {
      GtkWidget *child = gtk_bin_get_child(GTK_BIN(w));
      if (child != nullptr && GTK_IS_ENTRY(child)) {
         f.value = gtk_entry_get_text(GTK_ENTRY(child));
      } else {
         f.value = ListComboText(GTK_COMBO_BOX(w));
      }
      f.name = ListFieldName(w, walk->page);
   } else if (GTK_IS_RANGE(w)) {
      f.name = ListFieldName(w, walk->page);
      char number[G_ASCII_DTOSTR_BUF_SIZE];
      g_snprintf(number, sizeof number, "%g", gtk_range_get_value(GTK_RANGE(w)));
      f.value = number;
      walk->ranges.push_back({gtk_range_get_adjustment(GTK_RANGE(w)), walk->fields->size()});
   } else if (GTK_IS_TEXT_VIEW(w)) {
      GtkTextBuffer *b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
      GtkTextIter start, end;
      gtk_text_buffer_get_bounds(b, &start, &end);
      gchar *text = gtk_text_buffer_get_text(b, &start, &end, TRUE);
      f.value = text;
      g_free(text);
      f.name = ListFieldName(w, walk->page);
   } else {
      field = false;
   }
   if (field) {
      if (f.told.empty()) {
         f.told = f.value.empty() ? "(empty)" : f.value;
      }
      if (f.key.empty()) {
         f.key = f.name;
      }
      f.shown = ListShown(w, walk->page);
      walk->fields->push_back(f);
   }
   // A field's own parts (a button's label, a combo box's entry) are not fields of their own.
   if (!field && GTK_IS_CONTAINER(w)) {
      gtk_container_forall(GTK_CONTAINER(w),
                           [](GtkWidget *child, gpointer data) {
                              ListAppendFields(child, static_cast<ListWalk *>(data));
                           },
                           walk);
   }
}

/* The fields of a page in its order, each key made one of its own by its count among the same. */
ListFields ListPageFields(VMListOpt *page)
{
   ListFields fields;
   ListWalk walk = {GTK_WIDGET(page), &fields, {}, {}};
   ListAppendFields(GTK_WIDGET(page), &walk);
   // A slider beside a spin button shows the same number: the spin button's text is the one told.
   std::vector<bool> drop(fields.size(), false);
   for (const auto &r : walk.ranges) {
      drop[r.second] = std::find(walk.spinAdjustments.begin(), walk.spinAdjustments.end(), r.first) !=
                       walk.spinAdjustments.end();
   }
   ListFields out;
   std::map<std::string, int> seen;
   for (size_t i = 0; i < fields.size(); i++) {
      if (!drop[i]) {
         int n = seen[fields[i].key]++;
         out.push_back(fields[i]);
         out.back().key += '\n' + std::to_string(n);
      }
   }
   return out;
}

/* Field values by key: a page's as loaded, or those a page built again keeps from its forerunner. */
typedef std::map<std::string, std::string> ListValues;

ListValues *ListValuesOf(VMListOpt *page, const char *which)
{
   return static_cast<ListValues *>(g_object_get_data(G_OBJECT(page), which));
}

void ListSetValues(VMListOpt *page, const char *which, const ListValues &values)
{
   g_object_set_data_full(G_OBJECT(page), which, new ListValues(values),
                          [](gpointer p) { delete static_cast<ListValues *>(p); });
}

/* What the page shows now becomes what it loaded, but for the values kept from before it was built again. */
void ListMarkLoaded(VMListOpt *page)
{
   ListValues loaded;
   for (const ListField &f : ListPageFields(page)) {
      loaded[f.key] = f.value;
   }
   if (const ListValues *kept = ListValuesOf(page, kKeptState)) {
      for (const auto &k : *kept) {
         loaded[k.first] = k.second;
      }
   }
   ListSetValues(page, kLoadedState, loaded);
}

/*
 * The fields whose values differ from their loaded ones ("" for a field
 * there was not at the load), with those.  A page never shown was changed
 * by no one, but for the values it keeps from its forerunner.
 */
std::vector<std::pair<ListField, std::string>> ListChangedFields(VMListOpt *page)
{
   std::vector<std::pair<ListField, std::string>> changed;
   const ListValues *loaded = page != nullptr ? ListValuesOf(page, kLoadedState) : nullptr;
   if (loaded == nullptr) {
      return changed;
   }
   const ListValues *kept = ListValuesOf(page, kKeptState);
   for (const ListField &f : ListPageFields(page)) {
      auto was = loaded->find(f.key);
      std::string before = was != loaded->end() ? was->second : "";
      if ((page->realized || (kept != nullptr && kept->count(f.key) != 0)) && before != f.value) {
         changed.push_back({f, before});
      }
   }
   return changed;
}

intptr_t ListOnLoad(VMListCtl *list, VMListOpt *page)
{
   g_hash_table_add(list->loadedSet, page);
   // What the page showed as loaded: a change of the user's differs from it.
   ListMarkLoaded(page);
   int index = ListIndexOf(list, page);
   if (index >= 0) {
      char name[kListDataSize] = "";
      char summary[kListDataSize] = "";
      const char *stock = nullptr;
      int ret = VMListOpt_GetListData(page, name, summary, kListDataSize, &stock);
      GtkTreeIter iter;
      if (ret < 0) {
         ZELIMsg_Error(GTK_WIDGET(list), "Unable to get list data: %s.", Tarn_GetErrorText(ret));
      } else if (ListIterOf(list, index, &iter)) {
         gtk_list_store_set(list->store, &iter, VMLISTCTL_COL_STOCK, stock, VMLISTCTL_COL_NAME, name,
                            VMLISTCTL_COL_SUMMARY, summary, -1);
         ListAutosize(list);
      }
   }
   if (ListHasAll(list, list->loadedSet)) {
      VSignal_Emit0(list->allLoaded);
   }
   return 0;
}

intptr_t ListOnSave(VMListCtl *list, VMListOpt *page)
{
   g_hash_table_add(list->savedSet, page);
   if (ListHasAll(list, list->savedSet)) {
      VSignal_Emit0(list->allSaved);
   }
   return 0;
}

intptr_t ListOnLoadError(VMListCtl *list, const char *msg, VMListOpt *page)
{
   Log("VMListCtlOnLoadError: object %p failed to load: %s\n", (void *)page, msg);
   VSignal_Emit1(list->loadError, (intptr_t)msg);
   return 0;
}

intptr_t ListOnSaveError(VMListCtl *list, const char *msg, VMListOpt *page)
{
   Log("VMListCtlOnSaveError: object %p failed to save: %s\n", (void *)page, msg);
   VSignal_Emit1(list->saveError, (intptr_t)msg);
   return 0;
}

void ListOnSelectionChanged(GtkTreeSelection *selection, VMListCtl *list)
{
   GtkTreeModel *model = nullptr;
   GtkTreeIter iter;
   if (gtk_tree_selection_get_selected(selection, &model, &iter)) {
      GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
      int index = gtk_tree_path_get_indices(path)[0];
      gtk_tree_path_free(path);
      gtk_notebook_set_current_page(GTK_NOTEBOOK(list->notebook), index);
      // The page area scrolls over the page now shown.
      gtk_widget_queue_resize(list->notebook);
   }
   g_signal_emit(list, listSignals[SIGNAL_SELECTED], 0);
}

void ListOnRowActivated(GtkTreeView *, GtkTreePath *, GtkTreeViewColumn *, VMListCtl *list)
{
   g_signal_emit(list, listSignals[SIGNAL_ACTIVATED], 0);
}

void ListSetScrolling(VMListCtl *list)
{
   gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(list->scrolled),
                                  list->horzScroll ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
                                  list->vertScroll ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
   GtkWidget *parent = gtk_widget_get_parent(list->tree);
   GtkWidget *wanted = list->vertScroll ? list->scrolled : list->listBox;
   if (parent == wanted) {
      return;
   }
   g_object_ref(list->tree);
   gtk_container_remove(GTK_CONTAINER(parent), list->tree);
   if (list->vertScroll) {
      gtk_container_add(GTK_CONTAINER(list->scrolled), list->tree);
      gtk_widget_show(list->scrolled);
   } else {
      gtk_box_pack_start(GTK_BOX(list->listBox), list->tree, TRUE, TRUE, 0);
      gtk_box_reorder_child(GTK_BOX(list->listBox), list->tree, 1);
      gtk_widget_hide(list->scrolled);
   }
   g_object_unref(list->tree);
}

void ListSetShowOnClick(VMListCtl *list)
{
   gtk_box_set_child_packing(GTK_BOX(list), list->listBox, !list->showOnClick, TRUE, 0, GTK_PACK_START);
   gtk_box_set_child_packing(GTK_BOX(list), list->pageScroller, list->showOnClick, TRUE, 0, GTK_PACK_START);
   for (GtkWidget *w : {list->notebook, list->pageScroller}) {
      if (list->showOnClick) {
         gtk_widget_show(w);
      } else {
         gtk_widget_hide(w);
      }
   }
}

void ListSetResizable(VMListCtl *list)
{
   gtk_tree_view_column_set_resizable(list->leftColumn, list->userResizable);
   gtk_tree_view_column_set_resizable(list->rightColumn, list->userResizable);
   if (list->userResizable) {
      gtk_tree_view_column_set_sizing(list->rightColumn, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(list->rightColumn, kRightColumnWidth);
      // A summary longer than the fixed width ends in an ellipsis, not cut off.
      g_object_set(ListTextCell(list->rightColumn), "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
   } else {
      g_object_set(ListTextCell(list->rightColumn), "ellipsize", PANGO_ELLIPSIZE_NONE, nullptr);
      gtk_tree_view_column_set_sizing(list->rightColumn, GTK_TREE_VIEW_COLUMN_GROW_ONLY);
   }
}

void ListSetArg(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   VMListCtl *list = VM_LIST_CTL(object);
   switch (id) {
   case ARG_LEFT_TITLE:
   case ARG_RIGHT_TITLE: {
      const char *t = g_value_get_string(value);
      gtk_tree_view_column_set_title(id == ARG_LEFT_TITLE ? list->leftColumn : list->rightColumn,
                                     t != nullptr ? t : "XXX");
      break;
   }
   case ARG_SHOW_ON_CLICK:
      list->showOnClick = g_value_get_boolean(value);
      ListSetShowOnClick(list);
      break;
   case ARG_HIDE_HEADERS:
      gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list->tree), !g_value_get_boolean(value));
      break;
   case ARG_USER_RESIZABLE:
      list->userResizable = g_value_get_boolean(value);
      ListSetResizable(list);
      break;
   case ARG_VERT_SCROLL:
      list->vertScroll = g_value_get_boolean(value);
      ListSetScrolling(list);
      break;
   case ARG_HORZ_SCROLL:
      list->horzScroll = g_value_get_boolean(value);
      ListSetScrolling(list);
      break;
   default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
   }
}

void ListFinalize(GObject *object)
{
   VMListCtl *list = VM_LIST_CTL(object);
   g_hash_table_destroy(list->loadedSet);
   g_hash_table_destroy(list->savedSet);
   g_hash_table_destroy(list->connections);
   g_object_unref(list->store);
   for (VSignal **s : {&list->allLoaded, &list->allSaved, &list->loadError, &list->saveError}) {
      VSignal_Free(*s);
      *s = nullptr;
   }
   G_OBJECT_CLASS(listCtlParent)->finalize(object);
}

void ListClassInit(gpointer k)
{
   VMListCtlClass *klass = static_cast<VMListCtlClass *>(k);
   listCtlParent = static_cast<GtkHBoxClass *>(gtk_type_class(GTK_TYPE_HBOX));
   GObjectClass *o = G_OBJECT_CLASS(klass);
   o->set_property = ListSetArg;
   o->finalize = ListFinalize;
   GTK_WIDGET_CLASS(klass)->size_allocate = ListSizeAllocate;
   auto flags = GParamFlags(G_PARAM_WRITABLE);
   g_object_class_install_property(o, ARG_LEFT_TITLE,
                                   g_param_spec_string("leftTitle", "", "", nullptr, flags));
   g_object_class_install_property(o, ARG_RIGHT_TITLE,
                                   g_param_spec_string("rightTitle", "", "", nullptr, flags));
   for (auto a : {std::make_pair(ARG_SHOW_ON_CLICK, "showOnClick"), std::make_pair(ARG_HIDE_HEADERS, "hideHeaders"),
                  std::make_pair(ARG_USER_RESIZABLE, "userResizable"), std::make_pair(ARG_VERT_SCROLL, "vertScroll"),
                  std::make_pair(ARG_HORZ_SCROLL, "horzScroll")}) {
      g_object_class_install_property(o, a.first, g_param_spec_boolean(a.second, "", "", FALSE, flags));
   }
   const struct {
      int id;
      const char *name;
      glong offset;
   } signals[] = {{SIGNAL_SELECTED, "vm_item_selected", G_STRUCT_OFFSET(VMListCtlClass, vm_item_selected)},
                  {SIGNAL_ACTIVATED, "vm_item_activated", G_STRUCT_OFFSET(VMListCtlClass, vm_item_activated)}};
   for (const auto &sig : signals) {
      listSignals[sig.id] = g_signal_new(sig.name, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST, sig.offset, nullptr,
                                         nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
   }
}

void ListInit(GTypeInstance *object, gpointer)
{
   VMListCtl *list = VM_LIST_CTL(object);
   gtk_box_set_homogeneous(GTK_BOX(list), FALSE);
   gtk_box_set_spacing(GTK_BOX(list), 10);
   list->loadedSet = g_hash_table_new(g_direct_hash, g_direct_equal);
   list->savedSet = g_hash_table_new(g_direct_hash, g_direct_equal);
   list->connections = g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr, g_free);
   list->allLoaded = VSignal_New();
   list->allSaved = VSignal_New();
   list->loadError = VSignal_New();
   list->saveError = VSignal_New();
   list->showOnClick = list->userResizable = list->vertScroll = list->horzScroll = FALSE;

   list->listBox = gtk_vbox_new(FALSE, 10);
   gtk_widget_show(list->listBox);
   gtk_box_pack_start(GTK_BOX(list), list->listBox, TRUE, TRUE, 0);

   list->scrolled = gtk_scrolled_window_new(nullptr, nullptr);
   gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(list->scrolled), GTK_SHADOW_IN);
   gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(list->scrolled), GTK_POLICY_NEVER, GTK_POLICY_NEVER);
   gtk_box_pack_start(GTK_BOX(list->listBox), list->scrolled, TRUE, TRUE, 0);

   list->store = gtk_list_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_POINTER);
   list->tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(list->store));
   gtk_tree_view_set_rules_hint(GTK_TREE_VIEW(list->tree), TRUE);
   gtk_widget_set_name(list->tree, "VMListCtl.tree");

   list->leftColumn = gtk_tree_view_column_new();
   gtk_tree_view_column_set_title(list->leftColumn, "XXX");
   GtkCellRenderer *icon = gtk_cell_renderer_pixbuf_new();
   gtk_tree_view_column_pack_start(list->leftColumn, icon, FALSE);
   gtk_tree_view_column_add_attribute(list->leftColumn, icon, "stock-id", VMLISTCTL_COL_STOCK);
   GtkCellRenderer *name = gtk_cell_renderer_text_new();
   gtk_tree_view_column_pack_start(list->leftColumn, name, TRUE);
   gtk_tree_view_column_add_attribute(list->leftColumn, name, "text", VMLISTCTL_COL_NAME);
   gtk_tree_view_append_column(GTK_TREE_VIEW(list->tree), list->leftColumn);

   list->rightColumn = gtk_tree_view_column_new();
   gtk_tree_view_column_set_title(list->rightColumn, "XXX");
   GtkCellRenderer *summary = gtk_cell_renderer_text_new();
   gtk_tree_view_column_pack_start(list->rightColumn, summary, TRUE);
   gtk_tree_view_column_add_attribute(list->rightColumn, summary, "text", VMLISTCTL_COL_SUMMARY);
   gtk_tree_view_append_column(GTK_TREE_VIEW(list->tree), list->rightColumn);

   gtk_widget_show(list->tree);
   gtk_box_pack_start(GTK_BOX(list->listBox), list->tree, TRUE, TRUE, 0);
   g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(list->tree)), "changed",
                    G_CALLBACK(ListOnSelectionChanged), list);
   g_signal_connect(list->tree, "row-activated", G_CALLBACK(ListOnRowActivated), list);

   list->notebook = gtk_notebook_new();
   gtk_notebook_set_show_tabs(GTK_NOTEBOOK(list->notebook), FALSE);
   gtk_notebook_set_show_border(GTK_NOTEBOOK(list->notebook), FALSE);
   gtk_notebook_popup_disable(GTK_NOTEBOOK(list->notebook));
   list->pageScroller = gtk_scrolled_window_new(nullptr, nullptr);
   gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(list->pageScroller), GTK_POLICY_AUTOMATIC,
                                  GTK_POLICY_AUTOMATIC);
   gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(list->pageScroller), list->notebook);
   gtk_viewport_set_shadow_type(GTK_VIEWPORT(gtk_bin_get_child(GTK_BIN(list->pageScroller))), GTK_SHADOW_NONE);
   g_signal_connect_after(list->pageScroller, "size-request", G_CALLBACK(ListOnPageAreaRequest), list);
   g_signal_connect_after(list->pageScroller, "size-allocate", G_CALLBACK(ListOnPageAreaAllocate), nullptr);
   g_signal_connect_after(list->notebook, "size-request", G_CALLBACK(ListOnNotebookRequest), nullptr);
   gtk_box_pack_start(GTK_BOX(list), list->pageScroller, FALSE, TRUE, 0);
   list->maxSize.width = list->maxSize.height = -1;
   list->natural.width = list->natural.height = 0;
   list->narrowedBy = 0;
   g_signal_connect_after(list, "size-request", G_CALLBACK(ListOnSizeRequest), nullptr);
}

} // namespace

GtkType VMListCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMListCtl"), sizeof(VMListCtl), sizeof(VMListCtlClass),
                          ListClassInit, ListInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_HBOX, &info);
   }
   return type;
}

GtkWidget *VMListCtl_New(void)
{
   return GTK_WIDGET(gtk_type_new(VMListCtl_GetType()));
}

void VMListCtl_AddPage(VMListCtl *list, VMListOpt *page)
{
   VSlot *slots[4] = {
      VSlot_New(list, VSLOT_FN(ListOnLoad)),
      VSlot_New(list, VSLOT_FN(ListOnSave)),
      VSlot_New(list, VSLOT_FN(ListOnLoadError)),
      VSlot_New(list, VSLOT_FN(ListOnSaveError)),
   };
   for (VSlot *s : slots) {
      VSlot_Bind(s, 1, (intptr_t)page);
   }
   gtk_widget_show(GTK_WIDGET(page));
   gtk_notebook_append_page(GTK_NOTEBOOK(list->notebook), GTK_WIDGET(page), nullptr);
   int *ids = g_new(int, 4);
   VSignal *signals[4] = {page->loaded, page->saved, page->loadError, page->saveError};
   for (int i = 0; i < 4; i++) {
      ids[i] = VSignal_Connect(signals[i], slots[i]);
   }
   g_hash_table_insert(list->connections, page, ids);
   GtkTreeIter iter;
   gtk_list_store_append(list->store, &iter);
   gtk_list_store_set(list->store, &iter, VMLISTCTL_COL_PAGE, page, -1);
   ListAutosize(list);
}

void VMListCtl_RemovePage(VMListCtl *list, VMListOpt *page)
{
   int index = ListIndexOf(list, page);
   if (index < 0) {
      return;
   }
   int count = VMListCtl_GetCount(list);
   if (VMListCtl_GetSelected(list) == index && count > 1) {
      VMListCtl_Select(list, index + 1 < count ? index + 1 : index - 1);
   }
   // A page someone else still holds must not report into this list any more.
   int *ids = static_cast<int *>(g_hash_table_lookup(list->connections, page));
   if (ids != nullptr) {
      VSignal *signals[4] = {page->loaded, page->saved, page->loadError, page->saveError};
      for (int i = 0; i < 4; i++) {
         VSignal_Disconnect(signals[i], ids[i]);
      }
      g_hash_table_remove(list->connections, page);
   }
   g_hash_table_remove(list->loadedSet, page);
   g_hash_table_remove(list->savedSet, page);
   GtkTreeIter iter;
   if (ListIterOf(list, index, &iter)) {
      gtk_list_store_remove(list->store, &iter);
   }
   gtk_notebook_remove_page(GTK_NOTEBOOK(list->notebook), index);
   ListAutosize(list);
}

void VMListCtl_Clear(VMListCtl *list)
{
   for (int i = VMListCtl_GetCount(list) - 1; i >= 0; i--) {
      VMListCtl_RemovePage(list, VMListCtl_GetPage(list, i));
   }
}

int VMListCtl_GetCount(VMListCtl *list)
{
   return gtk_notebook_get_n_pages(GTK_NOTEBOOK(list->notebook));
}

VMListOpt *VMListCtl_GetPage(VMListCtl *list, int index)
{
   GtkWidget *w = gtk_notebook_get_nth_page(GTK_NOTEBOOK(list->notebook), index);
   return w != nullptr ? VM_LIST_OPT(w) : nullptr;
}

int VMListCtl_GetSelected(VMListCtl *list)
{
   GtkTreeModel *model = nullptr;
   GtkTreeIter iter;
   if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(list->tree)), &model, &iter)) {
      return -1;
   }
   GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
   int index = gtk_tree_path_get_indices(path)[0];
   gtk_tree_path_free(path);
   return index;
}

void VMListCtl_Select(VMListCtl *list, int index)
{
   GtkTreeIter iter;
   if (ListIterOf(list, index, &iter)) {
      gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(list->tree)), &iter);
   }
}

int VMListCtl_LoadAll(VMListCtl *list)
{
   int result = 0;
   int n = VMListCtl_GetCount(list);
   for (int i = 0; i < n && i < VMListCtl_GetCount(list); i++) {
      int ret = VMListOpt_Load(VMListCtl_GetPage(list, i));
      if (ret < 0) {
         result = ret;
      }
   }
   return result;
}

int VMListCtl_SaveAll(VMListCtl *list)
{
   int failure = 0;
   bool one = false;
   int n = VMListCtl_GetCount(list);
   for (int i = 0; i < n && i < VMListCtl_GetCount(list); i++) {
      int ret = VMListOpt_Save(VMListCtl_GetPage(list, i));
      if (ret < 0) {
         failure = ret;
      } else if (ret == 1) {
         one = true;
      }
   }
   return failure < 0 ? failure : one ? 1 : 0;
}

std::vector<std::string> VMListCtl_GetPageChanges(VMListCtl *list, int index)
{
   std::vector<std::string> changes;
   for (const auto &c : ListChangedFields(VMListCtl_GetPage(list, index))) {
      const ListField &f = c.first;
      // Of a choice, the option chosen; the one left is no change of its own.
      if (f.shown && !(f.choice && f.value.empty())) {
         changes.push_back(f.name.empty() ? f.told : f.name + ": " + f.told);
      }
   }
   return changes;
}

VMListKept VMListCtl_GetChanged(VMListCtl *list, int index)
{
   VMListKept kept;
   for (const auto &c : ListChangedFields(VMListCtl_GetPage(list, index))) {
      kept[c.first.key] = c.second;
   }
   return kept;
}

void VMListCtl_KeepChanged(VMListCtl *list, int index, const VMListKept &kept)
{
   VMListOpt *page = VMListCtl_GetPage(list, index);
   if (page == nullptr) {
      return;
   }
   ListSetValues(page, kKeptState, kept);
   if (ListValuesOf(page, kLoadedState) != nullptr) {
      ListMarkLoaded(page);
   }
}

std::string VMListCtl_GetPageName(VMListCtl *list, int index)
{
   GtkTreeIter iter;
   std::string name;
   if (ListIterOf(list, index, &iter)) {
      gchar *text = nullptr;
      gtk_tree_model_get(GTK_TREE_MODEL(list->store), &iter, VMLISTCTL_COL_NAME, &text, -1);
      name = text != nullptr ? text : "";
      g_free(text);
   }
   return name;
}

gboolean VMListCtl_AllLoaded(VMListCtl *list)
{
   return ListHasAll(list, list->loadedSet);
}

gboolean VMListCtl_AllSaved(VMListCtl *list)
{
   return ListHasAll(list, list->savedSet);
}

void VMListCtl_PackEnd(VMListCtl *list, GtkWidget *widget)
{
   gtk_box_pack_start(GTK_BOX(list->listBox), widget, FALSE, FALSE, 0);
}

void VMListCtl_SetMaxSize(VMListCtl *list, int width, int height)
{
   if (list->maxSize.width != width || list->maxSize.height != height) {
      list->maxSize.width = width;
      list->maxSize.height = height;
      gtk_widget_queue_resize(GTK_WIDGET(list));
   }
}

GtkRequisition VMListCtl_GetNaturalSize(VMListCtl *list)
{
   return list->natural;
}
