#include "app/commands/texttable.h"

namespace dc {

void TextTable::print(QTextStream &out) const
{
    QList<qsizetype> widths;
    for (const QString &h : m_header)
        widths.append(h.size());
    for (const QStringList &row : m_rows)
        for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row.at(i).size());
    auto line = [&](const QStringList &cells) {
        QString text;
        for (qsizetype i = 0; i < widths.size(); ++i) {
            const QString cell = cells.value(i);
            text += i + 1 < widths.size() ? cell.leftJustified(widths[i] + 2) : cell;
        }
        out << text.trimmed() << "\n";
    };
    line(m_header);
    for (const QStringList &row : m_rows)
        line(row);
    out.flush();
}

} // namespace dc
