#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A field of one of this process's /proc files in KiB ("VmRSS", "Pss"); -1
// when it cannot be read.
inline long procKiB(const char* file, const QByteArray& field) {
    QFile status(QString::fromLatin1(file));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = field + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// This process's resident set in KiB.
inline long residentKiB() {
    return procKiB("/proc/self/status", "VmRSS");
}

// Its proportional share of the pages it maps, as smaps counts it.
inline long proportionalKiB() {
    return procKiB("/proc/self/smaps_rollup", "Pss");
}
