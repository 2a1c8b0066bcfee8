// The system's ANSI code page (CP_ACP). The program was made for Chinese
// Windows, whose ANSI code page is 936 (GBK); we use the same table everywhere.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

namespace AnsiCodePage {

// Decodes bytes in code page 936. Never fails: bytes that are not valid in the
// code page become U+FFFD, as the Windows conversion does.
QString ToUnicode(std::string_view bytes);

// Decodes bytes that arrived in pieces as one text, without joining them
// first (a character may span two pieces).
QString ToUnicode(const std::vector<std::string>& pieces);

// Encodes text in code page 936. Characters the code page lacks become "?".
QByteArray FromUnicode(QStringView text);

}  // namespace AnsiCodePage
