/*
 * The host editor: a DataGrid over a HostTableModel, with a GridControl for its buttons. The model
 * turns HostTable rows into five text cells, adding a read-only connection column drawn from the
 * host keys. It turns edited cells back into a HostRecord for add, change or remove. This host's
 * own row is protected twice: its code cell is locked and its tooltip says so, and the delete
 * guard refuses it. initiateForm sets the captions, reads the table and hands the grid to the
 * control, so it must run before the editor is used.
 */
#include "ui/hosteditor.h"

#include "app/courierhost.h"
#include "ui/datagrid.h"
#include "ui/gridcontrol.h"
#include "ui/texts.h"
#include "ui/userprompts.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace dc::ui {

namespace {

// Cells are taken by position (id, name, IP, port), and missing cells read as empty. Id and IP are
// trimmed; the name is kept as typed. An empty port leaves HostPort at the record's default.
// "8080" gives 8080, while "abc" or "70000" fail with a message that names the text.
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

HostTableModel::HostTableModel(HostTable &table, QObject *parent)
    : RecordTableModel({QStringLiteral("HostID"), QStringLiteral("HostName"), QStringLiteral("HostIP"),
                        QStringLiteral("HostPort"), QStringLiteral("Connection")},
                       parent),
      m_table(table)
{
}

int HostTableModel::dataErrorNumber(const Status &failure) const
{
    return m_table.errorNumber(failure);
}

bool HostTableModel::isOwnHost(int row) const
{
    // Neither the pending new row nor a row with unsaved edits counts, since the code it shows may
    // not be the stored one.
    return row >= 0 && row < rowCount() && row != pendingNewRow()
        && index(row, 0).data().toString() == m_table.ownHostId() && !isRowDirty(row);
}

QVariant HostTableModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::ToolTipRole && index.column() == 0 && isOwnHost(index.row()))
        return text::kOwnHostCodeKept.arg(m_table.ownHostId());
    return RecordTableModel::data(index, role);
}

bool HostTableModel::isCellLocked(const QStringList &original, int column) const
{
    // Decided from the original cells, so the lock holds while the row is being edited; when
    // ownHostId is empty no cell is locked.
    return column == 0 && !m_table.ownHostId().isEmpty() && original.value(0) == m_table.ownHostId();
}

Result<QList<QStringList>> HostTableModel::readAll()
{
    auto hosts = m_table.hosts();
    if (!hosts)
        return Result<QList<QStringList>>::failure(hosts.error(), hosts.code());
    // A failed key read leaves every connection cell empty rather than failing the whole list.
    const auto keys = m_table.keys();
    auto connection = [&keys](const QString &hostId) {
        if (!keys)
            return QString();
        // For each key row of the host, the first of these that holds gives the word: a refused
        // key, secure, a pinned fingerprint, legacy. A key row that matches none falls through to
        // the next one.
        for (const HostKeyRow &k : *keys)
            if (k.HostID == hostId) {
                if (!k.KeyMismatch.isEmpty())
                    return text::kConnectionKeyRefused;
                if (k.Protocol == QLatin1String("secure"))
                    return text::kConnectionSecure;
                if (!k.KeyFingerprint.isEmpty())
                    return text::kConnectionKeyPinned;
                if (k.Protocol == QLatin1String("legacy"))
                    return text::kConnectionLegacy;
            }
        return QString();
    };
    QList<QStringList> rows;
    for (const HostRow &h : *hosts)
        rows.append({h.HostID, h.HostName, h.HostIP, h.HostPort ? QString::number(h.HostPort) : QString(),
                     h.HostID == m_table.ownHostId() ? QString() : connection(h.HostID)});
    return rows;
}

Status HostTableModel::insertRecord(const QStringList &cells)
{
    auto record = recordOf(cells);
    // A bad port fails here, before the table is touched.
    return record ? m_table.add(*record) : Status::failureOf(record);
}

Status HostTableModel::updateRecord(const QStringList &original, const QStringList &cells)
{
    auto record = recordOf(cells);
    // The change is keyed by the original id, so the id itself can be edited.
    return record ? m_table.change(original.value(0), *record) : Status::failureOf(record);
}

Status HostTableModel::deleteRecord(const QStringList &original)
{
    return m_table.remove(original.value(0));
}

HostEditor::HostEditor(HostTable &table, QWidget *parent)
    : QDialog(parent), m_table(table), m_model(new HostTableModel(table, this))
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
    Command1->setAutoDefault(false);
    bottom->addWidget(Command1);
    layout->addLayout(bottom);
    connect(Command1, &QPushButton::clicked, this, &QDialog::close);
    GridControl_->setDeleteGuard([this](int row) { return deleteQuestion(row); });
    resize(720, 420);
}

std::optional<QString> HostEditor::deleteQuestion(int row)
{
    // With no current row, or on the unsaved new row, nothing stored is at stake, so the plain
    // question is asked.
    if (row < 0 || row == m_model->pendingNewRow())
        return text::kDeleteRecordQuestion;
    const QString hostId = m_model->index(row, 0).data().toString();
    if (hostId == m_table.ownHostId()) {
        prompts().tell(this, programTitle(), text::kOwnHostNotDeleted.arg(hostId), QMessageBox::Warning);
        return std::nullopt;
    }
    // A failed count falls back to the plain question.
    const auto waiting = m_table.waitingItemsFor(hostId);
    if (waiting && *waiting > 0)
        return text::kHostHasWaitingItems.arg(*waiting).arg(hostId);
    return text::kDeleteRecordQuestion;
}

void HostEditor::initiateForm()
{
    m_model->setCaptions(
        {text::kColHostID, text::kColHostName, text::kColHostIP, text::kColHostPort, text::kColHostConnection});
    m_model->reload();
    grdItemGroup->setRecords(m_model);
    GridControl_->setGrid(grdItemGroup);
    show();
    raise();
    activateWindow();
}

} // namespace dc::ui
