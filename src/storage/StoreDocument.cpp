/*
 * Turns the bytes of the notes document into lists and back. Decoding makes one pass over the
 * top-level object, and each list hands its elements to NoteJson through the same reader, so
 * members may come in any order. Either direction gives a whole result or nullopt: one bad element
 * rejects the document, and no partly read list gets out.
 */
#include "StoreDocument.h"

#include "JsonReader.h"
#include "NoteJson.h"

#include <cstring>

namespace {

// N counts the literal's closing zero, so "notes" has N = 6 and compares 5 bytes. The size test
// comes first and keeps memcmp inside the key.
template <size_t N>
bool is(QByteArrayView key, const char (&literal)[N]) {
    return key.size() == qsizetype(N - 1) && std::memcmp(key.data(), literal, N - 1) == 0;
}

// Reads a null (the empty list) or an array whose elements `readOne` reads.
template <typename T, typename ReadOne>
bool readList(JsonReader& reader, QList<T>& list, qsizetype& records, ReadOne readOne) {
    // Takes the old elements back out of the shared count, so if a key comes twice only its last
    // list counts: 3 notes, then 2, leaves 2.
    records -= list.size();
    list.clear();
    if (reader.peek() == JsonReader::Kind::Null)
        return reader.readNull();
    if (!reader.beginArray())
        return false;
    bool done = false;
    while (reader.nextElement(done) && !done) {
        // The limit covers notes and tombstones together and is tested before the element is read.
        if (++records > StoreDocument::kMaxRecords)
            return false;
        T item;
        if (!readOne(item))
            return false;
        list.append(std::move(item));
    }
    // The loop ends at the closing bracket and on an error alike; only failed() tells them apart.
    return !reader.failed();
}

} // namespace

namespace StoreDocument {

std::optional<OnDisk> decode(QByteArrayView bytes, Timestamp now) {
    if (bytes.size() > kMaxBytes)
        return std::nullopt;
    JsonReader reader(bytes);
    OnDisk document;
    if (!reader.beginObject())
        return std::nullopt;
    QByteArrayView key;
    bool done = false;
    qsizetype records = 0;
    while (reader.nextMember(key, done) && !done) {
        bool ok = true;
        if (is(key, "notes")) {
            ok = readList(reader, document.notes, records,
                          [&](Note& note) { return NoteJson::readNote(reader, now, note); });
        } else if (is(key, "tombstones")) {
            ok = readList(reader, document.tombstones, records, [&](Tombstone& tombstone) {
                return NoteJson::readTombstone(reader, tombstone);
            });
        } else if (is(key, "version")) {
            // A null version is read as 2 instead of failing the document.
            if (reader.peek() == JsonReader::Kind::Null) {
                document.version = 2;
                ok = reader.readNull();
            } else {
                ok = reader.readInteger(document.version);
            }
        } else {
            // Unknown members are passed over and not kept, so encode() cannot write them back.
            ok = reader.skipValue();
        }
        if (!ok)
            return std::nullopt;
    }
    if (!reader.atEnd())
        return std::nullopt;
    return document;
}

std::optional<QByteArray> encode(const QList<Note>& notes, const QList<Tombstone>& tombstones) {
    QByteArray out;
    // Typical sizes, so that one allocation usually serves the whole
    // document; the writers grow the buffer when a guess falls short.
    qsizetype estimate = 1024 + tombstones.size() * 110;
    for (const Note& note : notes)
        estimate += 200 + note.body.size() * 3;
    out.reserve(estimate);

    out.append("{\n  \"notes\" : [");
    // The comma goes before each element but the first, so none trails; an empty list closes on
    // its own line as [].
    for (qsizetype i = 0; i < notes.size(); ++i) {
        out.append(i == 0 ? "\n    " : ",\n    ");
        if (!NoteJson::appendNote(out, notes[i], 2))
            return std::nullopt;
    }
    out.append(notes.isEmpty() ? "],\n" : "\n  ],\n");
    out.append("  \"tombstones\" : [");
    for (qsizetype i = 0; i < tombstones.size(); ++i) {
        out.append(i == 0 ? "\n    " : ",\n    ");
        if (!NoteJson::appendTombstone(out, tombstones[i], 2))
            return std::nullopt;
    }
    out.append(tombstones.isEmpty() ? "],\n" : "\n  ],\n");
    out.append("  \"version\" : ");
    out.append(QByteArray::number(kVersionWritten));
    out.append("\n}\n");
    return out;
}

} // namespace StoreDocument
