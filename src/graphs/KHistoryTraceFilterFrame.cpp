/*
 * Lets the user edit trace settings, either those of one site's selected traces or the user
 * defaults kept in the root record. A frame window holds one KHistoryTraceFilterView with a
 * palette and a KHistoryTraceView row per trace. Rows edit m_edited, a copy of m_reference;
 * OnApply copies the edits to the references and calls onApplied, where the frame writes them to
 * the traces or the root record. The palette acts on the line sample in m_selected. Reset commands
 * travel by number through OnCommand to OnResetCommand of one row or of all rows.
 */
#include "graphs/KHistoryTraceFilterFrame.h"

#include "common/KActivityLog.h"
#include "common/KEventGuard.h"
#include "console/KValueEntry.h"
#include "graphs/KColorWell.h"
#include "graphs/KGraphCVFrame.h"
#include "graphs/KGraphManager.h"
#include "graphs/KGraphViewHistory.h"
#include "graphs/KGraphSite.h"
#include "graphs/KPlotAdapter.h"
#include "graphs/KRootTraceDefaults.h"
#include "platform/ui/MessageBox.h"
#include "shell/CMainFrame.h"
#include "sitedb/KSiteDBSeams.h"
#include "sitedb/KSysModel.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <optional>

namespace {

// A tool button's menu runs a nested event loop while it is open, as a box
// does: it is counted as one, so that no close or delete frees what the
// window edits under it.
class KCountedMenu : public QObject {
public:
    // The filter is a child of the menu it watches, so it goes when the menu goes and needs no
    // other owner. A null menu is accepted and ignored.
    static void Count(QMenu *menu)
    {
        if (menu)
            menu->installEventFilter(new KCountedMenu(menu));
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A second Show without a Hide between them must not count the menu twice, hence the test
        // of m_open. The filter returns false so that the menu still handles the event itself.
        if (event->type() == QEvent::Show && !m_open)
            m_open.emplace();
        else if (event->type() == QEvent::Hide)
            m_open.reset();
        return false;
    }

private:
    explicit KCountedMenu(QObject *menu) : QObject(menu) {}
    // Holds a value while the menu is visible. Destroying the filter releases it too, so a menu
    // deleted while open does not stay counted.
    std::optional<zen::MessageBoxService::Open> m_open;
};

// Column widths shared by the header and the rows, so that they line up.
constexpr int kNameWidth = 190;
constexpr int kDisplayWidth = 44;
constexpr int kSampleWidth = 48;
constexpr int kGroupWidth = 72;
constexpr int kLocationWidth = 92;
constexpr int kAutoWidth = 76;
constexpr int kEditWidth = 64;
constexpr int kToWidth = 18;
constexpr int kUnitsWidth = 64;
constexpr int kSpacing = 4;
constexpr int kRawTop = 0x7FFF; // raw values at or above 0x8000 mean "no data"

// Tooltips in the kit's HTML; Qt's rich text lacks the justify, picture and
// toolbar-image tags, so those become plain text.
QString qtTip(const QString &html)
{
    // Works on a copy in a fixed set of replacements. "<bmp idres=180 mask> Show:\t Always" loses
    // the picture tag and its tab becomes a space. Line ends have to become <br>, because rich
    // text treats them as plain white space and would join the lines.
    QString t = html;
    t.remove(QStringLiteral("<justify>"));
    t.remove(QStringLiteral("</justify>"));
    t.remove(QRegularExpression(QStringLiteral("<bmp [^>]*>")));
    t.replace(QStringLiteral("<ilst index=3>"), QStringLiteral("<b>Time Zoom</b>"));
    t.replace(QStringLiteral("<ilst index=2>"), QStringLiteral("<b>Zoom In</b>"));
    t.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    t.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return t;
}

const char kTipColour[] = "<center><h2>Trace Color</h2><br><hr color=blue></center><br><justify>Changes the currently "
                          "selected trace line type's color and the axis color for the trace.</justify>";
const char kTipMarker[] = "<center><h2>Trace Line Marker</h2><br><hr color=blue></center><br><justify>Changes the "
                          "currently selected trace line type's marker to this marker.</justify>";
const char kTipNone[] = "<center><h2>Trace Line Marker</h2><br><hr color=blue></center><br><justify>Changes the "
                        "currently selected trace line type's marker to none.</justify>";
const char kTipSize[] = "<center><h2>Trace Line Size</h2><br><hr color=blue></center><br><justify>Changes the "
                        "currently selected trace line type's line size to this line size.</justify>";
const char kTipReset[] = "<center><h2>Reset Menu</h2><br><hr color=blue></center><br><justify>Provides options to "
                         "reset all trace's configurations.</justify>";
const char kTipScreen[] = "<center><h2>Screen Line Menu</h2><br><hr color=blue></center><br><justify>Provides options "
                          "to reset all trace's screen line configurations.</justify>";
const char kTipPrinter[] = "<center><h2>Printer Line Menu</h2><br><hr color=blue></center><br><justify>Provides "
                           "options to reset all trace's printer line configurations.</justify>";

const char kTipDisplaySite[] =
    "<center><h2>Display Trace</h2><br><hr color=blue></center><br><bmp idres=180 mask> Show:\t Always show when "
    "trace is available.\r\n<bmp idres=181 mask> Hide:\t Do not show trace.";
// Defaults rows have a third choice, "Default", so several tips exist twice: the Site text for
// two-way or fixed choices and the Defaults text that also explains this one. build() of the row
// picks by m_bSiteMode.
const char kTipDisplayDefaults[] =
    "<center><h2>Display Trace</h2><br><hr color=blue></center><br><bmp idres=179 mask> Default: Allow program to "
    "decide.\r\n<bmp idres=180 mask> Show:\t Always show when trace is available.\r\n<bmp idres=181 mask> Hide:\t Do "
    "not show trace.";
const char kTipScreenLine[] = "<center><h2>Format Line for Screen</h2><br><hr color=blue></center><br><justify>Select "
                              "this to choose the trace's screen color, marker, and line width.</justify>";
const char kTipPrinterLine[] = "<center><h2>Format Line for Printing</h2><br><hr color=blue></center><br><justify>"
                               "Select this to choose the trace's print color, marker, and line width.</justify>";
const char kTipGroupSite[] =
    "<center><h2>Y Axis Group</h2><br><hr color=blue></center><br><justify>Select the Y Axis to display this trace "
    "in. Choices are <i><b>1</b></i> Top, <i><b>2</b></i> Middle, or <i><b>3</b></i> Bottom</justify><br><center><hr "
    "color=blue></center><br><justify><b>Notes:</b><br>If the trace does not have any data points in the current date "
    "range or zoom, the axis will not be shown.<br>If all of the traces in a group do not have any data points in the "
    "current date range or zoom, the entire group will not be shown.</justify>";
const char kTipGroupDefaults[] =
    "<center><h2>Y Axis Group</h2><br><hr color=blue></center><br><justify>Select the Y Axis to display this trace "
    "in. Choices are <i><b>1</b></i> Top, <i><b>2</b></i> Middle, <i><b>3</b></i> Bottom or <i><b>Default</b></i> to "
    "allow the program to choose for you.</justify><br><center><hr color=blue></center><br><justify><b>Notes:</b><br>"
    "If the trace does not have any data points in the current date range or zoom, the axis will not be shown.<br>If "
    "all of the traces in a group  do not have any data points in the current date range or zoom, the entire group "
    "will not be shown.</justify>";
const char kTipLocationSite[] =
    "<center><h2>Y Axis Location</h2><br><hr color=blue></center><br><justify>Select whether to display this trace's "
    "Y axis and which side to display it on.  Choices are: <i><b>Not Shown</b></i>, <i><b>Left</b></i>, or "
    "<i><b>Right</b></i>.</justify><br><center><hr color=blue></center><br><justify><b>Notes:</b><br>If the trace "
    "does not have any data points in the current date range or zoom, the axis will not be shown.<br>If all of the "
    "traces in a group  do not have any data points in the current date range or zoom, the entire group will not be "
    "shown.</justify>";
const char kTipLocationDefaults[] =
    "<center><h2>Y Axis Location</h2><br><hr color=blue></center><br><justify>Select whether to display this trace's "
    "Y axis and which side to display it on.  Choices are: <i><b>Not Shown</b></i>, <i><b>Left</b></i>, "
    "<i><b>Right</b></i>, or <i><b>Default</b></i> to allow the program to choose for you.</justify><br><center><hr "
    "color=blue></center><br><justify><b>Notes:</b><br>If the trace does not have any data points in the current date "
    "range or zoom, the axis will not be shown.<br>If all of the traces in a group  do not have any data points in the "
    "current date range or zoom, the entire group will not be shown.</justify>";
const char kTipAutoScale[] =
    "<center><h2>Auto-Scale</h2><br><hr color=blue></center><br><justify>\u00B7 Automatically adjusts the min and max "
    "points on the axis so you are zoomed in as close as possible while still seeing all of the points.<br>\u00B7 Does "
    "not zoom in more than the minimum span setting in order to keep proper perspective; zoom in too much and normally "
    "insignificant variations can look like large ones.<br>\u00B7 Attempts to offset multiple traces on the same Y "
    "Axis group so they are not on top of each other.<br>\u00B7 Adjusts the view if zooming with the <ilst index=3> "
    "tool, but not the <ilst index=2> tool.</justify><br><center><hr color=blue></center><br><justify><b>Note:</b> "
    "Even when disabled, if points are outside the set min and max, auto-scale will still adjust the initial min "
    "and/or max points so all points are visible.</justify>";
const char kTipTraceMenu[] = "<center><h2>Trace Menu</h2><br><hr color=blue></center><br><justify>Provides options to "
                             "reset this trace's configuration.</justify>";
const char kTipUnitToggle[] = "<center><h2>Unit Toggle</h2><br><hr color=blue></center><br><justify>Click to toggle "
                              "between different units for this trace type.</justify>";
const char kTipMinPoint[] =
    "<center><h2>Minimum Point</h2><br><hr color=blue></center><br><justify>When auto-scale is disabled, the axis will "
    "start at this value.</justify><br><center><hr color=blue></center><br><justify><b>Note:</b> If points are "
    "outside the set min and max, auto-scale will still adjust the initial min and/or max points so all points are "
    "visible.</justify>";
const char kTipMaxPoint[] =
    "<center><h2>Max Point</h2><br><hr color=blue></center><br><justify>When auto-scale is disabled, this value is "
    "used as the highest point on the axis.</justify><br><center><hr color=blue></center><br><justify><b>Note:</b> If "
    "points are outside the set min and max, auto-scale will still adjust the initial min and/or max points so all "
    "points are visible.</justify>";
const char kTipMinSpan[] =
    "<center><h2>Minimum Span</h2><br><hr color=blue></center><br><justify>Auto-Scale does not zoom in more than the "
    "minimum span in order to keep proper perspective; zoom in too much and normally insignificant variations can "
    "look like large ones.</justify>";

// The auto-scale tip contains characters outside ASCII, so tips are decoded as UTF-8. The menu
// texts are plain ASCII and go through fromLatin1.
QString tr8(const char *text)
{
    return QString::fromUtf8(text);
}

// The reset menus. Each entry: command (this trace's number), text.
struct MenuEntry {
    int command; // 0: separator
    const char *text;
};

const char kProgram[] = "Reset to Program Defaults";
const char kUser[] = "Reset to User Defaults";
const char kPrevious[] = "Reset to Previous Settings";
const char kCopyScreen[] = "Copy Screen Settings";

const MenuEntry kSiteTrace[] = {
    {KTraceCmd::ProgramTrace, kProgram}, {KTraceCmd::UserTrace, kUser}, {KTraceCmd::PreviousTrace, kPrevious}};
const MenuEntry kSiteScreen[] = {
    {KTraceCmd::ProgramScreen, kProgram}, {KTraceCmd::UserScreen, kUser}, {KTraceCmd::PreviousScreen, kPrevious}};
const MenuEntry kSitePrinter[] = {{KTraceCmd::ProgramPrinter, kProgram},
                                  {KTraceCmd::UserPrinter, kUser},
                                  {KTraceCmd::PreviousPrinter, kPrevious},
                                  {0, nullptr},
                                  {KTraceCmd::CopyScreenToPrinter, kCopyScreen}};
// The defaults tables have no "Reset to User Defaults" entry, because those defaults are what this
// window edits. Their program entries use separate command numbers, which OnResetCommand answers
// from KRootTraceDefaults instead of from the row's m_programDefaults.
const MenuEntry kDefaultsTrace[] = {{KTraceCmd::UserDefaultsProgramTrace, kProgram},
                                    {KTraceCmd::PreviousTrace, kPrevious}};
const MenuEntry kDefaultsScreen[] = {{KTraceCmd::UserDefaultsProgramScreen, kProgram},
                                     {KTraceCmd::PreviousScreen, kPrevious}};
const MenuEntry kDefaultsPrinter[] = {{KTraceCmd::UserDefaultsProgramPrinter, kProgram},
                                      {KTraceCmd::PreviousPrinter, kPrevious},
                                      {0, nullptr},
                                      {KTraceCmd::CopyScreenToPrinter, kCopyScreen}};

// Looks up the command without the all-traces offset, so one text serves a single trace and all
// traces. Commands without a text, such as the "Previous Settings" ones, get an empty status tip.
QString statusText(int command)
{
    switch (command) {
    case KTraceCmd::CopyScreenToPrinter:
        return QStringLiteral("Copy the screen's line settings to the printer's settings.");
    case KTraceCmd::ProgramPrinter:
        return QStringLiteral("Reset the printer settings to the program's default B&W values.");
    case KTraceCmd::UserPrinter:
        return QStringLiteral("Reset the printer settings to the user's default values.");
    case KTraceCmd::ProgramScreen:
        return QStringLiteral("Reset the screen settings to the program's default color values.");
    case KTraceCmd::UserScreen:
        return QStringLiteral("Reset the screen settings to the user's default values.");
    default:
        return {};
    }
}

// Adds one menu table to a menu; the array reference lets the compiler supply the table's length.
// The action's object name is its final command number as text, and that number is what run
// receives.
template <size_t N>
void addEntries(QMenu *menu, const MenuEntry (&entries)[N], int offset, const std::function<void(int)> &run)
{
    for (const MenuEntry &e : entries) {
        if (!e.command) {
            menu->addSeparator();
            continue;
        }
        QAction *a = menu->addAction(QString::fromLatin1(e.text));
        // An offset of 0 addresses the row whose menu was used. KTraceCmd::kAllTraces moves the
        // command into the range that OnCommand sends to all rows, and OnResetCommand subtracts it
        // again.
        const int id = e.command + offset;
        a->setObjectName(QString::number(id));
        a->setStatusTip(statusText(e.command));
        // The lambda keeps its own copy of run. The parameter is a reference to the caller's
        // function object, which may be gone when the menu entry is chosen.
        KEventGuard::Connect(a, &QAction::triggered, menu, QStringLiteral("Trace command %1").arg(id),
                             [run, id] { run(id); });
    }
}

// The three sub-menus of a trace popup ("Site Trace", "User Default Trace")
// or of the window's popup ("Site Traces", "User Default Traces").
struct Popups {
    QMenu *trace, *screen, *printer;
};

// Builds the three menus for one of four cases: a site or the user defaults, and one trace or all
// traces. The menus belong to parent; the caller decides whether they become sub-menus, as in a
// row, or menus of buttons, as in the palette.
Popups makePopups(QWidget *parent, bool site, bool all, const std::function<void(int)> &run)
{
    const int offset = all ? KTraceCmd::kAllTraces : 0;
    Popups p{new QMenu(site && all ? QStringLiteral("&Traces") : QStringLiteral("&Trace"), parent),
             new QMenu(QStringLiteral("&Screen Line"), parent), new QMenu(QStringLiteral("&Printer Line"), parent)};
    if (site) {
        addEntries(p.trace, kSiteTrace, offset, run);
        addEntries(p.screen, kSiteScreen, offset, run);
        addEntries(p.printer, kSitePrinter, offset, run);
    } else {
        addEntries(p.trace, kDefaultsTrace, offset, run);
        addEntries(p.screen, kDefaultsScreen, offset, run);
        addEntries(p.printer, kDefaultsPrinter, offset, run);
    }
    return p;
}

QLabel *fixedLabel(const QString &text, int width, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFixedWidth(width);
    return l;
}

// Packs the colour with red in the lowest byte: red 255, green 128, blue 0 gives 0x000080FF. This
// is the layout of m_crColor, and it differs from Qt's own QRgb order.
quint32 toColorRef(const QColor &c)
{
    return quint32(c.red()) | (quint32(c.green()) << 8) | (quint32(c.blue()) << 16);
}

// Compares the colour and the two stored indexes. Line width and marker shape, which painting
// uses, are not compared, so a change to them has to go through SetSizeIndex or SetMarkerIndex to
// be noticed.
bool sameLine(const KHistoryTraceLineConfig &a, const KHistoryTraceLineConfig &b)
{
    return a.m_crColor == b.m_crColor && a.m_nSize == b.m_nSize && a.m_nMarker == b.m_nMarker;
}

} // namespace

