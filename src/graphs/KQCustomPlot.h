#pragma once
// QCustomPlot without the whole of Qt. Its header includes the Print Support
// module header, which drags in every header of Qt Core, Gui, Widgets and
// Print Support and costs seconds in each file that plots; the plot's own
// declarations need none of them. Files that print include what they use.

#include <QtPrintSupport/qtprintsupportglobal.h>

#ifndef QT_QTPRINTSUPPORT_MODULE_H
#define QT_QTPRINTSUPPORT_MODULE_H
#include <qcustomplot.h>
#undef QT_QTPRINTSUPPORT_MODULE_H
#else
#include <qcustomplot.h>
#endif
