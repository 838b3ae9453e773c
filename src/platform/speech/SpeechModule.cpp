// The speech module: the desktop's capture and recogniser, with the libraries
// they need, loaded by SpeechModuleLoader at the first dictation.

#include "PocketSphinxRecognizer.h"
#include "QtAudioCapture.h"
#include "SpeechBackends.h"
#include "SpeechModuleLoader.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT void cardwick_speech_backends_v1(SpeechBackends* backends) {
    static_assert(
        std::is_same_v<decltype(&cardwick_speech_backends_v1), SpeechModuleLoader::MakeBackends>);
    backends->audioCapture = std::make_unique<QtAudioCapture>();
    backends->recognizers = std::make_unique<PocketSphinxRecognizerFactory>();
}
