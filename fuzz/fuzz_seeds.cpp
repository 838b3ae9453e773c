// Writes a few documents as the program writes them into the folder given,
// as seeds for the fuzz targets.
#include "StoreDocument.h"

#include <QFile>
#include <QString>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const Timestamp now = 1700000000;
    const auto id = [](uint n) { return QUuid(n, 0x1234, 0x4abc, 0x80, 1, 2, 3, 4, 5, 6, 7); };
    // notes[i] and tombstones[i] make up one document, so both lists need the same length. The
    // last document holds what a writer can trip over: escaped characters, a surrogate pair, an
    // empty body, and the first and last second of the years 0000 to 9999.
    const QList<QList<Note>> notes = {
        {},
        {Note{id(1), u"Welcome to Cardwick"_s, now - 60, now, true}},
        {Note{id(2), u"Caf\u00e9 \"quoted\" \\ tab\t line\nnext \U0001F375 \u0001"_s, now - 3600,
              now - 10, false},
         Note{id(3), QString(), 0, 0, false},
         Note{id(4), u"\u00dcber \u00d6l \u00c4rger"_s, -62167219200, 253402300799, true}},
    };
    const QList<QList<Tombstone>> tombstones = {
        {},
        {},
        {Tombstone{id(5), now - 5}, Tombstone{id(6), now - 2592000}},
    };
    for (qsizetype i = 0; i < notes.size(); ++i) {
        const std::optional<QByteArray> bytes = StoreDocument::encode(notes[i], tombstones[i]);
        QFile file(u"%1/written-%2.json"_s.arg(folder).arg(i));
        // The order matters: bytes is dereferenced only once it is known to hold a value, and the
        // file is open before it is written. A short write counts as a failure too.
        if (!bytes || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(*bytes) != bytes->size()) {
            std::fprintf(stderr, "fuzz_seeds: could not write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
