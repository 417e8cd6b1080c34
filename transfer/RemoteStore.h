// The one shape every protocol stores a file in, and what a store is asked to do.
#pragma once

#include "platform/LocalFile.h"
#include "transfer/CancelFlag.h"
#include "transfer/ServerAddress.h"
#include "transfer/UploadResult.h"

#include <string>

// How long each wait may last, in seconds.
struct UploadTimeouts {
    // TCP connect, greeting and login; servers delay the answer to a wrong password by about 3 s.
    long nConnectSeconds = 15;
    long nReplySeconds = 30;  // every later reply, the one that confirms the store included
    long nStallSeconds = 30;  // a copy that moves less than 1 byte/s for this long ends
    long nAcceptSeconds = 15; // active mode: the server's data connection back to us
};

// What one store sends. Every text has been checked for control characters by the caller.
struct StoreRequest {
    ServerAddress address;
    std::string strUserName;
    std::string strPassword;
    std::string strDirectory;  // the argument of CWD
    std::string strRemotePath; // the stored file's absolute path on the server
    bool bBinary = true;
    bool bPassive = true;
    // Store under the name itself, for a server that cannot rename or refuses the hidden name;
    // otherwise the copy goes to a temporary name and is put in place once it is whole.
    bool bDirect = false;
    // With TLS: the only public key accepted, "sha256//<base64>", in place of the certificate
    // check; with SFTP: the only host key accepted besides known_hosts ("sha256//ssh:...").
    std::string strPinnedKey;
};

// A server that whole files are stored on, one class per protocol. A store may keep its logged-in
// connection after Store() returns, for the next upload to the same server (transfer/
// KeptConnections.h); it closes it when it goes.
class CRemoteStore {
public:
    virtual ~CRemoteStore() = default;

    // Stores the opened local file, whose facts were taken before, under request.strRemotePath:
    // under its temporary name, then put in place as transfer/WholeFile.h says, or directly with
    // request.bDirect. Ok only once the server holds the whole copy under its name.
    virtual UploadResult Store(const StoreRequest& request, const platform::CLocalFile& file,
                               const platform::LocalFileFacts& before) = 0;

    // Whether this session's rename replaces an existing file in one step (FTP's RNTO onto the
    // name, posix-rename@openssh.com). Without it the copy in place is first moved aside.
    virtual bool HasAtomicReplace() const = 0;

    // A set flag abandons the store, every wait included, within half a second; not owned, may
    // be null.
    virtual void SetCancelFlag(const CCancelFlag* pCancel) = 0;
};