// ---------------------------------------------------------------- line samples

KHistoryTraceLineButton::KHistoryTraceLineButton(QWidget *parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

// Stores plain pointers that the button does not own, so the styles must outlive its use. A row
// passes addresses inside its m_edited and m_reference; later copies into those objects are
// therefore seen at the next redraw without attaching again. Palette samples pass no row and no
// reference.
bool KHistoryTraceLineButton::Attach(KHistoryTraceView *row, KHistoryTraceLineConfig *style,
                                     const KHistoryTraceLineConfig *reference)
{
    m_pRow = row;
    m_pStyle = style;
    m_pReference = reference;
    Redraw();
    return true;
}

bool KHistoryTraceLineButton::IsChanged() const
{
    // Without a reference there is nothing to differ from, so palette samples report no change.
    return m_pReference && m_pStyle && !sameLine(*m_pStyle, *m_pReference);
}

void KHistoryTraceLineButton::SetHighlight(bool on)
{
    if (m_bHighlight != on) {
        m_bHighlight = on;
        update();
    }
}

void KHistoryTraceLineButton::paintEvent(QPaintEvent *)
{
    // QCPScatterStyle draws through QCPPainter, so the sample uses QCustomPlot's own marker
    // drawing instead of a copy of it.
    QCPPainter p(this);
    const QRect r = rect();
    p.fillRect(r, palette().base());
    if (m_pStyle) {
        p.setRenderHint(QPainter::Antialiasing, true);
        const QColor c = FromColorRef(m_pStyle->m_crColor);
        const double y = r.height() / 2.0;
        p.setPen(QPen(c, m_pStyle->m_nLineWidth, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(3, y), QPointF(r.width() - 3, y));
        if (m_pStyle->m_bMarkerShown) {
            // The marker is centred on the line and drawn at twice its stored size: 3 becomes 6. A
            // style with m_nMarkerFill 0 gets a white inside, so the line does not show through
            // it.
            QCPScatterStyle s(MarkerShape(m_pStyle->m_nMarkerStyle), QPen(c, 1),
                              m_pStyle->m_nMarkerFill ? QBrush(c) : QBrush(Qt::white), m_pStyle->m_nMarkerSize * 2);
            s.applyTo(&p, QPen(c));
            s.drawShape(&p, QPointF(r.width() / 2.0, y));
        }
        // Smoothing helps the line and the marker but would blur the straight border drawn next.
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    // The selected line's sample and the palette entries that match it stand out.
    if (m_bHighlight) {
        p.setPen(QPen(palette().highlight().color(), 2));
        p.setBrush(Qt::NoBrush);
        // The pen is two pixels wide and centred on the rectangle, so the rectangle is moved in by
        // one pixel to keep the border inside the widget. The thin border below gives up one pixel
        // at the right and bottom, because drawRect paints there just outside the given size.
        p.drawRect(r.adjusted(1, 1, -1, -1));
    } else {
        p.setPen(QPen(palette().mid().color(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

void KHistoryTraceLineButton::mousePressEvent(QMouseEvent *event)
{
    // Other buttons go on to the base class, which lets the parent see them.
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// ---------------------------------------------------------------- rows

KHistoryTraceView::KHistoryTraceView(KHistoryTraceFilterView *owner, const KHistoryTrace &trace, QWidget *parent)
    : QWidget(parent), m_owner(owner), m_bSiteMode(true)
{
    m_nHCode = trace.GetHCode();
    m_strSuffix = trace.GetFieldNameSuffix();
    m_strName = trace.GetName();
    m_strTraceUnits = trace.GetUnits();
    // The row takes its own copy of the display type, so formatting does not reach back into the
    // trace while the window is open.
    trace.CurrentDisplayType().copyTo(m_traceDisplayType);
    trace.GetConfig().CopyTo(m_reference);
    // Must follow the copy: the copied config may still point at the source trace's display type,
    // and repoint() moves that pointer into this row. The program defaults below need the same
    // treatment, since a reset copies them into m_edited.
    repoint(m_reference);
    trace.m_programDefaults.CopyTo(m_programDefaults);
    repoint(m_programDefaults);
    build();
}

KHistoryTraceView::KHistoryTraceView(KHistoryTraceFilterView *owner, const KHistoryTraceConfigDefaults &defaults,
                                     QWidget *parent)
    : QWidget(parent), m_owner(owner), m_bSiteMode(false)
{
    m_nHCode = defaults.m_nChannel;
    m_strName = defaults.m_strName;
    defaults.CopyDefaultsTo(m_reference);
    // A default has no trace to take a display type from, so the type comes from the config's own
    // pair of units. m_programDefaults stays unfilled in this mode; OnResetCommand reads it for
    // site rows and uses KRootTraceDefaults for these.
    m_reference.m_pDisplayType = &m_reference.GetUnitDisplayType();
    build();
}

KHistoryTraceView::~KHistoryTraceView() = default;

// Makes a copied config independent of its source. A pointer into the config's own m_unitTypes is
// kept; a pointer to anything else, including another config's unit types, is sent to the row's
// m_traceDisplayType. It has to run after each CopyTo into a site row's config. Defaults rows are
// left alone, as they set the pointer from their chosen unit.
void KHistoryTraceView::repoint(KHistoryTraceConfig &c) const
{
    if (m_bSiteMode && c.m_pDisplayType != &c.m_unitTypes[0] && c.m_pDisplayType != &c.m_unitTypes[1])
        c.m_pDisplayType = const_cast<KDisplayTypeInfo *>(&m_traceDisplayType);
}

// Gives the type used to format and parse the row's values. The fallback covers the time before
// m_edited has a type of its own; there a unit other than 1 counts as unit 0.
const KDisplayTypeInfo &KHistoryTraceView::CurrentDisplayType() const
{
    if (m_edited.m_pDisplayType)
        return *m_edited.m_pDisplayType;
    return m_bSiteMode ? m_traceDisplayType : m_edited.m_unitTypes[m_edited.m_nUnit == 1 ? 1 : 0];
}

// Creates the row's widgets from left to right, using the widths the view's header also uses, so a
// column added here needs its counterpart there. No values are filled in yet: LoadFromReference
// does that once the view has created its buttons.
void KHistoryTraceView::build()
{
    setObjectName(QStringLiteral("traceRow"));
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 1, 0, 1);
    lay->setSpacing(kSpacing);

    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("traceMenu"));
    m_menuButton->setFixedWidth(kNameWidth);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_menuButton->setToolTip(qtTip(tr8(kTipTraceMenu)));
    m_traceMenu = new QMenu(m_bSiteMode ? QStringLiteral("Site Trace") : QStringLiteral("User Default Trace"), this);
    // The row is set before the command is passed on, because the view sends single-trace commands
    // to its current menu row and not to the sender of the signal.
    const Popups p = makePopups(m_traceMenu, m_bSiteMode, false, [this](int id) {
        m_owner->SetMenuRow(this);
        m_owner->OnCommand(id);
    });
    m_traceMenu->addMenu(p.trace);
    m_traceMenu->addMenu(p.screen);
    m_traceMenu->addMenu(p.printer);
    // The row whose menu was opened last receives the per-trace commands.
    connect(m_traceMenu, &QMenu::aboutToShow, this, [this] { m_owner->SetMenuRow(this); });
    KCountedMenu::Count(m_traceMenu);
    m_menuButton->setMenu(m_traceMenu);
    lay->addWidget(m_menuButton);

    auto *displayHolder = new QWidget(this);
    displayHolder->setFixedWidth(kDisplayWidth);
    auto *dh = new QHBoxLayout(displayHolder);
    dh->setContentsMargins(0, 0, 0, 0);
    m_display = new KTraceDisplayBox(displayHolder);
    m_display->setObjectName(QStringLiteral("display"));
    // The third state stands for "Default" and exists for user defaults alone; a site trace is
    // either shown or hidden.
    m_display->setTristate(!m_bSiteMode);
    m_display->setToolTip(qtTip(tr8(m_bSiteMode ? kTipDisplaySite : kTipDisplayDefaults)));
    m_display->onAdvance = [this] { OnDisplay(); };
    dh->addWidget(m_display, 0, Qt::AlignHCenter);
    lay->addWidget(displayHolder);

    // Runs over the addresses of the two members, so one body creates both samples. The click
    // handler keeps such an address and reads the button from it when clicked; this holds because
    // the members live as long as the row.
    for (KHistoryTraceLineButton **s : {&m_screen, &m_printer}) {
        auto *holder = new QWidget(this);
        holder->setFixedWidth(kSampleWidth);
        auto *h = new QHBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, 0);
        *s = new KHistoryTraceLineButton(holder);
        h->addWidget(*s);
        lay->addWidget(holder);
        connect(*s, &KHistoryTraceLineButton::clicked, this, [this, s] { m_owner->SelectLine(*s); });
    }
    m_screen->setObjectName(QStringLiteral("screenSample"));
    m_printer->setObjectName(QStringLiteral("printerSample"));
    m_screen->setToolTip(qtTip(tr8(kTipScreenLine)));
    m_printer->setToolTip(qtTip(tr8(kTipPrinterLine)));

    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("group"));
    m_group->setFixedWidth(kGroupWidth);
    // The item data is the stored group number, one less than the number shown. Code reads and
    // selects by this data and not by the text.
    m_group->addItem(QStringLiteral("1"), 0);
    m_group->addItem(QStringLiteral("2"), 1);
    m_group->addItem(QStringLiteral("3"), 2);
    m_location = new QComboBox(this);
    m_location->setObjectName(QStringLiteral("location"));
    m_location->setFixedWidth(kLocationWidth);
    m_location->addItem(QStringLiteral("Not Shown"), 0);
    m_location->addItem(QStringLiteral("Left"), 1);
    m_location->addItem(QStringLiteral("Right"), 2);
    if (!m_bSiteMode) {
        // Added last, so "Default" is at index 3 and the positions of the first three entries are
        // the same in both modes.
        m_group->addItem(QStringLiteral("Default"), -1);
        m_location->addItem(QStringLiteral("Default"), -1);
    }
    m_group->setToolTip(qtTip(tr8(m_bSiteMode ? kTipGroupSite : kTipGroupDefaults)));
    m_location->setToolTip(qtTip(tr8(m_bSiteMode ? kTipLocationSite : kTipLocationDefaults)));
    // The activated signal comes from a choice by the user and not from setCurrentIndex, so
    // RefreshControls can set the lists without being taken for an edit. The check box below uses
    // clicked for the same reason.
    connect(m_group, &QComboBox::activated, this, &KHistoryTraceView::OnGroupChange);
    connect(m_location, &QComboBox::activated, this, &KHistoryTraceView::OnLocationChange);
    lay->addWidget(m_group);
    lay->addWidget(m_location);

    auto *autoHolder = new QWidget(this);
    autoHolder->setFixedWidth(kAutoWidth);
    auto *ah = new QHBoxLayout(autoHolder);
    ah->setContentsMargins(0, 0, 0, 0);
    m_autoScale = new QCheckBox(autoHolder);
    m_autoScale->setObjectName(QStringLiteral("autoScale"));
    m_autoScale->setToolTip(qtTip(tr8(kTipAutoScale)));
    ah->addWidget(m_autoScale, 0, Qt::AlignHCenter);
    connect(m_autoScale, &QCheckBox::clicked, this, [this] { OnAutoScale(); });
    lay->addWidget(autoHolder);

    // This label takes the place of the minimum field and the word "to", so it gets their width
    // plus the gap between them: 64 + 18 + 4 = 86. The maximum field therefore stays in place when
    // auto-scale is switched.
    m_minSpanLabel = fixedLabel(QStringLiteral("Min Span:"), kEditWidth + kToWidth + kSpacing, this);
    m_minSpanLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_min = new QLineEdit(this);
    m_min->setObjectName(QStringLiteral("minimum"));
    m_min->setFixedWidth(kEditWidth);
    m_toLabel = fixedLabel(QStringLiteral("to"), kToWidth, this);
    m_toLabel->setAlignment(Qt::AlignCenter);
    m_max = new QLineEdit(this);
    m_max->setObjectName(QStringLiteral("maximum"));
    m_max->setFixedWidth(kEditWidth);
    m_unitsLabel = fixedLabel(QString(), kUnitsWidth, this);
    m_unitsLabel->setObjectName(QStringLiteral("units"));
    m_unitToggle = new QPushButton(this);
    m_unitToggle->setObjectName(QStringLiteral("unitToggle"));
    m_unitToggle->setFixedWidth(kUnitsWidth);
    // The signal is sent on Enter and on loss of focus, so a value is checked when the user leaves
    // the field and not at each key.
    connect(m_min, &QLineEdit::editingFinished, this, &KHistoryTraceView::OnMinKillFocus);
    connect(m_max, &QLineEdit::editingFinished, this, &KHistoryTraceView::OnMaxKillFocus);
    connect(m_unitToggle, &QPushButton::clicked, this, &KHistoryTraceView::OnUnitToggle);
    for (QWidget *w :
         std::initializer_list<QWidget *>{m_minSpanLabel, m_min, m_toLabel, m_max, m_unitsLabel, m_unitToggle})
        lay->addWidget(w);
    lay->addStretch(1);
}

// Begins with the plain signed number, so there is a readable text even if the display type leaves
// it untouched.
QString KHistoryTraceView::format(qint32 raw) const
{
    QString text = QString::number(qint16(raw));
    CurrentDisplayType().formatRaw(quint16(raw), text, false);
    return text;
}

// A site row shows the units its trace had when the window was built. A defaults row takes them
// from the chosen unit, so OnUnitToggle has to call this again.
void KHistoryTraceView::updateTitle()
{
    const QString units = m_bSiteMode ? m_strTraceUnits : zenUnitsText(m_edited.GetUnitDisplayType().m_units);
    m_menuButton->setText(QStringLiteral("%1 (%2)").arg(m_strName, units));
}

// Puts the row back to its reference and fills the widgets. The copy is repointed before any value
// is formatted, and the samples are attached to m_edited so that palette changes land in the copy
// and not in the reference.
void KHistoryTraceView::LoadFromReference()
{
    m_unitsLabel->hide();
    m_unitToggle->hide();
    // Switching units makes sense when the two unit types really differ, and it is offered for
    // user defaults alone.
    const bool toggle = !m_bSiteMode && m_reference.m_unitTypes[0].m_units != m_reference.m_unitTypes[1].m_units;
    // Besides greying the button, this state tells layoutAutoScale whether to show the button or
    // the label, so it must be set before RefreshControls.
    m_unitToggle->setEnabled(toggle);
    m_unitToggle->setToolTip(toggle ? qtTip(tr8(kTipUnitToggle)) : QString());
    m_reference.CopyTo(m_edited);
    repoint(m_edited);
    m_screen->Attach(this, &m_edited.m_screenLine, &m_reference.m_screenLine);
    m_printer->Attach(this, &m_edited.m_printerLine, &m_reference.m_printerLine);
    updateTitle();
    RefreshControls();
}

// Shows m_edited in all the row's widgets, after loading and after a reset. It reads the config
// and formats the texts again, so a command that changes m_edited needs no widget code of its own.
void KHistoryTraceView::RefreshControls()
{
    m_screen->Redraw();
    m_printer->Redraw();
    // Site rows know 0 and 1. A stored 2 or -1, which has a meaning in the defaults, is turned
    // into 0 in the edited copy.
    if (m_bSiteMode && (m_edited.m_nIsShown < 0 || m_edited.m_nIsShown > 1))
        m_edited.m_nIsShown = 0;
    m_display->setCheckState(m_edited.m_nIsShown == 1   ? Qt::Checked
                             : m_edited.m_nIsShown == 2 ? Qt::PartiallyChecked
                                                        : Qt::Unchecked);
    m_autoScale->setChecked(m_edited.m_bAutoScale != 0);
    m_strMinText = format(m_edited.m_nMinY);
    m_strMaxText = format(m_edited.m_nMaxY);
    m_strMinSpanText = format(m_edited.m_nMinSpan);
    updateTitle();
    layoutAutoScale();
    auto select = [](QComboBox *list, int value) {
        // Finds the entry by stored value. A value without an entry, such as 7, leaves the list
        // with nothing selected instead of showing a wrong choice.
        const int i = list->findData(value);
        list->setCurrentIndex(i >= 0 ? i : (value == -1 ? 3 : -1));
    };
    select(m_group, m_edited.m_nYAxisGroup);
    select(m_location, m_edited.m_nYAxisLocation);
    m_owner->UpdateApplyButton();
}

// Shows the fields that fit the scaling mode. The right-hand field has two roles: the minimum span
// with auto-scale and the upper limit without it. OnMaxKillFocus uses the same flag to decide
// which value the text belongs to, so both must keep to the same rule.
void KHistoryTraceView::layoutAutoScale()
{
    // The units appear either as a button or as a label, depending on whether they can be
    // switched. The other widget is hidden so that both do not take up the same column.
    QWidget *units = m_unitToggle->isEnabled() ? static_cast<QWidget *>(m_unitToggle) : m_unitsLabel;
    QWidget *other = units == m_unitToggle ? static_cast<QWidget *>(m_unitsLabel) : m_unitToggle;
    other->hide();
    if (m_edited.m_bAutoScale) {
        m_minSpanLabel->show();
        m_max->setText(m_strMinSpanText);
        m_max->show();
        m_min->hide();
        m_toLabel->hide();
        const QString text = zenUnitsText(CurrentDisplayType().m_units);
        m_unitsLabel->setText(text);
        m_unitToggle->setText(text);
        units->show();
        m_max->setToolTip(qtTip(tr8(kTipMinSpan)));
        m_min->setToolTip(QString());
    } else if (m_bSiteMode) {
        m_min->setText(m_strMinText);
        m_min->show();
        m_toLabel->show();
        m_max->setText(m_strMaxText);
        m_max->show();
        m_minSpanLabel->hide();
        m_unitsLabel->setText(m_strTraceUnits);
        units->show();
        m_min->setToolTip(qtTip(tr8(kTipMinPoint)));
        m_max->setToolTip(qtTip(tr8(kTipMaxPoint)));
    } else {
        // Channel defaults carry no limits.
        for (QWidget *w : std::initializer_list<QWidget *>{m_min, m_max, m_minSpanLabel, m_toLabel, units})
            w->hide();
    }
}

// Steps the display state itself and then sets the box from it, so the config leads and the box
// follows. A site row goes 0, 1, 0; a defaults row goes 0, 1, 2, 0, shown as empty, ticked and
// partly ticked.
void KHistoryTraceView::OnDisplay()
{
    if (m_bSiteMode) {
        m_edited.m_nIsShown = m_edited.m_nIsShown == 0 ? 1 : 0;
    } else {
        m_edited.m_nIsShown += 1;
        // After 2 the counter reaches 3 and starts again at 0; damaged values end at 0 in the same
        // way.
        if (m_edited.m_nIsShown < 0 || m_edited.m_nIsShown > 2)
            m_edited.m_nIsShown = 0;
    }
    m_display->setCheckState(m_edited.m_nIsShown == 1   ? Qt::Checked
                             : m_edited.m_nIsShown == 2 ? Qt::PartiallyChecked
                                                        : Qt::Unchecked);
    changed();
}

void KHistoryTraceView::OnAutoScale()
{
    m_edited.m_bAutoScale = m_autoScale->isChecked() ? 1 : 0;
    // The flag must already hold the new value here, since it decides what the shared right-hand
    // field shows.
    layoutAutoScale();
    changed();
}

void KHistoryTraceView::OnGroupChange(int index)
{
    // Index -1 means no entry, which has no data to store.
    if (index >= 0) {
        m_edited.m_nYAxisGroup = m_group->itemData(index).toInt();
        changed();
    }
}

void KHistoryTraceView::OnLocationChange(int index)
{
    if (index >= 0) {
        m_edited.m_nYAxisLocation = m_location->itemData(index).toInt();
        changed();
    }
}

void KHistoryTraceView::OnMinKillFocus()
{
    // With auto-scale on, the minimum field is hidden and holds an old text, so it must not be
    // read. The same holds for defaults rows, which have no limits.
    if (!m_edited.m_bAutoScale && !m_min->isHidden() && ParseValue(m_min, m_min->text(), MinY))
        changed();
}

void KHistoryTraceView::OnMaxKillFocus()
{
    if (m_max->isHidden())
        return;
    // The text is a minimum span here and an upper limit in the other branch. The target passed to
    // ParseValue chooses both the field to store and the range to check.
    if (m_edited.m_bAutoScale) {
        if (ParseValue(m_max, m_max->text(), MinSpan))
            changed();
    } else if (m_bSiteMode) {
        if (ParseValue(m_max, m_max->text(), MaxY))
            changed();
    }
}

// Checks typed text and stores it as a raw value. Text that is no number leaves the stored value
// as it is and is replaced by that value's formatted form. A number out of range brings up a box
// and restores the last accepted text. False means that nothing was taken, because of the range or
// because a check was already running; after true the caller updates the Apply button.
bool KHistoryTraceView::ParseValue(QLineEdit *edit, const QString &text, Target target)
{
    // The range box takes the focus from the field, which sends editingFinished once more and
    // would open a second box. The flag stops this, so each later way out has to clear it.
    if (m_bParsing)
        return false;
    m_bParsing = true;
    qint32 *field = target == MinY ? &m_edited.m_nMinY : target == MaxY ? &m_edited.m_nMaxY : &m_edited.m_nMinSpan;
    QString *shown = target == MinY ? &m_strMinText : target == MaxY ? &m_strMaxText : &m_strMinSpanText;
    const KDisplayTypeInfo &dt = CurrentDisplayType();
    double number = 0;
    if (KValueEntry::ParseNumber(text, number)) {
        const KValueEntry::Raw r = KValueEntry::ConvertValueToRaw(number, dt.m_argType);
        // Where the conversion gives no kind for this display type, the number is rounded to a
        // whole one: 12.6 becomes 13.
        const qint64 v = r.kind == KValueEntry::KindNone ? qint64(std::llround(number)) : r.value;
        qint64 lo, hi, shownLo, shownHi;
        qint64 raw = v;
        bool ok;
        if (dt.m_scaled) {
            // For a scaled type the typed number is in engineering units and may run from the
            // offset to the offset plus the scale. Offset -50 and scale 300 allow -50 to 250. With
            // a negative offset the scale is read as a signed 16-bit number.
            lo = dt.m_offset;
            hi = dt.m_offset + (dt.m_offset < 0 ? qint64(qint16(dt.m_scale)) : qint64(dt.m_scale));
            shownLo = lo;
            shownHi = hi;
            // Conversion to raw is done for values inside the range alone. The comparisons below
            // begin with ok, so an unconverted number is not compared with a raw limit.
            ok = v >= lo && v <= hi;
            if (ok)
                raw = dt.engToRaw(int(v));
            if (target == MinY) {
                // The box should name the range that is really open, so the other limit narrows
                // it: with a maximum of 200, a new minimum is offered up to 200. The order is
                // checked on raw values and equal limits are refused, since the axis needs some
                // height.
                shownHi = std::min<qint64>(hi, dt.rawToEng(quint16(m_edited.m_nMaxY)));
                ok = ok && raw < m_edited.m_nMaxY;
            } else if (target == MaxY) {
                shownLo = std::max<qint64>(lo, dt.rawToEng(quint16(m_edited.m_nMinY)));
                ok = ok && raw > m_edited.m_nMinY;
            }
        } else {
            // Raw values hold 15 bits (the top bit marks missing data); the
            // limits must also keep their order.
            lo = shownLo = 0;
            hi = shownHi = kRawTop;
            ok = v >= lo && v <= hi;
            if (target == MinY) {
                shownHi = std::min<qint64>(hi, m_edited.m_nMaxY);
                ok = ok && v < m_edited.m_nMaxY;
            } else if (target == MaxY) {
                shownLo = std::max<qint64>(lo, m_edited.m_nMinY);
                ok = ok && v > m_edited.m_nMinY;
            }
        }
        // The bounds start as plain numbers and are then formatted by the display type, so the
        // user reads them in the notation of the field.
        if (!ok) {
            QString a = QString::number(shownLo), b = QString::number(shownHi);
            dt.formatEng(int(shownLo), a);
            dt.formatEng(int(shownHi), b);
            zenMessageBox(QStringLiteral("Value out of range.\n <%1 to %2>").arg(a, b), QString(), MB_OK);
            // Goes back to the last accepted text, not to an empty field, so that field and stored
            // value agree again.
            edit->setText(*shown);
            m_bParsing = false;
            return false;
        }
        *field = qint32(raw & 0xFFFF);
    }
    *shown = format(*field);
    // The stored value is written back in its normal form, so the user sees what was kept after
    // rounding to a raw step.
    edit->setText(*shown);
    m_bParsing = false;
    return true;
}

// Changes the unit in which the span is read and shown. The raw m_nMinSpan stays the same, so
// switching twice brings back the same text. The two limits are not formatted again because
// defaults rows, the ones that can switch, do not show them.
void KHistoryTraceView::OnUnitToggle()
{
    if (!m_unitToggle->isEnabled())
        return;
    m_edited.m_nUnit = m_edited.m_nUnit == 0 ? 1 : 0;
    // The pointer has to follow m_nUnit; otherwise the next typed value would be converted with
    // the old unit.
    m_edited.m_pDisplayType = &m_edited.GetUnitDisplayType();
    updateTitle();
    m_strMinSpanText = format(m_edited.m_nMinSpan);
    layoutAutoScale();
    changed();
}

void KHistoryTraceView::changed()
{
    m_owner->UpdateApplyButton();
}

// Compares the fields this window can edit. The display type pointer is left out, because it can
// point into each copy's own unit types and so differ while the settings are equal. A newly
// editable field has to be added here, or changing it would not enable Apply.
bool KHistoryTraceView::IsModified() const
{
    const KHistoryTraceConfig &e = m_edited, &r = m_reference;
    return !sameLine(e.m_screenLine, r.m_screenLine) || !sameLine(e.m_printerLine, r.m_printerLine) ||
           e.m_bAutoScale != r.m_bAutoScale || e.m_nMinSpan != r.m_nMinSpan || e.m_nMinY != r.m_nMinY ||
           e.m_nMaxY != r.m_nMaxY || e.m_nIsShown != r.m_nIsShown || e.m_nUnit != r.m_nUnit ||
           e.m_nYAxisGroup != r.m_nYAxisGroup || e.m_nYAxisLocation != r.m_nYAxisLocation;
}

// Replaces the comparison base and leaves m_edited alone. The frame uses this when storing failed:
// the edits differ from the reference again and can be applied once more.
void KHistoryTraceView::TakeReference(const KHistoryTraceConfig &config)
{
    config.CopyTo(m_reference);
    repoint(m_reference);
}

// Carries out one reset or copy on m_edited; apart from Apply, no command changes the reference.
// Most cases copy a whole config or a single line from one of three sources: the program's
// defaults, the user's defaults, or m_reference, the state last applied. Nothing is stored until
// Apply, so a reset can itself be undone with "Previous Settings".
void KHistoryTraceView::OnResetCommand(int command)
{
    // Apply copies the other way, from the edits to the reference. The widgets already show these
    // values, so just the button is updated.
    if (command == KTraceCmd::Apply) {
        m_edited.CopyTo(m_reference);
        repoint(m_reference);
        m_owner->UpdateApplyButton();
        return;
    }
    // Commands for all traces have the same meaning per row, so the offset is removed and one
    // switch serves both menus.
    if (command >= KTraceCmd::FirstAll)
        command -= KTraceCmd::kAllTraces;
    KHistoryTraceConfig &e = m_edited;
    KSysRootModel *root = m_owner->GetRoot();
    // Stays null for defaults rows and when the manager or its site is gone; the user-default
    // commands of a site row then change nothing.
    KTraceDefaultsSource *site = nullptr;
    if (m_bSiteMode)
        if (KGraphManager *m = m_owner->GetGraphManager(); m && m->GetSite())
            site = m->GetSite()->GetTraceDefaults();
    // The site's user defaults (by the trace's channel key; a site trace has none).
    auto siteUserLine = [&](int line) {
        if (!site)
            return;
        // The source fills in a whole trace config, but just one line is wanted. It works on a
        // copy, from which the screen line (0) or the printer line (1) is taken, so scaling and
        // axis settings stay as edited.
        KHistoryTraceConfig t;
        e.CopyTo(t);
        if (site->ApplyUserTraceDefaults(t))
            t.GetLineConfig(quint8(line))->CopyTo(*e.GetLineConfig(quint8(line)));
    };
    auto userLine = [&](int line) {
        if (m_bSiteMode)
            siteUserLine(line);
        else
            KRootTraceDefaults::ApplyUserLineDefaults(root, e, line);
    };
    switch (command) {
    case KTraceCmd::CopyScreenToPrinter:
        e.m_screenLine.CopyTo(e.m_printerLine);
        break;
    case KTraceCmd::UserDefaultsProgramPrinter:
        KRootTraceDefaults::ApplyProgramLineDefaults(e, 1);
        break;
    case KTraceCmd::ProgramPrinter:
        if (m_bSiteMode)
            m_programDefaults.m_printerLine.CopyTo(e.m_printerLine);
        break;
    case KTraceCmd::UserPrinter:
        userLine(1);
        break;
    case KTraceCmd::PreviousPrinter:
        m_reference.m_printerLine.CopyTo(e.m_printerLine);
        break;
    case KTraceCmd::UserDefaultsProgramScreen:
        KRootTraceDefaults::ApplyProgramLineDefaults(e, 0);
        break;
    case KTraceCmd::ProgramScreen:
        if (m_bSiteMode)
            m_programDefaults.m_screenLine.CopyTo(e.m_screenLine);
        break;
    case KTraceCmd::UserScreen:
        userLine(0);
        break;
    case KTraceCmd::PreviousScreen:
        m_reference.m_screenLine.CopyTo(e.m_screenLine);
        break;
    case KTraceCmd::UserDefaultsProgramTrace:
        KRootTraceDefaults::ApplyProgramTraceDefaults(e);
        // For a defaults row the program defaults may have changed the unit, so the display type
        // is set again from the config's own pair. A site row keeps the pointer it had.
        m_edited.m_pDisplayType = m_bSiteMode ? m_edited.m_pDisplayType : &m_edited.GetUnitDisplayType();
        break;
    case KTraceCmd::ProgramTrace:
        if (m_bSiteMode) {
            m_programDefaults.CopyTo(e);
            // Without this, m_edited could keep a pointer into m_programDefaults' unit types
            // instead of its own or the row's type.
            repoint(e);
        }
        break;
    case KTraceCmd::UserTrace:
        if (m_bSiteMode) {
            if (site)
                site->ApplyUserTraceDefaults(e);
        } else {
            KRootTraceDefaults::ApplyUserTraceDefaults(root, e);
            m_edited.m_pDisplayType = &m_edited.GetUnitDisplayType();
        }
        break;
    case KTraceCmd::PreviousTrace:
        m_reference.CopyTo(e);
        repoint(e);
        break;
    default:
        // Unknown commands leave without touching the widgets.
        return;
    }
    // Shows the changed config and, through the owner, updates the Apply button. The palette is
    // not touched here; OnCommand brings it up to date after the rows are done.
    RefreshControls();
}

// ---------------------------------------------------------------- window contents

KHistoryTraceFilterView::KHistoryTraceFilterView(KGraphManager *manager, QWidget *parent)
    : QWidget(parent), m_bSiteMode(true), m_manager(manager)
{
    build();
}

KHistoryTraceFilterView::KHistoryTraceFilterView(KSysRootModel *root, QWidget *parent)
    : QWidget(parent), m_bSiteMode(false), m_root(root)
{
    build();
}

KHistoryTraceFilterView::~KHistoryTraceFilterView() = default;

KGraphManager *KHistoryTraceFilterView::GetGraphManager() const
{
    return m_manager.data();
}

// Creates the palette, the rows and the buttons in that order. Markers and sizes in the palette
// are ordinary line samples, each with its own style object in m_markerStyles or m_sizeStyles. The
// rows get their values at the end, when the widgets they report to exist.
void KHistoryTraceFilterView::build()
{
    setObjectName(QStringLiteral("KHistoryTraceFilterView"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(10);

    // The palette: colour, markers, "None", sizes and the menus for all traces.
    auto *palette = new QVBoxLayout;
    palette->setSpacing(6);
    m_colour = new KColorWell(this);
    m_colour->setObjectName(QStringLiteral("colour"));
    m_colour->setText(QStringLiteral("Color"));
    m_colour->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_colour->setToolTip(qtTip(tr8(kTipColour)));
    connect(m_colour, &KColorWell::colourChosen, this, &KHistoryTraceFilterView::OnColourChanged);
    KCountedMenu::Count(m_colour->menu());
    palette->addWidget(m_colour);

    auto *markers = new QGroupBox(QStringLiteral("Marker"), this);
    auto *grid = new QGridLayout(markers);
    grid->setSpacing(3);
    // Markers are numbered from 1, with 0 for none, while the arrays start at 0; hence m - 1.
    // Marker 6 uses style 5 and sits in row 1, column 1 of the four-column grid.
    for (int m = 1; m <= 16; ++m) {
        m_markerStyles[m - 1].SetMarkerIndex(m);
        auto *b = new KHistoryTraceLineButton(markers);
        b->setObjectName(QStringLiteral("marker%1").arg(m));
        b->setToolTip(qtTip(tr8(kTipMarker)));
        b->Attach(nullptr, &m_markerStyles[m - 1], nullptr);
        connect(b, &KHistoryTraceLineButton::clicked, this, [this, m] { SelectMarker(m); });
        grid->addWidget(b, (m - 1) / 4, (m - 1) % 4);
        m_markerSamples.push_back(b);
    }
    m_none = new QPushButton(QStringLiteral("None"), markers);
    m_none->setObjectName(QStringLiteral("none"));
    m_none->setCheckable(true);
    m_none->setToolTip(qtTip(tr8(kTipNone)));
    // A click flips a checkable button by itself, even when no line is selected or the line
    // already has no marker. The state is therefore set again from the selected line, so the
    // button shows the fact and not the click.
    connect(m_none, &QPushButton::clicked, this, [this] {
        SelectMarker(0);
        m_none->setChecked(m_selected && m_selected->GetStyle()->m_nMarker == 0);
    });
    grid->addWidget(m_none, 4, 0, 1, 4);
    palette->addWidget(markers);

    auto *sizes = new QGroupBox(QStringLiteral("Line Size"), this);
    auto *sizeLay = new QVBoxLayout(sizes);
    sizeLay->setSpacing(3);
    // The style index runs from 0 to 2, while names and SelectSize count from 1 to 3.
    for (int i = 0; i < 3; ++i) {
        m_sizeStyles[i].SetSizeIndex(i);
        auto *b = new KHistoryTraceLineButton(sizes);
        b->setObjectName(QStringLiteral("size%1").arg(i + 1));
        b->setToolTip(qtTip(tr8(kTipSize)));
        b->Attach(nullptr, &m_sizeStyles[i], nullptr);
        connect(b, &KHistoryTraceLineButton::clicked, this, [this, i] { SelectSize(i + 1); });
        sizeLay->addWidget(b, 0, Qt::AlignHCenter);
        m_sizeSamples.push_back(b);
    }
    palette->addWidget(sizes);

    auto run = [this](int id) { OnCommand(id); };
    // With the all-traces flag the commands carry the offset, so they reach all rows and need no
    // menu row.
    const Popups all = makePopups(this, m_bSiteMode, true, run);
    struct MenuButton {
        QToolButton **button;
        const char *text, *tip, *name;
        QMenu *menu;
    };
    // Each entry holds the address of the member that receives the new button, which lets one loop
    // body create all three.
    for (const MenuButton &mb : {MenuButton{&m_reset, "Reset", kTipReset, "reset", all.trace},
                                 MenuButton{&m_screenMenu, "Screen", kTipScreen, "screenMenu", all.screen},
                                 MenuButton{&m_printerMenu, "Printer", kTipPrinter, "printerMenu", all.printer}}) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(mb.name));
        b->setText(QString::fromLatin1(mb.text));
        b->setToolTip(qtTip(tr8(mb.tip)));
        b->setPopupMode(QToolButton::InstantPopup);
        KCountedMenu::Count(mb.menu);
        b->setMenu(mb.menu);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        palette->addWidget(b);
        *mb.button = b;
    }
    palette->addStretch(1);
    outer->addLayout(palette);

    // The header, the rows and the buttons.
    auto *right = new QVBoxLayout;
    right->setSpacing(5);
    auto *header = new QHBoxLayout;
    header->setSpacing(kSpacing);
    header->setContentsMargins(4, 0, 0, 0);
    auto *name = fixedLabel(QStringLiteral("Trace Name"), kNameWidth, this);
    name->setObjectName(QStringLiteral("nameHeader"));
    name->setFrameShape(QFrame::StyledPanel);
    header->addWidget(name);
    header->addWidget(fixedLabel(QStringLiteral("Display"), kDisplayWidth, this));
    header->addWidget(fixedLabel(QStringLiteral("Screen"), kSampleWidth, this));
    header->addWidget(fixedLabel(QStringLiteral("Printer"), kSampleWidth, this));
    auto *yAxis = new QGroupBox(QStringLiteral("Y Axis"), this);
    auto *yLay = new QHBoxLayout(yAxis);
    yLay->setContentsMargins(2, 0, 2, 0);
    yLay->setSpacing(kSpacing);
    // The box adds a margin of 2 on each side. The first and last label in it give up that much,
    // so the three columns together stay as wide as those of the rows.
    yLay->addWidget(fixedLabel(QStringLiteral("Group"), kGroupWidth - 2, yAxis));
    yLay->addWidget(fixedLabel(QStringLiteral("Location"), kLocationWidth, yAxis));
    yLay->addWidget(fixedLabel(QStringLiteral("Auto-Scale"), kAutoWidth - 2, yAxis));
    header->addWidget(yAxis);
    header->addWidget(new QLabel(m_bSiteMode ? QStringLiteral("Limits") : QString(), this));
    header->addStretch(1);
    right->addLayout(header);

    m_area = new QScrollArea(this);
    m_area->setObjectName(QStringLiteral("rows"));
    m_area->setWidgetResizable(true);
    // There is no way to scroll sideways, so fixSize() has to make the area as wide as the rows
    // plus the vertical scroll bar.
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsBox = new QWidget(m_area);
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(4, 2, 4, 2);
    m_rowsLayout->setSpacing(0);
    addRows();
    m_rowsLayout->addStretch(1);
    m_area->setWidget(m_rowsBox);
    right->addWidget(m_area, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_apply = new QPushButton(QStringLiteral("Apply"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_apply->setObjectName(QStringLiteral("apply"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_ok->setDefault(true);
    // Applying saves to the site's files: a failure is reported here and the window stays.
    KEventGuard::Connect(m_ok, &QPushButton::clicked, this, QStringLiteral("Trace settings OK"), [this] {
        OnApply();
        if (onClose)
            onClose();
    });
    KEventGuard::Connect(m_apply, &QPushButton::clicked, this, &KHistoryTraceFilterView::OnApply,
                         QStringLiteral("Trace settings Apply"));
    // Nothing has to be undone: the edits live in the rows and vanish with the window, while
    // earlier applied changes stay.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (onClose)
            onClose();
    });
    for (QPushButton *b : {m_ok, m_apply, m_cancel})
        buttons->addWidget(b);
    right->addLayout(buttons);
    outer->addLayout(right, 1);

    // Loading a row calls back into UpdateApplyButton, which looks at all rows, including those
    // not loaded yet. The call after the loop sets the state that counts.
    for (KHistoryTraceView *row : m_rows)
        row->LoadFromReference();
    UpdateApplyButton();
}

// Creates one row per trace or per stored default, in the order of the source. The rows copy what
// they need, so the list is fixed when the window is built; traces added later get no row until a
// new window is made.
void KHistoryTraceFilterView::addRows()
{
    int next = 500;
    if (m_bSiteMode) {
        if (!m_manager)
            return;
        for (const auto &t : m_manager->Traces()) {
            // Traces that are not selected in their config get no row, so Apply leaves them as
            // they are.
            if (!t->GetConfig().m_bIsSelected)
                continue;
            auto *row = new KHistoryTraceView(this, *t, m_rowsBox);
            row->setProperty("rowId", next++);
            m_rowsLayout->addWidget(row);
            m_rows.push_back(row);
        }
        return;
    }
    if (!m_root)
        return;
    for (const KTraceDefaults &stored : m_root->m_userTraces) {
        // A temporary form of the stored record: the row's constructor copies it, so it may go at
        // the end of the pass.
        KHistoryTraceConfigDefaults d;
        KRootTraceDefaults::ToConfig(stored, d);
        auto *row = new KHistoryTraceView(this, d, m_rowsBox);
        row->setProperty("rowId", next++);
        m_rowsLayout->addWidget(row);
        m_rows.push_back(row);
    }
}

// Makes a row's screen or printer sample the target of the palette. One sample is selected at a
// time: the old one loses its highlight before the new one gets it, and the palette then takes
// over the new line's settings.
void KHistoryTraceFilterView::SelectLine(KHistoryTraceLineButton *sample)
{
    if (!sample || sample == m_selected)
        return;
    if (m_selected)
        m_selected->SetHighlight(false);
    m_selected = sample;
    m_selected->SetHighlight(true);
    SyncPalette();
}

// Makes the palette show the selected line. It has to run when another line is selected and after
// a command has changed styles behind the palette's back, because SelectSize and SelectMarker
// judge by the highlighted sample whether there is anything to do.
void KHistoryTraceFilterView::SyncPalette()
{
    if (!m_selected)
        return;
    // A reference into the row's edited config. The Select calls below write the same indexes back
    // that they were given, so showing a line does not change its size or marker.
    const KHistoryTraceLineConfig &line = *m_selected->GetStyle();
    // Damaged stored indexes match no sample: none is highlighted for them.
    if (line.m_nSize >= 0 && line.m_nSize <= 2) {
        SelectSize(line.m_nSize + 1);
    } else if (m_highSize) {
        m_highSize->SetHighlight(false);
        m_highSize = nullptr;
    }
    if (line.m_nMarker >= 0 && line.m_nMarker <= 16) {
        SelectMarker(line.m_nMarker);
    } else if (m_highMarker) {
        m_highMarker->SetHighlight(false);
        m_highMarker = nullptr;
    }
    m_none->setChecked(line.m_nMarker == 0);
    m_colour->SetColour(FromColorRef(line.m_crColor));
    // The Select calls return early when the highlight already fits, and even then the colour may
    // be new, so both groups are redrawn here in any case.
    redrawSizeSamples();
    redrawMarkerSamples();
}

// Gives the selected line marker 1 to 16, or none with 0. It serves both as click handler and as
// part of SyncPalette, and it does nothing while no line is selected or when the number is out of
// range.
void KHistoryTraceFilterView::SelectMarker(int m)
{
    if (!m_selected || m < 0 || m > 16)
        return;
    KHistoryTraceLineButton *target = m ? m_markerSamples[size_t(m - 1)] : nullptr;
    // The highlight stands for the current marker, so an unchanged choice ends here without
    // writing or redrawing.
    if ((m == 0 && !m_highMarker) || (m && m_highMarker == target))
        return;
    if (m_highMarker)
        m_highMarker->SetHighlight(false);
    m_highMarker = target;
    if (target)
        target->SetHighlight(true);
    m_selected->GetStyle()->SetMarkerIndex(m);
    m_none->setChecked(m == 0);
    m_selected->Redraw();
    // The size samples are drawn with the line's marker and need redrawing. The marker samples
    // each keep their own marker and change just with size or colour.
    redrawSizeSamples();
    UpdateApplyButton();
}

// Works like SelectMarker for the line width. It takes 1 to 3 and stores 0 to 2, and unlike the
// marker there is no "none", so a valid number has a sample to highlight.
void KHistoryTraceFilterView::SelectSize(int n)
{
    if (!m_selected || n < 1 || n > 3)
        return;
    KHistoryTraceLineButton *target = m_sizeSamples[size_t(n - 1)];
    if (m_highSize == target)
        return;
    if (m_highSize)
        m_highSize->SetHighlight(false);
    m_highSize = target;
    target->SetHighlight(true);
    m_selected->GetStyle()->SetSizeIndex(n - 1);
    m_selected->Redraw();
    // The marker samples show the line at its current width, so they follow a new size.
    redrawMarkerSamples();
    UpdateApplyButton();
}

// Colour has no highlighted sample, so it is written at once to the selected line. Both sample
// groups use the line's colour and are redrawn.
void KHistoryTraceFilterView::OnColourChanged(const QColor &colour)
{
    if (!m_selected)
        return;
    m_selected->GetStyle()->m_crColor = toColorRef(colour);
    m_selected->Redraw();
    redrawSizeSamples();
    redrawMarkerSamples();
    UpdateApplyButton();
}

void KHistoryTraceFilterView::redrawSizeSamples()
{
    if (!m_selected)
        return;
    for (int i = 0; i < 3; ++i) {
        // The copy comes first, because it overwrites the sample's size along with the rest.
        // Setting the index afterwards gives a sample that looks like the selected line except for
        // its size.
        m_selected->GetStyle()->CopyTo(m_sizeStyles[i]);
        m_sizeStyles[i].SetSizeIndex(i);
        m_sizeSamples[size_t(i)]->Redraw();
    }
}

void KHistoryTraceFilterView::redrawMarkerSamples()
{
    if (!m_selected)
        return;
    for (int m = 1; m <= 16; ++m) {
        // As with the sizes, the marker is set after the copy, so sample 5 stays marker 5 whatever
        // the selected line uses.
        m_selected->GetStyle()->CopyTo(m_markerStyles[m - 1]);
        m_markerStyles[m - 1].SetMarkerIndex(m);
        m_markerSamples[size_t(m - 1)]->Redraw();
    }
}

// Enables Apply when at least one row differs from its reference. Changing a value back to the old
// one disables it again, since the state is compared anew and not counted.
void KHistoryTraceFilterView::UpdateApplyButton()
{
    if (m_apply)
        m_apply->setEnabled(AnyRowModified());
}

bool KHistoryTraceFilterView::AnyRowModified() const
{
    for (const KHistoryTraceView *row : m_rows)
        if (row->IsModified())
            return true;
    return false;
}

// Sorts a menu command by its number: the lower range goes to the row whose menu was used, the
// upper range to all rows, and anything else is ignored. New commands have to fall inside one of
// these ranges to arrive.
void KHistoryTraceFilterView::OnCommand(int command)
{
    if (command >= KTraceCmd::CopyScreenToPrinter && command <= KTraceCmd::PreviousTrace) {
        // Before any trace menu was opened no row is known: nothing to do.
        if (m_menuRow)
            m_menuRow->OnResetCommand(command);
    } else if (command >= KTraceCmd::FirstAll && command <= KTraceCmd::LastAll) {
        for (KHistoryTraceView *row : m_rows)
            row->OnResetCommand(command);
    } else {
        return;
    }
    // The reset may have changed the selected line, whose sample the rows redraw themselves; the
    // palette has to be told separately.
    SyncPalette();
}

void KHistoryTraceFilterView::OnApply()
{
    // An edit still being typed counts.
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        if (auto *edit = qobject_cast<QLineEdit *>(focus); edit && edit->isModified())
            emit edit->editingFinished();
    // The references take the edits first, because onApplied reads the references and not the
    // edited copies.
    for (KHistoryTraceView *row : m_rows)
        row->OnResetCommand(KTraceCmd::Apply);
    if (onApplied)
        onApplied();
    // Comes after storing: if the frame had to put old references back, the rows count as modified
    // again and Apply stays available.
    UpdateApplyButton();
}

// ---------------------------------------------------------------- frame

namespace {

// The trace window of a manager lives no longer than the manager.
class KTraceWindowLink : public QObject {
public:
    explicit KTraceWindowLink(QObject *manager) : QObject(manager)
    {
        setObjectName(QStringLiteral("KTraceWindowLink"));
    }
    // Deleting through the guarded pointer does nothing when the user has already closed the
    // window, since the pointer is null by then.
    ~KTraceWindowLink() override { delete m_frame.data(); }
    QPointer<KHistoryTraceFilterFrame> m_frame;
};

// Finds the link that ties a window to its manager, kept as a named child object so that the
// manager needs no member for it. With make set, a missing link is created; without it, the
// manager is left unchanged, which is what makes the const_cast acceptable.
KTraceWindowLink *linkOf(const KGraphManager *manager, bool make)
{
    if (!manager)
        return nullptr;
    // The class has no meta object of its own, so the search goes by object name among the direct
    // children and the cast then confirms the type.
    auto *link = dynamic_cast<KTraceWindowLink *>(
        manager->findChild<QObject *>(QStringLiteral("KTraceWindowLink"), Qt::FindDirectChildrenOnly));
    if (!link && make)
        link = new KTraceWindowLink(const_cast<KGraphManager *>(manager));
    return link;
}

// There is one window for the user defaults in the whole program. The guarded pointer becomes null
// when that window deletes itself on closing, so callers can test it.
QPointer<KHistoryTraceFilterFrame> &defaultsWindow()
{
    static QPointer<KHistoryTraceFilterFrame> window;
    return window;
}

QWidget *mainWindow()
{
    return CMainFrame::instance();
}

// The site database's command opens the graphs' window through this seam.
class KUserDefaultsSeam : public KSiteTraceSettingsWindow {
public:
    void Show(KSysRootModel &root) override { KHistoryTraceFilterFrame::ShowUserDefaults(&root); }
    void Close() override { KHistoryTraceFilterFrame::CloseUserDefaults(); }
};

} // namespace

// Creates an empty window; CreateForSite or CreateForUserDefaults must follow to give it contents.
// It deletes itself when closed, so others hold it through guarded pointers.
KHistoryTraceFilterFrame::KHistoryTraceFilterFrame(QWidget *owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("KHistoryTraceFilterFrame"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    setAttribute(Qt::WA_DeleteOnClose, true);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
}

KHistoryTraceFilterFrame::~KHistoryTraceFilterFrame() = default;

KGraphManager *KHistoryTraceFilterFrame::GetGraphManager() const
{
    return m_manager.data();
}

// Builds the contents for one manager. A null manager returns false and leaves the window empty,
// and the caller has to delete it.
bool KHistoryTraceFilterFrame::CreateForSite(KGraphManager *manager)
{
    if (!manager)
        return false;
    m_manager = manager;
    setWindowTitle(manager->GetSiteName() + QStringLiteral(" - Traces"));
    m_view = new KHistoryTraceFilterView(manager, this);
    // The callbacks capture this frame. That is sound because the view is its child and goes
    // before the frame's memory does.
    m_view->onApplied = [this] { applySite(); };
    m_view->onClose = [this] { close(); };
    layout()->addWidget(m_view);
    fixSize();
    return true;
}

// Builds the contents for the root record. The root is kept as a plain pointer and not owned, so
// the window has to go before the record does; CloseUserDefaults is there for that. A given save
// function replaces saving through the site database host.
bool KHistoryTraceFilterFrame::CreateForUserDefaults(KSysRootModel *root, std::function<bool()> save)
{
    if (!root)
        return false;
    m_root = root;
    m_save = std::move(save);
    setWindowTitle(QStringLiteral("User Default Trace Settings"));
    m_view = new KHistoryTraceFilterView(root, this);
    m_view->onApplied = [this] { applyDefaults(); };
    m_view->onClose = [this] { close(); };
    layout()->addWidget(m_view);
    fixSize();
    return true;
}

void KHistoryTraceFilterFrame::fixSize()
{
    // Every row visible when the screen allows; the window is not resized by the user.
    QScrollArea *area = m_view->RowArea();
    const int rowsHeight = area->widget()->sizeHint().height() + 2 * area->frameWidth();
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().height() - 160 : 600;
    // Takes the height of the rows, but no more than the screen leaves and no less than 60. With
    // 1040 pixels available, room is 880 and the limit 680: rows needing 300 get 300, rows needing
    // 900 get 680 and a scroll bar. On a very low screen the limit does not fall below 120.
    area->setMinimumHeight(std::max(60, std::min(rowsHeight, std::max(room - 200, 120))));
    // Space for the vertical scroll bar is included even when it is not shown, as its appearance
    // would otherwise hide the right edge of the rows.
    area->setMinimumWidth(area->widget()->sizeHint().width() + area->verticalScrollBar()->sizeHint().width() +
                          2 * area->frameWidth());
    setFixedSize(sizeHint());
}

// Writes the applied references of the rows to the manager's traces and has them stored. If
// storing fails, the rows take their references back from the traces, so the window shows its
// edits as still open.
void KHistoryTraceFilterFrame::applySite()
{
    KGraphManager *m = m_manager.data();
    if (!m)
        return;
    // A row belongs to the trace with the same code and the same suffix. The trace is looked up
    // anew because the row keeps no pointer to it; a row whose trace is gone finds null and is
    // skipped.
    auto traceOf = [m](const KHistoryTraceView *row) -> KHistoryTrace * {
        for (const auto &t : m->Traces())
            if (t->GetHCode() == row->GetHCode() && t->GetFieldNameSuffix() == row->GetSuffix())
                return t.get();
        return nullptr;
    };
    // The changes are made inside the function handed to the manager, not before the call, so that
    // the manager can deal with them and the storing together.
    const bool stored = m->SaveTraceConfiguration([this, &traceOf] {
        for (KHistoryTraceView *row : m_view->Rows()) {
            if (KHistoryTrace *t = traceOf(row)) {
                KHistoryTraceConfig &c = t->GetConfig();
                row->Reference().CopyTo(c);
                // The copied pointer may still refer to the row's display type, which goes with
                // the window. It is sent to the trace's own type here, unless it already points
                // into the config's own units.
                if (c.m_pDisplayType != &c.m_unitTypes[0] && c.m_pDisplayType != &c.m_unitTypes[1])
                    c.m_pDisplayType = &t->m_displayType;
            }
        }
    });
    if (stored)
        return;
    // Not stored: the traces kept their settings, and the edits wait for another Apply.
    for (KHistoryTraceView *row : m_view->Rows())
        if (KHistoryTrace *t = traceOf(row))
            row->TakeReference(t->GetConfig());
    m_view->UpdateApplyButton();
}

// Writes the rows' references back into the root record and saves it. Records are matched by their
// code, cut to 16 bits as in the rows, and a record without a row is left as it is.
void KHistoryTraceFilterFrame::applyDefaults()
{
    if (!m_root)
        return;
    for (KHistoryTraceView *row : m_view->Rows())
        for (KTraceDefaults &stored : m_root->m_userTraces)
            if (quint16(stored.code) == row->GetHCode())
                KRootTraceDefaults::FromConfig(row->Reference(), stored);
    // Marked before saving, so the record is known as changed when the save runs. With neither a
    // save function nor a host, saved stays true and the flag is all that tells of the change.
    m_root->SetModifiedFlag(true);
    bool saved = true;
    if (m_save)
        saved = m_save();
    else if (KSiteDBHost *host = KSiteDBHost::instance())
        saved = host->SaveSiteDatabase();
    // A failed save is noted in the activity log; no box is shown and the window's values stay
    // applied to the record in memory.
    if (!saved)
        KActivityLog::Write(QStringLiteral("User default trace settings could not be saved."));
}

// A pure query: it asks for the link without creating one, and returns null when there is no
// window or it has been closed.
KHistoryTraceFilterFrame *KHistoryTraceFilterFrame::FindForManager(const KGraphManager *manager)
{
    KTraceWindowLink *link = linkOf(manager, false);
    return link ? link->m_frame.data() : nullptr;
}

// Shows the trace window of a manager, at most one per manager. An open window is just brought to
// the front and keeps its unsaved edits; a new one is created when there was none or the last one
// was closed.
KHistoryTraceFilterFrame *KHistoryTraceFilterFrame::ShowForManager(KGraphManager *manager)
{
    KTraceWindowLink *link = linkOf(manager, true);
    if (!link)
        return nullptr;
    if (!link->m_frame) {
        auto *frame = new KHistoryTraceFilterFrame(mainWindow());
        if (!frame->CreateForSite(manager)) {
            delete frame;
            return nullptr;
        }
        // Linked after the contents exist, so a failed creation leaves no half-built window to be
        // found later.
        link->m_frame = frame;
        // Beside the site's graph, as the current values are.
        QWidget *graph = manager->GetHistoryView();
        // Climbs from the graph to its MDI sub-window, if it has one, so that the new window is
        // placed beside the whole frame and not beside the plot inside it. Without one, the graph
        // itself is used.
        for (QWidget *w = graph; w && !w->isWindow(); w = w->parentWidget())
            if (qobject_cast<QMdiSubWindow *>(w))
                graph = w;
        KGraphCVFrame::ShowBesideGraph(frame, graph, frame->size());
    }
    link->m_frame->show();
    link->m_frame->raise();
    link->m_frame->activateWindow();
    return link->m_frame.data();
}

// Shows the single user-defaults window. If it is already open for the same root, it is raised
// with its edits, and the save function passed now is not taken over.
KHistoryTraceFilterFrame *KHistoryTraceFilterFrame::ShowUserDefaults(KSysRootModel *root, std::function<bool()> save)
{
    QPointer<KHistoryTraceFilterFrame> &window = defaultsWindow();
    // The rows of an open window belong to its own root record. For another record the window is
    // deleted at once, which also clears the guarded pointer, so a new one is built below.
    if (window && window->m_root != root)
        delete window.data();
    if (!window) {
        auto *frame = new KHistoryTraceFilterFrame(mainWindow());
        if (!frame->CreateForUserDefaults(root, std::move(save))) {
            delete frame;
            return nullptr;
        }
        window = frame;
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window.data();
}

KHistoryTraceFilterFrame *KHistoryTraceFilterFrame::UserDefaultsWindow()
{
    return defaultsWindow().data();
}

// Deletes the window directly, as close() would leave the deletion to the event loop and the frame
// would hold a pointer to the root record for longer. Deleting null is harmless when no window is
// open.
void KHistoryTraceFilterFrame::CloseUserDefaults()
{
    // The root record goes with the database: the edits are dropped.
    delete defaultsWindow().data();
}

void KHistoryTraceFilterFrame::InstallUserDefaultsWindow()
{
    // Static, because its address is handed over and has to stay valid after this function
    // returns. Further calls pass the same object again.
    static KUserDefaultsSeam seam;
    KSiteTraceSettingsWindow::install(&seam);
}
