// Building ssh's arguments for "ssh -s HOST sftp": our fixed options first, so that none of the
// user's configuration can make ssh write to their known_hosts, forward anything or prompt on a
// terminal, then the target after "--".
#include "sftp/SshCommand.h"

#include "log/Format.h"
#include "res/Strings.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

// OpenSSH's default identities, in its order; named explicitly only when the home differs from
// the one ssh would read.
constexpr const char* kDefaultIdentities[] = {
    "id_rsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk", "id_xmss", "id_dsa"};

bool Exists(const std::string& strPath) {
    struct stat info = {};
    return ::stat(strPath.c_str(), &info) == 0;
}

// A path as one quoted word of an ssh_config line; '%' would start one of ssh's tokens.
std::string ConfigWord(const std::string& strPath) {
    std::string strWord = "\"";
    for (const char c : strPath) {
        if (c == '%')
            strWord += '%';
        strWord += c;
    }
    return strWord + "\"";
}

void AddOption(platform::ChildCommand& command, const std::string& strOption) {
    command.arguments.push_back("-o");
    command.arguments.push_back(strOption);
}

} // namespace

bool IsSafeSshHost(const std::string& strHost) {
    if (strHost.empty() || strHost.front() == '-')
        return false;
    return std::ranges::all_of(strHost, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_' || c == ':';
    });
}

bool IsSafeSshUser(const std::string& strUser) {
    return std::ranges::all_of(strUser, [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != ' ' && c != '@';
    });
}

bool IsSafeSshPath(const std::string& strPath) {
    if (strPath.empty() || strPath.front() != '/')
        return false;
    return std::ranges::all_of(strPath, [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != '"' && c != '\\' &&
               c != '$';
    });
}

SshCommandResult BuildSshCommand(const SshTarget& target, const SshSetup& setup) {
    if (!IsSafeSshHost(target.strHost))
        return FormatText(res::kSftpUnsafeField, res::kSftpFieldHost);
    if (!IsSafeSshUser(target.strUser))
        return FormatText(res::kSftpUnsafeField, res::kSftpFieldUser);
    const std::string strKnownHosts = setup.strHome + "/.ssh/known_hosts";
    for (const std::string* pPath : {&setup.strOwnKnownHosts, &strKnownHosts}) {
        if (!IsSafeSshPath(*pPath))
            return FormatText(res::kSftpUnsafePath, pPath->c_str());
    }
    platform::ChildCommand command;
    command.strProgram = setup.strSsh;
    // -v: ssh's debug lines say which port it used, the server's key and the ways the server
    // accepts, which the causes of a failure need.
    command.arguments = {"-v", "-T", "-x", "-a"};
    // ssh reads the files of the home the user database names. When the program runs with
    // another home, that home's files are the ones the user means.
    if (!setup.strHome.empty() && setup.strHome != setup.strDatabaseHome) {
        const std::string strConfig = setup.strHome + "/.ssh/config";
        command.arguments.push_back("-F");
        command.arguments.push_back(Exists(strConfig) ? strConfig : "none");
        for (const char* pszName : kDefaultIdentities) {
            const std::string strIdentity = setup.strHome + "/.ssh/" + pszName;
            if (Exists(strIdentity) && IsSafeSshPath(strIdentity))
                AddOption(command, "IdentityFile=" + ConfigWord(strIdentity));
        }
    }
    AddOption(command, "BatchMode=no");
    AddOption(command, "StrictHostKeyChecking=ask");
    AddOption(command, "UserKnownHostsFile=" + ConfigWord(setup.strOwnKnownHosts) + " " +
                           ConfigWord(strKnownHosts) + " " + ConfigWord(strKnownHosts + "2"));
    AddOption(command, "UpdateHostKeys=no");
    AddOption(command, "CheckHostIP=no");
    AddOption(command, "ConnectTimeout=" + std::to_string(setup.nConnectSeconds));
    AddOption(command, "ServerAliveInterval=15");
    AddOption(command, "ServerAliveCountMax=3");
    AddOption(command, "NumberOfPasswordPrompts=1");
    AddOption(command, "ControlMaster=no");
    AddOption(command, "ControlPath=none");
    AddOption(command, "PermitLocalCommand=no");
    AddOption(command, "ClearAllForwardings=yes");
    AddOption(command, "RequestTTY=no");
    if (!setup.bPassword) {
        // Without a password the ways left are the agent's keys and the key files; a prompt for
        // a password would only send an empty one.
        AddOption(command, "PasswordAuthentication=no");
        AddOption(command, "KbdInteractiveAuthentication=no");
    }
    if (target.nPort > 0) {
        command.arguments.push_back("-p");
        command.arguments.push_back(std::to_string(target.nPort));
    }
    if (!target.strUser.empty()) {
        command.arguments.push_back("-l");
        command.arguments.push_back(target.strUser);
    }
    command.arguments.push_back("-s");
    command.arguments.push_back("--");
    command.arguments.push_back(target.strHost);
    command.arguments.push_back("sftp");
    command.environment = {{"SSH_ASKPASS", setup.strAskpass},
                           {"SSH_ASKPASS_REQUIRE", "force"},
                           {"FERNO_PROMPT_SOCKET", setup.strPromptSocket}};
    return command;
}
