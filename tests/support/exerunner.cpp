/*
 * Runs the datacourier executable, found from a compile-time path or else from the DATACOURIER_EXE
 * variable. It feeds optional standard input and collects the output and exit status.
 */
#include "support/exerunner.h"

#include <QProcess>

namespace dc::test {

QString datacourierPath()
{
#ifdef DATACOURIER_EXE
    return QStringLiteral(DATACOURIER_EXE);
#else
    return qEnvironmentVariable("DATACOURIER_EXE");
#endif
}

ExeResult runDatacourier(const QStringList &args, const QByteArray &stdinData, int timeoutMs,
                         const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(datacourierPath(), args);
    ExeResult r;
    // If the program never starts, the result keeps its defaults: not finished, exit code -1 and
    // no output.
    if (!p.waitForStarted(timeoutMs))
        return r;
    if (!stdinData.isEmpty())
        p.write(stdinData);
    // Closing input even when nothing was written lets the program see end of input.
    p.closeWriteChannel();
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        // A program past its timeout is killed and waited for, so it is reported with exit code
        // -1.
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace dc::test
