/*
 * The Tarn tree viewer.
 *
 * Every tree row has one record, which the row owns (its destroy function
 * frees it) and which the node table finds by the row's absolute path.
 * Rows are only ever added by TarnViewerRenderSubtree and removed by
 * GTK (a removed row takes its descendants), so the table and the tree
 * hold the same records at every moment.
 *
 * Sizes: the console's own database holds tens of thousands of nodes, and
 * one array can hold thousands of elements.  Filling must stay linear in
 * both: the table is a hash table (GLib's keyed data lists search
 * linearly), and a parent's new children are inserted last to first, each
 * before the one inserted just before it, because the tree finds the end
 * of a sibling chain by walking it.
 */
#include "tarnviewer/tarnViewer.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "gtkext-1.2/gtkext-1.2.h"
#include "misc/panic.h"
#include "string/str.h"

#include "icons/begin.xpm"
#include "icons/commit.xpm"
#include "icons/deref.xpm"
#include "icons/in.xpm"
#include "icons/out.xpm"
#include "icons/rollback.xpm"
#include "icons/set.xpm"
#include "icons/typeBool.xpm"
#include "icons/typeEnum.xpm"
#include "icons/typeInt.xpm"
#include "icons/typeNone.xpm"
#include "icons/typeOneOf.xpm"
#include "icons/typeStr.xpm"
#include "icons/typeXref.xpm"
#include "icons/unset.xpm"

