// Opening an address on Windows: the shell's own ShellExecuteW.
#include "platform/Shell.h"

#include <windows.h>
// after <windows.h>, which it needs
#include <shellapi.h>

#include <QWidget>

#include <string>

namespace {
// The function-local static is built on first use; returning a reference lets the setter replace
// it.
std::function<void(const QString&)>& Hook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

// The pointer borrows from `text`, which must outlive its use. Null makes the shell use its
// default verb, parameters or directory.
const wchar_t* OrNull(const std::wstring& text) {
    return text.empty() ? nullptr : text.c_str();
}
}  // namespace

bool ShellExecuteW(QWidget* owner, const QString& operation, const QString& file,
                   const QString& parameters, const QString& directory, int showCommand) {
    // With a hook set nothing is opened: it receives only `file`, and the call reports success.
    if (Hook()) {
        Hook()(file);
        return true;
    }
    // Named locals keep the buffers alive until the shell call returns.
    const std::wstring op = operation.toStdWString(), f = file.toStdWString(),
                       params = parameters.toStdWString(), dir = directory.toStdWString();
    HWND parent = owner != nullptr ? reinterpret_cast<HWND>(owner->winId()) : nullptr;
    // Values above 32 mean success.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(parent, OrNull(op), f.c_str(), OrNull(params), OrNull(dir), showCommand));
    return result > 32;
}

void SetShellOpenHookForTesting(std::function<void(const QString&)> hook) {
    Hook() = std::move(hook);
}
