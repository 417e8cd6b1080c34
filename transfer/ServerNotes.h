// What the uploads of one start of watching have learned about each server, shared by all the
// checkers of that start, so that each thing is said once per server.
#pragma once

#include <mutex>
#include <set>
#include <string>

class CServerNotes {
public:
    // From now on the server gets files under their own names. True only the first time for
    // this server, when the caller says why.
    bool MarkStoresDirect(const std::string& strServer) {
        std::lock_guard lock(m_mutex);
        return m_directServers.insert(strServer).second;
    }
    bool StoresDirect(const std::string& strServer) const {
        std::lock_guard lock(m_mutex);
        return m_directServers.count(strServer) != 0;
    }

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_directServers;
};
