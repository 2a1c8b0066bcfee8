/*
 * Applies a named style sheet from the program's resources to the whole application. The sheet is
 * read first; only then are the base style, a fixed light palette and the sheet set on the
 * application, and the name recorded. A failed lookup returns before any of that, so the look and
 * the recorded name stay as they were.
 */
#include "platform/Themes.h"

#include "platform/Dialogs.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QStyleFactory>

namespace {
// The controls' own look under the style sheet: the system's on Windows
// ("windowsvista" is a plugin, the classic style is built in), Fusion elsewhere.
QStyle* BaseStyle() {
#ifdef Q_OS_WIN
    if (QStyle* vista = QStyleFactory::create(QStringLiteral("windowsvista"))) return vista;
    return QStyleFactory::create(QStringLiteral("Windows"));
#else
    return QStyleFactory::create(QStringLiteral("Fusion"));
#endif
}

// Built at first use and empty until a style is applied.
QString& Active() {
    static QString name;
    return name;
}

// A light palette, so that the look does not follow a dark desktop theme.
QPalette LightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xf3, 0xf4, 0xf6));
    p.setColor(QPalette::WindowText, QColor(0x1f, 0x23, 0x28));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xf6, 0xf8, 0xfa));
    p.setColor(QPalette::Text, QColor(0x1f, 0x23, 0x28));
    p.setColor(QPalette::Button, QColor(0xfa, 0xfb, 0xfc));
    p.setColor(QPalette::ButtonText, QColor(0x1f, 0x23, 0x28));
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x91, 0x99));
    // These follow the calls without a group, which set the colour for every group; placed
    // earlier, the grey would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8a, 0x91, 0x99));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8a, 0x91, 0x99));
    return p;
}
}  // namespace

bool TStyleManager::TrySetStyle(const QString& name, bool showErrorDialog) {
    QFile file(QStringLiteral(":/vclstyles/") + name.toUpper() + QStringLiteral(".qss"));
    // "Dark" opens ":/vclstyles/DARK.qss". An empty name fails without a lookup, and the message
    // quotes the name as the caller wrote it.
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        if (showErrorDialog) ShowStyleError(QStringLiteral("Style '%1' not found").arg(name));
        return false;
    }
    const QString sheet = QString::fromUtf8(file.readAll());
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // The application takes ownership of the style object.
        if (QStyle* base = BaseStyle()) QApplication::setStyle(base);
        QApplication::setPalette(LightPalette());
        app->setStyleSheet(sheet);
    }
    Active() = name;
    return true;
}

QString TStyleManager::ActiveStyleName() {
    return Active();
}
