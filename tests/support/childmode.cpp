/*
 * Keeps a table from names to jobs, filled by registrars. A test calls runChild to start its own
 * binary with DC_TEST_CHILD set to a job name. That child's main finds the job through
 * runChildModeIfRequested, runs it on its arguments and exits with the job's result.
 */
#include "support/childmode.h"

#include <QCoreApplication>
#include <QMap>
#include <QProcess>

namespace dc::test {

namespace {
QMap<QString, ChildJob> &jobs()
{
    // A function-local static is built on first use, so registrars that run during static
    // initialization still find the map.
    static QMap<QString, ChildJob> map;
    return map;
}
constexpr const char *kVariable = "DC_TEST_CHILD";
} // namespace

ChildModeRegistrar::ChildModeRegistrar(const char *name, ChildJob job)
{
    jobs().insert(QString::fromUtf8(name), std::move(job));
}

bool runChildModeIfRequested(int &exitCode)
{
    const QString name = qEnvironmentVariable(kVariable);
    if (name.isEmpty())
        return false;
    const auto it = jobs().constFind(name);
    // An unknown job name gives exit code 99; the arguments passed on exclude the program path.
    exitCode = it == jobs().constEnd() ? 99 : (*it)(QCoreApplication::arguments().mid(1));
    return true;
}

int runChild(const QString &name, const QStringList &args, int timeoutMs)
{
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kVariable), name);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(timeoutMs))
        return -1;
    // A timeout or a crash both give -1.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace dc::test
