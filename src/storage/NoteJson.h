#pragma once

#include "Note.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

class JsonReader;

// The JSON form of a note and of a tombstone inside the store document.
//
// Written forms: identifiers as upper-case 8-4-4-4-12 hexadecimal,
// date-times as "YYYY-MM-DDTHH:MM:SSZ" in UTC, the fraction of a second
// dropped (rounded down, so a written time is never later than the one held).
//
// Read forms, beyond the written ones: identifiers with lower-case letters
// (any case mix); date-times with a fraction of one to nine digits, kept in
// memory, and with an offset "+HH:MM" or "-HH:MM" in place of "Z". The letters
// "T" and "Z" must be upper-case, leap seconds (":60") are refused, and the
// year has exactly four digits.
namespace NoteJson {

// False for a time that has no four-digit year (or is not finite).
bool appendTimestamp(QByteArray& out, Timestamp time);
std::optional<Timestamp> parseTimestamp(QByteArrayView text);

void appendID(QByteArray& out, const NoteID& id);
// The identifier of a note the file gives none: a name-based (version 5)
// UUID of its creation time (NaN when absent) and its body, so that every
// load and every machine give the same note the same identifier.
NoteID derivedID(Timestamp createdAt, const QString& body);
std::optional<NoteID> parseID(QByteArrayView text);

// A JSON string; unpaired surrogates in the text become U+FFFD.
void appendString(QByteArray& out, const QString& text);

// Pretty-printed objects with sorted keys, indented by `indent` levels.
bool appendNote(QByteArray& out, const Note& note, int indent);
bool appendTombstone(QByteArray& out, const Tombstone& tombstone, int indent);

// Read the object at the reader's position. `now` fills absent timestamps.
// A value of the wrong kind fails the record.
bool readNote(JsonReader& reader, Timestamp now, Note& note);
bool readTombstone(JsonReader& reader, Tombstone& tombstone);

} // namespace NoteJson