namespace {

GtkVBoxClass *viewerParentClass;

/* By Tarn data type; ONEOF and BINARY share one picture. */
const char *const *const kTypeIcons[8] = {
   typeNone_xpm, typeStr_xpm, typeInt_xpm, typeBool_xpm,
   typeEnum_xpm, typeXref_xpm, typeOneOf_xpm, typeOneOf_xpm,
};

char **XpmData(const char *const *xpm)
{
   return const_cast<char **>(xpm);
}

/* A path the viewer built: at most TARN_PATH_MAX_LEN characters. */
void CheckPathLen(size_t len)
{
   if (len > TARN_PATH_MAX_LEN) {
      Panic("Path too long\n");
   }
}

/* The last key of a node path, without its "/"; "" for "/". */
std::string TarnViewerLastKey(const char *path)
{
   size_t len = strlen(path);
   if (len < 2) {
      return std::string();
   }
   size_t end = len - 1;   // the trailing "/"
   size_t start = end;
   while (start > 0 && path[start - 1] != '/') {
      start--;
   }
   return std::string(path + start, end - start);
}

/* The parent of a node path: drops its last key.  path ends in "/" and has 3 characters or more. */
std::string TarnViewerParentPath(const std::string &path)
{
   ASSERT(path.size() >= 3 && path.back() == '/');
   size_t slash = path.rfind('/', path.size() - 2);
   return path.substr(0, slash + 1);
}

/* An array element's key: "#" and more. */
bool TarnViewerIsArrayElement(const std::string &key)
{
   return key.size() > 1 && key[0] == '#';
}

/* Tarn answers with absolute paths at the root; the form without "/" is taken too. */
std::string TarnViewerAbsolute(const char *path)
{
   std::string abs = path[0] == '/' ? std::string(path) : "/" + std::string(path);
   CheckPathLen(abs.size());
   return abs;
}

/*
 * A relative path (keys and "..", as Tarn writes cross references)
 * resolved against a node's path; "" when it climbs above the root or
 * grows too long.  An absolute path stands for itself.
 */
std::string TarnViewerResolve(const std::string &base, const std::string &rel)
{
   char out[TARN_PATH_SIZE];
   if (TarnUtil_GetAbsPath(base.c_str(), rel.c_str(), out) != 0) {
      return std::string();
   }
   return out;
}

TarnViewerNode *TarnViewerLookup(TarnViewer *v, const std::string &path)
{
   return static_cast<TarnViewerNode *>(g_hash_table_lookup(v->nodes, path.c_str()));
}

/* The nearest proper ancestor of path that has a row; NULL for the root. */
TarnViewerNode *TarnViewerNearestAncestor(TarnViewer *v, std::string path)
{
   while (path.size() >= 3) {
      path = TarnViewerParentPath(path);
      TarnViewerNode *n = TarnViewerLookup(v, path);
      if (n != nullptr) {
         return n;
      }
   }
   return nullptr;
}

void TarnViewerGetPixmap(TarnViewer *v, int type, GdkPixmap **pixmap, GdkBitmap **mask)
{
   *pixmap = nullptr;
   *mask = nullptr;
   if (type >= 0 && type < 8 && v->typeIcons[type] != nullptr) {
      gtk_pixmap_get(GTK_PIXMAP(v->typeIcons[type]), pixmap, mask);
   }
}

void TarnViewerSetTransactionButtons(TarnViewer *v)
{
   gboolean open = Tarn_InTransaction(v->ctx) == 0;
   gtk_widget_set_sensitive(v->beginButton, !open);
   gtk_widget_set_sensitive(v->commitButton, open);
   gtk_widget_set_sensitive(v->rollbackButton, open);
}

/*
 * Draws a row: its text from the value and the type icon from the
 * schema, keeping its spacing, leaf flag and expanded state.  Returns the
 * node's data type.
 */
int TarnViewerRenderNode(TarnViewerNode *n, const char *key)
{
   TarnViewer *v = n->viewer;
   TarnSchemaInfo info;
   if (Tarn_GetSchema(v->db, n->path, &info) < 0) {
      Panic("Tarn_GetSchema\n");
   }
   int type = info.dataType;
   Tarn_FreeSchemaInfoMembers(v->db, &info);

   char *value = nullptr;
   TarnRet ret = Tarn_AllocGet(v->ctx, nullptr, n->path, &value);
   char *text;
   if (ret == TARN_S_OK && (value != nullptr || type != TARN_TYPE_NONE)) {
      text = Str_Asprintf(nullptr, "%s + %s", key, value != nullptr ? value : "");
   } else if (ret == TARN_S_FALSE && value != nullptr) {
      text = Str_Asprintf(nullptr, "%s - %s", key, value);
   } else if (ret == TARN_S_OK || ret == TARN_S_FALSE || ret == TARN_E_ONEOF) {
      // An interior node holds no value of its own.
      text = Str_Asprintf(nullptr, "%s", key);
   } else {
      Panic("Not implemented path %s ret %d\n", n->path, ret);
   }
   free(value);
   if (text == nullptr) {
      Panic("Not enough memory %s:%u\n", "TarnViewerRenderNode", __LINE__);
   }

   GtkCTree *tree = GTK_CTREE(v->tree);
   guint8 spacing = 0;
   gboolean leaf = FALSE, expanded = FALSE;
   if (!gtk_ctree_get_node_info(tree, n->node, nullptr, &spacing, nullptr, nullptr, nullptr,
                                nullptr, &leaf, &expanded)) {
      Panic("gtk_ctree_get_node_info\n");
   }
   GdkPixmap *pixmap;
   GdkBitmap *mask;
   TarnViewerGetPixmap(v, type, &pixmap, &mask);
   gtk_ctree_set_node_info(tree, n->node, text, spacing, pixmap, mask, pixmap, mask, leaf,
                           expanded);
   free(text);
   return type;
}

void TarnViewerRowDestroy(gpointer data)
{
   TarnViewerNode *n = static_cast<TarnViewerNode *>(data);
   TarnViewer *v = n->viewer;
   if (v->selected == n) {
      gtk_widget_set_sensitive(v->derefButton, FALSE);
      v->selected = nullptr;
   }
   if (v->nodes != nullptr) {
      g_hash_table_remove(v->nodes, n->path);
   }
   free(n);
}

TarnViewerNode *TarnViewerAddRow(TarnViewer *v, const std::string &path, GtkCTreeNode *parent,
                                 GtkCTreeNode *sibling)
{
   gchar *text[1] = {const_cast<gchar *>("")};
   GtkCTree *tree = GTK_CTREE(v->tree);
   GtkCTreeNode *row =
      gtk_ctree_insert_node(tree, parent, sibling, text, 5, nullptr, nullptr, nullptr, nullptr,
                            FALSE, FALSE);
   ASSERT(row != nullptr);
   TarnViewerNode *n = static_cast<TarnViewerNode *>(malloc(sizeof(TarnViewerNode)));
   if (n == nullptr) {
      Panic("Not enough memory %s:%u\n", "TarnViewerRenderSubtree", __LINE__);
   }
   n->viewer = v;
   CheckPathLen(path.size());
   memcpy(n->path, path.c_str(), path.size() + 1);
   n->pathLen = path.size();
   n->node = row;
   g_hash_table_insert(v->nodes, n->path, n);
   gtk_ctree_node_set_row_data_full(tree, row, n, TarnViewerRowDestroy);
   return n;
}

/* The first child row of parent, or the first top-level row. */
GtkCTreeNode *TarnViewerFirstChildRow(TarnViewer *v, GtkCTreeNode *parent)
{
   if (parent != nullptr) {
      return GTK_CTREE_ROW(parent)->children;
   }
   return GTK_CTREE_NODE(GTK_CLIST(v->tree)->row_list);
}

/*
 * Brings the rows below parent (the row of parentPath, NULL for the
 * root) in line with the database: rows of children that are gone are
 * removed, missing ones are added in key order, and every child is drawn
 * and its own subtree rendered.  Cross-reference nodes are not entered:
 * Tarn would list the target's children under them, which the target
 * shows itself and which may lead back to an ancestor.
 */
void TarnViewerRenderSubtree(TarnViewer *v, const std::string &parentPath, GtkCTreeNode *parent)
{
   std::vector<std::string> children;
   char child[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetFirstChild(v->ctx, parentPath.c_str(), child);
   if (ret < 0) {
      Panic("Tarn_GetFirstChild\n");
   }
   while (ret == TARN_S_OK) {
      std::string key = TarnViewerLastKey(TarnViewerAbsolute(child).c_str());
      CheckPathLen(parentPath.size() + key.size() + 1);
      children.push_back(parentPath + key + "/");
      ret = Tarn_GetNextSibling(v->ctx, child, child);
      if (ret < 0) {
         Panic("Tarn_GetNextSibling\n");
      }
   }

   GtkCTree *tree = GTK_CTREE(v->tree);
   GtkCTreeNode *first = TarnViewerFirstChildRow(v, parent);
   if (first != nullptr) {
      std::unordered_set<std::string> present(children.begin(), children.end());
      for (GtkCTreeNode *row = first; row != nullptr;) {
         GtkCTreeNode *next = GTK_CTREE_ROW(row)->sibling;
         auto *n = static_cast<TarnViewerNode *>(gtk_ctree_node_get_row_data(tree, row));
         if (n == nullptr || present.count(n->path) == 0) {
            gtk_ctree_remove_node(tree, row);
         }
         row = next;
      }
   }

   std::vector<TarnViewerNode *> records(children.size());
   GtkCTreeNode *after = nullptr;   // the row the next (earlier) child goes before
   for (size_t i = children.size(); i-- > 0;) {
      TarnViewerNode *n = TarnViewerLookup(v, children[i]);
      if (n == nullptr) {
         n = TarnViewerAddRow(v, children[i], parent, after);
      }
      records[i] = n;
      after = n->node;
   }
   for (size_t i = 0; i < children.size(); i++) {
      TarnViewerNode *n = records[i];
      int type = TarnViewerRenderNode(n, TarnViewerLastKey(n->path).c_str());
      if (type != TARN_TYPE_XREF) {
         TarnViewerRenderSubtree(v, n->path, n->node);
      }
   }
}

/* Draws a row again; a one-of's subtree too, so that a changed choice shows its branch. */
void TarnViewerRefreshNode(TarnViewerNode *n, bool withSubtree)
{
   int type = TarnViewerRenderNode(n, TarnViewerLastKey(n->path).c_str());
   if (withSubtree || type == TARN_TYPE_ONEOF) {
      TarnViewerRenderSubtree(n->viewer, n->path, n->node);
   }
}

void TarnViewerLogIn(TarnViewer *v, const char *update, const char *path, const char *value)
{
   if (v->inList != nullptr) {
      gchar *row[3] = {const_cast<gchar *>(update), const_cast<gchar *>(path),
                       const_cast<gchar *>(value != nullptr ? value : "")};
      gtk_clist_append(GTK_CLIST(v->inList), row);
   }
}

void TarnViewerChanged(void *cbCtx, void * /* cbData */, TarnUpdate *updates)
{
   TarnViewer *v = static_cast<TarnViewer *>(cbCtx);
   if (!v->active) {
      return;
   }
   if (v->inList != nullptr) {
      gtk_clist_freeze(GTK_CLIST(v->inList));
   }
   gtk_clist_freeze(GTK_CLIST(v->tree));
   for (TarnUpdate *u = updates; u != nullptr; u = u->next) {
      std::string path = TarnViewerAbsolute(u->path);
      TarnViewerNode *n = TarnViewerLookup(v, path);
      switch (u->action) {
      case TARN_ACTION_SET:
         TarnViewerLogIn(v, "Set", u->path, u->value);
         if (n != nullptr) {
            TarnViewerRefreshNode(n, false);
         } else {
            TarnViewerNode *a = TarnViewerNearestAncestor(v, path);
            if (a != nullptr) {
               TarnViewerRenderSubtree(v, a->path, a->node);
            } else {
               TarnViewerRenderSubtree(v, "/", nullptr);
            }
         }
         break;
      case TARN_ACTION_UNSET:
         TarnViewerLogIn(v, "Unset", u->path, "");
         if (n != nullptr) {
            if (TarnViewerIsArrayElement(TarnViewerLastKey(n->path))) {
               gtk_ctree_remove_node(GTK_CTREE(v->tree), n->node);
            } else {
               // The whole subtree went: rows of array elements below it must go too.
               TarnViewerRefreshNode(n, true);
            }
         }
         break;
      default:
         Panic("DbUpdate %u\n", (unsigned)u->action);
      }
   }
   gtk_clist_thaw(GTK_CLIST(v->tree));
   if (v->inList != nullptr) {
      gtk_clist_thaw(GTK_CLIST(v->inList));
   }
}

void TarnViewerLogOut(TarnViewer *v, const char *op, const char *path, const char *value,
                      TarnRet ret)
{
   if (v->outList != nullptr) {
      gchar *row[4] = {const_cast<gchar *>(op), const_cast<gchar *>(path),
                       const_cast<gchar *>(value), const_cast<gchar *>(Tarn_GetErrorText(ret))};
      gtk_clist_append(GTK_CLIST(v->outList), row);
   }
}

/* The keys of a node's children; none when it cannot be listed. */
std::vector<std::string> TarnViewerChildKeys(TarnViewer *v, const std::string &path)
{
   std::vector<std::string> keys;
   char child[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetFirstChild(v->ctx, path.c_str(), child);
   while (ret == TARN_S_OK) {
      keys.push_back(TarnViewerLastKey(TarnViewerAbsolute(child).c_str()));
      ret = Tarn_GetNextSibling(v->ctx, child, child);
   }
   return keys;
}

/* The directory entries an XREF node may point at, written as its schema writes the reference. */
GList *TarnViewerXrefChoices(TarnViewer *v, const TarnViewerNode *n, const char *xrefPath)
{
   std::string pattern = xrefPath;
   if (pattern.empty()) {
      return nullptr;
   }
   if (pattern.back() != '/') {
      pattern += "/";
   }
   std::string dir, prefix;
   if (pattern[0] == '/') {
      if (pattern.size() < 3) {
         return nullptr;
      }
      dir = TarnViewerParentPath(pattern);
      prefix = dir;
   } else {
      size_t cut = pattern.rfind('/', pattern.size() - 2);
      prefix = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
      dir = prefix.empty() ? std::string(n->path) : TarnViewerResolve(n->path, prefix);
      if (dir.empty()) {
         return nullptr;
      }
   }
   GList *choices = nullptr;
   for (const std::string &key : TarnViewerChildKeys(v, dir)) {
      // The schema's placeholder is no entry a reference could name.
      if (key != "#" && key != "##") {
         choices = g_list_append(choices, g_strdup((prefix + key).c_str()));
      }
   }
   return choices;
}

/* The branches a one-of may choose. */
GList *TarnViewerOneOfChoices(TarnViewer *v, const TarnViewerNode *n)
{
   GList *choices = nullptr;
   for (const std::string &key : TarnViewerChildKeys(v, n->path)) {
      choices = g_list_append(choices, g_strdup(key.c_str()));
   }
   return choices;
}

void TarnViewerFreeStrings(GList *list)
{
   for (GList *l = list; l != nullptr; l = l->next) {
      g_free(l->data);
   }
   g_list_free(list);
}

void TarnViewerSelect(GtkCTree *tree, GtkCTreeNode *row, gint column, gpointer data)
{
   TarnViewer *v = static_cast<TarnViewer *>(data);
   if (column == 0) {
      v->suppressSelection = FALSE;
   }
   if (v->suppressSelection) {
      // The tree selects its first row by itself while it is filled.
      gtk_ctree_unselect(tree, row);
      return;
   }
   auto *n = static_cast<TarnViewerNode *>(gtk_ctree_node_get_row_data(tree, row));
   if (n == nullptr) {
      return;
   }
   v->selected = n;
   gtk_entry_set_text(GTK_ENTRY(v->pathEntry), n->path);

   TarnSchemaInfo info;
   if (Tarn_GetSchema(v->db, n->path, &info) < 0) {
      Panic("Tarn_GetSchema\n");
   }
   GtkExt_ComboSetStrings(GTK_COMBO(v->valueCombo), nullptr);
   gtk_widget_set_sensitive(v->derefButton, FALSE);
   GList *choices = nullptr;
   switch (info.dataType) {
   case TARN_TYPE_BOOL:
      choices = g_list_append(choices, g_strdup("0"));
      choices = g_list_append(choices, g_strdup("1"));
      break;
   case TARN_TYPE_ENUM:
      for (int32_t i = 0; i < info.enumTagsSize; i++) {
         choices = g_list_append(choices, g_strdup(info.enumTags[i]));
      }
      break;
   case TARN_TYPE_XREF:
      choices = TarnViewerXrefChoices(v, n, info.xrefPath != nullptr ? info.xrefPath : "");
      gtk_widget_set_sensitive(v->derefButton, TRUE);
      break;
   case TARN_TYPE_ONEOF:
      choices = TarnViewerOneOfChoices(v, n);
      break;
   default:
      break;
   }
   Tarn_FreeSchemaInfoMembers(v->db, &info);
   if (choices != nullptr) {
      GtkExt_ComboSetStrings(GTK_COMBO(v->valueCombo), choices);
      TarnViewerFreeStrings(choices);
   }

   char *value = nullptr;
   TarnRet ret = Tarn_AllocGet(v->ctx, nullptr, n->path, &value);
   if (ret == TARN_S_OK || ret == TARN_S_FALSE) {
      gtk_entry_set_text(GTK_ENTRY(v->valueEntry), value != nullptr ? value : "");
   } else if (ret == TARN_E_ONEOF) {
      gtk_entry_set_text(GTK_ENTRY(v->valueEntry), "");
   } else {
      Panic("Not implemented path %s ret %d\n", n->path, ret);
   }
   free(value);
}

/*
 * Follows the selected node's reference: its own value, else its schema
 * default (what the node resolves to), else for an XREF the schema's
 * reference.  The target's ancestors are expanded and the target shown
 * and selected; a target without a row changes nothing.
 */
void TarnViewerDereference(GtkButton *, gpointer data)
{
   TarnViewer *v = static_cast<TarnViewer *>(data);
   TarnViewerNode *n = v->selected;
   if (n == nullptr) {
      return;
   }
   char *value = nullptr;
   TarnRet ret = Tarn_AllocGet(v->ctx, nullptr, n->path, &value);
   std::string target;
   if ((ret == TARN_S_OK || ret == TARN_S_FALSE) && value != nullptr) {
      target = value;
   }
   free(value);
   if (target.empty() && (ret == TARN_S_FALSE || ret == TARN_E_ONEOF)) {
      TarnSchemaInfo info;
      if (Tarn_GetSchema(v->db, n->path, &info) < 0) {
         Panic("Tarn_GetSchema\n");
      }
      if (info.dataType == TARN_TYPE_XREF && info.xrefPath != nullptr) {
         target = info.xrefPath;
      }
      Tarn_FreeSchemaInfoMembers(v->db, &info);
   }
   if (target.empty()) {
      return;
   }
   if (target.back() != '/') {
      target += "/";
   }
   if (target[0] != '/') {
      target = TarnViewerResolve(n->path, target);
   }
   TarnViewerNode *t = target.empty() ? nullptr : TarnViewerLookup(v, target);
   if (t == nullptr) {
      return;
   }
   GtkCTree *tree = GTK_CTREE(v->tree);
   for (TarnViewerNode *a = TarnViewerNearestAncestor(v, t->path); a != nullptr;
        a = TarnViewerNearestAncestor(v, a->path)) {
      gtk_ctree_expand(tree, a->node);
   }
   if (gtk_ctree_node_is_visible(tree, t->node) != GTK_VISIBILITY_FULL) {
      gtk_ctree_node_moveto(tree, t->node, 0, 0.5, 0.5);
   }
   gtk_ctree_select(tree, t->node);
}

const char *EntryText(GtkWidget *entry)
{
   return gtk_entry_get_text(GTK_ENTRY(entry));
}

void TarnViewerOnSet(GtkButton *, gpointer data)
{
   TarnViewer *v = static_cast<TarnViewer *>(data);
   std::string path = EntryText(v->pathEntry), value = EntryText(v->valueEntry);
   TarnRet ret = Tarn_Set(v->ctx, path.c_str(), value.c_str());
   TarnViewerLogOut(v, "Set", path.c_str(), value.c_str(), ret);
}

void TarnViewerOnUnset(GtkButton *, gpointer data)
{
   TarnViewer *v = static_cast<TarnViewer *>(data);
   std::string path = EntryText(v->pathEntry);
   TarnRet ret = Tarn_Unset(v->ctx, path.c_str());
   TarnViewerLogOut(v, "Unset", path.c_str(), "", ret);
}

void TarnViewerOnBegin(GtkButton *, gpointer data)
{
   TarnViewer *v = static_cast<TarnViewer *>(data);
   TarnViewerLogOut(v, "Begin", "", "", Tarn_BeginTransaction(v->ctx));
   TarnViewerSetTransactionButtons(v);
}

void TarnViewerOnCommit(GtkButton *, gpointer data)
{
   TarnViewer *v = static_cast<TarnViewer *>(data);
   TarnViewerLogOut(v, "Commit", "", "", Tarn_EndTransaction(v->ctx, TRUE));
   TarnViewerSetTransactionButtons(v);
}

void TarnViewerOnRollback(GtkButton *, gpointer data)
{
   TarnViewer *v = static_cast<TarnViewer *>(data);
   TarnViewerLogOut(v, "Rollback", "", "", Tarn_EndTransaction(v->ctx, FALSE));
   TarnViewerSetTransactionButtons(v);
}

/* A row of an icon and a label, for a button or a notebook tab. */
GtkWidget *TarnViewerIconLabel(GtkWidget *owner, const char *const *xpm, const char *label)
{
   GtkWidget *row = gtk_hbox_new(FALSE, 0);
   GtkWidget *icon = GtkExt_PixmapNewFromData(owner, XpmData(xpm));
   if (icon != nullptr) {
      gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
   }
   gtk_box_pack_start(GTK_BOX(row), gtk_label_new(label), TRUE, TRUE, 0);
   gtk_widget_show_all(row);
   return row;
}

GtkWidget *TarnViewerButton(TarnViewer *v, const char *name, const char *const *xpm,
                            const char *label, GCallback clicked)
{
   GtkWidget *b = gtk_button_new();
   gtk_widget_set_name(b, name);
   gtk_container_add(GTK_CONTAINER(b), TarnViewerIconLabel(GTK_WIDGET(v), xpm, label));
   g_signal_connect(b, "clicked", clicked, v);
   return b;
}

/* A frame holding a box with spacing and border s; the box is returned. */
GtkWidget *TarnViewerFrame(TarnViewer *v, const char *title, gboolean expand, int s)
{
   GtkWidget *frame = gtk_frame_new(title);
   GtkWidget *box = gtk_vbox_new(FALSE, s);
   gtk_container_set_border_width(GTK_CONTAINER(box), s);
   gtk_container_add(GTK_CONTAINER(frame), box);
   gtk_box_pack_start(GTK_BOX(v), frame, expand, expand, 0);
   return box;
}

GtkWidget *TarnViewerLogList(int columns, const char *const *titles)
{
   GtkWidget *list = gtk_clist_new_with_titles(columns, const_cast<gchar **>(titles));
   for (int i = 0; i < columns; i++) {
      gtk_clist_set_column_width(GTK_CLIST(list), i, 80);
   }
   gtk_clist_column_titles_show(GTK_CLIST(list));
   return list;
}

/* A notebook page: the list in a scrolled window, border s. */
void TarnViewerAddPage(TarnViewer *v, GtkWidget *list, const char *const *xpm, const char *tab,
                       int s)
{
   GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
   gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                  GTK_POLICY_AUTOMATIC);
   gtk_container_set_border_width(GTK_CONTAINER(scroll), s);
   gtk_container_add(GTK_CONTAINER(scroll), list);
   gtk_widget_show_all(scroll);
   gtk_notebook_append_page(GTK_NOTEBOOK(v->notebook), scroll,
                            TarnViewerIconLabel(GTK_WIDGET(v), xpm, tab));
}

void TarnViewerDestroy(GtkObject *obj)
{
   TarnViewer *v = TARN_VIEWER(obj);
   if (v->ctx != nullptr) {
      TarnViewer_SetActive(GTK_WIDGET(v), FALSE);
   }
   if (v->notebook != nullptr) {
      g_signal_handlers_disconnect_matched(v->notebook, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                           nullptr, v);
      g_object_unref(v->notebook);
      v->notebook = nullptr;
      v->inList = nullptr;
      v->outList = nullptr;
   }
   for (GtkWidget *&icon : v->typeIcons) {
      if (icon != nullptr) {
         g_object_unref(icon);
         icon = nullptr;
      }
   }
   if (v->ctx != nullptr) {
      Tarn_FreeCtx(v->ctx);
      v->ctx = nullptr;
   }
   if (v->nodes != nullptr) {
      g_hash_table_destroy(v->nodes);
      v->nodes = nullptr;
   }
   GTK_OBJECT_CLASS(viewerParentClass)->destroy(obj);
}

void TarnViewerClassInit(gpointer klass)
{
   viewerParentClass = static_cast<GtkVBoxClass *>(gtk_type_class(gtk_vbox_get_type()));
   GTK_OBJECT_CLASS(klass)->destroy = TarnViewerDestroy;
}

void TarnViewerInit(GTypeInstance *instance, gpointer)
{
   TarnViewer *v = reinterpret_cast<TarnViewer *>(instance);
   v->active = FALSE;
   v->notebook = nullptr;
   v->ctx = nullptr;
}

} // namespace

GtkType TarnViewer_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {(gchar *)"TarnViewer", sizeof(TarnViewer), sizeof(TarnViewerClass),
                          TarnViewerClassInit, TarnViewerInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(gtk_vbox_get_type(), &info);
   }
   return type;
}

