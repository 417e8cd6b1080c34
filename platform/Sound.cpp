// Alert sounds through libcanberra's freedesktop sound-theme events.
#include "platform/Sound.h"

#include <alsa/asoundlib.h>
#include <canberra.h>

#include <memory>

namespace platform {
namespace {

// alsa-lib writes its failures to standard error unless given a handler: without a sound card
// every beep printed a burst of "ALSA lib ... Unknown PCM default" that reads like a fault of
// the program. A beep is best effort and the failure is already told by its result, so the
// messages go nowhere. The handler is the process's own; libcanberra's ALSA backend, loaded
// later, shares the same library and so the same handler.
void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

struct CanberraContextDeleter {
    void operator()(ca_context* pContext) const { ca_context_destroy(pContext); }
};

class CSoundPlayer {
public:
    void Play(const char* pszEvent) {
        if (!m_bTried) {
            m_bTried = true;
            snd_lib_error_set_handler(IgnoreAlsaMessage);
            ca_context* pContext = nullptr;
            if (ca_context_create(&pContext) == CA_SUCCESS)
                m_pContext.reset(pContext);
        }
        if (m_pContext)
            ca_context_play(m_pContext.get(), 0, CA_PROP_EVENT_ID, pszEvent, nullptr);
    }

    std::function<void(unsigned)> m_observer;

private:
    bool m_bTried = false;
    std::unique_ptr<ca_context, CanberraContextDeleter> m_pContext;
};

CSoundPlayer& Player() {
    static CSoundPlayer player;
    return player;
}

const char* EventOfKind(unsigned nKind) {
    switch (nKind) {
    case MB_ICONERROR:
        return "dialog-error";
    case MB_ICONWARNING:
        return "dialog-warning";
    default:
        return "dialog-information";
    }
}

} // namespace

void MessageBeep(unsigned nKind) {
    // A watching test takes the beep instead of the sound card.
    if (Player().m_observer) {
        Player().m_observer(nKind);
        return;
    }
    Player().Play(EventOfKind(nKind));
}

void SetBeepObserver(std::function<void(unsigned)> observer) {
    Player().m_observer = std::move(observer);
}

} // namespace platform
