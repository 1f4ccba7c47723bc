// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QLabel>

class QMenu;

// A label that acts as a link: blue, underlined, with the hand cursor; it
// shows ActiveColor while the left button is held on it, opens its target
// with the shell when clicked, and its context menu copies its caption.
class TUrlLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString URL READ URL WRITE setURL)
    Q_PROPERTY(QColor ActiveColor READ ActiveColor WRITE setActiveColor)
public:
    explicit TUrlLabel(QWidget* parent = nullptr);

    // The link target; when it is blank the caption is the target.
    QString URL() const;
    void setURL(const QString& url);
    QColor ActiveColor() const;
    void setActiveColor(const QColor& color);

signals:
    void clicked();

protected:
    virtual void Click();

    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void MouseDown(Qt::MouseButton button);
    void MouseUp(Qt::MouseButton button);
    QColor fontColor() const;
    void setFontColor(const QColor& color);
    void copyCaption() const;

    QString url_;
    QColor activeColor_;
    QColor savedColor_;
    bool clickPending_ = false;
    QMenu* popupMenu_;
};
