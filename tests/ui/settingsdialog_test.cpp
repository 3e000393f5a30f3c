/*
 * Drives the settings dialog through its widgets and slots against a started host, then checks the
 * Config row, the external-address order, and the prompts and log the fixture captures. Each test
 * starts the host, opens a dialog with open(), acts on it, and reads the outcome back through
 * stored() and shown(). The four provider lists and the priorities text are two views of one
 * order: the text holds, for each list position, the index of the provider that list shows. A save
 * writes the whole row or nothing.
 */
#include "uifixture.h"

#include "identity/externaladdress.h"
#include "ui/settingsdialog.h"
#include "ui/texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace dc;
using namespace dc::test;
using namespace dc::ui;

class SettingsDialogTest : public UiHostFixture {
protected:
    // The dialog deletes itself when it closes.
    SettingsDialog *open()
    {
        auto *dialog = new SettingsDialog(host());
        dialog->initiateForm();
        return dialog;
    }
    // Reads one Config column as text. A failed query or an empty table gives "<error>", so a
    // missing value fails the comparison instead of matching an empty string.
    QString stored(const char *column)
    {
        auto q = store().query(QStringLiteral("test"), QStringLiteral("SELECT %1 FROM Config").arg(QLatin1String(column)));
        return q.ok() && q->next() ? q->value(0).toString() : QStringLiteral("<error>");
    }
    // Joins the four lists' current texts with ';' in list order, so one string shows the whole
    // order by name.
    static QString shown(SettingsDialog *d)
    {
        QStringList names;
        for (int k = 0; k < 4; ++k)
            names << d->IPExt(k)->currentText();
        return names.join(QLatin1Char(';'));
    }
};

TEST_F(SettingsDialogTest, ProviderListsSwapSoTheOrderStaysAPermutation)
{
    startHost();
    QPointer<SettingsDialog> dialog = open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("تنظيمات سيستم"));
    EXPECT_EQ(dialog->priorities()->property("tag").toString(), QStringLiteral("LOADED"));
    EXPECT_EQ(dialog->priorities()->text(), QStringLiteral("0;1;2;3"));
    EXPECT_EQ(shown(dialog), QStringLiteral("IPify;AmazonAWS;TalvernSite;TvnSite"));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(dialog->IPExt(k)->count(), 4);

    // AmazonAWS picked in list 0: list 1 takes IPify.
    dialog->IPExt(0)->setCurrentIndex(1);
    // Picking a provider that another list already shows swaps the two lists. List 0 takes 1 and
    // list 1 takes list 0's old 0, giving "1;0;2;3" with every index still present once.
    EXPECT_EQ(dialog->priorities()->text(), QStringLiteral("1;0;2;3"));
    EXPECT_EQ(shown(dialog), QStringLiteral("AmazonAWS;IPify;TalvernSite;TvnSite"));

    // The provider a list already shows, picked again: nothing changes.
    dialog->IPExt(2)->setCurrentIndex(2);
    // Setting the index a list already has emits no change signal, so the click handler is called
    // directly to prove that a repeated pick changes nothing.
    dialog->IPExt_Click(2);
    EXPECT_EQ(dialog->priorities()->text(), QStringLiteral("1;0;2;3"));

    // Another swap across the lists.
    dialog->IPExt(3)->setCurrentIndex(1);
    // List 3 picks AmazonAWS (1), which list 0 shows. List 0 takes list 3's old 3, so the text
    // becomes "3;0;2;1" and no index is repeated.
    EXPECT_EQ(dialog->priorities()->text(), QStringLiteral("3;0;2;1"));

    // A second activation does not reload the lists from the text.
    dialog->priorities()->setText(QStringLiteral("0;1;2;3"));
    dialog->loadProviderLists();
    // The lists still show the swapped order, so once the lists are loaded, editing the text and
    // reloading has no effect.
    EXPECT_EQ(shown(dialog), QStringLiteral("TvnSite;IPify;TalvernSite;AmazonAWS"));
    dialog->close();
}

