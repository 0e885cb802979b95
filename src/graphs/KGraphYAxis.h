#pragma once
// The y-axis of one history trace: per zoom level the time range, the kept
// axis range and the extent of the samples, and from these the axis range
// (auto-scaled to whole steps with a minimum span, or the trace's limits).
// No plot here: the history view copies the range to its axis.

#include <QtGlobal>
#include <array>
#include <vector>

class KHistoryTraceConfig;
class KDisplayTypeInfo;

// A zoom level of the graph: time range and value range.
struct KZoomRecord {
    double xmin = 0;
    double xmax = 0;
    double ymin = 0;
    double ymax = 0;
};

struct KYAxisLevel {
    double xmin = 0, xmax = 0;
    double savedMin = 0, savedMax = 0;
    double dataMin = 0, dataMax = 0;
    qint32 count = 0;
    qint32 mode = 0; // 1 auto, 0 fixed, 2 held
};

// Traces placed per y-axis group (3 groups) on the left, on the right, and with a hidden axis.
using KPlaceCounts = std::array<quint8, 3>;

class KGraphYAxis {
public:
    static constexpr quint8 kNoPlace = 255;

    KGraphYAxis(quint16 code, KHistoryTraceConfig *config) : m_nHCode(code), m_pConfig(config) {}
    virtual ~KGraphYAxis() = default;

    void Reset(const KZoomRecord &record);
    // Forgets the data of the current level (the mode stays).
    void Reset();
    void PushLevel(bool carry);
    void PopLevel();
    void SetLevelRange(const KZoomRecord &record);
    KYAxisLevel &GetCurrentLevel() { return m_levels[size_t(m_nLevel)]; }
    const KYAxisLevel *GetLevel(int index) const;
    int GetLevelIndex() const { return m_nLevel; }
    void AddPoint(double x, double y);
    void AssignPlace(KPlaceCounts &left, KPlaceCounts &right, KPlaceCounts &other);
    void UpdateScale(const KPlaceCounts &left, const KPlaceCounts &right, const KPlaceCounts &other);
    // The level holds samples of a shown trace.
    bool HasData() const;

    quint16 m_nHCode;
    KHistoryTraceConfig *m_pConfig; // not owned
    double m_dMin = 0;
    double m_dMax = 0;
    double m_dSpan = 0;
    quint8 m_nPlace = kNoPlace;

private:
    const KDisplayTypeInfo &displayType() const;
    double toEng(qint32 raw) const;
    double spanToEng(qint32 raw) const;

    std::vector<KYAxisLevel> m_levels;
    int m_nLevel = -1;
};
