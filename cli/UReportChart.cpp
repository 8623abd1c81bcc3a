/*
 * Draws the report's hourly counts as an SVG of stacked horizontal bars, one group per hour and
 * one bar per station, straight into the caller's XML writer. TChart::write first collects hours,
 * stations and results, then fixes the scale, then works out all positions, and only then writes
 * elements. The order matters: bar and x() depend on the scale and left edge set before, and the
 * svg element needs its full size before anything inside it is written. Text widths are estimated
 * from character counts, since no font is measured.
 */
#include "UReportChart.h"

#include "UTerminalText.h"

#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace {

// Colours of the stacked results in the chart.
struct TResultColour
{
    TLedgerResult result;
    const char* colour;
};
// The order here is both the stacking order in a bar and the order of the legend. A result without
// an entry would still be counted by total(), but would have no piece in the bar and no place in
// the legend.
const TResultColour ResultColours[] = {
    {TLedgerResult::Ok, "#2e7d32"},         {TLedgerResult::Already, "#81c784"},
    {TLedgerResult::Pending, "#9e9e9e"},    {TLedgerResult::Unknown, "#6a1b9a"},
    {TLedgerResult::Unverified, "#ef6c00"}, {TLedgerResult::Mismatch, "#c62828"},
    {TLedgerResult::Refused, "#1565c0"},    {TLedgerResult::Lost, "#795548"},
    {TLedgerResult::WrongModel, "#f9a825"}, {TLedgerResult::Released, "#607d8b"},
    {TLedgerResult::Foreign, "#263238"},
};

constexpr int FontSize = 11;
constexpr int CharWidth = 7; // a wide letter at FontSize, so that no text is cut
constexpr int Margin = 10;
constexpr int BarHeight = 16, BarGap = 4, GroupGap = 12;
constexpr int PlotWidth = 480;
constexpr int MostIntervals = 6;

// The axis: ticks every `step` modules up to `top`, the first tick at or
// above the longest bar.
struct TAxis
{
    int step = 1;
    int top = 1;
};

// Steps of 1, 2 or 5 times a power of ten, the smallest that needs no more
// than MostIntervals.
TAxis roundAxis(int most)
{
    // For a longest bar of 37, steps 1, 2 and 5 reach only 6, 12 and 30; step 10 reaches 60 and is
    // taken, and the top is rounded up to 40. For 0 the step is 1 and the top is held at 1, so the
    // scale never divides by zero.
    for (int power = 1;; power *= 10)
        for (const int leading : {1, 2, 5}) {
            const int step = leading * power;
            if (most <= step * MostIntervals)
                return {step, std::max(1, (most + step - 1) / step) * step};
        }
}

// Pixels to two decimals; the scale is a whole number of hundredths of a
// pixel per module, so a bar of N ends exactly where the tick for N stands.
QString px(double v)
{
    return QString::number(v, 'f', 2);
}

int total(const TResultCounts& counts)
{
    int n = 0;
    for (const int c : counts)
        n += c;
    return n;
}

// Meant for one call of write(), which appends to the lists and doesn't clear them first. It keeps
// references, so the writer and the report must outlive it.
class TChart
{
public:
    TChart(QXmlStreamWriter& w, const TReport& report) : FW(w), FReport(report) {}
    void write();

private:
    // Must directly follow the start of an element: the stream writer takes attributes only before
    // any content is written.
    void place(std::initializer_list<std::pair<const char*, double>> coordinates);
    void text(double x, double y, const QString& text, const char* anchor = nullptr,
              const char* cls = nullptr);
    void rect(double x, double y, double width, double height, const char* fill,
              const QString& tip = {});
    void line(double x1, double y1, double x2, double y2, const char* stroke);
    void bar(const QString& hour, const QString& station, double y);
    double x(int modules) const { return FPlotLeft + modules * FUnit; }
    static QString barLabel(const TResultCounts& counts);

    QXmlStreamWriter& FW;
    const TReport& FReport;
    QStringList FHours, FStations;
    QList<TResultColour> FResults; // those the chart shows, in legend order
    TAxis FAxis;
    double FUnit = 1; // pixels per module
    int FPlotLeft = 0;
};

void TChart::place(std::initializer_list<std::pair<const char*, double>> coordinates)
{
    for (const auto& [name, value] : coordinates)
        FW.writeAttribute(QLatin1String(name), px(value));
}

