// The entry points of the file fuzz targets, for libFuzzer and for the replay
// program alike, and the writer of their seed files.

#include "FileFuzz.h"

#include "datadict/Kdbmgr.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace filefuzz {

namespace {

// Stands in for the user, so that a reader which opens a box does not wait for an answer. The
// texts are kept in boxTexts(), where a target can look at them.
class QuietBoxes : public zen::MessageBoxService {
public:
    int showMessage(const QString &text, const QString &, unsigned style) override
    {
        // Stops at 100 so that an input causing endless messages does not fill the memory; later
        // boxes are still answered.
        if (boxTexts().size() < 100)
            boxTexts() << text;
        // The low four bits of the style hold the set of buttons; icon and other flags are masked
        // off. A box with OK and Cancel falls to the default and gets OK.
        switch (style & 0xF) {
        case MB_YESNO:
        case MB_YESNOCANCEL:
            return IDYES;
        default:
            return IDOK;
        }
    }
    bool promptText(const zen::PromptRequest &, QString &) override { return false; }
};

const Target *s_target = nullptr;
// Holds the selector byte as well, so the kept file can go straight back in through --zen-run=.
QByteArray s_input; // the input being run, kept for a finding

const Target *findTarget(const char *name)
{
    // Static because the pointer returned is used for the rest of the program. A new target needs
    // an entry here, and its name in the usage text of LLVMFuzzerInitialize().
    static const Target targets[] = {siteDatabaseTarget(), settingsFileTarget(), cfgFileTarget(), historyFileTarget(),
                                     relayStoreTarget()};
    for (const Target &t : targets)
        if (std::strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

// Takes our own arguments out, so that libFuzzer and the replay program see
// only theirs.
const char *takeArgument(int *argc, char ***argv, const char *prefix)
{
    // Removes the first argument that starts with the prefix and returns what follows it. From
    // "prog --zen-target=cfgfile -runs=1" it returns "cfgfile" and leaves "prog -runs=1" with a
    // count of 2. The result points into the argument's own text, which the shifting does not
    // touch.
    const size_t n = std::strlen(prefix);
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], prefix, n) == 0) {
            const char *value = (*argv)[i] + n;
            for (int j = i; j + 1 < *argc; ++j)
                (*argv)[j] = (*argv)[j + 1];
            --*argc;
            return value;
        }
    }
    return nullptr;
}

void writeSeeds(const char *path)
{
    QFile out(QString::fromLocal8Bit(path));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        fail(QStringLiteral("cannot write %1").arg(out.fileName()));
    out.write(QByteArray("# Seeds of the ") + s_target->name +
              " fuzz target, made by its own --zen-write-seeds: name|kind|size|hex\n");
    int n = 0;
    // A first cfgfile seed of the bytes 01 FF becomes "cfgfile_0|file|2|01ff". The size counts
    // bytes, not hex digits, and the selector byte is not part of a seed.
    for (const QByteArray &seed : s_target->seeds())
        out.write(QByteArray(s_target->name) + '_' + QByteArray::number(n++) + "|file|" +
                  QByteArray::number(seed.size()) + '|' + seed.toHex() + '\n');
}

#ifdef ZEN_LIBFUZZER
// libFuzzer takes its seeds from a corpus folder: the seed file of the target
// is unpacked into the folder given (when it is empty) or into a new one.
void addSeedCorpus(int *argc, char ***argv, const QString &work)
{
    QString folder;
    // Takes the last argument that is not an option as the corpus folder.
    for (int i = 1; i < *argc; ++i)
        if ((*argv)[i][0] != '-')
            folder = QString::fromLocal8Bit((*argv)[i]);
    const bool given = !folder.isEmpty();
    if (!given)
        folder = work + QStringLiteral("/corpus");
    QDir().mkpath(folder);
    // A folder that already holds inputs is left as it is, so earlier finds are not mixed with or
    // overwritten by seeds.
    if (!QDir(folder).isEmpty())
        return;
    QFile seeds(QStringLiteral(ZEN_FUZZ_SEEDS_DIR "/%1_seeds.txt").arg(QLatin1String(s_target->name)));
    if (!seeds.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    int n = 0;
    while (!seeds.atEnd()) {
        const QList<QByteArray> parts = seeds.readLine().trimmed().split('|');
        // The heading line also splits into four parts, so the # has to be tested as well. The 0
        // byte put in front is the selector, which the run strips off again.
        if (parts.size() == 4 && !parts[0].startsWith('#'))
            writeFile(folder + QStringLiteral("/seed%1").arg(n++), QByteArray(1, '\0') + QByteArray::fromHex(parts[3]));
    }
    if (!given) {
        // libFuzzer reads the arguments after this function has returned, so the array and the
        // folder text must both be static.
        static std::vector<char *> args;
        args.assign(*argv, *argv + *argc);
        static QByteArray arg = folder.toLocal8Bit();
        args.push_back(arg.data());
        // Closes the array as argv requires; the count set below leaves it out.
        args.push_back(nullptr);
        *argc = int(args.size()) - 1;
        *argv = args.data();
    }
}
#endif

} // namespace

