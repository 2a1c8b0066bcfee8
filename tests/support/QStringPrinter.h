// GoogleTest prints a QString in a failed comparison as its text, not as the
// bytes of its characters. Include it in each test file that compares QStrings.
#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Found by argument-dependent lookup: QString lives in the global namespace.
inline void PrintTo(const QString& text, std::ostream* os) {
    const QByteArray utf8 = text.toUtf8();
    *os << '"';
    os->write(utf8.constData(), utf8.size());
    *os << '"';
}
