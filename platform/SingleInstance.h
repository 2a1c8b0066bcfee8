// One running program per user and screen.
#pragma once

#include <functional>

class QWidget;

// Makes this process the program's one instance for this user and screen: on
// Linux the screen however its name is written, with or without a runtime
// folder (a platform whose screen is the process's own, such as offscreen,
// claims nothing); on Windows the desktop session. Returns true when it is:
// `activate` then runs on the window's thread whenever a later start asks for
// the window, and returns the window it brought to the front (or nullptr).
// Returns false when another instance runs: that one has been asked to show its
// window, and this process should end. Needs the application object.
bool ClaimSingleInstance(std::function<QWidget*()> activate);
