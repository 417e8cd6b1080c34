// The copy's reading side: the local file read straight into the FTP client's batches, never
// past the size taken before the copy, with bare LF made CRLF for a text-mode store.
#pragma once

#include "platform/LocalFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CPieceReader {
public:
    // Reads the file from its current position until nSize bytes have been read. bText: every
    // LF not already after a CR goes out as CRLF, the line end that TYPE A puts on the wire.
    CPieceReader(const platform::CLocalFile& file, std::uint64_t nSize, bool bText = false);

    // Fills up to nRoom bytes: the number given, 0 once the copy is complete, or -1 when it must
    // end (a read failed, see ReadError, or the file ended before its size, see Shrank).
    std::ptrdiff_t Fill(char* pDest, std::size_t nRoom);

    int ReadError() const { return m_nReadError; }
    bool Shrank() const { return m_bShrank; }
    std::uint64_t Size() const { return m_nSize; }
    std::uint64_t BytesRead() const { return m_nRead; }

private:
    // One read of at most nBytes into pDest; false when the copy must end.
    bool ReadInto(char* pDest, std::size_t nBytes, std::size_t& nRead);
    std::ptrdiff_t FillText(char* pDest, std::size_t nRoom);

    const platform::CLocalFile& m_file;
    std::uint64_t m_nSize;
    std::uint64_t m_nRead = 0;
    bool m_bText;
    std::unique_ptr<char[]> m_pText; // text mode: the bytes read before the LFs are expanded
    std::size_t m_nTextRoom = 0;
    bool m_bLastWasCr = false; // a CRLF split between two reads stays CRLF
    bool m_bPendingLf = false; // the LF of a CRLF that did not fit into the last batch
    int m_nReadError = 0;
    bool m_bShrank = false;
};
