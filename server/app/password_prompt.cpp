/*
 * Reads a new password, asking twice at a terminal and once when the input is piped or another
 * stream. Prompts and errors go to err, which keeps them out of the command's normal output.
 */
#include "server/app/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace jokeserver {
namespace {

// Reads one line with the terminal's echo off, restoring it afterwards.
std::optional<std::string> ReadHidden(std::istream& in, std::ostream& err, const char* prompt) {
    err << prompt << std::flush;
    termios saved{};
    // The settings belong to standard input, so they are touched only when `in` reads from it and
    // it is a terminal.
    bool terminal =
        &in == &std::cin && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    bool read = static_cast<bool>(std::getline(in, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the line is ended here.
        err << "\n";
    }
    if (!read) return std::nullopt;
    // Piped text with CRLF line ends would otherwise leave a carriage return in the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::optional<std::string> ReadNewPassword(std::istream& in, std::ostream& err) {
    bool terminal = &in == &std::cin && isatty(STDIN_FILENO);
    std::optional<std::string> first = ReadHidden(in, err, "password: ");
    if (!first) {
        err << "jokeserver: no password given\n";
        return std::nullopt;
    }
    if (!terminal) return first;
    std::optional<std::string> again = ReadHidden(in, err, "again: ");
    if (!again || *again != *first) {
        err << "jokeserver: the two passwords differ\n";
        return std::nullopt;
    }
    return first;
}

}  // namespace jokeserver
