/*
 * Hands out AT diallers from a static table indexed by port, filling a slot when its port is first
 * asked for, and turns a dialler's progress reports into the modem state that GetModemLineState
 * reads.
 */
#include "comm/KModemLines.h"

#include "comm/KPortTables.h"

#include <QCoreApplication>
#include <QPointer>

#include <array>

namespace KModemLines {
namespace {

std::array<QPointer<zen::AtDialler>, KPortTables::kPortCount> &lines()
{
    static std::array<QPointer<zen::AtDialler>, KPortTables::kPortCount> table;
    return table;
}

zen::AtDialler::LinkFactory &factory()
{
    static zen::AtDialler::LinkFactory f;
    return f;
}

} // namespace

zen::AtDialler *line(int port)
{
    if (port < kFirstModemPort || !KPortTables::isValidPort(port))
        return nullptr;
    QPointer<zen::AtDialler> &slot = lines()[std::size_t(port)];
    // The slot is a QPointer, so it turns null when the application object deletes the dialler,
    // and the next call makes a new one.
    if (!slot) {
        slot = new zen::AtDialler(QCoreApplication::instance());
        if (factory())
            slot->setLinkFactory(factory());
    }
    return slot;
}

void setLinkFactory(zen::AtDialler::LinkFactory f)
{
    factory() = std::move(f);
}

} // namespace KModemLines

int modemDialCallback(int port, int progress, int, int)
{
    if (progress == zen::AtDialler::ProgressConnected)
        KPortTables::setModemState(port, KPortTables::ModemConnected);
    if (KPortTables::modemState(port) == KPortTables::ModemStopRequested || progress == 2) {
        // Going idle together with the answer 0 uses up the stop request, so it is not left
        // standing for a later dial.
        KPortTables::setModemState(port, KPortTables::ModemIdle);
        return 0;
    }
    return 1;
}
