/*
 * Shows text reports read-only, either one given file through AttachReport() or a folder's reports
 * through ShowReports(), which also fills the list above the text. Both ways, and a choice from
 * the list, load through the view's LoadFile(). m_path changes after a successful load, so it
 * names the report on display even when another file could not be opened.
 */
#include "shell/KStatusReportFrame.h"

#include "common/KEventGuard.h"
#include "platform/Paths.h"
#include "platform/text/Cp1252.h"
#include "platform/ui/MessageBox.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStringDecoder>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

KStatusReportView::KStatusReportView(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("1046"));
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Fixed to black on white, so a dark desktop theme does not change the report's look.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);
}

bool KStatusReportView::LoadFile(KStatusReportFrame *frame, const QString &path)
{
    m_frame = frame;
    QFile file(path);
    // A failure leaves the text shown before in place.
    if (!file.open(QIODevice::ReadOnly)) {
        zenMessageBox(QStringLiteral("Cannot open the file %1.").arg(QDir::toNativeSeparators(path)),
                      QLatin1String(zen::kApplicationName), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Reports we write are UTF-8; those of older installations are Windows-1252.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // The error state counts after decoding, which the assignment above carries out. A lone byte
    // 0xE9 between plain letters is not valid UTF-8, so the whole file is then read as
    // Windows-1252; pure ASCII comes out the same both ways.
    if (utf8.hasError())
        text = zen::fromCp1252(bytes);
    // The file is opened without text translation, so Windows line ends arrive as two characters.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(text);
    updateGeometry(); // the size hint follows the report
    return true;
}

QSize KStatusReportView::sizeHint() const
{
    // Measured as the view lays the report out.
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    qreal width = 0, height = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Asked before the line width is read, because this call lays out a block that has no
        // lines yet.
        height += layout->blockBoundingRect(block).height();
        if (const QTextLayout *lines = block.layout())
            width = std::max(width, lines->maximumWidth());
    }
    // Both margins count on two sides: a document margin of 4 and a frame of 1 give 8 + 2 = 10.
    const int margin = int(std::ceil(2 * document()->documentMargin())) + 2 * frameWidth();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // A character's slack past the longest line, and a pixel below the last,
    // as the view's scroll bars count them.
    const QSize whole(int(std::ceil(width)) + QFontMetrics(font()).averageCharWidth() + margin + bar,
                      int(std::ceil(height)) + margin + 1);
    return whole.expandedTo(QPlainTextEdit::minimumSizeHint());
}

KStatusReportFrame::KStatusReportFrame(QWidget *parent) : KWSWorksheet(parent)
{
    setObjectName(QStringLiteral("326"));
    SetOpensAtContentSize(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_list = new QComboBox(this);
    m_list->setObjectName(QStringLiteral("reports"));
    m_list->hide();
    m_view = new KStatusReportView(this);
    layout->addWidget(m_list);
    layout->addWidget(m_view, 1);
    KEventGuard::Connect(m_list, &QComboBox::activated, this, QStringLiteral("Status report"), [this](int index) {
        const QString path = m_list->itemData(index).toString();
        // Choosing the report already on display does not load it again.
        if (!path.isEmpty() && path != m_path && m_view->LoadFile(this, path))
            m_path = path;
    });
}

bool KStatusReportFrame::AttachReport(const QString &path)
{
    if (!m_view->LoadFile(this, path))
        return false;
    m_path = path;
    // A title set earlier by the caller is kept.
    if (GetTitle().isEmpty())
        SetTitle(QStringLiteral("Site Database"));
    UpdateTitle();
    return true;
}

bool KStatusReportFrame::ShowReports(const QString &folder, const QString &latest)
{
    QDir dir(folder);
    // The reversed name order decides between files with equal stamps, as the stable sort below
    // leaves them in this order. The 19 characters compared there include ".txt", so 15 characters
    // of the stamp count.
    QStringList names = dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name | QDir::Reversed);
    // The date stamp at the end of each name orders them; the newest first.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.right(19) > b.right(19); });
    m_list->clear();
    for (const QString &name : names)
        m_list->addItem(name, dir.filePath(name));
    // A single report of the oldest releases lies in the site folder itself.
    const QString legacy = QFileInfo(folder).dir().filePath(QStringLiteral("statrpt.txt"));
    // Added after the sort, so it stays last and is opened by default when it is the sole report.
    // The parent folder is found from the path's last part, so the folder must come without a
    // trailing slash.
    if (QFileInfo(legacy).isFile())
        m_list->addItem(QStringLiteral("statrpt.txt"), legacy);
    if (m_list->count() == 0)
        return false;
    // The text must equal a list entry, so latest is a bare file name, not a path.
    int index = latest.isEmpty() ? -1 : m_list->findText(latest);
    if (index < 0)
        index = 0;
    // This does not emit activated, so the report is loaded once, by the call below.
    m_list->setCurrentIndex(index);
    m_list->setVisible(m_list->count() > 1);
    const QString path = m_list->itemData(index).toString();
    if (!m_view->LoadFile(this, path))
        return false;
    m_path = path;
    return true;
}
