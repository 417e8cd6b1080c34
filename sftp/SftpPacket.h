// The SFTP version 3 wire format: the packet types, flags and status codes, a writer that builds
// one packet and a reader that takes one apart without ever reading past its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sftp {

enum PacketType : std::uint8_t {
    SSH_FXP_INIT = 1,
    SSH_FXP_VERSION = 2,
    SSH_FXP_OPEN = 3,
    SSH_FXP_CLOSE = 4,
    SSH_FXP_WRITE = 6,
    SSH_FXP_LSTAT = 7,
    SSH_FXP_FSTAT = 8,
    SSH_FXP_SETSTAT = 9,
    SSH_FXP_FSETSTAT = 10,
    SSH_FXP_REMOVE = 13,
    SSH_FXP_REALPATH = 16,
    SSH_FXP_STAT = 17,
    SSH_FXP_RENAME = 18,
    SSH_FXP_STATUS = 101,
    SSH_FXP_HANDLE = 102,
    SSH_FXP_DATA = 103,
    SSH_FXP_NAME = 104,
    SSH_FXP_ATTRS = 105,
    SSH_FXP_EXTENDED = 200,
    SSH_FXP_EXTENDED_REPLY = 201,
};

enum OpenFlags : std::uint32_t {
    SSH_FXF_READ = 0x01,
    SSH_FXF_WRITE = 0x02,
    SSH_FXF_CREAT = 0x08,
    SSH_FXF_TRUNC = 0x10,
    SSH_FXF_EXCL = 0x20,
};

enum AttributeFlags : std::uint32_t {
    SSH_FILEXFER_ATTR_SIZE = 0x01,
    SSH_FILEXFER_ATTR_UIDGID = 0x02,
    SSH_FILEXFER_ATTR_PERMISSIONS = 0x04,
    SSH_FILEXFER_ATTR_ACMODTIME = 0x08,
    SSH_FILEXFER_ATTR_EXTENDED = 0x80000000,
};

enum StatusCode : std::uint32_t {
    SSH_FX_OK = 0,
    SSH_FX_EOF = 1,
    SSH_FX_NO_SUCH_FILE = 2,
    SSH_FX_PERMISSION_DENIED = 3,
    SSH_FX_FAILURE = 4,
    SSH_FX_BAD_MESSAGE = 5,
    SSH_FX_NO_CONNECTION = 6,
    SSH_FX_CONNECTION_LOST = 7,
    SSH_FX_OP_UNSUPPORTED = 8,
    // Later versions' codes, which some servers send whatever version was agreed.
    SSH_FX_NO_SPACE_ON_FILESYSTEM = 14,
    SSH_FX_QUOTA_EXCEEDED = 15,
};

// The longest packet accepted from a server: OpenSSH's own limit.
inline constexpr std::uint32_t kMaxPacketBytes = 256 * 1024;

struct FileAttributes {
    std::uint32_t nFlags = 0;
    std::uint64_t nSize = 0;
    std::uint32_t nPermissions = 0;
    bool HasPermissions() const { return (nFlags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0; }
};

// Builds one packet: the length is filled in by Finish.
class CPacketWriter {
public:
    CPacketWriter(PacketType nType, std::uint32_t nId);
    // INIT has no request id.
    explicit CPacketWriter(PacketType nType);
    CPacketWriter& U32(std::uint32_t nValue);
    CPacketWriter& U64(std::uint64_t nValue);
    CPacketWriter& Text(std::string_view text);
    CPacketWriter& Attributes(const FileAttributes& attributes);
    // Room for a string of nBytes whose bytes the caller writes at the returned place.
    char* StringRoom(std::size_t nBytes);
    // The finished packet; the writer is empty afterwards, and finished again gives nothing.
    std::string Finish();
    // Gives the finished packet's bytes into an existing buffer, reusing its memory.
    void FinishInto(std::string& strPacket);

private:
    std::string m_strBytes;
};

// Reads one packet's body after its length. Every read fails once one has run past the end.
class CPacketReader {
public:
    explicit CPacketReader(std::string_view body) : m_body(body) {}
    std::optional<std::uint8_t> U8();
    std::optional<std::uint32_t> U32();
    std::optional<std::uint64_t> U64();
    std::optional<std::string_view> Text();
    std::optional<FileAttributes> Attributes();
    bool AtEnd() const { return !m_bFailed && m_nAt == m_body.size(); }
    // True once a read has failed: no later read looks at the bytes a short field left behind.
    bool Failed() const { return m_bFailed; }

private:
    // Whether nBytes more are there; a shortfall fails this and every later read.
    bool Have(std::size_t nBytes);

    std::string_view m_body;
    std::size_t m_nAt = 0;
    bool m_bFailed = false;
};

} // namespace sftp
