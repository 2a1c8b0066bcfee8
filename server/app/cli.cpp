/*
 * Parses the arguments, runs the one command they name and returns its exit code. Moderation
 * commands get a store opened for that single call, while copy and backup get database names and
 * do their own opening. The server command starts the app, then holds the calling thread until
 * SIGINT or SIGTERM arrives and shuts down in order. Bad usage ends with 2 before anything is
 * opened, and a standard exception that escapes a command becomes one line on the error stream and
 * 1.
 */
#include "server/app/cli.h"

#include <pthread.h>
#include <csignal>

#include <iostream>
#include <system_error>

#include "server/app/data_commands.h"
#include "server/app/file_limit.h"
#include "server/app/moderation.h"
#include "server/app/moderator_commands.h"
#include "server/app/options.h"
#include "server/app/server_app.h"
#include "server/app/systemd_notify.h"
#include "server/store/open_store.h"

namespace jokeserver {
namespace {

// The decisions `history` prints.
constexpr size_t kHistoryLines = 100;

// Returns only after a stop signal or a failed start. Works on a copy of the settings, because the
// connection cap may be replaced below.
int Serve(const CommandLine& commandLine, std::ostream& out, std::ostream& err) {
    ServerSettings settings = commandLine.settings;
    // Every connection is a descriptor: a soft limit below the hard one (1,024
    // under systemd) would cap us long before memory does.
    uint64_t fileLimit = RaiseFileLimit();
    // A cap given on the command line is kept as it is, even above the file limit. Otherwise it
    // follows the limit: 1024 files give 1024 - 64 = 960 connections, 100 files give 50, and a
    // limit that couldn't be read (0) gives 1.
    if (!commandLine.connectionCapGiven) {
        settings.limits.maxConnections = ConnectionCapFor(fileLimit);
    }

    // Block the stop signals before any thread starts, so every thread inherits
    // the mask and this one alone receives them in sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that goes away mid-answer must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared before the app, so it is destroyed after it and stays valid for as long as the app
    // uses it.
    SystemClock clock;
    ServerApp app(settings, clock);
    Endpoint endpoint;
    try {
        endpoint = app.Start();
    } catch (const std::system_error& error) {
        // Prints the address asked for, since no endpoint was returned. Other exceptions go on to
        // RunCommandLine.
        err << "jokeserver: cannot listen on " << EndpointUrl({settings.address, settings.port})
            << ": " << error.code().message() << "\n";
        return 1;
    }
    // std::endl flushes, so whoever reads the output through a pipe sees the line now and not when
    // the server ends.
    out << "listening on " << EndpointUrl(endpoint) << std::endl;
    if (std::optional<Endpoint> metrics = app.MetricsEndpoint()) {
        out << "metrics on " << EndpointUrl(*metrics) << "/metrics" << std::endl;
    }
    // What an operator checks against the desktop program deployed.
    out << "jokes sized for the QR codes of the program built for " << settings.programWebHost
        << std::endl;
    // Sent only once Start has returned, so a service manager isn't told the server is ready when
    // listening failed.
    NotifyReady("listening on " + EndpointUrl(endpoint));

    int received = 0;
    // A stop signal that came during startup has been pending since the mask was set and is taken
    // here, so it isn't lost. Both signals lead to the same shutdown, so `received` isn't looked
    // at.
    sigwait(&stopSignals, &received);
    NotifyStopping();
    app.Stop();
    out << "stopped" << std::endl;
    return 0;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ParsedCommandLine parsed = ParseCommandLine(args);
    if (!parsed.commandLine) {
        // A mistake prints the usage on the error stream and gives 2; asking for help prints the
        // same text on the normal output and gives 0.
        err << "jokeserver: " << parsed.error << "\n" << UsageText();
        return 2;
    }
    const CommandLine& commandLine = *parsed.commandLine;
    try {
        switch (commandLine.command) {
            case Command::Help:
                out << UsageText();
                return 0;
            case Command::Serve:
                return Serve(commandLine, out, err);
            case Command::Pending: {
                // ExistingOnly here and in the commands below: a mistyped path should fail, not
                // leave a new empty database behind.
                std::unique_ptr<JokeStore> store =
                    OpenStore(commandLine.settings.dbPath, OpenMode::ExistingOnly);
                return ListPending(*store, out);
            }
            case Command::Approve:
            case Command::Reject: {
                std::unique_ptr<JokeStore> store =
                    OpenStore(commandLine.settings.dbPath, OpenMode::ExistingOnly);
                // Both commands take the same path and differ only in the status asked for.
                JokeStatus status = commandLine.command == Command::Approve ? JokeStatus::Approved
                                                                            : JokeStatus::Rejected;
                return Decide(*store, commandLine.jokeId, status, SystemClock().Now(), out, err);
            }
            case Command::Categories:
                // The store is a temporary that lives to the end of the full expression, so it
                // stays open during the whole call and is closed before the return completes. The
                // commands below rely on the same rule.
                return ListCategories(
                    *OpenStore(commandLine.settings.dbPath, OpenMode::ExistingOnly), out);
            case Command::CategoryAdd:
                return AddCategory(*OpenStore(commandLine.settings.dbPath, OpenMode::ExistingOnly),
                                   commandLine.categorySlug, commandLine.categoryName, out, err);
            case Command::Categorize:
                return Categorize(*OpenStore(commandLine.settings.dbPath, OpenMode::ExistingOnly),
                                  commandLine.jokeId, commandLine.categorySlugs, out, err);
            case Command::ModeratorAdd:
                return AddModerator(*OpenStore(commandLine.settings.dbPath, OpenMode::ExistingOnly),
                                    commandLine.moderatorName, std::cin, SystemClock().Now(), out,
                                    err);
            case Command::ModeratorPasswd:
                return ChangeModeratorPassword(
                    *OpenStore(commandLine.settings.dbPath, OpenMode::ExistingOnly),
                    commandLine.moderatorName, std::cin, out, err);
            case Command::ModeratorRemove:
                return RemoveModerator(
                    *OpenStore(commandLine.settings.dbPath, OpenMode::ExistingOnly),
                    commandLine.moderatorName, out, err);
            case Command::ModeratorList:
                return ListModerators(
                    *OpenStore(commandLine.settings.dbPath, OpenMode::ExistingOnly), out);
            case Command::History:
                return PrintHistory(*OpenStore(commandLine.settings.dbPath, OpenMode::ExistingOnly),
                                    kHistoryLines, out);
            case Command::Copy:
                // Takes names and not stores, because source and target are opened in different
                // modes and the two names must be compared before either is opened.
                return CopyDatabase(commandLine.copyFrom, commandLine.copyTo, commandLine.replace,
                                    out, err);
            case Command::Backup:
                return BackupDatabase(commandLine.settings.dbPath, commandLine.copyTo,
                                      commandLine.replace, out, err);
        }
    } catch (const std::exception& error) {
        err << "jokeserver: " << error.what() << "\n";
        return 1;
    }
    // Each case above returns, so this is reached only by a command value without a case.
    return 1;
}

}  // namespace jokeserver
