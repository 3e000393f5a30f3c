/*
 * Exercises the main window of a host started by UiHostFixture. The tests cover the tray icon and
 * its balloons, the grid of items waiting to be sent with its filter, paging and current row, and
 * the grid of received items. They also cover the status lines fed by the sending and receiving
 * sessions, the log view, the code gate in front of Delete all and the settings, closing, and the
 * branches window. Most tests start the host, queue items through fixture helpers, build a
 * MainWindow on it and call initiateForm before finding any child by object name. Answers and
 * codes are queued in m_prompts before the action that asks for them.
 */
#include "uifixture.h"

#include "app/transferservices.h"
#include "outgoing/scheduler.h"
#include "support/silentlistener.h"
#include "transfer/receivingsession.h"
#include "transfer/sendingsession.h"
#include "ui/fleetwindow.h"
#include "ui/itemgrids.h"
#include "ui/mainwindow.h"
#include "ui/networkinfowindow.h"
#include "ui/settingsdialog.h"
#include "ui/systray.h"
#include "ui/texts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>

#include <algorithm>

using namespace dc;
using namespace dc::test;
using namespace dc::ui;

namespace {

// Searches every level below parent for a child with that name. When none is found it records a
// failure naming the widget and still returns null.
template <typename W>
W *child(QWidget &parent, const char *name)
{
    W *w = parent.findChild<W *>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// A minimised window still counts as visible, so both conditions are checked when the tray toggles
// the window.
bool shownNormally(const QWidget &w)
{
    return w.isVisible() && !w.isMinimized();
}

// Returns the row count of the waiting grid's model. With paging this is the number of rows loaded
// so far, not the length of the whole list.
int waitingRows(MainWindow &w)
{
    return child<QTableView>(w, "grdFilesReadyToSend")->model()->rowCount();
}

// A sender connected to a branch that never greets stays at work for the
// whole test, however slow the machine, instead of the usual six seconds.
struct PatientGreetingWait {
    // Only the connect wait is raised, and only for the object's lifetime. m_before is a member
    // initialiser, so it reads the old value before the constructor body overwrites it, and the
    // destructor writes that value back.
    PatientGreetingWait() { qputenv("DATACOURIER_TIMING", "connect=120000"); }
    ~PatientGreetingWait() { qputenv("DATACOURIER_TIMING", m_before); }
    const QByteArray m_before = qgetenv("DATACOURIER_TIMING");
};

} // namespace

class MainWindowTest : public UiHostFixture {};

TEST_F(MainWindowTest, StartsHiddenAndTheTrayLeftClickShowsThenHidesIt)
{
    startHost();
    MainWindow window(host());
    ASSERT_TRUE(window.initiateForm());
    // processEvents lets queued start-up work run before the title, the tray tooltip and
    // visibility are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.windowTitle(), text::kCaption + QStringLiteral(" / ميزبان فعال: دفتر مرکزی / نسخه 1.2.22"));
    EXPECT_EQ(window.tray().TooltipText(), QStringLiteral("انتشار داده تالورن: دفتر مرکزی"));
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    EXPECT_FALSE(shownNormally(window));

    // Each left-button release on the tray toggles the window. The second release hides it again,
    // and the host keeps running.
    window.tray().MouseMove(Qt::LeftButton, SysTray::LeftUp);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shownNormally(window));
    window.tray().MouseMove(Qt::LeftButton, SysTray::LeftUp);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shownNormally(window));
    EXPECT_TRUE(host().isRunning());
}

TEST_F(MainWindowTest, TrayCodesRaiseTheirEventsAndTextsAreCutToTheirFields)
{
    // A bare SysTray, with no host behind it, is enough to check how it turns event codes into
    // signals.
    SysTray tray;
    const std::pair<int, void (SysTray::*)()> table[] = {
        {514, &SysTray::LeftClick},   {517, &SysTray::RightClick},     {515, &SysTray::DoubleClick},
        {1027, &SysTray::BalloonHide}, {1028, &SysTray::BalloonTimeOut}, {1029, &SysTray::BalloonClicked},
    };
    // Each code in the table raises its own signal once. Each code in the second list raises none
    // of the six signals.
    for (const auto &[code, signal] : table) {
        QSignalSpy spy(&tray, signal);
        tray.MouseMove(0, code);
        EXPECT_EQ(spy.count(), 1) << code;
    }
    for (int other : {0, 512, 513, 516, 1026, 1030}) {
        int raised = 0;
        for (const auto &[code, signal] : table) {
            Q_UNUSED(code);
            QSignalSpy spy(&tray, signal);
            tray.MouseMove(0, other);
            raised += spy.count();
        }
        EXPECT_EQ(raised, 0) << other;
    }
    // The balloon text is cut to 255 characters and the title to 63. The timeout of 500000.4 is
    // kept as 500000, Information is kept as icon 1, and the tooltip keeps all 200 characters.
    tray.ShowBalloonTip(QString(300, QLatin1Char('x')), SysTray::Information, QString(80, QLatin1Char('t')), 500000.4);
    EXPECT_EQ(tray.lastBalloonText().size(), 255);
    EXPECT_EQ(tray.lastBalloonTitle().size(), 63);
    EXPECT_EQ(tray.lastBalloonTimeout(), 500000);
    EXPECT_EQ(tray.lastBalloonIcon(), 1);
    tray.setTooltipText(QString(200, QLatin1Char('y')));
    EXPECT_EQ(tray.TooltipText().size(), 200); // kept whole, shown cut
}

