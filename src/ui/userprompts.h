#pragma once

#include <QMessageBox>
#include <QString>

#include <optional>

class QWidget;

namespace dc::ui {

// Every question and message the windows put to the user goes through
// here, so the tests can answer them without a person at the screen.
class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    // A question with the given buttons; returns the one chosen.
    virtual QMessageBox::StandardButton ask(QWidget *parent, const QString &title, const QString &text,
                                            QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) = 0;
    // A message with an OK button.
    virtual void tell(QWidget *parent, const QString &title, const QString &text, QMessageBox::Icon icon) = 0;
    // An access code; nothing when the user cancels. The code is not echoed.
    virtual std::optional<QString> askCode(QWidget *parent, const QString &title, const QString &prompt) = 0;
    // A folder; empty when the user cancels.
    virtual QString chooseFolder(QWidget *parent, const QString &start) = 0;
};

// The dialogs of the desktop (message boxes right to left).
UserPrompts &prompts();
// Replaces them (tests); nullptr restores the real ones.
void setPrompts(UserPrompts *replacement);

// The title message boxes carry: the program's own name.
QString programTitle();

} // namespace dc::ui
