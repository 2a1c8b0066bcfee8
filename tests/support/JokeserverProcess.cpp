/*
 * Starts the program and reads its port from the line in which it says where it listens.
 */
#include "JokeserverProcess.h"

#include <regex>

namespace testsupport {

uint16_t StartJokeserver(std::unique_ptr<Process>& process, const std::string& binary,
                         const std::vector<std::string>& args, const std::filesystem::path& folder,
                         ProcessOptions options) {
    process = std::make_unique<Process>(binary, args, folder, options);
    std::string line = process->ReadLineMatching(std::regex("^listening on http://.*:(\\d+)$"));
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(":(\\d+)\\n?$"))) return 0;
    return static_cast<uint16_t>(std::stoi(match[1]));
}

}  // namespace testsupport
