/*
 * Keeps a stack of zoom levels for one trace and works out the value range its y-axis should show.
 * Reset(record) starts the stack at level 0, PushLevel and PopLevel move through it, AddPoint
 * widens the current level's data extent, and UpdateScale turns that extent into m_dMin, m_dMax
 * and m_dSpan. AssignPlace has to run for the traces sharing the counts before UpdateScale does,
 * because the offset given to a narrow trace depends on its place and on the finished counts.
 * Limits arrive from the config as raw values and are converted with its display type.
 */
#include "graphs/KGraphYAxis.h"

#include "logdb/graphtypes/KHistoryTrace.h"

#include <cmath>

namespace {
// Lets displayType() return a reference even when the config or its display type is null.
const KDisplayTypeInfo kPlainType;
} // namespace

const KDisplayTypeInfo &KGraphYAxis::displayType() const
{
    return m_pConfig && m_pConfig->m_pDisplayType ? *m_pConfig->m_pDisplayType : kPlainType;
}

double KGraphYAxis::toEng(qint32 raw) const
{
    double v = 0;
    displayType().rawToDouble(quint16(raw), v);
    return v;
}

// A raw difference in engineering units: the scale applies, the offset does not.
double KGraphYAxis::spanToEng(qint32 raw) const
{
    const KDisplayTypeInfo &dt = displayType();
    double v = raw;
    // With scale 500 and divisor 10, raw 3277 gives 3277 * 500 / 32767, about 50, and then 5.
    if (dt.m_scaled)
        v = double(raw) * dt.m_scale / 32767.0;
    return v / std::max(1, dt.getDivisor());
}

void KGraphYAxis::Reset(const KZoomRecord &record)
{
    // Level -1 makes PushLevel skip saving the old range and land on level 0.
    m_nLevel = -1;
    PushLevel(true);
    KYAxisLevel &l = GetCurrentLevel();
    l.mode = 1;
    l.xmin = record.xmin;
    l.xmax = record.xmax;
    l.savedMin = toEng(m_pConfig->m_nMinY);
    l.savedMax = toEng(m_pConfig->m_nMaxY);
    // Until UpdateScale finds data, the axis covers the raw range 0 to 32767.
    m_dMin = toEng(0);
    m_dMax = toEng(32767);
    m_dSpan = m_dMax - m_dMin;
}

void KGraphYAxis::Reset()
{
    if (m_nLevel < 0)
        return;
    KYAxisLevel &l = GetCurrentLevel();
    // The zeros are placeholders: with count 0 the next AddPoint overwrites both ends.
    l.dataMin = l.dataMax = 0;
    l.count = 0;
}

void KGraphYAxis::PushLevel(bool carry)
{
    // The range being left is kept in its level, where PopLevel finds it again.
    if (m_nLevel >= 0) {
        m_levels[size_t(m_nLevel)].savedMin = m_dMin;
        m_levels[size_t(m_nLevel)].savedMax = m_dMax;
    }
    ++m_nLevel;
    // Growing the vector can move the levels, so a reference from GetCurrentLevel() must not be
    // kept across a push.
    if (size_t(m_nLevel) >= m_levels.size())
        m_levels.resize(size_t(m_nLevel) + 1);
    KYAxisLevel &l = m_levels[size_t(m_nLevel)];
    l = KYAxisLevel();
    if (carry && m_nLevel > 0) {
        const KYAxisLevel &p = m_levels[size_t(m_nLevel - 1)];
        // A parent extent below the minimum span cannot be zoomed usefully: with a span of 5 and
        // data covering 3 the new level is held (mode 2), and UpdateScale keeps the parent's
        // range.
        const double minSpan = spanToEng(m_pConfig->m_nMinSpan);
        l.mode = p.mode;
        if (p.mode != 0 && p.dataMax - p.dataMin < minSpan)
            l.mode = 2;
    } else {
        l.mode = m_nLevel == 0 ? 1 : 0;
    }
}

void KGraphYAxis::PopLevel()
{
    if (m_nLevel > 0) {
        --m_nLevel;
        m_dMin = m_levels[size_t(m_nLevel)].savedMin;
        m_dMax = m_levels[size_t(m_nLevel)].savedMax;
        m_dSpan = m_dMax - m_dMin;
    }
}

void KGraphYAxis::SetLevelRange(const KZoomRecord &r)
{
    if (m_nLevel < 0)
        return;
    KYAxisLevel &l = GetCurrentLevel();
    l.xmin = r.xmin;
    l.xmax = r.xmax;
    l.savedMin = r.ymin;
    l.savedMax = r.ymax;
}

const KYAxisLevel *KGraphYAxis::GetLevel(int index) const
{
    // Entries above m_nLevel are leftovers of popped levels and are not handed out.
    return index < 0 || index > m_nLevel ? nullptr : &m_levels[size_t(index)];
}

