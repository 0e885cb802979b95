#pragma once
// The history graph of one site: its settings in the site's log database,
// the traces and their y-axes, the loaded segments, samples and events, the
// date range, zoom levels and value cursor. One per site, kept until the
// site closes; the views it makes outlive any frame that shows them.

#include "graphs/KGraphYAxis.h"
#include "logdb/KLogDBInterfaces.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class KEvent;
class KEventGroup;
class KGraphSite;
class KGraphViewEvents;
class KGraphViewHistory;
class KHistoryTrace;
class KRSConfigEvents;
class KRSConfigGraph;
class KRSConfigHistory;
class KRSConfigLog;
class KRSEvents;
class KRSLog;

// A run of evenly spaced rows of one data table on one day. Its samples
// are kept raw (-1 = missing), row by row, one column per trace that has a
// field in the table.
struct KHistorySegment {
    quint16 m_nDate = 0; // whole OLE day
    qint32 m_nStartMinute = 0;
    qint32 m_nCount = 0;
    qint32 m_nInterval = 1;
    qint32 m_nId = 0;
    std::vector<int> m_traces;     // trace indexes, one per column
    std::vector<qint16> m_samples; // m_nCount rows of m_traces.size() values
    // Per column: smallest and largest valid raw value and how many are valid.
    std::vector<qint16> m_rawMin, m_rawMax;
    std::vector<int> m_validCount;

    // Minutes from the segment's date to the end of its last row.
    qint64 EndMinute() const { return qint64(m_nStartMinute) + qint64(m_nCount) * m_nInterval; }
    double SampleTime(int n) const
    {
        const qint64 b = qint64(m_nStartMinute) + qint64(n) * m_nInterval;
        return m_nDate + double(b / 1440) + double(b % 1440) / 1440.0;
    }
    int Column(int trace) const;
    // Fills the per-column extents once the rows are in.
    void Summarise();
};

// One trace's y-axis placement in the stacked bands.
struct KAxisPlacement {
    bool visible = false;
    int group = 0;   // band (y-axis group) 0..2
    int side = 0;    // 1 left, 2 right, 0 hidden axis
    int place = 255; // from 1 outward on a side
};

// The bands of the history plot: groups in use share the height equally, the first in use on top.
struct KAxisLayout {
    std::vector<int> bands;      // groups in use, top to bottom
    std::vector<double> bandTop; // per group: top edge in percent of the height (-1 unused)
    std::vector<double> bandBottom;
    int maxLeft = 1;
    int maxRight = 0;
    std::vector<KAxisPlacement> axes; // per trace
};

class KGraphManager : public QObject, public KGraphSelections {
    Q_OBJECT
public:
    static constexpr double kMinute = 1.0 / 1440.0;
    static constexpr int kMaxRangeDays = 31;
    static constexpr quint16 kFirstIncrement = 32784; // x-axis "Auto"
    static constexpr quint16 kLastIncrement = 32796;

    explicit KGraphManager(KGraphSite *site, QObject *parent = nullptr);
    ~KGraphManager() override;

    // --- showing ---
    // Builds the settings, loads the selected range and shows the history view.
    // False when there is nothing to show (a box has said why).
    bool ShowGraph();
    // The settings part of showing: history mode, stored selections, traces,
    // valid and selected ranges. False when the log holds no range at all.
    bool LoadSettings();
    // Drops the views' data and the manager's (the views themselves stay).
    void DestroyWindows();
    // The user closed the graph window: nothing is dropped, but the graph is no longer open.
    void GraphWindowClosed();
    void ClearData();
    // Rebuild after a resolution change, 250 ms later on the event loop; a
    // manager deleted meanwhile takes its pending rebuild with it.
    void RequestRebuild();
    void CancelRebuild() { m_rebuildTimer.stop(); }
    bool IsRebuildPending() const { return m_rebuildTimer.isActive(); }
    // After a download: the range moves to the newest day. Called while the
    // days are being loaded (under a box of the load) it follows that load.
    void ShowNewData();
    bool IsGraphOpen() const { return m_bOpen; }

