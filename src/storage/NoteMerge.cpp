#include "NoteMerge.h"

#include <QHash>

#include <algorithm>

namespace NoteMerge {

Result merge(const QList<Note>& heldNotes, const QList<Tombstone>& heldTombstones,
             QList<Note> documentNotes, const QList<Tombstone>& documentTombstones, Timestamp now) {
    // Notes: the document's in file order (a later duplicate replaces an
    // earlier one in its place), then the held ones over them.
    QList<Note> notes = std::move(documentNotes);
    QHash<NoteID, qsizetype> noteIndex;
    noteIndex.reserve(notes.size() + heldNotes.size());
    qsizetype kept = 0;
    for (qsizetype i = 0; i < notes.size(); ++i) {
        const auto found = noteIndex.constFind(notes[i].id);
        if (found != noteIndex.cend()) {
            notes[*found] = std::move(notes[i]);
            continue;
        }
        noteIndex.insert(notes[i].id, kept);
        if (kept != i)
            notes[kept] = std::move(notes[i]);
        ++kept;
    }
    notes.resize(kept);
    notes.reserve(kept + heldNotes.size());
    for (const Note& held : heldNotes) {
        const auto found = noteIndex.constFind(held.id);
        if (found == noteIndex.cend()) {
            noteIndex.insert(held.id, notes.size());
            notes.append(held);
        } else if (held.lastEditedAt > notes[*found].lastEditedAt) {
            notes[*found] = held;
        }
    }

    // Tombstones: the held ones, then the document's over them.
    QList<Tombstone> tombstones;
    tombstones.reserve(heldTombstones.size() + documentTombstones.size());
    QHash<NoteID, qsizetype> tombstoneIndex;
    tombstoneIndex.reserve(heldTombstones.size() + documentTombstones.size());
    for (const Tombstone& held : heldTombstones) {
        const auto found = tombstoneIndex.constFind(held.id);
        if (found == tombstoneIndex.cend()) {
            tombstoneIndex.insert(held.id, tombstones.size());
            tombstones.append(held);
        } else {
            tombstones[*found] = held;
        }
    }
    for (const Tombstone& read : documentTombstones) {
        const auto found = tombstoneIndex.constFind(read.id);
        if (found == tombstoneIndex.cend()) {
            tombstoneIndex.insert(read.id, tombstones.size());
            tombstones.append(read);
        } else if (read.deletedAt > tombstones[*found].deletedAt) {
            tombstones[*found] = read;
        }
    }

    if (!tombstones.isEmpty()) {
        notes.removeIf([&](const Note& note) {
            const auto found = tombstoneIndex.constFind(note.id);
            return found != tombstoneIndex.cend() &&
                   tombstones[*found].deletedAt > note.lastEditedAt;
        });
        const Timestamp cutoff = now - kTombstoneRetention;
        tombstones.removeIf([&](const Tombstone& t) { return !(t.deletedAt > cutoff); });
    }

    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note& a, const Note& b) { return a.lastEditedAt > b.lastEditedAt; });
    return {std::move(notes), std::move(tombstones)};
}

bool allDeleted(const QList<Note>& notes, const QList<Tombstone>& tombstones) {
    QHash<NoteID, Timestamp> deletedAt;
    deletedAt.reserve(tombstones.size());
    for (const Tombstone& t : tombstones)
        deletedAt.insert(t.id, t.deletedAt);
    return std::all_of(notes.cbegin(), notes.cend(), [&](const Note& note) {
        const auto found = deletedAt.constFind(note.id);
        return found != deletedAt.cend() && *found > note.lastEditedAt;
    });
}

} // namespace NoteMerge
