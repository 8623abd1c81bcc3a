#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

#include <optional>

// Unit ids from standard input, one a line: a barcode scanner types like a
// keyboard and ends each label with Enter, a person types one the same way.
// Lines are gathered as they come while the line does other work.
class TScanInput : public QObject
{
    Q_OBJECT
public:
    explicit TScanInput(int fd);

    // The oldest line not taken yet, without its line end.
    std::optional<QString> takeLine();
    // Nothing more can come: the input ended or failed.
    bool ended() const { return FEnded; }

signals:
    void arrived(); // a line, or the end

private:
    void readAvailable();
    void completeLine(QByteArray bytes);

    int FFd;
    QSocketNotifier FNotifier;
    QByteArray FPartial;
    QStringList FLines;
    bool FSkipToLineEnd = false; // the rest of a line cut short
    bool FEnded = false;
};
