// The real program binary on the test's X server, seen and driven from outside
// the way a user's desktop does it: xdotool for input and window lookups, X
// client messages for what a window manager sends.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace x11test {

// Whether xdotool is installed.
bool HaveXdotool();

// Runs xdotool with `arguments` and returns what it printed.
QString Xdotool(const QStringList& arguments);

// Starts the program named by QUILLOMAT_BIN with the joke service reached
// through `proxy`, in this process's environment changed by `adjust`. Returns
// false when it could not start.
bool StartProgram(QProcess& program, const std::string& proxy,
                  const std::function<void(QProcessEnvironment&)>& adjust = {});

// Whether QUILLOMAT_BIN runs the Windows build under Wine
// (QUILLOMAT_BIN_UNDER_WINE=1, set by scripts/test-windows).
bool ProgramUnderWine();

// The ids of the program's main windows that are mapped now.
QStringList ShownMainWindows();

// Waits up to `timeoutMs` for exactly one shown main window and returns its id.
std::optional<QString> WaitForMainWindow(int timeoutMs = 20000);

// The window's place on the screen.
QRect Geometry(const QString& window);

// The window that has the keyboard focus.
QString FocusedWindow();

// Clicks the left button at `point` of the screen.
void ClickAt(const QPoint& point);

// Asks the window to close, as a window manager's close button does
// (WM_DELETE_WINDOW).
void SendCloseRequest(const QString& window);

}  // namespace x11test
