#pragma once
// A child window that shows one text report read-only in a fixed-pitch font,
// never wrapped, scrolled as a whole: the site database check report and a
// site's status reports (the latest shown, the others listed above it).

#include "shell/KWSWorksheet.h"

#include <QPlainTextEdit>

class QComboBox;
class KStatusReportFrame;

class KStatusReportView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit KStatusReportView(QWidget *parent = nullptr);
    // Loads the file; a file that cannot be read shows a box and gives false.
    bool LoadFile(KStatusReportFrame *frame, const QString &path);
    // The whole report, every line unwrapped, with room for a vertical scroll bar.
    QSize sizeHint() const override;

private:
    KStatusReportFrame *m_frame = nullptr;
};

class KStatusReportFrame : public KWSWorksheet {
    Q_OBJECT
public:
    explicit KStatusReportFrame(QWidget *parent = nullptr);

    // Shows one report file.
    bool AttachReport(const QString &path);
    // Lists the status reports of a site's report folder, newest first, and
    // shows `latest` (or the newest when it is empty or missing).
    bool ShowReports(const QString &folder, const QString &latest);

    KStatusReportView *View() const { return m_view; }
    QComboBox *ReportList() const { return m_list; }
    QString ReportPath() const { return m_path; }

private:
    KStatusReportView *m_view;
    QComboBox *m_list;
    QString m_path;
};
