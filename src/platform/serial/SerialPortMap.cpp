/*
 * Builds the table of COM numbers from two sources: the settings entries, which fix a number for a
 * device, and the ports Qt finds on the computer, which fill the gaps. Configured entries are read
 * first, since they decide both which numbers are taken and which found ports are already covered.
 * Looking up one device builds the whole table again, so numbers agree with the list.
 */
#include "platform/serial/SerialPortMap.h"

#include "platform/Settings.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>
#include <map>

namespace zen {
namespace {

QString canonical(const QString &path)
{
    // Resolves symbolic links, so two paths to one device compare equal. The result is empty for a
    // path that does not exist; the path itself then serves.
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

QString keyFor(int comIndex)
{
    return QStringLiteral("Com%1").arg(comIndex + 1);
}

} // namespace

std::vector<SerialPortEntry> SerialPortMap::listPorts(QStringList *problems)
{
    // Keyed by index, this both tells which numbers are taken and yields the final list in COM
    // order.
    std::map<int, QString> byIndex;
    {
        auto settings = openSettings();
        settings->beginGroup(QStringLiteral("Ports"));
        static const QRegularExpression keyPattern(QStringLiteral("^com(\\d{1,3})$"),
                                                   QRegularExpression::CaseInsensitiveOption);
        for (const QString &key : settings->childKeys()) {
            const auto match = keyPattern.match(key);
            // "Com1" gives 0 and "com64" gives 63, the last one allowed; "Com0" and keys that do
            // not match give -1 and are refused below.
            const int index = match.hasMatch() ? match.captured(1).toInt() - 1 : -1;
            const QString path = settings->value(key).toString().trimmed();
            if (index < 0 || index > kMaxComIndex || path.isEmpty()) {
                if (problems)
                    *problems << QStringLiteral("[Ports] %1: %2; left out.")
                                     .arg(key,
                                          path.isEmpty() && index >= 0 && index <= kMaxComIndex
                                              ? QStringLiteral("it names no device")
                                              : QStringLiteral("not a port from Com1 to Com%1").arg(kMaxComIndex + 1));
                continue;
            }
            // An absent port is not listed: said here, as the file names it.
            if (problems && !QFileInfo::exists(path))
                *problems << QStringLiteral("[Ports] %1=%2: that device does not exist, so COM%3 is not listed.")
                                 .arg(key, path)
                                 .arg(index + 1);
            byIndex[index] = path;
        }
    }

    std::vector<QString> configured;
    for (const auto &[index, path] : byIndex)
        configured.push_back(canonical(path));

    std::vector<QString> found;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const QString path = info.systemLocation();
        // Compared by resolved path, so a port configured through a link is not listed a second
        // time under its plain name.
        if (std::find(configured.begin(), configured.end(), canonical(path)) == configured.end())
            found.push_back(path);
    }
    // Sorted because the numbers below are handed out in this order; the same set of ports then
    // gets the same numbers each time.
    std::sort(found.begin(), found.end());

    int next = 0;
    for (const QString &path : found) {
        // Skips numbers already taken, including the one just given out. With COM1 and COM3
        // configured, two found ports become COM2 and COM4.
        while (next <= kMaxComIndex && byIndex.count(next))
            ++next;
        // Once all 64 numbers are used, the remaining found ports stay unlisted.
        if (next > kMaxComIndex)
            break;
        byIndex[next] = path;
    }

    std::vector<SerialPortEntry> ports;
    for (const auto &[index, path] : byIndex)
        ports.push_back({index, QStringLiteral("COM%1").arg(index + 1), path});
    return ports;
}

QString SerialPortMap::devicePathFor(int comIndex)
{
    if (comIndex < 0 || comIndex > kMaxComIndex)
        return {};
    for (const SerialPortEntry &entry : listPorts()) {
        if (entry.comIndex == comIndex)
            return entry.devicePath;
    }
    return {};
}

void SerialPortMap::setDevicePath(int comIndex, const QString &devicePath)
{
    if (comIndex < 0 || comIndex > kMaxComIndex)
        return;
    auto settings = openSettings();
    settings->beginGroup(QStringLiteral("Ports"));
    // Without its entry, a port the computer has is numbered by listPorts() like any other found
    // port.
    if (devicePath.isEmpty())
        settings->remove(keyFor(comIndex));
    else
        settings->setValue(keyFor(comIndex), devicePath);
}

} // namespace zen
