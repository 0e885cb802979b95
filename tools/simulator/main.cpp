// zenthora-sim: runs the controller simulator as its own process (see --help).

#include "sim/Simulator.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <unistd.h>

namespace {

int g_stopPipe[2] = {-1, -1};

// Only write() is safe in a signal handler: the event loop does the rest.
void onStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &c, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        out << zsim::commandLineHelp();
        return 0;
    }
    zsim::SimConfig config;
    QString error;
    if (!zsim::parseCommandLine(args, &config, &error)) {
        err << "zenthora-sim: " << error << "\n";
        return 2;
    }
    zsim::Simulator sim(config);
    if (!sim.start(&error)) {
        err << "zenthora-sim: " << error << "\n";
        return 1;
    }
    // Stop cleanly on SIGTERM/SIGINT so the pty link and served record are tidied.
    if (::pipe(g_stopPipe) == 0) {
        auto *notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGTERM, onStopSignal);
        std::signal(SIGINT, onStopSignal);
    }
    if (config.medium == zsim::Medium::Pty || config.medium == zsim::Medium::Modem)
        out << "READY " << (config.medium == zsim::Medium::Pty ? "pty " : "modem ") << sim.ptyPath() << Qt::endl;
    else
        out << "READY " << (config.medium == zsim::Medium::Relay ? "relay" : "tcp") << " 127.0.0.1 " << sim.port()
            << Qt::endl;
    const int rc = app.exec();
    sim.stop();
    return rc;
}
