// jokeserver: the joke web service and its moderation commands.
#include <iostream>
#include <string>
#include <vector>

#include "server/app/cli.h"

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return jokeserver::RunCommandLine(args, std::cout, std::cerr);
}
