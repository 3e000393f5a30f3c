#pragma once

#include <QList>
#include <QStringList>
#include <QTextStream>

namespace dc {

// Columns padded to their widest cell, for listings on a terminal.
class TextTable {
public:
    explicit TextTable(QStringList header) : m_header(std::move(header)) {}
    void add(QStringList row) { m_rows.append(std::move(row)); }
    void print(QTextStream &out) const;
    bool isEmpty() const { return m_rows.isEmpty(); }

private:
    QStringList m_header;
    QList<QStringList> m_rows;
};

} // namespace dc
