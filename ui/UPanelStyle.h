#pragma once

class QComboBox;
class QObject;
class QStyle;

// How controls on the coloured panels are drawn: drop-down lists flat (one
// plain outline on the field colour, no raised bevel) with 16-pixel rows, and
// a focus mark that shows on the blue panels. Shared by the controls of one
// window and owned by `owner`.
QStyle* newPanelStyle(QObject* owner);
void makeFlatList(QComboBox* list, QStyle* panelStyle);
