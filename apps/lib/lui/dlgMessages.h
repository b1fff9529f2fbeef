/*
 * The message dialogs behind the model's factory: information, warning,
 * error and hint with one "OK" button, the question and suppressible
 * question with the caller's answers, and the tip of the day.  The
 * password and progress kinds have files of their own.
 */
#ifndef QARSEN_LUI_DLGMESSAGES_H
#define QARSEN_LUI_DLGMESSAGES_H

#include <string>
#include <vector>

#include "cui/dlg.h"
#include "lui/dlgSuppress.h"
#include "lui/dlgText.h"

namespace lui {

class DlgInfo : public virtual cui::DlgInfo, public virtual DlgNoChoice, public virtual DlgText {
public:
   explicit DlgInfo(const Glib::ustring &text);
};

class DlgWarning : public virtual cui::DlgWarning,
                   public virtual DlgNoChoice,
                   public virtual DlgText {
public:
   explicit DlgWarning(const Glib::ustring &text);
};

class DlgError : public virtual cui::DlgError, public virtual DlgNoChoice, public virtual DlgText {
public:
   explicit DlgError(const Glib::ustring &text);
};

class DlgHint : public virtual cui::DlgHint,
                public virtual DlgNoChoice,
                public virtual DlgSuppress {
public:
   explicit DlgHint(const Glib::ustring &text);
};

class DlgQuestion : public virtual cui::DlgQuestion,
                    public virtual DlgChoice,
                    public virtual DlgText {
public:
   DlgQuestion(const Glib::ustring &text, const std::vector<Glib::ustring> &labels, int cancel,
               int dflt);
};

class DlgSQuestion : public virtual cui::DlgSQuestion,
                     public virtual DlgChoice,
                     public virtual DlgSuppress {
public:
   DlgSQuestion(const Glib::ustring &text, const std::vector<Glib::ustring> &labels, int cancel,
                int dflt);
};

/* Its box means "show tips at start-up"; the next tip comes into the open window. */
class DlgTip : public virtual cui::DlgTip, public virtual DlgChoice, public virtual DlgSuppress {
public:
   DlgTip(const std::string &text, const std::vector<Glib::ustring> &labels, int cancel, int dflt);

   /* Grows the window when the new tip needs more room, never shrinks it. */
   void SetTip(const std::string &text);
   void SetText(const std::string &text) override { SetTip(text); }
   using DlgText::SetText;
};

} // namespace lui

#endif
