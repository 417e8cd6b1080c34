// A private local socket on which a helper program hands a prompt to this process and gets the
// answer back, so that a secret never passes through an environment, a command line or a file.
#pragma once

#include "platform/FileDescriptor.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace platform {

class CPromptListener {
public:
    CPromptListener() = default;
    // Removes the socket and its directory.
    ~CPromptListener();
    CPromptListener(const CPromptListener&) = delete;
    CPromptListener& operator=(const CPromptListener&) = delete;

    // Listens on a socket in a new directory of mode 0700 (below $XDG_RUNTIME_DIR, else the
    // system's temporary directory); 0 or the errno.
    int Open();
    const std::string& Path() const { return m_strSocket; }
    int Fd() const { return m_socket.Get(); }

    // One waiting helper's prompt, read within the bound; false when none is waiting, the peer is
    // another user, or it sent no whole prompt in time. The connection stays open for Answer.
    // nAskerParent: the parent process of the helper that asks, the program that ran it.
    bool TakePrompt(std::string& strPrompt, pid_t& nAskerParent, std::chrono::milliseconds bound);
    // Sends the answer to the prompt taken last (bGiven false: the user gave none) and closes.
    void Answer(bool bGiven, const std::string& strAnswer);

private:
    CFileDescriptor m_socket;
    CFileDescriptor m_connection;
    std::string m_strDirectory;
    std::string m_strSocket;
};

// The helper's side: sends the prompt to the socket at strPath and waits for the answer. 0 with
// the answer, 1 when none was given, -1 when the socket could not be used.
int AskThroughPromptSocket(const std::string& strPath, const std::string& strPrompt,
                           std::string& strAnswer);

} // namespace platform
