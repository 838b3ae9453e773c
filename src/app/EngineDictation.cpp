#include "EngineDictation.h"

#include "Dictation.h"

EngineDictation::EngineDictation(std::unique_ptr<Dictation> engine)
    : m_engine(std::move(engine)) {
    // The engine lives inside this object, so the plain pointer cannot dangle.
    m_engine->onPartialResult = [this](const QString& text) {
        if (onPartialResult)
            onPartialResult(text);
    };
}

EngineDictation::~EngineDictation() = default;

void EngineDictation::start() {
    m_engine->start();
}

QString EngineDictation::stop() {
    m_engine->onFinalResult = onFinalResult;
    return m_engine->stop();
}
