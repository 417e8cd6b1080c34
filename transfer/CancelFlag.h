// A request to abandon the running upload: set on the window's thread, read by the upload's.
#pragma once

#include <atomic>

class CCancelFlag {
public:
    void Set() { m_bSet.store(true, std::memory_order_release); }
    void Reset() { m_bSet.store(false, std::memory_order_release); }
    bool IsSet() const { return m_bSet.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_bSet{false};
};
