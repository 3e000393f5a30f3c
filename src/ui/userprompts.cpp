/*
 * Supplies the desktop implementation of UserPrompts: right-to-left message boxes plus Qt's
 * standard text-input and folder dialogs. A test can swap in its own object, and prompts() returns
 * that replacement while one is set, otherwise a single function-local DialogPrompts.
 */
#include "ui/userprompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

namespace dc::ui {

namespace {

class DialogPrompts final : public UserPrompts {
public:
    QMessageBox::StandardButton ask(QWidget *parent, const QString &title, const QString &text, QMessageBox::Icon icon,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) override
    {
        QMessageBox box(icon, title, text, buttons, parent);
        box.setDefaultButton(defaultButton);
        box.setLayoutDirection(Qt::RightToLeft);
        // exec() returns the clicked standard button's value as an int, hence the cast back to the
        // enum.
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }

    void tell(QWidget *parent, const QString &title, const QString &text, QMessageBox::Icon icon) override
    {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.setLayoutDirection(Qt::RightToLeft);
        box.exec();
    }

    std::optional<QString> askCode(QWidget *parent, const QString &title, const QString &prompt) override
    {
        bool ok = false;
        const QString answer = QInputDialog::getText(parent, title, prompt, QLineEdit::Password, QString(), &ok);
        // Cancel yields no value instead of an empty code, so an empty entry can still be told
        // apart.
        if (!ok)
            return std::nullopt;
        return answer;
    }

    QString chooseFolder(QWidget *parent, const QString &start) override
    {
        return QFileDialog::getExistingDirectory(parent, QString(), start);
    }
};

// Not owned. The replacement must outlive its use or be reset with setPrompts(nullptr).
UserPrompts *g_replacement = nullptr;

} // namespace

UserPrompts &prompts()
{
    // Built on the first call to prompts(), not at program start.
    static DialogPrompts dialogs;
    return g_replacement ? *g_replacement : dialogs;
}

void setPrompts(UserPrompts *replacement)
{
    g_replacement = replacement;
}

QString programTitle()
{
    return QCoreApplication::applicationName();
}

} // namespace dc::ui