GtkWidget *TarnViewer_New(int spacing, TarnDb *db, ITarnPoll *poll, GtkWidget **notebook)
{
   ASSERT(db != nullptr);
   ASSERT(poll != nullptr);
   int s = spacing;
   TarnViewer *v = TARN_VIEWER(gtk_type_new(TarnViewer_GetType()));
   gtk_box_set_homogeneous(GTK_BOX(v), FALSE);
   gtk_box_set_spacing(GTK_BOX(v), s);
   v->db = db;

   for (int t = 0; t < 8; t++) {
      v->typeIcons[t] = GtkExt_PixmapNewFromData(GTK_WIDGET(v), XpmData(kTypeIcons[t]));
      if (v->typeIcons[t] != nullptr) {
         g_object_ref_sink(v->typeIcons[t]);
      }
   }

   GtkWidget *treeBox = TarnViewerFrame(v, "Tree", TRUE, s);
   GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
   gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                  GTK_POLICY_AUTOMATIC);
   v->tree = gtk_ctree_new(1, 0);
   gtk_widget_set_name(v->tree, "TarnViewerTree");
   gtk_clist_set_column_auto_resize(GTK_CLIST(v->tree), 0, TRUE);
   gtk_clist_set_selection_mode(GTK_CLIST(v->tree), GTK_SELECTION_BROWSE);
   gtk_clist_column_titles_hide(GTK_CLIST(v->tree));
   gtk_ctree_set_indent(GTK_CTREE(v->tree), 21);
   gtk_ctree_set_spacing(GTK_CTREE(v->tree), 6);
   gtk_ctree_set_line_style(GTK_CTREE(v->tree), GTK_CTREE_LINES_DOTTED);
   g_signal_connect(v->tree, "tree_select_row", G_CALLBACK(TarnViewerSelect), v);
   gtk_container_add(GTK_CONTAINER(scroll), v->tree);
   gtk_box_pack_start(GTK_BOX(treeBox), scroll, TRUE, TRUE, 0);
   v->derefButton = TarnViewerButton(v, "TarnViewerDereference", deref_xpm, "Dereference",
                                     G_CALLBACK(TarnViewerDereference));
   gtk_widget_set_sensitive(v->derefButton, FALSE);
   gtk_box_pack_start(GTK_BOX(treeBox), v->derefButton, FALSE, FALSE, 0);

   GtkWidget *valueBox = TarnViewerFrame(v, "Path and value", FALSE, s);
   v->pathEntry = gtk_entry_new();
   gtk_widget_set_name(v->pathEntry, "TarnViewerPath");
   gtk_box_pack_start(GTK_BOX(valueBox), v->pathEntry, FALSE, FALSE, 0);
   v->valueCombo = gtk_combo_new();
   v->valueEntry = GTK_COMBO(v->valueCombo)->entry;
   gtk_widget_set_name(v->valueCombo, "TarnViewerValueCombo");
   gtk_widget_set_name(v->valueEntry, "TarnViewerValue");
   gtk_box_pack_start(GTK_BOX(valueBox), v->valueCombo, FALSE, FALSE, 0);
   GtkWidget *setRow = gtk_hbox_new(FALSE, s);
   gtk_box_pack_start(GTK_BOX(setRow),
                      TarnViewerButton(v, "TarnViewerSet", set_xpm, "Set", G_CALLBACK(TarnViewerOnSet)),
                      TRUE, TRUE, 0);
   gtk_box_pack_start(GTK_BOX(setRow),
                      TarnViewerButton(v, "TarnViewerUnset", unset_xpm, "Unset",
                                       G_CALLBACK(TarnViewerOnUnset)),
                      TRUE, TRUE, 0);
   gtk_box_pack_start(GTK_BOX(valueBox), setRow, FALSE, FALSE, 0);

   GtkWidget *txBox = TarnViewerFrame(v, "Transaction", FALSE, s);
   GtkWidget *txRow = gtk_hbox_new(FALSE, s);
   v->beginButton = TarnViewerButton(v, "TarnViewerBegin", begin_xpm, "Begin",
                                     G_CALLBACK(TarnViewerOnBegin));
   v->commitButton = TarnViewerButton(v, "TarnViewerCommit", commit_xpm, "Commit",
                                      G_CALLBACK(TarnViewerOnCommit));
   v->rollbackButton = TarnViewerButton(v, "TarnViewerRollback", rollback_xpm, "Rollback",
                                        G_CALLBACK(TarnViewerOnRollback));
   gtk_box_pack_start(GTK_BOX(txRow), v->beginButton, TRUE, TRUE, 0);
   gtk_box_pack_start(GTK_BOX(txRow), v->commitButton, TRUE, TRUE, 0);
   gtk_box_pack_start(GTK_BOX(txRow), v->rollbackButton, TRUE, TRUE, 0);
   gtk_box_pack_start(GTK_BOX(txBox), txRow, FALSE, FALSE, 0);

   v->inList = nullptr;
   v->outList = nullptr;
   if (notebook != nullptr) {
      static const char *const inTitles[] = {"Update", "Path", "Value"};
      static const char *const outTitles[] = {"Operation", "Path", "Value", "Status"};
      v->notebook = gtk_notebook_new();
      g_object_ref_sink(v->notebook);
      gtk_widget_set_name(v->notebook, "TarnViewerUpdates");
      v->inList = TarnViewerLogList(3, inTitles);
      gtk_widget_set_name(v->inList, "TarnViewerIn");
      v->outList = TarnViewerLogList(4, outTitles);
      gtk_widget_set_name(v->outList, "TarnViewerOut");
      TarnViewerAddPage(v, v->inList, in_xpm, "In", s);
      TarnViewerAddPage(v, v->outList, out_xpm, "Out", s);
      // The caller's container may destroy the notebook first; the lists go with it.
      g_signal_connect(v->notebook, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer data) {
                          TarnViewer *viewer = static_cast<TarnViewer *>(data);
                          viewer->inList = nullptr;
                          viewer->outList = nullptr;
                       }),
                       v);
      *notebook = v->notebook;
   }

   if (Tarn_AllocCtx(db, &v->ctx) < 0) {
      Panic("Tarn_AllocCtx\n");
   }
   if (Tarn_PollRegister(v->ctx, poll) < 0) {
      Panic("Tarn_PollRegister\n");
   }
   v->nodes = g_hash_table_new(g_str_hash, g_str_equal);
   v->selected = nullptr;
   v->suppressSelection = FALSE;
   TarnViewerSetTransactionButtons(v);
   if (Tarn_SetCtxParam(v->ctx, TARN_P_CALLBACK_FN, (uintptr_t)TarnViewerChanged) < 0) {
      Panic("Tarn_SetCtxParam(TARN_P_CALLBACK_FN)\n");
   }
   if (Tarn_SetCtxParam(v->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)v) < 0) {
      Panic("Tarn_SetCtxParam(TARN_P_CALLBACK_CTX)\n");
   }
   GList *kids = gtk_container_get_children(GTK_CONTAINER(v));
   for (GList *l = kids; l != nullptr; l = l->next) {
      gtk_widget_show_all(GTK_WIDGET(l->data));
   }
   g_list_free(kids);
   return GTK_WIDGET(v);
}

void TarnViewer_SetActive(GtkWidget *viewer, gboolean active)
{
   TarnViewer *v = TARN_VIEWER(viewer);
   active = active ? TRUE : FALSE;
   if (v->active == active) {
      return;
   }
   if (!active) {
      if (Tarn_UnregisterCallback(v->ctx, "/", nullptr) < 0) {
         Panic("Tarn_UnregisterCallback\n");
      }
      v->active = FALSE;
      gtk_clist_clear(GTK_CLIST(v->tree));
      return;
   }
   if (Tarn_RegisterCallback(v->ctx, "/", TARN_CB_RECURSIVE | TARN_CB_UPDATES, nullptr) < 0) {
      Panic("Tarn_RegisterCallback\n");
   }
   v->active = TRUE;
   gtk_clist_freeze(GTK_CLIST(v->tree));
   v->suppressSelection = TRUE;
   TarnViewerRenderSubtree(v, "/", nullptr);
   gtk_clist_thaw(GTK_CLIST(v->tree));
}
