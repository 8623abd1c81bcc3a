#pragma once

#include "TSimOnPort.h"
#include "ui/UHexEdit.h"
#include "ui/UMainForm.h"
#include "ui/UMsg.h"
#include "ui/UShape.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// A block with a value other than the default in every field.
inline TParamBlock sampleBlock()
{
    return {{0x05, 0x02, 0x09, 0x00, 0x04, 0x01, 0x02, 0x03, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF}};
}

// Answers modal windows as a user would press OK, remembering what each said.
class TModalCatcher : public QObject
{
public:
    struct TSeen
    {
        QString kind;
        QString title;
        QString text;
        bool plainText = true; // never read as markup
    };
    QList<TSeen> seen;

    TModalCatcher()
    {
        FTimer.setInterval(10);
        connect(&FTimer, &QTimer::timeout, this, &TModalCatcher::answer);
        FTimer.start();
    }

    QStringList texts() const
    {
        QStringList all;
        for (const TSeen& s : seen)
            all << s.text;
        return all;
    }

private:
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* msg = qobject_cast<TfrmMsg*>(modal)) {
            seen.append({QStringLiteral("TfrmMsg"), msg->windowTitle(), msg->message()});
            msg->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.append({QStringLiteral("QMessageBox"), box->windowTitle(), box->text(),
                         box->textFormat() == Qt::PlainText});
            box->accept();
        }
    }

    QTimer FTimer;
};

// The main window, shown, with a simulated module behind COM1.
struct TWindowFixture
{
    TSimOnPort sim{1};
    TfrmMain window;
    TModalCatcher modals;

    TWindowFixture() { window.show(); }

    TSimModule& module() { return sim.module; }

    template <class T = QWidget> T* control(const char* name)
    {
        T* found = window.findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QPushButton* button(const char* name) { return control<QPushButton>(name); }
    QComboBox* list(const char* name) { return control<QComboBox>(name); }
    QString text(const char* name) { return control<QLineEdit>(name)->displayText(); }
    QString status() { return control<QLabel>("lblStatus")->text(); }
    QColor light() { return control<TShape>("shpLight")->brushColor(); }

    void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    // OPEN with a module that answers: found, parameters read, poll running.
    bool openWithModule()
    {
        click("btnOpen");
        return window.deviceFound() && window.polling();
    }
};
