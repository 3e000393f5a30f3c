/*
 * Drives the host editor through its grid control against a real store, once for each database
 * backend. The fixture stores the hosts HQ and A and opens the editor as HQ, so HQ's row is the
 * one whose code may not change and which may not be deleted. Tests change cells through the
 * grid's model and click the control's buttons by name. The told and asked lists of m_prompts
 * collect the editor's messages and questions, and its answers queue supplies the replies, so each
 * test queues answers before the click that asks.
 */
#include "support/testdatabase.h"
#include "uifixture.h"

#include "app/hosttable.h"
#include "ui/datagrid.h"
#include "ui/gridcontrol.h"
#include "ui/hosteditor.h"
#include "ui/texts.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace dc;
using namespace dc::test;
using namespace dc::ui;

namespace {

// The host editor on a real database of either backend.
class HostEditorTest : public ::testing::TestWithParam<DatabaseBackend> {
protected:
    void SetUp() override
    {
        m_db = std::make_unique<TestDatabase>(GetParam());
        DC_REQUIRE_BACKEND(*m_db);
        m_store = m_db->open();
        ASSERT_TRUE(m_store);
        // Two hosts are stored before the editor opens, so every test starts from a grid with two
        // rows and a store holding two hosts.
        ASSERT_TRUE(m_store->upsertHost({QStringLiteral("HQ"), QStringLiteral("Head"), QStringLiteral("10.0.0.1"), 7001}).ok());
        ASSERT_TRUE(m_store->upsertHost({QStringLiteral("A"), QStringLiteral("Branch A"), QStringLiteral("10.0.0.2"), 7002}).ok());
        makeEditor(QStringLiteral("HQ"));
    }
    // The editor as the host with that id opens it.
    void makeEditor(const QString &ownHostId)
    {
        // The old editor is dropped before the table it refers to is replaced, so it never
        // outlives that table.
        m_editor.reset();
        // The own host id goes to the table. Opening as an id that is not stored, as the delete
        // test does, leaves every row deletable.
        m_table = std::make_unique<HostTable>(*m_store, ownHostId);
        m_editor = std::make_unique<HostEditor>(*m_table);
        // initiateForm fills the grid from the store. A test that changes the store behind the
        // editor calls it again before it can see the change.
        m_editor->initiateForm();
    }
    void queueFor(const QString &receiver, int count)
    {
        // Each item is registered for that receiver with status RTS. The deletion test queues
        // three of them so that deleting the receiver asks about the waiting count.
        for (int i = 0; i < count; ++i) {
            NewFileOut item;
            item.DataType = QStringLiteral("F");
            item.Status = QStringLiteral("RTS");
            item.FileName = QStringLiteral("item%1").arg(i);
            item.ReceiverID = receiver;
            item.SendTime = QDateTime::currentDateTime();
            ASSERT_TRUE(m_store->RegisterFileToSend(item).ok());
        }
    }
    // Host rows as stored: "id|name|ip|port".
    QStringList storedHosts()
    {
        QStringList rows;
        const auto hosts = m_store->Hosts();
        // Rows are joined into text so that a whole table can be compared before and after with a
        // single equality.
        for (const HostRow &h : *hosts)
            rows << QStringLiteral("%1|%2|%3|%4").arg(h.HostID, h.HostName, h.HostIP).arg(h.HostPort);
        return rows;
    }
    GridControl &control() { return *m_editor->gridControl(); }
    DataGrid &grid() { return *m_editor->grid(); }
    bool enabled(const char *button) { return control().button(button)->isEnabled(); }
    // Finds the row by the code in column 0, so no test relies on the grid's row order. An absent
    // host records a failure and falls back to row 0.
    int rowOf(const QString &hostId)
    {
        for (int r = 0; r < grid().rowCount(); ++r)
            if (grid().model()->index(r, 0).data().toString() == hostId)
                return r;
        ADD_FAILURE() << "no row " << hostId.toStdString();
        return 0;
    }
    void type(int row, int column, const QString &text)
    {
        // Cells are changed through the model rather than by key presses. setData returns false on
        // a cell that is not editable in the current mode, and the failure message names that
        // cell.
        ASSERT_TRUE(grid().model()->setData(grid().model()->index(row, column), text)) << row << "," << column;
    }

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<HostTable> m_table;
    std::unique_ptr<HostEditor> m_editor;
    ScriptedPrompts m_prompts;
};

} // namespace

