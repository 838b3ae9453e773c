#pragma once

#include "Note.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <optional>

// The store document "notes.json": a JSON object with "notes", "tombstones"
// and "version".
struct OnDisk {
    std::int64_t version = 2;
    QList<Note> notes;
    QList<Tombstone> tombstones;
};

namespace StoreDocument {

inline constexpr std::int64_t kVersionWritten = 3;
// Far beyond any real collection of cards; a bigger file is refused unread
// rather than taking the memory it asks for.
inline constexpr qsizetype kMaxBytes = qsizetype(64) << 20;
// Within that size, "{}," repeated would still make some twenty million
// notes of about 60 bytes each in memory; real documents hold far fewer.
inline constexpr qsizetype kMaxRecords = qsizetype(1) << 20;

// Absent when the bytes are not a store document: not strict JSON, too big
// (in bytes, or in notes and tombstones together), too deep, or a value of
// the wrong kind anywhere. `now` stands in for
// absent note times. The whole document fails or none of it does.
std::optional<OnDisk> decode(QByteArrayView bytes, Timestamp now);

// Pretty-printed UTF-8 with sorted keys and version 3; absent when a time
// cannot be written (not finite, or outside the years 0000 to 9999).
std::optional<QByteArray> encode(const QList<Note>& notes, const QList<Tombstone>& tombstones);

} // namespace StoreDocument
