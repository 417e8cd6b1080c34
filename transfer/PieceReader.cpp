// Reads of the batch's size straight into it; text mode expands bare LFs on the way.
#include "transfer/PieceReader.h"

#include <algorithm>
#include <cerrno>

CPieceReader::CPieceReader(const platform::CLocalFile& file, std::uint64_t nSize, bool bText)
    : m_file(file), m_nSize(nSize), m_bText(bText) {}

bool CPieceReader::ReadInto(char* pDest, std::size_t nBytes, std::size_t& nRead) {
    // Never past the size taken before the copy: a file that grew meanwhile has a new last-write
    // time, which the caller's check after the copy sees.
    const std::size_t nWant =
        static_cast<std::size_t>(std::min<std::uint64_t>(nBytes, m_nSize - m_nRead));
    const ssize_t nGot = m_file.Read(pDest, nWant);
    if (nGot < 0) {
        m_nReadError = errno;
        return false;
    }
    if (nGot == 0) {
        m_bShrank = true;
        return false;
    }
    nRead = static_cast<std::size_t>(nGot);
    m_nRead += nRead;
    return true;
}

std::ptrdiff_t CPieceReader::Fill(char* pDest, std::size_t nRoom) {
    if (m_bText)
        return FillText(pDest, nRoom);
    if (m_nRead >= m_nSize || nRoom == 0)
        return 0;
    std::size_t nRead = 0;
    if (!ReadInto(pDest, nRoom, nRead))
        return -1;
    return static_cast<std::ptrdiff_t>(nRead);
}

std::ptrdiff_t CPieceReader::FillText(char* pDest, std::size_t nRoom) {
    std::size_t nGiven = 0;
    if (m_bPendingLf && nRoom > 0) {
        pDest[nGiven++] = '\n';
        m_bPendingLf = false;
    }
    if (m_nRead >= m_nSize || nGiven >= nRoom)
        return static_cast<std::ptrdiff_t>(nGiven);
    // Each byte read becomes at most two, so half the room is read.
    const std::size_t nReadRoom = std::max<std::size_t>(1, (nRoom - nGiven) / 2);
    if (m_nTextRoom < nReadRoom) {
        m_pText = std::make_unique<char[]>(nReadRoom);
        m_nTextRoom = nReadRoom;
    }
    std::size_t nRead = 0;
    if (!ReadInto(m_pText.get(), nReadRoom, nRead))
        return -1;
    for (std::size_t i = 0; i < nRead; ++i) {
        const char c = m_pText[i];
        if (c == '\n' && !m_bLastWasCr) {
            pDest[nGiven++] = '\r';
            if (nGiven == nRoom) {
                m_bPendingLf = true;
                m_bLastWasCr = false;
                continue;
            }
        }
        pDest[nGiven++] = c;
        m_bLastWasCr = c == '\r';
    }
    return static_cast<std::ptrdiff_t>(nGiven);
}
