// The copy's reading side: the local file in 1024-byte pieces through one transfer buffer, handed
// out in batches of whatever size the FTP client asks for.
#pragma once

#include "watch/LocalFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CPieceReader {
public:
    static constexpr std::size_t kPieceBytes = 1024;

    // Reads the file from its current position until nSize bytes have been read.
    CPieceReader(const CLocalFile& file, std::uint64_t nSize);

    // Fills up to nRoom bytes: the number given, 0 once the copy is complete, or -1 when it must
    // end (a read failed, see ReadError, or the file ended before its size, see Shrank).
    std::ptrdiff_t Fill(char* pDest, std::size_t nRoom);

    int ReadError() const { return m_nReadError; }
    bool Shrank() const { return m_bShrank; }
    std::uint64_t Size() const { return m_nSize; }
    std::uint64_t BytesRead() const { return m_nRead; }

private:
    const CLocalFile& m_file;
    std::uint64_t m_nSize;
    std::uint64_t m_nRead = 0;
    std::unique_ptr<char[]> m_pPiece; // the transfer buffer
    std::size_t m_nPieceStart = 0;
    std::size_t m_nPieceEnd = 0;
    int m_nReadError = 0;
    bool m_bShrank = false;
};
