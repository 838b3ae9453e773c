#pragma once

#include "Note.h"

#include <QList>

// The merge of the store's lists with a document's, apart from any file.
//
// Per note the copy edited last wins, the document's on a tie; per
// identifier the later deletion wins, the held one on a tie; a tombstone
// removes a note only when it is strictly later than the note's last edit;
// tombstones not later than 30 days before `now` are dropped from the
// result (after they have removed what they remove). The notes come out
// newest edit first; notes with equal edit times keep the document's order,
// then the held order of notes the document lacks.
namespace NoteMerge {

inline constexpr Timestamp kTombstoneRetention = 2592000;

struct Result {
    QList<Note> notes;
    QList<Tombstone> tombstones;
};

Result merge(const QList<Note>& heldNotes, const QList<Tombstone>& heldTombstones,
             QList<Note> documentNotes, const QList<Tombstone>& documentTombstones, Timestamp now);

// True when every note has a tombstone strictly later than its last edit:
// an empty list in memory then follows from deletions, not from a loss.
bool allDeleted(const QList<Note>& notes, const QList<Tombstone>& tombstones);

} // namespace NoteMerge
