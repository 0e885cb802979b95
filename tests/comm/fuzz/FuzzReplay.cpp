// Runs the fuzz target without libFuzzer: mutations of the golden vectors and
// random bytes for a fixed time, from a fixed seed, so that a finding repeats.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

// The two entry points libFuzzer would call. They need C linkage here as well, so that main links
// to the same target.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

// Takes the fourth '|'-separated field of each line as hex. Blank lines, '#' lines and lines
// without exactly four fields are skipped. The result is never empty, which the "% corpus.size()"
// divisions in mutate and main depend on.
QList<QByteArray> seedCorpus(const char *vectorFile)
{
    QList<QByteArray> corpus;
    QFile file(QString::fromLocal8Bit(vectorFile));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QList<QByteArray> parts = line.split('|');
            if (parts.size() == 4)
                corpus << QByteArray::fromHex(parts[3].trimmed().replace(' ', ""));
        }
    }
    // The length is given because the frame contains zero bytes; without it the array would end
    // after "T1".
    if (corpus.isEmpty())
        corpus << QByteArray("T1\x00\x01\x00\x00\x1B\x00\x1B\x86\x0D", 11);
    return corpus;
}

// Works on its own copy of the input and applies one to six random edits, each to the result of
// the one before.
QByteArray mutate(QByteArray input, std::mt19937 &rng, const QList<QByteArray> &corpus)
{
    static const char special[] = {'\x0A', '\x0D', '\x1B', 'E', 'T', 'U', 'I', '\x00', '\xFF'};
    const int steps = 1 + int(rng() % 6);
    for (int s = 0; s < steps; ++s) {
        // pos may equal the size, so that an insertion can also append. The cases that change or
        // remove a byte therefore check pos < size first.
        const int pos = input.isEmpty() ? 0 : int(rng() % std::uint32_t(input.size() + 1));
        switch (rng() % 7) {
        case 0:
            if (!input.isEmpty() && pos < input.size())
                input[pos] = char(input[pos] ^ char(1u << (rng() % 8)));
            break;
        case 1:
            input.insert(pos, special[rng() % sizeof special]);
            break;
        case 2:
            if (!input.isEmpty() && pos < input.size())
                input.remove(pos, 1 + int(rng() % 4));
            break;
        case 3:
            input.insert(pos, corpus[int(rng() % std::uint32_t(corpus.size()))]);
            break;
        case 4:
            input.insert(pos, QByteArray(1 + int(rng() % 120), char(rng() & 0xFF)));
            break;
        case 5:
            if (!input.isEmpty() && pos < input.size())
                input[pos] = char(rng() & 0xFF);
            break;
        // Cuts the input off at pos: 0 empties it, and pos equal to the size leaves it whole.
        default:
            input = input.left(pos);
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char **argv)
{
    // The target takes its own arguments out first.
    LLVMFuzzerInitialize(&argc, &argv);
    double seconds = 3.0;
    unsigned seed = 20261214;
    const char *vectors = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else
            vectors = argv[i];
    }
    const QList<QByteArray> corpus = seedCorpus(vectors ? vectors : "");
    std::mt19937 rng(seed);
    QElapsedTimer clock;
    clock.start();
    long runs = 0;
    // The time limit decides how many inputs run, not which ones: the same seed and vectors give
    // the same sequence, so a finding needs enough seconds to come up again.
    while (clock.elapsed() < qint64(seconds * 1000)) {
        QByteArray input;
        // About one input in eight is pure noise of 0 to 299 bytes; the others start from a corpus
        // entry.
        if (rng() % 8 == 0) {
            input.resize(int(rng() % 300));
            for (char &c : input)
                c = char(rng() & 0xFF);
        } else {
            input = mutate(corpus[int(rng() % std::uint32_t(corpus.size()))], rng, corpus);
        }
        // The target strips this byte before parsing, so a corpus frame still arrives with its own
        // first byte in front.
        input.prepend(char(rng() & 0xFF)); // the selector byte
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.constData()), std::size_t(input.size()));
        ++runs;
    }
    // Reached only when no check failed, because a failed check aborts the process.
    std::printf("%s: %ld inputs in %.1f s, no findings (seed %u)\n", argv[0], runs, seconds, seed);
    return 0;
}
