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

    // The server answered a command with "not understood" (500, 502): it is not sent to that
    // server again.
    void MarkUnknownCommand(const std::string& strServer, const std::string& strVerb) {
        std::lock_guard lock(m_mutex);
        m_unknownCommands.insert(strServer + " " + strVerb);
    }
    bool KnowsCommand(const std::string& strServer, const std::string& strVerb) const {
        std::lock_guard lock(m_mutex);
        return m_unknownCommands.count(strServer + " " + strVerb) == 0;
    }

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_directServers;
    std::set<std::string> m_unknownCommands; // "server VERB"
};
