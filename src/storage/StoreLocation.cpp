/*
 * Builds the document's path from two base folders and a container id. The three path helpers only
 * join strings, while choose() works on the disk: it makes folders, probes for a container and may
 * fill a new cloud document from the local one.
 */
#include "StoreLocation.h"

#include "DurableFile.h"
#include "StoreDocument.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {
const QString kDocumentName = u"notes.json"_s;
}

QString StoreLocation::localFolder(const QString& dataHome) {
    return dataHome + u"/Cardwick"_s;
}

QString StoreLocation::syncFolder(const QString& dataHome) {
    return localFolder(dataHome) + u"/Sync"_s;
}

QString StoreLocation::fallbackContainer(const QString& libraryHome,
                                         const QString& cloudContainerID) {
    QString folder = cloudContainerID;
    // `folder` is a copy, so the caller's id keeps its dots: "a.b.c" gives "a~b~c".
    folder.replace(u'.', u'~');
    return libraryHome + u"/Mobile Documents/"_s + folder;
}

StoreLocation StoreLocation::choose(const QString& dataHome, const QString& libraryHome,
                                    const QString& cloudContainerID) {
    const QString local = localFolder(dataHome);
    DurableFile::makeFolder(local);
    const QString localDocument = local + u'/' + kDocumentName;

    const QString sync = syncFolder(dataHome);
    QString container;
    if (DurableFile::entryExists(sync)) {
        if (QFileInfo(sync).isDir()) {
            container = sync;
        } else {
            const QString fallback = fallbackContainer(libraryHome, cloudContainerID);
            if (DurableFile::entryExists(fallback))
                container = fallback;
        }
    }
    // Without a Sync entry the fallback is not even looked at, so an existing fallback folder
    // alone does not turn syncing on.
    if (container.isEmpty())
        return {localDocument, false};

    const QString documents = container + u"/Documents"_s;
    DurableFile::makeFolder(documents);
    const QString cloudDocument = documents + u'/' + kDocumentName;
    // An existing cloud document skips the copy, so a later start cannot put older local notes
    // over it.
    if (!DurableFile::entryExists(cloudDocument) && DurableFile::entryExists(localDocument)) {
        // Written like every save, so the copy is whole or absent, and private.
        const DurableFile::ReadResult copy =
            DurableFile::read(localDocument, StoreDocument::kMaxBytes);
        if (copy.status == DurableFile::ReadStatus::Read)
            DurableFile::write(cloudDocument, copy.bytes);
    }
    return {cloudDocument, true};
}
