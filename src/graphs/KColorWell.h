#pragma once
// A colour button whose popup is a grid of 24 fixed colours (4 columns, 6 rows).

#include <QColor>
#include <QToolButton>

class KColorWell : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kColours = 24;

    explicit KColorWell(QWidget *parent = nullptr);
    static QColor PaletteColour(int index);
    QColor Colour() const { return m_colour; }
    void SetColour(const QColor &c);
    // The swatch buttons of the popup, in palette order.
    QList<QToolButton *> Swatches() const { return m_swatches; }

signals:
    void colourChosen(const QColor &colour);

private:
    QColor m_colour = Qt::black;
    QList<QToolButton *> m_swatches;
};