TEST_P(HostEditorTest, ModesColoursAndButtons)
{
    EXPECT_EQ(m_editor->windowTitle(), QStringLiteral("معرفي شعبه ها"));
    EXPECT_EQ(grid().model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("کد شعبه"));
    EXPECT_EQ(grid().model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("شماره پورت شعبه"));
    EXPECT_EQ(grid().rowCount(), 2);
    EXPECT_EQ(control().mode(), GridControl::Mode::Browsing);
    // In Browsing the grid is white, Save and Cancel are off and no cell is editable. Adding and
    // Editing each have their own background colour, checked below by RGB value.
    EXPECT_EQ(grid().backColor(), QColor(255, 255, 255));
    EXPECT_FALSE(enabled("cmdSave"));
    EXPECT_FALSE(enabled("cmdCancel"));
    EXPECT_FALSE(grid().model()->flags(grid().model()->index(0, 0)) & Qt::ItemIsEditable);

    control().button("cmdAdd")->click();
    EXPECT_EQ(control().mode(), GridControl::Mode::Adding);
    EXPECT_EQ(grid().backColor(), QColor(193, 253, 235));
    // Add appends one empty row at the end. With the two stored hosts that row is index 2, which
    // the later tests type into.
    EXPECT_EQ(grid().rowCount(), 3);
    EXPECT_FALSE(enabled("cmdAdd") || enabled("cmdEdit") || enabled("cmdDelete"));
    EXPECT_TRUE(enabled("cmdSave") && enabled("cmdCancel"));

    // Cancelling drops the typed row; removing it must not write it.
    type(2, 0, QStringLiteral("Z"));
    control().button("cmdCancel")->click();
    EXPECT_EQ(control().mode(), GridControl::Mode::Browsing);
    EXPECT_EQ(grid().backColor(), QColor(255, 255, 255));
    EXPECT_EQ(grid().rowCount(), 2);
    // The store still holds two hosts and no message was shown. Dropping the typed row on Cancel
    // neither wrote it nor ran the check for a missing code.
    EXPECT_EQ(m_store->Hosts()->size(), 2);
    EXPECT_TRUE(m_prompts.told.isEmpty()) << m_prompts.told.join(QLatin1Char('|')).toStdString();

    const int rowA = rowOf(QStringLiteral("A"));
    // Edit acts on the current row, so A's row is made current before the click.
    grid().setCurrentIndex(grid().model()->index(rowA, 1));
    control().button("cmdEdit")->click();
    EXPECT_EQ(control().mode(), GridControl::Mode::Editing);
    EXPECT_EQ(grid().backColor(), QColor(251, 218, 176));
    type(rowA, 1, QStringLiteral("شعبه الف"));
    control().button("cmdSave")->click();
    EXPECT_EQ(control().mode(), GridControl::Mode::Browsing);
    EXPECT_EQ(m_store->HostByID(QStringLiteral("A"))->value().HostName, QStringLiteral("شعبه الف"));

    // Adding a row and saving it.
    control().button("cmdAdd")->click();
    type(2, 0, QStringLiteral("B"));
    type(2, 1, QStringLiteral("Branch B"));
    // Column 2, the address, is left empty. The save still goes through and stores an empty
    // address, so an empty address does not block a new host.
    type(2, 3, QStringLiteral("7003"));
    control().button("cmdSave")->click();
    EXPECT_EQ(control().mode(), GridControl::Mode::Browsing);
    ASSERT_TRUE(m_store->HostByID(QStringLiteral("B"))->has_value());
    EXPECT_EQ(m_store->HostByID(QStringLiteral("B"))->value().HostPort, 7003);
    EXPECT_TRUE(m_store->HostByID(QStringLiteral("B"))->value().HostIP.isEmpty());
}

