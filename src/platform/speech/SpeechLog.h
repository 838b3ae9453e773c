#pragma once

#include <QLoggingCategory>

// The log of audio capture and speech recognition.
// Failures only, each once and with its reason; never a note's text.
inline const QLoggingCategory& lcSpeech() {
    static const QLoggingCategory category("cardwick.speech");
    return category;
}
