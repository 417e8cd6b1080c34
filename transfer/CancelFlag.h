// A request to abandon the running upload: set on the window's thread, read by the upload's.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

class CCancelFlag {
public:
    void Set() {
        m_bSet.store(true, std::memory_order_release);
        std::lock_guard lock(m_mutex);
        if (m_fnWake)
            m_fnWake();
    }
    void Reset() { m_bSet.store(false, std::memory_order_release); }
    bool IsSet() const { return m_bSet.load(std::memory_order_acquire); }

    // A wait that polls no flag (libcurl's own reply loop) is ended by fnWake, which Set() runs on
    // its thread while the waker is in place; the upload puts one in place for each connection.
    class CWaker {
    public:
        CWaker(const CCancelFlag* pFlag, std::function<void()> fnWake) : m_pFlag(pFlag) {
            if (m_pFlag == nullptr)
                return;
            std::lock_guard lock(m_pFlag->m_mutex);
            m_pFlag->m_fnWake = std::move(fnWake);
        }
        ~CWaker() {
            if (m_pFlag == nullptr)
                return;
            std::lock_guard lock(m_pFlag->m_mutex);
            m_pFlag->m_fnWake = nullptr;
        }
        CWaker(const CWaker&) = delete;
        CWaker& operator=(const CWaker&) = delete;

    private:
        const CCancelFlag* m_pFlag;
    };

private:
    std::atomic<bool> m_bSet{false};
    mutable std::mutex m_mutex;
    mutable std::function<void()> m_fnWake;
};