TEST_P(HostEditorTest, ADuplicateOrMissingCodeShowsItsMessageAndWritesNothing)
{
    struct Case {
        const char *what;
        QString code;
        QString message;
    };
    // Both cases refuse the whole save: the duplicate code A, and an empty code, which is reported
    // with the fill-all-fields message.
    const Case cases[] = {
        {"duplicate", QStringLiteral("A"), text::kDuplicateCode},
        {"missing", QString(), text::kFillAllFields},
    };
    for (const Case &c : cases) {
        // The told list is cleared on each round, so each case expects exactly its own single
        // message.
        m_prompts.told.clear();
        control().button("cmdAdd")->click();
        type(2, 0, c.code);
        type(2, 1, QStringLiteral("Someone"));
        control().button("cmdSave")->click();
        EXPECT_EQ(m_prompts.told, QStringList{c.message}) << c.what;
        // The mode stays so the row can be corrected or cancelled.
        EXPECT_EQ(control().mode(), GridControl::Mode::Adding) << c.what;
        EXPECT_EQ(m_store->Hosts()->size(), 2) << c.what;
        // A's stored name is unchanged, so typing the duplicate code A did not overwrite the
        // existing host.
        EXPECT_EQ(m_store->HostByID(QStringLiteral("A"))->value().HostName, QStringLiteral("Branch A"));
        // Cancel puts the grid back to its two rows, so the next case starts from the same state.
        control().button("cmdCancel")->click();
        EXPECT_EQ(grid().rowCount(), 2);
    }
}

TEST_P(HostEditorTest, DeleteAsksAndEmptyGridIgnoresEditAndDelete)
{
    makeEditor(QStringLiteral("ELSEWHERE")); // every row may go
    grid().setCurrentIndex(grid().model()->index(1, 0));
    // The first delete is answered No. The question is asked once and both hosts stay.
    m_prompts.answers = {QMessageBox::No};
    control().button("cmdDelete")->click();
    EXPECT_EQ(m_prompts.asked, QStringList{text::kDeleteRecordQuestion});
    EXPECT_EQ(m_store->Hosts()->size(), 2);

    // Row 0 is deleted twice with Yes. After each deletion the grid is browsing again and the
    // remaining row moves up to 0.
    for (int i = 0; i < 2; ++i) {
        grid().setCurrentIndex(grid().model()->index(0, 0));
        m_prompts.answers = {QMessageBox::Yes};
        control().button("cmdDelete")->click();
        EXPECT_EQ(control().mode(), GridControl::Mode::Browsing);
    }
    EXPECT_EQ(m_store->Hosts()->size(), 0);
    EXPECT_EQ(grid().rowCount(), 0);

    // With no rows left, Edit and Delete do nothing: the mode stays Browsing and no question is
    // asked.
    m_prompts.asked.clear();
    control().button("cmdEdit")->click();
    control().button("cmdDelete")->click();
    EXPECT_EQ(control().mode(), GridControl::Mode::Browsing);
    EXPECT_TRUE(m_prompts.asked.isEmpty());
}

TEST_P(HostEditorTest, AllowAddNewIsHonouredAfterSaveAndCancelButNotAfterAWrittenRow)
{
    // With adding switched off, Add stays disabled after an Edit that is cancelled and after one
    // that is saved. Returning to Browsing applies the setting again instead of enabling Add.
    control().setAllowAddNew(false);
    EXPECT_FALSE(enabled("cmdAdd"));

    grid().setCurrentIndex(grid().model()->index(0, 1));
    control().button("cmdEdit")->click();
    control().button("cmdCancel")->click();
    EXPECT_FALSE(enabled("cmdAdd"));
    control().button("cmdEdit")->click();
    control().button("cmdSave")->click();
    EXPECT_FALSE(enabled("cmdAdd"));

    // Only the buttons write: moving off a changed row keeps the change
    // pending (and the mode), Save writes it.
    control().button("cmdEdit")->click();
    grid().setCurrentIndex(grid().model()->index(0, 1));
    control().button("cmdCancel")->click();
    grid().setCurrentIndex(grid().model()->index(0, 1));
    control().button("cmdEdit")->click();
    type(0, 1, QStringLiteral("Renamed"));
    // AfterUpdate is counted from here on. Moving to row 1 must not emit it and Save must emit it
    // once, so only Save writes the pending rename.
    QSignalSpy written(&grid(), &DataGrid::AfterUpdate);
    grid().setCurrentIndex(grid().model()->index(1, 1));
    EXPECT_EQ(written.count(), 0);
    EXPECT_EQ(control().mode(), GridControl::Mode::Editing);
    EXPECT_FALSE(grid().model()->flags(grid().model()->index(1, 1)) & Qt::ItemIsEditable)
        << "only the row being edited takes changes";
    control().button("cmdSave")->click();
    EXPECT_EQ(written.count(), 1);
    EXPECT_EQ(control().mode(), GridControl::Mode::Browsing);
    // Row 0's code is read back from the grid because the test does not assume which host comes
    // first.
    EXPECT_EQ(m_store->HostByID(grid().model()->index(0, 0).data().toString())->value().HostName,
              QStringLiteral("Renamed"));
}

