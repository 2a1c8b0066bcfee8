// Message boxes, captioned with the application title.
#pragma once

#include <QString>

#include <functional>

// Shows `text` in a modal box with one OK button.
void ShowMessage(const QString& text);

// Shows an error box for an error that escaped a handler.
void ShowError(const QString& text);

// Shows the style manager's error box, which has a Close button.
void ShowStyleError(const QString& text);

// Tests replace the boxes with a function that receives the text; an empty
// function restores the real boxes.
void SetMessageHookForTesting(std::function<void(const QString&)> hook);
