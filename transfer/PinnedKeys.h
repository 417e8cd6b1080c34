// The keys the user chose to trust: FTPS certificates that did not verify, SFTP host keys.
#pragma once

#include "transfer/ServerAddress.h"
#include "transfer/UploadResult.h"

#include <map>
#include <string>

struct PinnedKey {
    std::string strKeyPin;      // libcurl's pinned-key form, "sha256//<base64>"
    std::string strFingerprint; // the fingerprint the user saw when trusting it
};

// One line per server in a text file of mode 0600: "host:port sha256//... FINGERPRINT".
class CPinnedKeys {
public:
    // $XDG_DATA_HOME/Quillet/ferno/pinned-keys, looked up at every call; empty when the user
    // has no data directory.
    static std::string DefaultPath();
    // The server as a line names it: the URL authority, its host name in lower case.
    static std::string ServerKey(const ServerAddress& address);

    explicit CPinnedKeys(std::string strPath);

    // Reads the file; a file that is not there holds no keys. A failure, at the connection's
    // step, with the reason when it cannot be read, or could have been written by someone else:
    // a key planted there would be trusted without a question.
    UploadResult Load();
    const PinnedKey* Find(const std::string& strServer) const;
    // Adds or replaces the server's key and writes the file anew, mode 0600 whatever the umask,
    // in one rename so that no reader ever sees half of it.
    UploadResult Save(const std::string& strServer, const PinnedKey& key);

    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
    std::map<std::string, PinnedKey> m_keys;
};
