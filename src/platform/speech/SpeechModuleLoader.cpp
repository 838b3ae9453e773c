#include "SpeechModuleLoader.h"

#include "SpeechLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

QString SpeechModuleLoader::installedPath() {
    // The executable's own folder comes from /proc/self/exe, not from the
    // environment, so no one else can point the program at another module.
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral(CARDWICK_SPEECH_MODULE));
}

SpeechModuleLoader::SpeechModuleLoader(QString path)
    : m_path(std::move(path)) {}

SpeechModuleLoader::~SpeechModuleLoader() {
    if (m_thread.joinable())
        m_thread.join();
}

void SpeechModuleLoader::load(std::function<void()> loaded) {
    if (m_started)
        return;
    m_started = true;
    m_thread = std::thread([this, loaded = std::move(loaded)] {
        // Never unloaded: the objects it makes run its code until the end.
        QLibrary library(m_path);
        if (library.load())
            m_make = reinterpret_cast<MakeBackends>(library.resolve(entryPoint));
        if (!m_make)
            qCWarning(lcSpeech, "no speech module: %s; dictation is off",
                      qPrintable(library.errorString()));
        if (loaded)
            loaded();
    });
}

SpeechBackends SpeechModuleLoader::takeBackends() {
    SpeechBackends backends;
    if (m_thread.joinable())
        m_thread.join();
    if (m_taken || !m_make)
        return backends;
    m_taken = true;
    m_make(&backends);
    if (!backends.audioCapture || !backends.recognizers) {
        qCWarning(lcSpeech, "the speech module made no audio capture or no recogniser; "
                            "dictation is off");
        return SpeechBackends();
    }
    return backends;
}
