#include "ui/UPanelColours.h"

#include <QPalette>
#include <QWidget>

void fixPanelColours(QWidget* panel, const QColor& focusMark)
{
    using namespace panelColours;
    const QColor own = panel->palette().color(QPalette::Window);
    // Derives the bevel shades from the face colour and marks every role as
    // set, so that a later change of the desktop's palette leaves it alone.
    QPalette fixed(Face, own);
    const QPalette::ColorGroup groups[] = {QPalette::Active, QPalette::Inactive,
                                           QPalette::Disabled};
    for (QPalette::ColorGroup g : groups) {
        const bool greyed = g == QPalette::Disabled;
        const QColor text = greyed ? Greyed : Ink;
        fixed.setColor(g, QPalette::Window, own);
        fixed.setColor(g, QPalette::WindowText, text);
        fixed.setColor(g, QPalette::Text, text);
        fixed.setColor(g, QPalette::ButtonText, text);
        fixed.setColor(g, QPalette::PlaceholderText, Greyed);
        fixed.setColor(g, QPalette::Base, greyed ? FieldGreyed : Field);
        fixed.setColor(g, QPalette::AlternateBase, Face);
        fixed.setColor(g, QPalette::Highlight, focusMark);
        fixed.setColor(g, QPalette::HighlightedText, Field);
    }
    panel->setPalette(fixed);
}