TEST_F(MainWindowTest, FilterBoxRestrictsTheListAndTheSendingToTheChosenReceiver)
{
    startHost();
    queueFor(QStringLiteral("A"), QStringLiteral("a1"));
    queueFor(QStringLiteral("A"), QStringLiteral("a2"));
    queueFor(QStringLiteral("B"), QStringLiteral("b1"));
    MainWindow window(host());
    window.initiateForm();
    auto *filter = child<QCheckBox>(window, "chkFilterByHst");
    auto *selector = child<QComboBox>(window, "dbcOtherHosts");
    auto *count = child<QLabel>(window, "lblFileToSendDesc");
    // In this default mode the pause button is hidden. It shows in the branch-by-branch start used
    // further down.
    EXPECT_FALSE(child<QPushButton>(window, "cmdPause")->isVisibleTo(&window));

    // Unticked: every receiver's items, the selector disabled.
    EXPECT_FALSE(filter->isChecked());
    EXPECT_FALSE(selector->isEnabled());
    EXPECT_EQ(waitingRows(window), 3);
    EXPECT_EQ(count->text(), QStringLiteral("فايل هاي منتظر ارسال    (3 مورد)"));

    // Ticked with no receiver chosen: nothing changes.
    filter->click();
    EXPECT_TRUE(selector->isEnabled());
    EXPECT_EQ(waitingRows(window), 3);

    // A receiver chosen: its items only, and only they are sent.
    selector->setCurrentIndex(selector->findData(QStringLiteral("B")));
    EXPECT_EQ(waitingRows(window), 1);
    EXPECT_EQ(count->text(), QStringLiteral("فايل هاي منتظر ارسال    (1 مورد)"));
    for (const ReadyToSendRow &r : host().scheduler()->waiting())
        EXPECT_EQ(r.ReceiverID, QStringLiteral("B"));

    // Unticked again: all of them.
    filter->click();
    EXPECT_FALSE(selector->isEnabled());
    EXPECT_EQ(waitingRows(window), 3);

    // A receiver with nothing waiting shows the count 0.
    filter->click();
    // C is stored and chosen through the host rather than through the combo box. The grid follows
    // the host's choice, and the count label reads 0.
    ASSERT_TRUE(store().upsertHost({QStringLiteral("C"), QStringLiteral("C"), QStringLiteral("127.0.0.1"), 3}).ok());
    host().selectReceiver(QStringLiteral("C"));
    EXPECT_EQ(waitingRows(window), 0);
    EXPECT_EQ(count->text(), QStringLiteral("فايل هاي منتظر ارسال    (0 مورد)"));
}

TEST_F(MainWindowTest, AClickedWaitingRowIsSentNextAndStaysCurrentAcrossRefreshes)
{
    startHost();
    QList<qint64> ids;
    // queueFor returns each item's FileID. The grid keeps that id under Qt::UserRole in column 0,
    // which currentId reads.
    for (const char *name : {"w1", "w2", "w3", "w4"})
        ids << queueFor(QStringLiteral("A"), QLatin1String(name));
    MainWindow window(host());
    window.initiateForm();
    window.showNormal();
    auto *grid = child<QTableView>(window, "grdFilesReadyToSend");
    QCoreApplication::processEvents();
    auto currentId = [&] { return grid->model()->index(grid->currentIndex().row(), 0).data(Qt::UserRole).toLongLong(); };
    // Before any click, the first queued item is the current row.
    EXPECT_EQ(currentId(), ids[0]);

    int third = -1;
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        if (grid->model()->index(row, 0).data(Qt::UserRole).toLongLong() == ids[2])
            third = row;
    ASSERT_GE(third, 0);
    grid->setCurrentIndex(grid->model()->index(third, 1));
    // Emitting clicked makes the scheduler take the third item as its current item, and the grid
    // keeps that row current.
    Q_EMIT grid->clicked(grid->model()->index(third, 1)); // what a click on the row does
    EXPECT_EQ(host().scheduler()->currentItem()->FileID, ids[2]);
    EXPECT_EQ(currentId(), ids[2]);
    for (int i = 0; i < 3; ++i) {
        // Three rebinds in a row must each leave the clicked item as the grid's current row.
        host().scheduler()->RebindFilesReadyToSendGrid(); // the refreshes of every tick
        EXPECT_EQ(currentId(), ids[2]) << "refresh " << i;
    }

    // The next tick sends the clicked item (the branch is unreachable, so
    // the attempt fails, but it is that item's).
    QSignalSpy finished(&host(), &CourierHost::transferFinished);
    // transferFinished carries a TransferOutcome as its first argument, and its fileId shows which
    // item the single tick tried to send.
    host().tmrClientTick();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(finished.first().first().value<TransferOutcome>().fileId, ids[2]);
}

TEST_F(MainWindowTest, WhileAnItemWaitsForASlowBranchTheListAndThePauseStayUsable)
{
    // A branch that accepts the connection and never greets: the tick
    // stays busy until the wait for the greeting runs out.
    const QByteArray oldTiming = qgetenv("DATACOURIER_TIMING");
    // The timing variable is set only around startHost and restored right after, so only this host
    // starts with the shorter transfer time.
    qputenv("DATACOURIER_TIMING", "transfer=2000");
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    HostOptions oneSender;
    oneSender.senders = 1; // the tick of one sender, which deleting all waits for
    startHost(oneSender);
    qputenv("DATACOURIER_TIMING", oldTiming);
    ASSERT_TRUE(store().upsertHost({QStringLiteral("A"), QStringLiteral("شعبه یک"), QStringLiteral("127.0.0.1"),
                                    silent.serverPort()})
                    .ok());
    QList<qint64> ids;
    for (const char *name : {"s1", "s2", "s3"})
        ids << queueFor(QStringLiteral("A"), QLatin1String(name));
    MainWindow window(host());
    window.initiateForm();
    auto *grid = child<QTableView>(window, "grdFilesReadyToSend");

    QSignalSpy finished(&host(), &CourierHost::transferFinished);
    host().tmrClientTick();
    // Right after the tick the scheduler is busy, yet the grid and Pause stay enabled. Delete all
    // is the one control switched off until the attempt ends.
    ASSERT_TRUE(host().scheduler()->isBusy());
    EXPECT_TRUE(grid->isEnabled());
    EXPECT_TRUE(child<QPushButton>(window, "cmdPause")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(window, "cmdDeleteAll")->isEnabled()) << "deleting all waits for the sending";

    // A row chosen now is the next one once the attempt ends.
    int third = -1;
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        if (grid->model()->index(row, 0).data(Qt::UserRole).toLongLong() == ids[2])
            third = row;
    ASSERT_GE(third, 0);
    Q_EMIT grid->clicked(grid->model()->index(third, 1));
    ASSERT_TRUE(finished.wait(20000));
    // The scheduler stops being busy some time after transferFinished, so the test waits for both
    // before checking the current item.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host().scheduler()->isBusy(); }, 10000));
    // The branch is left alone for a while after it could not be reached;
    // once it is heard from, the chosen row is the next one.
    EXPECT_FALSE(host().scheduler()->currentItem().has_value()
                 && host().scheduler()->currentItem()->ReceiverID == QStringLiteral("A"));
    // Recording contact from A lets A be chosen again. refreshWaiting then makes the row clicked
    // during the attempt the scheduler's current item.
    ASSERT_TRUE(store().noteContactIn(QStringLiteral("A"), QStringLiteral("127.0.0.1"), QDateTime::currentDateTime()).ok());
    host().refreshWaiting();
    ASSERT_TRUE(host().scheduler()->currentItem().has_value());
    EXPECT_EQ(host().scheduler()->currentItem()->FileID, ids[2]);
    EXPECT_TRUE(child<QPushButton>(window, "cmdDeleteAll")->isEnabled());
}

