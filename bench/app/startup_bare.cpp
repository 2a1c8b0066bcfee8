// A bare Qt window of the main window's size showing the same joke text,
// without any network: the yardstick for the program's start-up.
#include "FirstPaint.h"

#include <QApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(506, 353);
    QPlainTextEdit text(&window);
    text.setGeometry(2, 14, 494, 211);
    // The joke in the same 20-pixel Chinese font the program shows it in.
    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("SimSun"),
                      QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("AR PL UMing CN")});
    font.setPixelSize(20);
    text.setFont(font);
    text.setPlainText(
        QString::fromUtf8(std::getenv("BENCH_JOKE") ? std::getenv("BENCH_JOKE") : ""));
    FirstPaint watch;
    app.installEventFilter(&watch);
    window.show();
    return app.exec();
}
