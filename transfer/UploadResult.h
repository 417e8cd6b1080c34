// How every part of the upload says how a step ended: a result that is either success or the
// failure, with the step it ended, its code and its text in the form its report takes.
#pragma once

#include <optional>
#include <string>
#include <utility>

// The steps of one upload in the order the upload enters them.
enum class UploadStep { Connect, ChangeDir, OpenRemote, OpenLocal, LocalSize, Copy, AfterUpload };

// A failed upload: the step, and the cause in the form its report takes.
struct UploadFailure {
    enum Kind {
        Thrown,     // strText alone: the server's refusal, or the client's own text
        ServerCode, // the server's reply line in strText and its reply code in nCode
        LocalError, // the local file: nCode is the errno
    };
    UploadStep nStep = UploadStep::Connect;
    Kind nKind = Thrown;
    int nCode = 0;
    std::string strText;
    // The file changed while it was copied: the copy was not put in place, and the new content
    // is for the next pass.
    bool bChangedDuringCopy = false;
    // The server does not know how to rename (FTP 500, 502, 504; SFTP's unsupported operation):
    // the copy in place is untouched, and a direct store is what is left.
    bool bCannotRename = false;
    // The server refused the hidden temporary name itself (FTP 550 or 553 to its STOR), as
    // servers that refuse dot files do; strText holds its reply.
    bool bTemporaryRefused = false;
    // The temporary file that could not be removed after the failure; empty when none is left.
    std::string strLeftOver;

    static UploadFailure Text(UploadStep nStep, std::string strText) {
        UploadFailure failure;
        failure.nStep = nStep;
        failure.strText = std::move(strText);
        return failure;
    }
    static UploadFailure Local(UploadStep nStep, int nError) {
        UploadFailure failure;
        failure.nStep = nStep;
        failure.nKind = LocalError;
        failure.nCode = nError;
        return failure;
    }
    static UploadFailure Server(UploadStep nStep, int nCode, std::string strReply) {
        UploadFailure failure = Text(nStep, std::move(strReply));
        failure.nKind = ServerCode;
        failure.nCode = nCode;
        return failure;
    }
};

// Success, or the failure that ended the step.
class [[nodiscard]] UploadResult {
public:
    UploadResult() = default;
    UploadResult(UploadFailure failure) : m_failure(std::move(failure)) {} // NOLINT: implicit
    // Success that left a file behind on the server, which the log names.
    static UploadResult OkLeaving(std::string strLeftOver) {
        UploadResult result;
        result.m_strLeftOver = std::move(strLeftOver);
        return result;
    }
    bool IsOk() const { return !m_failure.has_value(); }
    explicit operator bool() const { return IsOk(); }
    // Only on a failed result.
    const UploadFailure& Failure() const { return *m_failure; }
    UploadFailure& Failure() { return *m_failure; }
    // A file the upload left on the server, after success or failure; empty when none.
    const std::string& LeftOver() const {
        return m_failure ? m_failure->strLeftOver : m_strLeftOver;
    }

private:
    std::optional<UploadFailure> m_failure;
    std::string m_strLeftOver;
};

// The failure's text, or an empty one for success: for messages that name what went wrong.
inline std::string FailureText(const UploadResult& result) {
    return result ? std::string() : result.Failure().strText;
}