    // --- settings ---
    bool UpdateValidDateRange();
    void BuildHistoryTraceList();
    // Clamps the stored range, optionally asks for a new one, reloads when it changed.
    void SelectDateRange(bool showDialog);
    // Stores and reloads a range of whole days [first, last].
    bool SetDateRange(int firstDay, int lastDay);
    void UpdateSelectedDateRange(bool force);
    void SetXAxisMode(quint16 command);
    void UpdateSelectedXAxisIncrement();
    // 1 normal, 2 high (hi/lo sites): stores the choice and rebuilds the graph.
    void SetResolution(int type);
    void ToggleIsLegendShown();
    // Makes `change` to the traces' settings, stores every trace's settings in
    // one transaction and redraws. When they cannot be stored, the traces take
    // back the settings they had before `change` (the failure is logged and
    // told) and false is returned.
    bool SaveTraceConfiguration(const std::function<void()> &change = {});
    // Logs why a setting could not be stored and tells the user.
    void ReportStoreFailure(const QString &operation, const std::exception &e);

    // --- zoom and cursor ---
    void PushZoom(const KZoomRecord &record, bool carry, int band = -1);
    // Zoom to a time range [x1, x2] (any order, at least a minute) and, in one band, a value range.
    void ZoomToBox(double x1, double x2, int band, double yTopFraction, double yBottomFraction, bool carry);
    void ZoomOut();
    const KZoomRecord &GetZoomRecord() const { return m_zoomStack[size_t(m_nZoomIndex)]; }
    int GetZoomIndex() const { return m_nZoomIndex; }
    void SetValueCursor(double x);
    double GetValueCursor() const { return m_dCursor; }
    void StepCursorBack();
    void StepCursorForward();

    // --- event groups ---
    // The controller type's groups and the catch-all, once (a list already
    // built is kept with its filed events), then sorted.
    void BuildEventGroupList();
    // Restores the stored positions, puts the shown groups first and renumbers them.
    void SortEventGroupList();
    // After a reload or a change of the shown groups: sorts them and tells
    // the lanes and the windows (eventGroupsChanged).
    void UpdateGroupConfiguration();
    int CountShownEventGroups() const;

    // --- loading ---
    int LoadDay(int day);
    void LoadDayEvents(int day, int minute);
    void LoadDayHistory(int day, int minute);
    void InsertSegment(KHistorySegment &&segment);
    void InsertEvent(std::unique_ptr<KEvent> event);
    double SampleTime(int k, int n) const;
    // (segment, row): row -1 in the gap before the segment, count past the last one.
    std::pair<int, int> FindSample(double x) const;
    // Segment k continues the line of segment k - 1 (contiguous in time).
    bool IsJoined(int k) const;
    // Goes up whenever the loaded days, events or traces or the selected
    // range change. A walk over them that can show a box (an event's
    // description) compares it after each step and stops when the graph
    // changed under the box.
    quint64 GetDataGeneration() const { return m_nDataGeneration; }

    // --- y axes ---
    KAxisLayout LayoutYAxes();
    static KAxisLayout ComputeAxisLayout(const std::vector<KGraphYAxis *> &axes);
    // Re-reads the sample extents of the current zoom level from the loaded samples.
    void CollectTraceRanges();
    // The engineering value of a raw sample of a trace.
    double TraceValue(int trace, qint16 raw) const;

    // --- access ---
    KGraphSite *GetSite() const { return m_site; }
    QString GetSiteName() const;
    int GetHistType() const { return m_nHistType; }
    int GetResolution() const { return m_nHistType == 5 ? 0 : m_nSelectedNormalHistType; }
    int GetValidStart() const { return m_nValidStart; }
    int GetValidEnd() const { return m_nValidEnd; }
    int GetSelectedStart() const { return m_nSelectedStart; }
    int GetSelectedEnd() const { return m_nSelectedEnd; }
    quint16 GetXAxisIncrementCommand() const { return m_nXAxisIncrement; }
    bool GetLegendShown() const { return m_bLegendShown; }
    const std::vector<std::unique_ptr<KHistoryTrace>> &Traces() const { return m_traces; }
    const std::vector<std::unique_ptr<KGraphYAxis>> &YAxes() const { return m_yAxes; }
    const std::vector<KHistorySegment> &Segments() const { return m_segments; }
    const std::vector<std::unique_ptr<KEvent>> &Events() const { return m_events; }
    const std::vector<std::unique_ptr<KEventGroup>> &EventGroups() const { return m_eventGroups; }
    KGraphViewHistory *GetHistoryView() const;
    // Makes the history view when there is none (it is not shown).
    KGraphViewHistory *EnsureHistoryView();
    // The event lane view, made like the history view and kept likewise.
    KGraphViewEvents *GetEventView() const;
    KGraphViewEvents *EnsureEventView();
    // "KGraphManager::%s - %s"
    static QString FormatError(const QString &operation, const QString &message);

