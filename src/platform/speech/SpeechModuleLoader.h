#pragma once

#include "SpeechBackendLoader.h"

#include <QString>

#include <memory>
#include <thread>

// Loads the desktop's capture and recogniser from the speech module, so that
// Qt Multimedia, PulseAudio and PocketSphinx are mapped only once someone
// dictates. Opening the libraries takes several milliseconds, so it happens
// on a thread of its own; the objects are made on the caller's thread.
class SpeechModuleLoader final : public SpeechBackendLoader {
public:
    // The module installed with the program, at a place fixed relative to the
    // executable when it was built.
    static QString installedPath();

    explicit SpeechModuleLoader(QString path = installedPath());
    // Waits for a load in progress; the module itself stays loaded.
    ~SpeechModuleLoader() override;

    void load(std::function<void()> loaded) override;
    SpeechBackends takeBackends() override;

    // The entry point that the module exports; it fills in the backends.
    using MakeBackends = void (*)(SpeechBackends*);
    static constexpr const char* entryPoint = "cardwick_speech_backends_v1";

private:
    QString m_path;
    std::thread m_thread;
    bool m_started = false;
    bool m_taken = false;
    // Written by the loading thread before `loaded` is called.
    MakeBackends m_make = nullptr;
};
