#pragma once

#include "app/courierhost.h"
#include "app/startup.h"
#include "support/temphome.h"
#include "ui/userprompts.h"

#include <QStringList>

#include <deque>
#include <memory>

#include <gtest/gtest.h>

namespace dc::test {

// Answers the windows' questions from a script and records what was asked.
class ScriptedPrompts : public ui::UserPrompts {
public:
    ScriptedPrompts() { ui::setPrompts(this); }
    ~ScriptedPrompts() override { ui::setPrompts(nullptr); }

    std::deque<QMessageBox::StandardButton> answers; // for ask(); No when empty
    std::deque<std::optional<QString>> codes;        // for askCode(); cancel when empty
    std::deque<QString> folders;                     // for chooseFolder()
    QStringList asked;                               // the texts of ask()
    QStringList told;                                // the texts of tell()
    QStringList codePrompts;

    QMessageBox::StandardButton ask(QWidget *, const QString &, const QString &text, QMessageBox::Icon,
                                    QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        asked << text;
        if (answers.empty())
            return QMessageBox::No;
        const auto a = answers.front();
        answers.pop_front();
        return a;
    }
    void tell(QWidget *, const QString &, const QString &text, QMessageBox::Icon) override { told << text; }
    std::optional<QString> askCode(QWidget *, const QString &, const QString &prompt) override
    {
        codePrompts << prompt;
        if (codes.empty())
            return std::nullopt;
        auto c = codes.front();
        codes.pop_front();
        return c;
    }
    QString chooseFolder(QWidget *, const QString &) override
    {
        if (folders.empty())
            return {};
        const QString f = folders.front();
        folders.pop_front();
        return f;
    }
};

struct HostOptions {
    bool clientByClient = false;
    int interval = 5;
    bool autoApply = false;
    int senders = 8; // MaxOutgoingConnections
};

// A real host in this process on an SQLite home: HQ active on a free port,
// branches A and B (unreachable ports), timers stopped so the tests tick by
// hand, address providers switched off.
class UiHostFixture : public ::testing::Test {
protected:
    void startHost(const HostOptions &options = {});
    CourierHost &host() { return *m_host; }
    Store &store() { return *m_context->store; }
    StartupContext &context() { return *m_context; }
    qint64 queueFor(const QString &receiver, const QString &name, qint64 size = 1234567);
    qint64 receivedItem(const QString &sender, const QString &desc);
    QString todaysLog() const;
    void TearDown() override;

    TempHome m_home;
    std::shared_ptr<StartupContext> m_context;
    std::unique_ptr<CourierHost> m_host;
    ScriptedPrompts m_prompts;
};

} // namespace dc::test