    // KGraphSelections (the first row of GraphFrameConfig)
    quint16 GetSelectedFirstDay() const override;
    quint16 GetSelectedLastDay() const override { return quint16(m_nSelectedEnd); }
    bool IsLegendShown() const override { return m_bLegendShown; }
    quint16 GetXAxisIncrement() const override { return m_nXAxisIncrement; }
    qint32 GetNormalHistType() const override { return m_nSelectedNormalHistType; }

    // Recordsets of the settings and data; null (after a box) when they cannot be had.
    KRSConfigGraph *GraphConfigRS();
    KRSConfigHistory *HistoryConfigRS();
    KRSConfigLog *LogConfigRS();
    KRSEvents *EventsRS();
    KRSConfigEvents *EventConfigRS();
    // The data table of that name for the shown resolution, opened; null after a box.
    KRSLog *GetLogRS(const QString &table);

signals:
    // The data or ranges changed; views redraw.
    void dataChanged();
    void cursorMoved(double x);
    // Around the reading of days (the window shows its wait box).
    void loadingStarted();
    void loadingFinished();
    // The groups were sorted, shown or hidden: lanes and windows lay out again.
    void eventGroupsChanged();

private:
    void logError(const QString &operation, const QString &message);
    int siteBox(const QString &text);
    void openerBox(const QString &text, const QString &table = {});
    bool readGraphSettings();
    void clampSelection();
    void loadSelectedDateRange(bool force);
    // A download that ended while days were loaded, shown once no load runs.
    void showPendingData();

    // A download that ends under a box of a load (an event's description, a
    // table that cannot be opened) would load days into the lists that load
    // is walking: it waits while the scope lives.
    class LoadScope {
    public:
        explicit LoadScope(KGraphManager &manager) : m_manager(manager) { ++m_manager.m_nLoading; }
        ~LoadScope() { --m_manager.m_nLoading; }
        LoadScope(const LoadScope &) = delete;
        LoadScope &operator=(const LoadScope &) = delete;

    private:
        KGraphManager &m_manager;
    };
    void storeDateRange(KRSConfigGraph &g, int start, int end);

    KGraphSite *m_site;
    bool m_bOpen = false;
    int m_nHistType = 1;
    int m_nSelectedNormalHistType = 1;
    bool m_bLegendShown = true;
    quint16 m_nXAxisIncrement = kFirstIncrement;
    int m_nZoomIndex = -1;
    int m_nNextSegmentId = 1;
    int m_nValidStart = 0;
    int m_nValidEnd = 1;
    int m_nSelectedStart = 0;
    int m_nSelectedEnd = 1;
    double m_dCursor = 0;
    quint64 m_nDataGeneration = 0;
    int m_nLoading = 0;             // loads of the selected range running (one under a box of another)
    bool m_bNewDataPending = false; // a download ended while days were loaded

    std::vector<std::unique_ptr<KHistoryTrace>> m_traces;
    std::vector<std::unique_ptr<KGraphYAxis>> m_yAxes;
    std::vector<KHistorySegment> m_segments;
    std::vector<std::unique_ptr<KEvent>> m_events;
    std::vector<std::unique_ptr<KEventGroup>> m_eventGroups;
    std::vector<KZoomRecord> m_zoomStack;
    QSet<QString> m_openerBoxes; // the opener boxes shown since the graph was loaded
    // While the graph opens, a setting that cannot be written (a full disk)
    // holds for this display only: the graph of what is stored still shows,
    // and one box afterwards names the settings not kept and why.
    bool m_opening = false;
    QStringList m_notKept;
    QString m_notKeptCause;
    // True (the setting noted) while the graph opens; false otherwise, for
    // the caller to raise the error as before.
    bool keptForThisDisplay(const QString &setting, const std::exception &e);
    // A settings table opened, made first where the site has none; one that
    // cannot be opened is told with `problem`.
    template <class RS> RS *openSettingsTable(KLogDBMgr &db, RS *rs, const char *setting, const QString &problem);
    QPointer<KGraphViewHistory> m_historyView;
    QPointer<KGraphViewEvents> m_eventView;
    QTimer m_rebuildTimer;
};
