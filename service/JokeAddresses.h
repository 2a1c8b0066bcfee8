// The joke service's four addresses. The pieces are joined as they are:
// nothing is escaped.
#pragma once

#include <QString>
#include <QTime>

#include <functional>

// The six-digit time stamp (hour, minute, second) of `time`.
QString TimeStamp(const QTime& time);

// The current local time; tests may replace the clock.
QTime CurrentTime();
void SetClockForTesting(std::function<QTime()> clock);  // empty restores the system clock

QString RandomJokeAddress(const QString& timeStamp);
QString DailyJokeAddress(const QString& timeStamp);
QString PublishAddress(const QString& productCode, const QString& version);
QString UpdateAddress(const QString& productCode, const QString& version);

// Text as a zero-terminated text box shows it: cut at the first zero character.
QString UpToFirstZero(const QString& text);
