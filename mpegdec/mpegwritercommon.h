// What the re-encoding back ends share: codes taken from the readers' own
// lookup tables (so that a writer and its reader cannot disagree), the one
// vector a macroblock carries into formats without four-vector or direct
// macroblocks, the picture sizes each format can carry, and the H.261/H.263
// quantiser rule.
#pragma once

#include <cstdint>

#include "mpegdec/mpegstreamreader.h"

// Calls fn(entry, code) once for every code of a lookup table indexed by the
// next nBits bits of the stream, in which a code of length L fills the
// 2^(nBits - L) consecutive entries that begin with it. Entries with
// length 0 are no code.
template <class Entry, class Fn>
void ForEachVlcCode(const Entry* pTable, int nBits, Fn fn)
{
    const uint32_t n = 1u << nBits;
    for (uint32_t i = 0; i < n;) {
        const Entry& e = pTable[i];
        if (!e.len || e.len > nBits) {
            ++i;
            continue;
        }
        const int spare = nBits - e.len;
        fn(e, MpegCode{e.len, i >> spare});
        i += 1u << spare;
    }
}

// A code written as a string of '0' and '1'.
MpegCode MpegCodeFromString(const char* pBits);

// The motion code of MPEG-1/2 and H.263 (and H.261's MVD) for |value| 0..32,
// from the readers' table; a sign bit follows every non-zero code.
const MpegCode& MpegMotionCode(int nMagnitude);

// The single vector (half samples) that a writer without four-vector and
// direct macroblocks carries for a macroblock: block 0's, or the rounded mean
// of the four luma vectors; zero for a not-coded macroblock.
void MpegMacroblockVector(const MpegMacroblock& mb, bool bBackward, int* pX, int* pY);

// Limits a half-sample vector of the 16x16 macroblock at (mbX, mbY) so that
// every sample the prediction reads (luma and the chroma derived from it)
// lies inside the picture, and to [nMin, nMax].
void MpegClampVectorToPicture(int mbX, int mbY, int32_t widthMb, int32_t heightMb, int nMin,
                              int nMax, int* pX, int* pY);

// True when the output type can carry a picture of this size: MPEG-1/2 up to
// 4095 samples wide and 2800 lines (175 slice rows), H.261 QCIF and CIF,
// H.263 sub-QCIF, QCIF, CIF, 4CIF and 16CIF. Other output types: any size.
bool MpegWriterSupportsSize(int nOutputType, int32_t widthMb, int32_t heightMb);

// H.261 and H.263 reconstruct a coefficient as sign(l) * (2q|l| + (q odd ?
// q : q - 1)), clipped to [-2048, 2047].
inline int H26xReconstruct(int nLevel, int nQuant)
{
    if (!nLevel)
        return 0;
    const int add = (nQuant & 1) ? nQuant : nQuant - 1;
    const int f = nLevel > 0 ? 2 * nQuant * nLevel + add : 2 * nQuant * nLevel - add;
    return f < -2048 ? -2048 : (f > 2047 ? 2047 : f);
}
// A coefficient an H.261/H.263 block reader has read after nRun zeros:
// reconstructed at nQuant into the raster position pScan gives for scan index
// *pIdx + nRun (*pIdx then moves past it); false when that lies beyond the
// block. *pAc is set for any coefficient but the DC.
inline bool PutH26xCoefficient(
    int16_t* pBlock, const uint8_t* pScan, int* pIdx, int nRun, int nLevel, int nQuant, bool* pAc)
{
    *pIdx += nRun;
    if (*pIdx > 63) return false;
    const int pos = pScan[(*pIdx)++];
    pBlock[pos] = static_cast<int16_t>(H26xReconstruct(nLevel, nQuant));
    if (pos) *pAc = true;
    return true;
}
// The level of a reconstructed value at quantiser q: the nearest
// such value, 0 below the first, limited to +-127 (what both escapes carry)
// and to what reconstructs inside [-2048, 2047].
int H26xLevel(int nValue, int nQuant);
// The 8-bit INTRA DC code of a reconstructed DC coefficient (8 x level):
// 1..254, with 128 sent as 255.
int H26xIntraDcCode(int nValue);
// The DC coefficient a reader rebuilds from that code.
inline int H26xIntraDcValue(int nCode) { return (nCode == 255 ? 128 : nCode) * 8; }
