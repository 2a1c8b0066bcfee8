// Fonts that show Chinese text on any desktop: the Windows family asked for
// first, then Chinese families that Linux distributions ship.
#pragma once

#include <QFont>
#include <QString>

// `family` at `pixelSize` pixels; where it is not installed, the first of the
// Chinese families after it that is.
QFont ChineseFont(const QString& family, int pixelSize, bool bold = false);
