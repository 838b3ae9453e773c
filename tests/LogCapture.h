/*
 * Takes over Qt's message handler for its lifetime and stores each message under a lock; the
 * queries work on copies. Qt's handler is a plain function without an object, so the static
 * pointer in current() leads it to the capture, and only one may live at a time. Messages are not
 * passed on to the previous handler.
 */
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Collects what is logged while it lives, from any thread.
class LogCapture final {
public:
    struct Entry {
        QString category;
        QtMsgType type;
        QString text;
    };

    LogCapture() {
        // Set before the handler is installed, and cleared after the old one is back, so that
        // handle() finds the capture while it is installed.
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    Q_DISABLE_COPY_MOVE(LogCapture)

    QList<Entry> entries() const {
        QMutexLocker lock(&m_mutex);
        return m_entries;
    }
    QList<Entry> in(const QString& category) const {
        QList<Entry> found;
        for (const Entry& entry : entries()) {
            if (entry.category == category)
                found.append(entry);
        }
        return found;
    }
    bool mentions(const QString& text) const {
        for (const Entry& entry : entries()) {
            if (entry.text.contains(text))
                return true;
        }
        return false;
    }

private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (LogCapture* capture = current()) {
            QMutexLocker lock(&capture->m_mutex);
            capture->m_entries.append(
                {QString::fromUtf8(context.category ? context.category : ""), type, text});
        }
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
};
