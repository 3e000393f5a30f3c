/*
 * Edits the program's settings row in a non-modal dialog. initiateForm fills the four provider
 * lists and reads the row into the fields, then shows the dialog. Showing or activating the dialog
 * sets those lists from the provider order text. Each list change keeps the four lists on
 * different providers and rewrites that text. Command4_Click gathers the fields into column-value
 * pairs for the host to save, shows a refusal as a Persian message and, on success, gives the host
 * the new order.
 */
#include "ui/settingsdialog.h"

#include "app/courierhost.h"
#include "platform/activitylog.h"
#include "ui/texts.h"
#include "ui/objectnames.h"
#include "ui/userprompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QHash>
#include <QVBoxLayout>

namespace dc::ui {

namespace {

// The dynamic property on the order field that loadProviderLists and IPExt_Click share. LOADING
// means the lists are being set, LOADED means they already match the order, and readRow clears it.
const char *const kTag = "tag";
const QString kLoading = QStringLiteral("LOADING");
const QString kLoaded = QStringLiteral("LOADED");
// Shown when the stored order cannot be: list k shows provider k.
const QString kDefaultOrder = QStringLiteral("0;1;2;3");

// Exactly four provider numbers, each 0 to 3: what the four lists can show.
bool showableOrder(const QString &order)
{
    // '2;0;1;3' passes, and ' 1' inside is fine because parts are trimmed. '0;1;2' fails on its
    // count, and '0;1;4;3' or '0;x;2;3' fail on a number.
    const QStringList parts = order.split(QLatin1Char(';'));
    if (parts.size() != 4)
        return false;
    for (const QString &p : parts) {
        bool ok = false;
        const int n = p.trimmed().toInt(&ok);
        if (!ok || n < 0 || n > 3)
            return false;
    }
    return true;
}

// Puts a browse button beside a path field and an example line under both, the example laid out
// left to right.
QWidget *withButton(QLineEdit *field, QPushButton *button, const QString &example)
{
    auto *box = new QWidget;
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    auto *h = new QHBoxLayout;
    h->addWidget(field, 1);
    h->addWidget(button);
    v->addLayout(h);
    auto *hint = new QLabel(example);
    hint->setLayoutDirection(Qt::LeftToRight);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    v->addWidget(hint);
    return box;
}

} // namespace

SettingsDialog::SettingsDialog(CourierHost &host, QWidget *parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(text::kSettingsCaption);
    setLayoutDirection(Qt::RightToLeft);
    setModal(false);
    // A closed dialog is gone: the next opening reads the row afresh, and
    // edits that were not accepted are discarded with it.
    setAttribute(Qt::WA_DeleteOnClose);
    build();
}

void SettingsDialog::build()
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeading | Qt::AlignVCenter);

    dbcActiveHost = named(new QComboBox, "dbcActiveHost");
    form->addRow(text::kActiveHost, dbcActiveHost);

    txtUpdatePath = named(new QLineEdit, "txtUpdatePath");
    txtUpdatePath->setLayoutDirection(Qt::LeftToRight);
    Command2 = named(new QPushButton(text::kBrowse), "Command2");
    form->addRow(text::kUpdatePath, withButton(txtUpdatePath, Command2, text::kUpdatePathExample));

    txtTimerInterval = named(new QLineEdit, "txtTimerInterval");
    form->addRow(text::kTimerInterval, txtTimerInterval);

    txtProgramBinaryPath = named(new QLineEdit, "txtProgramBinaryPath");
    txtProgramBinaryPath->setLayoutDirection(Qt::LeftToRight);
    Command1 = named(new QPushButton(text::kBrowse), "Command1");
    form->addRow(text::kProgramBinaryPath, withButton(txtProgramBinaryPath, Command1, text::kProgramBinaryPathExample));

    Text1 = named(new QLineEdit, "Text1");
    Text1->setLayoutDirection(Qt::LeftToRight);
    auto *nameBox = new QWidget;
    auto *nameRow = new QHBoxLayout(nameBox);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->addWidget(Text1, 1);
    auto *hint = new QLabel(text::kProgramBinaryNameHint);
    hint->setLayoutDirection(Qt::LeftToRight);
    nameRow->addWidget(hint);
    form->addRow(text::kProgramBinaryName, nameBox);

    chkAutoApplyReceivedFiles = named(new QCheckBox(text::kAutoApply), "chkAutoApplyReceivedFiles");
    form->addRow(QString(), chkAutoApplyReceivedFiles);

    Text2 = named(new QLineEdit, "Text2");
    form->addRow(text::kOldFileAge, Text2);

    dbcSyncMinute = named(new QComboBox, "dbcSyncMinute");
    form->addRow(text::kSyncMinute, dbcSyncMinute);
    dbcSyncHost = named(new QComboBox, "dbcSyncHost");
    form->addRow(text::kSyncHost, dbcSyncHost);

    Text3 = named(new QLineEdit, "Text3");
    form->addRow(text::kCompanyID, Text3);

    Check1 = named(new QCheckBox(text::kClientByClient), "Check1");
    form->addRow(QString(), Check1);

    txtAliveSignalClientIDs = named(new QLineEdit, "txtAliveSignalClientIDs");
    txtAliveSignalClientIDs->setLayoutDirection(Qt::LeftToRight);
    form->addRow(text::kAliveSignal, txtAliveSignalClientIDs);

    txtSenderIPType = named(new QLineEdit, "txtSenderIPType");
    form->addRow(text::kSenderIPType, txtSenderIPType);

    auto *providers = new QWidget;
    auto *providerRow = new QHBoxLayout(providers);
    providerRow->setContentsMargins(0, 0, 0, 0);
    // Four lists, IPExt0 to IPExt3. List k's current index is the provider at position k of the
    // order, and its label is k+1.
    for (int k = 0; k < 4; ++k) {
        providerRow->addWidget(new QLabel(QStringLiteral("%1:").arg(k + 1)));
        auto *list = new QComboBox;
        list->setObjectName(QStringLiteral("IPExt%1").arg(k));
        list->setLayoutDirection(Qt::LeftToRight);
        m_ipExt[std::size_t(k)] = list;
        providerRow->addWidget(list, 1);
        // Every change runs IPExt_Click with the list's position, including the swaps IPExt_Click
        // makes itself.
        connect(list, &QComboBox::currentIndexChanged, this, [this, k] { IPExt_Click(k); });
    }
    txtExtIPSitePriorities = named(new QLineEdit, "txtExtIPSitePriorities");
    txtExtIPSitePriorities->setLayoutDirection(Qt::LeftToRight);
    txtExtIPSitePriorities->setMaximumWidth(90);
    providerRow->addWidget(txtExtIPSitePriorities);
    form->addRow(text::kExtIPPriority, providers);
    layout->addLayout(form);

    auto *buttons = new QHBoxLayout;
    Command4 = named(new QPushButton(text::kAccept), "Command4");
    Command3 = named(new QPushButton(text::kCancel), "Command3");
    buttons->addStretch();
    buttons->addWidget(Command4);
    buttons->addWidget(Command3);
    layout->addLayout(buttons);

    connect(Command4, &QPushButton::clicked, this, [this] { Command4_Click(); });
    connect(Command3, &QPushButton::clicked, this, &SettingsDialog::Command3_Click);
    connect(Command1, &QPushButton::clicked, this, [this] {
        // An empty answer leaves the path as typed.
        const QString chosenFolder = prompts().chooseFolder(this, txtProgramBinaryPath->text());
        if (!chosenFolder.isEmpty())
            txtProgramBinaryPath->setText(chosenFolder);
    });
    connect(Command2, &QPushButton::clicked, this, [this] {
        const QString chosenFolder = prompts().chooseFolder(this, txtUpdatePath->text());
        if (!chosenFolder.isEmpty())
            txtUpdatePath->setText(chosenFolder);
    });
}

