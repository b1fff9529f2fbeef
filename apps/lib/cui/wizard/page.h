/*
 * One page of a wizard as the wizard model sees it: where Next leads,
 * which of Back, Next/Finish and Cancel may be used while it is shown,
 * whether Back passes over it, and the check run when the user leaves it
 * forward.  The page views derive from it; the concrete wizards link the
 * pages and set their permissions and validators.
 */
#ifndef QARSEN_CUI_WIZARD_PAGE_H
#define QARSEN_CUI_WIZARD_PAGE_H

#include <string>

#include <sigc++/sigc++.h>

namespace cui {
namespace wizard {

/*
 * The end of an asynchronous wizard step, called exactly once: success,
 * and on failure the error text (empty when the failure was shown to the
 * user already).
 */
typedef sigc::slot<void, bool, const std::string &> DoneSlot;

class Page : public virtual sigc::trackable {
public:
   typedef sigc::slot<void, const DoneSlot &> Validator;

   Page();
   Page(const Page &) = delete;
   Page &operator=(const Page &) = delete;
   virtual ~Page();

   /* Each time the page becomes current, after it is displayed. */
   virtual void OnShow();
   /* The default validator: success at once. */
   virtual void Validate(const DoneSlot &done);

   /* Null makes this the last page (Finish instead of Next). */
   void SetNextPage(Page *page);
   Page *GetNextPage() const { return next; }
   void SetSkipOnBack(bool skip) { skipOnBack = skip; }
   bool GetSkipOnBack() const { return skipOnBack; }

   void SetCanGoBack(bool can);
   void SetCanGoForward(bool can);
   void SetCanCancel(bool can);
   bool CanGoBack() const { return canGoBack; }
   /* Next or Finish; on a progress page, Close. */
   bool CanGoForward() const { return canGoForward; }
   bool CanCancel() const { return canCancel; }

   /* The validator must call done once, at once or later. */
   void SetValidator(const Validator &v) { validator = v; }
   /* Nothing happens while the validator is empty or blocked. */
   void RunValidator(const DoneSlot &done);

   sigc::signal<void> nextChangedSignal;
   /* canGoBack, canGoForward or canCancel changed. */
   sigc::signal<void> stateChangedSignal;

private:
   void SetState(bool &field, bool value);

   bool skipOnBack = false;
   bool canGoBack = true;
   bool canGoForward = true;
   bool canCancel = true;
   Page *next = nullptr;
   Validator validator;
};

}  // namespace wizard
}  // namespace cui

#endif