void KGraphYAxis::AddPoint(double x, double y)
{
    if (m_nLevel < 0)
        return;
    KYAxisLevel &l = GetCurrentLevel();
    if (x < l.xmin || x > l.xmax)
        return;
    // Two copies are rounded separately, one for each end of the extent.
    double up = y, down = y;
    displayType().roundUpToStep(up);
    displayType().truncateToStep(down);
    if (l.count == 0) {
        l.dataMin = down;
        l.dataMax = up;
    } else if (up > l.dataMax) {
        l.dataMax = up;
    } else if (down < l.dataMin) {
        l.dataMin = down;
    }
    ++l.count;
}

bool KGraphYAxis::HasData() const
{
    return m_nLevel >= 0 && m_levels[size_t(m_nLevel)].count != 0 && m_pConfig->m_nIsShown != 0;
}

void KGraphYAxis::AssignPlace(KPlaceCounts &left, KPlaceCounts &right, KPlaceCounts &other)
{
    // The default group -1 becomes 0 and a stored 5 becomes 2, so the index stays inside the
    // counts.
    const int g = qBound(0, m_pConfig->m_nYAxisGroup, 2);
    if (!HasData()) {
        m_nPlace = kNoPlace;
        return;
    }
    switch (m_pConfig->m_nYAxisLocation) {
    case 1:
        // Left and right places count from 1, hidden ones from 0; UpdateScale evens this out.
        m_nPlace = ++left[size_t(g)];
        break;
    case 2:
        m_nPlace = ++right[size_t(g)];
        break;
    default:
        m_nPlace = other[size_t(g)]++;
        break;
    }
}

void KGraphYAxis::UpdateScale(const KPlaceCounts &left, const KPlaceCounts &right, const KPlaceCounts &other)
{
    if (!HasData())
        return;
    const KYAxisLevel &L = m_levels[size_t(m_nLevel)];
    if (m_nLevel > 0 && L.mode != 1) {
        if (L.mode == 0) {
            m_dMin = L.savedMin;
            m_dMax = L.savedMax;
        }
        m_dSpan = m_dMax - m_dMin;
        return;
    }
    const KDisplayTypeInfo &dt = displayType();
    if (!m_pConfig->m_bAutoScale) {
        if (m_nLevel == 0) {
            m_dMin = toEng(m_pConfig->m_nMinY);
            m_dMax = toEng(m_pConfig->m_nMaxY);
        } else {
            // In a zoomed level the level's own range is widened where samples lie outside it.
            m_dMin = std::min(L.dataMin, L.savedMin);
            m_dMax = std::max(L.dataMax, L.savedMax);
        }
    } else {
        const double d = std::max(1, dt.getDivisor());
        const double s = spanToEng(m_pConfig->m_nMinSpan);
        const double r = L.dataMax - L.dataMin;
        // Takes the largest of 10, 5 and 2 display units that fits in the data range. With divisor
        // 10 and a range of 0.6, 1.0 is too large and 0.5 is chosen.
        double step = 1.0 / d;
        for (double k : {10.0, 5.0, 2.0})
            if (k / d <= r) {
                step = k / d;
                break;
            }
        if (r >= s) {
            // Truncation moves a negative minimum towards zero and the maximum is rounded to the
            // nearest step, so either can cut off data. At step 10, data up to 84 first gives 80;
            // the checks below then add a step and reach 90.
            double mn = std::trunc(L.dataMin / step) * step;
            double mx = std::trunc(L.dataMax / step + 0.5) * step;
            dt.truncateToStep(mn);
            dt.roundUpToStep(mx);
            if (L.dataMax > mx)
                mx += step;
            if (L.dataMin < mn)
                mn -= step;
            m_dMin = mn;
            m_dMax = mx;
        } else {
            const int g = qBound(0, m_pConfig->m_nYAxisGroup, 2);
            const quint8 n = quint8(left[size_t(g)] + right[size_t(g)] + other[size_t(g)]);
            int p;
            switch (m_pConfig->m_nYAxisLocation) {
            case 1:
                p = m_nPlace - 1;
                break;
            case 2:
                p = left[size_t(g)] + m_nPlace - 1;
                break;
            default:
                p = left[size_t(g)] + right[size_t(g)] + m_nPlace;
                break;
            }
            // Spreads traces that share a group. With a span of 20, a data range of 5 and three
            // traces, places 0, 1 and 2 start 3.75, 7.5 and 11.25 below their data, so similar
            // lines do not cover each other.
            const double offset = (s - r) * (p + 1) / (n + 1);
            double mn = L.dataMin - offset;
            dt.truncateToStep(mn);
            mn = std::trunc(mn / step) * step;
            double mx = std::trunc((mn + s) / step + 0.5) * step;
            if (mx < L.dataMax) {
                mx += step;
                mn = std::trunc((mx - s) / step) * step;
                // Bounded: each pass lowers by a whole step.
                for (int guard = 0; mn > L.dataMin && guard < 100000; ++guard)
                    mn -= step;
            }
            m_dMin = mn;
            m_dMax = mx;
        }
    }
    // The plot cannot show an empty or reversed range.
    if (!(m_dMax > m_dMin))
        m_dMax = m_dMin + std::max(1.0 / std::max(1, dt.getDivisor()), 1e-9);
    m_dSpan = m_dMax - m_dMin;
}
