/*
 * Joins the service's addresses from fixed pieces and the caller's strings, and supplies the time
 * stamp that two of them carry, read from a replaceable clock.
 */
#include "service/JokeAddresses.h"

#include "service/ServiceSettings.h"

namespace {
// Built on first use and returned by reference, so SetClockForTesting can assign to the same
// object CurrentTime reads; empty means the system clock.
std::function<QTime()>& Clock() {
    static std::function<QTime()> clock;
    return clock;
}
}  // namespace

QString TimeStamp(const QTime& time) {
    // 09:05:07 becomes 090507: the two-digit fields keep their leading zeros.
    return time.toString(QStringLiteral("hh:mm:ss")).remove(QLatin1Char(':'));
}

QTime CurrentTime() {
    return Clock() ? Clock()() : QTime::currentTime();
}

void SetClockForTesting(std::function<QTime()> clock) {
    Clock() = std::move(clock);
}

QString RandomJokeAddress(const QString& timeStamp) {
    return QStringLiteral("http://") + ServiceDomain + QStringLiteral("/Soft_Joke_Random.asp?p=") +
           ServiceDomain + QStringLiteral("&t=") + timeStamp;
}

QString DailyJokeAddress(const QString& timeStamp) {
    return QStringLiteral("http://") + ServiceWebHost + QStringLiteral("/Soft_Joke_New.asp?p=") +
           ServiceDomain + QStringLiteral("&t=") + timeStamp;
}

QString PublishAddress(const QString& productCode, const QString& version) {
    return QStringLiteral("http://") + ServiceWebHost + QStringLiteral("/Index.asp?Action=Add&v=") +
           productCode + version;
}

QString UpdateAddress(const QString& productCode, const QString& version) {
    return QStringLiteral("http://") + ServiceWebHost + QStringLiteral("/?v=") + productCode +
           version;
}

QString UpToFirstZero(const QString& text) {
    // Without a zero character indexOf gives -1 and the whole text is returned.
    const qsizetype zero = text.indexOf(QChar(u'\0'));
    return zero < 0 ? text : text.left(zero);
}