TEST(PersianLook, StandardButtonsOfEveryQuestionArePersian)
{
    // Needs no host and no window. Each standard button's text is compared after any mnemonic
    // ampersand is removed.
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    const struct {
        QMessageBox::StandardButton button;
        const char *english;
        QString persian;
    } cases[] = {
        {QMessageBox::Yes, "&Yes", QStringLiteral("بله")},
        {QMessageBox::No, "&No", QStringLiteral("نه")},
        {QMessageBox::Ok, "OK", QStringLiteral("تأیید")},
        {QMessageBox::Cancel, "Cancel", QStringLiteral("انصراف")},
    };
    for (const auto &c : cases) {
        const QString text = box.button(c.button)->text().remove(QLatin1Char('&'));
        EXPECT_EQ(text, c.persian) << c.english;
    }
}

TEST_F(MainWindowTest, PauseButtonCountsDownWithTheInterval)
{
    // Branch-by-branch mode with an interval of 5 shows Pause and keeps the filter ticked and
    // locked.
    startHost({.clientByClient = true, .interval = 5});
    MainWindow window(host());
    window.initiateForm();
    auto *pause = child<QPushButton>(window, "cmdPause");
    auto *filter = child<QCheckBox>(window, "chkFilterByHst");
    EXPECT_TRUE(pause->isVisibleTo(&window));
    EXPECT_TRUE(filter->isChecked());
    EXPECT_FALSE(filter->isEnabled());
    EXPECT_EQ(pause->text(), QStringLiteral("توقف"));

    pause->click();
    // A pause lasts ten ticks and its caption counts down by the interval. It starts at 10 × 5 =
    // 50, reads 45 after the first tick and reaches 0 after the tenth, and the eleventh tick ends
    // the pause and restores the caption.
    EXPECT_EQ(pause->text(), QStringLiteral("50"));
    QStringList captions;
    for (int i = 0; i < 11; ++i) {
        host().tmrClientTick();
        // Each tick's work is finished before the caption is read, so the caption shows that
        // tick's count.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !host().scheduler()->isBusy(); }, 5000));
        captions << pause->text();
    }
    EXPECT_EQ(captions.join(QLatin1Char(',')),
              QStringLiteral("45,40,35,30,25,20,15,10,5,0,توقف"));
    // A click during a pause starts the ten ticks again.
    pause->click();
    host().tmrClientTick();
    // The first click started a pause at 50 and the tick brought it to 45; this click sets it back
    // to 50.
    pause->click();
    EXPECT_EQ(pause->text(), QStringLiteral("50"));
}

TEST_F(MainWindowTest, DeleteAllNeedsTheCodeAndBothAnswers)
{
    startHost();
    for (int i = 0; i < 3; ++i)
        queueFor(QStringLiteral("A"), QStringLiteral("item%1").arg(i));
    MainWindow window(host());
    window.initiateForm();
    auto *deleteAll = child<QPushButton>(window, "cmdDeleteAll");
    qint64 now = 0; // a minute passes between the cases: wrong codes hold nothing back here
    window.codeGate().setClock([&now] { return now += 60000; });
    ASSERT_EQ(waitingRows(window), 3);

    struct Case {
        const char *what;
        std::optional<QString> code;
        std::deque<QMessageBox::StandardButton> answers;
        int questions;
        int left;
    };
    // questions counts the Yes/No questions asked after the code. There are none when the code is
    // missing or wrong, which includes the right code with a trailing blank and the settings code.
    // One is asked when the first is answered No, two otherwise, and only the right code with two
    // Yes answers deletes the three items.
    const Case cases[] = {
        {"no code (cancelled)", std::nullopt, {}, 0, 3},
        {"wrong code", QStringLiteral("0000"), {QMessageBox::Yes, QMessageBox::Yes}, 0, 3},
        {"code with a blank", QStringLiteral("4820 "), {QMessageBox::Yes, QMessageBox::Yes}, 0, 3},
        {"the settings code", QStringLiteral("7391"), {QMessageBox::Yes, QMessageBox::Yes}, 0, 3},
        {"No to the first question", QStringLiteral("4820"), {QMessageBox::No}, 1, 3},
        {"Cancel to the second", QStringLiteral("4820"), {QMessageBox::Yes, QMessageBox::Cancel}, 2, 3},
        {"right code, Yes twice", QStringLiteral("4820"), {QMessageBox::Yes, QMessageBox::Yes}, 2, 0},
    };
    for (const Case &c : cases) {
        m_prompts.asked.clear();
        m_prompts.codes = {c.code};
        m_prompts.answers = c.answers;
        // Delete all must leave the client timer as it found it, whether or not anything was
        // deleted.
        const bool timerOn = host().clientTimer().isActive();
        deleteAll->click();
        EXPECT_EQ(m_prompts.asked.size(), c.questions) << c.what;
        EXPECT_EQ(store().FilesReadyToSend(QStringLiteral("%"))->size(), c.left) << c.what;
        EXPECT_EQ(waitingRows(window), c.left) << c.what;
        EXPECT_EQ(host().clientTimer().isActive(), timerOn) << c.what;
    }
    // The code prompt has its own text, and the typed delete code never reaches the day's log.
    EXPECT_EQ(m_prompts.codePrompts.value(0), QStringLiteral("Password :"));
    EXPECT_FALSE(todaysLog().contains(QLatin1String("4820")));
}

TEST_F(MainWindowTest, DeleteKeyAsksAndRemovesOnlyTheCurrentRow)
{
    startHost();
    queueFor(QStringLiteral("A"), QStringLiteral("first"));
    const qint64 second = queueFor(QStringLiteral("B"), QStringLiteral("second"));
    const qint64 received = receivedItem(QStringLiteral("A"), QStringLiteral("in1"));
    MainWindow window(host());
    window.initiateForm();
    window.showMainWindow();
    auto *waiting = child<QTableView>(window, "grdFilesReadyToSend");
    auto *receivedGrid = child<QTableView>(window, "grdFilesReadyToUse");
    ASSERT_EQ(receivedGrid->model()->rowCount(), 1);

    // Row 1 holds B's item. Answered No, both waiting rows stay; answered Yes, only that item
    // leaves FileOut and A's item stays.
    waiting->setCurrentIndex(waiting->model()->index(1, 0));
    m_prompts.answers = {QMessageBox::No};
    QTest::keyClick(waiting, Qt::Key_Delete);
    EXPECT_EQ(m_prompts.asked.size(), 1);
    EXPECT_TRUE(m_prompts.asked.value(0).startsWith(text::kDeleteWaiting));
    EXPECT_EQ(waitingRows(window), 2);

    waiting->setCurrentIndex(waiting->model()->index(1, 0));
    m_prompts.answers = {QMessageBox::Yes};
    QTest::keyClick(waiting, Qt::Key_Delete);
    EXPECT_EQ(waitingRows(window), 1);
    EXPECT_FALSE(store().FileOut(second)->has_value());

    // The Delete key on the received grid asks its own question and removes the FileIn row.
    m_prompts.answers = {QMessageBox::Yes};
    receivedGrid->setCurrentIndex(receivedGrid->model()->index(0, 0));
    QTest::keyClick(receivedGrid, Qt::Key_Delete);
    EXPECT_TRUE(m_prompts.asked.last().startsWith(text::kDeleteReceived));
    EXPECT_EQ(receivedGrid->model()->rowCount(), 0);
    EXPECT_FALSE(store().FileIn(received)->has_value());
}

