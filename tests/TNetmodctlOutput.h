#pragma once

// What netmodctl prints for the module's blocks, and how its output is read
// back by the tests of its commands.
#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

namespace netmodctloutput {

// Channel 05, band 470, rate 115200, power 0, baud 14400, 7 data bits, 2 stop
// bits, even parity, NET ID 1234ABCD, NODE ID 00FF.
inline const char* const SampleHex = "0502090004010203"
                                     "1234ABCD"
                                     "00FF";

inline const char* const SampleText = "net_id 1234ABCD\n"
                                      "node_id 00FF\n"
                                      "baud_rate 14400\n"
                                      "data_bits 7\n"
                                      "parity Even\n"
                                      "stop_bits 2\n"
                                      "band 470\n"
                                      "channel 05\n"
                                      "frequency_mhz 474.92\n"
                                      "data_rate 115200\n"
                                      "power 0\n"
                                      "raw 05020900040102031234ABCD00FF\n";

inline const char* const DefaultText = "net_id 00000000\n"
                                       "node_id 0000\n"
                                       "baud_rate 9600\n"
                                       "data_bits 8\n"
                                       "parity None\n"
                                       "stop_bits 1\n"
                                       "band 433\n"
                                       "channel 20\n"
                                       "frequency_mhz 433.92\n"
                                       "data_rate 9600\n"
                                       "power 7\n"
                                       "raw 1401030703020101000000000000\n";

// True when a byte outside printable ASCII (a newline aside) would reach the
// terminal as it is.
inline bool hasRawControlBytes(const QByteArray& bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\n' && (byte < 0x20 || byte >= 0x7F))
            return true;
    }
    return false;
}

// The frames' names on the trace's ">" lines, in order.
inline QStringList tracedNames(const QByteArray& err)
{
    QStringList names;
    static const QRegularExpression written(QStringLiteral(R"(^\d+ > ([A-Z]+) )"));
    for (const QByteArray& line : err.split('\n'))
        if (const QRegularExpressionMatch m = written.match(QString::fromLatin1(line));
            m.hasMatch())
            names << m.captured(1);
    return names;
}

} // namespace netmodctloutput