void SettingsDialog::initiateForm()
{
    // Signals are blocked so that clearing and the -1 selection do not run IPExt_Click and rewrite
    // the order text. The lists show nothing until loadProviderLists sets them.
    for (QComboBox *list : m_ipExt) {
        const QSignalBlocker block(list);
        list->clear();
        list->addItems(CourierHost::addressProviderNames());
        list->setCurrentIndex(-1);
    }
    readRow();
    show();
    raise();
    activateWindow();
}

void SettingsDialog::readRow()
{
    m_row.clear();
    // A failed read is logged and leaves m_row empty, so every field below shows empty or
    // unchecked.
    if (auto config = m_host.settingsRow(); config) {
        for (const auto &[column, value] : *config)
            m_row.insert(column, value);
    } else {
        WriteLog(QStringLiteral("frmConfig: ") + config.error());
    }
    auto text = [this](const char *column) { return m_row.value(QLatin1String(column)).toString(); };
    // Flags are stored as numbers; any nonzero value checks the box.
    auto flag = [this](const char *column) { return m_row.value(QLatin1String(column)).toInt() != 0; };

    auto fillHosts = [this](QComboBox *list, const QString &current) {
        const QSignalBlocker block(list);
        list->clear();
        if (auto hosts = m_host.hosts(); hosts)
            for (const HostRow &h : *hosts)
                list->addItem(h.HostName.isEmpty() ? h.HostID : h.HostName, h.HostID);
        // A stored ID that no item carries gives index -1. Nothing is chosen then, and chosen
        // keeps the stored value.
        list->setCurrentIndex(list->findData(current));
    };
    fillHosts(dbcActiveHost, text("ActiveHostID"));
    fillHosts(dbcSyncHost, text("SyncTimeHostID"));
    {
        const QSignalBlocker block(dbcSyncMinute);
        dbcSyncMinute->clear();
        if (auto values = m_host.syncTimeChoices(); values)
            for (const SyncTimeValue &v : *values)
                dbcSyncMinute->addItem(v.Name, v.ID);
        // The stored minute is matched against each choice's ID as a number.
        dbcSyncMinute->setCurrentIndex(dbcSyncMinute->findData(m_row.value(QStringLiteral("SyncTimeMinute")).toInt()));
    }
    txtUpdatePath->setText(text("ActiveHostUpdatePath"));
    txtTimerInterval->setText(text("TransferInvervalInSecond"));
    txtProgramBinaryPath->setText(text("ProgramBinaryPath"));
    Text1->setText(text("ProgramBinaryName"));
    chkAutoApplyReceivedFiles->setChecked(flag("AutoApplyReceivedFiles"));
    Text2->setText(text("OldFileAgeInDay"));
    Text3->setText(text("CompanyID"));
    Check1->setChecked(flag("ClientByClientTransfer"));
    txtAliveSignalClientIDs->setText(text("AliveSignalClientIDs"));
    txtSenderIPType->setText(text("SenderIPType"));
    txtExtIPSitePriorities->setText(text("ExtIPSitePriorities"));
    // Clearing the tag makes the next show or activation set the lists from the order just read.
    txtExtIPSitePriorities->setProperty(kTag, QString());
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Setting the lists here needs the order text that readRow has already filled in.
    loadProviderLists();
}

void SettingsDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Activation is a second chance: loadProviderLists returns at once once the tag is LOADED.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        loadProviderLists();
}

void SettingsDialog::loadProviderLists()
{
    if (txtExtIPSitePriorities->property(kTag).toString() == kLoaded)
        return;
    // An unshowable order is replaced in the field by 0;1;2;3, which then differs from the stored
    // text, so Command4_Click stores it.
    if (!showableOrder(txtExtIPSitePriorities->text())) {
        WriteLog(QStringLiteral("frmConfig: the provider order '%1' cannot be shown in the four lists; %2 is shown "
                                "instead and is stored on accept")
                     .arg(txtExtIPSitePriorities->text(), kDefaultOrder));
        txtExtIPSitePriorities->setText(kDefaultOrder);
    }
    const QStringList order = txtExtIPSitePriorities->text().split(QLatin1Char(';'));
    // LOADING makes IPExt_Click ignore the four changes below. Otherwise setting one list would
    // swap another against a half-set order.
    txtExtIPSitePriorities->setProperty(kTag, kLoading);
    for (int k = 0; k < 4; ++k)
        IPExt(k)->setCurrentIndex(order.at(k).trimmed().toInt());
    txtExtIPSitePriorities->setProperty(kTag, kLoaded);
}

void SettingsDialog::IPExt_Click(int index)
{
    // Changes made while loading are neither swapped nor written back.
    if (txtExtIPSitePriorities->property(kTag).toString() == kLoading)
        return;
    // The text still holds the order before this change, which supplies the value to swap in.
    const QStringList previous = txtExtIPSitePriorities->text().split(QLatin1Char(';'));
    const int now = IPExt(index)->currentIndex();
    // Take the order 0;1;2;3 and choose provider 2 in list 0. List 2 is also on 2, so it takes 0,
    // which list 0 held before. That nested run finds no duplicate and writes 2;1;0;3, and this
    // run writes the same.
    for (int k = 0; k < 4; ++k) {
        if (k == index || IPExt(k)->currentIndex() != now)
            continue;
        // The two lists swap: list k takes what list `index` showed
        // before. Its own change runs this again and finds no duplicate.
        bool ok = false;
        const int before = previous.value(index).trimmed().toInt(&ok);
        // A previous value that is not a number from 0 to 3 swaps nothing, leaving two lists on
        // one provider.
        if (ok && before >= 0 && before <= 3)
            IPExt(k)->setCurrentIndex(before);
    }
    QStringList positions;
    for (int k = 0; k < 4; ++k)
        positions << QString::number(IPExt(k)->currentIndex());
    // The order text always follows the lists, so Command4_Click reads it from there.
    txtExtIPSitePriorities->setText(positions.join(QLatin1Char(';')));
}

