#pragma once

#include <QString>

// Where the store document lives, chosen once at start.
//
// Local folder: <dataHome>/Cardwick (created 0700), document notes.json.
// The user counts as signed in to the cloud drive while an entry named
// <dataHome>/Cardwick/Sync exists: a folder, or a link to the folder that a
// sync engine keeps in step. The container is that folder when it resolves
// to one; otherwise (a link whose target is missing, say) the fallback
// <libraryHome>/Mobile Documents/<container id with "." as "~">, if it
// exists. The cloud document is <container>/Documents/notes.json. On the
// first start with a container but no cloud document, a local document is
// copied there once and then left alone.
struct StoreLocation {
    QString storePath;
    bool usingSyncFolder = false;

    static StoreLocation choose(const QString& dataHome, const QString& libraryHome,
                                const QString& cloudContainerID);

    static QString localFolder(const QString& dataHome);
    static QString syncFolder(const QString& dataHome);
    static QString fallbackContainer(const QString& libraryHome, const QString& cloudContainerID);
};