TEST_P(HostEditorTest, CancelAfterANewRecordOrAFailedSaveLeavesNoEditorNoRowAndWritesNothing)
{
    // The clerk clicks "new record", perhaps types a code that exists and
    // saves, then cancels; then types into the grid and presses Enter.
    // Before, an editor left open on the last row took that text and
    // rewrote the row, this host's own included; and Enter in the grid
    // clicked the dialog's first button, "new record".
    struct Case {
        const char *what;
        bool failedSaveFirst;
    };
    const Case cases[] = {{"cancel right after new record", false}, {"cancel after a refused save", true}};
    const QStringList before = storedHosts();
    for (const Case &c : cases) {
        makeEditor(QStringLiteral("HQ"));
        m_editor->activateWindow();
        control().button("cmdAdd")->click();
        // The new row is index 2. An editor is opened on it directly, so a cell editor is live
        // when Cancel is clicked.
        const QModelIndex fresh = grid().model()->index(2, 0);
        grid().setFocus();
        grid().edit(fresh); // the clerk starts typing in the new row
        if (c.failedSaveFirst) {
            // In the refused-save case, the code A is typed and the save is refused as a
            // duplicate. A second cell editor is then opened before cancelling.
            type(2, 0, QStringLiteral("A"));
            control().button("cmdSave")->click();
            EXPECT_EQ(m_prompts.told.value(m_prompts.told.size() - 1), text::kDuplicateCode) << c.what;
            grid().edit(grid().model()->index(2, 1));
        }
        // Focus moves to Cancel before the click, as a mouse click would move it. An open cell
        // editor loses focus at that moment and may hand its text to the model.
        control().button("cmdCancel")->setFocus();
        control().button("cmdCancel")->click();
        // After Cancel no editor is open, the added row is gone, the mode is Browsing and the grid
        // takes no edit triggers.
        EXPECT_EQ(grid().openEditors(), 0) << c.what;
        EXPECT_EQ(grid().rowCount(), 2) << c.what;
        EXPECT_EQ(control().mode(), GridControl::Mode::Browsing) << c.what;
        EXPECT_EQ(grid().editTriggers(), QAbstractItemView::NoEditTriggers) << c.what;

        // Each row is typed into and followed by Return and Down. The stored host rows must match
        // the snapshot taken before the loop, and the record set must hold no pending change.
        for (int row = 0; row < grid().rowCount(); ++row) {
            grid().setFocus();
            grid().setCurrentIndex(grid().model()->index(row, 0));
            QTest::keyClicks(&grid(), QStringLiteral("X"));
            QTest::keyClick(&grid(), Qt::Key_Return);
            QTest::keyClick(&grid(), Qt::Key_Down);
        }
        EXPECT_EQ(grid().openEditors(), 0) << c.what;
        EXPECT_EQ(storedHosts(), before) << c.what;
        EXPECT_FALSE(grid().records()->hasPendingChanges()) << c.what;
    }
}

