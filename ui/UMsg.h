#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class TfrmMsg;
}

// The small modal window that tells the outcome of a parameter command.
class TfrmMsg : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmMsg(QWidget* owner = nullptr);
    ~TfrmMsg() override;

    void setMessage(const QString& text);
    QString message() const;

private:
    std::unique_ptr<Ui::TfrmMsg> ui;
};
