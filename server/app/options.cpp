/*
 * Turns the program's arguments into a CommandLine, or into a message saying what is wrong with
 * them. One table of flags drives both the parser and the usage text, so a flag added there is
 * parsed and described at once. ParseCommandLine first goes through all arguments, letting each
 * flag write its value into the result and collecting the other words. Only then does it choose
 * the command from the first word and check rules that join several flags, since flags may stand
 * before, between or after the words. Problems are returned as text, not thrown or printed.
 */
#include "server/app/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <string_view>

#include "quillomat_version.h"
#include "server/metrics/metrics_listener.h"
#include "server/publish/client_address.h"
#include "server/publish/joke_qr_code.h"
#include "server/store/open_store.h"

namespace jokeserver {
namespace {

// Takes the text only if all of it is a number in range. from_chars skips no spaces and accepts no
// plus sign; it stops at the "x" of "80x", so end falls short and the text is refused. "70000"
// does not fit a uint16_t and comes back as an error, not as a wrapped number. On failure value
// keeps what it had.
template <typename Number>
bool ParseNumber(std::string_view text, Number minimum, Number maximum, Number& value) {
    Number parsed{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (parsed < minimum || parsed > maximum) return false;
    value = parsed;
    return true;
}

// The empty commandLine is what marks the failure; the message goes with it.
ParsedCommandLine Error(std::string message) {
    return {std::nullopt, std::move(message)};
}

// "" when the value is taken, else what is wrong with it.
using ApplyFlag = std::function<std::string(const std::string& value, CommandLine& line)>;

// One row of the flag table. An empty argument makes the flag a switch: the parser then takes no
// value for it and calls apply with "". The views do not own their text, so they must point at
// string literals or other text that lives as long as the table.
struct Flag {
    std::string_view name;      // "--port"
    std::string_view argument;  // how the usage text names its value; "" for a switch
    std::string help;           // one paragraph, with the default; wrapped by UsageText
    ApplyFlag apply;
};

// A flag whose value is a number within [minimum, maximum], stored by `store`.
template <typename Number>
ApplyFlag NumberFlag(std::string_view name, Number minimum, Number maximum, std::string needs,
                     std::function<void(Number, CommandLine&)> store) {
    // The lambda outlives this call, so it captures copies. The name is copied only as a view and
    // must therefore be a literal. The message is put together from the parts: --port with "abc"
    // gives: --port needs a number from 0 to 65535, not "abc".
    return [name, minimum, maximum, needs, store](const std::string& value, CommandLine& line) {
        Number number{};
        if (!ParseNumber<Number>(value, minimum, maximum, number)) {
            return std::string(name) + " needs " + needs + ", not \"" + value + "\"";
        }
        store(number, line);
        return std::string();
    };
}

// A flag whose value must not be empty, stored by `store`.
ApplyFlag TextFlag(std::string needs, std::function<void(const std::string&, CommandLine&)> store) {
    return [needs, store](const std::string& value, CommandLine& line) {
        // Here needs is the whole message, unlike in NumberFlag, where it is only the middle of
        // one. An empty value can come from "--db=" or from an empty quoted argument.
        if (value.empty()) return needs;
        store(value, line);
        return std::string();
    };
}

// Every flag, once: ParseCommandLine applies them and UsageText describes them.
const std::vector<Flag>& Flags() {
    // Built on the first call and kept until the program ends, so pointers to its rows stay valid.
    // The order of the rows is their order in the usage text. A flag given twice is applied twice:
    // for most settings the last value wins, while the repeatable flags add to a list.
    static const std::vector<Flag> flags{
        {"--db", "DB",
         "SQLite file (default jokeserver.db) or PostgreSQL connection string "
         "(postgresql://... or \"host=... dbname=...\")",
         TextFlag("--db needs a file or a connection string",
                  [](const std::string& v, CommandLine& l) {
                      l.settings.dbPath = v;
                      // The path alone cannot show whether the flag was given, because naming the
                      // default file looks the same as leaving the flag out. ParseCommandLine
                      // needs to know, to refuse --db with copy.
                      l.dbGiven = true;
                  })},
        {"--address", "ADDR", "address to listen on (default 127.0.0.1)",
         [](const std::string& v, CommandLine& l) {
             l.settings.address = v;
             return std::string();
         }},
        {"--port", "N", "port to listen on, 0 for any free one (default 8790)",
         NumberFlag<uint16_t>("--port", 0, 65535, "a number from 0 to 65535",
                              [](uint16_t n, CommandLine& l) { l.settings.port = n; })},
        {"--threads", "N", "network threads (default 1)",
         NumberFlag<unsigned>("--threads", 1, 64, "a number from 1 to 64",
                              [](unsigned n, CommandLine& l) { l.settings.threads = n; })},
        {"--latest-version", "V", "newest desktop program version (default " QUILLOMAT_VERSION ")",
         [](const std::string& v, CommandLine& l) {
             l.settings.update.latestVersion = v;
             return std::string();
         }},
        {"--download-url", "URL", "download address shown on the update page",
         [](const std::string& v, CommandLine& l) {
             l.settings.update.downloadUrl = v;
             return std::string();
         }},
        {"--release-notes", "TEXT", "release notes shown on the update page",
         [](const std::string& v, CommandLine& l) {
             l.settings.update.releaseNotes = v;
             return std::string();
         }},
        {"--program-web-host", "HOST",
         "the ServiceWebHost the desktop program is built with, which ends the signature line "
         "of its QR codes: posted jokes are sized with it (default: this build's, " +
             std::string(BuiltProgramWebHost()) + ")",
         TextFlag("--program-web-host needs a host name",
                  [](const std::string& v, CommandLine& l) { l.settings.programWebHost = v; })},
        {"--post-limit", "N", "posts allowed per address within the window (default 10)",
         NumberFlag<unsigned>(
             "--post-limit", 1, 1000000, "a positive number",
             [](unsigned n, CommandLine& l) { l.settings.postLimit.maxPosts = n; })},
        {"--post-window", "SECONDS", "length of that window (default 600)",
         NumberFlag<int64_t>("--post-window", 1, 86400 * 365, "a number of seconds",
                             [](int64_t n, CommandLine& l) {
                                 // The upper limit of 86400 * 365 is 31536000 seconds, a year of
                                 // 365 days.
                                 l.settings.postLimit.window = std::chrono::seconds(n);
                             })},
        {"--secret-file", "PATH",
         "key that signs the form tokens, shared by all instances; made when missing (default: "
         "the database path + .secret; required with a PostgreSQL database); mode 600 or 400",
         TextFlag("--secret-file needs a path",
                  [](const std::string& v, CommandLine& l) { l.settings.secretFile = v; })},
        {"--trusted-proxy", "ADDR",
         "a proxy (address or network) whose X-Forwarded-For names the client; repeatable",
         [](const std::string& v, CommandLine& l) {
             std::string error;
             // Parsed only to check the value, so that a bad one stops the start with Parse's own
             // message. The parsed form is dropped and the text is kept for the settings.
             if (!TrustedProxies::Parse({v}, error)) return error;
             l.settings.trustedProxies.push_back(v);
             return std::string();
         }},
        {"--max-connections", "N", "open connections at most (default: from the open-file limit)",
         NumberFlag<size_t>("--max-connections", 1, 1000000, "a positive number",
                            [](size_t n, CommandLine& l) {
                                l.settings.limits.maxConnections = n;
                                // Tells a cap that was asked for from the default in the settings,
                                // even when the two numbers are equal.
                                l.connectionCapGiven = true;
                            })},
        {"--max-connections-per-address", "N",
         "open connections from one client (an IPv4 address, an IPv6 /64, loopback) at most "
         "(default 64)",
         NumberFlag<size_t>(
             "--max-connections-per-address", 1, 1000000, "a positive number",
             [](size_t n, CommandLine& l) { l.settings.limits.maxConnectionsPerAddress = n; })},
        {"--drain-timeout", "SECONDS", "how long a stop waits for requests in flight (default 5)",
         NumberFlag<int64_t>(
             "--drain-timeout", 0, 3600, "a number of seconds",
             [](int64_t n, CommandLine& l) { l.settings.drainTimeout = std::chrono::seconds(n); })},
        {"--metrics-address", "HOST:PORT",
         "serve Prometheus metrics at http://HOST:PORT/metrics, a listener apart from the public "
         "one: use loopback or a private network (default: off)",
         [](const std::string& v, CommandLine& l) {
             // The address and the port are handed over as two separate outputs, so one flag sets
             // both settings.
             if (ParseListenAddress(v, l.settings.metricsAddress, l.settings.metricsPort)) {
                 return std::string();
             }
             return "--metrics-address needs an IP address and a port, such as 127.0.0.1:9464 or "
                    "[::1]:9464, not \"" +
                    v + "\"";
         }},
        {"--admin", "",
         "serve the moderation console at /admin/ (default: off); behind a proxy over TLS only",
         [](const std::string&, CommandLine& l) {
             // A switch has no value to look at; its presence is the whole message.
             l.settings.admin = true;
             return std::string();
         }},
        {"--admin-network", "CIDR",
         "the console answers only clients in this network (address or network, as "
         "--trusted-proxy takes); repeatable (default: any client)",
         [](const std::string& v, CommandLine& l) {
             std::string error;
             // Parse's own error text is replaced here, so that the message names this flag and
             // quotes the value.
             if (!TrustedProxies::Parse({v}, error)) {
                 return "--admin-network needs an address or a network, not \"" + v + "\"";
             }
             l.settings.adminNetworks.push_back(v);
             return std::string();
         }},
        {"--from", "DB", "copy: the database to copy from",
         TextFlag("--from needs a file or a connection string",
                  [](const std::string& v, CommandLine& l) { l.copyFrom = v; })},
        {"--to", "DB", "copy and backup: the database or file to write",
         TextFlag("--to needs a file or a connection string",
                  [](const std::string& v, CommandLine& l) { l.copyTo = v; })},
        {"--replace", "", "copy and backup: write over what the target holds",
         [](const std::string&, CommandLine& l) {
             l.replace = true;
             return std::string();
         }},
    };
    return flags;
}

// Finds a flag by its full name, "--" included; a shortened name such as "--thr" does not match.
// The pointer leads into the static table and needs no freeing; null means there is no such flag.
const Flag* FindFlag(std::string_view name) {
    for (const Flag& flag : Flags()) {
        if (flag.name == name) return &flag;
    }
    return nullptr;
}

// Appends `text` from `column` on, wrapped at kUsageWidth, its next lines at kHelpColumn.
constexpr size_t kUsageWidth = 80;
// Help text starts after 26 characters, which leaves 80 - 26 = 54 for it on each line.
constexpr size_t kHelpColumn = 26;

// The caller must already have brought the output to `column`, as the function counts from there
// and does not look at `out`. Words are never split, so one longer than the room left on a fresh
// line runs past the width. An empty text adds just the line break.
void AppendWrapped(std::string& out, std::string_view text, size_t column) {
    size_t lineLength = column;
    bool firstWord = true;
    while (!text.empty()) {
        size_t space = text.find(' ');
        std::string_view word = text.substr(0, space);
        // After the last word no space is found, and the emptied text ends the loop.
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // The 1 is for the space before the word: at length 75 a word of 4 letters ends at exactly
        // 80 and stays, one of 5 moves to the next line. The first word never breaks or gets a
        // space, because the caller has set its place.
        if (!firstWord && lineLength + 1 + word.size() > kUsageWidth) {
            out += "\n" + std::string(kHelpColumn, ' ');
            lineLength = kHelpColumn;
        } else if (!firstWord) {
            out += ' ';
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
        firstWord = false;
    }
    out += '\n';
}

}  // namespace

// The commands are written out by hand, so a new command needs its lines here as well as a branch
// in ParseCommandLine; the flags below them come from the table.
std::string UsageText() {
    std::string usage =
        "usage: jokeserver [serve] [flags]      run the joke web service\n"
        "       jokeserver pending [--db DB]    list the jokes waiting for moderation\n"
        "       jokeserver approve ID [--db DB]\n"
        "       jokeserver reject ID [--db DB]\n"
        "       jokeserver categories [--db DB] list the categories\n"
        "       jokeserver category add SLUG NAME [--db DB]\n"
        "                                       add a category: SLUG in lower-case ASCII\n"
        "                                       (school), NAME in Chinese (校园)\n"
        "       jokeserver categorize ID [SLUG...] [--db DB]\n"
        "                                       put a joke in exactly these categories\n"
        "                                       (none: in no category)\n"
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
        "       jokeserver moderator add NAME | passwd NAME | remove NAME | list [--db DB]\n"
        "                                       the console's moderators; the password is read\n"
        "                                       from the terminal (no echo) or from stdin\n"
        "       jokeserver history [--db DB]    the latest 100 moderation decisions\n"
        "flags:\n";
    for (const Flag& flag : Flags()) {
        std::string synopsis = "  " + std::string(flag.name);
        if (!flag.argument.empty()) synopsis += " " + std::string(flag.argument);
        usage += synopsis;
        // "  --port N" has 10 characters and gets 16 spaces. "  --max-connections-per-address N"
        // has 33, so its help starts on the next line. A synopsis of exactly 26 also moves the
        // help down, since no space would be left between the two.
        if (synopsis.size() < kHelpColumn) {
            usage += std::string(kHelpColumn - synopsis.size(), ' ');
        } else {
            usage += "\n" + std::string(kHelpColumn, ' ');
        }
        AppendWrapped(usage, flag.help, kHelpColumn);
    }
    return usage;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    // A reference, not a copy: it shows what the flags store in result during the loop below.
    const ServerSettings& settings = result.settings;
    // Views into args, which outlives them; what goes into the result is copied into strings of
    // its own.
    std::vector<std::string_view> words;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Help ends the parsing at once, so later arguments are not checked, but an error in an
        // earlier one is reported first. A "-h" right after a flag that waits for its value is
        // taken as that value.
        if (arg == "-h" || arg == "--help") {
            result.command = Command::Help;
            return {result, {}};
        }
        // A single hyphen does not make a flag: "-5" is a word, and approve then refuses it as an
        // ID below 1.
        if (!arg.starts_with("--")) {
            words.push_back(arg);
            continue;
        }
        std::string_view name = arg;
        // Only the first equals sign splits: "--db=host=a dbname=b" gives the name "--db" and the
        // value "host=a dbname=b".
        size_t equals = arg.find('=');
        if (equals != std::string_view::npos) name = arg.substr(0, equals);
        const Flag* flag = FindFlag(name);
        if (flag == nullptr) return Error("unknown flag " + std::string(name));
        std::string value;
        if (flag->argument.empty()) {
            if (equals != std::string_view::npos)
                return Error(std::string(name) + " takes no value");
        } else if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is the value whatever it looks like, and moving i on keeps the
            // loop from reading it a second time.
            value = args[++i];
        } else {
            return Error("missing value for " + std::string(arg));
        }
        // The flag writes straight into result. The first refusal ends the parsing, and the
        // half-filled result is dropped.
        if (std::string error = flag->apply(value, result); !error.empty()) return Error(error);
    }

