// A notification-area icon that reports double clicks with the left or the
// middle button, which the toolkit's icon reports only for the left one.
#pragma once

#include <QElapsedTimer>
#include <QSystemTrayIcon>

class TTrayIcon : public QSystemTrayIcon {
    Q_OBJECT
public:
    explicit TTrayIcon(QObject* parent = nullptr);
    ~TTrayIcon() override;

signals:
    // A double click with the left or the middle button.
    void DblClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnActivated(ActivationReason reason);
    QElapsedTimer lastMiddleClick_;
};
