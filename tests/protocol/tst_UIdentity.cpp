// Identify replies: split into model and version, OK replies, and what counts
// as a module's identity at all.
#include "protocol/UIdentity.h"

#include <QTest>

// Covers three separate checks on what a module replies. splitIdentity cuts a reply into model and
// version even when it is malformed, isOkReply accepts just the two letters in either case, and
// isWellFormedIdentity decides whether a reply may count as an identity. A split that returns
// something therefore doesn't mean the reply was well formed.
class tst_UIdentity : public QObject
{
    Q_OBJECT
private slots:
    void identitySplit_data();
    void identitySplit();
    void okReply_data();
    void okReply();
    void identityForm_data();
    void identityForm();
};

void tst_UIdentity::identitySplit_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("version");
    // The version begins four characters past the underscore: here the underscore is at index 5,
    // so it starts at index 9.
    QTest::newRow("model and version") << "NM433_abcV1.2"
                                       << "NM433"
                                       << "V1.2";
    // Without an underscore the model is empty and the version starts at index 3, as if an
    // underscore stood just before the text.
    QTest::newRow("no underscore") << "ABCDEFG"
                                   << ""
                                   << "DEFG";
    QTest::newRow("starts with underscore") << "_xyzV2"
                                            << ""
                                            << "V2";
    // Only two characters follow the underscore, so the version's start lies past the end and the
    // result must be empty.
    QTest::newRow("nothing after") << "NM_ab"
                                   << "NM"
                                   << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void tst_UIdentity::identitySplit()
{
    QFETCH(QString, reply);
    QFETCH(QString, model);
    QFETCH(QString, version);
    const TIdentity id = splitIdentity(reply.toStdString());
    QCOMPARE(QString::fromStdString(id.model), model);
    QCOMPARE(QString::fromStdString(id.version), version);
}

void tst_UIdentity::okReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << QByteArray("OK") << true;
    QTest::newRow("ok") << QByteArray("ok") << true;
    QTest::newRow("Ok") << QByteArray("Ok") << true;
    QTest::newRow("OK plus byte") << QByteArray("OK!") << false;
    QTest::newRow("ERR") << QByteArray("ERR") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // The length keeps the NUL in the data, so this is a two-byte reply that has the right size
    // but a wrong second byte.
    QTest::newRow("O NUL") << QByteArray("O\0", 2) << false;
}

void tst_UIdentity::okReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QCOMPARE(isOkReply(std::string_view(reply.constData(), std::size_t(reply.size()))), ok);
}

void tst_UIdentity::identityForm_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("wellFormed");
    QTest::newRow("model and version") << QByteArray("NM433_abcV1.2") << true;
    QTest::newRow("one-character version") << QByteArray("X_abcV") << true;
    QTest::newRow("no version") << QByteArray("NM433_abc") << false;
    QTest::newRow("no model") << QByteArray("_abcV1.2") << false;
    QTest::newRow("no underscore") << QByteArray("NM433V1.2") << false;
    QTest::newRow("CR LF inside") << QByteArray("NM433_abcV1.2\r\nNM433_abcV1.2") << false;
    // The literal is split after the NUL because an octal escape takes up to three digits and
    // would swallow the 4 and 3 that follow. The length is 2 + 1 + 11 = 14.
    QTest::newRow("NUL") << QByteArray("NM\0"
                                       "433_abcV1.2",
                                       14)
                         << false;
    QTest::newRow("ESC title") << QByteArray("NM\x1b]0;owned\x07_abcV1") << false;
    QTest::newRow("Latin-1") << QByteArray("NM\xe9_abcV1") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_UIdentity::identityForm()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, wellFormed);
    // Passing the size keeps bytes behind a NUL in view; a view built from the pointer alone would
    // end at it.
    QCOMPARE(isWellFormedIdentity(std::string_view(reply.constData(), std::size_t(reply.size()))),
             wellFormed);
}

QTEST_GUILESS_MAIN(tst_UIdentity)
#include "tst_UIdentity.moc"
