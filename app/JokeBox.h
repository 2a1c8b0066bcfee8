// What the joke box is given of the service's answer.
#pragma once

#include <QtGlobal>

// The most characters of an answer that the joke box holds. A joke is at most
// about a kilobyte and an error page a few; laying out a longer line with no
// place to break it costs time that grows with the square of its length (4096
// digits took tens of milliseconds, 64 KiB seconds, 1 MiB minutes), and the
// window takes no input meanwhile.
inline constexpr qsizetype kJokeBoxCharacters = 4096;
