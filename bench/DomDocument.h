#pragma once

#include "StoreDocument.h"

namespace simdjson::dom {
class parser;
}

// The store document read through simdjson's DOM parser, with the program's
// own limits and its identifier and time parsers. A document with a number
// simdjson cannot hold goes to the own reader.
namespace DomDocument {

// With a parser of its own, as a load would run it: the bytes are copied into
// a padded buffer and the parser's buffers are allocated for their size.
std::optional<OnDisk> decode(QByteArrayView bytes, Timestamp now);
// With a parser that keeps its buffers from one call to the next.
std::optional<OnDisk> decode(QByteArrayView bytes, Timestamp now, simdjson::dom::parser& parser);

} // namespace DomDocument
