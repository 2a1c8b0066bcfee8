/*
 * Starts the program as a child process and drives its windows from outside. Lookups, focus and
 * clicks go through one xdotool run each, whose printed text is parsed here; only the close
 * request is sent over this process's own X connection. Windows are passed around as the id
 * strings xdotool prints, so an id from WaitForMainWindow fits Geometry and SendCloseRequest
 * alike.
 */
#include "ProgramUnderX.h"

#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace x11test {

bool HaveXdotool() {
    return !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

QString Xdotool(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // Failing to start and running past ten seconds both give an empty string, which
    // ShownMainWindows turns into an empty list.
    if (!xdotool.waitForFinished(10000)) return {};
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

bool StartProgram(QProcess& program, const std::string& proxy,
                  const std::function<void(QProcessEnvironment&)>& adjust) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("http_proxy"), QString::fromStdString(proxy));
    // An inherited no_proxy could exempt the service's host and bypass the proxy. The caller's
    // adjust runs after these settings, so it can override them.
    env.insert(QStringLiteral("no_proxy"), QString());
    if (adjust) adjust(env);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(qEnvironmentVariable("QUILLOMAT_BIN"), {});
    return program.waitForStarted(10000);
}

bool ProgramUnderWine() {
    return qEnvironmentVariable("QUILLOMAT_BIN_UNDER_WINE") == QLatin1String("1");
}

QStringList ShownMainWindows() {
    // xdotool takes the name as a regular expression: the anchors and escaped dots keep out
    // windows whose titles merely contain this one.
    const QString found = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--name"),
                                   QStringLiteral("^Brevlin - Quillomat1\\.0\\.20140814$")});
    return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::optional<QString> WaitForMainWindow(int timeoutMs) {
    QString window;
    const bool one = QTest::qWaitFor(
        [&window] {
            const QStringList windows = ShownMainWindows();
            // Two matching windows also keep the wait going, so the id returned is unambiguous.
            if (windows.size() != 1) return false;
            window = windows.first();
            return true;
        },
        timeoutMs);
    if (!one) return std::nullopt;
    return window;
}

QRect Geometry(const QString& window) {
    const QString shell =
        Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    // Values a reply lacks stay 0, so an empty reply gives an empty rectangle at the origin. The
    // line WIDTH=640 sets values[2] to 640.
    int values[4] = {0, 0, 0, 0};
    const char* keys[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (const QString& line : shell.split(QLatin1Char('\n'))) {
        for (int i = 0; i < 4; ++i) {
            if (line.startsWith(QLatin1String(keys[i]))) {
                values[i] = line.mid(static_cast<qsizetype>(std::strlen(keys[i]))).toInt();
            }
        }
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

QString FocusedWindow() {
    return Xdotool({QStringLiteral("getwindowfocus")});
}

void ClickAt(const QPoint& point) {
    Xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

void SendCloseRequest(const QString& window) {
    // Needs a running QGuiApplication on the xcb platform, whose connection is borrowed here and
    // stays Qt's.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const auto atom = [connection](const char* name) {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        // xcb allocates replies with malloc and leaves them to the caller; free accepts the null
        // of a failed request.
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window.toUInt();
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    // xcb buffers requests, so without the flush the event could stay unsent while the test waits
    // for the window to close.
    xcb_flush(connection);
}

}  // namespace x11test
