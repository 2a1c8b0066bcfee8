// "生成二维码" with a 1 MiB joke in the window, the most a fetch returns: how
// long the click takes, and the peak memory during it above what the process
// held before.
#include "app/Unit1.h"
#include "platform/Dialogs.h"
#include "service/GetUrlCodes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A value of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);  // nothing listens: no daily joke
    QApplication app(argc, argv);
    QString message;
    SetMessageHookForTesting([&message](const QString& text) { message = text; });
    TForm1 form;
    form.FormCreate(&form);

    // 1 MiB in code page 936: Chinese text in lines of 40 characters.
    const auto characters = static_cast<qsizetype>(kMaxBodyBytes / 2);
    QString line(40, QChar(u'笑'));
    line += QLatin1Char('\n');
    QString joke;
    while (joke.size() < characters) joke += line;
    joke.truncate(characters);
    form.Memo1->setPlainText(joke);
    QCoreApplication::processEvents();

    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = StatusKb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    form.Button5->click();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const long peak = StatusKb("VmHWM");
    std::printf(
        "1 MiB joke, 生成二维码: %.2f s, peak %.0f MB above the %.0f MB before; says \"%s\"\n",
        seconds, (peak - before) / 1024.0, before / 1024.0, message.toUtf8().constData());
    return 0;
}
