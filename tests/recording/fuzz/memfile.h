// A recording file held in memory, for the fuzz targets.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "recording/kdfile.h"

// Serves fuzz input as a recording file. The position may be moved past the end, where reads
// succeed but return zero bytes.
class CMemKDFile : public CKDFile {
public:
    // The bytes are copied, so the fuzzer's buffer need not outlive the file.
    CMemKDFile(const uint8_t* data, size_t size) : CKDFile("fuzz.bin"), m_data(data, data + size) {}
    ~CMemKDFile() override = default;
    int Open() override
    {
        m_bOpen = true;
        return KD_OK;
    }
    int64_t GetPosition() override { return m_llPos; }
    int64_t Seek64(int64_t off, int origin) override
    {
        // The offset counts from 0, from the current position, or from the end for any other
        // origin.
        int64_t base = origin == KDFILE_BEGIN ? 0 : origin == KDFILE_CURRENT ? m_llPos : static_cast<int64_t>(m_data.size());
        int64_t pos = base + off;
        // A closed file or a negative target sets error 22 and returns -1. Targets past the end
        // are accepted.
        if (!m_bOpen || pos < 0) {
            SetKDFileLastError(22);
            return -1;
        }
        SetKDFileLastError(0);
        m_llPos = pos;
        return pos;
    }
    bool IsOpen() override { return m_bOpen; }
    int Close() override
    {
        if (!m_bOpen)
            return KDERR_NOT_OPEN;
        m_bOpen = false;
        return KD_OK;
    }
    int64_t GetSize() override { return static_cast<int64_t>(m_data.size()); }
    KDTime GetLastWriteTime() override { return 0; }
    bool Read(void* buf, uint32_t n, uint32_t* pnRead) override
    {
        if (!m_bOpen)
            return false;
        // avail is 0 at or past the end. With size 10 and position 12, Read returns true and
        // reports 0 bytes.
        size_t avail = m_llPos < static_cast<int64_t>(m_data.size()) ? m_data.size() - static_cast<size_t>(m_llPos) : 0;
        size_t k = std::min<size_t>(n, avail);
        if (k)
            std::memcpy(buf, m_data.data() + m_llPos, k);
        m_llPos += static_cast<int64_t>(k);
        if (pnRead)
            *pnRead = static_cast<uint32_t>(k);
        // Success is returned even for zero bytes, so callers detect the end through pnRead.
        return true;
    }

private:
    std::vector<uint8_t> m_data;
    int64_t m_llPos = 0;
    bool m_bOpen = false;
};
