#include "NoteMerge.h"

#include <QHash>

#include <algorithm>

namespace {

bool sameText(const QString& a, const QString& b) {
    return a == b ||
           a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// An order over copies of one note edited at the same instant whose texts
// or creation times differ, so that every machine keeps the same one
// whichever copy it held: the later creation time, then the longer text,
// then the greater text (both in composed form).
bool contentPrecedes(const Note& a, const Note& b) {
    if (a.createdAt != b.createdAt)
        return a.createdAt > b.createdAt;
    const QString x = a.body.normalized(QString::NormalizationForm_C);
    const QString y = b.body.normalized(QString::NormalizationForm_C);
    if (x.size() != y.size())
        return x.size() > y.size();
    return x > y;
}

// Whether `candidate` takes the place of `current`, a copy of the same note:
// the later edit wins; at the same instant the content order decides; copies
// that differ at most in the pin state take the pin of `candidate` when
// `candidateWinsTies` (the document's copy, or a later duplicate in the same
// list). Toggling the pin keeps the edit time, so a pin changed on another
// machine arrives only this way.
bool replaces(const Note& candidate, const Note& current, bool candidateWinsTies) {
    if (candidate.lastEditedAt != current.lastEditedAt)
        return candidate.lastEditedAt > current.lastEditedAt;
    if (candidate.createdAt != current.createdAt || !sameText(candidate.body, current.body))
        return contentPrecedes(candidate, current);
    return candidateWinsTies;
}

} // namespace

namespace NoteMerge {

Result merge(const QList<Note>& heldNotes, const QList<Tombstone>& heldTombstones,
             QList<Note> documentNotes, const QList<Tombstone>& documentTombstones, Timestamp now) {
    // Notes: the document's in file order (a duplicate that wins takes the
    // earlier one's place), then the held ones over them.
    QList<Note> notes = std::move(documentNotes);
    QHash<NoteID, qsizetype> noteIndex;
    noteIndex.reserve(notes.size() + heldNotes.size());
    qsizetype kept = 0;
    for (qsizetype i = 0; i < notes.size(); ++i) {
        const auto found = noteIndex.constFind(notes[i].id);
        if (found != noteIndex.cend()) {
            if (replaces(notes[i], notes[*found], true))
                notes[*found] = std::move(notes[i]);
            continue;
        }
        noteIndex.insert(notes[i].id, kept);
        if (kept != i)
            notes[kept] = std::move(notes[i]);
        ++kept;
    }
    notes.resize(kept);
    const qsizetype fromDocument = kept;
    notes.reserve(kept + heldNotes.size());
    for (const Note& held : heldNotes) {
        const auto found = noteIndex.constFind(held.id);
        if (found == noteIndex.cend()) {
            noteIndex.insert(held.id, notes.size());
            notes.append(held);
        } else if (replaces(held, notes[*found], *found >= fromDocument)) {
            notes[*found] = held;
        }
    }

    // Tombstones: the held ones, then the document's over them. One past the
    // retention is forgotten before it removes anything: a machine that
    // forgot it already would keep the note it removes, so removing it here
    // would make the result depend on which machines met first.
    const Timestamp cutoff = now - kTombstoneRetention;
    QList<Tombstone> tombstones;
    tombstones.reserve(heldTombstones.size() + documentTombstones.size());
    QHash<NoteID, qsizetype> tombstoneIndex;
    tombstoneIndex.reserve(heldTombstones.size() + documentTombstones.size());
    const auto add = [&](const Tombstone& t) {
        if (!(t.deletedAt > cutoff))
            return;
        const auto found = tombstoneIndex.constFind(t.id);
        if (found == tombstoneIndex.cend()) {
            tombstoneIndex.insert(t.id, tombstones.size());
            tombstones.append(t);
        } else if (t.deletedAt > tombstones[*found].deletedAt) {
            tombstones[*found] = t;
        }
    };
    for (const Tombstone& held : heldTombstones)
        add(held);
    for (const Tombstone& read : documentTombstones)
        add(read);

    if (!tombstones.isEmpty()) {
        notes.removeIf([&](const Note& note) {
            const auto found = tombstoneIndex.constFind(note.id);
            return found != tombstoneIndex.cend() &&
                   tombstones[*found].deletedAt > note.lastEditedAt;
        });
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