// Without an anchor the text starts at x, the SVG default; "end" makes it finish there and
// "middle" centres it. The writer escapes markup characters in the text.
void TChart::text(double x, double y, const QString& text, const char* anchor, const char* cls)
{
    FW.writeStartElement(QStringLiteral("text"));
    place({{"x", x}, {"y", y}});
    FW.writeAttribute(QStringLiteral("font-size"), QString::number(FontSize));
    if (anchor)
        FW.writeAttribute(QStringLiteral("text-anchor"), QLatin1String(anchor));
    if (cls)
        FW.writeAttribute(QStringLiteral("class"), QLatin1String(cls));
    FW.writeCharacters(text);
    FW.writeEndElement();
}

void TChart::rect(double x, double y, double width, double height, const char* fill,
                  const QString& tip)
{
    FW.writeStartElement(QStringLiteral("rect"));
    place({{"x", x}, {"y", y}, {"width", width}, {"height", height}});
    FW.writeAttribute(QStringLiteral("fill"), QLatin1String(fill));
    // A title inside the shape is what browsers show as its tooltip. It is content, so it has to
    // come after the attributes.
    if (!tip.isEmpty())
        FW.writeTextElement(QStringLiteral("title"), tip);
    FW.writeEndElement();
}

void TChart::line(double x1, double y1, double x2, double y2, const char* stroke)
{
    FW.writeEmptyElement(QStringLiteral("line"));
    place({{"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}});
    FW.writeAttribute(QStringLiteral("stroke"), QLatin1String(stroke));
}

QString TChart::barLabel(const TResultCounts& counts)
{
    return QStringLiteral("%1 \u00b7 yield %2").arg(total(counts)).arg(yieldText(yieldOf(counts)));
}

// One station's bar in one hour: its name before it, its total and yield after.
void TChart::bar(const QString& hour, const QString& station, double y)
{
    // A station with no records in this hour yields empty counts: no pieces are drawn, but its
    // name and a total of 0 still are, so every hour has the same rows.
    const TResultCounts counts = FReport.byHour.value({hour, station});
    const QString name = escaped(station);
    FW.writeStartElement(QStringLiteral("g"));
    FW.writeAttribute(QStringLiteral("class"), QStringLiteral("bar"));
    // The three texts are filled in by one call of arg, so a percent sign in a station name isn't
    // taken for a placeholder.
    FW.writeTextElement(QStringLiteral("title"),
                        QStringLiteral("%1, %2: %3").arg(name, hour, countsText(counts)));
    // Modules drawn so far, and so the left edge of the next piece. With 6 ok and 2 refused, the
    // pieces run from x(0) to x(6) and from x(6) to x(8), without gap or overlap.
    int done = 0;
    for (const TResultColour& c : ResultColours) {
        const int n = counts.value(c.result);
        if (n == 0)
            continue;
        rect(x(done), y, x(done + n) - x(done), BarHeight, c.colour,
             QStringLiteral("%1 %2").arg(ledgerResultName(c.result)).arg(n));
        done += n;
    }
    FW.writeEndElement();
    const double baseline = y + BarHeight - 4;
    text(FPlotLeft - 6, baseline, name, "end", "station");
    text(x(done) + 5, baseline, barLabel(counts), nullptr, "total");
}

void TChart::write()
{
    int most = 0;
    // Each hour and station is noted once. Together they form the grid that is drawn, including
    // pairs for which there is no record.
    for (auto it = FReport.byHour.begin(); it != FReport.byHour.end(); ++it) {
        if (!FHours.contains(it.key().first))
            FHours << it.key().first;
        if (!FStations.contains(it.key().second))
            FStations << it.key().second;
        most = std::max(most, total(it.value()));
    }
    FHours.sort();
    // Stations are met hour by hour, so one first seen in a later hour would otherwise stand last,
    // whatever its name.
    FStations.sort();
    for (const TResultColour& c : ResultColours)
        if (std::any_of(FReport.byHour.begin(), FReport.byHour.end(),
                        [&c](const TResultCounts& counts) { return counts.value(c.result) > 0; }))
            FResults << c;
    FAxis = roundAxis(most);
    // A top of 40 gives 48000 / 40 = 1200 hundredths, or 12 pixels per module. A top of 20000
    // gives 2.4, cut to 0.02 pixels. Above 48000 the floor of 0.01 holds, and the plot grows wider
    // than PlotWidth rather than shrinking to nothing.
    FUnit = std::max(1.0, std::floor(PlotWidth * 100.0 / FAxis.top)) / 100;

    // Widths from the longest texts: hour, station name, the label after a bar.
    qsizetype longestName = 1, longestLabel = 1;
    // The escaped name is measured because that is the one drawn, and it may be longer than the
    // raw one.
    for (const QString& station : FStations)
        longestName = std::max(longestName, escaped(station).size());
    for (const TResultCounts& counts : FReport.byHour)
        longestLabel = std::max(longestLabel, barLabel(counts).size());
    const int hourWidth = int(QStringLiteral("2026-12-16 08:00").size()) * CharWidth;
    // Margin, hour, a gap of 8, the longest name, and the 6 pixels that bar() leaves between name
    // and axis.
    FPlotLeft = Margin + hourWidth + 8 + int(longestName) * CharWidth + 6;
    const double plotRight = x(FAxis.top);
    // No bar passes the top tick, so room for the longest label after that point, with the 5
    // pixels bar() puts before it, is enough for every bar.
    const int width = int(std::ceil(plotRight)) + 5 + int(longestLabel) * CharWidth + Margin;

    const int plotTop = Margin + FontSize + 6;
    // The gap after the last bar is taken off: two stations need 2 * 20 - 4 = 36 pixels. This
    // relies on at least one station, as the line below does on at least one hour.
    const int groupHeight = int(FStations.size()) * (BarHeight + BarGap) - BarGap;
    const int plotBottom =
        plotTop + int(FHours.size()) * (groupHeight + GroupGap) - GroupGap + BarGap;
    // The legend in rows as wide as the chart.
    const int legendTop = plotBottom + FontSize + 12, legendRow = FontSize + 6;
    QList<std::pair<int, int>> legendPlaces; // x and row of each result
    int lx = Margin, rows = 1;
    for (const TResultColour& c : FResults) {
        const int entry = 14 + int(ledgerResultName(c.result).size()) * CharWidth + 12;
        // Wraps only when the row already has an entry, so one too wide for the chart gets a row
        // of its own and leaves no empty row before it.
        if (lx > Margin && lx + entry > width - Margin) {
            lx = Margin;
            ++rows;
        }
        legendPlaces.append({lx, rows - 1});
        lx += entry;
    }
    // Known only once the legend has been laid out, which is why its places are worked out before
    // the first element is written.
    const int height = legendTop + rows * legendRow + Margin;

    FW.writeStartElement(QStringLiteral("svg"));
    FW.writeDefaultNamespace(QStringLiteral("http://www.w3.org/2000/svg"));
    FW.writeAttribute(QStringLiteral("width"), QString::number(width));
    FW.writeAttribute(QStringLiteral("height"), QString::number(height));
    FW.writeAttribute(QStringLiteral("role"), QStringLiteral("img"));
    FW.writeAttribute(QStringLiteral("font-family"), QStringLiteral("sans-serif"));
    FW.writeTextElement(QStringLiteral("title"),
                        QStringLiteral("Modules per hour and station, results stacked"));
    // The grid and the tick labels above and below it.
    for (int tick = 0; tick <= FAxis.top; tick += FAxis.step) {
        // The line at 0 is darker, as it is the axis the bars start from.
        line(x(tick), plotTop - 3, x(tick), plotBottom, tick ? "#cccccc" : "#333333");
        text(x(tick), plotTop - 5, QString::number(tick), "middle", "tick");
        text(x(tick), plotBottom + FontSize + 2, QString::number(tick), "middle", "tick");
    }
    for (int h = 0; h < FHours.size(); ++h) {
        const double top = plotTop + h * (groupHeight + GroupGap);
        // The date only where it changes.
        const bool newDay = h == 0 || FHours[h].left(10) != FHours[h - 1].left(10);
        // The first ten characters are the date and those from the twelfth on the time: after
        // "2026-12-16 08:00", the next hour of that day shows as "09:00".
        text(Margin, top + BarHeight - 4, newDay ? FHours[h] : FHours[h].mid(11), nullptr, "hour");
        for (int s = 0; s < FStations.size(); ++s)
            bar(FHours[h], FStations[s], top + s * (BarHeight + BarGap));
    }
    for (qsizetype i = 0; i < FResults.size(); ++i) {
        // Places were appended in the order of FResults, so one index serves both.
        const auto [ex, row] = legendPlaces[i];
        const double ey = legendTop + row * legendRow;
        rect(ex, ey, 10, 10, FResults[i].colour);
        text(ex + 14, ey + 9, ledgerResultName(FResults[i].result), nullptr, "legend");
    }
    FW.writeEndElement();
}

} // namespace

void writeChart(QXmlStreamWriter& w, const TReport& report)
{
    // Without hours there is nothing to lay out, and the heights would come out negative, so no
    // element at all is written.
    if (report.byHour.isEmpty())
        return;
    TChart(w, report).write();
}