TEST_F(MainWindowTest, GridsShowCaptionsFormatsAndABalloonForNewReceivedItems)
{
    startHost();
    queueFor(QStringLiteral("A"), QStringLiteral("big"), 1234567);
    MainWindow window(host());
    window.initiateForm();
    auto *waiting = child<QTableView>(window, "grdFilesReadyToSend");
    QStringList captions;
    for (int c = 0; c < waiting->model()->columnCount(); ++c)
        captions << waiting->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(captions.value(0), QStringLiteral("کد"));
    EXPECT_TRUE(captions.contains(QStringLiteral("اولويت")));
    EXPECT_TRUE(captions.contains(QStringLiteral("گيرنده")));
    EXPECT_TRUE(captions.contains(QStringLiteral("CollID"))); // no caption of its own
    const int sizeColumn = int(captions.indexOf(QStringLiteral("اندازه فايل")));
    // Sizes are shown with thousands separators. The send time is shown as HH:mm yyyy/MM/dd and
    // compared with the current time.
    EXPECT_EQ(waiting->model()->index(0, sizeColumn).data().toString(), QStringLiteral("1,234,567"));
    const int timeColumn = int(captions.indexOf(QStringLiteral("زمان ارسال")));
    EXPECT_EQ(waiting->model()->index(0, timeColumn).data().toString(),
              QDateTime::currentDateTime().toString(QStringLiteral("HH:mm yyyy/MM/dd")));

    // No balloon shows until a received item appears. Rebinding the received grid then shows the
    // new-data balloon, with its title, the Information icon and a 500000 ms timeout.
    EXPECT_TRUE(window.tray().lastBalloonText().isEmpty());
    receivedItem(QStringLiteral("A"), QStringLiteral("in1"));
    window.RebindFilesReadyToUseGrid();
    EXPECT_EQ(window.tray().lastBalloonText(), text::kNewDataMessage);
    EXPECT_EQ(window.tray().lastBalloonTitle(), text::kNewDataTitle);
    EXPECT_EQ(window.tray().lastBalloonIcon(), SysTray::Information);
    EXPECT_EQ(window.tray().lastBalloonTimeout(), 500000);
    auto *received = child<QTableView>(window, "grdFilesReadyToUse");
    EXPECT_EQ(received->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("فرستنده"));
    // Column 6 holds the received item's size, 2048 bytes as receivedItem stores it, shown as
    // 2,048.
    EXPECT_EQ(received->model()->index(0, 6).data().toString(), QStringLiteral("2,048"));
}

TEST_F(MainWindowTest, TheClerksColumnsComeFirstTechnicalOnesHideAndPathsReadLeftToRight)
{
    startHost();
    ASSERT_TRUE(store().upsertHost({QStringLiteral("A"), QStringLiteral("شعبه یک"), QStringLiteral("127.0.0.1"), 1}).ok());
    queueFor(QStringLiteral("A"), QStringLiteral("big"), 1234567);
    MainWindow window(host());
    window.initiateForm();
    auto *waiting = child<QTableView>(window, "grdFilesReadyToSend");
    auto *model = waiting->model();
    QStringList visualCaptions;
    QStringList hidden;
    for (int v = 0; v < model->columnCount(); ++v) {
        // Captions are collected in visual order through the header, so moved columns are checked
        // where they appear on screen.
        const int logical = waiting->horizontalHeader()->logicalIndex(v);
        const QString caption = model->headerData(logical, Qt::Horizontal).toString();
        if (waiting->isColumnHidden(logical))
            hidden << caption;
        else
            visualCaptions << caption;
    }
    // The receiver, the description and the file name are the first three visible columns. The
    // technical fields are hidden, and the priority column stays visible.
    EXPECT_EQ(visualCaptions.mid(0, 3), (QStringList{text::kColReceiver, text::kColDesc, text::kColFileName}));
    for (const char *technical : {"CollID", "CollCount", "DataType", "Actions", "LocalPath"})
        EXPECT_TRUE(hidden.contains(QLatin1String(technical))) << technical;
    EXPECT_FALSE(hidden.contains(text::kColPriority));

    // A path keeps its leading slash at its start when drawn right to left.
    const int localPath = int(waitingGridColumns().size()) - 1 - int(std::distance(
        waitingGridColumns().rbegin(),
        std::find_if(waitingGridColumns().rbegin(), waitingGridColumns().rend(),
                     [](const GridColumn &c) { return c.field == QLatin1String("LocalPath"); })));
    const QString shownPath = model->index(0, localPath).data().toString();
    // The shown path starts with U+2066, the Unicode left-to-right isolate, and ends with U+2069,
    // which closes it.
    EXPECT_TRUE(shownPath.startsWith(QChar(0x2066)) && shownPath.endsWith(QChar(0x2069))) << shownPath.toStdString();
}

// At 1000×700 everything is reachable: both grids, the status lines of
// both directions and the log.
void expectFitsA1024By768Screen(MainWindow &window)
{
    // The least size is the larger of the layout's hint and any fixed minimum. It must fit within
    // 1000×700 before the window is resized to that size.
    window.initiateForm();
    window.showNormal();
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    EXPECT_LE(least.width(), 1000);
    EXPECT_LE(least.height(), 700);
    window.resize(1000, 700);
    QCoreApplication::processEvents();
    EXPECT_LE(window.width(), 1000);
    EXPECT_LE(window.height(), 700);
    // Each of the three stretching areas keeps more than 40 pixels of height, and the four status
    // and address lines stay visible.
    for (const char *name : {"grdFilesReadyToSend", "grdFilesReadyToUse", "txtLog"})
        EXPECT_GT(window.findChild<QWidget *>(QLatin1String(name))->height(), 40) << name;
    for (const char *name : {"lblSenderHostInfo", "lblServerStatus", "lblClientStatus", "lblIP"})
        EXPECT_TRUE(window.findChild<QWidget *>(QLatin1String(name))->isVisible()) << name;
}

