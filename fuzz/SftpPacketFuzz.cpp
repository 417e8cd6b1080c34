// The SFTP packet reader over any server's bytes, and the writer against it: every read takes
// exactly the bytes a plain offset-by-offset reading of the wire format takes, never one past the
// end, and once one read has run out every later read fails; what the writer builds from any
// values, the reader gives back unchanged, its length prefix counting the rest.
#include "fuzz/FuzzCheck.h"
#include "sftp/SftpPacket.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>
#include <vector>

using namespace sftp;

namespace {

// The wire format read the slow and obvious way, apart from the program's reader.
class CPlainReader {
public:
    // Keeps a reference to the body, not a copy, so the string must outlive the reader.
    explicit CPlainReader(const std::string& strBody) : m_strBody(strBody) {}
    bool Failed() const { return m_bFailed; }
    std::size_t At() const { return m_nAt; }

    // Reads a big-endian number of nBytes bytes, at most 8 as called here. A short body sets the
    // failure flag and leaves the position alone; the flag is never cleared, so every later read
    // returns nothing even if fewer bytes would have fitted.
    std::optional<std::uint64_t> Number(std::size_t nBytes) {
        if (m_bFailed || m_strBody.size() < m_nAt + nBytes) {
            m_bFailed = true;
            return std::nullopt;
        }
        std::uint64_t nValue = 0;
        // The first byte weighs most: 00 00 01 02 gives 1 * 256 + 2 = 258. The cast keeps bytes
        // from 0x80 up from counting as negative where char is signed.
        for (std::size_t i = 0; i < nBytes; ++i)
            nValue = nValue * 256 + static_cast<unsigned char>(m_strBody[m_nAt + i]);
        m_nAt += nBytes;
        return nValue;
    }
    std::optional<std::string> Text() {
        const auto nLength = Number(4);
        // The subtraction cannot wrap, since a successful Number leaves the position within the
        // body. A length of 5 with two bytes left fails here, after its own four bytes were taken;
        // a length of 0 gives an empty text, not a failure.
        if (!nLength || m_strBody.size() - m_nAt < *nLength) {
            m_bFailed = true;
            return std::nullopt;
        }
        std::string strText = m_strBody.substr(m_nAt, *nLength);
        m_nAt += *nLength;
        return strText;
    }
    // SFTP version 3's attributes: flags, then each field its flag announces, in this order.
    std::optional<FileAttributes> Attributes() {
        FileAttributes attributes;
        const auto nFlags = Number(4);
        if (!nFlags)
            return std::nullopt;
        attributes.nFlags = static_cast<std::uint32_t>(*nFlags);
        if (*nFlags & 0x1) {
            const auto nSize = Number(8);
            // A failed read puts 0 here and parsing goes on: the flag makes the remaining reads
            // fail too, and the check at the end discards the half-filled result.
            attributes.nSize = nSize.value_or(0);
        }
        // These two numbers are read only to move the position; CompareReaders compares just
        // flags, size and permissions.
        if (*nFlags & 0x2) {
            Number(4);
            Number(4);
        }
        if (*nFlags & 0x4)
            attributes.nPermissions = static_cast<std::uint32_t>(Number(4).value_or(0));
        if (*nFlags & 0x8) {
            Number(4);
            Number(4);
        }
        if (*nFlags & 0x80000000) {
            const auto nCount = Number(4);
            // The count comes from the input and can be as high as 4294967295. Each pair takes at
            // least eight bytes, for its two lengths, so stopping at the first failure bounds the
            // loop by the size of the body.
            for (std::uint64_t i = 0; nCount && i < *nCount && !m_bFailed; ++i) {
                Text();
                Text();
            }
        }
        if (m_bFailed)
            return std::nullopt;
        return attributes;
    }

private:
    const std::string& m_strBody;
    std::size_t m_nAt = 0;
    bool m_bFailed = false;
};

// Reads the body with both readers, one field after another as the operations say.
void CompareReaders(const std::string& strOperations, const std::string& strBody) {
    CPacketReader reader(strBody);
    CPlainReader plain(strBody);
    for (const char cOperation : strOperations) {
        // The cast keeps the remainder between 0 and 4. Byte 0xFF is 255 and selects case 0; as a
        // signed char it would be -1 and fall to the default.
        switch (static_cast<unsigned char>(cOperation) % 5) {
        case 0:
            FUZZ_CHECK(reader.U8() == plain.Number(1));
            break;
        case 1: {
            const auto nValue = reader.U32();
            const auto nPlain = plain.Number(4);
            FUZZ_CHECK(nValue.has_value() == nPlain.has_value());
            FUZZ_CHECK(!nValue || *nValue == *nPlain);
            break;
        }
        case 2:
            FUZZ_CHECK(reader.U64() == plain.Number(8));
            break;
        case 3: {
            const auto text = reader.Text();
            const auto plainText = plain.Text();
            FUZZ_CHECK(text.has_value() == plainText.has_value());
            FUZZ_CHECK(!text || *text == *plainText);
            // A text is a view into the body, never past its end.
            FUZZ_CHECK(!text || (text->data() >= strBody.data() &&
                                 text->data() + text->size() <= strBody.data() + strBody.size()));
            break;
        }
        default: {
            const auto attributes = reader.Attributes();
            const auto plainAttributes = plain.Attributes();
            FUZZ_CHECK(attributes.has_value() == plainAttributes.has_value());
            if (attributes) {
                FUZZ_CHECK(attributes->nFlags == plainAttributes->nFlags);
                FUZZ_CHECK(attributes->nSize == plainAttributes->nSize);
                FUZZ_CHECK(attributes->nPermissions == plainAttributes->nPermissions);
            }
            break;
        }
        }
        FUZZ_CHECK(reader.Failed() == plain.Failed());
        // A failed reader is not at the end, even with no bytes left. Reading a text from the body
        // 00 00 00 01 takes all four bytes and then fails, so the position equals the size but
        // AtEnd must be false.
        FUZZ_CHECK(reader.AtEnd() == (!plain.Failed() && plain.At() == strBody.size()));
    }
}

// Writes the values the input gives and reads them back.
void RoundTrip(FuzzedDataProvider& provider) {
    const auto nType = static_cast<PacketType>(provider.ConsumeIntegral<std::uint8_t>());
    const auto nId = provider.ConsumeIntegral<std::uint32_t>();
    CPacketWriter writer(nType, nId);
    // One written value, kept for the comparison. nKind says which of the other members counts:
    // nValue for 0 and 1, strText for 2, attributes for 3. The packet carries no such tag, so the
    // fields must be read back in the order they were written.
    struct PacketField {
        int nKind;
        std::uint64_t nValue;
        std::string strText;
        FileAttributes attributes;
    };
    std::vector<PacketField> fields;
    // Once its data is used up the provider keeps returning default values, so without the first
    // condition each short input would be padded to 64 fields.
    while (provider.remaining_bytes() > 0 && fields.size() < 64) {
        PacketField field{provider.ConsumeIntegralInRange(0, 3), 0, {}, {}};
        switch (field.nKind) {
        case 0:
            field.nValue = provider.ConsumeIntegral<std::uint32_t>();
            writer.U32(static_cast<std::uint32_t>(field.nValue));
            break;
        case 1:
            field.nValue = provider.ConsumeIntegral<std::uint64_t>();
            writer.U64(field.nValue);
            break;
        case 2:
            field.strText = provider.ConsumeRandomLengthString(512);
            writer.Text(field.strText);
            break;
        default:
            // The writer sends size and permissions only, whatever else the flags say.
            field.attributes.nFlags = provider.ConsumeIntegral<std::uint32_t>();
            field.attributes.nSize = provider.ConsumeIntegral<std::uint64_t>();
            field.attributes.nPermissions = provider.ConsumeIntegral<std::uint32_t>();
            writer.Attributes(field.attributes);
            break;
        }
        fields.push_back(field);
    }
    const std::string strPacket = writer.Finish();
    // Four bytes of length, one of type and four of id are there even when no field was written.
    FUZZ_CHECK(strPacket.size() >= 9);
    CPacketReader length(std::string_view(strPacket).substr(0, 4));
    // The prefix does not count itself: a packet with a single U32 has 13 bytes and the prefix 9.
    FUZZ_CHECK(length.U32() == strPacket.size() - 4);
    CPacketReader reader(std::string_view(strPacket).substr(4));
    FUZZ_CHECK(reader.U8() == nType);
    FUZZ_CHECK(reader.U32() == nId);
    for (const PacketField& field : fields) {
        switch (field.nKind) {
        case 0:
            // An empty optional equals no value, so a read that failed is caught here as well.
            FUZZ_CHECK(reader.U32() == field.nValue);
            break;
        case 1:
            FUZZ_CHECK(reader.U64() == field.nValue);
            break;
        case 2:
            FUZZ_CHECK(reader.Text() == std::string_view(field.strText));
            break;
        default: {
            // Flags of 0x0F come back as 0x05, size and permissions. A value whose flag was not
            // set is expected as 0, although the writer was given one.
            const std::uint32_t nSent =
                field.attributes.nFlags & (SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_PERMISSIONS);
            const auto attributes = reader.Attributes();
            FUZZ_CHECK(attributes && attributes->nFlags == nSent);
            FUZZ_CHECK(attributes->nSize ==
                       ((nSent & SSH_FILEXFER_ATTR_SIZE) != 0 ? field.attributes.nSize : 0));
            FUZZ_CHECK(attributes->nPermissions ==
                       (attributes->HasPermissions() ? field.attributes.nPermissions : 0));
            break;
        }
        }
    }
    // Catches bytes the writer added beyond the fields, which the comparisons above would not
    // notice.
    FUZZ_CHECK(reader.AtEnd());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    // One value of the input picks the test, so a single corpus serves both.
    if (provider.ConsumeBool()) {
        RoundTrip(provider);
        return 0;
    }
    // The operations are taken first, as the body then uses up everything that is left.
    const std::string strOperations = provider.ConsumeRandomLengthString(64);
    const std::string strBody = provider.ConsumeRemainingBytesAsString();
    CompareReaders(strOperations, strBody);
    return 0;
}
