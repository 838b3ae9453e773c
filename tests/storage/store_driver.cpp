// Runs one NoteStore in its own process and takes commands on standard
// input, one a line, answering each on standard output with one line:
//   new TEXT          -> ok ID           edit ID TEXT -> ok
//   delete ID         -> ok              save         -> ok
//   dump              -> a JSON object with the notes, tombstones and health
//   quit              -> runs a pending save, then ends
// The sync test drives two of these, one per home.
#include "NoteStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The flush matters because standard output to a pipe is buffered in blocks: without it, a parent
// waiting for the answer would wait on.
void answer(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Compact JSON has no line breaks, and those inside a note's body are escaped, so the whole state
// fits the protocol's single line. Tombstones are listed by ID alone.
QByteArray dump(const NoteStore& store) {
    QJsonArray notes;
    for (const Note& note : store.notes()) {
        notes.append(QJsonObject{{u"id"_s, note.id.toString(QUuid::WithoutBraces)},
                                 {u"body"_s, note.body},
                                 {u"lastEditedAt"_s, note.lastEditedAt}});
    }
    QJsonArray tombstones;
    for (const Tombstone& tombstone : store.tombstones())
        tombstones.append(tombstone.id.toString(QUuid::WithoutBraces));
    const StoreHealth health = store.health();
    return QJsonDocument(QJsonObject{{u"notes"_s, notes},
                                     {u"tombstones"_s, tombstones},
                                     {u"pending"_s, store.hasPendingSave()},
                                     {u"fine"_s, health.isFine()},
                                     {u"reason"_s, health.reason}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: store_driver DATA_HOME\n");
        return 2;
    }
    StoreEnvironment env = StoreEnvironment::fromSystem();
    // Both homes move to the folder given, while the other values stay as the system supplies
    // them.
    env.dataHome = QFile::decodeName(argv[1]);
    env.libraryHome = env.dataHome;
    NoteStore store(env);
    // Sent before any command is read, so the parent knows that the store is built and which kind
    // of folder it uses.
    answer(store.usingSyncFolder() ? "ready sync" : "ready local");

    // Holds input that hasn't reached its newline yet, kept from one read to the next.
    QByteArray pending;
    // Reading through the notifier leaves the event loop free between commands, so the store's
    // timers can run.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or an error. The notifier is switched off because a closed pipe stays
        // readable and would fire again. Unlike quit, this path doesn't ask for a save.
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        // One read may bring several commands or part of one. From "save\ndu" this runs save and
        // keeps "du" until the rest arrives. Cutting at the newline before decoding also keeps a
        // UTF-8 character split between two reads whole.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const QString command = line.section(u' ', 0, 0);
            if (command == u"new"_s) {
                const NoteID id = store.newNote();
                Note note = *store.note(id);
                // Takes everything after the first space, so "new buy milk" gives the body "buy
                // milk".
                note.body = line.section(u' ', 1);
                store.setNote(store.indexOf(id), note);
                answer("ok " + id.toString(QUuid::WithoutBraces).toUtf8());
            } else if (command == u"edit"_s || command == u"delete"_s) {
                const NoteID id(line.section(u' ', 1, 1));
                if (command == u"delete"_s) {
                    store.deleteNote(id);
                } else if (const qsizetype index = store.indexOf(id); index >= 0) {
                    Note note = store.notes()[index];
                    note.body = line.section(u' ', 2);
                    note.lastEditedAt = systemNow();
                    store.setNote(index, note);
                }
                answer("ok");
            } else if (command == u"save"_s) {
                store.save();
                answer("ok");
            } else if (command == u"dump"_s) {
                answer(dump(store));
            } else if (command == u"quit"_s) {
                // The save comes before the answer, so a parent that has read the ok knows that
                // save() has returned.
                if (store.hasPendingSave())
                    store.save();
                answer("ok");
                app.quit();
            } else {
                answer("error unknown command");
            }
        }
    });
    return app.exec();
}
