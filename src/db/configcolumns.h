#pragma once

#include <QList>
#include <QString>

namespace dc {

// The columns of the single Config row, for code that reads or writes them
// by name (the command line, the settings dialog).
struct ConfigColumn {
    enum class Kind { Text, Integer, Flag };
    const char *name;
    Kind kind;
    bool nullable;
    bool secret = false; // never shown or logged
    bool hashed = false; // holds a salted hash; changed only with `config set-code`
};

const QList<ConfigColumn> &configColumns();
const ConfigColumn *findConfigColumn(const QString &name); // exact, then case-insensitive

} // namespace dc
