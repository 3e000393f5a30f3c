#pragma once

#include <QFileInfo>
#include <QStringList>

#include <functional>
#include <string>

namespace dc::test {

// Every file and folder below root with a hash of each file's content, in
// order, to show that nothing changed. `skip` leaves out what is expected
// to change (a log, a database).
QStringList treeSnapshot(const QString &root, const std::function<bool(const QFileInfo &)> &skip = {});

// A host's home without its database and daily logs, which change with
// every contact.
QStringList homeSnapshot(const QString &root);

// What one snapshot holds that the other does not ("+ …", "- …"), for a
// failure message.
std::string snapshotDifference(const QStringList &now, const QStringList &before);

} // namespace dc::test
