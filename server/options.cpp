/*
 * Turns the program's arguments into either a filled CommandLine or an error message, and builds
 * the text that explains the flags. Parsing runs in two passes over shared state: a loop reads the
 * flags into the result and sets the bare words aside, then the first word picks the command and
 * the rules that join flags to commands are checked. Flags and words may therefore come in any
 * order. The first problem found ends the parse, and its message goes back to the caller in place
 * of a result; nothing is printed or opened here.
 */
#include "server/options.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "quillomat_version.h"
#include "server/metrics/metrics_listener.h"
#include "server/publish/client_address.h"
#include "server/publish/joke_qr_code.h"
#include "server/store/open_store.h"

namespace jokeserver {
namespace {

// Accepts text only if the whole of it is a number in the range. std::from_chars skips no spaces,
// takes no plus sign and, for unsigned types, no minus sign, so " 80", "+80" and, for a port, "-1"
// all fail. On failure `value` keeps what it held, so a default is never half overwritten.
template <typename Number>
bool ParseNumber(std::string_view text, Number minimum, Number maximum, Number& value) {
    Number parsed{};
    // A number too big for the type fails here before the range test: 70000 for a uint16_t gives
    // an out-of-range error and is not wrapped to 4464.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // `end` marks where the digits stopped. For "80x" it points at the x, short of the end of the
    // text, so the trailing character makes the parse fail; empty text gives an error code.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (parsed < minimum || parsed > maximum) return false;
    value = parsed;
    return true;
}

// The failure form of the result: no command line, just the message. Success is the reverse, a
// filled command line with an empty message.
ParsedCommandLine Error(std::string message) {
    return {std::nullopt, std::move(message)};
}

}  // namespace

// Adjacent literals are joined at compile time, so QUILLOMAT_VERSION must itself be a string
// literal; the web host is known only through a call and is joined with + at run time. The other
// defaults named here are plain text, not read from ServerSettings, so a changed default or a new
// flag in ParseCommandLine has to be written here as well.
std::string UsageText() {
    return "usage: jokeserver [serve] [flags]      run the joke web service\n"
           "       jokeserver pending [--db DB]    list the jokes waiting for moderation\n"
           "       jokeserver approve ID [--db DB]\n"
           "       jokeserver reject ID [--db DB]\n"
           "       jokeserver copy --from DB --to DB [--replace]\n"
           "                                       copy every joke (all states, ids kept) and the\n"
           "                                       post limit's log from one database (SQLite or\n"
           "                                       PostgreSQL) to another in one transaction; a\n"
           "                                       target holding jokes is refused unless\n"
           "                                       --replace, which empties it first\n"
           "       jokeserver backup [--db FILE] --to FILE [--replace]\n"
           "                                       consistent copy of an SQLite database in use;\n"
           "                                       an existing FILE is refused unless --replace\n"
           "                                       (PostgreSQL: use pg_dump)\n"
           "       copy and backup leave the --secret-file key out: keep that file yourself\n"
           "flags:\n"
           "  --db DB                 SQLite file (default jokeserver.db) or PostgreSQL\n"
           "                          connection string (postgresql://... or \"host=... "
           "dbname=...\")\n"
           "  --address ADDR          address to listen on (default 127.0.0.1)\n"
           "  --port N                port to listen on, 0 for any free one (default 8790)\n"
           "  --threads N             network threads (default 1)\n"
           "  --latest-version V      newest desktop program version (default " QUILLOMAT_VERSION
           ")\n"
           "  --download-url URL      download address shown on the update page\n"
           "  --release-notes TEXT    release notes shown on the update page\n"
           "  --program-web-host HOST the ServiceWebHost the desktop program is built with,\n"
           "                          which ends the signature line of its QR codes: posted\n"
           "                          jokes are sized with it (default: this build's, " +
           std::string(BuiltProgramWebHost()) +
           ")\n"
           "  --post-limit N          posts allowed per address within the window (default 10)\n"
           "  --post-window SECONDS   length of that window (default 600)\n"
           "  --secret-file PATH      key that signs the form tokens, shared by all instances;\n"
           "                          made when missing (default: the database path + .secret;\n"
           "                          required with a PostgreSQL database); mode 600 or 400\n"
           "  --trusted-proxy ADDR    a proxy (address or network) whose X-Forwarded-For names\n"
           "                          the client; repeatable\n"
           "  --max-connections N     open connections at most (default: from the open-file "
           "limit)\n"
           "  --max-connections-per-address N\n"
           "                          open connections from one client (an IPv4 address, an\n"
           "                          IPv6 /64, loopback) at most (default 64)\n"
           "  --drain-timeout SECONDS how long a stop waits for requests in flight (default 5)\n"
           "  --metrics-address HOST:PORT\n"
           "                          serve Prometheus metrics at http://HOST:PORT/metrics, a\n"
           "                          listener apart from the public one: use loopback or a\n"
           "                          private network (default: off)\n";
}

// Works on a local CommandLine that starts with its defaults, so a flag that is not given leaves
// its default standing. When a flag that holds a single value is repeated, the last one wins.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    ServerSettings& settings = result.settings;
    // These are views into `args`, which outlives the call; whatever is kept from them is copied
    // into a string or parsed into a number before returning.
    std::vector<std::string_view> words;
    // Needed because dbPath has a default: its value alone can't tell whether --db was typed,
    // which the copy command has to know.
    bool dbGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Help wins at once, whatever follows it, and skips the command checks below. An error in
        // an earlier flag is still reported first, and a -h standing where a flag expects its
        // value is taken as that value.
        if (arg == "-h" || arg == "--help") {
            result.command = Command::Help;
            return {result, {}};
        }
        // Arguments with a single dash land here too, so "-5" becomes a word and is refused later
        // as a command or an ID.
        if (!arg.starts_with("--")) {
            words.push_back(arg);
            continue;
        }
        // The one flag without a value, so it must be handled before the code below, which would
        // take the next argument for it. Written as "--replace=yes" it does not match and ends as
        // an unknown flag.
        if (arg == "--replace") {
            result.replace = true;
            continue;
        }
        std::string_view name = arg;
        std::string value;
        // Splits at the first equals sign only, since a connection string holds more of them:
        // "--db=host=localhost dbname=jokes" gives the name "--db" and the value "host=localhost
        // dbname=jokes".
        size_t equals = arg.find('=');
        if (equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // Moves the index past the value so that the loop doesn't read it again as a flag or
            // word. The next argument is taken whatever it looks like, even if it starts with
            // dashes.
            value = args[++i];
        } else {
            return Error("missing value for " + std::string(arg));
        }
        if (name == "--db") {
            if (value.empty()) return Error("--db needs a file or a connection string");
            settings.dbPath = value;
            dbGiven = true;
        } else if (name == "--from") {
            // An empty copyFrom or copyTo means "not given" in the command checks further down, so
            // an empty value must be refused here to keep the two cases apart.
            if (value.empty()) return Error("--from needs a file or a connection string");
            result.copyFrom = value;
        } else if (name == "--to") {
            if (value.empty()) return Error("--to needs a file or a connection string");
            result.copyTo = value;
        } else if (name == "--address") {
            settings.address = value;
        } else if (name == "--port") {
            // Zero is allowed, as it asks for any free port.
            if (!ParseNumber<uint16_t>(value, 0, 65535, settings.port)) {
                return Error("--port needs a number from 0 to 65535, not \"" + value + "\"");
            }
        } else if (name == "--threads") {
            if (!ParseNumber<unsigned>(value, 1, 64, settings.threads)) {
                return Error("--threads needs a number from 1 to 64, not \"" + value + "\"");
            }
        } else if (name == "--latest-version") {
            settings.update.latestVersion = value;
        } else if (name == "--download-url") {
            settings.update.downloadUrl = value;
        } else if (name == "--release-notes") {
            settings.update.releaseNotes = value;
        } else if (name == "--program-web-host") {
            if (value.empty()) return Error("--program-web-host needs a host name");
            settings.programWebHost = value;
        } else if (name == "--post-limit") {
            if (!ParseNumber<unsigned>(value, 1, 1000000, settings.postLimit.maxPosts)) {
                return Error("--post-limit needs a positive number, not \"" + value + "\"");
            }
        } else if (name == "--post-window") {
            // Read as a plain integer first, because the setting is a chrono duration that
            // ParseNumber can't fill. The upper bound is 86400 * 365 = 31536000 seconds, one year.
            int64_t seconds = 0;
            if (!ParseNumber<int64_t>(value, 1, 86400 * 365, seconds)) {
                return Error("--post-window needs a number of seconds, not \"" + value + "\"");
            }
            settings.postLimit.window = std::chrono::seconds(seconds);
        } else if (name == "--secret-file") {
            // Refused when empty because the check for a PostgreSQL database below reads an empty
            // secretFile as a missing flag.
            if (value.empty()) return Error("--secret-file needs a path");
            settings.secretFile = value;
        } else if (name == "--trusted-proxy") {
            std::string error;
            // Parsed here just to report a bad address at once, with the parser's own message; the
            // result is dropped and the text is stored. Each use of the flag adds one entry.
            if (!TrustedProxies::Parse({value}, error)) return Error(error);
            settings.trustedProxies.push_back(value);
        } else if (name == "--max-connections") {
            if (!ParseNumber<size_t>(value, 1, 1000000, settings.limits.maxConnections)) {
                return Error("--max-connections needs a positive number, not \"" + value + "\"");
            }
            // Records that the cap was typed, so that the caller can tell it from the default,
            // which the usage text says comes from the open-file limit.
            result.connectionCapGiven = true;
        } else if (name == "--max-connections-per-address") {
            if (!ParseNumber<size_t>(value, 1, 1000000, settings.limits.maxConnectionsPerAddress)) {
                return Error("--max-connections-per-address needs a positive number, not \"" +
                             value + "\"");
            }
        } else if (name == "--drain-timeout") {
            int64_t seconds = 0;
            // Unlike the post window, zero is accepted here: a stop that does not wait for
            // requests in flight.
            if (!ParseNumber<int64_t>(value, 0, 3600, seconds)) {
                return Error("--drain-timeout needs a number of seconds, not \"" + value + "\"");
            }
            settings.drainTimeout = std::chrono::seconds(seconds);
        } else if (name == "--metrics-address") {
            // One value fills two settings, the address and the port. The brackets in the IPv6
            // form keep the address's own colons apart from the one before the port.
            if (!ParseListenAddress(value, settings.metricsAddress, settings.metricsPort)) {
                return Error(
                    "--metrics-address needs an IP address and a port, such as "
                    "127.0.0.1:9464 or [::1]:9464, not \"" +
                    value + "\"");
            }
        } else {
            return Error("unknown flag " + std::string(name));
        }
    }

    // With no word at all the command is to serve, so flags alone are enough to start the service.
    // The words are looked at only now, when every flag has been read, because the checks below
    // depend on the flags.
    if (words.empty() || words[0] == "serve") {
        if (words.size() > 1) return Error("unexpected argument \"" + std::string(words[1]) + "\"");
        result.command = Command::Serve;
        // Instances on one database server must all sign forms with one key,
        // and a connection string names no folder to keep it in.
        if (IsDatabaseServer(settings.dbPath) && settings.secretFile.empty()) {
            return Error(
                "serving a PostgreSQL database needs --secret-file (the same file for "
                "every instance)");
        }
    } else if (words[0] == "pending") {
        if (words.size() > 1) return Error("unexpected argument \"" + std::string(words[1]) + "\"");
        result.command = Command::Pending;
    } else if (words[0] == "approve" || words[0] == "reject") {
        result.command = words[0] == "approve" ? Command::Approve : Command::Reject;
        if (words.size() != 2) return Error(std::string(words[0]) + " needs one joke ID");
        // IDs start at 1, so "approve 12" sets jokeId to 12, while "0", "-3" and "12a" are
        // refused.
        if (!ParseNumber<int64_t>(words[1], 1, INT64_MAX, result.jokeId)) {
            return Error("not a joke ID: \"" + std::string(words[1]) + "\"");
        }
    } else if (words[0] == "copy") {
        if (words.size() > 1) return Error("unexpected argument \"" + std::string(words[1]) + "\"");
        result.command = Command::Copy;
        // Copy names both ends itself. Without this check a --db would be accepted and have no
        // effect on where the jokes come from.
        if (dbGiven) return Error("copy takes --from and --to, not --db");
        if (result.copyFrom.empty() || result.copyTo.empty()) {
            return Error("copy needs --from DB and --to DB");
        }
    } else if (words[0] == "backup") {
        if (words.size() > 1) return Error("unexpected argument \"" + std::string(words[1]) + "\"");
        result.command = Command::Backup;
        // The source of a backup is dbPath, which has a default, so only the target has to be
        // given.
        if (!result.copyFrom.empty()) return Error("backup takes --db, not --from");
        if (result.copyTo.empty()) return Error("backup needs --to FILE");
    } else {
        return Error("unknown command \"" + std::string(words[0]) + "\"");
    }
    // Catches copy flags left on another command, such as "pending --to x.db", instead of ignoring
    // them. It runs after the command is known and covers serve with no word as well.
    bool copying = result.command == Command::Copy || result.command == Command::Backup;
    if (!copying && (!result.copyFrom.empty() || !result.copyTo.empty() || result.replace)) {
        return Error("--from, --to and --replace are for copy and backup");
    }
    return {result, {}};
}

}  // namespace jokeserver
