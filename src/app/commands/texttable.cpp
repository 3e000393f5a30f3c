/*
 * Lays out text tables in which each column is as wide as its widest cell plus a two-space gap,
 * and the last column is not padded. TextTable measures all its rows before printing. PagedTable
 * prints each page as it is read, widens columns as wider cells arrive and stops taking rows at
 * its limit. In JSON mode it passes the objects to a JsonArrayWriter instead of printing text.
 */
#include "app/commands/texttable.h"

#include <algorithm>

namespace dc {

namespace {

void widen(QList<qsizetype> &widths, const QStringList &cells)
{
    for (qsizetype i = 0; i < cells.size() && i < widths.size(); ++i)
        widths[i] = std::max(widths[i], cells.at(i).size());
}

void printLine(QTextStream &out, const QList<qsizetype> &widths, const QStringList &cells)
{
    QString text;
    for (qsizetype i = 0; i < widths.size(); ++i) {
        const QString cell = cells.value(i);
        // Example: widths {6, 5} and cells {"RTS", "3"} give "RTS" padded to 8 characters, then
        // "3"; missing cells print as empty.
        text += i + 1 < widths.size() ? cell.leftJustified(widths[i] + 2) : cell;
    }
    out << text.trimmed() << "\n";
}

} // namespace

void TextTable::print(QTextStream &out) const
{
    QList<qsizetype> widths(m_header.size(), 0);
    widen(widths, m_header);
    for (const QStringList &row : m_rows)
        widen(widths, row);
    printLine(out, widths, m_header);
    for (const QStringList &row : m_rows)
        printLine(out, widths, row);
    out.flush();
}

void PagedTable::start(QStringList header)
{
    m_widths = QList<qsizetype>(header.size(), 0);
    widen(m_widths, header);
    m_header = std::move(header);
    m_headerPending = !m_json;
    if (m_json)
        m_writer.emplace(m_out);
}

int PagedTable::nextRead(int page) const
{
    // Example: limit 100, 90 printed, none pending, page 50: min(50, 100 - 90 - 0 + 1) = 11, and
    // the eleventh row makes add mark the list as cut.
    return m_limit > 0 ? std::min(page, m_limit - m_printed - int(m_page.size()) + 1) : page;
}

void PagedTable::add(QStringList row, QJsonObject object)
{
    // Rows past the limit are dropped; the cut flag ends the reading and triggers the notice in
    // finish.
    if (m_limit > 0 && m_printed + m_page.size() >= m_limit) {
        m_cut = true;
        return;
    }
    widen(m_widths, row);
    m_page.append(std::move(row));
    if (m_json)
        m_objects.append(std::move(object));
}

void PagedTable::endPage(bool full)
{
    if (m_headerPending) {
        printLine(m_out, m_widths, m_header);
        m_headerPending = false;
    }
    if (m_writer) {
        for (const QJsonObject &object : m_objects)
            m_writer->add(object);
        m_objects.clear();
    } else {
        for (const QStringList &row : m_page)
            printLine(m_out, m_widths, row);
    }
    m_printed += int(m_page.size());
    m_page.clear();
    m_out.flush();
    // Reading stops at the limit or when a read came back short.
    m_done = m_cut || !full;
}

void PagedTable::finish(const QString &what)
{
    // Prints a partly read page, and in text mode prints the header even when no row came.
    if (m_headerPending || !m_page.isEmpty())
        endPage(false);
    if (m_writer)
        m_writer->finish();
    if (m_cut) {
        m_err << "(the first " << m_limit << " " << what << " are shown; --limit N or --all for more)\n";
        m_err.flush();
    }
}

} // namespace dc
