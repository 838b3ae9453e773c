/*
 * Picks out the copies that sync engines leave beside a document by file name alone. find() passes
 * each file name in one folder to isConflictCopy(), which tries the known forms between the
 * document's base name and its suffix.
 */
#include "ConflictCopies.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace ConflictCopies {

bool isConflictCopy(const QString& fileName, const QString& documentName) {
    const QFileInfo document(documentName);
    // Up to the last dot: "a.b.json" splits into "a.b" and "json". Both parts are escaped so that
    // their dots match literally.
    const QString base = QRegularExpression::escape(document.completeBaseName());
    const QString suffix = QRegularExpression::escape(u'.' + document.suffix());
    static const QString kForms[] = {
        uR"(\.sync-conflict-\d{8}-\d{6}-[A-Z0-9]{7})"_s,
        uR"( \(conflicted copy [^()]*\d{4}-\d{2}-\d{2}[^()]*\)(?: \(\d+\))?)"_s,
        uR"(_conflict-\d{8}-\d{6})"_s,
        uR"( \([^()]+['’]s conflicted copy \d{4}-\d{2}-\d{2}(?: \(\d+\))?\))"_s,
        uR"( \(SFConflict [^()]+ \d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\))"_s,
    };
    for (const QString& form : kForms) {
        // Anchored at both ends, so extra text before or after the form is no match.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(base + form + suffix));
        if (pattern.match(fileName).hasMatch())
            return true;
    }
    return false;
}

QStringList find(const QString& folder, const QString& documentName) {
    QStringList copies;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (isConflictCopy(name, documentName))
            copies.append(dir.filePath(name));
    }
    return copies;
}

} // namespace ConflictCopies
