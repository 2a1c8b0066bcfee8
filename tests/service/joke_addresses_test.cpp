#include "QStringPrinter.h"
#include "service/JokeAddresses.h"
#include "service/ServiceSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(TimeStamp, IsHourMinuteSecondAsSixDigits) {
    const struct {
        QTime time;
        const char* stamp;
    } cases[] = {
        {QTime(0, 0, 7), "000007"},
        {QTime(9, 5, 3), "090503"},
        {QTime(23, 59, 59), "235959"},
        {QTime(12, 0, 0, 999), "120000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeStamp(c.time), QString::fromLatin1(c.stamp)) << c.stamp;
    }
}

TEST(JokeAddresses, AreJoinedAsTheyAre) {
    const QString v = QStringLiteral("jovelune1.0.20140814");
    const struct {
        const char* name;
        QString address;
        QString expected;
    } cases[] = {
        {"random joke goes to the domain", RandomJokeAddress(QStringLiteral("000007")),
         "http://" + ServiceDomain + "/Soft_Joke_Random.asp?p=" + ServiceDomain + "&t=000007"},
        {"daily joke goes to the web host", DailyJokeAddress(QStringLiteral("235959")),
         "http://" + ServiceWebHost + "/Soft_Joke_New.asp?p=" + ServiceDomain + "&t=235959"},
        {"publish page", PublishAddress(QStringLiteral("jovelune"), QStringLiteral("1.0.20140814")),
         "http://" + ServiceWebHost + "/Index.asp?Action=Add&v=" + v},
        {"update page", UpdateAddress(QStringLiteral("jovelune"), QStringLiteral("1.0.20140814")),
         "http://" + ServiceWebHost + "/?v=" + v},
    };
    for (const auto& c : cases) EXPECT_EQ(c.address, c.expected) << c.name;
    EXPECT_NE(ServiceDomain, ServiceWebHost);
}

TEST(JokeAddresses, TwoRequestsInOneSecondUseTheSameAddress) {
    int calls = 0;
    SetClockForTesting([&calls] { return QTime(10, 20, 30, calls++ * 400); });
    const QString first = RandomJokeAddress(TimeStamp(CurrentTime()));
    const QString second = RandomJokeAddress(TimeStamp(CurrentTime()));
    SetClockForTesting({});
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first.endsWith(QStringLiteral("&t=102030"))) << first.toStdString();
}

TEST(UpToFirstZero, CutsAtTheFirstZeroCharacter) {
    EXPECT_EQ(UpToFirstZero(QString::fromUtf16(u"ab\0cd", 5)), QStringLiteral("ab"));
    EXPECT_EQ(UpToFirstZero(QString::fromUtf16(u"\0x", 2)), QString());
    EXPECT_EQ(UpToFirstZero(QStringLiteral("abc")), QStringLiteral("abc"));
}

}  // namespace
