#pragma once

#include <QString>

// One cell of the CSV files netmodctl writes (the line's log, export), in
// RFC 4180 quoting. A text that a spreadsheet would read as something else —
// a number (0100, 000001E5, 1.50), a date or time, a boolean, an error value —
// or would run as a formula (=, +, -, @ first) is written as a formula that
// gives the text itself, so LibreOffice Calc and Gnumeric keep it as typed and
// nothing in it ever runs. Any other text stays plain.
QString csvTextCell(const QString& text);

// A number or a date-time meant to be read as one: quoted only where RFC 4180
// needs it.
QString csvValueCell(const QString& text);

// True for a text that a spreadsheet opening a CSV would not keep as that text.
bool spreadsheetWouldChange(const QString& text);
