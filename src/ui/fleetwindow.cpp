/*
 * Shows the host's picture of every branch in a table, one row per FleetRow, with a summary line
 * above it. Stale rows and unreachable rows are tinted. load() reads the whole fleet and rebuilds
 * the rows, the host-id-to-row map, the stale list and the unreachable texts; a 30-second timer
 * and the Refresh button call it. The last column is filled apart by showTransfers(), from the
 * host's live transfer list plus the map and texts left by the last load(). Transfer change
 * notices only start a single-shot 250 ms timer, so a burst of notices ends in one redraw.
 */
#include "ui/fleetwindow.h"

#include "app/courierhost.h"
#include "app/fleetwatch.h"
#include "ui/bidi.h"
#include "ui/progresstexts.h"
#include "ui/texts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace dc::ui {

namespace {

constexpr int kRefreshMs = 30000;
constexpr int kTransfersRepaintMs = 250;

// Time from t to now in the coarsest fitting unit, truncated: 90 s stays seconds, 150 s gives 2
// minutes, 7200 s gives 2 hours, 172800 s gives 2 days. A t after now is clamped to 0 seconds, and
// an invalid t shows a dash.
QString ago(const QDateTime &t, const QDateTime &now)
{
    if (!t.isValid())
        return QStringLiteral("-");
    const qint64 s = std::max<qint64>(0, t.secsTo(now));
    if (s < 120)
        return text::kFleetSecondsAgo.arg(s);
    if (s < 7200)
        return text::kFleetMinutesAgo.arg(s / 60);
    if (s < 2 * 86400)
        return text::kFleetHoursAgo.arg(s / 3600);
    return text::kFleetDaysAgo.arg(s / 86400);
}

// A time still ahead, in the words of `ago`; one already passed is due.
QString later(const QDateTime &t, const QDateTime &now)
{
    if (!t.isValid())
        return QStringLiteral("-");
    // The same thresholds as ago, counted forward; 3700 s ahead gives 61 minutes, since hours
    // start only at 7200 s.
    const qint64 s = now.secsTo(t);
    if (s <= 0)
        return text::kFleetAttemptSoon;
    if (s < 120)
        return text::kFleetSecondsLater.arg(s);
    if (s < 7200)
        return text::kFleetMinutesLater.arg(s / 60);
    if (s < 2 * 86400)
        return text::kFleetHoursLater.arg(s / 3600);
    return text::kFleetDaysLater.arg(s / 86400);
}

// The item name, or a dash when it is empty, with the percent only when it is not negative,
// followed by the rate text from rateSuffix.
QString transferText(const TransferProgress &p)
{
    const QString item = p.item.isEmpty() ? QStringLiteral("-") : p.item;
    return (p.percent >= 0 ? text::kFleetSendingPercent.arg(item, QString::number(p.percent)) : text::kFleetSending.arg(item))
        + rateSuffix(p);
}

// The sending column is the last header, so its index equals the count of '|' separators: three
// separators make four columns and index 3.
int sendingColumn()
{
    return int(text::kFleetColumns.count(QLatin1Char('|')));
}

} // namespace

FleetWindow::FleetWindow(CourierHost &host, QWidget *parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("frmFleet"));
    setWindowTitle(text::kFleetCaption);
    setModal(false);
    setLayoutDirection(Qt::RightToLeft);
    auto *layout = new QVBoxLayout(this);
    lblSummary = new QLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblFleetSummary"));
    layout->addWidget(lblSummary);
    grdFleet = new QTableWidget(this);
    grdFleet->setObjectName(QStringLiteral("grdFleet"));
    grdFleet->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdFleet->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdFleet->verticalHeader()->hide();
    const QStringList headers = text::kFleetColumns.split(QLatin1Char('|'));
    grdFleet->setColumnCount(int(headers.size()));
    grdFleet->setHorizontalHeaderLabels(headers);
    grdFleet->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(grdFleet);
    auto *buttons = new QHBoxLayout;
    cmdRefresh = new QPushButton(text::kFleetRefresh, this);
    cmdRefresh->setObjectName(QStringLiteral("cmdRefresh"));
    cmdOK = new QPushButton(text::kOK, this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    buttons->addWidget(cmdRefresh);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    layout->addLayout(buttons);
    connect(cmdRefresh, &QPushButton::clicked, this, &FleetWindow::load);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::close);
    m_refresh = new QTimer(this);
    m_refresh->setInterval(kRefreshMs);
    connect(m_refresh, &QTimer::timeout, this, &FleetWindow::load);
    m_refresh->start();
    m_transfersRepaint = new QTimer(this);
    // Single-shot, and started only when idle (see below). The first change notice schedules a
    // redraw 250 ms later, and the notices that arrive meanwhile are absorbed into it.
    m_transfersRepaint->setSingleShot(true);
    m_transfersRepaint->setInterval(kTransfersRepaintMs);
    connect(m_transfersRepaint, &QTimer::timeout, this, &FleetWindow::showTransfers);
    connect(&m_host, &CourierHost::transfersChanged, this, [this] {
        if (!m_transfersRepaint->isActive())
            m_transfersRepaint->start();
    });
    resize(980, 420);
}

