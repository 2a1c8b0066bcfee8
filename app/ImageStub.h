/*
 * A plain QWidget whose SetStretch accepts the flag and ignores it.
 */
#pragma once
#include <QWidget>
class TImage : public QWidget {
public:
    using QWidget::QWidget;
    void SetStretch(bool) {}
};
