#pragma once

#include <QColor>

class QWidget;

// The panels have fixed colours, so everything drawn on them gets fixed colours
// too: black text, a grey for greyed text that still reads on sky blue, light
// fields and lists, whatever palette the desktop hands the program.
namespace panelColours {

inline const QColor Ink(0, 0, 0);
// About 3.7:1 on sky blue; the old toolkit's 128 grey gives only 2.3:1.
inline const QColor Greyed(96, 96, 96);
inline const QColor Field(255, 255, 255);
inline const QColor FieldGreyed(239, 239, 239);
inline const QColor Face(239, 239, 239);
// The focus mark and selection: the usual blue on the sky-blue panels, black
// on the blue ones, where blue would not show.
inline const QColor MarkOnSkyBlue(48, 140, 198);
inline const QColor MarkOnBlue(0, 0, 0);

} // namespace panelColours

// Replaces every role of the panel's palette but its own colour.
void fixPanelColours(QWidget* panel, const QColor& focusMark);