TEST_F(MainWindowTest, TheWindowFitsA1024By768ScreenWithAllReceivers)
{
    startHost();
    MainWindow window(host());
    expectFitsA1024By768Screen(window);
}

TEST_F(MainWindowTest, TheWindowFitsA1024By768ScreenBranchByBranch)
{
    // Branch-by-branch mode adds the pause button and the locked filter, and the window must still
    // fit.
    startHost({.clientByClient = true});
    MainWindow window(host());
    expectFitsA1024By768Screen(window);
}

TEST_F(MainWindowTest, NoBalloonWhenReceivedItemsAreAppliedAutomatically)
{
    startHost({.autoApply = true});
    MainWindow window(host());
    window.initiateForm();
    receivedItem(QStringLiteral("A"), QStringLiteral("in1"));
    window.RebindFilesReadyToUseGrid();
    EXPECT_EQ(child<QTableView>(window, "grdFilesReadyToUse")->model()->rowCount(), 1);
    // With received items applied automatically the row still appears in the grid, but no balloon
    // is shown.
    EXPECT_TRUE(window.tray().lastBalloonText().isEmpty());
}

TEST_F(MainWindowTest, ClosingAsksAndNoKeepsTheHostRunning)
{
    startHost();
    MainWindow window(host());
    window.initiateForm();
    window.showMainWindow();
    QSignalSpy unloaded(&window, &MainWindow::unloaded);

    m_prompts.answers = {QMessageBox::No};
    // close() returns false when the exit question is answered No. The window stays, the host
    // keeps running and unloaded is not emitted.
    EXPECT_FALSE(window.close());
    EXPECT_EQ(m_prompts.asked.value(0), text::kExitQuestion);
    EXPECT_TRUE(host().isRunning());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(unloaded.count(), 0);
    // Counts this process's rows in the Lock table that have an end time, or returns -1 when the
    // query fails. The count is 0 while the window stays open and 1 once it has really closed.
    auto lockEnded = [this] {
        auto q = store().query(QStringLiteral("test"), QStringLiteral("SELECT count(*) FROM Lock WHERE ProcessID = ? "
                                                                       "AND EndTime IS NOT NULL"),
                               {context().ProcessID});
        return q.ok() && q->next() ? q->value(0).toInt() : -1;
    };
    EXPECT_EQ(lockEnded(), 0);

    // The tray menu: hide, show, and exit asks the same question.
    auto action = [&window](const char *name) {
        QAction *a = window.findChild<QAction *>(QLatin1String(name));
        EXPECT_NE(a, nullptr) << name;
        return a;
    };
    action("mnuHideMainWindow")->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shownNormally(window));
    action("mnuShowMainWindow")->trigger();
    EXPECT_TRUE(shownNormally(window));
    m_prompts.answers = {QMessageBox::No};
    action("mnuExit")->trigger();
    // The tray's Exit asks the same exit question, so the asked list reaches two entries, and the
    // No keeps the host running.
    EXPECT_EQ(m_prompts.asked.size(), 2);
    EXPECT_TRUE(host().isRunning());

    m_prompts.answers = {QMessageBox::Yes};
    EXPECT_TRUE(window.close());
    EXPECT_EQ(unloaded.count(), 1);
    EXPECT_FALSE(host().isRunning());
    EXPECT_EQ(lockEnded(), 1);
}

TEST_F(MainWindowTest, StatusLinesLogAndAddressLabelFollowTheHost)
{
    startHost();
    MainWindow window(host());
    window.initiateForm();
    EXPECT_EQ(child<QLabel>(window, "lblServerStatus")->text(), QStringLiteral(" Status : Listening.... (Not Connected)"));
    EXPECT_EQ(child<QLabel>(window, "lblClientStatus")->text(), QStringLiteral(" Status : Disconnected"));
    EXPECT_EQ(child<QLabel>(window, "lblClientStatus2")->text(), text::kWaiting);

    // The sessions report phases; the window says them in Persian, moves
    // the bar unless the percent is -1, never past 100 whatever the sign.
    SendingSession &sending = host().transfers()->session();
    auto *bar = child<QProgressBar>(window, "pbClient");
    using P = TransferProgress;
    const struct {
        TransferProgress progress;
        QString text;
        int bar;
    } steps[] = {
        {{P::Sending, QStringLiteral("شرح a"), 40}, QStringLiteral("در حال ارسال شرح a"), 40},
        // A streamed item adds its rate and time left, digits kept left to right.
        {{P::Sending, QStringLiteral("شرح a"), 41, 12'345'678, 3725},
         QStringLiteral("در حال ارسال شرح a (\u206612.3 MB/s\u2069، \u20661:02:05\u2069 مانده)"), 41},
        {{P::AwaitingAnswer, QStringLiteral("شرح a"), -1}, QStringLiteral("پايان ارسال شرح a ،منتظر پاسخ مقصد... "), 41},
        {{P::Sent, QStringLiteral("شرح a"), 250}, QStringLiteral("شرح a با موفقيت ارسال شد."), 100},
        {{P::SendFailed, QStringLiteral("شرح b"), -150}, QStringLiteral("متاسفانه شرح b با خطا روبرو شد!"), 100},
        {{P::Waiting, {}, 0}, text::kWaiting, 0},
    };
    for (const auto &step : steps) {
        Q_EMIT sending.progressChanged(step.progress);
        EXPECT_EQ(child<QLabel>(window, "lblClientStatus2")->text(), step.text);
        EXPECT_EQ(bar->value(), step.bar) << step.text.toStdString();
    }
    Q_EMIT sending.statusChanged(QStringLiteral("Connected."));
    EXPECT_EQ(child<QLabel>(window, "lblClientStatus")->text(), QStringLiteral(" Status : Connected."));
    // The info lines are left-to-right data, isolated inside the
    // right-to-left window so a Persian name does not reorder them.
    Q_EMIT sending.receiverInfoChanged(QStringLiteral("Last Outgoing Info: A;شعبه یک;127.0.0.1;1"));
    EXPECT_EQ(child<QLabel>(window, "lblReceiverHostInfo")->text(),
              QStringLiteral("\u2066\u2068Last Outgoing Info: A\u2069;\u2068شعبه یک\u2069;\u2068127.0.0.1\u2069;"
                             "\u20681\u2069\u2069"));
    Q_EMIT host().receiving()->progressChanged({P::Receiving, QStringLiteral("r"), 70});
    EXPECT_EQ(child<QProgressBar>(window, "pbServer")->value(), 70);
    EXPECT_EQ(child<QLabel>(window, "lblServerStatus2")->text(), QStringLiteral("در حال دريافت r"));
    Q_EMIT host().receiving()->senderInfoChanged(QStringLiteral("LII: A"));
    EXPECT_EQ(child<QLabel>(window, "lblSenderHostInfo")->text(), QStringLiteral("\u2066\u2068LII: A\u2069\u2069"));

    // A line written with the second argument true stays out of the window's view. The others
    // appear newest first, each ending with a tab and its text.
    WriteLog(QStringLiteral("first line"));
    WriteLog(QStringLiteral("second line"));
    WriteLog(QStringLiteral("quiet line"), true);
    auto *log = child<QPlainTextEdit>(window, "txtLog");
    ASSERT_TRUE(QTest::qWaitFor([log] { return log->toPlainText().contains(QLatin1String("second line")); }, 5000));
    const QStringList lines = log->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QLatin1String("\tsecond line"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QLatin1String("\tfirst line")));
    EXPECT_FALSE(log->toPlainText().contains(QLatin1String("quiet line")));
    // After 2100 more lines the view holds 2000 blocks with the newest on top, so the earliest
    // lines have dropped out.
    for (int i = 0; i < 2100; ++i)
        WriteLog(QStringLiteral("line %1").arg(i));
    ASSERT_TRUE(QTest::qWaitFor([log] { return log->toPlainText().contains(QLatin1String("line 2099")); }, 5000));
    EXPECT_EQ(log->document()->blockCount(), 2000);
    EXPECT_TRUE(log->toPlainText().section(QLatin1Char('\n'), 0, 0).endsWith(QLatin1String("line 2099")));
    EXPECT_FALSE(log->toPlainText().contains(QLatin1String("first line")));

    Q_EMIT host().addressLineChanged(QStringLiteral("IP: External=1.2.3.4   Internal=10.0.0.1   Port=7001"));
    // The host's address line is copied into the label unchanged.
    EXPECT_EQ(child<QLabel>(window, "lblIP")->text(), QStringLiteral("IP: External=1.2.3.4   Internal=10.0.0.1   Port=7001"));
}

