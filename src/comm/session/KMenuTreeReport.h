#pragma once
// The writer of a status report body from a controller type's menu tree. The
// operator console provides it; until one is installed, sites whose system
// table asks for it get the plain code list instead.

#include <QTextStream>

class KProxy;

class KMenuTreeReport {
public:
    virtual ~KMenuTreeReport() = default;
    // Writes the body of a status report into the open file.
    virtual void WriteMenuTreeStatusReport(KProxy &session, QTextStream &out) = 0;

    // The writer in use, or none (not owned).
    static KMenuTreeReport *instance();
    static void install(KMenuTreeReport *writer);
};
