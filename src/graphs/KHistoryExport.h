#pragma once
// Export of an x-minute site's selected history and events to a text file:
// the file, the writers and the "Export Manager" result box.

#include <QChar>
#include <QDialog>
#include <QFileDevice>
#include <QString>
#include <functional>
#include <memory>

class KGraphManager;
class KSiteServices;
class QLineEdit;
class QWidget;

// The root record's export preferences, read each time an export runs.
struct KExportOptions {
    QChar delimiter = QLatin1Char(',');
    QChar radix = QLatin1Char('.');
    // The open site database's preferences; the defaults when none is open.
    static KExportOptions FromSiteRoot();
};

class KExportFile {
public:
    // Replaces the save dialog (initial folder, proposed name) -> chosen path, empty to cancel.
    using SaveDialog = std::function<QString(const QString &folder, const QString &fileName)>;
    static void SetSaveDialogForTest(SaveDialog dialog);

    // The site name with \ / : * ? < > | replaced by '_'.
    static QString SafeFileName(const QString &name);
    // Days are OLE day numbers, the end exclusive.
    static QString DefaultFileName(const QString &siteName, int startDay, int endDay);

    // Asks for the file and opens it; false when cancelled or it cannot be created (a box says so, and why).
    bool ChooseAndOpen(KSiteServices &site, int startDay, int endDay, QWidget *parent = nullptr);
    bool Open(const QString &path);
    // Lines end in CR LF; text is written in Latin-1.
    void Write(const QString &text);
    // Puts the written file in place of the chosen one; false, with the
    // chosen file left as it was, when any write failed.
    bool Close();
    // The system's words for the first failure to open or write the file.
    QString GetError() const { return m_error; }
    QString GetFullPath() const { return m_path; }
    QString GetFolder() const;

private:
    // systemError: errno right after the failing call.
    void fail(int systemError);

    // Written aside and renamed into place (QSaveFile): a failed export keeps
    // the file it was to replace.
    std::unique_ptr<QFileDevice> m_file;
    QString m_path;
    QString m_error;
    bool m_bFailed = false;
};

class KExportDlg : public QDialog {
    Q_OBJECT
public:
    explicit KExportDlg(QWidget *parent = nullptr);
    void SetPath(const QString &path);
    QString GetPath() const { return m_path; }
    void OnOpenFolder();

private:
    QLineEdit *m_edit;
    QString m_path;
};

namespace KHistoryExport {
// Spreadsheet column letters: 0 -> A, 25 -> Z, 26 -> AA.
QString ColumnLetters(int index);
// "Exporting data for", the column list and the heading.
void WriteHeader(KGraphManager &manager, KExportFile &file);
// The rows and events of the days [startDay, endDay).
void WriteHistory(KGraphManager &manager, KExportFile &file, const KExportOptions &options, int startDay, int endDay);
void WriteEvents(KGraphManager &manager, KExportFile &file, int startDay, int endDay);
// The whole command: file dialog, writing, result box. False when nothing was exported.
// The file holds the range selected when the command started, the range its name gives.
bool ExportHistory(KGraphManager &manager, const KExportOptions &options, QWidget *parent = nullptr);
} // namespace KHistoryExport
