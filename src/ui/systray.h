#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace dc::ui {

// The program's notification-area icon for one window: picture, tooltip,
// balloons, and the shell's mouse actions turned into six events. The icon
// is removed when the object goes.
class SysTray : public QObject {
    Q_OBJECT
public:
    // The shell's codes for mouse actions on the icon and balloon changes.
    enum Code { LeftUp = 514, DoubleClickCode = 515, RightUp = 517, BalloonHidden = 1027, BalloonTimedOut = 1028,
                BalloonUserClick = 1029 };
    enum BalloonIcon { NoIcon = 0, Information = 1, Warning = 2, Error = 3 };

    // The longest texts the shell's record holds (its fields keep one
    // character for the terminating NUL).
    static constexpr int kTooltipMax = 127;
    static constexpr int kBalloonTextMax = 255;
    static constexpr int kBalloonTitleMax = 63;

    explicit SysTray(QObject *parent = nullptr);
    ~SysTray() override;

    // Adds the icon for this window; false when the desktop has no
    // notification area (the icon is then absent).
    bool Init(QWidget *window, const QString &tooltip);
    void SetIcon(QWidget *window);
    void setTooltipText(const QString &text);
    QString TooltipText() const { return m_tooltip; }
    void ShowBalloonTip(const QString &message, int iconKind = NoIcon, const QString &title = QString(),
                        double timeoutMs = 0);
    // Raises the event that belongs to a shell code; other codes do nothing.
    void MouseMove(int button, int code);

    bool isPresent() const;
    static bool desktopHasTray();
    QSystemTrayIcon *icon() const { return m_icon.get(); }
    // The last balloon, as shown (for the log and the tests).
    QString lastBalloonTitle() const { return m_balloonTitle; }
    QString lastBalloonText() const { return m_balloonText; }
    int lastBalloonIcon() const { return m_balloonIcon; }
    int lastBalloonTimeout() const { return m_balloonTimeout; }

Q_SIGNALS:
    void LeftClick();
    void RightClick();
    void DoubleClick();
    void BalloonHide();
    void BalloonTimeOut();
    void BalloonClicked();

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QString m_tooltip;
    QString m_balloonTitle;
    QString m_balloonText;
    int m_balloonIcon = NoIcon;
    int m_balloonTimeout = 0;
};

} // namespace dc::ui
