#pragma once

#include "protocol/UParamBlock.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

namespace Ui {
class TfrmMain;
}
class QComboBox;
class QPushButton;
class QKeyEvent;
class TKVComm;
class TWindowLedger;
struct TLedgerRecord;

// The one main window: port and connection controls, the module's parameters,
// and the commands that read, write and reset them.
class TfrmMain : public QWidget
{
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 2000;
    static constexpr int OpenSettleMs = 10;
    static constexpr int WindowFontPixels = 13;

    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    bool deviceFound() const { return FDeviceFound; }
    bool portOpen() const { return FPortOpen; }
    bool polling() const { return Timer1.isActive(); }
    bool linkBusy() const;
    // Every SET from now on is recorded in this ledger, which is open; the
    // title bar starts with the station and the ledger.
    void UseLedger(std::unique_ptr<TWindowLedger> ledger);

    void ShowParameters(const TParamBlock& block);
    TParamBlock CollectParameters() const;
    static TParamBlock GetDefaultParameters();
    void LoadDefaults();
    void UpdateFrequency();

    void ShowResult(const QString& message);
    void ShowFailure();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void btnOpenClick();
    void btnSetClick();
    void btnReadClick();
    void btnDefaultClick();
    void btnHelpClick();
    void cbxBandChange();
    void Timer1Timer();
    // True when the key must not reach an ID field.
    static bool edtNetIDKeyPress(const QKeyEvent& key);
    static bool isEnterPress(const QKeyEvent& key);
    std::array<QPushButton*, 5> Buttons() const;

    void ClosePort();
    void CheckDevice();
    void DeviceNotFound();
    void ShowOpenFailure(const QString& reason);
    void NameFieldsForScreenReaders();
    void EnableParameterControls(bool on);
    static void SetContainerEnabled(QWidget* container, bool on);
    void SetIndicator(bool portOpen);
    void AdvanceNodeId();
    void SetOnRecord();
    void SettleEarlierSets();
    void ProposeNextFreeNodeId(std::uint32_t netId);
    void ShowLedgerMessage(const QString& message);

    struct TFieldControl
    {
        TField field;
        QComboBox* list;
    };
    std::array<TFieldControl, FieldCount> FieldControls() const;

    std::unique_ptr<Ui::TfrmMain> ui;
    std::unique_ptr<TKVComm> FLink;
    std::unique_ptr<TWindowLedger> FLedger; // none: nothing is recorded
    bool FDeviceFound = false;
    bool FPortOpen = false;
    QTimer Timer1;
};