    // No words at all means serve; testing that first keeps words[0] from being read when there is
    // none.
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
        // IDs start at 1, so "0" is refused just like "12a".
        if (!ParseNumber<int64_t>(words[1], 1, INT64_MAX, result.jokeId)) {
            return Error("not a joke ID: \"" + std::string(words[1]) + "\"");
        }
    } else if (words[0] == "categories") {
        if (words.size() > 1) return Error("unexpected argument \"" + std::string(words[1]) + "\"");
        result.command = Command::Categories;
    } else if (words[0] == "category") {
        // The count must be exact, so a name with a space in it has to be quoted to arrive as one
        // argument. Slug and name are only stored here; AddCategory judges them.
        if (words.size() != 4 || words[1] != "add") {
            return Error("category takes: category add SLUG NAME");
        }
        result.command = Command::CategoryAdd;
        result.categorySlug = words[2];
        result.categoryName = words[3];
    } else if (words[0] == "categorize") {
        result.command = Command::Categorize;
        // The ID alone is enough: categorySlugs then stays empty, which takes the joke out of its
        // categories.
        if (words.size() < 2) return Error("categorize needs a joke ID and its category slugs");
        if (!ParseNumber<int64_t>(words[1], 1, INT64_MAX, result.jokeId)) {
            return Error("not a joke ID: \"" + std::string(words[1]) + "\"");
        }
        for (size_t i = 2; i < words.size(); ++i) result.categorySlugs.emplace_back(words[i]);
    } else if (words[0] == "moderator") {
        static const std::vector<std::pair<std::string_view, Command>> kNamed{
            {"add", Command::ModeratorAdd},
            {"passwd", Command::ModeratorPasswd},
            {"remove", Command::ModeratorRemove}};
        if (words.size() == 2 && words[1] == "list") {
            result.command = Command::ModeratorList;
        } else {
            // The word count is part of the match, so a missing name, an extra word and an unknown
            // action all end in the one message below. The form "list" is handled before, as it
            // takes no name.
            auto named = std::find_if(kNamed.begin(), kNamed.end(), [&](const auto& entry) {
                return words.size() == 3 && words[1] == entry.first;
            });
            if (named == kNamed.end()) {
                return Error("moderator takes: add NAME, passwd NAME, remove NAME or list");
            }
            result.command = named->second;
            result.moderatorName = words[2];
        }
    } else if (words[0] == "history") {
        if (words.size() > 1) return Error("unexpected argument \"" + std::string(words[1]) + "\"");
        result.command = Command::History;
    } else if (words[0] == "copy") {
        if (words.size() > 1) return Error("unexpected argument \"" + std::string(words[1]) + "\"");
        result.command = Command::Copy;
        if (result.dbGiven) return Error("copy takes --from and --to, not --db");
        if (result.copyFrom.empty() || result.copyTo.empty()) {
            return Error("copy needs --from DB and --to DB");
        }
    } else if (words[0] == "backup") {
        if (words.size() > 1) return Error("unexpected argument \"" + std::string(words[1]) + "\"");
        result.command = Command::Backup;
        // The source of a backup is the --db database, which has a default, so only the target
        // must be given.
        if (!result.copyFrom.empty()) return Error("backup takes --db, not --from");
        if (result.copyTo.empty()) return Error("backup needs --to FILE");
    } else {
        return Error("unknown command \"" + std::string(words[0]) + "\"");
    }
    bool copying = result.command == Command::Copy || result.command == Command::Backup;
    // Refused rather than ignored, so that "pending --to x.db" does not look as if it wrote
    // something. Other flags pass with commands that have no use for them: "pending --port 80" is
    // accepted.
    if (!copying && (!result.copyFrom.empty() || !result.copyTo.empty() || result.replace)) {
        return Error("--from, --to and --replace are for copy and backup");
    }
    return {result, {}};
}

}  // namespace jokeserver
