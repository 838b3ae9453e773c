#pragma once

#include "Note.h"

#include <QList>

// The merge of the store's lists with a document's, apart from any file.
//
// Per note the copy edited last wins. Copies edited at the same instant
// whose texts or creation times differ are ordered by their content, so the
// result does not depend on which copy was held; copies that differ at most
// in the pin state take the document's (a later duplicate's within one
// list). Per identifier the later deletion wins. Tombstones not later than
// 30 days before `now` are forgotten first; the others remove a note when
// strictly later than its last edit. The notes come out newest edit first;
// notes with equal edit times keep the document's order, then the held
// order of notes the document lacks.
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
