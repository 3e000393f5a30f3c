/*
 * Wraps a QSystemTrayIcon for one window. Init creates the icon once and connects its activation
 * and balloon-click reports to MouseMove, which turns shell-style codes into the six signals. The
 * tooltip and balloon setters store their values even while no icon exists, and cut the texts to
 * the shell's limits before showing them. The destructor hides the icon so that it leaves the
 * notification area together with this object.
 */
#include "ui/systray.h"

#include "ui/appicon.h"

#include <QSystemTrayIcon>
#include <QWidget>

#include <cmath>
#include <limits>

namespace dc::ui {

SysTray::SysTray(QObject *parent) : QObject(parent) {}

SysTray::~SysTray()
{
    // Hidden explicitly so that the icon leaves the notification area as this object goes.
    if (m_icon)
        m_icon->hide();
}

bool SysTray::desktopHasTray()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool SysTray::isPresent() const
{
    return m_icon && m_icon->isVisible();
}

bool SysTray::Init(QWidget *window, const QString &tooltip)
{
    if (!m_icon) {
        // The icon is created and connected only on the first call. Later calls just refresh the
        // picture and tooltip, so the handlers are never connected twice.
        m_icon = std::make_unique<QSystemTrayIcon>();
        // The platform reports clicks, double clicks and balloon clicks;
        // they arrive as the codes the shell would send.
        connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
            case QSystemTrayIcon::Trigger:
                MouseMove(Qt::LeftButton, LeftUp);
                break;
            case QSystemTrayIcon::Context:
                MouseMove(Qt::RightButton, RightUp);
                break;
            case QSystemTrayIcon::DoubleClick:
                MouseMove(Qt::LeftButton, DoubleClickCode);
                break;
            default:
                break;
            }
        });
        connect(m_icon.get(), &QSystemTrayIcon::messageClicked, this,
                [this] { MouseMove(Qt::NoButton, BalloonUserClick); });
    }
    SetIcon(window);
    setTooltipText(tooltip);
    // On a desktop without a tray, the icon object still exists with its picture and tooltip set
    // but is never shown, so isPresent reports false.
    if (!desktopHasTray())
        return false;
    m_icon->show();
    return true;
}

void SysTray::SetIcon(QWidget *window)
{
    if (!m_icon)
        return;
    // A null window, or one without its own icon, falls back to appIcon().
    const QIcon icon = window && !window->windowIcon().isNull() ? window->windowIcon() : appIcon();
    m_icon->setIcon(icon);
}

void SysTray::setTooltipText(const QString &text)
{
    m_tooltip = text;
    // m_tooltip keeps the full text for TooltipText; only the copy shown is cut to kTooltipMax
    // characters.
    if (m_icon)
        m_icon->setToolTip(text.left(kTooltipMax));
}

void SysTray::ShowBalloonTip(const QString &message, int iconKind, const QString &title, double timeoutMs)
{
    m_balloonText = message.left(kBalloonTextMax);
    m_balloonTitle = title.left(kBalloonTitleMax);
    m_balloonIcon = iconKind;
    // Any number is taken, as a 32-bit count of milliseconds.
    const double rounded = std::nearbyint(timeoutMs);
    // Examples: 1500.6 rounds to 1501, -20 gives 0, and 5e9 is clamped to INT_MAX.
    m_balloonTimeout = rounded >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                       : rounded <= 0                                    ? 0
                                                                         : int(rounded);
    if (!m_icon)
        return;
    QSystemTrayIcon::MessageIcon kind = QSystemTrayIcon::NoIcon;
    // Kinds other than 1 to 3 show no icon; Error maps to Qt's Critical.
    switch (iconKind) {
    case Information:
        kind = QSystemTrayIcon::Information;
        break;
    case Warning:
        kind = QSystemTrayIcon::Warning;
        break;
    case Error:
        kind = QSystemTrayIcon::Critical;
        break;
    default:
        break;
    }
    m_icon->showMessage(m_balloonTitle, m_balloonText, kind, m_balloonTimeout);
}

void SysTray::MouseMove(int button, int code)
{
    Q_UNUSED(button);
    switch (code) {
    case LeftUp:
        Q_EMIT LeftClick();
        break;
    case RightUp:
        Q_EMIT RightClick();
        break;
    case DoubleClickCode:
        Q_EMIT DoubleClick();
        break;
    // Init's handlers never pass BalloonHidden or BalloonTimedOut; these two codes arrive only
    // through direct calls to MouseMove.
    case BalloonHidden:
        Q_EMIT BalloonHide();
        break;
    case BalloonTimedOut:
        Q_EMIT BalloonTimeOut();
        break;
    case BalloonUserClick:
        Q_EMIT BalloonClicked();
        break;
    default:
        break;
    }
}

} // namespace dc::ui