TEST_F(SettingsDialogTest, AcceptSavesTheRowAppliesTheOrderAtOnceAndAsksForARestart)
{
    startHost();
    QPointer<SettingsDialog> dialog = open();
    dialog->findChild<QLineEdit *>(QStringLiteral("Text3"))->setText(QStringLiteral("COMPANY-9"));
    dialog->findChild<QLineEdit *>(QStringLiteral("txtTimerInterval"))->setText(QStringLiteral("12"));
    dialog->findChild<QCheckBox *>(QStringLiteral("Check1"))->setChecked(true);
    auto *syncMinute = dialog->findChild<QComboBox *>(QStringLiteral("dbcSyncMinute"));
    syncMinute->setCurrentIndex(syncMinute->findData(25));
    auto *syncHost = dialog->findChild<QComboBox *>(QStringLiteral("dbcSyncHost"));
    syncHost->setCurrentIndex(syncHost->findData(QStringLiteral("A")));
    // When Command2 asks for a folder, the prompt answers with this path, and Command2 writes it
    // into txtUpdatePath.
    m_prompts.folders = {QStringLiteral("/srv/incoming")};
    dialog->findChild<QPushButton *>(QStringLiteral("Command2"))->click();
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("txtUpdatePath"))->text(), QStringLiteral("/srv/incoming"));
    dialog->IPExt(0)->setCurrentIndex(1);

    dialog->findChild<QPushButton *>(QStringLiteral("Command4"))->click();
    EXPECT_EQ(m_prompts.told.value(0), text::kSavedFirst + QStringLiteral("\n\n") + text::kSavedSecond);
    EXPECT_EQ(stored("CompanyID"), QStringLiteral("COMPANY-9"));
    EXPECT_EQ(stored("TransferInvervalInSecond"), QStringLiteral("12"));
    EXPECT_EQ(stored("ClientByClientTransfer").toInt(), 1);
    EXPECT_EQ(stored("SyncTimeMinute"), QStringLiteral("25"));
    EXPECT_EQ(stored("SyncTimeHostID"), QStringLiteral("A"));
    EXPECT_EQ(stored("ActiveHostUpdatePath"), QStringLiteral("/srv/incoming"));
    EXPECT_EQ(stored("ExtIPSitePriorities"), QStringLiteral("1;0;2;3"));
    // The order is used from now on; the rest waits for the next start.
    EXPECT_EQ(host().externalAddress()->order(), QStringLiteral("1;0;2;3"));
    // The running settings keep the value read at start, even though the row now holds 1.
    EXPECT_FALSE(context().settings.ClientByClientTransfer);
    // Closing queued the dialog for deferred deletion. Flushing those events lets the QPointer
    // show that the dialog is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());

    // Accepting without a change still saves and still says so.
    m_prompts.told.clear();
    dialog = open();
    // The accept handler is called directly. Nothing changed, yet exactly one message still
    // appears.
    dialog->Command4_Click();
    EXPECT_EQ(m_prompts.told.size(), 1);
}

TEST_F(SettingsDialogTest, CancelAndARefusedSaveLeaveTheRowAndTheOrderAlone)
{
    startHost();
    QPointer<SettingsDialog> dialog = open();
    dialog->findChild<QLineEdit *>(QStringLiteral("Text3"))->setText(QStringLiteral("CHANGED"));
    dialog->IPExt(0)->setCurrentIndex(3);
    dialog->findChild<QPushButton *>(QStringLiteral("Command3"))->click();
    // Cancel writes nothing: the row keeps the fixture's CompanyID, and the order stays at the
    // default both in storage and in use.
    EXPECT_EQ(stored("CompanyID"), QStringLiteral("12345678"));
    EXPECT_EQ(stored("ExtIPSitePriorities"), QStringLiteral("0;1;2;3"));
    EXPECT_EQ(host().externalAddress()->order(), QStringLiteral("0;1;2;3"));

    // A value the column refuses: the clerk reads why in Persian, naming
    // the field; the log keeps the database's words; the dialog stays
    // open with what was typed.
    const QString field = QStringLiteral("فاصله بين دو ارسال (ثانيه)");
    const struct {
        QString typed;
        QString told;
    } refusals[] = {
        {QStringLiteral("abc"), text::kSettingNotWholeNumber.arg(field, QStringLiteral("abc"))},
        {QString(), text::kSettingEmpty.arg(field)},
    };
    for (const auto &r : refusals) {
        m_prompts.told.clear();
        dialog = open();
        // Each pass reopens the dialog and finds the stored CompanyID, which also shows that the
        // previous pass's refused save wrote nothing.
        EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("Text3"))->text(), QStringLiteral("12345678"));
        dialog->findChild<QLineEdit *>(QStringLiteral("Text3"))->setText(QStringLiteral("CHANGED"));
        dialog->findChild<QLineEdit *>(QStringLiteral("txtTimerInterval"))->setText(r.typed);
        // The accept handler returns false when the row is refused.
        EXPECT_FALSE(dialog->Command4_Click());
        EXPECT_EQ(m_prompts.told, QStringList{r.told});
        EXPECT_TRUE(todaysLog().contains(QStringLiteral("Command4_Click: Config: TransferInvervalInSecond")));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("txtTimerInterval"))->text(), r.typed);
        // CompanyID was valid, but the row is saved as a whole, so the bad interval keeps it from
        // being written.
        EXPECT_EQ(stored("CompanyID"), QStringLiteral("12345678"));
        dialog->close();
    }
}

TEST_F(SettingsDialogTest, AnOrderTheListsCannotShowIsShownAsTheDefaultWithALogLine)
{
    startHost();
    // Each string breaks the order in a different way: an index out of range, too few entries, too
    // many entries with a repeated index, and no number at all.
    for (const char *order : {"7;1;2;3", "1;2", "0;1;2;3;0", "x"}) {
        SCOPED_TRACE(order);
        ASSERT_TRUE(store().setConfigValues({{QStringLiteral("ExtIPSitePriorities"), QLatin1String(order)}}).ok());
        QPointer<SettingsDialog> dialog = open();
        // The bad stored text is not shown. The default order replaces it, and the log names the
        // rejected string.
        EXPECT_EQ(dialog->priorities()->text(), QStringLiteral("0;1;2;3"));
        EXPECT_EQ(shown(dialog), QStringLiteral("IPify;AmazonAWS;TalvernSite;TvnSite"));
        EXPECT_TRUE(todaysLog().contains(QStringLiteral("frmConfig: the provider order '%1'").arg(QLatin1String(order))));
        dialog->close();
    }
}
