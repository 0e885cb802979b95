// zenthora-sim: runs the controller simulator as its own process (see --help).

#include "sim/Simulator.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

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
    for (int sig : {SIGTERM, SIGINT})
        std::signal(sig, [](int) { QCoreApplication::quit(); });
    if (config.medium == zsim::Medium::Pty)
        out << "READY pty " << sim.ptyPath() << Qt::endl;
    else
        out << "READY " << (config.medium == zsim::Medium::Relay ? "relay" : "tcp") << " 127.0.0.1 " << sim.port()
            << Qt::endl;
    const int rc = app.exec();
    sim.stop();
    return rc;
}
