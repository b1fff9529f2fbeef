/*
 * Linked into the toolkit's programs when they are built with the
 * sanitizers.
 *
 * Two allocations of the toolkit that are never freed are ignored where
 * they are made.  When a C object is finalized, gtkmm deletes the C++ wrapper it made for
 * it (a dialog's own box, say) from inside the object's qdata clean-up, and
 * marks the object's wrapper as deleted with a new qdata entry: that entry
 * is allocated after the clean-up and never freed.  A theme icon loaded
 * keeps a copied string of its own (whether the toolkit loads it for us or
 * for itself, as a file chooser's rows do).  Matching them by their allocation
 * stacks instead would need every allocation's stack unwound through the
 * system libraries, which have no frame pointers: that slow unwinding made
 * the toolkit's tests several times slower.
 */
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <string.h>
#include <unwind.h>
#include <glib-object.h>
#include <gtk/gtk.h>
#include <glibmm/quark.h>
#include <sanitizer/lsan_interface.h>

extern "C" void
g_object_set_qdata(GObject *object, GQuark quark, gpointer data)
{
   using SetQdataFn = void (*)(GObject *, GQuark, gpointer);
   static SetQdataFn real = reinterpret_cast<SetQdataFn>(dlsym(RTLD_NEXT, "g_object_set_qdata"));
   bool mark = quark != 0 && quark == Glib::quark_cpp_wrapper_deleted_;
   if (mark) {
      __lsan_disable();
   }
   real(object, quark, data);
   if (mark) {
      __lsan_enable();
   }
}

extern "C" GdkPixbuf *
gtk_icon_theme_load_icon(GtkIconTheme *theme, const gchar *name, gint size,
                         GtkIconLookupFlags flags, GError **error)
{
   using LoadIconFn = GdkPixbuf *(*)(GtkIconTheme *, const gchar *, gint, GtkIconLookupFlags, GError **);
   static LoadIconFn real = reinterpret_cast<LoadIconFn>(dlsym(RTLD_NEXT, "gtk_icon_theme_load_icon"));
   __lsan_disable();
   GdkPixbuf *pixbuf = real(theme, name, size, flags, error);
   __lsan_enable();
   return pixbuf;
}

namespace {

struct Frames {
   uintptr_t pc[4];
   int n;
};

_Unwind_Reason_Code
CollectFrame(struct _Unwind_Context *ctx, void *arg)
{
   Frames *f = static_cast<Frames *>(arg);
   f->pc[f->n++] = _Unwind_GetIP(ctx);
   return f->n < 4 ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

/*
 * The toolkit's own icon loading calls its helpers directly, not through
 * gtk_icon_theme_load_icon: the string its helper copies is told apart by
 * the loader on the stack, unwound only when the copy is made near it.
 */
extern "C" gchar *
g_strdup(const gchar *str)
{
   using StrdupFn = gchar *(*)(const gchar *);
   static StrdupFn real = reinterpret_cast<StrdupFn>(dlsym(RTLD_NEXT, "g_strdup"));
   static uintptr_t loader;
   static uintptr_t loaderSize;
   static bool looked;
   if (!looked) {
      looked = true;
      void *sym = dlsym(RTLD_DEFAULT, "gtk_icon_info_load_icon");
      Dl_info info;
      ElfW(Sym) *entry = nullptr;
      if (sym != nullptr &&
          dladdr1(sym, &info, reinterpret_cast<void **>(&entry), RTLD_DL_SYMENT) != 0 &&
          entry != nullptr) {
         loader = reinterpret_cast<uintptr_t>(sym);
         loaderSize = entry->st_size;
      }
   }
   uintptr_t caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
   bool ignore = false;
   if (loader != 0 && caller + 0x10000 - loader < 0x20000) {
      Frames f = {};
      _Unwind_Backtrace(CollectFrame, &f);
      for (int i = 0; i < f.n; i++) {
         ignore = ignore || f.pc[i] - loader < loaderSize;
      }
   }
   if (ignore) {
      __lsan_disable();
   }
   gchar *copy = real(str);
   if (ignore) {
      __lsan_enable();
   }
   return copy;
}

/*
 * A third one: glib leaks the first array of its quark table on purpose
 * when the table outgrows it (lookups stay lock-free), so a program that
 * makes enough quarks reports it.  glib's own constructor made it, before
 * anything here could switch the checker off; it is found at start in
 * glib's data, by its first entries, and ignored.
 */
extern "C" int __sanitizer_get_ownership(const volatile void *p);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);

namespace {

struct QuarkTable {
   const char *first;
   const char *second;
};

int
FindQuarkTable(struct dl_phdr_info *info, size_t, void *arg)
{
   const QuarkTable *t = static_cast<const QuarkTable *>(arg);
   if (info->dlpi_name == nullptr || strstr(info->dlpi_name, "libglib-2.0") == nullptr) {
      return 0;
   }
   for (int i = 0; i < info->dlpi_phnum; i++) {
      const ElfW(Phdr) &ph = info->dlpi_phdr[i];
      if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) == 0) {
         continue;
      }
      uintptr_t start = (info->dlpi_addr + ph.p_vaddr + 7) & ~uintptr_t(7);
      uintptr_t end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
      for (uintptr_t a = start; a + sizeof(void *) <= end; a += sizeof(void *)) {
         const char *const *quarks = *reinterpret_cast<const char *const *const *>(a);
         if (quarks != nullptr && __sanitizer_get_ownership(quarks) &&
             __sanitizer_get_allocated_size(quarks) >= 3 * sizeof(char *) && quarks[1] == t->first &&
             quarks[2] == t->second) {
            __lsan_ignore_object(quarks);
            return 1;
         }
      }
   }
   return 1;
}

__attribute__((constructor)) void
IgnoreFirstQuarkTable()
{
   QuarkTable t = {g_quark_to_string(1), g_quark_to_string(2)};
   if (t.first != nullptr && t.second != nullptr) {
      dl_iterate_phdr(FindQuarkTable, &t);
   }
}

}  // namespace
