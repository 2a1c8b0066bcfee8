// Names of the screen the program shows on, for one instance per screen.
#pragma once

#include <QString>

// The X display name `display` in the one form that names a screen,
// host:display.screen: the host empty for the local server however it was
// written (nothing, "unix"), the screen 0 when left out. ":0", "unix:0" and
// ":0.0" give ":0.0"; "localhost:10" (a forwarded display, another server) gives
// "localhost:10.0". Text that is no X display name comes back unchanged.
QString CanonicalDisplayName(const QString& display);