TEST_F(MainWindowTest, ClickingTheAddressOpensTheNetworkInformation)
{
    startHost();
    MainWindow window(host());
    window.initiateForm();
    window.showMainWindow();
    QTest::mouseClick(child<QLabel>(window, "lblIP"), Qt::LeftButton);
    // Clicking the label creates one modeless window, and a second click returns that same window
    // instead of a new one.
    NetworkInfoWindow *info = window.networkInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->isModal());
    EXPECT_EQ(info->windowTitle(), QStringLiteral("Network Information"));
    // Never blank: "…" until the discovery answers.
    EXPECT_FALSE(info->text().isEmpty());
    // A second click brings the same window forward.
    QTest::mouseClick(child<QLabel>(window, "lblIP"), Qt::LeftButton);
    EXPECT_EQ(window.networkInfo(), info);
    EXPECT_EQ(window.findChildren<NetworkInfoWindow *>().size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([info] { return info->isLoaded(); }, 10000));
    const QString text = info->text();
    // Once discovery has answered, the text starts with the process id and the start time and ends
    // with a line holding a 64-hex-digit fingerprint.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Process ID : %1\n\nStart Time : ").arg(context().ProcessID)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("External (Public) IP Address (from ")));
    // Ends with the key other hosts pin.
    static const QRegularExpression keyLine(QStringLiteral("\nKey Fingerprint : [0-9a-f]{64}\n$"));
    EXPECT_TRUE(keyLine.match(text).hasMatch()) << text.toStdString();
}

TEST_F(MainWindowTest, SettingsOpenOnlyWithTheSettingsCode)
{
    startHost();
    MainWindow window(host());
    window.initiateForm();
    qint64 now = 0;
    window.codeGate().setClock([&now] { return now += 60000; });
    // None of these opens the dialog: a wrong code, the delete code, the settings code with a
    // digit more, and an empty entry. The clock moves a minute at each read, so no hold applies
    // between tries.
    for (const char *wrong : {"0000", "4820", "73910", ""}) {
        m_prompts.codes = {QString::fromLatin1(wrong)};
        window.openSystemSettings();
        EXPECT_EQ(window.settingsDialog(), nullptr) << wrong;
    }
    // A cancelled prompt, with no code given, opens nothing either.
    m_prompts.codes = {std::nullopt};
    window.openSystemSettings();
    EXPECT_EQ(window.settingsDialog(), nullptr);
    m_prompts.codes = {QStringLiteral("7391")};
    window.openSystemSettings();
    ASSERT_NE(window.settingsDialog(), nullptr);
    EXPECT_TRUE(window.settingsDialog()->isVisible());
    EXPECT_FALSE(todaysLog().contains(QLatin1String("7391")));

    // Asking again while it is open brings it forward with what was typed,
    // without asking for the code or reading the row again.
    SettingsDialog *open = window.settingsDialog();
    auto *company = open->findChild<QLineEdit *>(QStringLiteral("Text3"));
    company->setText(QStringLiteral("TYPED"));
    m_prompts.codePrompts.clear();
    window.openSystemSettings();
    EXPECT_EQ(window.settingsDialog(), open);
    EXPECT_EQ(company->text(), QStringLiteral("TYPED"));
    EXPECT_TRUE(m_prompts.codePrompts.isEmpty());
}

