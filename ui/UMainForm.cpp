#include "UMainForm.h"

#include "UAccessibility.h"
#include "UApplication.h"
#include "UHelp.h"
#include "UMsg.h"
#include "UPanelColours.h"
#include "UPanelStyle.h"
#include "UPortList.h"
#include "UWindowLedger.h"
#include "link/UComm.h"
#include "link/UModuleCommands.h"
#include "link/UPortMap.h"
#include "protocol/UHexText.h"
#include "ui_UMainForm.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace {

const QColor IndicatorClosed(128, 128, 128);
const QColor IndicatorOpen(0, 128, 0);
const QString DeviceFoundText = QStringLiteral("Device Found!");
const QString DeviceNotFoundText = QStringLiteral("Device Not Found!");

// Disables a button for the length of a handler and enables it again on every
// way out, whatever state the window is in by then. A disabled button passes
// the focus on to the next control, so the next Space would press that one
// (SET, then READ, then DEFAULT); the focus comes back when the button does.
class TButtonBusy
{
public:
    explicit TButtonBusy(QWidget* button) : FButton(button), FHadFocus(button->hasFocus())
    {
        FButton->setEnabled(false);
        FPassedTo = FButton->window()->focusWidget();
    }
    ~TButtonBusy()
    {
        FButton->setEnabled(true);
        QWidget* window = FButton->window();
        // Closing a result window hands the activation back to this one later,
        // on X11 after the handler has ended; the focus left where disabling
        // put it says that nobody has moved it since.
        const bool focusUntouched = window->focusWidget() == FPassedTo.data();
        if (FHadFocus && window->isVisible() && (window->isActiveWindow() || focusUntouched))
            FButton->setFocus(Qt::OtherFocusReason);
    }
    TButtonBusy(const TButtonBusy&) = delete;
    TButtonBusy& operator=(const TButtonBusy&) = delete;

private:
    QWidget* FButton;
    bool FHadFocus;
    QPointer<QWidget> FPassedTo;
};

void fillList(QComboBox* list, TField field)
{
    const TFieldTable& table = fieldTable(field);
    list->clear();
    for (int i = 0; i < table.itemCount; ++i)
        list->addItem(QString::fromLatin1(table.items[i]));
}

