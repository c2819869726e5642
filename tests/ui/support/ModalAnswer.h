#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

// Answers the next modal window a test makes the program show: keeps what a
// message box said and presses `button` (or closes any other dialog).
class ModalAnswer : public QObject {
public:
    explicit ModalAnswer(QMessageBox::StandardButton button = QMessageBox::NoButton) : m_button(button)
    {
        connect(&m_poll, &QTimer::timeout, this, &ModalAnswer::Poll);
        m_poll.start(10);
    }

    bool seen = false;
    QString className;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool parentVisible = false;
    // Called once the window is up, before it is answered.
    std::function<void()> beforeAnswer;

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        m_poll.stop();
        seen = true;
        className = QString::fromLatin1(modal->metaObject()->className());
        title = modal->windowTitle();
        parentVisible = modal->parentWidget() && modal->parentWidget()->isVisible();
        if (beforeAnswer)
            beforeAnswer();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            if (QAbstractButton* button = box->button(m_button)) {
                button->click();
                return;
            }
        }
        modal->close();
    }

    QMessageBox::StandardButton m_button;
    QTimer m_poll;
};