void fail(const QString &what)
{
    // There is no target yet when the failure comes before one was chosen.
    const char *name = s_target ? s_target->name : "file";
    std::fprintf(stderr, "%s fuzz: %s\n", name, qPrintable(what));
    // The input that found it, to run again with --zen-run=.
    const QByteArray path = QByteArray(name) + "-finding.bin";
    // The file goes to the current folder. If it cannot be opened, the run still ends as a
    // finding.
    if (FILE *f = std::fopen(path.constData(), "wb")) {
        std::fwrite(s_input.constData(), 1, size_t(s_input.size()), f);
        std::fclose(f);
        std::fprintf(stderr, "%s fuzz: input kept in %s\n", name, path.constData());
    }
    // libFuzzer takes the abort signal as a crash and reports the input; an ordinary exit would
    // not mark it as one.
    std::abort();
}

QStringList &boxTexts()
{
    static QStringList texts;
    return texts;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A short write counts as a failure too, so no target goes on with a file cut off.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write %1").arg(path));
}

} // namespace filefuzz

using namespace filefuzz;

// Declared ahead because the --zen-run= branch below calls it. The C linkage gives it the name
// libFuzzer looks for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    const char *name = takeArgument(argc, argv, "--zen-target=");
    s_target = name ? findTarget(name) : nullptr;
    if (!s_target) {
        std::fprintf(stderr, "file fuzz: --zen-target= sitedb, settings, cfgfile, history or relay\n");
        std::exit(2);
    }
    // Both are taken out before any work is done, so that whoever reads the arguments later does
    // not meet them.
    const char *seedFile = takeArgument(argc, argv, "--zen-write-seeds=");
    const char *runFile = takeArgument(argc, argv, "--zen-run=");
    // Must be set before the QApplication is made, which picks its platform then. A value set from
    // outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps referring to its count and arguments, so these must live as long as it
    // does. It gets just the program name and does not see the fuzzer's options.
    static int qtArgc = 1;
    static char *qtArgv[] = {(*argv)[0], nullptr};
    static QApplication app(qtArgc, qtArgv);
    static QTemporaryDir work;
    if (!work.isValid())
        fail(QStringLiteral("no temporary folder"));
    // Nothing of the user's own: settings, data and the activity log stay in the work folder.
    zen::setSettingsFolderForTest(work.filePath(QStringLiteral("settings")));
    // Set before prepare(), which may already open files in the data folder.
    qputenv("ZENTHORA_DATA_DIR", work.filePath(QStringLiteral("data")).toLocal8Bit());
    // Static because the service keeps being used through this pointer in each later run.
    static QuietBoxes boxes;
    zen::MessageBoxService::install(&boxes);
    // Comes after the folders and the box service are in place, and before the seeds and runs,
    // which use what it sets up.
    s_target->prepare(work.path());
    if (seedFile) {
        writeSeeds(seedFile);
        std::exit(0);
    }
    if (runFile) {
        const QByteArray input = readFile(QString::fromLocal8Bit(runFile));
        // Runs the file once by the same path as the fuzzer, so its first byte is taken as the
        // selector.
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.constData()), std::size_t(input.size()));
        std::exit(0);
    }
#ifdef ZEN_LIBFUZZER
    addSeedCorpus(argc, argv, work.path());
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Without a first byte there is no selector. A single byte is enough: it runs the target on an
    // empty file.
    if (size < 1)
        return 0;
    boxTexts().clear();
    // Copied before the run, so that fail() can write the input out from wherever the target
    // stops.
    s_input = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    s_target->run(data[0], QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
    return 0;
}
