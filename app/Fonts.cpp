#include "app/Fonts.h"

#include <QFontDatabase>
#include <QSet>
#include <QStringList>

namespace {

// The Chinese families Linux distributions ship, after the Windows ones.
const QStringList& FallbackFamilies() {
    static const QStringList families = {QStringLiteral("SimSun"),
                                         QStringLiteral("Microsoft YaHei"),
                                         QStringLiteral("WenQuanYi Micro Hei"),
                                         QStringLiteral("Noto Sans CJK SC"),
                                         QStringLiteral("Noto Sans SC"),
                                         QStringLiteral("WenQuanYi Zen Hei"),
                                         QStringLiteral("AR PL UMing CN")};
    return families;
}

// Looked up in the font list, read once: asking the font database about each
// name resolves it as the system would, which costs about as much as the
// search that leaving out missing families saves.
bool Installed(const QString& family) {
    static const QSet<QString> installed = [] {
        const QStringList families = QFontDatabase::families();
        return QSet<QString>(families.begin(), families.end());
    }();
    return installed.contains(family);
}

}  // namespace

QFont ChineseFont(const QString& family, int pixelSize, bool bold) {
    // Only the families that are installed, in the order asked: the toolkit
    // looks for every family it is given and, for each one missing, works out
    // that family's stand-ins from the whole font list, which cost more than
    // anything else in making the window.
    QStringList families;
    for (const QString& candidate : QStringList{family} + FallbackFamilies()) {
        if (Installed(candidate)) families.append(candidate);
    }
    // With none of them, the toolkit's own choice for Chinese text.
    if (families.isEmpty()) families = QStringList{family} + FallbackFamilies();
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}
