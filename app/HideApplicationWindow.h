#pragma once

// Hides the application's own window and gives it the tool-window style, so
// that it never owns a taskbar button.
void HideApplicationWindow();
