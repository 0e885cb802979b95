/*
 * Shows the current colour as the icon of a tool button and offers a fixed palette in its popup
 * menu. A click on a swatch goes through SetColour, closes the popup and then emits colourChosen;
 * a direct call of SetColour changes the colour and icon without a signal.
 */
#include "graphs/KColorWell.h"

#include <QGridLayout>
#include <QMenu>
#include <QPixmap>
#include <QWidgetAction>

namespace {
const quint8 kPalette[24][3] = {{0, 0, 0},     {64, 64, 64},  {128, 128, 128}, {192, 192, 192}, {64, 0, 0},
                                {128, 0, 0},   {255, 0, 0},   {255, 0, 128},   {96, 32, 0},     {255, 128, 0},
                                {128, 128, 0}, {255, 215, 0}, {0, 64, 0},      {0, 128, 0},     {0, 192, 0},
                                {0, 255, 0},   {0, 0, 128},   {0, 0, 255},     {0, 128, 128},   {0, 128, 192},
                                {64, 0, 128},  {128, 0, 128}, {128, 0, 255},   {255, 0, 255}};

QIcon swatch(const QColor &c)
{
    QPixmap p(16, 16);
    p.fill(c);
    return QIcon(p);
}
} // namespace

// An index outside 0 to kColours - 1 gives an invalid QColor.
QColor KColorWell::PaletteColour(int index)
{
    if (index < 0 || index >= kColours)
        return {};
    return QColor(kPalette[index][0], kPalette[index][1], kPalette[index][2]);
}

KColorWell::KColorWell(QWidget *parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(this);
    auto *grid = new QWidget(menu);
    auto *lay = new QGridLayout(grid);
    lay->setSpacing(2);
    lay->setContentsMargins(4, 4, 4, 4);
    for (int i = 0; i < kColours; ++i) {
        auto *b = new QToolButton(grid);
        b->setIcon(swatch(PaletteColour(i)));
        b->setAutoRaise(true);
        // Filled row by row: index 6, the pure red, lands in row 1, column 2.
        lay->addWidget(b, i / 4, i % 4);
        connect(b, &QToolButton::clicked, this, [this, i, menu] {
            SetColour(PaletteColour(i));
            // A widget embedded in a menu does not close it when clicked, so the menu is hidden
            // here.
            menu->hide();
            emit colourChosen(m_colour);
        });
        m_swatches << b;
    }
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(grid);
    menu->addAction(action);
    setMenu(menu);
    // Draws the icon for the initial colour.
    SetColour(m_colour);
}

void KColorWell::SetColour(const QColor &c)
{
    m_colour = c;
    setIcon(swatch(c));
}
