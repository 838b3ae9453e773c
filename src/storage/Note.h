#pragma once

#include <QString>
#include <QUuid>
#include <QtGlobal>

// Seconds since the Unix epoch, with fractions. Every comparison is strict.
using Timestamp = double;
using NoteID = QUuid;

// One card. A plain value: copies are independent.
struct Note {
    NoteID id;
    QString body;
    Timestamp createdAt = 0;
    Timestamp lastEditedAt = 0;
    bool isPinned = false;

    // Bodies compare under canonical equivalence (NFC), timestamps exactly.
    friend bool operator==(const Note& a, const Note& b);
};

size_t qHash(const Note& note, size_t seed = 0);

// The mark of a deleted note.
struct Tombstone {
    NoteID id;
    Timestamp deletedAt = 0;

    friend bool operator==(const Tombstone& a, const Tombstone& b) = default;
};

size_t qHash(const Tombstone& tombstone, size_t seed = 0);

// A fresh random RFC 4122 version 4 identifier.
NoteID newNoteID();