TEST_P(HostEditorTest, TheOwnRowKeepsItsCodeAndStaysAndAHostWithWaitingItemsIsDeletedOnlyWhenTheCountIsConfirmed)
{
    // Deleting HQ's own row shows a message naming HQ and asks no question.
    const int own = rowOf(QStringLiteral("HQ"));
    grid().setCurrentIndex(grid().model()->index(own, 0));
    control().button("cmdDelete")->click();
    EXPECT_EQ(m_prompts.told, QStringList{text::kOwnHostNotDeleted.arg(QStringLiteral("HQ"))});
    EXPECT_TRUE(m_prompts.asked.isEmpty());
    EXPECT_TRUE(m_store->HostByID(QStringLiteral("HQ"))->has_value());

    // Its name and address may change, its code may not.
    control().button("cmdEdit")->click();
    // In Edit mode the own row's code cell is read-only and setData on it is refused, while its
    // name cell still takes a change that Save writes.
    EXPECT_FALSE(grid().model()->flags(grid().model()->index(own, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(grid().model()->setData(grid().model()->index(own, 0), QStringLiteral("HQ2")));
    type(own, 1, QStringLiteral("دفتر مرکزی"));
    control().button("cmdSave")->click();
    EXPECT_EQ(m_store->HostByID(QStringLiteral("HQ"))->value().HostName, QStringLiteral("دفتر مرکزی"));
    // The table refuses it too, whoever asks.
    EXPECT_FALSE(m_table->change(QStringLiteral("HQ"), {QStringLiteral("HQ2"), QStringLiteral("x"), QString(), 1}).ok());
    EXPECT_FALSE(m_table->remove(QStringLiteral("HQ")).ok());

    // Three items waiting for A turn the delete question into one that names the count and the
    // host. No keeps A, and Yes removes it even though items are waiting.
    queueFor(QStringLiteral("A"), 3);
    grid().setCurrentIndex(grid().model()->index(rowOf(QStringLiteral("A")), 0));
    m_prompts.answers = {QMessageBox::No};
    control().button("cmdDelete")->click();
    EXPECT_EQ(m_prompts.asked, QStringList{text::kHostHasWaitingItems.arg(3).arg(QStringLiteral("A"))});
    EXPECT_TRUE(m_store->HostByID(QStringLiteral("A"))->has_value());
    m_prompts.answers = {QMessageBox::Yes};
    control().button("cmdDelete")->click();
    EXPECT_FALSE(m_store->HostByID(QStringLiteral("A"))->has_value());
}

TEST_P(HostEditorTest, TheConnectionColumnShowsWhatEachHostSpeaksAndTakesNoTyping)
{
    // B and C are added. A gets a learned key and the secure protocol, B the legacy protocol, and
    // C a pinned key with a recorded mismatch; HQ gets neither.
    ASSERT_TRUE(m_store->upsertHost({QStringLiteral("B"), QStringLiteral("Branch B"), QStringLiteral("10.0.0.3"), 7003}).ok());
    ASSERT_TRUE(m_store->upsertHost({QStringLiteral("C"), QStringLiteral("Branch C"), QStringLiteral("10.0.0.4"), 7004}).ok());
    ASSERT_TRUE(m_store->setHostKey(QStringLiteral("A"), QString(64, QLatin1Char('a')), QStringLiteral("learned")).ok());
    ASSERT_TRUE(m_store->setHostProtocol(QStringLiteral("A"), QStringLiteral("secure")).ok());
    ASSERT_TRUE(m_store->setHostProtocol(QStringLiteral("B"), QStringLiteral("legacy")).ok());
    ASSERT_TRUE(m_store->setHostKey(QStringLiteral("C"), QString(64, QLatin1Char('c')), QStringLiteral("pinned")).ok());
    ASSERT_TRUE(m_store->setHostKeyMismatch(QStringLiteral("C"), QStringLiteral("now presented d…")).ok());
    // The editor is filled again so that the new rows and their connection states appear.
    m_editor->initiateForm();
    EXPECT_EQ(grid().model()->headerData(4, Qt::Horizontal).toString(), text::kColHostConnection);
    // Column 4 shows each host's connection state as the store holds it. A key mismatch shows as a
    // refused key, and a host with nothing recorded shows an empty cell.
    const struct {
        const char *host;
        QString shown;
    } cases[] = {
        {"A", text::kConnectionSecure},
        {"B", text::kConnectionLegacy},
        {"C", text::kConnectionKeyRefused},
        {"HQ", QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(grid().model()->index(rowOf(QLatin1String(c.host)), 4).data().toString(), c.shown) << c.host;

    control().button("cmdAdd")->click();
    // The connection column stays read-only even on a freshly added row.
    EXPECT_FALSE(grid().model()->flags(grid().model()->index(grid().rowCount() - 1, 4)) & Qt::ItemIsEditable);
    control().button("cmdCancel")->click();
}

TEST_P(HostEditorTest, ReopeningReReadsTheTable)
{
    // The address is changed in the store behind the open editor. The grid keeps the old address
    // until initiateForm reads the table again.
    ASSERT_TRUE(m_store->setHostAddress(QStringLiteral("A"), QStringLiteral("198.51.100.7")).ok());
    EXPECT_NE(grid().model()->index(rowOf(QStringLiteral("A")), 2).data().toString(), QStringLiteral("198.51.100.7"));
    m_editor->initiateForm();
    EXPECT_EQ(grid().model()->index(rowOf(QStringLiteral("A")), 2).data().toString(), QStringLiteral("198.51.100.7"));
}

// Each test runs once per backend, and each run is named by backendLabel.
INSTANTIATE_TEST_SUITE_P(Backends, HostEditorTest,
                         ::testing::Values(DatabaseBackend::SQLite, DatabaseBackend::PostgreSQL),
                         [](const auto &param) { return backendLabel(param.param).toStdString(); });
