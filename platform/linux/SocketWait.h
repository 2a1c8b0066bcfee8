// Waiting for network sockets on the thread that also runs the window.
#pragma once

#include <vector>

// A socket and what to wait for on it.
struct SocketInterest {
    int fd = -1;
    bool read = false;
    bool write = false;
};

// A socket and what it is ready for.
struct SocketReady {
    int fd = -1;
    bool read = false;
    bool write = false;
    bool error = false;
};

// Waits until one of `sockets` is ready or `timeoutMs` milliseconds have passed,
// and returns the sockets that are ready (none after the time-out).
//
// On the thread of a Qt application this runs a local event loop meanwhile that
// handles everything except user input: the windows repaint and timers run, while
// clicks and keys wait, in order, until the caller is done (under a TInputHold,
// which lets the ways out of the program through; otherwise in the toolkit's
// queue). Anywhere else it simply blocks in poll().
std::vector<SocketReady> WaitForSockets(const std::vector<SocketInterest>& sockets, int timeoutMs);

// Makes the waits in progress on the application's thread return at once, with
// no socket ready: for an event handler that runs during a wait and ends what
// the wait was for.
void InterruptSocketWaits();
