// The ANSI code page (CP_ACP) of the Chinese Windows the program was made for:
// 936 (GBK). The service answers in it, so every system uses that table, also
// a Windows whose own ANSI code page is another.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

namespace ansicodepage {

// Decodes bytes in code page 936. Never fails: bytes that are not valid in the
// code page become U+FFFD, as the Windows conversion does.
QString ToUnicode(std::string_view bytes);

// Decodes bytes that arrived in pieces as one text, without joining them
// first (a character may span two pieces).
QString ToUnicode(const std::vector<std::string>& pieces);

// Whether `byte` begins a two-byte character of code page 936 (its trail byte
// follows).
bool IsLeadByte(char byte);

// Encodes text in code page 936. Characters the code page lacks become "?".
QByteArray FromUnicode(QStringView text);

}  // namespace ansicodepage
