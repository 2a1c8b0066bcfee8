// Fetching one web page as text.
#pragma once

#include <QString>

#include <cstddef>

// Bodies beyond this size are cut off here, as if the read had failed, so that
// an address that points at a huge download cannot exhaust memory or keep the
// window waiting: a joke is at most a kilobyte.
inline constexpr std::size_t kMaxBodyBytes = 1024u * 1024u;

// Fetches `Address` with a plain GET and sets `Text` to the body of the final
// answer (whatever its status), decoded from the ANSI code page. A read that
// fails part-way still yields the bytes received so far. When the address
// can't be opened at all, `Text` is left untouched. On the window's thread the
// windows keep repainting meanwhile while user input waits (see TInputHold).
void FetchUrlText(const QString& Address, QString& Text);

// Ends the fetches in progress at once, as for a read that fails: for a program
// that is ending. Meant for an event handler that runs while a fetch waits.
void AbortUrlFetches();
