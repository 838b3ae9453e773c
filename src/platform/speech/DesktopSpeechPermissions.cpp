/*
 * Grants both permissions at once: the completion, if there is one, runs before the request
 * returns.
 */
#include "DesktopSpeechPermissions.h"

void DesktopSpeechPermissions::requestMicrophoneAccess(
    std::function<void(bool granted)> completion) {
    if (completion)
        completion(true);
}

void DesktopSpeechPermissions::requestSpeechRecognitionAuthorization(
    std::function<void(SpeechAuthorization)> completion) {
    if (completion)
        completion(SpeechAuthorization::Authorized);
}
