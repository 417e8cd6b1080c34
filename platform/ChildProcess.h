// A program run as a child with pipes on its standard streams, in a process group of its own, so
// that a stop ends it and whatever it started.
#pragma once

#include "platform/FileDescriptor.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// What the child runs: the program found on PATH when it has no '/', its arguments after argv[0],
// and variables set or replaced in a copy of this process's environment.
struct ChildCommand {
    std::string strProgram;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
};

class CChildProcess {
public:
    CChildProcess() = default;
    // Kills the group and reaps the child: no process outlives its owner.
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // 0 once the child runs, or the errno of the failure (ENOENT for a program not found). The
    // three pipes are non-blocking on this side; every other descriptor is closed in the child.
    int Start(const ChildCommand& command);
    bool IsRunning() const { return m_nPid > 0 && !m_bReaped; }
    pid_t Pid() const { return m_nPid; }

    int InputFd() const { return m_input.Get(); }
    int OutputFd() const { return m_output.Get(); }
    int ErrorFd() const { return m_error.Get(); }
    // The child sees the end of its standard input.
    void CloseInput() { m_input.Reset(); }

    // SIGKILL to the whole group, then waits for the child for at most the bound.
    void Kill(std::chrono::milliseconds bound = std::chrono::milliseconds(500));
    // True once the child has ended; its wait status in nStatus.
    bool Reap(int& nStatus);

private:
    pid_t m_nPid = -1;
    bool m_bReaped = false;
    int m_nStatus = 0;
    CFileDescriptor m_input;
    CFileDescriptor m_output;
    CFileDescriptor m_error;
};

// One descriptor to wait on and what happened to it.
struct WaitDescriptor {
    int fd = -1;
    bool bWrite = false; // wait until it takes bytes, else until it has some
    bool bReady = false; // set by WaitForDescriptors: readable, writable, closed or failed
};

// Waits until one of the descriptors is ready or the time has passed; false on a failure of the
// wait itself. A descriptor of -1 is not waited on.
bool WaitForDescriptors(std::vector<WaitDescriptor>& fds, std::chrono::milliseconds wait);

// A read that never blocks: bytes read, 0 at the end, -1 when none are there now (EAGAIN), -2 on
// any other failure.
ssize_t ReadSome(int fd, char* pBuffer, std::size_t nBytes);
// A write to a non-blocking descriptor: bytes written (0 when the pipe is full now), -1 on a
// failure such as the reader gone (SIGPIPE is not raised).
ssize_t WriteSome(int fd, const char* pBuffer, std::size_t nBytes);

// The path of the running executable's own directory, as /proc says it.
std::string ExecutableDirectory();
// The home directory of the process's user as the system's user database has it, which is the
// one OpenSSH's client reads its files from; empty when the user has no entry.
std::string UserDatabaseHome();

} // namespace platform
