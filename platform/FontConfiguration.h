// The system's font configuration, read ahead. On Linux the toolkit reads
// fontconfig's files (a few dozen XML files: most of the cost of the first
// text a window lays out) on the thread that makes the window, unless they
// have been read already; Windows has its fonts from the system at once.
#pragma once

// Reads the configuration the toolkit's fonts will use, if it has not been
// read. Safe on any thread.
void ReadFontConfiguration();
