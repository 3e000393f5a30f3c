#pragma once

#include "db/store.h"
#include "support/exerunner.h"
#include "support/linkemulator.h"
#include "support/privatepostgres.h"
#include "support/silentlistener.h"

#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

// An office on PostgreSQL and its branches, each a real `datacourier run`
// process with its own home and SQLite file, on one machine:
//  - branch i has its own loopback address (127.1.x.y) and sits behind its
//    own emulated link; the office reaches it at that address (the link's
//    listener) and it reaches the office through the link, whose far side
//    is opened from the branch's address, so each end sees the other at the
//    address it has on record and never learns a way around the link;
//  - every link counts against the office's uplink, one shared limit each
//    way;
//  - on request, unreachable stores the office knows too: silent ones
//    (a SilentListener on their address) and refusing ones (a closed port).
// Everything lives in one temporary folder; every child is ended with the
// benchmark, even when it dies (the children get PR_SET_PDEATHSIG).
class FleetNetwork {
public:
    struct Options {
        int branches = 200;
        int delayMs = 25;                       // each way
        qint64 linkRate = 2 * 1000 * 1000;      // bytes per second, each way
        qint64 uplinkRate = 50 * 1000 * 1000;   // shared, each way
        int parallel = 8;                       // set-up and start-up jobs at once
        QString timing;                         // DATACOURIER_TIMING for every host, or empty
        QStringList officeSettings;             // KEY=VALUE pairs for the office
        bool keep = false;
    };

    explicit FleetNetwork(Options options);
    ~FleetNetwork();
    FleetNetwork(const FleetNetwork &) = delete;
    FleetNetwork &operator=(const FleetNetwork &) = delete;

    // Makes the database, the homes and the links, then starts every host.
    bool build();
    const QString &error() const { return m_error; }

    // The office knows `silent` stores that never answer and `refusing`
    // ones that refuse; their ids come back.
    QStringList addUnreachable(int silent, int refusing, bool silentDrops);

    int branches() const { return m_options.branches; }
    QString branchId(int i) const;
    QString branchHome(int i) const;
    QString officeHome() const;
    QString workPath(const QString &name) const;
    quint16 officePort() const { return m_officePort; }
    qint64 officePid() const { return m_office ? m_office->processId() : -1; }
    int link(int i) const { return m_links[size_t(i)]; }
    dc::test::LinkEmulator &emulator() { return *m_emulator; }
    dc::Store &officeStore() { return *m_officeStore; }
    // The branch's database, opened on first use.
    dc::Store *branchStore(int i);
    const QProcessEnvironment &hostEnvironment() const { return m_env; }

    dc::test::ExeResult office(const QStringList &args) const;
    dc::test::ExeResult branch(int i, const QStringList &args) const;
    // Shell scripts, `parallel` at a time; false (with what failed) when
    // one ends with an error.
    bool runScripts(const QStringList &scripts, int parallel);
    QString exe() const;

    bool stopOffice();
    bool startOffice();
    // The office's setting as `config get` shows it.
    QString officeSetting(const QString &key) const;
    bool groupsSupported() const { return m_groups; }

private:
    bool makeOffice();
    bool makeBranches();
    bool startBranches();
    std::unique_ptr<QProcess> launch(const QString &home);

    Options m_options;
    QTemporaryDir m_dir;
    QString m_error;
    QProcessEnvironment m_env;
    std::unique_ptr<dc::test::PrivatePostgres> m_postgres;
    std::unique_ptr<dc::test::LinkEmulator> m_emulator;
    std::unique_ptr<dc::Store> m_officeStore;
    std::vector<std::unique_ptr<dc::Store>> m_branchStores;
    quint16 m_officePort = 0;
    std::vector<quint16> m_branchPorts;
    std::vector<int> m_links;
    std::vector<quint16> m_downPorts, m_upPorts;
    std::unique_ptr<QProcess> m_office;
    std::vector<std::unique_ptr<QProcess>> m_branches;
    std::vector<std::unique_ptr<dc::test::SilentListener>> m_silent;
    bool m_groups = false;
};
