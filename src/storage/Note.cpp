#include "Note.h"

#include <QHashFunctions>

namespace {
// Both sides are usually already normalised (typed text is NFC), so the
// plain comparison settles almost every call without allocating.
bool canonicallyEqual(const QString& a, const QString& b) {
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}
} // namespace

bool operator==(const Note& a, const Note& b) {
    return a.id == b.id && canonicallyEqual(a.body, b.body) && a.createdAt == b.createdAt &&
           a.lastEditedAt == b.lastEditedAt && a.isPinned == b.isPinned;
}

size_t qHash(const Note& note, size_t seed) {
    return qHashMulti(seed, note.id, note.body.normalized(QString::NormalizationForm_C),
                      note.createdAt, note.lastEditedAt, note.isPinned);
}

size_t qHash(const Tombstone& tombstone, size_t seed) {
    return qHashMulti(seed, tombstone.id, tombstone.deletedAt);
}

NoteID newNoteID() {
    // QUuid draws from the system's random source and sets the version 4 bits.
    return QUuid::createUuid();
}
