/*
 * view::BaseBGBox is a box (one child) with a painted background: palette
 * PALETTE_BASE gives it the page background of text and list views (the
 * style's base colour, whatever the box's state), PALETTE_STATE the
 * background of the box's current widget state, so that setting the box
 * selected or prelit lights it up.  The border width is painted too: it
 * is a margin inside the background, not outside it.
 */
#ifndef QARSEN_VIEW_BASEBGBOX_H
#define QARSEN_VIEW_BASEBGBOX_H

#include <gtkmm.h>

namespace view {

class BaseBGBox : public Gtk::EventBox {
public:
   enum Palette {
      PALETTE_BASE = 0,
      PALETTE_STATE = 1,
   };

   explicit BaseBGBox(Palette palette = PALETTE_BASE);

   Palette GetPalette() const { return palette; }
   /* The colour the box paints now. */
   Gdk::Color GetBackground() const;

protected:
   void on_realize() override;
   void on_size_allocate(Gtk::Allocation &alloc) override;
   void on_style_changed(const Glib::RefPtr<Gtk::Style> &previous) override;
   void on_state_changed(Gtk::StateType previous) override;
   bool on_expose_event(GdkEventExpose *event) override;

private:
   void FitWindow();
   void UpdateWindow();

   Palette palette;
};

} // namespace view

#endif
