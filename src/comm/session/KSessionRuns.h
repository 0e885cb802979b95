#pragma once
// The session's runs counted for the questions asked while they go on. A box
// reads a count when it is shown and again when it is answered: when the
// count moved, what the box was asked about has ended under it.
//
//   ends         every end: a download attempt, a monitoring ended or
//                stopping, the link gone. Read by "Abort download?" and by
//                the boxes of the connection and download agents.
//   monitorEnds  the ends of a monitoring and of the link only. Read by
//                "Abort session?" and by the poll agent's boxes and access
//                prompt: a download run and ended under them is part of the
//                monitoring they speak for.
//   starts       a download asked for, a monitoring set up. Read, with ends,
//                by a Yes kept for a close (Mark): it does not speak for a
//                run that started since.

#include <QtGlobal>

class KSessionRuns {
public:
    // What ran when a close was agreed to.
    struct Mark {
        quint32 ends = 0;
        quint32 starts = 0;
        bool operator==(const Mark &) const = default;
    };

    quint32 ends() const { return m_ends; }
    quint32 monitorEnds() const { return m_monitorEnds; }
    Mark mark() const { return {m_ends, m_starts}; }

    void ended(bool monitoringOrLink)
    {
        ++m_ends;
        if (monitoringOrLink)
            ++m_monitorEnds;
    }
    void started() { ++m_starts; }

private:
    quint32 m_ends = 0;
    quint32 m_monitorEnds = 0;
    quint32 m_starts = 0;
};