TEST_F(MainWindowTest, ALongWaitingListIsShownAPageAtATimeAndDeleteAllTakesAllOfIt)
{
    startHost();
    const int items = 450;
    // One recursive SQL statement inserts 450 waiting items for A, each one second later than the
    // one before.
    ASSERT_TRUE(store()
                    .execute(QStringLiteral("test"),
                             QStringLiteral("INSERT INTO FileOut (CollID, CollCount, DataType, Status, FileName, FileSize, "
                                            "SendTime, ReceiverID, Priority) "
                                            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                                            "SELECT 0, 0, 'COMMAND', 'RTS', 'X' || x, 0, "
                                            "datetime('2026-01-01', '+' || x || ' seconds'), 'A', 100 FROM c")
                                 .arg(items))
                    .ok());
    MainWindow window(host());
    window.initiateForm();
    window.showNormal();
    auto *grid = child<QTableView>(window, "grdFilesReadyToSend");
    QCoreApplication::processEvents();
    // The grid loads 200 rows per page while the count label reports all 450. Each scroll to the
    // bottom loads the next page, giving 400 and then 450, and a further scroll adds nothing.
    EXPECT_EQ(waitingRows(window), 200) << "the first page only";
    EXPECT_EQ(child<QLabel>(window, "lblFileToSendDesc")->text(), QStringLiteral("فايل هاي منتظر ارسال    (450 مورد)"))
        << "the count is the whole list's";
    for (int expected : {400, 450, 450}) {
        grid->scrollToBottom();
        QCoreApplication::processEvents();
        EXPECT_EQ(waitingRows(window), expected);
    }
    host().scheduler()->RebindFilesReadyToSendGrid();
    EXPECT_EQ(waitingRows(window), 450) << "a refresh keeps what was scrolled through";
    const QList<qint64> order = *store().waitingFileIds(QStringLiteral("%"));
    // Every 97th row, that is rows 0, 97, 194, 291 and 388, is compared with the store's waiting
    // order.
    for (int row = 0; row < items; row += 97)
        EXPECT_EQ(grid->model()->index(row, 0).data(Qt::UserRole).toLongLong(), order.at(row)) << row;

    m_prompts.codes = {QStringLiteral("4820")};
    m_prompts.answers = {QMessageBox::Yes, QMessageBox::Yes};
    host().scheduler()->RebindFilesReadyToSendGrid();
    child<QPushButton>(window, "cmdDeleteAll")->click();
    // Delete all removes every waiting item from the store, including any that were never loaded
    // into the grid.
    EXPECT_EQ(*store().countFilesReadyToSend(QStringLiteral("%")), 0) << "every waiting item, not only those shown";
}

TEST_F(MainWindowTest, EachWrongCodeInARowHoldsTheNextOneBackTwiceAsLong)
{
    startHost();
    MainWindow window(host());
    window.initiateForm();
    qint64 now = 0;
    // The clock stands still unless the test moves it, so each hold is measured exactly.
    window.codeGate().setClock([&now] { return now; });
    auto tryCode = [&](const char *code) {
        m_prompts.codes = {QString::fromLatin1(code)};
        m_prompts.codePrompts.clear();
        m_prompts.told.clear();
        window.openSystemSettings();
        return !m_prompts.codePrompts.isEmpty(); // whether a code was asked for at all
    };
    // The trace runs in steps. A wrong code at 0 holds the next try back 1 s, so the right code at
    // 0 is not even asked for and a single message names the wait. At 1000 a second wrong code is
    // taken and holds 2 s, so nothing is asked at 2000. At 3000 the right code opens the settings
    // and clears the count, so a later wrong code holds back one second again.
    EXPECT_TRUE(tryCode("0000"));
    EXPECT_FALSE(tryCode("7391")) << "right after a wrong code none is taken";
    ASSERT_EQ(m_prompts.told.size(), 1);
    EXPECT_EQ(m_prompts.told.first(), QStringLiteral("رمز نادرست بود؛ 1 ثانیه دیگر دوباره امتحان کنید."));
    now += 1000;
    EXPECT_TRUE(tryCode("1111")) << "a second later";
    now += 1000;
    EXPECT_FALSE(tryCode("7391")) << "the second wrong code holds the next back two seconds";
    now += 1000;
    EXPECT_TRUE(tryCode("7391"));
    EXPECT_NE(window.settingsDialog(), nullptr);
    window.settingsDialog()->close();
    EXPECT_TRUE(tryCode("2222")) << "the right code cleared the count";
    now += 1000;
    EXPECT_TRUE(tryCode("3333")) << "one wrong code again holds back one second only";
}


TEST_F(MainWindowTest, TheBranchesWindowMarksAStaleBranchAndTheTrayTellsOnceWhenItGoesStale)
{
    startHost();
    const QDateTime now = QDateTime::currentDateTime();
    // A came in two hours ago and nothing since; B answered ten seconds ago
    // with its clock half a minute ahead.
    ASSERT_TRUE(store().noteContactIn(QStringLiteral("A"), QStringLiteral("10.0.0.7"), now.addSecs(-7200)));
    ASSERT_TRUE(store().noteContactOut(QStringLiteral("B"), now.addSecs(-10), now.addSecs(20)));
    queueFor(QStringLiteral("A"), QStringLiteral("waits"));
    MainWindow window(host());
    window.initiateForm();
    window.showMainWindow();
    EXPECT_TRUE(window.tray().lastBalloonText().isEmpty());

    window.findChild<QAction *>(QStringLiteral("mnuFleet"))->trigger();
    FleetWindow *fleet = window.fleetWindow();
    ASSERT_NE(fleet, nullptr);
    EXPECT_EQ(fleet->layoutDirection(), Qt::RightToLeft);
    // A is the only stale branch and sits in row 0 with its own background. Its address is in
    // column 6, B's clock offset in column 7, and A's one waiting item in column 8.
    EXPECT_EQ(fleet->staleHosts(), QStringList{QStringLiteral("A")});
    auto *grid = child<QTableWidget>(*fleet, "grdFleet");
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("A"));
    EXPECT_EQ(grid->item(0, 2)->text(), text::kFleetStale);
    EXPECT_EQ(grid->item(1, 2)->text(), text::kFleetCurrent);
    EXPECT_NE(grid->item(0, 0)->background(), grid->item(1, 0)->background());
    EXPECT_TRUE(grid->item(0, 6)->text().contains(QLatin1String("10.0.0.7")));
    EXPECT_TRUE(grid->item(1, 7)->text().contains(QLatin1String("30 s")));
    EXPECT_EQ(grid->item(0, 8)->text(), QStringLiteral("1"));

    // The host's look at its partners tells of A once, however often it looks.
    host().tmrCommandsTick();
    EXPECT_TRUE(window.tray().lastBalloonText().contains(QLatin1String("A"))) << window.tray().lastBalloonText().toStdString();
    EXPECT_EQ(window.tray().lastBalloonIcon(), SysTray::Warning);
    EXPECT_EQ(window.tray().lastBalloonTitle(), text::kFleetStaleTitle);
    window.tray().ShowBalloonTip(QString(), SysTray::Information, QString(), 1);
    host().tmrCommandsTick();
    EXPECT_TRUE(window.tray().lastBalloonText().isEmpty());
    EXPECT_EQ(QString(todaysLog()).count(QStringLiteral("FleetWatch: host A ")), 1);
}