QString latin1Text(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

QString nodeIdText(std::uint16_t id)
{
    return QString::fromStdString(nodeIdHex(id));
}

QString recordText(const TLedgerRecord& record)
{
    const QString unit =
        record.unitId.isEmpty() ? QString() : QStringLiteral("unit %1, ").arg(record.unitId);
    return QStringLiteral("record %1 (%2, %3station %4, %5)")
        .arg(QString::number(record.id), ledgerResultName(record.result), unit, record.station,
             record.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

// The poll stays away from the module while a SET on record is under way.
class TPollPause
{
public:
    explicit TPollPause(QTimer& timer) : FTimer(timer), FWasActive(timer.isActive())
    {
        FTimer.stop();
    }
    ~TPollPause()
    {
        if (FWasActive)
            FTimer.start();
    }
    TPollPause(const TPollPause&) = delete;
    TPollPause& operator=(const TPollPause&) = delete;

private:
    QTimer& FTimer;
    bool FWasActive;
};

} // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint),
      ui(std::make_unique<Ui::TfrmMain>()), FLink(std::make_unique<TKVComm>())
{
    installAccessibleFactories();
    // Set before the controls exist, so that fonts are resolved once; the
    // layout is laid out in pixels, which a form cannot store.
    QFont pixelFont(QStringLiteral("Sans Serif"));
    pixelFont.setPixelSize(WindowFontPixels);
    setFont(pixelFont);
    ui->setupUi(this);
    setFixedSize(size());
    for (QWidget* panel : {ui->p1, ui->p2, ui->p3, ui->p4})
        fixPanelColours(panel, panelColours::MarkOnSkyBlue);
    for (QWidget* panel : {ui->Panel2, ui->Panel6})
        fixPanelColours(panel, panelColours::MarkOnBlue);
    if (const QScreen* shownOn = screen())
        move(shownOn->availableGeometry().center() - rect().center());

    QStyle* panelStyle = newPanelStyle(this);
    for (const TFieldControl& fc : FieldControls()) {
        fillList(fc.list, fc.field);
        makeFlatList(fc.list, panelStyle);
    }
    makeFlatList(ui->cbxComm, panelStyle);
    // Its own focus frame would be blue on the blue panel.
    ui->btnOpen->setStyle(panelStyle);
    new TPortListTips(ui->cbxComm);
    NameFieldsForScreenReaders();
    SetIndicator(false);
    ui->edtNetID->setPositions(int(2 * TParamBlock::NetIdSize));
    ui->edtNodeID->setPositions(int(2 * TParamBlock::NodeIdSize));
    ui->edtNetID->installEventFilter(this);
    ui->edtNodeID->installEventFilter(this);
    for (QPushButton* button : Buttons())
        button->installEventFilter(this);

    Timer1.setInterval(PollIntervalMs);
    connectHandler(&Timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
    connectHandler(ui->btnOpen, &QPushButton::clicked, this, &TfrmMain::btnOpenClick);
    connectHandler(ui->btnSet, &QPushButton::clicked, this, &TfrmMain::btnSetClick);
    connectHandler(ui->btnRead, &QPushButton::clicked, this, &TfrmMain::btnReadClick);
    connectHandler(ui->btnDefault, &QPushButton::clicked, this, &TfrmMain::btnDefaultClick);
    connectHandler(ui->btnHelp, &QPushButton::clicked, this, &TfrmMain::btnHelpClick);
    connectHandler(ui->cbxBand, &QComboBox::currentIndexChanged, this, &TfrmMain::cbxBandChange);
    connectHandler(ui->cbxChannel, &QComboBox::currentIndexChanged, this, &TfrmMain::cbxBandChange);

    LoadDefaults();
    EnableParameterControls(false);
}

TfrmMain::~TfrmMain() = default;

// A field is named by its label; a list would otherwise be named by its
// current value ("9600" twice).
void TfrmMain::NameFieldsForScreenReaders()
{
    const std::pair<QLabel*, QWidget*> labelled[] = {
        {ui->Label1, ui->edtModel},     {ui->Label2, ui->edtVer},       {ui->Label3, ui->edtNetID},
        {ui->Label4, ui->edtNodeID},    {ui->Label5, ui->cbxBaudRate},  {ui->Label6, ui->cbxParity},
        {ui->Label7, ui->cbxDataBit},   {ui->Label8, ui->cbxStop},      {ui->Label9, ui->cbxBand},
        {ui->Label10, ui->cbxChannel},  {ui->Label11, ui->cbxDataRate}, {ui->Label12, ui->cbxPower},
        {ui->Label13, ui->edtFrequency}};
    for (const auto& [label, field] : labelled) {
        label->setBuddy(field);
        field->setAccessibleName(label->text().simplified());
    }
    ui->cbxComm->setAccessibleName(QStringLiteral("Port"));
    ui->shpLight->setAccessibleName(QStringLiteral("Port indicator"));
}

bool TfrmMain::linkBusy() const
{
    return FLink->Busy();
}

void TfrmMain::UseLedger(std::unique_ptr<TWindowLedger> ledger)
{
    FLedger = std::move(ledger);
    // First, where a narrow title bar still shows it.
    setWindowTitle(QStringLiteral("%1 — %2").arg(FLedger->shownName(), windowTitle()));
}

std::array<TfrmMain::TFieldControl, FieldCount> TfrmMain::FieldControls() const
{
    return {{{TField::Channel, ui->cbxChannel},
             {TField::Band, ui->cbxBand},
             {TField::DataRate, ui->cbxDataRate},
             {TField::Power, ui->cbxPower},
             {TField::BaudRate, ui->cbxBaudRate},
             {TField::DataBits, ui->cbxDataBit},
             {TField::StopBits, ui->cbxStop},
             {TField::Parity, ui->cbxParity}}};
}

// ---- Connection ----

void TfrmMain::btnOpenClick()
{
    TButtonBusy busy(ui->btnOpen);
    if (FPortOpen) {
        ClosePort();
        if (FDeviceFound) {
            Timer1.stop();
            // The port is closed by now, so this check waits out the link's
            // full time and ends in the not-found state.
            CheckDevice();
            LoadDefaults();
        }
        return;
    }
    if (FLink->IsOpen())
        ClosePort();
    if (!FLink->Open(std::uint8_t(ui->cbxComm->currentIndex() + 1))) {
        DeviceNotFound();
        ShowOpenFailure(describeOpenFailure(FLink->LastOpenFailure()));
        return;
    }
    ShowOpenFailure(QString());
    FPortOpen = true;
    ui->cbxComm->setEnabled(false);
    SetIndicator(true);
    QThread::msleep(OpenSettleMs);
    CheckDevice();
    if (FDeviceFound) {
        btnReadClick();
        if (FLedger)
            SettleEarlierSets();
        Timer1.start();
    }
}

void TfrmMain::ClosePort()
{
    if (FLink->Busy())
        return;
    FLink->Close();
    FPortOpen = false;
    ui->cbxComm->setEnabled(true);
    SetIndicator(false);
}

void TfrmMain::SetIndicator(bool portOpen)
{
    ui->shpLight->setBrushColor(portOpen ? IndicatorOpen : IndicatorClosed);
    ui->shpLight->setAccessibleDescription(portOpen ? QStringLiteral("open")
                                                    : QStringLiteral("closed"));
    ui->btnOpen->setText(portOpen ? QStringLiteral("CLOSE") : QStringLiteral("OPEN"));
}

void TfrmMain::CheckDevice()
{
    const TIdentifyReply answer = identifyModule(*FLink);
    // Any answer means a module is there; its text is shown as it came, also
    // when it is not of the usual form.
    if (answer.result == TCommandResult::NoAnswer) {
        DeviceNotFound();
        return;
    }
    const TIdentity& identity = answer.identity;
    ui->edtModel->setText(latin1Text(identity.model));
    ui->edtVer->setText(latin1Text(identity.version));
    EnableParameterControls(true);
    ui->lblStatus->setText(DeviceFoundText);
    FDeviceFound = true;
}

void TfrmMain::DeviceNotFound()
{
    EnableParameterControls(false);
    ui->lblStatus->setText(DeviceNotFoundText);
    FDeviceFound = false;
}

// The status text stays as it is; the reason goes where a user who wonders
// finds it (hovering, a screen reader) and where a log or terminal shows it.
void TfrmMain::ShowOpenFailure(const QString& reason)
{
    ui->lblStatus->setToolTip(reason);
    ui->lblStatus->setAccessibleDescription(reason);
    if (!reason.isEmpty())
        std::fprintf(stderr, "netmodtool: %s\n", qPrintable(reason));
}

void TfrmMain::Timer1Timer()
{
    if (!FLink->IsOpen() || FLink->Busy())
        return;
    const bool wasFound = FDeviceFound;
    CheckDevice();
    if (wasFound && !FDeviceFound)
        ClosePort();
}

void TfrmMain::EnableParameterControls(bool on)
{
    const std::initializer_list<QWidget*> switched = {
        ui->p1, ui->p2, ui->p3, ui->p4, ui->btnSet, ui->btnRead, ui->btnDefault};
    for (QWidget* w : switched)
        SetContainerEnabled(w, on);
}

void TfrmMain::SetContainerEnabled(QWidget* container, bool on)
{
    container->setEnabled(on);
    for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->setEnabled(on);
}

// ---- Parameters ----

void TfrmMain::ShowParameters(const TParamBlock& block)
{
    ui->edtNetID->setAlignedText(QString::fromStdString(netIdHex(block.netId())));
    ui->edtNodeID->setAlignedText(QString::fromStdString(nodeIdHex(block.nodeId())));
    for (const TFieldControl& fc : FieldControls()) {
        // Selecting from code is not a user's change; the frequency is
        // refreshed once below.
        const QSignalBlocker quiet(fc.list);
        fc.list->setCurrentIndex(
            positionForCode(fc.field, block.bytes[fieldTable(fc.field).index]));
    }
    UpdateFrequency();
}

TParamBlock TfrmMain::CollectParameters() const
{
    TParamBlock block;
    for (const TFieldControl& fc : FieldControls())
        block.bytes[fieldTable(fc.field).index] =
            codeForPosition(fc.field, fc.list->currentIndex());
    // The fields only ever hold their full count of hex digits, so these
    // always give an ID.
    block.setNetId(netIdFromHex(ui->edtNetID->positionsText().toStdString()).value_or(0));
    block.setNodeId(nodeIdFromHex(ui->edtNodeID->positionsText().toStdString()).value_or(0));
    return block;
}

TParamBlock TfrmMain::GetDefaultParameters()
{
    return defaultParameters();
}

void TfrmMain::LoadDefaults()
{
    ShowParameters(GetDefaultParameters());
}

void TfrmMain::UpdateFrequency()
{
    bool bandKnown = false;
    const int bandMHz = ui->cbxBand->currentText().toInt(&bandKnown);
    if (!bandKnown) {
        // A band code the lists do not know: no frequency rather than a stale one.
        ui->edtFrequency->clear();
        return;
    }
    const double mhz =
        carrierFrequency(ui->cbxBand->currentIndex(), bandMHz, ui->cbxChannel->currentIndex() + 1);
    QLocale numbers = locale();
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    ui->edtFrequency->setText(numbers.toString(mhz, 'f', 2) + QStringLiteral(" MHz"));
}

void TfrmMain::cbxBandChange()
{
    UpdateFrequency();
}

void TfrmMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        UpdateFrequency();
    QWidget::changeEvent(event);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto& key = *static_cast<QKeyEvent*>(event);
    if (watched == ui->edtNetID || watched == ui->edtNodeID)
        return edtNetIDKeyPress(key);
    if (auto* button = qobject_cast<QPushButton*>(watched); button && isEnterPress(key)) {
        button->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

std::array<QPushButton*, 5> TfrmMain::Buttons() const
{
    return {ui->btnOpen, ui->btnSet, ui->btnRead, ui->btnDefault, ui->btnHelp};
}

// Enter presses a focused button as Space does; a held key does not repeat it.
bool TfrmMain::isEnterPress(const QKeyEvent& key)
{
    const bool enter = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers others = key.modifiers() & ~Qt::KeypadModifier;
    return enter && others == Qt::NoModifier && !key.isAutoRepeat();
}

bool TfrmMain::edtNetIDKeyPress(const QKeyEvent& key)
{
    switch (key.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: // with Shift: cut
    case Qt::Key_Insert: // with Shift: paste; with Ctrl: copy
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return false;
    default:
        break;
    }
    const Qt::KeyboardModifiers commandKeys =
        Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (key.modifiers() & commandKeys)
        return true; // Ctrl+C, Ctrl+V, Ctrl+X and the like
    const QString text = key.text();
    if (text.isEmpty())
        return false; // a key that types nothing
    return text.size() != 1 || THexEdit::hexOnly(text) != text;
}

// ---- Commands ----

void TfrmMain::btnReadClick()
{
    if (FLink->Busy())
        return;
    TButtonBusy busy(ui->btnRead);
    if (const TReadReply answer = readParameters(*FLink); answer.result == TCommandResult::Ok) {
        ShowParameters(answer.block);
        return;
    }
    ShowFailure();
}

void TfrmMain::btnSetClick()
{
    if (FLink->Busy())
        return;
    TButtonBusy busy(ui->btnSet);
    if (FLedger) {
        SetOnRecord();
        return;
    }
    if (writeParameters(*FLink, CollectParameters()).result == TCommandResult::Ok) {
        if (ui->cbAutoAdd->isChecked())
            AdvanceNodeId();
        ShowResult(QStringLiteral("Successfully set!"));
        return;
    }
    ShowFailure();
}

void TfrmMain::AdvanceNodeId()
{
    // The module has stored the old id; this proposes the next one for the
    // next module, wrapping after FFFF so the field never outgrows its digits.
    const std::optional<std::uint16_t> id =
        nodeIdFromHex(ui->edtNodeID->positionsText().toStdString());
    if (!id)
        return;
    ui->edtNodeID->setAlignedText(QString::fromStdString(nodeIdHex(std::uint16_t(*id + 1))));
}

// The NODE ID goes on record, exactly as typed, before SET goes out; what the
// module shows after it completes the record. A NODE ID that another record
// holds is not written.
void TfrmMain::SetOnRecord()
{
    const TPollPause pause(Timer1);
    const TParamBlock block = CollectParameters();
    const TReadReply before = readParametersAgainIfMerged(*FLink);
    if (before.result != TCommandResult::Ok) {
        ShowFailure();
        return;
    }
    QString error;
    const TTypedReservation reservation =
        FLedger->reserve(block, ui->edtModel->text(), ui->edtVer->text(),
                         portDevice(ui->cbxComm->currentIndex() + 1), error);
    const QString nodeId = nodeIdText(block.nodeId());
    const QString netId = QString::fromStdString(netIdHex(block.netId()));
    switch (reservation.status) {
    case TTypedReservation::TStatus::Reserved:
        break;
    case TTypedReservation::TStatus::Held:
        ShowLedgerMessage(QStringLiteral("NODE ID %1 of NET ID %2 is held by %3. Nothing was "
                                         "written to the module; give it another NODE ID.")
                              .arg(nodeId, netId, recordText(reservation.record)));
        return;
    case TTypedReservation::TStatus::OutsideRange:
        ShowLedgerMessage(QStringLiteral("NODE ID %1 is outside this station's range, %2 to %3. "
                                         "Nothing was written to the module.")
                              .arg(nodeId, nodeIdText(FLedger->options().firstNodeId),
                                   nodeIdText(FLedger->options().lastNodeId)));
        return;
    case TTypedReservation::TStatus::Failed:
        ShowLedgerMessage(QStringLiteral("The ledger could not be written: %1\n\nNothing was "
                                         "written to the module.")
                              .arg(error));
        return;
    }
    const TSetExchange exchange = setAndReadBack(*FLink, block, before.block);
    const std::optional<TParamBlock> readBack =
        exchange.readBack.result == TCommandResult::Ok
            ? std::optional<TParamBlock>(exchange.readBack.block)
            : std::nullopt;
    if (!FLedger->complete(reservation.record, exchange.verdict, readBack, error))
        ShowLedgerMessage(
            QStringLiteral("The module was written, but its record %1 could not be completed: "
                           "%2\n\nThe record stays pending and keeps NODE ID %3 from every "
                           "other module. See: netmodctl history --net-id %4 --node-id %3")
                .arg(QString::number(reservation.record.id), error, nodeId, netId));
    if (exchange.verdict != TSetVerdict::Ok) {
        ShowFailure();
        return;
    }
    if (ui->cbAutoAdd->isChecked())
        ProposeNextFreeNodeId(block.netId());
    ShowResult(QStringLiteral("Successfully set!"));
}

// A SET this station left pending (the window closed or killed before its
// record was completed) is settled by the module on the port, as a line does
// at its start.
void TfrmMain::SettleEarlierSets()
{
    QString error;
    const QString port = portDevice(ui->cbxComm->currentIndex() + 1);
    const std::optional<QList<TLedgerRecord>> pending = FLedger->pendingOn(port, error);
    if (!pending) {
        ShowLedgerMessage(QStringLiteral("The ledger could not be read: %1").arg(error));
        return;
    }
    if (pending->isEmpty())
        return;
    const TReadReply now = readParametersAgainIfMerged(*FLink);
    const std::optional<TParamBlock> inFixture =
        now.result == TCommandResult::Ok ? std::optional<TParamBlock>(now.block) : std::nullopt;
    QStringList told;
    for (const TLedgerRecord& record : *pending) {
        const QString which =
            QStringLiteral("Record %1, NODE ID %2 of NET ID %3, was left pending by a SET of this "
                           "station that never finished.")
                .arg(QString::number(record.id), nodeIdText(record.nodeId),
                     QString::fromStdString(netIdHex(record.netId)));
        const std::optional<TLedgerResult> result = FLedger->settle(record, inFixture, error);
        if (!result)
            told << which + QStringLiteral(" The ledger could not be written: %1").arg(error);
        else if (*result == TLedgerResult::Ok)
            told << which + QStringLiteral(" The module on this port holds it: recorded ok.");
        else
            told << which + QStringLiteral(" The module on this port does not show it: recorded "
                                           "unknown. ") +
                        releaseAdvice(record);
    }
    ShowLedgerMessage(told.join(QStringLiteral("\n\n")));
}

void TfrmMain::ProposeNextFreeNodeId(std::uint32_t netId)
{
    QString error;
    if (const std::optional<quint16> next = FLedger->nextFree(netId, error))
        ui->edtNodeID->setAlignedText(nodeIdText(*next));
    else if (!error.isEmpty())
        ShowLedgerMessage(QStringLiteral("The ledger could not be read: %1").arg(error));
    else
        ShowLedgerMessage(QStringLiteral("Every NODE ID from %1 to %2 of NET ID %3 is held.")
                              .arg(nodeIdText(FLedger->options().firstNodeId),
                                   nodeIdText(FLedger->options().lastNodeId),
                                   QString::fromStdString(netIdHex(netId))));
}

void TfrmMain::ShowLedgerMessage(const QString& message)
{
    if (isVisible()) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
        // Names from the ledger are other people's text: never markup here.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    std::fprintf(stderr, "netmodtool: %s\n", qPrintable(message));
}

void TfrmMain::btnDefaultClick()
{
    if (FLink->Busy())
        return;
    TButtonBusy busy(ui->btnDefault);
    if (restoreDefaultParameters(*FLink).result == TCommandResult::Ok) {
        LoadDefaults();
        ShowResult(QStringLiteral("Default parameters successfully!"));
        return;
    }
    ShowFailure();
}

// ---- Results and help ----

void TfrmMain::ShowResult(const QString& message)
{
    // A result that arrives after the window was closed has nobody to tell.
    if (!isVisible())
        return;
    TfrmMsg msg(this);
    msg.setMessage(message);
    msg.setWindowTitle(ui->edtModel->text());
    msg.exec();
}

void TfrmMain::ShowFailure()
{
    ShowResult(QStringLiteral("Operation failed!"));
}

void TfrmMain::btnHelpClick()
{
    const QString exe = QCoreApplication::applicationFilePath();
    openHelpDocument(helpDocumentPath(exe), QFileInfo(exe).absolutePath());
}
