#pragma once
// Stored colours, apart from the plot so that a window that only paints a
// trace's colour does not need the plotting library.

#include <QColor>

// A stored Windows colour value (red in the low byte) as a QColor.
QColor FromColorRef(quint32 colorRef);
