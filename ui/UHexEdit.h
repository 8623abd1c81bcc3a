#pragma once

#include <QLineEdit>

// A fixed number of hexadecimal positions, each always holding a character:
// upper case, overwrite, erased positions read as "0". Whatever comes in from
// the clipboard or from code is made to fit, so the text is always hex.
class THexEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit THexEdit(QWidget* parent = nullptr);

    void setPositions(int positions);
    int positions() const { return FPositions; }

    // Right-aligned: shorter text is padded with "0" on the left, longer text
    // keeps its last characters, and anything that is not a hex digit becomes "0".
    void setAlignedText(const QString& text);
    // Every position, erased ones as "0".
    QString positionsText() const { return displayText(); }

    // Each character that is not a hex digit becomes "0".
    static QString hexOnly(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void pasteHex(const QString& text);

    int FPositions = 0;
};
