// The logged-in connections kept open between uploads for the time of watching, so that a burst
// of saves logs in once: one store per server and settings, taken by an upload and given back
// after it, closed when watching stops, when the program ends, or after an idle minute.
#pragma once

#include "transfer/RemoteStore.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CKeptConnections {
public:
    using Clock = std::chrono::steady_clock;
    // Servers close idle control connections after a few minutes (vsftpd after 300 s); a kept
    // one is closed well before that.
    static constexpr std::chrono::seconds kIdleClose{60};

    // Tests give a shorter idle bound, so that they meet it in a second or two.
    explicit CKeptConnections(Clock::duration idleClose = kIdleClose) : m_idleClose(idleClose) {}

    // The store kept for this key (server, user and settings, held in memory only), or null.
    // The caller owns it while it uploads, so one store never serves two uploads at once.
    std::unique_ptr<CRemoteStore> Take(const std::string& strKey) {
        std::lock_guard lock(m_mutex);
        const auto it = m_kept.find(strKey);
        if (it == m_kept.end())
            return nullptr;
        std::unique_ptr<CRemoteStore> pStore = std::move(it->second.pStore);
        m_kept.erase(it);
        return pStore;
    }

    // Keeps the store for the next upload with the same key; one it replaces is closed.
    void GiveBack(const std::string& strKey, std::unique_ptr<CRemoteStore> pStore) {
        std::unique_ptr<CRemoteStore> pReplaced;
        {
            std::lock_guard lock(m_mutex);
            KeptStore& kept = m_kept[strKey];
            pReplaced = std::move(kept.pStore);
            kept.pStore = std::move(pStore);
            kept.lastUse = Clock::now();
        }
        // Closing may talk to the server: never under the lock.
        pReplaced.reset();
    }

    // Closes every store unused for the idle bound; returns when the next one falls due, or
    // time_point::max() when none is kept.
    Clock::time_point CloseIdle(Clock::time_point now) {
        std::map<std::string, KeptStore> idle;
        Clock::time_point next = Clock::time_point::max();
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_kept.begin(); it != m_kept.end();) {
                if (now - it->second.lastUse >= m_idleClose) {
                    idle.insert(m_kept.extract(it++));
                } else {
                    next = std::min(next, it->second.lastUse + m_idleClose);
                    ++it;
                }
            }
        }
        return next;
    }

    // Closes every kept store (watching stops, or the program ends).
    void CloseAll() {
        std::map<std::string, KeptStore> all;
        std::lock_guard lock(m_mutex);
        all.swap(m_kept);
    }

private:
    struct KeptStore {
        std::unique_ptr<CRemoteStore> pStore;
        Clock::time_point lastUse;
    };
    const Clock::duration m_idleClose;
    std::mutex m_mutex;
    std::map<std::string, KeptStore> m_kept;
};
