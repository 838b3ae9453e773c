/*
 * Reads a store document through simdjson's DOM into an OnDisk. decode limits the size, readies
 * the parser and parses, then walks the root's members; readList turns an array into notes or
 * tombstones, calling readNote or readTombstone for each element. A helper that meets a value it
 * cannot use returns false, and decode then gives up the whole document rather than return part of
 * it. When a member is repeated, the last occurrence counts. String views point into the parser's
 * buffers, so bodies are copied into QStrings on the way.
 */
#include "DomDocument.h"

#include "JsonReader.h"
#include "NoteJson.h"

#include <simdjson.h>

#include <string_view>

namespace {

using simdjson::dom::element;

QByteArrayView view(std::string_view text) {
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

bool readTime(element value, Timestamp& time) {
    std::string_view text;
    // simdjson's get returns an error code, so a true condition means failure, here and in the
    // functions below.
    if (value.get_string().get(text))
        return false;
    const std::optional<Timestamp> parsed = NoteJson::parseTimestamp(view(text));
    if (parsed)
        time = *parsed;
    return parsed.has_value();
}

bool readID(element value, std::optional<NoteID>& id) {
    std::string_view text;
    if (value.get_string().get(text))
        return false;
    id = NoteJson::parseID(view(text));
    return id.has_value();
}

bool readNote(element value, Timestamp now, Note& note) {
    simdjson::dom::object object;
    if (value.get_object().get(object))
        return false;
    std::optional<NoteID> id;
    Timestamp createdAt = now;
    Timestamp lastEditedAt = 0;
    bool hasCreatedAt = false;
    bool hasLastEditedAt = false;
    QString body;
    bool isPinned = false;
    for (const auto field : object) {
        const std::string_view key = field.key;
        const bool isNull = field.value.is_null();
        if (key == "id") {
            // Drops an earlier id first, so an id followed by a second, null one ends in a derived
            // id, as if none were given.
            id.reset();
            if (!isNull && !readID(field.value, id))
                return false;
        } else if (key == "body") {
            body.clear();
            std::string_view text;
            if (!isNull) {
                if (field.value.get_string().get(text))
                    return false;
                body = QString::fromUtf8(view(text));
            }
        } else if (key == "createdAt") {
            // The flag, not the value, tells whether the time counts: a null after a valid
            // createdAt leaves the old number in place but unused.
            hasCreatedAt = !isNull;
            if (hasCreatedAt && !readTime(field.value, createdAt))
                return false;
        } else if (key == "lastEditedAt") {
            hasLastEditedAt = !isNull;
            if (hasLastEditedAt && !readTime(field.value, lastEditedAt))
                return false;
        } else if (key == "isPinned") {
            isPinned = false;
            if (!isNull && field.value.get_bool().get(isPinned))
                return false;
        }
    }
    // NaN stands for a missing createdAt, so the time of the load does not enter the derived id.
    // This has to run before body is moved from on the next line.
    note.id = id ? *id : NoteJson::derivedID(hasCreatedAt ? createdAt : qQNaN(), body);
    note.body = std::move(body);
    note.createdAt = hasCreatedAt ? createdAt : now;
    // Falls back to the createdAt settled just above: with neither time given, both become now.
    note.lastEditedAt = hasLastEditedAt ? lastEditedAt : note.createdAt;
    note.isPinned = isPinned;
    return true;
}

// Unlike a note, a tombstone has no defaults: both members must be present, and a null fails as
// not being a string.
bool readTombstone(element value, Tombstone& tombstone) {
    simdjson::dom::object object;
    if (value.get_object().get(object))
        return false;
    std::optional<NoteID> id;
    bool hasDeletedAt = false;
    for (const auto field : object) {
        if (field.key == "id") {
            if (!readID(field.value, id))
                return false;
        } else if (field.key == "deletedAt") {
            hasDeletedAt = true;
            if (!readTime(field.value, tombstone.deletedAt))
                return false;
        }
    }
    if (!id || !hasDeletedAt)
        return false;
    tombstone.id = *id;
    return true;
}

template <typename T, typename ReadOne>
bool readList(element value, QList<T>& list, qsizetype& records, ReadOne readOne) {
    // records counts notes and tombstones together. A repeated member replaces its list, so the
    // old size comes off first: 3 notes, then a second "notes" with 2, take records from 3 to 0
    // and then to 2.
    records -= list.size();
    list.clear();
    if (value.is_null())
        return true;
    simdjson::dom::array array;
    if (value.get_array().get(array))
        return false;
    // Checked before reserve, so a list that breaks the shared limit costs no allocation and no
    // reading of records.
    if (records + qsizetype(array.size()) > StoreDocument::kMaxRecords)
        return false;
    list.reserve(qsizetype(array.size()));
    for (const element item : array) {
        T record;
        if (!readOne(item, record))
            return false;
        list.append(std::move(record));
    }
    records += list.size();
    return true;
}

} // namespace

namespace DomDocument {

std::optional<OnDisk> decode(QByteArrayView bytes, Timestamp now) {
    simdjson::dom::parser parser{size_t(StoreDocument::kMaxBytes)};
    return decode(bytes, now, parser);
}

std::optional<OnDisk> decode(QByteArrayView bytes, Timestamp now, simdjson::dom::parser& parser) {
    if (bytes.size() > StoreDocument::kMaxBytes)
        return std::nullopt;
    // The own reader's nesting limit; the buffers grow only when a document
    // outgrows them.
    if (parser.max_depth() != size_t(JsonReader::kMaxDepth) ||
        parser.capacity() < size_t(bytes.size())) {
        if (parser.allocate(size_t(bytes.size()), JsonReader::kMaxDepth))
            return std::nullopt;
    }
    // Copies the bytes into the parser's padded buffer.
    const simdjson::simdjson_result<element> parsed =
        parser.parse(bytes.data(), size_t(bytes.size()));
    // simdjson refuses numbers that are valid JSON but fit neither 64 bits
    // nor a double (123456789012345678901234, 1e400) with the same error as
    // malformed ones. Only the own grammar can tell them apart, and an
    // unknown member may hold either.
    if (parsed.error() == simdjson::NUMBER_ERROR)
        return StoreDocument::decode(bytes, now);
    simdjson::dom::object root;
    // A parse error carries through get_object, so this one test refuses both malformed JSON and a
    // root that is not an object.
    if (parsed.get_object().get(root))
        return std::nullopt;
    OnDisk document;
    qsizetype records = 0;
    for (const auto field : root) {
        bool ok = true;
        if (field.key == "notes") {
            ok = readList(field.value, document.notes, records,
                          [&](element item, Note& note) { return readNote(item, now, note); });
        } else if (field.key == "tombstones") {
            ok = readList(field.value, document.tombstones, records, readTombstone);
        } else if (field.key == "version") {
            if (field.value.is_null()) {
                document.version = 2;
            } else {
                int64_t version = 0;
                // get_int64 refuses a fraction such as 2.5 and integers from 2^63 up; the version
                // itself is not judged here.
                ok = !field.value.get_int64().get(version);
                document.version = version;
            }
        }
        if (!ok)
            return std::nullopt;
    }
    return document;
}

} // namespace DomDocument
