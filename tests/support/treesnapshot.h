#pragma once

#include <QFileInfo>
#include <QStringList>

#include <functional>

namespace dc::test {

// Every file and folder below root with a hash of each file's content, in
// order, to show that nothing changed. `skip` leaves out what is expected
// to change (a log, a database).
QStringList treeSnapshot(const QString &root, const std::function<bool(const QFileInfo &)> &skip = {});

} // namespace dc::test
