/*
 * Checks the text helpers that build service addresses: the time stamp, the four addresses, the
 * cut at a zero character, and how a stamp from a replaced clock ends up in an address. The table
 * tests print the failing row's stamp or name. Nothing is sent over a network; the tests compare
 * strings only.
 */
#include "QStringPrinter.h"
#include "service/JokeAddresses.h"

#include <gtest/gtest.h>

namespace {

// The last row has 999 ms and still expects 120000, so milliseconds are dropped, not rounded up to
// the next second.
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

// The expected addresses are spelled out from the build settings themselves
// (SERVICE_DOMAIN, SERVICE_WEB_HOST), not from the header the code reads, and
// hold for any settings, one host for both included.
TEST(JokeAddresses, AreJoinedAsTheyAre) {
    const struct {
        const char* name;
        QString address;
        const char* expected;
    } cases[] = {
        {"random joke goes to the domain", RandomJokeAddress(QStringLiteral("000007")),
         "http://" SERVICE_DOMAIN "/Soft_Joke_Random.asp?p=" SERVICE_DOMAIN "&t=000007"},
        {"daily joke goes to the web host", DailyJokeAddress(QStringLiteral("235959")),
         "http://" SERVICE_WEB_HOST "/Soft_Joke_New.asp?p=" SERVICE_DOMAIN "&t=235959"},
        {"publish page", PublishAddress(QStringLiteral("jovelune"), QStringLiteral("1.0.20140814")),
         "http://" SERVICE_WEB_HOST "/Index.asp?Action=Add&v=jovelune1.0.20140814"},
        {"update page", UpdateAddress(QStringLiteral("jovelune"), QStringLiteral("1.0.20140814")),
         "http://" SERVICE_WEB_HOST "/?v=jovelune1.0.20140814"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.address, QString::fromUtf8(c.expected)) << c.name;
}

// The replaced clock gives 10:20:30.000 on the first call and 10:20:30.400 on the second; both
// become 102030, so the addresses match.
TEST(JokeAddresses, TwoRequestsInOneSecondUseTheSameAddress) {
    int calls = 0;
    SetClockForTesting([&calls] { return QTime(10, 20, 30, calls++ * 400); });
    const QString first = RandomJokeAddress(TimeStamp(CurrentTime()));
    const QString second = RandomJokeAddress(TimeStamp(CurrentTime()));
    // The clock holds a reference to the local calls, so it must be replaced before this test
    // returns.
    SetClockForTesting({});
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first.endsWith(QStringLiteral("&t=102030"))) << first.toStdString();
}

// The explicit lengths matter: without one, fromUtf16 would itself stop at the zero and the cut
// would go untested.
TEST(UpToFirstZero, CutsAtTheFirstZeroCharacter) {
    EXPECT_EQ(UpToFirstZero(QString::fromUtf16(u"ab\0cd", 5)), QStringLiteral("ab"));
    EXPECT_EQ(UpToFirstZero(QString::fromUtf16(u"\0x", 2)), QString());
    EXPECT_EQ(UpToFirstZero(QStringLiteral("abc")), QStringLiteral("abc"));
}

}  // namespace