void FleetWindow::load()
{
    auto rows = m_host.fleet();
    // The maps are cleared before the failure check, so after a failed read showTransfers() finds
    // no rows to touch.
    m_stale.clear();
    m_rowOf.clear();
    m_unreachable.clear();
    // rows is a Result; on failure its error text takes the summary's place and the table is
    // emptied.
    if (!rows) {
        lblSummary->setText(rows.error());
        grdFleet->setRowCount(0);
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const int staleAfter = m_host.settings().StaleAfterSecond;
    grdFleet->setRowCount(int(rows->size()));
    for (int i = 0; i < rows->size(); ++i) {
        const FleetRow &r = rows->at(i);
        const bool stale = isStale(r, now, staleAfter);
        if (stale)
            m_stale << r.HostID;
        m_rowOf.insert(r.HostID, i);
        // A valid UnreachableSince alone marks a branch unreachable. Its wait text, kept in
        // m_unreachable, is what the sending column shows when nothing is being sent to that
        // branch.
        const bool unreachable = r.UnreachableSince.isValid();
        if (unreachable)
            m_unreachable.insert(r.HostID, text::kFleetUnreachableSince.arg(ago(r.UnreachableSince, now),
                                                                          later(r.NextAttemptAt, now)));
        // A stale branch stays marked so; the sending column tells that it
        // cannot be reached either.
        const QString state = stale                        ? text::kFleetStale
                              : unreachable                ? text::kFleetUnreachable
                              : !r.lastContact().isValid() ? text::kFleetNever
                                                           : text::kFleetCurrent;
        // The last address seen wins over the configured HostIP, and a nonzero change count is
        // appended to it.
        const QString address = (r.LastAddress.isEmpty() ? r.HostIP : r.LastAddress)
            + (r.AddressChanges > 0 ? text::kFleetAddressChanges.arg(r.AddressChanges) : QString());
        // The clock offset is optional; a missing one shows a dash.
        const QString clock = r.ClockOffsetSecond ? QStringLiteral("%1 s").arg(*r.ClockOffsetSecond) : QStringLiteral("-");
        const QStringList cells{r.HostID,
                                r.HostName,
                                state,
                                (r.Protocol == QLatin1String("secure")   ? text::kFleetSecure
                                 : r.Protocol == QLatin1String("legacy") ? text::kFleetLegacy
                                                                         : QStringLiteral("-"))
                                    + (r.KeyState == QLatin1String("learned") ? text::kFleetKeyUnconfirmed : QString())
                                    + (r.KeyMismatch.isEmpty() ? QString()
                                                               : text::kFleetKeyRefused.arg(leftToRight(r.KeyMismatch))),
                                ago(r.LastContactIn, now),
                                ago(r.LastContactOut, now),
                                leftToRight(address),
                                leftToRight(clock),
                                QString::number(r.Waiting),
                                QString::number(r.Retrying),
                                QString::number(r.SetAside),
                                ago(r.OldestWaiting, now),
                                r.LastFailureAt.isValid() ? ago(r.LastFailureAt, now) + QStringLiteral(": ")
                                        + leftToRight(r.LastFailureReason)
                                                          : QStringLiteral("-"),
                                QString()}; // the sending column: showTransfers()
        // Every cell gets an item, the empty sending cell included, so showTransfers() can find
        // it; stale wins over unreachable for the tint.
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells.at(c));
            if (stale)
                item->setBackground(QColor(255, 214, 214));
            else if (unreachable)
                item->setBackground(QColor(255, 236, 204));
            grdFleet->setItem(i, c, item);
        }
    }
    // The sending column is filled before the columns are sized, so their widths count the
    // transfer texts.
    showTransfers();
    grdFleet->resizeColumnsToContents();
    // The stale count comes from m_stale as just filled; the unreachable part is added only when
    // there is at least one.
    QString summary = text::kFleetSummary.arg(rows->size()).arg(m_stale.size());
    if (!m_unreachable.isEmpty())
        summary += text::kFleetSummaryUnreachable.arg(m_unreachable.size());
    lblSummary->setText(summary);
}

void FleetWindow::showTransfers()
{
    // The host knows its transfers now; the unreachable marks are as last
    // read. A branch being sent to shows its transfer.
    QHash<QString, QStringList> sending;
    // Several transfers to the same receiver are collected under its id and joined into one cell.
    for (const CourierHost::SendingTransfer &t : m_host.sendingTransfers())
        sending[t.receiverId] << transferText(t.progress);
    const int column = sendingColumn();
    for (auto row = m_rowOf.cbegin(); row != m_rowOf.cend(); ++row) {
        QTableWidgetItem *item = grdFleet->item(row.value(), column);
        if (!item)
            continue;
        const auto under = sending.constFind(row.key());
        const QString text = under != sending.cend() ? under->join(QStringLiteral("؛ "))
                                                     : m_unreachable.value(row.key(), QStringLiteral("-"));
        // Text is set only when it differs, so a timer tick with nothing new leaves the items
        // untouched.
        if (item->text() != text)
            item->setText(text);
    }
}

} // namespace dc::ui
