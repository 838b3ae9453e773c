/*
 * Folds bursts of file system signals into single onChange calls. Every signal restarts one
 * single-shot timer, and its timeout renews the watches and then calls back.
 */
#include "StoreWatcher.h"

#include <QFileInfo>

StoreWatcher::StoreWatcher(QStringList files, QStringList folders, int quietMs, QObject* parent)
    : QObject(parent)
    , m_files(std::move(files))
    , m_folders(std::move(folders)) {
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietMs);
    connect(&m_quiet, &QTimer::timeout, this, &StoreWatcher::report);
    // With a quietMs of 200, signals at 0 and 150 ms give one report, at 350 ms.
    const auto changed = [this] { m_quiet.start(); };
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, changed);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, changed);
    watchWhatExists();
    m_quiet.start();
}

void StoreWatcher::watchWhatExists() {
    const QStringList files = m_watcher.files();
    for (const QString& file : std::as_const(m_files)) {
        if (!files.contains(file) && QFileInfo::exists(file))
            m_watcher.addPath(file);
    }
    const QStringList folders = m_watcher.directories();
    for (const QString& folder : std::as_const(m_folders)) {
        if (!folders.contains(folder) && QFileInfo(folder).isDir())
            m_watcher.addPath(folder);
    }
}

void StoreWatcher::report() {
    // Renewed before the callback, so a change made while onChange runs can already raise a
    // signal.
    watchWhatExists();
    if (onChange)
        onChange();
}
