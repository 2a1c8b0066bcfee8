// One instance per user session on Windows: a named mutex in the session's
// namespace (the installer checks the same name), and a registered window
// message that a later start broadcasts and the running instance answers by
// showing its window. Needs nothing of Qt Network, which the Windows build leaves out.
#include "platform/SingleInstance.h"

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QWidget>

#include <utility>

namespace {

constexpr wchar_t kMutexName[] = L"Local\\QuillomatRunning";
constexpr wchar_t kShowMessageName[] = L"Quillomat.ShowRunningWindow";

// Takes the broadcast message. It reaches every top-level window of the
// process; one request (the asking process's id in lParam) is acted on once.
class ShowRequestFilter : public QAbstractNativeEventFilter {
public:
    ShowRequestFilter(UINT message, std::function<QWidget*()> activate)
        : message_(message), activate_(std::move(activate)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
        if (eventType != "windows_generic_MSG") return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != message_) return false;
        const DWORD now = ::GetTickCount();
        if (msg->lParam != lastCaller_ || now - lastTick_ > 2000) {
            lastCaller_ = msg->lParam;
            lastTick_ = now;
            if (QWidget* window = activate_()) {
                // The later start allowed it: the window comes to the front.
                ::SetForegroundWindow(reinterpret_cast<HWND>(window->winId()));
            }
        }
        if (result) *result = 0;
        return true;
    }

private:
    UINT message_;
    std::function<QWidget*()> activate_;
    LPARAM lastCaller_ = 0;
    DWORD lastTick_ = 0;
};

}  // namespace

bool ClaimSingleInstance(std::function<QWidget*()> activate) {
    const UINT message = ::RegisterWindowMessageW(kShowMessageName);
    // Kept open for the whole run: the name lives as long as this process.
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kMutexName);
    if (mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        // The user just asked for the program: its window may take the front.
        ::AllowSetForegroundWindow(ASFW_ANY);
        if (message != 0) {
            ::PostMessageW(HWND_BROADCAST, message, 0,
                           static_cast<LPARAM>(::GetCurrentProcessId()));
        }
        return false;
    }
    if (message != 0) {
        static ShowRequestFilter filter(message, std::move(activate));
        QCoreApplication::instance()->installNativeEventFilter(&filter);
    }
    return true;
}
