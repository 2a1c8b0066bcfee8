// Showing, hiding and styling native windows, as far as the program needs it.
#pragma once

#include <cstdint>

class QWidget;

#ifndef SW_HIDE  // <windows.h> has these as macros, with the same values
// NOLINTBEGIN(readability-identifier-naming): the system's names
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

constexpr int GWL_EXSTYLE = -20;
constexpr std::int32_t WS_EX_TOOLWINDOW = 0x80;
// NOLINTEND(readability-identifier-naming)
#endif

// SW_HIDE hides the window. SW_SHOW shows and activates it in its current
// size, position and state (a minimised window stays minimised). SW_SHOWNORMAL
// shows it restored. Returns whether it was visible before.
bool ShowWindow(QWidget* window, int command);

// The extended style of a window. Only WS_EX_TOOLWINDOW has an effect here: a
// tool window gets no taskbar button. Other bits are kept as given.
std::int32_t GetWindowLongW(QWidget* window, int index);
std::int32_t SetWindowLongW(QWidget* window, int index, std::int32_t value);