QVariant SettingsDialog::chosen(QComboBox *list, const QString &column) const
{
    // A stored value the list cannot show stays as it was.
    return list->currentIndex() >= 0 ? list->currentData() : m_row.value(column);
}

QString SettingsDialog::refusalText(const ConfigRefusal &refusal) const
{
    // Maps the columns a refusal can name to their form captions. Any other column is shown by its
    // own name.
    const QHash<QString, QString> captions = {
        {QStringLiteral("TransferInvervalInSecond"), text::kTimerInterval},
        {QStringLiteral("OldFileAgeInDay"), text::kOldFileAge},
        {QStringLiteral("SyncTimeMinute"), text::kSyncMinute},
        {QStringLiteral("AutoApplyReceivedFiles"), text::kAutoApply},
        {QStringLiteral("ClientByClientTransfer"), text::kClientByClient},
        {QStringLiteral("ActiveHostID"), text::kActiveHost},
        {QStringLiteral("CompanyID"), text::kCompanyID},
    };
    QString field = captions.value(refusal.column, refusal.column);
    // Captions end in a colon or space for the form and are trimmed for the message, so 'X: '
    // becomes 'X'.
    while (field.endsWith(QLatin1Char(':')) || field.endsWith(QLatin1Char(' ')))
        field.chop(1);
    switch (refusal.kind) {
    case ConfigRefusal::Empty:
        return text::kSettingEmpty.arg(field);
    case ConfigRefusal::NotWholeNumber:
        return text::kSettingNotWholeNumber.arg(field, refusal.value);
    case ConfigRefusal::NotYesNo:
        return text::kSettingNotYesNo.arg(field, refusal.value);
    // A refusal without a known kind gets the general not-saved message.
    case ConfigRefusal::None:
    case ConfigRefusal::UnknownColumn:
        break;
    }
    return text::kSettingNotSaved;
}

bool SettingsDialog::Command4_Click()
{
    const QString order = txtExtIPSitePriorities->text();
    // Lists send the chosen item's data, or the stored value when nothing is chosen. Checkboxes
    // send 1 or 0, and text fields go as typed for the host to check.
    QList<QPair<QString, QVariant>> values = {
        {QStringLiteral("ActiveHostID"), chosen(dbcActiveHost, QStringLiteral("ActiveHostID"))},
        {QStringLiteral("ActiveHostUpdatePath"), txtUpdatePath->text()},
        {QStringLiteral("TransferInvervalInSecond"), txtTimerInterval->text()},
        {QStringLiteral("ProgramBinaryPath"), txtProgramBinaryPath->text()},
        {QStringLiteral("ProgramBinaryName"), Text1->text()},
        {QStringLiteral("AutoApplyReceivedFiles"), chkAutoApplyReceivedFiles->isChecked() ? 1 : 0},
        {QStringLiteral("OldFileAgeInDay"), Text2->text()},
        {QStringLiteral("SyncTimeMinute"), chosen(dbcSyncMinute, QStringLiteral("SyncTimeMinute"))},
        {QStringLiteral("SyncTimeHostID"), chosen(dbcSyncHost, QStringLiteral("SyncTimeHostID"))},
        {QStringLiteral("CompanyID"), Text3->text()},
        {QStringLiteral("ClientByClientTransfer"), Check1->isChecked() ? 1 : 0},
        {QStringLiteral("AliveSignalClientIDs"), txtAliveSignalClientIDs->text()},
        {QStringLiteral("SenderIPType"), txtSenderIPType->text()},
    };
    // The order is sent only when it differs from the stored text, which includes an unshowable
    // order that loadProviderLists replaced.
    if (m_row.value(QStringLiteral("ExtIPSitePriorities")).toString() != order)
        values.append({QStringLiteral("ExtIPSitePriorities"), order});
    ConfigRefusal refusal;
    // The host fills refusal with what it refused. On failure the dialog stays open with every
    // edit in place.
    if (Status saved = m_host.saveSettings(values, &refusal); !saved) {
        // The log keeps the database's words; the clerk reads Persian.
        WriteLog(QStringLiteral("Command4_Click: ") + saved.error());
        prompts().tell(this, programTitle(), refusalText(refusal), QMessageBox::Critical);
        return false;
    }
    // The host takes the new order only after the save has succeeded.
    m_host.applyProviderOrder(order);
    prompts().tell(this, programTitle(), text::kSavedFirst + QStringLiteral("\n\n") + text::kSavedSecond,
                   QMessageBox::Critical);
    // Closing deletes the dialog, so the next opening reads the saved row.
    close();
    return true;
}

void SettingsDialog::Command3_Click()
{
    // Cancel sends nothing to the host.
    close();
}

} // namespace dc::ui
