// Any 14-byte block through the window's controls and back, and any text into
// the ID fields: the block comes back unchanged but for the list fields whose
// code no list item has, which come back as an empty selection collects, and
// the ID fields always collect.
#include "FuzzCheck.h"

#include "ui/UHexEdit.h"
#include "ui/UMainForm.h"
#include "protocol/UHexText.h"

#include <QApplication>
#include <QComboBox>

#include <fuzzer/FuzzedDataProvider.h>

#include <memory>

namespace {

// Ties a field of the block to the object name of the list that shows it.
struct TListField
{
    TField field;
    const char* name;
};
const TListField ListFields[] = {
    {TField::Channel, "cbxChannel"},   {TField::Band, "cbxBand"},
    {TField::DataRate, "cbxDataRate"}, {TField::Power, "cbxPower"},
    {TField::BaudRate, "cbxBaudRate"}, {TField::DataBits, "cbxDataBit"},
    {TField::StopBits, "cbxStop"},     {TField::Parity, "cbxParity"}};

// Set once by LLVMFuzzerInitialize, before any input runs; control() and both checks go through
// it.
TfrmMain* window = nullptr;

// Looks the control up by object name and type, so renaming one in the form fails here and not as
// a null pointer later.
template <class T> T* control(const char* name)
{
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    FUZZ_CHECK(found != nullptr);
    return found;
}

void checkBlockComesBack(const TParamBlock& block)
{
    window->ShowParameters(block);
    const TParamBlock back = window->CollectParameters();
    TParamBlock expected = block;
    for (const TListField& lf : ListFields) {
        const TFieldTable& table = fieldTable(lf.field);
        const QComboBox* list = control<QComboBox>(lf.name);
        // With an offset of 1, byte 5 is list position 4, and byte 0 gives -1, which no item has.
        const int position = int(block.bytes[table.index]) - table.positionOffset;
        if (position >= 0 && position < list->count()) {
            FUZZ_CHECK(list->currentIndex() == position);
        } else {
            FUZZ_CHECK(list->currentIndex() == -1);
            // An empty selection collects as position -1, wrapped into the byte.
            expected.bytes[table.index] = std::uint8_t(table.positionOffset - 1);
        }
    }
    // Comparing whole blocks also catches a change in bytes that belong to no list.
    FUZZ_CHECK(back == expected);
}

void checkIdFieldTakes(const char* name, const QString& text, bool aligned)
{
    auto* edit = control<THexEdit>(name);
    if (aligned)
        edit->setAlignedText(text);
    else
        edit->insert(text); // typed or pasted past the clean-up
    // However short or odd the text was, the field must still show one hex digit for each
    // position.
    const std::string shown = edit->positionsText().toStdString();
    FUZZ_CHECK(int(shown.size()) == edit->positions());
    for (char c : shown)
        FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    const TParamBlock collected = window->CollectParameters();
    // The field's width tells which ID it is: 8 positions are the four bytes of the NET ID,
    // otherwise it is the NODE ID.
    const std::size_t at = edit->positions() == 8 ? TParamBlock::NetId : TParamBlock::NodeId;
    FUZZ_CHECK(BytesToHex(&collected.bytes[at], shown.size() / 2) == shown);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Qt picks its platform plugin while QApplication is constructed, so this must come first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "fuzz_UMainForm";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    // Made after the application, as widgets need one, and so destroyed before it.
    static TfrmMain shared;
    window = &shared;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    TParamBlock block;
    const std::vector<std::uint8_t> head = input.ConsumeBytes<std::uint8_t>(TParamBlock::Size);
    // A short input gives fewer bytes than a block, so the copy goes by the length of head.
    std::copy(head.begin(), head.end(), block.bytes.begin());
    checkBlockComesBack(block);

    const bool aligned = input.ConsumeBool();
    const bool netId = input.ConsumeBool();
    const std::string raw = input.ConsumeRemainingBytesAsString();
    const QString text = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    checkIdFieldTakes(netId ? "edtNetID" : "edtNodeID", text, aligned);
    return 0;
}
