// The running program's answer to a later start of it.
#pragma once

class QWidget;

// Brings the main window back, from the tray if it is hidden there, and to the
// front: a hidden window is in no task switcher, so starting the program again
// is the keyboard user's way back. Returns the window, or nullptr while the
// program is still starting (the window shows when the start is done).
QWidget* ShowRunningWindow();
