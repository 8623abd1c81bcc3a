// What a module holds after SET, from its answer to SET and to the READ after it.
#include "protocol/USetVerdict.h"

#include <QTest>

Q_DECLARE_METATYPE(TSetAnswer)
Q_DECLARE_METATYPE(TSetVerdict)

namespace {

// The module's block before SET, the block written, and two it may answer
// READ with instead: another NODE ID, and the NODE ID written with other values.
TParamBlock before()
{
    // The rows need this block to differ from written() in its NODE ID: "no answer, the block
    // before" expects Lost, while the same NODE ID with other values would expect Mismatch.
    return defaultParameters();
}

TParamBlock written()
{
    TParamBlock block = defaultParameters();
    block.setNodeId(0x0400);
    block.bytes[TParamBlock::Channel] = 7;
    return block;
}

TParamBlock otherNodeId()
{
    TParamBlock block = written();
    // Starts from written(), so Channel stays 7 and only the NODE ID tells the two blocks apart.
    block.setNodeId(0x0123);
    return block;
}

TParamBlock sameNodeIdOtherValues()
{
    TParamBlock block = written();
    // 9 against the 7 written, with the NODE ID still 0x0400: comparing NODE IDs alone would take
    // this block for the one written.
    block.bytes[TParamBlock::Channel] = 9;
    return block;
}

} // namespace

class tst_USetVerdict : public QObject
{
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void moduleThatHadTheBlockAlready_data();
    void moduleThatHadTheBlockAlready();
};

// The block written gives Ok and a missing read-back gives Unverified, whatever the answer. The
// answer decides only for the other blocks: the block before is Mismatch after OK, Refused after
// ER and Lost after no answer.
void tst_USetVerdict::verdicts_data()
{
    QTest::addColumn<TSetAnswer>("answer");
    QTest::addColumn<std::optional<TParamBlock>>("readBack");
    QTest::addColumn<TSetVerdict>("verdict");
    const std::optional<TParamBlock> none;
    // The typed parameters turn a plain TParamBlock into the optional the column was declared
    // with; QTest rejects a cell whose type differs from its column's.
    const auto row = [](const char* name, TSetAnswer answer, std::optional<TParamBlock> back,
                        TSetVerdict verdict) { QTest::newRow(name) << answer << back << verdict; };
    using A = TSetAnswer;
    using V = TSetVerdict;
    row("OK, the block written", A::Ok, written(), V::Ok);
    row("OK, another NODE ID", A::Ok, otherNodeId(), V::Mismatch);
    row("OK, the block before", A::Ok, before(), V::Mismatch);
    row("OK, the NODE ID with other values", A::Ok, sameNodeIdOtherValues(), V::Mismatch);
    row("OK, no read-back", A::Ok, none, V::Unverified);
    row("no answer, the block written", A::None, written(), V::Ok);
    row("ER or garbled, the block written", A::Other, written(), V::Ok);
    row("ER or garbled, the block before", A::Other, before(), V::Refused);
    row("no answer, the block before (another NODE ID)", A::None, before(), V::Lost);
    row("no answer, another NODE ID", A::None, otherNodeId(), V::Lost);
    // The NODE ID written did arrive, so the module is not Lost although it never answered.
    row("no answer, the NODE ID with other values", A::None, sameNodeIdOtherValues(), V::Mismatch);
    row("ER or garbled, another NODE ID", A::Other, otherNodeId(), V::Unverified);
    row("ER or garbled, the NODE ID with other values", A::Other, sameNodeIdOtherValues(),
        V::Unverified);
    row("ER or garbled, no read-back", A::Other, none, V::Unverified);
    row("no answer, no read-back", A::None, none, V::Unverified);
}

void tst_USetVerdict::verdicts()
{
    QFETCH(TSetAnswer, answer);
    QFETCH(std::optional<TParamBlock>, readBack);
    QFETCH(TSetVerdict, verdict);
    // The block written comes before the block held earlier. Both have the same type, so the
    // compiler would not notice a swap.
    QCOMPARE(judgeSet(answer, written(), before(), readBack), verdict);
}

void tst_USetVerdict::moduleThatHadTheBlockAlready_data()
{
    QTest::addColumn<TSetAnswer>("answer");
    QTest::newRow("ER or garbled") << TSetAnswer::Other;
    QTest::newRow("no answer") << TSetAnswer::None;
}

// Its read-back is both the block it had and the block written: it holds it.
void tst_USetVerdict::moduleThatHadTheBlockAlready()
{
    QFETCH(TSetAnswer, answer);
    // Judging "unchanged" first would give Refused or Lost here, so the match with the block
    // written has to win.
    QCOMPARE(judgeSet(answer, written(), written(), written()), TSetVerdict::Ok);
}

QTEST_GUILESS_MAIN(tst_USetVerdict)
#include "tst_USetVerdict.moc"
