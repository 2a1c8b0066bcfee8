// Reports the time from the driver's start of this process to the first paint
// of a top-level window, and the processor time spent by then (the main
// thread's, and all threads' together), then ends the process.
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
            const long long nowNs = Nanoseconds(CLOCK_MONOTONIC);
            const char* start = std::getenv("BENCH_T0_NS");
            const long long startNs = start ? std::atoll(start) : nowNs;
            std::printf("%.3f %.3f %.3f\n", static_cast<double>(nowNs - startNs) / 1e6,
                        static_cast<double>(Nanoseconds(CLOCK_THREAD_CPUTIME_ID)) / 1e6,
                        static_cast<double>(Nanoseconds(CLOCK_PROCESS_CPUTIME_ID)) / 1e6);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
        return false;
    }

private:
    static long long Nanoseconds(clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        return now.tv_sec * 1000000000LL + now.tv_nsec;
    }

    bool done_ = false;
};
