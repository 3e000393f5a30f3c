#include "ui/hosteditor.h"

#include "db/rowerrors.h"
#include "db/store.h"
#include "ui/datagrid.h"
#include "ui/gridcontrol.h"
#include "ui/texts.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace dc::ui {

namespace {

Result<HostRecord> recordOf(const QStringList &cells)
{
    HostRecord r;
    r.HostID = cells.value(0).trimmed();
    r.HostName = cells.value(1);
    r.HostIP = cells.value(2).trimmed();
    const QString port = cells.value(3).trimmed();
    if (!port.isEmpty()) {
        bool ok = false;
        const int n = port.toInt(&ok);
        if (!ok || n < 0 || n > 65535)
            return Result<HostRecord>::failure(QStringLiteral("Hosts: the port '%1' is not a number from 0 to 65535")
                                                   .arg(port));
        r.HostPort = n;
    }
    return r;
}

} // namespace

HostTableModel::HostTableModel(Store &store, QObject *parent)
    : RecordTableModel({QStringLiteral("HostID"), QStringLiteral("HostName"), QStringLiteral("HostIP"),
                        QStringLiteral("HostPort")},
                       parent),
      m_store(store)
{
}

int HostTableModel::dataErrorNumber(const Status &failure) const
{
    return legacyRowErrorNumber(classifyRowError(m_store.backend(), failure), failure.code());
}

Result<QList<QStringList>> HostTableModel::readAll()
{
    auto hosts = m_store.Hosts();
    if (!hosts)
        return Result<QList<QStringList>>::failure(hosts.error(), hosts.code());
    QList<QStringList> rows;
    for (const HostRow &h : *hosts)
        rows.append({h.HostID, h.HostName, h.HostIP, h.HostPort ? QString::number(h.HostPort) : QString()});
    return rows;
}

Status HostTableModel::insertRecord(const QStringList &cells)
{
    auto record = recordOf(cells);
    return record ? m_store.insertHostRecord(*record) : Status::failureOf(record);
}

Status HostTableModel::updateRecord(const QStringList &original, const QStringList &cells)
{
    auto record = recordOf(cells);
    return record ? m_store.updateHostRecord(original.value(0), *record) : Status::failureOf(record);
}

Status HostTableModel::deleteRecord(const QStringList &original)
{
    auto removed = m_store.deleteHost(original.value(0));
    return removed ? Status() : Status::failureOf(removed);
}

HostEditor::HostEditor(Store &store, QWidget *parent) : QDialog(parent), m_model(new HostTableModel(store, this))
{
    setObjectName(QStringLiteral("frmHost"));
    setWindowTitle(text::kHostsCaption);
    setLayoutDirection(Qt::RightToLeft);
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    grdItemGroup = new DataGrid(this);
    grdItemGroup->setObjectName(QStringLiteral("grdItemGroup"));
    layout->addWidget(grdItemGroup, 1);
    GridControl_ = new GridControl(this);
    GridControl_->setObjectName(QStringLiteral("GridControl"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(GridControl_, 1);
    Command1 = new QPushButton(text::kExit, this);
    Command1->setObjectName(QStringLiteral("Command1"));
    bottom->addWidget(Command1);
    layout->addLayout(bottom);
    connect(Command1, &QPushButton::clicked, this, &QDialog::close);
    resize(720, 420);
}

void HostEditor::initiateForm()
{
    m_model->setCaptions({text::kColHostID, text::kColHostName, text::kColHostIP, text::kColHostPort});
    m_model->reload();
    grdItemGroup->setRecords(m_model);
    GridControl_->setGrid(grdItemGroup);
    show();
    raise();
    activateWindow();
}

} // namespace dc::ui
