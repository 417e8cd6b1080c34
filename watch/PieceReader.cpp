// Batches of whole 1024-byte reads, with the transfer buffer for a piece that does not fit.
#include "watch/PieceReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

CPieceReader::CPieceReader(const CLocalFile& file, std::uint64_t nSize)
    : m_file(file), m_nSize(nSize), m_pPiece(std::make_unique<char[]>(kPieceBytes)) {}

std::ptrdiff_t CPieceReader::Fill(char* pDest, std::size_t nRoom) {
    std::size_t nGiven = 0;
    while (nGiven < nRoom) {
        // First what is left of a piece that did not fit into the last batch.
        if (m_nPieceStart < m_nPieceEnd) {
            const std::size_t nTake = std::min(nRoom - nGiven, m_nPieceEnd - m_nPieceStart);
            std::memcpy(pDest + nGiven, m_pPiece.get() + m_nPieceStart, nTake);
            m_nPieceStart += nTake;
            nGiven += nTake;
            continue;
        }
        if (m_nRead >= m_nSize)
            break;
        // A piece that fits is read straight into the batch, which spares a copy of every byte
        // (measured: 0.77 of curl's throughput with the copy, 0.84 to 1.07 without).
        const bool bFits = nRoom - nGiven >= kPieceBytes;
        char* pPiece = bFits ? pDest + nGiven : m_pPiece.get();
        // Always a whole piece: a file that grew since it was sized may give up to 1023 bytes
        // more than the size, and the rest of its growth waits for the next change.
        const ssize_t nRead = m_file.Read(pPiece, kPieceBytes);
        if (nRead < 0) {
            m_nReadError = errno;
            return -1;
        }
        if (nRead == 0) {
            m_bShrank = true;
            return -1;
        }
        m_nRead += static_cast<std::uint64_t>(nRead);
        if (bFits) {
            nGiven += static_cast<std::size_t>(nRead);
        } else {
            m_nPieceStart = 0;
            m_nPieceEnd = static_cast<std::size_t>(nRead);
        }
    }
    return static_cast<std::ptrdiff_t>(nGiven);
}
