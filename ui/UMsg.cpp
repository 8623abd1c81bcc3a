/*
 * Shows one message in a fixed-size dialog whose button closes it; the owner sets the text with
 * setMessage() before running it.
 */
#include "ui/UMsg.h"

#include "ui_UMsg.h"

#include <QFont>

namespace {
constexpr int kFormFontPixels = 16;
constexpr int kMessageFontPixels = 19;

// Changes a copy of the widget's current font, so family and weight stay as they were.
void setFontPixels(QWidget* widget, int pixels)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}
} // namespace

TfrmMsg::TfrmMsg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TfrmMsg>())
{
    ui->setupUi(this);
    // The form file knows only point sizes; the window is laid out in pixels.
    setFontPixels(this, kFormFontPixels);
    // A size set on the label itself takes precedence over the one inherited from the dialog.
    setFontPixels(ui->lblMsg, kMessageFontPixels);
    connect(ui->Button1, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmMsg::~TfrmMsg() = default;

void TfrmMsg::setMessage(const QString& text)
{
    ui->lblMsg->setText(text);
}

QString TfrmMsg::message() const
{
    return ui->lblMsg->text();
}
