#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

// Watches the document and its folder and reports, on the main thread and
// after a short quiet time, that something may have changed there.
//
// A sync engine replaces the document atomically: the watch on the file
// dies with the old inode, so it is added again after each change; the
// folder's watch sees a document that appears later, and conflict copies.
// One report follows shortly after watching starts, for what changed
// between the first read and the watch.
class StoreWatcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StoreWatcher)

public:
    StoreWatcher(QStringList files, QStringList folders, int quietMs, QObject* parent = nullptr);

    // Called once per burst of signals.
    std::function<void()> onChange;

private:
    void watchWhatExists();
    void report();

    QStringList m_files;
    QStringList m_folders;
    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
};