TEST_F(MainWindowTest, TheBranchesWindowShowsTheTransferToEachBranchAndWhenAnUnreachableOneIsTriedNext)
{
    const PatientGreetingWait patient;
    startHost();
    // B takes the connection and never greets: its sender stays at work
    // for as long as the test needs. A could not be reached five minutes
    // ago and is tried again in three and a half.
    SilentListener silent(QHostAddress::LocalHost, SilentListener::Mode::NeverGreets);
    ASSERT_TRUE(silent.ok()) << silent.error().toStdString();
    ASSERT_TRUE(store().upsertHost({QStringLiteral("B"), QStringLiteral("شعبه دو"), QStringLiteral("127.0.0.1"), silent.port()}).ok());
    m_home.writeFile(QStringLiteral("b.txt"), "prices");
    queueFor(QStringLiteral("B"), QStringLiteral("b.txt"));
    const QDateTime now = QDateTime::currentDateTime();
    // A has been unreachable since 300 s ago, and its next try is due in 210 s. The sending column
    // shows these as 5 minutes and 3 minutes.
    ASSERT_TRUE(store().noteUnreachable(QStringLiteral("A"), now.addSecs(-300), now.addSecs(210)).ok());

    MainWindow window(host());
    window.initiateForm();
    window.findChild<QAction *>(QStringLiteral("mnuFleet"))->trigger();
    FleetWindow *fleet = window.fleetWindow();
    ASSERT_NE(fleet, nullptr);
    auto *grid = child<QTableWidget>(*fleet, "grdFleet");
    ASSERT_EQ(grid->rowCount(), 2);
    // The sending column is the grid's last column.
    const int sending = grid->columnCount() - 1;
    EXPECT_EQ(grid->horizontalHeaderItem(sending)->text(), QStringLiteral("ارسال"));
    EXPECT_EQ(grid->item(0, 2)->text(), QStringLiteral("خارج از دسترس"));
    EXPECT_EQ(grid->item(0, sending)->text(), QStringLiteral("از 5 دقيقه پيش در دسترس نيست، تلاش بعدي 3 دقيقه ديگر"));
    EXPECT_EQ(grid->item(1, sending)->text(), QStringLiteral("-"));
    EXPECT_TRUE(child<QLabel>(*fleet, "lblFleetSummary")->text().endsWith(QStringLiteral("، 1 خارج از دسترس")))
        << child<QLabel>(*fleet, "lblFleetSummary")->text().toStdString();

    // Its sender waits for B's greeting: the session reports nothing more
    // of its own from here on.
    host().StartTransferFiles(QStringLiteral("B"));
    ASSERT_EQ(host().sendingCount(), 1);
    // The session reports its item many times a second; the window shows
    // where it stands without redrawing for each report.
    QSignalSpy changes(grid->model(), &QAbstractItemModel::dataChanged);
    SendingSession &session = host().transfers()->session();
    using P = TransferProgress;
    // Forty-two reports arrive in quick succession. The cell must end on the last one while the
    // model signals at most two changes that cover row 1's sending cell.
    for (int percent = 1; percent <= 42; ++percent)
        Q_EMIT session.progressChanged({P::Sending, QStringLiteral("شرح b"), percent, 12'345'678, 3725});
    const QString under = QStringLiteral("در حال ارسال شرح b، 42٪ (\u206612.3 MB/s\u2069، \u20661:02:05\u2069 مانده)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->item(1, sending)->text() == under; }, 5000))
        << grid->item(1, sending)->text().toStdString();
    // A dataChanged range counts as a redraw of the cell when its top-left and bottom-right
    // corners enclose row 1 and the sending column.
    const auto redraws = std::count_if(changes.begin(), changes.end(), [&](const QList<QVariant> &args) {
        const auto from = args.at(0).value<QModelIndex>(), to = args.at(1).value<QModelIndex>();
        return from.row() <= 1 && to.row() >= 1 && from.column() <= sending && to.column() >= sending;
    });
    EXPECT_LE(redraws, 2);
    EXPECT_EQ(grid->item(0, sending)->text(), QStringLiteral("از 5 دقيقه پيش در دسترس نيست، تلاش بعدي 3 دقيقه ديگر"));

    // Its item ends: nothing under way to B any more.
    Q_EMIT session.progressChanged({P::Sent, QStringLiteral("شرح b"), 100});
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid->item(1, sending)->text() == QLatin1String("-"); }, 5000))
        << grid->item(1, sending)->text().toStdString();
}

TEST_F(MainWindowTest, WhileSeveralSendersAreAtWorkTheStatusLineSaysHowMany)
{
    const PatientGreetingWait patient;
    startHost();
    // Both branches take the connection and never greet.
    auto forA = std::make_unique<SilentListener>(QHostAddress::LocalHost, SilentListener::Mode::NeverGreets);
    SilentListener forB(QHostAddress::LocalHost, SilentListener::Mode::NeverGreets);
    ASSERT_TRUE(forA->ok() && forB.ok());
    ASSERT_TRUE(store().upsertHost({QStringLiteral("A"), QStringLiteral("شعبه یک"), QStringLiteral("127.0.0.1"), forA->port()}).ok());
    ASSERT_TRUE(store().upsertHost({QStringLiteral("B"), QStringLiteral("شعبه دو"), QStringLiteral("127.0.0.1"), forB.port()}).ok());
    for (const char *name : {"a.txt", "b.txt"})
        m_home.writeFile(QLatin1String(name), "prices");
    queueFor(QStringLiteral("A"), QStringLiteral("a.txt"));
    queueFor(QStringLiteral("B"), QStringLiteral("b.txt"));
    MainWindow window(host());
    window.initiateForm();
    auto *status = child<QLabel>(window, "lblClientStatus");

    host().tmrClientTick();
    // A single tick starts one sender per branch. With two at work, the status line shows the
    // count inside a right-to-left isolate, U+2067 … U+2069.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host().sendingCount() == 2; }, 10000)) << host().sendingCount();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return status->text() == QStringLiteral(" Status : \u2067ارسال همزمان به 2 شعبه\u2069"); }, 5000))
        << status->text().toStdString();

    // A's end leaves one sender: the line is the sessions' own again.
    forA.reset();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return host().sendingCount() == 1 && !status->text().contains(QStringLiteral("همزمان")); }, 10000))
        << status->text().toStdString();
    // Once only one sender is left, the session's statusChanged sets the line directly again.
    Q_EMIT host().transfers()->session().statusChanged(QStringLiteral("Connected."));
    EXPECT_EQ(status->text(), QStringLiteral(" Status : Connected."));
}
