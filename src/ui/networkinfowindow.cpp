#include "ui/networkinfowindow.h"

#include "app/courierhost.h"
#include "ui/texts.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dc::ui {

NetworkInfoWindow::NetworkInfoWindow(CourierHost &host, QWidget *parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("frmInfo"));
    setWindowTitle(text::kInfoCaption);
    setModal(false);
    // The text is English and addresses read left to right.
    setLayoutDirection(Qt::LeftToRight);
    auto *layout = new QVBoxLayout(this);
    txtInfo = new QPlainTextEdit(this);
    txtInfo->setObjectName(QStringLiteral("txtInfo"));
    txtInfo->setReadOnly(true);
    layout->addWidget(txtInfo);
    cmdOK = new QPushButton(text::kOK, this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    layout->addLayout(buttons);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::close);
    resize(600, 560);
}

void NetworkInfoWindow::load()
{
    m_loaded = false;
    // Discovery may take seconds; the window says it is on its way.
    txtInfo->setPlainText(QStringLiteral("…"));
    // The window may be closed before the discovery answers.
    QPointer<NetworkInfoWindow> self(this);
    m_host.networkInformation(
        [self](const QString &text) {
            if (!self)
                return;
            self->showText(text);
            self->m_loaded = true;
            Q_EMIT self->loaded();
        },
        [self](const QString &text) {
            if (self)
                self->showText(text);
        });
}

void NetworkInfoWindow::showText(const QString &text)
{
    // The lines end in CR LF; the text field wants one line break each.
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    txtInfo->setPlainText(shown);
}

QString NetworkInfoWindow::text() const
{
    return txtInfo->toPlainText();
}

} // namespace dc::ui
