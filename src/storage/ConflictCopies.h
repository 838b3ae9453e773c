#pragma once

#include <QString>
#include <QStringList>

// The copies that sync engines keep beside a document when two machines
// wrote it at once, for "notes.json":
//   Syncthing  notes.sync-conflict-20261218-131500-ABCDEFG.json
//   Nextcloud  notes (conflicted copy 2026-12-18 131500).json
//   ownCloud   notes_conflict-20261218-131500.json
//   Dropbox    notes (Ann's conflicted copy 2026-12-18).json, ... (1).json
//   Seafile    notes (SFConflict ann@example.org 2026-12-18-13-15-00).json
// The engines' own temporaries and partial downloads match none of these.
namespace ConflictCopies {

bool isConflictCopy(const QString& fileName, const QString& documentName);

// The conflict copies of `documentName` in `folder`, as full paths, by name.
QStringList find(const QString& folder, const QString& documentName);

} // namespace ConflictCopies
