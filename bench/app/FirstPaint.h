// Reports the time from the driver's start of this process to the first paint
// of a top-level window, then ends the process.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>

class FirstPaint : public QObject {
public:
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && widget->isWindow() && !done_) {
            done_ = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long nowNs = now.tv_sec * 1000000000LL + now.tv_nsec;
            const char* start = std::getenv("BENCH_T0_NS");
            const long long startNs = start ? std::atoll(start) : nowNs;
            std::printf("%.3f\n", static_cast<double>(nowNs - startNs) / 1e6);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
        return false;
    }

private:
    bool done_ = false;
};
