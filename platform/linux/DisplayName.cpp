/*
 * Splits an X display name with a regular expression and rebuilds it, so that equal screens
 * compare equal as text.
 */
#include "platform/linux/DisplayName.h"

#include <QRegularExpression>

QString CanonicalDisplayName(const QString& display) {
    // [protocol/]host:display[.screen], as the X libraries read it.
    static const QRegularExpression name(QStringLiteral("^(.*):([0-9]+)(?:\\.([0-9]+))?$"));
    const QRegularExpressionMatch match = name.match(display);
    if (!match.hasMatch()) return display;
    QString host = match.captured(1);
    if (host == QLatin1String("unix")) host.clear();
    const QString screen = match.captured(3).isEmpty() ? QStringLiteral("0") : match.captured(3);
    // Going through a number drops leading zeros: ":00.01" becomes ":0.1".
    return host + QLatin1Char(':') + QString::number(match.captured(2).toULongLong()) +
           QLatin1Char('.') + QString::number(screen.toULongLong());
}
