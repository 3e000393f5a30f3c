#include "app/commands/commandline.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("DataCourier"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DATACOURIER_VERSION));

    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);
    return dc::makeCommandLine()->run(QCoreApplication::arguments(), out, err, in);
}
