// Run only in the sanitizer build: a program that does what the printing
// tests do (a PDF page holding an image, which loads the JPEG image plugin and
// its library's thread-local storage), then leaks one block on purpose. The
// test passes only if the leak check runs to its end and names that block: it
// keeps the leak check on, and proves that the sanitizer options the tests run
// with leave it able to see a leak.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kLeakedBytes = 4242;

char *volatile g_lost = nullptr;

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    {
        QPdfWriter pdf(dir.filePath(QStringLiteral("page.pdf")));
        QImage image(300, 200, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
        QPainter painter(&pdf);
        painter.drawImage(QPoint(0, 0), image);
    }
    g_lost = new char[kLeakedBytes];
    g_lost[0] = 1;
    g_lost = nullptr;
    std::printf("leaked %d bytes on purpose\n", kLeakedBytes);
    return 0;
}
