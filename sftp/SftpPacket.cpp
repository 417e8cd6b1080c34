// Packing and unpacking SFTP packets: big-endian integers, length-prefixed strings, attributes.
#include "sftp/SftpPacket.h"

namespace sftp {

// For packets with a request id, which follows the type byte. CSftpSession::Request relies on that
// place: it reads the id back from bytes 5 to 8.
CPacketWriter::CPacketWriter(PacketType nType, std::uint32_t nId) : CPacketWriter(nType) {
    U32(nId);
}

// The four zero bytes hold the place of the length, which is known only at the end; FinishInto
// overwrites them.
CPacketWriter::CPacketWriter(PacketType nType) {
    m_strBytes.assign(4, '\0');
    m_strBytes.push_back(static_cast<char>(nType));
}

// Highest byte first: 259 (0x103) is appended as 00 00 01 03.
CPacketWriter& CPacketWriter::U32(std::uint32_t nValue) {
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        m_strBytes.push_back(static_cast<char>((nValue >> nShift) & 0xff));
    return *this;
}

CPacketWriter& CPacketWriter::U64(std::uint64_t nValue) {
    U32(static_cast<std::uint32_t>(nValue >> 32));
    return U32(static_cast<std::uint32_t>(nValue & 0xffffffffU));
}

CPacketWriter& CPacketWriter::Text(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    m_strBytes.append(text);
    return *this;
}

// Only size and permissions are written, so the other flags are masked out: a flag without its
// field would make the server read the following bytes as that field.
CPacketWriter& CPacketWriter::Attributes(const FileAttributes& attributes) {
    U32(attributes.nFlags & (SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_PERMISSIONS));
    if ((attributes.nFlags & SSH_FILEXFER_ATTR_SIZE) != 0)
        U64(attributes.nSize);
    if (attributes.HasPermissions())
        U32(attributes.nPermissions);
    return *this;
}

// The length is written at once, so the caller has to fill all nBytes. The pointer holds only
// until the next append or Finish, since growing the string may move it.
char* CPacketWriter::StringRoom(std::size_t nBytes) {
    U32(static_cast<std::uint32_t>(nBytes));
    const std::size_t nAt = m_strBytes.size();
    m_strBytes.resize(nAt + nBytes);
    return m_strBytes.data() + nAt;
}

std::string CPacketWriter::Finish() {
    std::string strPacket;
    FinishInto(strPacket);
    return strPacket;
}

void CPacketWriter::FinishInto(std::string& strPacket) {
    // A writer already finished holds not even the length's place: it gives no packet.
    if (m_strBytes.size() < 4) {
        strPacket.clear();
        return;
    }
    // The length doesn't count its own four bytes: an INIT with its version is 9 bytes in all and
    // gets the length 5.
    const auto nLength = static_cast<std::uint32_t>(m_strBytes.size() - 4);
    for (int i = 0; i < 4; ++i)
        m_strBytes[static_cast<std::size_t>(i)] =
            static_cast<char>((nLength >> (24 - 8 * i)) & 0xff);
    // The swap hands the bytes over without copying them. The type and the length's place come
    // only from the constructor, so the next packet needs a new writer.
    strPacket.swap(m_strBytes);
    m_strBytes.clear();
}

bool CPacketReader::Have(std::size_t nBytes) {
    // m_nAt never passes the body's size, so the subtraction can't wrap, whereas m_nAt + nBytes
    // could with a huge length from the server.
    if (!m_bFailed && m_body.size() - m_nAt < nBytes)
        m_bFailed = true;
    return !m_bFailed;
}

std::optional<std::uint8_t> CPacketReader::U8() {
    if (!Have(1))
        return std::nullopt;
    return static_cast<std::uint8_t>(m_body[m_nAt++]);
}

std::optional<std::uint32_t> CPacketReader::U32() {
    if (!Have(4))
        return std::nullopt;
    std::uint32_t nValue = 0;
    for (int i = 0; i < 4; ++i)
        nValue = (nValue << 8) | static_cast<std::uint8_t>(m_body[m_nAt++]);
    return nValue;
}

std::optional<std::uint64_t> CPacketReader::U64() {
    // Two statements fix the order, high half first. If the first read fails, the second does too.
    const auto nHigh = U32();
    const auto nLow = U32();
    if (!nHigh || !nLow)
        return std::nullopt;
    return (std::uint64_t{*nHigh} << 32) | *nLow;
}

// The result is a view into the body, not a copy: it is valid only as long as the bytes the reader
// was given.
std::optional<std::string_view> CPacketReader::Text() {
    const auto nLength = U32();
    if (!nLength || !Have(*nLength))
        return std::nullopt;
    const std::string_view text = m_body.substr(m_nAt, *nLength);
    m_nAt += *nLength;
    return text;
}

// The fields come in a fixed order and only where their flag is set. Owner and times aren't kept,
// but they must be read to reach what follows them.
std::optional<FileAttributes> CPacketReader::Attributes() {
    FileAttributes attributes;
    const auto nFlags = U32();
    if (!nFlags)
        return std::nullopt;
    attributes.nFlags = *nFlags;
    if ((*nFlags & SSH_FILEXFER_ATTR_SIZE) != 0) {
        const auto nSize = U64();
        if (!nSize)
            return std::nullopt;
        attributes.nSize = *nSize;
    }
    if ((*nFlags & SSH_FILEXFER_ATTR_UIDGID) != 0 && (!U32() || !U32()))
        return std::nullopt;
    if ((*nFlags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0) {
        const auto nPermissions = U32();
        if (!nPermissions)
            return std::nullopt;
        attributes.nPermissions = *nPermissions;
    }
    if ((*nFlags & SSH_FILEXFER_ATTR_ACMODTIME) != 0 && (!U32() || !U32()))
        return std::nullopt;
    if ((*nFlags & SSH_FILEXFER_ATTR_EXTENDED) != 0) {
        const auto nCount = U32();
        if (!nCount)
            return std::nullopt;
        // The count is the server's word, but each pair takes at least 8 bytes and the first
        // failed read returns, so the packet's size bounds the loop.
        for (std::uint32_t i = 0; i < *nCount; ++i)
            if (!Text() || !Text())
                return std::nullopt;
    }
    return attributes;
}

} // namespace sftp
