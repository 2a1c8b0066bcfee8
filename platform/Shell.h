// Opening an address with the desktop's default action (a web address opens
// in the default browser).
#pragma once

#include "platform/Windows.h"

#include <QString>

#include <functional>

class QWidget;

// Opens `file` with `operation` (empty: the default action). The program does
// not wait; the result says only whether the desktop accepted the request.
bool ShellExecuteW(QWidget* owner, const QString& operation, const QString& file,
                   const QString& parameters, const QString& directory, int showCommand);

// Tests see the address instead of a browser starting; an empty function
// restores the desktop.
void SetShellOpenHookForTesting(std::function<void(const QString&)> hook);
